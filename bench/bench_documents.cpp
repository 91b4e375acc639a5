// Start-up listing: the documents list reads the header of every document file, leaving the
// outlines on disk. Measured: the archive's header-only load (EventsArch::loadEvents, records
// included) of 1,000 generated document files of 1,000 items each, against a full expat parse
// without handlers of the same files. Both sides read the files from disk (the page cache).
#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "model/OutlineItemsController.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/EventsArch.h"
#include "store/EventsArchDelegate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <expat.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int fileCount = 1000;
constexpr int itemsPerFile = 1000;

struct Collection final : EventsArchDelegate {
    std::vector<std::unique_ptr<Event>> events;
    Event *newEvent() override
    {
        events.push_back(std::make_unique<Event>());
        return events.back().get();
    }
    bool isFileSynced(const QString &) override { return false; }
    void resolveConflictBetweenLoadedAndSandbox(const QString &) override {}
};

// The documents as a user's device holds them: generated outlines, saved by the archive.
qint64 writeDocuments()
{
    EventsArch arch;
    qint64 bytes = 0;
    for (int i = 0; i < fileCount; ++i) {
        OutlineGeneratorOptions options;
        options.itemCount = itemsPerFile;
        options.seed = uint64_t(i) + 1;
        Event event;
        event.setTitle(QStringLiteral("Document %1").arg(i, 4, 10, QLatin1Char('0')));
        event.setDetails(QStringLiteral("Generated outline number %1").arg(i));
        event.setIndex(float(i));
        generateOutline(options).loadInto(*event.outlineItemsController());
        event.setContentLoaded(true);
        event.setModified(true);
        const QString path = EventsArch::pathToEvent(&event);
        if (!arch.saveEventToFile(&event, path)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            std::exit(1);
        }
        bytes += QFileInfo(path).size();
    }
    return bytes;
}

// The peer: every file read and parsed completely by expat, with no handlers at all.
void parseAll(const QStringList &paths)
{
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            std::exit(1);
        const QByteArray bytes = file.readAll();
        XML_Parser parser = XML_ParserCreate("UTF-8");
        if (XML_Parse(parser, bytes.constData(), int(bytes.size()), 1) != XML_STATUS_OK) {
            std::fprintf(stderr, "peer: %s does not parse\n", qPrintable(path));
            std::exit(1);
        }
        XML_ParserFree(parser);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const bench::Settings settings = bench::parseSettings(argc, argv);
    QTemporaryDir data;
    if (!data.isValid())
        return 1;
    Paths::setDataDirectory(data.path());
    QDir().mkpath(Paths::documentsDirectory());
    const qint64 bytes = writeDocuments();
    const QStringList paths = EventsArch::eventFilesList();
    bench::printNote(std::to_string(paths.size()) + " document files of " + std::to_string(itemsPerFile) + " items, "
                     + bench::formatNumber(double(bytes) / 1e6, 1) + " MB");

    Collection collection;
    EventsArch arch;
    arch.setDelegate(&collection);
    const bench::Comparison listing = bench::compareTimed(
        settings.repetitions,
        [&] {
            collection.events.clear();
            const double seconds = bench::timeOnce([&] {
                if (!arch.loadEvents() || collection.events.size() != size_t(fileCount))
                    std::exit(1);
            });
            return seconds;
        },
        [&] { return bench::timeOnce([&] { parseAll(paths); }); });
    bench::printTimeGoal("startup listing", listing, "<=", 0.5);
    return 0;
}
