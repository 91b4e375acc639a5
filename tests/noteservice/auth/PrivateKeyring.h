#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private Secret Service for tests: a D-Bus session bus of its own (dbus-daemon with a minimal
// configuration, so nothing on the machine gets activated on it) and a gnome-keyring-daemon on it
// whose login keyring lives in a temporary folder, created and unlocked with a password given on
// standard input. The user's own keyring is never touched.
//
// start() sets DBUS_SESSION_BUS_ADDRESS of this process to the private bus, so call it before the
// process makes any D-Bus connection. The destructor stops both daemons.
class PrivateKeyring
{
public:
    PrivateKeyring() = default;
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring &) = delete;
    PrivateKeyring &operator=(const PrivateKeyring &) = delete;

    // False, with why() set, when a daemon cannot start on this machine.
    bool start();
    QString why() const { return m_why; }
    QString busAddress() const { return m_address; }

private:
    bool fail(const QString &why);
    bool secretServiceIsUp() const;

    QTemporaryDir m_folder;
    std::unique_ptr<QProcess> m_bus;
    std::unique_ptr<QProcess> m_keyring;
    QString m_address;
    QString m_why;
};
