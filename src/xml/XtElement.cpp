/*
 * Holds one XML element with ordered attributes, an optional UTF-8 value and owned children. Every
 * serialisation goes through replay, which walks the subtree with an explicit stack and feeds
 * parser-style events to a sink; an XtWriter in indented or compact form turns those events into
 * text. Destruction likewise moves descendants onto a work list instead of recursing.
 */
#include "xml/XtElement.h"

#include "xml/XtEventSink.h"
#include "xml/XtWriter.h"

#include <algorithm>

XtElement::XtElement(QString name)
    : m_name(std::move(name))
{
}

XtElement::~XtElement()
{
    // Unlink the subtree level by level instead of letting unique_ptr recurse: the depth of a
    // parsed tree follows its input.
    std::vector<std::unique_ptr<XtElement>> pending;
    for (auto &child : m_children)
        pending.push_back(std::move(child));
    while (!pending.empty()) {
        std::unique_ptr<XtElement> element = std::move(pending.back());
        pending.pop_back();
        for (auto &child : element->m_children)
            pending.push_back(std::move(child));
        // When `element` goes out of scope its destructor finds an empty list, so each destruction
        // goes at most one call deep.
        element->m_children.clear();
    }
}

std::unique_ptr<XtElement> XtElement::elementWithName(const QString &name)
{
    return std::make_unique<XtElement>(name);
}

std::unique_ptr<XtElement> XtElement::elementWithName(const QString &name, const QList<std::pair<QString, QString>> &attributes)
{
    auto element = std::make_unique<XtElement>(name);
    element->addAttributes(attributes);
    return element;
}

void XtElement::addAttribute(const XtAttribute &attribute)
{
    addAttributeNamed(attribute.name(), attribute.value());
}

void XtElement::addAttributeNamed(const QString &name, const QString &value)
{
    // A null value is stored as empty text, so a present attribute never reads back as null, which
    // valueForAttributeNamed keeps for absent names.
    const QString stored = value.isNull() ? QString(u""_qs) : value;
    // Linear search; replacing in place keeps the attribute's first position.
    for (auto &entry : m_attributes) {
        if (entry.first == name) {
            entry.second = stored;
            return;
        }
    }
    m_attributes.emplace_back(name, stored);
}

void XtElement::addAttributes(const QList<std::pair<QString, QString>> &attributes)
{
    for (const auto &entry : attributes)
        addAttributeNamed(entry.first, entry.second);
}

QString XtElement::valueForAttributeNamed(const QString &name) const
{
    for (const auto &entry : m_attributes) {
        if (entry.first == name)
            return entry.second;
    }
    return QString();
}

XtElement *XtElement::addChild(std::unique_ptr<XtElement> child)
{
    if (!child)
        return nullptr;
    // The child's parent pointer is left unchanged.
    m_children.push_back(std::move(child));
    return m_children.back().get();
}

void XtElement::removeChild(const XtElement *child)
{
    if (!child)
        return;
    // Removes every entry holding this pointer and destroys that element with its subtree.
    std::erase_if(m_children, [child](const std::unique_ptr<XtElement> &c) { return c.get() == child; });
}

std::vector<XtElement *> XtElement::childElements(const QString &name) const
{
    std::vector<XtElement *> result;
    for (const auto &child : m_children) {
        if (child->m_name == name)
            result.push_back(child.get());
    }
    return result;
}

XtElement *XtElement::firstChildElement() const
{
    return m_children.empty() ? nullptr : m_children.front().get();
}

XtElement *XtElement::firstChildElementNamed(const QString &name) const
{
    for (const auto &child : m_children) {
        if (child->m_name == name)
            return child.get();
    }
    return nullptr;
}

void XtElement::appendValue(const QString &text)
{
    m_hasValue = true;
    // The value is kept as UTF-8 bytes; each call adds to what is there.
    m_value.append(text.toUtf8());
}

void XtElement::appendValueUtf8(std::string_view text)
{
    m_hasValue = true;
    m_value.append(text.data(), qsizetype(text.size()));
}

QString XtElement::value() const
{
    if (!m_hasValue)
        return QString();
    // Present but empty gives an empty, non-null string, unlike an absent value.
    if (m_value.isEmpty())
        return QString(u""_qs);
    return QString::fromUtf8(m_value);
}

QString XtElement::encodeEntities(const QString &text)
{
    // Empty or null input gives a null QString.
    if (text.isEmpty())
        return QString();
    QByteArray out;
    XtWriter::appendEncoded(out, text.toUtf8().toStdString());
    return QString::fromUtf8(out);
}

void XtElement::replay(XtEventSink &sink) const
{
    // Each frame keeps its element, the element's name as UTF-8 for endElement, and the index of
    // the next child to open.
    struct Frame {
        const XtElement *element;
        QByteArray name;
        size_t next = 0;
    };
    auto open = [&sink](const XtElement *element) {
        Frame frame{element, element->m_name.toUtf8()};
        // The views refer to these byte arrays, and are built only after all of them are stored;
        // they live only for the startElement call, so a sink must copy what it keeps.
        std::vector<QByteArray> storage;
        std::vector<XtAttributeView> attributes;
        storage.reserve(element->m_attributes.size() * 2);
        for (const auto &entry : element->m_attributes) {
            storage.push_back(entry.first.toUtf8());
            storage.push_back(entry.second.toUtf8());
        }
        for (size_t i = 0; i < storage.size(); i += 2)
            attributes.push_back({std::string_view(storage[i].constData(), size_t(storage[i].size())),
                                  std::string_view(storage[i + 1].constData(), size_t(storage[i + 1].size()))});
        sink.startElement(std::string_view(frame.name.constData(), size_t(frame.name.size())), attributes);
        // The value is sent right after the start tag, before any child.
        if (element->m_hasValue)
            sink.characters(std::string_view(element->m_value.constData(), size_t(element->m_value.size())));
        return frame;
    };

    std::vector<Frame> stack;
    stack.push_back(open(this));
    while (!stack.empty()) {
        // The push below may move `top`; the continue keeps it from being used after that.
        Frame &top = stack.back();
        if (top.next < top.element->m_children.size()) {
            const XtElement *child = top.element->m_children[top.next++].get();
            stack.push_back(open(child));
            continue;
        }
        // All children are done: the element closes with the name bytes kept in its frame.
        sink.endElement(std::string_view(top.name.constData(), size_t(top.name.size())));
        stack.pop_back();
    }
}

QByteArray XtElement::prettyXMLUtf8(int level) const
{
    QByteArray out;
    // Level 0 makes the writer start with the XML declaration.
    XtWriter writer(out, XtWriter::Form::Indented, level);
    replay(writer);
    return out;
}

QString XtElement::prettyXML(int level) const
{
    return QString::fromUtf8(prettyXMLUtf8(level));
}

QByteArray XtElement::xmlUtf8() const
{
    QByteArray out;
    // Compact form: no declaration, indentation or line feeds.
    XtWriter writer(out, XtWriter::Form::Compact);
    replay(writer);
    return out;
}

QString XtElement::xml() const
{
    return QString::fromUtf8(xmlUtf8());
}
