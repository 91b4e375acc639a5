#include "collection/DocFileManager.h"

#include "platform/AtomicFile.h"

#include "cloud/MainThreadCall.h"
#include "collection/AlertPresenter.h"
#include "collection/ConflictChoice.h"
#include "collection/DocFileManagerDelegate.h"
#include "collection/DocumentsFolderWatcher.h"
#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/EventObserver.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

QString fileTitle(const QString &path)
{
    return QFileInfo(path).completeBaseName();
}

bool samePath(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The stored content of a record with its version marks left out, for telling whether two
// versions of a document differ at all.
QByteArray contentOf(const Event &event)
{
    Event copy;
    copy.copyFrom(&event);
    copy.setVersionNumber(0);
    return EventFile::serialize(copy);
}

} // namespace

DocFileManager::DocFileManager(DocFileManagerDelegate *delegate, iCloudHelper::Options options)
    : m_delegate(delegate)
    , m_clock([] { return QDateTime::currentDateTime(); })
    , m_mainContext(std::make_unique<QObject>())
{
    [[maybe_unused]] const bool made = FileOps::makeDirectory(Paths::documentsDirectory());
    // Writes killed midway (a crash, a power cut) leave their temporary files behind.
    removeStaleTemporaries(Paths::documentsDirectory(), EventsArch::documentExtension());
    m_eventsArch.setDelegate(this);
    if (!options.mainThreadContext)
        options.mainThreadContext = m_mainContext.get();
    m_cloudHelper = std::make_unique<iCloudHelper>(this, options);
}

DocFileManager::~DocFileManager()
{
    m_folderWatcher.reset();
    terminateSynchronization();
    m_cloudHelper.reset();
}

void DocFileManager::watchDocumentsFolder()
{
    if (m_folderWatcher)
        return;
    m_folderWatcher = std::make_unique<DocumentsFolderWatcher>(
        documentsFolder(), [] { return EventsArch::eventFilesList(); },
        [this](const DocumentsFolderWatcher::Changes &changes) { documentsChangedElsewhere(changes); });
}

void DocFileManager::documentsChangedElsewhere(const DocumentsFolderWatcher::Changes &changes)
{
    for (const QString &path : changes.added) {
        fileAdded(path); // nothing when it is a record's already (one this process made)
        m_cloudHelper->synchronizeSandboxItem(path);
    }
    QStringList changedElsewhere;
    for (const QString &path : changes.changed) {
        // This process's own save: the file is what the record is based on.
        const std::optional<FileBaselines::Baseline> baseline = m_eventsArch.baselines().of(path);
        if (baseline && m_folderWatcher->knownStamp(path) == baseline->stamp)
            continue;
        changedElsewhere.append(path);
        m_cloudHelper->synchronizeSandboxItem(path);
    }
    if (!changedElsewhere.isEmpty()) {
        // Reloaded when the record holds nothing unsaved, merged with its edits otherwise, on the
        // sync thread like a pass's reloads and merges.
        m_cloudHelper->performOnSyncThread([this, changedElsewhere] {
            for (const QString &path : changedElsewhere) {
                if (isEventSaved(path)) {
                    reloadEventWithSandboxVersion(path);
                } else if (const std::optional<FileBaselines::Baseline> baseline = m_eventsArch.baselines().of(path)) {
                    resolveConflictWithFile(path, baseline->bytes); // against what the record is based on
                } else {
                    resolveConflictBetweenLoadedAndSandbox(path);
                }
            }
        });
    }
    for (const QString &path : changes.removed) {
        m_cloudHelper->synchronizeSandboxItem(path); // the deletion reaches the cloud
        if (!m_delegate || !m_delegate->eventByFilePath(path) || FileOps::exists(path))
            continue;
        // Leaves the list unless it is open (the collection keeps an open document, whose next
        // save writes it again: nothing typed is lost).
        [[maybe_unused]] const bool dropped = m_delegate->eventFileWillBeRemoved(path);
    }
}

void DocFileManager::terminateSynchronization()
{
    if (m_cloudHelper)
        m_cloudHelper->terminateSync();
}

// --- thread hops ---

void DocFileManager::waitForMainThread(const std::function<void()> &call)
{
    Q_ASSERT_X(!isMainThread(), "DocFileManager::waitForMainThread", "called on the main thread");
    performOnMainThreadAndWait(call);
}

void DocFileManager::onMainThread(const std::function<void()> &call)
{
    if (isMainThread())
        call();
    else
        waitForMainThread(call);
}

void DocFileManager::postToMainThread(std::function<void()> call)
{
    // Dropped when this manager is gone before delivery: the context dies with it.
    QMetaObject::invokeMethod(m_mainContext.get(), std::move(call), Qt::QueuedConnection);
}

bool DocFileManager::runEventLoopUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    if (condition())
        return true;
    const QDeadlineTimer deadline(timeout);
    QEventLoop loop;
    QTimer check;
    bool met = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        met = condition();
        if (met || deadline.hasExpired())
            loop.quit();
    });
    check.start(2);
    loop.exec();
    return met;
}

bool DocFileManager::waitForSyncThreadWork(std::chrono::milliseconds timeout)
{
    // Work on the sync thread runs in the order it was handed over: when this marker has run,
    // so has everything before it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    m_cloudHelper->performOnSyncThread([done] { *done = true; });
    return runEventLoopUntil([done] { return done->load(); }, timeout);
}

bool DocFileManager::addEventWithFile(const QString &path, std::function<bool(const AtomicWrite &write)> writeContent)
{
    if (path.isEmpty() || !m_cloudHelper->syncThread())
        return false;
    // Written on the sync thread like every save, so never in the middle of a pass.
    struct Outcome {
        std::atomic<bool> done = false;
        bool written = false;
    };
    auto outcome = std::make_shared<Outcome>();
    // The name stays this document's while the event loop runs (a pass may keep a conflict).
    m_claimedPaths.insert(path.toCaseFolded());
    m_cloudHelper->performOnSyncThread([this, path, writeContent = std::move(writeContent), outcome] {
        outcome->written = writeFileAtomicallyFrom(path, writeContent);
        if (outcome->written)
            m_cloudHelper->synchronizeSandboxItem(path); // on to the cloud
        outcome->done = true;
    });
    // No time limit: the write ends by itself, and giving up on it would leave the file unrecorded.
    const bool written = runEventLoopUntil([outcome] { return outcome->done.load(); }, std::chrono::hours(24 * 365)) && outcome->written;
    if (written)
        fileAdded(path); // read like a document that arrived from elsewhere
    else
        FileOps::removeFile(path); // the file that claimed the name: nothing of it is left behind
    releasePath(path);
    return written;
}

// --- folders ---

QString DocFileManager::documentsFolder()
{
    return Paths::documentsDirectory();
}

QString DocFileManager::documentExtension()
{
    return EventsArch::documentExtension();
}

// --- for the collection ---

Event *DocFileManager::newEvent()
{
    return m_delegate ? m_delegate->newEvent() : nullptr;
}

void DocFileManager::setupFilePath(Event *event)
{
    if (!event)
        return;
    const QString folder = documentsFolder();
    if (folder.isEmpty())
        return;
    // The name is claimed by creating the file with the record's content at once, in one step
    // that fails when the name exists: another process choosing a name at the same moment (a
    // second `ivy new` with the same title) never gets the same file.
    Event first;
    first.copyFrom(event);
    const QByteArray bytes = EventFile::serialize(first);
    // A title from elsewhere (an imported file's) is shortened to fit, number included.
    const QString suffix = QLatin1Char('.') + documentExtension();
    QString path = folder + QLatin1Char('/') + EventsArch::titleFitting(event->title()) + suffix;
    for (int n = 1;; ++n) {
        if (!isPathTaken(path)) {
            if (createFileAtomically(path, bytes)) {
                if (const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(path))
                    m_eventsArch.baselines().remember(path, *stamp, bytes);
                break;
            }
            if (!FileOps::exists(path))
                break; // not for want of the name (a full disk, say): the record's save says why
        }
        path = folder + QLatin1Char('/') + EventsArch::titleFitting(event->title(), QStringLiteral(" %1").arg(n)) + suffix;
    }
    event->setFilePath(path);
}

bool DocFileManager::isPathTaken(const QString &path)
{
    if (FileOps::exists(path) || m_cloudHelper->fileExistInCloud(path))
        return true;
    // A new document's file is written later, on the sync thread: its record or claim holds the name.
    bool held = false;
    onMainThread([&] {
        held = m_claimedPaths.contains(path.toCaseFolded()) || (m_delegate && m_delegate->eventByFilePath(path));
    });
    return held;
}

QString DocFileManager::claimUniqueDocumentPath(const QString &title)
{
    QString path;
    onMainThread([&] {
        path = uniqueDocumentPath(title);
        m_claimedPaths.insert(path.toCaseFolded());
    });
    return path;
}

void DocFileManager::releasePath(const QString &path)
{
    onMainThread([&] { m_claimedPaths.remove(path.toCaseFolded()); });
}

QString DocFileManager::uniqueDocumentPath(const QString &title)
{
    const QString folder = documentsFolder();
    const QString suffix = QLatin1Char('.') + documentExtension();
    QString path = folder + QLatin1Char('/') + EventsArch::titleFitting(title) + suffix;
    for (int n = 1; isPathTaken(path); ++n)
        path = folder + QLatin1Char('/') + EventsArch::titleFitting(title, QStringLiteral(" %1").arg(n)) + suffix;
    return path;
}

void DocFileManager::renameEvent(Event *event)
{
    if (!event)
        return;
    const QString oldPath = event->filePath();
    const QString newPath = EventsArch::pathToEvent(event);
    if (oldPath.isEmpty() || newPath.isEmpty() || samePath(oldPath, newPath))
        return; // a change of letter case alone keeps the file name
    if (!EventsArch::titleFits(event->title())) {
        // The file could not take the name (or the copies made from it could not).
        if (m_alerts) {
            m_alerts->showAlert(QString(),
                                QObject::tr("This name is too long. Please select a shorter name."),
                                QObject::tr("Ok"));
        }
        event->setTitle(fileTitle(oldPath));
        return;
    }
    if (!FileOps::exists(oldPath)) {
        event->setFilePath(newPath);
        return;
    }
    // A name taken in the cloud is taken too (as for a new document): the document there may not
    // have been copied here yet, and the synchroniser would take the two for one document.
    const QString cloudPath = m_cloudHelper->cloudURLForItem(newPath);
    if (FileOps::exists(newPath) || m_cloudHelper->fileExistInCloud(newPath) || (!cloudPath.isEmpty() && FileOps::exists(cloudPath))) {
        if (m_alerts) {
            m_alerts->showAlert(QString(),
                                QObject::tr("An event with the name \"%1\" already exists. Please select another name.").arg(event->title()),
                                QObject::tr("Ok"));
        }
        event->setTitle(fileTitle(oldPath));
        return;
    }
    if (!event->contentLoaded())
        [[maybe_unused]] const bool loaded = loadRecordContent(event);
    m_cloudHelper->performOnSyncThread([this, oldPath, newPath] { moveFileThread(oldPath, newPath); });
    event->setFilePath(newPath);
}

void DocFileManager::moveFileThread(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return;
    // The move never replaces a file: when another process took the name since the rename was
    // asked for, the document takes the next free name instead.
    QString target = to;
    bool moved = m_cloudHelper->moveFileFrom(from, target);
    for (int attempt = 0; !moved && attempt < 100 && FileOps::exists(from) && FileOps::exists(target); ++attempt) {
        target = uniqueDocumentPath(fileTitle(to));
        moved = m_cloudHelper->moveFileFrom(from, target);
    }
    if (!moved)
        return;
    m_eventsArch.baselines().move(from, target);
    const QString oldBackup = EventsArch::pathToBackupVersion(from);
    if (!oldBackup.isEmpty() && FileOps::exists(oldBackup)) {
        const QString newBackup = EventsArch::pathToBackupVersion(target);
        FileOps::removeFile(newBackup);
        [[maybe_unused]] const bool movedBackup = FileOps::moveFile(oldBackup, newBackup);
    }
    if (target != to) {
        waitForMainThread([&] {
            Event *event = m_delegate ? m_delegate->eventByFilePath(to) : nullptr;
            if (!event)
                return;
            event->setFilePath(target); // first: the title's change then finds nothing to move
            event->setTitle(fileTitle(target));
        });
    }
}

bool DocFileManager::saveEvent(Event *event)
{
    if (!event)
        return false;
    if (!event->modified())
        return true;
    if (!m_cloudHelper->syncThread())
        return false; // stays modified; the next save tries again
    const Event::LoadedContent content(event, [this](Event *record) { return loadRecordContent(record); });
    auto copy = std::make_unique<Event>();
    copy->copyFrom(event);
    addEventToSaveQueue(std::move(copy));
    m_cloudHelper->performOnSyncThread([this] { saveEventsFromQueueInThread(); });
    event->setModified(false);
    return true;
}

void DocFileManager::removeEvent(Event *event)
{
    if (!event || event->filePath().isEmpty())
        return;
    const QString path = event->filePath();
    m_cloudHelper->performOnSyncThread([this, path] { removeEventThread(path); });
}

QString DocFileManager::pathToDeletedVersion(const QString &path)
{
    const QString library = Paths::libraryDirectory();
    if (path.isEmpty() || library.isEmpty())
        return QString();
    return library + QStringLiteral("/deleted/") + QFileInfo(path).fileName();
}

void DocFileManager::removeEventThread(const QString &path)
{
    // A synchronised document's file is kept aside until the deletion reaches the cloud, where
    // its version tells whether the cloud copy changed elsewhere since (shouldDeleteFromCloud).
    const QStringList ledger = m_cloudHelper->synchronizedItems();
    const bool synchronised = std::any_of(ledger.cbegin(), ledger.cend(), [&](const QString &entry) { return samePath(entry, path); });
    const QString deleted = pathToDeletedVersion(path);
    bool kept = false;
    if (synchronised && !deleted.isEmpty() && FileOps::makeDirectory(QFileInfo(deleted).absolutePath())) {
        FileOps::removeFile(deleted);
        kept = FileOps::moveFile(path, deleted);
    }
    if (!kept)
        FileOps::removeFile(path);
    const QString backup = EventsArch::pathToBackupVersion(path);
    if (!backup.isEmpty())
        FileOps::removeFile(backup);
    m_cloudHelper->synchronizeSandboxItem(path); // the deletion reaches the cloud
}

bool DocFileManager::loadEvents()
{
    m_cloudHelper->synchronize();
    return m_eventsArch.loadEvents();
}

bool DocFileManager::loadRecordContent(Event *event, int32_t *fileVersion)
{
    if (!event)
        return false;
    std::optional<FileBaselines::Baseline> readAs;
    if (!m_eventsArch.loadEventContent(event, fileVersion, &readAs))
        return false;
    // What the record is now based on. A file replaced while it was read gives no baseline: the
    // next save then compares by version only, as for a record read before this process kept any.
    if (readAs)
        m_eventsArch.baselines().remember(event->filePath(), readAs->stamp, readAs->bytes);
    else
        m_eventsArch.baselines().forget(event->filePath());
    return true;
}

bool DocFileManager::loadEventContent(Event *event)
{
    int32_t fileVersion = -1;
    if (!loadRecordContent(event, &fileVersion))
        return false;
    // The outline is the file's as it is now. A record whose header already counts a newer
    // version (a merge reloaded it unloaded, before the pass put the merged file in place) would
    // otherwise be saved at that version with the older outline, over the merge: it takes the
    // file's version, so that its save finds the newer file and merges.
    if (fileVersion >= 0 && fileVersion < event->versionNumber())
        event->setVersionNumber(fileVersion);
    return true;
}

bool DocFileManager::isEventModified(const QString &path)
{
    bool modified = false;
    onMainThread([&] {
        const Event *event = m_delegate ? m_delegate->eventByFilePath(path) : nullptr;
        modified = event && event->modified();
    });
    return modified;
}

bool DocFileManager::isEventSaved(const QString &path)
{
    if (path.isEmpty())
        return true;
    if (isEventModified(path))
        return false;
    // Queue and writer are looked at under the queue's lock: the worker moves a copy from one to
    // the other under it.
    QMutexLocker locker(&m_saveQueue.lock());
    if (isEventInSaveQueue(fileTitle(path)))
        return false;
    const QString saving = savingNowEventPath();
    return saving.isEmpty() || saving != path;
}

// --- save queue ---

void DocFileManager::addEventToSaveQueue(std::unique_ptr<Event> event)
{
    m_saveQueue.add(std::move(event));
}

void DocFileManager::removeFromQueueEvent(const QString &title)
{
    m_saveQueue.remove(title);
}

bool DocFileManager::isEventInSaveQueue(const QString &title)
{
    return m_saveQueue.contains(title);
}

size_t DocFileManager::saveQueueSize()
{
    return m_saveQueue.size();
}

QString DocFileManager::savingNowEventPath() const
{
    return m_saveQueue.writingPath();
}

void DocFileManager::saveEventsFromQueueInThread()
{
    while (std::unique_ptr<Event> copy = m_saveQueue.takeNextForWriting()) {
        QString error;
        const bool saved = m_eventsArch.saveEvent(copy.get(), &error);
        const QString title = copy->title();
        const bool firstFailure = m_saveQueue.recordOutcome(title, saved ? std::nullopt : std::optional<QString>(error));
        if (!saved) {
            // The copy is gone with the failed write; the edit lives on in the record, which is
            // marked unsaved again (unless a newer copy of it waits already) and saved again.
            onMainThread([&] { saveFailed(title, error, firstFailure); });
        }
        const QString path = EventsArch::pathToEvent(copy.get());
        if (saved && !path.isEmpty())
            m_cloudHelper->synchronizeSandboxItem(path);
    }
    m_saveQueue.writingDone();
}

void DocFileManager::saveFailed(const QString &title, const QString &reason, bool firstFailure)
{
    Event *event = m_delegate ? m_delegate->eventByTitle(title) : nullptr;
    if (!event)
        return;
    if (!event->modified() && !isEventInSaveQueue(title))
        event->setModified(true);
    // Told once per failing document: the timer retries every few seconds, and an alert each
    // time would bury the window.
    if (firstFailure && m_delegate)
        m_delegate->eventSaveFailed(event, reason);
}

std::optional<QString> DocFileManager::saveFailure(const QString &title) const
{
    return m_saveQueue.failure(title);
}

QHash<QString, QString> DocFileManager::saveFailures() const
{
    return m_saveQueue.failures();
}

// --- engine delegate ---

bool DocFileManager::isFileSynced(const QString &path)
{
    return m_cloudHelper && m_cloudHelper->isFileSynced(path);
}

int32_t DocFileManager::itemVersionNumber(const QString &path, bool *isModified)
{
    if (path.isEmpty())
        return -1;
    return EventsArch::eventVersionNumber(path, isModified);
}

bool DocFileManager::isItemReadable(const QString &path)
{
    const std::optional<QByteArray> bytes = EventFile::readFile(path);
    std::vector<Event::StoredField> fields;
    return bytes && EventFile::readHeader(*bytes, fields);
}

bool DocFileManager::incrementVersionNumber(const QString &path, int32_t toVersion)
{
    if (path.isEmpty() || !EventsArch::incrementVersionNumber(path, toVersion))
        return false;
    const QString title = fileTitle(path);
    onMainThread([&] { incrementVersionOfLoadedEvent(title, toVersion); });
    return true;
}

void DocFileManager::incrementVersionOfLoadedEvent(const QString &title, int32_t version)
{
    Event *event = m_delegate ? m_delegate->eventByTitle(title) : nullptr;
    if (!event)
        return;
    if (version < 0)
        version = event->versionNumber() + 1;
    event->setVersionNumber(version);
    m_saveQueue.setVersionOfWaitingCopy(event->title(), version);
}

void DocFileManager::fileWillBeChanged(const QString &path)
{
    m_eventsArch.backupVersionForMerge(path);
}

void DocFileManager::fileAdded(const QString &path)
{
    // The file may have been read already: by the start-up load of the documents while the pass
    // copied it in, or as a record whose file it is. A second record would list it twice.
    if (m_delegate && m_delegate->eventByFilePath(path))
        return;
    if (m_eventsArch.loadEvent(path) && m_delegate)
        m_delegate->processListChanges();
}

void DocFileManager::cloudHelperReady(int count)
{
    if (m_delegate)
        m_delegate->cloudReady(count);
}

bool DocFileManager::fileWillBeRemoved(const QString &path)
{
    if (path.isEmpty())
        return true;
    bool remove = true;
    onMainThread([&] { remove = !m_delegate || m_delegate->eventFileWillBeRemoved(path); });
    if (remove) {
        FileOps::removeFile(path);
        const QString backup = EventsArch::pathToBackupVersion(path);
        if (!backup.isEmpty())
            FileOps::removeFile(backup);
    }
    return remove;
}

bool DocFileManager::shouldDeleteFromCloud(const QString &sandboxPath, const QString &cloudPath)
{
    const QString deleted = pathToDeletedVersion(sandboxPath);
    if (deleted.isEmpty() || !FileOps::exists(deleted))
        return true; // not deleted through this manager (removed by hand): nothing to compare
    const int32_t deletedVersion = EventsArch::eventVersionNumber(deleted);
    int32_t cloudVersion = -1;
    FileCoordinator::coordinate({{cloudPath, FileCoordinator::Access::Read}},
                                [&] { cloudVersion = EventsArch::eventVersionNumber(cloudPath); });
    FileOps::removeFile(deleted);
    // Another version (or one that cannot be read) was uploaded after the one deleted here.
    return cloudVersion == deletedVersion;
}

void DocFileManager::filesChanged(const QStringList &paths)
{
    for (const QString &path : paths) {
        if (isEventSaved(path))
            reloadEventWithSandboxVersion(path);
        else
            resolveConflictBetweenLoadedAndSandbox(path);
    }
}

// --- reloading ---

void DocFileManager::reloadEventWithSandboxVersion(const QString &path)
{
    if (path.isEmpty())
        return;
    bool contentLoaded = false;
    onMainThread([&] {
        const Event *event = m_delegate ? m_delegate->eventByFilePath(path) : nullptr;
        contentLoaded = event && event->contentLoaded();
    });
    auto fresh = std::make_shared<Event>();
    std::optional<FileOps::FileStamp> stamp;
    QByteArray bytes;
    bool loaded = false;
    if (contentLoaded) {
        // Read whole with the stamp it had, so the reading can become the record's baseline.
        const std::optional<FileBaselines::Baseline> reading = EventsArch::readStampedFile(path);
        if (reading) {
            stamp = reading->stamp;
            bytes = reading->bytes;
            loaded = EventsArch::loadEventFromBytes(bytes, path, fresh.get());
        }
    } else {
        stamp = FileOps::stamp(path);
        loaded = m_eventsArch.loadEventWithoutContentFrom(path, fresh.get());
    }
    if (!loaded)
        return;
    if (isMainThread())
        reloadEventFromEvent(std::move(fresh), stamp, bytes);
    else
        postToMainThread([this, fresh, stamp, bytes] { reloadEventFromEvent(fresh, stamp, bytes); });
}

void DocFileManager::reloadEventFromEvent(std::shared_ptr<Event> fresh, const std::optional<FileOps::FileStamp> &readFrom,
                                          const QByteArray &readBytes)
{
    const QString path = EventsArch::pathToEvent(fresh.get());
    Event *event = (!path.isEmpty() && m_delegate) ? m_delegate->eventByFilePath(path) : nullptr;
    if (!event)
        return;
    // Edited since the sync thread found it saved (this call does not wait): reloading would throw
    // the edits away. The record keeps them at its old version, so its save finds the newer file
    // and merges the two (or keeps the file as a conflict document). A save clears the record's
    // mark when it queues its copy: that copy's write merges only what the record holds, so a
    // record whose copy waits or is being written counts as edited too.
    if (!isEventSaved(path))
        return;
    // The file changed after the reading (the record's own save wrote it, or an upload advanced
    // its version marks): the reading may be older than the record. Read the file again instead.
    if (FileOps::stamp(path) != readFrom) {
        m_cloudHelper->performOnSyncThread([this, path] { reloadEventWithSandboxVersion(path); });
        return;
    }
    reloadEvent(event, fresh.get());
    if (readFrom && !readBytes.isEmpty())
        m_eventsArch.baselines().remember(path, *readFrom, readBytes);
    m_delegate->processListChanges();
}

void DocFileManager::reloadEvent(Event *event, const Event *withEvent)
{
    if (!event || !withEvent)
        return;
    const std::vector<EventObserver *> observers = event->delegates();
    for (EventObserver *observer : observers)
        event->removeFromDelegates(observer);
    const bool wasLoaded = event->contentLoaded();
    if (wasLoaded)
        event->unloadContent();
    {
        Event::MultipleChanges batch(event);
        const QString path = event->filePath();
        event->copyFrom(withEvent);
        event->setTitle(withEvent->title());
        event->setFilePath(path);
    }
    event->setModified(false);
    for (EventObserver *observer : observers)
        event->addToDelegates(observer);
    for (EventObserver *observer : observers)
        observer->eventChanged(event);
    if (!wasLoaded)
        event->unloadContent();
}

bool DocFileManager::reloadEventFromFile(Event *event)
{
    if (!event || event->contentLoaded())
        return false;
    Event fresh;
    if (!m_eventsArch.loadEventWithoutContentFrom(event->filePath(), &fresh))
        return false;
    reloadEvent(event, &fresh);
    return true;
}

// --- conflicts ---

void DocFileManager::resolveConflictBetweenLoadedAndSandbox(const QString &path)
{
    resolveConflictWithFile(path, std::nullopt);
}

void DocFileManager::mergeChangesFromElsewhere(const QString &path, const QByteArray &base)
{
    resolveConflictWithFile(path, base);
}

void DocFileManager::resolveConflictWithFile(const QString &path, const std::optional<QByteArray> &base)
{
    if (path.isEmpty() || !FileOps::exists(path))
        return;
    // The file as it is now: once its changes are in the record (merged, or kept as a conflict
    // document), it is what the record is based on, and the record's save may replace it.
    const std::optional<FileBaselines::Baseline> taken = EventsArch::readStampedFile(path);
    // The engine offers no entry for a conflict found by a save: resolve it here with the file
    // as the only other version, then save the result as a local change so the next pass
    // uploads it.
    ConflictRequest request = ConflictRequest::ofPaths({path});
    request.base = base;
    const QString merged = resolveConflict(request).resultPath;
    if (!merged.isEmpty())
        FileOps::removeFile(merged);
    const int32_t fileVersion = taken ? EventFile::readVersionNumber(taken->bytes, nullptr) : EventsArch::eventVersionNumber(path);
    onMainThread([&] {
        Event *event = m_delegate ? m_delegate->eventByFilePath(path) : nullptr;
        if (!event)
            return;
        if (taken)
            m_eventsArch.baselines().remember(path, taken->stamp, taken->bytes);
        event->setVersionNumber(fileVersion);
        event->setModified(true);
        [[maybe_unused]] const bool saved = saveEvent(event);
    });
}

bool DocFileManager::isSandboxOrCloudItemAndHasEvent(const QString &path)
{
    bool has = false;
    onMainThread([&] {
        if (!path.contains(documentsFolder()) && !m_cloudHelper->isCloudDocumentsURL(path))
            return;
        const QString sandbox = m_cloudHelper->sandboxURLForItem(path);
        has = !sandbox.isEmpty() && m_delegate && m_delegate->eventByFilePath(sandbox);
    });
    return has;
}

bool DocFileManager::mergeEventsWithReloading(const QString &path, const Event *base, Event *merged)
{
    bool ok = false;
    onMainThread([&] {
        if (path.isEmpty() || !base || !merged || !m_delegate)
            return;
        Event *event = m_delegate->eventByFilePath(m_cloudHelper->sandboxURLForItem(path));
        if (!event)
            return;
        {
            const Event::LoadedContent content(event, [this](Event *record) { return loadRecordContent(record); });
            ok = base->mergeWith(event, merged);
        }
        if (ok) {
            reloadEvent(event, merged);
            m_delegate->processListChanges();
        }
    });
    return ok;
}

std::unique_ptr<Event> DocFileManager::copyOfEventToSave(const QString &path)
{
    std::unique_ptr<Event> copy;
    onMainThread([&] {
        Event *event = m_delegate ? m_delegate->eventByFilePath(path) : nullptr;
        if (!event)
            return;
        const Event::LoadedContent content(event, [this](Event *record) { return loadRecordContent(record); });
        copy = std::make_unique<Event>();
        copy->copyFrom(event);
        event->setModified(false);
    });
    return copy;
}

QString DocFileManager::conflictTitle(const QString &title, const QDateTime &when)
{
    // Shortened so that a kept version always gets a file: losing it to a long name loses data.
    return EventsArch::titleFitting(
        title, QStringLiteral(" (conflict ") + when.toString(QStringLiteral("yyyy-MM-dd HHmmss")) + QLatin1Char(')'));
}

void DocFileManager::keepLosingVersions(const std::vector<QString> &losers, const Event *winner)
{
    if (losers.empty() || !winner)
        return;
    const QByteArray winnerContent = contentOf(*winner);
    std::vector<QByteArray> kept;
    QStringList added;
    for (const QString &loserPath : losers) {
        Event loser;
        bool read = false;
        FileCoordinator::coordinate({{loserPath, FileCoordinator::Access::Read}},
                                    [&] { read = m_eventsArch.loadEventWithContentFrom(loserPath, &loser); });
        if (!read)
            continue;
        const QByteArray content = contentOf(loser);
        if (content == winnerContent || std::find(kept.begin(), kept.end(), content) != kept.end())
            continue; // nothing of it would be lost
        kept.push_back(content);
        // A new document that was never synchronised: the next pass copies it to the cloud.
        Event copy;
        copy.copyFrom(&loser);
        copy.setVersionNumber(-1);
        // Not linked to the note either: the note stays the document's, and a second document
        // linked to it would write its own outline over the note (and read the other's back).
        copy.unlinkFromNote();
        const QByteArray bytes = EventFile::serialize(copy);
        // Created only where no file is: another process may keep a version under the same name
        // at the same moment.
        for (int attempt = 0; attempt < 100; ++attempt) {
            const QString path = claimUniqueDocumentPath(conflictTitle(winner->title(), m_clock()));
            if (createFileAtomically(path, bytes)) {
                added.append(path);
                break;
            }
            releasePath(path);
            if (!FileOps::exists(path))
                break; // not for want of the name
        }
    }
    for (const QString &path : std::as_const(added)) {
        m_cloudHelper->synchronizeSandboxItem(path);
        const auto add = [this, path] {
            fileAdded(path);
            releasePath(path);
        };
        if (isMainThread())
            add();
        else
            postToMainThread(add);
    }
}

bool DocFileManager::advanceVersion(const QString &path, int32_t toVersion, bool recordHoldsIt)
{
    // A record that does not hold the version (read before a merge, or another version won)
    // keeps its older one, so that its next save finds the newer file and merges instead of
    // writing its outline over it.
    return recordHoldsIt ? incrementVersionNumber(path, toVersion) : EventsArch::incrementVersionNumber(path, toVersion);
}

ConflictAnswer DocFileManager::resolveConflict(const ConflictRequest &request)
{
    ConflictAnswer answer;
    const std::vector<ConflictVersion> &entries = request.versions;
    if (entries.empty())
        return answer;
    const QString first = entries.front().path;
    if (first.isEmpty())
        return answer;
    const QString sandbox = m_cloudHelper->sandboxURLForItem(first);
    if (sandbox.isEmpty())
        return answer;
    // The common ancestor: the version the record was based on when another process saved the
    // file (given), else the backup of the last synchronised state, else the local file.
    const bool givenBase = request.base.has_value();
    const QString backup = givenBase ? QString() : EventsArch::pathToBackupVersion(sandbox);
    const bool hasBackup = givenBase || (!backup.isEmpty() && FileOps::exists(backup));
    const QString basePath = givenBase ? QString() : hasBackup ? backup : sandbox;

    Event base;
    if (givenBase ? !EventsArch::loadEventFromBytes(*request.base, sandbox, &base)
                  : !m_eventsArch.loadEventWithContentFrom(basePath, &base))
        return answer;
    Event merged;
    merged.copyFrom(&base);
    merged.setTitle(base.title());
    int32_t highest = base.versionNumber();
    bool ok = true;
    if (!hasBackup) {
        // Without the last synchronised state the local file is no common ancestor when it
        // carries local changes: they would count as unchanged and be replaced.
        bool localModified = false;
        EventsArch::eventVersionNumber(sandbox, &localModified);
        if (localModified || !isEventSaved(sandbox))
            ok = false;
    }
    QString loadedPath;
    for (const ConflictVersion &entry : entries) {
        const QString &version = entry.path;
        if (version.isEmpty() || !FileOps::exists(version) || version == basePath)
            continue;
        if (loadedPath.isEmpty() && isSandboxOrCloudItemAndHasEvent(version))
            loadedPath = version;
        Event other;
        bool read = false;
        FileCoordinator::coordinate({{version, FileCoordinator::Access::Read}},
                                    [&] { read = m_eventsArch.loadEventWithContentFrom(version, &other); });
        if (!read)
            continue;
        highest = std::max(highest, other.versionNumber());
        // Without a backup the local file stands for the common ancestor only while it is older
        // than every other version. At the same version (a copy just downloaded) it is one of
        // the conflicting versions: merging against it would let the others' differences from it
        // overwrite the changes it holds.
        if (!hasBackup && other.versionNumber() <= base.versionNumber())
            ok = false;
        if (ok)
            ok = base.mergeWith(&other, &merged);
    }
    if (ok && !loadedPath.isEmpty()) {
        if (mergeEventsWithReloading(loadedPath, &base, &merged))
            removeFromQueueEvent(merged.title());
        else
            ok = false;
    }

    if (ok) {
        const QString mergedPath = EventsArch::pathToMergedVersion(givenBase ? sandbox : basePath);
        if (mergedPath.isEmpty())
            return answer;
        FileOps::removeFile(mergedPath);
        merged.setModified(true);
        if (!m_eventsArch.saveEventToFile(&merged, mergedPath))
            return answer;
        [[maybe_unused]] const bool incremented = advanceVersion(mergedPath, -1, !loadedPath.isEmpty());
        answer.resultPath = mergedPath;
        answer.resolved = true;
        return answer;
    }

    // One version wins whole; every other version is kept as a conflict document.
    const QString mergedPath = EventsArch::pathToMergedVersion(first);
    if (mergedPath.isEmpty())
        return answer;
    FileOps::removeFile(mergedPath);
    QStringList versionPaths;
    for (const ConflictVersion &entry : entries)
        versionPaths.append(entry.path);
    const ConflictChoice::Choice choice = ConflictChoice::choose(versionPaths, sandbox, entries.size() > 1 && isEventSaved(sandbox));
    const bool winnerIsOtherVersion = choice.winner == ConflictChoice::Winner::FirstVersion;
    std::unique_ptr<Event> winner;
    if (winnerIsOtherVersion) {
        bool copied = false;
        FileCoordinator::coordinate({{first, FileCoordinator::Access::Read}},
                                    [&] { copied = FileOps::copyFile(first, mergedPath, FileOps::Existing::Replace); });
        winner = std::make_unique<Event>();
        if (!copied || !m_eventsArch.loadEventWithContentFrom(mergedPath, winner.get()))
            winner.reset();
    } else {
        winner = copyOfEventToSave(sandbox);
        if (winner) {
            winner->setModified(true);
            [[maybe_unused]] const bool written = m_eventsArch.saveEventToFile(winner.get(), mergedPath);
        }
        removeFromQueueEvent(fileTitle(sandbox));
    }
    const std::vector<QString> losers(choice.losers.cbegin(), choice.losers.cend());
    if (winner) {
        winner->setTitle(fileTitle(sandbox));
        keepLosingVersions(losers, winner.get());
    }
    [[maybe_unused]] const bool incremented = advanceVersion(mergedPath, highest + 1, !winnerIsOtherVersion);
    answer.resultPath = mergedPath;
    return answer;
}
