/*
 * Keeps items in a QMap keyed by (service, account) behind one mutex, which each operation holds
 * for its whole run. Results carry the same KeychainStatus codes as the Secret Service backend.
 * The failure set through setWriteFailure is checked before anything is stored, so a failed write
 * leaves the previous item in place.
 */
#include "noteservice/auth/MemoryKeychainBackend.h"

namespace {

KeychainResult succeeded()
{
    KeychainResult result;
    result.status = KeychainStatus::success;
    return result;
}

KeychainResult failed(int status, const QString &message)
{
    KeychainResult result;
    result.status = status;
    result.message = message;
    return result;
}

} // namespace

KeychainResult MemoryKeychainBackend::read(const QString &service, const QString &account)
{
    QMutexLocker locker(&m_mutex);
    const auto found = m_items.constFind({service, account});
    if (found == m_items.cend())
        return failed(KeychainStatus::notFound, QStringLiteral("Entry not found"));
    KeychainResult result = succeeded();
    result.password = found.value();
    return result;
}

KeychainResult MemoryKeychainBackend::write(
    const QString &service, const QString &account, const QString &password, const QString &accessibility)
{
    Q_UNUSED(accessibility)
    QMutexLocker locker(&m_mutex);
    if (m_writeFailure != KeychainStatus::success)
        return failed(m_writeFailure, QStringLiteral("Writing to the keychain failed"));
    // QMap::insert overwrites the value of an existing key, which is what makes a write replace an
    // item.
    m_items.insert({service, account}, password);
    return succeeded();
}

KeychainResult MemoryKeychainBackend::remove(const QString &service, const QString &account)
{
    QMutexLocker locker(&m_mutex);
    // QMap::remove returns how many entries it removed; 0 means there was nothing stored for this
    // pair.
    if (m_items.remove({service, account}) == 0)
        return failed(KeychainStatus::notFound, QStringLiteral("Entry not found"));
    return succeeded();
}

KeychainResult MemoryKeychainBackend::list(const QString &service)
{
    QMutexLocker locker(&m_mutex);
    KeychainResult result = succeeded();
    // The map is ordered by service and then by account, so the list comes out in that order:
    // ("a","z") comes before ("b","a").
    for (auto it = m_items.cbegin(); it != m_items.cend(); ++it) {
        // A null service matches every item; an empty but non-null one matches only items stored
        // under an empty service.
        if (service.isNull() || it.key().first == service)
            result.items.append({it.key().first, it.key().second});
    }
    return result;
}

void MemoryKeychainBackend::setWriteFailure(int status)
{
    QMutexLocker locker(&m_mutex);
    m_writeFailure = status;
}
