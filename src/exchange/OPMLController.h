#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QIODevice>

#include "platform/AtomicFile.h"
#include <QString>
#include <QUrl>

#include <vector>

class Event;
class XtEventSink;

// OPML 1.0 in and out: a document's outline is written as OPML for e-mail, and an OPML file
// opened from another program is read into a new document. Only structure, titles and expanded
// states cross the boundary; check states and item identifiers do not.
//
// Written: <opml version="1.0"> with a head (title, dateCreated "YYYY-MM-DD HH:MM:SS +0000" in
// UTC, expansionState) and a body of nested <outline text="..."> elements, in the indented form
// of every stored file. expansionState lists, comma-separated, the pre-order numbers (over all
// items, collapsed and checked ones included) of the expanded items that have children.
//
// Read: files from elsewhere are decoded as their byte order mark or XML declaration says
// (UTF-8, UTF-16, ISO-8859-1, US-ASCII). Names match without regard to case; "(null)" counts as
// missing. Anything that is not a complete, well-formed OPML document (empty, truncated, not
// XML, another root) is refused, and the document is left exactly as it was.
//
// Both directions stream: export writes events straight into text, import builds items
// straight from parser events. Neither builds an element tree or recurses along the depth of the
// outline. Main thread only (the shared instance keeps the state of the import in progress).
class OPMLController
{
public:
    OPMLController() = default;
    OPMLController(const OPMLController &) = delete;
    OPMLController &operator=(const OPMLController &) = delete;

    // The instance the application uses, created on first use.
    static OPMLController *sharedController();

    // True when the URL names a local path where a file exists whose extension is "opml" in any
    // letter case.
    static bool isSupportedFileFormat(const QUrl &url);

    // --- export ---
    // The OPML text of the document, dated now; a null QString for a null document.
    QString buildOPMLFromEvent(const Event *event) const;
    // The same as UTF-8 bytes with the given creation date; empty for a null document.
    QByteArray buildOPMLUtf8FromEvent(const Event *event, const QDateTime &created) const;
    // The same as events into any receiver.
    void writeOPMLForEvent(const Event &event, const QDateTime &created, XtEventSink &sink) const;
    // The OPML of a stored document read straight from its file, without loading its items: the
    // same text as buildOPMLUtf8FromEvent of the loaded document titled `title`, appended to
    // `out`. False (and `out` to be discarded) when the file is not a well-formed document or not
    // in the shape this program writes; the caller then loads the document the ordinary way.
    // Costs one parse of the file and memory for the OPML text only.
    [[nodiscard]] bool writeOPMLFromEventFile(QIODevice &documentFile, const QString &title, const QDateTime &created,
                                              QByteArray &out) const;
    // "2024-03-05 07:08:09 +0000": the moment in UTC, as dateCreated holds it.
    static QString dateCreatedText(const QDateTime &created);

    // --- import ---
    // The first non-empty title (not "(null)") of a head of the file; a null QString when the
    // file cannot be read or is not a well-formed OPML document, or there is none. A file is read
    // in pieces only until the title is found: what follows it is not checked (an import reads
    // the whole file anyway).
    QString titleFromOPML(const QString &path) const;
    QString titleFromOPMLData(QByteArrayView bytes) const;
    // Appends the file's outline to the document's items, in one change bracket; true on success.
    // False (document untouched) for a null document, an empty path, a missing or unreadable file,
    // or bytes that are not a complete, well-formed OPML document.
    [[nodiscard]] bool loadEvent(Event *event, const QString &withOPML);
    [[nodiscard]] bool loadEventWithOPMLData(Event *event, QByteArrayView bytes);

    // State of the last import: the item numbers read from the last head's expansionState, and
    // the number the next item read from a body would get.
    // A new document file written straight from an OPML file, without building its items: the
    // header fields of `record` (a new, empty document) and the outline loadEvent would read into
    // it, handed to `write` in pieces (see writeFileAtomicallyFrom). For files too large to hold
    // as items. False when the bytes are not a complete, well-formed OPML document or a write
    // fails; the caller then gives the file up.
    [[nodiscard]] bool writeEventFileFromOPML(QIODevice &opml, Event &record, const AtomicWrite &write);

    const std::vector<int> &expandedItems() const { return m_expandedItems; }
    int itemIndex() const { return m_itemIndex; }

private:
    std::vector<int> m_expandedItems;
    int m_itemIndex = 0;
};
