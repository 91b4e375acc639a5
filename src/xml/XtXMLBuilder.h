#pragma once

#include "xml/XtEventSink.h"

#include <memory>

class XtElement;

// Builds an element tree from parser events. The first element started becomes the root; text
// outside the root is dropped; every element gets its parent link. After a parse that stopped
// early the builder holds the part of the tree read so far.
class XtXMLBuilder final : public XtEventSink
{
public:
    XtXMLBuilder();
    // Appends the elements it reads as children of an existing element (which it does not own),
    // so writers of events can fill a tree that a caller built.
    explicit XtXMLBuilder(XtElement *appendTo);
    ~XtXMLBuilder() override;

    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override;
    void characters(std::string_view text) override;
    void endElement(std::string_view name) override;

    XtElement *rootElement() const { return m_rootElement.get(); }
    std::unique_ptr<XtElement> takeRootElement();

private:
    std::unique_ptr<XtElement> m_rootElement;
    XtElement *m_openElement = nullptr; // the element whose content is being read
    XtElement *m_appendTo = nullptr;
};
