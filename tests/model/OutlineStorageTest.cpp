/*
 * Checks how an outline is stored as XML and read back. savedOutline writes a controller under an
 * "Outline" root and pretty-prints it; loadOutline parses text and reads it through loadSelf. The
 * tests fix the exact written shape, and they require round trips to give identical bytes. They
 * also check the tolerant reading rules: names matched regardless of case, unknown elements
 * skipped, later values winning, and "(null)" handled. The streaming XtWriter and
 * XtParser/OutlineReader path must agree with the element path, and truncated input must keep the
 * items that were read in full.
 */
#include "OutlineTestSupport.h"

#include "model/OutlineReader.h"
#include "model/OutlineWriter.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtParser.h"
#include "xml/XtWriter.h"

#include <gtest/gtest.h>

namespace {

QString savedOutline(const OutlineItemsController &outline)
{
    XtDocument document(XtElement::elementWithName(u"Outline"_qs));
    // saveSelf appends the hide flag and the MainItem subtree under the given root.
    outline.saveSelf(document.rootElement());
    return document.prettyXML();
}

std::unique_ptr<OutlineItemsController> loadOutline(const QString &text)
{
    auto outline = std::make_unique<OutlineItemsController>();
    XtDocument document = XtDocument::documentWithXMLString(text);
    // EXPECT rather than ASSERT so that the controller is still returned to the caller when
    // loading fails.
    EXPECT_TRUE(outline->loadSelf(document.rootElement()));
    return outline;
}

TEST(OutlineStorageTest, WritesTheStoredShape)
{
    OutlineItemsController outline;
    // "{}" makes "A & B" a parent that has no children yet. The ampersand must come out escaped.
    build(outline, u"A & B{}"_qs);
    OutlineItem *a = outline.itemAtPath({0});
    a->setEvernoteID(u"11111111-2222-4333-8444-555555555555"_qs);
    outline.addItem(QString(), {0, 0})->setEvernoteID(u"x"_qs);
    a->setExpanded(false);
    outline.mainItem()->setEvernoteID(u"M"_qs);
    // Checking the only child is expected to check A too, which is why both are written with
    // Checked 2 while the main item stays at 0.
    outline.itemAtPath({0, 0})->setChecked(CheckState::Checked);

    // Null titles are written as "(null)", check states as numbers, and an empty child list as a
    // self-closing element.
    EXPECT_EQ(savedOutline(outline),
              u"<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
              "<Outline>\n"
              "\t<HideCheckedItems>0</HideCheckedItems>\n"
              "\t<MainItem>\n"
              "\t\t<Title>(null)</Title>\n"
              "\t\t<EvernoteID>M</EvernoteID>\n"
              "\t\t<Checked>0</Checked>\n"
              "\t\t<Expanded>1</Expanded>\n"
              "\t\t<ChildItems>\n"
              "\t\t\t<ChildItem>\n"
              "\t\t\t\t<Title>A &amp; B</Title>\n"
              "\t\t\t\t<EvernoteID>11111111-2222-4333-8444-555555555555</EvernoteID>\n"
              "\t\t\t\t<Checked>2</Checked>\n"
              "\t\t\t\t<Expanded>0</Expanded>\n"
              "\t\t\t\t<ChildItems>\n"
              "\t\t\t\t\t<ChildItem>\n"
              "\t\t\t\t\t\t<Title>(null)</Title>\n"
              "\t\t\t\t\t\t<EvernoteID>x</EvernoteID>\n"
              "\t\t\t\t\t\t<Checked>2</Checked>\n"
              "\t\t\t\t\t\t<Expanded>1</Expanded>\n"
              "\t\t\t\t\t\t<ChildItems />\n"
              "\t\t\t\t\t</ChildItem>\n"
              "\t\t\t\t</ChildItems>\n"
              "\t\t\t</ChildItem>\n"
              "\t\t</ChildItems>\n"
              "\t</MainItem>\n"
              "</Outline>\n"_qs);
}

TEST(OutlineStorageTest, RoundTripKeepsEverythingButSelection)
{
    OutlineItemsController outline;
    build(outline, u"A{B{C},D},E{F}"_qs);
    // A line break, a trailing space, non-ASCII characters and XML-special characters must all
    // survive the round trip.
    outline.itemAtPath({0, 0, 0})->setTitle(u"line one\nline two \u00e9\u4e2d <&>'\""_qs);
    outline.itemAtPath({0, 1})->setChecked(CheckState::Checked);
    outline.itemAtPath({1})->setExpanded(false);
    outline.setHideCheckedItems(true);
    const QString text = savedOutline(outline);
    auto loaded = loadOutline(text);
    EXPECT_EQ(dump(*loaded), dump(outline));
    EXPECT_TRUE(loaded->hideCheckedItems());
    EXPECT_EQ(loaded->itemAtPath({0, 0, 0})->title(), outline.itemAtPath({0, 0, 0})->title());
    EXPECT_EQ(loaded->itemAtPath({1, 0})->evernoteID(), outline.itemAtPath({1, 0})->evernoteID());
    // Saving the loaded outline must reproduce the first text byte for byte.
    EXPECT_EQ(savedOutline(*loaded), text);
}

TEST(OutlineStorageTest, ReadingRules)
{
    // Element names are matched whatever their case. Unknown and Other elements are skipped along
    // with their contents, so the MainItem inside Unknown is ignored.
    auto outline = loadOutline(
        u"<Outline><hidecheckeditems>(null)</hidecheckeditems><Unknown><MainItem/></Unknown><MAINITEM>"
        "<childitems>"
        "<childitem><TITLE>(null)</TITLE><EvernoteID>(null)</EvernoteID><Checked>2</Checked></childitem>"
        "<ChildItem><Title/><EvernoteID>abc-lower</EvernoteID><Expanded>0</Expanded><Checked>(null)</Checked>"
        "<ChildItems><ChildItem><Title>x</Title></ChildItem><Other><Title>skipped</Title></Other></ChildItems>"
        "</ChildItem>"
        "<ChildItem><Title>first</Title><Title>second</Title><Bogus>1</Bogus></ChildItem>"
        "<ChildItem><Title>t<b>inner</b>ail</Title><Checked>7x</Checked></ChildItem>"
        "</childitems></MAINITEM></Outline>"_qs);
    EXPECT_FALSE(outline->hideCheckedItems());
    // Item 0 has an empty title and is checked. Item 1 is a collapsed group with child x. Item 2
    // takes the later of its two titles. Item 3 keeps only the title text outside the nested
    // element.
    EXPECT_EQ(dump(*outline), u"[x],+{x},second,tail"_qs);
    const OutlineItem *first = outline->itemAtPath({0});
    EXPECT_EQ(first->title(), u""_qs);
    EXPECT_FALSE(first->title().isNull());
    // "(null)" is not kept as an identifier, so a new 36-character one is generated.
    EXPECT_EQ(first->evernoteID().size(), 36); // a fresh identifier
    EXPECT_EQ(outline->itemAtPath({1})->evernoteID(), u"abc-lower"_qs); // kept exactly
    EXPECT_EQ(outline->itemAtPath({1})->checked(), CheckState::Unchecked);
    // The text "7x" is expected to give the value 7, with no clamping to a known state and no
    // effect on other items.
    EXPECT_EQ(outline->itemAtPath({3})->checked(), CheckState(7)); // stored as read, no propagation
    // An item stored without an identifier also gets its own fresh one, different from its
    // neighbours'.
    EXPECT_NE(outline->itemAtPath({1, 0})->evernoteID(), first->evernoteID());
}

TEST(OutlineStorageTest, LoadedCheckStatesAreNotPropagated)
{
    auto outline = loadOutline(u"<Outline><MainItem><ChildItems><ChildItem><Title>P</Title><ChildItems>"
                               "<ChildItem><Title>C</Title><Checked>2</Checked></ChildItem>"
                               "</ChildItems></ChildItem></ChildItems></MainItem></Outline>"_qs);
    // P stays unmarked although its only child is checked, because loading stores states without
    // recomputing parents.
    EXPECT_EQ(dump(*outline), u"P{C[x]}"_qs);
}

TEST(OutlineStorageTest, StreamingAndElementPathsAgree)
{
    OutlineItemsController outline;
    build(outline, u"A{B{C},D},E"_qs);
    outline.itemAtPath({0, 1})->setChecked(CheckState::Checked);

    // Writing straight to text gives the bytes of building elements and serialising them.
    QByteArray streamed;
    // The Indented form must match prettyXML exactly, including tabs and the XML declaration.
    XtWriter writer(streamed, XtWriter::Form::Indented);
    writer.startElement("Outline", {});
    outline.writeSelf(writer);
    writer.endElement("Outline");
    EXPECT_EQ(QString::fromUtf8(streamed), savedOutline(outline));

    // Reading straight from text gives the model of reading through elements.
    OutlineItemsController streamedModel;
    OutlineReader reader = OutlineReader::intoController(&streamedModel);
    // The reader fills streamedModel while the parser runs. finished() reports that the root
    // element was closed.
    EXPECT_TRUE(XtParser::parse(streamed, reader).wellFormed);
    EXPECT_TRUE(reader.finished());
    EXPECT_EQ(dump(streamedModel), dump(*loadOutline(QString::fromUtf8(streamed))));
    EXPECT_EQ(savedOutline(streamedModel), savedOutline(outline));
}

TEST(OutlineStorageTest, TruncatedInputKeepsCompleteItems)
{
    // The text breaks off inside B's Checked element, after B's title and identifier were read in
    // full.
    const QByteArray text = "<Outline><MainItem><ChildItems><ChildItem><Title>A</Title><ChildItems>"
                            "<ChildItem><Title>B</Title><EvernoteID>ID-B</EvernoteID><Chec";
    OutlineItemsController outline;
    OutlineReader reader = OutlineReader::intoController(&outline);
    EXPECT_FALSE(XtParser::parse(text, reader).wellFormed);
    // Closes the items still open, so that A and B are kept even though the parse failed.
    reader.closeOpenElements();
    EXPECT_EQ(dump(outline), u"A{B}"_qs);
    // A's identifier was never read, so A gets a fresh one.
    EXPECT_EQ(outline.itemAtPath({0})->evernoteID().size(), 36);
    EXPECT_EQ(outline.itemAtPath({0, 0})->evernoteID(), u"ID-B"_qs);
    // Items read so far are live: edits notify again.
    CountingDelegate document;
    // Attaching a delegate afterwards shows that the items read so far take part in change
    // reporting like any others.
    outline.setDelegate(&document);
    outline.itemAtPath({0, 0})->setTitle(u"B2"_qs);
    EXPECT_EQ(document.changes, 1);
}

TEST(OutlineStorageTest, ItemLoadSelfKeepsItsIdentityWhenNoneIsStored)
{
    OutlineItemsController outline;
    build(outline, u"A{old}"_qs);
    OutlineItem *a = outline.itemAtPath({0});
    const QString id = a->evernoteID();
    XtDocument document = XtDocument::documentWithXMLString(
        u"<ChildItem><Title>A2</Title><ChildItems><ChildItem><Title>new</Title></ChildItem></ChildItems></ChildItem>"_qs);
    CountingDelegate counting;
    outline.setDelegate(&counting);
    // Loading into an existing item replaces its title and its children with the stored ones.
    EXPECT_TRUE(a->loadSelf(document.rootElement()));
    EXPECT_FALSE(a->loadSelf(nullptr));
    // No identifier was stored, so the item keeps the one it had.
    EXPECT_EQ(a->evernoteID(), id);
    EXPECT_EQ(dump(outline), u"A2{new}"_qs);
    EXPECT_EQ(counting.changes, 0); // loading raises nothing
}

} // namespace
