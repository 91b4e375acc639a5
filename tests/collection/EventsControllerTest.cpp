/*
 * Tests of the events controller on top of CollectionFixture: list order kept by float indexes
 * with new documents on top, title search whose results are buffered, hand-off of linked documents
 * to the shared note synchroniser, saving on a timer with reloading, and conflict copies.
 * RecordingNotes is installed as the shared synchroniser before startCollection, because the
 * controller registers itself as its delegate when the collection starts. It records the titles it
 * is asked to sync and the events it is told to forget. RecordingListDelegate counts list-change
 * notifications. Tests that install the synchroniser destroy the controller before clearing it, so
 * the controller can unregister while the synchroniser still exists.
 */
#include "CollectionTestSupport.h"

#include "collection/DocFileManager.h"
#include "store/NoteSynchronizer.h"
#include "platform/FileOps.h"
#include "store/Event.h"
#include "store/EventsArch.h"

using CollectionTest::addItem;
using CollectionTest::dump;
using CollectionTest::waitUntil;

namespace {

// Recording synchroniser: keeps the delegate it is given, the titles passed to syncWithEvernote
// and the events passed to forgetEvent, so tests can assert on the controller's calls.
struct RecordingNotes : NoteSynchronizer {
    NoteSynchronizerDelegate *delegate = nullptr;
    QStringList sent;
    void setDelegate(NoteSynchronizerDelegate *d) override { delegate = d; }
    void syncWithEvernote(const std::vector<Event *> &events, bool quietly, bool force) override
    {
        // Every sync the controller starts in these tests is expected to be both quiet and forced.
        EXPECT_TRUE(quietly && force);
        for (Event *event : events)
            sent.append(event->title());
    }
    void removeNoteWithGUID(const QString &) override {}
    std::vector<Event *> forgotten;
    void forgetEvent(Event *event) override { forgotten.push_back(event); }
};

// Counts eventListChanged calls. The cloud callback is ignored.
struct RecordingListDelegate : EventsControllerDelegate {
    int changes = 0;
    void eventListChanged() override { ++changes; }
    void cloudReady(int) override {}
};

} // namespace

class EventsControllerTest : public CollectionFixture
{
protected:
    // Titles in the controller's current list order, which the tests compare against whole
    // expected lists.
    QStringList titles()
    {
        QStringList list;
        for (const auto &event : m_controller->events())
            list.append(event->title());
        return list;
    }
    std::vector<float> indexes()
    {
        std::vector<float> list;
        for (const auto &event : m_controller->events())
            list.push_back(event->index());
        return list;
    }
};

// Each new document gets the next whole index (1, 2, 3) and the list is shown highest index first.
TEST_F(EventsControllerTest, NewDocumentsGoOnTopAndMovesTakeTheMeanOfTheirNeighbours)
{
    startCollection();
    for (const QString &title : {QStringLiteral("One"), QStringLiteral("Two"), QStringLiteral("Three")})
        m_controller->newEventWithTitle(title);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Three"), QStringLiteral("Two"), QStringLiteral("One")}));
    EXPECT_EQ(indexes(), (std::vector<float>{3.0f, 2.0f, 1.0f}));

    m_controller->moveEventAtIndex(0, 2);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Two"), QStringLiteral("One"), QStringLiteral("Three")}));
    // Three moved below One, the last row, so it takes the mean of One's 1.0 and 0, which is 0.5.
    EXPECT_EQ(indexes(), (std::vector<float>{2.0f, 1.0f, 0.5f}));
    m_controller->moveEventAtIndex(2, 0);
    EXPECT_EQ(indexes(), (std::vector<float>{2.5f, 2.0f, 1.0f})); // (2 + 3) / 2
    m_controller->moveEventAtIndex(0, 3); // out of range: nothing
    // A negative source index is ignored too, so the order is still the one from the move to the
    // top.
    m_controller->moveEventAtIndex(-1, 0);
    EXPECT_EQ(titles(), (QStringList{QStringLiteral("Three"), QStringLiteral("Two"), QStringLiteral("One")}));
    // eventAtIndex answers null rather than failing for positions outside 0..count-1.
    EXPECT_EQ(m_controller->eventAtIndex(3), nullptr);
    EXPECT_EQ(m_controller->eventAtIndex(-1), nullptr);
}

TEST_F(EventsControllerTest, DocumentsWithoutAPositionGoToTheTopWhenSorted)
{
    startCollection();
    m_controller->newEventWithTitle(QStringLiteral("One"));
    Event *two = m_controller->newEventWithTitle(QStringLiteral("Two"));
    m_controller->newEventWithTitle(QStringLiteral("Three"));
    // An index of 0 counts as having no position, so sorting lifts Two above the highest index
    // present, 3 + 1 = 4.
    two->setIndex(0.0f);
    EXPECT_EQ(titles().first(), QStringLiteral("Two"));
    EXPECT_EQ(two->index(), 4.0f);
}

TEST_F(EventsControllerTest, TitleSearchIsBufferedUntilTheListChanges)
{
    startCollection();
    RecordingListDelegate list;
    m_controller->setDelegate(&list);
    for (const QString &title : {QStringLiteral("Project plan"), QStringLiteral("Planets"), QStringLiteral("Shopping")})
        m_controller->newEventWithTitle(title);
    // One notification for each document created.
    EXPECT_EQ(list.changes, 3);

    // Matching ignores case: "PLAN" finds both titles that contain "plan", and not "Shopping".
    m_controller->setSearchText(QStringLiteral("PLAN"));
    const std::vector<Event *> found = m_controller->foundEvents();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->title(), QStringLiteral("Planets"));
    EXPECT_EQ(found[1]->title(), QStringLiteral("Project plan"));

    Event *newer = m_controller->newEventWithTitle(QStringLiteral("Plan B"));
    m_controller->setLastAppliedSearchText(QStringLiteral("PLAN")); // as if searched before the change
    EXPECT_TRUE(m_controller->foundEvents().empty()); // the change cleared the buffer
    // Only after the buffering is cleared is the search run again. "Plan B", newest and so on top,
    // comes first.
    m_controller->clearBufferingForFoundEvents();
    EXPECT_EQ(m_controller->foundEvents().front(), newer);

    // An empty search text matches every document.
    m_controller->setSearchText(QString());
    EXPECT_EQ(m_controller->foundEvents().size(), 4u);
    // The delegate is detached before the local recorder goes out of scope.
    m_controller->setDelegate(nullptr);
}

TEST_F(EventsControllerTest, LinkedDocumentsGoToTheNoteSynchroniserWhenSaved)
{
    RecordingNotes notes;
    NoteSynchronizer::setSharedSynchronizer(&notes);
    startCollection();
    // Starting the collection made the controller the synchroniser's delegate.
    EXPECT_EQ(notes.delegate, m_controller.get());
    Event *linked = m_controller->newEventWithTitle(QStringLiteral("Linked"));
    m_controller->newEventWithTitle(QStringLiteral("Plain"));
    // Discards anything sent while the two documents were being created, so only the linked save
    // below is counted.
    notes.sent.clear();
    linked->setEvernoteGUID(QStringLiteral("guid-1"));
    linked->setSyncWithEvernote(true); // a content change: saved, and sent
    EXPECT_EQ(notes.sent, QStringList{QStringLiteral("Linked")});

    linked->setUpdatedInEvernote(1234); // the note time being updated is not sent back
    EXPECT_EQ(notes.sent.size(), 1);
    // Only the document with a GUID is listed. Plain is left out.
    EXPECT_EQ(m_controller->eventsToSyncWithEvernote(), std::vector<Event *>{linked});
    // Set to follow a note whose making was lost: the next pass makes it.
    Event *waiting = m_controller->newEventWithTitle(QStringLiteral("Waiting"));
    waiting->setSyncWithEvernote(true);
    // A document flagged for syncing but without a GUID is listed too, in list order with the
    // newest first.
    EXPECT_EQ(m_controller->eventsToSyncWithEvernote(), (std::vector<Event *>{waiting, linked}));
    // Destroying the controller detaches it from the synchroniser.
    m_controller.reset();
    EXPECT_EQ(notes.delegate, nullptr);
    NoteSynchronizer::setSharedSynchronizer(nullptr);
}

TEST_F(EventsControllerTest, ANoteLinkedFromSeveralDocumentsStaysWithTheFirstByTitle)
{
    // As after a rename on one device raced an edit on another: the edited copy came back beside
    // the renamed document, both linked to the note.
    RecordingNotes notes;
    NoteSynchronizer::setSharedSynchronizer(&notes);
    startCollection();
    Event *renamed = m_controller->newEventWithTitle(QStringLiteral("Shopping"));
    Event *cameBack = m_controller->newEventWithTitle(QStringLiteral("groceries"));
    Event *other = m_controller->newEventWithTitle(QStringLiteral("Work"));
    for (Event *event : {renamed, cameBack}) {
        event->setEvernoteGUID(QStringLiteral("guid-1"));
        event->setUpdatedInEvernote(1234);
    }
    other->setEvernoteGUID(QStringLiteral("guid-2"));
    notes.sent.clear();

    // Two documents share guid-1. Asking for the sync list resolves that: "groceries" keeps the
    // link and "Shopping" loses its GUID, sync flag and note time.
    EXPECT_EQ(m_controller->eventsToSyncWithEvernote(), (std::vector<Event *>{other, cameBack})); // list order: newest on top
    EXPECT_TRUE(renamed->evernoteGUID().isEmpty());
    EXPECT_FALSE(renamed->syncWithEvernote());
    EXPECT_EQ(renamed->updatedInEvernote(), 0);
    EXPECT_TRUE(notes.sent.isEmpty()); // the unlinked record is saved, not sent

    // A linked save meets the duplicate first, so the note is written from one document only.
    renamed->setEvernoteGUID(QStringLiteral("guid-1"));
    renamed->setSyncWithEvernote(true);
    // The duplicate check unlinks renamed before anything is sent, so the synchroniser receives
    // nothing.
    EXPECT_TRUE(notes.sent.isEmpty());
    EXPECT_TRUE(renamed->evernoteGUID().isEmpty());
    EXPECT_EQ(cameBack->evernoteGUID(), QStringLiteral("guid-1"));
    m_controller.reset();
    NoteSynchronizer::setSharedSynchronizer(nullptr);
}

TEST_F(EventsControllerTest, TheTimerSavesOpenDocumentsAndTheyLoadBack)
{
    // Started with 50, unlike the other tests: the waits below rely on saves the controller makes
    // by itself, with no explicit save call.
    startCollection(50);
    Event *plan = m_controller->newEventWithTitle(QStringLiteral("Plan"));
    ASSERT_TRUE(waitUntil([&] { return m_controller->isEventSaved(plan->filePath()); }));
    addItem(plan, QStringLiteral("0"), QStringLiteral("written by the timer"));
    ASSERT_TRUE(plan->modified());
    // The added item must be written by the timer and must clear the modified flag without any
    // save call.
    ASSERT_TRUE(waitUntil([&] { return !plan->modified() && m_controller->isEventSaved(plan->filePath()); }));
    Event *gone = m_controller->newEventWithTitle(QStringLiteral("Gone"));
    const QString gonePath = gone->filePath();
    ASSERT_TRUE(waitUntil([&] { return FileOps::exists(gonePath); }));
    m_controller->removeEvent(gone);
    // Removal deletes the document's file, and the wait confirms that the file is gone.
    ASSERT_TRUE(waitUntil([&] { return !FileOps::exists(gonePath); }));

    m_controller.reset();
    // A fresh controller over the same data directory must find only what was written to disk.
    startCollection();
    ASSERT_TRUE(m_controller->loadEvents());
    EXPECT_EQ(titles(), QStringList{QStringLiteral("Plan")});
    Event *loaded = m_controller->eventAtIndex(0);
    // loadEvents reads the list only. Contents stay unloaded until loadEventContent is called.
    EXPECT_FALSE(loaded->contentLoaded());
    ASSERT_TRUE(m_controller->loadEventContent(loaded));
    EXPECT_EQ(dump(loaded), QStringLiteral("written by the timer"));
}

TEST_F(EventsControllerTest, AConflictCopyForTheNoteSynchroniserIsANewUnlinkedDocument)
{
    RecordingNotes notes;
    NoteSynchronizer::setSharedSynchronizer(&notes);
    startCollection();
    // A fixed clock makes the conflict copy's title, which includes the time, known in advance.
    m_controller->docFileManager()->setClock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
    Event *plan = m_controller->newEventWithTitle(QStringLiteral("Plan"));
    addItem(plan, QStringLiteral("0"), QStringLiteral("local edit"));
    plan->setEvernoteGUID(QStringLiteral("guid-1"));
    plan->setSyncWithEvernote(true);
    plan->setUpdatedInEvernote(1234);
    saveAndWait(plan);
    plan->unloadContent(); // read from its file for the copy
    notes.sent.clear();

    // The copy is built from the saved file, because the original's content was unloaded just
    // before.
    ASSERT_TRUE(m_controller->saveConflictCopyOfEvent(plan));
    Event *copy = m_controller->eventByTitle(QStringLiteral("Plan (conflict 2026-01-02 030405)"));
    ASSERT_NE(copy, nullptr);
    // The copy is a new document and so goes to the top of the list.
    EXPECT_EQ(m_controller->eventAtIndex(0), copy);
    EXPECT_EQ(dump(copy), QStringLiteral("local edit"));
    EXPECT_TRUE(copy->evernoteGUID().isEmpty());
    EXPECT_FALSE(copy->syncWithEvernote());
    EXPECT_EQ(copy->updatedInEvernote(), 0);
    EXPECT_TRUE(notes.sent.isEmpty()); // never written over the note
    // Making the copy neither loads the original's content nor unlinks it from its note.
    EXPECT_FALSE(plan->contentLoaded());
    EXPECT_EQ(plan->evernoteGUID(), QStringLiteral("guid-1"));
    ASSERT_TRUE(waitUntil([&] { return FileOps::exists(copy->filePath()) && m_controller->isEventSaved(copy->filePath()); }));

    // Records the collection lets go of are let go of by the synchroniser too.
    m_controller->removeEvent(copy);
    EXPECT_EQ(notes.forgotten, std::vector<Event *>{copy});
    m_controller.reset();
    NoteSynchronizer::setSharedSynchronizer(nullptr);
}
