/*
 * Parses whole XML strings and byte arrays into an XtDocument tree and checks what the tree and
 * its writers give back. The cases cover exact round trips of indented text and partial trees kept
 * from malformed input. They also cover entity declarations that must neither pull in a file nor
 * grow the text without limit. The rest cover decoding of bytes by the encoding their declaration
 * names, and nesting 200,000 levels deep that still parses and writes back unchanged.
 */
#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtParser.h"
#include "xml/XtWriter.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace {

TEST(XtParsingTest, IndentedTextRoundTrips)
{
    // The expected output is this same string, so the tabs, the space before ?>, the "<Empty />"
    // form and the trailing newline are all what prettyXML must produce byte for byte.
    const QString text = u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
                         "<Event>\n"
                         "\t<Details>(null)</Details>\n"
                         "\t<Outline>\n"
                         "\t\t<Title a=\"1\">caf\u00e9 &amp; \u4e2d\u6587</Title>\n"
                         "\t\t<Empty />\n"
                         "\t</Outline>\n"
                         "</Event>\n"_qs;
    XtDocument document = XtDocument::documentWithXMLString(text);
    ASSERT_TRUE(document.rootElement());
    EXPECT_TRUE(document.wellFormed());
    EXPECT_EQ(document.prettyXML(), text);
    const XtElement *outline = document.rootElement()->firstChildElementNamed(u"Outline"_qs);
    ASSERT_TRUE(outline);
    EXPECT_EQ(outline->parent(), document.rootElement());
    // The value holds the decoded text: &amp; becomes a single &, which the writer must escape
    // again for the round trip above to match.
    EXPECT_EQ(outline->firstChildElement()->value(), u"caf\u00e9 & \u4e2d\u6587"_qs);
    // An element with children collects the whitespace between them as its value.
    EXPECT_TRUE(outline->hasValue());
    // The last child is <Empty />, which has neither text nor children, so it has no value at all.
    EXPECT_FALSE(outline->childElements().back()->hasValue());
}

TEST(XtParsingTest, MalformedInputKeepsWhatWasRead)
{
    // The input stops inside <d>; b, c and the still open d are all kept, giving three children.
    XtDocument truncated = XtDocument::documentWithXMLString(u"<a><b>1</b><c>2</c><d>"_qs);
    ASSERT_TRUE(truncated.rootElement());
    EXPECT_FALSE(truncated.wellFormed());
    EXPECT_EQ(truncated.rootElement()->childCount(), 3);
    EXPECT_EQ(truncated.rootElement()->childElements()[1]->value(), u"2"_qs);

    // The mismatched </c> ends the parse after <b> was opened, so the root keeps just that one
    // child.
    XtDocument broken = XtDocument::documentWithXMLString(u"<a><b>1</c></a>"_qs);
    ASSERT_TRUE(broken.rootElement());
    EXPECT_EQ(broken.rootElement()->childCount(), 1);

    // Each of these holds no element at all, from a null string to a lone declaration, so no root
    // is made.
    for (const QString &noElement : {QString(), u""_qs, u"   "_qs, u"just text"_qs, u"<?xml version=\"1.0\"?>"_qs})
        EXPECT_EQ(XtDocument::documentWithXMLString(noElement).rootElement(), nullptr) << qPrintable(noElement);
}

TEST(XtParsingTest, ExternalEntitiesAreNeverResolved)
{
    QTemporaryDir dir;
    QFile secret(dir.filePath(u"secret.txt"_qs));
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("SECRET");
    secret.close();
    // The entity names a real file holding SECRET, so the check below can only pass if the
    // reference stays unexpanded.
    const QString text = u"<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY x SYSTEM \"file://"_qs + secret.fileName()
                         + u"\">]><r>before&x;after</r>"_qs;
    XtDocument document = XtDocument::documentWithXMLString(text);
    ASSERT_TRUE(document.rootElement());
    EXPECT_FALSE(document.rootElement()->value().contains(u"SECRET"_qs));
}

TEST(XtParsingTest, EntityExpansionBombStopsTheParse)
{
    // lol0 is 30 characters and each lolN repeats lolN-1 ten times.
    QString text = u"<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol0 \"lollollollollollollollollollol\">"_qs;
    for (int i = 1; i <= 9; ++i)
        text += u"<!ENTITY lol%1 \"&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;&lol%2;\">"_qs.arg(i).arg(i - 1);
    text += u"]><root><kept>1</kept><bomb>&lol9;</bomb></root>"_qs;
    XtDocument document = XtDocument::documentWithXMLString(text);
    EXPECT_FALSE(document.wellFormed());
    ASSERT_TRUE(document.rootElement()); // the partial tree is kept
    EXPECT_EQ(document.rootElement()->firstChildElement()->value(), u"1"_qs);
    // 10^9 * 30 bytes were asked for; the parse stopped long before.
    const XtElement *bomb = document.rootElement()->firstChildElementNamed(u"bomb"_qs);
    // The bound is 64 MiB, 67,108,864 characters; a missing bomb element counts as size 0 and
    // passes.
    EXPECT_LT(bomb ? bomb->value().size() : 0, 64 * 1024 * 1024);
}

TEST(XtParsingTest, BytesAreDecodedAsTheirDeclarationSays)
{
    const QByteArray latin1 = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xe9</r>";
    // AsDeclared decodes by the named ISO-8859-1, so the single byte 0xE9 becomes é instead of
    // being read as broken UTF-8.
    XtDocument fromFile = XtDocument::documentWithXMLBytes(latin1, XtParser::Encoding::AsDeclared);
    ASSERT_TRUE(fromFile.rootElement());
    EXPECT_EQ(fromFile.rootElement()->value(), u"caf\u00e9"_qs);

    // A QString is UTF-8 whatever its declaration names.
    XtDocument fromText = XtDocument::documentWithXMLString(u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\u00e9</r>"_qs);
    ASSERT_TRUE(fromText.rootElement());
    EXPECT_EQ(fromText.rootElement()->value(), u"caf\u00e9"_qs);
}

TEST(XtParsingTest, DeepNestingNeedsNoStack)
{
    constexpr int depth = 200000;
    QByteArray text;
    // Each level adds <a> and </a>, 7 bytes, so 8 per level leaves room for the x.
    text.reserve(depth * 8);
    for (int i = 0; i < depth; ++i)
        text.append("<a>");
    text.append("x");
    for (int i = 0; i < depth; ++i)
        text.append("</a>");
    XtDocument document = XtDocument::documentWithXMLBytes(text);
    ASSERT_TRUE(document.rootElement());
    EXPECT_TRUE(document.wellFormed());
    const QByteArray written = document.rootElement()->xmlUtf8();
    // The compact form must reproduce the input exactly, with no declaration or whitespace added.
    EXPECT_EQ(written, text);
    // Indentation is capped, so writing the indented form stays linear in the depth.
    const QByteArray pretty = document.prettyXMLUtf8();
    EXPECT_LT(pretty.size(), qsizetype(depth) * (2 * XtWriter::maxIndent + 16));
    // Reading the indented form back and writing it compactly gives the original bytes, so the
    // indentation is whitespace only and the nesting survives.
    EXPECT_EQ(XtDocument::documentWithXMLBytes(pretty).rootElement()->xmlUtf8(), text);
}

} // namespace
