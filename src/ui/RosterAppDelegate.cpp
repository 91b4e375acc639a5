/*
 * Builds the application's controllers, ties their signals to a two-screen navigation (the list,
 * the editor above it) and keeps the open document saved as the user moves between screens or the
 * application loses focus or ends. Addresses from the platform or a command line are queued until
 * the documents are loaded, then offered first to the note service's session and then to the OPML
 * reader. The note controller is made first and registered as the shared synchroniser, and the
 * destructor takes everything down in the reverse order.
 */
#include "ui/RosterAppDelegate.h"

#include "collection/EventsController.h"
#include "core/IvyCore.h"
#include "exchange/OPMLController.h"
#include "noteservice/EvernoteController.h"
#include "noteservice/auth/EvernoteSession.h"
#include "store/Event.h"
#include "store/NoteSynchronizer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

RosterAppDelegate::RosterAppDelegate(QObject *parent)
    : RosterAppDelegate(Options{}, parent)
{
}

RosterAppDelegate::RosterAppDelegate(Options options, QObject *parent)
    : QObject(parent)
    , m_options(options)
{
    // The note service first: the collection hands it the linked documents it saves.
    // The application's .desktop file declares the callback scheme (see the application's main).
    EvernoteSession *session = ivy::setUpNoteService();
    EvernoteController::Options noteOptions;
    // With the default of 10000 ms the note controller ticks every ten seconds.
    noteOptions.tickInterval = std::chrono::milliseconds(options.noteServiceTickMs);
    m_notes = std::make_unique<EvernoteController>(noteOptions);
    m_notes->setSession(session);
    // Registered before the list controller below is made; the destructor clears it last, while
    // m_notes is still alive.
    NoteSynchronizer::setSharedSynchronizer(m_notes.get());

    m_eventViewController = std::make_unique<EventViewController>();
    m_eventsViewController = std::make_unique<EventsViewController>(options.list);
    m_eventsViewController->setEventViewController(m_eventViewController.get());
    // Must follow the list controller, whose collection it is handed.
    m_infoViewController = std::make_unique<InfoViewController>(m_eventsViewController->eventsController(), m_notes.get());

    connect(m_eventsViewController.get(), &EventsViewController::editorRequested, this,
            [this](Event *event, bool animated) { showEditor(event, animated); });
    // An unanimated switch has no transition for QML to report, so the end-of-transition step runs
    // here at once.
    connect(m_eventsViewController.get(), &EventsViewController::listRequested, this, [this] {
        if (m_screen == ListScreen)
            return;
        m_screenAnimated = false;
        navigationWillShow(ListScreen);
        m_screen = ListScreen;
        emit screenChanged();
        didShowScreen(ListScreen);
    });
    // URLs that arrived before the list was read wait for this signal.
    connect(m_eventsViewController.get(), &EventsViewController::loadedChanged, this, [this] { handlePendingURLs(); });
    // Deleting the document open in the editor leaves nothing to show there, so the editor is
    // closed.
    connect(m_eventViewController.get(), &EventViewController::eventRemoved, this, [this] {
        if (m_screen == EditorScreen)
            goBack();
    });
}

// The final save and the end of synchronisation run while every controller still exists. The info
// controller goes first because it keeps pointers into the collection and the note controller. The
// editor lets go of its event before the list controller, whose collection handed the event out,
// is destroyed.
RosterAppDelegate::~RosterAppDelegate()
{
    applicationWillTerminate();
    m_infoViewController.reset();
    m_eventViewController->setEvent(nullptr);
    m_eventsViewController.reset();
    NoteSynchronizer::setSharedSynchronizer(nullptr);
}

// --- platform callbacks ---

void RosterAppDelegate::applicationDidFinishLaunching()
{
    // Any state other than active (inactive, hidden, suspended) saves the open document.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state != Qt::ApplicationActive)
            applicationWillResignActive();
    });
    // Quitting through the event loop also reaches applicationWillTerminate; the m_terminated flag
    // keeps a second call from repeating it.
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, [this] { applicationWillTerminate(); });
}

void RosterAppDelegate::applicationWillResignActive()
{
    // Only the document in the editor is saved here; whether the save was queued is not needed.
    if (Event *event = m_eventViewController->event())
        [[maybe_unused]] const bool queued = m_eventsViewController->eventsController()->saveEvent(event);
}

void RosterAppDelegate::applicationWillTerminate()
{
    // Reached from quit, aboutToQuit and the destructor; only the first call runs.
    if (m_terminated)
        return;
    m_terminated = true;
    EventsController *collection = m_eventsViewController->eventsController();
    // Edits made since the last periodic save are written before the synchroniser stops (it
    // finishes the queued saves first), so quitting never loses the last seconds of typing.
    collection->saveUnsavedEvents();
    collection->terminateSynchronization();
}

void RosterAppDelegate::quit()
{
    applicationWillTerminate();
    QCoreApplication::quit();
}

bool RosterAppDelegate::handleOpenURL(const QUrl &url)
{
    // The sign-in callback is tried before the file check, so the session sees every address
    // first.
    if (EvernoteSession::sharedSession()->handleOpenURL(url))
        return true;
    if (!OPMLController::isSupportedFileFormat(url))
        return false;
    const QString path = url.toLocalFile();
    OPMLController *opml = OPMLController::sharedController();
    QString title = opml->titleFromOPML(path);
    // A file without a title in its OPML takes its name, e.g. "/tmp/notes.v2.opml" gives
    // "notes.v2".
    if (title.isEmpty())
        title = QFileInfo(path).completeBaseName();
    EventsController *collection = m_eventsViewController->eventsController();
    Event *event = collection->newEventWithTitle(title);
    // When no document could be made the URL still counts as handled, so no "cannot be opened"
    // alert follows.
    if (!event)
        return true;
    if (opml->loadEvent(event, path))
        m_eventsViewController->openEvent(event);
    else
        collection->removeEvent(event); // a file that cannot be read leaves no document behind
    return true;
}

void RosterAppDelegate::handleArguments(const QStringList &arguments, const QString &workingDirectory)
{
    for (const QString &argument : arguments) {
        const QUrl asURL(argument);
        // An address with a scheme of its own ("en-<key>://...", "file:///..."); else a path.
        if (asURL.isValid() && asURL.scheme().size() > 1)
            m_pendingURLs.append(asURL);
        else
            m_pendingURLs.append(QUrl::fromLocalFile(QDir(workingDirectory).absoluteFilePath(argument)));
    }
    // Handled now if the list is loaded, else on loadedChanged.
    handlePendingURLs();
}

void RosterAppDelegate::handlePendingURLs()
{
    // A document made before the list is read would be dropped by the read.
    if (!m_eventsViewController->loaded())
        return;
    // The queue is emptied before handling, so no URL is handled twice and any URL added meanwhile
    // waits for the next call.
    const QList<QUrl> urls = std::exchange(m_pendingURLs, {});
    for (const QUrl &url : urls) {
        // Each URL that neither the session nor the OPML reader takes gets its own alert.
        if (!handleOpenURL(url))
            m_eventsViewController->showAlert(QString(), tr("\"%1\" cannot be opened: Ivy Notes opens OPML files (.opml).")
                                                             .arg(url.isLocalFile() ? url.toLocalFile() : url.toString()),
                                              tr("Ok"));
    }
}

// --- navigation ---

void RosterAppDelegate::navigationWillShow(Screen screen)
{
    Event *event = m_eventViewController->event();
    // Nothing is open in the editor, so there is nothing to save or unload.
    if (!event)
        return;
    EventsController *collection = m_eventsViewController->eventsController();
    // Only leaving the editor saves; showing the editor again does not.
    if (screen != EditorScreen)
        [[maybe_unused]] const bool queued = collection->saveEvent(event);
    // The outline is unloaded only once the collection reports the file as saved; otherwise it
    // stays in memory.
    if (screen == ListScreen && collection->isEventSaved(event->filePath())) {
        m_eventViewController->setEvent(nullptr); // the rows must not read an outline that leaves
        [[maybe_unused]] const bool unloaded = event->unloadContent();
    }
}

// goBack leaves the event in the editor while the animated transition runs; it is cleared once QML
// reports that the list is shown.
void RosterAppDelegate::didShowScreen(Screen screen)
{
    if (screen == ListScreen)
        m_eventViewController->setEvent(nullptr);
}

// With EditorScreen, navigationWillShow saves and unloads nothing; the event is handed to the
// editor after screenChanged.
void RosterAppDelegate::showEditor(Event *event, bool animated)
{
    navigationWillShow(EditorScreen);
    m_screenAnimated = animated;
    m_screen = EditorScreen;
    emit screenChanged();
    m_eventViewController->setEvent(event);
}

// The user's way back, always animated; the editor is cleared later, in didShowScreen.
void RosterAppDelegate::goBack()
{
    if (m_screen == ListScreen)
        return;
    navigationWillShow(ListScreen);
    m_screenAnimated = true;
    m_screen = ListScreen;
    emit screenChanged();
}
