/*
 * Connects the command-line tool to the note service. The constructor sets up the shared session
 * and builds a controller that has no timer of its own. It installs that controller as the shared
 * synchroniser, and the destructor clears it again. Link, unlink and the one-off sync start work
 * on the controller and then block in waitUntilIdle, which spins a local event loop until the
 * controller reports idle. The pass-ended handler records each pass's result in m_lastPassOk, and
 * every command resets that flag before starting. Sign-in runs its own loop and takes the callback
 * URL from a per-user local socket fed by forwardCallback in a second process, or from lines on
 * standard input. registerSchemeHandler writes the desktop entry that starts that second process.
 */
#include "IvyNoteCommands.h"

#include "collection/EventsController.h"
#include "core/IvyCore.h"
#include "noteservice/EvernoteController.h"
#include "noteservice/auth/EvernoteSession.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/NoteSynchronizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <unistd.h>

namespace {

// One waiting sign-in per user at a time; the scheme handler does not know the data folder.
QString callbackServerName()
{
    // The server name ends with the numeric user id, so two users on one machine each get their
    // own socket, while two sign-ins by the same user share one name.
    return QStringLiteral("ivynotes-callback-%1").arg(::getuid());
}

} // namespace

IvyNoteCommands::IvyNoteCommands()
{
    // The tool declares the callback scheme it registers as its own (see registerSchemeHandler).
    EvernoteSession *session = ivy::setUpNoteService();

    EvernoteController::Options options;
    options.tickInterval = std::chrono::milliseconds(0); // the tool drives its passes itself
    m_controller = std::make_unique<EvernoteController>(options);
    m_controller->setSession(session);
    // The handler only stores the latest pass's result; callers set m_lastPassOk to true before
    // starting, so a run in which no pass ends counts as success.
    m_controller->setPassEndedHandler([this](bool ok) { m_lastPassOk = ok; });
    // Other code, such as the collection's saves of linked documents, reaches the controller
    // through this shared pointer; the destructor clears it while m_controller still exists.
    NoteSynchronizer::setSharedSynchronizer(m_controller.get());
}

IvyNoteCommands::~IvyNoteCommands()
{
    NoteSynchronizer::setSharedSynchronizer(nullptr);
}

bool IvyNoteCommands::isLoggedIn() const
{
    return m_controller->isLoggedIn();
}

void IvyNoteCommands::waitUntilIdle()
{
    // When already idle no loop is entered; otherwise the whenIdle callback quits the loop and
    // exec returns.
    if (m_controller->isIdle())
        return;
    QEventLoop loop;
    m_controller->whenIdle([&loop] { loop.quit(); });
    loop.exec();
}

std::optional<QString> IvyNoteCommands::login()
{
    EvernoteSession *session = EvernoteSession::sharedSession();
    // Already signed in: nothing is registered or opened, and no error is returned.
    if (session->isAuthenticated())
        return std::nullopt;
    if (const std::optional<QString> problem = registerSchemeHandler(session->callbackScheme()))
        std::fprintf(stderr, "ivy: %s\n", qPrintable(*problem)); // pasting the URL still works

    // The URL comes from the scheme handler (over a local socket) or from standard input.
    QLocalServer server;
    // removeServer deletes a socket file left by an earlier run that did not shut down; without
    // it, listen can fail on the existing name.
    QLocalServer::removeServer(callbackServerName());
    server.listen(callbackServerName());
    QObject::connect(&server, &QLocalServer::newConnection, &server, [&server, session] {
        // One newConnection signal may stand for several queued clients, so all pending
        // connections are drained.
        while (QLocalSocket *socket = server.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, session] {
                // Only whole lines are handled; a partial line stays buffered in the socket until
                // a later readyRead completes it.
                if (!socket->canReadLine())
                    return;
                const QString url = QString::fromUtf8(socket->readLine()).trimmed();
                // The literal "ok" is what forwardCallback compares against; any other reply makes
                // the handler process report that no sign-in was waiting.
                socket->write(session->handleOpenURL(QUrl(url)) ? "ok\n" : "not ours\n");
                socket->disconnectFromServer();
            });
            // The socket deletes itself once the client disconnects.
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray typed;
    QObject::connect(&input, &QSocketNotifier::activated, &input, [&] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false); // end of input: the scheme handler may still answer
            return;
        }
        // Reads are accumulated because one read may stop mid-line or carry several lines; reading
        // "abc\nde" handles "abc" and keeps "de" for the next read.
        typed.append(buffer, got);
        qsizetype end;
        while ((end = typed.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(typed.left(end)).trimmed();
            typed.remove(0, end + 1);
            // Blank lines are skipped; a line the session does not accept only prints a hint, and
            // the wait goes on.
            if (!line.isEmpty() && !session->handleOpenURL(QUrl(line)))
                std::fprintf(stderr, "ivy: that is not the sign-in callback (it begins with %s)\n",
                             qPrintable(session->oauthCallback()));
        }
    });

    session->setOpenURLFunction([](const QUrl &url) {
        // Flushing right away makes the address appear even when stdout is a pipe and not a
        // terminal.
        std::fprintf(stdout, "%s\n", url.toEncoded().constData());
        std::fflush(stdout);
        // On a desktop the browser opens it too; on a bare terminal the printed line is the way.
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (!opener.isEmpty() && (qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY")))
            QProcess::startDetached(opener, {QString::fromLatin1(url.toEncoded())});
        // Reports success whether or not a browser was started, since the printed line alone is
        // enough.
        return true;
    });
    std::optional<ENError> outcome;
    bool done = false;
    QEventLoop loop;
    session->authenticate([&](const std::optional<ENError> &error) {
        outcome = error;
        done = true;
        loop.quit();
    });
    // If authenticate calls back at once, quit() had no running loop to stop, so exec would never
    // return; done skips the loop in that case.
    if (!done)
        loop.exec();
    if (outcome)
        return QStringLiteral("sign-in failed (%1): %2").arg(outcome->code).arg(outcome->message);
    return std::nullopt;
}

void IvyNoteCommands::logout()
{
    m_controller->logout();
}

std::optional<QString> IvyNoteCommands::link(Event *event)
{
    if (!isLoggedIn())
        return QStringLiteral("not signed in to the note service (ivy note login)");
    // A request that arrives while a pass makes its final comparison ends with that pass (a
    // running pass may have been started by loading); the link starts a pass of its own.
    waitUntilIdle();
    event->setSyncWithEvernote(true);
    m_lastPassOk = true;
    m_controller->syncWithEvernote({event}, false, true);
    waitUntilIdle();
    if (!m_lastPassOk || event->evernoteGUID().isEmpty())
        return QStringLiteral("the note service did not take the document; it stays marked and is tried again");
    return std::nullopt;
}

std::optional<QString> IvyNoteCommands::unlink(Event *event)
{
    event->setSyncWithEvernote(false);
    m_controller->removeNoteWithGUID(event->evernoteGUID());
    event->setEvernoteGUID(QString());
    waitUntilIdle();
    return std::nullopt;
}

std::optional<QString> IvyNoteCommands::syncOnce(EventsController &collection)
{
    if (!isLoggedIn())
        return QStringLiteral("not signed in to the note service (ivy note login)");
    m_lastPassOk = true;
    const std::vector<Event *> linked = collection.eventsToSyncWithEvernote();
    if (!linked.empty())
        m_controller->syncWithEvernote(linked, true, false);
    waitUntilIdle();
    return m_lastPassOk ? std::nullopt : std::optional<QString>(QStringLiteral("the note service pass failed"));
}

bool IvyNoteCommands::forwardCallback(const QString &url)
{
    QLocalSocket socket;
    socket.connectToServer(callbackServerName());
    // Waits at most 3 s to connect and 5 s for the answer; with no sign-in listening, the connect
    // fails and false is returned.
    if (!socket.waitForConnected(3000))
        return false;
    // The newline matters: the listening side handles only whole lines.
    socket.write(url.toUtf8() + '\n');
    socket.flush();
    if (!socket.waitForReadyRead(5000))
        return false;
    return socket.readLine().trimmed() == "ok";
}

std::optional<QString> IvyNoteCommands::registerSchemeHandler(const QString &scheme)
{
    // Desktop entries are looked up in the applications subfolder of the user's data location.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/applications"_qs;
    if (!QDir().mkpath(folder))
        return QStringLiteral("cannot register the %1: handler in %2").arg(scheme, folder);
    // The file name carries the scheme, and Truncate replaces an earlier entry for that scheme.
    const QString name = QStringLiteral("ivynotes-%1.desktop").arg(scheme);
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return QStringLiteral("cannot write %1").arg(file.fileName());
    const QString program = QCoreApplication::applicationFilePath();
    QTextStream text(&file);
    // The desktop substitutes the URL for %u, so the browser runs this same program as "note
    // callback URL"; cmdNote sends that on to forwardCallback.
    text << "[Desktop Entry]\nType=Application\nName=Ivy Notes sign-in\nNoDisplay=true\n"
         << "Exec=\"" << program << "\" note callback %u\n"
         << "MimeType=x-scheme-handler/" << scheme << ";\n";
    text.flush();
    file.close();
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    // xdg-mime makes this entry the default handler; without xdg-mime the file is still written
    // and success is returned.
    if (!xdgMime.isEmpty())
        QProcess::execute(xdgMime, {QStringLiteral("default"), name, QStringLiteral("x-scheme-handler/") + scheme});
    return std::nullopt;
}
