/*
 * Checks XtElement and XtDocument through what they write: the pretty form (XML declaration, a tab
 * per level, closing tags, empty elements as <E />), the compact form, entity encoding, and round
 * trips through the parser. Elements are made with elementWithName, given text with appendValue
 * and joined with addChild, which takes the unique_ptr and returns the raw child. XtDocument takes
 * its root by move.
 */
#include "xml/XtDocument.h"
#include "xml/XtElement.h"

#include <gtest/gtest.h>

namespace {

// The value is appended even when it is null or empty, which EmptyAndValuelessElements relies on.
std::unique_ptr<XtElement> leaf(const char *name, const QString &value)
{
    auto element = XtElement::elementWithName(QString::fromUtf8(name));
    element->appendValue(value);
    return element;
}

TEST(XtElementTest, WritesIndentedFormWithDeclarationTabsAndClosingTags)
{
    auto root = XtElement::elementWithName(u"Root"_qs);
    XtElement *child = root->addChild(XtElement::elementWithName(u"Child"_qs));
    child->addChild(leaf("Leaf", u"text"_qs));
    EXPECT_EQ(XtDocument(std::move(root)).prettyXML(),
              u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<Root>\n"
              "\t<Child>\n"
              "\t\t<Leaf>text</Leaf>\n"
              "\t</Child>\n"
              "</Root>\n"_qs);
}

// prettyXML(1) indents by one tab; the compact form has no space before the slash.
TEST(XtElementTest, EmptyAndValuelessElements)
{
    auto empty = XtElement::elementWithName(u"E"_qs);
    EXPECT_EQ(empty->prettyXML(1), u"\t<E />\n"_qs);
    EXPECT_EQ(empty->xml(), u"<E/>"_qs);

    // appendValue with a null or empty text still creates a value, written "(null)".
    for (const QString &text : {QString(), QString(u""_qs)}) {
        auto element = leaf("Title", text);
        EXPECT_TRUE(element->hasValue());
        EXPECT_EQ(element->prettyXML(1), u"\t<Title>(null)</Title>\n"_qs);
        EXPECT_EQ(element->xml(), u"<Title>(null)</Title>"_qs);
    }
}

// Once there are children, the earlier text is left out of both forms. prettyXML(-1) writes no
// tabs but still puts each child on its own line.
TEST(XtElementTest, ChildrenWinOverText)
{
    auto root = leaf("R", u"ignored"_qs);
    root->addChild(leaf("C", u"kept"_qs));
    EXPECT_EQ(root->xml(), u"<R><C>kept</C></R>"_qs);
    EXPECT_EQ(root->prettyXML(-1), u"<R>\n<C>kept</C>\n</R>\n"_qs);
}

// Each ampersand comes out as a single &amp;, so it is handled before the other entities. An &lt;
// already in the text becomes &amp;lt;, so input is never taken as already encoded. Null and empty
// input both give null.
TEST(XtElementTest, EntityEncodingInOrder)
{
    EXPECT_EQ(XtElement::encodeEntities(u"a<b & 'c' \"d\" >"_qs), u"a&lt;b &amp; &apos;c&apos; &quot;d&quot; &gt;"_qs);
    EXPECT_EQ(XtElement::encodeEntities(u"&lt;"_qs), u"&amp;lt;"_qs);
    EXPECT_TRUE(XtElement::encodeEntities(QString()).isNull());
    EXPECT_TRUE(XtElement::encodeEntities(u""_qs).isNull());

    const QString text = u"x < y & it's 'fine'"_qs;
    auto root = leaf("T", text);
    root->addAttributeNamed(u"a"_qs, u"\"q\" & <"_qs);
    const QString xml = XtDocument(std::move(root)).prettyXML();
    EXPECT_TRUE(xml.contains(u"x &lt; y &amp; it&apos;s &apos;fine&apos;"_qs)) << qPrintable(xml);
    // Parsing what was written gives back the original text, and the attribute with its quotes,
    // ampersand and angle bracket.
    XtDocument parsed = XtDocument::documentWithXMLString(xml);
    ASSERT_TRUE(parsed.rootElement());
    EXPECT_EQ(parsed.rootElement()->value(), text);
    EXPECT_EQ(parsed.rootElement()->valueForAttributeNamed(u"a"_qs), u"\"q\" & <"_qs);
}

TEST(XtElementTest, EverythingWrittenReadsBackTheSame)
{
    // Control characters XML forbids would make the whole file unreadable; line breaks and tabs
    // in attribute values would come back as blanks; a carriage return as a line feed.
    struct Case {
        QString written;
        QString readBack;
    };
    // Each text goes into the value and, followed by a line feed and a tab, into attribute a. CR,
    // CRLF and tab survive. Vertical tab and form feed return as line feeds. Bell, the other
    // control characters in the same case, U+FFFE and U+FFFF become U+FFFD. Accented and non-BMP
    // characters pass unchanged.
    const Case cases[] = {
        {u"line\r\nbreak\rand tab\t"_qs, u"line\r\nbreak\rand tab\t"_qs},
        {u"vertical\u000Btab\u000Cfeed"_qs, u"vertical\ntab\nfeed"_qs},
        {u"bell\u0007nul\u0001 \uFFFE\uFFFF end"_qs, u"bell\uFFFDnul\uFFFD \uFFFD\uFFFD end"_qs},
        {u"caf\u00e9 \U0001F600 \uFFFD"_qs, u"caf\u00e9 \U0001F600 \uFFFD"_qs},
    };
    for (const Case &c : cases) {
        auto root = leaf("T", c.written);
        root->addAttributeNamed(u"a"_qs, c.written + u"\n\t"_qs);
        // Goes through bytes, so the UTF-8 writer is what gets checked. wellFormed fails the case
        // if a forbidden character got through.
        XtDocument parsed = XtDocument::documentWithXMLBytes(XtDocument(std::move(root)).prettyXMLUtf8());
        ASSERT_TRUE(parsed.wellFormed()) << qPrintable(c.written);
        EXPECT_EQ(parsed.rootElement()->value(), c.readBack);
        EXPECT_EQ(parsed.rootElement()->valueForAttributeNamed(u"a"_qs), c.readBack + u"\n\t"_qs);
    }
}

// Adding a name that already exists replaces its value in place, so b stays first. A null value is
// written as an empty string, and a missing name gives a null value.
TEST(XtElementTest, AttributesReplaceByNameAndKeepOrder)
{
    auto element = XtElement::elementWithName(u"E"_qs, {{u"b"_qs, u"1"_qs}, {u"a"_qs, u"2"_qs}});
    element->addAttributeNamed(u"b"_qs, u"3"_qs);
    element->addAttribute(XtAttribute(u"c"_qs, QString()));
    EXPECT_EQ(element->attributeCount(), 3);
    EXPECT_EQ(element->xml(), u"<E b=\"3\" a=\"2\" c=\"\"/>"_qs);
    EXPECT_TRUE(element->valueForAttributeNamed(u"missing"_qs).isNull());
}

// childElements filters by name in document order, and addChild(nullptr) adds nothing. After the
// first A is removed, B is first. A document without a root gives null from both writers.
TEST(XtElementTest, ChildQueriesAndRemoval)
{
    auto root = XtElement::elementWithName(u"R"_qs);
    XtElement *a1 = root->addChild(XtElement::elementWithName(u"A"_qs));
    root->addChild(XtElement::elementWithName(u"B"_qs));
    XtElement *a2 = root->addChild(XtElement::elementWithName(u"A"_qs));
    EXPECT_EQ(root->addChild(nullptr), nullptr);
    EXPECT_EQ(root->childElements(u"A"_qs), (std::vector<XtElement *>{a1, a2}));
    EXPECT_EQ(root->firstChildElement(), a1);
    EXPECT_EQ(root->firstChildElementNamed(u"B"_qs)->name(), u"B"_qs);
    EXPECT_EQ(root->firstChildElementNamed(u"a"_qs), nullptr); // names are case-sensitive here
    root->removeChild(a1);
    EXPECT_EQ(root->childCount(), 2);
    EXPECT_EQ(root->firstChildElement()->name(), u"B"_qs);
    EXPECT_TRUE(XtDocument().prettyXML().isNull());
    EXPECT_TRUE(XtDocument().xml().isNull());
}

// Declaration, one line break, then the elements with no whitespace.
TEST(XtElementTest, CompactDocumentForm)
{
    auto root = XtElement::elementWithName(u"R"_qs);
    root->addChild(leaf("V", u"1"_qs));
    EXPECT_EQ(XtDocument(std::move(root)).xml(), u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<R><V>1</V></R>"_qs);
}

} // namespace
