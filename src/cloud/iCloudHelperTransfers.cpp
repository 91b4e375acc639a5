// File presenters, transfer state and the single-file transfers of a pass.
#include "cloud/iCloudHelper.h"

#include "cloud/iCloudHelperDelegate.h"
#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"
#include "platform/FilePresenterRegistry.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <limits>

using FileCoordinator::Access;

namespace {

QString parentFolder(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? QString() : path.left(slash);
}

// A version that no copy of a document's earlier history can hold: the seconds since 2001 (or
// one more than the local version, when that is larger). Versions otherwise count uploads from 0.
int32_t comebackVersion(int32_t local)
{
    constexpr qint64 year2001 = 978307200; // 2001-01-01 00:00 UTC in seconds since 1970
    const qint64 seconds = QDateTime::currentSecsSinceEpoch() - year2001;
    return int32_t(std::clamp<qint64>(std::max<qint64>(seconds, qint64(local) + 1), 0, std::numeric_limits<int32_t>::max()));
}

} // namespace

// --- presenters ---

void iCloudHelper::updateFilePresenters()
{
    const QStringList cloud = cloudItemsURLs();
    QMutexLocker lock(&m_lockFilePresenters);
    // The same listing as at the last update, which left a presenter for every listed file and
    // none for anything else, and no presenter moved since: nothing would change.
    if (m_presentedListing.everyPresenterListed && cloud == m_presentedListing.cloud && presenterURLs() == m_presentedListing.presenters)
        return;
    // A listed file was seen by this pass's validation (and one this pass deleted is no longer
    // listed), so only the files of unlisted presenters are looked at again. A file deleted by
    // somebody else since the validation keeps its presenter until the next pass.
    const QSet<QString> listed(cloud.cbegin(), cloud.cend());
    // Presenters of files that are gone are dropped (a presenter whose file still exists but is no
    // longer listed stays).
    for (auto it = m_filePresenters.begin(); it != m_filePresenters.end();) {
        const QString path = (*it)->presentedItemURL();
        if (!path.isEmpty() && (listed.contains(path) || FileOps::exists(path))) {
            ++it;
            continue;
        }
        (*it)->setDelegate(nullptr);
        if (m_registry)
            m_registry->removeFilePresenter(it->get());
        m_presenterByPath.clear(); // rebuilt below
        it = m_filePresenters.erase(it);
    }
    QHash<QString, int> presented;
    presented.reserve(qsizetype(m_filePresenters.size()));
    for (const auto &presenter : m_filePresenters) {
        const QString path = presenter->presentedItemURL();
        if (!path.isEmpty())
            ++presented[SyncFolders::fold(path)];
    }
    std::vector<PresentedItem *> added;
    for (const QString &url : cloud) {
        if (url.isEmpty())
            continue;
        const auto it = presented.find(SyncFolders::fold(url));
        if (it != presented.end() && it.value() > 0) {
            --it.value();
            continue;
        }
        auto presenter = std::make_unique<FilePresenter>(url);
        presenter->setDelegate(this);
        added.push_back(presenter.get());
        m_filePresenters.push_back(std::move(presenter));
    }
    if (m_registry && !added.empty())
        m_registry->addFilePresenters(added);
    m_presenterByPath.clear();
    m_presenterByPath.reserve(qsizetype(m_filePresenters.size()));
    m_presentedListing.everyPresenterListed = true;
    for (const auto &presenter : m_filePresenters) {
        const QString path = presenter->presentedItemURL();
        if (!path.isEmpty()) {
            const QString key = SyncFolders::fold(path);
            if (!m_presenterByPath.contains(key))
                m_presenterByPath.insert(key, presenter.get());
        }
        if (!listed.contains(path))
            m_presentedListing.everyPresenterListed = false;
    }
    m_presentedListing.cloud = cloud;
    m_presentedListing.presenters = presenterURLs();
}

QStringList iCloudHelper::presenterURLs() const
{
    QMutexLocker lock(&m_lockFilePresenters);
    QStringList urls;
    urls.reserve(qsizetype(m_filePresenters.size()));
    for (const auto &presenter : m_filePresenters)
        urls.append(presenter->presentedItemURL());
    return urls;
}

FilePresenter *iCloudHelper::filePresenterByURL(const QString &url) const
{
    if (url.isEmpty())
        return nullptr;
    QMutexLocker lock(&m_lockFilePresenters);
    // The index answers unless a presenter moved since it was made; then the list is searched.
    FilePresenter *indexed = m_presenterByPath.value(SyncFolders::fold(url));
    if (indexed && indexed->presentedItemURL().compare(url, Qt::CaseInsensitive) == 0)
        return indexed;
    for (const auto &presenter : m_filePresenters) {
        const QString path = presenter->presentedItemURL();
        if (!path.isEmpty() && path.compare(url, Qt::CaseInsensitive) == 0)
            return presenter.get();
    }
    return nullptr;
}

// A coordinated access made "with the presenter" of `url`: that presenter is not told about it.
void iCloudHelper::noteOwnAccess(const QString &url, bool recountVersions)
{
    QMutexLocker lock(&m_lockFilePresenters);
    if (m_registry && filePresenterByURL(url))
        m_registry->itemAccessed(url, recountVersions);
}

// --- transfer state ---

bool iCloudHelper::isFileDownloaded(const QString &url) const
{
    if (url.isEmpty())
        return true;
    const std::optional<bool> downloaded = CloudContainer::isDownloaded(url);
    if (!downloaded || *downloaded)
        return true; // whatever the ubiquity flag says, the answer is true
    const std::optional<bool> ubiquitous = CloudContainer::isUbiquitousItem(url);
    return !(ubiquitous && *ubiquitous);
}

bool iCloudHelper::isFileUploaded(const QString &url) const
{
    if (url.isEmpty())
        return false;
    const std::optional<bool> ubiquitous = CloudContainer::isUbiquitousItem(url);
    if (!ubiquitous || !*ubiquitous)
        return false;
    return CloudContainer::isUploaded(url).value_or(true);
}

bool iCloudHelper::downloadFileIfNotAvailable(const QString &url)
{
    if (url.isEmpty())
        return true;
    const std::optional<bool> downloaded = CloudContainer::isDownloaded(url);
    if (!downloaded || *downloaded)
        return true;
    const std::optional<bool> ubiquitous = CloudContainer::isUbiquitousItem(url);
    if (!ubiquitous || !*ubiquitous)
        return true;
    QMutexLocker lock(&m_lockDownloadingFiles);
    m_downloadingFiles.append(url);
    [[maybe_unused]] const bool started = CloudContainer::startDownloading(url); // its answer does not matter
    return false;
}

void iCloudHelper::startLoadingUnlodedFiles()
{
    QMutexLocker cloudLock(&m_lockCloudItemsURLs);
    QMutexLocker downloadingLock(&m_lockDownloadingFiles);
    const QSet<QString> pending(m_downloadingFiles.cbegin(), m_downloadingFiles.cend());
    for (const QString &url : m_cloudItemsURLs.paths()) {
        if (!pending.contains(url))
            downloadFileIfNotAvailable(url);
    }
}

void iCloudHelper::checkDownloadingFilesState()
{
    // The cloud list's lock before the downloads' lock, as startLoadingUnlodedFiles takes them.
    QMutexLocker cloudLock(&m_lockCloudItemsURLs);
    QMutexLocker downloadingLock(&m_lockDownloadingFiles);
    if (m_downloadingFiles.isEmpty())
        return;
    QStringList stillPending;
    bool anyComplete = false;
    for (const QString &pending : std::as_const(m_downloadingFiles)) {
        bool complete = false;
        if (!pending.isEmpty()) {
            for (const QString &listed : m_cloudItemsURLs.paths()) {
                if (listed.isEmpty() || listed.compare(pending, Qt::CaseInsensitive) != 0)
                    continue;
                complete = isFileDownloaded(listed);
                break;
            }
        }
        if (complete)
            anyComplete = true;
        else
            stillPending.append(pending);
    }
    m_downloadingFiles = stillPending;
    if (anyComplete)
        m_needToBeSynced = true;
}

// --- single-file transfers ---

void iCloudHelper::copyItemToCloud(const QString &sandboxUrl, bool comingBack)
{
    if (sandboxUrl.isEmpty())
        return;
    const QString cloudUrl = cloudURLForItem(sandboxUrl);
    if (cloudUrl.isEmpty())
        return;
    const QString folder = parentFolder(cloudUrl);
    if (folder.isEmpty() || !FileOps::makeDirectory(folder))
        return;
    // A document kept here after its cloud copy was deleted elsewhere goes back with a version
    // above any its deleted history had: a device that missed the deletion still holds that
    // history, and at an equal version it would take its copy for one in step with this one.
    FileCoordinator::coordinate({{sandboxUrl, Access::Write}, {cloudUrl, Access::Write}}, [&] {
        if (FileOps::exists(cloudUrl))
            return;
        const int32_t toVersion = comingBack ? comebackVersion(readMark(sandboxUrl, false).version) : -1;
        if (!m_delegate->incrementVersionNumber(sandboxUrl, toVersion))
            return;
        if (!FileOps::copyFile(sandboxUrl, cloudUrl, FileOps::Existing::Keep))
            return;
        QMutexLocker lock(&m_lockCloudItemsURLs);
        m_cloudItemsURLs.append(cloudUrl);
    });
}

void iCloudHelper::copyItemToSandbox(const QString &cloudUrl)
{
    if (cloudUrl.isEmpty())
        return;
    const QString sandboxUrl = sandboxURLForItem(cloudUrl);
    if (sandboxUrl.isEmpty())
        return;
    const QString folder = parentFolder(sandboxUrl);
    if (folder.isEmpty() || !FileOps::makeDirectory(folder))
        return;
    FileCoordinator::coordinate({{cloudUrl, Access::Read}, {sandboxUrl, Access::Write}}, [&] {
        if (FileOps::exists(sandboxUrl))
            return;
        // A half-written or foreign file is not a document: it waits for a later pass.
        if (!readMark(cloudUrl, false).readable)
            return;
        if (FileOps::copyFile(cloudUrl, sandboxUrl, FileOps::Existing::Keep))
            sandboxChanged();
    });
    if (FileOps::exists(sandboxUrl))
        postToMainThread([delegate = m_delegate, sandboxUrl] { delegate->fileAdded(sandboxUrl); });
}

void iCloudHelper::deleteItemFromCloud(const QString &url)
{
    if (url.isEmpty())
        return;
    FileCoordinator::coordinate({{url, Access::Write}}, [&] {
        FileOps::removeFile(url);
        if (!FileOps::exists(url)) {
            QMutexLocker lock(&m_lockCloudItemsURLs);
            m_cloudItemsURLs.removeFirstFolded(url);
        }
    });
    noteOwnAccess(url);
}
