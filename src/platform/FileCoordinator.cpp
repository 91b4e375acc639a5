#include "platform/FileCoordinator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <map>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileCoordinator {

namespace {

constexpr quint32 lockCount = 1024;

QMutex folderMutex;
QString folderOverride;

// Locks this thread holds, by lock number, with their nesting count.
thread_local std::map<quint32, int> heldLocks;

bool needsCleaning(QStringView path)
{
    return path.contains(u"//") || path.contains(u"/./") || path.contains(u"/../") || path.endsWith(u"/.")
        || path.endsWith(u"/..") || (path.size() > 1 && path.endsWith(u'/'));
}

// FNV-1a over the UTF-16 code units of the case-folded absolute path: cheap, and the same in
// every process (qHash is seeded per process).
quint32 lockNumber(const QString &path)
{
    QString absolute = path.startsWith(u'/') ? path : QFileInfo(path).absoluteFilePath();
    if (needsCleaning(absolute))
        absolute = QDir::cleanPath(absolute);
    quint32 hash = 2166136261u;
    for (const QChar c : std::as_const(absolute)) {
        const char16_t unit = c.unicode();
        const char16_t folded = unit < 0x80 ? (unit >= u'A' && unit <= u'Z' ? char16_t(unit + 32) : unit)
                                            : QChar::toCaseFolded(unit);
        hash ^= folded;
        hash *= 16777619u;
    }
    return hash % lockCount;
}

struct HeldLock {
    quint32 number = 0;
    bool taken = false; // false: held already further up this thread's stack
};

// This thread's open description of the lock file. The locks are open-file-description byte
// locks (one byte per lock number), which belong to the description, not to the process: every
// thread keeps its own, so threads exclude each other just as processes do, and a coordination
// costs two fcntl calls instead of opening and closing a lock file.
class ThreadLockFile
{
public:
    ~ThreadLockFile() { close(); }

    // The descriptor for `folder`'s lock file, -1 when it cannot be opened. A cleaner may remove
    // the file (the others would then lock a new one), so while this thread holds no lock its
    // path is compared with the open file again, at most once a second.
    int descriptor(const QString &folder, bool holdsLocks)
    {
        if (m_fd >= 0 && holdsLocks)
            return m_fd;
        const auto now = std::chrono::steady_clock::now();
        if (m_fd >= 0 && m_folder == folder && now - m_checked < std::chrono::seconds(1))
            return m_fd;
        const QByteArray path = QFile::encodeName(folder + u"/locks");
        if (m_fd >= 0 && m_folder == folder && isOpenFile(path)) {
            m_checked = now;
            return m_fd;
        }
        close();
        m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd < 0 && errno == ENOENT && QDir().mkpath(folder)) // made on first use (or after a cleanup)
            m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        m_folder = folder;
        m_checked = now;
        return m_fd;
    }

private:
    bool isOpenFile(const QByteArray &path) const
    {
        struct stat named {};
        struct stat open {};
        return ::stat(path.constData(), &named) == 0 && ::fstat(m_fd, &open) == 0 && named.st_dev == open.st_dev
            && named.st_ino == open.st_ino;
    }
    void close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    int m_fd = -1;
    QString m_folder;
    std::chrono::steady_clock::time_point m_checked;
};

thread_local ThreadLockFile threadLockFile;

bool setLock(int fd, quint32 number, short type)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = off_t(number);
    lock.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

void release(int fd, std::vector<HeldLock> &locks)
{
    for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
        if (it->taken)
            setLock(fd, it->number, F_UNLCK);
        if (--heldLocks[it->number] == 0)
            heldLocks.erase(it->number);
    }
    locks.clear();
}

bool acquire(int fd, quint32 number, bool exclusive, std::chrono::steady_clock::time_point deadline)
{
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (setLock(fd, number, exclusive ? F_WRLCK : F_RDLCK))
            return true;
        if (errno != EAGAIN && errno != EACCES && errno != EINTR)
            return false;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        QThread::usleep(static_cast<unsigned long>(pause.count()));
        pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
}

} // namespace

void setLockFolder(const QString &path)
{
    QMutexLocker lock(&folderMutex);
    folderOverride = path;
}

QString lockFolder()
{
    QMutexLocker lock(&folderMutex);
    if (!folderOverride.isEmpty())
        return folderOverride;
    static const QString standard = QDir::tempPath() + u"/ivynotes-coordination-" + QString::number(::getuid());
    return standard;
}

bool coordinate(std::initializer_list<Item> items, const std::function<void()> &accessor,
                std::chrono::milliseconds timeout)
{
    // One entry per lock number; a writer anywhere makes the lock exclusive.
    std::map<quint32, bool> wanted;
    for (const Item &item : items) {
        if (item.path.isEmpty())
            return false;
        bool &exclusive = wanted[lockNumber(item.path)];
        exclusive = exclusive || item.access == Access::Write;
    }
    const int fd = threadLockFile.descriptor(lockFolder(), !heldLocks.empty());
    if (fd < 0)
        return false;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<HeldLock> locks;
    for (const auto &[number, exclusive] : wanted) { // ascending order: no deadlock between coordinations
        const bool heldAlready = heldLocks[number]++ > 0; // a nested coordination of this thread
        locks.push_back({number, false});
        if (heldAlready)
            continue;
        if (!acquire(fd, number, exclusive, deadline)) {
            release(fd, locks);
            return false;
        }
        locks.back().taken = true;
    }
    accessor();
    release(fd, locks);
    return true;
}

} // namespace FileCoordinator
