/*
 * Keeps, for each registered presenter, the last recorded stat of its file and its count of
 * conflict copies, and turns watcher events into presenter callbacks. Registration stats each
 * file, counts conflict copies with one directory read per folder, and watches the folder and, if
 * the file exists, the file. Folder watches are counted per folder in m_folderWatchCount. Watch
 * events only collect paths and start the single-shot settle timer. processPending then compares
 * fresh state with the recorded state under the mutex, queues notices and rewatches changed files,
 * and delivers the notices after the lock is released.
 */
#include "platform/FilePresenterRegistry.h"

#include "platform/CloudContainer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QThread>

#include <dirent.h>
#include <sys/stat.h>

namespace {

// Returns everything before the last slash. A path with no slash, or only a leading one, gives
// "/": "a.txt" and "/a.txt" both map to "/", and "/a/b.txt" maps to "/a".
QString folderOf(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// With no slash, lastIndexOf gives -1, so the whole path is returned.
QString nameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

// Per case-folded document name, the number of conflict copies lying in the folder; with
// `inodes`, also every other name found there (as spelt) with its inode number.
QHash<QString, int> conflictCopiesIn(const QString &folder, QHash<QString, quint64> *inodes = nullptr)
{
    QHash<QString, int> versions;
    const QByteArray encoded = QFile::encodeName(folder);
    // A folder that cannot be opened yields an empty table, so every document in it counts zero
    // conflict copies and no names are reported.
    if (DIR *dir = ::opendir(encoded.constData())) {
        while (const dirent *item = ::readdir(dir)) {
            const QString name = QFile::decodeName(item->d_name);
            // A null result marks a name that is not a conflict copy. Conflict copies are tallied
            // under the case-folded name of their document; other names keep their spelling.
            const QString original = CloudContainer::conflictCopyOriginalName(name);
            if (!original.isNull())
                ++versions[original.toCaseFolded()];
            else if (inodes)
                inodes->insert(name, quint64(item->d_ino));
        }
        ::closedir(dir);
    }
    return versions;
}

// Folds a timespec into one nanosecond count. For example, 2 s and 500 ns give 2000000500, so
// equal values mean equal times.
qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

} // namespace

// Compares every stat field but not conflictVersions, which processPending checks on its own. A
// new inode after a rename-save therefore counts as a changed file.
bool FilePresenterRegistry::FileState::sameFile(const FileState &other) const
{
    return exists == other.exists && device == other.device && inode == other.inode && size == other.size
        && modified == other.modified && changed == other.changed;
}

FilePresenterRegistry::FilePresenterRegistry(QObject *parent)
    : QObject(parent)
    , m_watcher(new QFileSystemWatcher(this))
{
    // One timer start per burst: later events do not restart it, so a burst is looked at one delay
    // after its first event.
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(30);
    connect(&m_settleTimer, &QTimer::timeout, this, &FilePresenterRegistry::processPending);
    connect(m_watcher, &QFileSystemWatcher::fileChanged, this, &FilePresenterRegistry::fileChanged);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &FilePresenterRegistry::directoryChanged);
}

FilePresenterRegistry::~FilePresenterRegistry() = default;

void FilePresenterRegistry::setSettleDelay(int milliseconds)
{
    m_settleTimer.setInterval(milliseconds);
}

// Returns the default state (exists false, all numbers zero) for an empty path or any stat
// failure, so a missing file and an unreadable one look alike. stat follows symbolic links.
FilePresenterRegistry::FileState FilePresenterRegistry::statFile(const QString &path)
{
    FileState state;
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(path);
    if (path.isEmpty() || ::stat(encoded.constData(), &info) != 0)
        return state;
    state.exists = true;
    state.device = info.st_dev;
    state.inode = info.st_ino;
    state.size = info.st_size;
    state.modified = nanoseconds(info.st_mtim);
    state.changed = nanoseconds(info.st_ctim);
    return state;
}

int FilePresenterRegistry::countConflictVersions(const QString &path)
{
    return int(CloudContainer::unresolvedConflictVersions(path).size());
}

// Several presenters may share one case-folded path. Callers hold m_mutex, and removeKeys must be
// given the same path and folderKey to undo this.
void FilePresenterRegistry::insertKeys(PresentedItem *presenter, const Entry &entry)
{
    m_byPath.insert(entry.path.toCaseFolded(), presenter);
    m_byFolder[entry.folderKey].insert(presenter);
}

// Removes only this presenter's pair from m_byPath, and drops a folder set once it is empty.
void FilePresenterRegistry::removeKeys(PresentedItem *presenter, const Entry &entry)
{
    m_byPath.remove(entry.path.toCaseFolded(), presenter);
    const auto folder = m_byFolder.find(entry.folderKey);
    if (folder != m_byFolder.end()) {
        folder->remove(presenter);
        if (folder->isEmpty())
            m_byFolder.erase(folder);
    }
}

void FilePresenterRegistry::addFilePresenters(const std::vector<PresentedItem *> &presenters)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "FilePresenterRegistry", "presenters are added on the registry's thread");
    QStringList files;
    QStringList folders;
    // Conflict copies are counted with one read per folder, not one per presenter.
    QHash<QString, QHash<QString, int>> versionsByFolder;
    {
        QMutexLocker lock(&m_mutex);
        for (PresentedItem *presenter : presenters) {
            // Null pointers and presenters already registered are skipped, so adding a presenter
            // twice does not raise its folder's watch count.
            if (!presenter || m_entries.contains(presenter))
                continue;
            Entry entry;
            entry.presenter = presenter;
            entry.path = presenter->presentedItemPath();
            const QString folder = folderOf(entry.path);
            entry.folderKey = folder.toCaseFolded();
            entry.state = statFile(entry.path);
            if (entry.state.exists) {
                // This cache is keyed by the folder as spelt, so two spellings of one folder are
                // read twice.
                auto versions = versionsByFolder.find(folder);
                if (versions == versionsByFolder.end())
                    versions = versionsByFolder.insert(folder, conflictCopiesIn(folder));
                // Both sides are case-folded: two conflict copies of Notes.txt give 2 to a
                // presenter of notes.txt.
                entry.state.conflictVersions = versions->value(nameOf(entry.path).toCaseFolded());
            }
            insertKeys(presenter, entry);
            m_entries.insert(presenter, entry);
            // A missing file gets no file watch. If it appears, the folder watch finds it and
            // examine reports Changed.
            if (entry.state.exists)
                files.append(entry.path);
            // Only the first presenter in a folder adds the folder watch. unwatchFolder takes back
            // one count per removal or move.
            if (m_folderWatchCount[folder]++ == 0)
                folders.append(folder);
        }
    }
    if (!folders.isEmpty())
        m_watcher->addPaths(folders);
    if (!files.isEmpty())
        m_watcher->addPaths(files); // paths the kernel refuses (watch limit) rely on the folder watch
}

void FilePresenterRegistry::removeFilePresenter(PresentedItem *presenter)
{
    Q_ASSERT_X(QThread::currentThread() == thread(), "FilePresenterRegistry", "presenters are removed on the registry's thread");
    QString path;
    bool stillPresented = false;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.find(presenter);
        if (it == m_entries.end())
            return;
        path = it->path;
        removeKeys(presenter, it.value());
        m_entries.erase(it);
        // Another presenter of the same path, in any letter case, keeps the file watch.
        stillPresented = m_byPath.contains(path.toCaseFolded());
    }
    if (!stillPresented)
        m_watcher->removePath(path);
    // m_folderWatchCount is used outside the mutex, only on the registry's thread.
    unwatchFolder(folderOf(path));
}

// An unknown folder is ignored, so a count never goes below zero. The watch goes when the last
// presenter in the folder leaves.
void FilePresenterRegistry::unwatchFolder(const QString &folder)
{
    const auto it = m_folderWatchCount.find(folder);
    if (it == m_folderWatchCount.end())
        return;
    if (--it.value() == 0) {
        m_folderWatchCount.erase(it);
        m_watcher->removePath(folder);
    }
}

int FilePresenterRegistry::presenterCount() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_entries.size());
}

bool FilePresenterRegistry::isRegistered(PresentedItem *presenter) const
{
    QMutexLocker lock(&m_mutex);
    return m_entries.contains(presenter);
}

// Stats the file and, if asked, counts conflict copies before taking the lock. The result is
// written into every presenter of the path, so processPending later finds no difference and sends
// no notice. A path with no presenter records nothing.
void FilePresenterRegistry::itemAccessed(const QString &path, bool recountVersions)
{
    if (path.isEmpty())
        return;
    const FileState now = statFile(path);
    const int versions = recountVersions && now.exists ? countConflictVersions(path) : -1;
    QMutexLocker lock(&m_mutex);
    const auto presenters = m_byPath.values(path.toCaseFolded());
    for (PresentedItem *presenter : presenters) {
        Entry &entry = m_entries[presenter];
        const int keptVersions = entry.state.conflictVersions;
        entry.state = now;
        // Without a recount, the recorded count is kept if the file exists, else it becomes 0. For
        // example, with 3 recorded and the file present it stays 3; with the file gone it becomes
        // 0.
        entry.state.conflictVersions = versions >= 0 ? versions : (now.exists ? keptVersions : 0);
    }
}

void FilePresenterRegistry::itemMoved(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return;
    // Queued onto the registry's thread. A caller on any thread returns at once, and the moved
    // callback, watcher calls and folder counts all run on that thread.
    QMetaObject::invokeMethod(
        this,
        [this, from, to] {
            std::vector<PresentedItem *> moved;
            {
                QMutexLocker lock(&m_mutex);
                const auto presenters = m_byPath.values(from.toCaseFolded());
                for (PresentedItem *presenter : presenters)
                    moved.push_back(presenter);
            }
            for (PresentedItem *presenter : moved) {
                // Presenters are gathered under the lock but called without it. Each is checked
                // again because an earlier callback may have removed it.
                if (!isRegistered(presenter))
                    continue;
                presenter->presentedItemDidMoveTo(to);
                // The path is read back from the presenter after it is told, and that path, not
                // `to`, is recorded.
                const QString newPath = presenter->presentedItemPath();
                const QString newFolder = folderOf(newPath);
                QString oldFolder;
                {
                    QMutexLocker lock(&m_mutex);
                    Entry &entry = m_entries[presenter];
                    oldFolder = folderOf(entry.path);
                    removeKeys(presenter, entry);
                    entry.path = newPath;
                    entry.folderKey = newFolder.toCaseFolded();
                    // Later events are compared against the state after the move.
                    entry.state = statFile(newPath);
                    entry.state.conflictVersions = entry.state.exists ? countConflictVersions(newPath) : 0;
                    insertKeys(presenter, entry);
                }
                // The new folder is counted before the old one is released, so a move within one
                // folder never drops its watch.
                if (m_folderWatchCount[newFolder]++ == 0)
                    m_watcher->addPath(newFolder);
                unwatchFolder(oldFolder);
                watchFile(newPath);
            }
        },
        Qt::QueuedConnection);
}

void FilePresenterRegistry::watchFile(const QString &path)
{
    // Put the watch back: after a rename-save the old watch died with the old file.
    m_watcher->removePath(path);
    struct stat info {};
    const QByteArray encoded = QFile::encodeName(path);
    // A missing file is left to its folder watch.
    if (::stat(encoded.constData(), &info) == 0)
        m_watcher->addPath(path);
}

void FilePresenterRegistry::fileChanged(const QString &path)
{
    m_pendingFiles.insert(path);
    if (!m_settleTimer.isActive())
        m_settleTimer.start();
}

void FilePresenterRegistry::directoryChanged(const QString &path)
{
    m_pendingFolders.insert(path);
    if (!m_settleTimer.isActive())
        m_settleTimer.start();
}

void FilePresenterRegistry::processPending()
{
    // Taking the sets empties them, so events that arrive during the callbacks start a new round.
    const QSet<QString> files = std::exchange(m_pendingFiles, {});
    const QSet<QString> folders = std::exchange(m_pendingFolders, {});
    std::vector<std::pair<PresentedItem *, Notice>> notices;
    QStringList rewatch;

    // Records the new state first, then picks notices. A vanished file gets Deleted alone, and a
    // still-absent file gets nothing. A stat difference gives Changed and a rewatch. The direction
    // of the count change adds at most one version notice: for example, 1 copy before and 2 now
    // with the same stat gives GainedVersion only.
    auto examine = [&](PresentedItem *presenter, Entry &entry, const FileState &seen, int versions) {
        FileState now = seen;
        now.conflictVersions = versions;
        const FileState before = entry.state;
        entry.state = now;
        if (before.exists && !now.exists) {
            notices.emplace_back(presenter, Notice::Deleted);
            return;
        }
        if (!now.exists)
            return;
        if (!before.sameFile(now)) {
            notices.emplace_back(presenter, Notice::Changed);
            rewatch.append(entry.path);
        }
        if (now.conflictVersions > before.conflictVersions)
            notices.emplace_back(presenter, Notice::GainedVersion);
        else if (now.conflictVersions < before.conflictVersions)
            notices.emplace_back(presenter, Notice::LostVersion);
    };

    {
        QMutexLocker lock(&m_mutex);
        // Presenters examined through their folder are skipped in the file pass, so one round
        // gives each presenter one set of notices.
        QSet<PresentedItem *> done;
        for (const QString &folder : folders) {
            const QString folderKey = folder.toCaseFolded();
            const QSet<PresentedItem *> presenters = m_byFolder.value(folderKey);
            if (presenters.isEmpty())
                continue;
            // One read of the folder: which names exist (with their inode) and how many conflict
            // copies each has. A file is looked at more closely only when its inode changed
            // (replaced by rename) or it vanished; changes in place come through the file watch.
            QHash<QString, quint64> inodes;
            const QHash<QString, int> versionsByName = conflictCopiesIn(folder, &inodes);
            for (PresentedItem *presenter : presenters) {
                Entry &entry = m_entries[presenter];
                const QString name = nameOf(entry.path);
                const auto inode = inodes.constFind(name);
                FileState seen;
                // The name is matched as spelt, so a different letter case falls back to stat. A
                // new inode under the same name (a rename-save) is also stat'ed and fails
                // sameFile; an unchanged inode reuses the recorded state, so only the conflict
                // count can differ.
                if (inode == inodes.constEnd())
                    seen = statFile(entry.path); // maybe another letter case, or truly gone
                else if (inode.value() != entry.state.inode || !entry.state.exists)
                    seen = statFile(entry.path);
                else
                    seen = entry.state;
                examine(presenter, entry, seen, versionsByName.value(name.toCaseFolded()));
                done.insert(presenter);
            }
        }
        for (const QString &file : files) {
            const auto presenters = m_byPath.values(file.toCaseFolded());
            for (PresentedItem *presenter : presenters) {
                if (done.contains(presenter))
                    continue;
                Entry &entry = m_entries[presenter];
                const FileState seen = statFile(entry.path);
                // Keeps the recorded conflict count, or 0 when the file is gone, so a file event
                // gives Changed or Deleted but never a version notice.
                examine(presenter, entry, seen, seen.exists ? entry.state.conflictVersions : 0);
                // Rewatched even when unchanged, because examine asks for a rewatch only on a
                // change.
                if (seen.exists)
                    rewatch.append(entry.path);
            }
        }
    }
    // Watcher calls and callbacks run without the mutex held.
    for (const QString &path : std::as_const(rewatch))
        watchFile(path);
    deliver(notices);
}

void FilePresenterRegistry::deliver(const std::vector<std::pair<PresentedItem *, Notice>> &notices)
{
    // Notices run in the order they were queued; for one presenter, Changed comes before a version
    // notice.
    for (const auto &[presenter, notice] : notices) {
        if (!isRegistered(presenter)) // removed by an earlier callback
            continue;
        switch (notice) {
        case Notice::Changed:
            presenter->presentedItemDidChange();
            break;
        case Notice::Deleted:
            presenter->accommodatePresentedItemDeletion();
            break;
        case Notice::GainedVersion:
            presenter->presentedItemDidGainVersion();
            break;
        case Notice::LostVersion:
            presenter->presentedItemDidLoseVersion();
            break;
        }
    }
}
