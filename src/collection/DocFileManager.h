#pragma once

#include "platform/AtomicFile.h"
#include "platform/FileOps.h"

#include "cloud/iCloudHelper.h"
#include "cloud/iCloudHelperDelegate.h"
#include "collection/DocumentsFolderWatcher.h"
#include "collection/SaveQueue.h"
#include "store/EventsArch.h"
#include "store/EventsArchDelegate.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AlertPresenter;
class DocFileManagerDelegate;
class Event;

// Stands between the document collection (which owns the records) and the files: unique file
// names, renames, the save queue written on the sync thread, deletions, and the sync engine's
// delegate (versions, reloads, three-way merges of conflicting versions).
//
// Cases where the manager keeps data that a simpler rule would lose:
// - when conflicting versions cannot be merged and one version wins whole, every losing version
//   is kept as a new document beside the winner, titled "<title> (conflict YYYY-MM-DD HHMMSS)"
//   (local time), so nothing is silently overwritten;
// - a merge without a backup of the last synchronised state (no common ancestor) is treated as
//   failed when the local copy carries local changes (its "Modified" mark, or unsaved edits in
//   memory): taking the local file as the ancestor would count the local edits as unchanged and
//   replace them;
// - a save that finds a newer file under the document resolves the conflict here (merge against
//   the backup, or the local state wins and the newer file becomes a conflict document) and
//   saves the result with local changes marked, so the next pass uploads it;
// - a newer file is not reloaded into a record edited after the sync thread found it saved (the
//   reload arrives later): the record's save merges the two instead;
// - a rename onto a name taken in the cloud folder is refused like one onto a local file (the
//   synchroniser would take the two documents for one);
// - a document deleted here is deleted in the cloud only when the cloud copy still holds the
//   version deleted here: one changed elsewhere meanwhile comes back (shouldDeleteFromCloud);
// - other processes share the data folder: a save never writes over a file another process
//   wrote since the record took it in (it merges against that version, the record's baseline);
//   new documents and kept versions claim their names by exclusive creation; a failed write
//   leaves the record unsaved and is reported (saveFailure, the delegate's eventSaveFailed).
//
// Threads: constructed, used and destroyed on the main thread. The sync engine's delegate calls
// arrive on the sync thread except fileAdded and cloudHelperReady. Records are touched only on the
// main thread: the sync thread reaches them through waitForMainThread. The save queue
// (SaveQueue) guards itself.
class DocFileManager final : public EventsArchDelegate, public iCloudHelperDelegate
{
public:
    explicit DocFileManager(DocFileManagerDelegate *delegate, iCloudHelper::Options options = {});
    // Stops the sync engine (finishing the work handed to its thread) first.
    ~DocFileManager() override;
    DocFileManager(const DocFileManager &) = delete;
    DocFileManager &operator=(const DocFileManager &) = delete;

    DocFileManagerDelegate *delegate() const { return m_delegate; }
    void setDelegate(DocFileManagerDelegate *delegate) { m_delegate = delegate; }
    // Receives the refused-rename alert; without one the alert is dropped.
    void setAlertPresenter(AlertPresenter *presenter) { m_alerts = presenter; }
    // The clock for conflict-document titles (tests fix it).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    QDateTime now() const { return m_clock(); }
    EventsArch *eventsArch() { return &m_eventsArch; }
    iCloudHelper *cloudHelper() { return m_cloudHelper.get(); }

    // --- for the document collection (main thread) ---
    Event *newEvent() override;
    // The record's path: its title (shortened to EventsArch::maxTitleBytes) with " 1", " 2", ...
    // while the name is taken.
    void setupFilePath(Event *event);
    // Any thread: a free path for a new document whose file is written later, held until
    // releasePath. The choice and the claim are made together on the main thread, where records
    // get their names too, so that two new documents (a conflict kept by a pass and one kept by
    // the note synchroniser, both named for the same moment) never get one file.
    QString claimUniqueDocumentPath(const QString &title);
    void releasePath(const QString &path);
    // Moves the record's file to its new title's name; refused with an alert (the title goes
    // back) when a file has that name or the title is too long.
    void renameEvent(Event *event);
    bool saveEvent(Event *event);
    // A new document whose file `writeContent` writes straight to disk (content too large to be
    // built in memory first, as a large imported file), at `path` (from setupFilePath). Written on
    // the sync thread between passes while this thread runs its event loop; then read like a
    // document that arrived from elsewhere and queued for the cloud. False when the write failed
    // (the file is not left behind).
    bool addEventWithFile(const QString &path, std::function<bool(const AtomicWrite &write)> writeContent);
    void removeEvent(Event *event);
    bool loadEvents();
    bool loadEventContent(Event *event);
    bool eventsLoading() const { return m_eventsArch.loading(); }
    // Any thread. False while the record for the path holds unsaved edits, a copy of it waits in the
    // save queue or is being written.
    bool isEventSaved(const QString &path);
    void terminateSynchronization();

    // Main thread: from now on, what other processes do in the documents folder reaches this
    // collection (for the processes that stay: the application, "ivy sync --watch"). A document
    // created elsewhere is listed, one deleted elsewhere leaves the list (unless it is open), one
    // changed elsewhere is reloaded or merged with the unsaved edits, and every such change is
    // queued for the cloud like a save of this process.
    void watchDocumentsFolder();
    DocumentsFolderWatcher *documentsFolderWatcher() const { return m_folderWatcher.get(); }

    // --- waiting on the main thread for the sync thread ---
    // Runs the event loop until `condition` holds (checked on a short timer) or the timeout
    // passes; answers whether it held. The main thread waits for the sync thread only this way,
    // so the sync thread's blocking calls into the main thread are served meanwhile.
    static bool runEventLoopUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);
    // Main thread: returns when the work handed to the sync thread before this call (saves, moves,
    // deletions) has run, or the timeout passed (answering false).
    bool waitForSyncThreadWork(std::chrono::milliseconds timeout);

    // --- save queue (any thread; see SaveQueue) ---
    void addEventToSaveQueue(std::unique_ptr<Event> event);
    void removeFromQueueEvent(const QString &title);
    bool isEventInSaveQueue(const QString &title);
    size_t saveQueueSize();
    // Sync thread: writes every queued copy. A copy whose write fails marks its record unsaved
    // again and is reported (saveFailure, and the delegate's eventSaveFailed once per document
    // until a write of it succeeds).
    void saveEventsFromQueueInThread();
    // Any thread: the system's reason why the last write of the document failed, nothing once a
    // write of it succeeded.
    std::optional<QString> saveFailure(const QString &title) const;
    QHash<QString, QString> saveFailures() const;
    QString savingNowEventPath() const;

    // --- iCloudHelperDelegate and EventsArchDelegate ---
    QString documentsFolder() override;
    QString documentExtension() override;
    int32_t itemVersionNumber(const QString &path, bool *isModified) override;
    bool isItemReadable(const QString &path) override;
    bool incrementVersionNumber(const QString &path, int32_t toVersion) override;
    void fileWillBeChanged(const QString &path) override;
    bool fileWillBeRemoved(const QString &path) override;
    bool shouldDeleteFromCloud(const QString &sandboxPath, const QString &cloudPath) override;
    ConflictAnswer resolveConflict(const ConflictRequest &request) override;
    void filesChanged(const QStringList &paths) override;
    void fileAdded(const QString &path) override;
    void cloudHelperReady(int count) override;
    bool isFileSynced(const QString &path) override;
    void resolveConflictBetweenLoadedAndSandbox(const QString &path) override;
    void mergeChangesFromElsewhere(const QString &path, const QByteArray &base) override;

    // Main thread: puts the content of `withEvent` into the collection's record `event`, keeping
    // its observers and file path; the record ends up unmodified and tells its observers.
    void reloadEvent(Event *event, const Event *withEvent);
    // Main thread: the same with a version of the record's file read on the sync thread from the
    // file as `readFrom` stamps it. Skipped while the record holds edits not written yet (unsaved,
    // queued or being written: their save finds the newer file and merges the two); when the file
    // changed since the reading (a save of this record wrote it, say) the file is read again.
    // `readBytes`: the file's bytes as read (the outline's reading), which become the record's
    // baseline.
    void reloadEventFromEvent(std::shared_ptr<Event> fresh, const std::optional<FileOps::FileStamp> &readFrom,
                              const QByteArray &readBytes = QByteArray());

    // Main thread: reads the header of the record's file again into the record, whose outline is
    // not in memory (it is read from the file when needed). False when the file cannot be read.
    bool reloadEventFromFile(Event *event);

    // "<title> (conflict YYYY-MM-DD HHMMSS)" for the given local time, the title shortened when
    // the whole would exceed EventsArch::maxTitleBytes.
    static QString conflictTitle(const QString &title, const QDateTime &when);

private:
    // The one blocking hop from the sync thread to the main thread; never call it on the main
    // thread. onMainThread runs the call directly when already there.
    static void waitForMainThread(const std::function<void()> &call);
    static void onMainThread(const std::function<void()> &call);
    void postToMainThread(std::function<void()> call);
    void documentsChangedElsewhere(const DocumentsFolderWatcher::Changes &changes);

    // <library>/deleted/<file name>: the file of a document deleted here, kept until its deletion
    // reaches the cloud, so its version tells what this device deleted.
    static QString pathToDeletedVersion(const QString &path);
    void moveFileThread(const QString &from, const QString &to);
    void removeEventThread(const QString &path);
    void reloadEventWithSandboxVersion(const QString &path);
    // Main thread: a write of the document failed (told to the delegate when `firstFailure`).
    void saveFailed(const QString &title, const QString &reason, bool firstFailure);
    // Reads the record's outline from its file and makes that reading the record's baseline.
    bool loadRecordContent(Event *event, int32_t *fileVersion = nullptr);
    // A save's conflict with the file: merged into the record against `base` (the record's
    // baseline) when given, else against the last synchronised state; the record is saved again.
    void resolveConflictWithFile(const QString &path, const std::optional<QByteArray> &base);
    // Main-thread steps of a conflict resolution.
    bool isEventModified(const QString &path);
    bool isSandboxOrCloudItemAndHasEvent(const QString &path);
    bool mergeEventsWithReloading(const QString &path, const Event *base, Event *merged);
    std::unique_ptr<Event> copyOfEventToSave(const QString &path);
    void incrementVersionOfLoadedEvent(const QString &title, int32_t version);
    // Sync thread: keeps each losing version as a new document beside the winner.
    void keepLosingVersions(const std::vector<QString> &losers, const Event *winner);
    // Advances the version marks of a merged or winning version's file; the record's version
    // follows only when `recordHoldsIt`.
    bool advanceVersion(const QString &path, int32_t toVersion, bool recordHoldsIt);
    QString uniqueDocumentPath(const QString &title);
    // A file here or in the cloud, a record of the collection, or a claim has the path.
    bool isPathTaken(const QString &path);

    DocFileManagerDelegate *m_delegate;
    AlertPresenter *m_alerts = nullptr;
    std::function<QDateTime()> m_clock;
    QSet<QString> m_claimedPaths; // main thread; case-folded
    EventsArch m_eventsArch;
    std::unique_ptr<QObject> m_mainContext; // receiver of calls posted to the main thread
    std::unique_ptr<iCloudHelper> m_cloudHelper;
    std::unique_ptr<DocumentsFolderWatcher> m_folderWatcher; // main thread
    SaveQueue m_saveQueue;
};
