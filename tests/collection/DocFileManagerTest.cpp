#include "CollectionTestSupport.h"

#include "collection/AlertPresenter.h"
#include "collection/DocFileManager.h"
#include "platform/CloudContainer.h"
#include "platform/AtomicFile.h"
#include "platform/FileOps.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/EventsArch.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

using CollectionTest::addItem;
using CollectionTest::dump;
using CollectionTest::setItemTitle;
using CollectionTest::waitUntil;

namespace {

struct RecordingAlerts : AlertPresenter {
    QStringList messages;
    void showAlert(const QString &, const QString &message, const QString &) override { messages.append(message); }
};

} // namespace

class DocFileManagerTest : public CollectionFixture
{
protected:
    DocFileManager *files() { return m_controller->docFileManager(); }

    // Runs `work` on the sync thread, as the engine calls the manager (never during a pass, so
    // no upload rewrites a file meanwhile), and waits for it with the event loop running.
    void onSyncThread(std::function<void()> work)
    {
        auto done = std::make_shared<std::atomic<bool>>(false);
        files()->cloudHelper()->performOnSyncThread([work = std::move(work), done] {
            work();
            *done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done->load(); }));
    }
};

TEST_F(DocFileManagerTest, NewDocumentsGetFreeNamesAndSkipNamesTakenInTheCloud)
{
    QFile cloudOnly(cloudPath(QStringLiteral("Plan")));
    ASSERT_TRUE(cloudOnly.open(QIODevice::WriteOnly));
    cloudOnly.close();
    startCollection();
    ASSERT_TRUE(waitUntil([&] { return files()->cloudHelper()->validatedListingCount() > 0; }));

    QStringList titles;
    for (int i = 0; i < 3; ++i)
        titles.append(m_controller->newEvent()->title());
    titles.append(m_controller->newEventWithTitle(QStringLiteral("Plan"))->title());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("New Outline"), QStringLiteral("New Outline 1"), QStringLiteral("New Outline 2"),
                                   QStringLiteral("Plan 1")}));
    Event *last = m_controller->eventByTitle(QStringLiteral("Plan 1"));
    EXPECT_EQ(last->filePath(), documentPath(QStringLiteral("Plan 1")));
    EXPECT_TRUE(waitUntil([&] { return FileOps::exists(documentPath(QStringLiteral("New Outline 2"))); }));
}

TEST_F(DocFileManagerTest, SaveQueueKeepsTheLatestCopyPerTitleAndCountsAsUnsaved)
{
    startCollection();
    const QString path = documentPath(QStringLiteral("Plan"));
    for (const QString &details : {QStringLiteral("first"), QStringLiteral("second")}) {
        auto copy = std::make_unique<Event>();
        copy->setTitle(QStringLiteral("Plan"));
        copy->setFilePath(path);
        copy->setDetails(details);
        files()->addEventToSaveQueue(std::move(copy));
    }
    EXPECT_EQ(files()->saveQueueSize(), 1u);
    EXPECT_FALSE(files()->isEventSaved(path));
    EXPECT_TRUE(files()->isEventSaved(documentPath(QStringLiteral("Other"))));

    // The worker writes the later copy, and the document then counts as saved.
    files()->cloudHelper()->performOnSyncThread([this] { files()->saveEventsFromQueueInThread(); });
    ASSERT_TRUE(waitUntil([&] { return files()->isEventSaved(path) && FileOps::exists(path); }));
    Event read;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithoutContentFrom(path, &read));
    EXPECT_EQ(read.details(), QStringLiteral("second"));

    files()->addEventToSaveQueue(std::make_unique<Event>());
    files()->removeFromQueueEvent(QStringLiteral("New Outline"));
    EXPECT_EQ(files()->saveQueueSize(), 0u);
}

TEST_F(DocFileManagerTest, RenamesMoveTheFileUnlessOnlyTheCaseChangesOrTheNameIsTaken)
{
    startCollection();
    RecordingAlerts alerts;
    files()->setAlertPresenter(&alerts);
    Event *plan = m_controller->newEventWithTitle(QStringLiteral("Plan"));
    m_controller->newEventWithTitle(QStringLiteral("Home"));
    ASSERT_TRUE(waitUntil([&] { return FileOps::exists(documentPath(QStringLiteral("Home"))) && files()->isEventSaved(plan->filePath()); }));

    plan->setTitle(QStringLiteral("plan"));
    EXPECT_EQ(plan->filePath(), documentPath(QStringLiteral("Plan")));

    plan->setTitle(QStringLiteral("Plan"));
    plan->setTitle(QStringLiteral("Home"));
    EXPECT_EQ(alerts.messages, QStringList{QStringLiteral("An event with the name \"Home\" already exists. Please select another name.")});
    EXPECT_EQ(plan->title(), QStringLiteral("Plan"));
    EXPECT_EQ(plan->filePath(), documentPath(QStringLiteral("Plan")));

    // A backup of the last synchronised state follows the file.
    const QString backup = EventsArch::pathToBackupVersion(documentPath(QStringLiteral("Plan")));
    ASSERT_TRUE(FileOps::copyFile(documentPath(QStringLiteral("Plan")), backup, FileOps::Existing::Replace));
    plan->setTitle(QStringLiteral("Work"));
    EXPECT_EQ(plan->filePath(), documentPath(QStringLiteral("Work")));
    EXPECT_TRUE(waitUntil([&] { return !FileOps::exists(backup); }));
    EXPECT_TRUE(FileOps::exists(documentPath(QStringLiteral("Work"))));
    EXPECT_FALSE(FileOps::exists(documentPath(QStringLiteral("Plan"))));
    EXPECT_TRUE(FileOps::exists(EventsArch::pathToBackupVersion(documentPath(QStringLiteral("Work")))));
    EXPECT_FALSE(FileOps::exists(backup));
}

TEST_F(DocFileManagerTest, ACloudDeletionSparesTheOpenDocumentAndDropsAClosedOne)
{
    startCollection();
    Event *open = m_controller->newEventWithTitle(QStringLiteral("Open"));
    Event *closed = m_controller->newEventWithTitle(QStringLiteral("Closed"));
    saveAndWait(open);
    saveAndWait(closed);
    closed->unloadContent();

    bool removed = true;
    onSyncThread([&] { removed = files()->fileWillBeRemoved(open->filePath()); });
    EXPECT_FALSE(removed);
    EXPECT_TRUE(FileOps::exists(documentPath(QStringLiteral("Open"))));

    onSyncThread([&] { removed = files()->fileWillBeRemoved(documentPath(QStringLiteral("Closed"))); });
    EXPECT_TRUE(removed);
    EXPECT_FALSE(FileOps::exists(documentPath(QStringLiteral("Closed"))));
    EXPECT_EQ(m_controller->eventByTitle(QStringLiteral("Closed")), nullptr);
}

TEST_F(DocFileManagerTest, AChangedFileIsReloadedIntoTheRecordKeepingItsObservers)
{
    startCollection();
    Event *plan = m_controller->newEventWithTitle(QStringLiteral("Plan"));
    addItem(plan, QStringLiteral("0"), QStringLiteral("a"));
    saveAndWait(plan);
    // The engine uploads the save (rewriting the file's version marks); the file stands for
    // "changed elsewhere" only once that is done, or the upload would overwrite it.
    ASSERT_TRUE(waitUntil([&] {
        bool modified = true;
        return EventsArch::eventVersionNumber(plan->filePath(), &modified) >= 0 && !modified;
    }));
    Event newer;
    newer.copyFrom(plan);
    newer.setDetails(QStringLiteral("from elsewhere"));
    setItemTitle(&newer, QStringLiteral("0"), QStringLiteral("b"));
    // Written and reported in one go on the sync thread, so no pass takes it for a local edit.
    onSyncThread([&] {
        writeVersion(plan->filePath(), &newer, 7);
        files()->filesChanged({plan->filePath()});
    });
    // A pass may upload the file (its marks say "changed here") before the reading arrives: the
    // file is read again then, at the version the upload gave it.
    EXPECT_TRUE(waitUntil([&] { return plan->details() == QStringLiteral("from elsewhere"); }));
    EXPECT_EQ(dump(plan), QStringLiteral("b"));
    EXPECT_GE(plan->versionNumber(), 7);
    EXPECT_FALSE(plan->modified());
    EXPECT_EQ(plan->filePath(), documentPath(QStringLiteral("Plan")));
    EXPECT_EQ(plan->delegates().size(), 1u); // the collection still observes it
}

// Conflicts, resolved on the sync thread as the engine calls them.
class ConflictTest : public DocFileManagerTest
{
protected:
    void SetUp() override
    {
        DocFileManagerTest::SetUp();
        // No container: the engine stays out of the files these tests arrange.
        CloudContainer::setContainerOverride(m_dir.filePath(QStringLiteral("none")));
        startCollection();
        files()->setClock([] { return QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)); });
        m_plan = m_controller->newEventWithTitle(QStringLiteral("Plan"));
        addItem(m_plan, QStringLiteral("0"), QStringLiteral("a"));
        addItem(m_plan, QStringLiteral("1"), QStringLiteral("b"));
        saveAndWait(m_plan);
        m_path = m_plan->filePath();
        m_other = m_dir.filePath(QStringLiteral("other.tnx"));
    }

    // The last synchronised state: the file as it is now, at version 3.
    void makeBackup()
    {
        writeVersion(EventsArch::pathToBackupVersion(m_path), m_plan, 3);
        writeVersion(m_path, m_plan, 3);
        m_plan->setVersionNumber(3);
    }

    void writeOther(const QString &item0, const QString &item1, int version, const QString &noteGuid = QString())
    {
        Event other;
        other.copyFrom(m_plan);
        if (!noteGuid.isEmpty()) {
            other.setSyncWithEvernote(true);
            other.setEvernoteGUID(noteGuid);
            other.setUpdatedInEvernote(1700000000000);
        }
        setItemTitle(&other, QStringLiteral("0"), item0);
        setItemTitle(&other, QStringLiteral("1"), item1);
        writeVersion(m_other, &other, version);
    }

    // Runs the resolution on the sync thread and waits for it with the event loop running.
    ConflictAnswer resolve(const QStringList &paths)
    {
        ConflictAnswer answer;
        onSyncThread([&] { answer = files()->resolveConflict(ConflictRequest::ofPaths(paths)); });
        return answer;
    }

    Event *conflictDocument() { return m_controller->eventByTitle(QStringLiteral("Plan (conflict 2026-01-02 030405)")); }

    Event *m_plan = nullptr;
    QString m_path;
    QString m_other;
};

TEST_F(ConflictTest, EditsOfDifferentItemsMergeIntoTheOpenDocument)
{
    makeBackup();
    writeOther(QStringLiteral("a"), QStringLiteral("b other"), 4);
    setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("a local")); // unsaved
    ASSERT_TRUE(m_plan->modified());

    const ConflictAnswer answer = resolve({m_path, m_other});
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(dump(m_plan), QStringLiteral("a local,b other"));
    EXPECT_FALSE(m_plan->modified());
    Event merged;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(answer.resultPath, &merged));
    EXPECT_EQ(dump(&merged), QStringLiteral("a local,b other"));
    EXPECT_EQ(merged.versionNumber(), 5);
    EXPECT_EQ(m_plan->versionNumber(), 5);
    EXPECT_EQ(conflictDocument(), nullptr);
}

TEST_F(ConflictTest, WhenOneVersionWinsTheLosingVersionIsKeptAsAConflictDocument)
{
    makeBackup();
    // The losing version is linked to a note (as the winner is, in the same document).
    writeOther(QStringLiteral("a other"), QStringLiteral("b"), 4, QStringLiteral("5e6f7a8b-0000-4000-8000-000000000001"));
    setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("a local")); // unsaved: the local state wins

    const ConflictAnswer answer = resolve({m_path, m_other});
    EXPECT_FALSE(answer.resolved);
    Event winner;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(answer.resultPath, &winner));
    EXPECT_EQ(dump(&winner), QStringLiteral("a local,b"));
    EXPECT_EQ(winner.versionNumber(), 5);

    Event *conflict = conflictDocument();
    ASSERT_NE(conflict, nullptr);
    ASSERT_TRUE(m_controller->loadEventContent(conflict));
    EXPECT_EQ(dump(conflict), QStringLiteral("a other,b"));
    EXPECT_EQ(conflict->filePath(), documentPath(QStringLiteral("Plan (conflict 2026-01-02 030405)")));
    // The note stays the document's: a conflict document linked to it too would write over it.
    EXPECT_FALSE(conflict->syncWithEvernote());
    EXPECT_TRUE(conflict->evernoteGUID().isEmpty());
    EXPECT_EQ(conflict->updatedInEvernote(), 0);
}

TEST_F(ConflictTest, WhenAnotherVersionWinsTheRecordKeepsItsVersionUntilItIsReadAgain)
{
    makeBackup();
    // The file changed here (an edit saved, not yet synchronised) and elsewhere, on the same item.
    Event mine;
    mine.copyFrom(m_plan);
    setItemTitle(&mine, QStringLiteral("0"), QStringLiteral("a mine"));
    writeVersion(m_path, &mine, 3);
    writeOther(QStringLiteral("a other"), QStringLiteral("b"), 4);

    const ConflictAnswer answer = resolve({m_path, m_other});
    EXPECT_FALSE(answer.resolved);
    Event winner;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(answer.resultPath, &winner));
    EXPECT_EQ(dump(&winner), QStringLiteral("a mine,b"));
    EXPECT_EQ(winner.versionNumber(), 5);
    // The record does not hold the winner: at the winner's version its next save would write
    // its outline over the winner instead of finding the newer file.
    EXPECT_EQ(dump(m_plan), QStringLiteral("a,b"));
    EXPECT_EQ(m_plan->versionNumber(), 3);
}

TEST_F(ConflictTest, AnOutlineLoadedFromAnOlderFileTakesThatFilesVersion)
{
    makeBackup(); // the file at version 3
    // The record's header counts version 5 (a merge reloaded it while unloaded) before the merged
    // file is in place: its outline comes from version 3, and so does its version.
    m_plan->unloadContent();
    m_plan->setVersionNumber(5);
    ASSERT_TRUE(m_controller->loadEventContent(m_plan));
    EXPECT_EQ(m_plan->versionNumber(), 3);
    // A newer file leaves the record's version as it is: its save finds the newer file and merges.
    writeVersion(m_path, m_plan, 7);
    m_plan->unloadContent();
    ASSERT_TRUE(m_controller->loadEventContent(m_plan));
    EXPECT_EQ(m_plan->versionNumber(), 3);
}

TEST_F(ConflictTest, WithoutAnAncestorLocalChangesAreNotOverwritten)
{
    // No backup; the local file carries unsynchronised edits ("Modified" "1" from the save).
    setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("a local"));
    saveAndWait(m_plan);
    writeOther(QStringLiteral("a"), QStringLiteral("b other"), 4);

    const ConflictAnswer answer = resolve({m_path, m_other});
    EXPECT_FALSE(answer.resolved);
    Event winner;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(answer.resultPath, &winner));
    EXPECT_EQ(dump(&winner), QStringLiteral("a local,b"));
    Event *conflict = conflictDocument();
    ASSERT_NE(conflict, nullptr);
    ASSERT_TRUE(m_controller->loadEventContent(conflict));
    EXPECT_EQ(dump(conflict), QStringLiteral("a,b other"));
}

TEST_F(ConflictTest, ASaveOntoANewerFileMergesAndSavesTheResultAsALocalChange)
{
    makeBackup();
    // Another version reached the file since the record was read.
    writeOther(QStringLiteral("a"), QStringLiteral("b other"), 4);
    ASSERT_TRUE(FileOps::copyFile(m_other, m_path, FileOps::Existing::Replace));
    setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("a local"));
    saveAndWait(m_plan);
    ASSERT_TRUE(waitUntil([&] { return files()->isEventSaved(m_path) && !m_plan->modified(); }));

    EXPECT_EQ(dump(m_plan), QStringLiteral("a local,b other"));
    Event written;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(m_path, &written));
    EXPECT_EQ(dump(&written), QStringLiteral("a local,b other"));
    bool modified = false;
    EXPECT_EQ(EventsArch::eventVersionNumber(m_path, &modified), 4);
    EXPECT_TRUE(modified);
}

TEST_F(ConflictTest, AFileReadBeforeAnEditIsNotLoadedOverTheEdit)
{
    // A pass brought a newer file and read it for the record; the reading reaches the main
    // thread only after an edit was saved, whose copy still waits for the busy sync thread or has
    // been written already.
    for (const bool copyWritten : {false, true}) {
        SCOPED_TRACE(copyWritten ? "copy written" : "copy waiting");
        setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("a"));
        setItemTitle(m_plan, QStringLiteral("1"), QStringLiteral("b"));
        saveAndWait(m_plan);
        makeBackup();
        writeOther(QStringLiteral("a"), QStringLiteral("b other"), 4);
        ASSERT_TRUE(FileOps::copyFile(m_other, m_path, FileOps::Existing::Replace));
        const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(m_path);
        auto fresh = std::make_shared<Event>();
        ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(m_path, fresh.get()));
        auto release = std::make_shared<std::atomic<bool>>(copyWritten);
        files()->cloudHelper()->performOnSyncThread([release] {
            while (!release->load())
                QThread::msleep(1);
        });
        setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("a local"));
        ASSERT_TRUE(m_controller->saveEvent(m_plan));
        if (copyWritten) {
            ASSERT_TRUE(waitUntil([&] { return files()->isEventSaved(m_path) && !m_plan->modified(); }));
        }

        files()->reloadEventFromEvent(fresh, stamp);
        *release = true;
        ASSERT_TRUE(waitUntil([&] { return files()->isEventSaved(m_path) && !m_plan->modified(); }));

        EXPECT_EQ(dump(m_plan), QStringLiteral("a local,b other"));
        Event written;
        ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(m_path, &written));
        EXPECT_EQ(dump(&written), QStringLiteral("a local,b other"));
    }
}

TEST_F(ConflictTest, ANameChosenOnTheSyncThreadIsNotGivenToANewDocumentBeforeItsFileIsWritten)
{
    const QString title = DocFileManager::conflictTitle(QStringLiteral("Plan"), files()->now());
    QString claimed;
    onSyncThread([&] { claimed = files()->claimUniqueDocumentPath(title); });
    EXPECT_EQ(claimed, documentPath(title));
    EXPECT_EQ(m_controller->newEventWithTitle(title)->filePath(), documentPath(title + QStringLiteral(" 1")));

    files()->releasePath(claimed);
    EXPECT_EQ(m_controller->newEventWithTitle(title)->filePath(), documentPath(title));
}

TEST_F(DocFileManagerTest, WaitingForTheSyncThreadServesItsCallsIntoTheMainThread)
{
    // No container, so no pass runs: a pass could itself wait on the main thread while the test
    // spins below.
    CloudContainer::setContainerOverride(m_dir.filePath(QStringLiteral("none")));
    startCollection();
    Event *plan = m_controller->newEventWithTitle(QStringLiteral("Plan"));
    const QString path = plan->filePath();
    ASSERT_TRUE(files()->waitForSyncThreadWork(15s));

    // The sync thread asks the main thread (isEventSaved hops there and waits) at the moment the
    // main thread starts waiting for it.
    auto entered = std::make_shared<std::atomic<bool>>(false);
    auto answered = std::make_shared<std::atomic<bool>>(false);
    files()->cloudHelper()->performOnSyncThread([this, path, entered, answered] {
        *entered = true;
        *answered = files()->isEventSaved(path);
    });
    while (!entered->load()) {
        // the sync thread has not reached its call yet; it cannot be waiting on us here
    }
    plan->setModified(true);
    ASSERT_TRUE(files()->waitForSyncThreadWork(15s));
    EXPECT_FALSE(answered->load()); // answered on the main thread, with the record as it is
}

// Another process saving the same document: the file changes under the record at the same
// version. The save merges against what the record was based on instead of writing over it.
TEST_F(ConflictTest, AFileAnotherProcessSavedIsMergedIntoTheSaveNotOverwritten)
{
    Event elsewhere;
    elsewhere.copyFrom(m_plan);
    setItemTitle(&elsewhere, QStringLiteral("1"), QStringLiteral("B from elsewhere"));
    // Atomically, as every writer of ours replaces the file (a new inode, so a new stamp).
    Event copy;
    copy.copyFrom(&elsewhere);
    copy.setVersionNumber(m_plan->versionNumber());
    ASSERT_TRUE(writeFileAtomically(m_path, EventFile::serialize(copy)));

    setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("A here"));
    saveAndWait(m_plan);
    ASSERT_TRUE(waitUntil([&] { return files()->isEventSaved(m_path) && !m_plan->modified(); }));

    Event onDisk;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(m_path, &onDisk));
    EXPECT_EQ(dump(&onDisk), QStringLiteral("A here,B from elsewhere"));
    EXPECT_EQ(dump(m_plan), QStringLiteral("A here,B from elsewhere")) << "the open document shows the other edit";
    EXPECT_EQ(conflictDocument(), nullptr);
}

TEST_F(ConflictTest, AnUnmergeableChangeFromAnotherProcessIsKeptAsAConflictDocument)
{
    Event elsewhere;
    elsewhere.copyFrom(m_plan);
    setItemTitle(&elsewhere, QStringLiteral("0"), QStringLiteral("theirs"));
    elsewhere.setVersionNumber(m_plan->versionNumber());
    ASSERT_TRUE(writeFileAtomically(m_path, EventFile::serialize(elsewhere)));

    setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("mine"));
    saveAndWait(m_plan);
    ASSERT_TRUE(waitUntil([&] { return conflictDocument() != nullptr && files()->isEventSaved(m_path); }));
    Event onDisk;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(m_path, &onDisk));
    EXPECT_EQ(dump(&onDisk), QStringLiteral("mine,b"));
    ASSERT_TRUE(m_controller->loadEventContent(conflictDocument()));
    EXPECT_EQ(dump(conflictDocument()), QStringLiteral("theirs,b"));
    // Saved again, the document does not make a second conflict document of the version it kept.
    setItemTitle(m_plan, QStringLiteral("1"), QStringLiteral("again"));
    saveAndWait(m_plan);
    int conflicts = 0;
    for (const auto &event : m_controller->events())
        conflicts += event->title().contains(QStringLiteral("(conflict")) ? 1 : 0;
    EXPECT_EQ(conflicts, 1);
}

namespace {

struct RecordingDelegate : EventsControllerDelegate {
    QStringList failures;
    void eventListChanged() override {}
    void cloudReady(int) override {}
    void eventSaveFailed(const QString &title, const QString &reason) override { failures.append(title + u": " + reason); }
};

} // namespace

TEST_F(ConflictTest, AFailedWriteKeepsTheEditUnsavedReportsItOnceAndSucceedsLater)
{
    RecordingDelegate delegate;
    m_controller->setDelegate(&delegate);
    // Nothing can be renamed over a folder: every write of the document fails.
    ASSERT_TRUE(QFile::remove(m_path));
    ASSERT_TRUE(QDir().mkdir(m_path));
    setItemTitle(m_plan, QStringLiteral("0"), QStringLiteral("kept"));
    for (int attempt = 0; attempt < 2; ++attempt) {
        m_plan->setModified(true);
        ASSERT_TRUE(m_controller->saveEvent(m_plan));
        ASSERT_TRUE(files()->waitForSyncThreadWork(10s));
        EXPECT_TRUE(m_plan->modified()) << "the edit is not on disk";
    }
    EXPECT_EQ(files()->saveFailure(QStringLiteral("Plan")), std::optional<QString>(QStringLiteral("Is a directory")));
    EXPECT_EQ(delegate.failures, QStringList{QStringLiteral("Plan: Is a directory")});

    ASSERT_TRUE(QDir().rmdir(m_path));
    saveAndWait(m_plan);
    EXPECT_EQ(files()->saveFailure(QStringLiteral("Plan")), std::nullopt);
    Event onDisk;
    ASSERT_TRUE(files()->eventsArch()->loadEventWithContentFrom(m_path, &onDisk));
    EXPECT_EQ(dump(&onDisk), QStringLiteral("kept,b"));
    m_controller->setDelegate(nullptr);
}
