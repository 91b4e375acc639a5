#pragma once

#include <QString>

#include <vector>

class Event;

// What the document collection supplies to the note synchroniser: the documents linked to notes.
class NoteSynchronizerDelegate
{
public:
    virtual ~NoteSynchronizerDelegate() = default;
    // The linked documents, each note linked from one document only.
    virtual std::vector<Event *> eventsToSyncWithEvernote() = 0;
    // Loads a document's outline from its file so that it can be written to or read from its note.
    virtual bool loadEventContent(Event *event) = 0;
    // Keeps the document's current content (its outline loaded) as a new, unlinked document
    // titled "<title> (conflict YYYY-MM-DD HHMMSS)", before a newer note replaces local changes.
    // False when no copy could be made.
    virtual bool saveConflictCopyOfEvent(Event *event) = 0;
};

// The hand-off from the document collection to the note synchroniser, which the note-service
// layer implements. Without an installed synchroniser linked documents are saved like any other.
//
// Thread: main thread only.
class NoteSynchronizer
{
public:
    virtual ~NoteSynchronizer() = default;
    virtual void setDelegate(NoteSynchronizerDelegate *delegate) = 0;
    // Writes the given documents into their notes (or reads newer notes into them).
    virtual void syncWithEvernote(const std::vector<Event *> &events, bool quietly, bool force) = 0;
    // Queues a note for deletion in the service (the document was unlinked from it).
    virtual void removeNoteWithGUID(const QString &guid) = 0;
    // The collection is about to destroy the record: the synchroniser lets go of it.
    virtual void forgetEvent(Event *) {}

    // The shared instance (not owned here); null until the note-service layer installs one.
    static NoteSynchronizer *sharedSynchronizer();
    static void setSharedSynchronizer(NoteSynchronizer *synchronizer);
};
