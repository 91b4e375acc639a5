/*
 * Checks how ViewableContentFormatter turns outline items into indented text lines or, with the
 * XML format on, into nested ul/li markup. Each test builds an outline from brace notation with
 * build(), sets check states, titles or identifiers, then compares the output of contentFromItems
 * or buildContentForItem with strings assembled from the marker constants below. Options are
 * switched on one formatter between expectations, so each expectation sees every setting left by
 * the ones before it. Markup is checked for well-formedness by counting elements with an XtParser
 * event sink.
 */
#include "noteservice/ViewableContentFormatter.h"
#include "model/OutlineTestSupport.h"
#include "xml/XtParser.h"

#include <gtest/gtest.h>

namespace {

// Text markers: group precedes an item with children and leaf one without, followed by a box when
// checkboxes are shown. Each constant ends in a space, so an expected line is just marker + box +
// title.
const QString group = u"\u25BE "_qs;
const QString leaf = u"- "_qs;
const QString checkedBox = u"\u2713 "_qs;
const QString box = u"\u2610 "_qs;

// Gives every item of the outline its title as identifier, so ENML can be written down.
void nameIdentifiers(OutlineItemsController &outline)
{
    // Walks the flat item index, so items at any depth are reached, and gives each the identifier
    // "id-" plus its title (G becomes id-G), which the expected value attributes use; titles must
    // differ for identifiers to differ.
    for (int i = 0; i < outline.itemsCount(); ++i) {
        OutlineItem *item = outline.itemAtIndex(i);
        item->setEvernoteID(u"id-"_qs + item->title());
    }
}

// The number of elements in well-formed markup, -1 when it is not well-formed.
int elementCount(const QString &markup)
{
    struct Counter : XtEventSink {
        int elements = 0;
        void startElement(std::string_view, std::span<const XtAttributeView>) override { ++elements; }
        void characters(std::string_view) override { }
        void endElement(std::string_view) override { }
    } counter;
    // The count is returned only when the parser reports the whole input well-formed; a broken
    // document gives -1 rather than a partial count.
    return XtParser::parse(markup.toUtf8(), counter).wellFormed ? counter.elements : -1;
}

ViewableContentFormatter enmlFormatter()
{
    ViewableContentFormatter formatter;
    formatter.setXmlFormat(true);
    return formatter;
}

// G{a,b} with b checked, which leaves G mixed.
struct GroupWithCheckedLeaf : ::testing::Test {
    OutlineItemsController outline;
    void SetUp() override
    {
        build(outline, u"G{a,b}"_qs);
        nameIdentifiers(outline);
        // Checking b alone leaves a unchecked, so G derives Mixed; the assertion stops the fixture
        // at once if that derivation changes, since every test here relies on it.
        outline.itemAtPath({0, 1})->setChecked(CheckState::Checked);
        ASSERT_EQ(outline.itemAtPath({0})->checked(), CheckState::Mixed);
    }
    QString render(const ViewableContentFormatter &formatter) const
    {
        // Renders the children of the main item, so G is the shallowest item and gets no
        // indentation.
        return formatter.contentFromItems(outline.mainItem()->childItems());
    }
};

TEST_F(GroupWithCheckedLeaf, TextHasMarkersIndentationAndNoFinalLineFeed)
{
    ViewableContentFormatter formatter;
    // G starts at indentation zero and its children get one default step of four spaces. The mixed
    // G shows an empty box, lines are joined by line feeds, and the last line has no line feed of
    // its own.
    EXPECT_EQ(
        render(formatter), group + box + u"G\n    "_qs + leaf + box + u"a\n    "_qs + leaf + checkedBox + u"b"_qs);

    // Hiding checked items removes b's line together with the line feed before it, so the output
    // ends at a.
    formatter.setHideCheckedItems(true);
    EXPECT_EQ(render(formatter), group + box + u"G\n    "_qs + leaf + box + u"a"_qs);

    formatter.setHideCheckedItems(false);
    // Turning checkboxes off removes only the box markers; the group and leaf markers stay, and b
    // returns because hiding is off again.
    formatter.setShowCheckboxes(false);
    EXPECT_EQ(render(formatter), group + u"G\n    "_qs + leaf + u"a\n    "_qs + leaf + u"b"_qs);

    // The indent symbol replaces the whole four-space step for each level.
    formatter.setIndentSymbol(u"\t"_qs);
    EXPECT_EQ(render(formatter), group + u"G\n\t"_qs + leaf + u"a\n\t"_qs + leaf + u"b"_qs);
}

TEST_F(GroupWithCheckedLeaf, EnmlNestsListsWithToDoBoxes)
{
    ViewableContentFormatter formatter = enmlFormatter();
    // The mixed parent renders as not checked.
    EXPECT_EQ(render(formatter),
        u"<ul><li type=\"disc\" value=\"id-G\"><en-todo/>G<ul>"
        "<li type=\"circle\" value=\"id-a\"><en-todo/>a</li>"
        "<li type=\"circle\" value=\"id-b\"><en-todo checked=\"true\"/>b</li>"
        "</ul></li></ul>"_qs);

    formatter.setShowCheckboxes(false);
    EXPECT_EQ(render(formatter),
        u"<ul><li type=\"disc\" value=\"id-G\">G<ul><li type=\"circle\" value=\"id-a\">a</li>"
        "<li type=\"circle\" value=\"id-b\">b</li></ul></li></ul>"_qs);

    formatter.setShowCheckboxes(true);
    formatter.setHideCheckedItems(true);
    // Hiding applies to markup as to text: b's li is dropped, and the nested ul stays even with a
    // single child.
    EXPECT_EQ(render(formatter),
        u"<ul><li type=\"disc\" value=\"id-G\"><en-todo/>G<ul><li type=\"circle\" value=\"id-a\"><en-todo/>a</li>"
        "</ul></li></ul>"_qs);
}

TEST(ViewableContentFormatterTest, NothingForEmptyListNullItemAndLevelsOutOfRange)
{
    OutlineItemsController outline;
    build(outline, u"A{B{C}}"_qs);
    const OutlineItem *b = outline.itemAtPath({0, 0});
    ViewableContentFormatter formatter;

    // An empty span yields a null QString, not merely an empty one; the null item and the
    // out-of-range levels below do the same.
    EXPECT_TRUE(formatter.contentFromItems(std::span<const OutlineItem *const>()).isNull());
    EXPECT_TRUE(formatter.buildContentForItem(nullptr, 0).isNull());
    EXPECT_TRUE(formatter.buildContentForItem(b, -1).isNull());
    // The level argument is the base for indentation, which is item level minus base level. For B
    // at level 1, base 1 gives no indent for B and one step for C, base 0 gives one and two steps,
    // and a base above the item's level or below zero gives null.
    EXPECT_TRUE(formatter.buildContentForItem(b, 2).isNull()); // B is level 1
    EXPECT_EQ(formatter.buildContentForItem(b, 1), group + box + u"B\n    "_qs + leaf + box + u"C"_qs);
    EXPECT_EQ(formatter.buildContentForItem(b, 0), u"    "_qs + group + box + u"B\n        "_qs + leaf + box + u"C"_qs);

    // C is B's only child, so checking it makes B Checked, and hiding checked items then drops B
    // with its whole subtree.
    b->childItems().front()->setChecked(CheckState::Checked); // checks B too
    formatter.setHideCheckedItems(true);
    EXPECT_TRUE(formatter.buildContentForItem(b, 1).isNull());
}

TEST(ViewableContentFormatterTest, ListIsIndentedRelativeToItsShallowestItem)
{
    OutlineItemsController outline;
    // In this outline T is at depth 2 under S, and Y is at depth 3 under W and X.
    build(outline, u"R{S{T,U{V}},W{X{Y}}}"_qs);
    // T is level 2, Y level 3 (in another branch).
    const OutlineItem *t = outline.itemAtPath({0, 0, 0});
    const OutlineItem *y = outline.itemAtPath({0, 1, 0, 0});
    // The nullptr entry is skipped and adds neither a line nor a line feed.
    const std::vector<const OutlineItem *> items {t, y, nullptr};
    ViewableContentFormatter formatter;
    formatter.setShowCheckboxes(false);
    // Indentation is relative to the shallowest listed item, level 2 here. T gets no step and Y,
    // one level deeper, gets one step; items are printed in list order, not tree order.
    EXPECT_EQ(formatter.contentFromItems(items), leaf + u"T\n    "_qs + leaf + u"Y"_qs);
    const std::vector<const OutlineItem *> reversed {y, t};
    // Reversing the list keeps each item's indentation but changes the line order.
    EXPECT_EQ(formatter.contentFromItems(reversed), u"    "_qs + leaf + u"Y\n"_qs + leaf + u"T"_qs);
}

TEST(ViewableContentFormatterTest, HiddenFirstItemLeavesLeadingLineFeed)
{
    OutlineItemsController outline;
    build(outline, u"A,B,C"_qs);
    // With A and B hidden, C still gets one line feed. The separator depends on C not being first
    // in the list, not on anything having been written before it.
    outline.itemAtPath({0})->setChecked(CheckState::Checked);
    outline.itemAtPath({1})->setChecked(CheckState::Checked);
    ViewableContentFormatter formatter;
    formatter.setHideCheckedItems(true);
    EXPECT_EQ(formatter.contentFromItems(outline.mainItem()->childItems()), u"\n"_qs + leaf + box + u"C"_qs);
}

TEST(ViewableContentFormatterTest, EmptyTitlesAndTitlesWithMarkup)
{
    OutlineItemsController outline;
    build(outline, u"x,y"_qs);
    OutlineItem *empty = outline.itemAtPath({0});
    // A null title still yields the markers in text and an li with only the checkbox in markup.
    empty->setTitle(QString());
    empty->setEvernoteID(u"e"_qs);
    OutlineItem *markup = outline.itemAtPath({1});
    // Text keeps &, <, > and the embedded line feed verbatim, so this item spans two lines. Markup
    // escapes &, < and > but leaves the line feed as is.
    markup->setTitle(u"Fish & <chips>\nline two"_qs);
    markup->setEvernoteID(u"m"_qs);

    ViewableContentFormatter text;
    EXPECT_EQ(text.buildContentForItem(empty, 0), leaf + box);
    EXPECT_EQ(text.buildContentForItem(markup, 0), leaf + box + u"Fish & <chips>\nline two"_qs);

    ViewableContentFormatter enml = enmlFormatter();
    EXPECT_EQ(enml.buildContentForItem(empty, 0), u"<li type=\"circle\" value=\"e\"><en-todo/></li>"_qs);
    EXPECT_EQ(enml.buildContentForItem(markup, 0),
        u"<li type=\"circle\" value=\"m\"><en-todo/>Fish &amp; &lt;chips&gt;\nline two</li>"_qs);
    enml.setShowCheckboxes(false);
    EXPECT_EQ(enml.buildContentForItem(empty, 0), u"<li type=\"circle\" value=\"e\"></li>"_qs);
}

TEST(ViewableContentFormatterTest, RegressionIdentifierFromElsewhereCannotBreakTheMarkup)
{
    // Identifiers read from files are kept as written; one holding a quote must not end the
    // attribute and inject markup into the note.
    OutlineItemsController outline;
    build(outline, u"A"_qs);
    // An identifier holding a quote, angle brackets and an ampersand must come out fully escaped
    // inside the value attribute.
    outline.itemAtPath({0})->setEvernoteID(u"x\"><b>&"_qs);
    const QString enml = enmlFormatter().contentFromItems(outline.mainItem()->childItems());
    EXPECT_EQ(enml, u"<ul><li type=\"circle\" value=\"x&quot;&gt;&lt;b&gt;&amp;\"><en-todo/>A</li></ul>"_qs);
    EXPECT_EQ(elementCount(enml), 3);
}

TEST(ViewableContentFormatterTest, DeepOutlineRendersWithoutRecursion)
{
    // 100000 levels, with each item inserted as the only child of the one before, so every item in
    // the chain is one level deeper than its parent.
    constexpr int depth = 100000;
    OutlineItemsController outline;
    OutlineItem *parent = outline.mainItem();
    for (int i = 0; i < depth; ++i) {
        auto item = OutlineItem::itemWithDelegate(&outline);
        item->setTitle(u"t"_qs);
        OutlineItem *raw = item.get();
        // insertChild takes ownership of the unique_ptr, so the raw pointer is kept to descend
        // into the new item.
        parent->insertChild(std::move(item), 0);
        parent = raw;
    }

    const QString enml = enmlFormatter().contentFromItems(outline.mainItem()->childItems());
    EXPECT_EQ(elementCount(enml), 1 + depth * 2 + (depth - 1)); // ul, each li + en-todo, each group's ul

    // Text indentation stops growing at the cap, so the text stays linear in the depth: each line
    // from the cap on carries the deepest indentation, the ones above it their own.
    ViewableContentFormatter text;
    const QString lines = text.contentFromItems(outline.mainItem()->childItems());
    const QStringList split = lines.split(u'\n');
    // One line per item and no final line feed gives exactly depth pieces.
    ASSERT_EQ(split.size(), depth);
    const int cap = ViewableContentFormatter::maxIndentSteps;
    const QString step = text.indentSymbol();
    // The line at index i holds the item at level i with i steps up to the cap. So line cap-1 has
    // cap-1 steps, line cap has cap, and the last line also has cap steps but a leaf marker,
    // because the deepest item has no children.
    EXPECT_EQ(split[cap - 1], step.repeated(cap - 1) + group + box + u"t"_qs);
    EXPECT_EQ(split[cap], step.repeated(cap) + group + box + u"t"_qs);
    EXPECT_EQ(split[depth - 1], step.repeated(cap) + leaf + box + u"t"_qs);
    // Each line is at most cap steps plus about six characters of markers, title and line feed, so
    // total length grows linearly. Uncapped indentation would need about 5·10^9 steps for this
    // depth.
    EXPECT_LE(lines.size(), qsizetype(depth) * (cap * step.size() + 6)); // markers, title, line feed

    // An empty indent symbol gives no indentation at all, yet the depth-1 line feeds between items
    // remain.
    text.setIndentSymbol(QString());
    const QString flat = text.contentFromItems(outline.mainItem()->childItems());
    EXPECT_EQ(flat.count(u'\n'), depth - 1);
    EXPECT_TRUE(flat.endsWith(leaf + box + u"t"_qs));
}

} // namespace
