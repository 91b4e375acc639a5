/*
 * Names a local socket after the user id and a hash of the data folder. A launch either sends its
 * working folder and arguments to that socket and waits for the answer line, or serves the socket
 * itself. The server gathers lines per connection until an empty one, answers "ok", then hands the
 * working folder and arguments to the handler. Forwarding and listening use the same name, so they
 * meet only for the same user and folder.
 */
#include "ui/AppInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

#include <unistd.h>

AppInstance::AppInstance(const QString &dataDirectory, QObject *parent)
    : QObject(parent)
{
    // The canonical path resolves links, so two spellings of one folder give one name. It is empty
    // for a folder that does not exist, and then the cleaned absolute path is used.
    const QByteArray folder = QDir(dataDirectory).canonicalPath().isEmpty()
                                  ? QDir::cleanPath(QDir(dataDirectory).absolutePath()).toUtf8()
                                  : QDir(dataDirectory).canonicalPath().toUtf8();
    // Only the first 16 hex digits (64 bits) of the SHA-1 go into the name.
    const QByteArray digest = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex().left(16);
    m_name = QStringLiteral("ivynotes-%1-%2").arg(::getuid()).arg(QString::fromLatin1(digest));
}

AppInstance::~AppInstance()
{
    m_server.close();
}

bool AppInstance::forwardToRunningInstance(const QStringList &arguments, const QString &workingDirectory, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_name);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray message = workingDirectory.toUtf8() + '\n';
    for (const QString &argument : arguments)
        message += argument.toUtf8().replace('\n', ' ') + '\n';
    message += '\n';
    socket.write(message);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // Each wait may take up to timeoutMs, so the whole exchange can last several times that.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs))
            return false;
    }
    return socket.readLine().trimmed() == "ok";
}

bool AppInstance::listen(Handler handler)
{
    m_handler = std::move(handler);
    if (!m_server.listen(m_name)) {
        // A socket left by an instance that crashed: nobody answered on it (forward failed).
        QLocalServer::removeServer(m_name);
        if (!m_server.listen(m_name))
            return false;
    }
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // A message can arrive in several pieces, so its lines are kept per connection, shared
            // across readyRead calls.
            auto lines = std::make_shared<QStringList>();
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket, lines] {
                while (socket->canReadLine()) {
                    // canReadLine guarantees a trailing newline, which chopped(1) removes.
                    const QString line = QString::fromUtf8(socket->readLine()).chopped(1);
                    if (!line.isEmpty()) {
                        lines->append(line);
                        continue;
                    }
                    // The empty line ends the message (the working folder is never empty).
                    socket->write("ok\n");
                    socket->flush();
                    const QString workingDirectory = lines->value(0);
                    const QStringList arguments = lines->mid(1);
                    // The list is cleared before the handler runs, so a further message on the
                    // same connection starts afresh.
                    lines->clear();
                    if (m_handler)
                        m_handler(arguments, workingDirectory);
                }
            });
        }
    });
    return true;
}
