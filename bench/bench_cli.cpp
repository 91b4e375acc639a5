// The command-line tool, whole process against whole process:
// - list: `ivy list` over 1,000 generated documents of 1,000 items each, against
//   `xmllint --noout` over the same files;
// - edit: `ivy edit` of one item in a 100,000-item document (load, change, save), against
//   `ivy show --format xml` of it (load and print), which bounds what is not quadratic;
// - opml: `ivy import` + `ivy export --format opml` of a generated 100,000-item OPML file, against
//   the outliner hnb importing it and exporting it again (`hnb FILE -o -ui cli -e "export_opml OUT"`),
//   time and peak memory (each process's own maximum resident set); pandoc's time on a
//   10,000-item file is printed as a second anchor when pandoc is installed.
#include "BenchHarness.h"
#include "OutlineGenerator.h"

#include "model/OutlineItemsController.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "exchange/OPMLController.h"
#include "store/EventsArch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <QFile>

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Builds a document from the generated outline for this seed and saves it where the archive's path
// puts it. The seed also sets the index, so seeds 1 to 1000 give indexes 1 to 1000. Any failed
// save ends the whole benchmark.
void writeDocument(const QString &title, int items, uint64_t seed)
{
    OutlineGeneratorOptions options;
    options.itemCount = items;
    options.seed = seed;
    Event event;
    event.setTitle(title);
    event.setIndex(float(seed));
    generateOutline(options).loadInto(*event.outlineItemsController());
    event.setContentLoaded(true);
    event.setModified(true);
    EventsArch arch;
    if (!arch.saveEventToFile(&event, EventsArch::pathToEvent(&event))) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(title));
        std::exit(1);
    }
}

// Output is discarded and the wait is capped at 600000 ms (ten minutes). A timeout, a crash or a
// nonzero exit code ends the benchmark and prints the child's standard error.
void runProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(600000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), process.readAllStandardError().constData());
        std::exit(1);
    }
}

// One child process's measurement, filled in by runChild: wall time from just before fork to after
// wait4, and the child's own ru_maxrss.
struct ChildRun {
    double seconds = 0;
    long maxRssKb = 0;
};

// Runs a program with its output to `stdoutPath`, HOME set to `home` (hnb writes its settings
// file there), and answers its wall time and its own peak resident set.
ChildRun runChild(const QStringList &command, const QString &stdoutPath, const QString &home)
{
    // The argv pointers point into the strings held by args, so args must not change until execv
    // has taken them.
    std::vector<std::string> args;
    for (const QString &part : command)
        args.push_back(part.toStdString());
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    // execv needs a null-terminated argument array.
    argv.push_back(nullptr);
    const std::string out = stdoutPath.toStdString();
    const std::string homeEnv = home.toStdString();
    // The clock starts before fork, so the time includes forking and exec as well as the program's
    // run.
    const auto start = bench::Clock::now();
    const pid_t pid = fork();
    // In the child, standard output goes to a truncated file and standard input reads /dev/null,
    // so a read from the terminal gets end of input at once.
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (fd >= 0)
            dup2(fd, 1);
        if (in >= 0)
            dup2(in, 0);
        // An empty home keeps the HOME this process already has.
        if (!homeEnv.empty())
            setenv("HOME", homeEnv.c_str(), 1);
        // execv does not search PATH, so command[0] must be a path to the program. Exit code 127
        // follows only when exec fails, and the parent reports it as a failure.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 returns the exit status and the resource usage of this one child. The peak memory is
    // therefore per process and is not added up over earlier children.
    wait4(pid, &status, 0, &usage);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(bench::Clock::now() - start).count();
    run.maxRssKb = usage.ru_maxrss;
    // A signal or a nonzero exit ends the benchmark. The message shows -1 for the status when the
    // child did not exit normally.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (status %d, signal %d)\n", args[0].c_str(), WIFEXITED(status) ? WEXITSTATUS(status) : -1,
                     WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        std::exit(1);
    }
    return run;
}

// The seed is fixed, so each call with the same count gives the same outline.
QByteArray generatedOpml(int items)
{
    OutlineGeneratorOptions options;
    options.itemCount = items;
    options.seed = 20240601;
    Event event;
    event.setTitle(QStringLiteral("Generated"));
    generateOutline(options).loadInto(*event.outlineItemsController());
    event.setContentLoaded(true);
    QByteArray bytes = OPMLController().buildOPMLUtf8FromEvent(&event, QDateTime::currentDateTimeUtc());
    // hnb 1.9.18 crashes on a long expansionState: both sides read the file without one.
    const qsizetype from = bytes.indexOf("<expansionState>");
    // The whole first expansionState element is cut, closing tag included. sizeof counts the
    // terminating zero, hence the minus 1, which leaves 17. For example, from = 100 and to = 200
    // remove 200 + 17 - 100 = 117 bytes.
    const qsizetype to = bytes.indexOf("</expansionState>");
    if (from >= 0 && to > from)
        bytes.remove(from, to + qsizetype(sizeof("</expansionState>") - 1) - from);
    return bytes;
}

// A failed open or a short write ends the benchmark.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::exit(1);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bench::Settings settings = bench::parseSettings(argc, argv);
    // IVY_BINARY is a compile-time string naming the tool's binary. It is used as the program path
    // for QProcess and for execv.
    const QString ivy = QStringLiteral(IVY_BINARY);
    QTemporaryDir listData;
    QTemporaryDir editData;
    if (!listData.isValid() || !editData.isValid())
        return 1;

    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    // --opml-only: just the round trip against hnb (the slowest set-up is the list goal's).
    const bool opmlOnly = std::any_of(argv, argv + argc, [](const char *arg) { return std::string(arg) == "--opml-only"; });
    // With --opml-only this branch is empty, so the 1000-document set-up is skipped.
    if (opmlOnly) {
    } else if (xmllint.isEmpty()) {
        bench::printNote("xmllint (libxml2-utils) is missing: list goal skipped");
    } else {
        Paths::setDataDirectory(listData.path());
        QDir().mkpath(Paths::documentsDirectory());
        // Seeds run from 1 to 1000, so every document gets a different outline.
        for (int i = 0; i < 1000; ++i)
            writeDocument(QStringLiteral("Document %1").arg(i, 4, 10, QLatin1Char('0')), 1000, uint64_t(i) + 1);
        // xmllint gets every document path in one command line after --noout, so the peer is a
        // single process, as `ivy list` is.
        QStringList files = EventsArch::eventFilesList();
        files.prepend(QStringLiteral("--noout"));
        bench::printNote("list: 1000 documents of 1000 items");
        const bench::Comparison list = bench::compare(
            settings.repetitions, [&] { runProcess(ivy, {QStringLiteral("--data"), listData.path(), QStringLiteral("list")}); },
            [&] { runProcess(xmllint, files); });
        bench::printTimeGoal("cli list", list, "<=", 0.5);
    }

    Paths::setDataDirectory(editData.path());
    QDir().mkpath(Paths::documentsDirectory());
    writeDocument(QStringLiteral("Big"), 100000, 20240601);
    if (!opmlOnly) {
    bench::printNote("edit: one document of 100000 items");
    // flip grows on each run, so each edit writes a title that differs from the one already
    // stored.
    int flip = 0;
    const bench::Comparison edit = bench::compare(
        settings.repetitions,
        [&] {
            // Sets the title of item 0 in the document titled Big.
            runProcess(ivy, {QStringLiteral("--data"), editData.path(), QStringLiteral("edit"), QStringLiteral("Big"), QStringLiteral("title"),
                             QStringLiteral("0"), QStringLiteral("edited %1").arg(++flip)});
        },
        [&] {
            runProcess(ivy, {QStringLiteral("--data"), editData.path(), QStringLiteral("show"), QStringLiteral("Big"), QStringLiteral("--format"),
                             QStringLiteral("xml")});
        });
    bench::printTimeGoal("cli edit", edit, "<=", 3.0);
    }
    const QString hnb = QStandardPaths::findExecutable(QStringLiteral("hnb"));
    if (hnb.isEmpty()) {
        bench::printNote("hnb is missing: OPML round-trip goal skipped");
    } else {
        // Everything for the round trip lives under work: the inputs, the outputs, each ivy data
        // folder, and hnb's HOME.
        QTemporaryDir work;
        const QString source = work.filePath(QStringLiteral("generated.opml"));
        writeBytes(source, generatedOpml(100000));
        bench::printNote("opml: 100000 items, " + bench::formatNumber(double(QFileInfo(source).size()) / 1e6, 1) + " MB");
        {
            // hnb's first run in a fresh HOME creates its settings file and exits with a failure.
            QProcess first;
            // Untimed run on a 3-item file with HOME set to work. It leaves the settings file
            // there for the timed hnb runs, which use the same HOME. Its exit status is ignored.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("HOME"), work.path());
            first.setProcessEnvironment(environment);
            const QString tiny = work.filePath(QStringLiteral("tiny.opml"));
            writeBytes(tiny, generatedOpml(3));
            first.start(hnb, {tiny, QStringLiteral("-o"), QStringLiteral("-ui"), QStringLiteral("cli"), QStringLiteral("-e"),
                              QStringLiteral("export_opml ") + work.filePath(QStringLiteral("tiny-out.opml"))});
            first.waitForFinished();
        }
        long ivyRss = 0;
        long hnbRss = 0;
        int round = 0;
        const bench::Comparison opml = bench::compareTimed(
            settings.repetitions,
            [&] {
                // Each round imports into a new, empty data folder (ivy1, ivy2, …), which is
                // removed once the round is done.
                const QString data = work.filePath(QStringLiteral("ivy%1").arg(++round));
                const QString titleFile = work.filePath(QStringLiteral("title.txt"));
                // Import's standard output goes to title.txt. Its trimmed text is then used as the
                // document title that export looks up. Reading the file falls outside both
                // timings.
                const ChildRun imported = runChild({ivy, QStringLiteral("--data"), data, QStringLiteral("import"), source}, titleFile, QString());
                QFile titleText(titleFile);
                if (!titleText.open(QIODevice::ReadOnly))
                    std::exit(1);
                const QString title = QString::fromUtf8(titleText.readAll()).trimmed();
                const ChildRun exported = runChild({ivy, QStringLiteral("--data"), data, QStringLiteral("export"), title, QStringLiteral("--format"),
                                                    QStringLiteral("opml"), QStringLiteral("-o"), work.filePath(QStringLiteral("ivy-out.opml"))},
                                                   QStringLiteral("/dev/null"), QString());
                // Keeps the largest peak seen over every import and export run.
                ivyRss = std::max({ivyRss, imported.maxRssKb, exported.maxRssKb});
                QDir(data).removeRecursively();
                // The timed value is the sum of both processes' wall times. hnb does import and
                // export in one process.
                return imported.seconds + exported.seconds;
            },
            [&] {
                const ChildRun run = runChild({hnb, source, QStringLiteral("-o"), QStringLiteral("-ui"), QStringLiteral("cli"), QStringLiteral("-e"),
                                               QStringLiteral("export_opml ") + work.filePath(QStringLiteral("hnb-out.opml"))},
                                              QStringLiteral("/dev/null"), work.path());
                hnbRss = std::max(hnbRss, run.maxRssKb);
                return run.seconds;
            });
        bench::printTimeGoal("cli opml round trip", opml, "<=", 0.8);
        // Kilobytes are shown as whole megabytes by dividing by 1024. The ratio's divisor is at
        // least 1 so that a zero from hnb does not divide by zero.
        bench::printGoal("cli opml peak memory", std::to_string(ivyRss / 1024) + " MB", std::to_string(hnbRss / 1024) + " MB",
                         bench::formatNumber(double(ivyRss) / double(std::max(1L, hnbRss)), 2), "<=", "2");
        const QString pandoc = QStandardPaths::findExecutable(QStringLiteral("pandoc"));
        if (pandoc.isEmpty()) {
            bench::printNote("pandoc is missing: no second anchor");
        } else {
            // One untimed-by-harness run on 10000 items, printed only as a note and not compared.
            const QString small = work.filePath(QStringLiteral("small.opml"));
            writeBytes(small, generatedOpml(10000));
            const ChildRun run = runChild({pandoc, QStringLiteral("-f"), QStringLiteral("opml"), QStringLiteral("-t"), QStringLiteral("opml"), small},
                                          QStringLiteral("/dev/null"), QString());
            bench::printNote("pandoc opml -> opml, 10000 items: " + bench::formatSeconds(run.seconds));
        }
    }
    return 0;
}
