/*
 * Turns an outline into ENML for a linked note and turns a note's ENML back into outline items. On
 * the writing side, `fromOutline` builds the note body and `digestOf` fingerprints it. On the
 * reading side, `parse` finds the list, `itemsFromList` builds fresh items from it and reuses the
 * expanded states of `reference`, and `sameOutline` compares those items with the local ones. The
 * readers walk with explicit stacks, so the outline's depth never reaches the call stack.
 */
#include "noteservice/NoteContent.h"

#include "model/OutlineItem.h"
#include "noteservice/ViewableContentFormatter.h"
#include "xml/XtElement.h"
#include "xml/XtReading.h"

#include <QCryptographicHash>
#include <QHash>

#include <utility>
#include <vector>

namespace {

// "(null)" and an absent text read as "".
QString presentText(const QString &text)
{
    return XtReading::isMissing(text) ? QString(u""_qs) : text;
}

QString withoutLineFeeds(QString text)
{
    // Only LF is removed: "a\r\nb" becomes "a\rb".
    return text.remove(u'\n');
}

} // namespace

namespace NoteContent {

QString fromOutline(const OutlineItem *mainItem, bool showCheckboxes)
{
    // The envelope is one line; the DTD's URL sits between the quotes of the SYSTEM identifier.
    QString content = u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM \""_qs;
    content += QLatin1String(enmlDTD);
    content += u"\"><en-note>";
    if (mainItem) {
        ViewableContentFormatter formatter;
        formatter.setXmlFormat(true);
        formatter.setShowCheckboxes(showCheckboxes);
        // Only the main item's children are rendered, never the main item itself. Checked items
        // stay in, because a new formatter leaves hideCheckedItems off.
        content += formatter.contentFromItems(mainItem->childItems());
    }
    content += u"</en-note>";
    return content;
}

QString digestOf(const QString &content)
{
    // Lowercase hex of SHA-256 over the UTF-8 bytes, always 64 characters, so the same text gives
    // the same digest on every run.
    return QString::fromLatin1(QCryptographicHash::hash(content.toUtf8(), QCryptographicHash::Sha256).toHex());
}

Parsed parse(const QString &content)
{
    // `list` stays null unless every check below passes, so callers test only `list`.
    Parsed parsed{XtDocument::documentWithXMLString(content), nullptr};
    const XtElement *root = parsed.document.rootElement();
    // wellFormed is tested before the root's name is read; a wrong root such as <html> leaves
    // `list` null even if it holds a <ul>.
    if (parsed.document.wellFormed() && root && XtReading::namesEqual(root->name(), "en-note"))
        parsed.list = findUlElementInElement(root);
    return parsed;
}

std::unique_ptr<OutlineItem> itemsFromList(const XtElement *list, const OutlineItem &reference)
{
    // The expanded state of the document's items by identifier, the first in pre-order winning.
    QHash<QString, bool> expandedById;
    {
        // Children are pushed in reverse so the first child is popped next, which gives pre-order.
        std::vector<const OutlineItem *> pending{&reference};
        while (!pending.empty()) {
            const OutlineItem *item = pending.back();
            pending.pop_back();
            if (!item->itemId().isEmpty()) {
                const QString id = item->evernoteID();
                // An identifier seen again later keeps the state recorded first.
                if (!expandedById.contains(id))
                    expandedById.insert(id, item->expanded());
            }
            for (auto it = item->childItems().rbegin(); it != item->childItems().rend(); ++it)
                pending.push_back(it->get());
        }
    }

    auto mainItem = OutlineItem::itemWithDelegate(nullptr);
    // Each frame loads one list into one parent; an entry's own lists are loaded, in order, before
    // its parent's next entry. No recursion: a note may nest deeply.
    struct Frame {
        OutlineItem *parent;
        const XtElement *list;
        size_t next;
    };
    // The first frame reads the found list into the new main item.
    std::vector<Frame> pending{{mainItem.get(), list, 0}};
    while (!pending.empty()) {
        Frame &frame = pending.back();
        const auto &entries = frame.list->childElements();
        // An exhausted list pops its frame, and the walk resumes the parent list at its saved
        // `next`.
        if (frame.next >= entries.size()) {
            pending.pop_back();
            continue;
        }
        // `next` advances before any push, so the frame resumes after this entry once the nested
        // lists are done.
        const XtElement *entry = entries[frame.next++].get();
        // Other nodes are skipped without making an item.
        if (entry->name().isEmpty() || !XtReading::namesEqual(entry->name(), "li"))
            continue; // text runs, <div>, <en-todo> at list level
        auto item = OutlineItem::itemWithDelegate(nullptr);
        item->setTitle(withoutLineFeeds(presentText(entry->value())));
        // A missing value attribute gives "", and an empty identifier never takes an expanded
        // state.
        const QString id = presentText(entry->valueForAttributeNamed(u"value"_qs));
        item->setEvernoteID(id);
        if (auto known = expandedById.constFind(id); !id.isEmpty() && known != expandedById.constEnd())
            item->setExpanded(known.value());
        std::vector<const XtElement *> lists;
        bool checkSet = false;
        for (const auto &child : entry->childElements()) {
            if (!checkSet && XtReading::namesEqual(child->name(), "en-todo")) {
                const QString checked = child->valueForAttributeNamed(u"checked"_qs);
                // checked="TRUE" gives Checked; checked="yes", an empty value or no attribute
                // gives Unchecked.
                item->setChecked(!checked.isEmpty() && checked.compare(u"true"_qs, Qt::CaseInsensitive) == 0
                                     ? CheckState::Checked
                                     : CheckState::Unchecked);
                checkSet = true;
            } else if (XtReading::namesEqual(child->name(), "ul")) {
                lists.push_back(child.get());
            }
        }
        OutlineItem *added = item.get();
        // Appending at childCount() keeps the note's order.
        frame.parent->insertChild(std::move(item), frame.parent->childCount());
        // Pushing invalidates `frame`; the first list ends up on top.
        for (auto it = lists.rbegin(); it != lists.rend(); ++it)
            pending.push_back({added, *it, 0});
    }
    return mainItem;
}

bool sameOutline(const OutlineItem *fromNote, const OutlineItem *local)
{
    // The two roots themselves are compared only through their children; their own titles and
    // identifiers are never looked at.
    std::vector<std::pair<const OutlineItem *, const OutlineItem *>> pending{{fromNote, local}};
    while (!pending.empty()) {
        const auto [a, b] = pending.back();
        pending.pop_back();
        // A difference in child count at any level ends the walk at once.
        if (a->childCount() != b->childCount())
            return false;
        for (int i = 0; i < a->childCount(); ++i) {
            const OutlineItem *x = a->childAt(i);
            const OutlineItem *y = b->childAt(i);
            // The local title loses its line feeds first because the note's titles lost theirs on
            // reading: local "a\nb" matches "ab". Checked is compared as a yes/no, so Mixed
            // matches Unchecked.
            if (x->title() != withoutLineFeeds(y->title()) || x->evernoteID() != y->evernoteID()
                || (x->checked() == CheckState::Checked) != (y->checked() == CheckState::Checked))
                return false;
            pending.emplace_back(x, y);
        }
    }
    return true;
}

const XtElement *findUlElementInElement(const XtElement *element)
{
    if (!element)
        return nullptr;
    // Pre-order over the descendants, without recursion (a note may nest deeply).
    std::vector<const XtElement *> pending;
    // The element itself is never tested, only what lies below it.
    for (auto it = element->childElements().rbegin(); it != element->childElements().rend(); ++it)
        pending.push_back(it->get());
    while (!pending.empty()) {
        const XtElement *next = pending.back();
        pending.pop_back();
        if (XtReading::namesEqual(next->name(), "ul"))
            return next;
        for (auto it = next->childElements().rbegin(); it != next->childElements().rend(); ++it)
            pending.push_back(it->get());
    }
    return nullptr;
}

} // namespace NoteContent
