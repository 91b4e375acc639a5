#include "noteservice/EvernoteController.h"

#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "noteservice/NoteContent.h"
#include "noteservice/api/NoteServiceSession.h"
#include "noteservice/api/NoteStore.h"
#include "platform/UserDefaults.h"
#include "store/Event.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {

// Error codes after which a linked note is replaced by a new one: not found (1) and bad data,
// such as a malformed GUID (2).
constexpr int unknownErrorCode = 1;
constexpr int badDataFormatCode = 2;

enum class Direction { None, WriteNote, ReadNote };

// What to do with a document whose note was fetched; times are the note's `updated` and the
// document's `updatedInEvernote` (signed milliseconds), `forced` a local change to send.
Direction directionFor(int64_t noteUpdated, int64_t eventUpdated, bool forced)
{
    if (noteUpdated == eventUpdated && !forced)
        return Direction::None;
    if (eventUpdated <= 0 || noteUpdated <= eventUpdated)
        return Direction::WriteNote;
    return Direction::ReadNote; // the note changed in the service after the last pass
}

template<typename T>
void appendOnce(std::vector<T> &list, const T &value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

template<typename T>
bool contains(const std::vector<T> &list, const T &value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

EvernoteController::EvernoteController()
    : EvernoteController(Options{})
{
}

EvernoteController::EvernoteController(Options options)
    : m_options(options)
    , m_context(std::make_unique<QObject>())
{
    armTimer();
}

EvernoteController::~EvernoteController()
{
    if (NoteSynchronizer::sharedSynchronizer() == this)
        NoteSynchronizer::setSharedSynchronizer(nullptr);
    m_alive.reset(); // answers still on their way find nobody
    m_context.reset();
}

// --- wiring ---

void EvernoteController::setDelegate(NoteSynchronizerDelegate *delegate)
{
    if (delegate != m_delegate) {
        m_eventsToSync.clear();
        m_forceEventsSync.clear();
        for (auto &send : m_sends)
            send.second = nullptr;
    }
    m_delegate = delegate;
}

QString EvernoteController::notebookGUID()
{
    return UserDefaults::stringValue(QString::fromLatin1(notebookGUIDKey));
}

void EvernoteController::setNotebookGUID(const QString &guid)
{
    if (guid.isEmpty())
        UserDefaults::remove(QString::fromLatin1(notebookGUIDKey));
    else
        UserDefaults::setValue(QString::fromLatin1(notebookGUIDKey), guid);
}

bool EvernoteController::isLoggedIn() const
{
    return m_session && m_session->isAuthenticated();
}

// --- requests ---

void EvernoteController::syncWithEvernote(const std::vector<Event *> &events, bool quietly, bool force)
{
    if (std::none_of(events.begin(), events.end(), [](const Event *event) { return event != nullptr; }))
        return;
    for (Event *event : events) {
        if (!event)
            continue;
        appendOnce(m_eventsToSync, event);
        if (force)
            appendOnce(m_forceEventsSync, event);
    }
    // A running pass takes documents queued while it waits for the service; those queued during
    // its final comparison (by the notifications of a document being read) end with it.
    if (m_syncInProgress)
        return;
    if (!isLoggedIn() && quietly)
        return; // they wait for a request that may sign in
    startPass();
}

void EvernoteController::removeNoteWithGUID(const QString &guid)
{
    if (guid.isEmpty())
        return;
    appendOnce(m_notesToRemove, guid);
    if (!m_syncInProgress)
        startPass();
}

void EvernoteController::forgetEvent(Event *event)
{
    unqueue(event);
    for (auto &send : m_sends) {
        if (send.second == event)
            send.second = nullptr;
    }
}

void EvernoteController::logout()
{
    if (m_session)
        m_session->logout();
    m_notebook.reset();
    m_notes.clear();
    m_eventsToSync.clear();
    m_forceEventsSync.clear();
    m_notesToRemove.clear();
    if (m_syncInProgress)
        endPass(false);
}

void EvernoteController::whenIdle(std::function<void()> callback)
{
    if (!callback)
        return;
    m_idleCallbacks.push_back(std::move(callback));
    checkIdle();
}

// --- a pass ---

void EvernoteController::startPass()
{
    m_syncInProgress = true;
    if (!m_passLock)
        m_passLock = std::make_unique<ProcessLock>(ProcessLock::lockFileInDataFolder(QStringLiteral("notes")));
    if (!m_passLock->tryLock()) {
        // Another process runs a note pass for this data folder: this one starts after it (the
        // pass counts as running meanwhile, so whoever waits for it waits on).
        QTimer::singleShot(200, m_context.get(), [this, pass = m_pass] {
            if (pass == m_pass && m_syncInProgress)
                startPass();
        });
        return;
    }
    if (isLoggedIn())
        continueSync();
    else
        authenticate();
}

template<typename Step>
auto EvernoteController::stepCallback(NoteStore *client, Step step)
{
    return [this, alive = std::weak_ptr<const bool>(m_alive), pass = m_pass, client, step = std::move(step)](auto &&...args) {
        if (alive.expired())
            return;
        if (client)
            releaseClient(client);
        if (pass != m_pass || !m_syncInProgress)
            return; // the pass ended meanwhile (signed out)
        step(std::forward<decltype(args)>(args)...);
    };
}

template<typename Then>
auto EvernoteController::sendCallback(NoteStore *client, int ticket, bool ok, Then then)
{
    return [this, alive = std::weak_ptr<const bool>(m_alive), client, ticket, ok, then = std::move(then)](auto &&...answer) {
        if (alive.expired())
            return;
        releaseClient(client);
        Event *event = endSend(ticket, ok);
        then(event, std::forward<decltype(answer)>(answer)...);
    };
}

auto EvernoteController::sendCallback(NoteStore *client, int ticket, bool ok)
{
    return sendCallback(client, ticket, ok, [](Event *, auto &&...) {});
}

void EvernoteController::authenticate()
{
    if (!m_session) {
        syncFailed();
        return;
    }
    m_session->authenticate(stepCallback(nullptr, [this](const std::optional<ENError> &error) {
        if (!error && isLoggedIn())
            continueSync();
        else
            syncFailed();
    }));
}

void EvernoteController::continueSync()
{
    if (!m_notebook) {
        getNotebook();
        return;
    }
    removeNotes();
    if (hasNotesForSyncEvents()) {
        syncNotesWithEvents();
        syncFinished();
    } else {
        getNotes();
    }
}

void EvernoteController::getNotebook()
{
    NoteStore *client = isLoggedIn() ? newClient() : nullptr;
    if (!client) {
        syncFailed();
        return;
    }
    client->listNotebooks(
        stepCallback(client,
                     [this](const std::vector<edam::Notebook> &notebooks) {
                         // Adopted by the stored GUID alone; without one, by the exact name.
                         const QString stored = notebookGUID();
                         const QString name = QString::fromLatin1(notebookName);
                         const edam::Notebook *taken = nullptr;
                         for (const edam::Notebook &notebook : notebooks) {
                             const bool matches = stored.isEmpty()
                                                      ? notebook.name && !notebook.name->isEmpty() && *notebook.name == name
                                                      : notebook.guid && *notebook.guid == stored;
                             if (matches) {
                                 taken = &notebook;
                                 break;
                             }
                         }
                         if (!taken) {
                             createNotebook();
                             return;
                         }
                         if (!taken->guid || taken->guid->isEmpty()) {
                             syncFailed();
                             return;
                         }
                         setNotebookGUID(*taken->guid);
                         m_notebook = *taken;
                         continueSync();
                     }),
        stepCallback(client, [this](const ENError &) { syncFailed(); }));
}

void EvernoteController::createNotebook()
{
    NoteStore *client = isLoggedIn() ? newClient() : nullptr;
    if (!client) {
        syncFailed();
        return;
    }
    edam::Notebook notebook;
    notebook.name = QString::fromLatin1(notebookName);
    client->createNotebook(notebook,
                           stepCallback(client,
                                        [this](const edam::Notebook &created) {
                                            if (!created.guid || created.guid->isEmpty()) {
                                                syncFailed(); // notes could not be put into it
                                                return;
                                            }
                                            setNotebookGUID(*created.guid);
                                            m_notebook = created;
                                            continueSync();
                                        }),
                           stepCallback(client, [this](const ENError &) { syncFailed(); }));
}

void EvernoteController::removeNotes()
{
    // Sent without waiting; a failed deletion is not retried.
    for (const QString &guid : m_notesToRemove) {
        NoteStore *client = newClient();
        if (!client) {
            ++m_failedSends;
            continue;
        }
        const int ticket = beginSend(nullptr);
        client->deleteNote(guid, sendCallback(client, ticket, true), sendCallback(client, ticket, false));
    }
    m_notesToRemove.clear();
}

bool EvernoteController::hasNotesForSyncEvents() const
{
    return std::all_of(m_eventsToSync.begin(), m_eventsToSync.end(), [this](const Event *event) { return noteForEvent(event); });
}

void EvernoteController::syncNotesWithEvents()
{
    // A document read from its note may be queued again by its own change notifications: walk
    // a copy, and skip documents let go of meanwhile.
    const std::vector<Event *> events = m_eventsToSync;
    for (Event *event : events) {
        if (!isQueued(event))
            continue;
        const edam::Note *found = noteForEvent(event);
        if (!found)
            continue;
        const edam::Note note = *found;
        const bool forced = contains(m_forceEventsSync, event);
        switch (directionFor(note.updated.value_or(0), event->updatedInEvernote(), forced)) {
        case Direction::None:
            break;
        case Direction::WriteNote:
            updateNote(note, event);
            break;
        case Direction::ReadNote: {
            // A forced document holds local changes that reading would replace: keep them. So
            // does one whose outline changed since the note was last written or read, which a
            // save here would have forced: changes that arrived through the cloud (a merge with
            // edits made on another device) are in no note either.
            [[maybe_unused]] const bool read = updateEvent(event, note, forced || changedSinceNote(event));
            break;
        }
        }
    }
}

void EvernoteController::getNotes()
{
    if (!isLoggedIn() || !m_notebook) {
        syncFailed();
        return;
    }
    Event *event = nextEventWithoutCorrespondingNote();
    if (!event) {
        continueSync();
        return;
    }
    const QString guid = event->evernoteGUID();
    if (guid.isEmpty()) {
        // Unlinked while it was queued ("Remove from Evernote"): it no longer takes part.
        if (!event->syncWithEvernote()) {
            unqueue(event);
            continueSync();
            return;
        }
        createNoteForEvent(event);
        return;
    }
    NoteStore *client = newClient();
    if (!client) {
        syncFailed();
        return;
    }
    // After the wait the document may be gone or linked elsewhere: then the answer is not its.
    const auto stillWaiting = [this, event, guid] { return isQueued(event) && event->evernoteGUID() == guid; };
    client->getNote(guid, true, true, true, true,
                    stepCallback(client,
                                 [this, event, guid, stillWaiting](const std::optional<edam::Note> &note) {
                                     if (!note) {
                                         syncFailed();
                                         return;
                                     }
                                     if (!stillWaiting()) {
                                         continueSync();
                                         return;
                                     }
                                     if (note->deleted.value_or(0) != 0) {
                                         createNoteForEvent(event); // it lies in the trash
                                         return;
                                     }
                                     if (note->guid != guid) {
                                         syncFailed(); // an answer about another note would be asked for forever
                                         return;
                                     }
                                     if (!noteForEvent(event))
                                         m_notes.push_back(*note);
                                     continueSync();
                                 }),
                    stepCallback(client, [this, event, stillWaiting](const ENError &error) {
                        if (!stillWaiting())
                            continueSync();
                        else if (error.code == unknownErrorCode || error.code == badDataFormatCode)
                            createNoteForEvent(event); // missing, or unreachable by its GUID
                        else
                            syncFailed();
                    }));
}

void EvernoteController::createNoteForEvent(Event *event)
{
    if (!event || !isLoggedIn() || !m_notebook) {
        syncFailed();
        return;
    }
    const QString content = buildNoteContentFromEvent(event);
    if (content.isNull()) {
        unqueue(event); // its outline cannot be read: nothing to put into a note
        continueSync();
        return;
    }
    NoteStore *client = newClient();
    if (!client) {
        syncFailed();
        return;
    }
    edam::Note note;
    note.notebookGuid = m_notebook->guid;
    note.title = event->title();
    note.content = content;
    client->createNote(note,
                       stepCallback(client,
                                    [this, event, digest = noteDigestOf(content)](const std::optional<edam::Note> &created) {
                                        if (!created || !created->guid || created->guid->isEmpty()) {
                                            syncFailed();
                                            return;
                                        }
                                        if (isQueued(event)) {
                                            event->setEvernoteGUID(*created->guid);
                                            event->setNoteDigest(digest);
                                            event->setUpdatedInEvernote(created->updated.value_or(0));
                                            // After the setters: their notifications may queue it again.
                                            unqueue(event);
                                        }
                                        continueSync();
                                    }),
                       stepCallback(client, [this](const ENError &) { syncFailed(); }));
}

void EvernoteController::updateNote(const edam::Note &fetched, Event *event)
{
    const QString content = buildNoteContentFromEvent(event);
    if (content.isNull())
        return; // an outline that cannot be read never empties the note
    NoteStore *client = newClient();
    if (!client) {
        ++m_failedSends;
        return;
    }
    edam::Note note = fetched; // fields we do not model go back as they came
    note.content = content;
    note.title = event->title();
    note.updated.reset(); // the service stamps the change
    const int ticket = beginSend(event);
    client->updateNote(
        note,
        sendCallback(client, ticket, true,
                     [digest = noteDigestOf(content)](Event *sent, const std::optional<edam::Note> &updated) {
                         if (sent && updated && updated->updated) {
                             // Of what was sent: an edit made meanwhile counts as a change since the note.
                             sent->setNoteDigest(digest);
                             sent->setUpdatedInEvernote(*updated->updated);
                         }
                     }),
        // A failure leaves the time, so the next forced request tries again.
        sendCallback(client, ticket, false));
}

void EvernoteController::syncFinished()
{
    m_notes.clear();
    m_eventsToSync.clear();
    m_forceEventsSync.clear();
    m_notesToRemove.clear();
    endPass(true);
}

void EvernoteController::syncFailed()
{
    m_notes.clear();
    endPass(false);
}

void EvernoteController::endPass(bool ok)
{
    m_syncInProgress = false;
    if (m_passLock)
        m_passLock->unlock();
    ++m_pass;
    if (m_passEnded)
        m_passEnded(ok);
    checkIdle();
}

// --- lists ---

const edam::Note *EvernoteController::noteForEvent(const Event *event) const
{
    if (!event || event->evernoteGUID().isEmpty())
        return nullptr;
    for (const edam::Note &note : m_notes) {
        if (note.guid && !note.guid->isEmpty() && *note.guid == event->evernoteGUID())
            return &note;
    }
    return nullptr;
}

Event *EvernoteController::nextEventWithoutCorrespondingNote() const
{
    for (Event *event : m_eventsToSync) {
        if (!noteForEvent(event))
            return event;
    }
    return nullptr;
}

bool EvernoteController::isQueued(const Event *event) const
{
    return std::find(m_eventsToSync.begin(), m_eventsToSync.end(), event) != m_eventsToSync.end();
}

void EvernoteController::unqueue(Event *event)
{
    std::erase(m_eventsToSync, event);
    std::erase(m_forceEventsSync, event);
}

// --- clients and sends ---

NoteStore *EvernoteController::newClient()
{
    if (!m_session)
        return nullptr;
    std::unique_ptr<NoteStore> client = m_session->noteStore();
    if (!client)
        return nullptr;
    m_clients.push_back(std::move(client));
    return m_clients.back().get();
}

void EvernoteController::releaseClient(NoteStore *client)
{
    // Not while its callback runs: it goes once the event loop is back.
    QTimer::singleShot(0, m_context.get(), [this, client] {
        std::erase_if(m_clients, [client](const std::unique_ptr<NoteStore> &owned) { return owned.get() == client; });
    });
}

int EvernoteController::beginSend(Event *event)
{
    const int ticket = m_nextTicket++;
    m_sends.emplace(ticket, event);
    return ticket;
}

Event *EvernoteController::endSend(int ticket, bool ok)
{
    Event *event = nullptr;
    if (auto found = m_sends.find(ticket); found != m_sends.end()) {
        event = found->second;
        m_sends.erase(found);
    }
    if (!ok)
        ++m_failedSends;
    checkIdle();
    return event;
}

void EvernoteController::checkIdle()
{
    if (m_idleCallbacks.empty() || !isIdle() || m_idleCheckQueued)
        return;
    m_idleCheckQueued = true;
    // From the event loop, and only if still idle then: the step that ended the pass may be
    // followed at once by another request.
    QTimer::singleShot(0, m_context.get(), [this] {
        m_idleCheckQueued = false;
        if (!isIdle())
            return;
        std::vector<std::function<void()>> callbacks;
        callbacks.swap(m_idleCallbacks);
        for (const auto &callback : callbacks)
            callback();
    });
}

// --- timer ---

void EvernoteController::armTimer()
{
    if (m_options.tickInterval.count() <= 0)
        return;
    QTimer::singleShot(m_options.tickInterval, m_context.get(), [this] { tick(); });
}

void EvernoteController::tick()
{
    if (isLoggedIn() && m_delegate)
        syncWithEvernote(m_delegate->eventsToSyncWithEvernote(), true, false);
    armTimer();
}

// --- note content ---

std::function<bool(Event *)> EvernoteController::loadThroughDelegate() const
{
    return [this](Event *event) { return m_delegate && m_delegate->loadEventContent(event); };
}

QString EvernoteController::buildNoteContentFromEvent(Event *event)
{
    if (!event)
        return NoteContent::fromOutline(nullptr, true);
    const Event::LoadedContent content(event, loadThroughDelegate());
    if (!content.loaded())
        return QString();
    return NoteContent::fromOutline(event->outlineItemsController()->mainItem(), event->showCheckboxes());
}

bool EvernoteController::changedSinceNote(Event *event)
{
    // Unknown (a document stored before digests were kept) counts as unchanged, as it always did.
    if (!event || event->noteDigest().isEmpty())
        return false;
    const QString content = buildNoteContentFromEvent(event);
    return !content.isNull() && noteDigestOf(content) != event->noteDigest();
}

bool EvernoteController::updateEvent(Event *event, const edam::Note &note, bool keepLocalVersion)
{
    if (!event || !note.content)
        return false;
    const NoteContent::Parsed parsed = NoteContent::parse(*note.content);
    if (!parsed.list)
        return false;

    Event::LoadedContent content(event, loadThroughDelegate());
    if (!content.loaded())
        return false;
    std::unique_ptr<OutlineItem> mainItem =
        NoteContent::itemsFromList(parsed.list, *event->outlineItemsController()->mainItem());

    bool read = true;
    if (keepLocalVersion && !NoteContent::sameOutline(mainItem.get(), event->outlineItemsController()->mainItem()))
        read = m_delegate && m_delegate->saveConflictCopyOfEvent(event);
    if (read) {
        Event::MultipleChanges batch(event);
        event->outlineItemsController()->replaceAllItemsWith(std::move(mainItem));
        event->setNoteDigest(noteDigestOf(buildNoteContentFromEvent(event)));
        event->setUpdatedInEvernote(note.updated.value_or(0));
    }
    // The batch's notifications had the collection save it; one left unsaved stays loaded so
    // that the collection's timer saves it.
    if (event->modified())
        content.keepLoaded();
    return read;
}
