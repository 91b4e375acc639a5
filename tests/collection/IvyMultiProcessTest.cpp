/*
 * Starts `ivy` processes against one shared data folder, several at once or under a constraint,
 * and checks that what each reported as done is on disk afterwards. The fixture keeps that folder
 * as D inside a temporary directory and puts "--data D" in front of every command. together()
 * starts all commands before waiting for any, so their loads and saves overlap, and items() turns
 * `show` output into plain item titles for the checks. Failures are caused from outside the tool:
 * a shell file-size limit, an exclusive flock held by the test itself, a process killed mid-run
 * and, in IvyFullDiskTest, a 512 KiB tmpfs mounted over D. A failed save must give status 2 and
 * keep the previous file.
 */
#include "IvyProcess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

// Makes gtest print QString values in failure messages as quoted text.
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

// Several `ivy` processes on one data folder at once, as a person has them: a script running
// commands in parallel, a terminal beside "ivy sync --watch", a write that fails.
class IvyMultiProcessTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // Nothing here creates D, so the first `ivy` run must do so; IvyFullDiskTest creates it
    // itself, since it needs D as a mount point.
    QString data() const { return m_dir.filePath(QStringLiteral("D")); }
    QString documents() const { return data() + QStringLiteral("/Documents"); }

    // Prepends in reverse order, so ["edit", ...] becomes ["--data", D, "edit", ...].
    QStringList withData(QStringList arguments) const
    {
        arguments.prepend(data());
        arguments.prepend(QStringLiteral("--data"));
        return arguments;
    }
    // The space-joined command names the run if runIvy gives up on it.
    IvyRun ivy(const QStringList &arguments) { return runIvy(withData(arguments), arguments.join(QLatin1Char(' '))); }
    QString ok(const QStringList &arguments)
    {
        const IvyRun run = ivy(arguments);
        EXPECT_EQ(run.status, 0) << arguments.join(QLatin1Char(' ')).toStdString() << ": " << run.err.toStdString();
        return run.out;
    }

    // Starts every command at once and answers their runs once all ended.
    std::vector<IvyRun> together(const std::vector<QStringList> &commands)
    {
        // QProcess is a QObject and cannot be copied or moved, so each one lives behind a
        // unique_ptr whose address stays fixed while the vector grows.
        std::vector<std::unique_ptr<QProcess>> processes;
        for (const QStringList &arguments : commands) {
            processes.push_back(std::make_unique<QProcess>());
            // Every process is started before any is waited on, so all of them run at the same
            // time.
            processes.back()->start(QStringLiteral(IVY_BINARY), withData(arguments));
        }
        std::vector<IvyRun> runs;
        for (auto &process : processes) {
            IvyRun run;
            // Each wait lasts up to 180 s, one after another. A run that did not end normally
            // keeps IvyRun's status of -1, and one still running is killed.
            if (process->waitForFinished(180000) && process->exitStatus() == QProcess::NormalExit)
                run.status = process->exitCode();
            else
                process->kill();
            run.out = QString::fromUtf8(process->readAllStandardOutput());
            run.err = QString::fromUtf8(process->readAllStandardError());
            runs.push_back(run);
        }
        return runs;
    }

    // The command in a shell whose file-size limit is `blocks` blocks of 1 KiB.
    IvyRun withFileSizeLimit(int blocks, const QStringList &arguments)
    {
        QStringList quoted;
        // Single quotes keep each argument one shell word, spaces included.
        for (const QString &argument : withData(arguments))
            quoted.append(QLatin1Char('\'') + argument + QLatin1Char('\''));
        QProcess shell;
        // ulimit -f sets the shell's file-size limit; exec replaces the shell with ivy, which
        // inherits the limit and whose exit status becomes the shell's.
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("ulimit -f %1; exec '%2' %3").arg(blocks).arg(QStringLiteral(IVY_BINARY), quoted.join(QLatin1Char(' ')))});
        IvyRun run;
        if (shell.waitForFinished(120000) && shell.exitStatus() == QProcess::NormalExit)
            run.status = shell.exitCode();
        run.out = QString::fromUtf8(shell.readAllStandardOutput());
        run.err = QString::fromUtf8(shell.readAllStandardError());
        return run;
    }

    QStringList items(const QString &title)
    {
        // The regular expression strips the indentation, "- " and the box marker from each leaf
        // line, so "- <box> tok3" becomes "tok3"; lines of items with children do not match and
        // stay as shown.
        QStringList lines = ok({QStringLiteral("show"), title}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        for (QString &line : lines)
            line.remove(QRegularExpression(QStringLiteral("^\\s*- \\S+ ")));
        return lines;
    }

    // Removed with everything in it when the fixture is destroyed; IvyFullDiskTest unmounts before
    // that happens.
    QTemporaryDir m_dir;
};

TEST_F(IvyMultiProcessTest, ConcurrentEditsOfOneDocumentAreAllKept)
{
    ok({QStringLiteral("new"), QStringLiteral("Doc")});
    std::vector<QStringList> commands;
    // Thirty-two edits of one document at once, each adding its own token at position 0.
    for (int i = 0; i < 32; ++i)
        commands.push_back({QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("tok%1").arg(i)});
    for (const IvyRun &run : together(commands))
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // All 32 tokens present means no save overwrote another's change; a single listed title means
    // no process fell back to a conflict copy.
    const QStringList kept = items(QStringLiteral("Doc"));
    EXPECT_EQ(kept.size(), 32);
    for (int i = 0; i < 32; ++i)
        EXPECT_TRUE(kept.contains(QStringLiteral("tok%1").arg(i))) << i;
    EXPECT_EQ(ok({QStringLiteral("list")}), QStringLiteral("Doc\n")) << "no conflict documents";
}

TEST_F(IvyMultiProcessTest, ConcurrentNewDocumentsWithOneTitleEachGetAFileOfTheirOwn)
{
    // Sixteen `new` runs with one title race for the same file name; each must end with a document
    // under a title of its own, and `new` prints that title.
    const std::vector<IvyRun> runs = together(std::vector<QStringList>(16, {QStringLiteral("new"), QStringLiteral("Same")}));
    QSet<QString> titles;
    for (const IvyRun &run : runs) {
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        titles.insert(run.out.trimmed());
    }
    EXPECT_EQ(titles.size(), 16) << "every process names the document it made";
    const QStringList listed = ok({QStringLiteral("list")}).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The listed titles are exactly the sixteen printed ones, so no run reported a document that
    // is not there.
    EXPECT_EQ(QSet<QString>(listed.cbegin(), listed.cend()), titles);
}

TEST_F(IvyMultiProcessTest, ARenameRacingEditsLosesNoEditThatReportedSuccess)
{
    ok({QStringLiteral("new"), QStringLiteral("Doc")});
    std::vector<QStringList> commands;
    for (int i = 0; i < 6; ++i)
        commands.push_back({QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("e%1").arg(i)});
    // The rename goes in at index 3, so runs[3] is its result and the edits sit at indices 0–2 and
    // 4–6.
    commands.insert(commands.begin() + 3, {QStringLiteral("rename"), QStringLiteral("Doc"), QStringLiteral("Renamed")});
    const std::vector<IvyRun> runs = together(commands);
    ASSERT_EQ(runs[3].status, 0) << runs[3].err.toStdString();
    EXPECT_EQ(ok({QStringLiteral("list")}), QStringLiteral("Renamed\n"));
    const QStringList kept = items(QStringLiteral("Renamed"));
    // An edit racing the rename may fail, but only with one of the two messages checked; an edit
    // that exited with 0 must have its token in the renamed document.
    for (size_t i = 0; i < runs.size(); ++i) {
        if (i == 3)
            continue;
        // The arguments are edit, Doc, add, 0 and the token, so index 4 is the token.
        const QString token = commands[i][4];
        if (runs[i].status == 0)
            EXPECT_TRUE(kept.contains(token)) << token.toStdString() << " reported success but is gone";
        else
            EXPECT_TRUE(runs[i].err.contains(QStringLiteral("renamed or deleted meanwhile")) || runs[i].err.contains(QStringLiteral("no document")))
                << runs[i].err.toStdString();
    }
}

TEST_F(IvyMultiProcessTest, SettingsWrittenAtOnceAreAllKept)
{
    std::vector<QStringList> commands;
    for (int i = 0; i < 8; ++i)
        commands.push_back({QStringLiteral("config"), QStringLiteral("key%1").arg(i), QStringLiteral("value%1").arg(i)});
    for (const IvyRun &run : together(commands))
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(ok({QStringLiteral("config"), QStringLiteral("key%1").arg(i)}), QStringLiteral("value%1\n").arg(i));
}

TEST_F(IvyMultiProcessTest, AWriteBeyondTheFileSizeLimitFailsLosesNothingAndSucceedsLater)
{
    ok({QStringLiteral("new"), QStringLiteral("Doc")});
    ok({QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("before")});
    // 6000 bytes of item text cannot fit under a limit of 4 blocks (4 KiB), so the save must fail.
    const QString big(6000, QLatin1Char('x'));
    const IvyRun failed = withFileSizeLimit(4, {QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), big});
    EXPECT_EQ(failed.status, 2);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("cannot save \"Doc\": File too large"))) << failed.err.toStdString();
    EXPECT_EQ(items(QStringLiteral("Doc")), QStringList{QStringLiteral("before")}) << "the previous file is intact";
    // QDir::Hidden makes the listing include dot-named temporary files, so a leftover one would
    // show up here.
    const QStringList leftovers = QDir(documents()).entryList(QDir::Files | QDir::Hidden);
    EXPECT_EQ(leftovers, QStringList{QStringLiteral("Doc.tnx")}) << "no temporary file outlives its write";

    // Without the limit the same edit succeeds; added at position 0, the big item comes before
    // "before".
    ok({QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), big});
    EXPECT_EQ(items(QStringLiteral("Doc")), (QStringList{big, QStringLiteral("before")}));
}

TEST_F(IvyMultiProcessTest, TemporaryFilesOfKilledWritesAreClearedOnlyWhenStale)
{
    ok({QStringLiteral("new"), QStringLiteral("Doc")});
    // Temporary files are named with a dot, the document's file name, another dot and six
    // characters; the test makes two by hand.
    const QString stale = documents() + QStringLiteral("/.Doc.tnx.Ab12Cd");
    const QString fresh = documents() + QStringLiteral("/.Doc.tnx.Zy98Xw"); // a write in progress elsewhere
    for (const QString &path : {stale, fresh}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<?xml");
    }
    QFile old(stale);
    // setFileTime needs an open file; moving the modification time an hour back makes this
    // temporary file stale.
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    old.close();
    // Running `list` removes the stale file and keeps the recent one, which may belong to a write
    // still in progress; the age limit lies between zero and one hour.
    EXPECT_EQ(ok({QStringLiteral("list")}), QStringLiteral("Doc\n"));
    EXPECT_FALSE(QFile::exists(stale));
    EXPECT_TRUE(QFile::exists(fresh));
}

TEST_F(IvyMultiProcessTest, SyncOnceWaitsForAnotherProcessThatIsSynchronising)
{
    const QString cloud = m_dir.filePath(QStringLiteral("C"));
    ASSERT_TRUE(QDir().mkpath(cloud));
    ok({QStringLiteral("--cloud"), cloud, QStringLiteral("new"), QStringLiteral("Doc")});
    // Another process in a pass: it holds the data folder's sync lock for a moment.
    const QString lockFile = data() + QStringLiteral("/Library/locks/sync.lock");
    ASSERT_TRUE(QDir().mkpath(data() + QStringLiteral("/Library/locks")));
    // O_CLOEXEC keeps the descriptor out of the `ivy` child. A flock belongs to the open file
    // description, so an inherited copy would keep the lock held after the test closes its own.
    const int fd = ::open(QFile::encodeName(lockFile).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    QProcess sync;
    sync.start(QStringLiteral(IVY_BINARY), withData({QStringLiteral("--cloud"), cloud, QStringLiteral("sync"), QStringLiteral("--once")}));
    ASSERT_TRUE(sync.waitForStarted());
    // Still running after 1.5 s shows that the sync waits for the lock instead of failing or going
    // ahead.
    EXPECT_FALSE(sync.waitForFinished(1500)) << "it waits while the other synchronises";
    ::close(fd); // the other pass ends
    // Once the lock is released, the sync must finish within 120 s, succeed, say why it waited,
    // and upload the document.
    ASSERT_TRUE(sync.waitForFinished(120000));
    EXPECT_EQ(sync.exitCode(), 0);
    EXPECT_TRUE(QString::fromUtf8(sync.readAllStandardError()).contains(QStringLiteral("another process is synchronising this data folder")));
    EXPECT_TRUE(QFile::exists(cloud + QStringLiteral("/Documents/Doc.tnx")));
}

TEST_F(IvyMultiProcessTest, AnEditReachesTheCloudThroughARunningWatcher)
{
    const QString cloud = m_dir.filePath(QStringLiteral("C"));
    ASSERT_TRUE(QDir().mkpath(cloud));
    const QStringList withCloud{QStringLiteral("--cloud"), cloud};
    ok(withCloud + QStringList{QStringLiteral("new"), QStringLiteral("Doc")});
    ok(withCloud + QStringList{QStringLiteral("sync"), QStringLiteral("--once")});
    QProcess watcher;
    watcher.start(QStringLiteral(IVY_BINARY), withData(withCloud + QStringList{QStringLiteral("sync"), QStringLiteral("--watch")}));
    ASSERT_TRUE(watcher.waitForStarted());
    // Gives the watcher a second to start before the edits begin.
    QThread::msleep(1000);
    for (int i = 0; i < 3; ++i)
        ok(withCloud + QStringList{QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("w%1").arg(i)});
    // The watcher's next pass (every 10 s) uploads them.
    QElapsedTimer waited;
    waited.start();
    QByteArray inCloud;
    // Polls the container's copy every 200 ms for up to 60 s and stops once all three tokens are
    // in it; the last content read is what gets checked below.
    while (waited.elapsed() < 60000) {
        QFile file(cloud + QStringLiteral("/Documents/Doc.tnx"));
        if (file.open(QIODevice::ReadOnly))
            inCloud = file.readAll();
        if (inCloud.contains("w0") && inCloud.contains("w1") && inCloud.contains("w2"))
            break;
        QThread::msleep(200);
    }
    // terminate sends SIGTERM; the watcher must end on it with exit code 0.
    watcher.terminate();
    EXPECT_TRUE(watcher.waitForFinished(60000));
    EXPECT_EQ(watcher.exitCode(), 0) << watcher.readAllStandardError().toStdString();
    EXPECT_TRUE(inCloud.contains("w0") && inCloud.contains("w1") && inCloud.contains("w2")) << inCloud.toStdString();
}

TEST_F(IvyMultiProcessTest, AProcessKilledWhileSavingNeitherTearsTheFileNorBlocksAnother)
{
    ok({QStringLiteral("new"), QStringLiteral("Big")});
    // One `edit` run with 3000 add pairs makes the document large, so loading and saving it take
    // long enough to be interrupted.
    QStringList fill{QStringLiteral("edit"), QStringLiteral("Big")};
    for (int i = 0; i < 3000; ++i)
        fill << QStringLiteral("add") << QStringLiteral("0") << QStringLiteral("filler item %1 with some words in it").arg(i);
    ok(fill);
    for (int round = 0; round < 4; ++round) {
        QProcess killed;
        killed.start(QStringLiteral(IVY_BINARY), withData({QStringLiteral("edit"), QStringLiteral("Big"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("killed%1").arg(round)}));
        ASSERT_TRUE(killed.waitForStarted());
        QProcess kept;
        kept.start(QStringLiteral(IVY_BINARY), withData({QStringLiteral("edit"), QStringLiteral("Big"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("kept%1").arg(round)}));
        // The waits are 20, 60, 100 and 140 ms over the four rounds. kill() sends SIGKILL, so the
        // killed process gets no chance to clean up.
        QThread::msleep(unsigned(20 + 40 * round)); // somewhere in the first one's load, edit or save
        killed.kill();
        killed.waitForFinished();
        // The kept run must not be held up by anything the killed one left behind; it must finish
        // within 120 s with status 0.
        ASSERT_TRUE(kept.waitForFinished(120000));
        EXPECT_EQ(kept.exitCode(), 0) << kept.readAllStandardError().toStdString();
        // killed%1 may or may not be present. What is checked is that the file still parses, the
        // kept item is in it and none of the 3000 fillers is lost.
        const QStringList now = items(QStringLiteral("Big")); // the file reads whole
        EXPECT_TRUE(now.contains(QStringLiteral("kept%1").arg(round))) << round;
        EXPECT_EQ(now.filter(QStringLiteral("filler item")).size(), 3000);
    }
}

// A small file system of its own, mounted for the test where that is allowed (root in a sandbox
// that permits it); skipped elsewhere.
class IvyFullDiskTest : public IvyMultiProcessTest
{
protected:
    void SetUp() override
    {
        IvyMultiProcessTest::SetUp();
        // mount needs an existing directory, and no run has created D yet.
        ASSERT_TRUE(QDir().mkpath(data()));
        QProcess mount;
        mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), QStringLiteral("size=512k"), QStringLiteral("tmpfs"), data()});
        // A failure to mount, a timeout included, skips the test instead of failing it.
        if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            GTEST_SKIP() << "cannot mount a small file system here";
        m_mounted = true;
    }
    void TearDown() override
    {
        // TearDown runs before the fixture's QTemporaryDir is destroyed, so the mount is gone
        // before the folder is removed; the tmpfs contents are lost with it.
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {data()});
    }
    bool m_mounted = false;
};

TEST_F(IvyFullDiskTest, AFullDiskFailsTheSaveLosesNothingAndTheSaveSucceedsOnceThereIsRoom)
{
    ok({QStringLiteral("new"), QStringLiteral("Doc")});
    ok({QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("before")});
    // Everything else the disk can hold goes to a filler.
    QFile filler(data() + QStringLiteral("/filler"));
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // Writes 4 KiB blocks until a write is short or a flush fails; flush pushes QFile's buffer to
    // the disk, so running out of space shows up inside the loop.
    while (filler.write(block) == block.size() && filler.flush()) {
    }
    filler.close();
    // 20,000 bytes of item text no longer fit on the filled tmpfs.
    const QString big(20000, QLatin1Char('x'));
    const IvyRun failed = ivy({QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), big});
    EXPECT_EQ(failed.status, 2);
    EXPECT_TRUE(failed.err.contains(QStringLiteral("cannot save \"Doc\": No space left on device"))) << failed.err.toStdString();
    EXPECT_EQ(items(QStringLiteral("Doc")), QStringList{QStringLiteral("before")});

    // Removing the filler frees the space, and the same edit then saves.
    ASSERT_TRUE(QFile::remove(data() + QStringLiteral("/filler")));
    ok({QStringLiteral("edit"), QStringLiteral("Doc"), QStringLiteral("add"), QStringLiteral("0"), big});
    EXPECT_EQ(items(QStringLiteral("Doc")), (QStringList{big, QStringLiteral("before")}));
}
