#pragma once

#include "cloud/iCloudHelper.h"
#include "collection/DocFileManagerDelegate.h"
#include "store/NoteSynchronizer.h"
#include "store/EventObserver.h"
#include "platform/AtomicFile.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class DocFileManager;
class Event;

// Told by the collection when its list changed or the cloud reported ready.
class EventsControllerDelegate
{
public:
    virtual ~EventsControllerDelegate() = default;
    virtual void eventListChanged() = 0;
    virtual void cloudReady(int count) = 0;
    // A write of the document's file failed (`reason` is the system's message, such as "No space
    // left on device"). The edit stays in memory, the record stays modified and the next save
    // tries again; told once per failing document until a write of it succeeds.
    virtual void eventSaveFailed(const QString &title, const QString &reason)
    {
        Q_UNUSED(title);
        Q_UNUSED(reason);
    }
};

// The in-memory collection of documents: owns every record, keeps them in display order
// (largest index first), creates and removes documents, searches titles, turns record changes
// into saves and renames, and saves unsaved open documents every 3 seconds. Owns the document
// file manager and is its delegate.
//
// Thread: main thread only; the sync thread reaches it through the file manager's main-thread
// calls.
class EventsController final : public DocFileManagerDelegate, public EventObserver, public NoteSynchronizerDelegate
{
public:
    struct Options {
        iCloudHelper::Options engine;
        int saveIntervalMs = 3000;
    };
    EventsController();
    explicit EventsController(Options options);
    ~EventsController() override;
    EventsController(const EventsController &) = delete;
    EventsController &operator=(const EventsController &) = delete;

    EventsControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(EventsControllerDelegate *delegate) { m_delegate = delegate; }
    DocFileManager *docFileManager() const { return m_docFileManager.get(); }

    bool loadEvents();
    void reset();
    bool loadEventContent(Event *event) override;

    Event *newEvent() override;
    Event *newEventWithTitle(const QString &title);
    // A new document at the end of the list whose file `writeContent` writes straight to disk from
    // the header of `record` (see DocFileManager::addEventWithFile); null when writing failed.
    Event *newEventWithFile(const QString &title,
                            const std::function<bool(Event &record, const AtomicWrite &write)> &writeContent);
    void removeEvent(Event *event);
    void moveEventAtIndex(int from, int to);

    int visibleEventsCount() const { return int(m_events.size()); }
    int totalEventCount() const { return int(m_events.size()); }
    Event *eventAtIndex(int index) const;
    // -1 for no record or one not in the list.
    int indexOfEvent(const Event *event) const;
    Event *eventByFilePath(const QString &path) const override;
    Event *eventByTitle(const QString &title) const override;
    const std::vector<std::unique_ptr<Event>> &events() const { return m_events; }

    // --- search ---
    const std::optional<QString> &searchText() const { return m_searchText; }
    void setSearchText(const std::optional<QString> &text) { m_searchText = text; }
    const std::optional<QString> &lastAppliedSearchText() const { return m_lastAppliedSearchText; }
    void setLastAppliedSearchText(const std::optional<QString> &text) { m_lastAppliedSearchText = text; }
    std::vector<Event *> foundEvents();
    void clearBufferingForFoundEvents();

    bool saveEvent(Event *event);
    void saveUnsavedEvents();
    bool isEventSaved(const QString &path);
    void processListChanges() override;
    void sortEvents();
    float maxEventIndex() const;
    // The records linked to a note, in list order, and those set to follow a note they do not have
    // yet (the pass makes it). A note linked from several records (a copy that came back beside a
    // renamed document on another device, say) stays with the one whose title comes first; the
    // others are unlinked, so two documents never write one note, and every device makes the same
    // choice.
    std::vector<Event *> eventsToSyncWithEvernote() override;
    // Keeps the record's content as a new document titled "<title> (conflict YYYY-MM-DD HHMMSS)"
    // (local time, the file manager's clock), not linked to any note; false when its outline
    // cannot be loaded or the collection is loading.
    bool saveConflictCopyOfEvent(Event *event) override;
    void terminateSynchronization();

    // --- EventObserver ---
    void eventChanged(Event *event) override;
    void eventStateChanged(Event *event) override;
    void eventTitleChanged(Event *event) override;

    // --- DocFileManagerDelegate ---
    void cloudReady(int count) override;
    bool eventFileWillBeRemoved(const QString &path) override;
    void eventSaveFailed(Event *event, const QString &reason) override;

private:
    // Unlinks every record but one from a note linked from several (see eventsToSyncWithEvernote).
    void unlinkSharedNotes();
    bool loading() const;
    void armSaveTimer();
    void dropEvent(Event *event);
    // Steps 1 to 5 of making a new document, for a fresh record or a prepared copy.
    Event *addNewEvent(std::unique_ptr<Event> owned, const QString &title);
    void forgetInNoteSynchronizer(Event *event);

    std::vector<std::unique_ptr<Event>> m_events;
    std::unique_ptr<QObject> m_timerContext; // the save timer dies with the collection
    std::unique_ptr<DocFileManager> m_docFileManager;
    std::vector<Event *> m_lastFoundEvents;
    std::optional<QString> m_searchText;
    std::optional<QString> m_lastAppliedSearchText;
    EventsControllerDelegate *m_delegate = nullptr;
    int m_saveIntervalMs = 3000;
};
