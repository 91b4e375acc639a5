#pragma once

#include "xml/XtEventSink.h"

#include <QByteArray>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// Writes XML text from events, in the indented form every stored file uses or in the compact
// form. Element values are held back until the element's end: an element that turns out to have
// children drops its text (children win over text), one with an empty value writes "(null)",
// one with neither writes " />" (compact: "/>").
//
// Output is UTF-8, appended to a caller's buffer, so large outlines are written without a tree.
// The writer collects output in a chunk of its own and appends it to the caller's buffer in large
// pieces (appending a few bytes at a time to a QByteArray costs more than producing them): the
// buffer holds the whole text once the outermost element has ended, and whatever was written
// when the writer is destroyed.
// Indentation stops growing at maxIndent tabs: real outlines never come near it, and a hostile
// file nested 100,000 levels deep would otherwise be written back quadratically large (tens of
// gigabytes of tabs). Readers ignore the whitespace between elements either way.
class XtWriter final : public XtEventSink
{
public:
    enum class Form { Indented, Compact };

    // `level` is the indentation level of the first element: 0 writes the XML declaration first,
    // a negative level writes no declaration and no tabs at any depth.
    XtWriter(QByteArray &out, Form form, int level = 0);
    ~XtWriter() override;
    XtWriter(const XtWriter &) = delete;
    XtWriter &operator=(const XtWriter &) = delete;

    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override;
    void characters(std::string_view text) override;
    void endElement(std::string_view name) override;

    // Convenience for writers of leaf elements.
    void leaf(std::string_view name, std::string_view text);
    // Splices in children of the open element that another writer of the same form already
    // rendered at the matching level (one deeper than this element): for a part whose content is
    // known only after its later siblings were written.
    void appendRenderedChildren(QByteArrayView rendered);

    static constexpr int maxIndent = 128;
    static constexpr std::string_view declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";
    // Appends text with &, <, >, ' and " as entities. So that what is written can always be read
    // back as it was, a carriage return is written as "&#13;", a vertical tab or form feed as a
    // line feed, and the other characters XML forbids (control characters, U+FFFE, U+FFFF) as
    // U+FFFD. Attribute values also get tabs and line feeds as character references.
    static void appendEncoded(QByteArray &out, std::string_view text);

private:
    struct Frame {
        bool hasChildren = false;
        bool hasValue = false;
    };
    void closeStartTag(Frame &frame);
    void indent(int depth);
    void put(std::string_view text)
    {
        if (size_t(m_chunkEnd - m_cursor) < text.size())
            putSlow(text);
        else
            m_cursor = std::copy(text.begin(), text.end(), m_cursor);
    }
    void put(char c)
    {
        if (m_cursor == m_chunkEnd)
            flush();
        *m_cursor++ = c;
    }
    void putSlow(std::string_view text);
    void putEncoded(std::string_view text, bool attribute = false);
    void flush();

    QByteArray &m_out;
    std::unique_ptr<char[]> m_chunk;
    char *m_cursor;
    char *m_chunkEnd;
    Form m_form;
    int m_level;
    std::vector<Frame> m_frames;
    std::vector<std::string> m_values; // pending text per open element, reused across elements
};
