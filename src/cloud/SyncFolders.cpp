#include "cloud/SyncFolders.h"

#include <QDir>

namespace {

// The rest of `path` after `folder` when the path lies inside it; null otherwise.
QString restAfter(const QString &path, const QString &folder, Qt::CaseSensitivity sensitivity)
{
    if (folder.isEmpty() || path.size() <= folder.size() + 1)
        return {};
    if (!path.startsWith(folder, sensitivity))
        return {};
    if (path.at(folder.size()) != u'/' && !folder.endsWith(u'/'))
        return {};
    return path.mid(folder.endsWith(u'/') ? folder.size() - 1 : folder.size());
}

} // namespace

QString SyncFolders::clean(const QString &folder)
{
    if (folder.isEmpty())
        return {};
    return QDir::cleanPath(QDir(folder).absolutePath());
}

QString SyncFolders::relativePathFromFull(const QString &path) const
{
    if (path.isEmpty())
        return {};
    QString rest = restAfter(path, sandbox, Qt::CaseInsensitive);
    if (rest.isNull())
        rest = restAfter(path, cloud, Qt::CaseInsensitive);
    return rest.size() > 1 ? rest : QString();
}

QString SyncFolders::fullCloudPathFromRelative(const QString &relative) const
{
    if (relative.isEmpty() || cloud.isEmpty())
        return {};
    return relative.startsWith(u'/') ? QString(cloud + relative) : QString(cloud + u'/' + relative);
}

QString SyncFolders::fullSandboxPathFromRelative(const QString &relative) const
{
    if (relative.isEmpty() || sandbox.isEmpty())
        return {};
    return relative.startsWith(u'/') ? QString(sandbox + relative) : QString(sandbox + u'/' + relative);
}

QString SyncFolders::cloudPathForItem(const QString &path) const
{
    return fullCloudPathFromRelative(relativePathFromFull(path));
}

QString SyncFolders::sandboxPathForItem(const QString &path) const
{
    return fullSandboxPathFromRelative(relativePathFromFull(path));
}

bool SyncFolders::isCloudDocumentsPath(const QString &path) const
{
    return !path.isEmpty() && !cloud.isEmpty() && !restAfter(path, cloud, Qt::CaseSensitive).isNull();
}
