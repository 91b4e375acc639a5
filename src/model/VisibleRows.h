#pragma once

#include "model/ItemPath.h"

#include <vector>

class OutlineItem;
class OutlineItemsController;

// The rows an editor shows, as an index over the item tree (the tree stays the only copy).
//
// Each item caches the number of visible rows inside it (as if it were expanded) and the row at
// which each of its children starts. Edits mark the edited item and its ancestors stale; the
// next query recounts only stale items, so one edit costs O(depth * siblings) to repair.
// With fresh caches:
//   count()              O(1)
//   itemAt(i)            O(depth * log siblings)
//   indexOf(path)        O(depth)
//   selectedIndexes()    O(selected blocks * depth + siblings of the ancestors of flagged items)
//   all()                O(rows)
// Hidden = checked (state 2) while the controller hides checked items; a hidden item hides its
// subtree; a collapsed item is a row but its descendants are not.
class VisibleRows
{
public:
    explicit VisibleRows(const OutlineItemsController &controller);

    int count() const;
    OutlineItem *itemAt(int index) const;
    int indexOf(const ItemPath &path) const;
    std::vector<OutlineItem *> all() const;
    // Ascending visible indexes of rows that read as selected; with `topOnly`, only rows whose
    // parent does not read as selected (the first row of each selected block).
    std::vector<int> selectedIndexes(bool topOnly) const;

    bool isHidden(const OutlineItem *item) const;
    // Rows an item adds to its parent's list: 0 when hidden, else itself plus, when expanded,
    // its visible descendants.
    int rowsOf(const OutlineItem *item) const;
    // Marks every item stale (after the hide-checked flag changed).
    void invalidateAll() const;

private:
    void refresh(const OutlineItem *item) const;

    const OutlineItemsController &m_controller;
};
