/*
 * Builds reproducible pseudo-random outlines from a seed and turns them into outline events,
 * stored text or a loaded controller. generateOutline draws every value from one SplitMix64 stream
 * in a fixed order: the main identifier first, then for each item its title, identifier, checked
 * state, nesting draw and any new list length, and last the collapse flags. Moving or adding a
 * draw therefore changes every outline made from a given seed. Items are kept flat in pre-order
 * with a depth each. write rebuilds the nesting from those depths, storedBytes and loadInto send
 * that one event stream to different sinks, and shape walks the same flat list to summarise it for
 * describe.
 */
#include "OutlineGenerator.h"

#include "model/OutlineItemsController.h"
#include "model/OutlineReader.h"
#include "xml/XtEventSink.h"
#include "xml/XtWriter.h"

#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>

namespace {

// SplitMix64: small, fast and fully specified, so outlines are the same everywhere.
class Random
{
public:
    // Two generators with the same seed give the same sequence of next values, which is what makes
    // every outline reproducible.
    explicit Random(uint64_t seed)
        : m_state(seed)
    {
    }
    uint64_t next()
    {
        // Advances the state by a fixed step, then mixes a copy of it with shift-xor-multiply
        // rounds; the state itself is only ever advanced, so each value depends only on the seed
        // and the number of calls so far.
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Keeps the top 53 bits, the precision of a double, and scales them by 2^-53, so the result is
    // a multiple of 2^-53 below 1.
    double unit() { return double(next() >> 11) * 0x1.0p-53; } // [0, 1)
    // Remainder of the next value by n, giving 0 to n - 1; n must be positive.
    int below(int n) { return int(next() % uint64_t(n)); }
    // A p of 0 never fires and a p of 1 always does, since unit lies in [0, 1); either way one
    // value is drawn.
    bool chance(double p) { return unit() < p; }

private:
    uint64_t m_state;
};

// Only ASCII, so fromLatin1 converts these directly; fixed-length titles draw from this list
// alone.
constexpr std::array<std::string_view, 48> plainWords = {
    "buy", "milk", "call", "review", "draft", "meeting", "notes", "plan", "budget", "report",
    "send", "invoice", "garden", "tickets", "check", "schedule", "follow", "up", "with", "team",
    "project", "launch", "ideas", "for", "the", "weekend", "books", "to", "read", "fix",
    "bug", "in", "release", "prepare", "slides", "ask", "about", "travel", "packing", "list",
    "groceries", "dentist", "Monday", "Friday", "quarterly", "goals", "write", "summary"};
constexpr std::array<std::string_view, 14> accentedWords = {
    "café", "naïve", "résumé", "Müller", "señor", "Øresund", "Zürich", "crème brûlée", "façade",
    "Łódź", "São Paulo", "Ångström", "déjà vu", "Straße"};
constexpr std::array<std::string_view, 10> cjkWords = {
    "会議", "買い物", "東京", "資料を送る", "中文笔记", "日本語", "한국어 메모", "予定", "旅行の準備", "读书"};
// Characters the XML writer has to escape, so the stored text contains entities.
constexpr std::array<std::string_view, 10> entityWords = {
    "R&D", "<draft>", "'quoted'", "\"urgent\"", "A & B", "x > y", "a < b", "Tom's", "<b>bold</b>", "Q&A"};

// With asciiOnly a word costs one draw; otherwise a first draw of 0 to 99 picks the list (70%
// plain, 12% accented, 8% CJK, 10% entity words) and a second picks the word.
QString wordFor(Random &random, bool asciiOnly)
{
    if (asciiOnly)
        return QString::fromLatin1(plainWords[size_t(random.below(int(plainWords.size())))]);
    const int pick = random.below(100);
    std::string_view word;
    if (pick < 70)
        word = plainWords[size_t(random.below(int(plainWords.size())))];
    else if (pick < 82)
        word = accentedWords[size_t(random.below(int(accentedWords.size())))];
    else if (pick < 90)
        word = cjkWords[size_t(random.below(int(cjkWords.size())))];
    else
        word = entityWords[size_t(random.below(int(entityWords.size())))];
    // The lists hold UTF-8 string literals, so the view's bytes decode with fromUtf8, using the
    // view's explicit size.
    return QString::fromUtf8(word.data(), qsizetype(word.size()));
}

// Every word list holds only characters of the Basic Multilingual Plane, so a QString's length
// is the title's length in characters and cutting it never splits a character.
std::string titleFor(Random &random, int fixedLength)
{
    // A zero or negative fixedLength means variable titles of 10 to 60 characters, whose length is
    // drawn before any word.
    const bool fixed = fixedLength > 0;
    const int length = fixed ? fixedLength : 10 + random.below(51);
    QString title;
    // Appends space-separated words until the length is reached or passed, then cuts; length 10
    // from buy, milk, call gives buy milk call, cut to buy milk c.
    while (title.size() < length) {
        if (!title.isEmpty())
            title += u' ';
        title += wordFor(random, fixed);
    }
    title.truncate(length);
    // A cut just after a word leaves a trailing space, replaced by a period to keep the length:
    // buy milk call cut to 9 gives buy milk followed by a period.
    if (title.endsWith(u' '))
        title[title.size() - 1] = u'.';
    // For fixed titles the UTF-8 byte count equals the character count, because every plain word,
    // the space and the period are ASCII.
    const QByteArray utf8 = title.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// Two draws give the 16 bytes, each half written most significant byte first, so the text follows
// the draw order.
std::string identifierFor(Random &random)
{
    std::array<unsigned char, 16> bytes{};
    const uint64_t high = random.next();
    const uint64_t low = random.next();
    for (int i = 0; i < 8; ++i) {
        bytes[size_t(i)] = static_cast<unsigned char>(high >> (56 - 8 * i));
        bytes[size_t(8 + i)] = static_cast<unsigned char>(low >> (56 - 8 * i));
    }
    // Sets the version nibble to 4 and the top variant bits to 10, the layout RFC 4122 gives a
    // random UUID.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    constexpr char hex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all, which
    // matches the reserve.
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0x0F]);
    }
    return text;
}

// Chance of starting a sub-list under an item at `depth`: people nest less the deeper they are
// (60% under a top-level item, 21% under one at depth 4, 7% at depth 7).
double deeperChance(int depth, int maxDepth)
{
    // Items at maxDepth never get children, which caps the depth; with maxDepth 1 the outline is
    // flat.
    if (depth >= maxDepth)
        return 0;
    return 0.6 * std::pow(0.7, double(depth - 1));
}

// About 2 * n^0.3 and never under 3: 1,000 items give 2 * 7.94, rounded to 16; 100,000 give 63; 0
// items give 3.
int topLevelLength(int itemCount)
{
    return std::max(3, int(std::lround(2.0 * std::pow(double(itemCount), 0.3))));
}

// Length of a newly opened sub-list: 1 + floor((u1 + u2) * (mean - 1)), a hump around the mean
// with a hard ceiling of about twice the mean.
int listLength(Random &random, double mean)
{
    // u1 + u2 lies in [0, 2) with a triangular peak at 1; with mean 6 this is 1 + floor of [0,
    // 10), so 1 to 10 siblings.
    return 1 + int((random.unit() + random.unit()) * (mean - 1.0));
}

// The mean sub-list length for which the expected outline holds `itemCount` items: the expected
// size of a subtree at depth d is 1 + chance(d) * meanLength * size(d + 1).
double meanListLengthFor(int itemCount, int maxDepth)
{
    // Average size each top-level subtree must reach; 1,000 items over 16 top-level items gives
    // 62.5.
    const double wanted = double(itemCount) / double(topLevelLength(itemCount));
    auto expectedSubtree = [maxDepth](double mean) {
        const double length = mean - 0.5; // expectation of listLength's floor
        double size = 1.0;
        // Works from the deepest level up: a subtree at maxDepth is just its item, and each
        // shallower level multiplies in its chance and the mean length of the level below.
        for (int depth = maxDepth - 1; depth >= 1; --depth)
            size = 1.0 + deeperChance(depth, maxDepth) * length * size;
        return size;
    };
    // Bisection: expectedSubtree grows with mean, so 60 halvings of [1.5, 200] narrow the interval
    // to the limit of double precision; a target beyond what 200 yields ends close to 200.
    double low = 1.5;
    double high = 200.0;
    for (int i = 0; i < 60; ++i) {
        const double middle = (low + high) / 2;
        (expectedSubtree(middle) < wanted ? low : high) = middle;
    }
    // low is the largest probed mean whose expected subtree stays under the target, or 1.5 if none
    // did.
    return low;
}

// An element with text content only and no attributes.
void leaf(XtEventSink &sink, std::string_view name, std::string_view text)
{
    sink.startElement(name, {});
    sink.characters(text);
    sink.endElement(name);
}

// Writes the four fields, then opens ChildItems and leaves it open: the caller writes the children
// and must close ChildItems and then the item's own element.
void writeFields(XtEventSink &sink, std::string_view title, std::string_view identifier, int checked, bool expanded)
{
    leaf(sink, "Title", title);
    leaf(sink, "EvernoteID", identifier);
    char number[8];
    // to_chars writes no terminator, so the view takes its length from result.ptr; the generator
    // only ever passes 0 or 2.
    const auto result = std::to_chars(number, number + sizeof number, checked);
    leaf(sink, "Checked", std::string_view(number, size_t(result.ptr - number)));
    leaf(sink, "Expanded", expanded ? "1" : "0");
    sink.startElement("ChildItems", {});
}

} // namespace

GeneratedOutline generateOutline(const OutlineGeneratorOptions &options)
{
    Random random(options.seed);
    GeneratedOutline outline;
    outline.hideCheckedItems = options.hideCheckedItems;
    outline.mainIdentifier = identifierFor(random);
    // A zero or negative count reserves nothing, and the loop below then adds no items.
    outline.items.reserve(size_t(std::max(0, options.itemCount)));

    const int maxDepth = std::max(1, options.maxDepth);
    // At least 1, so the mean is solved for a positive target even when no items are asked for.
    const double meanLength = meanListLengthFor(std::max(1, options.itemCount), maxDepth);

    // The lists being typed into, outermost first: how many items each is still to get.
    std::vector<int> remaining{topLevelLength(options.itemCount)};
    while (int(outline.items.size()) < options.itemCount) {
        // The stack's size is the depth of the list being filled, so the first item sits at depth
        // 1 under the main item.
        const int depth = int(remaining.size());
        GeneratedItem item;
        item.depth = depth;
        item.title = titleFor(random, options.fixedTitleLength);
        item.identifier = identifierFor(random);
        // 2 is the checked state that shape counts; unchecked items keep 0.
        item.checked = random.chance(options.checkedItems) ? 2 : 0;
        outline.items.push_back(std::move(item));
        // The item is counted against its list before nesting is decided, so a list can reach zero
        // while a child list is open under its last item.
        --remaining.back();

        // The draw happens even when the chance is 0 at maxDepth, so every item makes the same
        // draws apart from a new list's length.
        if (random.chance(deeperChance(depth, maxDepth))) {
            remaining.push_back(listLength(random, meanLength)); // one level deeper
            continue;
        }
        // Same level while the list lasts, else back up past every finished list. The top level
        // takes whatever is left of the requested count.
        while (remaining.size() > 1 && remaining.back() <= 0)
            remaining.pop_back();
        // The top level is never popped; once its drawn length is spent it is held at 1, so items
        // keep landing at depth 1 until itemCount is reached, e.g. {0} after 16 childless
        // top-level items becomes {1}.
        if (remaining.back() <= 0)
            remaining.back() = 1;
    }

    // Collapse a share of the groups (items that got children).
    for (size_t i = 0; i + 1 < outline.items.size(); ++i) {
        // An item is a group when the next pre-order item is deeper; these draws come after every
        // item exists, so the collapse share never changes the tree drawn for a seed.
        if (outline.items[i + 1].depth > outline.items[i].depth)
            outline.items[i].expanded = !random.chance(options.collapsedGroups);
    }
    return outline;
}

void GeneratedOutline::write(XtEventSink &sink) const
{
    sink.startElement("Outline", {});
    leaf(sink, "HideCheckedItems", hideCheckedItems ? "1" : "0");
    sink.startElement("MainItem", {});
    // The main item: empty title, the identifier drawn first, unchecked and expanded.
    writeFields(sink, {}, mainIdentifier, 0, true);
    int open = 0; // ChildItem elements open below MainItem
    for (const GeneratedItem &item : items) {
        // Before an item at depth d, closes open items until d - 1 remain, its parent chain;
        // depths 1, 2, 2, 1 close none, none, one and two. Items never go more than one level
        // deeper, so one ChildItem opens per step.
        while (open >= item.depth) {
            sink.endElement("ChildItems");
            sink.endElement("ChildItem");
            --open;
        }
        sink.startElement("ChildItem", {});
        writeFields(sink, item.title, item.identifier, item.checked, item.expanded);
        ++open;
    }
    // Closes what is still open after the last item, then the main item's ChildItems left open by
    // writeFields.
    while (open > 0) {
        sink.endElement("ChildItems");
        sink.endElement("ChildItem");
        --open;
    }
    sink.endElement("ChildItems");
    sink.endElement("MainItem");
    sink.endElement("Outline");
}

QByteArray GeneratedOutline::storedBytes() const
{
    QByteArray out;
    // The same events loadInto sends, rendered in the indented stored form into out.
    XtWriter writer(out, XtWriter::Form::Indented);
    write(writer);
    return out;
}

void GeneratedOutline::loadInto(OutlineItemsController &controller) const
{
    // The reader builds items in the controller as the events arrive, so no text is written or
    // parsed.
    OutlineReader reader = OutlineReader::intoController(&controller);
    write(reader);
}

OutlineShape GeneratedOutline::shape() const
{
    OutlineShape shape;
    shape.items = int(items.size());
    // Sibling counts per open parent, tracked along the pre-order.
    std::vector<int> siblings{0};
    int lists = 0;
    long long listItems = 0;
    // Records a finished sibling list; empty lists, such as the main item's in an empty outline,
    // are not counted.
    auto closeList = [&](int count) {
        if (count > 0) {
            ++lists;
            listItems += count;
            shape.longestList = std::max(shape.longestList, count);
        }
    };
    long long depthSum = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        const GeneratedItem &item = items[i];
        // Moving shallower closes every deeper list, whose counts are then final.
        while (int(siblings.size()) > item.depth) {
            closeList(siblings.back());
            siblings.pop_back();
        }
        // Moving deeper starts a list at zero; the increment below brings it to 1 at once.
        while (int(siblings.size()) < item.depth)
            siblings.push_back(0);
        ++siblings.back();
        if (item.depth == 1)
            ++shape.topLevel;
        // The same rule generateOutline uses for collapsing, so groups and collapsedGroups agree
        // with the expanded flags it set.
        const bool group = i + 1 < items.size() && items[i + 1].depth > item.depth;
        if (group) {
            ++shape.groups;
            if (!item.expanded)
                ++shape.collapsedGroups;
        }
        if (item.checked == 2)
            ++shape.checked;
        shape.deepest = std::max(shape.deepest, item.depth);
        // Index 0 is never incremented, since depths start at 1; describe skips it.
        if (int(shape.itemsPerDepth.size()) <= item.depth)
            shape.itemsPerDepth.resize(size_t(item.depth) + 1);
        ++shape.itemsPerDepth[size_t(item.depth)];
        depthSum += item.depth;
    }
    // Closes the lists still open at the end, the main item's list of top-level items among them.
    while (!siblings.empty()) {
        closeList(siblings.back());
        siblings.pop_back();
    }
    shape.meanDepth = items.empty() ? 0 : double(depthSum) / double(items.size());
    // The main item's children count as one of the lists.
    shape.meanList = lists == 0 ? 0 : double(listItems) / double(lists);
    return shape;
}

std::string describe(const OutlineShape &shape)
{
    // snprintf cuts the text at 255 characters; the per-depth counts are appended afterwards
    // without that limit.
    char text[256];
    std::snprintf(text, sizeof text,
                  "%d items, %d top-level, depth <= %d (mean %.1f), siblings per list mean %.1f max %d, "
                  "%d groups (%d collapsed), %d checked; items per depth:",
                  shape.items, shape.topLevel, shape.deepest, shape.meanDepth, shape.meanList, shape.longestList,
                  shape.groups, shape.collapsedGroups, shape.checked);
    std::string result = text;
    // Starts at 1 because depth 0 never holds items.
    for (size_t depth = 1; depth < shape.itemsPerDepth.size(); ++depth) {
        result += ' ';
        result += std::to_string(shape.itemsPerDepth[depth]);
    }
    return result;
}
