/*
 * Answers visible-row queries from counts cached on each item: the rows among its descendants as
 * if it were expanded, and the row at which each child starts among them, both guarded by a
 * validity flag. refresh recounts stale items children first; count reads the main item's total,
 * itemAt descends by binary search over child starts, indexOf sums starts along a path, and
 * selectedIndexes uses m_flagged to skip subtrees. The main item is never a row: its children are
 * the top-level rows.
 */
#include "model/VisibleRows.h"

#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"

#include <algorithm>

VisibleRows::VisibleRows(const OutlineItemsController &controller)
    : m_controller(controller)
{
}

bool VisibleRows::isHidden(const OutlineItem *item) const
{
    // Only the fully checked state hides.
    return m_controller.hideCheckedItems() && item->m_checked == CheckState::Checked;
}

int VisibleRows::rowsOf(const OutlineItem *item) const
{
    if (isHidden(item))
        return 0;
    // A collapsed item or a leaf is one row, and its caches are not touched.
    if (!item->m_expanded || item->m_children.empty())
        return 1;
    refresh(item);
    // For example, an expanded item with two visible leaf children adds 1 + 2 = 3 rows.
    return 1 + item->m_rowsInside;
}

void VisibleRows::refresh(const OutlineItem *root) const
{
    if (root->m_rowsValid)
        return;
    // Stale items form an ancestor-closed set: below a fresh item everything is fresh. Collect
    // the stale part in pre-order and recount it children first.
    std::vector<const OutlineItem *> stale{root};
    // Only stale children are added, so fresh subtrees are never entered.
    for (size_t i = 0; i < stale.size(); ++i) {
        for (const auto &child : stale[i]->m_children) {
            if (!child->m_rowsValid)
                stale.push_back(child.get());
        }
    }
    // Reverse pre-order counts each child before its parent, so rowsOf on a child finds it already
    // fresh. Children with 3, 0 and 1 rows give starts 0, 3, 3 and 4 rows inside.
    for (auto it = stale.rbegin(); it != stale.rend(); ++it) {
        const OutlineItem *item = *it;
        item->m_childRowStarts.resize(item->m_children.size());
        int rows = 0;
        for (size_t k = 0; k < item->m_children.size(); ++k) {
            item->m_childRowStarts[k] = rows;
            rows += rowsOf(item->m_children[k].get());
        }
        item->m_rowsInside = rows;
        item->m_rowsValid = true;
    }
}

int VisibleRows::count() const
{
    const OutlineItem *main = m_controller.mainItem();
    // A collapsed main item shows no rows.
    if (!main->m_expanded)
        return 0;
    refresh(main);
    return main->m_rowsInside;
}

OutlineItem *VisibleRows::itemAt(int index) const
{
    if (index < 0 || index >= count())
        return nullptr;
    const OutlineItem *node = m_controller.mainItem();
    for (;;) {
        refresh(node);
        const auto &starts = node->m_childRowStarts;
        // The last child starting at or before the index; hidden children (no rows) share their
        // start with the next child and are skipped by taking the last of equal starts.
        const size_t k = size_t(std::upper_bound(starts.begin(), starts.end(), index) - starts.begin()) - 1;
        OutlineItem *child = node->m_children[k].get();
        index -= starts[k];
        if (index == 0)
            return child;
        // The child's own row is taken off before descending into its children.
        index -= 1;
        node = child;
    }
}

int VisibleRows::indexOf(const ItemPath &path) const
{
    if (path.empty() || count() == 0)
        return -1;
    const OutlineItem *node = m_controller.mainItem();
    // Starting at -1, each level adds 1 plus the start: path (1, 0) with a 3-row first child gives
    // -1 + 1 + 3 = 3, then 3 + 1 + 0 = 4.
    int row = -1;
    for (size_t depth = 0; depth < path.size(); ++depth) {
        const int entry = path[depth];
        if (entry < 0 || entry >= node->childCount())
            return -1;
        refresh(node);
        const OutlineItem *child = node->m_children[size_t(entry)].get();
        if (isHidden(child))
            return -1;
        row += 1 + node->m_childRowStarts[size_t(entry)];
        // A collapsed item's descendants are not rows, though the collapsed item itself, as the
        // last entry, is.
        if (depth + 1 < path.size() && !child->m_expanded)
            return -1;
        node = child;
    }
    return row;
}

std::vector<OutlineItem *> VisibleRows::all() const
{
    std::vector<OutlineItem *> rows;
    const OutlineItem *main = m_controller.mainItem();
    if (!main->m_expanded)
        return rows;
    rows.reserve(size_t(count()));
    struct Frame {
        const OutlineItem *item;
        size_t next;
    };
    std::vector<Frame> stack{{main, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.item->m_children.size()) {
            stack.pop_back();
            continue;
        }
        OutlineItem *child = top.item->m_children[top.next++].get();
        // A hidden child is skipped with its subtree.
        if (isHidden(child))
            continue;
        rows.push_back(child);
        if (child->m_expanded && !child->m_children.empty())
            stack.push_back({child, 0});
    }
    return rows;
}

std::vector<int> VisibleRows::selectedIndexes(bool topOnly) const
{
    std::vector<int> result;
    const OutlineItem *main = m_controller.mainItem();
    const int total = count();
    // A zero m_flagged means no selected row inside, here for the whole outline.
    if (total == 0 || main->m_flagged == 0)
        return result;
    if (main->m_selected) {
        // Every row reads as selected through the main item, and none has an unselected parent.
        if (!topOnly) {
            result.resize(size_t(total));
            for (int i = 0; i < total; ++i)
                result[size_t(i)] = i;
        }
        return result;
    }
    // Descend only into subtrees holding flagged items; a flagged row selects its whole visible
    // subtree, which is one contiguous block of rows.
    struct Frame {
        const OutlineItem *item;
        size_t next;
        int firstRow; // row of the item's first child
    };
    std::vector<Frame> stack{{main, 0, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        if (top.next == top.item->m_children.size()) {
            stack.pop_back();
            continue;
        }
        const size_t k = top.next++;
        const OutlineItem *child = top.item->m_children[k].get();
        if (child->m_flagged == 0)
            continue;
        const int rows = rowsOf(child);
        if (rows == 0)
            continue;
        // Parent's first child row plus this child's start gives the child's own row.
        const int row = top.firstRow + top.item->m_childRowStarts[k];
        if (child->m_selected) {
            // With topOnly only the block's first row counts; otherwise each row of the child's
            // visible subtree does.
            for (int r = row; r < row + (topOnly ? 1 : rows); ++r)
                result.push_back(r);
        } else if (child->m_expanded && !child->m_children.empty()) {
            // The child's children start just after its own row.
            stack.push_back({child, 0, row + 1});
        }
    }
    return result;
}

void VisibleRows::invalidateAll() const
{
    std::vector<const OutlineItem *> pending{m_controller.mainItem()};
    while (!pending.empty()) {
        const OutlineItem *item = pending.back();
        pending.pop_back();
        // Every item, not only ancestors, since the hide flag can change any item's count.
        item->m_rowsValid = false;
        for (const auto &child : item->m_children)
            pending.push_back(child.get());
    }
}
