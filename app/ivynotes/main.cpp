/*
 * Starts the outliner's window process. It parses the launcher's options, stops when no display is
 * set, and applies the data and cloud folder overrides. It then either forwards the files to an
 * instance already running on that data folder or becomes that instance: it starts the delegate,
 * keeps the desktop entry current, listens for later launches and loads the QML window. The order
 * matters: the overrides must be in place before Paths::dataDirectory() names the instance, and
 * this launch's files reach the delegate only after the window has loaded.
 */
#include "DesktopEntry.h"

#include "core/IvyCore.h"
#include "noteservice/auth/EvernoteSession.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "ui/AppInstance.h"
#include "ui/RosterAppDelegate.h"

#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(IvyNotesPlugin)

namespace {

const char *const help =
    "usage: ivynotes [--data DIR] [--cloud DIR] [FILE.opml | URL ...]\n"
    "\n"
    "Ivy Notes, the outliner. OPML files given here open as new documents; when the application\n"
    "already runs on the same data folder, they are handed to it and this launch ends.\n"
    "  --data DIR    the device's data folder: Documents, Library, settings.ini\n"
    "                (default $IVYNOTES_DATA or $XDG_DATA_HOME/ivynotes)\n"
    "  --cloud DIR   the cloud container, a folder kept in step across machines by a file-sync\n"
    "                service (its Documents subfolder holds the synchronised documents)\n";

void say(const char *text)
{
    std::fputs(text, stderr);
}

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("QT_QPA_PLATFORM") || qEnvironmentVariableIsSet("DISPLAY")
           || qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char **argv)
{
    QStringList files;
    QString dataFolder;
    QString cloudFolder;
    // Options are read before any QGuiApplication exists, so --help, --version and usage errors
    // work without a display. Any argument not starting with "--" is kept as a file or URL; apart
    // from -h, a single-dash argument such as "-x" is kept too.
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QStringLiteral("--help") || argument == QStringLiteral("-h")) {
            std::fputs(help, stdout);
            return 0;
        }
        if (argument == QStringLiteral("--version")) {
            std::printf("ivynotes %s\n", ivy::versionString());
            return 0;
        }
        if (argument == QStringLiteral("--data") || argument == QStringLiteral("--cloud")) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "ivynotes: %s needs a folder (see ivynotes --help)\n", argv[i]);
                return 1;
            }
            (argument == QStringLiteral("--data") ? dataFolder : cloudFolder) = QString::fromLocal8Bit(argv[++i]);
            continue;
        }
        if (argument.startsWith(QStringLiteral("--"))) {
            std::fprintf(stderr, "ivynotes: unknown option %s (see ivynotes --help)\n", argv[i]);
            return 1;
        }
        files.append(argument);
    }
    // Only the environment is checked, so a DISPLAY that is set but unreachable passes here.
    if (!hasDisplay()) {
        say("ivynotes: there is no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
            "  To try it without one: QT_QPA_PLATFORM=offscreen ivynotes (it runs, but nothing is seen).\n"
            "  From a shell, the command-line tool `ivy` (build/release/app/ivy/ivy) keeps, edits and\n"
            "  synchronises the same documents: ivy --help\n");
        return 1;
    }

    QGuiApplication application(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("ivynotes"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Ivy Notes"));
    QGuiApplication::setDesktopFileName(QStringLiteral("ivynotes"));
    QGuiApplication::setApplicationVersion(QString::fromLatin1(ivy::versionString()));

    // Each given folder is made absolute against the current directory and created if missing,
    // then installed as an override. An empty value leaves the default in place.
    for (const auto &[folder, isData] : {std::pair{dataFolder, true}, std::pair{cloudFolder, false}}) {
        if (folder.isEmpty())
            continue;
        const QString absolute = QDir(folder).absolutePath();
        if (!QDir().mkpath(absolute)) {
            std::fprintf(stderr, "ivynotes: cannot use the folder %s\n", qPrintable(absolute));
            return 1;
        }
        if (isData)
            Paths::setDataDirectory(absolute);
        else
            CloudContainer::setContainerOverride(absolute);
    }

    // A second launch on the same data folder hands its files over and ends.
    AppInstance instance(Paths::dataDirectory());
    // True means a running instance took the files, so this launch exits 0 without building a
    // window.
    if (instance.forwardToRunningInstance(files, QDir::currentPath()))
        return 0;

    QQuickStyle::setStyle(QStringLiteral("Basic"));
    RosterAppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    // The offscreen platform skips the desktop entry, so trial runs leave the user's applications
    // folder untouched.
    if (QGuiApplication::platformName() != QStringLiteral("offscreen")) {
        const QString problem = DesktopEntry::install(QCoreApplication::applicationFilePath(),
                                                      EvernoteSession::sharedSession()->callbackScheme());
        if (!problem.isEmpty())
            std::fprintf(stderr, "ivynotes: %s (opening OPML files from the file manager will not work)\n", qPrintable(problem));
    }
    // A later launch's arguments are resolved against that launch's own working directory, and
    // then the window is asked to come to the front.
    if (!instance.listen([&delegate](const QStringList &arguments, const QString &workingDirectory) {
            delegate.handleArguments(arguments, workingDirectory);
            emit delegate.raiseRequested();
        }))
        say("ivynotes: cannot accept files from later launches (the local socket could not be made)\n");

    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(&delegate)}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/IvyNotes/AppWindow.qml")));
    // No root object means AppWindow.qml did not load, so the launch exits with status 1.
    if (engine.rootObjects().isEmpty())
        return 1;
    delegate.handleArguments(files, QDir::currentPath());
    return QGuiApplication::exec();
}
