/*
 * Helpers shared by the collection tests, and the fixture they run in. Each test gets a temporary
 * folder holding a device data folder A and a cloud container C, and SetUp points Paths and
 * CloudContainer at them before startCollection builds the EventsController. waitUntil spins the
 * event loop so that work queued onto the main thread can run while a test waits. dump, addItem
 * and setItemTitle address outline items by path text. saveAndWait and writeVersion let tests put
 * documents on disk and wait for the save queue.
 */
#include "CollectionTestSupport.h"

#include "collection/DocFileManager.h"
#include "model/ItemPath.h"
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/EventsArch.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>

namespace CollectionTest {

// Checks the condition before the deadline, so a condition that is already true returns true even
// with a zero timeout; each pass processes events for at most 5 ms.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

namespace {
// Text that ItemPaths::parse rejects yields a default-constructed ItemPath instead of stopping the
// test.
ItemPath parsePath(const QString &text)
{
    return ItemPaths::parse(text).value_or(ItemPath{});
}

// Writes the children in pre-order, separated by commas, with each non-empty child list in braces:
// items a (with child c) and b give "a{c},b". The root's own title is not written.
void dumpItem(const OutlineItem *item, QString &out)
{
    for (int i = 0; i < item->childCount(); ++i) {
        if (i > 0)
            out += QLatin1Char(',');
        const OutlineItem *child = item->childAt(i);
        out += child->title();
        if (child->childCount() > 0) {
            out += QLatin1Char('{');
            dumpItem(child, out);
            out += QLatin1Char('}');
        }
    }
}
} // namespace

QString dump(Event *event)
{
    QString out;
    dumpItem(event->outlineItemsController()->mainItem(), out);
    return out;
}

void addItem(Event *event, const QString &path, const QString &title)
{
    // An ASSERT inside a void helper ends only this helper; the calling test carries on unless it
    // checks for a fatal failure.
    ASSERT_NE(event->outlineItemsController()->addItem(title, parsePath(path)), nullptr);
}

void setItemTitle(Event *event, const QString &path, const QString &title)
{
    OutlineItem *item = event->outlineItemsController()->itemAtPath(parsePath(path));
    ASSERT_NE(item, nullptr);
    item->setTitle(title);
}

} // namespace CollectionTest

void CollectionFixture::SetUp()
{
    ASSERT_TRUE(m_dir.isValid());
    // A becomes the data directory and C/Documents the container's documents folder, which is
    // where cloudPath points.
    QDir().mkpath(m_dir.filePath(QStringLiteral("A")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("C/Documents")));
    Paths::setDataDirectory(m_dir.filePath(QStringLiteral("A")));
    CloudContainer::setContainerOverride(m_dir.filePath(QStringLiteral("C")));
}

void CollectionFixture::startCollection(int saveIntervalMs)
{
    EventsController::Options options;
    // A 100 ms listing period makes the engine look at the container often, so tests see changes
    // quickly.
    options.engine.listingPeriod = 100ms;
    options.saveIntervalMs = saveIntervalMs;
    m_controller = std::make_unique<EventsController>(options);
}

void CollectionFixture::TearDown()
{
    // The controller goes first, and then the override is cleared, so the next test does not start
    // with this test's temporary container.
    m_controller.reset();
    CloudContainer::setContainerOverride(QString());
}

QString CollectionFixture::documentPath(const QString &title) const
{
    return Paths::documentsDirectory() + QLatin1Char('/') + title + QStringLiteral(".tnx");
}

QString CollectionFixture::cloudPath(const QString &title) const
{
    return m_dir.filePath(QStringLiteral("C/Documents/")) + title + QStringLiteral(".tnx");
}

void CollectionFixture::saveAndWait(Event *event)
{
    // Marking the document modified first makes saveEvent treat it as needing a save.
    event->setModified(true);
    ASSERT_TRUE(m_controller->saveEvent(event));
    DocFileManager *files = m_controller->docFileManager();
    const QString path = event->filePath();
    // saveEvent only queues the document; isEventSaved turns true once the queued copy has been
    // written.
    ASSERT_TRUE(CollectionTest::waitUntil([&] { return files->isEventSaved(path); }));
}

void CollectionFixture::writeVersion(const QString &path, Event *event, int version)
{
    // The version is set on a copy, so the caller's event keeps its own version number.
    Event copy;
    copy.copyFrom(event);
    copy.setVersionNumber(version);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Written in place through QFile rather than through an atomic replace.
    file.write(EventFile::serialize(copy));
}
