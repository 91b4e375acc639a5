// OPML in and out for a large outline (100,000 generated items).
//   import: OPMLController::loadEvent of the OPML file into a new document, against a bare expat
//           parse (no handlers) of the same file; both read the file (from the page cache).
//   export: OPMLController::buildOPMLUtf8FromEvent of that document, against loading the same
//           document from its stored bytes (the store's streaming outline reader into a fresh
//           outline); both work in memory.
#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "exchange/OPMLController.h"
#include "model/OutlineItemsController.h"
#include "store/Event.h"
#include "store/EventFile.h"

#include <benchmark/benchmark.h>
#include <expat.h>

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int itemCount = 100000;

[[noreturn]] void fail(const char *what)
{
    std::fprintf(stderr, "bench_opml: %s\n", what);
    std::exit(1);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail("cannot read the OPML file");
    return file.readAll();
}

} // namespace

int main(int argc, char **argv)
{
    const bench::Settings settings = bench::parseSettings(argc, argv);
    const GeneratedOutline generated = generateOutline({.itemCount = itemCount, .seed = 20240611});
    Event document;
    document.setTitle(QStringLiteral("Generated outline"));
    generated.loadInto(*document.outlineItemsController());
    document.setContentLoaded(true);

    const QDateTime date = QDateTime::currentDateTimeUtc();
    OPMLController controller;
    const QByteArray opml = controller.buildOPMLUtf8FromEvent(&document, date);
    const QByteArray stored = EventFile::serialize(document);

    QTemporaryDir folder;
    if (!folder.isValid())
        fail("no temporary folder");
    const QString path = folder.filePath(QStringLiteral("outline.opml"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(opml) != opml.size())
            fail("cannot write the OPML file");
    }
    bench::printNote("outline: " + describe(generated.shape()));
    bench::printNote("OPML file " + bench::formatNumber(double(opml.size()) / 1e6, 1) + " MB, stored document "
        + bench::formatNumber(double(stored.size()) / 1e6, 1) + " MB, " + std::to_string(settings.repetitions)
        + " runs of each side, medians");

    // The import must read every item back and write the very same OPML again.
    {
        Event imported;
        imported.setTitle(document.title());
        if (!controller.loadEvent(&imported, path) || imported.outlineItemsController()->itemsCount() != itemCount)
            fail("the OPML file did not import completely");
        if (controller.buildOPMLUtf8FromEvent(&imported, date) != opml)
            fail("the imported document does not export the OPML it was read from");
    }

    auto importIvy = [&] {
        auto event = std::make_unique<Event>();
        const auto start = bench::Clock::now();
        const bool loaded = controller.loadEvent(event.get(), path);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        if (!loaded)
            fail("import failed");
        event.reset(); // freeing the document is not part of importing it
        return seconds;
    };
    auto importPeer = [&] {
        const auto start = bench::Clock::now();
        const QByteArray bytes = readFile(path);
        XML_Parser parser = XML_ParserCreate(nullptr);
        const XML_Status status = XML_Parse(parser, bytes.constData(), int(bytes.size()), 1);
        XML_ParserFree(parser);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        if (status != XML_STATUS_OK)
            fail("expat rejected the OPML file");
        return seconds;
    };
    const bench::Comparison import = bench::compareTimed(settings.repetitions, importIvy, importPeer);
    bench::printTimeGoal("opml import", import, "<=", 3);

    auto exportIvy = [&] {
        const auto start = bench::Clock::now();
        const QByteArray text = controller.buildOPMLUtf8FromEvent(&document, date);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        benchmark::DoNotOptimize(text.constData());
        return seconds;
    };
    auto exportPeer = [&] {
        auto outline = std::make_unique<OutlineItemsController>();
        bool found = false;
        const auto start = bench::Clock::now();
        const bool loaded = EventFile::readContent(stored, outline.get(), &found);
        const double seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
        if (!loaded || !found)
            fail("the stored document did not load");
        outline.reset();
        return seconds;
    };
    const bench::Comparison exported = bench::compareTimed(settings.repetitions, exportIvy, exportPeer);
    bench::printTimeGoal("opml export", exported, "<=", 1.5);
    return 0;
}
