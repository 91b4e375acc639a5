// Memory of a loaded outline: the heap a 100,000-item outline with 30-character titles takes
// once loaded through the product's path and shown (visible-row caches built), less the heap of
// the titles' own text, per item.
// Measured with glibc's allocator statistics (bytes in use in the main arena plus mmapped
// blocks, which is where a large child list lands), so it counts every allocation's real
// footprint including the allocator's own header and rounding.
//
// The goal is absolute, so the line's "peer" column gives the titles' heap per item (what the
// figure leaves out) and the ratio column is "-".

#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "model/OutlineItemsController.h"
#include "model/OutlineReader.h"
#include "xml/XtParser.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int itemCount = 100000;
constexpr int titleLength = 30;

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The allocator's footprint of one title's text: the block's usable size plus its header.
size_t titleHeap(const QString &title)
{
    QString copy = title; // shares the text; d_ptr() is the start of the text's allocation
    void *block = copy.data_ptr().d_ptr();
    return block ? malloc_usable_size(block) + sizeof(size_t) : 0;
}

} // namespace

int main(int argc, char **argv)
{
    bench::parseSettings(argc, argv);
    const GeneratedOutline outline = generateOutline({.itemCount = itemCount, .seed = 20240601, .fixedTitleLength = titleLength});
    const QByteArray bytes = outline.storedBytes();

    // Let go of what the allocator holds spare, so the figures below count only the outline.
    malloc_trim(0);
    const size_t before = heapInUse();
    auto controller = std::make_unique<OutlineItemsController>();
    {
        OutlineReader reader = OutlineReader::intoController(controller.get());
        if (!XtParser::parse(bytes, reader).wellFormed) {
            std::fprintf(stderr, "bench_outline_memory: the stored outline did not load\n");
            return 1;
        }
    }
    const size_t loaded = heapInUse();
    // The editor asks for its rows at once, which builds the visible-row caches: count them too.
    const int rows = controller->visibleItemsCount();
    const size_t after = heapInUse();
    if (controller->itemsCount() != itemCount) {
        std::fprintf(stderr, "bench_outline_memory: the outline did not load completely\n");
        return 1;
    }

    size_t titles = 0;
    int items = 0;
    std::vector<const OutlineItem *> pending{controller->mainItem()};
    while (!pending.empty()) {
        const OutlineItem *item = pending.back();
        pending.pop_back();
        titles += titleHeap(item->title());
        ++items;
        for (const auto &child : item->childItems())
            pending.push_back(child.get());
    }

    const double total = double(after - before);
    const double perItem = (total - double(titles)) / itemCount;
    bench::printNote("memory: " + std::to_string(itemCount) + " items with " + std::to_string(titleLength)
                     + "-character titles; heap in use grew by " + bench::formatNumber(total / 1e6, 1) + " MB ("
                     + bench::formatNumber(total / itemCount, 1) + " B/item) with the row caches of "
                     + std::to_string(rows) + " visible rows built, "
                     + bench::formatNumber(double(loaded - before) / itemCount, 1) + " B/item right after loading; titles "
                     + bench::formatNumber(double(titles) / 1e6, 1) + " MB; sizeof(OutlineItem) = "
                     + std::to_string(sizeof(OutlineItem)));
    bench::printGoal("memory", bench::formatNumber(perItem, 1) + " B/item",
                     bench::formatNumber(double(titles) / itemCount, 1) + " B/item", "-", "<=", "300 B/item");
    return 0;
}
