#pragma once

#include "model/OutlineItemsControllerDelegate.h"

#include <QString>

#include <functional>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class EventObserver;
class OutlineItemsController;
class XtElement;
class XtEventSink;

// One outline document: the header fields kept in its file, the outline (which may be absent
// from memory: documents are listed with their header only), observers and change batches.
//
// Notifications: content changes (header fields) set `modified` and send eventChanged; outline
// changes send eventStateChanged (and set `modified` when items changed); a new title sends
// eventTitleChanged without setting `modified` (the file is moved instead). Nothing is sent while
// the record is loading. Inside a batch (beginMultipleChanges/endMultipleChanges, nestable) the
// notifications are held back and delivered once, at the outermost end, in the order title,
// content, state. The plain setters (setFilePath, setVersionNumber, setModified,
// setContentLoaded, setOutlineItemsController, setChangingUpdatedInEvernote) notify nobody.
//
// Thread: a record is used by one thread at a time (the main thread; queued copies are written
// on the synchroniser's thread).
class Event final : public OutlineItemsControllerDelegate
{
public:
    Event();
    ~Event() override;
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Drops the texts, the observer list and the outline (an empty outline takes its place).
    void clear();

    // --- accessors and plain setters (these notify nobody) ---
    const QString &title() const { return m_title; }
    const QString &filePath() const { return m_filePath; } // null when never stored
    void setFilePath(const QString &path) { m_filePath = path; }
    const QString &details() const { return m_details; }
    const QString &password() const { return m_password; } // empty: no password
    float index() const { return m_index; }
    int32_t versionNumber() const { return m_versionNumber; } // -1: never stored
    void setVersionNumber(int32_t version) { m_versionNumber = version; }
    bool modified() const { return m_modified; }
    void setModified(bool modified) { m_modified = modified; }
    bool contentLoaded() const { return m_contentLoaded; }
    void setContentLoaded(bool loaded) { m_contentLoaded = loaded; }
    bool loading() const { return m_loading; }
    // Never null (a null replacement installs an empty outline). Replacing it makes this record
    // the new outline's delegate.
    OutlineItemsController *outlineItemsController() const { return m_outline.get(); }
    void setOutlineItemsController(std::unique_ptr<OutlineItemsController> outline);
    bool showCheckboxes() const { return m_showCheckboxes; }
    const QString &evernoteGUID() const { return m_evernoteGUID; }
    bool syncWithEvernote() const { return m_syncWithEvernote; }
    int64_t updatedInEvernote() const { return m_updatedInEvernote; } // ms since 1970 UTC
    // A digest of the note content the outline made when the note was last written or read
    // ("" when unknown: never synchronised, or stored before digests were kept). An outline that
    // no longer makes it changed since then, here or on a device whose version arrived through
    // the cloud: reading a newer note keeps that version as a conflict document.
    const QString &noteDigest() const { return m_noteDigest; }
    // Notifies nobody: set together with updatedInEvernote, whose notification saves both.
    void setNoteDigest(const QString &digest) { m_noteDigest = digest; }
    // True only while the notification caused by a new updatedInEvernote is being delivered.
    bool changingUpdatedInEvernote() const { return m_changingUpdatedInEvernote; }
    void setChangingUpdatedInEvernote(bool changing) { m_changingUpdatedInEvernote = changing; }
    // Forwarded to the outline (a change there is an outline change).
    bool hideCheckedItems() const;
    void setHideCheckedItems(bool hide);
    const std::vector<EventObserver *> &delegates() const { return m_delegates; }

    // --- notifying setters: nothing happens when the value is unchanged ---
    // Stores the text with every line break (\n, \r and the other Unicode line and paragraph
    // separators) removed and every "/" replaced by "_", so a title is always a usable file
    // name; the comparison with the stored title is made with the raw text.
    void setTitle(const QString &title);
    void setDetails(const QString &details);
    void setPassword(const QString &password);
    void setIndex(float index);
    void setShowCheckboxes(bool show);
    void setEvernoteGUID(const QString &guid);
    void setSyncWithEvernote(bool sync);
    // changingUpdatedInEvernote is true while the content notification is delivered (outside a
    // batch only: a batch delivers later, when the flag is false again).
    void setUpdatedInEvernote(int64_t updated);
    // No longer linked to a note: no note identifier, not synchronised with the note service.
    void unlinkFromNote();

    // --- observers (not owned; see EventObserver) ---
    // Ignores null and an observer already in the list; appends otherwise.
    void addToDelegates(EventObserver *observer);
    void removeFromDelegates(EventObserver *observer);

    // --- batches (must be balanced; see the class comment) ---
    void beginMultipleChanges();
    void endMultipleChanges();

    // Closes a batch when it goes out of scope, so an early return cannot leave one open.
    class MultipleChanges
    {
    public:
        explicit MultipleChanges(Event *event);
        ~MultipleChanges();
        MultipleChanges(const MultipleChanges &) = delete;
        MultipleChanges &operator=(const MultipleChanges &) = delete;

    private:
        Event *m_event;
    };

    // Holds the outline in memory for one use: loads it with `load` when it is not loaded yet,
    // and at the end of the scope unloads it again if this guard loaded it, so that a record
    // stays as it was found. loaded(): the outline is in memory (already, or loaded here).
    class LoadedContent
    {
    public:
        LoadedContent(Event *event, const std::function<bool(Event *)> &load);
        ~LoadedContent();
        LoadedContent(const LoadedContent &) = delete;
        LoadedContent &operator=(const LoadedContent &) = delete;

        bool loaded() const { return m_loaded; }
        // Leaves the outline loaded at the end even if it was loaded here (a record with unsaved
        // changes that the collection's timer is to save).
        void keepLoaded() { m_loadedHere = false; }

    private:
        Event *m_event;
        bool m_loaded = false;
        bool m_loadedHere = false;
    };

    // --- OutlineItemsControllerDelegate ---
    void outlineItemsChanged() override;
    void outlineItemsStateChanged() override;

    // --- copy, merge, order ---
    // Takes every stored field, the title and the file path included, and a deep copy of the
    // outline from `source` (null: nothing), in one batch; the copy is `modified` and has its
    // content loaded. Only the observers are not copied. A caller that wants another title or no
    // file path sets it afterwards.
    void copyFrom(const Event *source);
    // Three-way merge: this record is the common ancestor, `with` one edited version, `to` the
    // other edited version, which receives the result. Header fields first (details, password,
    // note GUID, index, updatedInEvernote, check boxes, note sync), stopping at the first
    // conflict with the fields merged so far left in `to`; then `to` gets the largest of the
    // three version numbers and the outlines are merged. Title and file path are never merged.
    bool mergeWith(const Event *with, Event *to) const;
    // -1: this record first (other null, or this index larger); 0: same index; 1: this after.
    // Sorting with it puts the largest index first.
    int compareIndexes(const Event *other) const;

    // --- storage ---
    // Appends the ten stored elements (Details ... Outline) to `element` (the root "Event") and
    // clears `modified`. A null element: nothing happens. The element tree (saveSelf, loadEvent,
    // loadContent) is the reference the tests hold files to; files themselves are written and
    // read by EventFile (writeSelf and the streaming readers), which give the same bytes and
    // records.
    void saveSelf(XtElement *element);
    // The same elements as events, without the enclosing "Event" element, for writing a file
    // straight to text; also clears `modified`.
    void writeSelf(XtEventSink &sink);
    // The same with the Outline element's content written by `writeOutline` instead of from the
    // items in memory (a file written straight from another source).
    void writeSelf(XtEventSink &sink, const std::function<void(XtEventSink &sink)> &writeOutline);
    // Reads the header from the root element's children (the outline is not read); false
    // without a root.
    bool loadEvent(const XtElement *root);
    // Reads the outline from every child named "Outline"; true at once when already loaded.
    bool loadContent(const XtElement *root);
    // Replaces the outline by an empty one (when loaded). Always true.
    bool unloadContent();

    // One direct child of a stored root as read from a file: its name as written and its text
    // (null when the element had none). loadEvent reads the children into such a list; the
    // archive's streaming reader produces the same list without building a tree.
    struct StoredField {
        std::string name;
        QString value;
    };
    // The header reading of loadEvent over fields in file order (later duplicates win).
    void loadEventFields(const std::vector<StoredField> &fields);
    // Installs an outline read elsewhere (the archive streams a file's Outline into a fresh
    // controller) as the loaded content: the record becomes its delegate and contentLoaded true.
    // Does nothing when the content is already loaded.
    void adoptLoadedContent(std::unique_ptr<OutlineItemsController> outline);

private:
    void notifyAboutEventChanges();
    void notifyAboutEventStateChanges();
    void notifyAboutEventTitleChanges();
    template<typename Call>
    void sendToDelegates(Call call);
    std::unique_ptr<OutlineItemsController> newOutline();

    int m_multipleChangesMode = 0;
    bool m_wereEventChanges = false;
    bool m_wereEventStateChanges = false;
    bool m_wereEventTitleChanges = false;
    std::vector<EventObserver *> m_delegates;
    bool m_loading = false;
    QString m_title;
    QString m_filePath;
    QString m_details;
    bool m_modified = false;
    bool m_contentLoaded = false;
    int32_t m_versionNumber = -1;
    float m_index = 0.0f;
    std::unique_ptr<OutlineItemsController> m_outline;
    QString m_password;
    bool m_showCheckboxes = true;
    QString m_evernoteGUID;
    bool m_syncWithEvernote = false;
    int64_t m_updatedInEvernote = 0;
    QString m_noteDigest;
    bool m_changingUpdatedInEvernote = false;
};
