// The queries an editor makes on every screen refresh must not grow with the outline: each is
// timed on a 100,000-item outline ("ivy") and on a 1,000-item outline of the same make ("peer"),
// and the ratio says how much a hundred times more items cost.
//
// Operations: visibleItemAtIndex for the 40 rows of a screen at a random position;
// pathToVisibleIndex of a random visible item; visibleItemsCount; visibleSelectedItemIndexes
// with three selected blocks; and moving those blocks (moveItemsAtPathsToPath) followed by the
// same queries, as the editor does after a drag.

#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "model/OutlineItemsController.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>

namespace {

constexpr int screenRows = 40;
constexpr int positions = 1024; // random positions per batch, the same sequence for both sizes

[[noreturn]] void fail(const std::string &what)
{
    std::fprintf(stderr, "bench_visible_rows: %s\n", what.c_str());
    std::exit(1);
}

struct Fixture {
    OutlineItemsController pristine; // the outline as loaded, with the selection
    OutlineItemsController controller; // the one the queries run on
    std::vector<int> screenStarts; // first rows of random screens
    std::vector<ItemPath> itemPaths; // paths of random visible items
    // Every item whose own selection flag is set: the blocks' items, each the top of its rows
    // (its parent is not selected), which is what the editor moves.
    std::vector<ItemPath> selectedPaths;
    ItemPath target; // where the blocks move to
    int selectedRows = 0;

    explicit Fixture(int itemCount)
    {
        const GeneratedOutline outline = generateOutline({.itemCount = itemCount, .seed = 20240601});
        outline.loadInto(pristine);
        std::mt19937_64 random(7); // std::mt19937_64's sequence is fixed by the standard

        const int rows = pristine.visibleItemsCount();
        if (rows < 4 * screenRows)
            fail("too few visible rows");

        // Three blocks of up to three consecutive siblings, one in each third of the rows, each
        // small enough (at most 12 rows) that both sizes select about the same amount.
        for (int third = 0; third < 3; ++third) {
            for (int attempt = 0;; ++attempt) {
                if (attempt > 10000)
                    fail("no block to select");
                const int row = third * rows / 3 + int(random() % uint64_t(rows / 3));
                OutlineItem *first = pristine.visibleItemAtIndex(row);
                const ItemPath path = pristine.pathForItem(first);
                OutlineItem *parent = first->parent();
                int blockRows = 0;
                std::vector<ItemPath> block;
                for (int k = 0; k < 3 && path.back() + k < parent->childCount(); ++k) {
                    ItemPath sibling = path;
                    sibling.back() += k;
                    blockRows += pristine.visibleRows().rowsOf(pristine.itemAtPath(sibling));
                    block.push_back(sibling);
                }
                if (blockRows > 12 || std::any_of(block.begin(), block.end(), [this](const ItemPath &member) {
                        return pristine.itemAtPath(member)->selected();
                    }))
                    continue;
                for (const ItemPath &member : block) {
                    pristine.itemAtPath(member)->setSelected(true);
                    selectedPaths.push_back(member);
                }
                break;
            }
        }
        std::sort(selectedPaths.begin(), selectedPaths.end()); // document order
        selectedRows = int(pristine.visibleSelectedItemIndexes().size());
        if (pristine.topVisibleSelectedIndexes().size() != selectedPaths.size())
            fail("the selected blocks overlap");

        // The target: a row between the first and the second block, outside any selection.
        for (int attempt = 0;; ++attempt) {
            if (attempt > 10000)
                fail("no target row");
            const int row = rows / 3 + int(random() % uint64_t(rows / 3));
            const OutlineItem *item = pristine.visibleItemAtIndex(row);
            if (!item->selected() && !item->isGroup()) {
                target = pristine.pathForItem(item);
                break;
            }
        }

        for (int i = 0; i < positions; ++i) {
            screenStarts.push_back(int(random() % uint64_t(rows - screenRows)));
            itemPaths.push_back(pristine.pathForItem(pristine.visibleItemAtIndex(int(random() % uint64_t(rows)))));
        }
        restore();
    }

    // Makes `controller` a fresh copy of the loaded outline with its selection and warm caches.
    void restore()
    {
        controller.copyFrom(&pristine);
        bench::releaseFreedMemory(); // of the copy it replaced
        for (const ItemPath &path : selectedPaths)
            controller.itemAtPath(path)->setSelected(true);
        benchmark::DoNotOptimize(controller.visibleItemsCount());
        benchmark::DoNotOptimize(controller.visibleSelectedItemIndexes());
    }

    // One screen refresh at `start`.
    void screenAt(int start) const
    {
        for (int row = start; row < start + screenRows; ++row)
            benchmark::DoNotOptimize(controller.visibleItemAtIndex(row));
    }
};

template<typename Work>
double perCall(int calls, Work work)
{
    const auto start = bench::Clock::now();
    for (int i = 0; i < calls; ++i)
        work(i);
    return std::chrono::duration<double>(bench::Clock::now() - start).count() / calls;
}

} // namespace

int main(int argc, char **argv)
{
    const bench::Settings settings = bench::parseSettings(argc, argv);
    Fixture large(100000);
    Fixture small(1000);
    for (const Fixture *fixture : {&large, &small}) {
        bench::printNote("rows: " + std::to_string(fixture->pristine.itemsCount()) + " items, "
                         + std::to_string(fixture->pristine.visibleItemsCount()) + " visible rows, "
                         + std::to_string(fixture->selectedRows) + " selected rows in 3 blocks of "
                         + std::to_string(fixture->selectedPaths.size()) + " items");
    }
    bench::printNote("rows: ivy = 100,000-item outline, peer = 1,000-item outline; per operation, fastest of "
                     + std::to_string(settings.repetitions) + " batches");

    auto screens = [](Fixture &f) {
        return [&f] { return perCall(positions, [&f](int i) { f.screenAt(f.screenStarts[size_t(i)]); }); };
    };
    auto pathToIndex = [](Fixture &f) {
        return [&f] {
            return perCall(positions, [&f](int i) {
                benchmark::DoNotOptimize(f.controller.pathToVisibleIndex(f.itemPaths[size_t(i)]));
            });
        };
    };
    auto count = [](Fixture &f) {
        return [&f] {
            return perCall(64 * positions, [&f](int) { benchmark::DoNotOptimize(f.controller.visibleItemsCount()); });
        };
    };
    auto selected = [](Fixture &f) {
        return [&f] {
            return perCall(positions, [&f](int) { benchmark::DoNotOptimize(f.controller.visibleSelectedItemIndexes()); });
        };
    };
    auto moveThenQueries = [](Fixture &f) {
        return [&f] {
            f.restore();
            const auto start = bench::Clock::now();
            if (!f.controller.moveItemsAtPathsToPath(f.selectedPaths, f.target))
                fail("the blocks did not move");
            benchmark::DoNotOptimize(f.controller.visibleItemsCount());
            const int row = f.controller.pathToVisibleIndex(f.target);
            f.screenAt(std::max(0, std::min(row, f.controller.visibleItemsCount() - screenRows)));
            benchmark::DoNotOptimize(f.controller.visibleSelectedItemIndexes());
            return std::chrono::duration<double>(bench::Clock::now() - start).count();
        };
    };

    const int reps = settings.repetitions;
    bench::printTimeGoal("rows-screen-of-40", bench::compareTimed(reps, screens(large), screens(small)), "<=", 10);
    bench::printTimeGoal("rows-path-to-index", bench::compareTimed(reps, pathToIndex(large), pathToIndex(small)), "<=", 10);
    bench::printTimeGoal("rows-count", bench::compareTimed(reps, count(large), count(small)), "<=", 10);
    bench::printTimeGoal("rows-selected", bench::compareTimed(reps, selected(large), selected(small)), "<=", 10);
    bench::printTimeGoal("rows-move-then-queries",
                         bench::compareTimed(reps, moveThenQueries(large), moveThenQueries(small)), "<=", 10);
    return 0;
}
