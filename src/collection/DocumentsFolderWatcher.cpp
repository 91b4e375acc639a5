/*
 * Turns folder-change signals into lists of added, changed and removed document files. Each
 * directory change restarts a single-shot timer, so a burst of changes yields one look. When the
 * timer fires, lookNow stamps every listed file, compares the stamps with those of the last look,
 * keeps the new ones and reports any difference.
 */
#include "collection/DocumentsFolderWatcher.h"

DocumentsFolderWatcher::DocumentsFolderWatcher(QString folder, std::function<QStringList()> listFiles,
                                               std::function<void(const Changes &)> report, int settleMs)
    : m_folder(std::move(folder))
    , m_listFiles(std::move(listFiles))
    , m_report(std::move(report))
{
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    QObject::connect(&m_settle, &QTimer::timeout, &m_settle, [this] { lookNow(); });
    // Both connections use the member timer as context, so they end when the watcher is destroyed.
    QObject::connect(&m_watcher, &QFileSystemWatcher::directoryChanged, &m_settle, [this] { folderChanged(); });
    m_watcher.addPath(m_folder);
    // The state at the start is the one changes are told against.
    for (const QString &path : m_listFiles()) {
        if (const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(path))
            m_stamps.insert(path, *stamp);
    }
}

void DocumentsFolderWatcher::folderChanged()
{
    // A save is a burst of changes (a temporary file made, renamed over the document): one look
    // after it settles.
    m_settle.start();
}

void DocumentsFolderWatcher::lookNow()
{
    // A direct call also cancels a pending settled look.
    m_settle.stop();
    Changes changes;
    QHash<QString, FileOps::FileStamp> now;
    for (const QString &path : m_listFiles()) {
        const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(path);
        // A file that cannot be stamped is left out of `now`, so a known one is reported removed.
        if (!stamp)
            continue;
        now.insert(path, *stamp);
        const auto before = m_stamps.constFind(path);
        if (before == m_stamps.cend())
            changes.added.append(path);
        else if (*before != *stamp)
            changes.changed.append(path);
    }
    for (auto before = m_stamps.cbegin(); before != m_stamps.cend(); ++before) {
        if (!now.contains(before.key()))
            changes.removed.append(before.key());
    }
    // The stamps are replaced before reporting, so a report handler that calls knownStamp sees
    // this look's stamps.
    m_stamps = std::move(now);
    if (!changes.isEmpty())
        m_report(changes);
}

std::optional<FileOps::FileStamp> DocumentsFolderWatcher::knownStamp(const QString &path) const
{
    const auto found = m_stamps.constFind(path);
    if (found == m_stamps.cend())
        return std::nullopt;
    return *found;
}
