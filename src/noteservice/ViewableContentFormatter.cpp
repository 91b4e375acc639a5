#include "noteservice/ViewableContentFormatter.h"

#include "xml/XtElement.h"

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace {

constexpr QStringView groupMarker = u"\u25BE ";
constexpr QStringView leafMarker = u"- ";
constexpr QStringView checkedMarker = u"\u2713 ";
constexpr QStringView uncheckedMarker = u"\u2610 ";

// An item's level as OutlineItem::level() defines it (the main item and its children are
// level 0), from its number of ancestors.
int levelFor(int ancestors)
{
    return std::max(0, ancestors - 1);
}

// The number of ancestors of each item. Items of one list usually share ancestors, so the counts
// found on the way up are remembered: many items deep in one tree cost O(items + depth), not
// O(items * depth) as asking each item for its level would.
std::vector<int> ancestorCounts(std::span<const OutlineItem *const> items)
{
    std::unordered_map<const OutlineItem *, int> known;
    std::vector<const OutlineItem *> chain;
    std::vector<int> counts;
    counts.reserve(items.size());
    for (const OutlineItem *item : items) {
        if (!item) {
            counts.push_back(0);
            continue;
        }
        chain.clear();
        const OutlineItem *p = item;
        int count = -1; // the count of `p`, once the walk stops at a known item or above a root
        while (p) {
            if (auto it = known.find(p); it != known.end()) {
                count = it->second;
                break;
            }
            chain.push_back(p);
            p = p->parent();
        }
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            known.emplace(*it, ++count);
        counts.push_back(count);
    }
    return counts;
}

} // namespace

void ViewableContentFormatter::appendEntryStart(QString &out, const OutlineItem *item, int level, int baseLevel) const
{
    if (m_xmlFormat) {
        out += u"<li type=\"";
        out += item->isGroup() ? u"disc" : u"circle";
        out += u"\" value=\"";
        // Identifiers are canonical UUIDs almost always, but one read from a file from elsewhere
        // may be any text; encoded, it cannot break out of the attribute.
        out += XtElement::encodeEntities(item->evernoteID());
        out += u"\">";
    } else {
        const int steps = std::min(level - baseLevel, maxIndentSteps);
        out += QStringView(m_deepestIndent).first(steps * m_indentSymbol.size());
        out += item->isGroup() ? groupMarker : leafMarker;
    }

    if (m_showCheckboxes) {
        const bool checked = item->checked() == CheckState::Checked; // mixed renders as not checked
        if (m_xmlFormat)
            out += checked ? u"<en-todo checked=\"true\"/>" : u"<en-todo/>";
        else
            out += checked ? checkedMarker : uncheckedMarker;
    }

    const QString &title = item->title();
    if (!title.isEmpty())
        out += m_xmlFormat ? XtElement::encodeEntities(title) : title;

    if (m_xmlFormat && item->isGroup())
        out += u"<ul>";
}

bool ViewableContentFormatter::appendItem(QString &out, const OutlineItem *item, int ancestors, int baseLevel) const
{
    if (!item || isHidden(item) || baseLevel < 0 || levelFor(ancestors) < baseLevel)
        return false;

    struct Frame {
        const OutlineItem *item;
        size_t next;
    };
    std::vector<Frame> stack;
    appendEntryStart(out, item, levelFor(ancestors), baseLevel);
    stack.push_back({item, 0});
    while (!stack.empty()) {
        Frame &top = stack.back();
        const auto &children = top.item->childItems();
        if (top.next < children.size()) {
            const OutlineItem *child = children[top.next++].get();
            if (isHidden(child))
                continue;
            if (!m_xmlFormat)
                out += u'\n';
            appendEntryStart(out, child, levelFor(ancestors + int(stack.size())), baseLevel);
            stack.push_back({child, 0});
            continue;
        }
        if (m_xmlFormat) {
            if (top.item->isGroup())
                out += u"</ul>";
            out += u"</li>";
        }
        stack.pop_back();
    }
    return true;
}

QString ViewableContentFormatter::buildContentForItem(const OutlineItem *item, int fromLevel) const
{
    if (!item)
        return QString();
    int ancestors = 0;
    for (const OutlineItem *p = item->parent(); p; p = p->parent())
        ++ancestors;
    QString out(u""_qs);
    if (!appendItem(out, item, ancestors, fromLevel))
        return QString();
    return out;
}

QString ViewableContentFormatter::contentFromItems(std::span<const OutlineItem *const> items) const
{
    if (items.empty())
        return QString();
    const std::vector<int> ancestors = ancestorCounts(items);
    int baseLevel = -1;
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] && (baseLevel < 0 || levelFor(ancestors[i]) < baseLevel))
            baseLevel = levelFor(ancestors[i]);
    }

    QString out(u""_qs);
    if (m_xmlFormat)
        out += u"<ul>";
    for (size_t i = 0; i < items.size(); ++i) {
        // In text mode every rendering after the first item's place is preceded by a line
        // feed, even when the first item rendered nothing.
        const qsizetype before = out.size();
        if (i > 0 && !m_xmlFormat)
            out += u'\n';
        if (!appendItem(out, items[i], ancestors[i], baseLevel))
            out.truncate(before);
    }
    if (m_xmlFormat)
        out += u"</ul>";
    out.squeeze(); // the room left by growing can be as large as the text
    return out;
}

QString ViewableContentFormatter::contentFromItems(const OutlineItem::Children &items) const
{
    std::vector<const OutlineItem *> list;
    list.reserve(items.size());
    for (const auto &item : items)
        list.push_back(item.get());
    return contentFromItems(std::span<const OutlineItem *const>(list));
}
