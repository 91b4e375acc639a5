/*
 * Checks OPMLController's export and import of Event outlines. Export is compared with exact text
 * and with an XtElement tree built item by item (referenceTree). The streaming export from a
 * stored EventFile is compared with export of the same file loaded the ordinary way; the streaming
 * path may refuse a file, and the caller then loads it. Import is checked both into an in-memory
 * Event (loadEventWithOPMLData) and straight into a document file that is then read back
 * (importViaFile), and both must give the same items. dumpExpansion reduces an outline to a short
 * string of titles, expansion and nesting, which many of the comparisons use.
 */
#include "exchange/OPMLController.h"
#include "store/EventFile.h"
#include "store/StoreTestSupport.h"
#include "xml/XtDocument.h"
#include "xml/XtElement.h"

#include <QBuffer>
#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

// IVY_TEST_DATA comes from the test program's build; the opml folder holds the encoded input
// files.
const QString dataDir = QStringLiteral(IVY_TEST_DATA "/opml");

// Titles, "+" for every collapsed item (leaves included), "_" for an empty title, children in
// braces: "G{a+},H+{b+}".
QString dumpExpansion(const OutlineItem *item)
{
    // Recurses once per level, so it only suits shallow outlines; the 100,000-level test walks its
    // chain in a loop instead.
    QStringList parts;
    for (const auto &child : item->childItems()) {
        // For example, the sample after import gives "G{a+},H+{b+},_+": G is expanded, H and every
        // leaf are collapsed, and the untitled leaf shows as "_".
        QString text = child->title().isEmpty() ? u"_"_qs : child->title();
        if (!child->expanded())
            text += u'+';
        if (child->isGroup())
            text += u'{' + dumpExpansion(child.get()) + u'}';
        parts << text;
    }
    return parts.join(u',');
}

QString dumpExpansion(const Event &event)
{
    // Starts at the main item, whose children are the document's top-level items.
    return dumpExpansion(event.outlineItemsController()->mainItem());
}

// A fixed time at UTC+1; the head shows it in UTC, so 08:08:09 becomes 07:08:09 +0000.
const QDateTime fixedDate(QDate(2024, 3, 5), QTime(8, 8, 9), QTimeZone(3600));

// G (expanded) {a}, H (collapsed) {b}, and a leaf with an empty title.
void buildSample(Event &event)
{
    // The ampersand and quotes must come out escaped in the head's title.
    event.setTitle(u"Groceries & \"more\""_qs);
    OutlineItemsController &outline = *event.outlineItemsController();
    // build makes the items from the same brace notation that dumpExpansion writes.
    build(outline, u"G{a},H{b},c"_qs);
    // Path {1} is H, which is collapsed here; path {2} is the third top-level item, whose title is
    // cleared.
    outline.itemAtPath({1})->setExpanded(false);
    outline.itemAtPath({2})->setTitle(QString());
    outline.itemAtPath({0, 0})->setChecked(CheckState::Checked); // check states do not cross the boundary
}

TEST(OPMLExportTest, WritesHeadAndNestedOutlinesInTheIndentedForm)
{
    Event event;
    buildSample(event);
    // The flat order is G 0, a 1, H 2, b 3, the untitled leaf 4. Only G is an expanded group, so
    // expansionState is "0". a's check state writes nothing, and the cleared title is written as
    // text="".
    const QByteArray opml = OPMLController().buildOPMLUtf8FromEvent(&event, fixedDate);
    EXPECT_EQ(opml,
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<opml version=\"1.0\">\n"
        "\t<head>\n"
        "\t\t<title>Groceries &amp; &quot;more&quot;</title>\n"
        "\t\t<dateCreated>2024-03-05 07:08:09 +0000</dateCreated>\n"
        "\t\t<expansionState>0</expansionState>\n"
        "\t</head>\n"
        "\t<body>\n"
        "\t\t<outline text=\"G\">\n"
        "\t\t\t<outline text=\"a\" />\n"
        "\t\t</outline>\n"
        "\t\t<outline text=\"H\">\n"
        "\t\t\t<outline text=\"b\" />\n"
        "\t\t</outline>\n"
        "\t\t<outline text=\"\" />\n"
        "\t</body>\n"
        "</opml>\n");

    // An empty title and an outline with no expanded groups are both written as "(null)" in the
    // head, and an empty body as a self-closing element.
    Event empty;
    empty.setTitle(u""_qs);
    EXPECT_EQ(OPMLController().buildOPMLUtf8FromEvent(&empty, fixedDate),
        "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
        "<opml version=\"1.0\">\n"
        "\t<head>\n"
        "\t\t<title>(null)</title>\n"
        "\t\t<dateCreated>2024-03-05 07:08:09 +0000</dateCreated>\n"
        "\t\t<expansionState>(null)</expansionState>\n"
        "\t</head>\n"
        "\t<body />\n"
        "</opml>\n");

    // A null event gives a null string from the QString form and an empty array from the UTF-8
    // form.
    EXPECT_TRUE(OPMLController().buildOPMLFromEvent(nullptr).isNull());
    EXPECT_TRUE(OPMLController().buildOPMLUtf8FromEvent(nullptr, fixedDate).isEmpty());
    // Dated now, in UTC.
    EXPECT_TRUE(QRegularExpression(u"<dateCreated>\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d \\+0000</dateCreated>"_qs)
                    .match(OPMLController().buildOPMLFromEvent(&event))
                    .hasMatch());
}

// The export as an element tree built with the element API, one element per item, for comparing
// with the streamed text.
XtDocument referenceTree(const Event &event, const QDateTime &date)
{
    // Built only with element-API calls, so the streamed writer is compared with an independent
    // result for escaping, indentation and element order.
    auto root = XtElement::elementWithName(u"opml"_qs);
    root->addAttributeNamed(u"version"_qs, u"1.0"_qs);
    XtElement *head = root->addChild(XtElement::elementWithName(u"head"_qs));
    head->addChild(XtElement::elementWithName(u"title"_qs))->appendValue(event.title());
    head->addChild(XtElement::elementWithName(u"dateCreated"_qs))->appendValue(OPMLController::dateCreatedText(date));
    QStringList expanded;
    const OutlineItemsController &outline = *event.outlineItemsController();
    // Expanded groups are numbered by their position in itemAtIndex's flat order, the same
    // numbering that import reads back.
    for (int i = 0; i < outline.itemsCount(); ++i) {
        const OutlineItem *item = outline.itemAtIndex(i);
        if (item->isGroup() && item->expanded())
            expanded << QString::number(i);
    }
    head->addChild(XtElement::elementWithName(u"expansionState"_qs))->appendValue(expanded.join(u','));
    XtElement *body = root->addChild(XtElement::elementWithName(u"body"_qs));
    // Uses an explicit stack instead of recursion. Each element's child elements are created in
    // order when its item is popped, so the tree's order is right although items are visited
    // last-in, first-out.
    std::vector<std::pair<const OutlineItem *, XtElement *>> pending {{outline.mainItem(), body}};
    while (!pending.empty()) {
        auto [item, element] = pending.back();
        pending.pop_back();
        for (const auto &child : item->childItems()) {
            XtElement *childElement = element->addChild(XtElement::elementWithName(u"outline"_qs));
            // A null title is written as an empty text attribute.
            childElement->addAttributeNamed(u"text"_qs, child->title().isNull() ? u""_qs : child->title());
            pending.emplace_back(child.get(), childElement);
        }
    }
    return XtDocument(std::move(root));
}

TEST(OPMLExportTest, StreamedTextEqualsTheElementTreeWritten)
{
    Event event;
    OutlineItemsController &outline = *event.outlineItemsController();
    // With a fixed seed, every run builds the same 600-item tree.
    QRandomGenerator random(7);
    const QStringList titles {
        u"plain"_qs, QString(), u"a & b < c > d ' e \" f"_qs, u"\u00e9\u4e2d\U0001F600"_qs, u"two\nlines"_qs};
    std::vector<OutlineItem *> parents {outline.mainItem()};
    for (int i = 0; i < 600; ++i) {
        // Any item made so far, or the main item, can become the parent, and the new item can go
        // to any position, including the end (childCount + 1 choices).
        OutlineItem *parent = parents[random.bounded(int(parents.size()))];
        auto item = OutlineItem::itemWithDelegate(&outline);
        item->setTitle(titles[random.bounded(int(titles.size()))]);
        item->setExpanded(random.bounded(2) == 0);
        parents.push_back(item.get());
        parent->insertChild(std::move(item), random.bounded(parent->childCount() + 1));
    }
    // Runs once with a title and once with a null title, whose head fields the tree and the stream
    // must write alike.
    for (const QString &title : {u"Document"_qs, QString()}) {
        event.setTitle(title);
        EXPECT_EQ(OPMLController().buildOPMLUtf8FromEvent(&event, fixedDate),
            referenceTree(event, fixedDate).prettyXMLUtf8());
    }
}

// Export straight from the stored file must give exactly the text of the loaded document, or
// refuse so that the caller loads it.
std::optional<QByteArray> exportFromFile(const QByteArray &file, const QString &title)
{
    QBuffer device;
    device.setData(file);
    device.open(QIODevice::ReadOnly);
    QByteArray out;
    // writeOPMLFromEventFile answers false when it will not stream the file, and that refusal
    // becomes nullopt.
    if (!OPMLController().writeOPMLFromEventFile(device, title, fixedDate, out))
        return std::nullopt;
    return out;
}

QByteArray exportLoaded(const QByteArray &file, const QString &title)
{
    Event loaded;
    loaded.setContentLoaded(true);
    EXPECT_TRUE(EventFile::readContent(file, loaded.outlineItemsController(), nullptr));
    // The title is given separately, as it is for the streamed export.
    loaded.setTitle(title);
    return OPMLController().buildOPMLUtf8FromEvent(&loaded, fixedDate);
}

// Import straight into a document file: the file read back, or nothing when it was refused.
std::optional<Event *> importViaFile(const QByteArray &opml, std::unique_ptr<Event> &holder)
{
    QBuffer device;
    device.setData(opml);
    device.open(QIODevice::ReadOnly);
    // The record supplies the header fields of the new file; its index of 7.0 is checked after
    // reading back.
    Event record;
    record.setIndex(7.0f);
    QByteArray file;
    // The sink collects every piece the writer hands over and never refuses one.
    const bool written = OPMLController().writeEventFileFromOPML(device, record, [&file](QByteArrayView piece) {
        file.append(piece);
        return true;
    });
    if (!written)
        return std::nullopt;
    // The read-back Event is owned by the caller's holder; the optional carries only a raw pointer
    // to it.
    holder = std::make_unique<Event>();
    std::vector<Event::StoredField> fields;
    // The written file is read back the ordinary way, header fields first and then the outline,
    // and both parts must parse.
    EXPECT_TRUE(EventFile::readHeader(file, fields));
    holder->loadEventFields(fields);
    holder->setContentLoaded(true);
    EXPECT_TRUE(EventFile::readContent(file, holder->outlineItemsController(), nullptr));
    EXPECT_EQ(holder->index(), 7.0f);
    return holder.get();
}

TEST(OPMLExportTest, ExportFromTheStoredFileEqualsExportOfTheLoadedDocument)
{
    Event event;
    OutlineItemsController &outline = *event.outlineItemsController();
    QRandomGenerator random(11);
    // Adds a literal "(null)" title and a carriage return to the first test's set of titles.
    const QStringList titles {u"plain"_qs, QString(), u"(null)"_qs, u"a & b < c > d ' e \" f"_qs, u"two\nlines\r"_qs};
    std::vector<OutlineItem *> parents {outline.mainItem()};
    for (int i = 0; i < 400; ++i) {
        OutlineItem *parent = parents[random.bounded(int(parents.size()))];
        auto item = OutlineItem::itemWithDelegate(&outline);
        item->setTitle(titles[random.bounded(int(titles.size()))]);
        item->setExpanded(random.bounded(2) == 0);
        parents.push_back(item.get());
        parent->insertChild(std::move(item), random.bounded(parent->childCount() + 1));
    }
    event.setTitle(u"Doc & co"_qs);
    const QByteArray file = EventFile::serialize(event);
    const std::optional<QByteArray> streamed = exportFromFile(file, event.title());
    ASSERT_TRUE(streamed.has_value());
    // The reference is the document as loaded from that file ("(null)" titles read as empty).
    EXPECT_TRUE(*streamed == exportLoaded(file, event.title()));

    Event empty;
    // A default Event, with no title set and no items, must stream as well and match the in-memory
    // export.
    const std::optional<QByteArray> emptyStreamed = exportFromFile(EventFile::serialize(empty), empty.title());
    ASSERT_TRUE(emptyStreamed.has_value());
    EXPECT_EQ(*emptyStreamed, OPMLController().buildOPMLUtf8FromEvent(&empty, fixedDate));
}

// Both straight-to-file directions on an outline large enough to be written in many pieces.
TEST(OPMLImportTest, LargeOutlineRoundTripsThroughFilesWrittenInPieces)
{
    Event event;
    OutlineItemsController &outline = *event.outlineItemsController();
    QRandomGenerator random(5);
    std::vector<OutlineItem *> parents {outline.mainItem()};
    for (int i = 0; i < 6000; ++i) {
        OutlineItem *parent = parents[random.bounded(int(parents.size()))];
        auto item = OutlineItem::itemWithDelegate(&outline);
        item->setTitle(u"item %1 with a title of some length"_qs.arg(i));
        item->setExpanded(random.bounded(2) == 0);
        parents.push_back(item.get());
        parent->insertChild(std::move(item), random.bounded(parent->childCount() + 1));
    }
    event.setTitle(u"Large"_qs);
    // This text is the reference for both directions below.
    const QByteArray opml = OPMLController().buildOPMLUtf8FromEvent(&event, fixedDate);
    std::unique_ptr<Event> imported;
    const std::optional<Event *> viaFile = importViaFile(opml, imported);
    ASSERT_TRUE(viaFile.has_value());
    (*viaFile)->setTitle(u"Large"_qs);
    // Importing straight into a file, reading it back and exporting again must give the same
    // bytes.
    EXPECT_TRUE(OPMLController().buildOPMLUtf8FromEvent(*viaFile, fixedDate) == opml);
    const std::optional<QByteArray> exported = exportFromFile(EventFile::serialize(**viaFile), u"Large"_qs);
    ASSERT_TRUE(exported.has_value());
    // The stored file of that document, exported by streaming, must give the same bytes too.
    EXPECT_TRUE(*exported == opml);
}

TEST(OPMLExportTest, ExportFromTheStoredFileAgreesOnHandWrittenShapes)
{
    // head and tail wrap each case's items in a stored file with one main item.
    const QByteArray head = "<?xml version=\"1.0\"?><event><Outline><MainItem><ChildItems>";
    const QByteArray tail = "</ChildItems></MainItem></Outline></event>";
    struct Case {
        QByteArray items;
        bool streamable;
    };
    const std::vector<Case> cases {
        // lower-case names, missing and "(null)" fields, unknown elements, nested fields ignored
        {"<childitem><title>(null)</title><EXPANDED>0</EXPANDED><x><ChildItem/></x><childitems>"
         "<ChildItem><Title>a<b>c</b>d</Title></ChildItem></childitems></childitem>"
         "<ChildItem/><ChildItem><Expanded>(null)</Expanded><ChildItems><ChildItem/></ChildItems></ChildItem>",
         true},
        // a repeated title before the children: the last one counts
        {"<ChildItem><Title>one</Title><Title>two</Title></ChildItem>", true},
        // a field after the children, a repeated child list: loaded the ordinary way
        {"<ChildItem><ChildItems><ChildItem/></ChildItems><Title>late</Title></ChildItem>", false},
        {"<ChildItem><ChildItems/><ChildItems><ChildItem/></ChildItems></ChildItem>", false},
    };
    for (const Case &c : cases) {
        const QByteArray file = head + c.items + tail;
        const std::optional<QByteArray> streamed = exportFromFile(file, u"T"_qs);
        // A case marked streamable must be accepted, and its text must then equal the export of
        // the loaded file; the other cases must be refused.
        EXPECT_EQ(streamed.has_value(), c.streamable) << c.items.constData();
        if (streamed) {
            EXPECT_EQ(*streamed, exportLoaded(file, u"T"_qs)) << c.items.constData();
        }
    }
    // Two outlines, a damaged file, another root: refused.
    const std::vector<QByteArray> refused {
        "<Event><Outline><MainItem/></Outline><Outline><MainItem/></Outline></Event>",
        QByteArray(head + "<ChildItem>"),
        "<opml/>",
    };
    for (const QByteArray &file : refused)
        EXPECT_FALSE(exportFromFile(file, u"T"_qs).has_value()) << file.constData();
}

TEST(OPMLImportTest, RoundTripRestoresStructureTitlesAndExpansion)
{
    Event source;
    buildSample(source);
    const QByteArray opml = OPMLController().buildOPMLUtf8FromEvent(&source, fixedDate);

    OPMLController controller;
    // Entities in the head's title are decoded back to the original characters.
    EXPECT_EQ(controller.titleFromOPMLData(opml), u"Groceries & \"more\""_qs);
    Event target;
    RecordingObserver observer;
    target.addToDelegates(&observer);
    ASSERT_TRUE(controller.loadEventWithOPMLData(&target, opml));
    // Expansion comes only from expansionState "0": G is expanded, H comes back collapsed, and
    // leaves, which the export never lists, come back collapsed too.
    EXPECT_EQ(dumpExpansion(target), u"G{a+},H+{b+},_+"_qs);
    // b is hidden under the collapsed H, so four of the five items are visible.
    EXPECT_EQ(target.outlineItemsController()->visibleItemsCount(), 4); // G, a, H, the untitled leaf
    EXPECT_EQ(controller.expandedItems(), std::vector<int> {0});
    // itemIndex() stands at 5 once the five outlines have been read.
    EXPECT_EQ(controller.itemIndex(), 5);
    EXPECT_EQ(observer.calls, u"S"_qs); // one notification for the whole import
    EXPECT_TRUE(target.modified());

    // Imported items are unchecked, have fresh identifiers and belong to the document's outline.
    const OutlineItemsController &outline = *target.outlineItemsController();
    QSet<QString> identifiers;
    // Every item is unchecked, even a, which was checked in the source; every item's delegate is
    // the target's outline.
    for (int i = 0; i < outline.itemsCount(); ++i) {
        const OutlineItem *item = outline.itemAtIndex(i);
        EXPECT_EQ(item->checked(), CheckState::Unchecked);
        EXPECT_EQ(item->delegate(), &outline);
        identifiers.insert(item->evernoteID());
    }
    // Five distinct identifiers, none equal to the source's first item's identifier.
    EXPECT_EQ(identifiers.size(), 5);
    EXPECT_FALSE(identifiers.contains(source.outlineItemsController()->itemAtIndex(0)->evernoteID()));
    // The observer is destroyed before target, so it is taken off target's delegates first.
    target.removeFromDelegates(&observer);
}

// One import case: the OPML bytes and the dumpExpansion text expected of the imported items alone;
// empty means that nothing was imported.
struct ImportCase {
    const char *name;
    QByteArray opml;
    QString expected; // after the existing item "X"
    friend void PrintTo(const ImportCase &c, std::ostream *os) { *os << c.name; }
};

class OPMLImportCases : public ::testing::TestWithParam<ImportCase>
{
};

TEST_P(OPMLImportCases, ReadsBodyWithExpansionStateAfterExistingItems)
{
    Event event;
    // The existing item X checks that import appends after what is already there.
    build(*event.outlineItemsController(), u"X"_qs);
    OPMLController controller;
    ASSERT_TRUE(controller.loadEventWithOPMLData(&event, GetParam().opml));
    const QString &expected = GetParam().expected;
    EXPECT_EQ(dumpExpansion(event), expected.isEmpty() ? u"X"_qs : QString(u"X,"_qs + expected));

    // Imported straight into a new document file, the same items come out.
    std::unique_ptr<Event> imported;
    // A new document file holds only the imported items, so its dump is compared without the X.
    const std::optional<Event *> viaFile = importViaFile(GetParam().opml, imported);
    ASSERT_TRUE(viaFile.has_value());
    EXPECT_EQ(dumpExpansion(**viaFile), expected);
}

// Flat order A 0, B 1, C 2, D 3; A and C are groups, B and D are leaves.
const QByteArray twoLevels = "<body><outline text=\"A\"><outline text=\"B\"/></outline><outline text=\"C\"><outline "
                             "text=\"D\"/></outline></body>";

// "0,2" expands A and C. " 0, 2 ," gives the same once blanks and the empty last part are dropped.
// "2,\n" expands only C. "1" names the leaf B, which then shows without "+". Of two expansionState
// elements, only the later "2" applies. A head after the body comes too late to apply. Each body
// numbers from 0, so both A's are expanded. Names match in any letter case, and outlines outside
// body or inside other elements are skipped with their children.
INSTANTIATE_TEST_SUITE_P(OPMLImportTest, OPMLImportCases,
    ::testing::Values(ImportCase {"NoExpansionStateCollapsesAll",
                          "<opml><head><title>t</title></head>" + twoLevels + "</opml>", u"A+{B+},C+{D+}"_qs},
        ImportCase {"NullExpansionState",
            "<opml><head><expansionState>(null)</expansionState></head>" + twoLevels + "</opml>", u"A+{B+},C+{D+}"_qs},
        ImportCase {"CommaSeparated", "<opml><head><expansionState>0,2</expansionState></head>" + twoLevels + "</opml>",
            u"A{B+},C{D+}"_qs},
        ImportCase {"BlanksIgnored",
            "<opml><head><expansionState> 0, 2 ,</expansionState></head>" + twoLevels + "</opml>", u"A{B+},C{D+}"_qs},
        ImportCase {"LineBreakPartIsEmpty",
            "<opml><head><expansionState>2,\n</expansionState></head>" + twoLevels + "</opml>", u"A+{B+},C{D+}"_qs},
        ImportCase {"LeafNumbersListedExpandLeaves",
            "<opml><head><expansionState>1</expansionState></head>" + twoLevels + "</opml>", u"A+{B},C+{D+}"_qs},
        ImportCase {"LastExpansionStateOfHeadCounts",
            "<opml><head><expansionState>0</expansionState><expansionState>2</expansionState></head>" + twoLevels
                + "</opml>",
            u"A+{B+},C{D+}"_qs},
        ImportCase {"AnyLetterCase",
            "<OPML><HEAD><ExpansionState>0</ExpansionState></HEAD><Body><OUTLINE text=\"A\"/></Body></OPML>", u"A"_qs},
        ImportCase {"MissingOrNullTextIsEmpty",
            "<opml><body><outline/><outline text=\"(null)\"/><outline TEXT=\"x\"/></body></opml>", u"_+,_+,_+"_qs},
        ImportCase {"EntitiesDecoded", "<opml><body><outline text=\"Fish &amp; chips &lt;3 &#x1F600;\"/></body></opml>",
            u"Fish & chips <3 \U0001F600+"_qs},
        ImportCase {"OtherElementsSkippedWithSubtrees",
            "<opml><head><outline text=\"no\"/></head><body><x><outline text=\"no\"/></x><outline text=\"A\" "
            "_status=\"checked\">"
            "<note>text</note><outline text=\"B\"/></outline></body><outline text=\"no\"/><x><body><outline "
            "text=\"no\"/></body></x></opml>",
            u"A+{B+}"_qs},
        ImportCase {"HeadAfterBodyComesTooLate",
            "<opml>" + twoLevels + "<head><expansionState>0</expansionState></head></opml>", u"A+{B+},C+{D+}"_qs},
        ImportCase {"EveryBodyNumbersFromZero",
            "<opml><head><expansionState>0</expansionState></head>" + twoLevels + twoLevels + "</opml>",
            u"A{B+},C+{D+},A{B+},C+{D+}"_qs},
        ImportCase {"EmptyBody", "<opml><head/><body/></opml>", QString()}),
    [](const ::testing::TestParamInfo<ImportCase> &info) { return std::string(info.param.name); });

TEST(OPMLImportTest, MalformedInputIsRefusedAndLeavesTheDocumentUntouched)
{
    Event source;
    build(*source.outlineItemsController(), u"A{B,C}"_qs);
    // A valid export that the truncated cases cut short.
    const QByteArray valid = OPMLController().buildOPMLUtf8FromEvent(&source, fixedDate);
    // Six entity levels, each made of sixteen references to the level before; the whole input must
    // be refused.
    const QByteArray laughs
        = "<?xml version=\"1.0\"?><!DOCTYPE opml [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
          "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c "
          "\"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
          "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e "
          "\"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
          "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]><opml><body><outline "
          "text=\"&f;\"/></body></opml>";
    const std::pair<const char *, QByteArray> cases[] = {
        {"empty", QByteArray()},
        {"whitespace only", "  \n"},
        {"not XML", "Just some notes\n- one\n- two\n"},
        {"truncated in the body", valid.left(valid.size() * 2 / 3)},
        {"truncated before the root ends", valid.chopped(3)},
        {"open tags only", "<opml><body><outline text=\"a\">"},
        {"root outline", "<outline text=\"A\"><outline text=\"B\"/></outline>"},
        {"root html", "<html><body><outline text=\"A\"/></body></html>"},
        {"second root", "<opml><body><outline text=\"A\"/></body></opml><opml/>"},
        {"invalid UTF-8", "<opml><head><title>Caf\xe9</title></head><body><outline text=\"Caf\xe9\"/></body></opml>"},
        {"unknown encoding",
            "<?xml version=\"1.0\" encoding=\"x-no-such\"?><opml><body><outline text=\"A\"/></body></opml>"},
        {"binary", QByteArray("\x00\x01\xff\xfe<opml>\x00", 10)},
        {"external entity",
            "<!DOCTYPE opml [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><opml><body><outline "
            "text=\"&x;\"/></body></opml>"},
        {"entity expansion bomb", laughs},
    };
    for (const auto &[name, bytes] : cases) {
        SCOPED_TRACE(name);
        Event event;
        build(*event.outlineItemsController(), u"X{Y}"_qs);
        // modified is cleared after build, so a failed import that set it would show below.
        event.setModified(false);
        RecordingObserver observer;
        event.addToDelegates(&observer);
        const QString before = describe(event);

        OPMLController controller;
        EXPECT_FALSE(controller.loadEventWithOPMLData(&event, bytes));
        // Reading the title is refused as well: the answer is a null QString, not an empty one.
        EXPECT_TRUE(controller.titleFromOPMLData(bytes).isNull());
        std::unique_ptr<Event> imported;
        EXPECT_FALSE(importViaFile(bytes, imported).has_value());
        EXPECT_EQ(describe(event), before);
        EXPECT_EQ(observer.calls, QString());
        EXPECT_FALSE(event.modified());
        event.removeFromDelegates(&observer);
    }
    // A null event is refused even with valid data.
    EXPECT_FALSE(OPMLController().loadEventWithOPMLData(nullptr, valid));
}

TEST(OPMLImportTest, TitleIsTheFirstUsableTitleOfAHead)
{
    // The first title that is neither empty nor "(null)" wins; a later head is searched when the
    // first has none. Text inside nested markup is dropped ("A<b>bold</b>C" gives "AC"). Titles
    // nested deeper, inside body or outside any head are ignored.
    const std::pair<QByteArray, QString> cases[] = {
        {"<opml><head><title>One</title><title>Two</title></head></opml>", u"One"_qs},
        {"<opml><head><title>(null)</title><title/><title>Two</title></head></opml>", u"Two"_qs},
        {"<opml><head/><HEAD><Title>Later head</Title></HEAD></opml>", u"Later head"_qs},
        {"<opml><head><title>A<b>bold</b>C</title></head></opml>", u"AC"_qs},
        {"<opml><head><x><title>nested</title></x></head><body><title>body</title></body></opml>", QString()},
        {"<opml><title>outside</title></opml>", QString()},
    };
    for (const auto &[opml, title] : cases) {
        SCOPED_TRACE(opml.toStdString());
        const QString found = OPMLController().titleFromOPMLData(opml);
        EXPECT_EQ(found, title);
        // Not found must be a null QString, which differs from an empty one.
        EXPECT_EQ(found.isNull(), title.isNull());
    }
}

TEST(OPMLImportTest, FilesAreDecodedAsTheirDeclarationSays)
{
    OPMLController controller;
    // ISO-8859-1: read as UTF-8 every accented letter would be an invalid byte.
    EXPECT_EQ(controller.titleFromOPML(dataDir + u"/latin1.opml"_qs), u"Caf\u00e9 cr\u00e8me"_qs);
    Event latin;
    ASSERT_TRUE(controller.loadEvent(&latin, dataDir + u"/latin1.opml"_qs));
    EXPECT_EQ(dumpExpansion(latin), u"R\u00e9sum\u00e9 \u00a7 \u00bd{\u00dcber na\u00efve & s\u00fc\u00df+}"_qs);

    // UTF-16 with a byte order mark, characters outside the basic plane included.
    EXPECT_EQ(controller.titleFromOPML(dataDir + u"/utf16.opml"_qs), u"\u03a9mega \u65e5\u672c \U0001F600"_qs);
    Event wide;
    ASSERT_TRUE(controller.loadEvent(&wide, dataDir + u"/utf16.opml"_qs));
    EXPECT_EQ(dumpExpansion(wide), u"\u00c9t\u00e9 \U0001F600{\u4e2d\u6587+}"_qs);

    // The same when imported straight into a document file (read in pieces from the device).
    for (const auto &[name, expected] : {std::pair{u"/latin1.opml"_qs, dumpExpansion(latin)}, std::pair{u"/utf16.opml"_qs, dumpExpansion(wide)}}) {
        std::unique_ptr<Event> imported;
        // Each file's bytes, imported straight into a document file, must give the same items as
        // loading it into an Event above.
        const std::optional<Event *> viaFile = importViaFile(readAll(dataDir + name), imported);
        ASSERT_TRUE(viaFile.has_value());
        EXPECT_EQ(dumpExpansion(**viaFile), expected);
    }
}

TEST(OPMLImportTest, FilesThatCannotBeReadAreRefused)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    OPMLController controller;
    Event event;
    // An empty path, a missing file, a directory and a null event are all refused, and the event
    // keeps no items.
    EXPECT_FALSE(controller.loadEvent(&event, QString()));
    EXPECT_FALSE(controller.loadEvent(&event, dir.filePath(u"missing.opml"_qs)));
    EXPECT_FALSE(controller.loadEvent(&event, dir.path()));
    EXPECT_FALSE(controller.loadEvent(nullptr, dataDir + u"/latin1.opml"_qs));
    EXPECT_TRUE(controller.titleFromOPML(dir.filePath(u"missing.opml"_qs)).isNull());
    EXPECT_TRUE(controller.titleFromOPML(QString()).isNull());
    EXPECT_EQ(event.outlineItemsController()->itemsCount(), 0);
}

TEST(OPMLControllerTest, SupportedFilesAndSharedInstance)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Every file holds "<opml/>", so only the name, the kind of entry and the URL decide.
    for (const char *name : {"a.opml", "b.OPML", "c.txt", "opml"})
        ASSERT_TRUE(writeAll(dir.filePath(QString::fromLatin1(name)), "<opml/>"));
    ASSERT_TRUE(QDir(dir.path()).mkdir(u"folder.opml"_qs));

    auto supported = [&](const char *name) {
        return OPMLController::isSupportedFileFormat(QUrl::fromLocalFile(dir.filePath(QString::fromLatin1(name))));
    };
    EXPECT_TRUE(supported("a.opml"));
    EXPECT_TRUE(supported("b.OPML"));
    EXPECT_FALSE(supported("c.txt"));
    EXPECT_FALSE(supported("opml"));
    // A missing file, a directory named .opml, an empty URL and a non-local URL are refused; the
    // extension may be in any letter case.
    EXPECT_FALSE(supported("missing.opml"));
    EXPECT_FALSE(supported("folder.opml"));
    EXPECT_FALSE(OPMLController::isSupportedFileFormat(QUrl()));
    EXPECT_FALSE(OPMLController::isSupportedFileFormat(QUrl(u"https://example.invalid/a.opml"_qs)));

    // sharedController gives the same non-null instance on every call.
    EXPECT_NE(OPMLController::sharedController(), nullptr);
    EXPECT_EQ(OPMLController::sharedController(), OPMLController::sharedController());
}

TEST(OPMLControllerTest, DeepOutlineRoundTripsWithoutRecursion)
{
    constexpr int depth = 100000;
    QByteArray opml = "<opml><head><expansionState>";
    // Lists 0 to 99,998: item i sits at depth i, and only the last item, a leaf, is left out. The
    // trailing comma gives an empty part, which is ignored.
    for (int i = 0; i + 1 < depth; ++i)
        opml += QByteArray::number(i) + ',';
    opml += "</expansionState></head><body>";
    for (int i = 0; i < depth; ++i)
        opml += "<outline text=\"t\">";
    for (int i = 0; i < depth; ++i)
        opml += "</outline>";
    opml += "</body></opml>";

    OPMLController controller;
    Event event;
    ASSERT_TRUE(controller.loadEventWithOPMLData(&event, opml));
    const OutlineItemsController &outline = *event.outlineItemsController();
    const OutlineItem *item = outline.mainItem();
    int levels = 0;
    // Walks the chain in a loop through each item's only child; every group must be expanded and
    // the final leaf must not be.
    while (item->isGroup()) {
        item = item->childItems().front().get();
        ASSERT_EQ(item->expanded(), item->isGroup());
        ++levels;
    }
    EXPECT_EQ(levels, depth);

    const QByteArray exported = controller.buildOPMLUtf8FromEvent(&event, fixedDate);
    Event again;
    ASSERT_TRUE(controller.loadEventWithOPMLData(&again, exported));
    // Importing the export again finds the 99,999 expanded groups and all 100,000 items, and
    // exports the same bytes.
    EXPECT_EQ(controller.expandedItems().size(), size_t(depth - 1));
    EXPECT_EQ(again.outlineItemsController()->itemsCount(), depth);
    EXPECT_EQ(controller.buildOPMLUtf8FromEvent(&again, fixedDate), exported);
}

} // namespace
