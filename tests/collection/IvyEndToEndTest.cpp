/*
 * End-to-end tests that drive the `ivy` command-line program as a separate process through runIvy.
 * Each test works in a fresh temporary directory holding two device data directories, A and B, and
 * a shared cloud folder, C. Most commands go through `on`, which adds the data and cloud options
 * and expects exit status 0. `sync` runs a single pass, and `syncAll` passes A, B, A so that
 * changes from each device reach the other through C. The tests cover edits, merges, same-item
 * conflicts, renames, deletions, the version output, error exit codes, and OPML import/export
 * against the stored XML file.
 */
#include "IvyProcess.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

// Lets GoogleTest print QString values in failure messages as quoted text instead of raw bytes.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}


// Two devices (A and B) sharing one container (C), driven only through `ivy`.
class IvyEndToEndTest : public ::testing::Test
{
protected:
    // Every test keeps its data and cloud folders in this directory, so nothing can run without
    // it.
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Runs without the device and cloud options and checks nothing, so callers read status, out
    // and err themselves.
    IvyRun ivy(const QStringList &arguments) { return runIvy(arguments, arguments.join(QLatin1Char(' '))); }

    // `ivy --data <device> --cloud C ...`, expected to succeed; answers its standard output.
    QString on(const QString &device, QStringList arguments)
    {
        // Prepending in reverse gives the final order `--data <device> --cloud <C> ...`.
        arguments.prepend(m_dir.filePath(QStringLiteral("C")));
        arguments.prepend(QStringLiteral("--cloud"));
        arguments.prepend(m_dir.filePath(device));
        arguments.prepend(QStringLiteral("--data"));
        const IvyRun run = ivy(arguments);
        // On failure the message shows the full command line and the program's error output.
        EXPECT_EQ(run.status, 0) << arguments.join(QLatin1Char(' ')).toStdString() << ": " << run.err.toStdString();
        return run.out;
    }

    void sync(const QString &device) { on(device, {QStringLiteral("sync"), QStringLiteral("--once")}); }
    // A pushes first, B pulls that and pushes its own changes, and A's second pass picks up B's. B
    // has not yet seen the results of A's second pass, so tests sync B again.
    void syncAll()
    {
        sync(QStringLiteral("A"));
        sync(QStringLiteral("B"));
        sync(QStringLiteral("A"));
    }
    QStringList list(const QString &device)
    {
        // One title per line. Empty lines are dropped, so a device with no documents gives an
        // empty list.
        return on(device, {QStringLiteral("list")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString show(const QString &device, const QString &title) { return on(device, {QStringLiteral("show"), title}); }

    // A document "Plan" with two items, in step on both devices.
    void planOnBoth()
    {
        on(QStringLiteral("A"), {QStringLiteral("new"), QStringLiteral("Plan")});
        on(QStringLiteral("A"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("add"), QStringLiteral("0"),
                                 QStringLiteral("one"), QStringLiteral("add"), QStringLiteral("1"), QStringLiteral("two")});
        syncAll();
        // Lets B catch up with A's last pass before the check below.
        sync(QStringLiteral("B"));
        // `show` prints each item as a "- ☐ " line with its title.
        ASSERT_EQ(show(QStringLiteral("B"), QStringLiteral("Plan")), QStringLiteral("- ☐ one\n- ☐ two\n"));
    }

    QTemporaryDir m_dir;
};

TEST_F(IvyEndToEndTest, NewDocumentsAndEditsTravelBothWays)
{
    planOnBoth();
    // Renames item 1, the second item, on B only.
    on(QStringLiteral("B"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("1"), QStringLiteral("two on B")});
    sync(QStringLiteral("B"));
    sync(QStringLiteral("A"));
    EXPECT_EQ(show(QStringLiteral("A"), QStringLiteral("Plan")), QStringLiteral("- ☐ one\n- ☐ two on B\n"));
}

TEST_F(IvyEndToEndTest, EditsOfDifferentItemsOnBothDevicesMerge)
{
    planOnBoth();
    on(QStringLiteral("A"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("0"), QStringLiteral("one on A")});
    on(QStringLiteral("B"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("1"), QStringLiteral("two on B")});
    // The two devices edited different items, so after syncing both edits appear in one document
    // with no conflict copy.
    syncAll();
    sync(QStringLiteral("B"));
    const QString both = QStringLiteral("- ☐ one on A\n- ☐ two on B\n");
    EXPECT_EQ(show(QStringLiteral("A"), QStringLiteral("Plan")), both);
    EXPECT_EQ(show(QStringLiteral("B"), QStringLiteral("Plan")), both);
    EXPECT_EQ(list(QStringLiteral("A")), QStringList{QStringLiteral("Plan")});
}

// When the same item is edited on both devices, each device ends up with two documents, one of
// them a conflict copy. Each copy holds one side's edit next to the untouched "two".
TEST_F(IvyEndToEndTest, EditsOfTheSameItemKeepTheWinnerAndAConflictDocumentOnBothDevices)
{
    planOnBoth();
    on(QStringLiteral("A"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("0"), QStringLiteral("one on A")});
    on(QStringLiteral("B"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("0"), QStringLiteral("one on B")});
    syncAll();
    sync(QStringLiteral("B"));
    const QStringList titlesA = list(QStringLiteral("A"));
    const QStringList titlesB = list(QStringLiteral("B"));
    ASSERT_EQ(titlesA.size(), 2) << titlesA.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(QStringList(titlesA).filter(QStringLiteral("Plan (conflict ")).size(), 1);
    EXPECT_EQ(titlesA.size(), titlesB.size());
    QStringList contents;
    for (const QString &title : titlesA) {
        const QString onA = show(QStringLiteral("A"), title);
        EXPECT_EQ(onA, show(QStringLiteral("B"), title)) << title.toStdString();
        contents.append(onA);
    }
    // Sorting makes the check independent of which side's text stayed in "Plan".
    contents.sort();
    EXPECT_EQ(contents, (QStringList{QStringLiteral("- ☐ one on A\n- ☐ two\n"), QStringLiteral("- ☐ one on B\n- ☐ two\n")}));
}

TEST_F(IvyEndToEndTest, RenamesAndDeletionsTravel)
{
    planOnBoth();
    on(QStringLiteral("A"), {QStringLiteral("rename"), QStringLiteral("Plan"), QStringLiteral("Work")});
    syncAll();
    sync(QStringLiteral("B"));
    EXPECT_EQ(list(QStringLiteral("B")), QStringList{QStringLiteral("Work")});
    EXPECT_EQ(list(QStringLiteral("A")), QStringList{QStringLiteral("Work")});

    on(QStringLiteral("B"), {QStringLiteral("delete"), QStringLiteral("Work")});
    syncAll();
    EXPECT_TRUE(list(QStringLiteral("A")).isEmpty());
    EXPECT_TRUE(list(QStringLiteral("B")).isEmpty());
}

// A deletes Plan while B edits it, before either syncs. After syncing A, B, A, the edited document
// exists on both devices.
TEST_F(IvyEndToEndTest, ADocumentDeletedOnOneDeviceSurvivesUnsynchronisedEditsOnTheOther)
{
    planOnBoth();
    on(QStringLiteral("A"), {QStringLiteral("delete"), QStringLiteral("Plan")});
    on(QStringLiteral("B"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("0"), QStringLiteral("kept")});
    sync(QStringLiteral("A"));
    sync(QStringLiteral("B"));
    sync(QStringLiteral("A"));
    EXPECT_EQ(show(QStringLiteral("B"), QStringLiteral("Plan")), QStringLiteral("- ☐ kept\n- ☐ two\n"));
    EXPECT_EQ(show(QStringLiteral("A"), QStringLiteral("Plan")), QStringLiteral("- ☐ kept\n- ☐ two\n"));
}

TEST_F(IvyEndToEndTest, VersionIsTheProjects)
{
    const IvyRun run = ivy({QStringLiteral("--version")});
    EXPECT_EQ(run.status, 0);
    // The whole output must be "ivy" followed by a dotted version of two or more numbers and a
    // single newline.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ivy \\d+\\.\\d+(\\.\\d+)*\n$")).match(run.out).hasMatch()) << run.out.toStdString();
}

// Runs on device A alone, without a cloud folder.
TEST_F(IvyEndToEndTest, CommandsReportUnknownDocumentsBadPathsAndRefusedRenames)
{
    const QString data = m_dir.filePath(QStringLiteral("A"));
    ivy({QStringLiteral("--data"), data, QStringLiteral("new"), QStringLiteral("Plan")});
    ivy({QStringLiteral("--data"), data, QStringLiteral("new"), QStringLiteral("Home")});
    struct Case {
        QStringList arguments;
        int status;
    };
    // The expected exit codes: 2 for an unknown document, an item path that is out of range or
    // malformed, a rename onto an existing title, or a reorder out of range. 1 for a bad value or
    // an unknown command. 0 for help.
    const std::vector<Case> cases = {
        {{QStringLiteral("show"), QStringLiteral("Nothing")}, 2},
        {{QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("4"), QStringLiteral("x")}, 2},
        {{QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QStringLiteral("a.b"), QStringLiteral("x")}, 2},
        {{QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("level"), QStringLiteral("0"), QStringLiteral("-1")}, 1},
        {{QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("frobnicate")}, 1},
        {{QStringLiteral("rename"), QStringLiteral("Plan"), QStringLiteral("Home")}, 2},
        {{QStringLiteral("reorder"), QStringLiteral("Plan"), QStringLiteral("5")}, 2},
        {{QStringLiteral("frobnicate")}, 1},
        {{QStringLiteral("list"), QStringLiteral("--help")}, 0},
    };
    for (const Case &c : cases) {
        QStringList arguments{QStringLiteral("--data"), data};
        arguments.append(c.arguments);
        const IvyRun run = ivy(arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments.join(QLatin1Char(' ')).toStdString() << ": " << run.err.toStdString();
        if (c.status != 0) {
            // Every failing command must explain itself on standard error.
            EXPECT_FALSE(run.err.isEmpty());
        }
    }
    // The refused rename left both documents under their own titles.
    EXPECT_EQ(ivy({QStringLiteral("--data"), data, QStringLiteral("list")}).out, QStringLiteral("Home\nPlan\n"));
}

TEST_F(IvyEndToEndTest, ImportExportRoundTripsAndXmlIsTheStoredFile)
{
    const QString data = m_dir.filePath(QStringLiteral("A"));
    // The two OPML sources use different text encodings. Each must import, export and import again
    // to an identical rendering.
    for (const QString &name : {QStringLiteral("latin1.opml"), QStringLiteral("utf16.opml")}) {
        const QString source = QStringLiteral(IVY_TEST_DATA "/opml/") + name;
        const IvyRun imported = ivy({QStringLiteral("--data"), data, QStringLiteral("import"), source});
        ASSERT_EQ(imported.status, 0) << imported.err.toStdString();
        // `import` prints the title of the new document.
        const QString title = imported.out.trimmed();
        const QString exported = m_dir.filePath(name);
        ASSERT_EQ(ivy({QStringLiteral("--data"), data, QStringLiteral("export"), title, QStringLiteral("--format"), QStringLiteral("opml"),
                       QStringLiteral("-o"), exported})
                      .status,
                  0);
        const QString again = ivy({QStringLiteral("--data"), data, QStringLiteral("import"), exported}).out.trimmed();
        const QString first = ivy({QStringLiteral("--data"), data, QStringLiteral("show"), title}).out;
        EXPECT_FALSE(first.trimmed().isEmpty());
        EXPECT_EQ(ivy({QStringLiteral("--data"), data, QStringLiteral("show"), again}).out, first) << name.toStdString();

        // Documents are stored as `<title>.tnx` under the data directory's Documents folder. The
        // XML rendering must match those bytes exactly.
        QFile stored(data + QStringLiteral("/Documents/") + title + QStringLiteral(".tnx"));
        ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
        EXPECT_EQ(ivy({QStringLiteral("--data"), data, QStringLiteral("show"), title, QStringLiteral("--format"), QStringLiteral("xml")}).out.toUtf8(),
                  stored.readAll());
    }
    // A missing import file fails with status 2.
    EXPECT_EQ(ivy({QStringLiteral("--data"), data, QStringLiteral("import"), QStringLiteral(IVY_TEST_DATA "/no-such.opml")}).status, 2);
}
