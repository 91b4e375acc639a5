#pragma once

#include <QString>
#include <QtGlobal>

class Event;

// What the document file manager needs of the document collection, which owns the records.
// Every call arrives on the main thread.
class DocFileManagerDelegate
{
public:
    virtual ~DocFileManagerDelegate() = default;
    // Creates, registers and answers a new empty record (owned by the collection).
    virtual Event *newEvent() = 0;
    virtual Event *eventByFilePath(const QString &path) const = 0;
    virtual Event *eventByTitle(const QString &title) const = 0;
    virtual void processListChanges() = 0;
    virtual void cloudReady(int count) = 0;
    // The file at `path` was deleted in the cloud or by another process: true lets it go (the
    // record, if any, leaves the list); false keeps the document (it is open).
    virtual bool eventFileWillBeRemoved(const QString &path) = 0;
    // A write of the record's file failed for `reason`; the record is unsaved again.
    virtual void eventSaveFailed(Event *event, const QString &reason)
    {
        Q_UNUSED(event);
        Q_UNUSED(reason);
    }
};
