// The fast reader of our own plain XML against the parser it stands in for: whatever it accepts,
// the parser accepts with the same events; everything else it refuses.
#include "xml/XtParser.h"
#include "xml/XtPlainScanner.h"
#include "xml/XtWriter.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// The events as one string, consecutive text pieces joined (either reader may split text).
class RecordingSink final : public XtEventSink
{
public:
    // Text collected so far is flushed first, so it is recorded before this tag; attributes appear
    // as name=value in the order given.
    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override
    {
        flushText();
        events += "<" + std::string(name);
        for (const XtAttributeView &attribute : attributes)
            events += " " + std::string(attribute.name) + "=" + std::string(attribute.value);
        events += ">";
    }
    // Text is only collected here and joins later pieces until a tag or result() flushes it, so
    // text split at different points compares equal.
    void characters(std::string_view text) override { pendingText.append(text); }
    void endElement(std::string_view name) override
    {
        flushText();
        events += "</" + std::string(name) + ">";
    }
    std::string result()
    {
        flushText();
        return events;
    }

private:
    // Empty text adds nothing, so a reader that reports no text and one that reports an empty
    // piece agree.
    void flushText()
    {
        if (!pendingText.empty())
            events += "[" + pendingText + "]";
        pendingText.clear();
    }
    std::string events;
    std::string pendingText;
};

std::optional<std::string> byParser(const QByteArray &bytes)
{
    RecordingSink sink;
    // Only a well-formed parse yields events; whatever a failed parse reported is dropped.
    if (!XtParser::parse(bytes, sink, XtParser::Encoding::Utf8).wellFormed)
        return std::nullopt;
    return sink.result();
}

// Fed in pieces of `pieceSize` bytes, so tags and text are cut everywhere.
std::optional<std::string> byScanner(const QByteArray &bytes, qsizetype pieceSize)
{
    RecordingSink sink;
    XtPlainScanner scanner(sink);
    // The last piece is shortened to the bytes left; 10 bytes in pieces of 3 go as 3, 3, 3 and 1.
    for (qsizetype at = 0; at < bytes.size(); at += pieceSize) {
        if (!scanner.feed(QByteArrayView(bytes).sliced(at, std::min(pieceSize, bytes.size() - at))))
            return std::nullopt;
    }
    // A refusal from finish() counts the same as one from feed().
    if (!scanner.finish())
        return std::nullopt;
    return sink.result();
}

void expectAgreement(const QByteArray &bytes, bool scannerAccepts)
{
    SCOPED_TRACE(bytes.left(200).toStdString());
    const std::optional<std::string> parsed = byParser(bytes);
    // Pieces of 1, 3 and 64 bytes cut tags and text at many points; bytes.size() + 1 feeds the
    // whole input in one piece.
    for (const qsizetype piece : {qsizetype(1), qsizetype(3), qsizetype(64), bytes.size() + 1}) {
        const std::optional<std::string> scanned = byScanner(bytes, piece);
        // Acceptance must not depend on where the input was cut.
        EXPECT_EQ(scanned.has_value(), scannerAccepts) << "piece " << piece;
        if (scanned) {
            // Scanner acceptance requires parser acceptance with equal events; when the scanner
            // refuses, the parser's result is not checked.
            ASSERT_TRUE(parsed.has_value());
            EXPECT_EQ(*scanned, *parsed);
        }
    }
}

TEST(XtPlainScannerTest, AcceptsWhatTheWriterWritesWithTheParsersEvents)
{
    const char *titles[] = {"plain", "", "a & b < c > d ' e \" f", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80",
                            "two\nlines\r", "tab\there", "(null)", "\x0b vertical", "]]> end"};
    // The fixed seed 3 makes every run build the same documents.
    QRandomGenerator random(3);
    for (int round = 0; round < 20; ++round) {
        QByteArray out;
        {
            XtWriter writer(out, XtWriter::Form::Indented, 0);
            writer.startElement("Event", {});
            int depth = 0;
            for (int i = 0; i < 60; ++i) {
                const int step = random.bounded(3);
                // Nesting stays at most 6 ChildItem levels deep, and an end is written only while
                // one is open, so the output stays balanced.
                if (step == 0 && depth < 6) {
                    writer.startElement("ChildItem", {});
                    ++depth;
                } else if (step == 1 && depth > 0) {
                    writer.endElement("ChildItem");
                    --depth;
                } else {
                    // The titles span markup characters, multi-byte UTF-8, CR and LF, a tab, a
                    // vertical tab and "]]>", and whatever the writer makes of them must read the
                    // same through both readers.
                    writer.leaf("Title", titles[random.bounded(int(std::size(titles)))]);
                }
            }
            while (depth-- > 0)
                writer.endElement("ChildItem");
            writer.endElement("Event");
        }
        expectAgreement(out, true);
    }
    // Decimal and hex character references, both self-closing forms and a trailing newline are all
    // inside the subset.
    expectAgreement("<a><b/><c /><d>x&#233;&#xE9;&#13;&#10;&#9;&amp;</d></a>\n", true);
    // A declaration naming UTF-8 at the very start is accepted; the cases below refuse one with no
    // encoding or after a leading space.
    expectAgreement("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>t</a>", true);
}

TEST(XtPlainScannerTest, GivesUpOnEverythingElse)
{
    const char *cases[] = {
        // well-formed, but outside the subset: the parser reads these
        "<a b=\"1\"/>", "<a><!-- c --></a>", "<a><![CDATA[x]]></a>", "<!DOCTYPE a><a/>", "<a><?pi x?></a>",
        "<a>&#x1F600;\r\n</a>", "<a>x > y</a>", "\xef\xbb\xbf<a/>", "<?xml version=\"1.0\"?><a/>",
        "<\xc3\xa9/>", "<a:b/>",
        // not well-formed: the parser refuses these too
        "", "<a>", "<a></b>", "<a/><b/>", "text<a/>", "<a/>text", "<a>&nope;</a>", "<a>&#0;</a>", "<a>&#xD800;</a>",
        "<a>\x01</a>", "<a>\xff</a>", "<a>\xef\xbf\xbe</a>", "<a>&amp</a>", " <?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>",
        "<a></a>>", "<>",
    };
    for (const char *input : cases)
        expectAgreement(QByteArray(input), false);
}

} // namespace
