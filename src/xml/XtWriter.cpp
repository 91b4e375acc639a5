#include "xml/XtWriter.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// Large enough that the caller's buffer grows in few, large appends; small enough to stay in
// the processor's cache.
constexpr size_t chunkSize = 32 * 1024;

constexpr std::array<bool, 256> needsEntityTable = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : {'&', '<', '>', '\'', '"'})
        table[c] = true;
    return table;
}();

bool needsEntity(char c)
{
    return needsEntityTable[static_cast<unsigned char>(c)];
}

std::string_view entityFor(char c)
{
    switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    default: return "&quot;";
    }
}

// Length of the leading part of `text` that needs no entity.
size_t plainRun(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && !needsEntity(text[i]))
        ++i;
    return i;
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
    // Ampersands are encoded in the same single pass as the others, which is equivalent to
    // replacing them first: no entity this writes is ever encoded again.
    while (!text.empty()) {
        const size_t run = plainRun(text);
        out.append(text.data(), qsizetype(run));
        if (run == text.size())
            break;
        const std::string_view entity = entityFor(text[run]);
        out.append(entity.data(), qsizetype(entity.size()));
        text.remove_prefix(run + 1);
    }
}

void XtWriter::putEncoded(std::string_view text)
{
    // The same encoding as appendEncoded, into the chunk.
    while (!text.empty()) {
        const size_t run = plainRun(text);
        put(text.substr(0, run));
        if (run == text.size())
            break;
        put(entityFor(text[run]));
        text.remove_prefix(run + 1);
    }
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
        putEncoded(attribute.value);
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
