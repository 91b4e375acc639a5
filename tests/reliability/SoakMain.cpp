// The long runs behind scripts/soak-sync: many more seeds of the multi-device simulation, and
// many more kills of the command-line tool, than the test suite runs; also replays a step list.
//
//   reliability_soak [--seeds N] [--steps M] [--minutes T] [--first-seed S] [--kills K]
//                    [--ivy PATH] [--replay FILE] [--trace] [--note-service] [--keep]
//                    [--no-shrink]
//
// --note-service adds the note service to the simulated devices (the stand-in service; links,
// note passes, edits on the service's side). --keep keeps the folders of a run that failed;
// --no-shrink prints a failing seed's whole step list.
//
// Prints "seeds: N, steps: M, violations: V" for the simulation and "kills: K, violations: V" for
// the kill soak; a failing seed prints its shrunk replay. Exit status 1 when anything failed.
#include "KillSoak.h"
#include "SyncSimulation.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>

namespace {

SyncSim::Steps readReplay(const QString &path)
{
    SyncSim::Steps steps;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return steps;
    for (QString line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        line = line.trimmed();
        if (line.endsWith(u','))
            line.chop(1);
        if (line.size() < 2 || !line.startsWith(u'"') || !line.endsWith(u'"'))
            continue;
        line = line.mid(1, line.size() - 2).replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
        steps.push_back(SyncSim::decodeStep(line));
    }
    return steps;
}

void print(const QString &text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir runFolder; // file coordination locks of this run alone
    if (runFolder.isValid())
        qputenv("TMPDIR", QFile::encodeName(runFolder.path()));
    QCoreApplication application(argc, argv);
    const QStringList args = application.arguments();
    auto value = [&](const QString &name, const QString &fallback) {
        const qsizetype at = args.indexOf(name);
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : fallback;
    };
    const int seeds = value(QStringLiteral("--seeds"), QStringLiteral("0")).toInt();
    const int steps = value(QStringLiteral("--steps"), QStringLiteral("60")).toInt();
    const double minutes = value(QStringLiteral("--minutes"), QStringLiteral("0")).toDouble();
    const qulonglong firstSeed = value(QStringLiteral("--first-seed"), QStringLiteral("1")).toULongLong();
    const int kills = value(QStringLiteral("--kills"), QStringLiteral("0")).toInt();
    const QString ivy = value(QStringLiteral("--ivy"), QStringLiteral(IVY_BINARY));
    const QString replay = value(QStringLiteral("--replay"), QString());
    SyncSim::Options options;
    options.trace = args.contains(QStringLiteral("--trace"));
    options.noteService = args.contains(QStringLiteral("--note-service"));
    options.keepFailedRuns = args.contains(QStringLiteral("--keep"));
    bool failed = false;

    if (!replay.isEmpty()) {
        const SyncSim::Steps list = readReplay(replay);
        const SyncSim::Result result = SyncSim::runSteps(list, options);
        print(QStringLiteral("replay: %1 steps, violations: %2\n").arg(list.size()).arg(result.violations.size()));
        for (const QString &violation : result.violations)
            print(QStringLiteral("  %1\n").arg(violation));
        return result.violations.isEmpty() ? 0 : 1;
    }

    if (seeds > 0 || minutes > 0) {
        const QDeadlineTimer deadline = minutes > 0 ? QDeadlineTimer(qint64(minutes * 60000)) : QDeadlineTimer(QDeadlineTimer::Forever);
        qint64 ran = 0;
        qint64 stepsRan = 0;
        int violations = 0;
        for (qulonglong seed = firstSeed; (seeds <= 0 || ran < seeds) && !deadline.hasExpired(); ++seed, ++ran) {
            const SyncSim::Result result = SyncSim::runSeed(seed, steps, options);
            stepsRan += result.stepCount;
            if (result.violations.isEmpty())
                continue;
            ++violations;
            const SyncSim::Steps shrunk = args.contains(QStringLiteral("--no-shrink"))
                ? result.steps
                : SyncSim::shrink(result.steps, result.violations, options, 200);
            print(QStringLiteral("seed %1:\n  %2\nreplay (%3 steps):\n%4")
                      .arg(seed)
                      .arg(result.violations.join(QStringLiteral("\n  ")))
                      .arg(shrunk.size())
                      .arg(SyncSim::formatReplay(shrunk)));
        }
        print(QStringLiteral("seeds: %1, steps: %2, violations: %3\n").arg(ran).arg(stepsRan).arg(violations));
        failed = failed || violations > 0;
    }

    if (kills > 0) {
        KillSoak::Options killOptions;
        killOptions.ivy = ivy;
        killOptions.kills = kills;
        killOptions.log = [](const QString &line) { print(line + u'\n'); };
        const KillSoak::Result result = KillSoak::run(killOptions);
        print(QStringLiteral("kills: %1, violations: %2 (%3 kills after the command had written, %4 temporary files left)\n")
                  .arg(result.kills)
                  .arg(result.violations.size())
                  .arg(result.killsAfterWrites)
                  .arg(result.leftoverTemporaryFiles));
        failed = failed || !result.violations.isEmpty();
    }
    return failed ? 1 : 0;
}
