/*
 * Describes one note-service host's credentials. The host, user id, note store URL and web API
 * prefix round-trip through a QVariantMap via archived and fromArchived, and that map never
 * carries the token. The token lives only in the keychain through KeychainVault, with the host as
 * service and edamUserId as account. A constructed object holds the token only until
 * saveToKeychain writes it. authenticationToken reads it back from the keychain on every call.
 */
#include "noteservice/auth/ENCredentials.h"

#include "noteservice/auth/AuthLog.h"

namespace {

const QString hostKey = QStringLiteral("host");
const QString userIdKey = QStringLiteral("edamUserId");
const QString noteStoreUrlKey = QStringLiteral("noteStoreUrl");
const QString webApiUrlPrefixKey = QStringLiteral("webApiUrlPrefix");

} // namespace

ENCredentials::ENCredentials(const QString &host, const QString &edamUserId, const QString &noteStoreUrl,
    const QString &webApiUrlPrefix, const QString &authenticationToken)
    : m_host(host)
    , m_edamUserId(edamUserId)
    , m_noteStoreUrl(noteStoreUrl)
    , m_webApiUrlPrefix(webApiUrlPrefix)
    , m_pendingToken(authenticationToken)
{ }

bool ENCredentials::saveToKeychain(KeychainError *error) const
{
    // A local error is used so the log line can report the failure even when the caller passes a
    // null `error`.
    KeychainError failure;
    if (KeychainVault::setPassword(m_pendingToken, m_host, m_edamUserId, &failure))
        return true;
    qCWarning(lcNoteServiceAuth).noquote() << "Error saving to keychain:" << failure.message << failure.code;
    if (error)
        *error = failure;
    return false;
}

bool ENCredentials::deleteFromKeychain(KeychainError *error) const
{
    return KeychainVault::deletePassword(m_host, m_edamUserId, error);
}

QString ENCredentials::authenticationToken() const
{
    KeychainError failure;
    // Nothing is cached: each call asks the keychain again, so a deleted item shows up at once as
    // a null QString.
    const std::optional<QString> token = KeychainVault::passwordForService(m_host, m_edamUserId, &failure);
    if (!token) {
        qCWarning(lcNoteServiceAuth).noquote() << "Error getting password from keychain:" << failure.message;
        return QString();
    }
    return *token;
}

QVariantMap ENCredentials::archived() const
{
    // The token is left out of the map.
    return {{hostKey, m_host}, {userIdKey, m_edamUserId}, {noteStoreUrlKey, m_noteStoreUrl},
        {webApiUrlPrefixKey, m_webApiUrlPrefix}};
}

std::optional<ENCredentials> ENCredentials::fromArchived(const QVariantMap &archive)
{
    // A missing key yields an invalid QVariant whose type is not QString, so any absent or
    // non-text field refuses the whole archive.
    for (const QString &key : {hostKey, userIdKey, noteStoreUrlKey, webApiUrlPrefixKey}) {
        if (archive.value(key).typeId() != QMetaType::QString)
            return std::nullopt;
    }
    // No token is passed, so the rebuilt object's pending token is empty.
    return ENCredentials(archive.value(hostKey).toString(), archive.value(userIdKey).toString(),
        archive.value(noteStoreUrlKey).toString(), archive.value(webApiUrlPrefixKey).toString());
}
