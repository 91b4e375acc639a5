#include "xml/XtWriter.h"

#include <algorithm>

XtWriter::XtWriter(QByteArray &out, Form form, int level)
    : m_out(out)
    , m_form(form)
    , m_level(level)
{
}

void XtWriter::appendEncoded(QByteArray &out, std::string_view text)
{
    // Ampersands are encoded in the same single pass as the others, which is equivalent to
    // replacing them first: no entity this writes is ever encoded again.
    size_t runStart = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char *entity = nullptr;
        switch (text[i]) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '\'': entity = "&apos;"; break;
        case '"': entity = "&quot;"; break;
        default: continue;
        }
        out.append(text.data() + runStart, qsizetype(i - runStart));
        out.append(entity);
        runStart = i + 1;
    }
    out.append(text.data() + runStart, qsizetype(text.size() - runStart));
}

void XtWriter::indent(int level)
{
    if (m_form == Form::Indented && level > 0 && m_level >= 0)
        m_out.append(qsizetype(std::min(level, maxIndent)), '\t');
}

void XtWriter::closeStartTag(Frame &frame)
{
    frame.hasChildren = true;
    m_out.append(m_form == Form::Indented ? ">\n" : ">");
}

void XtWriter::startElement(std::string_view name, std::span<const XtAttributeView> attributes)
{
    if (!m_frames.empty() && !m_frames.back().hasChildren)
        closeStartTag(m_frames.back());

    const int level = m_level + int(m_frames.size());
    if (m_form == Form::Indented && m_level >= 0 && level == 0)
        m_out.append(declaration.data(), qsizetype(declaration.size()));
    indent(level);
    m_out.append('<');
    m_out.append(name.data(), qsizetype(name.size()));
    for (const XtAttributeView &attribute : attributes) {
        m_out.append(' ');
        m_out.append(attribute.name.data(), qsizetype(attribute.name.size()));
        m_out.append("=\"");
        appendEncoded(m_out, attribute.value);
        m_out.append('"');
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
        m_out.append("</");
        m_out.append(name.data(), qsizetype(name.size()));
        m_out.append(indented ? ">\n" : ">");
    } else if (frame.hasValue) {
        const std::string &value = m_values[m_frames.size() - 1];
        m_out.append('>');
        if (value.empty())
            m_out.append("(null)");
        else
            appendEncoded(m_out, value);
        m_out.append("</");
        m_out.append(name.data(), qsizetype(name.size()));
        m_out.append(indented ? ">\n" : ">");
    } else {
        m_out.append(indented ? " />\n" : "/>");
    }
    m_frames.pop_back();
}

void XtWriter::leaf(std::string_view name, std::string_view text)
{
    startElement(name, {});
    characters(text);
    endElement(name);
}
