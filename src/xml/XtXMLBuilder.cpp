/*
 * Builds an XtElement tree from parser events, with m_openElement as the cursor shared by the
 * three event methods. startElement makes an element with its attributes and links it under the
 * cursor, characters appends text to the cursor, and endElement moves the cursor up to the parent.
 * In append mode the cursor starts at the caller's element and never climbs above it. Without one,
 * the first element becomes the owned root.
 */
#include "xml/XtXMLBuilder.h"

#include "xml/XtElement.h"

XtXMLBuilder::XtXMLBuilder() = default;
XtXMLBuilder::XtXMLBuilder(XtElement *appendTo)
    : m_openElement(appendTo)
    , m_appendTo(appendTo)
{
}
XtXMLBuilder::~XtXMLBuilder() = default;

void XtXMLBuilder::startElement(std::string_view name, std::span<const XtAttributeView> attributes)
{
    auto element = std::make_unique<XtElement>(QString::fromUtf8(name.data(), qsizetype(name.size())));
    for (const XtAttributeView &attribute : attributes) {
        element->addAttributeNamed(QString::fromUtf8(attribute.name.data(), qsizetype(attribute.name.size())),
                                   QString::fromUtf8(attribute.value.data(), qsizetype(attribute.value.size())));
    }
    XtElement *raw = element.get();
    // In append mode the cursor is null only after takeRootElement has cleared it; the new element
    // is then dropped and the cursor is left unchanged.
    if (m_appendTo) {
        if (!m_openElement)
            return;
        raw->setParent(m_openElement);
        m_openElement->addChild(std::move(element));
    } else if (!m_rootElement) {
        m_rootElement = std::move(element);
    } else if (m_openElement) {
        raw->setParent(m_openElement);
        m_openElement->addChild(std::move(element));
    } else {
        return; // a second top-level element can only follow a parse error; expat never sends one
    }
    m_openElement = raw;
}

void XtXMLBuilder::characters(std::string_view text)
{
    if (m_openElement)
        m_openElement->appendValueUtf8(text);
}

void XtXMLBuilder::endElement(std::string_view)
{
    // The cursor stops at m_appendTo, so an extra end tag cannot walk up into the tree the caller
    // built.
    if (m_openElement && m_openElement != m_appendTo)
        m_openElement = m_openElement->parent();
}

std::unique_ptr<XtElement> XtXMLBuilder::takeRootElement()
{
    m_openElement = nullptr;
    return std::move(m_rootElement);
}
