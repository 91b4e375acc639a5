#include "exchange/OPMLController.h"

#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "store/Event.h"
#include "xml/XtEventSink.h"
#include "xml/XtParser.h"
#include "xml/XtReading.h"
#include "xml/XtWriter.h"

#include <QFile>
#include <QFileInfo>
#include <QStringEncoder>

#include <algorithm>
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

// Builds the items of an OPML body straight from parser events. Items are built detached (no
// delegate, so nothing is told about them); the caller adopts them into the document only when
// the whole file was read.
//
// Reading follows the element rules of the OPML format: only "head" and "body" children of the
// root are read; in a head the value of its last "expansionState" counts; in a body and in
// outlines only "outline" children are items, anything else is skipped with its subtree. A value
// is the text directly inside its element.
class ImportSink final : public XtEventSink
{
public:
    ImportSink(std::vector<int> &expandedItems, int &itemIndex)
        : m_expandedItems(expandedItems)
        , m_itemIndex(itemIndex)
    { }

    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override
    {
        if (m_frames.empty()) {
            m_rootIsOPML = !m_sawRoot && namesEqual(name, "opml");
            m_sawRoot = true;
            m_frames.push_back({m_rootIsOPML ? Kind::Root : Kind::Skipped, nullptr});
            return;
        }
        const Frame parent = m_frames.back();
        switch (parent.kind) {
        case Kind::Root:
            if (namesEqual(name, "head")) {
                m_expandedItems.clear();
                m_hasExpansionState = false;
                m_frames.push_back({Kind::Head, nullptr});
                return;
            }
            if (namesEqual(name, "body")) {
                m_itemIndex = 0;
                m_frames.push_back({Kind::Body, nullptr});
                return;
            }
            break;
        case Kind::Head:
            if (namesEqual(name, "expansionState")) {
                m_text.clear();
                m_hasText = false;
                m_frames.push_back({Kind::ExpansionState, nullptr});
                return;
            }
            break;
        case Kind::Body:
        case Kind::Outline:
            if (namesEqual(name, "outline")) {
                m_frames.push_back({Kind::Outline, addItem(parent.item, attributes)});
                return;
            }
            break;
        case Kind::ExpansionState:
        case Kind::Skipped:
            break;
        }
        m_frames.push_back({Kind::Skipped, nullptr});
    }

    void characters(std::string_view text) override
    {
        if (!m_frames.empty() && m_frames.back().kind == Kind::ExpansionState) {
            m_text.append(text);
            m_hasText = true;
        }
    }

    void endElement(std::string_view /*name*/) override
    {
        if (m_frames.empty())
            return;
        const Kind kind = m_frames.back().kind;
        m_frames.pop_back();
        if (kind == Kind::ExpansionState) {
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
    std::vector<std::unique_ptr<OutlineItem>> takeItems() { return std::move(m_items); }

private:
    enum class Kind { Root, Head, ExpansionState, Body, Outline, Skipped };
    struct Frame {
        Kind kind;
        OutlineItem *item; // the item an Outline frame reads; null for the others
    };

    OutlineItem *addItem(OutlineItem *parent, std::span<const XtAttributeView> attributes)
    {
        QString title(u""_qs);
        for (const XtAttributeView &attribute : attributes) {
            if (attribute.name == "text") {
                if (!attribute.value.empty() && attribute.value != "(null)")
                    title = QString::fromUtf8(attribute.value.data(), qsizetype(attribute.value.size()));
                break;
            }
        }
        auto item = std::make_unique<OutlineItem>(nullptr); // a fresh identifier, unchecked
        item->setTitle(title);
        const int number = m_itemIndex++;
        // Every item not listed is collapsed, leaves included.
        item->setExpanded(std::binary_search(m_sortedExpanded.begin(), m_sortedExpanded.end(), number));
        OutlineItem *raw = item.get();
        if (parent)
            parent->insertChild(std::move(item), parent->childCount());
        else
            m_items.push_back(std::move(item));
        return raw;
    }

    std::vector<int> &m_expandedItems;
    int &m_itemIndex;
    std::vector<Frame> m_frames;
    bool m_sawRoot = false;
    bool m_rootIsOPML = false;
    std::string m_text; // the expansionState being read
    bool m_hasText = false;
    std::string m_expansionState; // the value of the head's last expansionState so far
    bool m_hasExpansionState = false;
    std::vector<int> m_sortedExpanded;
    std::vector<std::unique_ptr<OutlineItem>> m_items; // the top-level items read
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
    const std::optional<QByteArray> bytes = readFile(path);
    return bytes ? titleFromOPMLData(*bytes) : QString();
}

bool OPMLController::loadEventWithOPMLData(Event *event, QByteArrayView bytes)
{
    m_expandedItems.clear();
    m_itemIndex = 0;
    if (!event)
        return false;
    ImportSink sink(m_expandedItems, m_itemIndex);
    if (!XtParser::parse(bytes, sink, XtParser::Encoding::AsDeclared).wellFormed || !sink.rootIsOPML())
        return false;

    OutlineItemsController *outline = event->outlineItemsController();
    Event::MultipleChanges bracket(event);
    for (std::unique_ptr<OutlineItem> &item : sink.takeItems()) {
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
