/*
 * Backs the settings and status screen: the cloud folder and its switch, click sound, appearance,
 * and the note service's host, consumer key and secret. Each setting is read from and written to
 * UserDefaults on every call, so getters reflect what is stored. A one-second timer calls refresh,
 * which stamps the end of a cloud pass from m_clock when the cloud helper's pass count grows and
 * emits statusChanged so QML re-reads the computed status texts. Note service state is cached in
 * m_signedIn and updated on sign-in completion, sign-out and the pass-ended handler installed in
 * the constructor and removed in the destructor. syncSummary picks one line from these in a fixed
 * priority.
 */
#include "ui/InfoViewController.h"

#include "cloud/iCloudHelper.h"
#include "collection/DocFileManager.h"
#include "collection/EventsController.h"
#include "core/IvyCore.h"
#include "noteservice/EvernoteController.h"
#include "noteservice/auth/EvernoteSession.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace {

// The UserDefaults keys for these settings; a changed key reads nothing previously stored.
const QString cloudContainerKey = QStringLiteral("cloud_container");
const QString clickSoundKey = QStringLiteral("play_click_sound");
const QString hostKey = QStringLiteral("note_service_host");
const QString consumerKeyKey = QStringLiteral("note_service_consumer_key");
const QString consumerSecretKey = QStringLiteral("note_service_consumer_secret");

} // namespace

InfoViewController::InfoViewController(EventsController *collection, EvernoteController *notes, QObject *parent)
    : QObject(parent)
    , m_collection(collection)
    , m_notes(notes)
    , m_clock([] { return QDateTime::currentDateTime(); })
{
    // The handler captures this, which is why the destructor clears it.
    m_notes->setPassEndedHandler([this](bool ok) { notePassEnded(ok); });
    m_signedIn = m_notes->isLoggedIn();
    // Polling once a second means a pass end time can lag by up to a second.
    m_poll.setInterval(1000);
    connect(&m_poll, &QTimer::timeout, this, &InfoViewController::refresh);
    m_poll.start();
}

InfoViewController::~InfoViewController()
{
    m_notes->setPassEndedHandler(nullptr);
}

QString InfoViewController::version() const
{
    return QString::fromLatin1(ivy::versionString());
}

QString InfoViewController::dataFolder() const
{
    return QDir::toNativeSeparators(Paths::dataDirectory());
}

// --- cloud folder ---

QString InfoViewController::cloudFolder() const
{
    // A command-line override wins over the stored folder, and setCloudFolder ignores changes
    // while it is set.
    const QString override = CloudContainer::containerOverride();
    return QDir::toNativeSeparators(override.isEmpty() ? UserDefaults::stringValue(cloudContainerKey) : override);
}

bool InfoViewController::cloudFolderFromCommandLine() const
{
    return !CloudContainer::containerOverride().isEmpty();
}

QUrl InfoViewController::folderDialogStart() const
{
    const QString folder = cloudFolder();
    // The dialog opens in the configured folder only if it exists and is a directory, otherwise in
    // the home folder.
    return QUrl::fromLocalFile(!folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath());
}

bool InfoViewController::cloudEnabled() const
{
    return iCloudHelper::cloudEnabled();
}

void InfoViewController::setCloudEnabled(bool enabled)
{
    // No-op when unchanged, so no signal and no extra refresh.
    if (enabled == cloudEnabled())
        return;
    m_collection->docFileManager()->cloudHelper()->setCloudEnabled(enabled);
    emit settingsChanged();
    refresh();
}

void InfoViewController::setCloudFolder(const QUrl &folder)
{
    if (cloudFolderFromCommandLine())
        return;
    // A non-local URL gives an empty path, which removes the setting; a local one is cleaned, so
    // "/a/b/../c/" is stored as "/a/c".
    const QString path = folder.isLocalFile() ? QDir::cleanPath(folder.toLocalFile()) : QString();
    if (path == UserDefaults::stringValue(cloudContainerKey))
        return;
    if (path.isEmpty())
        UserDefaults::remove(cloudContainerKey);
    else
        UserDefaults::setValue(cloudContainerKey, path);
    // The engine reads the container afresh on each listing; a full pass compares everything with
    // the new folder.
    m_collection->docFileManager()->cloudHelper()->synchronize();
    emit settingsChanged();
    refresh();
}

bool InfoViewController::cloudInUse() const
{
    return iCloudHelper::cloudAvailable() && iCloudHelper::cloudEnabled();
}

QString InfoViewController::cloudProblem() const
{
    const QString configured = cloudFolder();
    // No folder or a switched-off sync is not a problem; cloudStatus reports those.
    if (configured.isEmpty() || !iCloudHelper::cloudEnabled())
        return QString();
    const QFileInfo container(configured);
    if (!container.exists())
        return tr("The folder %1 does not exist.").arg(configured);
    if (!container.isDir())
        return tr("%1 is not a folder.").arg(configured);
    // An existing Documents folder must be readable, writable and executable; if it is absent, the
    // container itself must be writable.
    const QFileInfo documents(QDir(configured).filePath(QStringLiteral("Documents")));
    if (documents.exists() && (!documents.isReadable() || !documents.isWritable() || !documents.isExecutable()))
        return tr("The folder %1 cannot be read or written.").arg(QDir::toNativeSeparators(documents.filePath()));
    if (!documents.exists() && !container.isWritable())
        return tr("The folder %1 cannot be written.").arg(configured);
    return QString();
}

QString InfoViewController::cloudStatus() const
{
    if (cloudFolder().isEmpty())
        return tr("No cloud folder: documents stay on this computer.");
    if (!iCloudHelper::cloudEnabled())
        return tr("Synchronisation with the cloud folder is switched off.");
    if (!cloudProblem().isEmpty())
        return tr("Not synchronised.");
    // Invalid until refresh first sees the pass count grow.
    if (!m_lastPassEnded.isValid())
        return tr("Synchronising…");
    return tr("Last synchronised %1.").arg(timeText(m_lastPassEnded));
}

bool InfoViewController::clickSound() const
{
    // On when never stored.
    return UserDefaults::boolValue(clickSoundKey, true);
}

void InfoViewController::setClickSound(bool on)
{
    if (on == clickSound())
        return;
    UserDefaults::setValue(clickSoundKey, on);
    emit settingsChanged();
}

QString InfoViewController::appearance() const
{
    const QString value = UserDefaults::stringValue(QStringLiteral("appearance"));
    // Any stored value other than "light" or "dark" reads as empty, like an unset one.
    return value == QStringLiteral("light") || value == QStringLiteral("dark") ? value : QString();
}

void InfoViewController::setAppearance(const QString &appearance)
{
    if (appearance == this->appearance())
        return;
    if (appearance.isEmpty())
        UserDefaults::remove(QStringLiteral("appearance"));
    else
        UserDefaults::setValue(QStringLiteral("appearance"), appearance);
    emit settingsChanged();
}

// --- note service ---

QString InfoViewController::noteHost() const
{
    return UserDefaults::stringValue(hostKey);
}

void InfoViewController::setNoteHost(const QString &host)
{
    setNoteSetting(hostKey, host);
}

QString InfoViewController::noteConsumerKey() const
{
    return UserDefaults::stringValue(consumerKeyKey);
}

void InfoViewController::setNoteConsumerKey(const QString &key)
{
    setNoteSetting(consumerKeyKey, key);
}

QString InfoViewController::noteConsumerSecret() const
{
    return UserDefaults::stringValue(consumerSecretKey);
}

void InfoViewController::setNoteConsumerSecret(const QString &secret)
{
    setNoteSetting(consumerSecretKey, secret);
}

void InfoViewController::setNoteSetting(const QString &key, const QString &value)
{
    // Compared and stored trimmed, so " host " with "host" stored is a no-op.
    if (value.trimmed() == UserDefaults::stringValue(key))
        return;
    UserDefaults::setValue(key, value.trimmed());
    reconfigureNoteSession();
}

void InfoViewController::reconfigureNoteSession()
{
    // A new key or host takes effect at once (the API key is the callback scheme too).
    ivy::setUpNoteService();
    emit settingsChanged();
}

void InfoViewController::signIn()
{
    // A second sign-in while one is under way is ignored; the flag is cleared only in the
    // completion callback.
    if (m_signingIn)
        return;
    m_signingIn = true;
    m_noteProblem.clear();
    emit statusChanged();
    EvernoteSession::sharedSession()->authenticate([this](const std::optional<ENError> &error) {
        m_signingIn = false;
        m_signedIn = m_notes->isLoggedIn();
        // A failure keeps its message until the next sign-in, sign-out or pass; success clears it.
        m_noteProblem = error ? tr("Sign-in failed: %1").arg(error->message) : QString();
        emit statusChanged();
        if (m_signedIn) // the linked documents go to their notes now
            m_notes->syncWithEvernote(m_collection->eventsToSyncWithEvernote(), true, false);
    });
}

void InfoViewController::cancelSignIn()
{
    EvernoteSession::sharedSession()->cancelAuthentication();
}

void InfoViewController::signOut()
{
    m_notes->logout();
    m_signedIn = m_notes->isLoggedIn();
    // Forgetting the last pass makes a later sign-in read "Signed in." until a pass ends.
    m_lastNotePassEnded = QDateTime();
    m_noteProblem.clear();
    emit statusChanged();
}

void InfoViewController::notePassEnded(bool ok)
{
    m_signedIn = m_notes->isLoggedIn();
    // The time comes from m_clock, the current date and time unless replaced.
    m_lastNotePassEnded = m_clock();
    m_noteProblem = ok ? QString() : tr("The last pass with the note service failed; it is tried again.");
    emit statusChanged();
}

QString InfoViewController::noteStatus() const
{
    // Signing in takes precedence over the cached signed-in state.
    if (m_signingIn)
        return tr("Signing in: finish in your browser.");
    if (!m_signedIn)
        return tr("Not signed in.");
    if (!m_lastNotePassEnded.isValid())
        return tr("Signed in.");
    return tr("Signed in. Last synchronised %1.").arg(timeText(m_lastNotePassEnded));
}

// --- state ---

void InfoViewController::refresh()
{
    const quint64 passes = m_collection->docFileManager()->cloudHelper()->passCount();
    // The count, not a time, is compared: a pass is stamped at the poll that notices it, and two
    // passes between polls give one stamp.
    if (passes != m_passCount) {
        m_passCount = passes;
        m_lastPassEnded = m_clock();
    }
    emit statusChanged(); // the keychain is read only on sign-in, sign-out and pass ends
}

QString InfoViewController::syncSummary() const
{
    // Priority: a cloud folder problem, then a note failure while signed in, then note status or
    // "On this computer only" without the cloud, then cloud status. A missing folder together with
    // a failed note pass shows the folder message.
    if (const QString problem = cloudProblem(); !problem.isEmpty())
        return problem;
    if (m_signedIn && !m_noteProblem.isEmpty())
        return m_noteProblem;
    if (!cloudInUse())
        return m_signedIn ? noteStatus() : tr("On this computer only");
    return cloudStatus();
}

QString InfoViewController::timeText(const QDateTime &when)
{
    // Only the time is shown, in the locale's short format; the date is dropped, so a pass
    // yesterday at 09:15 shows just the time.
    return QLocale().toString(when.time(), QLocale::ShortFormat);
}
