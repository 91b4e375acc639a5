// The engine on real folders: passes, the ledger, transfers, version copies, conflicts, renames,
// the queue and stopping.
#include "CloudTestSupport.h"

#include "cloud/MainThreadCall.h"
#include "cloud/SyncLedgerFile.h"
#include "platform/CloudContainer.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>

using namespace CloudTest;

namespace {

class SyncEngine : public ::testing::Test
{
protected:
    World world;

    // A device whose sandbox and the cloud both hold `names` (version 1, in step) and whose ledger
    // knows them.
    std::unique_ptr<World::Device> syncedDevice(const QStringList &names)
    {
        for (const QString &name : names)
            writeDocument(world.cloudPath(name), 1, false, u"start"_qs);
        auto device = world.device(u"one"_qs);
        EXPECT_TRUE(settle(*device->engine));
        for (const QString &name : names)
            EXPECT_EQ(detailsOf(device->local(name)), u"start"_qs) << name.toStdString();
        EXPECT_EQ(device->engine->synchronizedItems().size(), names.size());
        device->delegate->clearRecords();
        return device;
    }

    QStringList ledgerFile(const World::Device &device) const
    {
        return SyncLedgerFile::read(device.sandbox + u"/.synchronized.xml"_qs);
    }
};

TEST_F(SyncEngine, NewDocumentsTravelBothWaysAndEnterTheLedger)
{
    auto device = world.device(u"one"_qs, false);
    writeDocument(device->local(u"Local.tnx"_qs), -1, true, u"mine"_qs); // never synchronised
    writeDocument(device->local(u"Sub/Deep.tnx"_qs), 2, true, u"deep"_qs);
    writeBytes(device->local(u"notes.txt"_qs), "not a document");
    writeDocument(world.cloudPath(u"Remote.tnx"_qs), 7, false, u"theirs"_qs);
    World::start(*device);
    iCloudHelper &engine = *device->engine;
    ASSERT_TRUE(settle(engine));

    bool modified = true;
    EXPECT_EQ(versionOf(world.cloudPath(u"Local.tnx"_qs), &modified), 0); // advanced from -1 on the way out
    EXPECT_FALSE(modified);
    EXPECT_EQ(versionOf(device->local(u"Local.tnx"_qs), &modified), 0);
    EXPECT_FALSE(modified);
    EXPECT_EQ(detailsOf(world.cloudPath(u"Sub/Deep.tnx"_qs)), u"deep"_qs);
    EXPECT_EQ(versionOf(device->local(u"Remote.tnx"_qs)), 7); // adopted as it is
    EXPECT_FALSE(FileOps::exists(world.cloudPath(u"notes.txt"_qs)));
    EXPECT_FALSE(FileOps::exists(world.cloudPath(u".synchronized.xml"_qs)));

    QStringList ledger = ledgerFile(*device);
    ledger.sort();
    EXPECT_EQ(ledger, (QStringList{u"/Local.tnx"_qs, u"/Remote.tnx"_qs, u"/Sub/Deep.tnx"_qs}));
    EXPECT_EQ(device->delegate->added(), QStringList{device->local(u"Remote.tnx"_qs)});
    EXPECT_EQ(device->delegate->readyCalls(), 1);
    EXPECT_EQ(device->delegate->readyCount(), 3); // the listing plus what the first pass copied
    EXPECT_FALSE(device->delegate->calledOffMainThread());
    EXPECT_EQ(engine.filePresenterCount(), 3);

    // A second device starts from the same cloud and ends with the same documents.
    auto second = world.device(u"two"_qs);
    ASSERT_TRUE(settle(*second->engine));
    EXPECT_EQ(detailsOf(second->local(u"Sub/Deep.tnx"_qs)), u"deep"_qs);
    EXPECT_EQ(second->delegate->added().size(), 3);
    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(device->delegate->readyCalls(), 1);
}

// Both directions in one pass: the local deletion must still reach the cloud after a cloud
// deletion was carried out here (an early ledger update used to bring the document back).
TEST_F(SyncEngine, DeletionsTravelBothWays)
{
    auto device = syncedDevice({u"LocalGone.tnx"_qs, u"CloudGone.tnx"_qs, u"Open.tnx"_qs, u"Kept.tnx"_qs});
    iCloudHelper &engine = *device->engine;
    ASSERT_TRUE(QFile::remove(device->local(u"LocalGone.tnx"_qs)));
    ASSERT_TRUE(QFile::remove(world.cloudPath(u"CloudGone.tnx"_qs)));
    ASSERT_TRUE(settle(engine));
    EXPECT_FALSE(FileOps::exists(world.cloudPath(u"LocalGone.tnx"_qs)));
    EXPECT_FALSE(FileOps::exists(device->local(u"CloudGone.tnx"_qs)));
    EXPECT_EQ(device->delegate->removalsAsked(), QStringList{device->local(u"CloudGone.tnx"_qs)});

    // The delegate refuses (the document is open): kept, out of the ledger, sent back.
    device->delegate->allowRemoval = false;
    ASSERT_TRUE(QFile::remove(world.cloudPath(u"Open.tnx"_qs)));
    ASSERT_TRUE(waitUntil([&] { return device->delegate->removalsAsked().size() == 2; }));
    ASSERT_TRUE(waitUntil([&] { return FileOps::exists(world.cloudPath(u"Open.tnx"_qs)); }));
    EXPECT_TRUE(FileOps::exists(device->local(u"Open.tnx"_qs)));
    ASSERT_TRUE(settle(engine));
    QStringList ledger = ledgerFile(*device);
    ledger.sort();
    EXPECT_EQ(ledger, (QStringList{u"/Kept.tnx"_qs, u"/Open.tnx"_qs}));
    EXPECT_EQ(engine.cloudItemsURLs().size(), 2);
}

// A document deleted on another device while this one holds edits not yet synchronised: the
// edits are kept and the document goes back to the cloud, without asking anybody.
TEST_F(SyncEngine, RemoteDeletionKeepsUnsynchronisedLocalEdits)
{
    auto device = syncedDevice({u"Plan.tnx"_qs});
    writeDocument(device->local(u"Plan.tnx"_qs), 1, true, u"edited here"_qs);
    ASSERT_TRUE(QFile::remove(world.cloudPath(u"Plan.tnx"_qs)));
    ASSERT_TRUE(settle(*device->engine));
    ASSERT_TRUE(waitUntil([&] { return detailsOf(world.cloudPath(u"Plan.tnx"_qs)) == u"edited here"_qs; }));
    EXPECT_EQ(detailsOf(device->local(u"Plan.tnx"_qs)), u"edited here"_qs);
    EXPECT_TRUE(device->delegate->removalsAsked().isEmpty());
    bool modified = true;
    // Above every version of the deleted history (1 here): a device that missed the deletion and
    // holds one of them takes the kept copy for a newer version, not for its own.
    EXPECT_GT(versionOf(world.cloudPath(u"Plan.tnx"_qs), &modified), 2);
    EXPECT_FALSE(modified);
    ASSERT_TRUE(settle(*device->engine));
    EXPECT_EQ(ledgerFile(*device), QStringList{u"/Plan.tnx"_qs});
}

TEST_F(SyncEngine, LocalChangesGoUpAndNewerCloudCopiesComeDown)
{
    auto device = syncedDevice({u"Up.tnx"_qs, u"Down.tnx"_qs, u"Same.tnx"_qs});
    writeDocument(device->local(u"Up.tnx"_qs), 1, true, u"local edit"_qs);
    writeDocument(device->local(u"Down.tnx"_qs), 5, false, u"old"_qs);
    renameSave(world.cloudPath(u"Down.tnx"_qs), documentText(3, false, u"from elsewhere"_qs)); // smaller, still wins
    ASSERT_TRUE(settle(*device->engine));

    bool modified = true;
    EXPECT_EQ(versionOf(world.cloudPath(u"Up.tnx"_qs), &modified), 2);
    EXPECT_FALSE(modified);
    EXPECT_EQ(versionOf(device->local(u"Up.tnx"_qs), &modified), 2);
    EXPECT_FALSE(modified);
    EXPECT_EQ(detailsOf(world.cloudPath(u"Up.tnx"_qs)), u"local edit"_qs);
    EXPECT_EQ(detailsOf(device->local(u"Down.tnx"_qs)), u"from elsewhere"_qs);
    EXPECT_EQ(device->delegate->willChange(), QStringList{device->local(u"Down.tnx"_qs)});
    const auto lists = device->delegate->changedLists();
    ASSERT_GE(lists.size(), 2u);
    EXPECT_TRUE(std::any_of(lists.begin(), lists.end(),
                            [&](const QStringList &changed) { return changed == QStringList{device->local(u"Down.tnx"_qs)}; }));
    EXPECT_TRUE(lists.back().isEmpty()); // a pass with nothing changed still reports, with nothing
    EXPECT_EQ(detailsOf(device->local(u"Same.tnx"_qs)), u"start"_qs);
}

struct ServiceConflict {
    const char *service;
    const char *copyName;
};

class ConflictCopies : public SyncEngine, public ::testing::WithParamInterface<ServiceConflict>
{
};

TEST_P(ConflictCopies, AreMergedInstalledOnBothSidesAndPutAside)
{
    auto device = syncedDevice({u"Plan.tnx"_qs});
    const QString copy = world.cloudPath(QString::fromUtf8(GetParam().copyName));
    writeDocument(copy, 2, false, u"theirs"_qs);
    ASSERT_TRUE(settle(*device->engine));

    const auto conflicts = device->delegate->conflicts();
    ASSERT_EQ(conflicts.size(), 1u);
    const std::vector<ConflictVersion> &versions = conflicts.front();
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].path, world.cloudPath(u"Plan.tnx"_qs));
    EXPECT_EQ(versions[1].path, copy);
    EXPECT_TRUE(versions[1].modified.isValid());

    bool modified = true;
    EXPECT_EQ(detailsOf(world.cloudPath(u"Plan.tnx"_qs)), u"merged"_qs);
    EXPECT_EQ(detailsOf(device->local(u"Plan.tnx"_qs)), u"merged"_qs);
    EXPECT_EQ(versionOf(device->local(u"Plan.tnx"_qs), &modified), 3);
    EXPECT_FALSE(modified);
    EXPECT_FALSE(FileOps::exists(copy));
    EXPECT_TRUE(FileOps::exists(world.container() + u"/.resolved-versions/Documents/"_qs + QFileInfo(copy).fileName()));
    EXPECT_EQ(device->engine->cloudItemsURLs(), QStringList{world.cloudPath(u"Plan.tnx"_qs)});
    for (const QStringList &changed : device->delegate->changedLists())
        EXPECT_TRUE(changed.isEmpty()); // resolved: nothing for the file manager to reload
    EXPECT_FALSE(FileOps::exists(world.root() + u"/one/merged/Plan.tnx"_qs)); // merged file taken away
}

INSTANTIATE_TEST_SUITE_P(
    Services, ConflictCopies,
    ::testing::Values(ServiceConflict{"Syncthing", "Plan.sync-conflict-20240305-101112-QWERTY7.tnx"},
                      ServiceConflict{"Dropbox", "Plan (Ann's conflicted copy 2024-03-05).tnx"},
                      ServiceConflict{"Nextcloud", "Plan (conflicted copy 2024-03-05 101112).tnx"}),
    [](const auto &info) { return std::string(info.param.service); });

TEST_F(SyncEngine, BothSidesChangedHandsTheSandboxCopyFirst)
{
    auto device = syncedDevice({u"Plan.tnx"_qs, u"Other.tnx"_qs});
    writeDocument(device->local(u"Plan.tnx"_qs), 1, true, u"mine"_qs);
    renameSave(world.cloudPath(u"Plan.tnx"_qs), documentText(2, false, u"theirs"_qs));
    // The second one is answered unresolved, without a merged file: reported as changed.
    writeDocument(device->local(u"Other.tnx"_qs), 1, true, u"mine"_qs);
    renameSave(world.cloudPath(u"Other.tnx"_qs), documentText(2, false, u"theirs"_qs));
    device->delegate->onResolveConflict = [&](const ConflictRequest &request) -> ConflictAnswer {
        if (request.versions.front().path.endsWith(u"Other.tnx"_qs))
            return {};
        writeDocument(world.root() + u"/merged.tnx"_qs, 3, false, u"both"_qs);
        return {QString(world.root() + u"/merged.tnx"_qs), true};
    };
    ASSERT_TRUE(settle(*device->engine));

    const auto conflicts = device->delegate->conflicts();
    ASSERT_GE(conflicts.size(), 2u);
    for (const std::vector<ConflictVersion> &versions : conflicts) {
        ASSERT_EQ(versions.size(), 2u);
        EXPECT_TRUE(versions[0].path.startsWith(device->sandbox));
        EXPECT_TRUE(versions[1].path.startsWith(world.cloud()));
    }
    EXPECT_EQ(detailsOf(world.cloudPath(u"Plan.tnx"_qs)), u"both"_qs);
    EXPECT_EQ(detailsOf(device->local(u"Plan.tnx"_qs)), u"both"_qs);
    EXPECT_FALSE(FileOps::exists(world.root() + u"/merged.tnx"_qs));
    const auto lists = device->delegate->changedLists();
    EXPECT_TRUE(std::any_of(lists.begin(), lists.end(),
                            [&](const QStringList &changed) { return changed == QStringList{device->local(u"Other.tnx"_qs)}; }));
    for (const QStringList &changed : lists)
        EXPECT_FALSE(changed.contains(device->local(u"Plan.tnx"_qs)));
    EXPECT_EQ(detailsOf(device->local(u"Other.tnx"_qs)), u"mine"_qs); // nothing installed
}

TEST_F(SyncEngine, AMergedFileThatIsTheCloudFileStaysInPlace)
{
    auto device = syncedDevice({u"Plan.tnx"_qs});
    writeDocument(world.cloudPath(u"Plan.sync-conflict-20240305-101112-QWERTY7.tnx"_qs), 2, false, u"theirs"_qs);
    device->delegate->onResolveConflict = [&](const ConflictRequest &) -> ConflictAnswer {
        // The delegate merged straight into the cloud file (named in another letter case).
        renameSave(world.cloudPath(u"Plan.tnx"_qs), documentText(3, false, u"merged in place"_qs));
        return {world.cloudPath(u"PLAN.tnx"_qs), true};
    };
    ASSERT_TRUE(settle(*device->engine));
    EXPECT_EQ(detailsOf(world.cloudPath(u"Plan.tnx"_qs)), u"merged in place"_qs);
    EXPECT_EQ(detailsOf(device->local(u"Plan.tnx"_qs)), u"merged in place"_qs);
}

// A sync service writes under temporary names and may leave a document unreadable for a moment;
// a foreign file may carry the document extension. Neither is a version.
TEST_F(SyncEngine, HalfWrittenAndForeignFilesAreNotVersions)
{
    auto device = syncedDevice({u"Plan.tnx"_qs});
    const QByteArray whole = documentText(2, false, u"arrived"_qs);
    writeBytes(world.cloudPath(u"Plan.tnx"_qs), whole.left(whole.size() / 2)); // being written
    writeBytes(world.cloudPath(u"New.tnx"_qs), whole.left(40));
    writeBytes(world.cloudPath(u"Foreign.tnx"_qs), "<?xml version=\"1.0\"?><Other><VersionNumber>9</VersionNumber></Other>");
    writeBytes(world.cloudPath(u".syncthing.Temp.tnx.tmp"_qs), whole);
    writeBytes(world.cloudPath(u".Temp.tnx.~a1b2c3d4"_qs), whole);
    writeBytes(world.cloudPath(u".unison.Temp.tnx.99.unison.tmp"_qs), whole);
    ASSERT_TRUE(settle(*device->engine));
    EXPECT_EQ(detailsOf(device->local(u"Plan.tnx"_qs)), u"start"_qs); // not replaced by the torn copy
    EXPECT_EQ(versionOf(device->local(u"Plan.tnx"_qs)), 1);
    EXPECT_FALSE(FileOps::exists(device->local(u"New.tnx"_qs)));
    EXPECT_FALSE(FileOps::exists(device->local(u"Foreign.tnx"_qs)));
    EXPECT_EQ(QDir(device->sandbox).entryList(QDir::Files).size(), 1);
    EXPECT_TRUE(device->delegate->willChange().isEmpty());
    EXPECT_TRUE(device->delegate->conflicts().empty());
    EXPECT_TRUE(device->delegate->removalsAsked().isEmpty());

    // The service finishes writing: now both arrive.
    renameSave(world.cloudPath(u"Plan.tnx"_qs), whole);
    renameSave(world.cloudPath(u"New.tnx"_qs), whole);
    ASSERT_TRUE(settle(*device->engine));
    EXPECT_EQ(detailsOf(device->local(u"Plan.tnx"_qs)), u"arrived"_qs);
    EXPECT_EQ(detailsOf(device->local(u"New.tnx"_qs)), u"arrived"_qs);
    EXPECT_FALSE(FileOps::exists(device->local(u"Foreign.tnx"_qs)));
}

TEST_F(SyncEngine, RenameMovesTheCloudCopyAndTheLedgerEntry)
{
    auto device = syncedDevice({u"Plan.tnx"_qs, u"Old.tnx"_qs, u"Taken.tnx"_qs});
    iCloudHelper &engine = *device->engine;
    EXPECT_TRUE(engine.moveFileFrom(device->local(u"Plan.tnx"_qs), device->local(u"Home.tnx"_qs)));
    EXPECT_TRUE(FileOps::exists(world.cloudPath(u"Home.tnx"_qs)));
    EXPECT_FALSE(FileOps::exists(world.cloudPath(u"Plan.tnx"_qs)));
    EXPECT_TRUE(engine.synchronizedItems().contains(device->local(u"Home.tnx"_qs)));
    EXPECT_FALSE(engine.synchronizedItems().contains(device->local(u"Plan.tnx"_qs)));
    EXPECT_TRUE(ledgerFile(*device).contains(u"/Home.tnx"_qs));

    // The new name is taken in the cloud: only the local file moves, the ledger stays.
    writeDocument(world.cloudPath(u"Fresh.tnx"_qs), 1, false, u"other"_qs);
    const QStringList before = engine.synchronizedItems();
    EXPECT_TRUE(engine.moveFileFrom(device->local(u"Old.tnx"_qs), device->local(u"Fresh.tnx"_qs)));
    EXPECT_EQ(detailsOf(world.cloudPath(u"Fresh.tnx"_qs)), u"other"_qs);
    EXPECT_TRUE(FileOps::exists(world.cloudPath(u"Old.tnx"_qs)));
    EXPECT_EQ(engine.synchronizedItems(), before);
    // A local name that is taken refuses the move.
    EXPECT_FALSE(engine.moveFileFrom(device->local(u"Home.tnx"_qs), device->local(u"Taken.tnx"_qs)));
    EXPECT_FALSE(engine.moveFileFrom(device->local(u"Missing.tnx"_qs), device->local(u"Any.tnx"_qs)));

    ASSERT_TRUE(settle(engine));
    EXPECT_EQ(detailsOf(device->local(u"Home.tnx"_qs)), u"start"_qs);
}

TEST_F(SyncEngine, QueuedDocumentsLimitChangeDetection)
{
    auto device = syncedDevice({u"A.tnx"_qs, u"B.tnx"_qs});
    iCloudHelper &engine = *device->engine;
    std::atomic<quint64> passesBefore = 0;
    QStringList queue;
    // The engine rereads only documents whose files changed since it last read them: rewrite the
    // local files in place (same bytes, new change time) so that what it compares shows in the
    // reads. Local files have no presenters, so this queues nothing by itself.
    const auto touchAll = [&] {
        for (const QString &path : {device->local(u"A.tnx"_qs), device->local(u"B.tnx"_qs)}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            const QByteArray bytes = file.readAll();
            file.seek(0);
            file.write(bytes);
        }
    };
    // On the sync thread, between passes, so no listing can take the queue half-built.
    engine.performOnSyncThread([&] {
        touchAll();
        device->delegate->clearRecords();
        engine.synchronize();
        engine.synchronizeSandboxItem(device->local(u"A.tnx"_qs));
        engine.synchronizeCloudItem(world.cloudPath(u"a.TNX"_qs)); // the same document
        queue = engine.itemsToSync();
        passesBefore = engine.passCount() + 1;
    });
    ASSERT_TRUE(waitUntil([&] { return passesBefore > 0 && engine.passCount() >= passesBefore; }));
    EXPECT_EQ(queue, QStringList{world.cloudPath(u"A.tnx"_qs)});
    EXPECT_EQ(device->delegate->versionReads(), (QStringList{u"A.tnx"_qs, u"A.tnx"_qs}));

    // synchronize alone compares every document.
    engine.performOnSyncThread([&] {
        touchAll();
        device->delegate->clearRecords();
    });
    ASSERT_TRUE(settle(engine));
    EXPECT_TRUE(device->delegate->versionReads().contains(u"B.tnx"_qs));
}

TEST_F(SyncEngine, TerminateSyncStopsAThreadWaitingInItsLoop)
{
    auto device = world.device(u"one"_qs, true, 60s);
    iCloudHelper &engine = *device->engine;
    ASSERT_TRUE(waitUntil([&] { return engine.isReady(); }));
    QElapsedTimer timer;
    timer.start();
    engine.terminateSync();
    EXPECT_LT(timer.elapsed(), 5000);
    EXPECT_TRUE(engine.syncThread()->isFinished());
    EXPECT_FALSE(engine.syncRunned());
    EXPECT_FALSE(engine.stopSync());
    engine.terminateSync(); // again: nothing to do
}

TEST_F(SyncEngine, TerminateSyncServesAPassWaitingOnTheMainThread)
{
    auto device = world.device(u"one"_qs, false);
    QSemaphore reached;
    std::atomic<bool> served = false;
    device->delegate->onFilesChanged = [&](const QStringList &) {
        if (served)
            return;
        reached.release();
        performOnMainThreadAndWait([&] { served = true; });
    };
    World::start(*device);
    device->engine->synchronize();
    // The main thread stops serving calls until the pass is already waiting on it.
    ASSERT_TRUE(reached.tryAcquire(1, 15000));
    device->engine->terminateSync();
    EXPECT_TRUE(served);
    EXPECT_TRUE(device->engine->syncThread()->isFinished());
}

TEST_F(SyncEngine, WorkHandedOverBeforeTheStopStillRuns)
{
    auto device = world.device(u"one"_qs);
    const QString marker = world.root() + u"/saved.tnx"_qs;
    device->engine->performOnSyncThread([&] {
        QThread::msleep(100);
        writeDocument(marker, 1, true);
    });
    device->engine->terminateSync();
    EXPECT_TRUE(FileOps::exists(marker));
    bool ran = false;
    device->engine->performOnSyncThread([&] { ran = true; });
    device->engine.reset();
    EXPECT_FALSE(ran);
}

TEST_F(SyncEngine, NoCloudNoPassAndNoDeletions)
{
    auto device = syncedDevice({u"Plan.tnx"_qs});
    iCloudHelper &engine = *device->engine;
    // The container goes away (unmounted, setting changed): nothing is listed, nothing deleted.
    CloudContainer::setContainerOverride(world.root() + u"/nowhere"_qs);
    const quint64 listings = engine.validatedListingCount();
    engine.synchronize();
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(engine.validatedListingCount(), listings);
    EXPECT_TRUE(FileOps::exists(device->local(u"Plan.tnx"_qs)));
    EXPECT_FALSE(engine.isFileSynced(device->local(u"Plan.tnx"_qs)));
    CloudContainer::setContainerOverride(world.container());
    EXPECT_TRUE(engine.fileExistInCloud(device->local(u"Plan.tnx"_qs)));
    EXPECT_TRUE(engine.isFileSynced(device->local(u"Plan.tnx"_qs)));
    // Stopped, so that no pass resolves the conflict copy before it is looked at.
    engine.terminateSync();
    writeDocument(world.cloudPath(u"Plan (conflicted copy 2024-01-01 000000).tnx"_qs), 1, false);
    EXPECT_FALSE(engine.isFileSynced(device->local(u"Plan.tnx"_qs)));
}

} // namespace
