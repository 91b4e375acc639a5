/*
 * Drives the command-line tool on two devices, A and B, which share the cloud folder C, and
 * SIGKILLs one command per round at a delay aimed from that command's measured duration. Each
 * World is a fresh temporary folder holding a Plan and a notes document. Each round checks that
 * the killed command left whole files and lost no item title, then makes the devices converge with
 * repeated "sync --once" runs and checks again. Violations, kill counts and run counts go into the
 * shared Result. run() keeps making worlds until enough kills are counted, stopping early when a
 * world breaks or the number of runs passes a cap.
 */
#include "KillSoak.h"

#include "ReliabilitySupport.h"

#include "cloud/SyncLedgerFile.h"
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "platform/CloudContainer.h"
#include "platform/FileOps.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#include <random>

namespace KillSoak {

namespace {

using Reliability::collectTitles;
using Reliability::documentFiles;
using Reliability::outlineText;
using Reliability::readDocument;

// Compared as a suffix of file names, dot included.
const QString extension = QStringLiteral(".tnx");

// Outcome of one tool run: status stays -1 unless the process exited normally, and killed is true
// only when the SIGKILL reached a process that was still running.
struct Run {
    int status = -1;
    bool killed = false;
    QString err;
};

// A document file as the listings count them: the extension, and not a hidden temporary file.
bool isDocumentName(const QString &path)
{
    // Hidden names starting with a dot are the temporary files of unfinished writes and are not
    // counted as documents.
    const QString name = QFileInfo(path).fileName();
    return name.endsWith(extension) && !name.startsWith(u'.');
}

// One temporary world: data folders A and B and the cloud folder C inside m_dir. Its random engine
// and Result belong to run() and are shared by every world.
class World
{
public:
    // The folder goes under workFolder, or the system temporary folder when workFolder is empty;
    // QTemporaryDir removes it when the World is destroyed.
    World(const Options &options, Result &result, std::mt19937_64 &random)
        : m_options(options)
        , m_result(result)
        , m_random(random)
        , m_dir(QDir(options.workFolder.isEmpty() ? QDir::tempPath() : options.workFolder).filePath(QStringLiteral("kill-XXXXXX")))
    {
    }

    bool setUp()
    {
        // fail returns false, so setup stops here with the reason recorded.
        if (!m_dir.isValid())
            return fail(QStringLiteral("setup: no work folder"));
        // Everything is made on A with unkilled runs; the && chain stops at the first failure,
        // which ok has already recorded.
        const bool made = ok(QStringLiteral("A"), {QStringLiteral("new"), QStringLiteral("Plan")})
            && ok(QStringLiteral("A"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("p0"),
                                        QStringLiteral("add"), QStringLiteral("1"), QStringLiteral("p1"), QStringLiteral("add"), QStringLiteral("2"),
                                        QStringLiteral("p2")})
            && ok(QStringLiteral("A"), {QStringLiteral("new"), m_notes})
            && ok(QStringLiteral("A"), {QStringLiteral("edit"), m_notes, QStringLiteral("add"), QStringLiteral("0"), QStringLiteral("n0")});
        if (!made)
            return false;
        // These titles must be found in the cloud after every convergence from now on.
        m_required = {QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("n0")};
        // Convergence brings the new documents to B and to the cloud.
        return converge(QStringLiteral("setup"));
    }

    // One round: prepares, runs one command with a kill, checks, converges, checks.
    bool round(int number)
    {
        // Scenario 0 is an edit, 1 a rename, 2 a sync with a conflict (both devices change the
        // same item) and 3 a sync with a merge.
        const int scenario = int(m_random() % 4);
        switch (scenario) {
        case 0:
            return editRound(number);
        case 1:
            return renameRound(number);
        default:
            return syncRound(number, scenario == 2);
        }
    }

private:
    QString data(const QString &device) const { return m_dir.filePath(device); }
    QString cloudDocuments() const { return m_dir.filePath(QStringLiteral("C/Documents")); }

    // Every command gets the device's data folder and the shared cloud folder C.
    QStringList ivyArguments(const QString &device, const QStringList &arguments) const
    {
        return QStringList{QStringLiteral("--data"), data(device), QStringLiteral("--cloud"), m_dir.filePath(QStringLiteral("C"))} + arguments;
    }

    // A negative killAfterUs means no kill; otherwise the tool is killed after that many
    // microseconds if it is still running.
    Run ivy(const QString &device, const QStringList &arguments, int killAfterUs = -1)
    {
        QProcess process;
        process.start(m_options.ivy, ivyArguments(device, arguments));
        Run run;
        if (!process.waitForStarted(30000)) {
            run.err = QStringLiteral("did not start");
            return run;
        }
        if (killAfterUs >= 0) {
            QThread::usleep(static_cast<unsigned long>(killAfterUs));
            if (process.state() != QProcess::NotRunning) {
                process.kill(); // SIGKILL
                run.killed = true;
            }
        }
        // Two minutes without finishing counts as a hang: the process is killed, the hang is
        // recorded and the run is returned unkilled with status -1.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            run.err = QStringLiteral("hung");
            fail(QStringLiteral("hang: ivy %1 on %2 did not finish in 2 minutes").arg(arguments.join(u' '), device));
            return run;
        }
        run.err += QString::fromUtf8(process.readAllStandardError());
        // A crash exit after our own kill is expected; a crash without it is recorded as a
        // violation.
        if (process.exitStatus() == QProcess::CrashExit) {
            if (!run.killed)
                fail(QStringLiteral("crash: ivy %1 on %2: %3").arg(arguments.join(u' '), device, run.err));
            return run;
        }
        // A normal exit means the process finished before the kill reached it, so callers treat
        // the run as finished.
        run.killed = false; // it finished before the kill reached it
        run.status = process.exitCode();
        return run;
    }

    bool ok(const QString &device, const QStringList &arguments)
    {
        // Runs with no kill; any exit status other than 0, including -1 for a run that never
        // finished normally, is recorded as a failure.
        const Run run = ivy(device, arguments);
        if (run.status == 0)
            return true;
        return fail(QStringLiteral("failed: ivy %1 on %2 (status %3): %4").arg(arguments.join(u' '), device).arg(run.status).arg(run.err.trimmed()));
    }

    // Runs the command with a kill drawn from its usual duration; answers whether it was killed.
    Run killed(const QString &kind, const QString &device, const QStringList &arguments)
    {
        // A reference into m_durations, so the adjustments below carry over to the next command of
        // the same kind.
        double &usual = m_durations[kind];
        if (usual <= 0)
            usual = 60000; // µs, until one has been measured
        // The delay falls between 40% and 110% of the usual duration, so some kills land while the
        // command writes and some arrive after it has ended. Example: usual 60000 µs gives 24000
        // to 66000 µs.
        const int delay = int(std::uniform_real_distribution<double>(0.4, 1.1)(m_random) * usual);
        // Comparing the files before and after tells whether the kill came after the command had
        // changed anything.
        const QHash<QString, QByteArray> before = snapshot();
        QElapsedTimer clock;
        clock.start();
        const Run run = ivy(device, arguments, delay);
        ++m_result.runs;
        if (run.killed) {
            ++m_result.kills;
            if (snapshot() != before)
                ++m_result.killsAfterWrites;
            else
                usual *= 1.25; // killed before it wrote anything: aim later (a slower build, a busy machine)
        } else if (run.status == 0) {
            // Moving average weighted 70/30: with usual 60000 µs and a measured 100000 µs, the new
            // value is 72000 µs.
            usual = 0.7 * usual + 0.3 * double(clock.nsecsElapsed() / 1000);
        } else if (run.status > 0) {
            fail(QStringLiteral("failed: ivy %1 on %2 (status %3): %4").arg(arguments.join(u' '), device).arg(run.status).arg(run.err.trimmed()));
        }
        return run;
    }

    // Every file of the world with its bytes.
    QHash<QString, QByteArray> snapshot() const
    {
        // Keys are paths under the world folder; a file that cannot be read is stored with empty
        // bytes.
        QHash<QString, QByteArray> files;
        for (const QString &path : documentFiles(m_dir.path()))
            files.insert(path, FileOps::readFile(path).value_or(QByteArray()));
        return files;
    }

    // Returns false so callers can return it or assign it to their result flag; every violation is
    // also logged when a log is set.
    bool fail(const QString &violation)
    {
        m_result.violations.append(violation);
        if (m_options.log)
            m_options.log(violation);
        return false;
    }

    // Every document file of both devices, their library folders and the cloud; nothing when
    // one of them does not read whole (a violation is recorded).
    std::optional<QHash<QString, QStringList>> textsEverywhere(const QString &when)
    {
        // Files under the library folders and the resolved versions are only checked for being
        // whole.
        QHash<QString, QStringList> texts; // file -> item titles
        bool whole = true;
        QStringList folders{data(QStringLiteral("A")) + QStringLiteral("/Documents"), data(QStringLiteral("B")) + QStringLiteral("/Documents"),
                            cloudDocuments()};
        QStringList others{data(QStringLiteral("A")) + QStringLiteral("/Library"), data(QStringLiteral("B")) + QStringLiteral("/Library"),
                           m_dir.filePath(QStringLiteral("C/.resolved-versions"))};
        // A torn file is recorded and the loop goes on, so that every torn file is reported before
        // the nullopt.
        for (const QString &folder : folders + others) {
            for (const QString &path : documentFiles(folder)) {
                if (!isDocumentName(path))
                    continue;
                const auto document = readDocument(path);
                if (!document) {
                    whole = false;
                    fail(QStringLiteral("torn: %1 does not read whole %2").arg(QDir(m_dir.path()).relativeFilePath(path), when));
                    continue;
                }
                if (!folders.contains(folder))
                    continue; // backups and merged copies must read, but hold no document of their own
                QStringList titles;
                collectTitles(document->outline->mainItem(), titles);
                texts.insert(path, titles);
            }
        }
        if (!whole)
            return std::nullopt;
        return texts;
    }

    // Union of every title in every file; it shows which titles exist somewhere, not where they
    // are.
    static QSet<QString> allTexts(const QHash<QString, QStringList> &texts)
    {
        QSet<QString> all;
        for (const QStringList &list : texts)
            all.unite(QSet<QString>(list.cbegin(), list.cend()));
        return all;
    }

    QString outlineOf(const QString &device, const QString &title) const
    {
        // An empty string stands for an unreadable or missing file; the rounds treat that as a
        // setup failure.
        const auto document = readDocument(data(device) + QStringLiteral("/Documents/") + title + extension);
        return document ? outlineText(document->outline->mainItem()) : QString();
    }

    // Nothing that existed before the command is gone after it.
    bool nothingLost(const QSet<QString> &before, const QString &what)
    {
        // Lost titles are looked for in the documents folders of A and B and in the cloud.
        const auto after = textsEverywhere(QStringLiteral("after the kill of ") + what);
        if (!after)
            return false;
        const QSet<QString> present = allTexts(*after);
        bool allThere = true;
        // Every missing title is recorded, not only the first one.
        for (const QString &text : before) {
            if (!present.contains(text))
                allThere = fail(QStringLiteral("lost: \"%1\" is gone after the kill of %2").arg(text, what));
        }
        // Every title present now must also survive later convergences, except the titles that
        // were replaced on purpose.
        m_required.unite(present);
        m_required.subtract(m_excused);
        return allThere;
    }

    bool editRound(int number)
    {
        // The new title is k plus the round number, added at index 0 of Plan on A.
        const QString text = QStringLiteral("k%1").arg(number);
        const QString before = outlineOf(QStringLiteral("A"), QStringLiteral("Plan"));
        const auto texts = textsEverywhere(QStringLiteral("before an edit"));
        if (!texts || before.isEmpty())
            return fail(QStringLiteral("setup: Plan unreadable on A before round %1").arg(number));
        // The outline text is taken to be bracketed; the new title goes first. Example: "[p0, p1]"
        // in round 5 gives "[k5, p0, p1]", and "[]" gives "[k5]".
        const QString inner = before.mid(1, before.size() - 2);
        const QString after = u'[' + text + (inner.isEmpty() ? QString() : QStringLiteral(", ") + inner) + u']';
        const Run run = killed(QStringLiteral("edit"), QStringLiteral("A"),
                               {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("add"), QStringLiteral("0"), text});
        const QString now = outlineOf(QStringLiteral("A"), QStringLiteral("Plan"));
        // A killed edit may leave either the old outline or the new one but nothing in between; a
        // finished edit must leave the new one.
        const bool whole = run.killed ? (now == before || now == after) : now == after;
        if (!whole)
            fail(QStringLiteral("torn: Plan on A holds %1 after %2 edit (before %3, after %4)")
                     .arg(now, run.killed ? QStringLiteral("a killed") : QStringLiteral("a finished"), before, after));
        // && stops at the first false result, so a loss or a torn file skips the convergence of
        // this round.
        return nothingLost(allTexts(*texts), QStringLiteral("edit ") + text) && whole && converge(QStringLiteral("edit ") + text);
    }

    bool renameRound(int number)
    {
        const QString from = m_notes;
        // The name switches back and forth between "Notes" and "Notes <round>".
        const QString to = m_notes == QStringLiteral("Notes") ? QStringLiteral("Notes %1").arg(number) : QStringLiteral("Notes");
        const QString before = outlineOf(QStringLiteral("A"), from);
        const auto texts = textsEverywhere(QStringLiteral("before a rename"));
        if (!texts || before.isEmpty())
            return fail(QStringLiteral("setup: %1 unreadable on A before round %2").arg(from).arg(number));
        const Run run = killed(QStringLiteral("rename"), QStringLiteral("A"), {QStringLiteral("rename"), from, to});
        const QString documents = data(QStringLiteral("A")) + QStringLiteral("/Documents/");
        const bool atFrom = FileOps::exists(documents + from + extension);
        const bool atTo = FileOps::exists(documents + to + extension);
        bool whole = true;
        // Exactly one of the two names must exist, and a finished rename must have left the
        // document under the new name.
        if (atFrom == atTo || (!run.killed && !atTo)) {
            whole = fail(QStringLiteral("torn: after %1 rename %2 -> %3 the document is under %4")
                             .arg(run.killed ? QStringLiteral("a killed") : QStringLiteral("a finished"), from, to,
                                  atFrom && atTo ? QStringLiteral("both names") : atFrom ? QStringLiteral("the old name") : QStringLiteral("neither name")));
        } else {
            // m_notes follows the document, so a killed rename that left it under the old name is
            // renamed again from there later.
            m_notes = atTo ? to : from;
            const QString now = outlineOf(QStringLiteral("A"), m_notes);
            if (now != before)
                whole = fail(QStringLiteral("torn: %1 holds %2 after a rename, before %3").arg(m_notes, now, before));
        }
        const bool kept = nothingLost(allTexts(*texts), QStringLiteral("rename ") + from + QStringLiteral(" -> ") + to);
        return kept && whole && converge(QStringLiteral("rename ") + to);
    }

    // Both devices change Plan, B synchronises, and A's synchronisation is killed.
    bool syncRound(int number, bool sameItem)
    {
        // The same item 0 on both devices gives a conflict; items 1 and 2 give changes that can be
        // merged.
        const int itemA = sameItem ? 0 : 1;
        const int itemB = sameItem ? 0 : 2;
        const QString textA = QStringLiteral("a%1").arg(number);
        const QString textB = QStringLiteral("b%1").arg(number);
        for (const auto &[device, item] : {std::pair{QStringLiteral("A"), itemA}, std::pair{QStringLiteral("B"), itemB}}) {
            const auto document = readDocument(data(device) + QStringLiteral("/Documents/Plan") + extension);
            OutlineItem *changed = document ? document->outline->itemAtPath({item}) : nullptr;
            if (!changed)
                return fail(QStringLiteral("setup: Plan on %1 has no item %2 in round %3").arg(device).arg(item).arg(number));
            // The titles being replaced are excused, so their disappearance does not count as a
            // loss now or later.
            m_excused.insert(changed->title());
        }
        const bool prepared = ok(QStringLiteral("A"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QString::number(itemA), textA})
            && ok(QStringLiteral("B"), {QStringLiteral("edit"), QStringLiteral("Plan"), QStringLiteral("title"), QString::number(itemB), textB})
            && ok(QStringLiteral("B"), {QStringLiteral("sync"), QStringLiteral("--once")});
        m_required.subtract(m_excused);
        if (!prepared)
            return false;
        const auto texts = textsEverywhere(QStringLiteral("before a sync"));
        if (!texts)
            return false;
        QSet<QString> before = allTexts(*texts);
        // The excused titles may be gone after the sync, so they are not demanded here.
        before.subtract(m_excused);
        const QString what = sameItem ? QStringLiteral("a sync with a conflict") : QStringLiteral("a sync with a merge");
        killed(sameItem ? QStringLiteral("sync-conflict") : QStringLiteral("sync-merge"), QStringLiteral("A"), {QStringLiteral("sync"), QStringLiteral("--once")});
        return nothingLost(before, what) && converge(what);
    }

    // sync --once on A, B, A, B; then both devices and the cloud must agree.
    bool converge(const QString &after)
    {
        // Two rounds over both devices let a change from either one reach the cloud and then the
        // other device.
        for (const QString &device : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("A"), QStringLiteral("B")}) {
            if (!ok(device, {QStringLiteral("sync"), QStringLiteral("--once")}))
                return false;
        }
        const QString when = QStringLiteral("after synchronising (") + after + u')';
        const auto texts = textsEverywhere(when);
        if (!texts)
            return false;
        bool agreed = true;
        const CloudContainer::Listing listing = CloudContainer::listDocuments(cloudDocuments(), QStringLiteral("tnx"));
        // Any conflict copy still listed in the cloud after convergence is a violation.
        for (auto it = listing.conflictVersions.cbegin(); it != listing.conflictVersions.cend(); ++it)
            agreed = fail(QStringLiteral("unresolved: a conflict copy of %1 is left %2").arg(QFileInfo(it.key()).fileName(), when));
        QHash<QString, QByteArray> cloud;
        for (const QString &path : listing.documents)
            cloud.insert(QFileInfo(path).fileName(), FileOps::readFile(path).value_or(QByteArray()));
        QStringList cloudNames = cloud.keys();
        cloudNames.sort();
        for (const QString &device : {QStringLiteral("A"), QStringLiteral("B")}) {
            const QString documents = data(device) + QStringLiteral("/Documents");
            QStringList names;
            for (const QString &path : documentFiles(documents)) {
                if (!isDocumentName(path))
                    continue;
                const QString name = QFileInfo(path).fileName();
                names.append(name);
                // Files of the same name must match the cloud copy byte for byte; a name missing
                // from the cloud is caught by the name comparison below.
                if (cloud.contains(name) && FileOps::readFile(path).value_or(QByteArray()) != cloud.value(name))
                    agreed = fail(QStringLiteral("diverged: %1 on %2 differs from the cloud copy %3").arg(name, device, when));
            }
            names.sort();
            if (names != cloudNames)
                agreed = fail(QStringLiteral("diverged: %1 holds [%2], the cloud [%3] %4").arg(device, names.join(u", "), cloudNames.join(u", "), when));
            QStringList ledger;
            // The first character of each ledger path is dropped so that the entries compare with
            // the bare file names of the cloud.
            for (const QString &relative : SyncLedgerFile::read(documents + u'/' + SyncLedgerFile::fileName()))
                ledger.append(relative.mid(1));
            ledger.sort();
            if (ledger != cloudNames)
                agreed = fail(QStringLiteral("ledger: %1 lists [%2], the cloud holds [%3] %4").arg(device, ledger.join(u", "), cloudNames.join(u", "), when));
        }
        QSet<QString> present;
        for (auto it = texts->cbegin(); it != texts->cend(); ++it) {
            // Only titles held by cloud documents count toward m_required here.
            if (it.key().startsWith(cloudDocuments()))
                present.unite(QSet<QString>(it.value().cbegin(), it.value().cend()));
        }
        for (const QString &text : std::as_const(m_required)) {
            if (!present.contains(text))
                agreed = fail(QStringLiteral("lost: \"%1\" is in no document %2").arg(text, when));
        }
        return agreed;
    }

    const Options &m_options;
    Result &m_result;
    std::mt19937_64 &m_random;
    QTemporaryDir m_dir;
    QString m_notes = QStringLiteral("Notes");
    QSet<QString> m_required; // item titles that must survive
    QSet<QString> m_excused; // titles replaced on purpose
    QHash<QString, double> m_durations; // usual run time per kind of command, µs

public:
    // Temporary files that killed writes left behind (hidden, never taken for documents).
    int leftovers() const
    {
        int count = 0;
        for (const QString &path : documentFiles(m_dir.path())) {
            const QString name = QFileInfo(path).fileName();
            // Hidden files other than the sync ledger are counted as leftovers of killed writes.
            if (name.startsWith(u'.') && name != SyncLedgerFile::fileName())
                ++count;
        }
        return count;
    }
};

} // namespace

Result run(const Options &options)
{
    Result result;
    // The same seed repeats the same rounds and the same kill delays.
    std::mt19937_64 random(options.seed);
    int round = 0;
    while (result.kills < options.kills) {
        // Each World gets a new folder but shares the Result and the random engine, so counts and
        // draws run on across worlds.
        World world(options, result, random);
        if (!world.setUp())
            break;
        const int killsAtStart = result.kills;
        bool healthy = true;
        // At most 25 kills per world, so later kills start again from a fresh world.
        while (healthy && result.kills < options.kills && result.kills - killsAtStart < 25)
            healthy = world.round(++round);
        result.leftoverTemporaryFiles += world.leftovers();
        if (options.log)
            options.log(QStringLiteral("kills: %1 of %2 runs (%3 after writes began), violations: %4")
                            .arg(result.kills)
                            .arg(result.runs)
                            .arg(result.killsAfterWrites)
                            .arg(result.violations.size()));
        // Runs are capped at 20 × kills + 100 (1100 for 50 kills), so commands that keep finishing
        // before the kill cannot make the loop run forever.
        if (!healthy || result.runs > 20 * options.kills + 100)
            break; // a world in a broken state says nothing more
    }
    return result;
}

} // namespace KillSoak
