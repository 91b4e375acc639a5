/*
 * Writes the desktop entry file into the user's generic data folder. The entry registers the
 * program for the two OPML types and, when the scheme passes the length test, as a handler for
 * that URL scheme. The file is rewritten only when its text differs from the expected text. After
 * writing, it asks xdg-mime, if that tool is found, to make the entry the scheme's default.
 */
#include "DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

namespace DesktopEntry {

QString install(const QString &program, const QString &callbackScheme)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/applications");
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot make %1").arg(folder);
    QString types = QStringLiteral("text/x-opml;text/x-opml+xml;");
    const bool withScheme = callbackScheme.size() > 3; // "en-" and a key
    if (withScheme)
        types += QStringLiteral("x-scheme-handler/") + callbackScheme + QLatin1Char(';');
    const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=Ivy Notes\nComment=Outliner\n"
                                        "Exec=\"%1\" %U\nTerminal=false\nCategories=Office;\nMimeType=%2\n")
                             .arg(program, types);
    QFile file(folder + QStringLiteral("/ivynotes.desktop"));
    // Comparing the whole expected text makes a repeat launch with the same program path and
    // scheme a no-op, and it skips xdg-mime. A file that is absent or cannot be read falls through
    // to the write.
    if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()) == text)
        return QString();
    file.close();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text.toUtf8()) < 0 || !file.flush())
        return QStringLiteral("cannot write %1").arg(file.fileName());
    file.close();
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // Registering the default handler is best effort: whatever xdg-mime does, the returned text
    // stays empty.
    if (withScheme && !xdgMime.isEmpty())
        QProcess::execute(xdgMime, {QStringLiteral("default"), QStringLiteral("ivynotes.desktop"),
                                    QStringLiteral("x-scheme-handler/") + callbackScheme});
    return QString();
}

} // namespace DesktopEntry
