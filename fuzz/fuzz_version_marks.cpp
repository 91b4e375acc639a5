// Arbitrary bytes as a document file whose version marks the synchroniser reads. Files in the
// exact shape this program writes are answered without a parser; this target checks that answer
// against the readers that parse:
// - the header reader (which documents the contract: an outline is cut out unread, so a damaged
//   outline does not hide the marks) gives the same version and "Modified" mark on every input;
// - wherever the file is well-formed as a whole, the element tree gives them too.
// Each input is tried as it is and inside the exact opening and closing lines of a document, so
// that the mutations land on the lines the fast path reads.
#include "FuzzSupport.h"

#include "store/Event.h"
#include "store/EventFile.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtReading.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using FuzzSupport::check;

namespace {

struct Marks {
    int32_t version = -1;
    bool modified = false;
    bool operator==(const Marks &) const = default;
};

bool startsWithForeignByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")
           || bytes.startsWith(QByteArrayView("\0\0\xFE\xFF", 4));
}

// The marks as the element tree gives them: the last non-missing VersionNumber and Modified
// among the root's direct children. Nothing when the file is not a complete document.
std::optional<Marks> marksFromTree(QByteArrayView bytes)
{
    if (bytes.isEmpty() || startsWithForeignByteOrderMark(bytes))
        return Marks{};
    const XtDocument document = XtDocument::documentWithXMLBytes(bytes, XtParser::Encoding::Utf8);
    const XtElement *root = document.rootElement();
    if (!document.wellFormed())
        return std::nullopt;
    Marks marks;
    if (!root || !XtReading::namesEqual(root->name(), "Event"))
        return marks;
    for (const auto &child : root->childElements()) {
        if (XtReading::namesEqual(child->name(), "Outline") || XtReading::isMissing(child.get()))
            continue;
        if (XtReading::namesEqual(child->name(), "VersionNumber"))
            marks.version = XtReading::intValue(child->value());
        else if (XtReading::namesEqual(child->name(), "Modified"))
            marks.modified = XtReading::boolValue(child->value());
    }
    return marks;
}

void compare(QByteArrayView bytes)
{
    Marks answered;
    answered.version = EventFile::readVersionNumber(bytes, &answered.modified);

    Marks fromHeader;
    std::vector<Event::StoredField> fields;
    if (EventFile::readHeader(bytes, fields))
        fromHeader.version = EventFile::versionNumber(fields, &fromHeader.modified);
    check(answered == fromHeader, "the version marks agree with the header reader");

    if (const std::optional<Marks> fromTree = marksFromTree(bytes))
        check(answered == *fromTree, "the version marks agree with the element tree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    compare(bytes);

    QByteArray framed("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Event>\n");
    framed.append(bytes);
    framed.append("</Event>\n");
    compare(framed);
    return 0;
}
