#pragma once

#include <QString>

class Event;
struct ParamResPair;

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
    // request.param1 = the path of a file deleted in the cloud; `res` false keeps the document.
    virtual void eventFileWillBeRemoved(ParamResPair &request) = 0;
};
