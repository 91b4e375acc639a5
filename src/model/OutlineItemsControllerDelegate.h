#pragma once

// Receives an outline's change reports (the owning document).
class OutlineItemsControllerDelegate
{
public:
    virtual ~OutlineItemsControllerDelegate() = default;
    // The items changed (text, structure, checks): the document has unsaved edits.
    virtual void outlineItemsChanged() = 0;
    // Only the presentation changed (expansion, selection and the like).
    virtual void outlineItemsStateChanged() = 0;
};
