#pragma once

#include <QList>
#include <QString>

// The status codes of keychain operations. They follow QtKeychain's error numbers, so a Secret
// Service failure keeps the code the keychain gave it; -1001 is the vault's own refusal of a call
// that lacks its service, account or password.
namespace KeychainStatus {
constexpr int success = 0;
constexpr int notFound = 1; // no item for the service and account (also when deleting one)
constexpr int couldNotDelete = 2;
constexpr int accessDeniedByUser = 3;
constexpr int accessDenied = 4;
constexpr int noBackendAvailable = 5;
constexpr int notImplemented = 6;
constexpr int otherError = 7;
constexpr int missingArgument = -1001;
} // namespace KeychainStatus

// One generic-password item's identity.
struct KeychainItemKey {
    QString service;
    QString account;
    bool operator==(const KeychainItemKey &) const = default;
};

struct KeychainResult {
    int status = KeychainStatus::otherError;
    QString message; // the keychain's own words on a failure; never holds a password
    QString password; // read
    QList<KeychainItemKey> items; // list
    bool ok() const { return status == KeychainStatus::success; }
};

// Where KeychainVault keeps its items: the desktop's Secret Service, or memory for unit tests.
// Every operation is synchronous and may be called from any thread.
class KeychainBackend
{
public:
    virtual ~KeychainBackend() = default;
    // notFound when there is no item.
    virtual KeychainResult read(const QString &service, const QString &account) = 0;
    // Replaces any item for the service and account. `accessibility` is a hint a backend may ignore.
    virtual KeychainResult write(
        const QString &service, const QString &account, const QString &password, const QString &accessibility)
        = 0;
    // notFound when there was no item to delete.
    virtual KeychainResult remove(const QString &service, const QString &account) = 0;
    // The items of `service`, or of every service when `service` is null.
    virtual KeychainResult list(const QString &service) = 0;
};
