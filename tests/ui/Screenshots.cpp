// Renders the main states of the screens into PNG files (scripts/screenshots):
//   ui_screenshots OUTPUT_FOLDER [SUFFIX] [all|list]
// The window is the real one, offscreen; QT_SCALE_FACTOR=2 gives the pictures at twice the size.
#include "UiHarness.h"

#include "platform/UserDefaults.h"

#include <QDir>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>

// Pulls in the QML module's plugin so its types are registered when UiHarness::start loads the
// window.
Q_IMPORT_QML_PLUGIN(IvyNotesPlugin)

namespace {

// Folder every picture goes to, set once by main from the first argument before any harness is
// made.
QString output;
// Added to each file name before the extension: with suffix "-wide", the light list picture
// becomes list-light-wide.png. It is empty when not given.
QString suffix;

// Writes the window as OUTPUT/NAME+SUFFIX.png and prints the path, or prints an error on stderr.
// With settle false, the window is grabbed at once, skipping the short wait in UiHarness::grab, so
// a passing state is caught before it goes.
void save(UiHarness &ui, const QString &name, bool settle = true)
{
    const QImage image = settle ? ui.grab() : ui.window()->grabWindow();
    const QString path = QDir(output).filePath(name + suffix + QStringLiteral(".png"));
    if (!image.save(path))
        std::fprintf(stderr, "ui_screenshots: cannot write %s\n", qPrintable(path));
    else
        std::printf("%s\n", qPrintable(path));
}

// The list seen in every picture. UiHarness::seed keeps this order, so Groceries is the first row
// and Trip to Lisbon is row 1.
const std::vector<UiHarness::Document> documents = {
    {QStringLiteral("Groceries"), {QStringLiteral("Milk"), QStringLiteral("Bread"), QStringLiteral("Apples")}},
    {QStringLiteral("Trip to Lisbon"), {QStringLiteral("Tickets"), QStringLiteral("Hotel"), QStringLiteral("Museums")}},
    {QStringLiteral("Work: quarterly plan"), {QStringLiteral("Goals"), QStringLiteral("Hiring")}},
    {QStringLiteral("Books to read"), {QStringLiteral("Novels")}},
    {QStringLiteral("Garden"), {}},
    {QStringLiteral("Birthday party for Marta and the whole family next spring"), {}},
    {QStringLiteral("Recipes"), {}},
    {QStringLiteral("Tripod and camera gear"), {}},
};

// Both callers store this before UiHarness::start makes the window.
void setAppearance(const char *appearance)
{
    UserDefaults::setValue(QStringLiteral("appearance"), QString::fromLatin1(appearance));
}

// One fresh harness walks through the list states in a fixed order. Each picture is named after
// its state and the appearance, such as search-dark. After each state the step is undone (Escape,
// edit mode off, going back), so the next one starts from the plain list. With all false, only the
// list picture is made.
void listStates(const char *appearance, bool all)
{
    const QString tag = QString::fromLatin1(appearance);
    UiHarness ui;
    ui.seed(documents);
    setAppearance(appearance);
    ui.start();
    save(ui, QStringLiteral("list-") + tag);
    if (!all)
        return;

    // Search mode is switched on through the list's controller and awaited for up to 3 s before
    // the keys arrive.
    ui.list()->searchTextEdited(QStringLiteral("trip"));
    UiHarness::waitFor([&] { return ui.list()->searchMode(); }, 3000);
    ui.key(Qt::Key_F, Qt::ControlModifier);
    ui.type(QStringLiteral("trip"));
    UiHarness::wait(1500);
    save(ui, QStringLiteral("search-") + tag);
    ui.key(Qt::Key_Escape);
    ui.key(Qt::Key_Down); // the keyboard back to the list

    // The picture is taken between switching edit mode on and off again.
    ui.list()->setEditMode(true);
    save(ui, QStringLiteral("edit-mode-") + tag);
    ui.list()->setEditMode(false);

    // Renames row 1 (Trip to Lisbon) to "groceries", which differs from row 0's title only in
    // case. The picture after Return is the rename alert. The second Return answers the alert and
    // Escape leaves the rename.
    ui.list()->beginRename(1);
    ui.key(Qt::Key_A, Qt::ControlModifier);
    ui.type(QStringLiteral("groceries"));
    ui.key(Qt::Key_Return);
    UiHarness::wait(400);
    save(ui, QStringLiteral("rename-alert-") + tag);
    ui.key(Qt::Key_Return);
    UiHarness::wait(300);
    ui.key(Qt::Key_Escape);

    // The overlay is up between the tap and the read of the outline.
    ui.list()->selectRow(1);
    // Taken with no wait, before the editor replaces the overlay.
    save(ui, QStringLiteral("overlay-") + tag, false);
    // Uses waitFor's 5 s default.
    UiHarness::waitFor([&] { return ui.app()->screen() == RosterAppDelegate::EditorScreen; });
    UiHarness::wait(600);
    save(ui, QStringLiteral("editor-") + tag);
    ui.app()->goBack();
    UiHarness::wait(600);

    // Calls the root QML object's showInfo function by name through the meta-object system.
    QMetaObject::invokeMethod(ui.root(), "showInfo");
    UiHarness::wait(600);
    save(ui, QStringLiteral("information-") + tag);
}

// Nothing is seeded, so the application starts on an empty data folder with EventsLoadedFromLite
// already set. It saves the list once every row is gone.
void emptyList(const char *appearance)
{
    UiHarness ui;
    setAppearance(appearance);
    UserDefaults::setValue(QStringLiteral("EventsLoadedFromLite"), true);
    ui.start();
    // The first document made for an empty collection, deleted again.
    ui.key(Qt::Key_Escape);
    // Always deletes index 0, because the rows move up after each delete. The loop ends when
    // rowCount reaches 0.
    while (ui.list()->rowCount() > 0)
        ui.list()->deleteEventAtIndex(0);
    save(ui, QStringLiteral("empty-list-") + QString::fromLatin1(appearance));
}

} // namespace

// Only the output folder is required. SUFFIX defaults to empty and the mode to all. Any other
// mode, such as list, gives just the list picture per appearance.
int main(int argc, char **argv)
{
    OffscreenApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 2) {
        std::fputs("usage: ui_screenshots OUTPUT_FOLDER [SUFFIX] [all|list]\n", stderr);
        return 1;
    }
    output = arguments[1];
    suffix = arguments.value(2);
    const bool all = arguments.value(3, QStringLiteral("all")) == QStringLiteral("all");
    // Makes the folder and any missing parents; an existing folder is fine.
    QDir().mkpath(output);
    // Light, then dark, each with fresh harnesses. With all, that gives eight pictures per
    // appearance (seven states plus the empty list), sixteen in all.
    for (const char *appearance : {"light", "dark"}) {
        listStates(appearance, all);
        if (all)
            emptyList(appearance);
    }
    return 0;
}
