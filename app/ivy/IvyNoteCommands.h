#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Event;
class EventsController;
class EvernoteController;
class QLocalServer;

// The tool's note-service commands (`ivy note ...`) and the note service as the rest of the tool
// uses it: the shared session configured from the settings, the note synchroniser installed for
// the collection (so saves of linked documents reach their notes), and the sign-in hand-off.
//
// Sign-in: the authorisation address is printed alone on one line of standard output; the callback
// URL then arrives either from the browser, through the scheme handler (a .desktop file for
// x-scheme-handler/en-<key> whose command is `ivy note callback URL`, which hands the URL to the
// waiting tool over a local socket), or typed or pasted as one line on standard input.
//
// Thread: main thread only.
class IvyNoteCommands
{
public:
    IvyNoteCommands();
    ~IvyNoteCommands();
    IvyNoteCommands(const IvyNoteCommands &) = delete;
    IvyNoteCommands &operator=(const IvyNoteCommands &) = delete;

    EvernoteController &controller() { return *m_controller; }
    bool isLoggedIn() const;
    // Runs the event loop until no pass is running and every update and deletion sent has been
    // answered.
    void waitUntilIdle();

    // Each returns an error text, or nothing on success.
    std::optional<QString> login();
    void logout();
    // Links the document to a note (creating it) and writes it there now.
    std::optional<QString> link(Event *event);
    // Unlinks it; the note is deleted in the service.
    std::optional<QString> unlink(Event *event);
    // One pass over every linked document; waits for everything it sent.
    std::optional<QString> syncOnce(EventsController &collection);

    // `ivy note callback URL` (the scheme handler): hands the URL to a waiting sign-in.
    static bool forwardCallback(const QString &url);
    // Writes the .desktop file that makes the desktop hand en-<key> URLs to this program.
    static std::optional<QString> registerSchemeHandler(const QString &scheme);

private:
    std::unique_ptr<EvernoteController> m_controller;
    bool m_lastPassOk = true;
};
