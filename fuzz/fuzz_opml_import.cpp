// Arbitrary bytes as an OPML file opened from another program: the title look-up and the import
// into a document that already holds items. Besides crashes and undefined behaviour it checks:
// - a refused file leaves the document exactly as it was, and has no title;
// - a file with a title is one the import accepts;
// - an accepted file exports to OPML that imports again into the same structure and expansion.
#include "exchange/OPMLController.h"
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "store/Event.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Pre-order picture of the structure: per item its number of children and expanded flag.
std::string shape(const Event &event)
{
    std::string out;
    std::vector<const OutlineItem *> pending {event.outlineItemsController()->mainItem()};
    while (!pending.empty()) {
        const OutlineItem *item = pending.back();
        pending.pop_back();
        out += std::to_string(item->childCount()) + (item->expanded() ? "e " : "c ");
        for (auto it = item->childItems().rbegin(); it != item->childItems().rend(); ++it)
            pending.push_back(it->get());
    }
    return out;
}

void fillExisting(Event &event)
{
    OutlineItemsController &outline = *event.outlineItemsController();
    outline.addItem(QStringLiteral("existing"), {0});
    outline.addItem(QStringLiteral("child"), {0, 0});
    event.setModified(false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    OPMLController controller;
    const QString title = controller.titleFromOPMLData(bytes);

    Event event;
    fillExisting(event);
    const std::string before = shape(event);
    const QByteArray exportedBefore = controller.buildOPMLUtf8FromEvent(&event, QDateTime());
    const bool loaded = controller.loadEventWithOPMLData(&event, bytes);
    if (!loaded) {
        check(title.isNull(), "a refused file has no title");
        check(shape(event) == before, "a refused file leaves the outline as it was");
        check(!event.modified(), "a refused file leaves the document unmodified");
        check(
            controller.buildOPMLUtf8FromEvent(&event, QDateTime()) == exportedBefore, "a refused file changes nothing");
        return 0;
    }

    // Titles may change on the way (line breaks in attributes are read as blanks), the structure
    // and the expanded groups may not.
    const QByteArray opml = controller.buildOPMLUtf8FromEvent(&event, QDateTime());
    Event again;
    check(controller.loadEventWithOPMLData(&again, opml), "an export imports again");
    Event expected;
    expected.outlineItemsController()->copyFrom(event.outlineItemsController());
    // Leaves and collapsed groups come back collapsed: an export lists expanded groups only.
    std::vector<OutlineItem *> pending {expected.outlineItemsController()->mainItem()};
    while (!pending.empty()) {
        OutlineItem *item = pending.back();
        pending.pop_back();
        if (item->parent() && !item->isGroup())
            item->setExpanded(false);
        for (const auto &child : item->childItems())
            pending.push_back(child.get());
    }
    check(shape(again) == shape(expected), "an export imports again into the same structure");
    return 0;
}
