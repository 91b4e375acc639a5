#include "noteservice/edam/THTTPClient.h"

#include <QEventLoop>
#include <QIODevice>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <thrift/transport/TTransportException.h>

#include <cstring>
#include <string>

using apache::thrift::transport::TTransportException;

namespace {

Q_LOGGING_CATEGORY(lcTransport, "ivy.noteservice.transport")

// How long one request may go without progress, the same minute a platform URL request waits by
// default.
constexpr int transferTimeoutMs = 60 * 1000;

const QByteArray thriftContentType = QByteArrayLiteral("application/x-thrift");

// The URL as it may appear in a log line: no user information, no query.
QString loggable(const QUrl &url)
{
    return url.toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

// The request body, readable once. Qt sends a request again by itself when the server closes the
// connection before answering; for a note store call that may already have been carried out
// (a note created twice), so the body refuses to be rewound and such a resend fails instead.
class OneShotBody : public QIODevice
{
public:
    explicit OneShotBody(QByteArray bytes) : m_bytes(std::move(bytes)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_bytes.size() - m_read + QIODevice::bytesAvailable(); }
    bool atEnd() const override { return m_read == m_bytes.size() && QIODevice::bytesAvailable() == 0; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, m_bytes.size() - m_read);
        std::memcpy(data, m_bytes.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    qint64 m_read = 0;
};

[[noreturn]] void couldNotMakeRequest()
{
    throw TTransportException(TTransportException::NOT_OPEN, "Could not make HTTP request");
}

} // namespace

THTTPClient::THTTPClient(const QUrl &url, const QString &caFile) : m_url(url), m_caFile(caFile) {}

void THTTPClient::flush()
{
    const QByteArray body = takeOutput();

    if (!m_url.isValid() || m_url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0
        || m_url.host().isEmpty()) {
        qCWarning(lcTransport) << "refusing to send a note store request to" << loggable(m_url)
                               << "(only https URLs are used)";
        couldNotMakeRequest();
    }

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    if (!m_caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(m_caFile, QSsl::Pem);
        if (extra.isEmpty())
            qCWarning(lcTransport) << "no CA certificate could be read from" << m_caFile;
        tls.addCaCertificates(extra);
    }

    QNetworkRequest request(m_url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, thriftContentType);
    request.setRawHeader(QByteArrayLiteral("Accept"), thriftContentType);
    request.setHeader(QNetworkRequest::UserAgentHeader, QByteArrayLiteral("Cocoa/THTTPClient"));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(transferTimeoutMs);
    request.setSslConfiguration(tls);
    // HTTP/1.1 only, streamed from the one-shot body: no request is ever sent twice.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());

    QNetworkAccessManager manager;
    OneShotBody upload(body);
    QNetworkReply *reply = manager.post(request, &upload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        qCWarning(lcTransport) << "note store request to" << loggable(m_url) << "failed:" << reply->errorString();
        couldNotMakeRequest();
    }
    const int code = status.toInt();
    if (code != 200) {
        throw TTransportException(TTransportException::UNKNOWN,
                                  "Bad response from HTTP server: " + std::to_string(code));
    }
    // A 200 whose body was cut off (connection lost, time-out) is no answer either.
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcTransport) << "note store response from" << loggable(m_url) << "broke off:" << reply->errorString();
        couldNotMakeRequest();
    }
    setInput(reply->readAll());
}
