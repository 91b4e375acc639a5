#pragma once

class Event;

// Observer of one document record (the document collection, the open editor).
//
// Lifetime: a record's observer list does not own its observers. An observer must remove itself
// from every record it observes (Event::removeFromDelegates) before it is destroyed; a record
// never outlives that call with a dangling observer. Notifications arrive on the record's thread
// (the main thread for records of the collection).
class EventObserver
{
public:
    virtual ~EventObserver() = default;
    // Header fields changed (details, password, index, check boxes, note link): unsaved edits.
    virtual void eventChanged(Event *event) = 0;
    // The outline changed (its items, or only their presentation).
    virtual void eventStateChanged(Event *event) = 0;
    // The title changed; the file is renamed rather than rewritten.
    virtual void eventTitleChanged(Event *event) = 0;
};
