// The ledger of synchronised documents and the pass steps for new and deleted documents.
#include "cloud/iCloudHelper.h"

#include <QThread>

#include "cloud/SyncLedgerFile.h"
#include "cloud/iCloudHelperDelegate.h"
#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"

using FileCoordinator::Access;

namespace {

bool hasExtension(const QString &name, const QString &extension)
{
    if (extension.isEmpty())
        return true;
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && QStringView(name).mid(dot + 1).compare(extension, Qt::CaseInsensitive) == 0;
}

bool scanFolder(const QString &folder, const QString &extension, QStringList &files, int depth)
{
    const auto entries = FileOps::listFolder(folder);
    if (!entries)
        return false;
    for (const FileOps::FolderEntry &entry : *entries) {
        const QString path = folder + u'/' + entry.name;
        if (entry.isDirectory) {
            if (depth < 64) // a link loop cannot run away
                scanFolder(path, extension, files, depth + 1);
        } else if (entry.isFile && hasExtension(entry.name, extension)) {
            files.append(path);
        }
    }
    return true;
}

} // namespace

bool iCloudHelper::isNewItem(const QString &url, const SyncFolders &where) const
{
    if (url.isEmpty())
        return false;
    const QString sandboxPath = where.sandboxPathForItem(url);
    if (sandboxPath.isEmpty())
        return false;
    QMutexLocker lock(&m_lockSynchronizedItems);
    return !m_synchronizedItems.containsFolded(sandboxPath);
}

std::optional<QStringList> iCloudHelper::docFilesInFolder(const QString &folder, const QString &extension) const
{
    QStringList files;
    if (folder.isEmpty() || !scanFolder(folder, extension, files, 0))
        return std::nullopt;
    return files;
}

const iCloudHelper::Snapshot *iCloudHelper::sandboxSnapshot(const SyncFolders &where)
{
    if (!m_sandboxSnapshot.matches(where, m_sandboxSnapshot.generation) || m_sandboxSnapshot.stale) {
        auto scan = docFilesInFolder(where.sandbox, m_delegate->documentExtension());
        if (!scan) {
            m_sandboxSnapshot = {};
            return nullptr;
        }
        m_sandboxSnapshot.stale = false;
        // The same files as at the last scan: the snapshot and the lists made from it still hold.
        if (m_sandboxSnapshot.matches(where, m_sandboxSnapshot.generation) && *scan == m_sandboxSnapshot.paths)
            return &m_sandboxSnapshot;
        m_sandboxSnapshot.paths = std::move(*scan);
        m_sandboxSnapshot.items = itemsOf(m_sandboxSnapshot.paths, where);
        m_sandboxSnapshot.sandbox = where.sandbox;
        m_sandboxSnapshot.cloud = where.cloud;
        m_sandboxSnapshot.generation = ++m_sandboxScans;
        m_sandboxSnapshot.valid = true;
    }
    return &m_sandboxSnapshot;
}

const iCloudHelper::Snapshot &iCloudHelper::cloudSnapshot(const SyncFolders &where)
{
    QMutexLocker lock(&m_lockCloudItemsURLs);
    if (!m_cloudSnapshot.matches(where, m_cloudItemsURLs.generation())) {
        m_cloudSnapshot.paths = m_cloudItemsURLs.paths();
        m_cloudSnapshot.items = itemsOf(m_cloudSnapshot.paths, where);
        m_cloudSnapshot.sandbox = where.sandbox;
        m_cloudSnapshot.cloud = where.cloud;
        m_cloudSnapshot.generation = m_cloudItemsURLs.generation();
        m_cloudSnapshot.valid = true;
    }
    return m_cloudSnapshot;
}

const iCloudHelper::Snapshot &iCloudHelper::ledgerSnapshot(const SyncFolders &where)
{
    QMutexLocker lock(&m_lockSynchronizedItems);
    if (!m_ledgerSnapshot.matches(where, m_synchronizedItems.generation())) {
        m_ledgerSnapshot.paths = m_synchronizedItems.paths();
        m_ledgerSnapshot.items = itemsOf(m_ledgerSnapshot.paths, where);
        m_ledgerSnapshot.sandbox = where.sandbox;
        m_ledgerSnapshot.cloud = where.cloud;
        m_ledgerSnapshot.generation = m_synchronizedItems.generation();
        m_ledgerSnapshot.valid = true;
    }
    return m_ledgerSnapshot;
}

const SyncDecisions::Lists *iCloudHelper::listsWithCloud()
{
    const SyncFolders where = folders();
    // Without the cloud folder nothing is listed in it, and every synchronised document would
    // look deleted there: the steps that copy and delete do nothing then.
    if (where.cloud.isEmpty())
        return nullptr;
    return passLists(where);
}

const SyncDecisions::Lists *iCloudHelper::passLists(const SyncFolders &where)
{
    const Snapshot *sandbox = sandboxSnapshot(where);
    if (!sandbox)
        return nullptr;
    const Snapshot &cloud = cloudSnapshot(where);
    const Snapshot &ledger = ledgerSnapshot(where);
    if (!m_passLists.lists || m_passLists.sandbox != sandbox->generation || m_passLists.cloud != cloud.generation
        || m_passLists.ledger != ledger.generation) {
        m_passLists.lists.emplace(sandbox->items, cloud.items, ledger.items);
        m_passLists.sandbox = sandbox->generation;
        m_passLists.cloud = cloud.generation;
        m_passLists.ledger = ledger.generation;
    }
    return &*m_passLists.lists;
}

std::vector<SyncDecisions::Item> iCloudHelper::itemsOf(const QStringList &paths, const SyncFolders &where) const
{
    std::vector<SyncDecisions::Item> items;
    items.reserve(size_t(paths.size()));
    for (const QString &path : paths)
        items.push_back({path, where.documentKey(path)});
    return items;
}

bool iCloudHelper::fileExistInCloud(const QString &path)
{
    if (path.isEmpty() || !cloudAvailable())
        return false;
    const SyncFolders where = folders();
    const QString cloudPath = where.cloudPathForItem(path);
    if (cloudPath.isEmpty())
        return false;
    QMutexLocker lock(&m_lockCloudItemsURLs);
    return m_cloudItemsURLs.containsFolded(cloudPath);
}

bool iCloudHelper::isFileSynced(const QString &path)
{
    if (path.isEmpty() || !cloudAvailable())
        return false;
    const SyncFolders where = folders();
    const QString cloudPath = where.cloudPathForItem(path);
    if (cloudPath.isEmpty())
        return false;
    QString listed;
    {
        QMutexLocker lock(&m_lockCloudItemsURLs);
        listed = m_cloudItemsURLs.firstFolded(cloudPath);
    }
    if (listed.isEmpty() || !isFileUploaded(listed))
        return false;
    return CloudContainer::unresolvedConflictVersions(listed).empty();
}

// --- ledger ---

void iCloudHelper::loadSynchronizedItems()
{
    const SyncFolders where = folders();
    if (where.sandbox.isEmpty() || !FileOps::isDirectory(where.sandbox))
        return;
    const QString file = where.sandbox + u'/' + SyncLedgerFile::fileName();
    if (!FileOps::exists(file))
        return;
    const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(file);
    const QStringList relatives = SyncLedgerFile::read(file);
    QMutexLocker lock(&m_lockSynchronizedItems);
    for (const QString &relative : relatives) {
        const QString path = where.fullSandboxPathFromRelative(relative);
        if (!path.isEmpty())
            m_synchronizedItems.append(path);
    }
    m_savedLedger = relatives;
    m_ledgerStamp = stamp;
}

void iCloudHelper::reloadLedgerIfChangedElsewhere()
{
    const SyncFolders where = folders();
    if (where.sandbox.isEmpty())
        return;
    const QString file = where.sandbox + u'/' + SyncLedgerFile::fileName();
    const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(file);
    QMutexLocker lock(&m_lockSynchronizedItems);
    if (!stamp || stamp == m_ledgerStamp)
        return;
    const QStringList relatives = SyncLedgerFile::read(file);
    QStringList paths;
    for (const QString &relative : relatives) {
        const QString path = where.fullSandboxPathFromRelative(relative);
        if (!path.isEmpty())
            paths.append(path);
    }
    m_synchronizedItems.assign(paths);
    m_savedLedger = relatives;
    m_savedLedgerOf = {m_synchronizedItems.generation(), where.sandbox};
    m_ledgerStamp = stamp;
}

void iCloudHelper::saveSynchronizedItems()
{
    const SyncFolders where = folders();
    if (where.sandbox.isEmpty() || !FileOps::isDirectory(where.sandbox))
        return;
    const QString file = where.sandbox + u'/' + SyncLedgerFile::fileName();
    QMutexLocker lock(&m_lockSynchronizedItems);
    // The list as last written, for the same folder: nothing to compare.
    if (m_savedLedgerOf == std::pair(m_synchronizedItems.generation(), where.sandbox) && FileOps::exists(file))
        return;
    QStringList relatives;
    relatives.reserve(m_synchronizedItems.size());
    for (const QString &entry : m_synchronizedItems.paths()) {
        const QString relative = where.relativePathFromFull(entry);
        if (!relative.isEmpty())
            relatives.append(relative);
    }
    // Written only when it changed (or went missing); a failed write is tried again next time.
    if (relatives == m_savedLedger && FileOps::exists(file)) {
        m_savedLedgerOf = {m_synchronizedItems.generation(), where.sandbox};
        return;
    }
    if (SyncLedgerFile::write(file, relatives)) {
        m_savedLedger = relatives;
        m_savedLedgerOf = {m_synchronizedItems.generation(), where.sandbox};
        m_ledgerStamp = FileOps::stamp(file);
    } else {
        m_savedLedger.clear();
        m_savedLedgerOf = {};
    }
}

void iCloudHelper::moveSynchronizedItemFrom(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return;
    // The ledger file is another process's too: changed under the data folder's lock, from the
    // file as it is now. Without the lock (another pass ran for 30 s) the entry moves in memory
    // and reaches the file with this engine's next pass.
    const bool onSyncThread = QThread::currentThread() == syncThread();
    const bool locked = onSyncThread && takeDataFolderLock(true);
    if (locked)
        reloadLedgerIfChangedElsewhere();
    {
        QMutexLocker lock(&m_lockSynchronizedItems);
        m_synchronizedItems.removeFirstFolded(from);
        m_synchronizedItems.append(to);
    }
    if (locked || !onSyncThread)
        saveSynchronizedItems();
    if (locked)
        m_dataFolderLock->unlock();
}

void iCloudHelper::updateSynchronizedItems()
{
    const SyncFolders where = folders();
    {
        // Both locks for the whole update (in this order), so the ledger the decision starts from
        // is the one it replaces, even if a rename on another thread moved an entry meanwhile.
        QMutexLocker ledgerLock(&m_lockSynchronizedItems);
        QMutexLocker cloudLock(&m_lockCloudItemsURLs);
        const SyncDecisions::Lists *lists = passLists(where);
        if (!lists)
            return;
        const QStringList ledger = lists->updatedLedger([](const QString &path) { return FileOps::exists(path); });
        if (ledger != m_synchronizedItems.paths())
            m_synchronizedItems.assign(ledger);
    }
    saveSynchronizedItems();
}

// --- new and deleted documents ---
// Each step takes the lists as they are now (a step before may have changed them) and acts on
// the documents its decision names.

void iCloudHelper::copyNewItemsToSandbox()
{
    const SyncDecisions::Lists *lists = listsWithCloud();
    if (!lists)
        return;
    QMutexLocker lock(&m_lockDownloadingFiles);
    const QSet<QString> downloading(m_downloadingFiles.cbegin(), m_downloadingFiles.cend());
    const QStringList newItems = lists->cloudItemsNewToSandbox(downloading);
    for (const QString &url : newItems)
        copyItemToSandbox(url);
}

void iCloudHelper::copyNewItemsToCloud()
{
    const SyncDecisions::Lists *lists = listsWithCloud();
    if (!lists)
        return;
    const QStringList newItems = lists->sandboxItemsNewToCloud();
    for (const QString &path : newItems)
        copyItemToCloud(path);
}

void iCloudHelper::removeDeletedItemsFromSandbox()
{
    const SyncDecisions::Lists *lists = listsWithCloud();
    if (!lists)
        return;
    const QStringList deleted = lists->sandboxItemsDeletedInCloud();
    // The ledger is not brought up to date here but in its own step after the next one: an
    // update now would drop the entries of documents deleted locally (their files are gone), and
    // the step that deletes those in the cloud would no longer recognise them, so they would come
    // back from the cloud at the next pass.
    for (const QString &path : deleted)
        deleteFileFormSandbox(path);
}

void iCloudHelper::removeDeletedItemsFromCloud()
{
    const SyncDecisions::Lists *lists = listsWithCloud();
    if (!lists)
        return;
    const QStringList deleted = lists->cloudItemsDeletedLocally();
    const SyncFolders where = folders();
    for (const QString &url : deleted) {
        // A deletion takes away what this device had; changes it never saw (conflict copies,
        // a newer upload) keep the document, which then comes back here.
        const QString sandboxPath = where.sandboxPathForItem(url);
        if (CloudContainer::unresolvedConflictVersions(url).empty() && m_delegate->shouldDeleteFromCloud(sandboxPath, url)) {
            deleteItemFromCloud(url);
            continue;
        }
        {
            QMutexLocker lock(&m_lockSynchronizedItems);
            m_synchronizedItems.removeFirstFolded(sandboxPath);
        }
        synchronizeCloudItem(url); // a pass that copies it back becomes due
    }
}

void iCloudHelper::deleteFileFormSandbox(const QString &path)
{
    if (path.isEmpty() || !FileOps::exists(path))
        return;
    Mark mark;
    if (!FileCoordinator::coordinate({{path, Access::Read}}, [&] { mark = readMark(path, true); }))
        return; // not coordinated: decided in a later pass
    bool keep = false;
    switch (SyncDecisions::decideRemoval(mark.readable, mark.modified)) {
    case SyncDecisions::RemovalDecision::Skip:
        return;
    case SyncDecisions::RemovalDecision::KeepAndUpload:
        // Unsynchronised local edits outlive a deletion made elsewhere: the document goes back
        // to the cloud instead of being deleted with them.
        keep = true;
        break;
    case SyncDecisions::RemovalDecision::AskDelegate: {
        keep = !m_delegate->fileWillBeRemoved(path);
        if (!keep) {
            FileOps::removeFile(path); // the delegate may have removed it already
            sandboxChanged();
        }
        break;
    }
    }
    if (keep) {
        {
            QMutexLocker lock(&m_lockSynchronizedItems);
            m_synchronizedItems.removeFirstFolded(path);
        }
        // Sent back at once, above every version of its deleted history (see copyItemToCloud):
        // left for the next pass, it would go with the next version after its own, which a
        // device that missed the deletion may hold with other content.
        copyItemToCloud(path, true);
        synchronizeSandboxItem(path);
    }
}
