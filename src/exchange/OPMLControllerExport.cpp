// OPMLController, export: a document's outline as OPML, from its items or straight from its file.
#include "exchange/OPMLController.h"

#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "store/Event.h"
#include "xml/XtEventSink.h"
#include "xml/XtParser.h"
#include "xml/XtPlainScanner.h"
#include "xml/XtReading.h"
#include "xml/XtWriter.h"

#include <QStringEncoder>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

using XtReading::namesEqual;

namespace {

// UTF-8 of titles, converted into one reused buffer.
class Utf8Buffer
{
public:
    std::string_view operator()(const QString &text)
    {
        m_buffer.resize(size_t(m_encoder.requiredSpace(text.size())));
        char *end = m_encoder.appendToBuffer(m_buffer.data(), text);
        return std::string_view(m_buffer.data(), size_t(end - m_buffer.data()));
    }

private:
    QStringEncoder m_encoder {QStringEncoder::Utf8, QStringConverter::Flag::Stateless};
    std::string m_buffer;
};

void leaf(XtEventSink &sink, std::string_view name, std::string_view text)
{
    // Always with a value, so that an empty one is written "(null)" like every empty field.
    sink.startElement(name, {});
    sink.characters(text);
    sink.endElement(name);
}

// The numbers, comma-separated, as expansionState holds them.
std::string commaJoined(const std::vector<int> &numbers)
{
    std::string text;
    for (const int number : numbers) {
        if (!text.empty())
            text.push_back(',');
        text.append(std::to_string(number));
    }
    return text;
}

// Pre-order over the items below `mainItem`, without recursion: `enter` when an item begins,
// `leave` when its subtree ends.
template<typename Enter, typename Leave>
void walkItems(const OutlineItem &mainItem, Enter enter, Leave leave)
{
    struct Frame {
        const OutlineItem *item;
        size_t next;
    };
    std::vector<Frame> stack {{&mainItem, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        const auto &children = top.item->childItems();
        if (top.next == children.size()) {
            stack.pop_back();
            if (!stack.empty())
                leave();
            continue;
        }
        const OutlineItem *item = children[top.next++].get();
        enter(*item);
        stack.push_back({item, 0});
    }
}

// The pre-order numbers (over every item below the main item) of the expanded items that have
// children, ascending.
std::vector<int> expandedGroupNumbers(const OutlineItem &mainItem)
{
    std::vector<int> numbers;
    int number = 0;
    walkItems(
        mainItem,
        [&](const OutlineItem &item) {
            if (item.isGroup() && item.expanded())
                numbers.push_back(number);
            ++number;
        },
        [] {});
    return numbers;
}

// Everything before the body's outlines: <opml version="1.0">, the head (title, dateCreated,
// expansionState) and <body>. endDocument closes what this opened.
void beginDocument(XtEventSink &sink, const QString &title, const QDateTime &created, const std::string &expansionState)
{
    Utf8Buffer utf8;
    const std::array<XtAttributeView, 1> version{{{"version", "1.0"}}};
    sink.startElement("opml", version);
    sink.startElement("head", {});
    leaf(sink, "title", utf8(title));
    const QByteArray date = OPMLController::dateCreatedText(created).toUtf8();
    leaf(sink, "dateCreated", std::string_view(date.constData(), size_t(date.size())));
    leaf(sink, "expansionState", expansionState);
    sink.endElement("head");
    sink.startElement("body", {});
}

void endDocument(XtEventSink &sink)
{
    sink.endElement("body");
    sink.endElement("opml");
}

// Turns a stored document's outline straight into OPML body elements while the file is parsed,
// without building items: each item's <outline> is written once its title and expanded flag are
// known (when its children begin, or at its end), and the numbers of the expanded items with
// children are collected for the head.
//
// Follows the reading rules of stored outlines (names in any case, "(null)" or no text as missing,
// unknown elements skipped with their subtrees) for files in the shape this program writes: the
// fields of an item before its children, one Outline, one MainItem, one ChildItems per item.
// Anything else (a field after the children, a repeated child list, a second outline) marks the
// file unusual; the caller then reads it the ordinary way.
class StoredOutlineExportSink final : public XtEventSink
{
public:
    explicit StoredOutlineExportSink(XtWriter &body) : m_body(body) {}

    void startElement(std::string_view name, std::span<const XtAttributeView> /*attributes*/) override
    {
        if (m_unusual)
            return;
        if (m_frames.empty()) {
            m_rootIsEvent = !m_sawRoot && namesEqual(name, "Event");
            m_sawRoot = true;
            push(m_rootIsEvent ? Kind::Root : Kind::Skipped);
            return;
        }
        switch (m_frames.back()) {
        case Kind::Root:
            if (namesEqual(name, "Outline")) {
                if (m_sawOutline)
                    return markUnusual();
                m_sawOutline = true;
                return push(Kind::Outline);
            }
            break;
        case Kind::Outline:
            if (namesEqual(name, "MainItem")) {
                if (m_sawMainItem)
                    return markUnusual();
                m_sawMainItem = true;
                m_items.push_back(itemNumbered(-1));
                return push(Kind::Item);
            }
            break;
        case Kind::Item: {
            ItemState &item = m_items.back();
            const bool isTitle = namesEqual(name, "Title");
            const bool isExpanded = namesEqual(name, "Expanded");
            if (isTitle || isExpanded) {
                if (item.sawChildItems)
                    return markUnusual();
                m_text.clear();
                m_hasText = false;
                return push(isTitle ? Kind::Title : Kind::Expanded);
            }
            if (namesEqual(name, "ChildItems")) {
                if (item.sawChildItems)
                    return markUnusual();
                item.sawChildItems = true;
                open(item);
                return push(Kind::ChildItems);
            }
            break;
        }
        case Kind::ChildItems:
            if (namesEqual(name, "ChildItem")) {
                m_items.back().hasChildren = true;
                m_items.push_back(itemNumbered(m_nextNumber++));
                return push(Kind::Item);
            }
            break;
        case Kind::Title:
        case Kind::Expanded:
        case Kind::Skipped:
            break;
        }
        push(Kind::Skipped);
    }

    void characters(std::string_view text) override
    {
        if (!m_unusual && !m_frames.empty() && (m_frames.back() == Kind::Title || m_frames.back() == Kind::Expanded)) {
            m_text.append(text);
            m_hasText = true;
        }
    }

    void endElement(std::string_view /*name*/) override
    {
        if (m_unusual || m_frames.empty())
            return;
        const Kind kind = m_frames.back();
        m_frames.pop_back();
        const bool missing = XtReading::isMissing(m_text, m_hasText);
        switch (kind) {
        case Kind::Title:
            m_items.back().title = missing ? std::string() : m_text;
            break;
        case Kind::Expanded:
            if (!missing)
                m_items.back().expanded = XtReading::boolValue(m_text);
            break;
        case Kind::Item: {
            ItemState &item = m_items.back();
            open(item);
            if (item.number >= 0) {
                m_body.endElement("outline");
                if (item.hasChildren && item.expanded)
                    m_expanded.push_back(item.number);
            }
            m_items.pop_back();
            break;
        }
        default:
            break;
        }
    }

    // Whether the whole file could be turned into OPML this way.
    bool usable() const { return m_rootIsEvent && !m_unusual; }
    // The expansionState text: the numbers of the expanded items with children, ascending.
    std::string expansionState()
    {
        std::sort(m_expanded.begin(), m_expanded.end());
        return commaJoined(m_expanded);
    }

private:
    enum class Kind { Root, Outline, Item, ChildItems, Title, Expanded, Skipped };
    struct ItemState {
        int number = -1; // pre-order number below the main item; -1 for the main item itself
        std::string title;
        bool expanded = true; // an item's own default when the file does not say
        bool sawChildItems = false;
        bool hasChildren = false;
        bool written = false;
    };

    static ItemState itemNumbered(int number)
    {
        ItemState item;
        item.number = number;
        return item;
    }
    void push(Kind kind) { m_frames.push_back(kind); }
    void markUnusual() { m_unusual = true; }
    // Writes the item's start tag once (the main item has none).
    void open(ItemState &item)
    {
        if (item.written || item.number < 0)
            return;
        item.written = true;
        const std::array<XtAttributeView, 1> text{{{"text", item.title}}};
        m_body.startElement("outline", text);
    }

    XtWriter &m_body;
    std::vector<Kind> m_frames;
    std::vector<ItemState> m_items;
    std::vector<int> m_expanded;
    std::string m_text;
    bool m_hasText = false;
    int m_nextNumber = 0;
    bool m_sawRoot = false;
    bool m_rootIsEvent = false;
    bool m_sawOutline = false;
    bool m_sawMainItem = false;
    bool m_unusual = false;
};

} // namespace

QString OPMLController::dateCreatedText(const QDateTime &created)
{
    return created.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_qs) + u" +0000"_qs;
}

void OPMLController::writeOPMLForEvent(const Event &event, const QDateTime &created, XtEventSink &sink) const
{
    const OutlineItem &mainItem = *event.outlineItemsController()->mainItem();
    Utf8Buffer utf8;
    beginDocument(sink, event.title(), created, commaJoined(expandedGroupNumbers(mainItem)));
    walkItems(
        mainItem,
        [&](const OutlineItem &item) {
            const std::array<XtAttributeView, 1> text{{{"text", utf8(item.title())}}};
            sink.startElement("outline", text);
        },
        [&] { sink.endElement("outline"); });
    endDocument(sink);
}

QByteArray OPMLController::buildOPMLUtf8FromEvent(const Event *event, const QDateTime &created) const
{
    if (!event)
        return QByteArray();
    QByteArray out;
    XtWriter writer(out, XtWriter::Form::Indented, 0);
    writeOPMLForEvent(*event, created, writer);
    return out;
}

bool OPMLController::writeOPMLFromEventFile(QIODevice &documentFile, const QString &title, const QDateTime &created,
                                            QByteArray &out) const
{
    // The body is rendered first, at its final depth (opml > body > outline), because the head
    // that precedes it lists the expanded items.
    QByteArray body;
    std::string expansion;
    // Our own files are read by the fast reader of plain XML; a file it gives up on (written
    // elsewhere, damaged) is read again by the parser.
    const auto readWith = [&](const std::function<bool(XtEventSink &)> &read) {
        body.clear();
        XtWriter bodyWriter(body, XtWriter::Form::Indented, 2);
        StoredOutlineExportSink sink(bodyWriter);
        if (!read(sink) || !sink.usable())
            return false;
        expansion = sink.expansionState();
        return true;
    };
    const qint64 start = documentFile.pos();
    if (!readWith([&](XtEventSink &sink) { return XtPlainScanner::scan(documentFile, sink); })
        && !(documentFile.seek(start)
             && readWith([&](XtEventSink &sink) { return XtParser::parse(documentFile, sink).wellFormed; })))
        return false;
    XtWriter writer(out, XtWriter::Form::Indented, 0);
    beginDocument(writer, title, created, expansion);
    body.squeeze();
    writer.appendRenderedChildren(body);
    endDocument(writer);
    return true;
}

QString OPMLController::buildOPMLFromEvent(const Event *event) const
{
    if (!event)
        return QString();
    return QString::fromUtf8(buildOPMLUtf8FromEvent(event, QDateTime::currentDateTimeUtc()));
}
