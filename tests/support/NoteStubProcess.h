#pragma once

// Runs the stand-in note service (tools/notestub/notestub.py) for the length of a test: HTTPS
// on 127.0.0.1 with a throwaway CA, OAuth 1.0 and the EDAM note store, plus JSON admin
// endpoints under /_admin/ to inspect and change the account and to queue faults.
//
// Owning thread: the thread that made it, which must run a Qt event loop when asked (tests run
// under a QCoreApplication, tests/support/QtTestMain.cpp); start-up and admin() wait by running
// a local event loop, never by sleeping, so work queued to that thread is still served.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

class QNetworkAccessManager;

class NoteStubProcess
{
public:
    struct Options {
        QString consumerKey = QStringLiteral("ivynt");
        QString consumerSecret = QStringLiteral("0123456789abcdef");
        QString stateDir; // empty: the account lives in memory only
        QStringList extraArguments; // passed on to notestub.py (e.g. --verbose)
        int startTimeoutMs = 30000;
    };

    // One admin answer. status is 0 when no HTTP answer arrived (error says why).
    struct Reply {
        int status = 0;
        QByteArray body;
        QString error;

        bool ok() const { return status >= 200 && status < 300; }
        QJsonValue json() const;
        QJsonObject object() const { return json().toObject(); }
        QJsonArray array() const { return json().toArray(); }
    };

    NoteStubProcess();
    explicit NoteStubProcess(const Options &options);
    ~NoteStubProcess();

    NoteStubProcess(const NoteStubProcess &) = delete;
    NoteStubProcess &operator=(const NoteStubProcess &) = delete;

    // True once the service answers on its port; errorString() says why not otherwise.
    bool isRunning() const;
    QString errorString() const { return m_error; }

    quint16 port() const { return m_port; }
    QString host() const; // "127.0.0.1:PORT", the client's note_service_host
    QString caFile() const; // the CA certificate (PEM), the client's note_service_ca_file
    QString consumerKey() const { return m_options.consumerKey; }
    QString consumerSecret() const { return m_options.consumerSecret; }
    QString noteStoreUrl() const; // where the access-token answer sends the client

    // One admin call over TLS, trusting only the stand-in's CA. A path without a leading "/"
    // is taken below /_admin/ ("notes" = "/_admin/notes"). The body is sent when non-empty.
    Reply admin(const QByteArray &method, const QString &path, const QJsonObject &body = {});

    // Shortcuts for what most tests need.
    QString mintToken(); // an authentication token, no OAuth dance
    Reply inject(const QJsonObject &fault); // queues a fault, see notestub.py --help
    Reply reset(); // a fresh account

    // Stops the service and waits for it; the destructor does this too.
    void stop();

private:
    void start();

    Options m_options;
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    std::unique_ptr<QNetworkAccessManager> m_network;
};
