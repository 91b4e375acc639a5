#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

class EventsController;
class EvernoteController;

// The information screen: what the program is and where it keeps its data, the settings a person
// would otherwise change with `ivy config` (the cloud folder, the note service's sign-in and API
// key, the click sound), and the state of both synchronisations (in use or not, when the last pass
// ended, why the last one failed).
//
// The folder synchroniser reports no errors of its own; what can be told is whether its folder is
// there and readable, and when passes end (its pass counter, read once a second).
//
// Thread: main thread only.
class InfoViewController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString dataFolder READ dataFolder CONSTANT)
    Q_PROPERTY(QString cloudFolder READ cloudFolder NOTIFY settingsChanged)
    Q_PROPERTY(bool cloudFolderFromCommandLine READ cloudFolderFromCommandLine CONSTANT)
    Q_PROPERTY(QUrl folderDialogStart READ folderDialogStart NOTIFY settingsChanged)
    Q_PROPERTY(bool cloudEnabled READ cloudEnabled WRITE setCloudEnabled NOTIFY settingsChanged)
    Q_PROPERTY(bool clickSound READ clickSound WRITE setClickSound NOTIFY settingsChanged)
    Q_PROPERTY(QString appearance READ appearance WRITE setAppearance NOTIFY settingsChanged)
    Q_PROPERTY(QString noteHost READ noteHost WRITE setNoteHost NOTIFY settingsChanged)
    Q_PROPERTY(QString noteConsumerKey READ noteConsumerKey WRITE setNoteConsumerKey NOTIFY settingsChanged)
    Q_PROPERTY(QString noteConsumerSecret READ noteConsumerSecret WRITE setNoteConsumerSecret NOTIFY settingsChanged)
    Q_PROPERTY(bool cloudInUse READ cloudInUse NOTIFY statusChanged)
    Q_PROPERTY(QString cloudStatus READ cloudStatus NOTIFY statusChanged)
    Q_PROPERTY(QString cloudProblem READ cloudProblem NOTIFY statusChanged)
    Q_PROPERTY(bool noteSignedIn READ noteSignedIn NOTIFY statusChanged)
    Q_PROPERTY(bool noteSigningIn READ noteSigningIn NOTIFY statusChanged)
    Q_PROPERTY(QString noteStatus READ noteStatus NOTIFY statusChanged)
    Q_PROPERTY(QString noteProblem READ noteProblem NOTIFY statusChanged)
    Q_PROPERTY(QString syncSummary READ syncSummary NOTIFY statusChanged)
    Q_PROPERTY(bool syncTrouble READ syncTrouble NOTIFY statusChanged)
public:
    InfoViewController(EventsController *collection, EvernoteController *notes, QObject *parent = nullptr);
    ~InfoViewController() override;

    QString version() const;
    QString dataFolder() const;
    QString cloudFolder() const;
    bool cloudFolderFromCommandLine() const;
    // Where the folder dialog opens: the cloud folder when there is one, else the home folder.
    QUrl folderDialogStart() const;
    bool cloudEnabled() const;
    void setCloudEnabled(bool enabled);
    bool clickSound() const;
    void setClickSound(bool on);
    // "light", "dark" or "" (the desktop's).
    QString appearance() const;
    void setAppearance(const QString &appearance);
    QString noteHost() const;
    void setNoteHost(const QString &host);
    QString noteConsumerKey() const;
    void setNoteConsumerKey(const QString &key);
    QString noteConsumerSecret() const;
    void setNoteConsumerSecret(const QString &secret);

    bool cloudInUse() const;
    QString cloudStatus() const;
    QString cloudProblem() const;
    bool noteSignedIn() const { return m_signedIn; }
    bool noteSigningIn() const { return m_signingIn; }
    QString noteStatus() const;
    QString noteProblem() const { return m_noteProblem; }
    // One line for the list screen.
    QString syncSummary() const;
    bool syncTrouble() const { return !cloudProblem().isEmpty() || (!m_noteProblem.isEmpty() && m_signedIn); }

    // A folder from the folder dialog (a local file URL) becomes the cloud container; an empty URL
    // leaves the cloud.
    Q_INVOKABLE void setCloudFolder(const QUrl &folder);
    Q_INVOKABLE void clearCloudFolder() { setCloudFolder(QUrl()); }
    Q_INVOKABLE void signIn();
    Q_INVOKABLE void signOut();
    Q_INVOKABLE void cancelSignIn();
    // Reads the state again (the timer does it once a second).
    Q_INVOKABLE void refresh();

    // The moment of the clock; tests set it.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

signals:
    void settingsChanged();
    void statusChanged();

private:
    void notePassEnded(bool ok);
    void reconfigureNoteSession();
    // Stores a note-service setting (trimmed) and applies it, when it changed.
    void setNoteSetting(const QString &key, const QString &value);
    static QString timeText(const QDateTime &when);

    EventsController *m_collection;
    EvernoteController *m_notes;
    QTimer m_poll;
    std::function<QDateTime()> m_clock;
    quint64 m_passCount = 0;
    QDateTime m_lastPassEnded;
    QDateTime m_lastNotePassEnded;
    QString m_noteProblem;
    bool m_signedIn = false;
    bool m_signingIn = false;
};
