#pragma once

#include "cloud/FilePresenter.h"
#include "cloud/SyncDecisions.h"
#include "cloud/SyncFolders.h"
#include "platform/CloudContainer.h"
#include "platform/FileOps.h"
#include "platform/ProcessLock.h"

#include <QHash>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class FilePresenterRegistry;
class QObject;
class QThread;
class iCloudHelperDelegate;

// The sync engine: keeps the local documents folder (the sandbox) in two-way step with the cloud
// folder ("Documents" in the cloud container).
//
// It runs on a thread of its own, the sync thread, with an event loop. The thread lists the cloud
// folder at once and then every `listingPeriod` (10 s); after a listing that validates, when a
// pass is due, it runs one sync pass, in this order: request missing downloads, copy new cloud
// documents into the sandbox, copy new local documents into the cloud, delete locally what was
// deleted in the cloud, delete in the cloud what was deleted locally, update and store the ledger
// (".synchronized.xml"), follow the cloud list with file presenters, then compare the copies
// present on both sides (upload local changes, download newer cloud copies, hand conflicts to the
// delegate, install merged files) and tell the delegate which local files changed.
//
// A pass becomes due through synchronize(), a queued document (synchronizeSandboxItem /
// synchronizeCloudItem, presenter notices), a listed cloud document the ledger does not hold, or a
// completed download. When documents were queued, only those are compared in the last step.
//
// Cases where the engine keeps data that a simpler rule would lose:
// - a document deleted in the cloud while its local copy holds unsynchronised edits ("Modified"
//   "1") is kept, dropped from the ledger and sent to the cloud again, as if the delegate had
//   refused the deletion;
// - a copy that cannot be read (version -1 and not a whole document: half-written by a sync
//   service, or a foreign file) is no version: the document is left alone for this pass instead
//   of being copied over the other side;
// - a listing of a cloud folder that cannot be read runs no pass (an empty list would look like
//   every document deleted in the cloud);
// - a copy onto an existing file is written beside it and renamed into place, so a failed copy
//   never leaves a document missing on one side (which the next pass would take for a deletion);
// - the ledger is updated once per pass, after both deletion steps: updating it right after a
//   local deletion would forget documents deleted locally in the same pass, which would then
//   come back from the cloud instead of being deleted there;
// - terminateSync finishes the work handed to the sync thread before it (queued saves) first;
// - a local copy with changes ("Modified" "1") takes part in a conflict with conflict copies
//   even when its version equals the cloud copy's, so the merge never installs over its changes;
// - a document deleted here is not deleted in the cloud when its cloud copy holds changes this
//   device never saw (conflict copies beside it, or another version than the one deleted here,
//   as the delegate tells): it leaves the ledger and comes back;
// - a rename moves the cloud copy's conflict copies along with it;
// - copies at one version but of different sizes are not in step (a name taken again elsewhere
//   after a deletion or rename): a local copy without changes takes the cloud's;
// - a document kept after a deletion in the cloud goes back at once, with a version above any
//   its deleted history had (see copyItemToCloud), so devices that missed the deletion take it
//   for newer.
//
// Threads: constructed and destroyed on the main thread. The public operations may be called from
// any thread, except terminateSync on the sync thread. The delegate calls are described in
// iCloudHelperDelegate. Five recursive locks guard the shared lists; the flags are atomics.
class iCloudHelper final : public FilePresenterDelegate
{
public:
    struct Options {
        // How often the cloud folder is listed; tests shorten it.
        std::chrono::milliseconds listingPeriod{10000};
        // How long file notices are gathered before presenters hear of them.
        std::chrono::milliseconds presenterSettleDelay{30};
        // Receiver on the main thread for the delegate calls that are posted there; by default
        // the application object.
        QObject *mainThreadContext = nullptr;
    };

    // Loads the ledger, then starts the sync thread, which lists the cloud folder as soon as the
    // constructing thread runs its event loop (so a pass never finds its owner half made).
    explicit iCloudHelper(iCloudHelperDelegate *delegate);
    iCloudHelper(iCloudHelperDelegate *delegate, Options options);
    // terminateSync, then the engine's objects are released.
    ~iCloudHelper() override;
    iCloudHelper(const iCloudHelper &) = delete;
    iCloudHelper &operator=(const iCloudHelper &) = delete;

    // Names ending in "URL" keep the names of the platform this engine was first written for;
    // here every such value is a plain file path.

    // --- class operations ---
    // The user default "icloud_enabled"; true when the key is absent. Read afresh on every call.
    static bool cloudEnabled();
    // "<container>/Documents" (created when missing), or null when the cloud container is
    // unavailable. Evaluated afresh on every call.
    static QString iCloudDocumentsURL();
    static bool cloudAvailable();

    // --- operations for the document file manager ---
    // A pass that compares every document becomes due (the queue is cleared).
    void synchronize();
    void synchronizeSandboxItem(const QString &path);
    void synchronizeCloudItem(const QString &url);
    // Writes "icloud_enabled"; true also makes a full pass due.
    void setCloudEnabled(bool enabled);
    // Stops the sync thread and returns when it has ended. Work handed to the thread before
    // (performOnSyncThread) runs first. While waiting, the calling thread runs an event loop, so
    // a sync thread blocked on a call into the main thread is served. Never call it on the sync
    // thread. The engine is not restarted afterwards.
    void terminateSync();
    // Runs `work` on the sync thread after the work handed over before it and never during a
    // pass (the document file manager's save queue, moves and deletions). Dropped after
    // terminateSync.
    void performOnSyncThread(std::function<void()> work);

    // Lists the cloud folder now, on the sync thread, evaluates the listing (running the pass it
    // makes due) and returns when that is done; the calling thread waits by running an event
    // loop. Answers whether a listing validated. For the command-line tool's "sync --once" and
    // for benchmarks; never on the sync thread.
    bool listCloudNow();
    // The next pass reads every version mark again instead of trusting unchanged file stamps
    // (the state right after start-up). Any thread.
    void forgetKnownMarks() { m_forgetKnownMarks = true; }

    void deleteItemFromCloud(const QString &url);
    // Renames a document: the sandbox file, then its cloud copy (when there is one and the new name
    // is free there), then the ledger entry. Answers whether the sandbox file moved. Caller's thread.
    bool moveFileFrom(const QString &from, const QString &to);

    bool isFileSynced(const QString &path);
    bool fileExistInCloud(const QString &path);
    bool isCloudDocumentsURL(const QString &url) const;
    QString cloudURLForItem(const QString &url) const;
    QString sandboxURLForItem(const QString &url) const;
    QString relativePathFromFull(const QString &path) const;
    QString fullCloudPathFromRelative(const QString &relative) const;
    QString fullSandboxPathFromRelative(const QString &relative) const;

    // --- FilePresenterDelegate: only queue the document ---
    void fpItemWillDeleted(const QString &url) override;
    void fpItemDidChange(const QString &url) override;

    // --- state ---
    QThread *syncThread() const;
    bool syncRunned() const { return m_syncRunned; }
    bool stopSync() const { return m_stopSync; }
    bool needToBeSynced() const { return m_needToBeSynced; }
    bool isReady() const { return m_isReady; }

    // Copies of the shared lists, taken under their locks (for diagnostics and tests).
    QStringList cloudItemsURLs() const;
    QStringList synchronizedItems() const;
    QStringList itemsToSync() const;
    QStringList downloadingFiles() const;
    int filePresenterCount() const;
    // Counters: listings that validated, passes that finished.
    quint64 validatedListingCount() const { return m_validatedListings; }
    quint64 passCount() const { return m_passes; }
    // Passes put off because another process was synchronising the same data folder.
    quint64 postponedPassCount() const { return m_postponedPasses; }

    // The lock that lets one process at a time synchronise a data folder (its ledger and library
    // folder): "<data>/Library/locks/sync.lock". A pass takes it for its duration; a process that
    // must synchronise now (the command-line tool's "sync --once") may hold it longer.
    static QString dataFolderLockFile();

private:
    class SyncThread;
    // An ordered list of paths that also knows, per case-folded path, how many entries it holds
    // and which came first, so membership tests cost a hash lookup.
    class PathList
    {
    public:
        void append(const QString &path);
        bool containsFolded(const QString &path) const;
        QString firstFolded(const QString &path) const;
        bool removeFirstFolded(const QString &path);
        void assign(const QStringList &paths);
        void clear();
        const QStringList &paths() const { return m_paths; }
        qsizetype size() const { return m_paths.size(); }
        // Changes with every change of the list (unique across all lists).
        quint64 generation() const { return m_generation; }

    private:
        void changed();

        // The index is built on the first question after a change of the list (a listing
        // replaces the whole list every tick; most ticks ask nothing of it).
        void ensureIndex() const;
        void index(const QString &path) const;

        QStringList m_paths;
        quint64 m_generation = 0;
        mutable bool m_indexed = false;
        mutable QHash<QString, int> m_count;
        mutable QHash<QString, QString> m_first;
    };

    SyncFolders folders() const;
    SyncFolders foldersWithCloud(const QString &cloudFolder) const;
    void postToMainThread(std::function<void()> call);

    // sync thread procedure and listing
    void syncThreadProc();
    void loadCloudDocumentsList();
    std::optional<CloudContainer::Listing> listCloudDocuments();
    // Answers whether the listing validated.
    bool queryDidFinishGathering(const CloudContainer::Listing &listing);
    void loadData(const CloudContainer::Listing &listing);
    bool validateData();
    void clearSyncList();
    void popSyncList();
    bool isItemInCatchedSyncList(const QString &url) const;
    void continueSync();

    // ledger and new/deleted documents
    void loadSynchronizedItems();
    void saveSynchronizedItems();
    // Another process's engine wrote the ledger since this one read or wrote it: read it again
    // (under the data folder's lock, before a pass or a rename changes it).
    void reloadLedgerIfChangedElsewhere();
    // Sync thread. With `wait`, waits up to 30 s for another process's pass to end.
    bool takeDataFolderLock(bool wait);
    void moveSynchronizedItemFrom(const QString &from, const QString &to);
    void updateSynchronizedItems();
    bool isNewItem(const QString &url, const SyncFolders &where) const;
    std::optional<QStringList> docFilesInFolder(const QString &folder, const QString &extension) const;
    std::vector<SyncDecisions::Item> itemsOf(const QStringList &paths, const SyncFolders &where) const;

    // The three lists a step decides on, with their document keys. Within a pass they are
    // computed once and kept until something changes them: the sandbox scan until the pass itself
    // copies a file in or deletes one (nothing else writes the sandbox during a pass: saves,
    // moves and deletions of documents run on the sync thread between passes), the cloud list
    // and the ledger until their generation changes. Sync thread only.
    struct Snapshot {
        bool valid = false;
        bool stale = false; // the sandbox's: scan again before use
        quint64 generation = 0;
        QString sandbox;
        QString cloud;
        QStringList paths;
        std::vector<SyncDecisions::Item> items;
        bool matches(const SyncFolders &where, quint64 listGeneration) const
        {
            return valid && generation == listGeneration && sandbox == where.sandbox && cloud == where.cloud;
        }
    };
    const Snapshot *sandboxSnapshot(const SyncFolders &where); // null when the sandbox cannot be read
    const Snapshot &cloudSnapshot(const SyncFolders &where);
    const Snapshot &ledgerSnapshot(const SyncFolders &where);
    void sandboxChanged() { m_sandboxSnapshot.stale = true; }
    // The three snapshots with their presence table; null when the sandbox cannot be read.
    const SyncDecisions::Lists *passLists(const SyncFolders &where);
    // passLists of the current folders; null also when the cloud folder is unavailable.
    const SyncDecisions::Lists *listsWithCloud();
    void copyNewItemsToSandbox();
    void copyNewItemsToCloud();
    void removeDeletedItemsFromSandbox();
    void removeDeletedItemsFromCloud();
    void deleteFileFormSandbox(const QString &path);

    // presenters and transfers
    void updateFilePresenters();
    QStringList presenterURLs() const;
    FilePresenter *filePresenterByURL(const QString &url) const;
    void noteOwnAccess(const QString &url, bool recountVersions = false);
    bool isFileDownloaded(const QString &url) const;
    bool isFileUploaded(const QString &url) const;
    bool downloadFileIfNotAvailable(const QString &url);
    void startLoadingUnlodedFiles();
    void checkDownloadingFilesState();
    // `comingBack`: the document was kept here after its cloud copy was deleted elsewhere.
    void copyItemToCloud(const QString &sandboxUrl, bool comingBack = false);
    void copyItemToSandbox(const QString &cloudUrl);

    // change detection, conflicts, moves
    struct Mark {
        int32_t version = 0;
        bool modified = false;
        bool readable = false;
    };
    Mark readMark(const QString &path, bool wantModified);
    // The marks of a file whose stamp is the one they were read at, if any. A pass over unchanged
    // documents then costs a stat per file instead of a coordinated read of each (the marks are a
    // function of the file's bytes, and any change of the bytes changes the stamp).
    struct KnownMark {
        FileOps::FileStamp stamp;
        Mark mark;
    };
    std::optional<Mark> knownMark(const QString &path, const std::optional<FileOps::FileStamp> &stamp) const;
    QHash<QString, KnownMark> m_knownMarks; // sync thread only
    std::atomic<bool> m_forgetKnownMarks = false;
    void mergeFiles();
    void sortChangedFiles();
    void copyNewVersionsToCloud();
    void copyNewVersionsToSandbox();
    void resolveConflicts();
    bool resolveConflict(const QStringList &group);
    void markConflictAsResolved(const QString &url);
    void notifyAboutChangedFiles();
    // Answers whether the sandbox file moved.
    bool threadMoveFile(const QString &from, const QString &to);

    iCloudHelperDelegate *const m_delegate;
    const Options m_options;

    mutable QRecursiveMutex m_lockCloudItemsURLs;
    mutable QRecursiveMutex m_lockSynchronizedItems;
    mutable QRecursiveMutex m_lockDownloadingFiles;
    mutable QRecursiveMutex m_lockFilePresenters;
    mutable QRecursiveMutex m_lockItemsToSync;

    PathList m_cloudItemsURLs; // under m_lockCloudItemsURLs
    QHash<QString, std::vector<CloudContainer::FileVersion>> m_conflictVersions; // idem; by folded path
    PathList m_synchronizedItems; // under m_lockSynchronizedItems
    QStringList m_savedLedger; // idem: the relative paths last written to the ledger file
    std::optional<FileOps::FileStamp> m_ledgerStamp; // idem: the ledger file as last read or written
    std::pair<quint64, QString> m_savedLedgerOf; // idem: the list's generation and folder then
    QStringList m_downloadingFiles; // under m_lockDownloadingFiles
    std::vector<std::unique_ptr<FilePresenter>> m_filePresenters; // under m_lockFilePresenters
    QHash<QString, FilePresenter *> m_presenterByPath; // idem; case-folded path when last indexed
    struct {
        QStringList cloud; // the listing of the last update
        QStringList presenters; // the presenters' files after it, in order
        bool everyPresenterListed = false;
    } m_presentedListing; // idem
    FilePresenterRegistry *m_registry = nullptr; // idem; lives on the sync thread while it runs
    PathList m_itemsToSync; // under m_lockItemsToSync

    // Touched by the sync thread only.
    Snapshot m_sandboxSnapshot;
    Snapshot m_cloudSnapshot;
    Snapshot m_ledgerSnapshot;
    quint64 m_sandboxScans = 0;
    struct {
        quint64 sandbox = 0, cloud = 0, ledger = 0;
        std::optional<SyncDecisions::Lists> lists;
    } m_passLists;
    QSet<QString> m_catchedItemsToSync; // case-folded paths
    QSet<size_t> m_catchedHashes; // their SyncFolders::foldedHash
    QStringList m_newVersionInCloud;
    QStringList m_newVersionInSandbox;
    std::vector<QStringList> m_versionConflict;

    std::atomic<bool> m_syncRunned = false;
    std::atomic<bool> m_stopSync = false;
    std::atomic<bool> m_needToBeSynced = false;
    std::atomic<bool> m_isReady = false;
    std::atomic<quint64> m_validatedListings = 0;
    std::atomic<quint64> m_passes = 0;
    std::atomic<quint64> m_postponedPasses = 0;
    std::unique_ptr<ProcessLock> m_dataFolderLock; // sync thread

    std::unique_ptr<SyncThread> m_syncThread;
    QObject *m_syncContext = nullptr; // lives on the sync thread; receives work handed over
    std::unique_ptr<QObject> m_mainReceiver; // lives on the main thread; receives posted calls
};
