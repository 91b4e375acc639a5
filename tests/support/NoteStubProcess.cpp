/*
 * Starts a local note service as a child process when constructed, stops it when destroyed, and
 * sends it JSON admin calls over HTTPS. start() runs the script with port 0 and a port file in a
 * private temporary folder. It then spins a local event loop until that file exists or the process
 * ends, and reads the port from it. Any failure leaves m_port at 0 and a message in m_error.
 * isRunning() needs both a nonzero port and a live process, so admin() and the shortcuts built on
 * it return status 0 after a failed start or after stop().
 */
#include "support/NoteStubProcess.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

namespace {

// Runs the current thread's event loop for up to ms milliseconds, or until done() holds.
template<typename Done> bool waitUntil(Done done, int ms)
{
    // The deadline starts counting here, before the loop runs, so the ms bound covers the whole
    // wait.
    QDeadlineTimer deadline(ms);
    QEventLoop loop;
    QTimer tick;
    // Nothing signals when done() turns true (a file appearing, for example), so a 10 ms tick
    // polls it. Quitting on expiry ends the wait even if done() never holds.
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    tick.start(10);
    // If the condition already holds, the loop is never entered and the call returns at once.
    if (!done())
        loop.exec();
    // done() is checked again here, so a timeout returns false unless the condition came true at
    // the last moment.
    return done();
}

} // namespace

QJsonValue NoteStubProcess::Reply::json() const
{
    // A body that is empty or not JSON gives a null document, so json() is undefined and object()
    // and array() come back empty.
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (document.isObject())
        return document.object();
    if (document.isArray())
        return document.array();
    return {};
}

NoteStubProcess::NoteStubProcess()
    : NoteStubProcess(Options())
{ }

NoteStubProcess::NoteStubProcess(const Options &options)
    : m_options(options)
{
    start();
}

NoteStubProcess::~NoteStubProcess()
{
    stop();
}

void NoteStubProcess::start()
{
    // Without the folder there is no port file or CA path, so nothing is started and m_port stays
    // 0.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder: ") + m_dir.errorString();
        return;
    }
    const QString portFile = m_dir.filePath(QStringLiteral("port"));
    // Port 0 is passed, and the port actually used is read back from the port file once it
    // appears.
    QStringList arguments {QStringLiteral(IVY_NOTESTUB_SCRIPT), QStringLiteral("--port"), QStringLiteral("0"),
        QStringLiteral("--port-file"), portFile, QStringLiteral("--ca-file"), caFile(),
        QStringLiteral("--consumer-key"), m_options.consumerKey, QStringLiteral("--consumer-secret"),
        m_options.consumerSecret};
    if (!m_options.stateDir.isEmpty())
        arguments << QStringLiteral("--state-dir") << m_options.stateDir;
    arguments << m_options.extraArguments;

    // The service's own messages (a failed openssl run, a traceback) land in the test's output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Standard output is dropped; only standard error reaches the test's output.
    m_process.setStandardOutputFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Keeps the interpreter from writing compiled bytecode files beside the script.
    environment.insert(QStringLiteral("PYTHONDONTWRITEBYTECODE"), QStringLiteral("1"));
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(IVY_PYTHON3), arguments);
    // waitForStarted only shows the process launched, not that it listens; the port file wait
    // below covers that.
    if (!m_process.waitForStarted(m_options.startTimeoutMs)) {
        m_error = QStringLiteral("cannot start ") + QStringLiteral(IVY_PYTHON3) + QStringLiteral(": ")
            + m_process.errorString();
        return;
    }

    // The port file appears, whole, once the service accepts connections.
    const bool ready = waitUntil(
        [&] { return QFile::exists(portFile) || m_process.state() == QProcess::NotRunning; }, m_options.startTimeoutMs);
    QFile file(portFile);
    // ready is false on a timeout or on an early exit; the process state picks which message is
    // given.
    if (!ready || !file.open(QIODevice::ReadOnly)) {
        m_error = m_process.state() == QProcess::NotRunning
            ? QStringLiteral("the note service ended at start-up (status %1)").arg(m_process.exitCode())
            : QStringLiteral("the note service wrote no port in time");
        // stop() ends a process that is still running after a timeout and zeroes the port.
        stop();
        return;
    }
    bool isNumber = false;
    // trimmed() drops a trailing newline, so "54321\n" reads as 54321.
    const uint port = file.readAll().trimmed().toUInt(&isNumber);
    // toUInt accepts "70000", but that cannot fit a quint16, so it is rejected here, as is 0.
    if (!isNumber || port == 0 || port > 65535) {
        m_error = QStringLiteral("unreadable port file");
        stop();
        return;
    }
    m_port = static_cast<quint16>(port);
}

bool NoteStubProcess::isRunning() const
{
    // A process that dies after start-up makes this false even though m_port keeps its value.
    return m_port != 0 && m_process.state() == QProcess::Running;
}

QString NoteStubProcess::host() const
{
    return QStringLiteral("127.0.0.1:") + QString::number(m_port);
}

QString NoteStubProcess::caFile() const
{
    return m_dir.filePath(QStringLiteral("ca.pem"));
}

QString NoteStubProcess::noteStoreUrl() const
{
    return QStringLiteral("https://") + host() + QStringLiteral("/edam/note/s1");
}

NoteStubProcess::Reply NoteStubProcess::admin(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    Reply result;
    if (!isRunning()) {
        result.error = QStringLiteral("the note service is not running");
        return result;
    }
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();

    // The default configuration is copied so its other settings stay, and only the CA list is
    // replaced.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const auto authorities = QSslCertificate::fromPath(caFile(), QSsl::Pem);
    // A missing or unreadable CA file fails here with status 0, before any request is sent.
    if (authorities.isEmpty()) {
        result.error = QStringLiteral("no CA certificate in ") + caFile();
        return result;
    }
    tls.setCaCertificates(authorities); // the stand-in's CA alone: no system roots

    // "notes" becomes "/_admin/notes", while "/_admin/notebooks" is used as given.
    const QString fullPath = path.startsWith(QLatin1Char('/')) ? path : QStringLiteral("/_admin/") + path;
    QNetworkRequest request(QUrl(QStringLiteral("https://") + host() + fullPath));
    request.setSslConfiguration(tls);
    QByteArray data;
    // With an empty body, no data and no content type are sent.
    if (!body.isEmpty()) {
        data = QJsonDocument(body).toJson(QJsonDocument::Compact);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    }
    QNetworkReply *reply = m_network->sendCustomRequest(request, method, data);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop quits on whichever comes first: the finished signal or 30 seconds.
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    if (!reply->isFinished())
        loop.exec();
    // Still unfinished after the loop means the 30 seconds ran out, so the request is aborted.
    if (!reply->isFinished()) {
        reply->abort();
        result.error = QStringLiteral("no answer from the note service");
    } else {
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        // An HTTP error such as 404 keeps error empty, because it has a status. error is set only
        // when no HTTP answer came.
        if (reply->error() != QNetworkReply::NoError && result.status == 0)
            result.error = reply->errorString();
    }
    delete reply;
    return result;
}

QString NoteStubProcess::mintToken()
{
    // A failed call or a missing field gives an empty string, because object() of such a reply is
    // empty.
    return admin("POST", QStringLiteral("token")).object().value(QStringLiteral("authenticationToken")).toString();
}

NoteStubProcess::Reply NoteStubProcess::inject(const QJsonObject &fault)
{
    return admin("POST", QStringLiteral("inject"), fault);
}

NoteStubProcess::Reply NoteStubProcess::reset()
{
    return admin("POST", QStringLiteral("reset"));
}

void NoteStubProcess::stop()
{
    m_network.reset();
    if (m_process.state() != QProcess::NotRunning) {
        // terminate() asks first; kill() follows only if the process has not ended within 5
        // seconds.
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    // Zeroing the port makes isRunning() false even if the process outlived both waits.
    m_port = 0;
}
