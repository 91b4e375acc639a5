/*
 * Runs the note-service sign-in as a three-step OAuth 1.0 exchange and keeps its result.
 * authenticate sends the first signed request through sendOAuthRequest. replyFinished then routes
 * each answer either to temporaryCredentialsReceived, which opens the browser, or to
 * accessTokenReceived, which stores the credentials. handleOpenURL takes the browser's callback
 * and sends the second request. All paths end in finish or abandonPending, which empty m_pending
 * and call the completion once. Process-wide state (the shared instance, declared schemes, note
 * store factory) sits behind one class mutex. The per-session configuration and credential store
 * sit behind m_mutex, because other threads read them while the sign-in itself runs on the main
 * thread.
 */
#include "noteservice/auth/EvernoteSession.h"

#include "noteservice/auth/AnswerBody.h"
#include "noteservice/auth/AuthLog.h"
#include "noteservice/auth/GCOAuth.h"
#include "platform/SerialWorkQueue.h"
#include "platform/UserDefaults.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QThread>

namespace {

struct ClassState {
    QMutex mutex;
    EvernoteSession *shared = nullptr;
    QStringList declaredSchemes;
    EvernoteSession::NoteStoreFactory noteStoreFactory;
};

ClassState &classState()
{
    // A function-local static, so it is built on first use and its construction is thread-safe.
    static ClassState state;
    return state;
}

void destroySharedSession()
{
    EvernoteSession *session = nullptr;
    {
        QMutexLocker locker(&classState().mutex);
        // The pointer is taken out under the lock and deleted after it is released, so the
        // destructor runs without the class mutex held; a later sharedSession() then finds null
        // and builds a new session.
        std::swap(session, classState().shared);
    }
    delete session;
}

ENError makeError(int code, const QString &message, const QVariantMap &userInfo = {})
{
    return ENError::make(code, message, userInfo);
}

bool openWithDesktop(const QUrl &url)
{
    // The launcher runs detached; true means only that the process started, not that a page was
    // shown.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
}

// The system's trusted certificates plus those of `caFile` (PEM). None, with `problem` set, when
// the file holds no readable certificate: a sign-in against a stand-in would fail anyway, and
// this says why.
std::optional<QSslConfiguration> tlsConfiguration(const QString &caFile, QString *problem)
{
    // An empty path keeps Qt's default configuration untouched.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (caFile.isEmpty())
        return configuration;
    const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
    if (extra.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("No certificate could be read from the CA file %1").arg(caFile);
        return std::nullopt;
    }
    // Setting any CA list stops Qt from loading the system's on demand, so name them here.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return configuration;
}

} // namespace

EvernoteSession *EvernoteSession::sharedSession()
{
    ClassState &state = classState();
    QMutexLocker locker(&state.mutex);
    // Creation happens under the class mutex, so concurrent first calls get the same instance;
    // without an application object no post routine is registered and the session is never
    // deleted.
    if (!state.shared) {
        state.shared = new EvernoteSession;
        if (QCoreApplication::instance())
            qAddPostRoutine(destroySharedSession);
    }
    return state.shared;
}

void EvernoteSession::setSharedSessionHost(
    const QString &host, const QString &consumerKey, const QString &consumerSecret)
{
    sharedSession()->setHost(host, consumerKey, consumerSecret);
}

void EvernoteSession::configureSharedSessionFromUserDefaults()
{
    QString host = UserDefaults::stringValue(QStringLiteral("note_service_host")).trimmed();
    // An empty or whitespace-only setting falls back to defaultHost; the key and secret get no
    // default, and configurationError rejects them when empty.
    if (host.isEmpty())
        host = QString::fromLatin1(defaultHost);
    setSharedSessionHost(host, UserDefaults::stringValue(QStringLiteral("note_service_consumer_key")).trimmed(),
        UserDefaults::stringValue(QStringLiteral("note_service_consumer_secret")).trimmed());
    sharedSession()->setCaFile(UserDefaults::stringValue(QStringLiteral("note_service_ca_file")).trimmed());
}

void EvernoteSession::setDeclaredURLSchemes(const QStringList &schemes)
{
    QMutexLocker locker(&classState().mutex);
    classState().declaredSchemes = schemes;
}

QStringList EvernoteSession::declaredURLSchemes()
{
    QMutexLocker locker(&classState().mutex);
    return classState().declaredSchemes;
}

void EvernoteSession::setNoteStoreFactory(NoteStoreFactory factory)
{
    QMutexLocker locker(&classState().mutex);
    classState().noteStoreFactory = std::move(factory);
}

EvernoteSession::EvernoteSession()
    : m_host(QString::fromLatin1(defaultHost))
    , m_openURL(openWithDesktop)
    , m_queue(std::make_unique<SerialWorkQueue>(QStringLiteral("ivy-noteservice")))
{
    if (std::optional<ENCredentialStore> loaded = ENCredentialStore::load()) {
        m_store = std::move(*loaded);
    } else {
        m_store = ENCredentialStore();
        // Saving the empty store at once leaves a loadable store in the user defaults for the next
        // start.
        m_store.save();
    }
}

EvernoteSession::~EvernoteSession()
{
    if (m_pending) {
        // The reply is copied before the reset; abort emits finished synchronously, and with
        // m_pending already empty replyFinished returns without calling anything.
        QPointer<QNetworkReply> reply = m_pending->reply;
        m_pending.reset();
        if (reply)
            reply->abort();
    }
    m_network.reset();
    // Deleting the manager before the queue also deletes any replies it still owns.
    m_queue.reset(); // runs the jobs already queued, then ends the thread
}

void EvernoteSession::setHost(const QString &host, const QString &consumerKey, const QString &consumerSecret)
{
    QMutexLocker locker(&m_mutex);
    m_host = host;
    m_consumerKey = consumerKey;
    m_consumerSecret = consumerSecret;
}

void EvernoteSession::setCaFile(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_caFile = path;
}

void EvernoteSession::setOpenURLFunction(OpenURLFunction open)
{
    // Passing an empty function restores the desktop launcher instead of leaving the member unset.
    m_openURL = open ? std::move(open) : OpenURLFunction(openWithDesktop);
}

QString EvernoteSession::host() const
{
    QMutexLocker locker(&m_mutex);
    return m_host;
}

QString EvernoteSession::consumerKey() const
{
    QMutexLocker locker(&m_mutex);
    return m_consumerKey;
}

QString EvernoteSession::callbackScheme() const
{
    return QStringLiteral("en-%1").arg(consumerKey());
}

QString EvernoteSession::oauthCallback() const
{
    return QStringLiteral("%1://response").arg(callbackScheme());
}

std::optional<ENCredentials> EvernoteSession::credentials() const
{
    QMutexLocker locker(&m_mutex);
    // Only the credentials of the current host are returned, so after setHost switches hosts the
    // session reads as signed out until that host has its own credentials.
    return m_store.credentialsForHost(m_host);
}

QString EvernoteSession::webApiUrlPrefix() const
{
    const std::optional<ENCredentials> current = credentials();
    return current ? current->webApiUrlPrefix() : QString();
}

QString EvernoteSession::authenticationToken() const
{
    const std::optional<ENCredentials> current = credentials();
    return current ? current->authenticationToken() : QString();
}

QString EvernoteSession::noteStoreUrl() const
{
    const std::optional<ENCredentials> current = credentials();
    return current ? current->noteStoreUrl() : QString();
}

QString EvernoteSession::caFile() const
{
    QMutexLocker locker(&m_mutex);
    return m_caFile;
}

SerialWorkQueue *EvernoteSession::queue() const
{
    return m_queue.get();
}

bool EvernoteSession::isAuthenticated() const
{
    // Each call reads the keychain through credentials() and ENCredentials::authenticationToken.
    return !authenticationToken().isEmpty();
}

std::unique_ptr<NoteStore> EvernoteSession::noteStore()
{
    NoteStoreFactory factory;
    {
        QMutexLocker locker(&classState().mutex);
        factory = classState().noteStoreFactory;
    }
    // The factory is copied out under the lock and called without it, so it may call back into the
    // session.
    return factory ? factory(this) : nullptr;
}

QMap<QString, QString> EvernoteSession::parametersFromQueryString(const QString &text)
{
    QMap<QString, QString> parameters;
    // Example: "a=1&b&c=x=y&d=%ZZ&a=2" gives only a=2, because "b" has one part, "c=x=y" has
    // three, "%ZZ" fails to decode, and QMap::insert lets the later "a" replace the first.
    for (const QString &piece : text.split(u'&')) {
        const QStringList parts = piece.split(u'=');
        if (parts.size() != 2)
            continue;
        const QString name = GCOAuth::URLDecodedString(parts.at(0));
        const QString value = GCOAuth::URLDecodedString(parts.at(1));
        if (name.isNull() || value.isNull())
            continue;
        parameters.insert(name, value);
    }
    return parameters;
}

std::optional<ENError> EvernoteSession::configurationError() const
{
    QString key;
    QString secret;
    {
        QMutexLocker locker(&m_mutex);
        key = m_consumerKey;
        secret = m_consumerSecret;
    }
    // The literal placeholder values are refused as if unset.
    if (key.isEmpty() || key == u"your key" || secret.isEmpty() || secret == u"your secret") {
        return makeError(otherErrorCode,
            QStringLiteral("Invalid EvernoteSession: Please use a valid consumerKey and "
                           "consumerSecret."));
    }
    const QString scheme = callbackScheme();
    bool declared = false;
    // The match ignores case, so a declared "EN-abc" satisfies the scheme "en-abc".
    for (const QString &candidate : declaredURLSchemes())
        declared = declared || candidate.compare(scheme, Qt::CaseInsensitive) == 0;
    if (!declared) {
        return makeError(otherErrorCode,
            QStringLiteral("Invalid EvernoteSession setup: Please declare the URL scheme %1 for the "
                           "application (x-scheme-handler/%1 in its .desktop file).")
                .arg(scheme));
    }
    return std::nullopt;
}

QNetworkAccessManager *EvernoteSession::network()
{
    // Created lazily by the first request, so it belongs to the thread that signs in.
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    return m_network.get();
}

void EvernoteSession::authenticate(Completion completion)
{
    Q_ASSERT_X(isMainThread(), "EvernoteSession::authenticate", "sign in on the main thread");
    // Already signed in: the completion runs at once with no error, and no request is sent.
    if (isAuthenticated()) {
        if (completion)
            completion(std::nullopt);
        return;
    }
    if (const std::optional<ENError> error = configurationError()) {
        qCWarning(lcNoteServiceAuth).noquote() << error->message;
        if (completion)
            completion(error);
        return;
    }
    // A sign-in still pending (typically abandoned in the browser) gives way to this one.
    if (m_pending)
        abandonPending(makeError(otherErrorCode, QStringLiteral("The sign-in was replaced by a newer one.")), true);

    m_pending = PendingSignIn {};
    // Every attempt gets a new number; replies and progress signals carry it so answers of
    // replaced attempts can be recognised and dropped.
    m_pending->attempt = ++m_attempts;
    m_pending->completion = std::move(completion);
    QString problem;
    // Step 1 carries only oauth_callback and is signed without a token or token secret.
    if (!sendOAuthRequest({{QStringLiteral("oauth_callback"), oauthCallback()}}, QString(), QString(), &problem))
        finish(makeError(transportErrorCode, problem));
}

bool EvernoteSession::sendOAuthRequest(
    const QMap<QString, QString> &parameters, const QString &token, const QString &tokenSecret, QString *problem)
{
    QString host;
    QString key;
    QString secret;
    QString ca;
    {
        // The configuration is copied under the lock so the request is built and sent without
        // holding it.
        QMutexLocker locker(&m_mutex);
        host = m_host;
        key = m_consumerKey;
        secret = m_consumerSecret;
        ca = m_caFile;
    }
    std::optional<OAuthRequest> built = GCOAuth::URLRequestForPathGETParameters(
        QStringLiteral("/oauth"), parameters, QStringLiteral("https"), host, key, secret, token, tokenSecret);
    if (!built) {
        *problem = QStringLiteral("Cannot make a sign-in request for the host \"%1\"").arg(host);
        return false;
    }
    // Reading the system's certificates costs a good part of a second: keep them per CA file.
    if (!m_tls || m_tlsCaFile != ca) {
        m_tls = tlsConfiguration(ca, problem);
        m_tlsCaFile = ca;
    }
    // `problem` was already filled by tlsConfiguration.
    if (!m_tls)
        return false;
    built->request.setSslConfiguration(*m_tls);

    QNetworkReply *reply = network()->get(built->request);
    // The attempt number is captured by value, so the handlers still work after m_pending moves on
    // to a newer attempt.
    const quint64 attempt = m_pending->attempt;
    m_pending->reply = reply;
    m_pending->answerTooLarge = false;
    // The reply is the connection context, so these handlers disappear with it. Once more than
    // AnswerBody::maximumBytes has arrived, the download is aborted, and the flag tells
    // replyFinished why it ended.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [this, reply, attempt](qint64 received, qint64) {
        if (received > AnswerBody::maximumBytes && m_pending && m_pending->attempt == attempt) {
            m_pending->answerTooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [this, reply, attempt] { replyFinished(reply, attempt); });
    return true;
}

void EvernoteSession::replyFinished(QNetworkReply *reply, quint64 attempt)
{
    // Every reply is scheduled for deletion, including those of abandoned attempts.
    reply->deleteLater();
    // All three must match. A reply of a replaced or cancelled attempt, or one whose attempt
    // already moved to its next request, is ignored.
    if (!m_pending || m_pending->attempt != attempt || m_pending->reply != reply)
        return; // an abandoned attempt
    m_pending->reply = nullptr;
    if (m_pending->answerTooLarge) {
        finish(makeError(transportErrorCode, QStringLiteral("The service's answer is too large.")));
        return;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means the exchange never got an answer, such as a refused connection or a
    // failed TLS check. The network's own error text and code are passed on.
    if (!status.isValid()) {
        finish(makeError(
            transportErrorCode, reply->errorString(), {{QStringLiteral("networkError"), int(reply->error())}}));
        return;
    }
    // The request asked for gzip by hand, so the body is inflated here according to
    // Content-Encoding.
    const std::optional<QByteArray> body = AnswerBody::decoded(reply->readAll(), reply->rawHeader("Content-Encoding"));
    if (!body) {
        finish(makeError(transportErrorCode, QStringLiteral("The service's answer cannot be read.")));
        return;
    }
    const QString text = QString::fromUtf8(*body);
    const int code = status.toInt();
    if (code != 200) {
        qCWarning(lcNoteServiceAuth, "Received error HTTP response code: %d", code);
        qCWarning(lcNoteServiceAuth).noquote() << text;
        finish(makeError(transportErrorCode, QStringLiteral("Received error HTTP response code: %1").arg(code),
            {{QStringLiteral("statusCode"), code}}));
        return;
    }
    const QMap<QString, QString> parameters = parametersFromQueryString(text);
    // Only the step-1 answer carries oauth_callback_confirmed; any other 200 answer is taken as
    // the access-token answer.
    if (parameters.contains(QStringLiteral("oauth_callback_confirmed")))
        temporaryCredentialsReceived(parameters);
    else
        accessTokenReceived(parameters);
}

void EvernoteSession::temporaryCredentialsReceived(const QMap<QString, QString> &parameters)
{
    const QString token = parameters.value(QStringLiteral("oauth_token"));
    if (token.isEmpty()) {
        // Without it the browser page could never lead back here.
        finish(makeError(transportErrorCode, QStringLiteral("The service's answer lacks the temporary token.")));
        return;
    }
    // The stage and token are set before the browser opens, so a callback arriving afterwards is
    // matched against this token.
    m_pending->stage = Stage::WaitingForBrowser;
    m_pending->temporaryToken = token;
    m_pending->tokenSecret = parameters.value(QStringLiteral("oauth_token_secret"));
    // The token is percent-encoded into the query, and StrictMode rejects a malformed address
    // instead of repairing it.
    const QUrl page = QUrl::fromEncoded(
        QStringLiteral("https://%1/OAuth.action?oauth_token=%2").arg(host(), GCOAuth::URLEncodedString(token)).toUtf8(),
        QUrl::StrictMode);
    if (!page.isValid() || !m_openURL(page))
        finish(makeError(otherErrorCode, QStringLiteral("The sign-in page could not be opened in the browser.")));
}

bool EvernoteSession::handleOpenURL(const QUrl &url)
{
    Q_ASSERT_X(isMainThread(), "EvernoteSession::handleOpenURL", "main thread only");
    // The whole encoded URL is compared case-insensitively with the callback prefix; other URLs
    // are left to the application.
    if (!url.toString(QUrl::FullyEncoded).startsWith(oauthCallback(), Qt::CaseInsensitive))
        return false;
    const QMap<QString, QString> parameters = parametersFromQueryString(url.query(QUrl::FullyEncoded));
    const QString token = parameters.value(QStringLiteral("oauth_token"));
    if (!m_pending || m_pending->stage != Stage::WaitingForBrowser || token != m_pending->temporaryToken) {
        // A callback of an earlier, abandoned attempt (or a repeated one): signing it with this
        // attempt's secret could only fail, and would end the sign-in still waiting for its own.
        qCInfo(lcNoteServiceAuth) << "Ignoring a sign-in callback that belongs to no pending sign-in";
        return true;
    }
    const QString verifier = parameters.value(QStringLiteral("oauth_verifier"));
    // The service sends the user back without a verifier when access was refused.
    if (verifier.isEmpty()) {
        finish(makeError(otherErrorCode, QStringLiteral("The sign-in was declined in the browser.")));
        return true;
    }
    m_pending->stage = Stage::RequestingAccessToken;
    QString problem;
    // Step 3 is signed with the temporary token and the secret kept from step 1.
    if (!sendOAuthRequest({{QStringLiteral("oauth_verifier"), verifier}}, token, m_pending->tokenSecret, &problem))
        finish(makeError(transportErrorCode, problem));
    return true;
}

void EvernoteSession::accessTokenReceived(const QMap<QString, QString> &parameters)
{
    const QString token = parameters.value(QStringLiteral("oauth_token"));
    const QString noteStoreUrl = parameters.value(QStringLiteral("edam_noteStoreUrl"));
    const QString userId = parameters.value(QStringLiteral("edam_userId"));
    const QString webApiUrlPrefix = parameters.value(QStringLiteral("edam_webApiUrlPrefix"));
    // Nothing is stored unless all four values are present.
    if (token.isEmpty() || noteStoreUrl.isEmpty() || userId.isEmpty() || webApiUrlPrefix.isEmpty()) {
        finish(makeError(incompleteAnswerErrorCode,
            QStringLiteral("The service's sign-in answer lacks a token, the note store URL, the user "
                           "id or the web API prefix.")));
        return;
    }
    KeychainError keychainError;
    bool stored = false;
    {
        // The store is changed under m_mutex because the access getters read it from other
        // threads; addCredentials reports a keychain refusal through keychainError.
        QMutexLocker locker(&m_mutex);
        stored = m_store.addCredentials(
            ENCredentials(m_host, userId, noteStoreUrl, webApiUrlPrefix, token), &keychainError);
    }
    if (!stored) {
        // Answering success here would leave the caller signed out without knowing why.
        finish(makeError(otherErrorCode,
            QStringLiteral("The sign-in could not be kept in the keychain: %1").arg(keychainError.message),
            {{QStringLiteral("keychainStatus"), keychainError.code}}));
        return;
    }
    finish(std::nullopt);
}

void EvernoteSession::finish(const std::optional<ENError> &error)
{
    // The completion and reply are taken out before m_pending is reset, so the completion may
    // start a new authenticate.
    Completion completion = std::move(m_pending->completion);
    QPointer<QNetworkReply> reply = m_pending->reply;
    m_pending.reset();
    // If a request is still running, abort stops it; its finished handler then finds no matching
    // attempt.
    if (reply)
        reply->abort();
    if (completion)
        completion(error);
}

void EvernoteSession::abandonPending(const ENError &error, bool callLater)
{
    Completion completion = std::move(m_pending->completion);
    QPointer<QNetworkReply> reply = m_pending->reply;
    m_pending.reset();
    if (reply)
        reply->abort(); // its finished handler sees no pending attempt and does nothing
    if (!completion)
        return;
    // Posting to the main thread makes a replaced completion run after the new authenticate has
    // returned, not nested inside it; cancelAuthentication passes false and answers at once.
    if (callLater)
        SerialWorkQueue::onMainThread([completion = std::move(completion), error] { completion(error); });
    else
        completion(error);
}

void EvernoteSession::cancelAuthentication()
{
    if (m_pending)
        abandonPending(makeError(otherErrorCode, QStringLiteral("The sign-in was cancelled.")), false);
}

void EvernoteSession::logout()
{
    {
        QMutexLocker locker(&m_mutex);
        // The store is cleared under the lock; the user default is removed afterwards, outside it.
        m_store.clearAllCredentials();
    }
    ENCredentialStore::deleteDefault();
}
