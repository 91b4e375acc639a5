// The sign-in end to end against the stand-in note service (HTTPS on 127.0.0.1, signatures
// checked), with a "browser" that follows the authorisation page's redirect to the callback URL
// and hands it to the session, as the application's URL-scheme handler does.
#include "noteservice/auth/EvernoteSession.h"
#include "noteservice/auth/GCOAuth.h"
#include "noteservice/auth/KeychainVault.h"
#include "noteservice/auth/MemoryKeychainBackend.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "support/NoteStubProcess.h"

#include <QEventLoop>
#include <QFile>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

namespace {

// Tests search the raw settings file bytes for this key name to see that the record was written.
const QString credentialsKey = QString::fromLatin1(ENCredentialStore::defaultsKey);

// Every log line of the process while alive.
class LogCapture
{
public:
    // The handler is a lambda without captures so it converts to the plain function pointer
    // qInstallMessageHandler takes; hence the static storage. The mutex guards against messages
    // arriving from other threads, and the lines are cleared on construction, so one capture at a
    // time should be alive.
    LogCapture()
    {
        s_lines.clear();
        m_previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &message) {
            QMutexLocker locker(&s_mutex);
            s_lines.append(message);
        });
    }
    // Restores whichever handler was installed when this capture was made.
    ~LogCapture() { qInstallMessageHandler(m_previous); }
    QString text() const
    {
        QMutexLocker locker(&s_mutex);
        return s_lines.join(u'\n');
    }

private:
    static inline QMutex s_mutex;
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

// Opens the authorisation page the way a browser would, and hands the address the service
// redirects to (the callback URL) to the session. `follow` false: the user walks away.
class FakeBrowser
{
public:
    FakeBrowser(const QString &caFile)
        : m_caFile(caFile)
    { }

    // Returns the function the session calls to open the authorisation page. Each URL is recorded
    // and true is returned even when not following, so the session treats the page as opened and
    // keeps waiting.
    EvernoteSession::OpenURLFunction opener(EvernoteSession *session)
    {
        return [this, session](const QUrl &url) {
            opened.append(url);
            if (follow)
                visit(url, session);
            return true;
        };
    }

    // The callback URL the service sends the browser to for `page`, without handing it on.
    QUrl callbackFor(const QUrl &page)
    {
        // Runs a local event loop until the reply finishes; the result is an empty QUrl when no
        // Location header came back.
        QUrl location;
        QEventLoop loop;
        QNetworkReply *reply = get(page);
        QObject::connect(reply, &QNetworkReply::finished, &loop, [&] {
            location = QUrl::fromEncoded(reply->rawHeader("Location"));
            reply->deleteLater();
            loop.quit();
        });
        loop.exec();
        return location;
    }

    bool follow = true;
    QList<QUrl> opened;

private:
    QNetworkReply *get(const QUrl &url)
    {
        QNetworkRequest request(url);
        // Manual redirects keep the Location header in the reply instead of letting Qt follow it
        // to the custom-scheme callback.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // setCaCertificates replaces the CA list, so only certificates read from the given file
        // are trusted for these requests.
        tls.setCaCertificates(QSslCertificate::fromPath(m_caFile));
        request.setSslConfiguration(tls);
        return m_network.get(request);
    }

    void visit(const QUrl &url, EvernoteSession *session)
    {
        QNetworkReply *reply = get(url);
        // The reply is the connection context, so the lambda is dropped with it. The session
        // receives the callback asynchronously, only after the page request finishes.
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, session] {
            reply->deleteLater();
            // deleteLater only defers deletion, so the header is still readable here.
            session->handleOpenURL(QUrl::fromEncoded(reply->rawHeader("Location")));
        });
    }

    QString m_caFile;
    QNetworkAccessManager m_network;
};

// A completion that records every call.
struct Outcome {
    int calls = 0;
    std::optional<ENError> error;

    // The completion captures this, so the Outcome must outlive the session's use of it. Counting
    // calls, rather than keeping a flag, lets tests catch a completion that runs twice.
    NoteServiceSession::Completion completion()
    {
        return [this](const std::optional<ENError> &e) {
            ++calls;
            error = e;
        };
    }
    // Runs the event loop until the completion ran (or 20 s passed).
    bool wait()
    {
        // Polling every 5 ms also catches a completion that already ran before the loop started;
        // the 20000 ms timer ends the wait, and then wait() returns false.
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (calls > 0)
                loop.quit();
        });
        poll.start(5);
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
        return calls > 0;
    }
};

// Lets queued network replies and timers run for the given time.
void spinEventLoop(int milliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

QByteArray settingsBytes()
{
    QFile file(Paths::settingsFile());
    // A missing settings file reads as empty bytes.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A fresh data folder and an in-memory keychain per test; the session is declared to own its
// callback scheme.
class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        Paths::setDataDirectory(m_data.path());
        m_keychain = KeychainVault::useMemoryBackend();
        // The session refuses to sign in unless its callback scheme is among the declared ones;
        // en-ivynt is the one for consumer key ivynt.
        EvernoteSession::setDeclaredURLSchemes({QStringLiteral("x-ivynotes"), QStringLiteral("en-ivynt")});
    }

    // The declaration is static, so it is cleared to keep it out of other tests.
    void TearDown() override { EvernoteSession::setDeclaredURLSchemes({}); }

    std::unique_ptr<EvernoteSession> makeSession(const QString &host, const QString &caFile)
    {
        auto session = std::make_unique<EvernoteSession>();
        session->setHost(host, QStringLiteral("ivynt"), QStringLiteral("0123456789abcdef"));
        session->setCaFile(caFile);
        return session;
    }

    QTemporaryDir m_data;
    std::shared_ptr<MemoryKeychainBackend> m_keychain;
};

// Against the stand-in service, one per suite, reset before each test.
class SignInTest : public SessionTest
{
protected:
    // The stub process is started once for the suite, and each test resets its state and faults in
    // SetUp.
    static void SetUpTestSuite() { s_stub = new NoteStubProcess; }
    static void TearDownTestSuite()
    {
        delete s_stub;
        s_stub = nullptr;
    }

    void SetUp() override
    {
        SessionTest::SetUp();
        // If the process did not start, the assertion prints its error string and skips the test
        // body.
        ASSERT_TRUE(s_stub->isRunning()) << s_stub->errorString().toStdString();
        ASSERT_TRUE(s_stub->reset().ok());
        m_browser = std::make_unique<FakeBrowser>(s_stub->caFile());
        m_session = makeSession(s_stub->host(), s_stub->caFile());
        // The opener holds a raw pointer to this session; TearDown destroys the session before the
        // browser, so neither outlives what it points to.
        m_session->setOpenURLFunction(m_browser->opener(m_session.get()));
    }

    void TearDown() override
    {
        m_session.reset();
        m_browser.reset();
        SessionTest::TearDown();
    }

    // Signs in and waits; the error, if any.
    std::optional<ENError> signIn()
    {
        // authenticate, then wait; expecting exactly one call catches both a lost and a doubled
        // completion.
        Outcome outcome;
        m_session->authenticate(outcome.completion());
        EXPECT_TRUE(outcome.wait());
        EXPECT_EQ(outcome.calls, 1);
        return outcome.error;
    }

    void inject(const char *target, const QJsonObject &fault)
    {
        QJsonObject request = fault;
        // The target names the leg the fault applies to; the tests use request_token, authorize
        // and access_token.
        request.insert(QStringLiteral("target"), QString::fromLatin1(target));
        ASSERT_TRUE(s_stub->inject(request).ok());
    }

    static inline NoteStubProcess *s_stub = nullptr;
    std::unique_ptr<FakeBrowser> m_browser;
    std::unique_ptr<EvernoteSession> m_session;
};

TEST_F(SignInTest, SignInKeepsTheTokenInTheKeychainOnly)
{
    // Installed first so every message logged during the sign-in is captured.
    LogCapture log;
    ASSERT_FALSE(m_session->isAuthenticated());
    const std::optional<ENError> error = signIn();
    ASSERT_FALSE(error) << error->message.toStdString();

    ASSERT_EQ(m_browser->opened.size(), 1);
    EXPECT_TRUE(m_browser->opened.constFirst().toString().startsWith(
        QStringLiteral("https://%1/OAuth.action?oauth_token=").arg(s_stub->host())));
    EXPECT_TRUE(m_session->isAuthenticated());
    const QString token = m_session->authenticationToken();
    // The stub issues tokens of this form for user 1.
    EXPECT_TRUE(token.startsWith(u"S=s1:U=1:")) << token.toStdString();
    EXPECT_EQ(m_session->noteStoreUrl(), s_stub->noteStoreUrl());
    EXPECT_FALSE(m_session->webApiUrlPrefix().isEmpty());
    const std::optional<ENCredentials> credentials = m_session->credentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->host(), s_stub->host());
    EXPECT_EQ(credentials->edamUserId(), QStringLiteral("1"));
    // The token is stored under service host and account user id, the same keys the credential
    // store uses.
    EXPECT_EQ(KeychainVault::passwordForService(s_stub->host(), QStringLiteral("1")), token);

    // The record is in the settings file; the token is not, nor in any log line.
    const QByteArray settings = settingsBytes();
    EXPECT_TRUE(settings.contains(credentialsKey.toLatin1()));
    // The token must appear in no form: plain, percent-encoded or Base64.
    EXPECT_FALSE(settings.contains(token.toUtf8()));
    EXPECT_FALSE(settings.contains(QUrl::toPercentEncoding(token)));
    EXPECT_FALSE(settings.contains(token.toUtf8().toBase64()));
    EXPECT_FALSE(log.text().contains(token));

    // Both legs reached the service, and a signed-in session does not sign in again.
    const QJsonArray requests = s_stub->admin("GET", QStringLiteral("log")).array();
    // A full sign-in makes three requests: temporary credentials, the authorisation page opened by
    // the browser, and the access token.
    EXPECT_EQ(requests.size(), 3); // temporary credentials, authorisation page, access token
    Outcome again;
    m_session->authenticate(again.completion());
    // A signed-in session calls the completion before authenticate returns, with no event loop and
    // no new request, as the unchanged log count shows.
    EXPECT_EQ(again.calls, 1); // at once
    EXPECT_FALSE(again.error);
    EXPECT_EQ(s_stub->admin("GET", QStringLiteral("log")).array().size(), 3);

    // The credentials survive a restart: a new session over the same data folder and keychain.
    auto restarted = makeSession(s_stub->host(), s_stub->caFile());
    EXPECT_TRUE(restarted->isAuthenticated());
    EXPECT_EQ(restarted->noteStoreUrl(), s_stub->noteStoreUrl());
}

TEST_F(SignInTest, AccessAnswerWithoutWebApiPrefixFailsWithCode4AndStoresNothing)
{
    // The stub omits edam_webApiUrlPrefix from the access-token answer; the session rejects it
    // with code 4 and writes neither the keychain nor the default.
    inject("access_token",
        {{QStringLiteral("fault"), QStringLiteral("omit")},
            {QStringLiteral("names"), QJsonArray {QStringLiteral("edam_webApiUrlPrefix")}}});
    const std::optional<ENError> error = signIn();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 4);
    EXPECT_EQ(error->domain, QString::fromLatin1(ENError::errorDomain));
    EXPECT_FALSE(m_session->isAuthenticated());
    EXPECT_FALSE(m_session->credentials());
    EXPECT_TRUE(KeychainVault::allAccounts().isEmpty());
    // value_or an empty store lets the check hold whether or not a default was written.
    EXPECT_FALSE(ENCredentialStore::load().value_or(ENCredentialStore()).credentialsForHost(s_stub->host()));
    EXPECT_FALSE(m_session->isAuthorising());
}

TEST_F(SignInTest, ErrorStatusOnEitherLegFailsWithMinus3000AndIsLogged)
{
    // The same 500 fault is injected on each leg in turn, with a fresh log capture per leg.
    for (const char *leg : {"request_token", "access_token"}) {
        SCOPED_TRACE(leg);
        LogCapture log;
        inject(leg,
            {{QStringLiteral("fault"), QStringLiteral("status")}, {QStringLiteral("status"), 500},
                {QStringLiteral("body"), QStringLiteral("service trouble")}});
        const std::optional<ENError> error = signIn();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, -3000);
        EXPECT_TRUE(log.text().contains(u"Received error HTTP response code: 500"));
        EXPECT_TRUE(log.text().contains(u"service trouble"));
        EXPECT_FALSE(m_session->isAuthenticated());
        EXPECT_FALSE(m_session->isAuthorising());
    }
    // Neither the session nor the stub keeps anything from the failed attempts that would block
    // this one.
    EXPECT_FALSE(signIn()); // and the next attempt goes through
}

TEST_F(SignInTest, LogoutRemovesTheDefaultAndTheTokenAndASecondSignInStoresFreshCredentials)
{
    ASSERT_FALSE(signIn());
    const QString firstToken = m_session->authenticationToken();
    // Logout removes the default key itself, not just the record, and every keychain account.
    m_session->logout();
    EXPECT_FALSE(m_session->isAuthenticated());
    EXPECT_FALSE(UserDefaults::contains(credentialsKey));
    EXPECT_TRUE(KeychainVault::allAccounts().isEmpty());

    ASSERT_FALSE(signIn());
    EXPECT_TRUE(m_session->isAuthenticated());
    EXPECT_NE(m_session->authenticationToken(), firstToken);
    EXPECT_TRUE(ENCredentialStore::load().value_or(ENCredentialStore()).credentialsForHost(s_stub->host()));
}

// A sign-in abandoned in the browser must not block signing in: the next request starts over,
// the abandoned completion is told once, and the abandoned browser tab, finished late, changes
// nothing.
TEST_F(SignInTest, AbandonedSignInGivesWayToANewOne)
{
    // The browser records the page but never follows it, so the first sign-in stays pending with
    // isAuthorising true.
    m_browser->follow = false;
    Outcome abandoned;
    m_session->authenticate(abandoned.completion());
    // Polls up to 200 × 10 ms for the page to open, which happens only after the
    // temporary-credentials reply arrives.
    for (int i = 0; i < 200 && m_browser->opened.isEmpty(); ++i)
        spinEventLoop(10);
    ASSERT_EQ(m_browser->opened.size(), 1);
    EXPECT_TRUE(m_session->isAuthorising());
    EXPECT_EQ(abandoned.calls, 0);

    m_browser->follow = true;
    // Starting a new sign-in while one is pending ends the old one: its completion runs once, with
    // code 1.
    const std::optional<ENError> error = signIn();
    ASSERT_FALSE(error) << error->message.toStdString();
    EXPECT_TRUE(m_session->isAuthenticated());
    EXPECT_EQ(abandoned.calls, 1);
    ASSERT_TRUE(abandoned.error);
    EXPECT_EQ(abandoned.error->code, 1);

    // The first tab completes after all: its callback is consumed and ignored.
    const QString token = m_session->authenticationToken();
    // Fetches the first page's callback without handing it on, then hands it over by hand after
    // the new sign-in has finished.
    const QUrl lateCallback = m_browser->callbackFor(m_browser->opened.constFirst());
    ASSERT_TRUE(lateCallback.toString().startsWith(u"en-ivynt://response?"));
    // The URL matches the callback, so handleOpenURL claims it, but after the 50 ms spin the old
    // completion is still at one call and the token is unchanged.
    EXPECT_TRUE(m_session->handleOpenURL(lateCallback));
    spinEventLoop(50);
    EXPECT_EQ(abandoned.calls, 1);
    EXPECT_EQ(m_session->authenticationToken(), token);
}

TEST_F(SignInTest, DeclinedInTheBrowserOrCancelledEndsTheSignInWithAnError)
{
    // The stub's authorisation page declines, and the redirect it sends ends the sign-in with code
    // 1.
    inject("authorize", {{QStringLiteral("fault"), QStringLiteral("deny")}});
    std::optional<ENError> error = signIn();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1);

    m_browser->follow = false;
    Outcome cancelled;
    m_session->authenticate(cancelled.completion());
    // Waits for the second page to open (the declined sign-in opened the first), so the cancel
    // arrives in the middle of authorisation.
    for (int i = 0; i < 200 && m_browser->opened.size() < 2; ++i)
        spinEventLoop(10);
    // The completion runs before cancelAuthentication returns, as the immediate call count shows.
    m_session->cancelAuthentication();
    EXPECT_EQ(cancelled.calls, 1);
    ASSERT_TRUE(cancelled.error);
    EXPECT_EQ(cancelled.error->code, 1);
    EXPECT_FALSE(m_session->isAuthorising());
}

TEST_F(SignInTest, KeychainThatRefusesTheTokenFailsTheSignInAndArchivesNothing)
{
    // Keychain writes fail with accessDenied; the status is passed on in userInfo under
    // keychainStatus, and nothing is archived.
    m_keychain->setWriteFailure(KeychainStatus::accessDenied);
    LogCapture log;
    const std::optional<ENError> error = signIn();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1);
    EXPECT_EQ(error->userInfo.value(QStringLiteral("keychainStatus")).toInt(), KeychainStatus::accessDenied);
    EXPECT_TRUE(log.text().contains(u"Error saving to keychain:"));
    EXPECT_FALSE(m_session->credentials());
    EXPECT_FALSE(ENCredentialStore::load().value_or(ENCredentialStore()).credentialsForHost(s_stub->host()));
}

// Certificates are always checked: without the stand-in's CA the connection fails.
TEST_F(SignInTest, UntrustedCertificateFailsWithMinus3000)
{
    // With no CA file the stub's certificate is not trusted, the handshake fails on the first leg,
    // and the browser never opens a page.
    m_session->setCaFile(QString());
    const std::optional<ENError> error = signIn();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, -3000);
    EXPECT_EQ(
        error->userInfo.value(QStringLiteral("networkError")).toInt(), int(QNetworkReply::SslHandshakeFailedError));
    EXPECT_TRUE(m_browser->opened.isEmpty());
}

TEST_F(SessionTest, ConnectionRefusedFailsWithMinus3000)
{
    // Listening and then closing frees a port on which nothing listens, so the connection is
    // refused; no CA file is needed because TLS is never reached.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    auto session = makeSession(QStringLiteral("127.0.0.1:%1").arg(port), QString());
    Outcome outcome;
    session->authenticate(outcome.completion());
    ASSERT_TRUE(outcome.wait());
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, -3000);
    EXPECT_EQ(outcome.error->userInfo.value(QStringLiteral("networkError")).toInt(),
        int(QNetworkReply::ConnectionRefusedError));
}

TEST_F(SessionTest, ConfigurationErrorsStopTheSignInAtOnce)
{
    // Cases: empty key, placeholder key, placeholder secret, empty secret, and an undeclared
    // scheme. The scheme is declared in upper case, and the checks still accept it.
    const struct {
        const char *key, *secret;
        bool declared;
        const char *message;
    } cases[] = {
        {"", "0123456789abcdef", true, "Invalid EvernoteSession: Please use a valid consumerKey and consumerSecret."},
        {"your key", "0123456789abcdef", true, "Invalid EvernoteSession"},
        {"ivynt", "your secret", true, "Invalid EvernoteSession"},
        {"ivynt", "", true, "Invalid EvernoteSession"},
        {"ivynt", "0123456789abcdef", false, "Invalid EvernoteSession setup: Please declare the URL scheme en-ivynt"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EvernoteSession::setDeclaredURLSchemes(c.declared ? QStringList {QStringLiteral("EN-IVYNT")} : QStringList {});
        EvernoteSession session;
        session.setHost(QStringLiteral("127.0.0.1:1"), QString::fromLatin1(c.key), QString::fromLatin1(c.secret));
        bool opened = false;
        session.setOpenURLFunction([&](const QUrl &) { return opened = true; });
        Outcome outcome;
        session.authenticate(outcome.completion());
        // Configuration errors complete before authenticate returns, before any request to the
        // unreachable host.
        EXPECT_EQ(outcome.calls, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->code, 1);
        EXPECT_TRUE(outcome.error->message.startsWith(QString::fromLatin1(c.message)))
            << outcome.error->message.toStdString();
        EXPECT_FALSE(session.isAuthorising());
    }
}

TEST_F(SessionTest, HandleOpenURLConsumesOnlyTheCallback)
{
    auto session = makeSession(QStringLiteral("www.example.com"), QString());
    // With consumer key ivynt the callback scheme is en-ivynt and the callback is that scheme plus
    // ://response.
    EXPECT_EQ(session->callbackScheme(), QStringLiteral("en-ivynt"));
    EXPECT_EQ(session->oauthCallback(), QStringLiteral("en-ivynt://response"));
    // Rejected: the authorisation page, another scheme, a file URL, the right scheme with another
    // host, and an empty URL.
    for (const char *other : {"https://www.example.com/OAuth.action?oauth_token=t", "en-other://response?oauth_token=t",
             "file:///home/user/outline.opml", "en-ivynt://elsewhere?oauth_token=t", ""}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(session->handleOpenURL(QUrl(QString::fromLatin1(other))));
    }
    // The callback is ours even when no sign-in waits for it (and then it is ignored).
    EXPECT_TRUE(session->handleOpenURL(QUrl(QStringLiteral("en-ivynt://response?oauth_token=t&oauth_verifier=v"))));
    EXPECT_FALSE(session->isAuthenticated());
}

// Pairs need exactly one = and must decode fully. A=1=2 and b are dropped but an empty key is
// kept, the later duplicate wins, + stays a plus, and a bad escape or incomplete UTF-8 drops its
// pair. Empty segments are skipped, and %26%3D decodes to &= in a value.
TEST(ParametersFromQueryString, KeepsOnlyWholeDecodablePairs)
{
    using Map = QMap<QString, QString>;
    const struct {
        const char *text;
        Map expected;
    } cases[] = {
        {"", {}},
        {"oauth_token=a%2Fb&oauth_token_secret=&oauth_callback_confirmed=true",
            {{QStringLiteral("oauth_token"), QStringLiteral("a/b")},
                {QStringLiteral("oauth_token_secret"), QStringLiteral("")},
                {QStringLiteral("oauth_callback_confirmed"), QStringLiteral("true")}}},
        {"a=1&a=2", {{QStringLiteral("a"), QStringLiteral("2")}}}, // later ones win
        {"a=1=2&b&=3&c=x+y", {{QStringLiteral(""), QStringLiteral("3")}, {QStringLiteral("c"), QStringLiteral("x+y")}}},
        {"bad=%zz&worse%=1&utf=%C3%A9&broken=%C3", {{QStringLiteral("utf"), QString::fromUtf8("\xc3\xa9")}}},
        {"&&x=%26%3D&", {{QStringLiteral("x"), QStringLiteral("&=")}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const Map parsed = EvernoteSession::parametersFromQueryString(QString::fromUtf8(c.text));
        EXPECT_EQ(parsed, c.expected);
        // An empty value must still be a non-null QString.
        for (const QString &value : parsed)
            EXPECT_FALSE(value.isNull());
    }
}

TEST_F(SessionTest, SharedSessionIsCreatedOnceAndConfiguredFromTheSettings)
{
    // Four threads ask for the shared session at the same time; all must get the same non-null
    // pointer.
    std::vector<EvernoteSession *> seen(4, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&seen, i] { seen[i] = EvernoteSession::sharedSession(); });
    for (std::thread &thread : threads)
        thread.join();
    for (EvernoteSession *session : seen)
        EXPECT_EQ(session, seen.front());
    ASSERT_NE(seen.front(), nullptr);

    // The application configures it from the settings.
    EvernoteSession::configureSharedSessionFromUserDefaults();
    EXPECT_EQ(seen.front()->host(), QStringLiteral("www.evernote.com"));
    // Only after these settings are written and configure runs again does the shared session pick
    // up host, consumer key and CA file.
    UserDefaults::setValue(QStringLiteral("note_service_host"), QStringLiteral("127.0.0.1:8443"));
    UserDefaults::setValue(QStringLiteral("note_service_consumer_key"), QStringLiteral("ivynt"));
    UserDefaults::setValue(QStringLiteral("note_service_ca_file"), QStringLiteral("/tmp/ca.pem"));
    EvernoteSession::configureSharedSessionFromUserDefaults();
    EXPECT_EQ(seen.front()->host(), QStringLiteral("127.0.0.1:8443"));
    EXPECT_EQ(seen.front()->consumerKey(), QStringLiteral("ivynt"));
    EXPECT_EQ(seen.front()->caFile(), QStringLiteral("/tmp/ca.pem"));
}

TEST_F(SessionTest, NoteStoreComesFromTheInstalledFactory)
{
    auto session = makeSession(QStringLiteral("www.example.com"), QString());
    // With no factory installed, noteStore() yields null.
    EXPECT_EQ(session->noteStore(), nullptr);
    NoteServiceAccess *given = nullptr;
    // The factory receives the session as its NoteServiceAccess and returns an empty pointer; it
    // is uninstalled right after, so other tests see none.
    EvernoteSession::setNoteStoreFactory([&](NoteServiceAccess *access) {
        given = access;
        return std::unique_ptr<NoteStore>();
    });
    session->noteStore();
    EvernoteSession::setNoteStoreFactory({});
    EXPECT_EQ(given, session.get());
    EXPECT_NE(session->queue(), nullptr);
}

} // namespace
