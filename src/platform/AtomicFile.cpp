#include "platform/AtomicFile.h"

#include "platform/FileOps.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

thread_local QString lastError;

// Keeps the reason of the failing step (errno as it is now) and answers false.
bool failedWith(int error)
{
    lastError = error ? QString::fromLocal8Bit(std::strerror(error)) : QStringLiteral("Could not write the file");
    return false;
}

bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= size_t(written);
    }
    return true;
}

bool syncFolder(const QByteArray &folder)
{
    const int fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int result;
    do {
        result = ::fsync(fd);
    } while (result < 0 && errno == EINTR);
    // Some file systems cannot flush a folder at all; that is not a failed write.
    const bool ok = result == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return ok;
}

// Creates a new temporary file beside the target. Created with 0666 so that the umask applies
// as for any new file (mkstemp would give 0600, and reading the umask means setting it, which
// races with other threads).
int createTemporary(const QByteArray &prefix, QByteArray &name)
{
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = prefix;
        for (int i = 0; i < 6; ++i)
            name.append(letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))]);
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

bool writeFile(const QString &path, const std::function<bool(const AtomicWrite &write)> &produce, bool replace);

} // namespace

bool writeFileAtomically(const QString &path, QByteArrayView bytes)
{
    return writeFile(path, [bytes](const AtomicWrite &write) { return write(bytes); }, true);
}

bool createFileAtomically(const QString &path, QByteArrayView bytes)
{
    return writeFile(path, [bytes](const AtomicWrite &write) { return write(bytes); }, false);
}

bool writeFileAtomicallyFrom(const QString &path, const std::function<bool(const AtomicWrite &write)> &produce)
{
    return writeFile(path, produce, true);
}

QString lastAtomicWriteError()
{
    return lastError;
}

int removeStaleTemporaries(const QString &folder, const QString &extension, qint64 minimumAgeSeconds)
{
    static const QRegularExpression temporaryName(QStringLiteral("^\\..+\\.[A-Za-z0-9]{6}$"));
    const QString marker = QLatin1Char('.') + extension + QLatin1Char('.');
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-minimumAgeSeconds);
    const std::optional<std::vector<FileOps::FolderEntry>> entries = FileOps::listFolder(folder);
    if (!entries)
        return 0;
    int removed = 0;
    // Names first: every start runs this over the whole documents folder, and only hidden names
    // can be temporary files, so only they cost a look at the file.
    for (const FileOps::FolderEntry &entry : *entries) {
        const QString &name = entry.name;
        if (!entry.isFile || !name.startsWith(QLatin1Char('.')) || !temporaryName.match(name).hasMatch()
            || name.mid(name.size() - 6 - marker.size(), marker.size()) != marker)
            continue;
        const QFileInfo info(folder + QLatin1Char('/') + name);
        if (info.lastModified().toUTC() < before && QFile::remove(info.absoluteFilePath()))
            ++removed;
    }
    return removed;
}

namespace {

// Renames `from` to `to` only when nothing is there: in one step where the file system can, else
// by a hard link (which fails on an existing name just as well) and removing the first name.
bool moveIntoFreePlace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

bool writeFile(const QString &path, const std::function<bool(const AtomicWrite &write)> &produce, bool replace)
{
    if (path.isEmpty())
        return failedWith(ENOENT);
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray temporary;
    // ".<name>.XXXXXX", the name shortened so that a file whose name has the full 255 bytes can
    // still be written.
    const int fd = createTemporary(folder + '/' + '.' + FileOps::nameStem(info.fileName(), FileOps::temporaryStemBytes) + '.', temporary);
    if (fd < 0)
        return failedWith(errno);
    const auto fail = [&](int openFd) {
        const int error = errno;
        if (openFd >= 0)
            ::close(openFd);
        ::unlink(temporary.constData());
        return failedWith(error);
    };

    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return fail(fd);
    int writeError = 0;
    const AtomicWrite write = [fd, &writeError](QByteArrayView piece) {
        if (writeAll(fd, piece.data(), size_t(piece.size())))
            return true;
        writeError = errno;
        return false;
    };
    if (!produce(write)) {
        errno = writeError; // 0 when the producer gave up by itself
        return fail(fd);
    }
    int synced;
    do {
        synced = ::fsync(fd);
    } while (synced < 0 && errno == EINTR);
    if (synced != 0)
        return fail(fd);
    if (::close(fd) != 0)
        return fail(-1);
    if (replace ? ::rename(temporary.constData(), target.constData()) != 0 : !moveIntoFreePlace(temporary, target))
        return fail(-1);
    if (!syncFolder(folder))
        return failedWith(errno);
    return true;
}

} // namespace
