// Two processes sharing one cloud container: another device's engine in a process of its own,
// and coordination between processes.
#include "CloudTestSupport.h"

#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"

#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace CloudTest;

namespace {

// Starts the peer program with the given arguments and returns at once; the caller must hand the
// returned process to finishPeer, which deletes it.
QProcess *startPeer(const QStringList &arguments)
{
    auto *process = new QProcess;
    process->start(QStringLiteral(CLOUD_PEER), arguments);
    return process;
}

// Waits up to 60 seconds and requires exit code 0; the peer's standard error becomes the failure
// message, so its own diagnostics show in the test output.
void finishPeer(QProcess *process)
{
    ASSERT_TRUE(process->waitForFinished(60000));
    EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().toStdString();
    delete process;
}

TEST(TwoProcesses, DevicesInTwoProcessesExchangeDocuments)
{
    World world;
    auto device = world.device(u"here"_qs);
    const QString peerData = world.root() + u"/peer"_qs;
    // The document goes into the peer's own data folder before its first sync, so that sync
    // uploads it to the shared container for the device here to find.
    writeDocument(peerData + u"/Documents/FromPeer.tnx"_qs, -1, true, u"peer"_qs);

    // finishPeer blocks until the peer exits, so its sync is complete before this side starts
    // polling for the file.
    finishPeer(startPeer({u"sync"_qs, peerData, world.container()}));
    EXPECT_TRUE(waitUntil([&] { return detailsOf(device->local(u"FromPeer.tnx"_qs)) == u"peer"_qs; }));

    writeDocument(device->local(u"FromHere.tnx"_qs), -1, true, u"here"_qs);
    writeDocument(device->local(u"FromPeer.tnx"_qs), 0, true, u"edited here"_qs);
    // This side must have settled before the peer runs again, or the new and edited files may not
    // yet be in the container when the peer syncs.
    ASSERT_TRUE(settle(*device->engine));
    finishPeer(startPeer({u"sync"_qs, peerData, world.container()}));
    EXPECT_EQ(detailsOf(peerData + u"/Documents/FromHere.tnx"_qs), u"here"_qs);
    EXPECT_EQ(detailsOf(peerData + u"/Documents/FromPeer.tnx"_qs), u"edited here"_qs);
    // The edit was written here at version 0, and the peer receives it one step later, at version
    // 1.
    EXPECT_EQ(versionOf(peerData + u"/Documents/FromPeer.tnx"_qs), 1);
}

TEST(TwoProcesses, CoordinatedWritesNeverInterleave)
{
    QTemporaryDir dir;
    const QString counter = dir.path() + u"/counter.tnx"_qs;
    writeBytes(counter, "0");
    // Both peers run at once, each incrementing the file 150 times; a total of 300 requires every
    // read-modify-write to see the other peer's last write.
    QProcess *first = startPeer({u"increment"_qs, counter, u"150"_qs});
    QProcess *second = startPeer({u"increment"_qs, counter, u"150"_qs});
    finishPeer(first);
    finishPeer(second);
    QFile file(counter);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll().toInt(), 300); // a lost update or a torn read would show here
}

TEST(TwoProcesses, AccessorDoesNotRunWhenThePeerHoldsTheFile)
{
    QTemporaryDir dir;
    const QString file = dir.path() + u"/Plan.tnx"_qs;
    QProcess *holder = startPeer({u"hold"_qs, file.toUpper(), u"1500"_qs}); // any letter case: the same document
    // The peer prints "held" only once it holds the file, so reading that line proves the lock is
    // taken, not merely that the process started.
    ASSERT_TRUE(holder->waitForReadyRead(10000));
    ASSERT_EQ(holder->readLine().trimmed(), "held");
    bool ran = false;
    // The holder keeps the file for 1500 ms, so a 200 ms timeout expires first and the accessor
    // must not be called.
    EXPECT_FALSE(FileCoordinator::coordinate({{file, FileCoordinator::Access::Read}}, [&] { ran = true; }, 200ms));
    EXPECT_FALSE(ran);
    finishPeer(holder);
    // The holder has exited and released the file, so the same request now succeeds and runs the
    // accessor.
    EXPECT_TRUE(FileCoordinator::coordinate({{file, FileCoordinator::Access::Read}}, [&] { ran = true; }, 200ms));
    EXPECT_TRUE(ran);
}

} // namespace
