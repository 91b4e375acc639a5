// Change detection between the two copies of a document, version copies, conflicts and renames.
#include "cloud/iCloudHelper.h"

#include "cloud/SyncRequests.h"
#include "cloud/iCloudHelperDelegate.h"
#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"
#include "platform/FilePresenterRegistry.h"

#include <QFileInfo>

using FileCoordinator::Access;
using SyncDecisions::ChangeOutcome;

iCloudHelper::Mark iCloudHelper::readMark(const QString &path, bool wantModified)
{
    Mark mark;
    bool modified = false;
    mark.version = m_delegate->itemVersionNumber(path, wantModified ? &modified : nullptr);
    mark.modified = modified;
    mark.readable = mark.version != -1 || m_delegate->isItemReadable(path);
    return mark;
}

std::optional<iCloudHelper::Mark> iCloudHelper::knownMark(const QString &path,
                                                          const std::optional<FileOps::FileStamp> &stamp) const
{
    if (!stamp)
        return std::nullopt;
    const auto known = m_knownMarks.constFind(path);
    if (known == m_knownMarks.constEnd() || !(known->stamp == *stamp))
        return std::nullopt;
    return known->mark;
}

void iCloudHelper::mergeFiles()
{
    sortChangedFiles();
    copyNewVersionsToCloud();
    copyNewVersionsToSandbox();
    resolveConflicts();
    notifyAboutChangedFiles();
}

void iCloudHelper::sortChangedFiles()
{
    if (m_forgetKnownMarks.exchange(false))
        m_knownMarks.clear();
    m_newVersionInCloud.clear();
    m_newVersionInSandbox.clear();
    m_versionConflict.clear();
    const SyncFolders where = folders();
    QStringList cloud;
    QHash<QString, std::vector<CloudContainer::FileVersion>> conflicts;
    {
        QMutexLocker lock(&m_lockCloudItemsURLs);
        cloud = m_cloudItemsURLs.paths();
        conflicts = m_conflictVersions;
    }
    // Two marks per document: growing the table while a cold pass fills it is a visible part of it.
    m_knownMarks.reserve(2 * cloud.size());
    for (const QString &url : std::as_const(cloud)) {
        if (url.isEmpty())
            continue;
        if (!m_catchedItemsToSync.isEmpty() && !isItemInCatchedSyncList(url))
            continue;
        const QString sandboxPath = where.sandboxPathForItem(url);
        if (sandboxPath.isEmpty())
            continue;
        if (!isFileDownloaded(url))
            continue;
        // Both copies are read in one coordination (two reads: no writer may come between). A copy
        // that is missing reads as unreadable, which skips the document just as a test for the
        // file's existence would, without a second look at every file.
        Mark cloudMark;
        Mark localMark;
        bool read = true;
        // Stamps before the reads: if a file changes after its stamp was taken, the next pass
        // sees another stamp and reads it again; marks are never kept with a stamp newer than
        // the bytes they were read from.
        const std::optional<FileOps::FileStamp> cloudStamp = FileOps::stamp(url);
        const std::optional<FileOps::FileStamp> localStamp = FileOps::stamp(sandboxPath);
        const std::optional<Mark> knownCloud = knownMark(url, cloudStamp);
        const std::optional<Mark> knownLocal = knownMark(sandboxPath, localStamp);
        if (knownCloud && knownLocal) {
            cloudMark = *knownCloud;
            localMark = *knownLocal;
        } else {
            read = FileCoordinator::coordinate({{url, Access::Read}, {sandboxPath, Access::Read}}, [&] {
                cloudMark = readMark(url, true);
                localMark = readMark(sandboxPath, true);
                if (cloudStamp && cloudMark.readable)
                    m_knownMarks.insert(url, {*cloudStamp, cloudMark});
                if (localStamp && localMark.readable)
                    m_knownMarks.insert(sandboxPath, {*localStamp, localMark});
            });
        }
        const bool cloudRead = read;
        const bool localRead = read;
        SyncDecisions::VersionMarks marks;
        marks.cloudVersion = cloudMark.version;
        marks.localVersion = localMark.version;
        marks.localModified = localMark.modified;
        // The index is keyed as the container keys it; conflicts are rare, so most passes skip the key.
        marks.conflictVersions = conflicts.isEmpty() ? 0 : int(conflicts.value(url.toCaseFolded()).size());
        // A read that could not be coordinated is no version either.
        marks.cloudReadable = cloudRead && cloudMark.readable;
        marks.localReadable = localRead && localMark.readable;
        marks.sameSize = !cloudStamp || !localStamp || cloudStamp->size == localStamp->size;
        switch (SyncDecisions::decideChange(marks)) {
        case ChangeOutcome::InStep:
        case ChangeOutcome::Skip:
            break;
        case ChangeOutcome::Upload:
            m_newVersionInSandbox.append(url);
            break;
        case ChangeOutcome::Download:
            m_newVersionInCloud.append(url);
            break;
        case ChangeOutcome::ConflictWithLocal:
            m_versionConflict.push_back({sandboxPath, url});
            break;
        case ChangeOutcome::ConflictCloudOnly:
            m_versionConflict.push_back({url});
            break;
        }
    }
    m_catchedItemsToSync.clear();
    m_catchedHashes.clear();
    // Entries of documents that went away are never asked for again; keep the table near the
    // number of documents.
    if (m_knownMarks.size() > 2 * (cloud.size() + 64))
        m_knownMarks.clear();
}

void iCloudHelper::copyNewVersionsToCloud()
{
    const SyncFolders where = folders();
    for (const QString &url : std::as_const(m_newVersionInSandbox)) {
        const QString sandboxPath = where.sandboxPathForItem(url);
        if (url.isEmpty() || sandboxPath.isEmpty() || !FileOps::exists(url) || !FileOps::exists(sandboxPath))
            continue;
        FileCoordinator::coordinate({{sandboxPath, Access::Write}, {url, Access::Write}}, [&] {
            if (!m_delegate->incrementVersionNumber(sandboxPath, -1))
                return;
            // Written beside the cloud copy and renamed over it: a failed copy leaves the old one.
            [[maybe_unused]] const bool copied = FileOps::copyFile(sandboxPath, url, FileOps::Existing::Replace);
        });
        noteOwnAccess(url);
    }
}

void iCloudHelper::copyNewVersionsToSandbox()
{
    const SyncFolders where = folders();
    for (const QString &url : std::as_const(m_newVersionInCloud)) {
        const QString sandboxPath = where.sandboxPathForItem(url);
        if (url.isEmpty() || sandboxPath.isEmpty() || !FileOps::exists(url) || !FileOps::exists(sandboxPath))
            continue;
        FileCoordinator::coordinate({{url, Access::Read}, {sandboxPath, Access::Write}}, [&] {
            m_delegate->fileWillBeChanged(sandboxPath);
            [[maybe_unused]] const bool copied = FileOps::copyFile(url, sandboxPath, FileOps::Existing::Replace);
        });
    }
}

void iCloudHelper::resolveConflicts()
{
    std::vector<QStringList> unresolved;
    for (const QStringList &group : std::as_const(m_versionConflict)) {
        if (group.isEmpty() || !resolveConflict(group))
            unresolved.push_back(group);
    }
    // Answered false, a group stays for notifyAboutChangedFiles; an empty group is left as it was.
    m_versionConflict = std::move(unresolved);
}

bool iCloudHelper::resolveConflict(const QStringList &group)
{
    if (group.isEmpty())
        return true;
    const SyncFolders where = folders();
    const QString cloudPath = where.cloudPathForItem(group.first());
    if (cloudPath.isEmpty())
        return true;
    const QString sandboxPath = where.sandboxPathForItem(cloudPath);
    if (sandboxPath.isEmpty() || !FileOps::exists(cloudPath) || !FileOps::exists(sandboxPath))
        return true;

    ConflictRequest request = ConflictRequest::ofPaths(group);
    const std::vector<CloudContainer::FileVersion> conflictVersions = CloudContainer::unresolvedConflictVersions(cloudPath);
    for (const CloudContainer::FileVersion &version : conflictVersions) {
        if (!version.path.isEmpty())
            request.versions.push_back({version.path, version.modificationDate});
    }
    // Only the platform's conflict versions disagree: they may be resolved elsewhere meanwhile.
    const bool cloudOnly = group.size() == 1 && !conflictVersions.empty();

    const ConflictAnswer answer = m_delegate->resolveConflict(request);
    const QString mergedPath = answer.resultPath;
    bool resolved = answer.resolved;

    FileCoordinator::coordinate({{cloudPath, Access::Write}, {sandboxPath, Access::Write}}, [&] {
        if (cloudOnly && CloudContainer::unresolvedConflictVersions(cloudPath).empty()) {
            if (!mergedPath.isEmpty())
                FileOps::removeFile(mergedPath);
            resolved = true;
            return;
        }
        markConflictAsResolved(cloudPath);
        if (mergedPath.isEmpty() || !FileOps::exists(mergedPath))
            return;
        const bool mergedIsCloud = mergedPath.compare(cloudPath, Qt::CaseInsensitive) == 0;
        const bool mergedIsSandbox = mergedPath.compare(sandboxPath, Qt::CaseInsensitive) == 0;
        if (!mergedIsCloud)
            [[maybe_unused]] const bool copied = FileOps::copyFile(mergedPath, cloudPath, FileOps::Existing::Replace);
        if (!mergedIsSandbox)
            [[maybe_unused]] const bool copied = FileOps::copyFile(mergedPath, sandboxPath, FileOps::Existing::Replace);
        // The merged file is removed only when it is neither copy: removing it when it is the
        // cloud (or sandbox) file itself would delete the merged document.
        if (!mergedIsCloud && !mergedIsSandbox)
            FileOps::removeFile(mergedPath);
    });
    noteOwnAccess(cloudPath, true);
    return resolved;
}

void iCloudHelper::markConflictAsResolved(const QString &url)
{
    if (url.isEmpty())
        return;
    for (const CloudContainer::FileVersion &version : CloudContainer::unresolvedConflictVersions(url)) {
        // A copy that cannot be moved stays unresolved and is offered again at the next pass.
        [[maybe_unused]] const bool moved = CloudContainer::setResolved(version);
    }
    // The current version of a plain file needs no mark.
}

void iCloudHelper::notifyAboutChangedFiles()
{
    const SyncFolders where = folders();
    QStringList changed;
    for (const QString &url : std::as_const(m_newVersionInCloud)) {
        const QString path = where.sandboxPathForItem(url);
        if (!path.isEmpty())
            changed.append(path);
    }
    for (const QStringList &group : m_versionConflict) {
        const QString path = group.isEmpty() ? QString() : where.sandboxPathForItem(group.first());
        if (!path.isEmpty())
            changed.append(path);
    }
    m_delegate->filesChanged(changed);
}

// --- renames ---

bool iCloudHelper::moveFileFrom(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty() || !m_syncThread)
        return false;
    return threadMoveFile(from, to);
}

bool iCloudHelper::threadMoveFile(const QString &from, const QString &to)
{
    if (from.isEmpty() || to.isEmpty())
        return false;
    if (!FileOps::moveFile(from, to))
        return false;
    const SyncFolders where = folders();
    const QString cloudFrom = where.cloudPathForItem(from);
    if (cloudFrom.isEmpty() || !FileOps::exists(cloudFrom))
        return true;
    const QString cloudTo = where.cloudPathForItem(to);
    if (cloudTo.isEmpty() || FileOps::exists(cloudTo))
        return true;
    FileCoordinator::coordinate({{cloudFrom, Access::Write}, {cloudTo, Access::Write}}, [&] {
        const std::vector<CloudContainer::FileVersion> copies = CloudContainer::unresolvedConflictVersions(cloudFrom);
        if (!FileOps::moveFile(cloudFrom, cloudTo))
            return;
        // The service's conflict copies go with the document: left under the old name they would
        // belong to no document, and their changes would never be merged.
        const QString fromBase = QFileInfo(cloudFrom).completeBaseName();
        const QString toBase = QFileInfo(cloudTo).completeBaseName();
        for (const CloudContainer::FileVersion &copy : copies) {
            const QFileInfo info(copy.path);
            if (!info.fileName().startsWith(fromBase, Qt::CaseInsensitive))
                continue;
            const QString name = toBase + info.fileName().mid(fromBase.size());
            if (CloudContainer::conflictCopyOriginalName(name).compare(QFileInfo(cloudTo).fileName(), Qt::CaseInsensitive) == 0)
                [[maybe_unused]] const bool moved = FileOps::moveFile(copy.path, QFileInfo(cloudTo).absolutePath() + u'/' + name);
        }
        QMutexLocker lock(&m_lockFilePresenters);
        if (m_registry)
            m_registry->itemMoved(cloudFrom, cloudTo); // the presenter follows the file
    });
    moveSynchronizedItemFrom(from, to);
    return true;
}
