/*
 * Holds an exclusive, non-blocking flock on a lock file this object opens itself, and builds
 * lock-file paths under the library folder.
 */
#include "platform/ProcessLock.h"

#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

ProcessLock::ProcessLock(QString lockFile)
    : m_lockFile(std::move(lockFile))
{
}

ProcessLock::~ProcessLock()
{
    unlock();
}

bool ProcessLock::tryLock()
{
    // A lock already held returns true without reopening the file.
    if (m_fd >= 0)
        return true;
    if (m_lockFile.isEmpty())
        return false;
    const QByteArray path = QFile::encodeName(m_lockFile);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool ProcessLock::lock(const std::function<bool(const std::function<bool()> &condition)> &wait)
{
    // A lock taken on the first try skips the wait. Otherwise `wait` polls tryLock as its
    // condition.
    return tryLock() || wait([this] { return tryLock(); });
}

void ProcessLock::unlock()
{
    if (m_fd < 0)
        return;
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    // -1 marks the lock as not held, which isLocked and tryLock test.
    m_fd = -1;
}

QString ProcessLock::lockFileInDataFolder(const QString &name)
{
    const QString folder = Paths::libraryDirectory() + QStringLiteral("/locks");
    QDir().mkpath(folder);
    return folder + u'/' + name + QStringLiteral(".lock");
}

QString ProcessLock::documentLockFile(const QString &documentPath)
{
    // Named by a digest: a title may hold any character and up to 200 bytes.
    const QByteArray key = QFileInfo(documentPath).absoluteFilePath().toCaseFolded().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(24);
    return lockFileInDataFolder(QStringLiteral("document-") + QString::fromLatin1(digest));
}
