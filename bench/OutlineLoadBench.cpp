// Loading a stored outline: the product's path (the event parser feeding the outline reader,
// straight into an OutlineItemsController) against a bare expat parse of the same bytes, which
// is the floor any expat-based reader stands on. pugixml's DOM parse is a second anchor.

#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "model/OutlineItemsController.h"
#include "model/OutlineReader.h"
#include "xml/XtParser.h"
#include "xml/XtWriter.h"

#include <benchmark/benchmark.h>
#include <expat.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int itemCount = 100000;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_outline_load: %s\n", what);
    std::exit(1);
}

// complete is true only when the text was well formed and the reader reports it reached the end of
// the outline; the controller is returned either way.
std::unique_ptr<OutlineItemsController> load(const QByteArray &bytes, bool *complete = nullptr)
{
    auto controller = std::make_unique<OutlineItemsController>();
    OutlineReader reader = OutlineReader::intoController(controller.get());
    const XtParser::Result result = XtParser::parse(bytes, reader);
    if (complete)
        *complete = result.wellFormed && reader.finished();
    return controller;
}

} // namespace

int main(int argc, char **argv)
{
    const bench::Settings settings = bench::parseSettings(argc, argv);
    // A fixed seed, so every run times the same 100,000-item outline with variable titles.
    const GeneratedOutline outline = generateOutline({.itemCount = itemCount, .seed = 20240601});
    const QByteArray bytes = outline.storedBytes();
    bench::printNote("outline: " + describe(outline.shape()));
    bench::printNote("load: " + bench::formatNumber(double(bytes.size()) / 1e6, 1) + " MB stored outline, "
                     + std::to_string(settings.repetitions) + " runs of each side, fastest run");

    // The product path must read everything and give back the very same bytes.
    {
        // Checked once before timing: the product path must load every item and write back
        // identical bytes, otherwise the timings below would measure an incomplete load.
        bool complete = false;
        const auto controller = load(bytes, &complete);
        if (!complete || controller->itemsCount() != itemCount)
            fail("the stored outline did not load completely");
        QByteArray again;
        XtWriter writer(again, XtWriter::Form::Indented);
        // writeSelf writes only what sits inside Outline, so the wrapper is added here to compare
        // with the whole stored text.
        writer.startElement("Outline", {});
        controller->writeSelf(writer);
        writer.endElement("Outline");
        if (again != bytes)
            fail("the loaded outline does not write back the bytes it was read from");
    }

    // The empty controller is created before the clock starts and freed after it stops; only
    // building the reader and the parse are timed.
    auto ivy = [&bytes] {
        auto controller = std::make_unique<OutlineItemsController>();
        const auto start = bench::Clock::now();
        OutlineReader reader = OutlineReader::intoController(controller.get());
        const XtParser::Result result = XtParser::parse(bytes, reader);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        benchmark::DoNotOptimize(result);
        controller.reset(); // freeing the tree is not part of loading it
        return seconds;
    };
    auto expat = [&bytes] {
        const auto start = bench::Clock::now();
        XML_Parser parser = XML_ParserCreate("UTF-8");
        // No handlers are set, so expat only tokenises and checks well-formedness; the final 1
        // marks this as the whole document. Creating and freeing the parser are inside the timing.
        const XML_Status status = XML_Parse(parser, bytes.constData(), int(bytes.size()), 1);
        XML_ParserFree(parser);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        // The status is checked after the clock stops, keeping the check out of the time.
        if (status != XML_STATUS_OK)
            fail("expat rejected the stored outline");
        return seconds;
    };
    auto pugi = [&bytes] {
        // Allocated before the timer and freed after it, so only pugixml's DOM parse is timed.
        auto document = std::make_unique<pugi::xml_document>();
        const auto start = bench::Clock::now();
        const pugi::xml_parse_result result
            = document->load_buffer(bytes.constData(), size_t(bytes.size()), pugi::parse_default, pugi::encoding_utf8);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        if (!result)
            fail("pugixml rejected the stored outline");
        document.reset();
        return seconds;
    };

    // Runs the three sides in turn for the given repetitions; samples keep the order ivy, expat,
    // pugi.
    const std::vector<bench::Samples> samples = bench::measureAlternately(settings.repetitions, {ivy, expat, pugi});
    // The goal compares the product path with bare expat, with <= and 2.5 as its bound; pugixml is
    // only reported.
    bench::printTimeGoal("load", {samples[0], samples[1]}, "<=", 2.5);
    bench::printTimeInfo("load-vs-pugixml", {samples[0], samples[2]});
    return 0;
}
