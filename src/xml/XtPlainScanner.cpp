/*
 * Reads the plain XML subset this program writes and turns it into sink events, giving up on
 * anything else. feed appends each piece to m_pending and scans only up to the last '>', so every
 * tag it sees is complete; it splits that part into text runs (text) and tags (scanTag), then
 * keeps the rest for the next piece. scanTag keeps the open names in m_open to match end tags and
 * to allow a single root, and text checks bytes and decodes references into m_decoded. Once fail
 * sets m_failed, feed and finish return false. scan drives the whole thing from a device.
 */
#include "xml/XtPlainScanner.h"

#include <cstring>

namespace {

// Only ASCII letters and '_' may start a name, and digits, '-' and '.' may follow; a colon or any
// byte above 0x7F fails, so such names are left to the parser.
bool isNameByte(char c, bool first)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'
        || (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
}

bool isValidName(std::string_view name)
{
    if (name.empty() || !isNameByte(name[0], true))
        return false;
    for (char c : name.substr(1)) {
        if (!isNameByte(c, false))
            return false;
    }
    return true;
}

bool isWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// Callers pass only values isXmlChar accepted. Example: U+00E9 is below 0x800, so it gives 0xC0|3
// = 0xC3 and 0x80|0x29 = 0xA9.
void appendUtf8(std::string &out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(char(c));
    } else if (c < 0x800) {
        out.push_back(char(0xC0 | (c >> 6)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(char(0xE0 | (c >> 12)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (c >> 18)));
        out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(char(0x80 | (c & 0x3F)));
    }
}

// A character XML allows in a document.
bool isXmlChar(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD)
        || (c >= 0x10000 && c <= 0x10FFFF);
}

// Decodes a character reference or one of the five entities at the start of `text` (just after
// the "&"); the number of bytes it took including the ";", or 0 when it is anything else.
size_t decodeReference(std::string_view text, std::string &out)
{
    const size_t end = text.find(';');
    // The 10-byte bound refuses "&;" and long references such as "&#x00000041;" (11 bytes), which
    // the parser would accept; the scanner then gives up and the parser reads the input.
    if (end == std::string_view::npos || end == 0 || end > 10)
        return 0;
    const std::string_view name = text.substr(0, end);
    if (name == "amp")
        out.push_back('&');
    else if (name == "lt")
        out.push_back('<');
    else if (name == "gt")
        out.push_back('>');
    else if (name == "apos")
        out.push_back('\'');
    else if (name == "quot")
        out.push_back('"');
    else if (name[0] == '#') {
        // Only a lowercase 'x' marks hex: in "&#X41;" the 'X' is not a digit, so the reference is
        // refused.
        const bool hex = name.size() > 1 && name[1] == 'x';
        const std::string_view digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            return 0;
        char32_t value = 0;
        for (char c : digits) {
            int digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                return 0;
            value = value * (hex ? 16 : 10) + char32_t(digit);
            // This is checked after every digit, so value stays below 0x110000 * 16 and cannot
            // wrap; "&#x110000;" is refused on its last digit.
            if (value > 0x10FFFF)
                return 0;
        }
        // Refuses "&#0;", surrogates such as "&#xD800;", and the other characters XML forbids.
        if (!isXmlChar(value))
            return 0;
        appendUtf8(out, value);
    } else {
        return 0;
    }
    // For "amp;" end is 3, so 4 bytes were taken.
    return end + 1;
}

} // namespace

bool XtPlainScanner::feed(QByteArrayView piece)
{
    if (m_failed)
        return false;
    m_pending.append(piece.data(), size_t(piece.size()));
    // Only complete tags are read: up to the last ">" (which text never holds raw: the writer
    // escapes it, and a raw one makes the scanner give up).
    const size_t last = m_pending.rfind('>');
    if (last == std::string::npos)
        return true;
    // data ends with a '>', so the search for the '>' that closes any '<' in it always succeeds.
    const std::string_view data(m_pending.data(), last + 1);
    size_t i = 0;
    while (i < data.size()) {
        if (data[i] != '<') {
            // A run with no '<' after it reaches the final '>', which then sits in the text.
            const size_t next = data.find('<', i);
            if (next == std::string_view::npos)
                return fail(); // a ">" in text
            if (!text(data.substr(i, next - i)))
                return false;
            i = next;
            continue;
        }
        const size_t close = data.find('>', i);
        if (!scanTag(data.substr(i + 1, close - i - 1)))
            return false;
        i = close + 1;
    }
    // The unscanned tail, such as "text<b", stays in m_pending, so a text run always reaches the
    // sink whole once the tag after it is complete.
    m_pending.erase(0, last + 1);
    return true;
}

bool XtPlainScanner::finish()
{
    if (m_failed)
        return false;
    // Only whitespace may follow the last '>'; a stray "<a" or text at the end fails.
    for (char c : m_pending) {
        if (!isWhitespace(c))
            return fail();
    }
    // Empty or all-whitespace input returns false without setting m_failed.
    return m_sawRoot && m_open.empty();
}

bool XtPlainScanner::scanTag(std::string_view tag)
{
    // True only for the very first item of the input, since text sets this flag too: whitespace
    // before a declaration makes the declaration fail.
    const bool first = !m_sawDeclarationPlace;
    m_sawDeclarationPlace = true;
    if (tag.empty())
        return fail();
    if (tag[0] == '/') {
        const std::string_view name = tag.substr(1);
        // The name must equal the innermost open name byte for byte, so "</a >" fails.
        if (m_open.empty() || name != m_open.back())
            return fail();
        m_sink.endElement(name);
        m_open.pop_back();
        return true;
    }
    if (tag[0] == '?') {
        // Only the writer's own declaration, as the very first thing.
        if (!first || (tag != "?xml version=\"1.0\" encoding=\"UTF-8\" ?" && tag != "?xml version=\"1.0\" encoding=\"UTF-8\"?"))
            return fail();
        return true;
    }
    bool empty = false;
    // Accepts "<a/>" and "<a />"; two spaces leave "a " behind, which fails the name check.
    if (tag.back() == '/') {
        empty = true;
        tag.remove_suffix(1);
        if (!tag.empty() && tag.back() == ' ')
            tag.remove_suffix(1);
    }
    // Attributes, comments and "!DOCTYPE" fail here because they are not valid names; a second
    // root fails too.
    if (!isValidName(tag) || (m_open.empty() && m_sawRoot))
        return fail();
    m_sawRoot = true;
    m_sink.startElement(tag, {});
    if (empty)
        m_sink.endElement(tag);
    else
        m_open.emplace_back(tag);
    return true;
}

bool XtPlainScanner::text(std::string_view run)
{
    m_sawDeclarationPlace = true;
    bool plain = true;
    bool ascii = true;
    for (char c : run) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n')
            return fail(); // carriage returns (the parser would translate them) and forbidden characters
        // A run reaches up to the next '<', so "<a>x>y</a>" puts a raw '>' in the run.
        if (c == '>')
            return fail();
        plain = plain && c != '&';
        ascii = ascii && byte < 0x80;
    }
    // Outside the root, whitespace is accepted and gives no event.
    if (m_open.empty()) {
        for (char c : run) {
            if (!isWhitespace(c))
                return fail(); // text outside the root
        }
        return true;
    }
    if (!ascii && !QByteArrayView(run.data(), qsizetype(run.size())).isValidUtf8())
        return fail();
    if (!ascii) {
        // U+FFFE and U+FFFF are valid UTF-8 but not XML characters.
        for (size_t i = 0; i + 2 < run.size(); ++i) {
            if (run[i] == '\xEF' && run[i + 1] == '\xBF' && (run[i + 2] == '\xBE' || run[i + 2] == '\xBF'))
                return fail();
        }
    }
    // With no '&' in it, the run is passed as it stands, without a copy.
    if (plain) {
        m_sink.characters(run);
        return true;
    }
    m_decoded.clear();
    for (size_t i = 0; i < run.size();) {
        if (run[i] != '&') {
            const size_t next = std::min(run.find('&', i), run.size());
            m_decoded.append(run.substr(i, next - i));
            i = next;
            continue;
        }
        // For "a&lt;b", i is 1 and taken is 3, so scanning resumes at i = 5.
        const size_t taken = decodeReference(run.substr(i + 1), m_decoded);
        if (taken == 0)
            return fail();
        i += 1 + taken;
    }
    m_sink.characters(m_decoded);
    return true;
}

bool XtPlainScanner::scan(QIODevice &device, XtEventSink &sink)
{
    XtPlainScanner scanner(sink);
    constexpr qint64 piece = 256 * 1024;
    QByteArray buffer(piece, Qt::Uninitialized);
    while (true) {
        const qint64 read = device.read(buffer.data(), piece);
        if (read < 0)
            return false;
        // A read of 0 bytes is taken as the end of the input.
        if (read == 0)
            return scanner.finish();
        if (!scanner.feed(QByteArrayView(buffer.constData(), read)))
            return false;
    }
}
