#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

// One request built by GCOAuth: what QNetworkAccessManager needs to send it.
struct OAuthRequest {
    QByteArray method; // "GET" or "POST"
    QNetworkRequest request;
    QByteArray body; // the form body of a POST; empty for a GET
};

// OAuth 1.0 requests signed with HMAC-SHA1 (RFC 5849), as the note service's sign-in expects them.
//
// Every request carries the OAuth parameters (consumer key, a fresh UUID nonce, the timestamp,
// version "1.0", method "HMAC-SHA1", and the token when one is given) plus their signature in its
// "Authorization" header; the request's own parameters go in the query (GET) or in a form body
// (POST) and are signed but never repeated in the header.
//
// The signature base follows RFC 5849: parameters sorted by encoded name, then encoded value; the
// base URL is the lower-cased scheme and host without any port, then the path. The signing key is
// pcen(consumer secret) "&" pcen(token secret), so an empty token secret still ends the key in "&".
//
// Threads: any. The class-wide settings (timestamp offset, user agent, the test clock and nonce)
// are guarded by one lock.
class GCOAuth
{
public:
    using Parameters = QMap<QString, QString>;
    using ParameterList = QList<QPair<QString, QString>>;

    // A signed GET request for `scheme`://`host``path`?query. None without a host or a path.
    // `host` may carry a port ("127.0.0.1:8443"). A null or empty `accessToken` sends no
    // "oauth_token"; a null `tokenSecret` signs like an empty one.
    static std::optional<OAuthRequest> URLRequestForPathGETParameters(const QString &path, const Parameters &parameters,
        const QString &scheme, const QString &host, const QString &consumerKey, const QString &consumerSecret,
        const QString &accessToken, const QString &tokenSecret);
    // The same over "http".
    static std::optional<OAuthRequest> URLRequestForPathGETParameters(const QString &path, const Parameters &parameters,
        const QString &host, const QString &consumerKey, const QString &consumerSecret, const QString &accessToken,
        const QString &tokenSecret);
    // A signed POST over "https" whose parameters travel as an application/x-www-form-urlencoded
    // body (with "Content-Type" and "Content-Length"). None without a host or a path.
    static std::optional<OAuthRequest> URLRequestForPathPOSTParameters(const QString &path,
        const Parameters &parameters, const QString &host, const QString &consumerKey, const QString &consumerSecret,
        const QString &accessToken, const QString &tokenSecret);

    // Percent-encoding of the UTF-8 bytes: everything but ASCII letters, digits and "-._~" becomes
    // "%XX" with upper-case hex digits. pcen and URLEncodedString are the same operation.
    static QString pcen(const QString &text);
    static QString URLEncodedString(const QString &text) { return pcen(text); }
    // Replaces every "%XX" escape ("+" stays "+"). A null QString when an escape is malformed or
    // the decoded bytes are not UTF-8, so callers can tell "absent" from "empty".
    static QString URLDecodedString(const QString &text);
    static QString base64EncodedString(const QByteArray &data);

    // The parts of the signature, public for tests against published vectors.
    static QString signatureBaseString(const QString &method, const QString &scheme, const QString &host,
        const QString &path, const ParameterList &parameters);
    static QString signingKey(const QString &consumerSecret, const QString &tokenSecret);
    // Base64 of HMAC-SHA1(signingKey, base), 28 characters.
    static QString signature(const QString &baseString, const QString &consumerSecret, const QString &tokenSecret);
    // "name=value" pairs, both pcen'd, joined with "&" in the given order.
    static QString queryString(const ParameterList &parameters);

    // Seconds added to the clock for "oauth_timestamp" (for a device whose clock is off); 0 unless set.
    static void setTimestampOffset(qint64 seconds);
    static qint64 timestampOffset();
    // A "User-Agent" header for every request; none unless set.
    static void setUserAgent(const QString &userAgent);

    // Tests: a fixed clock (seconds since 1970 UTC) and nonce; empty functions restore the real ones.
    static void setClockForTesting(std::function<qint64()> clock);
    static void setNonceGeneratorForTesting(std::function<QString()> nonce);

    static constexpr int timeoutMilliseconds = 10000;

private:
    static std::optional<OAuthRequest> buildRequest(const QByteArray &method, const QString &path,
        const Parameters &parameters, const QString &scheme, const QString &host, const QString &consumerKey,
        const QString &consumerSecret, const QString &accessToken, const QString &tokenSecret);
};
