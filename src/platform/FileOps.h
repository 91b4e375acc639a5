#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// File operations of the synchroniser, as the cloud container needs them: a copy never leaves a
// half-written file under the target's name (it is written under a temporary name our listings
// skip, flushed to disk, then renamed into place), so a failed or interrupted copy leaves the old
// file or none, never a torn one.
//
// Threads: any.
namespace FileOps {

enum class Existing { Keep, Replace };

// Copies `source` to `target`. With Keep the copy fails when `target` exists (also when it
// appears while copying); with Replace it replaces `target` in one rename.
[[nodiscard]] bool copyFile(const QString &source, const QString &target, Existing existing);
// Renames `source` to `target`; fails when `target` exists.
[[nodiscard]] bool moveFile(const QString &source, const QString &target);
// Removes a file; true when it is gone afterwards (also when it was never there).
bool removeFile(const QString &path);
// Whether something exists at the path (one stat, no QFileInfo cache).
bool exists(const QString &path);
// Whether something exists at every one of the paths (false at the first that does not, or at an
// empty path). Many paths of one folder that follow each other (listings come grouped so) are
// checked against one reading of the folder instead of a look-up each.
bool allExist(const QStringList &paths);
bool isFile(const QString &path);
bool isDirectory(const QString &path);
struct FolderEntry {
    QString name;
    bool isDirectory = false;
    bool isFile = false;
};
// The entries of a folder in directory order ("." and ".." left out); symbolic links count as
// what they point to. Entries whose names are no UTF-8 text are left out (see decodeFileName).
// Nothing when the folder cannot be read.
std::optional<std::vector<FolderEntry>> listFolder(const QString &path);
// A name as the file system holds it, as text; null when the bytes are no UTF-8 text. Such a
// name (a file copied from an old system in another encoding) would decode to replacement
// characters, and the path made from the text would name no file at all: listings leave such
// files out instead of listing paths that do not exist.
QString decodeFileName(const char *rawName);
// The start of a file name, whole characters of at most `maxBytes` bytes of UTF-8, encoded for the
// file system: for naming a temporary file after the file it becomes. The whole name and the
// temporary file's own marks could exceed the 255 bytes a name may have, and a file with a long
// name could then never be written or copied.
QByteArray nameStem(const QString &fileName, qsizetype maxBytes);
constexpr qsizetype temporaryStemBytes = 200;

// The whole file; nothing when it is missing, not a regular file, unreadable or empty. Plain
// system calls (one open, one stat, the reads, one close): the synchroniser reads the version
// marks of every document twice per full pass, and QFile's extra stats cost as much as reading a
// small file.
std::optional<QByteArray> readFile(const QString &path);

// What identifies one state of a file's contents: any write, replacement or rename onto the path
// changes at least one of these (the change time cannot be set back by anyone but the kernel).
struct FileStamp {
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    friend bool operator==(const FileStamp &, const FileStamp &) = default;
};
// The stamp of a regular file (one stat); nothing when there is none.
std::optional<FileStamp> stamp(const QString &path);

// Creates the folder with intermediate folders when it is not a directory yet.
[[nodiscard]] bool makeDirectory(const QString &path);

} // namespace FileOps
