/*
 * Builds OAuth 1.0 HMAC-SHA1 signed QNetworkRequests and decodes answer parameters. buildRequest
 * takes a fresh stamp (timestamp, nonce, user agent) from process-wide settings guarded by one
 * mutex. It forms the oauth_* parameters and signs a base string made of the method, the
 * normalised URL and the sorted, encoded parameters, using the key consumerSecret&tokenSecret. The
 * signed oauth_* set goes into the Authorization header. The caller's parameters go into the query
 * for GET or into a form body for POST. Test hooks may replace the clock and the nonce source.
 */
#include "noteservice/auth/GCOAuth.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMessageAuthenticationCode>
#include <QMutex>
#include <QStringDecoder>
#include <QUrl>
#include <QUuid>

#include <algorithm>

namespace {

struct ClassSettings {
    QMutex mutex;
    qint64 timestampOffset = 0;
    QString userAgent;
    std::function<qint64()> clock;
    std::function<QString()> nonce;
};

ClassSettings &classSettings()
{
    static ClassSettings settings;
    return settings;
}

struct Stamp {
    QString timestamp;
    QString nonce;
    QString userAgent;
};

Stamp freshStamp()
{
    ClassSettings &settings = classSettings();
    QMutexLocker locker(&settings.mutex);
    // The test clock, when set, replaces the wall clock.
    const qint64 now = settings.clock ? settings.clock() : QDateTime::currentSecsSinceEpoch();
    // An unsigned decimal: a negative offset larger than the clock stops at 0.
    const qint64 seconds = std::max<qint64>(0, now + settings.timestampOffset);
    Stamp stamp;
    stamp.timestamp = QString::number(seconds);
    // A UUID without braces, unless a test generator is set.
    stamp.nonce = settings.nonce ? settings.nonce() : QUuid::createUuid().toString(QUuid::WithoutBraces);
    stamp.userAgent = settings.userAgent;
    return stamp;
}

// The host as the signature base names it: lower case, without a port ("[::1]:8443" -> "[::1]").
QString baseHost(const QString &host)
{
    QString name = host.trimmed();
    // A bracketed IPv6 host keeps everything up to "]"; without a closing bracket the name stays
    // whole.
    if (name.startsWith(u'[')) {
        const qsizetype close = name.indexOf(u']');
        if (close >= 0)
            name.truncate(close + 1);
    } else if (name.count(u':') == 1) {
        name.truncate(name.indexOf(u':'));
    }
    return name.toLower();
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // -1 marks a non-hex digit; the caller refuses the whole text.
    return -1;
}

} // namespace

QString GCOAuth::pcen(const QString &text)
{
    // QByteArray::toPercentEncoding leaves exactly the RFC 3986 unreserved set and writes upper-case hex.
    return QString::fromLatin1(text.toUtf8().toPercentEncoding());
}

QString GCOAuth::URLDecodedString(const QString &text)
{
    // The escapes are ASCII, so they can be replaced in the UTF-8 form of the text.
    const QByteArray encoded = text.toUtf8();
    QByteArray bytes;
    bytes.reserve(encoded.size());
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded.at(i);
        if (c != '%') {
            bytes.append(c);
            continue;
        }
        // An escape needs two more bytes: for "a%2" (size 3) the "%" is at 1, and 1+2 >= 3 answers
        // null.
        if (i + 2 >= encoded.size())
            return {};
        const int high = hexValue(encoded.at(i + 1));
        const int low = hexValue(encoded.at(i + 2));
        if (high < 0 || low < 0)
            return {};
        // "%41" becomes the byte 0x41.
        bytes.append(char((high << 4) | low));
        i += 2;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString decoded = decoder.decode(bytes);
    // Bytes that are not valid UTF-8, such as a lone "%FF", answer null.
    if (decoder.hasError())
        return {};
    // An empty input decodes to a null QString; making it empty but non-null lets "name=" count as
    // a present, empty value, while null still means failure.
    if (decoded.isNull())
        decoded = QStringLiteral(""); // present but empty
    return decoded;
}

QString GCOAuth::base64EncodedString(const QByteArray &data)
{
    return QString::fromLatin1(data.toBase64());
}

QString GCOAuth::queryString(const ParameterList &parameters)
{
    QStringList pairs;
    pairs.reserve(parameters.size());
    // The pairs keep the given order; only the signature base sorts them.
    for (const auto &[name, value] : parameters)
        pairs.append(pcen(name) + u'=' + pcen(value));
    return pairs.join(u'&');
}

QString GCOAuth::signatureBaseString(const QString &method, const QString &scheme, const QString &host,
    const QString &path, const ParameterList &parameters)
{
    ParameterList encoded;
    encoded.reserve(parameters.size());
    for (const auto &[name, value] : parameters)
        encoded.append({pcen(name), pcen(value)});
    // The sort uses the encoded forms, by name and then by value, so equal names are ordered by
    // value.
    std::sort(encoded.begin(), encoded.end());
    QStringList pairs;
    pairs.reserve(encoded.size());
    for (const auto &[name, value] : encoded)
        pairs.append(name + u'=' + value);
    // The scheme and host are lower-cased and the port is dropped, but the path is used as given.
    const QString baseUrl = scheme.toLower() + u"://" + baseHost(host) + path;
    return pcen(method) + u'&' + pcen(baseUrl) + u'&' + pcen(pairs.join(u'&'));
}

QString GCOAuth::signingKey(const QString &consumerSecret, const QString &tokenSecret)
{
    // Example: secrets "s" and "" give "s&"; the "&" is always present.
    return pcen(consumerSecret) + u'&' + pcen(tokenSecret);
}

QString GCOAuth::signature(const QString &baseString, const QString &consumerSecret, const QString &tokenSecret)
{
    const QByteArray digest = QMessageAuthenticationCode::hash(
        baseString.toUtf8(), signingKey(consumerSecret, tokenSecret).toUtf8(), QCryptographicHash::Sha1);
    return base64EncodedString(digest);
}

std::optional<OAuthRequest> GCOAuth::buildRequest(const QByteArray &method, const QString &path,
    const Parameters &parameters, const QString &scheme, const QString &host, const QString &consumerKey,
    const QString &consumerSecret, const QString &accessToken, const QString &tokenSecret)
{
    // An empty host or path answers none before any stamp is taken.
    if (host.isEmpty() || path.isEmpty())
        return std::nullopt;

    const Stamp stamp = freshStamp();
    ParameterList oauth {
        {QStringLiteral("oauth_consumer_key"), consumerKey},
        {QStringLiteral("oauth_nonce"), stamp.nonce},
        {QStringLiteral("oauth_timestamp"), stamp.timestamp},
        {QStringLiteral("oauth_version"), QStringLiteral("1.0")},
        {QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1")},
    };
    // Step 1 of a sign-in passes no token, so oauth_token is absent from both the signature and
    // the header.
    if (!accessToken.isEmpty())
        oauth.append({QStringLiteral("oauth_token"), accessToken});

    ParameterList requestParameters;
    for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
        requestParameters.append({it.key(), it.value()});

    const QString base
        = signatureBaseString(QString::fromLatin1(method), scheme, host, path, oauth + requestParameters);
    oauth.append({QStringLiteral("oauth_signature"), signature(base, consumerSecret, tokenSecret)});

    QStringList headerPairs;
    for (const auto &[name, value] : oauth)
        headerPairs.append(pcen(name) + u"=\"" + pcen(value) + u'"');
    const QByteArray authorization = "OAuth " + headerPairs.join(u',').toUtf8();

    const bool isPost = method == "POST";
    // The path is percent-encoded but keeps its "/" separators.
    QByteArray urlText = scheme.toUtf8() + "://" + host.toUtf8() + QUrl::toPercentEncoding(path, "/");
    if (!isPost && !requestParameters.isEmpty())
        urlText += '?' + queryString(requestParameters).toLatin1();
    const QUrl url = QUrl::fromEncoded(urlText, QUrl::StrictMode);
    // StrictMode refuses a malformed URL, and the check for an empty host catches a host string
    // that parses to nothing.
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;

    OAuthRequest result;
    result.method = method;
    QNetworkRequest &request = result.request;
    request.setUrl(url);
    // Both cache attributes force a network round trip and keep the answer out of any cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(timeoutMilliseconds);
    if (!stamp.userAgent.isEmpty())
        request.setRawHeader("User-Agent", stamp.userAgent.toUtf8());
    request.setRawHeader("Authorization", authorization);
    // Set by hand, so Qt does not inflate the answer itself: the reader of the answer must.
    request.setRawHeader("Accept-Encoding", "gzip");
    if (isPost) {
        result.body = queryString(requestParameters).toLatin1();
        request.setRawHeader("Content-Type", "application/x-www-form-urlencoded");
        // The form body is sent as encoded text with its length given explicitly.
        request.setRawHeader("Content-Length", QByteArray::number(result.body.size()));
    }
    return result;
}

std::optional<OAuthRequest> GCOAuth::URLRequestForPathGETParameters(const QString &path, const Parameters &parameters,
    const QString &scheme, const QString &host, const QString &consumerKey, const QString &consumerSecret,
    const QString &accessToken, const QString &tokenSecret)
{
    // The scheme is chosen by the caller.
    return buildRequest("GET", path, parameters, scheme, host, consumerKey, consumerSecret, accessToken, tokenSecret);
}

std::optional<OAuthRequest> GCOAuth::URLRequestForPathGETParameters(const QString &path, const Parameters &parameters,
    const QString &host, const QString &consumerKey, const QString &consumerSecret, const QString &accessToken,
    const QString &tokenSecret)
{
    // This overload fixes the scheme to "http".
    return buildRequest(
        "GET", path, parameters, QStringLiteral("http"), host, consumerKey, consumerSecret, accessToken, tokenSecret);
}

std::optional<OAuthRequest> GCOAuth::URLRequestForPathPOSTParameters(const QString &path, const Parameters &parameters,
    const QString &host, const QString &consumerKey, const QString &consumerSecret, const QString &accessToken,
    const QString &tokenSecret)
{
    // POST requests always use "https" and carry their parameters in the body.
    return buildRequest(
        "POST", path, parameters, QStringLiteral("https"), host, consumerKey, consumerSecret, accessToken, tokenSecret);
}

void GCOAuth::setTimestampOffset(qint64 seconds)
{
    QMutexLocker locker(&classSettings().mutex);
    // The offset is added to every later timestamp; it changes no request already built.
    classSettings().timestampOffset = seconds;
}

qint64 GCOAuth::timestampOffset()
{
    QMutexLocker locker(&classSettings().mutex);
    return classSettings().timestampOffset;
}

void GCOAuth::setUserAgent(const QString &userAgent)
{
    QMutexLocker locker(&classSettings().mutex);
    classSettings().userAgent = userAgent;
}

void GCOAuth::setClockForTesting(std::function<qint64()> clock)
{
    QMutexLocker locker(&classSettings().mutex);
    // An empty function restores the wall clock.
    classSettings().clock = std::move(clock);
}

void GCOAuth::setNonceGeneratorForTesting(std::function<QString()> nonce)
{
    QMutexLocker locker(&classSettings().mutex);
    // An empty function restores UUID nonces.
    classSettings().nonce = std::move(nonce);
}
