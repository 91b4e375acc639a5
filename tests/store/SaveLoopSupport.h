#pragma once

#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "store/Event.h"

#include <QString>

// The documents the save loop writes. Generation g has the details "generation g" and the
// outline of variant g % 2; the two variants differ in every item title and in their length, so
// a file that mixes two consecutive generations (or a torn one) cannot pass for either.
namespace SaveLoop {

inline int groupCount(int variant)
{
    return variant == 0 ? 600 : 613; // three items per group: ~0.4 MB per file
}

inline QString groupTitle(int variant, int group)
{
    return (variant == 0 ? u"even "_qs : u"odd "_qs) + QString::number(group);
}

inline void fillOutline(Event &event, int variant)
{
    OutlineItemsController *outline = event.outlineItemsController();
    for (int i = 0; i < groupCount(variant); ++i) {
        const QString title = groupTitle(variant, i);
        outline->addItem(title, {i});
        outline->addItem(title + u".0"_qs, {i, 0});
        outline->addItem(title + u".1"_qs, {i, 1});
    }
    event.setContentLoaded(true);
}

// The generation a loaded record holds, or -1 when it is not exactly one generation's document.
inline int generationOf(const Event &event)
{
    bool ok = false;
    const int generation = event.details().mid(11).toInt(&ok);
    if (!event.details().startsWith(u"generation "_qs) || !ok || generation < 0)
        return -1;
    const int variant = generation % 2;
    const auto &groups = event.outlineItemsController()->mainItem()->childItems();
    if (int(groups.size()) != groupCount(variant))
        return -1;
    for (int i = 0; i < int(groups.size()); ++i) {
        const QString title = groupTitle(variant, i);
        const OutlineItem *group = groups[size_t(i)].get();
        if (group->title() != title || group->childCount() != 2 || group->childItems()[0]->title() != title + u".0"_qs
            || group->childItems()[1]->title() != title + u".1"_qs)
            return -1;
    }
    return generation;
}

} // namespace SaveLoop
