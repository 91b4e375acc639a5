/*
 * Checks each vault call's arguments, then routes it to one process-wide backend and turns the
 * backend's KeychainResult into a bool or optional, plus an optional KeychainError. The backend
 * and the accessibility hint sit in a single VaultState guarded by one mutex. The backend is made
 * on first use, unless setBackend or a use*Backend call installed one earlier. The lock covers
 * only reading or swapping that state and is never held during a backend call, so a slow keychain
 * does not keep another thread from switching backends.
 */
#include "noteservice/auth/KeychainVault.h"

#include "noteservice/auth/MemoryKeychainBackend.h"
#include "noteservice/auth/SecretServiceKeychainBackend.h"

#include <QMutex>

namespace {

struct VaultState {
    QMutex mutex;
    std::shared_ptr<KeychainBackend> backend;
    QString accessibility;
};

VaultState &state()
{
    // A function-local static is built on the first call, and its construction is thread-safe;
    // every function in this file reaches the shared state through here.
    static VaultState vault;
    return vault;
}

bool missing(const QString &text)
{
    // isEmpty is true for both a null and an empty QString, so either one counts as missing.
    return text.isEmpty();
}

bool fail(KeychainError *error, int code, const QString &message)
{
    // A null error pointer is allowed; the failure is still reported through the false return.
    if (error) {
        error->code = code;
        error->message = message;
    }
    return false;
}

bool failMissingArgument(KeychainError *error)
{
    return fail(error, KeychainStatus::missingArgument, QStringLiteral("Missing service, account or password"));
}

bool check(const KeychainResult &result, KeychainError *error)
{
    if (result.ok())
        return true;
    // The backend's status and message pass through unchanged, so a Secret Service failure keeps
    // its QtKeychain code.
    return fail(error, result.status, result.message);
}

} // namespace

std::shared_ptr<KeychainBackend> KeychainVault::backend()
{
    VaultState &vault = state();
    QMutexLocker locker(&vault.mutex);
    // The choice is made once: after this, changing IVYNOTES_KEYCHAIN has no effect unless
    // setBackend replaces the backend.
    if (!vault.backend) {
        if (qEnvironmentVariable("IVYNOTES_KEYCHAIN") == u"memory")
            vault.backend = std::make_shared<MemoryKeychainBackend>();
        else
            vault.backend = SecretServiceKeychainBackend::shared();
    }
    // This returns a copy of the shared pointer, so a call in progress keeps its backend alive
    // even if another thread installs a different one meanwhile.
    return vault.backend;
}

void KeychainVault::setBackend(std::shared_ptr<KeychainBackend> backend)
{
    VaultState &vault = state();
    QMutexLocker locker(&vault.mutex);
    vault.backend = std::move(backend);
}

std::shared_ptr<MemoryKeychainBackend> KeychainVault::useMemoryBackend()
{
    auto memory = std::make_shared<MemoryKeychainBackend>();
    // The same instance is installed and returned, so a test's setWriteFailure on it affects the
    // vault's later writes.
    setBackend(memory);
    return memory;
}

void KeychainVault::useSecretServiceBackend()
{
    setBackend(SecretServiceKeychainBackend::shared());
}

QString KeychainVault::accessibilityType()
{
    VaultState &vault = state();
    QMutexLocker locker(&vault.mutex);
    return vault.accessibility;
}

void KeychainVault::setAccessibilityType(const QString &type)
{
    VaultState &vault = state();
    QMutexLocker locker(&vault.mutex);
    vault.accessibility = type;
}

std::optional<QString> KeychainVault::passwordForService(
    const QString &service, const QString &account, KeychainError *error)
{
    // Arguments are checked before backend() is called, so an incomplete call never creates the
    // default backend.
    if (missing(service) || missing(account)) {
        failMissingArgument(error);
        return std::nullopt;
    }
    const KeychainResult result = backend()->read(service, account);
    if (!check(result, error) || result.password.isEmpty())
        return std::nullopt;
    return result.password;
}

bool KeychainVault::setPassword(
    const QString &password, const QString &service, const QString &account, KeychainError *error)
{
    if (missing(password) || missing(service) || missing(account))
        return failMissingArgument(error);
    // The backends replace an existing item in one step, which is the delete-then-add of the
    // platform keychain without a moment in which the item is gone.
    return check(backend()->write(service, account, password, accessibilityType()), error);
}

bool KeychainVault::deletePassword(const QString &service, const QString &account, KeychainError *error)
{
    if (missing(service) || missing(account))
        return failMissingArgument(error);
    return check(backend()->remove(service, account), error);
}

std::optional<QStringList> KeychainVault::accountsForService(const QString &service, KeychainError *error)
{
    if (missing(service)) {
        failMissingArgument(error);
        return std::nullopt;
    }
    const KeychainResult result = backend()->list(service);
    if (!check(result, error))
        return std::nullopt;
    QStringList accounts;
    for (const KeychainItemKey &item : result.items)
        accounts.append(item.account);
    return accounts;
}

QList<KeychainItemKey> KeychainVault::allAccounts()
{
    // A null QString, unlike an empty one, asks the backend for the items of every service.
    const KeychainResult result = backend()->list(QString());
    return result.ok() ? result.items : QList<KeychainItemKey> {};
}
