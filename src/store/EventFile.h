#pragma once

#include "store/Event.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class OutlineItemsController;

// Reading and writing the bytes of a document file without building an element tree. The
// results are those of reading the file into XtElements and applying Event's element rules
// (the tests compare the two on awkward files); only the cost differs.
namespace EventFile {

// The file's bytes; nothing when it is missing, unreadable or empty.
std::optional<QByteArray> readFile(const QString &path);

// The direct children of a document's root (the Outline elements excepted), in file order.
// False unless the bytes are UTF-8 XML whose root is named "Event" (any case).
//
// Cost: when the outline is a single "<Outline>...</Outline>" (how every file of ours is
// written), it is found by a byte search and only the bytes around it are parsed, so the header
// of a large document costs a scan of memory, not a parse. The bytes inside are not checked:
// a damaged outline is found when the content is read. Anything unusual (another letter case,
// several Outline elements, an Outline inside a comment) is read by a full parse instead.
bool readHeader(QByteArrayView bytes, std::vector<Event::StoredField> &fields);

// readHeader of the file at `path`, without holding a large document in memory: the text around
// its outline is kept and the outline itself only scanned. False when the file cannot be read.
bool readHeaderFromFile(const QString &path, std::vector<Event::StoredField> &fields);

// Streams every direct child named "Outline" (any case) of a well-formed document into
// `outline`, one after the other, as loadSelf would. `foundOutline` says whether there was one.
// False (the controller then holds whatever was read) unless the bytes are UTF-8 XML whose root
// is named "Event".
bool readContent(QByteArrayView bytes, OutlineItemsController *outline, bool *foundOutline);

// The version marks as eventVersionNumber reads them from header fields: the last VersionNumber
// present (-1 for none) and the last Modified present.
int32_t versionNumber(const std::vector<Event::StoredField> &fields, bool *isModified);

// The version marks of a document file as eventVersionNumber answers them: -1 when the bytes are
// not a document (as for readHeader) or hold no version. Files in the exact shape this program
// writes are read without a parser; any other file is parsed.
int32_t readVersionNumber(QByteArrayView bytes, bool *isModified);

// The whole document file (declaration, "Event", the ten elements) in one buffer: the same
// bytes as saveSelf into a root "Event" followed by prettyXML. Clears the record's `modified`.
QByteArray serialize(Event &event);

// The file with every direct VersionNumber and Modified removed and VersionNumber = `version`
// (negative: the stored version + 1), Modified = "0" appended at the end of the root; written in
// the indented form. Nothing unless the bytes are a document as for readHeader.
std::optional<QByteArray> withVersionMarks(QByteArrayView bytes, int32_t version);

} // namespace EventFile
