#pragma once

#include "platform/ProcessLock.h"

#include "noteservice/NoteContent.h"
#include "noteservice/api/EDAMModel.h"
#include "store/NoteSynchronizer.h"

#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class Event;
class NoteServiceSession;
class NoteStore;
class QObject;

// Keeps linked documents in step with their notes in the user's note-service account, in a
// notebook of our own named "Ivy Notes" (its GUID is kept in the user default
// "Evernote Notebook GUID"). A document is written to its note as ENML (nested lists with to-do
// boxes); a note changed in the service since the last pass is read back into its document.
//
// One pass at a time, as a chain of asynchronous note-store calls:
//   request -> (sign in) -> find or create the notebook -> delete queued notes -> fetch each
//   queued document's note (creating notes for unlinked documents and for notes that are gone)
//   -> decide per document: write it to the note, read the note into it, or leave both.
// A pass ends in success (every list emptied) or failure (only the fetched notes are dropped, so
// the queued documents and deletions are tried again by the next request). Updates and
// deletions are sent without waiting for their answers; nothing is ever shown to the user.
//
// Direction per document D with note N (signed 64-bit millisecond times): equal N.updated and
// D.updatedInEvernote without a forced request -> nothing; D never synchronised (time <= 0) or N
// not newer than D's time -> D is written; otherwise N is read into D. When N is read into a
// document that was also changed here since the last pass (a forced request) and the note's
// outline differs from the document's, the local version is first kept as a conflict document
// through the delegate, so the local edits are not lost.
//
// A timer asks for a quiet pass over every linked document every `tickInterval` while signed in
// (one-shot, re-armed on each firing).
//
// Wiring (the application and the command-line tool):
//   EvernoteController notes;                        // on the main thread, after QCoreApplication
//   notes.setSession(&session);                      // not owned; may change or be null
//   NoteSynchronizer::setSharedSynchronizer(&notes); // before the collection is made, which then
//                                                    // calls setDelegate(itself); or setDelegate
//   ...
//   notes.setPassEndedHandler(...); notes.whenIdle(...);   // to wait for a pass (see below)
//   NoteSynchronizer::setSharedSynchronizer(nullptr);      // before `notes` dies
//
// Documents are not owned: the delegate (the collection) owns them and calls forgetEvent before
// one is destroyed; answers arriving later for a forgotten document are dropped.
//
// Thread: main thread only (requests, timer and every note-store callback).
class EvernoteController final : public NoteSynchronizer
{
public:
    struct Options {
        // The timer's period; zero or negative: no timer (tools that drive passes themselves).
        std::chrono::milliseconds tickInterval{10000};
    };

    static constexpr const char *notebookName = "Ivy Notes";
    static constexpr const char *notebookGUIDKey = "Evernote Notebook GUID";
    static constexpr const char *enmlDTD = NoteContent::enmlDTD;

    EvernoteController();
    explicit EvernoteController(Options options);
    ~EvernoteController() override;
    EvernoteController(const EvernoteController &) = delete;
    EvernoteController &operator=(const EvernoteController &) = delete;

    // --- wiring ---
    NoteServiceSession *session() const { return m_session; }
    void setSession(NoteServiceSession *session) { m_session = session; }
    NoteSynchronizerDelegate *delegate() const { return m_delegate; }
    // A different delegate owns different documents: the queued documents are dropped.
    void setDelegate(NoteSynchronizerDelegate *delegate) override;
    const std::optional<edam::Notebook> &notebook() const { return m_notebook; }
    void setNotebook(const std::optional<edam::Notebook> &notebook) { m_notebook = notebook; }
    // The stored notebook GUID (empty when none); storing an empty GUID removes the setting.
    static QString notebookGUID();
    static void setNotebookGUID(const QString &guid);

    // --- requests ---
    // Queues the documents (and, with `force`, marks them to be written even when their note is
    // unchanged) and starts a pass unless one is running. Signed out: a quiet request leaves
    // them queued for a later request; otherwise signing in starts first. Empty list: nothing.
    // A queued document without a note GUID gets a new note only while its syncWithEvernote is
    // set: one unlinked while it waited ("Remove from Evernote") drops out of the pass.
    void syncWithEvernote(const std::vector<Event *> &events, bool quietly, bool force) override;
    // Queues the note for deletion at the start of the next pass and starts one unless one is
    // running (signing in first when signed out). Empty GUID: nothing.
    void removeNoteWithGUID(const QString &guid) override;
    // Drops the record from the lists; answers still out for it change nothing.
    void forgetEvent(Event *event) override;
    // Signs out, forgets the notebook and empties every list. A running pass ends (as failed)
    // at once; its late answers are dropped.
    void logout();
    bool isLoggedIn() const;

    // --- waiting for passes (the command-line tool) ---
    // Called with the outcome each time a pass ends (after its last wait-step; updates and
    // deletions it sent may still be out).
    void setPassEndedHandler(std::function<void(bool ok)> handler) { m_passEnded = std::move(handler); }
    // Updates and deletions sent and not yet answered.
    int outstandingSends() const { return int(m_sends.size()); }
    // Updates and deletions the service refused (or that could not be sent), since creation.
    int failedSends() const { return m_failedSends; }
    bool syncInProgress() const { return m_syncInProgress; }
    bool isIdle() const { return !m_syncInProgress && m_sends.empty(); }
    // Runs `callback` once, from the event loop, at the first moment when no pass is running and
    // every update and deletion sent has been answered (soon after the call when that holds now).
    void whenIdle(std::function<void()> callback);

    // --- state (read by tests and the tool) ---
    const std::vector<Event *> &eventsToSync() const { return m_eventsToSync; }
    const std::vector<Event *> &forceEventsSync() const { return m_forceEventsSync; }
    const std::vector<QString> &notesToRemove() const { return m_notesToRemove; }
    const std::vector<edam::Note> &notes() const { return m_notes; }

    // --- note content ---
    // The note's ENML for the document: declaration, DOCTYPE, <en-note>, the outline as nested
    // lists (check boxes as the document shows them, checked items included), </en-note>, with
    // no line breaks. A null document gives the empty envelope. A null QString when the
    // document's outline cannot be loaded (a note is never overwritten with an empty outline).
    // Loads the outline through the delegate when needed and unloads it again.
    QString buildNoteContentFromEvent(Event *event);
    // The digest a document keeps of the note content it last wrote or read (Event::noteDigest).
    static QString noteDigestOf(const QString &content) { return NoteContent::digestOf(content); }
    // Reads the first list of the note's ENML into the document: replaces the whole outline
    // (keeping the expanded state of items whose identifier it already holds) and sets
    // updatedInEvernote to the note's time, in one batch of changes. Nothing happens when the
    // content is missing or not well-formed, its root is not en-note, it holds no list, or the
    // document's outline cannot be loaded. With `keepLocalVersion`, a document whose outline
    // differs from the note's is first kept as a conflict document (and when that fails the
    // note is not read). Answers whether the note was read.
    bool updateEvent(Event *event, const edam::Note &note, bool keepLocalVersion = false);
    // The outline no longer makes the note content its digest was taken of.
    bool changedSinceNote(Event *event);

private:
    // The steps of a pass; see the class comment.
    void startPass();
    void authenticate();
    void continueSync();
    void getNotebook();
    void createNotebook();
    void removeNotes();
    bool hasNotesForSyncEvents() const;
    void syncNotesWithEvents();
    void getNotes();
    void createNoteForEvent(Event *event);
    void updateNote(const edam::Note &note, Event *event);
    void syncFinished();
    void syncFailed();
    void endPass(bool ok);

    const edam::Note *noteForEvent(const Event *event) const;
    Event *nextEventWithoutCorrespondingNote() const;
    bool isQueued(const Event *event) const;
    void unqueue(Event *event);

    // A fresh client for one request, kept until its answer has been handled.
    NoteStore *newClient();
    void releaseClient(NoteStore *client);
    // Wraps a wait-step's callback: dropped when the pass it belongs to has ended meanwhile (or
    // this controller is gone); releases the client after it ran.
    template<typename Step>
    auto stepCallback(NoteStore *client, Step step);
    // Wraps the answer to an update or deletion sent without waiting: dropped when this controller
    // is gone; releases the client and ends the send as `ok` says, then hands `then` the document
    // of the send (null for a deletion or a forgotten document) and the answer.
    template<typename Then>
    auto sendCallback(NoteStore *client, int ticket, bool ok, Then then);
    auto sendCallback(NoteStore *client, int ticket, bool ok);
    // Bookkeeping of updates and deletions in flight.
    int beginSend(Event *event);
    Event *endSend(int ticket, bool ok);
    void checkIdle();

    void armTimer();
    void tick();

    // Loads a document's outline through the delegate (false without one).
    std::function<bool(Event *)> loadThroughDelegate() const;

    std::vector<Event *> m_eventsToSync;
    std::vector<Event *> m_forceEventsSync;
    std::vector<QString> m_notesToRemove;
    bool m_syncInProgress = false;
    // One process at a time runs note passes for a data folder (two would both make the note of
    // a new document); held from a pass's start to its end.
    std::unique_ptr<ProcessLock> m_passLock;
    std::vector<edam::Note> m_notes;
    std::optional<edam::Notebook> m_notebook;
    NoteSynchronizerDelegate *m_delegate = nullptr;
    NoteServiceSession *m_session = nullptr;

    Options m_options;
    unsigned m_pass = 0; // advances when a pass ends, so late answers of an ended pass are dropped
    std::unique_ptr<QObject> m_context; // receiver of the timer and of deferred calls
    std::shared_ptr<const bool> m_alive = std::make_shared<const bool>(true);
    std::vector<std::unique_ptr<NoteStore>> m_clients;
    int m_nextTicket = 0;
    std::map<int, Event *> m_sends; // ticket -> document of an update (null: a deletion, a forgotten document)
    int m_failedSends = 0;
    std::vector<std::function<void()>> m_idleCallbacks;
    bool m_idleCheckQueued = false;
    std::function<void(bool)> m_passEnded;
};
