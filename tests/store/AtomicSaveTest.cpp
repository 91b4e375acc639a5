#include "SaveLoopSupport.h"
#include "StoreTestSupport.h"

#include "platform/Paths.h"
#include "store/EventsArch.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Reads lines from the save loop until `count` more have arrived.
bool waitForLines(QProcess &child, QByteArray &output, int count)
{
    const qsizetype wanted = output.count('\n') + count;
    while (output.count('\n') < wanted) {
        if (!child.waitForReadyRead(30000))
            return false;
        output += child.readAllStandardOutput();
    }
    return true;
}

// A process killed (SIGKILL) at any moment of a save leaves a file that loads completely and
// holds exactly one generation: the old one or the new one.
TEST(AtomicSaveTest, KillingASaveNeverLeavesATornFile)
{
    int argc = 1;
    char name[] = "store_tests";
    char *argv[] = {name, nullptr};
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, argv);

    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    Paths::setDataDirectory(data.path());
    const QString path = Paths::documentsDirectory() + u"/Large.tnx"_qs;
    QRandomGenerator random(20240613);
    EventsArch arch;

    int lastGeneration = -1; // what the file holds
    int changedFiles = 0;
    qint64 cycleMicroseconds = 0; // one save, measured in the first round
    constexpr int kills = 100;
    for (int round = 0; round < kills; ++round) {
        QProcess child;
        child.start(QStringLiteral(IVY_SAVE_LOOP), {data.path(), QString::number(lastGeneration + 1)});
        ASSERT_TRUE(child.waitForStarted(10000));
        QByteArray output;
        ASSERT_TRUE(waitForLines(child, output, 1)) << "the save loop did not start";
        if (round == 0) {
            // The median of a few saves: one slow or quick save must not skew every kill.
            ASSERT_TRUE(waitForLines(child, output, 1));
            std::vector<qint64> cycles;
            for (int i = 0; i < 5; ++i) {
                QElapsedTimer cycle;
                cycle.start();
                ASSERT_TRUE(waitForLines(child, output, 1));
                cycles.push_back(cycle.nsecsElapsed() / 1000);
            }
            std::sort(cycles.begin(), cycles.end());
            cycleMicroseconds = std::clamp<qint64>(cycles[2], 2000, 500000);
        }
        // Anywhere in the next save or two: building, writing, renaming, rewriting the marks.
        QThread::usleep(random.bounded(quint64(2 * cycleMicroseconds)));
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << "the loop stopped on its own: a save failed";
        output += child.readAllStandardOutput();

        Event event;
        ASSERT_TRUE(arch.loadEventWithContentFrom(path, &event)) << "round " << round << ": the file does not load";
        const int generation = SaveLoop::generationOf(event);
        ASSERT_GE(generation, 0) << "round " << round << ": the file mixes generations";
        // At least the generation reported last, at most the one after it (a save in flight).
        const QList<QByteArray> lines = output.trimmed().split('\n');
        const int reported = lines.size() > 1 ? lines.back().toInt() : lastGeneration;
        EXPECT_GE(generation, reported) << "round " << round;
        EXPECT_LE(generation, reported + 1) << "round " << round;
        if (generation != lastGeneration)
            ++changedFiles;
        lastGeneration = generation;
    }
    EXPECT_GE(changedFiles, kills / 10) << "the loop hardly ever finished a save before the kill";
    // Temporary files left behind show that kills did land in the middle of writes.
    const QStringList interrupted = QDir(Paths::documentsDirectory()).entryList({u".Large.tnx.*"_qs}, QDir::Files | QDir::Hidden);
    EXPECT_FALSE(interrupted.isEmpty()) << "no kill interrupted a write: the test proves nothing";
    std::printf("%d kills, %lld of them in the middle of a write\n", kills, qlonglong(interrupted.size()));
    EXPECT_EQ(EventsArch::eventFilesList(), QStringList{path}) << "left-over temporary files are never listed";
    Paths::setDataDirectory(QString());
}

} // namespace
