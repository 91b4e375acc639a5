#pragma once

#include "model/OutlineItem.h"

#include <QString>

#include <span>

// Renders outline items with their subtrees, either as indented plain text (the pasteboard and
// e-mail) or as ENML list markup (the body of a linked note: nested <ul> lists whose entries carry
// the item's identifier and an optional to-do box).
//
// Text mode: one line per item (more when a title holds line breaks), each indented by
// indentSymbol once per level below the shallowest item rendered (at most maxIndentSteps times:
// deeper lines keep the deepest indentation), then a marker (U+25BE for an
// item with children, "- " without) and, when showCheckboxes is set, U+2713 (checked) or U+2610
// (unchecked or mixed), then the title unchanged. No line feed at the end.
// ENML mode: <li type="disc|circle" value="ID">, <en-todo checked="true"/> or <en-todo/>, the
// entity-encoded title, the children in a nested <ul>, then </li>; one unbroken string.
// With hideCheckedItems, checked items are left out together with their subtrees.
//
// Walks are iterative (any depth) and cost O(items + output). The cap on the indentation keeps
// text mode's output linear in the items too: uncapped, each line would carry its depth, and an
// outline nested 100,000 levels deep would make some 20 GB of text.
// Only reads the items; main thread, like the items it reads.
class ViewableContentFormatter
{
public:
    // Text mode stops indenting deeper than this many steps below the shallowest item, as the
    // stored form stops at XtWriter::maxIndent tabs: 256 blanks of indentation are already far
    // wider than any window or mail reader shows, and real outlines never come near it.
    static constexpr int maxIndentSteps = 64;

    ViewableContentFormatter() = default;

    bool xmlFormat() const { return m_xmlFormat; }
    void setXmlFormat(bool xmlFormat) { m_xmlFormat = xmlFormat; }
    const QString &indentSymbol() const { return m_indentSymbol; }
    void setIndentSymbol(const QString &indentSymbol)
    {
        m_indentSymbol = indentSymbol;
        m_deepestIndent = indentSymbol.repeated(maxIndentSteps);
    }
    bool showCheckboxes() const { return m_showCheckboxes; }
    void setShowCheckboxes(bool show) { m_showCheckboxes = show; }
    bool hideCheckedItems() const { return m_hideCheckedItems; }
    void setHideCheckedItems(bool hide) { m_hideCheckedItems = hide; }

    // The rendering of every item in order, indented relative to the shallowest of them; a null
    // QString for an empty list. Null entries are skipped. A hidden first item still counts as
    // the first: the next rendering then follows a line feed, so the text starts with one.
    QString contentFromItems(std::span<const OutlineItem *const> items) const;
    QString contentFromItems(const OutlineItem::Children &items) const;

    // The rendering of one item and its subtree, indented by its level minus `fromLevel`; a null
    // QString for a null or hidden item, a negative `fromLevel` or an item above `fromLevel`.
    QString buildContentForItem(const OutlineItem *item, int fromLevel) const;

private:
    bool isHidden(const OutlineItem *item) const { return m_hideCheckedItems && item->checked() == CheckState::Checked; }
    // Appends the rendering of `item`, whose number of ancestors is `ancestors`. False (and
    // nothing appended) when the rendering is nothing.
    bool appendItem(QString &out, const OutlineItem *item, int ancestors, int baseLevel) const;
    void appendEntryStart(QString &out, const OutlineItem *item, int level, int baseLevel) const;

    bool m_xmlFormat = false;
    QString m_indentSymbol = QStringLiteral("    ");
    QString m_deepestIndent = m_indentSymbol.repeated(maxIndentSteps); // each line appends a part of it
    bool m_showCheckboxes = true;
    bool m_hideCheckedItems = false;
};
