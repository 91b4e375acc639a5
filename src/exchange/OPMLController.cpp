#include "exchange/OPMLController.h"

#include "model/OutlineItem.h"
#include "model/ItemId.h"
#include "model/OutlineItemsController.h"
#include "model/OutlineWriter.h"
#include "store/Event.h"
#include "xml/XtEventSink.h"
#include "xml/XtParser.h"
#include "xml/XtPlainScanner.h"
#include "xml/XtReading.h"
#include "xml/XtWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>
#include <functional>
#include <array>
#include <memory>
#include <optional>
#include <string>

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

// The pre-order numbers (over every item below the main item) of the expanded items that have
// children, comma-separated.
std::string expansionState(const OutlineItem &mainItem)
{
    struct Frame {
        const OutlineItem *item;
        size_t next;
    };
    std::string text;
    int number = 0;
    std::vector<Frame> stack {{&mainItem, 0}};
    while (!stack.empty()) {
        Frame &top = stack.back();
        const auto &children = top.item->childItems();
        if (top.next == children.size()) {
            stack.pop_back();
            continue;
        }
        const OutlineItem *item = children[top.next++].get();
        if (item->isGroup() && item->expanded()) {
            if (!text.empty())
                text.push_back(',');
            text.append(std::to_string(number));
        }
        ++number;
        stack.push_back({item, 0});
    }
    return text;
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// expansionState as read: split at commas, blanks removed from each part, empty parts skipped,
// each other part read as a leading number.
void readExpansionState(std::string_view text, std::vector<int> &numbers)
{
    std::string part;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        part.clear();
        for (size_t i = start; i < end; ++i) {
            if (!isBlank(text[i]))
                part.push_back(text[i]);
        }
        if (!part.empty())
            numbers.push_back(XtReading::intValue(part));
        start = end + 1;
    }
}

bool isMissing(std::string_view text, bool present)
{
    return !present || text == "(null)";
}

// Builds detached items (no delegate, so nothing is told about them); the caller adopts them into
// the document only when the whole file was read.
class ItemTreeBuilder
{
public:
    void open(std::string_view titleUtf8, bool expanded)
    {
        auto item = std::make_unique<OutlineItem>(nullptr); // a fresh identifier, unchecked
        item->setTitle(titleUtf8.empty() ? QString(u""_qs) : QString::fromUtf8(titleUtf8.data(), qsizetype(titleUtf8.size())));
        item->setExpanded(expanded);
        OutlineItem *raw = item.get();
        if (m_open.empty())
            m_items.push_back(std::move(item));
        else
            m_open.back()->insertChild(std::move(item), m_open.back()->childCount());
        m_open.push_back(raw);
    }
    void close() { m_open.pop_back(); }
    std::vector<std::unique_ptr<OutlineItem>> takeItems() { return std::move(m_items); }

private:
    std::vector<std::unique_ptr<OutlineItem>> m_items; // the top-level items read
    std::vector<OutlineItem *> m_open;
};

// Writes the items in the stored outline shape as they are read, for a document file written
// straight from the OPML file.
class StoredItemsBuilder
{
public:
    StoredItemsBuilder(OutlineWriter &writer, std::function<void()> afterItem)
        : m_writer(writer)
        , m_afterItem(std::move(afterItem))
    { }
    void open(std::string_view titleUtf8, bool expanded) { m_writer.beginItem(titleUtf8, ItemId::generate(), CheckState::Unchecked, expanded); }
    void close()
    {
        m_writer.endItem();
        m_afterItem();
    }

private:
    OutlineWriter &m_writer;
    std::function<void()> m_afterItem;
};

// Reads the items of an OPML body from parser events into a builder, one open() per item in
// pre-order and one close() at its end.
//
// Reading follows the element rules of the OPML format: only "head" and "body" children of the
// root are read; in a head the value of its last "expansionState" counts; in a body and in
// outlines only "outline" children are items, anything else is skipped with its subtree. A value
// is the text directly inside its element.
template<typename Builder>
class ImportSink final : public XtEventSink
{
public:
    ImportSink(Builder &builder, std::vector<int> &expandedItems, int &itemIndex)
        : m_builder(builder)
        , m_expandedItems(expandedItems)
        , m_itemIndex(itemIndex)
    { }

    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override
    {
        if (m_frames.empty()) {
            m_rootIsOPML = !m_sawRoot && namesEqual(name, "opml");
            m_sawRoot = true;
            m_frames.push_back(m_rootIsOPML ? Kind::Root : Kind::Skipped);
            return;
        }
        switch (m_frames.back()) {
        case Kind::Root:
            if (namesEqual(name, "head")) {
                m_expandedItems.clear();
                m_hasExpansionState = false;
                m_frames.push_back(Kind::Head);
                return;
            }
            if (namesEqual(name, "body")) {
                m_itemIndex = 0;
                m_frames.push_back(Kind::Body);
                return;
            }
            break;
        case Kind::Head:
            if (namesEqual(name, "expansionState")) {
                m_text.clear();
                m_hasText = false;
                m_frames.push_back(Kind::ExpansionState);
                return;
            }
            break;
        case Kind::Body:
        case Kind::Outline:
            if (namesEqual(name, "outline")) {
                openItem(attributes);
                m_frames.push_back(Kind::Outline);
                return;
            }
            break;
        case Kind::ExpansionState:
        case Kind::Skipped:
            break;
        }
        m_frames.push_back(Kind::Skipped);
    }

    void characters(std::string_view text) override
    {
        if (!m_frames.empty() && m_frames.back() == Kind::ExpansionState) {
            m_text.append(text);
            m_hasText = true;
        }
    }

    void endElement(std::string_view /*name*/) override
    {
        if (m_frames.empty())
            return;
        const Kind kind = m_frames.back();
        m_frames.pop_back();
        if (kind == Kind::Outline) {
            m_builder.close();
        } else if (kind == Kind::ExpansionState) {
            m_hasExpansionState = !isMissing(m_text, m_hasText);
            m_expansionState = m_text;
        } else if (kind == Kind::Head) {
            if (m_hasExpansionState)
                readExpansionState(m_expansionState, m_expandedItems);
            m_sortedExpanded = m_expandedItems;
            std::sort(m_sortedExpanded.begin(), m_sortedExpanded.end());
        }
    }

    bool rootIsOPML() const { return m_rootIsOPML; }

private:
    enum class Kind { Root, Head, ExpansionState, Body, Outline, Skipped };

    void openItem(std::span<const XtAttributeView> attributes)
    {
        std::string_view title;
        for (const XtAttributeView &attribute : attributes) {
            if (attribute.name == "text") {
                if (attribute.value != "(null)")
                    title = attribute.value;
                break;
            }
        }
        const int number = m_itemIndex++;
        // Every item not listed is collapsed, leaves included.
        m_builder.open(title, std::binary_search(m_sortedExpanded.begin(), m_sortedExpanded.end(), number));
    }

    Builder &m_builder;
    std::vector<int> &m_expandedItems;
    int &m_itemIndex;
    std::vector<Kind> m_frames;
    bool m_sawRoot = false;
    bool m_rootIsOPML = false;
    std::string m_text; // the expansionState being read
    bool m_hasText = false;
    std::string m_expansionState; // the value of the head's last expansionState so far
    bool m_hasExpansionState = false;
    std::vector<int> m_sortedExpanded;
};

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
        const bool missing = isMissing(m_text, m_hasText);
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
        std::string text;
        for (const int number : m_expanded) {
            if (!text.empty())
                text.push_back(',');
            text.append(std::to_string(number));
        }
        return text;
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

// Finds the first usable title of an OPML head.
class TitleSink final : public XtEventSink
{
public:
    void startElement(std::string_view name, std::span<const XtAttributeView> /*attributes*/) override
    {
        Kind kind = Kind::Skipped;
        if (m_frames.empty()) {
            m_rootIsOPML = !m_sawRoot && namesEqual(name, "opml");
            m_sawRoot = true;
            kind = m_rootIsOPML ? Kind::Root : Kind::Skipped;
        } else if (m_frames.back() == Kind::Root && namesEqual(name, "head")) {
            kind = Kind::Head;
        } else if (m_frames.back() == Kind::Head && namesEqual(name, "title") && m_title.isNull()) {
            kind = Kind::Title;
            m_text.clear();
        }
        m_frames.push_back(kind);
    }

    void characters(std::string_view text) override
    {
        if (!m_frames.empty() && m_frames.back() == Kind::Title)
            m_text.append(text);
    }

    void endElement(std::string_view /*name*/) override
    {
        if (m_frames.empty())
            return;
        if (m_frames.back() == Kind::Title && !m_text.empty() && m_text != "(null)")
            m_title = QString::fromUtf8(m_text.data(), qsizetype(m_text.size()));
        m_frames.pop_back();
    }

    bool rootIsOPML() const { return m_rootIsOPML; }
    const QString &title() const { return m_title; }
    // The first usable title is the answer; a file read in pieces need not be read further.
    bool satisfied() const override { return !m_title.isNull(); }

private:
    enum class Kind { Root, Head, Title, Skipped };
    std::vector<Kind> m_frames;
    bool m_sawRoot = false;
    bool m_rootIsOPML = false;
    std::string m_text;
    QString m_title;
};

// The file's bytes, or nothing when it cannot be opened or read.
std::optional<QByteArray> readFile(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

} // namespace

OPMLController *OPMLController::sharedController()
{
    static OPMLController controller;
    return &controller;
}

bool OPMLController::isSupportedFileFormat(const QUrl &url)
{
    QString path;
    if (url.isLocalFile())
        path = url.toLocalFile();
    else if (url.scheme().isEmpty())
        path = url.path();
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isFile() && info.suffix().compare(u"opml", Qt::CaseInsensitive) == 0;
}

// --- export ---

QString OPMLController::dateCreatedText(const QDateTime &created)
{
    return created.toUTC().toString(u"yyyy-MM-dd HH:mm:ss"_qs) + u" +0000"_qs;
}

void OPMLController::writeOPMLForEvent(const Event &event, const QDateTime &created, XtEventSink &sink) const
{
    const OutlineItem &mainItem = *event.outlineItemsController()->mainItem();
    Utf8Buffer utf8;

    const std::array<XtAttributeView, 1> version{{{"version", "1.0"}}};
    sink.startElement("opml", version);
    sink.startElement("head", {});
    leaf(sink, "title", utf8(event.title()));
    const QByteArray date = dateCreatedText(created).toUtf8();
    leaf(sink, "dateCreated", std::string_view(date.constData(), size_t(date.size())));
    leaf(sink, "expansionState", expansionState(mainItem));
    sink.endElement("head");

    sink.startElement("body", {});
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
                sink.endElement("outline");
            continue;
        }
        const OutlineItem *item = children[top.next++].get();
        const std::array<XtAttributeView, 1> text{{{"text", utf8(item->title())}}};
        sink.startElement("outline", text);
        stack.push_back({item, 0});
    }
    sink.endElement("body");
    sink.endElement("opml");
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
    Utf8Buffer utf8;
    XtWriter writer(out, XtWriter::Form::Indented, 0);
    const std::array<XtAttributeView, 1> version{{{"version", "1.0"}}};
    writer.startElement("opml", version);
    writer.startElement("head", {});
    leaf(writer, "title", utf8(title));
    const QByteArray date = dateCreatedText(created).toUtf8();
    leaf(writer, "dateCreated", std::string_view(date.constData(), size_t(date.size())));
    leaf(writer, "expansionState", expansion);
    writer.endElement("head");
    writer.startElement("body", {});
    body.squeeze();
    writer.appendRenderedChildren(body);
    writer.endElement("body");
    writer.endElement("opml");
    return true;
}

QString OPMLController::buildOPMLFromEvent(const Event *event) const
{
    if (!event)
        return QString();
    return QString::fromUtf8(buildOPMLUtf8FromEvent(event, QDateTime::currentDateTimeUtc()));
}

// --- import ---

QString OPMLController::titleFromOPMLData(QByteArrayView bytes) const
{
    TitleSink sink;
    if (!XtParser::parse(bytes, sink, XtParser::Encoding::AsDeclared).wellFormed || !sink.rootIsOPML())
        return QString();
    return sink.title();
}

QString OPMLController::titleFromOPML(const QString &path) const
{
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return QString();
    TitleSink sink;
    if (!XtParser::parse(file, sink, XtParser::Encoding::AsDeclared).wellFormed || !sink.rootIsOPML())
        return QString();
    return sink.title();
}

bool OPMLController::loadEventWithOPMLData(Event *event, QByteArrayView bytes)
{
    m_expandedItems.clear();
    m_itemIndex = 0;
    if (!event)
        return false;
    ItemTreeBuilder builder;
    ImportSink sink(builder, m_expandedItems, m_itemIndex);
    if (!XtParser::parse(bytes, sink, XtParser::Encoding::AsDeclared).wellFormed || !sink.rootIsOPML())
        return false;

    OutlineItemsController *outline = event->outlineItemsController();
    Event::MultipleChanges bracket(event);
    for (std::unique_ptr<OutlineItem> &item : builder.takeItems()) {
        const bool inserted = outline->insertItem(std::move(item), {outline->mainItem()->childCount()});
        Q_ASSERT_X(inserted, "OPMLController::loadEvent", "appending to the main item cannot fail");
        (void)inserted;
    }
    return true;
}

bool OPMLController::loadEvent(Event *event, const QString &withOPML)
{
    m_expandedItems.clear();
    if (!event)
        return false;
    const std::optional<QByteArray> bytes = readFile(withOPML);
    return bytes && loadEventWithOPMLData(event, *bytes);
}

bool OPMLController::writeEventFileFromOPML(QIODevice &opml, Event &record, const AtomicWrite &write)
{
    m_expandedItems.clear();
    m_itemIndex = 0;
    QByteArray out;
    bool written = true;
    // The text is handed on in pieces of about a megabyte, so the file is never held whole.
    const auto drain = [&](bool always) {
        if (!always && out.size() < (1 << 20))
            return;
        written = written && write(out);
        out.resize(0);
    };
    bool wellFormed = false;
    bool rootIsOPML = false;
    {
        XtWriter writer(out, XtWriter::Form::Indented, 0);
        writer.startElement("Event", {});
        record.writeSelf(writer, [&](XtEventSink &sink) {
            OutlineWriter outline(sink);
            outline.beginOutline(record.outlineItemsController()->hideCheckedItems(),
                                 *record.outlineItemsController()->mainItem());
            StoredItemsBuilder builder(outline, [&] { drain(false); });
            ImportSink importSink(builder, m_expandedItems, m_itemIndex);
            wellFormed = XtParser::parse(opml, importSink, XtParser::Encoding::AsDeclared).wellFormed;
            rootIsOPML = importSink.rootIsOPML();
            outline.endOutline();
        });
        writer.endElement("Event");
    }
    drain(true);
    return written && wellFormed && rootIsOPML;
}
