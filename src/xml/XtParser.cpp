#include "xml/XtParser.h"

// Debian builds expat with DTD support; the header declares the amplification limits only then.
#ifndef XML_DTD
#define XML_DTD
#endif
#include <expat.h>

#include <QRandomGenerator>

#include <cstring>
#include <vector>

namespace {

struct ParseContext {
    XtEventSink *sink;
    std::vector<XtAttributeView> attributes;
    XML_Parser parser = nullptr;
    bool foreignName = false;
};

// Expat reads names by the same rules whatever the input's encoding, with one exception: in
// ISO-8859-1 and UTF-16 input it also takes U+00AA, U+00B5 and U+00BA as name characters, which
// XML does not allow and which it refuses in UTF-8. Such a name could be read but never written
// back (everything is written as UTF-8), so it is refused here in every encoding. (Input read as
// UTF-8 can be UTF-16 too: expat follows a byte order mark.) Names are short; the check costs a
// byte search per name.
bool hasForeignNameCharacter(const char *name)
{
    for (const char *c = std::strchr(name, '\xC2'); c; c = std::strchr(c + 1, '\xC2')) {
        if (c[1] == '\xAA' || c[1] == '\xB5' || c[1] == '\xBA')
            return true;
    }
    return false;
}

void XMLCALL onStart(void *userData, const XML_Char *name, const XML_Char **atts)
{
    auto *context = static_cast<ParseContext *>(userData);
    bool foreign = hasForeignNameCharacter(name);
    for (int i = 0; atts[i] && !foreign; i += 2)
        foreign = hasForeignNameCharacter(atts[i]);
    if (foreign) {
        context->foreignName = true;
        XML_StopParser(context->parser, XML_FALSE);
        return;
    }
    context->attributes.clear();
    for (int i = 0; atts[i]; i += 2)
        context->attributes.push_back({atts[i], atts[i + 1]});
    context->sink->startElement(name, context->attributes);
}

void XMLCALL onEnd(void *userData, const XML_Char *name)
{
    static_cast<ParseContext *>(userData)->sink->endElement(name);
}

void XMLCALL onCharacters(void *userData, const XML_Char *text, int length)
{
    static_cast<ParseContext *>(userData)->sink->characters(std::string_view(text, size_t(length)));
}

} // namespace

namespace {

// One parser per thread, reset between documents: creating a parser allocates its tables and
// asks the kernel for a hash salt, which costs more than parsing a small file (the synchroniser
// reads the version marks of thousands of small files per pass). A parse started from inside
// another one's callbacks gets a parser of its own.
class ReusableParser
{
public:
    ~ReusableParser()
    {
        if (m_parser)
            XML_ParserFree(m_parser);
    }

    XML_Parser acquire(const XML_Char *encoding)
    {
        if (m_inUse)
            return XML_ParserCreate(encoding);
        if (!m_parser) {
            m_parser = XML_ParserCreate(encoding);
        } else if (XML_ParserReset(m_parser, encoding) != XML_TRUE) {
            XML_ParserFree(m_parser);
            m_parser = XML_ParserCreate(encoding);
        }
        m_inUse = m_parser != nullptr;
        return m_parser;
    }

    // A parser keeps the buffers it grew for its largest document until it is freed: after a
    // large document it is freed rather than kept for the next one.
    void release(XML_Parser parser, qsizetype parsedBytes)
    {
        if (parser != m_parser) {
            XML_ParserFree(parser);
            return;
        }
        m_inUse = false;
        if (parsedBytes > keepBelowBytes) {
            XML_ParserFree(m_parser);
            m_parser = nullptr;
        }
    }

    static constexpr qsizetype keepBelowBytes = 256 * 1024;

private:
    XML_Parser m_parser = nullptr;
    bool m_inUse = false;
};

thread_local ReusableParser reusableParser;

} // namespace

namespace {

// Feeds expat the pieces `next` hands out (false: no more, or a read error in `readError`). With
// `stopWhenSatisfied`, a satisfied sink ends the parse after the current piece.
template<typename Next>
XtParser::Result parsePieces(XtEventSink &sink, XtParser::Encoding encoding, bool stopWhenSatisfied, Next &&next)
{
    static_assert(sizeof(XML_Char) == 1, "expat must be built for UTF-8 (char) output");
    XML_Parser parser = reusableParser.acquire(encoding == XtParser::Encoding::Utf8 ? "UTF-8" : nullptr);
    if (!parser)
        return {false, QStringLiteral("out of memory")};
    // A salt from the process's seeded generator keeps hash flooding out without a system call.
    unsigned long salt = 0;
    while (salt == 0)
        salt = static_cast<unsigned long>(QRandomGenerator::global()->generate64());
    XML_SetHashSalt(parser, salt);

    ParseContext context{&sink, {}, parser};
    XML_SetUserData(parser, &context);
    XML_SetElementHandler(parser, onStart, onEnd);
    XML_SetCharacterDataHandler(parser, onCharacters);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
#if XML_MAJOR_VERSION > 2 || (XML_MAJOR_VERSION == 2 && XML_MINOR_VERSION >= 4)
    XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser, 100.0f);
    XML_SetBillionLaughsAttackProtectionActivationThreshold(parser, 4 * 1024 * 1024);
#endif

    XtParser::Result result;
    result.wellFormed = true;
    qsizetype parsed = 0;
    QByteArrayView piece;
    bool last = false;
    QString readError;
    do {
        if (!next(piece, last, readError)) {
            result.wellFormed = false;
            result.errorMessage = readError;
            break;
        }
        parsed += piece.size();
        if (!last && stopWhenSatisfied && sink.satisfied())
            break; // the rest is not wanted: what was read stands, and counts as well-formed
        if (XML_Parse(parser, piece.data(), int(piece.size()), last) == XML_STATUS_ERROR) {
            result.wellFormed = false;
            const QString error = context.foreignName ? QStringLiteral("character not allowed in a name")
                                                      : QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(parser)));
            result.errorMessage = QStringLiteral("%1 at line %2, column %3")
                                      .arg(error)
                                      .arg(XML_GetCurrentLineNumber(parser))
                                      .arg(XML_GetCurrentColumnNumber(parser));
            break;
        }
    } while (!last);

    reusableParser.release(parser, parsed);
    return result;
}

} // namespace

XtParser::Result XtParser::parse(QByteArrayView bytes, XtEventSink &sink, Encoding encoding)
{
    // In pieces too: expat copies what it is given into a buffer of its own before parsing it, so
    // one piece would hold the text twice (a 120 MB document took another 134 MB to load).
    return parsePieces(sink, encoding, false, [&bytes](QByteArrayView &piece, bool &last, QString &) {
        constexpr qsizetype chunk = 1024 * 1024;
        piece = bytes.first(std::min(bytes.size(), chunk));
        bytes = bytes.sliced(piece.size());
        last = bytes.isEmpty();
        return true;
    });
}

XtParser::Result XtParser::parse(QIODevice &device, XtEventSink &sink, Encoding encoding)
{
    constexpr qint64 chunk = 256 * 1024;
    QByteArray buffer(chunk, Qt::Uninitialized);
    return parsePieces(sink, encoding, true, [&](QByteArrayView &piece, bool &last, QString &error) {
        const qint64 read = device.read(buffer.data(), chunk);
        if (read < 0) {
            error = device.errorString();
            return false;
        }
        piece = QByteArrayView(buffer.constData(), read);
        last = read == 0 || device.atEnd();
        return true;
    });
}
