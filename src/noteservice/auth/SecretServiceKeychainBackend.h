#pragma once

#include "noteservice/auth/KeychainBackend.h"

#include <QThread>

#include <functional>
#include <memory>

class QObject;

// The desktop keychain: QtKeychain over the Secret Service (gnome-keyring, KeePassXC, ...), found
// through the session bus named by DBUS_SESSION_BUS_ADDRESS. An item's QtKeychain service is the
// vault's service and its key the account; the password is stored as text.
//
// Threads: every QtKeychain job (and the libsecret calls beneath it) runs on one thread of this
// object's own, "ivy-keychain", whose event loop delivers the jobs' asynchronous answers.
// QtKeychain's job queue is not safe to share between threads, and this keeps libsecret on one
// GLib context. Callers on any other thread (the main thread, the session's work queue) post
// their request there and wait for the answer without running an event loop of their own: the
// keychain thread never waits on another thread, so the wait cannot deadlock, and no other work
// of the caller's thread runs re-entrantly in the middle of a keychain call.
//
// One per process (shared()), living until the process ends: QtKeychain's job queue and
// libsecret's connection stay bound to the thread that first used them, so a second keychain
// thread would never hear their answers.
class SecretServiceKeychainBackend final : public KeychainBackend
{
public:
    static std::shared_ptr<SecretServiceKeychainBackend> shared();
    ~SecretServiceKeychainBackend() override;
    SecretServiceKeychainBackend(const SecretServiceKeychainBackend &) = delete;
    SecretServiceKeychainBackend &operator=(const SecretServiceKeychainBackend &) = delete;

    KeychainResult read(const QString &service, const QString &account) override;
    KeychainResult write(
        const QString &service, const QString &account, const QString &password, const QString &accessibility) override;
    KeychainResult remove(const QString &service, const QString &account) override;
    KeychainResult list(const QString &service) override;

private:
    SecretServiceKeychainBackend();

    using Finish = std::function<void(const KeychainResult &)>;
    // Runs `start` on the keychain thread and waits until it calls its Finish argument.
    KeychainResult run(std::function<void(Finish)> start);

    QThread m_thread;
    QObject *m_context; // lives in m_thread
};
