/*
 * Implements the file operations with plain POSIX calls on paths encoded by QFile::encodeName, and
 * keeps no state between calls. A copy goes through copyToTemporary, which writes and fsyncs a
 * hidden ".ivy." file in the target's folder; copyFile then renames or hard-links that file onto
 * the target and unlinks whatever is left. Existence checks use one stat each, except in allExist,
 * which groups consecutive paths of one folder and checks runs of 32 or more against a single
 * readdir through allNamesInFolder. listFolder stats an entry only when readdir reports a link or
 * no type.
 */
#include "platform/FileOps.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_map>
#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileOps {

namespace {

// An empty path fails before any system call, so exists, isFile, isDirectory and stamp all answer
// false or nothing for it.
bool statPath(const QString &path, struct stat &info)
{
    if (path.isEmpty())
        return false;
    const QByteArray encoded = QFile::encodeName(path);
    return ::stat(encoded.constData(), &info) == 0;
}

// write may accept fewer bytes than asked, so the loop goes on from where it stopped; EINTR
// retries the same chunk, and any other error fails the whole copy.
bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

// Copies the bytes into a new hidden file beside the target; the temporary name is one the
// container's listing never shows (".ivy.<name>.<random>.tmp", the name shortened to
// temporaryStemBytes).
QString copyToTemporary(const QString &source, const QString &target)
{
    QFile input(source);
    if (!input.open(QIODevice::ReadOnly))
        return {};
    const QFileInfo targetInfo(target);
    const QString folder = targetInfo.absolutePath();
    // Up to 16 random names are tried. Only EEXIST (the random name is taken) moves on to the next
    // one; any other open error ends the copy. O_EXCL makes sure an existing file is never
    // truncated and reused.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Target "Plan.tnx" gives "<folder>/.ivy.Plan.tnx.<base-36 number>.tmp". The stem is cut
        // to 200 bytes, and the 64-bit number needs at most 13 digits, so the name stays within
        // 255 bytes.
        const QString temporary = folder + u"/.ivy." + QFile::decodeName(nameStem(targetInfo.fileName(), temporaryStemBytes)) + u'.'
            + QString::number(QRandomGenerator::global()->generate64(), 36) + u".tmp";
        const QByteArray encoded = QFile::encodeName(temporary);
        const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return {};
        }
        bool ok = true;
        char buffer[64 * 1024];
        for (;;) {
            const qint64 got = input.read(buffer, sizeof buffer);
            if (got < 0) {
                ok = false;
                break;
            }
            if (got == 0)
                break;
            if (!writeAll(fd, buffer, got)) {
                ok = false;
                break;
            }
        }
        // The data reaches the disk before the target name can point at it. A failed fsync or
        // close counts as a failed write, and the temporary file is removed.
        if (ok && ::fsync(fd) != 0)
            ok = false;
        if (::close(fd) != 0)
            ok = false;
        if (!ok) {
            ::unlink(encoded.constData());
            return {};
        }
        return temporary;
    }
    return {};
}

} // namespace

bool copyFile(const QString &source, const QString &target, Existing existing)
{
    if (source.isEmpty() || target.isEmpty() || !isFile(source))
        return false;
    // This only spares a useless copy. The link call below is what refuses a target that appears
    // while copying.
    if (existing == Existing::Keep && exists(target))
        return false;
    const QString temporary = copyToTemporary(source, target);
    if (temporary.isEmpty())
        return false;
    const QByteArray encodedTemporary = QFile::encodeName(temporary);
    const QByteArray encodedTarget = QFile::encodeName(target);
    bool ok;
    // rename replaces an existing target in one step, so readers see either the old file or the
    // new one.
    if (existing == Existing::Replace) {
        ok = ::rename(encodedTemporary.constData(), encodedTarget.constData()) == 0;
    } else {
        // link() refuses an existing target, so a file that appeared meanwhile is kept.
        ok = ::link(encodedTemporary.constData(), encodedTarget.constData()) == 0;
        ::unlink(encodedTemporary.constData());
    }
    // A failed rename leaves the temporary file under its hidden name, so it is unlinked here.
    if (!ok)
        ::unlink(encodedTemporary.constData());
    return ok;
}

// renameat2 with RENAME_NOREPLACE refuses an existing target as part of the rename itself.
bool moveFile(const QString &source, const QString &target)
{
    if (source.isEmpty() || target.isEmpty() || !exists(source))
        return false;
    const QByteArray encodedSource = QFile::encodeName(source);
    const QByteArray encodedTarget = QFile::encodeName(target);
    // RENAME_NOREPLACE makes "the target must not exist" part of the rename itself.
    if (::renameat2(AT_FDCWD, encodedSource.constData(), AT_FDCWD, encodedTarget.constData(), RENAME_NOREPLACE) == 0)
        return true;
    // EINVAL (the file system lacks the flag) and ENOSYS (the kernel lacks the call) fall back to
    // an existence check and a plain rename. Other errors, such as EEXIST, fail at once.
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    if (exists(target))
        return false;
    return ::rename(encodedSource.constData(), encodedTarget.constData()) == 0;
}

// ENOENT counts as success because the caller only needs the file to be gone afterwards.
bool removeFile(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QByteArray encoded = QFile::encodeName(path);
    if (::unlink(encoded.constData()) == 0)
        return true;
    return errno == ENOENT;
}

bool exists(const QString &path)
{
    struct stat info {};
    return statPath(path, info);
}

namespace {

// The file-system form of a name (UTF-8, as encodeName makes it) into `out`, without allocating
// for the usual ASCII name.
void encodeNameInto(QStringView name, std::string &out)
{
    // ASCII units are copied byte by byte. At the first non-ASCII unit, the whole name is encoded
    // again through encodeName, and that replaces what was pushed so far.
    out.clear();
    for (const QChar unit : name) {
        if (unit.unicode() >= 0x80) {
            const QByteArray encoded = QFile::encodeName(name.toString());
            out.assign(encoded.constData(), size_t(encoded.size()));
            return;
        }
        out.push_back(char(unit.unicode()));
    }
}

// Whether every name exists in the folder: one reading of the folder instead of a look-up per
// name. An entry that is a symbolic link (or of unknown kind) must also lead somewhere, as a stat
// of its path would require.
bool allNamesInFolder(const QString &folder, const std::vector<QStringView> &names)
{
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    std::string storage;
    std::vector<std::pair<size_t, unsigned char>> starts; // offset in storage, entry type
    // All names are packed into one string, each ending in a null. Views are made only after
    // reading ends, because an append can reallocate the storage and move earlier names.
    while (const dirent *entry = ::readdir(dir)) {
        starts.emplace_back(storage.size(), entry->d_type);
        storage.append(entry->d_name);
        storage.push_back('\0');
    }
    std::unordered_map<std::string_view, unsigned char> entries;
    entries.reserve(starts.size());
    for (const auto &[offset, type] : starts)
        entries.emplace(std::string_view(storage.data() + offset), type);
    bool all = true;
    std::string encoded;
    for (const QStringView name : names) {
        encodeNameInto(name, encoded);
        const auto found = entries.find(encoded);
        if (found == entries.end()) {
            all = false;
        } else if (found->second == DT_LNK || found->second == DT_UNKNOWN) {
            struct stat info {};
            all = ::fstatat(::dirfd(dir), encoded.c_str(), &info, 0) == 0;
        }
        if (!all)
            break;
    }
    ::closedir(dir);
    return all;
}

} // namespace

// Example: "/a/x", "/a/y", "/b/z" form a run for "/a" with two names, checked by two stats because
// it is shorter than 32, and then a run for "/b". A path with no slash, a slash only at the start,
// or a trailing slash is stat'ed on its own.
bool allExist(const QStringList &paths)
{
    // Runs of paths in one folder; a long run is checked against one reading of the folder.
    constexpr size_t runForReading = 32;
    std::vector<QStringView> names;
    for (qsizetype i = 0; i < paths.size();) {
        const QString &path = paths[i];
        const qsizetype slash = path.lastIndexOf(u'/');
        if (slash <= 0 || slash == path.size() - 1) { // no folder to read, or no name in it
            if (!exists(path))
                return false;
            ++i;
            continue;
        }
        const QStringView folder = QStringView(path).first(slash);
        names.clear();
        qsizetype next = i;
        for (; next < paths.size(); ++next) {
            const QString &other = paths[next];
            // Comparing the slash position first makes both folder prefixes the same length.
            // paths[i] always passes these tests, so each run holds at least one path and i always
            // advances.
            if (other.lastIndexOf(u'/') != slash || QStringView(other).first(slash) != folder || other.size() == slash + 1)
                break;
            names.push_back(QStringView(other).sliced(slash + 1));
        }
        if (names.size() >= runForReading) {
            if (!allNamesInFolder(folder.toString(), names))
                return false;
        } else {
            for (qsizetype k = i; k < next; ++k) {
                if (!exists(paths[k]))
                    return false;
            }
        }
        i = next;
    }
    return true;
}

std::optional<FileStamp> stamp(const QString &path)
{
    struct stat info {};
    if (!statPath(path, info) || !S_ISREG(info.st_mode))
        return std::nullopt;
    FileStamp result;
    result.device = quint64(info.st_dev);
    result.inode = quint64(info.st_ino);
    result.size = qint64(info.st_size);
    // Seconds are scaled to nanoseconds and the nanosecond part is added, giving one 64-bit value
    // for comparing stamps.
    result.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    result.changedNs = qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return result;
}

bool isFile(const QString &path)
{
    struct stat info {};
    return statPath(path, info) && S_ISREG(info.st_mode);
}

bool isDirectory(const QString &path)
{
    struct stat info {};
    return statPath(path, info) && S_ISDIR(info.st_mode);
}

std::optional<std::vector<FolderEntry>> listFolder(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray encodedFolder = QFile::encodeName(path);
    DIR *dir = ::opendir(encodedFolder.constData());
    if (!dir)
        return std::nullopt;
    std::vector<FolderEntry> entries;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        // Skips "." and "..", while other names starting with a dot are listed.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // On most file systems d_type gives the kind directly. A null name from decodeFileName
        // drops the entry.
        FolderEntry item{decodeFileName(name), entry->d_type == DT_DIR, entry->d_type == DT_REG};
        if (item.name.isNull())
            continue;
        // When this stat fails (a dangling link, for example), both flags stay false and the entry
        // is still listed.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info {};
            const QByteArray full = encodedFolder + '/' + name;
            if (::stat(full.constData(), &info) == 0) {
                item.isDirectory = S_ISDIR(info.st_mode);
                item.isFile = S_ISREG(info.st_mode);
            }
        }
        entries.push_back(std::move(item));
    }
    ::closedir(dir);
    return entries;
}

QString decodeFileName(const char *rawName)
{
    // Example: a lone byte 0xE9 decodes to U+FFFD, which re-encodes as EF BF BD, so the bytes
    // differ and the name is refused. A name that truly contains U+FFFD re-encodes to its own
    // bytes and is kept.
    QString name = QFile::decodeName(rawName);
    // Bytes that are no UTF-8 decode to U+FFFD; only a name holding one can differ from its bytes.
    if (name.contains(QChar::ReplacementCharacter) && QFile::encodeName(name) != QByteArrayView(rawName))
        return QString();
    return name;
}

QByteArray nameStem(const QString &fileName, qsizetype maxBytes)
{
    QByteArray bytes = QFile::encodeName(fileName);
    if (bytes.size() <= maxBytes)
        return bytes;
    // bytes[cut] is valid because the array is longer than maxBytes. Example: "aé" (61 C3 A9) with
    // maxBytes 2 sees the continuation byte A9 at index 2, steps back to 1 and keeps "a".
    qsizetype cut = std::max<qsizetype>(0, maxBytes);
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character's bytes
    bytes.truncate(cut);
    return bytes;
}

bool makeDirectory(const QString &path)
{
    if (path.isEmpty())
        return false;
    // An existing directory returns at once; otherwise mkpath creates the missing parents as well.
    return isDirectory(path) || QDir().mkpath(path);
}

std::optional<QByteArray> readFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than the file holds: a regular file answers a read with fewer bytes than
    // asked only at its end, so the whole file usually takes a single read.
    QByteArray bytes;
    // Example: a 100-byte file gets a 101-byte buffer, and the read returns 100 < 101, so it ends
    // after one call. If the buffer fills because the file grew, 4096 more bytes are added and
    // reading goes on.
    bytes.resize(qsizetype(info.st_size) + 1);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(bytes.size() + 4096); // the file grew while we read it
        const size_t wanted = size_t(bytes.size() - done);
        const ssize_t got = ::read(fd, bytes.data() + done, wanted);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            ::close(fd);
            return std::nullopt;
        }
        done += got;
        // A read of zero bytes, or of fewer bytes than asked, is taken as the end of the file.
        if (got == 0 || size_t(got) < wanted)
            break;
    }
    ::close(fd);
    bytes.truncate(done);
    // A file that was emptied after the fstat answers nothing, the same as one that was empty from
    // the start.
    if (bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

} // namespace FileOps
