#include "KillSoak.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

// SIGKILLs of the command-line tool while it saves, renames, merges and synchronises; after each,
// every file reads whole, nothing is lost or torn, and the next synchronisation converges.
TEST(IvyKill, KilledCommandsLeaveWholeFilesAndTheNextSyncConverges)
{
    KillSoak::Options options;
    options.ivy = QStringLiteral(IVY_BINARY);
    options.kills = 50;
    options.log = [](const QString &line) { std::printf("%s\n", line.toUtf8().constData()); };
    const KillSoak::Result result = KillSoak::run(options);
    EXPECT_TRUE(result.violations.isEmpty()) << result.violations.join(QStringLiteral("\n")).toStdString();
    EXPECT_GE(result.kills, options.kills);
    std::printf("kills: %d of %d runs (%d after the command had written), temporary files left: %d\n", result.kills, result.runs,
                result.killsAfterWrites, result.leftoverTemporaryFiles);
}

// "sync --once" used to wait for the engine's first pass; when the first listing came before the
// documents were loaded (which makes a pass due), that pass waited for the next listing tick,
// 10 s later. Every run must end well before a tick.
TEST(IvySyncOnce, NeverWaitsForTheListingTimer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    auto ivy = [&](const QString &device, const QStringList &arguments) {
        QProcess process;
        process.start(QStringLiteral(IVY_BINARY), QStringList{QStringLiteral("--data"), dir.filePath(device), QStringLiteral("--cloud"),
                                                              dir.filePath(QStringLiteral("C"))}
                                                      + arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    ivy(QStringLiteral("A"), {QStringLiteral("new"), QStringLiteral("Plan")});
    // The race is between the sync thread's first listing and the loading of the documents; it
    // went the wrong way about one run in seven.
    for (int run = 0; run < 30; ++run) {
        QElapsedTimer clock;
        clock.start();
        ivy(QStringLiteral("D%1").arg(run % 3), {QStringLiteral("sync"), QStringLiteral("--once")});
        EXPECT_LT(clock.elapsed(), 5000) << "run " << run;
    }
}
