/*
 * Drives the real application window offscreen for the screen tests and the screenshot program. A
 * harness points Paths at its own data folder. seed writes documents there through a separate
 * EventsController, and start builds the RosterAppDelegate and loads the window QML with it,
 * returning once the list has read the documents. Controls are looked up by accessible or object
 * name among the items actually visible, and input reaches the window as synthesised mouse, touch
 * and key events, each followed by a short wait. waitFor and wait run the event loop, so timers,
 * queued signals and animations move on while a test waits.
 */
#include "UiHarness.h"

#include "collection/DocFileManager.h"
#include "collection/EventsController.h"
#include "model/ItemPath.h"
#include "model/OutlineItemsController.h"
#include "noteservice/auth/KeychainVault.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "store/Event.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickStyle>
#include <QTest>

// The environment is set before QGuiApplication is made, since Qt reads the platform and Quick
// backend variables when the application starts. If the run folder could not be made, TMPDIR is
// left as it was.
OffscreenApplication::OffscreenApplication(int &argc, char **argv)
{
    if (m_runFolder.isValid())
        qputenv("TMPDIR", QFile::encodeName(m_runFolder.path()));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    m_application = std::make_unique<QGuiApplication>(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    KeychainVault::useMemoryBackend();
}

OffscreenApplication::~OffscreenApplication() = default;

// A temporary folder is made and owned when none is given, and it is removed with the harness. A
// given folder is used as it is and kept. Every harness sets Paths and the cloud container
// override anew, as several harnesses run one after another in one process.
UiHarness::UiHarness(const QString &dataFolder)
{
    if (dataFolder.isEmpty()) {
        m_ownFolder = std::make_unique<QTemporaryDir>();
        m_dataFolder = m_ownFolder->path();
    } else {
        m_dataFolder = dataFolder;
    }
    Paths::setDataDirectory(m_dataFolder);
    CloudContainer::setContainerOverride(QString());
    // One touch screen for the whole run: the window system keeps every device made.
    static QPointingDevice *const touch = QTest::createTouchDevice();
    m_touch = touch;
}

UiHarness::~UiHarness()
{
    stop();
}

// Uses its own EventsController, not the application's, so the files are on disk before start
// reads them.
void UiHarness::seed(const std::vector<Document> &documents)
{
    EventsController collection;
    [[maybe_unused]] const bool read = collection.loadEvents();
    // Each new document goes to the top: the last one first.
    for (auto document = documents.rbegin(); document != documents.rend(); ++document) {
        Event *event = collection.newEventWithTitle(document->title);
        int at = 0;
        for (const QString &item : document->items)
            event->outlineItemsController()->addItem(item, ItemPath{at++});
        event->setModified(true);
        [[maybe_unused]] const bool saved = collection.saveEvent(event);
    }
    // Waits up to 30 s for the background writes, then ends synchronisation before the controller
    // goes out of scope.
    collection.docFileManager()->waitForSyncThreadWork(std::chrono::seconds(30));
    collection.terminateSynchronization();
}

// The delegate is made before the engine, whose root object receives it as the initial property
// app. The window is exposed and activated before any input arrives. qFatal ends the run if the
// window does not load or show, or the list is not loaded within 10 s.
void UiHarness::start(RosterAppDelegate::Options options)
{
    m_app = std::make_unique<RosterAppDelegate>(options);
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_engine->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(m_app.get())}});
    m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/IvyNotes/AppWindow.qml")));
    if (m_engine->rootObjects().isEmpty())
        qFatal("the application window did not load");
    m_window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
    if (!QTest::qWaitForWindowExposed(m_window))
        qFatal("the application window was not shown");
    m_window->requestActivate();
    [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(m_window);
    if (!waitFor([this] { return list()->loaded(); }, 10000))
        qFatal("the documents were not read");
    wait(50);
}

// A second call, as from the destructor after a test called stop, finds both pointers empty and
// only runs the deferred deletes.
void UiHarness::stop()
{
    m_engine.reset();
    // Items the screens handed to deleteLater (popped screens, released rows) go now, while their
    // engine's types still exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_app.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Null when the engine has no root object.
QObject *UiHarness::root() const
{
    return m_engine->rootObjects().value(0);
}

// Column 0 of each row with the default display role, in list order with the top row first.
QStringList UiHarness::titles() const
{
    QStringList titles;
    const QAbstractItemModel *model = list()->events();
    for (int row = 0; row < model->rowCount(); ++row)
        titles.append(model->index(row, 0).data().toString());
    return titles;
}

namespace {

// The item and every ancestor must be visible with opacity above 0. isVisible alone still reports
// true for an item faded out by an ancestor's opacity.
bool reallyVisible(QQuickItem *item)
{
    for (QQuickItem *at = item; at; at = at->parentItem()) {
        if (!at->isVisible() || at->opacity() <= 0)
            return false;
    }
    return true;
}

// Depth-first, parent before children in childItems order, returning the first match. A hidden
// item's whole subtree is skipped.
QQuickItem *findIn(QQuickItem *item, const std::function<bool(QQuickItem *)> &matches)
{
    if (!item || !reallyVisible(item))
        return nullptr;
    if (matches(item))
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findIn(child, matches))
            return found;
    }
    return nullptr;
}

} // namespace

QQuickItem *UiHarness::find(const QString &name, QAccessible::Role role) const
{
    // Popups (alerts, the information screen) live in the overlay above the content: search the
    // topmost first, so a control under a modal alert is not found in its place.
    const auto matches = [&](QQuickItem *item) {
        // Items without an accessible interface never match.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
        return accessible && accessible->text(QAccessible::Name) == name
               && (role == QAccessible::NoRole || accessible->role() == role);
    };
    // At equal z, later children are stacked above earlier ones, so the reverse walk meets the
    // topmost layer first.
    const QList<QQuickItem *> layers = m_window->contentItem()->childItems();
    for (auto layer = layers.rbegin(); layer != layers.rend(); ++layer) {
        if (QQuickItem *found = findIn(*layer, matches))
            return found;
    }
    return nullptr;
}

// Plain tree order from the content item, with no topmost-first rule.
QQuickItem *UiHarness::findByObjectName(const QString &name) const
{
    return findIn(m_window->contentItem(), [&](QQuickItem *item) { return item->objectName() == name; });
}

void UiHarness::settle(QQuickItem *item)
{
    // The navigation stack takes no touches while a screen slides in (its animators move the
    // picture, not the items' positions).
    QObject *stack = root()->property("stack").value<QObject *>();
    // Uses waitFor's 5 s default, and the movement check below runs even if the stack is still
    // busy.
    waitFor([stack] { return !stack->property("busy").toBool(); });
    // A screen or sheet still sliding in: wait until the item stays where it is.
    QPointF last = item->mapToScene(QPointF());
    // Checks every 30 ms for up to 100 rounds, about 3 s. It returns as soon as two readings
    // agree, and after the last round it carries on without failing.
    for (int round = 0; round < 100; ++round) {
        wait(30);
        const QPointF now = item->mapToScene(QPointF());
        if (now == last)
            return;
        last = now;
    }
}

void UiHarness::ensureVisible(QQuickItem *item)
{
    settle(item);
    // Scrolls the enclosing flickable (the information screen, the list) so the item is in sight.
    for (QQuickItem *at = item->parentItem(); at; at = at->parentItem()) {
        // Only the nearest Flickable ancestor is scrolled.
        if (!at->inherits("QQuickFlickable"))
            continue;
        const QRectF inView = item->mapRectToItem(at, QRectF(0, 0, item->width(), item->height()));
        // Fully inside the flickable's height: nothing to scroll.
        if (inView.top() >= 0 && inView.bottom() <= at->height())
            return;
        const qreal contentY = at->property("contentY").toReal();
        // Moves the item's centre to the middle of the view. An item centred at y 700 in a
        // 500-high view with contentY 0 gives contentY 0 + 700 − 250 = 450.
        at->setProperty("contentY", contentY + inView.center().y() - at->height() / 2);
        wait(20);
        return;
    }
}

// A null item, such as a failed find, ends the run with qFatal. Otherwise the item is settled and
// scrolled into view, then clicked at its centre.
void UiHarness::click(QQuickItem *item)
{
    if (!item)
        qFatal("click on nothing");
    ensureVisible(item);
    click(item->mapToScene(QPointF(item->width() / 2, item->height() / 2)));
}

// A QQuickWindow's scene coordinates are its window coordinates; the point is rounded to whole
// pixels.
void UiHarness::click(const QPointF &scenePoint)
{
    QTest::mouseClick(m_window, Qt::LeftButton, Qt::NoModifier, scenePoint.toPoint());
    wait(20);
}

// Unlike click, there is no settling or scrolling first. The mouse is pressed at the centre, then
// twelve moves, each 1/12 of by and 10 ms apart, end at start + by, where it is released. Dragging
// by (0, 120) moves 10 pixels per step.
void UiHarness::drag(QQuickItem *item, QPointF by)
{
    const QPointF start = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mousePress(m_window, Qt::LeftButton, Qt::NoModifier, start.toPoint());
    const int steps = 12;
    for (int step = 1; step <= steps; ++step) {
        QTest::mouseMove(m_window, (start + by * step / steps).toPoint(), 10);
    }
    QTest::mouseRelease(m_window, Qt::LeftButton, Qt::NoModifier, (start + by).toPoint());
    wait(50);
}

// Touch point 0 is pressed at 80% of the width, halfway down, then moves by `by` in twelve steps
// 10 ms apart before the release.
void UiHarness::touchSwipe(QQuickItem *item, QPointF by)
{
    const QPointF start = item->mapToScene(QPointF(item->width() * 0.8, item->height() / 2));
    QTest::touchEvent(m_window, m_touch).press(0, start.toPoint(), m_window);
    const int steps = 12;
    for (int step = 1; step <= steps; ++step) {
        QTest::qWait(10);
        QTest::touchEvent(m_window, m_touch).move(0, (start + by * step / steps).toPoint(), m_window);
    }
    QTest::touchEvent(m_window, m_touch).release(0, (start + by).toPoint(), m_window);
    wait(300); // the swipe settles
}

// A touch press and release at the centre, 30 ms apart, with no movement.
void UiHarness::tap(QQuickItem *item)
{
    const QPoint at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::touchEvent(m_window, m_touch).press(0, at, m_window);
    QTest::qWait(30);
    QTest::touchEvent(m_window, m_touch).release(0, at, m_window);
    wait(20);
}

void UiHarness::key(int key, Qt::KeyboardModifiers modifiers)
{
    // The int from the callers is cast to Qt::Key; the 20 ms wait lets the screens react before
    // the next step.
    QTest::keyClick(m_window, Qt::Key(key), modifiers);
    wait(20);
}

void UiHarness::type(const QString &text)
{
    for (const QChar character : text)
        QTest::keyClick(m_window, character.toLatin1()); // the tests type plain ASCII
    wait(20);
}

// The condition is checked before each round, so one that already holds returns true without
// running the loop. Each round processes events for up to 10 ms, then sleeps 2 ms.
bool UiHarness::waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qSleep(2);
    }
    return true;
}

void UiHarness::wait(int ms)
{
    QTest::qWait(ms);
}

// Queues every unsaved document first, then returns whether the sync thread finished within 30 s.
bool UiHarness::waitForSaves()
{
    list()->eventsController()->saveUnsavedEvents();
    return list()->eventsController()->docFileManager()->waitForSyncThreadWork(std::chrono::seconds(30));
}

// The 50 ms wait lets pending updates be drawn; Screenshots' save skips this wait to catch a
// passing state.
QImage UiHarness::grab()
{
    wait(50);
    return m_window->grabWindow();
}
