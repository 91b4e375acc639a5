#pragma once

#include "model/ItemPath.h"
#include "model/OutlineItem.h"
#include "model/VisibleRows.h"

#include <memory>
#include <vector>

class OutlineItemsControllerDelegate;
class XtElement;
class XtEventSink;

// The owner of one document's item tree and the only way the rest of the system addresses
// items. Three coordinate systems: item paths, the all-items index (pre-order over every item)
// and the visible index (rows the editor shows: collapsed subtrees and, while hideCheckedItems
// is set, checked items with their subtrees are skipped).
//
// Costs: visible-row queries go through VisibleRows and cost O(depth * log(siblings)) once its
// caches are fresh; after an edit only the edited item's ancestors are recounted. Path lookups
// are O(depth). The all-items index walks the tree (O(n)).
// Main thread only.
class OutlineItemsController
{
public:
    explicit OutlineItemsController(OutlineItemsControllerDelegate *delegate = nullptr);
    ~OutlineItemsController();
    OutlineItemsController(const OutlineItemsController &) = delete;
    OutlineItemsController &operator=(const OutlineItemsController &) = delete;

    OutlineItemsControllerDelegate *delegate() const { return m_delegate; }
    void setDelegate(OutlineItemsControllerDelegate *delegate) { m_delegate = delegate; }
    OutlineItem *mainItem() const { return m_mainItem.get(); }

    bool hideCheckedItems() const { return m_hideCheckedItems; }
    void setHideCheckedItems(bool hide);

    // --- tree access and conversion ---
    OutlineItem *itemAtPath(const ItemPath &path) const;
    ItemPath pathForItem(const OutlineItem *item) const; // empty when not in this tree
    int itemsCount() const;
    OutlineItem *itemAtIndex(int index) const;
    int visibleItemsCount() const;
    OutlineItem *visibleItemAtIndex(int index) const;
    std::vector<OutlineItem *> visibleItems() const;
    // The path of the row at `index`; for index == visibleItemsCount() the position just after
    // the last row at that row's level ((0) on an empty outline); empty when out of range.
    ItemPath visibleIndexToPath(int index) const;
    int pathToVisibleIndex(const ItemPath &path) const; // -1 when not a visible item
    bool containsItem(const OutlineItem *item) const;
    OutlineItem *itemByEvernoteID(const QString &identifier) const;
    static ItemPath increaseLastPathComponentAt(int amount, const ItemPath &path);

    // --- editing ---
    // Takes ownership only on success (the item ends up at `path`, with this controller as the
    // delegate of its subtree).
    bool insertItem(std::unique_ptr<OutlineItem> &&item, const ItemPath &path);
    OutlineItem *addItem(const QString &title, const ItemPath &path);
    OutlineItem *addNewItem();
    std::unique_ptr<OutlineItem> removeItemAtPath(const ItemPath &path);
    std::unique_ptr<OutlineItem> removeItem(OutlineItem *item);
    bool moveItemsAtPathsToPath(const std::vector<ItemPath> &paths, const ItemPath &target);
    bool moveItemsAtPathsToLevel(const std::vector<ItemPath> &paths, int level);
    void replaceAllItemsWith(std::unique_ptr<OutlineItem> mainItem);

    // --- levels and targets ---
    ItemPath buildNewItemInsertPath() const;
    std::vector<int> availableLevelsForItemAtPath(const ItemPath &path) const;
    int nearestAvailableLevelToLevel(int level, const ItemPath &path) const;
    ItemPath pathForItemAtPath(const ItemPath &path, int level) const;
    ItemPath pathForVisibleItems(const std::vector<int> &visibleIndexes, int offset, int keepLevel) const;

    // --- selection ---
    std::vector<int> visibleSelectedItemIndexes() const;
    std::vector<int> topVisibleSelectedIndexes() const;
    std::vector<int> filterTopVisibleIndexes(const std::vector<int> &indexes) const;
    void selectVisibleItemAtIndex(int index);
    void deselectAllItems();

    // --- notification ---
    void beginMultipleChanges();
    void endMultipleChanges();
    void notifyAboutChanges();
    void notifyAboutStateChanges();
    void outlineItemChanged(OutlineItem *item);
    void outlineItemStateChanged(OutlineItem *item);

    // --- copy, merge, storage ---
    void copyFrom(const OutlineItemsController *other);
    bool mergeWith(const OutlineItemsController *with, OutlineItemsController *to) const;
    // Appends HideCheckedItems and MainItem to the element (a document's "Outline"). The element
    // tree (saveSelf, loadSelf) serves the clipboard's payload and the tests; document files go
    // through writeSelf and OutlineReader, which give the same bytes and items.
    void saveSelf(XtElement *element) const;
    // The same as events, for writing large outlines without building elements.
    void writeSelf(XtEventSink &sink) const;
    bool loadSelf(const XtElement *element);

    const VisibleRows &visibleRows() const { return m_rows; }

private:
    friend class OutlineReader;
    void setMainItem(std::unique_ptr<OutlineItem> item);
    void raisePending();

    std::unique_ptr<OutlineItem> m_mainItem;
    OutlineItemsControllerDelegate *m_delegate = nullptr;
    VisibleRows m_rows;
    int m_multipleChangesMode = 0;
    bool m_hideCheckedItems = false;
    bool m_wereChanges = false;
    bool m_wereStateChanges = false;
    bool m_loading = false;
};
