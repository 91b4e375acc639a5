// Arbitrary bytes as a linked note's ENML, read into a small document the way a pass reads a
// newer note (with the local version kept when it differs). Besides crashes, undefined
// behaviour and deep-nesting stack overflows it checks:
// - a note that is not read leaves the document's outline and note time as they were;
// - a note that is read sets the note time, and the content written from the result reads back;
// - writing and reading settle after one round: write, read, write gives the same text.
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "noteservice/EvernoteController.h"
#include "store/Event.h"
#include "store/NoteSynchronizer.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct Documents final : NoteSynchronizerDelegate {
    int conflictCopies = 0;
    std::vector<Event *> eventsToSyncWithEvernote() override { return {}; }
    bool loadEventContent(Event *) override { return false; } // every document here is loaded
    bool saveConflictCopyOfEvent(Event *) override
    {
        ++conflictCopies;
        return true;
    }
};

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

// Titles, identifiers, check and expanded states and structure, in pre-order (the main item,
// whose identifier is new in each outline, left out).
QString dump(const Event &event)
{
    QString out;
    std::vector<std::pair<const OutlineItem *, int>> pending;
    const OutlineItem *main = event.outlineItemsController()->mainItem();
    for (auto it = main->childItems().rbegin(); it != main->childItems().rend(); ++it)
        pending.emplace_back(it->get(), 0);
    while (!pending.empty()) {
        const auto [item, depth] = pending.back();
        pending.pop_back();
        out += QString::number(depth) + u'|' + item->title() + u'|' + item->evernoteID() + u'|'
               + QString::number(int(item->checked())) + (item->expanded() ? u"+" : u"-") + u'\n';
        for (auto it = item->childItems().rbegin(); it != item->childItems().rend(); ++it)
            pending.emplace_back(it->get(), depth + 1);
    }
    return out;
}

void fillSmallOutline(Event &event)
{
    OutlineItemsController *outline = event.outlineItemsController();
    OutlineItem *one = outline->addItem(QStringLiteral("One"), {0});
    one->setEvernoteID(QStringLiteral("id-one"));
    OutlineItem *two = outline->addItem(QStringLiteral("Two"), {0, 0});
    two->setEvernoteID(QStringLiteral("id-two"));
    two->setChecked(CheckState::Checked);
    one->setExpanded(false);
    event.setContentLoaded(true);
    event.setUpdatedInEvernote(1);
}

edam::Note noteWith(const QString &content)
{
    edam::Note note;
    note.content = content;
    note.updated = 42;
    return note;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Documents documents;
    static EvernoteController *notes = [] {
        auto *controller = new EvernoteController(EvernoteController::Options{std::chrono::milliseconds(0)});
        controller->setDelegate(&documents);
        return controller;
    }();

    Event event;
    fillSmallOutline(event);
    const QString before = dump(event);
    const QString content = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    if (!notes->updateEvent(&event, noteWith(content), true)) {
        check(dump(event) == before, "a note that is not read leaves the outline");
        check(event.updatedInEvernote() == 1, "a note that is not read leaves the note time");
        return 0;
    }
    check(event.updatedInEvernote() == 42, "a note that is read sets the note time");
    if (event.outlineItemsController()->mainItem()->childCount() == 0)
        return 0; // an empty list writes no list, so there is nothing to read back

    const QString written = notes->buildNoteContentFromEvent(&event);
    Event second;
    second.setContentLoaded(true);
    check(notes->updateEvent(&second, noteWith(written)), "written content reads back");
    const QString writtenAgain = notes->buildNoteContentFromEvent(&second);
    Event third;
    third.setContentLoaded(true);
    check(notes->updateEvent(&third, noteWith(writtenAgain)), "content written twice reads back");
    check(notes->buildNoteContentFromEvent(&third) == writtenAgain, "writing and reading settle after one round");
    check(dump(third) == dump(second), "the outline settles after one round");
    return 0;
}
