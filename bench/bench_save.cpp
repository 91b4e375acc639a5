// Saving a document while other processes may save it too: every save compares the file with
// what the record is based on, under the file's lock, before writing. Measured: one save of a
// 1,000-item document through the collection's save queue (the record marked changed, the copy
// queued, written on the sync thread), the file unchanged on disk since the last save, against
// a bare atomic write of the same bytes (temporary file, fsync, rename, folder fsync).
#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "collection/DocFileManager.h"
#include "collection/EventsController.h"
#include "model/OutlineItemsController.h"
#include "platform/AtomicFile.h"
#include "platform/CloudContainer.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/EventFile.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bench::Settings settings = bench::parseSettings(argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid())
        return 1;
    Paths::setDataDirectory(folder.filePath(QStringLiteral("data")));
    CloudContainer::setContainerOverride(folder.filePath(QStringLiteral("no-cloud"))); // no passes

    EventsController controller;
    Event *event = controller.newEventWithTitle(QStringLiteral("Plan"));
    OutlineGeneratorOptions options;
    options.itemCount = 1000;
    generateOutline(options).loadInto(*event->outlineItemsController());
    DocFileManager *files = controller.docFileManager();
    // Timed from the save's start to the end of its write on the sync thread (a marker handed to
    // the thread after the save runs right after it), leaving out how soon the waiting main
    // thread notices.
    const auto saveThroughQueue = [&] {
        event->setModified(true);
        const auto start = bench::Clock::now();
        auto end = start;
        if (!controller.saveEvent(event))
            std::exit(1);
        files->cloudHelper()->performOnSyncThread([&end] { end = bench::Clock::now(); });
        if (!files->waitForSyncThreadWork(std::chrono::minutes(1)) || files->saveFailure(event->title())) {
            std::fprintf(stderr, "the save failed\n");
            std::exit(1);
        }
        return std::chrono::duration<double>(end - start).count();
    };
    saveThroughQueue();
    // Every timed save must write the file (a new file renamed over it each time).
    const auto before = FileOps::stamp(event->filePath());
    saveThroughQueue();
    if (!before || FileOps::stamp(event->filePath()) == before) {
        std::fprintf(stderr, "the save did not write the file\n");
        return 1;
    }

    Event copy;
    copy.copyFrom(event);
    const QByteArray bytes = EventFile::serialize(copy);
    // Beside the document, so both sides flush the same folder.
    const QString peerPath = Paths::documentsDirectory() + QStringLiteral("/.peer-copy");
    const auto bareWrite = [&] {
        if (!writeFileAtomically(peerPath, bytes)) {
            std::fprintf(stderr, "the peer's write failed\n");
            std::exit(1);
        }
    };
    bench::printNote(QStringLiteral("a document of 1,000 items, %1 bytes").arg(bytes.size()).toStdString());
    const auto save = bench::compareTimed(settings.repetitions, saveThroughQueue, [&] { return bench::timeOnce(bareWrite); });
    bench::printTimeGoal("save-unchanged-file", save, "<=", 1.2);
    controller.terminateSynchronization();
    return 0;
}
