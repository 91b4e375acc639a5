#include "platform/AtomicFile.h"

#include "platform/FileOps.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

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

} // namespace

bool writeFileAtomically(const QString &path, QByteArrayView bytes)
{
    return writeFileAtomicallyFrom(path, [bytes](const AtomicWrite &write) { return write(bytes); });
}

bool writeFileAtomicallyFrom(const QString &path, const std::function<bool(const AtomicWrite &write)> &produce)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray temporary;
    // ".<name>.XXXXXX", the name shortened so that a file whose name has the full 255 bytes can
    // still be written.
    const int fd = createTemporary(folder + '/' + '.' + FileOps::nameStem(info.fileName(), FileOps::temporaryStemBytes) + '.', temporary);
    if (fd < 0)
        return false;
    const auto fail = [&](int openFd) {
        if (openFd >= 0)
            ::close(openFd);
        ::unlink(temporary.constData());
        return false;
    };

    struct stat existing {};
    if (::stat(target.constData(), &existing) == 0 && ::fchmod(fd, existing.st_mode & 07777) != 0)
        return fail(fd);
    const AtomicWrite write = [fd](QByteArrayView piece) { return writeAll(fd, piece.data(), size_t(piece.size())); };
    if (!produce(write))
        return fail(fd);
    int synced;
    do {
        synced = ::fsync(fd);
    } while (synced < 0 && errno == EINTR);
    if (synced != 0)
        return fail(fd);
    if (::close(fd) != 0)
        return fail(-1);
    if (::rename(temporary.constData(), target.constData()) != 0)
        return fail(-1);
    return syncFolder(folder);
}
