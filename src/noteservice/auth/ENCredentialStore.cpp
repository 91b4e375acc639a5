/*
 * Keeps the note service's credential records by host in memory and mirrors them into one user
 * default. `archive` and `fromArchive` convert between the map and the byte form, and `save` and
 * `load` move that form to and from the default as Base64. Adding writes the keychain first;
 * adding and removing then save at once, while clearing leaves the default until the next save or
 * deleteDefault.
 */
#include "noteservice/auth/ENCredentialStore.h"

#include "platform/UserDefaults.h"

#include <QDataStream>
#include <QIODevice>

namespace {

const QString defaultsKeyText = QString::fromLatin1(ENCredentialStore::defaultsKey);
const QString storeKey = QStringLiteral("store");
// Checked together with the format number before anything else is read.
constexpr quint32 archiveMark = 0x49564352; // "IVCR"
constexpr quint32 archiveFormat = 1;

} // namespace

QByteArray ENCredentialStore::archive() const
{
    QVariantMap records;
    for (auto it = m_store.cbegin(); it != m_store.cend(); ++it)
        records.insert(it.key(), it.value().archived());
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    // The stream version is fixed so that bytes written under one Qt release still read under a
    // later one.
    stream.setVersion(QDataStream::Qt_6_4);
    stream << archiveMark << archiveFormat << QVariantMap {{storeKey, records}};
    return bytes;
}

std::optional<ENCredentialStore> ENCredentialStore::fromArchive(const QByteArray &archive)
{
    QDataStream stream(archive);
    stream.setVersion(QDataStream::Qt_6_4);
    quint32 mark = 0;
    quint32 format = 0;
    stream >> mark >> format;
    if (stream.status() != QDataStream::Ok || mark != archiveMark || format != archiveFormat)
        return std::nullopt;
    QVariantMap root;
    stream >> root;
    // Trailing bytes after the map make the whole archive unreadable.
    if (stream.status() != QDataStream::Ok || !stream.atEnd())
        return std::nullopt;
    const QVariant records = root.value(storeKey);
    if (records.typeId() != QMetaType::QVariantMap)
        return std::nullopt;

    ENCredentialStore store;
    const QVariantMap map = records.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        if (it.value().typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        std::optional<ENCredentials> credentials = ENCredentials::fromArchived(it.value().toMap());
        // A record filed under a key other than its own host rejects the whole store, not just
        // that record.
        if (!credentials || credentials->host() != it.key())
            return std::nullopt;
        store.m_store.insert(it.key(), *credentials);
    }
    return store;
}

std::optional<ENCredentialStore> ENCredentialStore::load()
{
    const QVariant stored = UserDefaults::value(defaultsKeyText);
    // Anything other than a string, including an absent default, reads as no store.
    if (stored.typeId() != QMetaType::QString)
        return std::nullopt;
    const auto decoded
        = QByteArray::fromBase64Encoding(stored.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return fromArchive(*decoded);
}

void ENCredentialStore::save() const
{
    UserDefaults::setValue(defaultsKeyText, QString::fromLatin1(archive().toBase64()));
}

void ENCredentialStore::deleteDefault()
{
    UserDefaults::remove(defaultsKeyText);
}

bool ENCredentialStore::addCredentials(const ENCredentials &credentials, KeychainError *error)
{
    // On a keychain failure, neither the map nor the default changes.
    if (!credentials.saveToKeychain(error))
        return false;
    // The record kept in memory holds no token either.
    m_store.insert(credentials.host(),
        ENCredentials(
            credentials.host(), credentials.edamUserId(), credentials.noteStoreUrl(), credentials.webApiUrlPrefix()));
    // Every add rewrites the whole archive.
    save();
    return true;
}

std::optional<ENCredentials> ENCredentialStore::credentialsForHost(const QString &host) const
{
    const auto found = m_store.constFind(host);
    if (found == m_store.cend())
        return std::nullopt;
    return found.value();
}

void ENCredentialStore::removeCredentials(const ENCredentials &credentials)
{
    credentials.deleteFromKeychain();
    m_store.remove(credentials.host());
    save();
}

void ENCredentialStore::clearAllCredentials()
{
    for (const ENCredentials &credentials : std::as_const(m_store))
        credentials.deleteFromKeychain();
    // The default still holds the old records until `save` or `deleteDefault` runs.
    m_store.clear();
}
