/*
 * Finds the cloud container folder (an override set in the process, else the configured setting)
 * and works with the documents a sync service keeps there. listDocuments walks the folder tree,
 * skipping service temporaries and filing each recognised conflict copy under the case-folded path
 * of the document it belongs to. unresolvedConflictVersions finds the copies of one document in
 * its own folder, and setResolved moves a copy into the container's .resolved-versions folder.
 * Conflict names are recognised by the Syncthing, Dropbox and Nextcloud patterns below, and the
 * override is the only shared state, guarded by a mutex.
 */
#include "platform/CloudContainer.h"

#include "platform/FileOps.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

namespace CloudContainer {

namespace {

// Guards overridePath, which setContainerOverride and containerOverride may reach from different
// threads.
QMutex overrideMutex;
QString overridePath;

const QString containerSettingKey = QStringLiteral("cloud_container");

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QDir(path).absolutePath());
}

// Syncthing: "<base>.sync-conflict-<YYYYMMDD>-<HHMMSS>-<device id>[.ext]".
const QRegularExpression &syncthingPattern()
{
    // Example: "Plan.sync-conflict-20240102-030405-ABC123.tnx" captures "Plan" and ".tnx", which
    // conflictCopyOriginalName joins into "Plan.tnx".
    static const QRegularExpression pattern(QStringLiteral(R"(^(.+)\.sync-conflict-\d{8}-\d{6}-[A-Za-z0-9]+(\.[^.]*)?$)"));
    return pattern;
}

// Dropbox "<base> (Bob's conflicted copy 2024-01-02)[.ext]" (also "... 2024-01-02 (1))") and
// Nextcloud "<base> (conflicted copy 2024-01-02 030405)[.ext]".
const QRegularExpression &conflictedCopyPattern()
{
    // Example: "Plan (conflicted copy 2024-01-02 030405).tnx" captures "Plan" and ".tnx"; the
    // extension group takes only the text after the last dot.
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(.+) \((?:[^()]* )?conflicted copy(?: [^()]*)? \d{4}-\d{2}-\d{2}(?: \d{6})?(?: \(\d+\))?\)(\.[^.]*)?$)"),
        QRegularExpression::CaseInsensitiveOption);
    return pattern;
}

const QRegularExpression &nextcloudTemporaryPattern()
{
    // A hidden name ending in ".~" and hex digits, such as ".Plan.tnx.~1a2b".
    static const QRegularExpression pattern(QStringLiteral(R"(^\..+\.~[0-9A-Fa-f]+$)"));
    return pattern;
}

bool hasExtension(const QString &name, const QString &extension)
{
    // An empty extension accepts every file.
    if (extension.isEmpty())
        return true;
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0)
        return false;
    // Compared without case after the last dot: "Plan.TNX" matches "tnx", "Plan.tnx.bak" does not.
    return QStringView(name).mid(dot + 1).compare(extension, Qt::CaseInsensitive) == 0;
}

struct EntryType {
    bool exists = false;
    bool directory = false;
    bool regular = false;
};

EntryType typeOf(const QByteArray &encodedPath)
{
    struct stat info {};
    // A failed stat, as for a dangling link, leaves every flag false, so the entry is skipped.
    if (::stat(encodedPath.constData(), &info) != 0)
        return {};
    return {true, S_ISDIR(info.st_mode), S_ISREG(info.st_mode)};
}

QDateTime modificationDate(const QString &path)
{
    return QFileInfo(path).lastModified().toUTC();
}

void scan(const QString &folder, const QString &extension, Listing &listing, int depth)
{
    // Symbolic links are followed to files but never into folders, and the depth is bounded, so
    // a link loop cannot make the scan run away.
    if (depth > 64)
        return;
    const QByteArray encodedFolder = QFile::encodeName(folder);
    DIR *dir = ::opendir(encodedFolder.constData());
    if (!dir)
        return;
    // Set only when the top folder opens; an unreadable subfolder is skipped without touching it.
    if (depth == 0)
        listing.ok = true;
    while (const dirent *entry = ::readdir(dir)) {
        const char *rawName = entry->d_name;
        // Skips only "." and ".."; other hidden names still go through the temporary and conflict
        // tests.
        if (rawName[0] == '.' && (rawName[1] == 0 || (rawName[1] == '.' && rawName[2] == 0)))
            continue;
        // A name that is no UTF-8 text gives a path naming no file: such a file is no document
        // we can read, and listing it would make the whole listing look incomplete.
        const QString name = FileOps::decodeFileName(rawName);
        if (name.isNull())
            continue;
        const QString path = folder + u'/' + name;
        bool isDirectory = entry->d_type == DT_DIR;
        bool isFile = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            const EntryType type = typeOf(encodedFolder + '/' + rawName);
            // A link to a folder is neither a directory here nor a regular file, so it is skipped;
            // a link to a regular file is treated like the file.
            isDirectory = type.directory && entry->d_type == DT_UNKNOWN;
            isFile = type.regular;
        }
        if (isDirectory) {
            // Hidden folders are never entered.
            if (!name.startsWith(u'.'))
                scan(path, extension, listing, depth + 1);
            continue;
        }
        if (!isFile || isServiceTemporaryName(name))
            continue;
        const QString original = conflictCopyOriginalName(name);
        if (!original.isNull()) {
            const QString documentPath = folder + u'/' + original;
            // Keyed by the case-folded path of the original, so copies of "Plan.tnx" and
            // "plan.tnx" share one entry; the copy itself is never listed as a document, whatever
            // its extension.
            listing.conflictVersions[documentPath.toCaseFolded()].push_back({path, modificationDate(path)});
            continue;
        }
        if (hasExtension(name, extension))
            listing.documents.append(path);
    }
    ::closedir(dir);
}

} // namespace

void setContainerOverride(const QString &path)
{
    QMutexLocker lock(&overrideMutex);
    // An empty path clears the override; any other is stored cleaned and absolute.
    overridePath = path.isEmpty() ? QString() : cleanAbsolute(path);
}

QString containerOverride()
{
    QMutexLocker lock(&overrideMutex);
    return overridePath;
}

QString containerDirectory()
{
    // The override wins over the setting; either way a path that is not an existing folder answers
    // empty.
    QString path = containerOverride();
    if (path.isEmpty()) {
        const QString configured = UserDefaults::stringValue(containerSettingKey);
        if (configured.isEmpty())
            return {};
        path = cleanAbsolute(configured);
    }
    if (!QFileInfo(path).isDir())
        return {};
    return path;
}

QString documentsFolder()
{
    const QString container = containerDirectory();
    if (container.isEmpty())
        return {};
    const QString documents = container + u"/Documents";
    if (QFileInfo(documents).isDir())
        return documents;
    // Created on first use; empty when it cannot be created.
    if (!QDir().mkpath(documents))
        return {};
    return documents;
}

QString resolvedVersionsFolder()
{
    const QString container = containerDirectory();
    // Not created here; setResolved makes the folders it needs.
    return container.isEmpty() ? QString() : container + u"/.resolved-versions";
}

bool isServiceTemporaryName(const QString &fileName)
{
    // Every service's temporary name starts with one of two characters; the listing asks this
    // for every file of the container.
    if (fileName.isEmpty() || (fileName.front() != u'.' && fileName.front() != u'~'))
        return false;
    if (fileName.startsWith(u".syncthing.") && fileName.endsWith(u".tmp"))
        return true;
    if (fileName.startsWith(u"~syncthing~") && fileName.endsWith(u".tmp"))
        return true;
    if (fileName.startsWith(u".unison.") && fileName.endsWith(u".tmp"))
        return true;
    if (fileName.startsWith(u".ivy.") && fileName.endsWith(u".tmp"))
        return true;
    // The pattern needs hex digits after a ".~", so a hidden file that merely contains ".~" is not
    // taken for a temporary.
    return fileName.startsWith(u'.') && fileName.contains(u".~") && nextcloudTemporaryPattern().match(fileName).hasMatch();
}

QString conflictCopyOriginalName(const QString &fileName)
{
    // "." and ".." name folders, never a document a copy could belong to.
    const auto asDocumentName = [](const QString &name) { return name == u"." || name == u".." ? QString() : name; };
    // A cheap test first: the listing asks this for every file of the container.
    if (fileName.contains(u".sync-conflict-")) {
        const QRegularExpressionMatch match = syncthingPattern().match(fileName);
        if (match.hasMatch())
            return asDocumentName(match.captured(1) + match.captured(2));
    }
    if (fileName.contains(u'(') && fileName.contains(u"conflicted copy", Qt::CaseInsensitive)) {
        const QRegularExpressionMatch match = conflictedCopyPattern().match(fileName);
        if (match.hasMatch())
            return asDocumentName(match.captured(1) + match.captured(2));
    }
    return {};
}

Listing listDocuments(const QString &folder, const QString &extension)
{
    Listing listing;
    // An empty folder is never scanned, so the listing keeps its initial values.
    if (!folder.isEmpty())
        scan(QDir::cleanPath(folder), extension, listing, 0);
    return listing;
}

std::vector<FileVersion> unresolvedConflictVersions(const QString &path)
{
    std::vector<FileVersion> versions;
    if (path.isEmpty())
        return versions;
    const QFileInfo document(path);
    const QString folder = document.absolutePath();
    const QString name = document.fileName();
    // Names that are no UTF-8 text are left out, as the listing leaves them out: their paths
    // would name no file.
    const std::optional<std::vector<FileOps::FolderEntry>> entries = FileOps::listFolder(folder);
    if (!entries)
        return versions;
    QStringList names;
    for (const FileOps::FolderEntry &entry : *entries) {
        if (entry.isFile)
            names.append(entry.name);
    }
    // Sorting by name first means that, after the stable sort by date, copies with equal dates
    // stay in name order.
    names.sort();
    for (const QString &candidate : names) {
        const QString original = conflictCopyOriginalName(candidate);
        // Matched without case, as the listing groups copies by case-folded path.
        if (!original.isNull() && original.compare(name, Qt::CaseInsensitive) == 0) {
            const QString versionPath = folder + u'/' + candidate;
            versions.push_back({versionPath, modificationDate(versionPath)});
        }
    }
    std::stable_sort(versions.begin(), versions.end(),
                     [](const FileVersion &a, const FileVersion &b) { return a.modificationDate < b.modificationDate; });
    return versions;
}

bool setResolved(const FileVersion &version)
{
    const QString container = containerDirectory();
    if (container.isEmpty() || version.path.isEmpty() || !QFileInfo::exists(version.path))
        return false;
    const QString source = QDir::cleanPath(QFileInfo(version.path).absoluteFilePath());
    // A path inside the container keeps its relative path under .resolved-versions, so
    // "<container>/Documents/a.tnx" goes to "<container>/.resolved-versions/Documents/a.tnx"; a
    // path outside keeps only its file name.
    QString relative = source.startsWith(container + u'/') ? source.mid(container.size() + 1) : QFileInfo(source).fileName();
    const QString target = resolvedVersionsFolder() + u'/' + relative;
    const QFileInfo targetInfo(target);
    if (!QDir().mkpath(targetInfo.absolutePath()))
        return false;
    QString destination = target;
    // Counts up from 2 until a name is free: with "Copy.tnx" taken this tries "Copy 2.tnx", then
    // "Copy 3.tnx"; completeBaseName keeps every dot but the last.
    for (int n = 2; QFileInfo::exists(destination); ++n) {
        const QString suffix = targetInfo.suffix();
        destination = targetInfo.absolutePath() + u'/' + targetInfo.completeBaseName() + u' ' + QString::number(n)
            + (suffix.isEmpty() ? QString() : u'.' + suffix);
    }
    return QFile::rename(source, destination);
}

std::optional<bool> isUbiquitousItem(const QString &path)
{
    // An empty path answers no value at all, while having no container answers false.
    if (path.isEmpty())
        return std::nullopt;
    const QString container = containerDirectory();
    if (container.isEmpty())
        return false;
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    // Only paths strictly inside the container count; the container folder itself answers false.
    return clean.startsWith(container + u'/');
}

bool startDownloading(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

} // namespace CloudContainer
