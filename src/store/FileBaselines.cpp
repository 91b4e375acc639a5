#include "store/FileBaselines.h"

#include "store/EventFile.h"

#include <QMutexLocker>

void FileBaselines::remember(const QString &path, const FileOps::FileStamp &stamp, const QByteArray &bytes)
{
    if (path.isEmpty())
        return;
    QMutexLocker locker(&m_lock);
    m_baselines.insert(key(path), Baseline{stamp, bytes});
}

std::optional<FileBaselines::Baseline> FileBaselines::of(const QString &path) const
{
    QMutexLocker locker(&m_lock);
    const auto found = m_baselines.constFind(key(path));
    if (found == m_baselines.cend())
        return std::nullopt;
    return *found;
}

void FileBaselines::forget(const QString &path)
{
    QMutexLocker locker(&m_lock);
    m_baselines.remove(key(path));
}

void FileBaselines::move(const QString &from, const QString &to)
{
    QMutexLocker locker(&m_lock);
    const auto found = m_baselines.find(key(from));
    if (found == m_baselines.end())
        return;
    // The stamp stays the old path's: the renamed file no longer has it, so the next save reads
    // the file and compares its content instead (someone may have written it since the rename).
    const Baseline baseline = *found;
    m_baselines.erase(found);
    m_baselines.insert(key(to), baseline);
}

QByteArray FileBaselines::withoutVersionMarks(const QByteArray &bytes)
{
    const std::optional<QByteArray> normalised = EventFile::withVersionMarks(bytes, 0);
    return normalised ? *normalised : QByteArray();
}
