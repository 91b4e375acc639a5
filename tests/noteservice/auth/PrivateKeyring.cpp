/*
 * Runs a private Secret Service for tests. start() writes a session-bus configuration into a
 * temporary folder and launches dbus-daemon with it, then reads the bus address the daemon prints.
 * It then launches gnome-keyring-daemon on that bus, with HOME and the XDG folders pointing into
 * the temporary folder, feeds it a password on standard input, and polls the bus with dbus-send
 * until the secrets name has an owner. Only after all of that succeeds does it point this
 * process's own session bus at the private one. Every failure goes through fail(), which records
 * the reason and stops whichever daemons are already running, keyring first.
 */
#include "PrivateKeyring.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

namespace {

// Asks the process to terminate and waits up to 3 s, then kills it and waits up to 3 s more. An
// empty pointer does nothing, and a set pointer is reset in every case, so calling this twice is
// harmless.
void stop(std::unique_ptr<QProcess> &process)
{
    if (!process)
        return;
    if (process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000)) {
            process->kill();
            process->waitForFinished(3000);
        }
    }
    process.reset();
}

} // namespace

PrivateKeyring::~PrivateKeyring()
{
    // The keyring daemon is a client of the bus, so it is stopped before the bus it is connected
    // to.
    stop(m_keyring);
    stop(m_bus);
}

// Returns false so that start() can end with `return fail(...)`. The reason is kept for why(), and
// stopping both daemons means a failed start leaves no process behind.
bool PrivateKeyring::fail(const QString &why)
{
    m_why = why;
    stop(m_keyring);
    stop(m_bus);
    return false;
}

bool PrivateKeyring::start()
{
    // findExecutable searches PATH and returns an empty string for a program that is absent; that
    // is the case where a daemon cannot start on this machine.
    const QString dbusDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    const QString keyringDaemon = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    if (dbusDaemon.isEmpty() || keyringDaemon.isEmpty())
        return fail(QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed"));
    // The QTemporaryDir member creates its folder when the object is built, and isValid() is false
    // when it could not.
    if (!m_folder.isValid())
        return fail(QStringLiteral("no temporary folder"));

    const QString root = m_folder.path();
    // The home folders receive the keyring daemon's data and configuration. The run folder becomes
    // XDG_RUNTIME_DIR and is limited to its owner (read, write and search, 0700).
    QDir(root).mkpath(QStringLiteral("home/.local/share"));
    QDir(root).mkpath(QStringLiteral("home/.config"));
    QDir(root).mkpath(QStringLiteral("run"));
    QFile::setPermissions(root + u"/run", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // The configuration listens on a socket named bus inside the temporary folder (%1 is the
    // folder) and takes EXTERNAL authentication. It allows every send, every eavesdrop and
    // ownership of any name, and it lists no service directories, so nothing can be activated on
    // demand.
    QFile config(root + u"/bus.conf");
    if (!config.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write the bus configuration"));
    config.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                     .arg(root)
                     .toUtf8());
    config.close();

    m_bus = std::make_unique<QProcess>();
    m_bus->setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the daemon as this child process so that stop() can end it. --print-address
    // makes it write the bus address as one line on standard output.
    m_bus->start(dbusDaemon,
        {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
            QStringLiteral("--print-address")});
    if (!m_bus->waitForStarted(5000))
        return fail(QStringLiteral("dbus-daemon did not start: ") + m_bus->errorString());
    // Waits up to 5 s for a whole line and stops early if the daemon exits. When no line has
    // arrived, the read yields an empty address and start() fails with the daemon's standard
    // error.
    const QDeadlineTimer busDeadline(5000);
    while (!m_bus->canReadLine() && !busDeadline.hasExpired() && m_bus->state() == QProcess::Running)
        m_bus->waitForReadyRead(200);
    m_address = QString::fromUtf8(m_bus->readLine()).trimmed();
    if (m_address.isEmpty())
        return fail(
            QStringLiteral("dbus-daemon printed no address: ") + QString::fromUtf8(m_bus->readAllStandardError()));

    // The keyring daemon inherits this environment, with the private bus and all home and XDG
    // folders redirected into the temporary folder. GNOME_KEYRING_CONTROL is removed so that no
    // inherited control setting applies.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    environment.insert(QStringLiteral("HOME"), root + u"/home");
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + u"/home/.local/share");
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + u"/home/.config");
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + u"/run");
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    m_keyring = std::make_unique<QProcess>();
    m_keyring->setProcessEnvironment(environment);
    // --unlock has the daemon read a password from standard input, --components=secrets limits it
    // to the Secret Service, and --foreground keeps it a child process.
    m_keyring->start(keyringDaemon,
        {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets"),
            QStringLiteral("--control-directory=") + root + u"/run/keyring"});
    if (!m_keyring->waitForStarted(5000))
        return fail(QStringLiteral("gnome-keyring-daemon did not start: ") + m_keyring->errorString());
    // The password goes in on standard input; nothing runs an event loop here, so push it out.
    m_keyring->write("ivy-test-keyring-password\n");
    // Closing the write channel ends standard input after the single password line.
    m_keyring->waitForBytesWritten(3000);
    m_keyring->closeWriteChannel();

    // Polls every 50 ms for up to 10 s, and each poll may itself wait up to 3 s for dbus-send. A
    // daemon that exits during the wait ends it at once, with its standard error in the reason.
    const QDeadlineTimer keyringDeadline(10000);
    while (!secretServiceIsUp()) {
        if (keyringDeadline.hasExpired() || m_keyring->state() != QProcess::Running) {
            return fail(QStringLiteral("gnome-keyring-daemon did not offer the Secret Service: ")
                + QString::fromUtf8(m_keyring->readAllStandardError()));
        }
        QThread::msleep(50);
    }
    // The switch comes only after the service is up, so a failed start leaves this process's
    // session bus unchanged.
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_address.toUtf8());
    return true;
}

// Asks the bus's own D-Bus service whether any connection owns org.freedesktop.secrets; with
// --print-reply a yes shows up as "boolean true" in the output. A dbus-send that is missing, fails
// or takes longer than 3 s counts as not up.
bool PrivateKeyring::secretServiceIsUp() const
{
    QProcess ask;
    ask.start(QStringLiteral("dbus-send"),
        {QStringLiteral("--bus=") + m_address, QStringLiteral("--print-reply"),
            QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
            QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:org.freedesktop.secrets")});
    if (!ask.waitForFinished(3000))
        return false;
    return ask.readAllStandardOutput().contains("boolean true");
}
