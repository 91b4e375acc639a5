#pragma once

#include <QStringEncoder>

#include <string>

class OutlineItem;
class OutlineItemsController;
class XtEventSink;

// Writes an outline as events in its stored shape:
//   HideCheckedItems, MainItem { Title, EvernoteID, Checked, Expanded, ChildItems { ChildItem ... } }
// Iterative, so any depth is fine. Used for saving into elements and straight into text.
class OutlineWriter
{
public:
    explicit OutlineWriter(XtEventSink &sink);

    void writeController(const OutlineItemsController &controller);
    // The fields and subtree of one item, without an enclosing element.
    void writeItemFields(const OutlineItem &item);

private:
    void leaf(std::string_view name, std::string_view text);
    void startFields(const OutlineItem &item);

    XtEventSink &m_sink;
    QStringEncoder m_encoder;
    std::string m_buffer;
};
