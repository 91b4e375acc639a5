// Races between the sync thread and the collection on the main thread: the first pass begins
// while the file manager and the collection are still being made and the documents folder is
// being loaded; a reload is posted to the main thread, which may edit the record meanwhile.
#include "collection/CollectionTestSupport.h"

#include "cloud/iCloudHelper.h"
#include "collection/DocFileManager.h"
#include "platform/CloudContainer.h"
#include "platform/FileOps.h"
#include "store/Event.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include <atomic>
#include <thread>

class CollectionRaceTest : public CollectionFixture
{
};

// A pass calls the file manager, which reaches the engine through its own pointer to it; that
// pointer is set only when the engine's constructor has returned. The first listing (and any pass)
// therefore waits until the thread that made the engine runs its event loop again.
TEST_F(CollectionRaceTest, TheFirstPassWaitsUntilTheOwnerIsMade)
{
    Event plan;
    plan.setContentLoaded(true);
    writeVersion(cloudPath(QStringLiteral("Plan")), &plan, 3); // new here: a pass is due at once
    EventsController::Options options;
    options.engine.listingPeriod = 10s; // no tick while the test sleeps
    m_controller = std::make_unique<EventsController>(options);
    iCloudHelper *engine = m_controller->docFileManager()->cloudHelper();
    QThread::msleep(300); // the owner's constructors are done; its event loop has not run yet
    EXPECT_EQ(engine->validatedListingCount(), 0u);
    ASSERT_TRUE(CollectionTest::waitUntil([&] { return engine->passCount() > 0; }));
    EXPECT_TRUE(FileOps::exists(documentPath(QStringLiteral("Plan"))));
}

// The load of the documents folder finds a file the pass just copied in; the engine's "file
// added" call for it arrives afterwards and must not make a second record of it.
TEST_F(CollectionRaceTest, AFileAlreadyLoadedIsNotListedTwice)
{
    startCollection();
    Event plan;
    plan.setContentLoaded(true);
    writeVersion(documentPath(QStringLiteral("Plan")), &plan, 3);
    ASSERT_TRUE(m_controller->loadEvents());
    ASSERT_EQ(m_controller->totalEventCount(), 1);
    m_controller->docFileManager()->fileAdded(documentPath(QStringLiteral("Plan")));
    EXPECT_EQ(m_controller->totalEventCount(), 1);
}

// The sync thread found the record saved and posts the reload of the newer file without waiting;
// the user edits the record before it arrives. The edit stays, for the save to merge.
TEST_F(CollectionRaceTest, AReloadArrivingAfterAnEditKeepsTheEdit)
{
    CloudContainer::setContainerOverride(QString()); // no passes of their own meanwhile
    startCollection();
    Event *plan = m_controller->newEventWithTitle(QStringLiteral("Plan"));
    CollectionTest::addItem(plan, QStringLiteral("0"), QStringLiteral("one"));
    saveAndWait(plan);
    Event newer;
    newer.copyFrom(plan);
    CollectionTest::setItemTitle(&newer, QStringLiteral("0"), QStringLiteral("from elsewhere"));
    writeVersion(plan->filePath(), &newer, plan->versionNumber() + 1);

    DocFileManager *files = m_controller->docFileManager();
    std::atomic<bool> done = false;
    std::thread sync([&] {
        files->filesChanged({plan->filePath()});
        done = true;
    });
    // Serve the sync thread's waiting calls, but not yet the reload it posts.
    while (!done)
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    sync.join();
    CollectionTest::setItemTitle(plan, QStringLiteral("0"), QStringLiteral("edited here"));
    QCoreApplication::processEvents(); // the reload arrives
    EXPECT_EQ(CollectionTest::dump(plan), QStringLiteral("edited here"));
    EXPECT_TRUE(plan->modified());
}
