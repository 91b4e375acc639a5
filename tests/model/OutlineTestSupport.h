/*
 * Shared helpers for the outline tests. CountingDelegate counts the reports a controller sends,
 * dump renders a tree in the compact notation, build creates a tree from that notation, and titles
 * lists item titles for comparison.
 */
#pragma once

#include "model/OutlineItemsController.h"
#include "model/OutlineItemsControllerDelegate.h"

#include <QString>
#include <QStringList>

// Counts the reports an outline sends to its document.
struct CountingDelegate : OutlineItemsControllerDelegate {
    // Counts outlineItemsChanged reports, the ones the tests reset and compare.
    int changes = 0;
    // Counted separately, so state reports never add to changes.
    int stateChanges = 0;
    void outlineItemsChanged() override { ++changes; }
    void outlineItemsStateChanged() override { ++stateChanges; }
};

// A compact picture of a subtree: titles, "[x]" checked, "[-]" mixed, "+" collapsed group,
// "*" own selection flag, children in braces. E.g. "A[x]{B[x],C[x]},D+{E}".
inline QString dumpChildren(const OutlineItem *item)
{
    QStringList parts;
    for (const auto &child : item->childItems()) {
        QString text = child->title();
        if (child->checked() == CheckState::Checked)
            text += u"[x]"_qs;
        else if (child->checked() == CheckState::Mixed)
            text += u"[-]"_qs;
        if (child->selectedFlag())
            text += u"*"_qs;
        if (child->isGroup()) {
            if (!child->expanded())
                text += u"+"_qs;
            text += u"{"_qs + dumpChildren(child.get()) + u"}"_qs;
        }
        parts << text;
    }
    return parts.join(u',');
}

inline QString dump(const OutlineItemsController &controller)
{
    return dumpChildren(controller.mainItem());
}

// Builds an outline from the same notation (without markers): "A{B,C{D}},E".
inline void build(OutlineItemsController &controller, const QString &spec)
{
    // A stack of parents. Titles are appended to the top, and braces push and pop.
    std::vector<OutlineItem *> parents{controller.mainItem()};
    QString title;
    auto flush = [&] {
        // Empty titles add nothing, so ",," or an empty "{}" creates no item.
        if (title.isEmpty())
            return;
        auto item = OutlineItem::itemWithDelegate(&controller);
        item->setTitle(title);
        OutlineItem *parent = parents.back();
        // Appends at the end, so siblings keep the order in which they are written.
        parent->insertChild(std::move(item), parent->childCount());
        title.clear();
    };
    for (QChar c : spec) {
        if (c == u'{') {
            flush();
            // The title before '{' was just flushed as the top parent's last child, and it becomes
            // the new parent.
            parents.push_back(parents.back()->childItems().back().get());
        } else if (c == u'}') {
            flush();
            parents.pop_back();
        } else if (c == u',') {
            flush();
        } else {
            title += c;
        }
    }
    flush();
}

inline QStringList titles(const std::vector<OutlineItem *> &items)
{
    QStringList result;
    for (const OutlineItem *item : items)
        result << item->title();
    return result;
}
