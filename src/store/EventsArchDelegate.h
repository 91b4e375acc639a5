#pragma once

#include <QByteArray>
#include <QString>

class Event;

// What the document archive needs of its owner (the document file manager).
class EventsArchDelegate
{
public:
    virtual ~EventsArchDelegate() = default;
    // Creates and registers a new empty record. The record is owned by the delegate (the
    // document collection); the archive only fills it.
    virtual Event *newEvent() = 0;
    // Whether the synchroniser lists the file in the cloud folder, reports it uploaded and finds
    // no unresolved conflict versions for it.
    virtual bool isFileSynced(const QString &path) = 0;
    // A save found the file at `path` at another version than the record it was to write.
    virtual void resolveConflictBetweenLoadedAndSandbox(const QString &path) = 0;
    // A save found the file at `path` at the record's version but with other content than the
    // record was based on: another process saved it. `base` is the file as the record last took
    // it in, the common ancestor of the two.
    virtual void mergeChangesFromElsewhere(const QString &path, const QByteArray &base)
    {
        Q_UNUSED(base);
        resolveConflictBetweenLoadedAndSandbox(path);
    }
};
