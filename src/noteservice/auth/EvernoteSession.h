#pragma once

#include "noteservice/api/NoteServiceSession.h"
#include "noteservice/auth/ENCredentialStore.h"

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class SerialWorkQueue;

// The note-service session: signs the user in with three-legged OAuth 1.0 (temporary credentials,
// authorisation in the browser, access token), keeps the credentials (the token in the keychain,
// the rest in the user default "EvernoteCredentials") and hands the token and the note store URL
// to the note store client.
//
// Sign-in, step by step:
//   1. GET https://<host>/oauth?oauth_callback=en-<key>://response, signed without a token.
//   2. On a 200 answer carrying "oauth_callback_confirmed": keep "oauth_token_secret" and open
//      https://<host>/OAuth.action?oauth_token=<temporary token> in the browser.
//   3. The service opens en-<key>://response?oauth_token=...&oauth_verifier=...; the application
//      hands that URL to handleOpenURL, which sends GET https://<host>/oauth?oauth_verifier=...
//      signed with the temporary token and its secret.
//   4. A 200 answer with "oauth_token", "edam_noteStoreUrl", "edam_userId" and
//      "edam_webApiUrlPrefix" becomes the credentials of <host>; the completion gets no error.
//
// Errors (ENError, one domain; the completion is the only way they reach the caller):
//   -3000  a request that cannot be built or sent, a status other than 200 (logged with its body),
//          a failed connection or TLS check (the network's own text in `message`, its
//          QNetworkReply::NetworkError under "networkError" in userInfo), an unreadable answer;
//   4      an access-token answer lacking one of its four values (nothing is stored);
//   1      anything else: a configuration error of the application (consumer key or secret unset,
//          callback scheme not declared), the browser could not be opened, the user declined in
//          the browser, the keychain refused the token (nothing is stored), the sign-in was
//          replaced by a newer one or cancelled.
//
// Only one sign-in is in flight at a time. A sign-in abandoned in the browser does not block the
// next: a later authenticate() starts over, and the earlier completion is called once, later on
// the main thread, with an error (code 1). A callback URL that belongs to no pending sign-in, or
// carries another temporary token (a browser tab of an earlier attempt), is consumed and ignored.
//
// The token never appears in the settings file, a log line or an error text.
//
// TLS: certificates are always checked; TLS errors are never ignored. setCaFile adds the
// certificates of a PEM file (a stand-in service's CA) to the system's trusted set for this
// session's requests (and for the note store client, through caFile()).
//
// Threads: configure it, sign in and out, and hand it URLs on the main thread; replies and
// completions arrive there. The NoteServiceAccess reads (authenticationToken, noteStoreUrl,
// caFile, queue) and the getters may run on any thread, in particular on the work queue.
class EvernoteSession final : public NoteServiceSession, public NoteServiceAccess
{
public:
    // Shows a page in the browser; false when it could not.
    using OpenURLFunction = std::function<bool(const QUrl &url)>;
    using NoteStoreFactory = std::function<std::unique_ptr<NoteStore>(NoteServiceAccess *access)>;

    static constexpr int transportErrorCode = -3000;
    static constexpr int incompleteAnswerErrorCode = 4;
    static constexpr int otherErrorCode = 1;
    static constexpr const char *defaultHost = "www.evernote.com";

    // The one session of the application, created on first use (safe from any thread; its store is
    // loaded from the current data folder then, so set that first). With a QCoreApplication it
    // is destroyed when the application object is.
    static EvernoteSession *sharedSession();
    static void setSharedSessionHost(const QString &host, const QString &consumerKey, const QString &consumerSecret);
    // Configures the shared session from the settings note_service_host (default
    // "www.evernote.com"), note_service_consumer_key, note_service_consumer_secret and
    // note_service_ca_file.
    static void configureSharedSessionFromUserDefaults();

    // The URL schemes the application declares as its own (what its .desktop file registers as
    // x-scheme-handler/...). Sign-in refuses to start unless "en-<consumer key>" is among them.
    static void setDeclaredURLSchemes(const QStringList &schemes);
    static QStringList declaredURLSchemes();

    // Makes the note store clients noteStore() returns; until one is set noteStore() gives null.
    static void setNoteStoreFactory(NoteStoreFactory factory);

    // Loads the credential store (a fresh empty one is saved when none can be loaded).
    EvernoteSession();
    // A pending sign-in is dropped: its completion is never called.
    ~EvernoteSession() override;
    EvernoteSession(const EvernoteSession &) = delete;
    EvernoteSession &operator=(const EvernoteSession &) = delete;

    // `host` may carry a port ("127.0.0.1:8443").
    void setHost(const QString &host, const QString &consumerKey, const QString &consumerSecret);
    void setCaFile(const QString &path);
    // The browser hand-off; by default `xdg-open URL`. The command-line tool prints the address.
    void setOpenURLFunction(OpenURLFunction open);

    QString host() const;
    QString consumerKey() const;
    QString callbackScheme() const; // "en-<consumer key>"
    QString oauthCallback() const; // "en-<consumer key>://response"
    std::optional<ENCredentials> credentials() const;
    QString webApiUrlPrefix() const;

    // NoteServiceSession. isAuthenticated reads the keychain: true exactly when a token is readable.
    bool isAuthenticated() const override;
    void authenticate(Completion completion) override;
    // Removes every credential from the keychain and the store, then the user default.
    void logout() override;
    std::unique_ptr<NoteStore> noteStore() override;

    // True (consumed) when the URL begins with oauthCallback(); false for any other URL, which
    // the application then handles itself.
    bool handleOpenURL(const QUrl &url);
    // Ends a pending sign-in now: its completion is called at once with an error (code 1).
    void cancelAuthentication();
    bool isAuthorising() const { return m_pending.has_value(); }

    // NoteServiceAccess
    QString authenticationToken() const override;
    QString noteStoreUrl() const override;
    QString caFile() const override;
    SerialWorkQueue *queue() const override;

    // The name/value pairs of an answer body or a query: split on "&", each piece on "="; a piece
    // counts only with exactly two parts that both decode (URLDecodedString); later names win.
    static QMap<QString, QString> parametersFromQueryString(const QString &text);

private:
    enum class Stage { RequestingTemporaryCredentials, WaitingForBrowser, RequestingAccessToken };
    struct PendingSignIn {
        quint64 attempt = 0;
        Completion completion;
        Stage stage = Stage::RequestingTemporaryCredentials;
        QString temporaryToken;
        QString tokenSecret;
        QPointer<QNetworkReply> reply;
        bool answerTooLarge = false;
    };

    std::optional<ENError> configurationError() const;
    // Sends a signed GET /oauth over https; false when it could not be built or sent.
    bool sendOAuthRequest(
        const QMap<QString, QString> &parameters, const QString &token, const QString &tokenSecret, QString *problem);
    void replyFinished(QNetworkReply *reply, quint64 attempt);
    void temporaryCredentialsReceived(const QMap<QString, QString> &parameters);
    void accessTokenReceived(const QMap<QString, QString> &parameters);
    // Ends the pending sign-in, then calls its completion.
    void finish(const std::optional<ENError> &error);
    // Takes the pending sign-in away (stopping its request) and answers its completion with `error`.
    void abandonPending(const ENError &error, bool callLater);
    QNetworkAccessManager *network();

    mutable QMutex m_mutex; // guards the configuration and the store
    QString m_host;
    QString m_consumerKey;
    QString m_consumerSecret;
    QString m_caFile;
    ENCredentialStore m_store;

    OpenURLFunction m_openURL;
    std::optional<PendingSignIn> m_pending; // main thread
    quint64 m_attempts = 0;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::optional<QSslConfiguration> m_tls; // for m_tlsCaFile; main thread
    QString m_tlsCaFile;
    std::unique_ptr<SerialWorkQueue> m_queue;
};
