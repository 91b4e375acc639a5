#pragma once

#include "model/CheckState.h"
#include "model/ItemId.h"

#include <QString>

#include <memory>
#include <vector>

class OutlineItemsController;
class XtElement;
class XtEventSink;

// One node of an outline: a title, a stable identifier, a tri-state check mark (CheckState), an
// expanded flag, a selection flag and owned children.
//
// Changes are reported to the delegate (the owning OutlineItemsController) as
// outlineItemChanged; beginMultipleChanges/endMultipleChanges brackets fold them into one report
// at the outermost close, and open a bracket on the delegate too.
//
// No operation recurses along the depth of the tree (checking, copying, merging, storing,
// loading, destruction): a stored outline nested 100,000 levels deep is handled like any other.
// Main thread only.
class OutlineItem
{
public:
    using Children = std::vector<std::unique_ptr<OutlineItem>>;

    explicit OutlineItem(OutlineItemsController *delegate);
    ~OutlineItem();
    OutlineItem(const OutlineItem &) = delete;
    OutlineItem &operator=(const OutlineItem &) = delete;

    static std::unique_ptr<OutlineItem> itemWithDelegate(OutlineItemsController *delegate);

    // --- structure ---
    // Takes ownership only on success. Refuses (false) a null child. A negative index counts as 0,
    // one at or past the end appends. Raises a change; does not recompute the check state.
    bool insertChild(std::unique_ptr<OutlineItem> &&child, int index);
    // Detaches the child (parent cleared) and hands it back; nullptr when it is not a child here.
    std::unique_ptr<OutlineItem> removeChild(OutlineItem *child);
    std::unique_ptr<OutlineItem> removeChildAtIndex(int index);
    const Children &childItems() const { return m_children; }
    int childCount() const { return int(m_children.size()); }
    OutlineItem *childAt(int index) const;
    // Position in the parent's child list, or -1. Linear in the number of siblings.
    int indexInParent() const;
    bool isGroup() const { return !m_children.empty(); }
    // Ancestors below the main item: the main item and its children are level 0.
    int level() const;
    // True when `item` is a proper ancestor of this item.
    bool isChildForItem(const OutlineItem *item) const;

    OutlineItemsController *delegate() const { return m_delegate; }
    // Sets the delegate of this item and every descendant.
    void setDelegate(OutlineItemsController *delegate);
    OutlineItem *parent() const { return m_parent; }

    // --- fields ---
    const QString &title() const { return m_title; }
    void setTitle(const QString &title);
    QString evernoteID() const { return m_id.text(); }
    const ItemId &itemId() const { return m_id; }
    void setEvernoteID(const QString &identifier);
    CheckState checked() const { return m_checked; }
    void setChecked(CheckState state);
    bool expanded() const { return m_expanded; }
    void setExpanded(bool expanded);
    // Derives this item's state from its children (see setChecked).
    void updateCheckState();

    // --- selection (raises nothing) ---
    void setSelected(bool selected); // this item and every descendant
    bool selected() const; // this item's flag or any ancestor's
    bool selectedFlag() const { return m_selected; }

    // --- notification ---
    void beginMultipleChanges();
    void endMultipleChanges();
    void notifyAboutChanges();
    void notifyAboutStateChanges();

    // --- copy, merge, storage ---
    // Deep copy of the other's fields and subtree (not the selection); raises no change.
    void copyFrom(const OutlineItem *other);
    // Three-way merge: this item is the common ancestor, `with` one edited version, `to` the other
    // edited version, which receives the result through the normal setters. Items are matched by
    // position. False on conflict (leaving `to` partly merged) or when an argument is null.
    bool mergeWith(const OutlineItem *with, OutlineItem *to) const;
    // Appends Title, EvernoteID, Checked, Expanded and ChildItems to the element. The element
    // tree (saveSelf, loadSelf) serves the clipboard's payload and the tests; document files go
    // through writeSelf and OutlineReader, which give the same bytes and items.
    void saveSelf(XtElement *element) const;
    // The same, as events into a writer, without building elements.
    void writeSelf(XtEventSink &sink) const;
    // Reads the fields and children from an item element. False for a null element.
    bool loadSelf(const XtElement *element);

private:
    friend class OutlineReader;
    friend class VisibleRows;
    friend class OutlineItemsController;
    struct NoIdentifier {};
    OutlineItem(OutlineItemsController *delegate, NoIdentifier);

    void appendLoadedChild(std::unique_ptr<OutlineItem> child);
    void clearChildren();
    std::unique_ptr<OutlineItem> detachChildAt(size_t index);
    void raisePending();
    // Marks the visible-row caches of this item and its ancestors stale.
    void invalidateRows();
    // Adds `delta` to the count of flagged items of every ancestor.
    void propagateFlagged(int delta);

    QString m_title;
    ItemId m_id;
    Children m_children;
    OutlineItem *m_parent = nullptr;
    OutlineItemsController *m_delegate = nullptr;
    CheckState m_checked = CheckState::Unchecked;
    int m_multipleChangesMode = 0;
    bool m_expanded = true;
    bool m_selected = false;
    bool m_loading = false;
    bool m_wereChanges = false;
    bool m_wereStateChanges = false;
    bool m_checkStateChanging = false;

    // Caches kept for VisibleRows; see there.
    mutable bool m_rowsValid = false;
    mutable int m_rowsInside = 0;
    mutable std::vector<int> m_childRowStarts;
    // Items with their own selection flag set in this subtree, this item included.
    int m_flagged = 0;
};
