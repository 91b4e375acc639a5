#pragma once

#include "noteservice/auth/ENCredentials.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

// The credential records of every note-service host, kept as one archive in the user default
// "EvernoteCredentials": a QDataStream of {"store": {host: record}} (records as
// ENCredentials::archived gives them) behind a format mark, written as Base64 text. Tokens stay
// in the keychain; the archive never holds one.
//
// A value type; threads: any (the caller serialises access to one store).
class ENCredentialStore
{
public:
    static constexpr const char *defaultsKey = "EvernoteCredentials";

    // The archived store; none when the default is absent or unreadable (any damage makes the whole
    // archive unreadable).
    static std::optional<ENCredentialStore> load();
    // Writes the archive into the user default (flushed at once).
    void save() const;
    // Removes the user default.
    static void deleteDefault();

    // Keychain first, then the record and `save`. Unlike a record whose token never reached the
    // keychain, a failed keychain write stores nothing and answers false.
    bool addCredentials(const ENCredentials &credentials, KeychainError *error = nullptr);
    std::optional<ENCredentials> credentialsForHost(const QString &host) const;
    // Deletes the keychain item, drops the record, `save`.
    void removeCredentials(const ENCredentials &credentials);
    // Deletes every record's keychain item and empties the store, without saving.
    void clearAllCredentials();

    const QMap<QString, ENCredentials> &store() const { return m_store; }

    QByteArray archive() const;
    static std::optional<ENCredentialStore> fromArchive(const QByteArray &archive);

private:
    QMap<QString, ENCredentials> m_store;
};
