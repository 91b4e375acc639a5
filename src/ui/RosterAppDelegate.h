#pragma once

#include "ui/EventViewController.h"
#include "ui/EventsViewController.h"
#include "ui/InfoViewController.h"

#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <memory>

class EvernoteController;

// The application shell: the navigation stack (the documents list at its root, the editor above
// it), saving when the application stops being active or the user leaves the editor, unloading a
// closed document's outline, stopping synchronisation at the end, and the addresses handed to the
// application (the note service's sign-in callback, OPML files from the command line, the file
// manager or a second launch).
//
// QML shows the screen named by `screen` and reports when a transition has ended
// (didShowScreen); which screen is shown and what happens around it is decided here.
//
// Thread: main thread only.
class RosterAppDelegate : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the application")
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(bool screenAnimated READ screenAnimated NOTIFY screenChanged)
    Q_PROPERTY(EventsViewController *eventsViewController READ eventsViewController CONSTANT)
    Q_PROPERTY(EventViewController *eventViewController READ eventViewController CONSTANT)
    Q_PROPERTY(InfoViewController *infoViewController READ infoViewController CONSTANT)
public:
    enum Screen { ListScreen, EditorScreen };
    Q_ENUM(Screen)

    struct Options {
        EventsViewController::Options list;
        // The note synchroniser's period; zero: no timer (tests).
        int noteServiceTickMs = 10000;
    };
    explicit RosterAppDelegate(QObject *parent = nullptr);
    RosterAppDelegate(Options options, QObject *parent = nullptr);
    ~RosterAppDelegate() override;

    Screen screen() const { return m_screen; }
    bool screenAnimated() const { return m_screenAnimated; }
    EventsViewController *eventsViewController() const { return m_eventsViewController.get(); }
    EventViewController *eventViewController() const { return m_eventViewController.get(); }
    InfoViewController *infoViewController() const { return m_infoViewController.get(); }
    EvernoteController *noteController() const { return m_notes.get(); }

    // --- platform callbacks ---
    // Connects the application's state changes and its end to the calls below.
    void applicationDidFinishLaunching();
    void applicationWillResignActive();
    void applicationWillTerminate();
    // The note service's sign-in callback or an OPML file; false for anything else.
    bool handleOpenURL(const QUrl &url);
    // Files and addresses from a command line (this one or a second launch's): each is handled as
    // soon as the documents are loaded. Relative paths are taken from `workingDirectory`.
    void handleArguments(const QStringList &arguments, const QString &workingDirectory);

    // --- navigation ---
    // Back from the editor to the list (the back button, Escape).
    Q_INVOKABLE void goBack();
    // QML: the transition to the screen has ended.
    Q_INVOKABLE void didShowScreen(Screen screen);
    // Ctrl+Q: saves every unsaved document, then ends the application.
    Q_INVOKABLE void quit();

signals:
    void screenChanged();
    // A second launch handed something over: the window comes to the front.
    void raiseRequested();

private:
    void navigationWillShow(Screen screen);
    void showEditor(Event *event, bool animated);
    void handlePendingURLs();

    Options m_options;
    std::unique_ptr<EvernoteController> m_notes; // made before the collection, which asks for it
    std::unique_ptr<EventViewController> m_eventViewController;
    std::unique_ptr<EventsViewController> m_eventsViewController;
    std::unique_ptr<InfoViewController> m_infoViewController;
    Screen m_screen = ListScreen;
    bool m_screenAnimated = true;
    bool m_terminated = false;
    QList<QUrl> m_pendingURLs;
};
