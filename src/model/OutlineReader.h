#pragma once

#include "xml/XtEventSink.h"

#include <string>
#include <vector>

class OutlineItem;
class OutlineItemsController;

// Reads a stored outline from events, straight into the model: the same rules whether the
// events come from the parser (loading a file, the path every document takes) or from a
// replayed element (loadSelf).
//
// The first element it receives is the one being read: for a controller the element holding
// HideCheckedItems and MainItem (a document's "Outline"), for an item an item element. Names
// match without regard to case; unknown elements are skipped with their subtrees; a repeated
// field or child list replaces the earlier one. Field values are the text directly inside the
// field element. "(null)" or no text counts as missing: a title then reads as "", an identifier
// keeps the item's own (fresh) one, a check state or expanded flag keeps its value.
// Check states are stored as read, without propagation.
class OutlineReader final : public XtEventSink
{
public:
    static OutlineReader intoController(OutlineItemsController *controller);
    static OutlineReader intoItem(OutlineItem *item);
    ~OutlineReader() override;
    OutlineReader(OutlineReader &&) noexcept;

    void startElement(std::string_view name, std::span<const XtAttributeView> attributes) override;
    void characters(std::string_view text) override;
    void endElement(std::string_view name) override;

    // The first element has ended.
    bool finished() const { return m_finished; }
    // Closes whatever a truncated input left open, so every item read so far is complete
    // (identified, not loading). Call after a parse that stopped early.
    void closeOpenElements();

private:
    enum class Kind { Controller, Item, ChildItems, Title, Identifier, Checked, Expanded, HideChecked, Skipped };
    struct Frame {
        Kind kind;
        OutlineItem *item; // the item a field or child list belongs to
    };

    OutlineReader(OutlineItemsController *controller, OutlineItem *item);
    void finishItem(OutlineItem *item);
    void finishField(const Frame &frame);

    OutlineItemsController *m_controller;
    OutlineItem *m_item;
    std::vector<Frame> m_frames;
    std::vector<OutlineItem *> m_unidentified; // new items whose identifier is not read yet
    std::string m_text;
    bool m_hasText = false;
    bool m_finished = false;
};
