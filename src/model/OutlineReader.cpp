/*
 * Builds an outline from a stream of start, text and end events, keeping a stack of frames that
 * each record what kind of element is open and which item it belongs to. The first element opens a
 * Controller or Item frame and marks its target as loading. Nested elements are classified by
 * their parent frame's kind, and new items are created and attached to the tree as soon as their
 * element starts. Field text collects in one shared buffer until the field ends. When an item
 * element ends it gets a generated identifier if none was read, and once the stack is empty no
 * further element is read.
 */
#include "model/OutlineReader.h"

#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "xml/XtReading.h"

#include <memory>

using XtReading::namesEqual;

// The factories pass null for one of the two; startElement reads the root as an outline when the
// controller is set, otherwise as the item.
OutlineReader::OutlineReader(OutlineItemsController *controller, OutlineItem *item)
    : m_controller(controller)
    , m_item(item)
{
}

OutlineReader::~OutlineReader() = default;
OutlineReader::OutlineReader(OutlineReader &&) noexcept = default;

OutlineReader OutlineReader::intoController(OutlineItemsController *controller)
{
    return OutlineReader(controller, nullptr);
}

OutlineReader OutlineReader::intoItem(OutlineItem *item)
{
    return OutlineReader(nullptr, item);
}

void OutlineReader::startElement(std::string_view name, std::span<const XtAttributeView>)
{
    // After the root element has closed, later elements in the same stream are ignored.
    if (m_finished)
        return;
    // The root element's name is not checked: only the factory that made this reader decides how
    // it is read.
    if (m_frames.empty()) {
        if (m_controller) {
            m_controller->m_loading = true;
            m_frames.push_back({Kind::Controller, nullptr});
        } else {
            m_item->m_loading = true;
            m_frames.push_back({Kind::Item, m_item});
        }
        return;
    }

    const Frame parent = m_frames.back();
    Kind kind = Kind::Skipped;
    OutlineItem *item = parent.item;
    switch (parent.kind) {
    case Kind::Controller:
        if (namesEqual(name, "HideCheckedItems")) {
            kind = Kind::HideChecked;
        } else if (namesEqual(name, "MainItem")) {
            // Created without an identifier and queued in m_unidentified until an EvernoteID field
            // or the item's end settles it; setMainItem replaces any earlier main item, so a
            // repeated MainItem wins.
            auto mainItem = std::unique_ptr<OutlineItem>(new OutlineItem(m_controller, OutlineItem::NoIdentifier{}));
            item = mainItem.get();
            item->m_loading = true;
            m_unidentified.push_back(item);
            m_controller->setMainItem(std::move(mainItem));
            kind = Kind::Item;
        }
        break;
    case Kind::Item:
        if (namesEqual(name, "Title"))
            kind = Kind::Title;
        else if (namesEqual(name, "EvernoteID"))
            kind = Kind::Identifier;
        else if (namesEqual(name, "Checked"))
            kind = Kind::Checked;
        else if (namesEqual(name, "Expanded"))
            kind = Kind::Expanded;
        else if (namesEqual(name, "ChildItems")) {
            kind = Kind::ChildItems;
            // A repeated ChildItems drops the children read by the earlier one.
            item->clearChildren();
        }
        break;
    case Kind::ChildItems:
        if (namesEqual(name, "ChildItem")) {
            // Appended at once, so its later fields write straight into the tree.
            auto child = std::unique_ptr<OutlineItem>(new OutlineItem(parent.item->m_delegate, OutlineItem::NoIdentifier{}));
            OutlineItem *raw = child.get();
            raw->m_loading = true;
            m_unidentified.push_back(raw);
            parent.item->appendLoadedChild(std::move(child));
            item = raw;
            kind = Kind::Item;
        }
        break;
    case Kind::Title:
    case Kind::Identifier:
    case Kind::Checked:
    case Kind::Expanded:
    case Kind::HideChecked:
    case Kind::Skipped:
        // A Skipped frame's children are Skipped too, so a whole unknown subtree is ignored.
        break; // elements inside a field or an unknown element are not read
    }
    // Only field frames reset the buffer; text arriving in several calls, such as "Shop" then
    // "ping", ends up as "Shopping".
    if (kind == Kind::Title || kind == Kind::Identifier || kind == Kind::Checked || kind == Kind::Expanded
        || kind == Kind::HideChecked) {
        m_text.clear();
        m_hasText = false;
    }
    m_frames.push_back({kind, item});
}

void OutlineReader::characters(std::string_view text)
{
    if (m_frames.empty())
        return;
    switch (m_frames.back().kind) {
    case Kind::Title:
    case Kind::Identifier:
    case Kind::Checked:
    case Kind::Expanded:
    case Kind::HideChecked:
        m_text.append(text);
        m_hasText = true;
        break;
    case Kind::Controller:
    case Kind::Item:
    case Kind::ChildItems:
    case Kind::Skipped:
        break;
    }
}

void OutlineReader::finishField(const Frame &frame)
{
    const std::string_view text = m_text;
    const bool missing = XtReading::isMissing(text, m_hasText);
    OutlineItem *item = frame.item;
    switch (frame.kind) {
    case Kind::Title:
        item->m_title = missing ? QString(u""_qs) : QString::fromUtf8(text.data(), qsizetype(text.size()));
        break;
    case Kind::Identifier:
        if (!missing) {
            item->m_id = ItemId::fromUtf8(text);
            // Entries are pushed when an item starts and popped when it is identified or finished,
            // so children opened earlier are already gone; the reloaded root item is never in the
            // list, so its identifier is set without touching it.
            if (!m_unidentified.empty() && m_unidentified.back() == item)
                m_unidentified.pop_back();
        }
        break;
    case Kind::Checked:
        if (!missing) {
            item->m_checked = CheckState(XtReading::intValue(text));
            // Check and expanded states change which rows show, so the item's cached row counts go
            // stale.
            item->invalidateRows();
        }
        break;
    case Kind::Expanded:
        if (!missing) {
            item->m_expanded = XtReading::boolValue(text);
            item->invalidateRows();
        }
        break;
    case Kind::HideChecked:
        if (!missing) {
            m_controller->m_hideCheckedItems = XtReading::boolValue(text);
            // The hide flag can change the rows of every item, so every cache goes stale.
            m_controller->m_rows.invalidateAll();
        }
        break;
    case Kind::Controller:
    case Kind::Item:
    case Kind::ChildItems:
    case Kind::Skipped:
        break;
    }
}

void OutlineReader::finishItem(OutlineItem *item)
{
    // An item read without an identifier keeps a fresh one; generating it only now spares a
    // random identifier for every item that has its own stored.
    if (!m_unidentified.empty() && m_unidentified.back() == item) {
        item->m_id = ItemId::generate();
        m_unidentified.pop_back();
    }
    item->m_loading = false;
}

void OutlineReader::endElement(std::string_view)
{
    if (m_frames.empty())
        return;
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    switch (frame.kind) {
    case Kind::Item:
        if (frame.item == m_item)
            m_item->m_loading = false; // the item being reloaded keeps its identifier
        else
            finishItem(frame.item);
        break;
    case Kind::Controller:
        m_controller->m_loading = false;
        break;
    default:
        // Field kinds store their text; a Skipped frame also arrives here and changes nothing.
        finishField(frame);
        break;
    }
    if (m_frames.empty())
        m_finished = true;
}

void OutlineReader::closeOpenElements()
{
    // Each call pops one frame as if its end tag had arrived, so open items are identified and
    // stop loading, and a cut-off field keeps whatever text it received.
    while (!m_frames.empty())
        endElement({});
}
