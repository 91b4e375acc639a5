#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The cloud document container: a folder that a file-sync service (Syncthing, Dropbox,
// Nextcloud, ...) keeps in step across devices. Its "Documents" subfolder is the cloud folder.
// The container is chosen by the override (--cloud DIR) or else the user default
// "cloud_container"; without either, or when the folder does not exist, the cloud is unavailable.
//
// What the services leave beside a document and what we make of it:
// - conflict copies: Syncthing "name.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.ext", Dropbox
//   "name (Someone's conflicted copy YYYY-MM-DD).ext", Nextcloud
//   "name (conflicted copy YYYY-MM-DD HHMMSS).ext". They are the document's unresolved conflict
//   versions and are never listed as documents. Marking one resolved moves it into
//   "<container>/.resolved-versions/" (kept, never deleted, never listed).
// - temporary files of a transfer in progress: Syncthing ".syncthing.NAME.tmp" and
//   "~syncthing~NAME.tmp", Nextcloud ".NAME.~XXXXXXXX", Unison ".unison.NAME....unison.tmp", and
//   our own ".ivy.NAME.XXXXXX.tmp": never listed.
// - hidden folders (".stversions", ".dropbox.cache", ...): never entered by the listing.
//
// Every file of the folder counts as downloaded and uploaded.
//
// Threads: any. Nothing here keeps state except the override.
namespace CloudContainer {

// The container chosen on the command line; empty clears it (the setting decides again).
void setContainerOverride(const QString &path);
QString containerOverride();

// The container folder (absolute, clean), or null when none is configured or it is no directory.
QString containerDirectory();
// "<container>/Documents", created with intermediate folders when missing; null when there is no
// container or the folder cannot be created.
QString documentsFolder();
// "<container>/.resolved-versions"; null without a container.
QString resolvedVersionsFolder();

// --- names ---
bool isServiceTemporaryName(const QString &fileName);
// The name of the document a conflict copy belongs to ("Plan.tnx" for
// "Plan.sync-conflict-20240102-030405-ABCDEFG.tnx"), or null when the name is no conflict copy.
QString conflictCopyOriginalName(const QString &fileName);

// --- listing ---
struct FileVersion {
    QString path;
    QDateTime modificationDate;
};

struct Listing {
    // Document files below the folder, recursively, in directory order (subfolders where they
    // occur); no conflict copies, no temporary files, nothing inside hidden folders.
    QStringList documents;
    // Conflict copies found on the way, keyed by the case-folded path of the document they
    // belong to (whether or not that document exists).
    QHash<QString, std::vector<FileVersion>> conflictVersions;
    // False when the folder itself could not be read.
    bool ok = false;
};
// `extension` empty admits every file; otherwise the file's extension must equal it without
// regard to case. Cost: one readdir per folder, a stat only where the file system does not say
// an entry's type.
Listing listDocuments(const QString &folder, const QString &extension);

// --- conflict versions ---
// The conflict copies lying beside the document at `path`, oldest first. Reads the folder.
std::vector<FileVersion> unresolvedConflictVersions(const QString &path);
// Moves the conflict copy into the resolved-versions folder, keeping its place relative to the
// container (a name already taken there gets " 2", " 3", ... before the extension).
[[nodiscard]] bool setResolved(const FileVersion &version);

// --- transfer state of a file ---
// Whether the file lies in the container (the resource flag "is ubiquitous"); nothing when the
// path is empty.
std::optional<bool> isUbiquitousItem(const QString &path);
// A plain folder holds every file it lists: downloaded and uploaded always read true.
inline std::optional<bool> isDownloaded(const QString &) { return true; }
inline std::optional<bool> isUploaded(const QString &) { return true; }
// Nothing to fetch in a plain folder; answers whether the file exists.
bool startDownloading(const QString &path);

} // namespace CloudContainer
