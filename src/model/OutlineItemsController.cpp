/*
 * Owns the main item of an outline tree and translates between items, paths and visible row
 * indexes. A path lists child indexes from the main item down, so {1,0} is the first child of the
 * second top-level item; rows come from m_rows, which depends on expansion and on the hide-checked
 * setting. Edits go through insertItem and removeItem, which place items and raise a change. Items
 * report their own edits through outlineItemChanged and outlineItemStateChanged, and a counted
 * begin/end bracket folds every report into at most one of each kind. The delegate receives those
 * reports at the outermost close. Storage runs through OutlineWriter and OutlineReader, either
 * into an element tree or as writer events.
 */
#include "model/OutlineItemsController.h"

#include "model/MergeRule.h"
#include "model/OutlineItemsControllerDelegate.h"
#include "model/OutlineReader.h"
#include "model/OutlineWriter.h"
#include "xml/XtElement.h"
#include "xml/XtXMLBuilder.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Opens a change bracket for the lifetime of a scope, so an early return cannot leave one open.
class MultipleChanges
{
public:
    explicit MultipleChanges(OutlineItemsController *controller)
        : m_controller(controller)
    {
        m_controller->beginMultipleChanges();
    }
    // Runs on every exit from the scope; when it closes the outermost bracket, the pending reports
    // reach the delegate here.
    ~MultipleChanges() { m_controller->endMultipleChanges(); }
    MultipleChanges(const MultipleChanges &) = delete;
    MultipleChanges &operator=(const MultipleChanges &) = delete;

private:
    OutlineItemsController *m_controller;
};

// The path must not be empty; every caller either checks its size first or passes one of at least
// two entries. Example: {2,0,3} gives {2,0}.
ItemPath parentPath(const ItemPath &path)
{
    return ItemPath(path.begin(), path.end() - 1);
}

} // namespace

OutlineItemsController::OutlineItemsController(OutlineItemsControllerDelegate *delegate)
    : m_mainItem(std::make_unique<OutlineItem>(this))
    , m_delegate(delegate)
    , m_rows(*this)
{
}

OutlineItemsController::~OutlineItemsController() = default;

// Unlike replaceAllItemsWith, this neither sets the delegate over the new tree nor raises a
// change. The item must not be null, because other methods dereference m_mainItem without a check.
void OutlineItemsController::setMainItem(std::unique_ptr<OutlineItem> item)
{
    m_mainItem = std::move(item);
}

void OutlineItemsController::setHideCheckedItems(bool hide)
{
    // Nothing happens when the setting is unchanged. Otherwise every cached row goes stale,
    // because hiding checked items changes which rows exist.
    if (m_hideCheckedItems == hide)
        return;
    m_hideCheckedItems = hide;
    m_rows.invalidateAll();
    notifyAboutChanges();
}

// --- tree access and conversion ---

OutlineItem *OutlineItemsController::itemAtPath(const ItemPath &path) const
{
    // An empty path names no item, so the main item itself cannot be reached by path; an index out
    // of range at any depth gives nullptr.
    if (path.empty())
        return nullptr;
    OutlineItem *item = m_mainItem.get();
    for (int entry : path) {
        item = item->childAt(entry);
        if (!item)
            return nullptr;
    }
    return item;
}

ItemPath OutlineItemsController::pathForItem(const OutlineItem *item) const
{
    ItemPath path;
    if (!item)
        return path;
    const OutlineItem *current = item;
    while (current->parent()) {
        path.push_back(current->indexInParent());
        current = current->parent();
    }
    // The walk up ended at a root other than the main item, so the item is detached or in another
    // tree. The main item itself also yields an empty path, because it has no parent.
    if (current != m_mainItem.get())
        return {};
    std::reverse(path.begin(), path.end());
    return path;
}

int OutlineItemsController::itemsCount() const
{
    int count = 0;
    // Uses an explicit stack instead of recursion so that very deep trees cannot exhaust the call
    // stack. The main item adds its children but is not counted itself.
    std::vector<const OutlineItem *> pending{m_mainItem.get()};
    while (!pending.empty()) {
        const OutlineItem *item = pending.back();
        pending.pop_back();
        count += item->childCount();
        for (const auto &child : item->childItems())
            pending.push_back(child.get());
    }
    return count;
}

OutlineItem *OutlineItemsController::itemAtIndex(int index) const
{
    if (index < 0)
        return nullptr;
    std::vector<OutlineItem *> pending;
    // Children are pushed in reverse so that the first child is popped first, which gives preorder
    // over every item whatever its expansion. Example: for A(A1,A2),B, index 2 is A2 and index 3
    // is B.
    for (auto it = m_mainItem->childItems().rbegin(); it != m_mainItem->childItems().rend(); ++it)
        pending.push_back(it->get());
    while (!pending.empty()) {
        OutlineItem *item = pending.back();
        pending.pop_back();
        if (index-- == 0)
            return item;
        for (auto it = item->childItems().rbegin(); it != item->childItems().rend(); ++it)
            pending.push_back(it->get());
    }
    return nullptr;
}

int OutlineItemsController::visibleItemsCount() const
{
    return m_rows.count();
}

OutlineItem *OutlineItemsController::visibleItemAtIndex(int index) const
{
    return m_rows.itemAt(index);
}

std::vector<OutlineItem *> OutlineItemsController::visibleItems() const
{
    return m_rows.all();
}

ItemPath OutlineItemsController::visibleIndexToPath(int index) const
{
    const int count = visibleItemsCount();
    // One past the last row is allowed and names the place after it. Example: with 5 rows and row
    // 4 at {2,1}, index 5 gives {2,2}.
    if (index < 0 || index > count)
        return {};
    if (index < count)
        return pathForItem(visibleItemAtIndex(index));
    // Reached only when there are no rows at all.
    if (index == 0)
        return {0};
    return increaseLastPathComponentAt(1, pathForItem(visibleItemAtIndex(count - 1)));
}

int OutlineItemsController::pathToVisibleIndex(const ItemPath &path) const
{
    return m_rows.indexOf(path);
}

bool OutlineItemsController::containsItem(const OutlineItem *item) const
{
    // True only for proper descendants of the main item, so the main item itself gives false.
    return item && item->isChildForItem(m_mainItem.get());
}

OutlineItem *OutlineItemsController::itemByEvernoteID(const QString &identifier) const
{
    if (identifier.isEmpty())
        return nullptr;
    const ItemId wanted = ItemId::fromText(identifier);
    std::vector<OutlineItem *> pending{m_mainItem.get()};
    while (!pending.empty()) {
        OutlineItem *item = pending.back();
        pending.pop_back();
        // Items with an empty identifier never match. The search runs in preorder from the main
        // item and returns the first match.
        if (!item->itemId().isEmpty() && item->itemId() == wanted)
            return item;
        for (auto it = item->childItems().rbegin(); it != item->childItems().rend(); ++it)
            pending.push_back(it->get());
    }
    return nullptr;
}

ItemPath OutlineItemsController::increaseLastPathComponentAt(int amount, const ItemPath &path)
{
    // There is no range check, and the amount may be negative. Example: {1,4} with 1 gives {1,5},
    // and with -1 gives {1,3}.
    if (path.empty())
        return {};
    ItemPath result = path;
    result.back() += amount;
    return result;
}

// --- editing ---

bool OutlineItemsController::insertItem(std::unique_ptr<OutlineItem> &&item, const ItemPath &path)
{
    // The last path entry is the index among the parent's children, and insertChild clamps it. On
    // false the caller's pointer still owns the item, although its delegate may already have been
    // changed.
    if (!item || path.empty())
        return false;
    OutlineItem *parent = path.size() == 1 ? m_mainItem.get() : itemAtPath(parentPath(path));
    if (!parent)
        return false;
    // Every item of one tree has this controller as delegate, so an item moved within the tree
    // needs no walk over its subtree.
    if (item->delegate() != this)
        item->setDelegate(this);
    if (!parent->insertChild(std::move(item), path.back()))
        return false;
    notifyAboutChanges();
    return true;
}

OutlineItem *OutlineItemsController::addItem(const QString &title, const ItemPath &path)
{
    auto item = std::make_unique<OutlineItem>(this);
    // The title is set directly so that no change is raised before the item is in the tree. The
    // returned pointer is owned by the tree, or it is nullptr on failure.
    item->m_title = title;
    OutlineItem *raw = item.get();
    return insertItem(std::move(item), path) ? raw : nullptr;
}

OutlineItem *OutlineItemsController::addNewItem()
{
    // The new item has an empty title and goes where buildNewItemInsertPath puts it.
    return addItem(QString(u""_qs), buildNewItemInsertPath());
}

std::unique_ptr<OutlineItem> OutlineItemsController::removeItemAtPath(const ItemPath &path)
{
    OutlineItem *item = itemAtPath(path);
    return item ? removeItem(item) : nullptr;
}

std::unique_ptr<OutlineItem> OutlineItemsController::removeItem(OutlineItem *item)
{
    // The main item has no parent and so can never be removed. The caller receives ownership of
    // the detached subtree.
    if (!item || !item->parent())
        return nullptr;
    std::unique_ptr<OutlineItem> removed = item->parent()->removeChild(item);
    notifyAboutChanges();
    return removed;
}

bool OutlineItemsController::moveItemsAtPathsToPath(const std::vector<ItemPath> &paths, const ItemPath &target)
{
    // Every path and the target are read in the tree as it stands before the move, which is why
    // placeholders are used below.
    if (paths.empty() || target.empty())
        return false;

    // The target's parent must be a place that stays in the tree: moving items into themselves
    // (or into a place that does not exist) would hand them to a placeholder that is thrown away.
    const OutlineItem *targetParent = target.size() == 1 ? m_mainItem.get() : itemAtPath(parentPath(target));
    if (!targetParent)
        return false;
    // This refuses to move an item into itself or into one of its own descendants.
    for (const ItemPath &path : paths) {
        const OutlineItem *item = itemAtPath(path);
        if (item && (item == targetParent || targetParent->isChildForItem(item)))
            return false;
    }

    // All the removals, insertions and placeholder drops below fold into a single change report.
    MultipleChanges bracket(this);
    // Take the items out, leaving a placeholder in each place so that the target and the later
    // paths keep meaning what they meant before the move.
    std::vector<std::unique_ptr<OutlineItem>> moved;
    std::vector<OutlineItem *> placeholders;
    for (const ItemPath &path : paths) {
        OutlineItem *item = itemAtPath(path);
        // A path inside an item already taken out now points into a childless placeholder and
        // resolves to nothing. In that case the item travels with its ancestor, but only when the
        // ancestor's path came earlier.
        if (!item || !item->parent())
            continue;
        OutlineItem *parent = item->parent();
        const int index = path.back();
        moved.push_back(parent->removeChild(item));
        auto placeholder = std::unique_ptr<OutlineItem>(new OutlineItem(this, OutlineItem::NoIdentifier{}));
        placeholders.push_back(placeholder.get());
        parent->insertChild(std::move(placeholder), index);
    }
    // The moved items go to the target, target+1 and so on, in the order of `paths`. Example:
    // paths {0} and {2} with target {4} put them at {4} and {5}, ahead of whatever stood at {4}.
    for (size_t k = 0; k < moved.size(); ++k) {
        const bool inserted = insertItem(std::move(moved[k]), increaseLastPathComponentAt(int(k), target));
        Q_ASSERT_X(inserted, "moveItemsAtPathsToPath", "the target parent was checked before the move");
        (void)inserted;
    }
    // Dropping the placeholders destroys them and closes the gaps, leaving the moved items after
    // the rows that preceded the target.
    for (OutlineItem *placeholder : placeholders) {
        if (placeholder->parent())
            placeholder->parent()->removeChild(placeholder);
    }
    return true;
}

bool OutlineItemsController::moveItemsAtPathsToLevel(const std::vector<ItemPath> &paths, int level)
{
    if (paths.empty() || level < 0)
        return false;
    // The requested level must be available exactly, not merely the nearest one, and it is judged
    // only by the first path.
    if (nearestAvailableLevelToLevel(level, paths.front()) != level)
        return false;
    const ItemPath target = pathForItemAtPath(paths.front(), level);
    if (target.empty())
        return false;
    return moveItemsAtPathsToPath(paths, target);
}

void OutlineItemsController::replaceAllItemsWith(std::unique_ptr<OutlineItem> mainItem)
{
    if (!mainItem)
        return;
    // The delegate is set over the whole new subtree before it becomes the tree, and the old tree
    // is destroyed.
    mainItem->setDelegate(this);
    m_mainItem = std::move(mainItem);
    notifyAboutChanges();
}

// --- levels and targets ---

ItemPath OutlineItemsController::buildNewItemInsertPath() const
{
    // Without a selection, the new item is appended to the top level.
    ItemPath path{m_mainItem->childCount()};
    const std::vector<int> tops = topVisibleSelectedIndexes();
    if (tops.empty())
        return path;
    const OutlineItem *item = visibleItemAtIndex(tops.back());
    const ItemPath itemPath = pathForItem(item);
    if (!item || itemPath.empty())
        return path;
    // An expanded group receives the new item as its first child; any other item receives it as
    // the next sibling. Example: a selected leaf at {1,2} gives {1,3}.
    if (item->isGroup() && item->expanded()) {
        ItemPath firstChild = itemPath;
        firstChild.push_back(0);
        return firstChild;
    }
    return increaseLastPathComponentAt(1, itemPath);
}

std::vector<int> OutlineItemsController::availableLevelsForItemAtPath(const ItemPath &path) const
{
    if (path.empty())
        return {};
    const int level = int(path.size()) - 1;
    int deepest = level;
    // A first child cannot go deeper than it is, since it has no earlier sibling to join.
    if (path.back() != 0) {
        // The row that would stand directly above the item after a move.
        const OutlineItem *above = itemAtPath(increaseLastPathComponentAt(-1, path));
        int aboveLevel = level;
        // Descends the last children of expanded groups, which mirrors the row that is shown
        // directly above the item.
        while (above && above->isGroup() && above->expanded()) {
            above = above->childItems().back().get();
            ++aboveLevel;
        }
        // A leaf above lets the item become its child, one level deeper. A collapsed group above
        // allows no deeper than itself. Example: for {2}, with {1} a leaf, the levels are {0,1}.
        if (above)
            deepest = above->isGroup() ? aboveLevel : aboveLevel + 1;
    }
    std::vector<int> levels;
    for (int l = 0; l <= std::max(level, deepest); ++l)
        levels.push_back(l);
    return levels;
}

int OutlineItemsController::nearestAvailableLevelToLevel(int level, const ItemPath &path) const
{
    if (level < 0 || path.empty())
        return -1;
    const int current = int(path.size()) - 1;
    if (level == current)
        return current;
    int best = current;
    for (int available : availableLevelsForItemAtPath(path)) {
        // The available levels form a contiguous range from 0, so this picks the nearer end.
        // Example: current 1, levels {0,1,2}, asked 5 gives 2. Bad input gives -1.
        if (std::abs(available - level) < std::abs(best - level))
            best = available;
    }
    return best;
}

ItemPath OutlineItemsController::pathForItemAtPath(const ItemPath &path, int level) const
{
    if (path.empty() || level < 0)
        return {};
    const int current = int(path.size()) - 1;
    if (level == current)
        return path;
    // Going deeper makes the item the last descendant at `level` of its previous sibling, so a
    // first child cannot go deeper.
    if (level > current) {
        if (path.back() == 0)
            return {};
        ItemPath result = increaseLastPathComponentAt(-1, path);
        while (int(result.size()) - 1 < level) {
            const OutlineItem *item = itemAtPath(result);
            if (!item)
                return {};
            // A childless item pushes -1. Above the final level, itemAtPath rejects that and the
            // result is empty; at the final level the +1 turns it into 0. Example: {2} to level 1
            // with {1} holding 3 children gives {1,3}.
            result.push_back(item->childCount() - 1);
        }
        return increaseLastPathComponentAt(1, result);
    }
    // Going shallower puts the item right after its ancestor at that level. Example: {1,3,0} to
    // level 0 gives {2}.
    ItemPath ancestor(path.begin(), path.begin() + level + 1);
    return increaseLastPathComponentAt(1, ancestor);
}

ItemPath OutlineItemsController::pathForVisibleItems(const std::vector<int> &visibleIndexes, int offset, int keepLevel) const
{
    if (visibleIndexes.empty() || offset == 0 || keepLevel < 0)
        return {};
    const std::vector<int> tops = filterTopVisibleIndexes(visibleIndexes);
    if (tops.empty())
        return {};
    int destination = tops.front() + offset;
    // Moving down skips over the moved rows themselves. Example: rows 3 and 4 with offset 1 give
    // destination 6, which means before row 6 and so after row 5.
    if (offset > 0)
        destination += int(visibleIndexes.size());
    if (destination < 0 || destination > visibleItemsCount())
        return {};
    const ItemPath atDestination = visibleIndexToPath(destination);
    if (atDestination.empty())
        return {};
    const int destinationLevel = int(atDestination.size()) - 1;
    // Row 0 keeps its own level, because there is no row above it that the item could join.
    if (destinationLevel == keepLevel || destination == 0)
        return atDestination;

    if (destinationLevel < keepLevel) {
        // Shallower than wanted: go in after the row above, as deep as it allows.
        const ItemPath above = visibleIndexToPath(destination - 1);
        // Only a row above that is deeper than the destination lets the item sit deeper.
        if (above.size() <= atDestination.size())
            return atDestination;
        ItemPath result = increaseLastPathComponentAt(1, above);
        // Each pop moves one level out and steps past the subtree just left. Example: above
        // {1,2,4} with keepLevel 1 gives {1,2,5} and then {1,3}.
        while (int(result.size()) - 1 > keepLevel && result.size() >= 2) {
            result.pop_back();
            result.back() += 1;
        }
        return result;
    }

    // Deeper than wanted: climb out of lists whose end the position is, never past an item, so
    // the visible order of the rows stays as it is.
    ItemPath result = atDestination;
    while (int(result.size()) - 1 != keepLevel && result.size() >= 2) {
        const ItemPath parent = parentPath(result);
        const OutlineItem *parentItem = itemAtPath(parent);
        // Only a position past a parent's last child can climb, and an existing row never is one,
        // so this applies only when the destination is the end of the rows.
        if (!parentItem || result.back() != parentItem->childCount())
            break;
        result = increaseLastPathComponentAt(1, parent);
    }
    return result;
}

// --- selection ---

std::vector<int> OutlineItemsController::visibleSelectedItemIndexes() const
{
    return m_rows.selectedIndexes(false);
}

std::vector<int> OutlineItemsController::topVisibleSelectedIndexes() const
{
    return m_rows.selectedIndexes(true);
}

std::vector<int> OutlineItemsController::filterTopVisibleIndexes(const std::vector<int> &indexes) const
{
    std::vector<int> result;
    for (int index : indexes) {
        const OutlineItem *item = visibleItemAtIndex(index);
        // Drops invalid rows and rows inside a selected subtree, since selected() also reports an
        // ancestor's flag.
        if (item && !(item->parent() && item->parent()->selected()))
            result.push_back(index);
    }
    return result;
}

void OutlineItemsController::selectVisibleItemAtIndex(int index)
{
    // The selection covers the item and all its descendants, and an index that names no row is
    // ignored.
    if (OutlineItem *item = visibleItemAtIndex(index))
        item->setSelected(true);
}

void OutlineItemsController::deselectAllItems()
{
    MultipleChanges bracket(this);
    // Each top-level subtree is cleared, while the main item's own flag is left as it is.
    for (const auto &child : m_mainItem->childItems())
        child->setSelected(false);
}

// --- notification ---

void OutlineItemsController::beginMultipleChanges()
{
    // Opening the outermost bracket forgets any earlier pending flags.
    if (m_multipleChangesMode == 0) {
        m_wereChanges = false;
        m_wereStateChanges = false;
    }
    ++m_multipleChangesMode;
}

void OutlineItemsController::endMultipleChanges()
{
    --m_multipleChangesMode;
    // The reports are raised when the count drops below 1, that is, at the outermost close.
    if (m_multipleChangesMode < 1)
        raisePending();
}

void OutlineItemsController::raisePending()
{
    const bool changes = m_wereChanges;
    const bool stateChanges = m_wereStateChanges;
    // The flags are cleared before the delegate is called, so a delegate that reports again is not
    // answered with the same report twice. Changes are reported before state changes.
    m_wereChanges = m_wereStateChanges = false;
    if (changes && m_delegate)
        m_delegate->outlineItemsChanged();
    if (stateChanges && m_delegate)
        m_delegate->outlineItemsStateChanged();
}

void OutlineItemsController::notifyAboutChanges()
{
    // While loading, reports are dropped rather than deferred.
    if (m_loading)
        return;
    if (m_multipleChangesMode >= 1)
        m_wereChanges = true;
    else if (m_delegate)
        m_delegate->outlineItemsChanged();
}

void OutlineItemsController::notifyAboutStateChanges()
{
    if (m_loading)
        return;
    if (m_multipleChangesMode >= 1)
        m_wereStateChanges = true;
    else if (m_delegate)
        m_delegate->outlineItemsStateChanged();
}

void OutlineItemsController::outlineItemChanged(OutlineItem *)
{
    // Every item of the tree reports through here, so the item argument is not needed and all
    // reports become one controller-level report.
    notifyAboutChanges();
}

void OutlineItemsController::outlineItemStateChanged(OutlineItem *)
{
    notifyAboutStateChanges();
}

// --- copy, merge, storage ---

void OutlineItemsController::copyFrom(const OutlineItemsController *other)
{
    // A null source or a copy from itself is ignored. The old tree is destroyed and replaced by a
    // fresh main item holding a deep copy.
    if (!other || other == this)
        return;
    MultipleChanges bracket(this);
    setHideCheckedItems(other->m_hideCheckedItems);
    m_mainItem = std::unique_ptr<OutlineItem>(new OutlineItem(this, OutlineItem::NoIdentifier{}));
    m_mainItem->copyFrom(other->m_mainItem.get());
}

bool OutlineItemsController::mergeWith(const OutlineItemsController *with, OutlineItemsController *to) const
{
    if (!with || !to)
        return false;
    const auto hide = MergeRule::merged(m_hideCheckedItems, with->m_hideCheckedItems, to->m_hideCheckedItems);
    // This object's setting is the common ancestor. An empty result means the two edits conflict,
    // and then `to` is left unchanged before any item is merged.
    if (!hide)
        return false;
    to->setHideCheckedItems(*hide);
    return m_mainItem->mergeWith(with->m_mainItem.get(), to->m_mainItem.get());
}

void OutlineItemsController::writeSelf(XtEventSink &sink) const
{
    OutlineWriter(sink).writeController(*this);
}

void OutlineItemsController::saveSelf(XtElement *element) const
{
    if (!element)
        return;
    // The builder turns writer events into child elements, so this output goes through the same
    // writer as document files.
    XtXMLBuilder builder(element);
    writeSelf(builder);
}

bool OutlineItemsController::loadSelf(const XtElement *element)
{
    if (!element)
        return false;
    OutlineReader reader = OutlineReader::intoController(this);
    // The element's content is replayed as events into a reader bound to this controller. The
    // result is true for any non-null element, whatever it contains.
    element->replay(reader);
    return true;
}
