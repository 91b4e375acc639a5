#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

class OutlineItemsController;
class XtEventSink;

// Deterministic random outlines for the benchmarks: the same options always give the same
// outline, byte for byte, on every machine (the generator uses its own random numbers, not the
// standard library's distributions, whose results differ between implementations).
//
// The shape follows how people type an outline, top to bottom: after an item the next one goes
// on the same level, one level deeper, or back up some levels. Each list of siblings has a
// length drawn when it is opened (around a mean, at most about twice the mean), so no level
// collects an absurd number of siblings however large the outline. The top level grows slowly
// with the item count (about 2 * n^0.3), the chance of going one deeper falls with depth, and the
// mean list length is solved so that the expected outline holds the requested count (about 6
// for 1,000 items, about 11 for 100,000). Depth is at most maxDepth levels below the main item.
struct OutlineGeneratorOptions {
    int itemCount = 1000; // items below the main item
    uint64_t seed = 1;
    int maxDepth = 12;
    // 0: titles of 10 to 60 characters mixing plain words, accented words, CJK text and the
    // characters that need entities (& < > ' "). Otherwise: titles of exactly this many ASCII
    // letters and spaces (that many UTF-8 bytes).
    int fixedTitleLength = 0;
    double collapsedGroups = 0.2; // share of items with children that are collapsed
    double checkedItems = 0.2; // share of items checked (state 2)
    bool hideCheckedItems = false;
};

struct GeneratedItem {
    int depth = 1; // 1 = a child of the main item
    std::string title; // UTF-8
    std::string identifier; // canonical upper-case UUID
    int checked = 0;
    bool expanded = true;
};

struct OutlineShape {
    int items = 0;
    int topLevel = 0;
    int groups = 0;
    int collapsedGroups = 0;
    int checked = 0;
    int deepest = 0;
    int longestList = 0; // most siblings under one parent
    double meanDepth = 0;
    double meanList = 0; // mean siblings per parent that has children
    std::vector<int> itemsPerDepth; // index = depth
};

class GeneratedOutline
{
public:
    bool hideCheckedItems = false;
    std::string mainIdentifier;
    std::vector<GeneratedItem> items; // pre-order

    // The events of a stored outline: an "Outline" element holding HideCheckedItems and
    // MainItem, the same stream OutlineItemsController::writeSelf produces inside it.
    void write(XtEventSink &sink) const;
    // The stored text (indented with tabs, XML declaration first).
    QByteArray storedBytes() const;
    // Loads the outline into a controller through the product's reader.
    void loadInto(OutlineItemsController &controller) const;
    OutlineShape shape() const;
};

GeneratedOutline generateOutline(const OutlineGeneratorOptions &options);

// One line describing a shape, for the benchmarks' context output.
std::string describe(const OutlineShape &shape);
