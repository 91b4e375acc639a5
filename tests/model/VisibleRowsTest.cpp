/*
 * Checks the controller's cached visible-row answers against a plain recursive walk after many
 * random edits. RandomEdits applies seeded additions, removals, expand and check toggles, moves,
 * selections and copies through the controller. expectSameAsPlainWalk then compares the row count,
 * the rows, the per-index lookup, the selected and top-selected indexes, and pathToVisibleIndex
 * for every item. Fixed seeds make any failure repeatable.
 */
#include "OutlineTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// The visible walk written the plain way: every query walks the tree. The cached index must
// answer exactly the same after any sequence of edits.
void plainWalk(const OutlineItemsController &outline, const OutlineItem *item, std::vector<OutlineItem *> &rows)
{
    for (const auto &child : item->childItems()) {
        // continue comes before the recursion, so a hidden checked item hides its whole subtree as
        // well.
        if (outline.hideCheckedItems() && child->checked() == CheckState::Checked)
            continue;
        rows.push_back(child.get());
        // A collapsed item is still a row, but its children are not.
        if (child->expanded())
            plainWalk(outline, child.get(), rows);
    }
}

std::vector<OutlineItem *> plainRows(const OutlineItemsController &outline)
{
    std::vector<OutlineItem *> rows;
    if (outline.mainItem()->expanded())
        plainWalk(outline, outline.mainItem(), rows);
    return rows;
}

void allItems(OutlineItem *item, std::vector<OutlineItem *> &items)
{
    for (const auto &child : item->childItems()) {
        items.push_back(child.get());
        allItems(child.get(), items);
    }
}

class RandomEdits
{
public:
    RandomEdits(OutlineItemsController &outline, unsigned seed)
        : m_outline(outline)
        , m_random(seed)
    {
    }

    // Gives 0 when bound is zero or negative, because uniform_int_distribution requires a lower
    // bound no greater than the upper one. This keeps calls valid on an empty outline or with no
    // visible rows.
    int pick(int bound) { return bound <= 0 ? 0 : std::uniform_int_distribution<int>(0, bound - 1)(m_random); }

    OutlineItem *anyItem()
    {
        std::vector<OutlineItem *> items;
        allItems(m_outline.mainItem(), items);
        return items.empty() ? nullptr : items[size_t(pick(int(items.size())))];
    }

    ItemPath anyInsertPosition()
    {
        // Picks the main item one time in four, so that top-level positions come up often.
        OutlineItem *parent = pick(4) == 0 ? m_outline.mainItem() : anyItem();
        if (!parent)
            parent = m_outline.mainItem();
        ItemPath path = m_outline.pathForItem(parent);
        // childCount() + 1 choices, so appending after the last child is included.
        path.push_back(pick(parent->childCount() + 1));
        return path;
    }

    void step()
    {
        OutlineItem *item = anyItem();
        // Ten cases: additions get two of them, removal happens only one time in three within its
        // case, and hide toggling one time in four.
        switch (pick(10)) {
        case 0:
        case 1:
            m_outline.addItem(u"n"_qs, anyInsertPosition());
            break;
        case 2:
            if (item && pick(3) == 0)
                m_outline.removeItem(item);
            break;
        case 3:
            if (item)
                item->setExpanded(!item->expanded());
            break;
        case 4:
            if (item)
                item->setChecked(pick(3) == 0 ? CheckState::Unchecked : CheckState::Checked);
            break;
        case 5:
            if (pick(4) == 0)
                m_outline.setHideCheckedItems(!m_outline.hideCheckedItems());
            break;
        case 6: {
            std::vector<ItemPath> paths;
            for (int i = 0, n = 1 + pick(3); i < n; ++i) {
                if (OutlineItem *moved = anyItem())
                    paths.push_back(m_outline.pathForItem(moved));
            }
            if (!paths.empty())
                m_outline.moveItemsAtPathsToPath(paths, anyInsertPosition());
            break;
        }
        case 7:
            m_outline.selectVisibleItemAtIndex(pick(m_outline.visibleItemsCount()));
            break;
        case 8:
            if (item)
                item->setSelected(pick(2) == 0);
            else
                m_outline.deselectAllItems();
            break;
        case 9:
            if (item && pick(2) == 0) {
                // A copy of an existing item, inserted so that the tree contains the same content
                // in two places.
                auto copy = std::make_unique<OutlineItem>(&m_outline);
                copy->copyFrom(item);
                m_outline.insertItem(std::move(copy), anyInsertPosition());
            }
            break;
        }
    }

private:
    OutlineItemsController &m_outline;
    std::mt19937 m_random;
};

void expectSameAsPlainWalk(const OutlineItemsController &outline)
{
    const std::vector<OutlineItem *> rows = plainRows(outline);
    ASSERT_EQ(outline.visibleItemsCount(), int(rows.size()));
    ASSERT_EQ(outline.visibleItems(), rows);
    std::vector<int> selected, topSelected;
    for (int i = 0; i < int(rows.size()); ++i) {
        ASSERT_EQ(outline.visibleItemAtIndex(i), rows[size_t(i)]) << "row " << i;
        if (rows[size_t(i)]->selected()) {
            selected.push_back(i);
            // A top selected row is one whose parent does not read as selected, which marks the
            // start of a selected block.
            if (!rows[size_t(i)]->parent()->selected())
                topSelected.push_back(i);
        }
    }
    EXPECT_EQ(outline.visibleSelectedItemIndexes(), selected);
    EXPECT_EQ(outline.topVisibleSelectedIndexes(), topSelected);

    std::vector<OutlineItem *> items;
    allItems(outline.mainItem(), items);
    for (OutlineItem *item : items) {
        const auto row = std::find(rows.begin(), rows.end(), item);
        const int expected = row == rows.end() ? -1 : int(row - rows.begin());
        // Every item is checked, including hidden ones, which must give -1.
        ASSERT_EQ(outline.pathToVisibleIndex(outline.pathForItem(item)), expected);
    }
}

TEST(VisibleRowsTest, CachedRowsMatchThePlainWalkAfterRandomEdits)
{
    // Twelve fixed seeds of 250 steps each, so the same edit sequences run every time.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE(seed);
        OutlineItemsController outline;
        build(outline, u"A{B{C,D},E},F,G{H,I{J}}"_qs);
        RandomEdits edits(outline, seed);
        for (int step = 0; step < 250; ++step) {
            edits.step();
            // Query only now and then, so that several edits pile up between two refreshes.
            if (step % 3 == 0) {
                SCOPED_TRACE(step);
                ASSERT_NO_FATAL_FAILURE(expectSameAsPlainWalk(outline));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expectSameAsPlainWalk(outline));
    }
}

TEST(VisibleRowsTest, EveryRowReadsAsSelectedUnderASelectedMainItem)
{
    OutlineItemsController outline;
    build(outline, u"A{B},C"_qs);
    outline.mainItem()->setSelected(true);
    EXPECT_EQ(outline.visibleSelectedItemIndexes(), (std::vector<int>{0, 1, 2}));
    // Every row reads as selected, but each parent does too, so no row starts a top-level block.
    EXPECT_TRUE(outline.topVisibleSelectedIndexes().empty());
}

} // namespace
