/*
 * Checks ENCredentialStore, which keeps credential records in a user default as an archive while
 * authentication tokens go to KeychainVault, keyed by host and user id. Each test points Paths at
 * a fresh temporary data folder and switches the keychain to its in-memory backend, so settings
 * and tokens start empty. The tests round-trip records through load(), remove and clear them, and
 * feed damaged defaults to load() and to an EvernoteSession. An unreadable archive counts as
 * absent, and the session replaces it with an empty store.
 */
#include "noteservice/auth/ENCredentialStore.h"
#include "noteservice/auth/EvernoteSession.h"
#include "noteservice/auth/KeychainVault.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QString credentialsKey = QString::fromLatin1(ENCredentialStore::defaultsKey);

// The note store and web API URLs are derived from the host. Without a token argument the token is
// empty; the first test compares a loaded record against such a value and checks the token
// separately.
ENCredentials example(const char *host, const char *user, const char *token = "")
{
    const QString name = QString::fromLatin1(host);
    return ENCredentials(name, QString::fromLatin1(user), u"https://" + name + u"/edam/note/s1",
        u"https://" + name + u"/shard/s1/", QString::fromLatin1(token));
}

class CredentialStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // QTemporaryDir can fail to create its folder; the assertion stops the test before Paths
        // points at nothing.
        ASSERT_TRUE(m_data.isValid());
        Paths::setDataDirectory(m_data.path());
        // Tokens go to memory, not the system keychain, and both the store and sessions in these
        // tests see the same backend.
        KeychainVault::useMemoryBackend();
    }

    QTemporaryDir m_data;
};

TEST_F(CredentialStoreTest, RecordsRoundTripThroughTheUserDefaultAndTokensStayInTheKeychain)
{
    ENCredentialStore store;
    ASSERT_TRUE(store.addCredentials(example("www.example.com", "17", "S=s1:U=11:secret-token")));
    ASSERT_TRUE(store.addCredentials(example("127.0.0.1:8443", "2", "S=s2:U=2:other-token")));

    const std::optional<ENCredentialStore> loaded = ENCredentialStore::load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(
        loaded->store().keys(), QStringList({QStringLiteral("127.0.0.1:8443"), QStringLiteral("www.example.com")}));
    const std::optional<ENCredentials> record = loaded->credentialsForHost(QStringLiteral("www.example.com"));
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, example("www.example.com", "17"));
    // The record compares equal to one built without a token, yet the token is still read back,
    // from the keychain entry for host and user id.
    EXPECT_EQ(record->authenticationToken(), QStringLiteral("S=s1:U=11:secret-token"));
    EXPECT_EQ(KeychainVault::passwordForService(QStringLiteral("127.0.0.1:8443"), QStringLiteral("2")),
        QStringLiteral("S=s2:U=2:other-token"));

    QFile settings(Paths::settingsFile());
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly));
    const QByteArray text = settings.readAll();
    EXPECT_TRUE(text.contains(credentialsKey.toLatin1()));
    // The settings file names the credentials key but holds the token neither there nor in the
    // archive itself.
    EXPECT_FALSE(text.contains("secret-token"));
    EXPECT_FALSE(loaded->archive().contains("secret-token"));
}

TEST_F(CredentialStoreTest, RemovingAndClearingCredentials)
{
    ENCredentialStore store;
    ASSERT_TRUE(store.addCredentials(example("a.example.com", "1", "ta")));
    ASSERT_TRUE(store.addCredentials(example("b.example.com", "2", "tb")));

    // Removing deletes the keychain entry and saves the store at once, as the fresh load() shows.
    store.removeCredentials(example("a.example.com", "1"));
    EXPECT_FALSE(KeychainVault::passwordForService(QStringLiteral("a.example.com"), QStringLiteral("1")));
    EXPECT_FALSE(ENCredentialStore::load()->credentialsForHost(QStringLiteral("a.example.com"))); // saved

    // Clearing empties the store in memory and the keychain but does not write the default, so a
    // fresh load still finds b's record.
    store.clearAllCredentials();
    EXPECT_TRUE(store.store().isEmpty());
    EXPECT_TRUE(KeychainVault::allAccounts().isEmpty());
    EXPECT_TRUE(ENCredentialStore::load()->credentialsForHost(QStringLiteral("b.example.com"))); // not saved

    // After deleteDefault, load() returns nullopt, which tells an absent default apart from an
    // empty store.
    ENCredentialStore::deleteDefault();
    EXPECT_FALSE(UserDefaults::contains(credentialsKey));
    EXPECT_FALSE(ENCredentialStore::load());
}

// Whatever lies in the default, a store that cannot be read whole counts as absent, and a session
// created over it starts from an empty store that it saves in its place.
TEST_F(CredentialStoreTest, UnreadableDefaultIsTreatedAsAbsentAndReplaced)
{
    ENCredentialStore good;
    ASSERT_TRUE(good.addCredentials(example("www.example.com", "17", "t")));
    const QByteArray archive = good.archive();

    QByteArray wrongMark = archive;
    // Flips one bit of the first byte so the archive's leading mark no longer matches.
    wrongMark[0] = char(wrongMark[0] ^ 0x20);
    QByteArray missingField;
    {
        // Builds a stream with correct framing whose only record lacks noteStoreUrl, so reading
        // fails on content, not on layout; the stream version is pinned so the bytes do not depend
        // on the Qt in use.
        QDataStream stream(&missingField, QIODevice::WriteOnly);
        stream.setVersion(QDataStream::Qt_6_4);
        QVariantMap record = example("h", "1").archived();
        record.remove(QStringLiteral("noteStoreUrl"));
        stream << quint32(0x49564352) << quint32(1)
               << QVariantMap {{QStringLiteral("store"), QVariantMap {{QStringLiteral("h"), record}}}};
    }
    // Damage of every kind: text that is not Base64, Base64 of arbitrary bytes, an archive short
    // by 3 bytes or with one extra byte, a wrong mark, a missing field, raw bytes instead of
    // Base64 text, and an integer.
    const QVariant damaged[] = {
        QStringLiteral("not base64 at all!"),
        QString::fromLatin1(QByteArray("random bytes, no archive").toBase64()),
        QString::fromLatin1(archive.left(archive.size() - 3).toBase64()),
        QString::fromLatin1(QByteArray(archive + "x").toBase64()),
        QString::fromLatin1(wrongMark.toBase64()),
        QString::fromLatin1(missingField.toBase64()),
        QVariant(archive), // raw bytes rather than Base64 text
        QVariant(42),
    };
    for (const QVariant &value : damaged) {
        SCOPED_TRACE(value.toString().toStdString());
        UserDefaults::setValue(credentialsKey, value);
        EXPECT_FALSE(ENCredentialStore::load());
        // Setting the host on a new session is what replaces the unreadable default: afterwards
        // load() succeeds with an empty store.
        EvernoteSession session;
        session.setHost(QStringLiteral("www.example.com"), QStringLiteral("ivynt"), QStringLiteral("0123456789abcdef"));
        EXPECT_FALSE(session.isAuthenticated());
        const std::optional<ENCredentialStore> replaced = ENCredentialStore::load();
        ASSERT_TRUE(replaced);
        EXPECT_TRUE(replaced->store().isEmpty());
    }
}

// A token lost from the keychain signs the user out but keeps the archived record, which the next
// sign-in replaces.
TEST_F(CredentialStoreTest, MissingKeychainItemMeansSignedOutWithTheRecordKept)
{
    ENCredentialStore store;
    ASSERT_TRUE(store.addCredentials(example("www.example.com", "17", "t")));
    // Only the keychain token is deleted; the archived record stays.
    ASSERT_TRUE(KeychainVault::deletePassword(QStringLiteral("www.example.com"), QStringLiteral("17")));

    EvernoteSession session;
    session.setHost(QStringLiteral("www.example.com"), QStringLiteral("ivynt"), QStringLiteral("0123456789abcdef"));
    EXPECT_FALSE(session.isAuthenticated());
    EXPECT_TRUE(session.authenticationToken().isEmpty());
    // The record remains reachable and gives the note store URL although the session is not
    // authenticated.
    ASSERT_TRUE(session.credentials());
    EXPECT_EQ(session.noteStoreUrl(), QStringLiteral("https://www.example.com/edam/note/s1"));
    EXPECT_TRUE(ENCredentialStore::load()->credentialsForHost(QStringLiteral("www.example.com")));
}

} // namespace
