#include "cloud/iCloudHelper.h"

#include "cloud/SyncLedgerFile.h"
#include "cloud/iCloudHelperDelegate.h"
#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"
#include "platform/FilePresenterRegistry.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

using FileCoordinator::Access;
using SyncDecisions::ChangeOutcome;

namespace {

const QString cloudEnabledKey = QStringLiteral("icloud_enabled");

bool hasExtension(const QString &name, const QString &extension)
{
    if (extension.isEmpty())
        return true;
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype slash = name.lastIndexOf(u'/');
    if (dot < 0 || dot < slash)
        return false;
    return QStringView(name).mid(dot + 1).compare(extension, Qt::CaseInsensitive) == 0;
}

} // namespace

// The sync thread: its procedure is the engine's syncThreadProc; runLoop gives it the event loop.
class iCloudHelper::SyncThread final : public QThread
{
public:
    explicit SyncThread(iCloudHelper *engine)
        : m_engine(engine)
    {
    }
    void runLoop() { exec(); }

protected:
    void run() override { m_engine->syncThreadProc(); }

private:
    iCloudHelper *m_engine;
};

// --- PathList ---

void iCloudHelper::PathList::changed()
{
    static std::atomic<quint64> generations = 0;
    m_generation = ++generations;
    m_indexed = false;
}

void iCloudHelper::PathList::index(const QString &path) const
{
    const QString key = SyncFolders::fold(path);
    if (m_count[key]++ == 0)
        m_first.insert(key, path);
}

void iCloudHelper::PathList::ensureIndex() const
{
    if (m_indexed)
        return;
    m_count.clear();
    m_first.clear();
    m_count.reserve(m_paths.size());
    for (const QString &path : m_paths)
        index(path);
    m_indexed = true;
}

void iCloudHelper::PathList::append(const QString &path)
{
    m_paths.append(path);
    const bool indexed = m_indexed;
    changed();
    if (indexed) {
        index(path);
        m_indexed = true;
    }
}

bool iCloudHelper::PathList::containsFolded(const QString &path) const
{
    ensureIndex();
    return m_count.contains(SyncFolders::fold(path));
}

QString iCloudHelper::PathList::firstFolded(const QString &path) const
{
    ensureIndex();
    return m_first.value(SyncFolders::fold(path));
}

bool iCloudHelper::PathList::removeFirstFolded(const QString &path)
{
    for (qsizetype i = 0; i < m_paths.size(); ++i) {
        if (m_paths.at(i).compare(path, Qt::CaseInsensitive) == 0) {
            m_paths.removeAt(i);
            changed();
            return true;
        }
    }
    return false;
}

void iCloudHelper::PathList::assign(const QStringList &paths)
{
    // Most listings repeat the last one: the list keeps its generation, and what was derived
    // from it (pass lists, presenters) stays valid.
    if (paths == m_paths)
        return;
    m_paths = paths;
    changed();
}

void iCloudHelper::PathList::clear()
{
    m_paths.clear();
    changed();
}

// --- class operations ---

bool iCloudHelper::cloudEnabled()
{
    return UserDefaults::boolValue(cloudEnabledKey, true);
}

QString iCloudHelper::iCloudDocumentsURL()
{
    return CloudContainer::documentsFolder();
}

bool iCloudHelper::cloudAvailable()
{
    return cloudEnabled() && !iCloudDocumentsURL().isEmpty();
}

// --- life ---

iCloudHelper::iCloudHelper(iCloudHelperDelegate *delegate)
    : iCloudHelper(delegate, Options())
{
}

iCloudHelper::iCloudHelper(iCloudHelperDelegate *delegate, Options options)
    : m_delegate(delegate)
    , m_options(options)
{
    Q_ASSERT_X(m_delegate, "iCloudHelper", "the engine needs a delegate");
    m_mainReceiver = std::make_unique<QObject>();
    QObject *mainContext = m_options.mainThreadContext ? m_options.mainThreadContext : QCoreApplication::instance();
    if (mainContext && mainContext->thread() != m_mainReceiver->thread())
        m_mainReceiver->moveToThread(mainContext->thread());

    loadSynchronizedItems();

    m_syncThread = std::make_unique<SyncThread>(this);
    m_syncThread->setObjectName(QStringLiteral("sync"));
    m_syncContext = new QObject;
    m_syncContext->moveToThread(m_syncThread.get());
    m_syncThread->start();
}

iCloudHelper::~iCloudHelper()
{
    terminateSync();
    m_syncThread.reset();
    delete m_syncContext;
    m_syncContext = nullptr;
    {
        QMutexLocker lock(&m_lockFilePresenters);
        for (const auto &presenter : m_filePresenters)
            presenter->setDelegate(nullptr);
        m_presenterByPath.clear();
        m_filePresenters.clear();
    }
    m_mainReceiver.reset(); // drops posted calls not yet delivered
}

QThread *iCloudHelper::syncThread() const
{
    return m_syncThread.get();
}

void iCloudHelper::postToMainThread(std::function<void()> call)
{
    QMetaObject::invokeMethod(m_mainReceiver.get(), std::move(call), Qt::QueuedConnection);
}

void iCloudHelper::performOnSyncThread(std::function<void()> work)
{
    if (!work || m_stopSync || !m_syncThread || m_syncThread->isFinished())
        return;
    QMetaObject::invokeMethod(m_syncContext, std::move(work), Qt::QueuedConnection);
}

void iCloudHelper::terminateSync()
{
    if (!m_syncThread || m_syncThread->isFinished())
        return;
    if (QThread::currentThread() == m_syncThread.get()) {
        Q_ASSERT_X(false, "iCloudHelper::terminateSync", "called on the sync thread, which cannot wait for itself");
        return;
    }
    m_stopSync = true;
    // The stop is queued behind the work handed over before it, so queued saves are written.
    SyncThread *thread = m_syncThread.get();
    QMetaObject::invokeMethod(m_syncContext, [thread] { thread->quit(); }, Qt::QueuedConnection);
    if (QCoreApplication::instance()) {
        // Wait by running an event loop: the sync thread may be blocked on a call into this
        // thread (a delegate answer it waits for), which this loop serves.
        QEventLoop loop;
        QObject::connect(thread, &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&loop, thread] {
            if (thread->isFinished())
                loop.quit();
        });
        poll.start(20);
        if (!thread->isFinished())
            loop.exec();
    }
    thread->wait();
    m_stopSync = false;
}

// --- queue ---

void iCloudHelper::synchronize()
{
    m_needToBeSynced = true;
    clearSyncList();
}

void iCloudHelper::synchronizeSandboxItem(const QString &path)
{
    if (path.isEmpty())
        return;
    const QString url = cloudURLForItem(path);
    if (!url.isEmpty())
        synchronizeCloudItem(url);
}

void iCloudHelper::synchronizeCloudItem(const QString &url)
{
    if (url.isEmpty())
        return;
    QMutexLocker lock(&m_lockItemsToSync);
    if (!m_itemsToSync.containsFolded(url))
        m_itemsToSync.append(url);
    m_needToBeSynced = true;
}

void iCloudHelper::setCloudEnabled(bool enabled)
{
    UserDefaults::setValue(cloudEnabledKey, enabled);
    if (enabled)
        synchronize();
}

void iCloudHelper::clearSyncList()
{
    QMutexLocker lock(&m_lockItemsToSync);
    m_itemsToSync.clear();
}

void iCloudHelper::popSyncList()
{
    m_catchedItemsToSync.clear();
    m_catchedHashes.clear();
    QMutexLocker lock(&m_lockItemsToSync);
    for (const QString &url : m_itemsToSync.paths()) {
        m_catchedItemsToSync.insert(SyncFolders::fold(url));
        m_catchedHashes.insert(SyncFolders::foldedHash(url));
    }
    m_itemsToSync.clear();
}

bool iCloudHelper::isItemInCatchedSyncList(const QString &url) const
{
    // The hash first: a pass with a few queued documents asks this for every listed one.
    return !url.isEmpty() && m_catchedHashes.contains(SyncFolders::foldedHash(url))
        && m_catchedItemsToSync.contains(SyncFolders::fold(url));
}

void iCloudHelper::fpItemWillDeleted(const QString &url)
{
    synchronizeCloudItem(url);
}

void iCloudHelper::fpItemDidChange(const QString &url)
{
    synchronizeCloudItem(url);
}

// --- path mapping ---

SyncFolders iCloudHelper::folders() const
{
    return foldersWithCloud(iCloudDocumentsURL());
}

SyncFolders iCloudHelper::foldersWithCloud(const QString &cloudFolder) const
{
    return SyncFolders{SyncFolders::clean(m_delegate->documentsFolder()), SyncFolders::clean(cloudFolder)};
}

QString iCloudHelper::relativePathFromFull(const QString &path) const
{
    return folders().relativePathFromFull(path);
}

QString iCloudHelper::fullCloudPathFromRelative(const QString &relative) const
{
    return folders().fullCloudPathFromRelative(relative);
}

QString iCloudHelper::fullSandboxPathFromRelative(const QString &relative) const
{
    return folders().fullSandboxPathFromRelative(relative);
}

QString iCloudHelper::cloudURLForItem(const QString &url) const
{
    return folders().cloudPathForItem(url);
}

QString iCloudHelper::sandboxURLForItem(const QString &url) const
{
    return folders().sandboxPathForItem(url);
}

bool iCloudHelper::isCloudDocumentsURL(const QString &url) const
{
    return folders().isCloudDocumentsPath(url);
}

// --- snapshots ---

QStringList iCloudHelper::cloudItemsURLs() const
{
    QMutexLocker lock(&m_lockCloudItemsURLs);
    return m_cloudItemsURLs.paths();
}

QStringList iCloudHelper::synchronizedItems() const
{
    QMutexLocker lock(&m_lockSynchronizedItems);
    return m_synchronizedItems.paths();
}

QStringList iCloudHelper::itemsToSync() const
{
    QMutexLocker lock(&m_lockItemsToSync);
    return m_itemsToSync.paths();
}

QStringList iCloudHelper::downloadingFiles() const
{
    QMutexLocker lock(&m_lockDownloadingFiles);
    return m_downloadingFiles;
}

int iCloudHelper::filePresenterCount() const
{
    QMutexLocker lock(&m_lockFilePresenters);
    return int(m_filePresenters.size());
}

// --- the sync thread ---

QString iCloudHelper::dataFolderLockFile()
{
    return ProcessLock::lockFileInDataFolder(QStringLiteral("sync"));
}

bool iCloudHelper::takeDataFolderLock(bool wait)
{
    if (!m_dataFolderLock)
        m_dataFolderLock = std::make_unique<ProcessLock>(dataFolderLockFile());
    if (m_dataFolderLock->tryLock() || !wait)
        return m_dataFolderLock->isLocked();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_dataFolderLock->tryLock()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::msleep(20); // a pass of another process; nothing here waits for this thread
    }
    return true;
}

void iCloudHelper::syncThreadProc()
{
    m_syncRunned = true;
    {
        FilePresenterRegistry registry;
        registry.setSettleDelay(int(m_options.presenterSettleDelay.count()));
        {
            QMutexLocker lock(&m_lockFilePresenters);
            m_registry = &registry;
            std::vector<PresentedItem *> existing;
            for (const auto &presenter : m_filePresenters)
                existing.push_back(presenter.get());
            registry.addFilePresenters(existing);
        }
        QTimer timer;
        timer.setInterval(m_options.listingPeriod);
        QObject::connect(&timer, &QTimer::timeout, &timer, [this] { loadCloudDocumentsList(); });
        // The first listing is asked for through the main thread. The pass it may run calls the
        // delegate, which reaches this engine through its owner; the owner holds the engine only
        // once the constructor has returned to it, and its event loop runs after that. Run here
        // at once, a pass could call into an owner whose engine pointer is still null.
        postToMainThread([this] { performOnSyncThread([this] { loadCloudDocumentsList(); }); });
        timer.start();
        m_syncThread->runLoop();
        timer.stop();
        // The registry goes with the thread (its watches with it); the presenters stay with the
        // engine, unregistered.
        QMutexLocker lock(&m_lockFilePresenters);
        m_registry = nullptr;
    }
    m_syncRunned = false;
}

std::optional<CloudContainer::Listing> iCloudHelper::listCloudDocuments()
{
    if (m_stopSync || !cloudAvailable())
        return std::nullopt;
    CloudContainer::Listing listing = CloudContainer::listDocuments(iCloudDocumentsURL(), m_delegate->documentExtension());
    // A folder that could not be read is no listing: an empty list would look like every
    // document deleted in the cloud.
    if (!listing.ok)
        return std::nullopt;
    return listing;
}

void iCloudHelper::loadCloudDocumentsList()
{
    std::optional<CloudContainer::Listing> listing = listCloudDocuments();
    if (!listing)
        return;
    // Delivered as an event of its own, like a query that finished gathering.
    QMetaObject::invokeMethod(
        m_syncContext, [this, listing = std::move(*listing)] { queryDidFinishGathering(listing); }, Qt::QueuedConnection);
}

bool iCloudHelper::listCloudNow()
{
    if (!m_syncThread || m_syncThread->isFinished() || m_stopSync || QThread::currentThread() == m_syncThread.get())
        return false;
    auto done = std::make_shared<std::atomic<int>>(0); // 0 running, 1 validated, 2 not
    QEventLoop loop;
    QObject waiter; // lives on this thread: the sync thread's "done" call is delivered here
    QMetaObject::invokeMethod(
        m_syncContext,
        [this, done, waiterPtr = &waiter, loopPtr = &loop] {
            const std::optional<CloudContainer::Listing> listing = listCloudDocuments();
            const bool validated = listing && queryDidFinishGathering(*listing);
            done->store(validated ? 1 : 2);
            QMetaObject::invokeMethod(waiterPtr, [loopPtr] { loopPtr->quit(); }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    while (done->load() == 0 && !m_syncThread->isFinished()) {
        QTimer guard; // the thread may stop before it gets to the listing
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
        guard.start(100);
        loop.exec();
    }
    return done->load() == 1;
}

bool iCloudHelper::queryDidFinishGathering(const CloudContainer::Listing &listing)
{
    if (m_stopSync)
        return false;
    loadData(listing);
    if (!validateData())
        return false;
    ++m_validatedListings;
    checkDownloadingFilesState();
    if (m_needToBeSynced) {
        if (!takeDataFolderLock(false)) {
            // Another process synchronises this data folder now: the pass stays due and is tried
            // again shortly, after that pass (whose ledger it then reads).
            ++m_postponedPasses;
            QTimer::singleShot(500, m_syncContext, [this] { loadCloudDocumentsList(); });
        } else {
            reloadLedgerIfChangedElsewhere();
            m_needToBeSynced = false; // before taking the queue: an item queued meanwhile makes another pass due
            popSyncList();
            continueSync();
            m_dataFolderLock->unlock();
        }
    }
    if (!m_isReady) {
        m_isReady = true;
        int count;
        {
            QMutexLocker lock(&m_lockCloudItemsURLs);
            count = int(m_cloudItemsURLs.size());
        }
        postToMainThread([delegate = m_delegate, count] { delegate->cloudHelperReady(count); });
    }
    return true;
}

void iCloudHelper::loadData(const CloudContainer::Listing &listing)
{
    const QString extension = m_delegate->documentExtension();
    const SyncFolders where = folders();
    // The ledger's lock before the cloud list's, the order updateSynchronizedItems takes them in
    // (isNewItem below reads the ledger): two orders would be a deadlock waiting for a second
    // thread to take both.
    QMutexLocker ledgerLock(&m_lockSynchronizedItems);
    QMutexLocker lock(&m_lockCloudItemsURLs);
    QStringList urls;
    urls.reserve(listing.documents.size());
    for (const QString &url : listing.documents) {
        if (url.isEmpty() || !hasExtension(url, extension))
            continue;
        if (!m_needToBeSynced && isNewItem(url, where))
            m_needToBeSynced = true;
        urls.append(url);
    }
    m_cloudItemsURLs.assign(urls);
    m_conflictVersions = listing.conflictVersions;
}

bool iCloudHelper::validateData()
{
    QMutexLocker lock(&m_lockCloudItemsURLs);
    return FileOps::allExist(m_cloudItemsURLs.paths()); // false also at an empty path
}

void iCloudHelper::continueSync()
{
    sandboxChanged(); // the pass begins with a fresh scan
    startLoadingUnlodedFiles();
    copyNewItemsToSandbox();
    copyNewItemsToCloud();
    removeDeletedItemsFromSandbox();
    removeDeletedItemsFromCloud();
    updateSynchronizedItems();
    updateFilePresenters();
    mergeFiles();
    // The snapshots and their lists are kept for the next pass, which scans the sandbox again and
    // builds them anew only where a list's content changed.
    ++m_passes;
}
