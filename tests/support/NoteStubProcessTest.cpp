// The test helper that runs the stand-in note service: it starts, answers admin calls over TLS
// trusting only its own CA, and is gone when the helper is.
#include "support/NoteStubProcess.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// One GET with the given TLS configuration; the network error it ended with.
QNetworkReply::NetworkError getWith(const QString &url, const QSslConfiguration &tls)
{
    QNetworkAccessManager network;
    QNetworkRequest request {QUrl(url)};
    request.setSslConfiguration(tls);
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    loop.exec();
    const auto error = reply->isFinished() ? reply->error() : QNetworkReply::TimeoutError;
    delete reply;
    return error;
}

} // namespace

TEST(NoteStubProcess, StartsAndAnswersAdminCallsOverTls)
{
    NoteStubProcess::Options options;
    options.consumerKey = QStringLiteral("abcde");
    options.consumerSecret = QStringLiteral("00112233445566ff");
    NoteStubProcess stub(options);
    ASSERT_TRUE(stub.isRunning()) << stub.errorString().toStdString();
    EXPECT_EQ(stub.host(), QStringLiteral("127.0.0.1:") + QString::number(stub.port()));

    const auto state = stub.admin("GET", QStringLiteral("state"));
    ASSERT_EQ(state.status, 200) << state.error.toStdString();
    EXPECT_EQ(state.object().value(QStringLiteral("port")).toInt(), stub.port());
    EXPECT_EQ(state.object().value(QStringLiteral("consumerKey")).toString(), QStringLiteral("abcde"));
    EXPECT_EQ(state.object().value(QStringLiteral("noteStoreUrl")).toString(), stub.noteStoreUrl());

    // A body goes through: a notebook added by the admin call is listed afterwards.
    const auto added = stub.admin("POST", QStringLiteral("/_admin/notebooks"),
        QJsonObject {{QStringLiteral("name"), QStringLiteral("Ivy Notes")}});
    ASSERT_EQ(added.status, 201) << added.body.toStdString();
    const auto notebooks = stub.admin("GET", QStringLiteral("notebooks")).array();
    ASSERT_EQ(notebooks.size(), 2);
    EXPECT_EQ(notebooks.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Ivy Notes"));

    EXPECT_TRUE(stub.mintToken().startsWith(QStringLiteral("S=s1:U=1:")));
    EXPECT_EQ(stub.admin("GET", QStringLiteral("no-such-thing")).status, 404);
}

TEST(NoteStubProcess, CertificateIsTrustedThroughTheCaFileAlone)
{
    NoteStubProcess stub;
    ASSERT_TRUE(stub.isRunning()) << stub.errorString().toStdString();
    const QString path = QStringLiteral("/_admin/state");

    QSslConfiguration withCa = QSslConfiguration::defaultConfiguration();
    withCa.setCaCertificates(QSslCertificate::fromPath(stub.caFile(), QSsl::Pem));
    ASSERT_FALSE(withCa.caCertificates().isEmpty());
    // The certificate names both 127.0.0.1 and localhost, so clients may use either.
    EXPECT_EQ(getWith(QStringLiteral("https://") + stub.host() + path, withCa), QNetworkReply::NoError);
    EXPECT_EQ(getWith(QStringLiteral("https://localhost:") + QString::number(stub.port()) + path, withCa),
        QNetworkReply::NoError);

    // Without the CA the connection is refused: the certificate really is checked.
    QSslConfiguration systemRootsOnly = QSslConfiguration::defaultConfiguration();
    EXPECT_EQ(getWith(QStringLiteral("https://") + stub.host() + path, systemRootsOnly),
        QNetworkReply::SslHandshakeFailedError);
}

TEST(NoteStubProcess, StopsWithTheHelper)
{
    quint16 port = 0;
    {
        NoteStubProcess stub;
        ASSERT_TRUE(stub.isRunning()) << stub.errorString().toStdString();
        port = stub.port();
    }
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    EXPECT_FALSE(socket.waitForConnected(2000));
}

TEST(NoteStubProcess, ReportsAServiceThatCannotStart)
{
    NoteStubProcess::Options options;
    options.extraArguments << QStringLiteral("--no-such-option");
    NoteStubProcess stub(options);
    EXPECT_FALSE(stub.isRunning());
    EXPECT_FALSE(stub.errorString().isEmpty());
    EXPECT_EQ(stub.admin("GET", QStringLiteral("state")).status, 0);
}
