// The application's documents list with many documents.
//
// app-startup-5000: from making the application (shell, list screen, window) to the first frame
// the window draws with the list of 5,000 documents in it, against the same with an empty data
// folder (where the list gets its first document). Both include the list's 0.1 s wait before it
// reads the documents, so the ratio tells what 5,000 documents add.
//
// list-scroll: the mean main-thread time of one frame (scroll, layout of the rows that come into
// sight, drawing) while the list is flicked from top to bottom through 5,000 rows, 20 rows a
// frame, against the same ListView and rows over a plain QStandardItemModel holding the same
// titles.
//
// The window is drawn offscreen by the software renderer, on the main thread.
#include "BenchHarness.h"

#include "model/ItemPath.h"
#include "model/OutlineItemsController.h"
#include "noteservice/auth/KeychainVault.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "store/Event.h"
#include "store/EventsArch.h"
#include "ui/RosterAppDelegate.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <memory>

Q_IMPORT_QML_PLUGIN(IvyNotesPlugin)

namespace {

constexpr int documentCount = 5000;

void writeDocuments(const QString &folder)
{
    Paths::setDataDirectory(folder);
    QDir().mkpath(Paths::documentsDirectory());
    EventsArch arch;
    for (int i = 0; i < documentCount; ++i) {
        Event event;
        event.setTitle(QStringLiteral("Document %1").arg(i, 4, 10, QLatin1Char('0')));
        event.setIndex(float(i));
        for (int item = 0; item < 5; ++item)
            [[maybe_unused]] OutlineItem *added = event.outlineItemsController()->addItem(QStringLiteral("Item %1").arg(item), ItemPath{item});
        event.setContentLoaded(true);
        event.setModified(true);
        if (!arch.saveEventToFile(&event, EventsArch::pathToEvent(&event))) {
            std::fprintf(stderr, "bench_app: cannot write the documents\n");
            std::exit(1);
        }
    }
    UserDefaults::setValue(QStringLiteral("EventsLoadedFromLite"), true);
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

struct Running {
    std::unique_ptr<RosterAppDelegate> app;
    std::unique_ptr<QQmlApplicationEngine> engine;
    QQuickWindow *window = nullptr;
};

// Makes the application on the folder and returns when the window has drawn the loaded list.
Running start(const QString &folder, int expectedRows)
{
    Paths::setDataDirectory(folder);
    Running running;
    running.app = std::make_unique<RosterAppDelegate>();
    running.engine = std::make_unique<QQmlApplicationEngine>();
    running.engine->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(running.app.get())}});
    running.engine->load(QUrl(QStringLiteral("qrc:/qt/qml/IvyNotes/AppWindow.qml")));
    running.window = qobject_cast<QQuickWindow *>(running.engine->rootObjects().value(0));
    if (!running.window)
        std::exit(1);
    EventsViewController *list = running.app->eventsViewController();
    bool drawn = false;
    QObject::connect(running.window, &QQuickWindow::frameSwapped, running.window, [&] {
        drawn = drawn || (list->loaded() && list->rowCount() >= expectedRows);
    });
    if (!waitFor([&] { return drawn; })) {
        std::fprintf(stderr, "bench_app: the list was never drawn\n");
        std::exit(1);
    }
    return running;
}

void stop(Running &running)
{
    running.engine.reset();
    running.app.reset();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    KeychainVault::useMemoryBackend();
    const bench::Settings settings = bench::parseSettings(argc, argv);
    const int repetitions = std::max(3, settings.repetitions / 3); // each run starts a whole window

    QTemporaryDir full;
    writeDocuments(full.path());
    if (qEnvironmentVariableIsSet("BENCH_APP_KEEP"))
        std::printf("# data %s\n", qPrintable(full.path())), full.setAutoRemove(false);
    bench::printNote(std::to_string(documentCount) + " documents of 5 items");

    const bench::Comparison startup = bench::compareTimed(
        repetitions,
        [&] {
            Running running;
            const double seconds = bench::timeOnce([&] { running = start(full.path(), documentCount); });
            stop(running);
            return seconds;
        },
        [&] {
            QTemporaryDir empty;
            Running running;
            const double seconds = bench::timeOnce([&] { running = start(empty.path(), 1); });
            stop(running);
            return seconds;
        });
    bench::printTimeGoal("app-startup-5000", startup, "<=", 1.5);

    Running running = start(full.path(), documentCount);
    QQuickItem *list = running.window->findChild<QQuickItem *>(QStringLiteral("eventsList"));
    if (!list)
        return 1;
    QVariant ours = list->property("model");
    QStandardItemModel plain;
    plain.setItemRoleNames({{Qt::UserRole + 1, "title"}, {Qt::UserRole + 2, "linked"}});
    for (int row = 0; row < documentCount; ++row) {
        auto *item = new QStandardItem;
        item->setData(running.app->eventsViewController()->events()->index(row).data(), Qt::UserRole + 1);
        item->setData(false, Qt::UserRole + 2);
        plain.appendRow(item);
    }
    // One flick from the top to the bottom, a frame every 20 rows; the mean time per frame.
    auto flick = [&](const QVariant &model) {
        list->setProperty("model", model);
        list->setProperty("contentY", 0);
        running.window->grabWindow();
        const double rowHeight = 44;
        const double end = list->property("contentHeight").toDouble() - list->height();
        int frames = 0;
        const double seconds = bench::timeOnce([&] {
            for (double y = 0; y <= end; y += 20 * rowHeight, ++frames) {
                list->setProperty("contentY", y);
                running.window->grabWindow();
            }
        });
        return seconds / std::max(1, frames);
    };
    const bench::Comparison scroll = bench::compareTimed(
        settings.repetitions, [&] { return flick(ours); }, [&] { return flick(QVariant::fromValue(&plain)); });
    list->setProperty("model", ours);
    bench::printTimeGoal("list-scroll", scroll, "<=", 1.5);
    stop(running);
    return 0;
}
