/*
 * Implements the outline tree, in which each item owns its children through unique pointers and
 * points back to its parent. Each item keeps per-subtree state that every structural change must
 * repair on the way up: a count of selected items (m_flagged) and a row-cache validity flag. Field
 * setters report changes to the delegate controller, either directly or, inside a
 * begin/endMultipleChanges bracket, once at its outermost end. Check marks are pushed down to
 * descendants and derived up through ancestors. Deep work (freeing, copying, merging, changing the
 * delegate) walks explicit stacks instead of recursing, so the depth of the data never becomes
 * call-stack depth.
 */
#include "model/OutlineItem.h"

#include "model/MergeRule.h"
#include "model/OutlineItemsController.h"
#include "model/OutlineReader.h"
#include "model/OutlineWriter.h"
#include "xml/XtElement.h"
#include "xml/XtXMLBuilder.h"

#include <algorithm>


OutlineItem::OutlineItem(OutlineItemsController *delegate)
    : m_id(ItemId::generate())
    , m_delegate(delegate)
{
}

// For items whose identifier is assigned right afterwards, as copyFrom does, so no random
// identifier is made only to be overwritten.
OutlineItem::OutlineItem(OutlineItemsController *delegate, NoIdentifier)
    : m_delegate(delegate)
{
}

OutlineItem::~OutlineItem()
{
    // Free the subtree with an explicit list instead of recursive unique_ptr destruction, whose
    // depth would follow the input.
    std::vector<std::unique_ptr<OutlineItem>> pending;
    for (auto &child : m_children)
        pending.push_back(std::move(child));
    m_children.clear();
    while (!pending.empty()) {
        // Its children are moved out first, so when this pointer goes out of scope the item's own
        // destructor finds an empty list.
        std::unique_ptr<OutlineItem> item = std::move(pending.back());
        pending.pop_back();
        for (auto &child : item->m_children)
            pending.push_back(std::move(child));
        item->m_children.clear();
    }
}

std::unique_ptr<OutlineItem> OutlineItem::itemWithDelegate(OutlineItemsController *delegate)
{
    return std::make_unique<OutlineItem>(delegate);
}

// --- structure ---

bool OutlineItem::insertChild(std::unique_ptr<OutlineItem> &&child, int index)
{
    if (!child)
        return false;
    Q_ASSERT_X(!child->m_parent, "OutlineItem::insertChild", "an item is in at most one child list");
    // Out-of-range indexes are clamped: -1 inserts first, and 10 in a list of 3 children appends
    // at position 3.
    const size_t position = index < 0 ? 0 : std::min(size_t(index), m_children.size());
    child->m_parent = this;
    // The child's selected count is added to this item's count and to every ancestor's.
    const int flagged = child->m_flagged;
    m_children.insert(m_children.begin() + qsizetype(position), std::move(child));
    propagateFlagged(flagged);
    invalidateRows();
    notifyAboutChanges();
    return true;
}

// index must name an existing child, and no change is reported here; removeChild derives the index
// from the child's own position and reports the change afterwards.
std::unique_ptr<OutlineItem> OutlineItem::detachChildAt(size_t index)
{
    std::unique_ptr<OutlineItem> child = std::move(m_children[index]);
    m_children.erase(m_children.begin() + qsizetype(index));
    child->m_parent = nullptr;
    // Removing a subtree takes its selected items out of every ancestor's count.
    propagateFlagged(-child->m_flagged);
    invalidateRows();
    return child;
}

std::unique_ptr<OutlineItem> OutlineItem::removeChild(OutlineItem *child)
{
    if (!child)
        return nullptr;
    // A child of another parent gives -1, so nothing is removed.
    const int index = child->m_parent == this ? child->indexInParent() : -1;
    if (index < 0)
        return nullptr;
    std::unique_ptr<OutlineItem> removed = detachChildAt(size_t(index));
    notifyAboutChanges();
    return removed;
}

std::unique_ptr<OutlineItem> OutlineItem::removeChildAtIndex(int index)
{
    if (index < 0 || index >= childCount())
        return nullptr;
    return removeChild(m_children[size_t(index)].get());
}

// Unlike insertChild, this neither clamps a position nor reports a change; copyFrom builds whole
// trees with it inside one bracket.
void OutlineItem::appendLoadedChild(std::unique_ptr<OutlineItem> child)
{
    child->m_parent = this;
    const int flagged = child->m_flagged;
    m_children.push_back(std::move(child));
    propagateFlagged(flagged);
    invalidateRows();
}

void OutlineItem::clearChildren()
{
    if (m_children.empty())
        return;
    // The counts are summed before clearing, because the children and their counts are gone
    // afterwards.
    int flagged = 0;
    for (const auto &child : m_children)
        flagged += child->m_flagged;
    m_children.clear(); // each child frees its own subtree iteratively
    propagateFlagged(-flagged);
    invalidateRows();
}

OutlineItem *OutlineItem::childAt(int index) const
{
    return index >= 0 && index < childCount() ? m_children[size_t(index)].get() : nullptr;
}

int OutlineItem::indexInParent() const
{
    if (!m_parent)
        return -1;
    const auto &siblings = m_parent->m_children;
    for (size_t i = 0; i < siblings.size(); ++i) {
        if (siblings[i].get() == this)
            return int(i);
    }
    return -1;
}

int OutlineItem::level() const
{
    int ancestors = 0;
    for (const OutlineItem *p = m_parent; p; p = p->m_parent)
        ++ancestors;
    // The top item has no parent and its children have one ancestor, so both give level 0;
    // grandchildren of the top item give 1.
    return std::max(0, ancestors - 1);
}

bool OutlineItem::isChildForItem(const OutlineItem *item) const
{
    if (!item)
        return false;
    // Only proper ancestors count: an item is not a child of itself.
    for (const OutlineItem *p = m_parent; p; p = p->m_parent) {
        if (p == item)
            return true;
    }
    return false;
}

void OutlineItem::setDelegate(OutlineItemsController *delegate)
{
    std::vector<OutlineItem *> pending{this};
    while (!pending.empty()) {
        OutlineItem *item = pending.back();
        pending.pop_back();
        item->m_delegate = delegate;
        // The row caches depend on the controller's hide-checked flag.
        item->m_rowsValid = false;
        for (const auto &child : item->m_children)
            pending.push_back(child.get());
    }
    invalidateRows();
}

void OutlineItem::invalidateRows()
{
    // Stale items always form an ancestor-closed set, so the walk may stop at the first stale
    // ancestor: everything above it is stale already.
    m_rowsValid = false;
    for (OutlineItem *item = m_parent; item && item->m_rowsValid; item = item->m_parent)
        item->m_rowsValid = false;
}

void OutlineItem::propagateFlagged(int delta)
{
    if (delta == 0)
        return;
    for (OutlineItem *item = this; item; item = item->m_parent)
        item->m_flagged += delta;
}

// --- fields ---

void OutlineItem::setTitle(const QString &title)
{
    // A null title and an empty title differ: setting "" over a null title still stores it and
    // reports a change.
    if (!m_title.isNull() && !title.isNull() && m_title == title)
        return;
    m_title = title;
    notifyAboutChanges();
}

void OutlineItem::setEvernoteID(const QString &identifier)
{
    // The call is skipped only for a non-empty identifier equal to the current text; an empty one
    // is always stored and reported.
    if (!identifier.isEmpty() && !m_id.isEmpty() && m_id.text() == identifier)
        return;
    m_id = ItemId::fromText(identifier);
    notifyAboutChanges();
}

void OutlineItem::setExpanded(bool expanded)
{
    if (m_expanded == expanded)
        return;
    m_expanded = expanded;
    // Like a structure change, a new expansion marks this item's rows and its ancestors' rows
    // stale.
    invalidateRows();
    notifyAboutChanges();
}

void OutlineItem::setChecked(CheckState state)
{
    if (state == m_checked)
        return;
    m_checkStateChanging = true;
    m_checked = state;
    invalidateRows();
    beginMultipleChanges();
    // A Mixed state set directly is not pushed down, and this item reports no change of its own
    // for it.
    if (state != CheckState::Mixed) {
        // Push the state down the subtree. A descendant that already holds it keeps its own
        // subtree as it is, exactly as a recursive push would stop there.
        std::vector<OutlineItem *> pending;
        for (const auto &child : m_children)
            pending.push_back(child.get());
        while (!pending.empty()) {
            OutlineItem *item = pending.back();
            pending.pop_back();
            if (item->m_checked == state)
                continue;
            item->m_checked = state;
            item->invalidateRows();
            item->notifyAboutChanges();
            for (const auto &child : item->m_children)
                pending.push_back(child.get());
        }
    }
    // The parent re-derives its mark from its children, and its ancestors do the same in turn, all
    // inside this item's bracket.
    if (m_parent)
        m_parent->updateCheckState();
    if (state != CheckState::Mixed)
        notifyAboutChanges();
    endMultipleChanges();
    m_checkStateChanging = false;
}

void OutlineItem::updateCheckState()
{
    // Walk up instead of recursing: each ancestor derives its state from its children until one
    // keeps its state. Every item whose state is being set is inside this chain, so the ancestor
    // in the middle of its own setChecked (checkStateChanging) stops the walk.
    std::vector<OutlineItem *> bracketed;
    for (OutlineItem *item = this; item; item = item->m_parent) {
        if (item->m_checkStateChanging || item->m_children.empty() || !item->m_parent)
            break;
        // Example: children Checked and Checked derive Checked, while Checked and Unchecked derive
        // Mixed. A childless item, or the top item (which has no parent), keeps its own mark and
        // ends the walk.
        const CheckState first = item->m_children.front()->m_checked;
        const bool allSame = std::all_of(item->m_children.begin(), item->m_children.end(),
                                         [first](const auto &child) { return child->m_checked == first; });
        const CheckState derived = allSame ? first : CheckState::Mixed;
        if (derived == item->m_checked)
            break;
        item->m_checked = derived;
        item->m_checkStateChanging = true;
        item->invalidateRows();
        item->beginMultipleChanges();
        bracketed.push_back(item);
        // A derived state other than Mixed is already held by every child: nothing to push down.
        if (derived != CheckState::Mixed)
            item->notifyAboutChanges();
    }
    // Close the brackets innermost first, as the nested calls would.
    for (auto it = bracketed.rbegin(); it != bracketed.rend(); ++it) {
        (*it)->endMultipleChanges();
        (*it)->m_checkStateChanging = false;
    }
}

// --- selection ---

void OutlineItem::setSelected(bool selected)
{
    beginMultipleChanges();
    // The walk is breadth-first: the list grows while it is walked, each item adding its children
    // behind it.
    std::vector<OutlineItem *> order{this};
    for (size_t i = 0; i < order.size(); ++i) {
        for (const auto &child : order[i]->m_children)
            order.push_back(child.get());
    }
    const int before = m_flagged;
    // Children come after their parents in `order`, so walking it backwards sums subtrees.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        OutlineItem *item = *it;
        item->m_selected = selected;
        // Each item's count is 1 if it is selected, plus its children's counts. Example: selecting
        // an item with two leaf children gives 1, 1 and 3.
        int flagged = selected ? 1 : 0;
        for (const auto &child : item->m_children)
            flagged += child->m_flagged;
        item->m_flagged = flagged;
    }
    // Only the difference travels up, so ancestors keep the counts from their other subtrees.
    if (m_parent)
        m_parent->propagateFlagged(m_flagged - before);
    endMultipleChanges();
}

bool OutlineItem::selected() const
{
    // An item also counts as selected when any of its ancestors is selected.
    for (const OutlineItem *item = this; item; item = item->m_parent) {
        if (item->m_selected)
            return true;
    }
    return false;
}

// --- notification ---

void OutlineItem::beginMultipleChanges()
{
    // Each begin also begins a bracket on the delegate, and each end ends one, so the two nest in
    // step.
    if (m_delegate)
        m_delegate->beginMultipleChanges();
    // Only the outermost begin clears the pending flags; nested brackets add to them.
    if (m_multipleChangesMode == 0) {
        m_wereChanges = false;
        m_wereStateChanges = false;
    }
    ++m_multipleChangesMode;
}

void OutlineItem::endMultipleChanges()
{
    if (m_delegate)
        m_delegate->endMultipleChanges();
    --m_multipleChangesMode;
    // The outermost end raises at most one change and one state change for the whole bracket.
    if (m_multipleChangesMode < 1)
        raisePending();
}

void OutlineItem::raisePending()
{
    const bool changes = m_wereChanges;
    const bool stateChanges = m_wereStateChanges;
    // The flags are cleared before the delegate is told, so any changes the delegate causes start
    // a fresh record.
    m_wereChanges = m_wereStateChanges = false;
    if (changes && m_delegate)
        m_delegate->outlineItemChanged(this);
    if (stateChanges && m_delegate)
        m_delegate->outlineItemStateChanged(this);
}

void OutlineItem::notifyAboutChanges()
{
    // While m_loading is set, changes are neither raised nor recorded for later.
    if (m_loading)
        return;
    if (m_multipleChangesMode >= 1)
        m_wereChanges = true;
    else if (m_delegate)
        m_delegate->outlineItemChanged(this);
}

void OutlineItem::notifyAboutStateChanges()
{
    if (m_loading)
        return;
    if (m_multipleChangesMode >= 1)
        m_wereStateChanges = true;
    else if (m_delegate)
        m_delegate->outlineItemStateChanged(this);
}

// --- copy, merge, storage ---

void OutlineItem::copyFrom(const OutlineItem *other)
{
    if (!other || other == this)
        return;
    beginMultipleChanges();
    // Each pending pair is a source item and the target that receives its fields. Children get
    // fresh items that hold this item's delegate and are filled in when their pair is popped.
    std::vector<std::pair<const OutlineItem *, OutlineItem *>> pending{{other, this}};
    clearChildren();
    while (!pending.empty()) {
        auto [source, target] = pending.back();
        pending.pop_back();
        target->m_title = source->m_title;
        // Identifiers are copied too, so each copied item shares its source's identity; selection
        // is not copied.
        target->m_id = source->m_id;
        target->m_checked = source->m_checked;
        target->m_expanded = source->m_expanded;
        target->invalidateRows();
        target->m_children.reserve(source->m_children.size());
        for (const auto &sourceChild : source->m_children) {
            auto copy = std::unique_ptr<OutlineItem>(new OutlineItem(m_delegate, NoIdentifier{}));
            pending.emplace_back(sourceChild.get(), copy.get());
            target->appendLoadedChild(std::move(copy));
        }
    }
    endMultipleChanges();
}

bool OutlineItem::mergeWith(const OutlineItem *with, OutlineItem *to) const
{
    if (!with || !to)
        return false;
    struct Triple {
        const OutlineItem *base;
        const OutlineItem *with;
        OutlineItem *to;
    };
    // this is the common ancestor, and each triple holds the item at the same path in each of the
    // three trees.
    std::vector<Triple> pending{{this, with, to}};
    while (!pending.empty()) {
        const Triple t = pending.back();
        pending.pop_back();

        const auto title = MergeRule::mergedText(t.base->m_title, t.with->m_title, t.to->m_title);
        // On the first conflict the merge stops and returns false; fields and items merged before
        // it stay changed in to.
        if (!title)
            return false;
        t.to->setTitle(*title);
        const auto id = MergeRule::merged(t.base->m_id, t.with->m_id, t.to->m_id);
        if (!id)
            return false;
        // An absent identifier gives null text, which fromText stores as absent again.
        t.to->setEvernoteID(id->text());
        const auto checked = MergeRule::merged(t.base->m_checked, t.with->m_checked, t.to->m_checked);
        if (!checked)
            return false;
        t.to->setChecked(*checked);
        const auto expanded = MergeRule::merged(t.base->m_expanded, t.with->m_expanded, t.to->m_expanded);
        if (!expanded)
            return false;
        t.to->setExpanded(*expanded);

        // Children are matched by position only, so differing child counts in any of the three
        // trees are a conflict.
        if (t.with->m_children.size() != t.to->m_children.size() || t.base->m_children.size() != t.with->m_children.size())
            return false;
        // Children in reverse so they are merged first to last, as the nested calls would.
        for (size_t i = t.base->m_children.size(); i-- > 0;)
            pending.push_back({t.base->m_children[i].get(), t.with->m_children[i].get(), t.to->m_children[i].get()});
    }
    return true;
}

void OutlineItem::writeSelf(XtEventSink &sink) const
{
    OutlineWriter(sink).writeItemFields(*this);
}

void OutlineItem::saveSelf(XtElement *element) const
{
    if (!element)
        return;
    // The builder fills element from the same events that writeSelf sends to any sink, so the
    // stored form and the element form share one writer.
    XtXMLBuilder builder(element);
    writeSelf(builder);
}

bool OutlineItem::loadSelf(const XtElement *element)
{
    if (!element)
        return false;
    // The element's events are replayed into a reader bound to this item, and the result is true
    // for any non-null element.
    OutlineReader reader = OutlineReader::intoItem(this);
    element->replay(reader);
    return true;
}
