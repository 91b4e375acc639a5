/*
 * Keeps one watched path under a mutex and passes the registry's callbacks to the delegate: a
 * deletion as fpItemWillDeleted, and a change or a gained or lost version as fpItemDidChange, each
 * with the path as it stands at that moment. A move replaces the path with its resolved form.
 */
#include "cloud/FilePresenter.h"

#include "platform/FileOps.h"

FilePresenter::FilePresenter(const QString &url)
    : m_url(url)
{
}

QString FilePresenter::presentedItemURL() const
{
    QMutexLocker lock(&m_mutex);
    return m_url;
}

FilePresenterDelegate *FilePresenter::delegate() const
{
    QMutexLocker lock(&m_mutex);
    return m_delegate;
}

void FilePresenter::setDelegate(FilePresenterDelegate *delegate)
{
    QMutexLocker lock(&m_mutex);
    m_delegate = delegate;
}

void FilePresenter::savePresentedItemChanges(const std::function<void(bool error)> &completion)
{
    if (completion)
        completion(false);
}

void FilePresenter::accommodatePresentedItemDeletion()
{
    // The path and the delegate are each read under the lock, which is released before the
    // delegate runs, so the delegate can call back into this presenter.
    const QString url = presentedItemURL();
    if (FilePresenterDelegate *target = delegate())
        target->fpItemWillDeleted(url);
}

void FilePresenter::presentedItemDidMoveTo(const QString &path)
{
    // Resolved before locking, so the file system checks run outside the mutex.
    const QString resolved = resolveAlias(path);
    QMutexLocker lock(&m_mutex);
    m_url = resolved;
}

void FilePresenter::presentedItemDidChange()
{
    tellChanged();
}

void FilePresenter::presentedItemDidGainVersion()
{
    tellChanged();
}

void FilePresenter::presentedItemDidLoseVersion()
{
    tellChanged();
}

void FilePresenter::tellChanged()
{
    const QString url = presentedItemURL();
    if (FilePresenterDelegate *target = delegate())
        target->fpItemDidChange(url);
}

QString FilePresenter::resolveAlias(const QString &url)
{
    if (url.isNull())
        return {};
    const QStringList components = url.split(u'/', Qt::SkipEmptyParts);
    // Components as the system counts them: a leading "/" is one.
    if (components.size() + (url.startsWith(u'/') ? 1 : 0) < 2)
        return url;
    if (!FileOps::exists(url))
        return url;
    if (components.first().compare(u"private", Qt::CaseInsensitive) == 0)
        return url;
    // "x/y" and "/x/y" both become "/private/x/y".
    const QString privatePath = u"/private" + (url.startsWith(u'/') ? url : u'/' + url);
    return FileOps::exists(privatePath) ? privatePath : url;
}
