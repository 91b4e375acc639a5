/*
 * Checks the GCOAuth OAuth 1.0 helpers in two layers: first the pure functions (signature base
 * string, signing key, HMAC signature, percent-encoding and decoding) against published vectors
 * and tables, then the GET and POST request builders, whose QNetworkRequest, query, body and
 * Authorization header are taken apart and compared. The GCOAuthRequest fixture pins the clock and
 * nonce through the testing hooks so a built request reproduces a known signature, and undoes
 * them, with the timestamp offset, afterwards. authorizationParameters turns the header back into
 * a decoded map so header order does not matter.
 */
#include "noteservice/auth/GCOAuth.h"

#include <QUrlQuery>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

// Reads literals as UTF-8, so the multi-byte rows of the encoding table become the characters they
// encode rather than one QChar per byte.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// The parameters of an "OAuth a="b",c="d"" header, decoded.
QMap<QString, QString> authorizationParameters(const QNetworkRequest &request)
{
    // The header is read as UTF-8 so any non-ASCII bytes would survive into the comparison.
    const QString header = QString::fromUtf8(request.rawHeader("Authorization"));
    EXPECT_TRUE(header.startsWith(u"OAuth ")) << header.toStdString();
    QMap<QString, QString> parameters;
    // Skips the six characters of "OAuth ". Splitting on bare commas works because values arrive
    // percent-encoded, so a comma inside a value shows up as %2C and not as a separator.
    for (const QString &pair : header.mid(6).split(u',')) {
        const qsizetype equals = pair.indexOf(u'=');
        // A missing '=' gives -1 and an empty name gives 0, so both fail here. EXPECT does not
        // stop the loop, and parsing goes on with whatever the split produced.
        EXPECT_GT(equals, 0);
        QString value = pair.mid(equals + 1);
        EXPECT_TRUE(value.startsWith(u'"') && value.endsWith(u'"')) << pair.toStdString();
        // Strips the surrounding quotes: "\"abc\"" has size 5, and mid(1, 3) gives "abc".
        value = value.mid(1, value.size() - 2);
        // Names and values are decoded so the map holds plain text. QMap::insert overwrites, so a
        // repeated name would keep only its last value.
        parameters.insert(GCOAuth::URLDecodedString(pair.left(equals)), GCOAuth::URLDecodedString(value));
    }
    return parameters;
}

class GCOAuthRequest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The timestamp and nonce are those of the photos vector below, which lets the GET test
        // expect that vector's exact signature.
        GCOAuth::setClockForTesting([] { return qint64(1191242096); });
        GCOAuth::setNonceGeneratorForTesting([] { return QStringLiteral("kllo9940pd9333jh"); });
    }
    void TearDown() override
    {
        // Empty functions put back the real clock and nonce generator. The nonce test does not use
        // this fixture and checks that two nonces differ, which a leftover fixed nonce would
        // break.
        GCOAuth::setClockForTesting({});
        GCOAuth::setNonceGeneratorForTesting({});
        // Resets the -96 offset that TimestampOffsetUserAgentAndMissingParts sets.
        GCOAuth::setTimestampOffset(0);
    }
};

// Signatures published with OAuth: RFC 5849 section 1.2 (the three requests of its walk-through)
// and section 3.4.1.1, and the photos example of OAuth Core 1.0. The RFC prints
// "bYT5CMsGcbgUdFHObYMEfcx6bsw=" for section 3.4.1.1, which does not match its own base string
// with the secrets of its section 3.1; the value below was computed with
// `printf %s BASE | openssl dgst -sha1 -hmac 'j49sk3j29djd&dh893hdasih9' -binary | base64`.
struct Vector {
    const char *name;
    const char *method, *scheme, *host, *path;
    // Given in any order and with repeated names, as in the first vector, so the sorting is
    // checked rather than assumed.
    GCOAuth::ParameterList parameters;
    const char *consumerSecret, *tokenSecret;
    const char *base; // null: not printed by the source
    const char *signature;
};

TEST(GCOAuthSignature, PublishedVectors)
{
    // Builds one (name, value) pair from two UTF-8 literals.
    const auto p = [](const char *name, const char *value) { return QPair<QString, QString>(text(name), text(value)); };
    const Vector vectors[] = {
        {"RFC 5849 3.4.1.1 (signature corrected)", "POST", "http", "example.com", "/request",
            {p("b5", "=%3D"), p("a3", "a"), p("c@", ""), p("a2", "r b"), p("c2", ""), p("a3", "2 q"),
                p("oauth_consumer_key", "9dagj38o78pch4q4"), p("oauth_token", "kkg2d1bg8f75shh5"),
                p("oauth_signature_method", "HMAC-SHA1"), p("oauth_timestamp", "137131201"),
                p("oauth_nonce", "7d8f3e4a")},
            "j49sk3j29djd", "dh893hdasih9",
            "POST&http%3A%2F%2Fexample.com%2Frequest&a2%3Dr%2520b%26a3%3D2%2520q%26a3%3Da%26b5%3D%253D%25253D%26c%2540%"
            "3D"
            "%26c2%3D%26oauth_consumer_key%3D9dagj38o78pch4q4%26oauth_nonce%3D7d8f3e4a%26oauth_signature_method%3DHMAC-"
            "SHA1%26oauth_timestamp%3D137131201%26oauth_token%3Dkkg2d1bg8f75shh5",
            "r6/TJjbCOr97/+UU0NsvSne7s5g="},
        {"RFC 5849 1.2 temporary credentials", "POST", "https", "photos.example.net", "/initiate",
            {p("oauth_consumer_key", "dpx95u4j0o4d8s18"), p("oauth_signature_method", "HMAC-SHA1"),
                p("oauth_timestamp", "137131200"), p("oauth_nonce", "wIjqoS"),
                p("oauth_callback", "http://printer.example.com/ready")},
            "kd94hf93k423kf44", "", nullptr, "74KNZJeDHnMBp0EMJ9ZHt/XKycU="},
        {"RFC 5849 1.2 token credentials", "POST", "https", "photos.example.net", "/token",
            {p("oauth_consumer_key", "dpx95u4j0o4d8s18"), p("oauth_token", "hh8y41x9cueuliin"),
                p("oauth_signature_method", "HMAC-SHA1"), p("oauth_timestamp", "137131201"),
                p("oauth_nonce", "walatlh"), p("oauth_verifier", "hfdp7dh39dks9884")},
            "kd94hf93k423kf44", "hdhd0244k9j7ao03", nullptr, "gKgrFCywp7rO0OXSjdot/IHF7IU="},
        {"RFC 5849 1.2 protected resource", "GET", "http", "photos.example.net", "/photos",
            {p("file", "vacation.jpg"), p("size", "original"), p("oauth_consumer_key", "dpx95u4j0o4d8s18"),
                p("oauth_token", "nnpp935s01sl7vtp"), p("oauth_signature_method", "HMAC-SHA1"),
                p("oauth_timestamp", "137131202"), p("oauth_nonce", "chapoH")},
            "kd94hf93k423kf44", "pfkkdhi9sl3r4s00", nullptr, "MdpQcU8iPSUjWoN/UDMsK2sui9I="},
        {"OAuth Core 1.0 photos, host with port", "GET", "HTTP", "Photos.Example.NET:8443", "/photos",
            {p("file", "vacation.jpg"), p("size", "original"), p("oauth_consumer_key", "dpx95u4j0o4d8s18"),
                p("oauth_token", "nnpp935s01sl7vtp"), p("oauth_signature_method", "HMAC-SHA1"),
                p("oauth_timestamp", "1191242096"), p("oauth_nonce", "kllo9940pd9333jh"), p("oauth_version", "1.0")},
            "kd94hf93k423kf44", "pfkkdhi9sl3r4s00",
            "GET&http%3A%2F%2Fphotos.example.net%2Fphotos&file%3Dvacation.jpg%26oauth_consumer_key%3Ddpx95u4j0o4d8s18%"
            "26oauth_nonce%3Dkllo9940pd9333jh%26oauth_signature_method%3DHMAC-SHA1%26oauth_timestamp%3D1191242096%"
            "26oauth_token%3Dnnpp935s01sl7vtp%26oauth_version%3D1.0%26size%3Doriginal",
            "tR3+Ty81lMeYAr/Fid0kMTYa/WM="},
    };
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.name);
        const QString base
            = GCOAuth::signatureBaseString(text(v.method), text(v.scheme), text(v.host), text(v.path), v.parameters);
        // The base string is compared only when the vector prints one; the signature is compared
        // for every vector.
        if (v.base) {
            EXPECT_EQ(base, text(v.base));
        }
        const QString signature = GCOAuth::signature(base, text(v.consumerSecret), text(v.tokenSecret));
        EXPECT_EQ(signature, text(v.signature));
        // An HMAC-SHA1 digest is 20 bytes, and base64 turns it into 7 groups of 4 characters, 28
        // in all, ending in one '='.
        EXPECT_EQ(signature.size(), 28);
    }
}

TEST(GCOAuthSignature, SigningKeyEncodesBothSecretsAndKeepsTheAmpersand)
{
    // A null and an empty token secret both leave the joining '&' at the end of the key.
    EXPECT_EQ(GCOAuth::signingKey(QStringLiteral("kd94hf93k423kf44"), QString()), QStringLiteral("kd94hf93k423kf44&"));
    EXPECT_EQ(GCOAuth::signingKey(QStringLiteral("kd94hf93k423kf44"), QStringLiteral("")),
        QStringLiteral("kd94hf93k423kf44&"));
    // Each secret is percent-encoded before joining: '&'→%26, ' '→%20, '/'→%2F, '+'→%2B. Only the
    // joining '&' stays literal, so an '&' inside a secret cannot be taken for the separator.
    EXPECT_EQ(
        GCOAuth::signingKey(QStringLiteral("a&b c"), QStringLiteral("d/e+")), QStringLiteral("a%26b%20c&d%2Fe%2B"));
    // A null token secret signs exactly like the empty one (the RFC's temporary-credential vector).
    const QString base = QStringLiteral("GET&x&y");
    EXPECT_EQ(GCOAuth::signature(base, QStringLiteral("s"), QString()),
        GCOAuth::signature(base, QStringLiteral("s"), QStringLiteral("")));
}

TEST(GCOAuthEncoding, PercentEncodingTable)
{
    const struct {
        const char *plain, *encoded;
    } table[] = {
        {"", ""},
        {"abcXYZ019", "abcXYZ019"},
        {"-._~", "-._~"},
        {" ", "%20"},
        {"/", "%2F"},
        {"+", "%2B"},
        {"=", "%3D"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"\xc3\xa9", "%C3%A9"},
        {"\xe4\xb8\xad\xf0\x9f\x98\x80", "%E4%B8%AD%F0%9F%98%80"},
        {"en-abcde://response", "en-abcde%3A%2F%2Fresponse"},
    };
    // Each row is checked three ways: pcen and URLEncodedString must agree, and decoding must give
    // back the plain text. Only letters, digits and "-._~" pass through; a space becomes %20
    // rather than '+', hex digits are uppercase, and non-ASCII text is encoded one UTF-8 byte at a
    // time.
    for (const auto &row : table) {
        SCOPED_TRACE(row.plain);
        EXPECT_EQ(GCOAuth::pcen(text(row.plain)), text(row.encoded));
        EXPECT_EQ(GCOAuth::URLEncodedString(text(row.plain)), text(row.encoded));
        EXPECT_EQ(GCOAuth::URLDecodedString(text(row.encoded)), text(row.plain));
    }
}

TEST(GCOAuthEncoding, DecodingTellsAbsentFromEmpty)
{
    // Empty input gives an empty, non-null string, while every failure below gives null. This is
    // how callers tell "nothing" from "undecodable".
    EXPECT_FALSE(GCOAuth::URLDecodedString(QStringLiteral("")).isNull());
    // '+' is not turned into a space, and lowercase hex such as %2b is accepted.
    EXPECT_EQ(GCOAuth::URLDecodedString(QStringLiteral("a+b%2b")), QStringLiteral("a+b+")); // "+" stays
    EXPECT_EQ(GCOAuth::URLDecodedString(text("\xc3\xa9%20")), text("\xc3\xa9 "));
    // Cut-off escapes, non-hex digits, and escapes whose bytes are not valid UTF-8 each make the
    // whole result null.
    for (const char *broken : {"%", "%4", "abc%zz", "%G1", "%C3", "%FF%FE", "%C3%28"}) {
        SCOPED_TRACE(broken);
        EXPECT_TRUE(GCOAuth::URLDecodedString(text(broken)).isNull());
    }
    // The input has an embedded zero byte and a length of 2, which needs one '=' of padding.
    EXPECT_EQ(GCOAuth::base64EncodedString(QByteArray("\x00\xff", 2)), QStringLiteral("AP8="));
}

// The full GET builder against the OAuth Core 1.0 photos example, with its clock and nonce.
TEST_F(GCOAuthRequest, GetRequestIsSignedAndShapedAsPublished)
{
    // Arguments in order are path, request parameters, host, consumer key, consumer secret, token
    // and token secret. With no scheme argument the URL uses http (checked below). The expected
    // signature equals the photos vector, so the builder must produce that vector's base string.
    const std::optional<OAuthRequest> built = GCOAuth::URLRequestForPathGETParameters(QStringLiteral("/photos"),
        {{QStringLiteral("file"), QStringLiteral("vacation.jpg")},
            {QStringLiteral("size"), QStringLiteral("original")}},
        QStringLiteral("photos.example.net"), QStringLiteral("dpx95u4j0o4d8s18"), QStringLiteral("kd94hf93k423kf44"),
        QStringLiteral("nnpp935s01sl7vtp"), QStringLiteral("pfkkdhi9sl3r4s00"));
    ASSERT_TRUE(built);
    const QNetworkRequest &request = built->request;
    EXPECT_EQ(built->method, "GET");
    EXPECT_TRUE(built->body.isEmpty());
    EXPECT_EQ(request.url().scheme(), QStringLiteral("http"));
    EXPECT_EQ(request.url().path(), QStringLiteral("/photos"));
    const QUrlQuery query(request.url());
    EXPECT_EQ(query.queryItemValue(QStringLiteral("file")), QStringLiteral("vacation.jpg"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("size")), QStringLiteral("original"));
    // Only the request parameters go into the query.
    EXPECT_EQ(query.queryItems().size(), 2); // request parameters only; OAuth's go in the header

    const QMap<QString, QString> oauth = authorizationParameters(request);
    // The header holds exactly these seven oauth_ entries and no request parameters.
    EXPECT_EQ(oauth,
        (QMap<QString, QString> {{QStringLiteral("oauth_consumer_key"), QStringLiteral("dpx95u4j0o4d8s18")},
            {QStringLiteral("oauth_nonce"), QStringLiteral("kllo9940pd9333jh")},
            {QStringLiteral("oauth_timestamp"), QStringLiteral("1191242096")},
            {QStringLiteral("oauth_version"), QStringLiteral("1.0")},
            {QStringLiteral("oauth_signature_method"), QStringLiteral("HMAC-SHA1")},
            {QStringLiteral("oauth_token"), QStringLiteral("nnpp935s01sl7vtp")},
            {QStringLiteral("oauth_signature"), QStringLiteral("tR3+Ty81lMeYAr/Fid0kMTYa/WM=")}}));
    EXPECT_FALSE(request.rawHeader("Authorization").mid(6).contains(' ')); // no spaces after "OAuth "
    // The signature's '+', '/' and '=' are percent-encoded inside the quotes.
    EXPECT_TRUE(
        request.rawHeader("Authorization").contains("oauth_signature=\"tR3%2BTy81lMeYAr%2FFid0kMTYa%2FWM%3D\""));

    EXPECT_EQ(request.rawHeader("Accept-Encoding"), "gzip");
    EXPECT_FALSE(request.hasRawHeader("User-Agent"));
    // The timeout is in milliseconds, so 10 seconds. Both cache attributes keep responses from
    // being read from or written to the cache.
    EXPECT_EQ(request.transferTimeout(), 10000);
    EXPECT_EQ(request.attribute(QNetworkRequest::CacheLoadControlAttribute).toInt(), QNetworkRequest::AlwaysNetwork);
    EXPECT_FALSE(request.attribute(QNetworkRequest::CacheSaveControlAttribute).toBool());
}

TEST_F(GCOAuthRequest, ValuesNeedingEncodingAreEncodedInQueryAndHeaderAndSignedThatWay)
{
    const QString awkward = text("a/b+c=d e\xc3\xa9~-");
    // This overload takes the scheme before the host, and the host carries a port.
    const std::optional<OAuthRequest> built = GCOAuth::URLRequestForPathGETParameters(QStringLiteral("/oauth"),
        {{QStringLiteral("oauth_callback"), awkward}}, QStringLiteral("https"), QStringLiteral("127.0.0.1:8443"),
        QStringLiteral("key"), QStringLiteral("secret"), awkward, QString());
    ASSERT_TRUE(built);
    EXPECT_EQ(
        built->request.url().toEncoded(), "https://127.0.0.1:8443/oauth?oauth_callback=a%2Fb%2Bc%3Dd%20e%C3%A9~-");
    EXPECT_TRUE(built->request.rawHeader("Authorization").contains("oauth_token=\"a%2Fb%2Bc%3Dd%20e%C3%A9~-\""));

    // The signature a service recomputes from what it received: base URL without the port.
    const QMap<QString, QString> oauth = authorizationParameters(built->request);
    // Request parameters are signed along with the oauth_ ones, so the callback is added back
    // before recomputing.
    GCOAuth::ParameterList signedParameters {{QStringLiteral("oauth_callback"), awkward}};
    for (auto it = oauth.cbegin(); it != oauth.cend(); ++it) {
        if (it.key() != u"oauth_signature")
            signedParameters.append({it.key(), it.value()});
    }
    // The host is passed without ":8443" to match what a service would rebuild. Agreement with the
    // sent signature shows the builder also left the port out.
    const QString base = GCOAuth::signatureBaseString(QStringLiteral("GET"), QStringLiteral("https"),
        QStringLiteral("127.0.0.1"), QStringLiteral("/oauth"), signedParameters);
    // The token secret was passed as null, so the key is just "secret&".
    EXPECT_EQ(
        oauth.value(QStringLiteral("oauth_signature")), GCOAuth::signature(base, QStringLiteral("secret"), QString()));
}

// The two sign-in requests: the temporary-credential request carries no token, the access-token
// request carries the temporary token and the verifier and no callback.
TEST_F(GCOAuthRequest, SignInRequestsCarryExactlyTheirParameters)
{
    const auto temporary = GCOAuth::URLRequestForPathGETParameters(QStringLiteral("/oauth"),
        {{QStringLiteral("oauth_callback"), QStringLiteral("en-abcde://response")}}, QStringLiteral("https"),
        QStringLiteral("www.example.com"), QStringLiteral("abcde"), QStringLiteral("0123456789abcdef"), QString(),
        QString());
    ASSERT_TRUE(temporary);
    // A null token leaves oauth_token out of the header entirely, rather than sending it empty.
    EXPECT_FALSE(authorizationParameters(temporary->request).contains(QStringLiteral("oauth_token")));
    EXPECT_EQ(QUrlQuery(temporary->request.url()).queryItemValue(QStringLiteral("oauth_callback"), QUrl::FullyDecoded),
        QStringLiteral("en-abcde://response"));

    const auto access = GCOAuth::URLRequestForPathGETParameters(QStringLiteral("/oauth"),
        {{QStringLiteral("oauth_verifier"), QStringLiteral("v1")}}, QStringLiteral("https"),
        QStringLiteral("www.example.com"), QStringLiteral("abcde"), QStringLiteral("0123456789abcdef"),
        QStringLiteral("temporary"), QStringLiteral("tsecret"));
    ASSERT_TRUE(access);
    const QMap<QString, QString> oauth = authorizationParameters(access->request);
    EXPECT_EQ(oauth.value(QStringLiteral("oauth_token")), QStringLiteral("temporary"));
    EXPECT_FALSE(oauth.contains(QStringLiteral("oauth_callback")));
    EXPECT_FALSE(oauth.contains(QStringLiteral("oauth_verifier"))); // a request parameter, never in the header
    // The verifier travels only as a query parameter.
    EXPECT_EQ(access->request.url().query(), QStringLiteral("oauth_verifier=v1"));
}

TEST_F(GCOAuthRequest, PostRequestSendsAFormBody)
{
    // POST sends the parameters as a form body rather than a query, and with no scheme argument
    // uses https, where GET used http.
    const auto built = GCOAuth::URLRequestForPathPOSTParameters(QStringLiteral("/token"),
        {{QStringLiteral("a b"), QStringLiteral("c/d")}, {QStringLiteral("x"), QString()}},
        QStringLiteral("photos.example.net"), QStringLiteral("key"), QStringLiteral("secret"), QString(), QString());
    ASSERT_TRUE(built);
    EXPECT_EQ(built->method, "POST");
    EXPECT_EQ(built->request.url().toEncoded(), "https://photos.example.net/token");
    // Names and values are encoded like the signature, and a null value gives "x=".
    EXPECT_EQ(built->body, "a%20b=c%2Fd&x=");
    EXPECT_EQ(built->request.rawHeader("Content-Type"), "application/x-www-form-urlencoded");
    // The length is that of the body: "a%20b" (5) + "=" + "c%2Fd" (5) + "&" + "x" + "=" is 14.
    EXPECT_EQ(built->request.rawHeader("Content-Length"), "14");
}

TEST_F(GCOAuthRequest, TimestampOffsetUserAgentAndMissingParts)
{
    // The offset is added to the pinned clock: 1191242096 − 96 = 1191242000, as checked below.
    GCOAuth::setTimestampOffset(-96);
    GCOAuth::setUserAgent(QStringLiteral("Ivy/1"));
    const auto built = GCOAuth::URLRequestForPathGETParameters(QStringLiteral("/p"), {}, QStringLiteral("h.example"),
        QStringLiteral("k"), QStringLiteral("s"), QString(), QString());
    // Cleared right after building, before any ASSERT can return early, because TearDown does not
    // reset the user agent.
    GCOAuth::setUserAgent(QString());
    ASSERT_TRUE(built);
    EXPECT_EQ(
        authorizationParameters(built->request).value(QStringLiteral("oauth_timestamp")), QStringLiteral("1191242000"));
    EXPECT_EQ(built->request.rawHeader("User-Agent"), "Ivy/1");
    // With no parameters the URL has no query at all, not an empty '?'.
    EXPECT_FALSE(built->request.url().hasQuery());

    // A null host and a null path each make the builder return no request.
    EXPECT_FALSE(GCOAuth::URLRequestForPathGETParameters(
        QStringLiteral("/p"), {}, QString(), QStringLiteral("k"), QStringLiteral("s"), QString(), QString()));
    EXPECT_FALSE(GCOAuth::URLRequestForPathGETParameters(
        QString(), {}, QStringLiteral("h.example"), QStringLiteral("k"), QStringLiteral("s"), QString(), QString()));
}

// No fixture here, so the real nonce generator runs. The result is dereferenced without a check.
TEST(GCOAuthNonce, EveryRequestGetsAFreshUuidNonce)
{
    const auto nonceOf = [] {
        const auto built = GCOAuth::URLRequestForPathGETParameters(QStringLiteral("/p"), {},
            QStringLiteral("h.example"), QStringLiteral("k"), QStringLiteral("s"), QString(), QString());
        return authorizationParameters(built->request).value(QStringLiteral("oauth_nonce"));
    };
    const QString first = nonceOf();
    // The nonce must parse as a UUID. Two builds in a row must give different nonces.
    EXPECT_FALSE(QUuid::fromString(first).isNull()) << first.toStdString();
    EXPECT_NE(first, nonceOf());
}

} // namespace
