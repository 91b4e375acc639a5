#pragma once

#include <span>
#include <string_view>

// One attribute as the parser or a tree replay hands it over: UTF-8 views that are valid only
// during the call that receives them.
struct XtAttributeView {
    std::string_view name;
    std::string_view value;
};

// Receiver of the events an XML reader produces, in document order. The parser, a replay of an
// element tree and the outline writers all speak this interface, so that building a tree, writing
// text and loading the outline model share one set of rules whichever side the events come from.
// Names and texts are UTF-8 and entity-decoded; character data may arrive in several pieces.
class XtEventSink
{
public:
    virtual ~XtEventSink() = default;
    virtual void startElement(std::string_view name, std::span<const XtAttributeView> attributes) = 0;
    virtual void characters(std::string_view text) = 0;
    virtual void endElement(std::string_view name) = 0;
    // True once the receiver has all it wants: a reader that feeds it in pieces may stop early.
    virtual bool satisfied() const { return false; }
};
