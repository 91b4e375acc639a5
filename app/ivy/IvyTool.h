#pragma once

#include <QString>
#include <QStringList>

#include <functional>

#include <memory>

class Event;
class EventsController;

// The command-line tool: one run of `ivy [--data DIR] [--cloud DIR] COMMAND ...` on the same
// collection, file manager and sync engine as the application.
//
// Waiting: wherever the tool waits for the sync thread (the save queue written, a listing, a
// pass) it runs the main event loop until a condition holds, so the sync thread's calls into the
// main thread are served; it never waits in a plain wait.
//
// Exit codes: 0 success, 1 usage, 2 not found, refused or failed.
class IvyTool
{
public:
    IvyTool();
    ~IvyTool();
    IvyTool(const IvyTool &) = delete;
    IvyTool &operator=(const IvyTool &) = delete;

    int run(const QStringList &arguments);

private:
    struct Command {
        QStringView name;
        int (IvyTool::*run)(const QStringList &args);
        const char *help; // UTF-8
    };
    static const Command *findCommand(const QString &name);
    int cmdList(const QStringList &args);
    int cmdNew(const QStringList &args);
    int cmdShow(const QStringList &args);
    int cmdImport(const QStringList &args);
    int cmdExport(const QStringList &args);
    int cmdRename(const QStringList &args);
    int cmdDelete(const QStringList &args);
    int cmdReorder(const QStringList &args);
    int cmdEdit(const QStringList &args);
    int cmdSync(const QStringList &args);
    int cmdConfig(const QStringList &args);
    int cmdNote(const QStringList &args);
    // The note service, made on first use (before the collection, which then hands it the saves
    // of linked documents).
    class IvyNoteCommands &notes();

    // Starts the collection and loads the document headers; with a container and `changing`,
    // first waits for the engine's first validated listing.
    bool openCollection(bool changing);
    // Returns when every record is saved and the work handed to the sync thread has run: Ok, or
    // Failed after saying which document could not be written and why (or what still waits).
    [[nodiscard]] int waitForSaves();
    // Takes the document's edit lock (waiting while another process changes it) and reads its
    // header again, so the change is made to the document as that process left it. Failed (said)
    // when the lock cannot be had or the document is gone meanwhile.
    [[nodiscard]] int lockDocument(Event *event);
    bool waitUntil(const std::function<bool()> &condition, int timeoutMs);
    Event *findEvent(const QString &title);
    int renderEvent(Event *event, const QString &format, QByteArray &out);

    std::unique_ptr<class IvyNoteCommands> m_notes;
    std::unique_ptr<EventsController> m_controller;
    std::unique_ptr<class CliAlerts> m_alerts;
    std::unique_ptr<class ProcessLock> m_documentLock;
};
