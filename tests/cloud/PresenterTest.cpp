// Presenters hear of changes other processes make to cloud documents.
#include "CloudTestSupport.h"

#include "platform/FilePresenterRegistry.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

using namespace CloudTest;

namespace {

struct RecordingPresenter final : PresentedItem {
    explicit RecordingPresenter(QString path)
        : path(std::move(path))
    {
    }
    QString presentedItemPath() const override { return path; }
    void presentedItemDidChange() override { ++changes; }
    void accommodatePresentedItemDeletion() override { ++deletions; }
    void presentedItemDidMoveTo(const QString &to) override { path = to; }
    void presentedItemDidGainVersion() override { ++gained; }
    void presentedItemDidLoseVersion() override { ++lost; }
    QString path;
    int changes = 0;
    int deletions = 0;
    int gained = 0;
    int lost = 0;
};

// Runs the helper program and waits for it.
void peer(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral(CLOUD_PEER), arguments);
    ASSERT_TRUE(process.waitForFinished(20000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

class Presenters : public ::testing::Test
{
protected:
    QTemporaryDir dir;
    FilePresenterRegistry registry;
    QString file() const { return dir.path() + u"/Plan.tnx"_qs; }
    void SetUp() override { registry.setSettleDelay(10); }
};

TEST_F(Presenters, EverySaveByAnotherProcessIsNoticed)
{
    writeDocument(file(), 1, false);
    RecordingPresenter presenter(file());
    registry.addFilePresenter(&presenter);
    // Three saves by rename: the first kills the watch on the old file; the watch must come back
    // for the second and the third.
    for (int save = 1; save <= 3; ++save) {
        peer({u"save"_qs, file(), QString::number(save + 1), u"save %1"_qs.arg(save)});
        ASSERT_TRUE(waitUntil([&] { return presenter.changes >= save; }, 10s)) << "save " << save;
    }
    // And a write in place (same file, new bytes).
    QFile inPlace(file());
    ASSERT_TRUE(inPlace.open(QIODevice::Append));
    inPlace.write("\n");
    inPlace.close();
    EXPECT_TRUE(waitUntil([&] { return presenter.changes >= 4; }, 10s));
    EXPECT_EQ(presenter.deletions, 0);
    registry.removeFilePresenter(&presenter);
}

TEST_F(Presenters, ConflictCopiesAndDeletionsAreNoticed)
{
    writeDocument(file(), 1, false);
    RecordingPresenter presenter(file());
    RecordingPresenter bystander(dir.path() + u"/Other.tnx"_qs);
    writeDocument(bystander.path, 1, false);
    registry.addFilePresenters({&presenter, &bystander});

    const QString copy = dir.path() + u"/Plan (conflicted copy 2024-02-03 040506).tnx"_qs;
    peer({u"save"_qs, copy, u"2"_qs, u"theirs"_qs});
    ASSERT_TRUE(waitUntil([&] { return presenter.gained == 1; }, 10s));
    QFile::remove(copy);
    ASSERT_TRUE(waitUntil([&] { return presenter.lost == 1; }, 10s));
    QFile::remove(file());
    ASSERT_TRUE(waitUntil([&] { return presenter.deletions == 1; }, 10s));
    EXPECT_EQ(bystander.changes + bystander.deletions + bystander.gained + bystander.lost, 0);
    registry.removeFilePresenter(&presenter);
    registry.removeFilePresenter(&bystander);
}

TEST_F(Presenters, OwnAccessIsNotReportedButMovesAreFollowed)
{
    writeDocument(file(), 1, false);
    RecordingPresenter presenter(file());
    registry.addFilePresenter(&presenter);
    renameSave(file(), documentText(2, false, u"mine"_qs));
    registry.itemAccessed(file()); // the owner made that change itself
    const QString moved = dir.path() + u"/Home.tnx"_qs;
    ASSERT_TRUE(QFile::rename(file(), moved));
    registry.itemMoved(file(), moved);
    ASSERT_TRUE(waitUntil([&] { return presenter.path == moved; }, 5s));
    // Let every notice arrive, then change the file at its new place: that one is heard.
    waitUntil([] { return false; }, 100ms);
    EXPECT_EQ(presenter.changes + presenter.deletions, 0);
    peer({u"save"_qs, moved, u"3"_qs, u"theirs"_qs});
    EXPECT_TRUE(waitUntil([&] { return presenter.changes == 1; }, 10s));
    registry.removeFilePresenter(&presenter);
}

TEST(EnginePresenters, AnExternalChangeQueuesTheDocument)
{
    World world;
    writeDocument(world.cloudPath(u"Plan.tnx"_qs), 1, false);
    // One listing at start-up and none after it for a minute: only a presenter can queue the
    // document now.
    auto device = world.device(u"one"_qs, true, 60s);
    iCloudHelper &engine = *device->engine;
    ASSERT_TRUE(waitUntil([&] { return engine.passCount() == 1 && engine.filePresenterCount() == 1; }));
    EXPECT_EQ(detailsOf(device->local(u"Plan.tnx"_qs)), u"x"_qs);
    EXPECT_TRUE(engine.itemsToSync().isEmpty());
    peer({u"save"_qs, world.cloudPath(u"Plan.tnx"_qs), u"5"_qs, u"theirs"_qs});
    EXPECT_TRUE(waitUntil([&] { return engine.itemsToSync() == QStringList{world.cloudPath(u"Plan.tnx"_qs)}; }));
    EXPECT_TRUE(engine.needToBeSynced());
}

} // namespace
