/*
 * Exercises OutlineItemsController through the CountingDelegate fixture and the build, dump and
 * titles helpers from the shared test header. Each test builds a tree from the brace notation,
 * changes it through the controller, and checks the result by path, by index or by the dumped
 * text. Tests that reset document.changes count how many change reports one operation sends. The
 * MoveItems and VerticalMove suites run table rows of outline text, inputs and expected results
 * through moveItemsAtPathsToPath and pathForVisibleItems. Out-of-range paths and indexes are
 * expected to give null or empty results, and refused operations are expected to leave the tree
 * unchanged.
 */
#include "OutlineTestSupport.h"

#include <gtest/gtest.h>

namespace {

// document is declared before outline because members are initialised in declaration order, so the
// delegate exists before the controller receives its address.
class ControllerTest : public testing::Test
{
protected:
    CountingDelegate document;
    OutlineItemsController outline{&document};
    // Shorthand used throughout; it returns null for any path that does not resolve.
    OutlineItem *at(const ItemPath &path) { return outline.itemAtPath(path); }
    QStringList visibleTitles() { return titles(outline.visibleItems()); }
};

TEST_F(ControllerTest, PathsAndIndexes)
{
    // Gives A at {0}, B at {0,0}, C at {0,0,0} and D at {1}.
    build(outline, u"A{B{C}},D"_qs);
    EXPECT_EQ(at({0, 0, 0})->title(), u"C"_qs);
    // These cover an empty path, a negative index, one past the top level, a child of the leaf B,
    // and a child of the leaf D.
    for (const ItemPath &bad : {ItemPath{}, ItemPath{-1}, ItemPath{2}, ItemPath{0, 1}, ItemPath{1, 0}})
        EXPECT_EQ(at(bad), nullptr);
    EXPECT_EQ(outline.pathForItem(at({0, 0, 0})), (ItemPath{0, 0, 0}));
    // Constructed with the controller but never inserted into its tree, so it has no path and is
    // not contained.
    OutlineItem detached(&outline);
    EXPECT_TRUE(outline.pathForItem(&detached).empty());
    EXPECT_TRUE(outline.pathForItem(nullptr).empty());

    at({0})->setExpanded(false); // the all-items index ignores collapsing
    // Depth-first over all items: A=0, B=1, C=2, D=3, whether or not A is expanded.
    EXPECT_EQ(outline.itemsCount(), 4);
    EXPECT_EQ(outline.itemAtIndex(2)->title(), u"C"_qs);
    EXPECT_EQ(outline.itemAtIndex(3)->title(), u"D"_qs);
    EXPECT_EQ(outline.itemAtIndex(4), nullptr);
    EXPECT_EQ(outline.itemAtIndex(-1), nullptr);

    EXPECT_TRUE(outline.containsItem(at({0, 0})));
    // The main item is the root that holds the top level, so it is not counted as one of the
    // outline's items.
    EXPECT_FALSE(outline.containsItem(outline.mainItem()));
    EXPECT_FALSE(outline.containsItem(&detached));

    // Adds 2 to the last component (3 + 2 = 5). An empty path has no last component and stays
    // empty.
    EXPECT_EQ(OutlineItemsController::increaseLastPathComponentAt(2, {1, 3}), (ItemPath{1, 5}));
    EXPECT_TRUE(OutlineItemsController::increaseLastPathComponentAt(2, {}).empty());
}

TEST_F(ControllerTest, FindsItemsByIdentifier)
{
    build(outline, u"A{B},C"_qs);
    // Gives C an empty identifier, so the lookup of an empty string below must return null even
    // though an item holds that value.
    at({1})->setEvernoteID(u""_qs);
    at({0, 0})->setEvernoteID(u"needle"_qs);
    EXPECT_EQ(outline.itemByEvernoteID(u"needle"_qs), at({0, 0}));
    EXPECT_EQ(outline.itemByEvernoteID(at({0})->evernoteID()), at({0}));
    EXPECT_EQ(outline.itemByEvernoteID(u""_qs), nullptr);
    EXPECT_EQ(outline.itemByEvernoteID(u"other"_qs), nullptr);
}

TEST_F(ControllerTest, HiddenCheckedAndCollapsedRows)
{
    build(outline, u"A{B{C,D,E,F,G,H,I,J,K,L}},M{N,O},P{Q}"_qs);
    // A's whole subtree is expected to end up checked, so all of A through L disappear once
    // checked items are hidden.
    at({0})->setChecked(CheckState::Checked);
    at({1, 0})->setChecked(CheckState::Checked); // M becomes mixed
    at({2})->setExpanded(false);
    EXPECT_EQ(visibleTitles().join(u','), u"A,B,C,D,E,F,G,H,I,J,K,L,M,N,O,P"_qs);
    outline.setHideCheckedItems(true);
    // N is checked and hidden. M is only mixed and stays. Q stays unseen because P is collapsed,
    // which leaves rows M=0, O=1, P=2.
    EXPECT_EQ(visibleTitles().join(u','), u"M,O,P"_qs);
    EXPECT_EQ(outline.visibleItemsCount(), 3);
    EXPECT_EQ(outline.visibleItemAtIndex(1)->title(), u"O"_qs);
    EXPECT_EQ(outline.pathToVisibleIndex({1, 1}), 1);
    EXPECT_EQ(outline.pathToVisibleIndex({1, 0}), -1); // hidden
    EXPECT_EQ(outline.pathToVisibleIndex({2, 0}), -1); // inside a collapsed group
    EXPECT_EQ(outline.pathToVisibleIndex({}), -1);
    EXPECT_EQ(outline.visibleItemAtIndex(3), nullptr);
    EXPECT_EQ(outline.visibleItemAtIndex(-1), nullptr);
    EXPECT_EQ(outline.itemAtIndex(2)->title(), u"C"_qs); // still reachable by the all-items index

    outline.mainItem()->setExpanded(false);
    // A collapsed main item hides every row, even though all items still exist.
    EXPECT_EQ(outline.visibleItemsCount(), 0);
}

TEST_F(ControllerTest, VisibleIndexToPathIncludesThePositionAfterTheLastRow)
{
    // On an empty outline, index 0 is the position after the last (absent) row, which is the first
    // top-level slot.
    EXPECT_EQ(outline.visibleIndexToPath(0), (ItemPath{0}));
    EXPECT_TRUE(outline.visibleIndexToPath(1).empty());
    build(outline, u"A{B{C}}"_qs);
    EXPECT_EQ(outline.visibleIndexToPath(1), (ItemPath{0, 0}));
    // The rows are A=0, B=1, C=2. Index 3 is the position just after C, inside B, which is
    // {0,0,1}.
    EXPECT_EQ(outline.visibleIndexToPath(3), (ItemPath{0, 0, 1}));
    EXPECT_TRUE(outline.visibleIndexToPath(4).empty());
    EXPECT_TRUE(outline.visibleIndexToPath(-1).empty());
}

TEST_F(ControllerTest, NewItemGoesAfterTheLowestSelectedBlock)
{
    build(outline, u"A{B},C{D},E"_qs);
    // With no selection, the new item goes at the end of the top level, after A, C and E.
    EXPECT_EQ(outline.buildNewItemInsertPath(), (ItemPath{3}));
    at({1})->setExpanded(false);
    outline.selectVisibleItemAtIndex(0); // A, expanded group
    // The visible rows are A, B, C, E because C is collapsed. Selecting A and C gives two blocks;
    // C is lower, so the insert path is right after C at {2}.
    outline.selectVisibleItemAtIndex(2); // C, collapsed group: the lowest block decides
    EXPECT_EQ(outline.buildNewItemInsertPath(), (ItemPath{2}));
    outline.deselectAllItems();
    outline.selectVisibleItemAtIndex(0);
    // With only the expanded group A selected, the new item becomes A's first child.
    EXPECT_EQ(outline.buildNewItemInsertPath(), (ItemPath{0, 0}));
    OutlineItem *added = outline.addNewItem();
    ASSERT_TRUE(added);
    EXPECT_EQ(added->title(), u""_qs);
    EXPECT_EQ(outline.pathForItem(added), (ItemPath{0, 0}));
}

TEST_F(ControllerTest, InsertAndRemove)
{
    build(outline, u"A,B"_qs);
    OutlineItemsController other;
    auto foreign = OutlineItem::itemWithDelegate(&other);
    OutlineItem *raw = foreign.get();
    // The parent {5} does not exist, so the insert is refused. std::move only casts, so the
    // pointer still owns the item.
    EXPECT_FALSE(outline.insertItem(std::move(foreign), {5, 0}));
    ASSERT_TRUE(foreign); // refused: the caller keeps it
    EXPECT_TRUE(outline.insertItem(std::move(foreign), {1}));
    // Inserting rebinds the item to this controller even though it was created for another one.
    EXPECT_EQ(raw->delegate(), &outline);
    EXPECT_EQ(outline.addItem(u"x"_qs, {}), nullptr);
    EXPECT_EQ(outline.addItem(u"x"_qs, {9, 9}), nullptr);

    document.changes = 0;
    // Removing any item must report at least one change to the document.
    EXPECT_TRUE(outline.removeItemAtPath({0}));
    EXPECT_GE(document.changes, 1);
    EXPECT_FALSE(outline.removeItemAtPath({7}));
    EXPECT_FALSE(outline.removeItem(outline.mainItem()));
    // B and the inserted foreign item remain.
    EXPECT_EQ(outline.itemsCount(), 2);
}

// One table row. target is a path in the tree before the move, ok is the expected return value,
// and expected is the dump afterwards.
struct MoveCase {
    const char *name;
    const char *outline;
    std::vector<ItemPath> paths;
    ItemPath target;
    bool ok;
    const char *expected;
    // Makes gtest print the case name instead of the raw bytes of the struct.
    friend void PrintTo(const MoveCase &c, std::ostream *os) { *os << c.name; }
};

class MoveItems : public testing::TestWithParam<MoveCase> {};

TEST_P(MoveItems, KeepsPositionsStableWhileMoving)
{
    const MoveCase &c = GetParam();
    CountingDelegate document;
    OutlineItemsController outline(&document);
    build(outline, QString::fromUtf8(c.outline));
    document.changes = 0;
    EXPECT_EQ(outline.moveItemsAtPathsToPath(c.paths, c.target), c.ok);
    EXPECT_EQ(dump(outline), QString::fromUtf8(c.expected));
    // A successful move sends exactly one report however many items it moves. A refused move sends
    // none.
    EXPECT_EQ(document.changes, c.ok ? 1 : 0); // one report for the whole move
}

// Take SelectionBeforeTarget as an example. Moving P and R to {4} counts the target before they
// are taken out, so both land just before T. UpwardsInPathOrder shows that the moved items land in
// the order the paths are listed.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveItems,
    testing::Values(
        MoveCase{"SelectionBeforeTarget", "P,Q,R,S,T", {{0}, {2}}, {4}, true, "Q,S,P,R,T"},
        MoveCase{"ToTheEnd", "P,Q,R", {{0}}, {3}, true, "Q,R,P"},
        MoveCase{"UpwardsInPathOrder", "P,Q,R,S", {{3}, {2}}, {0}, true, "S,R,P,Q"},
        MoveCase{"IntoAnotherGroup", "A{B},C,D", {{1}, {2}}, {0, 1}, true, "A{B,C,D}"},
        MoveCase{"OutOfAGroup", "A{B,C},D", {{0, 0}}, {2}, true, "A{C},D,B"},
        MoveCase{"DescendantMovesWithItsAncestor", "A{B},C", {{0}, {0, 0}}, {2}, true, "C,A{B}"},
        MoveCase{"DescendantFirstStillMovesEverything", "A{B},C", {{0, 0}, {0}}, {2}, true, "C,B,A"},
        MoveCase{"MissingPathsAreSkipped", "A,B", {{7}, {0}}, {2}, true, "B,A"},
        // Refused instead of losing the items into a placeholder that is thrown away.
        MoveCase{"IntoItself", "A{B},C", {{0}}, {0, 0, 0}, false, "A{B},C"},
        MoveCase{"IntoItsOwnChild", "A{B{X}},C", {{0}}, {0, 0, 1}, false, "A{B{X}},C"},
        MoveCase{"TargetParentMissing", "A,B", {{0}}, {5, 0}, false, "A,B"},
        MoveCase{"EmptyTarget", "A,B", {{0}}, {}, false, "A,B"}),
    [](const testing::TestParamInfo<MoveCase> &info) { return std::string(info.param.name); });

TEST_F(ControllerTest, LevelsAvailableForAnItem)
{
    build(outline, u"A{B,C{D,E}},F,G{H},I"_qs);
    at({2})->setExpanded(false);
    // B is a first child and has no sibling above it, so it can only stay at level 1 or move out
    // to level 0.
    EXPECT_EQ(outline.availableLevelsForItemAtPath({0, 0}), (std::vector<int>{0, 1})); // first child
    // F follows E, which sits at level 2, so F may go anywhere from level 0 down to becoming E's
    // child at level 3.
    EXPECT_EQ(outline.availableLevelsForItemAtPath({1}), (std::vector<int>{0, 1, 2, 3})); // below E
    EXPECT_EQ(outline.availableLevelsForItemAtPath({3}), (std::vector<int>{0})); // below collapsed G
    EXPECT_EQ(outline.availableLevelsForItemAtPath({2}), (std::vector<int>{0, 1})); // below leaf F
    EXPECT_TRUE(outline.availableLevelsForItemAtPath({}).empty());

    // A level beyond the deepest available one is clamped to 3. A negative level or an empty path
    // gives -1.
    EXPECT_EQ(outline.nearestAvailableLevelToLevel(7, {1}), 3);
    EXPECT_EQ(outline.nearestAvailableLevelToLevel(0, {1}), 0);
    EXPECT_EQ(outline.nearestAvailableLevelToLevel(-1, {1}), -1);
    EXPECT_EQ(outline.nearestAvailableLevelToLevel(1, {}), -1);
    // Level 7 is not available for F, so the move is refused rather than clamped.
    EXPECT_FALSE(outline.moveItemsAtPathsToLevel({{1}}, 7));
}

TEST_F(ControllerTest, PathForAnItemAtAnotherLevel)
{
    build(outline, u"A{B,C{D}},E,F"_qs);
    EXPECT_EQ(outline.pathForItemAtPath({1}, 0), (ItemPath{1}));
    // E becomes A's last child, after C, which gives path {0,2}.
    EXPECT_EQ(outline.pathForItemAtPath({1}, 1), (ItemPath{0, 2})); // after A's last child
    EXPECT_EQ(outline.pathForItemAtPath({1}, 2), (ItemPath{0, 1, 1})); // after D
    EXPECT_EQ(outline.pathForItemAtPath({2}, 1), (ItemPath{1, 0})); // only child of leaf E
    EXPECT_TRUE(outline.pathForItemAtPath({2}, 2).empty()); // E has no child to go below
    EXPECT_TRUE(outline.pathForItemAtPath({0}, 1).empty()); // no previous sibling
    // D taken out to level 0 lands after its top-level ancestor A, at {1}.
    EXPECT_EQ(outline.pathForItemAtPath({0, 1, 0}, 0), (ItemPath{1}));
    EXPECT_EQ(outline.pathForItemAtPath({0, 1, 0}, 1), (ItemPath{0, 2}));
    EXPECT_TRUE(outline.pathForItemAtPath({}, 0).empty());
    EXPECT_TRUE(outline.pathForItemAtPath({1}, -1).empty());
}

TEST_F(ControllerTest, MoveToLevelIndentsAndOutdents)
{
    build(outline, u"A{B},C,D"_qs);
    // C and D both join A after B. A second move then takes C, now at {0,1}, back out to just
    // after A.
    EXPECT_TRUE(outline.moveItemsAtPathsToLevel({{1}, {2}}, 1));
    EXPECT_EQ(dump(outline), u"A{B,C,D}"_qs);
    EXPECT_TRUE(outline.moveItemsAtPathsToLevel({{0, 1}}, 0));
    EXPECT_EQ(dump(outline), u"A{B,D},C"_qs);
    // The first top-level item has no previous sibling to become a child of.
    EXPECT_FALSE(outline.moveItemsAtPathsToLevel({{0}}, 1)); // the first item cannot be indented
    EXPECT_FALSE(outline.moveItemsAtPathsToLevel({}, 0));
    EXPECT_FALSE(outline.moveItemsAtPathsToLevel({{1}}, -1));
}

// rows are visible indexes, offset is the signed number of rows to move, level is the wanted
// depth, and an empty expected path means no move.
struct VerticalCase {
    const char *name;
    const char *outline;
    std::vector<int> rows;
    int offset;
    int level;
    ItemPath expected;
    friend void PrintTo(const VerticalCase &c, std::ostream *os) { *os << c.name; }
};

class VerticalMove : public testing::TestWithParam<VerticalCase> {};

TEST_P(VerticalMove, FindsTheDestination)
{
    const VerticalCase &c = GetParam();
    OutlineItemsController outline;
    build(outline, QString::fromUtf8(c.outline));
    EXPECT_EQ(outline.pathForVisibleItems(c.rows, c.offset, c.level), c.expected);
}

// In DeeperInsideStays, moving A two rows down over the rows A=0, B=1, C=2, D=3 lands between C
// and D, which is {1,1} in the tree before the move.
INSTANTIATE_TEST_SUITE_P(
    Cases, VerticalMove,
    testing::Values(
        // A move by one of three rows lands after the row that followed them.
        VerticalCase{"DownCountsTheSelection", "A,B,C,D,E", {0, 1, 2}, 1, 0, {4}},
        VerticalCase{"UpByOne", "A,B,C", {2}, -1, 0, {1}},
        VerticalCase{"ToTheTop", "A,B,C", {2}, -2, 0, {0}},
        VerticalCase{"PastTheEnd", "A,B,C", {2}, 1, 0, {}},
        VerticalCase{"BeforeTheStart", "A,B", {0}, -1, 0, {}},
        VerticalCase{"NoOffset", "A,B", {0}, 0, 0, {}},
        VerticalCase{"NoRows", "A,B", {}, 1, 0, {}},
        // Down into a deeper list at the end: climb out while at the end of each list.
        VerticalCase{"DeeperAtEndClimbs", "A,B{C{D}}", {0}, 3, 0, {2}},
        VerticalCase{"DeeperInsideStays", "A,B{C,D}", {0}, 2, 0, {1, 1}},
        // Shallower than wanted: go in after the deeper row above, climbing to the level.
        VerticalCase{"ShallowerGoesInAfterRowAbove", "A{B{C}},D,E", {4}, -1, 1, {0, 1}},
        VerticalCase{"ShallowerRowAboveNotDeeper", "A,B,C", {2}, -1, 1, {1}}),
    [](const testing::TestParamInfo<VerticalCase> &info) { return std::string(info.param.name); });

TEST_F(ControllerTest, SelectionBlocks)
{
    build(outline, u"A{B,C},D,E{F},G"_qs);
    // Selecting A marks A, and B and C read as selected through it. The visible rows are A=0, B=1,
    // C=2, D=3, E=4, F=5, G=6.
    outline.selectVisibleItemAtIndex(0); // A with its children
    outline.selectVisibleItemAtIndex(4); // E with F
    outline.selectVisibleItemAtIndex(99); // nothing
    EXPECT_EQ(outline.visibleSelectedItemIndexes(), (std::vector<int>{0, 1, 2, 4, 5}));
    EXPECT_EQ(outline.topVisibleSelectedIndexes(), (std::vector<int>{0, 4}));
    // 5 and 1 are dropped because their parents, 4 and 0, are in the list. 42 is out of range. The
    // rest keep their input order.
    EXPECT_EQ(outline.filterTopVisibleIndexes({5, 1, 4, 0, 3, 42}), (std::vector<int>{4, 0, 3}));
    EXPECT_TRUE(outline.filterTopVisibleIndexes({}).empty());

    at({2})->setExpanded(false);
    // Collapsing E hides F, so the selected rows become A, B, C and E at 0, 1, 2 and 4.
    EXPECT_EQ(outline.visibleSelectedItemIndexes(), (std::vector<int>{0, 1, 2, 4}));
    // A child added inside a selected group reads as selected.
    outline.addItem(u"new"_qs, {0, 0});
    // The new item takes row 1, which pushes B and C down to 2 and 3 and E to 5.
    EXPECT_EQ(outline.visibleSelectedItemIndexes(), (std::vector<int>{0, 1, 2, 3, 5}));
    outline.deselectAllItems();
    EXPECT_TRUE(outline.visibleSelectedItemIndexes().empty());
}

TEST_F(ControllerTest, HideCheckedItemsReportsOnlyRealChanges)
{
    document.changes = 0;
    outline.setHideCheckedItems(false);
    // Setting the flag to its current value sends no report. Only the real change below counts.
    EXPECT_EQ(document.changes, 0);
    outline.setHideCheckedItems(true);
    EXPECT_EQ(document.changes, 1);
}

TEST_F(ControllerTest, CopyReplacesTheWholeOutline)
{
    build(outline, u"A{B},C"_qs);
    outline.setHideCheckedItems(true);
    OutlineItemsController copy;
    build(copy, u"old"_qs);
    // The old content "old" is replaced. The items are rebound to the copy as their delegate, and
    // their identifiers are kept.
    copy.copyFrom(&outline);
    EXPECT_EQ(dump(copy), u"A{B},C"_qs);
    EXPECT_TRUE(copy.hideCheckedItems());
    EXPECT_EQ(copy.itemAtPath({0, 0})->delegate(), &copy);
    EXPECT_EQ(copy.itemAtPath({0, 0})->evernoteID(), at({0, 0})->evernoteID());
}

TEST_F(ControllerTest, MergeIncludesTheHideCheckedFlag)
{
    build(outline, u"A,B"_qs);
    OutlineItemsController mine, theirs;
    mine.copyFrom(&outline);
    theirs.copyFrom(&outline);
    theirs.setHideCheckedItems(true);
    mine.itemAtPath({1})->setTitle(u"B2"_qs);
    // The merged result lands in mine. It takes theirs' hide flag and keeps mine's title edit.
    EXPECT_TRUE(outline.mergeWith(&theirs, &mine));
    EXPECT_TRUE(mine.hideCheckedItems());
    EXPECT_EQ(dump(mine), u"A,B2"_qs);

    // A merge with no target controller is refused.
    EXPECT_FALSE(outline.mergeWith(&theirs, nullptr));
}

TEST_F(ControllerTest, ReplaceAllItemsAdoptsTheTree)
{
    OutlineItemsController other;
    build(other, u"X{Y}"_qs);
    auto main = std::make_unique<OutlineItem>(&other);
    main->copyFrom(other.mainItem());
    document.changes = 0;
    outline.replaceAllItemsWith(std::move(main));
    // Passing null is expected to leave the adopted tree in place and to send no report, so the
    // total stays at one.
    outline.replaceAllItemsWith(nullptr);
    EXPECT_EQ(dump(outline), u"X{Y}"_qs);
    EXPECT_EQ(at({0, 0})->delegate(), &outline);
    EXPECT_EQ(document.changes, 1);
}

} // namespace
