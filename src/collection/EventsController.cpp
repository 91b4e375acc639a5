#include "collection/EventsController.h"

#include "collection/DocFileManager.h"
#include "store/Event.h"

#include <QFileInfo>
#include <QTimer>

#include <algorithm>

EventsController::EventsController()
    : EventsController(Options{})
{
}

EventsController::EventsController(Options options)
    : m_timerContext(std::make_unique<QObject>())
    , m_saveIntervalMs(options.saveIntervalMs)
{
    m_docFileManager = std::make_unique<DocFileManager>(this, options.engine);
    if (NoteSynchronizer *notes = NoteSynchronizer::sharedSynchronizer())
        notes->setDelegate(this);
    armSaveTimer();
}

EventsController::~EventsController()
{
    if (NoteSynchronizer *notes = NoteSynchronizer::sharedSynchronizer())
        notes->setDelegate(nullptr);
    // The engine may be waiting on the main thread for a record: stop it while they exist.
    m_docFileManager->terminateSynchronization();
    m_timerContext.reset();
    for (const std::unique_ptr<Event> &event : m_events)
        event->removeFromDelegates(this);
    m_docFileManager.reset();
}

bool EventsController::loading() const
{
    return m_docFileManager->eventsLoading();
}

void EventsController::armSaveTimer()
{
    QTimer::singleShot(m_saveIntervalMs, m_timerContext.get(), [this] { saveUnsavedEvents(); });
}

bool EventsController::loadEvents()
{
    reset();
    const bool loaded = m_docFileManager->loadEvents();
    processListChanges();
    return loaded;
}

void EventsController::reset()
{
    for (const std::unique_ptr<Event> &event : m_events) {
        event->removeFromDelegates(this);
        forgetInNoteSynchronizer(event.get());
    }
    m_events.clear();
    m_lastFoundEvents.clear();
}

bool EventsController::loadEventContent(Event *event)
{
    return m_docFileManager->loadEventContent(event);
}

Event *EventsController::newEvent()
{
    return newEventWithTitle(QString());
}

Event *EventsController::newEventWithTitle(const QString &title)
{
    auto owned = std::make_unique<Event>();
    owned->setContentLoaded(true);
    return addNewEvent(std::move(owned), title);
}

Event *EventsController::addNewEvent(std::unique_ptr<Event> owned, const QString &title)
{
    Event *event = owned.get();
    event->setModified(true);
    // While files are read, the file's own index replaces this at once, and one without an index
    // is placed at the top by sortEvents (which gives index 0 the top): the largest index would
    // cost a pass over every record per file read.
    event->setIndex(loading() ? 0.0f : maxEventIndex() + 1.0f);
    if (!title.isEmpty())
        event->setTitle(title);
    // A record asked for while files are read gets its path and title from its file right after:
    // looking for a free name for it would cost a pass over every record per file read, which
    // made reading 50,000 documents take minutes.
    if (!loading())
        m_docFileManager->setupFilePath(event);
    m_events.push_back(std::move(owned));
    if (!event->filePath().isEmpty())
        event->setTitle(QFileInfo(event->filePath()).completeBaseName());
    if (!loading()) {
        [[maybe_unused]] const bool saved = saveEvent(event);
    }
    event->addToDelegates(this);
    processListChanges();
    return event;
}

Event *EventsController::newEventWithFile(const QString &title,
                                          const std::function<bool(Event &record, const AtomicWrite &write)> &writeContent)
{
    // A record only to name the file and give its header (the place at the end of the list);
    // the collection's record is the one read from the written file.
    Event record;
    record.setIndex(maxEventIndex() + 1.0f);
    record.setContentLoaded(true);
    if (!title.isEmpty())
        record.setTitle(title);
    m_docFileManager->setupFilePath(&record);
    const QString path = record.filePath();
    if (path.isEmpty())
        return nullptr;
    record.setTitle(QFileInfo(path).completeBaseName());
    if (!m_docFileManager->addEventWithFile(path, [&record, &writeContent](const AtomicWrite &write) {
            return writeContent(record, write);
        }))
        return nullptr;
    return eventByFilePath(path);
}

void EventsController::dropEvent(Event *event)
{
    const auto found = std::find_if(m_events.begin(), m_events.end(),
                                    [event](const std::unique_ptr<Event> &owned) { return owned.get() == event; });
    if (found == m_events.end())
        return;
    std::erase(m_lastFoundEvents, event);
    event->removeFromDelegates(this);
    forgetInNoteSynchronizer(event);
    m_events.erase(found);
}

void EventsController::forgetInNoteSynchronizer(Event *event)
{
    if (NoteSynchronizer *notes = NoteSynchronizer::sharedSynchronizer())
        notes->forgetEvent(event);
}

void EventsController::removeEvent(Event *event)
{
    if (!event)
        return;
    m_docFileManager->removeEvent(event);
    dropEvent(event);
    processListChanges();
}

float EventsController::maxEventIndex() const
{
    float largest = 0.0f;
    for (const std::unique_ptr<Event> &event : m_events)
        largest = std::max(largest, event->index());
    return largest;
}

void EventsController::sortEvents()
{
    for (const std::unique_ptr<Event> &event : m_events) {
        if (event->index() == 0.0f)
            event->setIndex(maxEventIndex() + 1.0f);
    }
    std::stable_sort(m_events.begin(), m_events.end(), [](const std::unique_ptr<Event> &a, const std::unique_ptr<Event> &b) {
        return a->compareIndexes(b.get()) < 0;
    });
}

void EventsController::moveEventAtIndex(int from, int to)
{
    const int count = int(m_events.size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return;
    const float a = m_events[size_t(to)]->index();
    float b = 0.0f;
    if (from < to)
        b = to + 1 < count ? m_events[size_t(to) + 1]->index() : 0.0f;
    else
        b = to > 0 ? m_events[size_t(to) - 1]->index() : maxEventIndex() + 1.0f;
    m_events[size_t(from)]->setIndex((a + b) * 0.5f);
}

Event *EventsController::eventAtIndex(int index) const
{
    if (index < 0 || index >= int(m_events.size()))
        return nullptr;
    return m_events[size_t(index)].get();
}

int EventsController::indexOfEvent(const Event *event) const
{
    if (!event)
        return -1;
    for (size_t i = 0; i < m_events.size(); ++i) {
        if (m_events[i].get() == event)
            return int(i);
    }
    return -1;
}

Event *EventsController::eventByFilePath(const QString &path) const
{
    if (path.isEmpty())
        return nullptr;
    for (const std::unique_ptr<Event> &event : m_events) {
        if (event->filePath().compare(path, Qt::CaseInsensitive) == 0)
            return event.get();
    }
    return nullptr;
}

Event *EventsController::eventByTitle(const QString &title) const
{
    if (title.isEmpty())
        return nullptr;
    for (const std::unique_ptr<Event> &event : m_events) {
        if (event->title().compare(title, Qt::CaseInsensitive) == 0)
            return event.get();
    }
    return nullptr;
}

std::vector<Event *> EventsController::foundEvents()
{
    if (m_searchText && m_lastAppliedSearchText && *m_searchText == *m_lastAppliedSearchText)
        return m_lastFoundEvents;
    m_lastAppliedSearchText = m_searchText;
    std::vector<Event *> result;
    if (!m_searchText || m_searchText->isEmpty()) {
        for (const std::unique_ptr<Event> &event : m_events)
            result.push_back(event.get());
        return result;
    }
    for (const std::unique_ptr<Event> &event : m_events) {
        if (!event->title().isEmpty() && event->title().contains(*m_searchText, Qt::CaseInsensitive))
            result.push_back(event.get());
    }
    m_lastFoundEvents = result;
    return result;
}

void EventsController::clearBufferingForFoundEvents()
{
    m_lastFoundEvents.clear();
    m_lastAppliedSearchText.reset();
}

bool EventsController::saveEvent(Event *event)
{
    if (!event || loading())
        return false;
    if (!event->modified())
        return true;
    if (event->syncWithEvernote() && !event->changingUpdatedInEvernote()) {
        unlinkSharedNotes(); // this record itself may lose the link to a record titled before it
        NoteSynchronizer *notes = NoteSynchronizer::sharedSynchronizer();
        if (notes && event->syncWithEvernote())
            notes->syncWithEvernote({event}, true, true);
    }
    return m_docFileManager->saveEvent(event);
}

void EventsController::saveUnsavedEvents()
{
    if (!loading()) {
        for (const std::unique_ptr<Event> &event : m_events) {
            // A document whose last write failed is tried again even when its outline is not in
            // memory (its header change is what waits).
            if (event->modified() && (event->contentLoaded() || m_docFileManager->saveFailure(event->title())))
                [[maybe_unused]] const bool saved = saveEvent(event.get());
        }
    }
    armSaveTimer();
}

void EventsController::eventSaveFailed(Event *event, const QString &reason)
{
    if (m_delegate && event)
        m_delegate->eventSaveFailed(event->title(), reason);
}

bool EventsController::isEventSaved(const QString &path)
{
    return m_docFileManager->isEventSaved(path);
}

void EventsController::processListChanges()
{
    if (loading())
        return;
    clearBufferingForFoundEvents();
    sortEvents();
    if (m_delegate)
        m_delegate->eventListChanged();
}

std::vector<Event *> EventsController::eventsToSyncWithEvernote()
{
    unlinkSharedNotes();
    std::vector<Event *> linked;
    for (const std::unique_ptr<Event> &event : m_events) {
        // Also one set to follow a note that it never got: the note made for it was answered
        // after its record had been replaced (a pass renamed or reloaded it meanwhile), or on
        // a device that stopped first. Its note is made by the next pass instead of never.
        if (!event->evernoteGUID().isEmpty() || event->syncWithEvernote())
            linked.push_back(event.get());
    }
    return linked;
}

void EventsController::unlinkSharedNotes()
{
    // The title order decides (case-folded, then exact): the same on every device.
    const auto comesFirst = [](const Event *a, const Event *b) {
        const int folded = a->title().compare(b->title(), Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : a->title() < b->title();
    };
    QHash<QString, Event *> keeper; // note GUID -> the record that keeps it
    std::vector<Event *> shared;
    for (const std::unique_ptr<Event> &event : m_events) {
        const QString &guid = event->evernoteGUID();
        if (guid.isEmpty())
            continue;
        Event *&first = keeper[guid];
        if (!first) {
            first = event.get();
        } else if (comesFirst(event.get(), first)) {
            shared.push_back(first);
            first = event.get();
        } else {
            shared.push_back(event.get());
        }
    }
    for (Event *event : shared) {
        event->unlinkFromNote();
        [[maybe_unused]] const bool saved = saveEvent(event);
    }
}

bool EventsController::saveConflictCopyOfEvent(Event *event)
{
    if (!event || loading())
        return false;
    const Event::LoadedContent content(event, [this](Event *e) { return loadEventContent(e); });
    if (!content.loaded())
        return false;
    // Made like a losing version of a cloud conflict: a new document that was never
    // synchronised, here not linked to the note either (else it would be written over it).
    auto copy = std::make_unique<Event>();
    copy->copyFrom(event);
    copy->setFilePath(QString());
    copy->setVersionNumber(-1);
    copy->unlinkFromNote();
    Event *added = addNewEvent(std::move(copy), DocFileManager::conflictTitle(event->title(), m_docFileManager->now()));
    return added && !added->filePath().isEmpty();
}

void EventsController::terminateSynchronization()
{
    m_docFileManager->terminateSynchronization();
}

void EventsController::eventChanged(Event *event)
{
    if (!event || loading())
        return;
    [[maybe_unused]] const bool saved = saveEvent(event);
    processListChanges();
}

void EventsController::eventStateChanged(Event *)
{
    // Outline edits are saved by the timer, by eventChanged or when the editor closes.
}

void EventsController::eventTitleChanged(Event *event)
{
    if (!event || loading())
        return;
    m_docFileManager->renameEvent(event);
    if (event->syncWithEvernote()) {
        if (NoteSynchronizer *notes = NoteSynchronizer::sharedSynchronizer())
            notes->syncWithEvernote({event}, true, true);
    }
}

void EventsController::cloudReady(int count)
{
    if (m_delegate)
        m_delegate->cloudReady(count);
}

bool EventsController::eventFileWillBeRemoved(const QString &path)
{
    Event *event = eventByFilePath(path);
    if (path.isEmpty() || !event)
        return true;
    if (event->contentLoaded())
        return false; // the document is open or in use
    dropEvent(event);
    processListChanges();
    return true;
}
