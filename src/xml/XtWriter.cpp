#include "xml/XtWriter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Large enough that the caller's buffer grows in few, large appends; small enough to stay in
// the processor's cache.
constexpr size_t chunkSize = 32 * 1024;

// Bytes that cannot be copied as they are. Besides the five entity characters: the control
// characters XML 1.0 forbids (a file holding one can never be read again, so one pasted vertical
// tab would cost the whole document), carriage returns (a parser turns them into line feeds),
// and the first byte of U+FFFE/U+FFFF, which XML forbids too. Attribute values also escape tabs
// and line feeds, which a parser would otherwise turn into blanks.
enum class Context { Text, Attribute };

constexpr std::array<bool, 256> specialTable(Context context)
{
    std::array<bool, 256> table{};
    for (unsigned char c : {'&', '<', '>', '\'', '"', '\r', '\xEF'})
        table[c] = true;
    for (int c = 0; c < 0x20; ++c) {
        if (c != '\t' && c != '\n')
            table[size_t(c)] = true;
    }
    if (context == Context::Attribute) {
        table['\t'] = true;
        table['\n'] = true;
    }
    return table;
}

constexpr std::array<bool, 256> textSpecial = specialTable(Context::Text);
constexpr std::array<bool, 256> attributeSpecial = specialTable(Context::Attribute);

// How to write the special byte at the start of `text`: the replacement and how many input
// bytes it stands for.
std::pair<std::string_view, size_t> replacementFor(std::string_view text, Context context)
{
    switch (text[0]) {
    case '&': return {"&amp;", 1};
    case '<': return {"&lt;", 1};
    case '>': return {"&gt;", 1};
    case '\'': return {"&apos;", 1};
    case '"': return {"&quot;", 1};
    case '\r': return {"&#13;", 1};
    case '\t': return {"&#9;", 1};
    case '\n': return {"&#10;", 1};
    // Word processors use vertical tab and form feed as line and page breaks.
    case '\x0B':
    case '\x0C': return {context == Context::Text ? "\n" : "&#10;", 1};
    case '\xEF':
        if (text.size() >= 3 && text[1] == '\xBF' && (text[2] == '\xBE' || text[2] == '\xBF'))
            return {"\xEF\xBF\xBD", 3}; // U+FFFE, U+FFFF -> U+FFFD
        return {"\xEF", 1};
    default: return {"\xEF\xBF\xBD", 1}; // another forbidden control character -> U+FFFD
    }
}

// Writes `text` through `append` with everything special replaced.
template<typename Append>
void encode(std::string_view text, Context context, Append append)
{
    const std::array<bool, 256> &special = context == Context::Text ? textSpecial : attributeSpecial;
    while (!text.empty()) {
        size_t run = 0;
        while (run < text.size() && !special[static_cast<unsigned char>(text[run])])
            ++run;
        append(text.substr(0, run));
        if (run == text.size())
            break;
        text.remove_prefix(run);
        const auto [replacement, consumed] = replacementFor(text, context);
        append(replacement);
        text.remove_prefix(consumed);
    }
}

} // namespace

XtWriter::XtWriter(QByteArray &out, Form form, int level)
    : m_out(out)
    , m_chunk(new char[chunkSize])
    , m_cursor(m_chunk.get())
    , m_chunkEnd(m_chunk.get() + chunkSize)
    , m_form(form)
    , m_level(level)
{
}

XtWriter::~XtWriter()
{
    flush();
}

void XtWriter::flush()
{
    const auto pending = qsizetype(m_cursor - m_chunk.get());
    if (pending > 0)
        m_out.append(m_chunk.get(), pending);
    m_cursor = m_chunk.get();
}

void XtWriter::putSlow(std::string_view text)
{
    flush();
    if (text.size() > chunkSize)
        m_out.append(text.data(), qsizetype(text.size()));
    else
        m_cursor = std::copy(text.begin(), text.end(), m_cursor);
}

void XtWriter::appendEncoded(QByteArray &out, std::string_view text)
{
    encode(text, Context::Text, [&out](std::string_view part) { out.append(part.data(), qsizetype(part.size())); });
}

void XtWriter::putEncoded(std::string_view text, bool attribute)
{
    encode(text, attribute ? Context::Attribute : Context::Text, [this](std::string_view part) { put(part); });
}

void XtWriter::indent(int level)
{
    if (m_form != Form::Indented || level <= 0 || m_level < 0)
        return;
    const auto tabs = size_t(std::min(level, maxIndent));
    if (size_t(m_chunkEnd - m_cursor) < tabs)
        flush();
    std::memset(m_cursor, '\t', tabs);
    m_cursor += tabs;
}

void XtWriter::closeStartTag(Frame &frame)
{
    frame.hasChildren = true;
    put(m_form == Form::Indented ? ">\n" : ">");
}

void XtWriter::startElement(std::string_view name, std::span<const XtAttributeView> attributes)
{
    if (!m_frames.empty() && !m_frames.back().hasChildren)
        closeStartTag(m_frames.back());

    const int level = m_level + int(m_frames.size());
    if (m_form == Form::Indented && m_level >= 0 && level == 0)
        put(declaration);
    indent(level);
    put('<');
    put(name);
    for (const XtAttributeView &attribute : attributes) {
        put(' ');
        put(attribute.name);
        put("=\"");
        putEncoded(attribute.value, true);
        put('"');
    }

    m_frames.push_back(Frame{});
    if (m_values.size() < m_frames.size())
        m_values.resize(m_frames.size());
    m_values[m_frames.size() - 1].clear();
}

void XtWriter::characters(std::string_view text)
{
    if (m_frames.empty() || m_frames.back().hasChildren)
        return; // text outside the root, or beside children (children win)
    m_frames.back().hasValue = true;
    m_values[m_frames.size() - 1].append(text);
}

void XtWriter::endElement(std::string_view name)
{
    if (m_frames.empty())
        return;
    const Frame frame = m_frames.back();
    const int level = m_level + int(m_frames.size()) - 1;
    const bool indented = m_form == Form::Indented;
    if (frame.hasChildren) {
        indent(level);
        put("</");
        put(name);
        put(indented ? ">\n" : ">");
    } else if (frame.hasValue) {
        const std::string &value = m_values[m_frames.size() - 1];
        put('>');
        if (value.empty())
            put("(null)");
        else
            putEncoded(value);
        put("</");
        put(name);
        put(indented ? ">\n" : ">");
    } else {
        put(indented ? " />\n" : "/>");
    }
    m_frames.pop_back();
    if (m_frames.empty())
        flush(); // the text is complete: hand it over
}

void XtWriter::leaf(std::string_view name, std::string_view text)
{
    startElement(name, {});
    characters(text);
    endElement(name);
}

void XtWriter::appendRenderedChildren(QByteArrayView rendered)
{
    if (m_frames.empty() || rendered.isEmpty())
        return;
    if (!m_frames.back().hasChildren)
        closeStartTag(m_frames.back());
    flush();
    m_out.append(rendered);
}
