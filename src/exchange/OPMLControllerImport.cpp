// OPMLController, import: an OPML file from elsewhere read into a document, or straight into a
// new document file.
#include "exchange/OPMLController.h"

#include "model/ItemId.h"
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "model/OutlineWriter.h"
#include "store/Event.h"
#include "xml/XtEventSink.h"
#include "xml/XtParser.h"
#include "xml/XtReading.h"
#include "xml/XtWriter.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using XtReading::namesEqual;

namespace {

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
            m_hasExpansionState = !XtReading::isMissing(m_text, m_hasText);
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
