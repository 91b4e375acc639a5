#include "store/EventFile.h"

#include "model/OutlineItemsController.h"
#include "model/OutlineReader.h"
#include "platform/FileOps.h"
#include "store/StoredText.h"
#include "xml/XtParser.h"
#include "xml/XtReading.h"
#include "xml/XtWriter.h"

#include <QFile>


#include <cstring>
#include <optional>
#include <string>

using XtReading::namesEqual;

namespace {

constexpr std::string_view outlineName = "Outline";

// Collects the header: the direct children of the root with the text directly inside each,
// skipping the content of Outline elements. Also notes whether the root is an "Event" and which
// direct children are named exactly "Outline" (the fast reader checks where its stand-in went).
class HeaderSink final : public XtEventSink
{
public:
    explicit HeaderSink(std::vector<Event::StoredField> &fields)
        : m_fields(fields)
    {
    }

    void startElement(std::string_view name, std::span<const XtAttributeView>) override
    {
        ++m_depth;
        if (m_depth == 1) {
            m_rootIsEvent = namesEqual(name, "Event");
        } else if (m_depth == 2) {
            m_inOutline = namesEqual(name, outlineName);
            if (m_inOutline) {
                if (name == outlineName)
                    ++m_exactOutlines;
                return;
            }
            m_field.name.assign(name);
            m_text.clear();
            m_hasText = false;
        }
    }

    void characters(std::string_view text) override
    {
        if (m_depth == 2 && !m_inOutline) {
            m_text.append(text);
            m_hasText = true;
        }
    }

    void endElement(std::string_view) override
    {
        if (m_depth == 2 && !m_inOutline) {
            m_field.value = m_hasText ? QString::fromUtf8(m_text.data(), qsizetype(m_text.size())) : QString();
            if (m_hasText && m_field.value.isNull())
                m_field.value = QString(u""_qs);
            m_fields.push_back(std::move(m_field));
            m_field = {};
        }
        if (m_depth == 2)
            m_inOutline = false;
        --m_depth;
    }

    bool rootIsEvent() const { return m_rootIsEvent; }
    int exactOutlines() const { return m_exactOutlines; }

private:
    std::vector<Event::StoredField> &m_fields;
    Event::StoredField m_field;
    std::string m_text;
    int m_depth = 0;
    int m_exactOutlines = 0;
    bool m_hasText = false;
    bool m_inOutline = false;
    bool m_rootIsEvent = false;
};

// Streams the Outline children of the root into one controller, each through its own reader
// (as loadSelf once per element would).
class ContentSink final : public XtEventSink
{
public:
    explicit ContentSink(OutlineItemsController *outline)
        : m_outline(outline)
    {
    }

    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override
    {
        ++m_depth;
        if (m_depth == 1) {
            m_rootIsEvent = namesEqual(name, "Event");
            return;
        }
        if (m_depth == 2 && m_rootIsEvent && namesEqual(name, outlineName)) {
            m_reader.emplace(OutlineReader::intoController(m_outline));
            m_found = true;
        }
        if (m_reader)
            m_reader->startElement(name, attributes);
    }

    void characters(std::string_view text) override
    {
        if (m_reader)
            m_reader->characters(text);
    }

    void endElement(std::string_view name) override
    {
        if (m_reader) {
            m_reader->endElement(name);
            if (m_depth == 2)
                m_reader.reset();
        }
        --m_depth;
    }

    // After a parse that stopped early, leaves no item half-read.
    void finish()
    {
        if (m_reader) {
            m_reader->closeOpenElements();
            m_reader.reset();
        }
    }

    bool rootIsEvent() const { return m_rootIsEvent; }
    bool found() const { return m_found; }

private:
    OutlineItemsController *m_outline;
    std::optional<OutlineReader> m_reader;
    int m_depth = 0;
    bool m_rootIsEvent = false;
    bool m_found = false;
};

// Passes a document to a writer without its direct VersionNumber and Modified children and
// appends new ones before the root closes.
class VersionMarksSink final : public XtEventSink
{
public:
    VersionMarksSink(XtWriter &writer, int32_t version)
        : m_writer(writer)
        , m_version(version)
    {
    }

    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override
    {
        ++m_depth;
        if (m_depth == 1)
            m_rootIsEvent = namesEqual(name, "Event");
        if (m_depth == 2) {
            m_inMark = namesEqual(name, "VersionNumber") || namesEqual(name, "Modified");
            m_isVersion = namesEqual(name, "VersionNumber");
            m_text.clear();
            m_hasText = false;
        }
        if (!m_inMark)
            m_writer.startElement(name, attributes);
    }

    void characters(std::string_view text) override
    {
        if (!m_inMark) {
            m_writer.characters(text);
        } else if (m_depth == 2) {
            m_text.append(text);
            m_hasText = true;
        }
    }

    void endElement(std::string_view name) override
    {
        if (m_depth == 2 && m_inMark) {
            if (m_isVersion && m_hasText && m_text != "(null)")
                m_stored = XtReading::intValue(std::string_view(m_text));
            m_inMark = false;
            --m_depth;
            return;
        }
        if (m_inMark) {
            --m_depth;
            return;
        }
        if (m_depth == 1) {
            // Saturating: a stored INT32_MAX does not wrap to a negative version.
            const int32_t version = m_version >= 0 ? m_version
                                    : m_stored == INT32_MAX ? INT32_MAX
                                                            : m_stored + 1;
            const QByteArray text = StoredText::formatInt(version);
            m_writer.leaf("VersionNumber", std::string_view(text.constData(), size_t(text.size())));
            m_writer.leaf("Modified", "0");
        }
        m_writer.endElement(name);
        --m_depth;
    }

    bool rootIsEvent() const { return m_rootIsEvent; }

private:
    XtWriter &m_writer;
    int32_t m_version;
    int32_t m_stored = -1;
    std::string m_text;
    int m_depth = 0;
    bool m_inMark = false;
    bool m_isVersion = false;
    bool m_hasText = false;
    bool m_rootIsEvent = false;
};

// Where the single "<Outline>" start tag and "</Outline>" end tag of a file lie, when the file
// has exactly one of each, in that order. Text never holds them: writers encode "<".
struct OutlineSpan {
    qsizetype start; // of "<Outline>"
    qsizetype end; // just past "</Outline>"
};

std::optional<OutlineSpan> findSingleOutline(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const size_t size = size_t(bytes.size());
    qsizetype start = -1;
    qsizetype end = -1;
    int starts = 0;
    int ends = 0;
    size_t from = 0;
    while (from < size) {
        const void *hit = memmem(data + from, size - from, outlineName.data(), outlineName.size());
        if (!hit)
            break;
        const size_t at = size_t(static_cast<const char *>(hit) - data);
        if (at >= 1 && data[at - 1] == '<') {
            ++starts;
            start = qsizetype(at - 1);
        } else if (at >= 2 && data[at - 1] == '/' && data[at - 2] == '<') {
            ++ends;
            end = qsizetype(at - 2);
        }
        if (starts > 1 || ends > 1)
            return std::nullopt;
        from = at + outlineName.size();
    }
    if (starts != 1 || ends != 1 || start > end)
        return std::nullopt;
    // Exactly "<Outline>" and "</Outline>": no attributes, no blanks inside the tags.
    const qsizetype startTag = qsizetype(outlineName.size()) + 2;
    const qsizetype endTag = qsizetype(outlineName.size()) + 3;
    if (start + startTag > end || data[start + startTag - 1] != '>')
        return std::nullopt;
    if (end + endTag > qsizetype(size) || data[end + endTag - 1] != '>')
        return std::nullopt;
    // No comment, CDATA section or document type around it: with those the byte positions may
    // not be markup, and a document type can declare entities that expand to elements.
    const auto hasDeclaration = [](QByteArrayView part) { return part.indexOf(QByteArrayView("<!")) >= 0; };
    if (hasDeclaration(bytes.first(start)) || hasDeclaration(bytes.sliced(end + endTag)))
        return std::nullopt;
    return OutlineSpan{start, end + endTag};
}

// Document files are UTF-8. The parser, told so, still honours a UTF-16 or UTF-32 byte order
// mark; such a file is not ours and is refused like any other text that is not UTF-8.
bool startsWithForeignByteOrderMark(QByteArrayView bytes)
{
    return bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArrayView("\0\0\xFE\xFF", 4));
}

bool readHeaderFully(QByteArrayView bytes, std::vector<Event::StoredField> &fields)
{
    HeaderSink sink(fields);
    return XtParser::parse(bytes, sink, XtParser::Encoding::Utf8).wellFormed && sink.rootIsEvent();
}

// The version marks of a file exactly as this program writes it, read without a parser:
//   <?xml version="1.0" encoding="UTF-8" ?>\n<Event>\n
//   \t<Name>text</Name>\n or \t<Name />\n lines, \t<Outline>...</Outline>\n, more such lines,
//   </Event>\n
// with plain printable ASCII text (no "<", "&" or "]"). In that shape the well-formedness of
// everything outside the outline is evident and a value is its text, so the answer is the one the
// parser gives; any other file gets nothing here and is parsed. The synchroniser reads the marks
// of every document on both sides in a full pass, where creating and running a parser per small
// file costs more than everything else together.
struct VersionMarks {
    int32_t version = -1;
    bool modified = false;
};

bool readSimpleLines(std::string_view &text, VersionMarks &marks)
{
    while (text.size() >= 2 && text[0] == '\t' && text[1] == '<') {
        size_t i = 2;
        const size_t nameStart = i;
        while (i < text.size() && ((text[i] >= 'A' && text[i] <= 'Z') || (text[i] >= 'a' && text[i] <= 'z')))
            ++i;
        const std::string_view name = text.substr(nameStart, i - nameStart);
        if (name.empty() || i >= text.size())
            return false;
        if (namesEqual(name, outlineName))
            return true; // the outline's own line: the caller takes over
        std::optional<std::string_view> value;
        if (text.substr(i).starts_with(" />\n")) {
            i += 4;
        } else if (text[i] == '>') {
            ++i;
            const size_t valueStart = i;
            while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x7E && text[i] != '<' && text[i] != '&'
                   && text[i] != ']')
                ++i;
            if (i > valueStart)
                value = text.substr(valueStart, i - valueStart);
            if (!text.substr(i).starts_with("</") || text.substr(i + 2, name.size()) != name)
                return false;
            i += 2 + name.size();
            if (!text.substr(i).starts_with(">\n"))
                return false;
            i += 2;
        } else {
            return false;
        }
        if (value && *value != "(null)") {
            if (namesEqual(name, "VersionNumber"))
                marks.version = XtReading::intValue(*value);
            else if (namesEqual(name, "Modified"))
                marks.modified = XtReading::boolValue(*value);
        }
        text.remove_prefix(i);
    }
    return true;
}

std::optional<VersionMarks> readVersionMarksSimply(QByteArrayView bytes)
{
    static constexpr std::string_view opening = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<Event>\n";
    static constexpr std::string_view closing = "</Event>\n";
    std::string_view text(bytes.data(), size_t(bytes.size()));
    if (!text.starts_with(opening) || !text.ends_with(closing))
        return std::nullopt;
    const std::optional<OutlineSpan> outline = findSingleOutline(bytes);
    if (!outline)
        return std::nullopt;
    VersionMarks marks;
    std::string_view head = text.substr(opening.size(), size_t(outline->start) - opening.size());
    if (!head.ends_with('\t'))
        return std::nullopt;
    if (!readSimpleLines(head, marks) || head != "\t")
        return std::nullopt;
    std::string_view tail = text.substr(size_t(outline->end), text.size() - size_t(outline->end) - closing.size());
    if (!tail.starts_with('\n'))
        return std::nullopt;
    tail.remove_prefix(1);
    if (!readSimpleLines(tail, marks) || !tail.empty())
        return std::nullopt;
    return marks;
}

} // namespace

namespace EventFile {

std::optional<QByteArray> readFile(const QString &path)
{
    return FileOps::readFile(path);
}

bool readHeader(QByteArrayView bytes, std::vector<Event::StoredField> &fields)
{
    fields.clear();
    if (bytes.isEmpty() || startsWithForeignByteOrderMark(bytes))
        return false;
    if (const std::optional<OutlineSpan> outline = findSingleOutline(bytes)) {
        // Parse the file with an empty "<Outline/>" in place of the outline. The stand-in must
        // turn up as a direct child of the root: if the cut fell inside a comment, CDATA or a
        // deeper element, the full parse decides instead.
        static constexpr std::string_view standIn = "<Outline/>";
        QByteArray spliced;
        spliced.reserve(outline->start + qsizetype(standIn.size()) + (bytes.size() - outline->end));
        spliced.append(bytes.first(outline->start));
        spliced.append(standIn.data(), qsizetype(standIn.size()));
        spliced.append(bytes.sliced(outline->end));
        HeaderSink sink(fields);
        const bool wellFormed = XtParser::parse(spliced, sink, XtParser::Encoding::Utf8).wellFormed;
        if (wellFormed && sink.exactOutlines() == 1)
            return sink.rootIsEvent();
        fields.clear();
    }
    return readHeaderFully(bytes, fields);
}

bool readHeaderFromFile(const QString &path, std::vector<Event::StoredField> &fields)
{
    fields.clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    constexpr qint64 piece = 1 << 20;
    const auto readWhole = [&] {
        if (!file.seek(0))
            return false;
        const QByteArray bytes = file.readAll();
        return file.error() == QFileDevice::NoError && readHeader(bytes, fields);
    };
    if (file.size() <= piece)
        return readWhole();

    // A large document: its fields lie before and after the outline. The outline is scanned in
    // pieces only to see that it is the single "<Outline>...</Outline>" of the file; what is kept
    // is the text before its content and after it, which readHeader reads as for a whole file.
    // Anything else (several outlines, a long text before or after the outline) reads the whole
    // file instead.
    constexpr qsizetype overlap = qsizetype(outlineName.size()) + 2; // a tag split between pieces
    QByteArray head; // up to and including the outline's start tag
    QByteArray tail; // from the outline's end tag on
    QByteArray window;
    qsizetype carried = 0; // bytes of the window already scanned in the previous piece
    int starts = 0;
    int ends = 0;
    while (true) {
        const QByteArray next = file.read(piece);
        if (file.error() != QFileDevice::NoError)
            return false;
        if (next.isEmpty())
            break;
        if (starts == 0)
            head.append(next);
        else if (ends == 1)
            tail.append(next);
        window = window.right(carried) + next;
        const char *data = window.constData();
        const size_t size = size_t(window.size());
        for (size_t from = 0; from < size;) {
            const void *hit = memmem(data + from, size - from, outlineName.data(), outlineName.size());
            if (!hit)
                break;
            const size_t at = size_t(static_cast<const char *>(hit) - data);
            from = at + outlineName.size();
            if (qsizetype(from) <= carried)
                continue; // counted in the previous piece
            const qsizetype fileOffset = file.pos() - qsizetype(size) + qsizetype(at);
            if (at >= 1 && data[at - 1] == '<' && at + outlineName.size() < size && data[at + outlineName.size()] == '>') {
                if (++starts > 1)
                    return readWhole();
                head.truncate(fileOffset + qsizetype(outlineName.size()) + 1);
            } else if (at >= 2 && data[at - 1] == '/' && data[at - 2] == '<') {
                if (++ends > 1 || starts != 1)
                    return readWhole();
                tail = window.sliced(qsizetype(at) - 2);
            }
        }
        carried = std::min<qsizetype>(overlap, window.size());
        if ((starts == 0 && head.size() > piece) || tail.size() > piece)
            return readWhole();
    }
    if (starts != 1 || ends != 1)
        return readWhole();
    head.append(tail);
    return readHeader(head, fields) || readWhole();
}

bool readContent(QByteArrayView bytes, OutlineItemsController *outline, bool *foundOutline)
{
    if (foundOutline)
        *foundOutline = false;
    if (bytes.isEmpty() || !outline || startsWithForeignByteOrderMark(bytes))
        return false;
    ContentSink sink(outline);
    const bool wellFormed = XtParser::parse(bytes, sink, XtParser::Encoding::Utf8).wellFormed;
    sink.finish();
    if (!wellFormed || !sink.rootIsEvent())
        return false;
    if (foundOutline)
        *foundOutline = sink.found();
    return true;
}

int32_t readVersionNumber(QByteArrayView bytes, bool *isModified)
{
    if (isModified)
        *isModified = false;
    if (const std::optional<VersionMarks> marks = readVersionMarksSimply(bytes)) {
        if (isModified)
            *isModified = marks->modified;
        return marks->version;
    }
    std::vector<Event::StoredField> fields;
    if (!readHeader(bytes, fields))
        return -1;
    return versionNumber(fields, isModified);
}

int32_t versionNumber(const std::vector<Event::StoredField> &fields, bool *isModified)
{
    if (isModified)
        *isModified = false;
    int32_t version = -1;
    for (const Event::StoredField &field : fields) {
        if (XtReading::isMissing(field.value))
            continue;
        if (namesEqual(field.name, "VersionNumber"))
            version = XtReading::intValue(field.value);
        else if (isModified && namesEqual(field.name, "Modified"))
            *isModified = XtReading::boolValue(field.value);
    }
    return version;
}

QByteArray serialize(Event &event)
{
    QByteArray out;
    {
        XtWriter writer(out, XtWriter::Form::Indented, 0); // complete once the writer is gone
        writer.startElement("Event", {});
        event.writeSelf(writer);
        writer.endElement("Event");
    }
    return out;
}

std::optional<QByteArray> withVersionMarks(QByteArrayView bytes, int32_t version)
{
    if (bytes.isEmpty() || startsWithForeignByteOrderMark(bytes))
        return std::nullopt;
    QByteArray out;
    out.reserve(bytes.size() + 64);
    bool wellFormed = false;
    bool rootIsEvent = false;
    {
        XtWriter writer(out, XtWriter::Form::Indented, 0); // complete once the writer is gone
        VersionMarksSink sink(writer, version);
        wellFormed = XtParser::parse(bytes, sink, XtParser::Encoding::Utf8).wellFormed;
        rootIsEvent = sink.rootIsEvent();
    }
    if (!wellFormed || !rootIsEvent || out.isEmpty())
        return std::nullopt;
    return out;
}

} // namespace EventFile
