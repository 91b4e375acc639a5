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
    int fd = -1; // -1: held already further up this thread's stack
};

void release(std::vector<HeldLock> &locks)
{
    for (auto it = locks.rbegin(); it != locks.rend(); ++it) {
        if (it->fd >= 0) {
            ::flock(it->fd, LOCK_UN);
            ::close(it->fd);
        }
        if (--heldLocks[it->number] == 0)
            heldLocks.erase(it->number);
    }
    locks.clear();
}

int openLockFile(const QString &folder, quint32 number)
{
    const QByteArray path = QFile::encodeName(folder + u"/lock-" + QString::number(number));
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ENOENT && QDir().mkpath(folder)) // the folder is made on first use (or after a cleanup)
        fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    return fd;
}

bool acquire(int fd, bool exclusive, std::chrono::steady_clock::time_point deadline)
{
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        if (::flock(fd, operation) == 0)
            return true;
        if (errno != EWOULDBLOCK && errno != EINTR)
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
    const QString folder = lockFolder();

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<HeldLock> locks;
    for (const auto &[number, exclusive] : wanted) { // ascending order: no deadlock between coordinations
        HeldLock held{number, -1};
        ++heldLocks[number];
        locks.push_back(held);
        if (heldLocks[number] > 1)
            continue; // this thread holds it already
        const int fd = openLockFile(folder, number);
        if (fd < 0 || !acquire(fd, exclusive, deadline)) {
            if (fd >= 0)
                ::close(fd);
            release(locks);
            return false;
        }
        locks.back().fd = fd;
    }
    accessor();
    release(locks);
    return true;
}

} // namespace FileCoordinator
