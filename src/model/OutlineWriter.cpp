/*
 * Turns an outline into start, text and end events on a sink. Each item becomes four leaf fields
 * followed by an open ChildItems element, which stays open until the item's children are written.
 * writeItemFields walks the tree with an explicit stack of item and next-child frames, while the
 * begin and end calls let a caller drive the same sequence by hand. Titles are encoded to UTF-8 in
 * one reused buffer and identifiers in another.
 */
#include "model/OutlineWriter.h"

#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "xml/XtEventSink.h"

#include <charconv>
#include <vector>

namespace {
constexpr std::string_view childItemsName = "ChildItems";
constexpr std::string_view childItemName = "ChildItem";
} // namespace

OutlineWriter::OutlineWriter(XtEventSink &sink)
    : m_sink(sink)
    , m_encoder(QStringEncoder::Utf8, QStringConverter::Flag::Stateless)
{
}

void OutlineWriter::leaf(std::string_view name, std::string_view text)
{
    m_sink.startElement(name, {});
    m_sink.characters(text);
    m_sink.endElement(name);
}

void OutlineWriter::startFields(const OutlineItem &item)
{
    // Title: converted into a reused buffer; an absent or empty title is written "(null)" by the
    // writer's empty-value rule.
    const QString &title = item.title();
    // requiredSpace gives an upper bound; appendToBuffer returns the real end, and the view is cut
    // there.
    m_title.resize(size_t(m_encoder.requiredSpace(title.size())));
    char *end = m_encoder.appendToBuffer(m_title.data(), title);
    startFields(std::string_view(m_title.data(), size_t(end - m_title.data())), item.itemId(), item.checked(), item.expanded());
}

void OutlineWriter::startFields(std::string_view titleUtf8, const ItemId &id, CheckState checked, bool expanded)
{
    leaf("Title", titleUtf8);
    m_buffer.clear();
    id.appendUtf8(m_buffer);
    leaf("EvernoteID", m_buffer);
    // Any int's decimal form fits in 16 characters, so to_chars cannot run out of room.
    char number[16];
    auto [numberEnd, error] = std::to_chars(number, number + sizeof number, int(checked));
    (void)error;
    leaf("Checked", std::string_view(number, size_t(numberEnd - number)));
    leaf("Expanded", expanded ? "1" : "0");
    // Left open: the matching end comes from endItem, endOutline or the walk in writeItemFields.
    m_sink.startElement(childItemsName, {});
}

void OutlineWriter::beginOutline(bool hideCheckedItems, const OutlineItem &mainItem)
{
    leaf("HideCheckedItems", hideCheckedItems ? "1" : "0");
    m_sink.startElement("MainItem", {});
    startFields(mainItem);
}

void OutlineWriter::beginItem(std::string_view titleUtf8, const ItemId &id, CheckState checked, bool expanded)
{
    m_sink.startElement(childItemName, {});
    startFields(titleUtf8, id, checked, expanded);
}

// Closes in the reverse of beginItem's order: the child list first, then the ChildItem.
void OutlineWriter::endItem()
{
    m_sink.endElement(childItemsName);
    m_sink.endElement(childItemName);
}

void OutlineWriter::endOutline()
{
    m_sink.endElement(childItemsName);
    m_sink.endElement("MainItem");
}

void OutlineWriter::writeItemFields(const OutlineItem &item)
{
    struct Frame {
        const OutlineItem *item;
        size_t next;
    };
    std::vector<Frame> stack;
    startFields(item);
    stack.push_back({&item, 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        const auto &children = top.item->childItems();
        if (top.next < children.size()) {
            // next is advanced before push_back, which may move the stack and invalidate top.
            const OutlineItem *child = children[top.next++].get();
            m_sink.startElement(childItemName, {});
            startFields(*child);
            stack.push_back({child, 0});
            continue;
        }
        // All children written: close this item's list, and its ChildItem unless it is the
        // outermost item, whose enclosing element belongs to the caller.
        m_sink.endElement(childItemsName);
        stack.pop_back();
        if (!stack.empty())
            m_sink.endElement(childItemName);
    }
}

void OutlineWriter::writeController(const OutlineItemsController &controller)
{
    leaf("HideCheckedItems", controller.hideCheckedItems() ? "1" : "0");
    m_sink.startElement("MainItem", {});
    // Requires a main item to be present.
    writeItemFields(*controller.mainItem());
    m_sink.endElement("MainItem");
}
