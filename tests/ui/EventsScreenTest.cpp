// The documents list as a person uses it: creating, renaming (and the two refusals), reordering,
// deleting, searching, opening, with mouse, touch and keys on the real window.
#include "UiHarness.h"

#include "collection/EventsController.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "store/Event.h"

#include <QAbstractItemModelTester>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The file a document of this title is stored in. Tests check it exists only after waitForSaves().
QString documentFile(const QString &title)
{
    return QDir(Paths::documentsDirectory()).filePath(title + QStringLiteral(".tnx"));
}

// A missing item yields "<no item>", so a comparison fails with readable output instead of
// dereferencing null.
QString textOf(QQuickItem *item)
{
    return item ? item->property("text").toString() : QStringLiteral("<no item>");
}

class EventsScreenTest : public ::testing::Test
{
protected:
    // Documents are seeded before start() so the list reads them when it starts. The model tester
    // is attached after start, to the list's model. In Fatal mode it aborts the test on any
    // inconsistent model signal sent while the test runs.
    void start(const std::vector<UiHarness::Document> &documents)
    {
        ui.seed(documents);
        ui.start();
        tester = std::make_unique<QAbstractItemModelTester>(ui.list()->events(),
                                                            QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // Members are destroyed in reverse order, so tester goes before ui, while the model it watches
    // still exists.
    UiHarness ui;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

// Three documents in this order. "Work" has no outline items, "Groceries" has two.
const std::vector<UiHarness::Document> threeDocuments = {
    {QStringLiteral("Groceries"), {QStringLiteral("Milk"), QStringLiteral("Bread")}},
    {QStringLiteral("Trip"), {QStringLiteral("Tickets")}},
    {QStringLiteral("Work"), {}},
};

} // namespace

TEST_F(EventsScreenTest, ListShowsTheCollectionsOrderWithTheFirstRowSelected)
{
    start(threeDocuments);
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Groceries"), QStringLiteral("Trip"), QStringLiteral("Work")}));
    EXPECT_EQ(ui.list()->selectedRow(), 0);
    EXPECT_NE(ui.find(QStringLiteral("Trip"), QAccessible::ListItem), nullptr);
    // Every control of the bar and the search field can be found by its name.
    for (const char *name : {"New outline", "Edit", "Information", "Search"})
        EXPECT_NE(ui.find(QString::fromLatin1(name)), nullptr) << name;

    // Alt+Up moves the selected document up; the selection goes with it.
    ui.key(Qt::Key_Down);
    // The second Down selects "Work" at row 2. Alt+Up swaps it with "Trip", leaving it at row 1.
    ui.key(Qt::Key_Down);
    ui.key(Qt::Key_Up, Qt::AltModifier);
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Groceries"), QStringLiteral("Work"), QStringLiteral("Trip")}));
    EXPECT_EQ(ui.list()->selectedRow(), 1);
}

TEST_F(EventsScreenTest, CtrlNMakesADocumentWhoseTitleTakesTheKeyboardAndReturnGivesItBack)
{
    start(threeDocuments);
    // The new document is inserted at the top, so it is read from row 0.
    ui.key(Qt::Key_N, Qt::ControlModifier);
    ASSERT_EQ(ui.titles().size(), 4);
    // The default title is captured rather than spelled out, so the test does not depend on its
    // wording.
    const QString made = ui.titles().first();
    EXPECT_EQ(ui.list()->editingRow(), 0);
    QQuickItem *field = ui.focusItem();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(textOf(field), made);

    // The whole default title is selected: typing replaces it.
    ui.type(QStringLiteral("Packing list"));
    // Return commits the typed title and ends editing.
    ui.key(Qt::Key_Return);
    EXPECT_EQ(ui.titles().first(), QStringLiteral("Packing list"));
    EXPECT_EQ(ui.list()->editingRow(), -1);
    EXPECT_EQ(ui.list()->selectedRow(), 0);
    // The list has the keyboard again: Down moves the selection.
    ui.key(Qt::Key_Down);
    EXPECT_EQ(ui.list()->selectedRow(), 1);
    // Files are checked only after the saves finish. The old file is gone, so renaming moved the
    // file rather than copying it.
    ASSERT_TRUE(ui.waitForSaves());
    EXPECT_TRUE(QFile::exists(documentFile(QStringLiteral("Packing list"))));
    EXPECT_FALSE(QFile::exists(documentFile(made)));
}

TEST_F(EventsScreenTest, AddButtonMakesADocumentAndReturnWithTheDefaultTitleKeepsIt)
{
    start(threeDocuments);
    ui.click(ui.find(QStringLiteral("New outline")));
    ASSERT_EQ(ui.titles().size(), 4);
    const QString made = ui.titles().first();
    EXPECT_EQ(textOf(ui.focusItem()), made);
    ui.key(Qt::Key_Return);
    EXPECT_EQ(ui.titles().first(), made);
    // Keeping the default title raises no alert, unlike the refusals below.
    EXPECT_FALSE(ui.list()->alertVisible());
    EXPECT_EQ(ui.list()->editingRow(), -1);
}

// One rename case: what is typed, the alert it must raise, and what the field holds after the
// alert is dismissed.
struct Refusal {
    const char *typed;
    const char *message;
    const char *fieldAfter; // the field's text once the alert is gone
};

class RenameRefusalTest : public EventsScreenTest, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(RenameRefusalTest, RefusedTitleRaisesTheAlertAndTheFieldKeepsTheKeyboard)
{
    start(threeDocuments);
    // F2 starts renaming the selected row, row 1.
    ui.key(Qt::Key_Down); // "Trip"
    ui.key(Qt::Key_F2);
    ASSERT_EQ(ui.list()->editingRow(), 1);
    // Select all, then Backspace, empties the field, so the typed text becomes the whole title;
    // the empty case types nothing.
    ui.key(Qt::Key_A, Qt::ControlModifier);
    ui.key(Qt::Key_Backspace);
    ui.type(QString::fromUtf8(GetParam().typed));
    ui.key(Qt::Key_Return);

    // The alert shows up asynchronously, so the test waits for an item named by its message.
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QString::fromUtf8(GetParam().message)) != nullptr; }));
    EXPECT_EQ(ui.list()->alertMessage(), QString::fromUtf8(GetParam().message));
    ui.click(ui.find(QStringLiteral("Ok"), QAccessible::Button));
    ASSERT_TRUE(UiHarness::waitFor([&] { return !ui.list()->alertVisible(); }));
    // An empty title leaves the field empty; a taken name puts back "Trip". The field keeps the
    // keyboard in both cases.
    ASSERT_TRUE(UiHarness::waitFor([&] { return textOf(ui.focusItem()) == QString::fromUtf8(GetParam().fieldAfter); }))
        << textOf(ui.focusItem()).toStdString();
    EXPECT_EQ(ui.list()->editingRow(), 1);
    // No refusal changes any title or the order.
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Groceries"), QStringLiteral("Trip"), QStringLiteral("Work")}));
    // Escape gives up renaming.
    ui.key(Qt::Key_Escape);
    EXPECT_EQ(ui.list()->editingRow(), -1);
    EXPECT_FALSE(ui.list()->alertVisible());
}

// An empty name, another document's name in other letters, and the document's own name in upper
// case.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RenameRefusalTest,
    ::testing::Values(Refusal{"", "Enter the name of the event", ""},
                      Refusal{"groceries",
                              "An event with the name \"groceries\" already exists. Please select another name.", "Trip"},
                      // Its own title in other letters is taken too.
                      Refusal{"TRIP", "An event with the name \"TRIP\" already exists. Please select another name.", "Trip"}));

TEST_F(EventsScreenTest, EditModeRenamesInPlaceAndReordersByTheHandle)
{
    start(threeDocuments);
    ui.click(ui.find(QStringLiteral("Edit")));
    ASSERT_TRUE(ui.list()->editMode());
    ASSERT_NE(ui.find(QStringLiteral("Done")), nullptr);

    // "Work" dragged by its handle above "Groceries".
    QQuickItem *handle = ui.find(QStringLiteral("Move Work"));
    ASSERT_NE(handle, nullptr);
    // Moves the handle 98 pixels up (2 × 44 + 10), far enough to land above the first row.
    ui.drag(handle, QPointF(0, -2 * 44 - 10));
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Work"), QStringLiteral("Groceries"), QStringLiteral("Trip")}));

    // A title is a field in editing mode: a click puts the keyboard in it.
    ui.click(ui.find(QStringLiteral("Title of Trip")));
    // After the move, "Trip" is at row 2.
    EXPECT_EQ(ui.list()->editingRow(), 2);
    // End puts the cursor after the title, so the typed text is appended instead of replacing it.
    ui.key(Qt::Key_End);
    ui.type(QStringLiteral(" 2027"));
    ui.key(Qt::Key_Return);
    EXPECT_EQ(ui.titles().last(), QStringLiteral("Trip 2027"));
    // Return gave the keyboard back: the field (a focus child of its row) does not take it again.
    QQuickItem *renamed = ui.find(QStringLiteral("Title of Trip 2027"));
    ASSERT_NE(renamed, nullptr);
    EXPECT_FALSE(renamed->hasActiveFocus());

    // The order is kept by the collection: read again, it stays.
    ASSERT_TRUE(ui.waitForSaves());
    // Stopping and starting reads the collection again, so the new order and the new title come
    // from what was saved.
    ui.stop();
    ui.start();
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Work"), QStringLiteral("Groceries"), QStringLiteral("Trip 2027")}));
}

TEST_F(EventsScreenTest, RowsDoNotMoveWhileSearching)
{
    start(threeDocuments);
    // Edit mode is set directly, so the move handles would be there if searching did not hide
    // them.
    ui.list()->setEditMode(true);
    ui.click(ui.find(QStringLiteral("Search")));
    ui.type(QStringLiteral("r"));
    // The filter is applied after a delay, so the test waits for search mode.
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.list()->searchMode(); }));
    EXPECT_EQ(ui.find(QStringLiteral("Move Groceries")), nullptr);
    // moveEvent refuses while a filter is on, so filtered rows cannot be reordered through the API
    // either.
    EXPECT_FALSE(ui.list()->moveEvent(0, 1));
    // Cleared, every document is back and rows move again.
    ui.key(Qt::Key_Escape);
    EXPECT_FALSE(ui.list()->searchMode());
    EXPECT_EQ(ui.titles().size(), 3);
    EXPECT_NE(ui.find(QStringLiteral("Move Groceries")), nullptr);
}

TEST_F(EventsScreenTest, DeleteKeyAsksFirstAndDeletesTheSelectedDocument)
{
    start(threeDocuments);
    ui.key(Qt::Key_Down);
    // Delete on the selected row, "Trip", opens a confirmation instead of deleting.
    ui.key(Qt::Key_Delete);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QStringLiteral("Cancel"), QAccessible::Button) != nullptr; }));
    // Cancel keeps it.
    ui.click(ui.find(QStringLiteral("Cancel"), QAccessible::Button));
    EXPECT_EQ(ui.titles().size(), 3);
    // The dialog must be gone before the second Delete, so the next Delete opens a fresh one.
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QStringLiteral("Cancel"), QAccessible::Button) == nullptr; }));

    ui.key(Qt::Key_Delete);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QStringLiteral("Delete"), QAccessible::Button) != nullptr; }));
    ui.click(ui.find(QStringLiteral("Delete"), QAccessible::Button));
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Groceries"), QStringLiteral("Work")}));
    // The selection moves to the document that took its place.
    EXPECT_EQ(ui.list()->selectedRow(), 1);
    // The file is gone only once the saves finish.
    ASSERT_TRUE(ui.waitForSaves());
    EXPECT_FALSE(QFile::exists(documentFile(QStringLiteral("Trip"))));
}

TEST_F(EventsScreenTest, SwipeRevealsDeleteAndTheControlDeletesAtOnceInEditMode)
{
    start(threeDocuments);
    // A 150-pixel leftward touch swipe on the row reveals its own Delete button. A tap on it
    // deletes with no confirmation.
    ui.touchSwipe(ui.find(QStringLiteral("Trip"), QAccessible::ListItem), QPointF(-150, 0));
    QQuickItem *button = ui.find(QStringLiteral("Delete Trip"), QAccessible::Button);
    ASSERT_NE(button, nullptr);
    ui.tap(button);
    EXPECT_EQ(ui.titles(), (QStringList{QStringLiteral("Groceries"), QStringLiteral("Work")}));

    ui.list()->setEditMode(true);
    // In edit mode, each row's delete control removes the document at once.
    ui.click(ui.find(QStringLiteral("Delete Work")));
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Groceries")});
}

TEST_F(EventsScreenTest, SearchAppliesOnce1300MsAfterTheLastKeyAndEscapeClearsIt)
{
    start(threeDocuments);
    // Counting model resets shows that three keystrokes led to a single filter pass.
    QSignalSpy resets(ui.list()->events(), &QAbstractItemModel::modelReset);
    ui.key(Qt::Key_F, Qt::ControlModifier);
    ui.type(QStringLiteral("g"));
    // Keys arrive at 0, 500 and 1000 ms; with the 1000 ms wait below, 2000 ms have passed, but
    // only 1000 ms since the last key.
    ui.wait(500);
    ui.type(QStringLiteral("r"));
    ui.wait(500);
    ui.type(QStringLiteral("o"));
    ui.wait(1000); // 2 s after the first key, 1 s after the last: nothing applied yet
    EXPECT_EQ(ui.titles().size(), 3);
    EXPECT_FALSE(ui.list()->searchMode());
    // The 1300 ms mark comes 300 ms into this wait, so one second is enough.
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.list()->searchMode(); }, 1000));
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Groceries")});
    // The extra 1500 ms would catch a second, late reset.
    ui.wait(1500);
    EXPECT_EQ(resets.count(), 1);

    // The search button ends editing and keeps the filter; Return then opens the found document.
    ui.key(Qt::Key_Return);
    // Return keeps the filter: still only "Groceries".
    EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("Groceries")});
    // Ctrl+F puts the keyboard back in the field. Escape then clears the text and brings back all
    // three documents.
    ui.key(Qt::Key_F, Qt::ControlModifier);
    ui.key(Qt::Key_Escape);
    EXPECT_EQ(ui.titles().size(), 3);
    EXPECT_EQ(textOf(ui.find(QStringLiteral("Search"))), QString());
}

TEST_F(EventsScreenTest, OpeningShowsTheOverlayWhileTheOutlineLoadsAndEscapeGoesBack)
{
    start(threeDocuments);
    // The pointer stays valid across the screen changes, so its loaded state can be checked after
    // returning.
    Event *groceries = ui.list()->eventAtIndex(0);
    // An outline is not read until its document is opened.
    ASSERT_FALSE(groceries->contentLoaded());
    QSignalSpy overlay(ui.list(), &EventsViewController::overlayChanged);
    ui.click(ui.find(QStringLiteral("Groceries"), QAccessible::ListItem));
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.app()->screen() == RosterAppDelegate::EditorScreen; }));
    EXPECT_GE(overlay.count(), 2); // shown, then hidden
    EXPECT_FALSE(ui.list()->overlayVisible());
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QStringLiteral("Bread"), QAccessible::TreeItem) != nullptr; }));
    EXPECT_NE(ui.find(QStringLiteral("Milk"), QAccessible::TreeItem), nullptr);

    ui.key(Qt::Key_Escape);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.app()->screen() == RosterAppDelegate::ListScreen; }));
    // Nothing changed, so it is saved: its outline leaves memory.
    EXPECT_FALSE(groceries->contentLoaded());
    // Leaving the editor also detaches the document from the editor controller.
    EXPECT_EQ(ui.app()->eventViewController()->event(), nullptr);

    // Return on the selected row opens it too; the back button returns.
    ui.key(Qt::Key_Down);
    // Down selects "Trip"; Return opens it just as a click does.
    ui.key(Qt::Key_Return);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.app()->eventViewController()->title() == QStringLiteral("Trip"); }));
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(QStringLiteral("Back to Outlines")) != nullptr; }));
    ui.click(ui.find(QStringLiteral("Back to Outlines")));
    EXPECT_EQ(ui.app()->screen(), RosterAppDelegate::ListScreen);
}

TEST_F(EventsScreenTest, FailedWritesAreToldOnceEachInTurn)
{
    start(threeDocuments);
    // Two failures are reported back to back. The alerts must come one at a time, in that order.
    ui.list()->eventSaveFailed(QStringLiteral("Groceries"), QStringLiteral("No space left on device"));
    ui.list()->eventSaveFailed(QStringLiteral("Trip"), QStringLiteral("Read-only file system"));
    const QString first = QStringLiteral("\"Groceries\" could not be saved: No space left on device. Your changes are kept, "
                                         "and saving is tried again.");
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(first) != nullptr; }));
    // Return dismisses the first alert, which lets the second one show.
    ui.key(Qt::Key_Return);
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.list()->alertMessage().startsWith(QStringLiteral("\"Trip\"")); }));
    // The message is known first and shown later, so the test waits until an item carries its
    // text.
    ASSERT_TRUE(UiHarness::waitFor([&] { return ui.find(ui.list()->alertMessage()) != nullptr; }));
    ui.click(ui.find(QStringLiteral("Ok"), QAccessible::Button));
    ASSERT_TRUE(UiHarness::waitFor([&] { return !ui.list()->alertVisible(); }));
}

TEST(EventsScreenFirstStart, EmptyCollectionAsksTheLiteEditionAtMostOnceAndGetsAFirstDocument)
{
    UiHarness ui;
    ui.start();
    // Nothing answers the request here: the flag is set and the empty list gets a first document,
    // whose title has the keyboard.
    const QString flag = QString::fromLatin1(EventsViewController::loadedFromLiteKey);
    // The flag is set at first start even though nothing answered the request.
    EXPECT_TRUE(UserDefaults::boolValue(flag));
    EXPECT_EQ(ui.titles().size(), 1);
    EXPECT_EQ(ui.list()->editingRow(), 0);
    EXPECT_EQ(textOf(ui.focusItem()), ui.titles().first());

    QStringList asked;
    // The comma operator records the URL and then returns false, so the request counts as not
    // handled.
    ui.list()->setOpenURLFunction([&asked](const QString &url) { return asked.append(url), false; });
    // Removing the flag allows one more request.
    UserDefaults::remove(flag);
    // Deleting the only document empties the list, which is when the request is made.
    ui.list()->deleteEventAtIndex(0);
    EXPECT_FALSE(ui.list()->requestEventsFromLiteVersion());
    EXPECT_EQ(asked, QStringList{QString::fromLatin1(EventsViewController::liteRequestURL)});
    EXPECT_FALSE(ui.list()->requestEventsFromLiteVersion()); // at most once
    EXPECT_EQ(asked.size(), 1);

    // With documents it is not asked for, and the flag is set all the same.
    ui.list()->newEvent();
    // The flag is removed again, but now the list is not empty, so nothing is asked and only the
    // flag is set.
    UserDefaults::remove(flag);
    EXPECT_FALSE(ui.list()->requestEventsFromLiteVersion());
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(UserDefaults::boolValue(flag));
}

TEST(EventsScreenFirstStart, WithACloudFolderTheFirstDocumentWaitsForTheCloudsCount)
{
    // Both cases run in one test, each with its own temporary folder and harness.
    for (const bool cloudHasOne : {false, true}) {
        SCOPED_TRACE(cloudHasOne ? "the cloud holds a document" : "the cloud is empty");
        QTemporaryDir cloud;
        QDir().mkpath(QDir(cloud.path()).filePath(QStringLiteral("Documents")));
        if (cloudHasOne) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(IVY_TEST_DATA "/store/documents/saved.tnx"),
                                    QDir(cloud.path()).filePath(QStringLiteral("Documents/From elsewhere.tnx"))));
        }
        UiHarness ui;
        // The override is set before start() and cleared at the end of each pass, so the next pass
        // starts from the default container.
        CloudContainer::setContainerOverride(cloud.path());
        ui.start();
        if (cloudHasOne) {
            // The cloud's document arrives; no first document is made beside it.
            ASSERT_TRUE(UiHarness::waitFor([&] { return ui.titles().contains(QStringLiteral("From elsewhere")); }, 20000))
                << ui.titles().join(u',').toStdString();
            // Half a second more, to catch a first document made late beside the cloud's.
            UiHarness::wait(500);
            EXPECT_EQ(ui.titles(), QStringList{QStringLiteral("From elsewhere")});
        } else {
            // With an empty cloud, exactly one document is made once the cloud's count is known.
            ASSERT_TRUE(UiHarness::waitFor([&] { return ui.titles().size() == 1; }, 20000));
        }
        ui.stop();
        CloudContainer::setContainerOverride(QString());
    }
}
