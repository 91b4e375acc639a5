// The keychain contract, run against the in-memory keychain and against a real Secret Service
// (gnome-keyring-daemon on a private D-Bus session bus started by the test).
#include "PrivateKeyring.h"

#include "noteservice/auth/KeychainVault.h"
#include "noteservice/auth/MemoryKeychainBackend.h"
#include "noteservice/auth/SecretServiceKeychainBackend.h"
#include "platform/SerialWorkQueue.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <atomic>
#include <ostream>

namespace {

// The backend each parameterised test runs against.
enum class Backend { memory, secretService };

// Lets gtest print the parameter by name in failure messages rather than as raw bytes.
void PrintTo(Backend backend, std::ostream *out)
{
    *out << (backend == Backend::memory ? "memory" : "Secret Service");
}

// The result of the first attempt is kept in statics. Later calls return the same keyring, or null
// with the same reason, and never retry a failed start.
PrivateKeyring *sharedKeyring(QString *why)
{
    // Started once for the whole run, before this process opens any D-Bus connection.
    static std::unique_ptr<PrivateKeyring> keyring;
    static QString failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        keyring = std::make_unique<PrivateKeyring>();
        if (!keyring->start()) {
            failure = keyring->why();
            // After a failed start the object is dropped, so the null pointer itself tells callers
            // there is no keyring.
            keyring.reset();
        }
    }
    *why = failure;
    return keyring.get();
}

class KeychainVaultTest : public ::testing::TestWithParam<Backend>
{
protected:
    void SetUp() override
    {
        if (GetParam() == Backend::memory) {
            KeychainVault::useMemoryBackend();
            return;
        }
        QString why;
        // Secret Service cases are skipped, not failed, when no private keyring could be started.
        if (!sharedKeyring(&why))
            GTEST_SKIP() << "no private Secret Service on this machine: " << why.toStdString();
        KeychainVault::useSecretServiceBackend();
        // Each test gets services of its own: the keyring lives for the whole run.
        static int run = 0;
        // The keyring keeps its items across tests, so each test gets its own prefix ("test1.",
        // "test2.", …). This stops items from earlier tests from showing up in lookups and account
        // lists. The memory backend leaves the prefix empty.
        m_prefix = QStringLiteral("test%1.").arg(++run);
    }

    // Always ends on the memory backend, whichever backend the test used.
    void TearDown() override { KeychainVault::useMemoryBackend(); }

    QString service(const char *name) const { return m_prefix + QString::fromUtf8(name); }

    QString m_prefix;
};

TEST_P(KeychainVaultTest, MissingArgumentsAreRefusedWithMinus1001)
{
    const QString none;
    const QString some = service("host");
    struct Case {
        QString password, service, account;
    };
    // Null password, null service, null account, and an empty but non-null password are all
    // refused the same way.
    for (const Case &c : {Case {none, some, some}, Case {some, none, some}, Case {some, some, none},
             Case {QStringLiteral(""), some, some}}) {
        KeychainError error;
        EXPECT_FALSE(KeychainVault::setPassword(c.password, c.service, c.account, &error));
        EXPECT_EQ(error.code, -1001);
        EXPECT_EQ(error.domain, QString::fromLatin1(KeychainError::errorDomain));
    }
    KeychainError readError;
    EXPECT_FALSE(KeychainVault::passwordForService(none, some, &readError));
    EXPECT_EQ(readError.code, -1001);
    KeychainError deleteError;
    EXPECT_FALSE(KeychainVault::deletePassword(some, none, &deleteError));
    EXPECT_EQ(deleteError.code, -1001);
}

TEST_P(KeychainVaultTest, WriteReadReplaceDelete)
{
    const QString host = service("www.example.com");
    const QString account = QStringLiteral("1234");
    KeychainError error;
    // A read before any write fails with the not-found status, not the -1001 argument error.
    EXPECT_FALSE(KeychainVault::passwordForService(host, account, &error));
    EXPECT_EQ(error.code, KeychainStatus::notFound);

    // The value includes non-ASCII characters, which must come back unchanged.
    ASSERT_TRUE(KeychainVault::setPassword(QStringLiteral("S=s1:U=1:E=ab\u00e9\u4e2d"), host, account, &error))
        << error.message.toStdString();
    EXPECT_EQ(KeychainVault::passwordForService(host, account), QStringLiteral("S=s1:U=1:E=ab\u00e9\u4e2d"));

    // A second write replaces the item; another account of the same service is separate.
    ASSERT_TRUE(KeychainVault::setPassword(QStringLiteral("second"), host, account));
    ASSERT_TRUE(KeychainVault::setPassword(QStringLiteral("other"), host, QStringLiteral("5678")));
    EXPECT_EQ(KeychainVault::passwordForService(host, account), QStringLiteral("second"));
    EXPECT_EQ(KeychainVault::passwordForService(host, QStringLiteral("5678")), QStringLiteral("other"));
    // Items are kept apart by service as well as by account.
    EXPECT_FALSE(KeychainVault::passwordForService(service("elsewhere"), account));

    EXPECT_TRUE(KeychainVault::deletePassword(host, account, &error));
    EXPECT_FALSE(KeychainVault::passwordForService(host, account));
    EXPECT_EQ(KeychainVault::passwordForService(host, QStringLiteral("5678")), QStringLiteral("other"));

    // Deleting what is not there is a failure with the not-found status.
    KeychainError deleteError;
    EXPECT_FALSE(KeychainVault::deletePassword(host, account, &deleteError));
    EXPECT_EQ(deleteError.code, KeychainStatus::notFound);
}

TEST_P(KeychainVaultTest, ListsAccountsPerService)
{
    const QString first = service("first.example.com");
    const QString second = service("second.example.com");
    ASSERT_TRUE(KeychainVault::setPassword(QStringLiteral("a"), first, QStringLiteral("1")));
    ASSERT_TRUE(KeychainVault::setPassword(QStringLiteral("b"), first, QStringLiteral("2")));
    ASSERT_TRUE(KeychainVault::setPassword(QStringLiteral("c"), second, QStringLiteral("3")));

    std::optional<QStringList> accounts = KeychainVault::accountsForService(first);
    ASSERT_TRUE(accounts);
    accounts->sort();
    EXPECT_EQ(*accounts, QStringList({QStringLiteral("1"), QStringLiteral("2")}));
    // An unknown service gives an engaged, empty list rather than a failure.
    EXPECT_EQ(KeychainVault::accountsForService(service("nobody")), QStringList());

    // Checked with contains, because items from other tests can also be listed.
    const QList<KeychainItemKey> all = KeychainVault::allAccounts();
    EXPECT_TRUE(all.contains(KeychainItemKey {first, QStringLiteral("2")}));
    EXPECT_TRUE(all.contains(KeychainItemKey {second, QStringLiteral("3")}));
}

// The session reads the token on its work queue while the main thread signs in or out: calls from
// both threads at once must all be answered correctly.
TEST_P(KeychainVaultTest, CallsFromTheWorkQueueAndTheMainThreadInterleave)
{
    const QString host = service("threads.example.com");
    ASSERT_TRUE(KeychainVault::setPassword(QStringLiteral("token"), host, QStringLiteral("1")));
    // Atomic because it is incremented on the queue's thread and read on this one.
    std::atomic<int> workerReads {0};
    {
        // The check after this block expects all ten queued reads to have run once the queue goes
        // out of scope. The writes go to account "2", so every read of account "1" should still
        // see "token".
        SerialWorkQueue queue(QStringLiteral("test-queue"));
        for (int i = 0; i < 10; ++i) {
            queue.async([&] {
                if (KeychainVault::passwordForService(host, QStringLiteral("1")) == QStringLiteral("token"))
                    ++workerReads;
            });
        }
        for (int i = 0; i < 10; ++i)
            EXPECT_TRUE(KeychainVault::setPassword(QStringLiteral("other%1").arg(i), host, QStringLiteral("2")));
    }
    EXPECT_EQ(workerReads, 10);
    // The last of the ten writes replaces the earlier ones.
    EXPECT_EQ(KeychainVault::passwordForService(host, QStringLiteral("2")), QStringLiteral("other9"));
}

// Gives the instances readable suffixes, Memory and SecretService, instead of index numbers.
INSTANTIATE_TEST_SUITE_P(Backends, KeychainVaultTest, ::testing::Values(Backend::memory, Backend::secretService),
    [](const auto &info) { return std::string(info.param == Backend::memory ? "Memory" : "SecretService"); });

// The item is really in the desktop keyring, where other Secret Service clients see it.
TEST(SecretServiceKeychain, ItemIsVisibleToOtherSecretServiceClients)
{
    QString why;
    if (!sharedKeyring(&why))
        GTEST_SKIP() << "no private Secret Service on this machine: " << why.toStdString();
    KeychainVault::useSecretServiceBackend();
    ASSERT_TRUE(KeychainVault::setPassword(
        QStringLiteral("visible-token"), QStringLiteral("visible.example.com"), QStringLiteral("42")));
    QProcess lookup;
    // secret-tool looks the item up by the attributes "server" and "user", so the vault must store
    // service and account under those names.
    lookup.start(QStringLiteral("secret-tool"),
        {QStringLiteral("lookup"), QStringLiteral("server"), QStringLiteral("visible.example.com"),
            QStringLiteral("user"), QStringLiteral("42")});
    // Waits at most 10 seconds for the lookup to finish.
    ASSERT_TRUE(lookup.waitForFinished(10000));
    EXPECT_EQ(lookup.readAllStandardOutput().trimmed(), "visible-token");
    // This test has no fixture, so it puts the memory backend back itself. A failed ASSERT above
    // returns before this line.
    KeychainVault::useMemoryBackend();
}

} // namespace
