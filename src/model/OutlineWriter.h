#pragma once

#include "model/CheckState.h"

#include <QStringEncoder>

#include <string>

class ItemId;
class OutlineItem;
class OutlineItemsController;
class XtEventSink;

// Writes an outline as events in its stored shape:
//   HideCheckedItems, MainItem { Title, EvernoteID, Checked, Expanded, ChildItems { ChildItem ... } }
// Iterative, so any depth is fine. Used for saving into elements and straight into text; the
// latter is how document files are written.
class OutlineWriter
{
public:
    explicit OutlineWriter(XtEventSink &sink);

    void writeController(const OutlineItemsController &controller);
    // The fields and subtree of one item, without an enclosing element.
    void writeItemFields(const OutlineItem &item);

    // The same shape for an outline that is never built in memory (an imported file written
    // straight to disk): beginOutline, then beginItem ... endItem for each item in pre-order with
    // its children in between, then endOutline. The output equals writeController's for the
    // outline those calls describe.
    void beginOutline(bool hideCheckedItems, const OutlineItem &mainItem);
    void beginItem(std::string_view titleUtf8, const ItemId &id, CheckState checked, bool expanded);
    void endItem();
    void endOutline();

private:
    void leaf(std::string_view name, std::string_view text);
    void startFields(const OutlineItem &item);
    void startFields(std::string_view titleUtf8, const ItemId &id, CheckState checked, bool expanded);

    XtEventSink &m_sink;
    QStringEncoder m_encoder;
    std::string m_buffer;
    std::string m_title;
};
