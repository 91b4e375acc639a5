#pragma once

#include "noteservice/auth/KeychainBackend.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A keychain failure: the keychain's status code (KeychainStatus) in the vault's own domain.
struct KeychainError {
    static constexpr const char *errorDomain = "KeychainVaultErrorDomain";

    QString domain = QString::fromLatin1(errorDomain);
    int code = KeychainStatus::otherError;
    QString message;
};

// Generic-password items identified by a service and an account; the password is text.
//
// Every operation reports failure through its return value and, when given, `error`. A call
// lacking its service, account or password (null or empty) fails with -1001 without reaching the
// keychain. Deleting a missing item is a failure with KeychainStatus::notFound.
//
// The items live in the desktop's Secret Service (SecretServiceKeychainBackend), or in memory
// when IVYNOTES_KEYCHAIN=memory is set or a test installs another backend.
//
// Threads: any. The calls are synchronous; see the backend for how they wait.
class KeychainVault
{
public:
    // The stored text; none when there is no item or its text is empty.
    static std::optional<QString> passwordForService(
        const QString &service, const QString &account, KeychainError *error = nullptr);
    // Replaces any item for the service and account.
    static bool setPassword(
        const QString &password, const QString &service, const QString &account, KeychainError *error = nullptr);
    static bool deletePassword(const QString &service, const QString &account, KeychainError *error = nullptr);
    static std::optional<QStringList> accountsForService(const QString &service, KeychainError *error = nullptr);
    // Every item this keychain holds for any service (empty on failure).
    static QList<KeychainItemKey> allAccounts();

    // A class the backend may apply to items it adds; none unless set. The Secret Service has no
    // such classes and ignores it.
    static QString accessibilityType();
    static void setAccessibilityType(const QString &type);

    static std::shared_ptr<KeychainBackend> backend();
    static void setBackend(std::shared_ptr<KeychainBackend> backend);
    // A fresh in-memory keychain, returned for tests that want to inject failures.
    static std::shared_ptr<class MemoryKeychainBackend> useMemoryBackend();
    static void useSecretServiceBackend();
};
