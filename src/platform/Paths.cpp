/*
 * Resolves the data folder in this order: an in-process override, the IVYNOTES_DATA variable, then
 * the generic data location plus /ivynotes. The other paths are fixed names below it.
 */
#include "platform/Paths.h"

#include <QDir>
#include <QMutex>
#include <QStandardPaths>

namespace {

QMutex overrideMutex;
QString dataOverride;

} // namespace

namespace Paths {

QString dataDirectory()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (!dataOverride.isEmpty())
            return dataOverride;
    }
    const QString fromEnvironment = qEnvironmentVariable("IVYNOTES_DATA");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/ivynotes";
}

void setDataDirectory(const QString &path)
{
    QMutexLocker lock(&overrideMutex);
    // A relative path is made absolute against the current directory at call time. An empty path
    // clears the override.
    dataOverride = path.isEmpty() ? QString() : QDir::cleanPath(QDir(path).absolutePath());
}

QString documentsDirectory()
{
    return dataDirectory() + u"/Documents";
}

QString libraryDirectory()
{
    return dataDirectory() + u"/Library";
}

QString settingsFile()
{
    return dataDirectory() + u"/settings.ini";
}

} // namespace Paths
