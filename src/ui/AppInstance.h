#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

// One running application per data folder: a second launch on the same folder hands its
// arguments (with its working folder, so relative paths keep their meaning) to the running one
// over a local socket and exits. The socket's name is made of the user and the data folder, so
// launches on other data folders run side by side.
//
// Wire format: UTF-8 lines, the working folder first, then one argument per line, then an empty
// line; the running instance answers "ok".
//
// Thread: main thread only.
class AppInstance : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QStringList &arguments, const QString &workingDirectory)>;

    explicit AppInstance(const QString &dataDirectory, QObject *parent = nullptr);
    ~AppInstance() override;

    // Hands the arguments to a running instance; true when one took them.
    bool forwardToRunningInstance(const QStringList &arguments, const QString &workingDirectory, int timeoutMs = 3000) const;
    // Becomes the running instance: later launches' arguments go to `handler`. False when the
    // socket cannot be made.
    bool listen(Handler handler);
    QString serverName() const { return m_name; }

private:
    QString m_name;
    QLocalServer m_server;
    Handler m_handler;
};
