// The sync engine over a folder container, against Unison (a two-way file synchroniser) on the
// same two folders.
//
// 10,000 small documents lie in the sandbox and in the cloud folder and in the ledger; nothing is
// due. Measured:
// - idle tick: one listing of the cloud folder with its validation (what every 10-second timer
//   tick costs while nothing changes), against a no-change run of `unison -batch` whose archive
//   was built beforehand;
// - full pass: a pass forced by synchronize(), which reads both version marks of every document,
//   against the same Unison run;
// - scaling: that full pass over 10,000 documents against the same pass over 1,000;
// - queued pass: a pass with 10 queued changed documents (uploaded) against the full pass.
#include "BenchHarness.h"

#include "cloud/SyncLedgerFile.h"
#include "cloud/iCloudHelper.h"
#include "cloud/iCloudHelperDelegate.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "model/OutlineItemsController.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/EventsArch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// A small document as the application writes it (the engine reads the version marks of files in
// the writer's exact form without a parser; a file from elsewhere costs a parse).
QByteArray documentText(int version, bool modified, int number)
{
    Event event;
    event.setContentLoaded(true);
    event.setDetails(QStringLiteral("Document %1").arg(number));
    event.setIndex(float(number));
    event.setShowCheckboxes(true);
    event.outlineItemsController()->addItem(QStringLiteral("Item"), ItemPath{0});
    event.setVersionNumber(version);
    const QByteArray saved = EventFile::serialize(event); // as saved: marked modified
    // As the engine leaves a synchronised file: its version marks rewritten, no longer modified.
    return modified ? saved : EventFile::withVersionMarks(saved, version).value_or(QByteArray());
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The document file manager's answers, through the real archive.
class Delegate final : public iCloudHelperDelegate
{
public:
    explicit Delegate(QString sandbox)
        : m_sandbox(std::move(sandbox))
    {
    }
    QString documentsFolder() override { return m_sandbox; }
    QString documentExtension() override { return QStringLiteral("tnx"); }
    int32_t itemVersionNumber(const QString &path, bool *isModified) override
    {
        return EventsArch::eventVersionNumber(path, isModified);
    }
    bool isItemReadable(const QString &path) override
    {
        const auto bytes = EventFile::readFile(path);
        std::vector<Event::StoredField> fields;
        return bytes && EventFile::readHeader(*bytes, fields);
    }
    bool incrementVersionNumber(const QString &path, int32_t toVersion) override
    {
        return EventsArch::incrementVersionNumber(path, toVersion);
    }
    void fileWillBeChanged(const QString &) override {}
    bool fileWillBeRemoved(const QString &) override { return false; }
    ConflictAnswer resolveConflict(const ConflictRequest &) override { return {}; }
    void filesChanged(const QStringList &) override {}
    void fileAdded(const QString &) override {}
    void cloudHelperReady(int) override {}

private:
    QString m_sandbox;
};

// One device and its cloud container holding `count` documents in step, with the ledger.
struct World {
    explicit World(int count)
        : documentCount(count)
    {
        sandbox = dir.path() + u"/data/Documents";
        cloud = dir.path() + u"/container/Documents";
        QDir().mkpath(sandbox);
        QDir().mkpath(cloud);
        QStringList ledger;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("/Doc %1.tnx").arg(i, 5, 10, QLatin1Char('0'));
            const QByteArray text = documentText(3, false, i);
            writeFile(sandbox + name, text);
            writeFile(cloud + name, text);
            ledger.append(name);
        }
        if (!SyncLedgerFile::write(sandbox + u"/.synchronized.xml", ledger))
            std::exit(1);
        activate();
        delegate = std::make_unique<Delegate>(sandbox);
        iCloudHelper::Options options;
        options.listingPeriod = std::chrono::hours(1); // the benchmark lists when it wants to
        engine = std::make_unique<iCloudHelper>(delegate.get(), options);
        // The first pass makes the presenters; not measured.
        fullPass();
    }
    // Points the process-wide settings (data folder, container) at this world.
    void activate() const
    {
        Paths::setDataDirectory(dir.path() + u"/data");
        CloudContainer::setContainerOverride(dir.path() + u"/container");
    }
    void idleTick()
    {
        activate();
        if (engine->needToBeSynced() || !engine->listCloudNow() || engine->passCount() != passes) {
            std::fprintf(stderr, "idle tick: a pass ran or the listing failed\n");
            std::exit(1);
        }
    }
    void fullPass()
    {
        activate();
        engine->synchronize();
        if (!engine->listCloudNow() || engine->passCount() != ++passes) {
            std::fprintf(stderr, "full pass did not run\n");
            std::exit(1);
        }
    }
    // The pass the goal speaks of reads every version mark on both sides: the engine keeps marks
    // by file stamp, so it is told to forget them first, as right after a start-up.
    void coldFullPass()
    {
        engine->forgetKnownMarks();
        fullPass();
    }
    // 10 documents changed locally and queued (not timed); then the pass (timed).
    double queuedPass()
    {
        activate();
        for (int i = 0; i < 10; ++i) {
            const int number = (i * 997 + round * 31) % documentCount;
            const QString path = sandbox + QStringLiteral("/Doc %1.tnx").arg(number, 5, 10, QLatin1Char('0'));
            writeFile(path, documentText(EventsArch::eventVersionNumber(path), true, number));
            engine->synchronizeSandboxItem(path);
        }
        ++round;
        const double seconds = bench::timeOnce([&] {
            if (!engine->listCloudNow() || engine->passCount() != ++passes) {
                std::fprintf(stderr, "queued pass did not run\n");
                std::exit(1);
            }
        });
        return seconds;
    }

    QTemporaryDir dir;
    int documentCount;
    QString sandbox;
    QString cloud;
    std::unique_ptr<Delegate> delegate;
    std::unique_ptr<iCloudHelper> engine;
    quint64 passes = 0;
    int round = 0;
};

struct Unison {
    explicit Unison(const World &world)
        : sandbox(world.sandbox)
        , cloud(world.cloud)
    {
        program = QStandardPaths::findExecutable(QStringLiteral("unison"));
        if (program.isEmpty()) {
            std::fprintf(stderr, "unison is not installed (scripts/setup installs it)\n");
            std::exit(1);
        }
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("UNISON"), home.path());
        run(); // builds the archive
    }
    void run() const
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, {sandbox, cloud, QStringLiteral("-batch"), QStringLiteral("-silent"),
                                QStringLiteral("-ignore"), QStringLiteral("Name .synchronized.xml")});
        if (!process.waitForFinished(600000) || process.exitCode() != 0) {
            std::fprintf(stderr, "unison failed: %s\n", process.readAllStandardError().constData());
            std::exit(1);
        }
    }
    QString sandbox;
    QString cloud;
    QString program;
    QTemporaryDir home;
    QProcessEnvironment environment;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bench::Settings settings = bench::parseSettings(argc, argv);

    World large(10000);
    // For profiling one kind of pass alone (perf record ...): IVY_BENCH_PASSES_ONLY=cold|queued
    // runs IVY_BENCH_PASSES (default 20) such passes and nothing else.
    if (const QString only = qEnvironmentVariable("IVY_BENCH_PASSES_ONLY"); !only.isEmpty()) {
        const int passes = qEnvironmentVariableIsSet("IVY_BENCH_PASSES") ? qEnvironmentVariableIntValue("IVY_BENCH_PASSES") : 20;
        for (int i = 0; i < passes; ++i) {
            if (only == u"queued")
                large.queuedPass();
            else
                large.coldFullPass();
        }
        large.engine->terminateSync();
        return 0;
    }
    Unison unison(large);
    bench::printNote("10,000 documents of about 600 bytes in step on both sides and in the ledger; "
                     "peer: a no-change run of unison -batch with its archive built beforehand");

    const auto idle = bench::compare(settings.repetitions, [&] { large.idleTick(); }, [&] { unison.run(); });
    bench::printTimeGoal("sync idle tick (10,000 documents)", idle, "<=", 0.5);

    const auto full = bench::compare(settings.repetitions, [&] { large.coldFullPass(); }, [&] { unison.run(); });
    bench::printNote("full pass: every version mark read on both sides (marks kept by file stamp forgotten first)");
    bench::printTimeGoal("sync full pass (10,000 documents)", full, "<=", 3);

    const auto warm = bench::compare(settings.repetitions, [&] { large.fullPass(); }, [&] { unison.run(); });
    bench::printNote("informational: the same pass when no file changed since the last one (marks kept by stamp)");
    bench::printTimeGoal("sync full pass, unchanged files (10,000 documents)", warm, "<=", 3);

    World small(1000);
    const auto scaling = bench::compare(settings.repetitions, [&] { large.coldFullPass(); }, [&] { small.coldFullPass(); });
    bench::printNote("scaling peer: the same full pass over 1,000 documents");
    bench::printTimeGoal("sync full pass 10,000 vs 1,000 documents", scaling, "<=", 12);

    const auto queued = bench::compareTimed(settings.repetitions, [&] { return large.queuedPass(); },
                                            [&] { return bench::timeOnce([&] { large.coldFullPass(); }); });
    bench::printNote("queued pass peer: the full pass over the same 10,000 documents");
    bench::printTimeGoal("sync queued pass (10 of 10,000 documents changed)", queued, "<=", 0.25);

    large.engine->terminateSync();
    small.engine->terminateSync();
    return 0;
}
