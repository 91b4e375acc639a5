#pragma once

#include "xml/XtDocument.h"

#include <QString>

#include <memory>

class OutlineItem;
class XtElement;

// A linked note's content and the outline it carries, both ways, apart from when and for which
// document the note synchroniser asks for it.
//
// Written: the ENML envelope (declaration, DOCTYPE, <en-note>) around the content formatter's
// nested lists of the outline, with no line breaks.
// Read: the first list of the note (depth-first, in document order, any letter case) becomes the
// items: each <li> entry an item with its text (line feeds removed, "(null)" read as empty), its
// identifier (the value attribute), checked when its first <en-todo> says checked="true", and its
// nested lists as children; text runs and other elements between entries are skipped. Neither
// direction recurses along the depth of the outline (a note may nest deeply).
namespace NoteContent {

inline constexpr const char *enmlDTD = "http://xml.evernote.com/pub/enml2.dtd";

// The note content of the outline below `mainItem` (null: the empty envelope), with check boxes
// when `showCheckboxes` is set and checked items included.
QString fromOutline(const OutlineItem *mainItem, bool showCheckboxes);

// The digest a document keeps of the note content it last wrote or read.
QString digestOf(const QString &content);

// A note's content as parsed, and its first list; `list` is null (nothing to read) when the
// content is missing or not well-formed (a note cut off in the middle would replace the document
// with part of it), its root is not en-note, or it holds no list.
struct Parsed {
    XtDocument document;
    const XtElement *list = nullptr;
};
Parsed parse(const QString &content);

// The entries of `list` as items under a new main item without a delegate. Items whose
// identifier the outline below `reference` already holds keep that item's expanded state (the
// first such item in pre-order).
std::unique_ptr<OutlineItem> itemsFromList(const XtElement *list, const OutlineItem &reference);

// Whether reading the note would leave what the document holds as it is: structure, titles (as a
// note can carry them, without line feeds), identifiers and checked or not. The expanded state is
// carried over and a mixed state cannot be written, so neither counts.
bool sameOutline(const OutlineItem *fromNote, const OutlineItem *local);

// Depth-first, in document order, the first descendant named "ul" (any letter case).
const XtElement *findUlElementInElement(const XtElement *element);

} // namespace NoteContent
