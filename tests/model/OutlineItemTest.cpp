/*
 * Tests OutlineItem behaviour through an OutlineItemsController that is built from compact text
 * with build and checked with dump. In that text, braces nest children, [x] marks Checked and [-]
 * marks Mixed. A fixture pairs the controller with a CountingDelegate that counts change and state
 * reports, and at turns a list of child indexes into an item. The cases cover insertion, removal,
 * levels, identifiers, change reporting, check propagation, selection, deep copy and three-way
 * merge, and two parameter tables drive the check and title-merge rules.
 */
#include "OutlineTestSupport.h"

#include "model/OutlineItem.h"
#include "xml/XtDocument.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <set>

namespace {

class OutlineItemTest : public testing::Test
{
protected:
    CountingDelegate document;
    // document is declared first, so it is built before outline and destroyed after it, and the
    // controller's delegate pointer stays valid for outline's whole life.
    OutlineItemsController outline{&document};
    // The first index picks a top-level item under the main item, so {0, 1} is the second child of
    // the first top-level item.
    OutlineItem *at(std::initializer_list<int> path) { return outline.itemAtPath(ItemPath(path)); }
};

// Out-of-range indexes are clamped rather than refused: -3 inserts F before A and 99 appends Z
// after B, while a null item returns false and leaves the list unchanged.
TEST_F(OutlineItemTest, InsertChildClampsIndexAndRefusesNull)
{
    build(outline, u"A,B"_qs);
    OutlineItem *main = outline.mainItem();
    auto front = OutlineItem::itemWithDelegate(&outline);
    front->setTitle(u"F"_qs);
    EXPECT_TRUE(main->insertChild(std::move(front), -3));
    auto back = OutlineItem::itemWithDelegate(&outline);
    back->setTitle(u"Z"_qs);
    EXPECT_TRUE(main->insertChild(std::move(back), 99));
    std::unique_ptr<OutlineItem> none;
    EXPECT_FALSE(main->insertChild(std::move(none), 0));
    EXPECT_EQ(dump(outline), u"F,A,B,Z"_qs);
    EXPECT_EQ(at({1})->parent(), main);
}

TEST_F(OutlineItemTest, RemoveChildDetachesOnlyItsOwnChildren)
{
    build(outline, u"A{B},C"_qs);
    OutlineItem *b = at({0, 0});
    // removeChild detaches only direct children, and B is a grandchild of the main item; an index
    // past the end also yields nullptr.
    EXPECT_EQ(outline.mainItem()->removeChild(b), nullptr); // not a child of the main item
    EXPECT_EQ(outline.mainItem()->removeChildAtIndex(5), nullptr);
    std::unique_ptr<OutlineItem> removed = at({0})->removeChild(b);
    ASSERT_EQ(removed.get(), b);
    EXPECT_EQ(removed->parent(), nullptr);
    EXPECT_EQ(dump(outline), u"A,C"_qs);
}

TEST_F(OutlineItemTest, LevelsAndAncestry)
{
    build(outline, u"A{B{C}}"_qs);
    // The main item and its direct children both report level 0, so C at path {0, 0, 0} is level
    // 2.
    EXPECT_EQ(outline.mainItem()->level(), 0);
    EXPECT_EQ(at({0})->level(), 0);
    EXPECT_EQ(at({0, 0})->level(), 1);
    EXPECT_EQ(at({0, 0, 0})->level(), 2);
    // isChildForItem holds for any descendant, not just a direct child, and is false for a null
    // argument.
    EXPECT_TRUE(at({0, 0, 0})->isChildForItem(at({0})));
    EXPECT_FALSE(at({0})->isChildForItem(at({0, 0})));
    EXPECT_FALSE(at({0})->isChildForItem(nullptr));
    EXPECT_TRUE(at({0})->isGroup());
    EXPECT_FALSE(at({0, 0, 0})->isGroup());
}

TEST_F(OutlineItemTest, IdentifiersAreFreshCanonicalUuids)
{
    // Upper-case hex with the version nibble 4 and a variant nibble of 8, 9, A or B.
    const QRegularExpression canonical(u"^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$"_qs);
    std::set<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString id = OutlineItem(nullptr).evernoteID();
        EXPECT_TRUE(canonical.match(id).hasMatch()) << qPrintable(id);
        seen.insert(id);
    }
    // 200 fresh items must give 200 distinct identifiers.
    EXPECT_EQ(seen.size(), 200u);

    OutlineItem item(nullptr);
    // The setter stores text as given, with no format check or case change, even an empty string.
    for (const QString &text : {u"lower-case-abc"_qs, u"0A1B2C3D-0000-4000-8000-00000000000a"_qs, u""_qs})
    {
        item.setEvernoteID(text);
        EXPECT_EQ(item.evernoteID(), text);
    }
}

TEST_F(OutlineItemTest, SettersReportOnlyRealChanges)
{
    build(outline, u"A"_qs);
    OutlineItem *a = at({0});
    // The counter is reset after build, so that only the setter calls below are counted.
    document.changes = 0;
    // Each of these repeats the current value, so no report is raised.
    a->setTitle(u"A"_qs);
    a->setExpanded(true);
    a->setEvernoteID(a->evernoteID());
    EXPECT_EQ(document.changes, 0);
    a->setTitle(u"B"_qs);
    a->setExpanded(false);
    EXPECT_EQ(document.changes, 2);

    // Added at {1}, after A, with an absent title.
    OutlineItem *untitled = outline.addItem(QString(), {1});
    document.changes = 0;
    untitled->setTitle(QString()); // absent replaced by absent still counts as a change
    EXPECT_EQ(document.changes, 1);
}

// One row of check propagation: the outline text, the path to set, the state to set, and the
// expected dump. PrintTo shows only the name in test output.
struct CheckCase {
    const char *name;
    const char *outline;
    std::vector<int> path;
    CheckState state;
    const char *expected;
    friend void PrintTo(const CheckCase &c, std::ostream *os) { *os << c.name; }
};

class CheckPropagation : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckPropagation, ParentsFollowTheirChildren)
{
    const CheckCase &c = GetParam();
    OutlineItemsController outline;
    build(outline, QString::fromUtf8(c.outline));
    outline.itemAtPath(c.path)->setChecked(c.state);
    EXPECT_EQ(dump(outline), QString::fromUtf8(c.expected));
    // The main item stays Unchecked in every row, even in LastChildChecksParents, where its only
    // child A becomes checked.
    EXPECT_EQ(outline.mainItem()->checked(), CheckState::Unchecked);
}

// The generator lambda uses each row's name as the test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckPropagation,
    testing::Values(CheckCase{"CheckParentChecksSubtree", "A{B{C},D},E", {0}, CheckState::Checked, "A[x]{B[x]{C[x]},D[x]},E"},
                    CheckCase{"OneChildMakesParentMixed", "A{B,C}", {0, 0}, CheckState::Checked, "A[-]{B[x],C}"},
                    CheckCase{"MixedClimbsToTheTop", "A{B{C,D}}", {0, 0, 1}, CheckState::Checked, "A[-]{B[-]{C,D[x]}}"},
                    CheckCase{"LastChildChecksParents", "A{B{C}}", {0, 0, 0}, CheckState::Checked, "A[x]{B[x]{C[x]}}"},
                    CheckCase{"MixedLeavesChildrenAlone", "A{B,C}", {0}, CheckState::Mixed, "A[-]{B,C}"},
                    CheckCase{"TopLevelItemsDoNotCheckMain", "A,B", {0}, CheckState::Checked, "A[x],B"}),
    [](const testing::TestParamInfo<CheckCase> &info) { return std::string(info.param.name); });

TEST_F(OutlineItemTest, UncheckingOneChildOfACheckedParentMakesItMixed)
{
    build(outline, u"A{B,C}"_qs);
    at({0})->setChecked(CheckState::Checked);
    // Unchecking C leaves B checked, so A becomes Mixed. Unchecking B as well leaves no checked
    // child, so A returns to Unchecked.
    at({0, 1})->setChecked(CheckState::Unchecked);
    EXPECT_EQ(dump(outline), u"A[-]{B[x],C}"_qs);
    at({0, 0})->setChecked(CheckState::Unchecked);
    EXPECT_EQ(dump(outline), u"A{B,C}"_qs);
    at({0})->setChecked(CheckState::Checked);
    // Unchecking a checked parent pushes Unchecked down to all its children.
    at({0})->setChecked(CheckState::Unchecked);
    EXPECT_EQ(dump(outline), u"A{B,C}"_qs);
}

TEST_F(OutlineItemTest, PushingDownStopsAtAnItemAlreadyHoldingTheState)
{
    // States are read as stored, so a checked item may hold unchecked children.
    auto element = XtDocument::documentWithXMLString(
        u"<MainItem><ChildItems><ChildItem><Title>A</Title><ChildItems><ChildItem><Title>B</Title>"
        "<Checked>2</Checked><ChildItems><ChildItem><Title>C</Title></ChildItem></ChildItems></ChildItem>"
        "</ChildItems></ChildItem></ChildItems></MainItem>"_qs);
    // B is loaded as checked while its child C has no state, a pairing that setChecked would not
    // produce.
    outline.mainItem()->loadSelf(element.rootElement());
    EXPECT_EQ(dump(outline), u"A{B[x]{C}}"_qs);
    // Pushing Checked down from A stops at B because B already holds Checked, so C stays
    // unchecked.
    at({0})->setChecked(CheckState::Checked);
    EXPECT_EQ(dump(outline), u"A[x]{B[x]{C}}"_qs);
}

TEST_F(OutlineItemTest, BracketsFoldChangesIntoOneReport)
{
    build(outline, u"A{B,C},D"_qs);
    document.changes = 0;
    OutlineItem *a = at({0});
    // Nested brackets: nothing is reported until the outer endMultipleChanges.
    a->beginMultipleChanges();
    a->beginMultipleChanges();
    a->setTitle(u"A2"_qs);
    at({1})->setTitle(u"D2"_qs);
    a->endMultipleChanges();
    EXPECT_EQ(document.changes, 0);
    // The change to D falls inside A's bracket and raises no report of its own.
    a->endMultipleChanges();
    // One report for the bracket on the outline, one for the item that opened it and changed.
    EXPECT_EQ(document.changes, 2);

    document.changes = 0;
    // Checking B pushes down and derives A's Mixed state, yet raises one report.
    at({0, 0})->setChecked(CheckState::Checked); // pushes and derives many states: still one report
    EXPECT_EQ(document.changes, 1);

    document.changes = 0;
    document.stateChanges = 0;
    // Repeated state notifications inside a bracket collapse into one state report and no change
    // report.
    a->beginMultipleChanges();
    a->notifyAboutStateChanges();
    a->notifyAboutStateChanges();
    a->endMultipleChanges();
    EXPECT_EQ(document.changes, 0);
    EXPECT_EQ(document.stateChanges, 1);
}

TEST_F(OutlineItemTest, SelectionReadsThroughAncestorsAndRaisesNothing)
{
    build(outline, u"A{B{C}},D"_qs);
    document.changes = document.stateChanges = 0;
    // Selection is read through ancestors: C reads as selected because A is, and selectedFlag
    // holds only the item's own flag.
    at({0})->setSelected(true);
    EXPECT_TRUE(at({0, 0, 0})->selected());
    EXPECT_TRUE(at({0, 0, 0})->selectedFlag());
    at({0, 0})->setSelected(false);
    EXPECT_TRUE(at({0, 0})->selected()); // still selected through A
    EXPECT_FALSE(at({0, 0})->selectedFlag());
    EXPECT_FALSE(at({1})->selected());
    // Selecting raises neither a change report nor a state report.
    EXPECT_EQ(document.changes + document.stateChanges, 0);
}

TEST_F(OutlineItemTest, CopyIsDeepAndLeavesSelectionBehind)
{
    build(outline, u"A{B{C}},D"_qs);
    at({0, 0})->setChecked(CheckState::Checked);
    at({0})->setExpanded(false);
    at({0})->setSelected(true);
    OutlineItemsController other;
    OutlineItem copy(&other);
    // The copy keeps title, identifier, check state and expansion but not selection. Its children
    // are reparented to copy and take copy's delegate, &other.
    copy.copyFrom(at({0}));
    EXPECT_EQ(copy.title(), u"A"_qs);
    EXPECT_EQ(copy.evernoteID(), at({0})->evernoteID());
    EXPECT_EQ(copy.checked(), CheckState::Checked);
    EXPECT_FALSE(copy.expanded());
    EXPECT_FALSE(copy.selected());
    ASSERT_EQ(copy.childCount(), 1);
    EXPECT_EQ(copy.childAt(0)->childAt(0)->evernoteID(), at({0, 0, 0})->evernoteID());
    EXPECT_EQ(copy.childAt(0)->parent(), &copy);
    EXPECT_EQ(copy.childAt(0)->delegate(), &other);
    // Independent: editing the copy leaves the original alone.
    copy.childAt(0)->setTitle(u"changed"_qs);
    EXPECT_EQ(at({0, 0})->title(), u"B"_qs);
}

// One row of the title rule: base, with and to are the three versions, ok is whether the merge
// succeeds, and result is the title to expects afterwards.
struct TitleMerge {
    const char *base, *with, *to;
    bool ok;
    const char *result;
    friend void PrintTo(const TitleMerge &c, std::ostream *os)
    {
        *os << (c.base ? c.base : "(absent)") << "/" << (c.with ? c.with : "(absent)") << "/" << (c.to ? c.to : "(absent)");
    }
};

class TitleMergeRule : public testing::TestWithParam<TitleMerge> {};

// nullptr stands for an absent title.
QString text(const char *value)
{
    // An absent title is a null QString, distinct from the empty "", which the isNull check tells
    // apart.
    return value ? QString::fromUtf8(value) : QString();
}

TEST_P(TitleMergeRule, FollowsTheFieldRule)
{
    const TitleMerge &c = GetParam();
    OutlineItem base(nullptr), with(nullptr), to(nullptr);
    // The copies are taken before the titles are set, so the three versions differ only in title.
    with.copyFrom(&base);
    to.copyFrom(&base);
    base.setTitle(text(c.base));
    with.setTitle(text(c.with));
    to.setTitle(text(c.to));
    // The merge writes its result into to.
    EXPECT_EQ(base.mergeWith(&with, &to), c.ok);
    if (c.ok) {
        EXPECT_EQ(to.title(), text(c.result));
        EXPECT_EQ(to.title().isNull(), c.result == nullptr);
    }
}

// If with equals base, to keeps its title; if to equals base, with's title wins; if with and to
// agree, that title stays; if all three differ, the merge fails. {absent, "", absent} gives "",
// because empty differs from absent.
INSTANTIATE_TEST_SUITE_P(Cases, TitleMergeRule,
                         testing::Values(TitleMerge{"X", "Y", "X", true, "Y"}, TitleMerge{"X", "X", "Z", true, "Z"},
                                         TitleMerge{"X", "Y", "Z", false, nullptr},
                                         TitleMerge{nullptr, nullptr, "Z", true, "Z"},
                                         TitleMerge{"X", "Y", "Y", true, "Y"},
                                         TitleMerge{nullptr, "", nullptr, true, ""},
                                         TitleMerge{"", nullptr, "Q", false, nullptr}));

TEST_F(OutlineItemTest, MergeCombinesEditsOfDifferentItemsAndPushesChecksDown)
{
    build(outline, u"A{B,C},D"_qs);
    OutlineItemsController mine, theirs;
    mine.copyFrom(&outline);
    theirs.copyFrom(&outline);
    mine.itemAtPath({1})->setTitle(u"D mine"_qs);
    theirs.itemAtPath({0})->setChecked(CheckState::Checked);
    // Arguments are with, then to: mine receives theirs' check on A, pushed down to B and C,
    // alongside its own title change on D.
    ASSERT_TRUE(outline.mainItem()->mergeWith(theirs.mainItem(), mine.mainItem()));
    EXPECT_EQ(dump(mine), u"A[x]{B[x],C[x]},D mine"_qs);
}

TEST_F(OutlineItemTest, MergeFailsOnStructuralChangeOrMissingVersion)
{
    build(outline, u"A{B,C},D"_qs);
    OutlineItemsController mine, theirs;
    mine.copyFrom(&outline);
    theirs.copyFrom(&outline);
    // Adding a child under A changes structure, so the merge is refused.
    theirs.addItem(u"new"_qs, {0, 2});
    EXPECT_FALSE(outline.mainItem()->mergeWith(theirs.mainItem(), mine.mainItem()));
    // A missing with or to also fails.
    EXPECT_FALSE(outline.mainItem()->mergeWith(nullptr, mine.mainItem()));
    EXPECT_FALSE(outline.mainItem()->mergeWith(theirs.mainItem(), nullptr));

    OutlineItemsController other;
    other.copyFrom(&outline);
    other.removeItemAtPath({0, 1}); // the base and `with` disagree in size too
    EXPECT_FALSE(outline.mainItem()->mergeWith(other.mainItem(), mine.mainItem()));
}

} // namespace
