#pragma once

#include "noteservice/auth/KeychainVault.h"

#include <QString>
#include <QVariantMap>

#include <optional>

// The credentials for one note-service host. The record (host, user id, note store URL, web API
// prefix) is archived in the user defaults; the authentication token never is: it is the password
// of the keychain item with service = host and account = edamUserId, read afresh on every request.
//
// A value type; threads: any (the keychain calls are synchronous).
class ENCredentials
{
public:
    ENCredentials() = default;
    // `authenticationToken` is only held until saveToKeychain, never archived.
    ENCredentials(const QString &host, const QString &edamUserId, const QString &noteStoreUrl,
        const QString &webApiUrlPrefix, const QString &authenticationToken = QString());

    const QString &host() const { return m_host; }
    const QString &edamUserId() const { return m_edamUserId; }
    const QString &noteStoreUrl() const { return m_noteStoreUrl; }
    const QString &webApiUrlPrefix() const { return m_webApiUrlPrefix; }

    // Stores the token given at construction. On failure logs "Error saving to keychain: <error>
    // <code>" and answers false.
    bool saveToKeychain(KeychainError *error = nullptr) const;
    bool deleteFromKeychain(KeychainError *error = nullptr) const;
    // Reads the keychain; a null QString (and the log line "Error getting password from keychain:
    // <error>") when there is no readable token.
    QString authenticationToken() const;

    QVariantMap archived() const;
    // None unless every archived field is present as text.
    static std::optional<ENCredentials> fromArchived(const QVariantMap &archive);

    bool operator==(const ENCredentials &other) const
    {
        return m_host == other.m_host && m_edamUserId == other.m_edamUserId && m_noteStoreUrl == other.m_noteStoreUrl
            && m_webApiUrlPrefix == other.m_webApiUrlPrefix;
    }

private:
    QString m_host;
    QString m_edamUserId;
    QString m_noteStoreUrl;
    QString m_webApiUrlPrefix;
    QString m_pendingToken;
};
