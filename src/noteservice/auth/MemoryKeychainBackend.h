#pragma once

#include "noteservice/auth/KeychainBackend.h"

#include <QMap>
#include <QMutex>
#include <QPair>

// A keychain that lives in memory, for unit tests (and IVYNOTES_KEYCHAIN=memory). Behaves like
// the Secret Service one: same status codes, a write replaces, a delete of nothing is notFound.
// Threads: any (one lock).
class MemoryKeychainBackend final : public KeychainBackend
{
public:
    KeychainResult read(const QString &service, const QString &account) override;
    KeychainResult write(
        const QString &service, const QString &account, const QString &password, const QString &accessibility) override;
    KeychainResult remove(const QString &service, const QString &account) override;
    KeychainResult list(const QString &service) override;

    // Tests: make every later write fail with `status` (success restores normal writes).
    void setWriteFailure(int status);

private:
    QMutex m_mutex;
    QMap<QPair<QString, QString>, QString> m_items;
    int m_writeFailure = KeychainStatus::success;
};
