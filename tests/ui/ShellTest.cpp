// The shell: OPML files handed to the application (command line, a second launch), saving when
// the application stops being active or ends, unloading a closed outline, and the information
// screen's settings and synchronisation state.
#include "UiHarness.h"

#include "collection/DocFileManager.h"
#include "collection/EventsController.h"
#include "model/OutlineItemsController.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "store/Event.h"
#include "ui/AppInstance.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns the full path, or a null string when the file cannot be opened or fewer than
// content.size() bytes are written.
QString writeFile(const QDir &folder, const QString &name, const QByteArray &content)
{
    QFile file(folder.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return QString();
    return file.fileName();
}

// Has a title in its head; the cases expect the imported document to take "Reading list" from it
// rather than from the file name.
const QByteArray titledOPML = "<?xml version=\"1.0\"?>\n<opml version=\"1.0\"><head><title>Reading list</title></head>"
                              "<body><outline text=\"Novels\"><outline text=\"Dune\"/></outline><outline text=\"Poems\"/></body></opml>";
// No title, so the cases expect the file name without its extension: Plans.opml gives Plans.
const QByteArray untitledOPML = "<opml version=\"1.0\"><head/><body><outline text=\"One\"/></body></opml>";
// Ends inside an attribute value, so it is not well-formed XML; the case using it expects nothing
// to be imported.
const QByteArray brokenOPML = "<opml version=\"1.0\"><head><title>Broken</title></head><body><outline text=\"cut";

// The whole file as UTF-8, or a null string when it cannot be opened, so a contains check on a
// missing file fails.
QString fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// content points at one of the byte arrays above, which live for the whole run, so the pointer
// stays valid in every instantiated test.
struct OpenCase {
    const char *name;
    const QByteArray *content;
    const char *expectedTitle; // null: no document is left
};

// Parameterised over the OpenCase values given in INSTANTIATE_TEST_SUITE_P below.
class OpenOPMLTest : public ::testing::TestWithParam<OpenCase>
{
};

} // namespace

// With a title expected, the editor opens on the new document, which goes above Existing. Opening
// the same file again adds a third document with " 1" after the title and shows that one. With no
// title expected, the list stays on screen, Existing is the only title, and Existing.tnx is the
// only file written.
TEST_P(OpenOPMLTest, FileFromTheCommandLineBecomesAnOpenDocumentOrLeavesNothing)
{
    QTemporaryDir files;
    // The file name varies per case; SHOUTED.OPML checks that an upper-case extension is still
    // taken as OPML.
    const QString path = writeFile(QDir(files.path()), QString::fromLatin1(GetParam().name), *GetParam().content);
    UiHarness ui;
    ui.seed({{QStringLiteral("Existing"), {}}});
    ui.start();
    ui.app()->handleArguments({QFileInfo(path).fileName()}, files.path()); // relative to the launch's folder
    if (!GetParam().expectedTitle) {
        // Gives a failed import time to take effect before checking that nothing changed.
        UiHarness::wait(200);
        EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Existing")});
        EXPECT_EQ(ui.app()->screen(), RosterAppDelegate::ListScreen);
        // Writes every queued save first, so the listing reflects what the import left on disk.
        ASSERT_TRUE(ui.waitForSaves());
        EXPECT_EQ(QDir(Paths::documentsDirectory()).entryList({QStringLiteral("*.tnx")}),
                  QStringList{QStringLiteral("Existing.tnx")});
        return;
    }
    const QString title = QString::fromUtf8(GetParam().expectedTitle);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.app()->screen() == RosterAppDelegate::EditorScreen; }));
    EXPECT_EQ(ui.app()->eventViewController()->title(), title);
    EXPECT_EQ(ui.titles().first(), title);
    // The same file again: a second document with a number.
    ui.app()->handleArguments({path}, QDir::rootPath());
    // Existing plus two imports.
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.titles().size() == 3; }));
    EXPECT_EQ(ui.titles().first(), title + QStringLiteral(" 1"));
    EXPECT_EQ(ui.app()->eventViewController()->title(), title + QStringLiteral(" 1"));
}

// Four cases: titled, untitled and named from its file, titled under an upper-case name, and
// broken.
INSTANTIATE_TEST_SUITE_P(Files, OpenOPMLTest,
                         ::testing::Values(OpenCase{"list.opml", &titledOPML, "Reading list"},
                                           OpenCase{"Plans.opml", &untitledOPML, "Plans"},
                                           OpenCase{"SHOUTED.OPML", &titledOPML, "Reading list"},
                                           OpenCase{"broken.opml", &brokenOPML, nullptr}));

// Neither a local .txt file nor a remote https URL ending in .opml is accepted by handleOpenURL.
// Passed as an argument, the .txt raises an alert that names the file, and no document is added.
TEST(Shell, AnythingElseIsDeclinedWithAnAlert)
{
    QTemporaryDir files;
    const QString text = writeFile(QDir(files.path()), QStringLiteral("notes.txt"), "plain");
    UiHarness ui;
    ui.seed({{QStringLiteral("Existing"), {}}});
    ui.start();
    EXPECT_FALSE(ui.app()->handleOpenURL(QUrl::fromLocalFile(text)));
    EXPECT_FALSE(ui.app()->handleOpenURL(QUrl(QStringLiteral("https://example.org/list.opml"))));
    ui.app()->handleArguments({text}, files.path());
    ASSERT_TRUE(ui.list()->alertVisible());
    EXPECT_TRUE(ui.list()->alertMessage().contains(QStringLiteral("notes.txt")));
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Existing")});
}

// This process plays the running application: AppInstance passes whatever a later launch sends on
// to handleArguments. The real binary is then started from the temporary folder with the same
// --data folder and a relative file name. It must exit normally with code 0, and the running
// instance must open the file.
TEST(Shell, SecondLaunchHandsItsFileToTheRunningApplicationAndEnds)
{
    QTemporaryDir files;
    const QString path = writeFile(QDir(files.path()), QStringLiteral("handed.opml"), titledOPML);
    UiHarness ui;
    ui.seed({{QStringLiteral("Existing"), {}}});
    ui.start();
    // Made on the same data folder that the second launch receives through --data.
    AppInstance instance(ui.dataFolder());
    ASSERT_TRUE(instance.listen([&ui](const QStringList &arguments, const QString &workingDirectory) {
        ui.app()->handleArguments(arguments, workingDirectory);
    }));

    QProcess second;
    second.setWorkingDirectory(files.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child needs no display either.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(environment);
    second.start(QStringLiteral(IVYNOTES_BINARY), {QStringLiteral("--data"), ui.dataFolder(), QStringLiteral("handed.opml")});
    // This process answers the hand-over from its event loop while the second launch runs.
    ASSERT_TRUE(UiHarness::waitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    // The child's stderr is printed when the exit code is not 0.
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.app()->screen() == RosterAppDelegate::EditorScreen; }));
    // The handed file is named from its title and placed above Existing.
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Reading list"), QStringLiteral("Existing")}));
}

// Covers three moments: resigning active writes the document; going back with a save still queued
// keeps the outline loaded; terminating writes the newest edit at once.
TEST(Shell, LeavingTheApplicationOrQuittingSavesTheOpenDocument)
{
    UiHarness ui;
    ui.seed({{QStringLiteral("Plan"), {QStringLiteral("First")}}});
    ui.start();
    ui.list()->selectRow(0);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.app()->screen() == RosterAppDelegate::EditorScreen; }));
    Event *plan = ui.app()->eventViewController()->event();
    ASSERT_NE(plan, nullptr);

    // ItemPath {1} is top-level position 1, after First.
    [[maybe_unused]] OutlineItem *added = plan->outlineItemsController()->addItem(QStringLiteral("Second"), {1});
    ASSERT_TRUE(plan->modified());
    // The document must leave the modified state at once, and the file is read only after the sync
    // thread's work has finished.
    ui.app()->applicationWillResignActive();
    EXPECT_FALSE(plan->modified()); // handed to the save queue
    ASSERT_TRUE(ui.list()->eventsController()->docFileManager()->waitForSyncThreadWork(std::chrono::seconds(30)));
    // Each document is stored as its title plus .tnx in the documents folder.
    const QString file = QDir(Paths::documentsDirectory()).filePath(QStringLiteral("Plan.tnx"));
    EXPECT_TRUE(fileText(file).contains(QStringLiteral("Second")));

    // Back to the list with an edit still queued: the outline stays in memory.
    [[maybe_unused]] OutlineItem *third = plan->outlineItemsController()->addItem(QStringLiteral("Third"), {2});
    ui.app()->goBack();
    EXPECT_TRUE(plan->contentLoaded()); // queued a moment ago: not written yet

    // Quitting writes what the periodic save has not written yet.
    ui.list()->selectRow(0);
    // The same Event pointer as before: the one still held in memory.
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.app()->eventViewController()->event() == plan; }));
    [[maybe_unused]] OutlineItem *fourth = plan->outlineItemsController()->addItem(QStringLiteral("Fourth"), {3});
    // The file is read right after this with no wait, so termination has to write synchronously.
    ui.app()->applicationWillTerminate();
    EXPECT_TRUE(fileText(file).contains(QStringLiteral("Fourth")));
}

// Covers three settings: the click sound and appearance choices stored in UserDefaults, the data
// folder shown, and the cloud folder's three states (missing, present, none).
TEST(Shell, InformationScreenChangesSettingsAndShowsTheSynchronisationState)
{
    UiHarness ui;
    ui.seed({{QStringLiteral("Plan"), {}}});
    ui.start();
    InfoViewController *info = ui.app()->infoViewController();
    // Nothing is set up for a cloud folder, so the summary reads local-only and there is no
    // trouble.
    EXPECT_EQ(info->syncSummary(), QStringLiteral("On this computer only"));
    EXPECT_FALSE(info->syncTrouble());

    // Controls are reached by their accessible names; the Click sound control appears once the
    // screen is up.
    ui.click(ui.find(QStringLiteral("Information")));
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QStringLiteral("Click sound")) != nullptr; }));
    // Starts on. After one click, the stored value must be false, and it is read with true as the
    // default, so a missing key fails the check.
    EXPECT_TRUE(info->clickSound());
    ui.click(ui.find(QStringLiteral("Click sound")));

    EXPECT_FALSE(UserDefaults::boolValue(QStringLiteral("play_click_sound"), true));
    ui.click(ui.find(QStringLiteral("Dark")));
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("appearance")), QStringLiteral("dark"));
    QQuickItem *dataFolder = ui.find(QStringLiteral("Data folder"));
    ASSERT_NE(dataFolder, nullptr);
    // Shown with native separators, so with backslashes on Windows.
    EXPECT_EQ(dataFolder->property("text").toString(), QDir::toNativeSeparators(Paths::dataDirectory()));

    // A cloud folder that is not there: the reason is in sight, on this screen and on the list.
    const QString missing = QDir(ui.dataFolder()).filePath(QStringLiteral("no-such-folder"));
    // The path is stored even though the folder is absent, and the problem is reported.
    info->setCloudFolder(QUrl::fromLocalFile(missing));
    EXPECT_EQ(UserDefaults::stringValue(QStringLiteral("cloud_container")), missing);
    EXPECT_TRUE(info->syncTrouble());
    EXPECT_EQ(info->cloudProblem(), QStringLiteral("The folder %1 does not exist.").arg(missing));
    // find only returns visible items, so the message must actually be on screen.
    EXPECT_NE(ui.find(info->cloudProblem()), nullptr);

    // A folder that is there: the pass that runs is shown with its time.
    QTemporaryDir cloud;
    // A folder that exists clears the trouble. A synchronisation pass then has up to 15 s to
    // report its time.
    info->setCloudFolder(QUrl::fromLocalFile(cloud.path()));
    EXPECT_FALSE(info->syncTrouble());
    ASSERT_TRUE(UiHarness::waitFor([&] { return info->cloudStatus().startsWith(QStringLiteral("Last synchronised")); }, 15000))
        << info->cloudStatus().toStdString();
    // The key is removed altogether, not stored empty.
    ui.click(ui.find(QStringLiteral("Use no cloud folder")));
    EXPECT_FALSE(UserDefaults::contains(QStringLiteral("cloud_container")));

    // Escape closes the information screen; its controls stop being found once they are no longer
    // visible.
    ui.key(Qt::Key_Escape);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QStringLiteral("Click sound")) == nullptr; }));
}
