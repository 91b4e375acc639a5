/*
 * Keeps the waiting copies in order under the recursive lock and hands them to the writer one at a
 * time, recording the taken copy's path until writingDone clears it. Write outcomes live in a
 * separate hash under their own mutex, so recording one never waits on the queue.
 */
#include "collection/SaveQueue.h"

#include "store/Event.h"

#include <QMutexLocker>

#include <algorithm>

void SaveQueue::add(std::unique_ptr<Event> copy)
{
    if (!copy)
        return;
    QMutexLocker locker(&m_lock);
    const QString title = copy->title();
    // Queued untitled copies match too, so any add drops them: the queue [A, "", B] plus a new B
    // becomes [A, B].
    std::erase_if(m_copies, [&](const std::unique_ptr<Event> &queued) { return queued->title().isEmpty() || queued->title() == title; });
    m_copies.push_back(std::move(copy));
}

void SaveQueue::remove(const QString &title)
{
    // An empty title removes nothing, not even untitled copies.
    if (title.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    std::erase_if(m_copies, [&](const std::unique_ptr<Event> &queued) { return queued->title().isEmpty() || queued->title() == title; });
}

std::unique_ptr<Event> SaveQueue::takeNextForWriting()
{
    QMutexLocker locker(&m_lock);
    if (m_copies.empty())
        return nullptr;
    std::unique_ptr<Event> first = std::move(m_copies.front());
    m_copies.erase(m_copies.begin());
    m_writingPath = first->filePath();
    return first;
}

void SaveQueue::writingDone()
{
    QMutexLocker locker(&m_lock);
    m_writingPath.clear();
}

bool SaveQueue::contains(const QString &title)
{
    if (title.isEmpty())
        return false;
    QMutexLocker locker(&m_lock);
    return std::any_of(m_copies.cbegin(), m_copies.cend(),
                       [&](const std::unique_ptr<Event> &queued) { return queued->title().isEmpty() || queued->title() == title; });
}

size_t SaveQueue::size()
{
    QMutexLocker locker(&m_lock);
    return m_copies.size();
}

QString SaveQueue::writingPath() const
{
    QMutexLocker locker(&m_lock);
    return m_writingPath;
}

void SaveQueue::setVersionOfWaitingCopy(const QString &title, int32_t version)
{
    QMutexLocker locker(&m_lock);
    for (const std::unique_ptr<Event> &queued : m_copies) {
        // Only an exact, case-sensitive title match counts here; untitled copies are not matched.
        if (queued->title() == title) {
            queued->setVersionNumber(version);
            return;
        }
    }
}

bool SaveQueue::recordOutcome(const QString &title, const std::optional<QString> &failure)
{
    QMutexLocker locker(&m_failuresLock);
    // Success clears the failure and answers false. A failure answers true only when none was
    // recorded: fail, fail, succeed, fail answers true, false, false, true.
    if (!failure) {
        m_failures.remove(title);
        return false;
    }
    const bool first = !m_failures.contains(title);
    m_failures.insert(title, *failure);
    return first;
}

std::optional<QString> SaveQueue::failure(const QString &title) const
{
    QMutexLocker locker(&m_failuresLock);
    const auto found = m_failures.constFind(title);
    if (found == m_failures.cend())
        return std::nullopt;
    return *found;
}

QHash<QString, QString> SaveQueue::failures() const
{
    QMutexLocker locker(&m_failuresLock);
    return m_failures;
}
