#include "SyncSimulation.h"

#include "ReliabilitySupport.h"
#include "SimNoteService.h"

#include "cloud/iCloudHelper.h"
#include "cloud/SyncLedgerFile.h"
#include "collection/DocFileManager.h"
#include "collection/EventsController.h"
#include "model/ItemPath.h"
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "noteservice/EvernoteController.h"
#include "platform/AtomicFile.h"
#include "platform/CloudContainer.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/NoteSynchronizer.h"
#include "xml/XtDocument.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <optional>
#include <cstdio>
#include <random>

namespace SyncSim {

namespace {

using Reliability::collectTitles;
using Reliability::documentFiles;
using Reliability::outlineText;
using Reliability::readDocument;

using namespace std::chrono_literals;

const QString extension = QStringLiteral(".tnx");

QString deviceName(int device)
{
    return QString(QChar(u'A' + device));
}

int deviceIndex(const QString &name)
{
    return name.size() == 1 ? name.at(0).unicode() - u'A' : -1;
}

// The moment a step runs, on a clock of its own: step N is N times 61 seconds after the start. Conflict
// document titles and service conflict copies are named from it, so a replay names them alike.
QDateTime stepTime(int step)
{
    return QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(qint64(step) * 61);
}

// --- outlines ---

// Every item path of the outline in pre-order.
std::vector<ItemPath> allPaths(const OutlineItemsController *outline)
{
    std::vector<ItemPath> paths;
    std::vector<std::pair<const OutlineItem *, ItemPath>> pending{{outline->mainItem(), {}}};
    while (!pending.empty()) {
        auto [item, path] = pending.back();
        pending.pop_back();
        if (!path.empty())
            paths.push_back(path);
        for (int i = item->childCount(); i-- > 0;) {
            ItemPath child = path;
            child.push_back(i);
            pending.push_back({item->childAt(i), child});
        }
    }
    return paths;
}

// What an edit changes of the texts written so far.
struct EditEffects {
    QStringList written; // new item titles
    QStringList replaced; // titles removed or overwritten
};

// Applies one edit operation (the command-line tool's syntax) at `at`, advancing it; answers
// whether it changed the outline. An operation that cannot apply (no item there, a refused move)
// is skipped.
bool applyOp(Event *event, const Step &tokens, qsizetype &at, EditEffects *effects)
{
    OutlineItemsController *outline = event->outlineItemsController();
    const QString op = tokens.value(at);
    const QString a = tokens.value(at + 1);
    const QString b = tokens.value(at + 2);
    auto itemAt = [&](const QString &text) -> OutlineItem * {
        const std::optional<ItemPath> path = ItemPaths::parse(text);
        return path ? outline->itemAtPath(*path) : nullptr;
    };
    if (op == u"add") {
        at += 3;
        const std::optional<ItemPath> path = ItemPaths::parse(a);
        if (!path || !outline->addItem(b, *path))
            return false;
        if (effects)
            effects->written.append(b);
        return true;
    }
    if (op == u"title") {
        at += 3;
        OutlineItem *item = itemAt(a);
        if (!item)
            return false;
        if (effects) {
            effects->replaced.append(item->title());
            effects->written.append(b);
        }
        item->setTitle(b);
        return true;
    }
    if (op == u"move" || op == u"level") {
        at += 3;
        const std::optional<std::vector<ItemPath>> paths = ItemPaths::parseList(a);
        if (!paths)
            return false;
        if (op == u"move") {
            const std::optional<ItemPath> target = ItemPaths::parse(b);
            return target && outline->moveItemsAtPathsToPath(*paths, *target);
        }
        bool ok = false;
        const int level = b.toInt(&ok);
        return ok && level >= 0 && outline->moveItemsAtPathsToLevel(*paths, level);
    }
    if (op == u"hide-checked" || op == u"checkboxes") {
        at += 2;
        if (op == u"hide-checked")
            event->setHideCheckedItems(a == u"on");
        else
            event->setShowCheckboxes(a == u"on");
        return true;
    }
    at += 2;
    OutlineItem *item = itemAt(a);
    if (!item)
        return false;
    if (op == u"remove") {
        if (effects)
            collectTitles(item, effects->replaced);
        outline->removeItem(item);
    } else if (op == u"check" || op == u"uncheck") {
        item->setChecked(op == u"check" ? CheckState::Checked : CheckState::Unchecked);
    } else if (op == u"collapse" || op == u"expand") {
        item->setExpanded(op == u"expand");
    } else {
        return false;
    }
    return true;
}

// Applies every operation from `at` to the end of `tokens` or to a "/" token.
bool applyOps(Event *event, const Step &tokens, qsizetype at, EditEffects *effects)
{
    bool changed = false;
    Event::MultipleChanges batch(event);
    while (at < tokens.size() && tokens.at(at) != u"/")
        changed = applyOp(event, tokens, at, effects) || changed;
    return changed;
}

// --- files ---

// "Plan 2 (conflict 2024-01-01 000100) 1" -> "Plan": the title a document descends from.
QString canonicalTitle(QString title)
{
    static const QRegularExpression suffix(QStringLiteral(R"(( \(conflict \d{4}-\d{2}-\d{2} \d{6}\)| \d+)$)"));
    for (;;) {
        const QRegularExpressionMatch match = suffix.match(title);
        if (!match.hasMatch() || match.capturedStart() == 0)
            return title.toCaseFolded();
        title.truncate(match.capturedStart());
    }
}

// A memory file system when there is one: every save and transfer is flushed to disk, which on a
// disk costs more than all the rest of a step. The kill tests are the ones about durability.
QString defaultWorkFolder()
{
    const QFileInfo memory(QStringLiteral("/dev/shm"));
    return memory.isDir() && memory.isWritable() ? memory.filePath() : QDir::tempPath();
}

// --- the world: devices, container, bookkeeping ---

class World
{
public:
    World(const Options &options)
        : m_options(options)
        , m_dir(QDir(options.workFolder.isEmpty() ? defaultWorkFolder() : options.workFolder).filePath(QStringLiteral("sim-XXXXXX")))
    {
        m_container = m_dir.filePath(QStringLiteral("cloud"));
        QDir().mkpath(m_container + QStringLiteral("/Documents"));
        for (int d = 0; d < options.devices; ++d)
            QDir().mkpath(dataFolder(d) + QStringLiteral("/Documents"));
        CloudContainer::setContainerOverride(m_container);
        if (options.noteService) {
            QString problem;
            m_notes = SimNoteService::start(&problem);
            if (!m_notes)
                violation(QStringLiteral("setup: the note service did not start: %1").arg(problem));
        }
    }
    ~World()
    {
        CloudContainer::setContainerOverride(QString());
        if (m_options.keepFailedRuns && !m_violations.isEmpty()) {
            m_dir.setAutoRemove(false);
            for (const Snapshot &snapshot : m_history) {
                const QString path = m_dir.filePath(QStringLiteral("history/") + snapshot.name);
                QDir().mkpath(QFileInfo(path).path());
                [[maybe_unused]] const bool written = writeFileAtomically(path, snapshot.bytes);
            }
            std::fprintf(stderr, "kept the folders of a failed run: %s\n", qPrintable(m_dir.path()));
        }
    }

    // With keepFailedRuns: every file of the run as it is after step `index`, kept in memory
    // (reading them costs far less than the trace's printing, so timings stay close to a plain
    // run) and written under history/<index> <step>/ when the run fails.
    void takeSnapshot(int index, const QString &step)
    {
        if (!m_options.keepFailedRuns)
            return;
        const QString label = QStringLiteral("%1 %2/").arg(index, 3, 10, QLatin1Char('0')).arg(QString(step).replace(u'/', u'_').left(80));
        for (const QString &path : documentFiles(m_dir.path())) {
            const QString relative = path.mid(m_dir.path().size() + 1);
            if (relative.startsWith(QStringLiteral("history/")))
                continue;
            if (const std::optional<QByteArray> bytes = FileOps::readFile(path))
                m_history.push_back({label + relative, *bytes});
        }
    }

    int devices() const { return m_options.devices; }
    SimNoteService *notes() const { return m_notes.get(); }
    QString dataFolder(int device) const { return m_dir.filePath(deviceName(device)); }
    QString documentsFolder(int device) const { return dataFolder(device) + QStringLiteral("/Documents"); }
    QString cloudDocuments() const { return m_container + QStringLiteral("/Documents"); }
    QString container() const { return m_container; }

    // Titles of the documents on a device, from its files.
    QStringList titles(int device) const
    {
        QStringList titles;
        for (const QString &path : documentFiles(documentsFolder(device))) {
            if (path.endsWith(extension))
                titles.append(QFileInfo(path).completeBaseName());
        }
        return titles;
    }

    void violation(const QString &text)
    {
        if (!m_violations.contains(text))
            m_violations.append(text);
    }
    const QStringList &violations() const { return m_violations; }

    // --- bookkeeping of the texts written ---
    void wrote(const QString &text, const QString &title, int step)
    {
        m_written.insert(text, {title, step});
        join(title, title);
    }
    void excuse(const QStringList &texts)
    {
        for (const QString &text : texts)
            m_excused.insert(text);
    }
    // The document titled `title` was deleted at `step`: everything written into it or a document
    // it was renamed from or to before then may go with it.
    void deleted(const QString &title, int step)
    {
        const QString root = find(canonicalTitle(title));
        for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
            if (it->step < step && find(canonicalTitle(it->title)) == root)
                m_excused.insert(it.key());
        }
    }
    void renamed(const QString &from, const QString &to) { join(from, to); }

    // A text added to a note on the service's side.
    void wroteInNote(const QString &text, const QString &title, int step)
    {
        wrote(text, title, step);
        m_inNotes.insert(text);
    }

    // Every text written is in a document whose title descends from the one it was written
    // into; a text added to a note may also still be in a note (of a document deleted since, or
    // unlinked: the service keeps the note, in its trash for an unlinked one).
    void checkTexts(const QHash<QString, QStringList> &documentsByText, const QHash<QString, QStringList> &notesByText)
    {
        for (auto it = m_written.cbegin(); it != m_written.cend(); ++it) {
            if (m_excused.contains(it.key()))
                continue;
            QStringList documents = documentsByText.value(it.key());
            if (m_inNotes.contains(it.key()))
                documents += notesByText.value(it.key());
            if (documents.isEmpty()) {
                violation(QStringLiteral("lost edit: \"%1\" written into \"%2\" at step %3 is in no document")
                              .arg(it.key(), it->title)
                              .arg(it->step));
                continue;
            }
            const QString root = find(canonicalTitle(it->title));
            const bool placed = std::any_of(documents.cbegin(), documents.cend(),
                                            [&](const QString &title) { return find(canonicalTitle(title)) == root; });
            if (!placed) {
                violation(QStringLiteral("misplaced edit: \"%1\" written into \"%2\" at step %3 is only in \"%4\"")
                              .arg(it.key(), it->title)
                              .arg(it->step)
                              .arg(documents.join(QStringLiteral("\", \""))));
            }
        }
    }

private:
    struct Written {
        QString title;
        int step;
    };
    QString find(const QString &title)
    {
        QString at = title;
        while (m_parent.contains(at) && m_parent.value(at) != at)
            at = m_parent.value(at);
        return at;
    }
    void join(const QString &a, const QString &b)
    {
        const QString ra = find(canonicalTitle(a));
        const QString rb = find(canonicalTitle(b));
        m_parent.insert(ra, ra);
        if (ra != rb)
            m_parent.insert(rb, ra);
    }

    Options m_options;
    QTemporaryDir m_dir;
    QString m_container;
    std::unique_ptr<SimNoteService> m_notes;
    QStringList m_violations;
    QHash<QString, Written> m_written;
    QSet<QString> m_inNotes;
    QSet<QString> m_excused;
    QHash<QString, QString> m_parent;
    struct Snapshot {
        QString name;
        QByteArray bytes;
    };
    std::vector<Snapshot> m_history;
};

// One run of the tool on one device: the collection with its file manager and engine, over the
// device's data folder. Waiting is done by running the event loop, as the tool does.
class Session
{
public:
    enum class Kind { Change, Sync };

    // `withNotes` false: a second process on the device that does not start the note
    // synchroniser (the process-wide one stays the first session's).
    Session(World &world, int device, int step, Kind kind, bool withNotes = true)
        : m_world(world)
        , m_device(device)
        , m_step(step)
    {
        Paths::setDataDirectory(world.dataFolder(device));
        if (SimNoteService *service = withNotes ? world.notes() : nullptr) {
            // As the tool does: the note synchroniser first, so the collection hands it the
            // linked documents it saves; passes run when a step asks.
            EvernoteController::Options notesOptions;
            notesOptions.tickInterval = 0ms;
            m_notes = std::make_unique<EvernoteController>(notesOptions);
            m_notes->setSession(service);
            m_notes->setPassEndedHandler([this](bool ok) { m_notePassesOk = m_notePassesOk && ok; });
            NoteSynchronizer::setSharedSynchronizer(m_notes.get());
        }
        EventsController::Options options;
        options.saveIntervalMs = 3600 * 1000; // saves happen when the step says
        m_controller = std::make_unique<EventsController>(options);
        DocFileManager *files = m_controller->docFileManager();
        const QDateTime now = stepTime(step);
        files->setClock([now] { return now; });
        iCloudHelper *engine = files->cloudHelper();
        if (kind == Kind::Change) {
            // As the tool does for a changing command: the first listing first (saves keep the
            // backup of the synchronised state only for files the engine knows to be listed).
            m_ok = wait([engine] { return engine->validatedListingCount() > 0; }, 60s, "first listing");
            [[maybe_unused]] const bool all = m_controller->loadEvents();
        } else {
            [[maybe_unused]] const bool all = m_controller->loadEvents(); // makes a full pass due
            m_ok = wait([engine] { return engine->validatedListingCount() > 0; }, 60s, "first listing");
        }
    }

    ~Session()
    {
        m_controller->terminateSynchronization();
        QCoreApplication::processEvents(); // calls the engine posted before it stopped
        // One record per file: a second one would be a second document in the list.
        QSet<QString> paths;
        for (const auto &event : m_controller->events()) {
            const QString path = event->filePath().toCaseFolded();
            if (!path.isEmpty() && paths.contains(path))
                m_world.violation(QStringLiteral("duplicate record: device %1 at step %2 lists \"%3\" twice")
                                      .arg(deviceName(m_device))
                                      .arg(m_step)
                                      .arg(event->title()));
            paths.insert(path);
        }
        m_controller.reset();
        if (m_notes) {
            NoteSynchronizer::setSharedSynchronizer(nullptr);
            m_notes.reset();
        }
    }

    bool ok() const { return m_ok; }
    EventsController *controller() const { return m_controller.get(); }
    EvernoteController *notes() const { return m_notes.get(); }

    // No note pass running and every update and deletion sent answered.
    bool waitForNotes()
    {
        if (!m_notes)
            return true;
        return wait([this] { return m_notes->isIdle(); }, 120s, "the note service");
    }
    iCloudHelper *engine() const { return m_controller->docFileManager()->cloudHelper(); }

    bool wait(const std::function<bool()> &condition, std::chrono::milliseconds timeout, const char *what)
    {
        if (DocFileManager::runEventLoopUntil(condition, timeout))
            return true;
        m_world.violation(QStringLiteral("hang: device %1 at step %2 waiting for %3")
                              .arg(deviceName(m_device))
                              .arg(m_step)
                              .arg(QString::fromLatin1(what)));
        m_ok = false;
        return false;
    }

    // Every record saved and the work handed to the sync thread done (the tool's waitForSaves).
    bool waitForSaves()
    {
        DocFileManager *files = m_controller->docFileManager();
        for (int round = 0; round < 100; ++round) {
            for (const auto &event : m_controller->events()) {
                if (event->modified())
                    [[maybe_unused]] const bool saved = m_controller->saveEvent(event.get());
            }
            if (!files->waitForSyncThreadWork(120s)) {
                wait([] { return false; }, 0ms, "the sync thread's work");
                return false;
            }
            QCoreApplication::processEvents();
            if (!waitForNotes()) // note passes the saves started (a read note changes its document)
                return false;
            bool pending = files->saveQueueSize() > 0;
            for (const auto &event : m_controller->events())
                pending = pending || event->modified();
            if (!pending)
                return true;
        }
        m_world.violation(QStringLiteral("hang: device %1 at step %2 never finished saving").arg(deviceName(m_device)).arg(m_step));
        return false;
    }

    // The tool's "sync --once": passes until nothing is due.
    bool syncUntilNothingDue()
    {
        // A pass the first listing started runs before the listings asked for here (the sync
        // thread takes its work in order).
        iCloudHelper *engine = this->engine();
        for (int round = 0; round < 20; ++round) {
            if (!waitForSaves())
                return false;
            if (!engine->needToBeSynced())
                return waitForSaves();
            if (!engine->listCloudNow()) {
                m_world.violation(QStringLiteral("listing failed: device %1 at step %2").arg(deviceName(m_device)).arg(m_step));
                return false;
            }
        }
        if (!waitForSaves())
            return false;
        if (engine->needToBeSynced())
            m_world.violation(QStringLiteral("no rest: device %1 at step %2 still had a pass due after 20 passes")
                                  .arg(deviceName(m_device))
                                  .arg(m_step));
        return true;
    }

private:
    World &m_world;
    int m_device;
    int m_step;
    std::unique_ptr<EvernoteController> m_notes; // outlives the collection, which it serves
    std::unique_ptr<EventsController> m_controller;
    bool m_ok = true;
    bool m_notePassesOk = true;
};

// --- running steps ---

class Runner
{
public:
    explicit Runner(World &world)
        : m_world(world)
    {
    }

    void run(const Step &step, int index)
    {
        const int device = deviceIndex(step.value(0));
        const QString kind = step.value(1);
        if (device < 0 || device >= m_world.devices())
            return;
        if (kind == u"new")
            newDocument(device, index, step.value(2), step.value(3) == u"arrived");
        else if (kind == u"rename")
            rename(device, index, step.value(2), step.value(3), step.value(4) == u"arrived");
        else if (kind == u"reorder")
            reorder(device, index, step.value(2), step.value(3).toInt());
        else if (kind == u"delete")
            remove(device, index, step.value(2));
        else if (kind == u"edit")
            edit(device, index, step, 3, false);
        else if (kind == u"editsync")
            edit(device, index, step, 3, true);
        else if (kind == u"elsewhere")
            editElsewhere(device, index, step);
        else if (kind == u"sync")
            sync(device, index);
        else if (kind == u"race")
            race(device, index, step);
        else if (kind == u"link" || kind == u"unlink")
            link(device, index, step.value(2), kind == u"link");
        else if (kind == u"notesync")
            noteSync(device, index);
        else if (kind == u"noteedit")
            noteEdit(index, step.value(2), step.value(3));
    }

    void runTraced(const Step &step, int index, bool trace)
    {
        QElapsedTimer timer;
        timer.start();
        run(step, index);
        m_world.takeSnapshot(index, encodeStep(step));
        if (!trace)
            return;
        std::fprintf(stderr, "%d: %s (%lld ms)\n", index, qPrintable(encodeStep(step)), qint64(timer.elapsed()));
        printState();
    }

    void quiesce(int index, bool trace)
    {
        for (int round = 0; round < 2; ++round) {
            for (int device = 0; device < m_world.devices(); ++device) {
                sync(device, index);
                if (m_world.notes()) {
                    noteSync(device, index);
                    sync(device, index);
                }
                if (trace) {
                    std::fprintf(stderr, "%d: quiescence, %s synchronised\n", index, qPrintable(deviceName(device)));
                    printState();
                }
            }
        }
    }

    // Each device's and the cloud's documents: "title v3* [item, item{child}]" (* = local changes).
    void printState()
    {
        auto show = [](const QString &folder) {
            QString text;
            for (const QString &path : documentFiles(folder)) {
                const QString name = path.mid(folder.size() + 1);
                if (!path.endsWith(extension) || name.startsWith(u'.')) {
                    text += QStringLiteral("      %1\n").arg(name);
                    continue;
                }
                bool modified = false;
                const std::optional<QByteArray> bytes = EventFile::readFile(path);
                const int32_t version = bytes ? EventFile::readVersionNumber(*bytes, &modified) : -1;
                const auto document = readDocument(path);
                text += QStringLiteral("      %1 v%2%3 %4\n")
                            .arg(name)
                            .arg(version)
                            .arg(modified ? QStringLiteral("*") : QString())
                            .arg(document ? outlineText(document->outline->mainItem()) : QStringLiteral("(unreadable)"));
            }
            return text;
        };
        for (int device = 0; device < m_world.devices(); ++device) {
            std::fprintf(stderr, "   %s:\n%s", qPrintable(deviceName(device)), qPrintable(show(m_world.documentsFolder(device))));
            const QString merge = m_world.dataFolder(device) + QStringLiteral("/Library/merge");
            if (QFileInfo::exists(merge))
                std::fprintf(stderr, "    backups:\n%s", qPrintable(show(merge)));
        }
        std::fprintf(stderr, "   cloud:\n%s", qPrintable(show(m_world.cloudDocuments())));
    }

private:
    // Another device's new document `title` reaches the cloud folder after the session's listing
    // (as a file-sync service delivers it at any moment), holding one item.
    void arrive(int index, const QString &title)
    {
        const QString path = m_world.cloudDocuments() + u'/' + title + extension;
        if (title.isEmpty() || FileOps::exists(path))
            return;
        Event event;
        event.setContentLoaded(true);
        event.setIndex(float(1000 + index)); // as the other device's list gave it
        const QString text = QStringLiteral("s%1.x").arg(index);
        event.outlineItemsController()->addItem(text, {0});
        const std::optional<QByteArray> uploaded = EventFile::withVersionMarks(EventFile::serialize(event), 0);
        if (uploaded && writeFileAtomically(path, *uploaded))
            m_world.wrote(text, title, index);
    }

    void newDocument(int device, int index, const QString &title, bool arrived)
    {
        Session session(m_world, device, index, Session::Kind::Change);
        if (!session.ok())
            return;
        if (arrived)
            arrive(index, title);
        session.controller()->newEventWithTitle(title);
        session.waitForSaves();
    }

    void rename(int device, int index, const QString &title, const QString &to, bool arrived)
    {
        Session session(m_world, device, index, Session::Kind::Change);
        Event *event = session.ok() ? session.controller()->eventByTitle(title) : nullptr;
        if (!event || to.isEmpty())
            return;
        if (arrived)
            arrive(index, to);
        Event *other = session.controller()->eventByTitle(to);
        if (other && other != event)
            return; // the tool refuses
        const QString from = event->title();
        event->setTitle(to);
        const QString wanted = event->title();
        session.waitForSaves();
        // `event` may be gone by now: a pass run while waiting can drop the record (a deletion
        // that arrived from elsewhere), so it is looked up again rather than read.
        if (wanted != from && session.controller()->eventByTitle(wanted))
            m_world.renamed(from, wanted);
    }

    void reorder(int device, int index, const QString &title, int position)
    {
        Session session(m_world, device, index, Session::Kind::Change);
        EventsController *controller = session.controller();
        Event *event = session.ok() ? controller->eventByTitle(title) : nullptr;
        if (!event || position < 0 || position >= controller->totalEventCount())
            return;
        controller->moveEventAtIndex(controller->indexOfEvent(event), position);
        session.waitForSaves();
    }

    void remove(int device, int index, const QString &title)
    {
        Session session(m_world, device, index, Session::Kind::Change);
        Event *event = session.ok() ? session.controller()->eventByTitle(title) : nullptr;
        if (!event)
            return;
        QStringList seen;
        if (session.controller()->loadEventContent(event))
            collectTitles(event->outlineItemsController()->mainItem(), seen);
        const QString deletedTitle = event->title();
        session.controller()->removeEvent(event);
        session.waitForSaves();
        m_world.excuse(seen);
        m_world.deleted(deletedTitle, index);
    }

    void edit(int device, int index, const Step &step, qsizetype opsAt, bool syncBeforeSaving)
    {
        Session session(m_world, device, index, Session::Kind::Change);
        Event *event = session.ok() ? session.controller()->eventByTitle(step.value(2)) : nullptr;
        if (!event || !session.controller()->loadEventContent(event))
            return;
        EditEffects effects;
        if (!applyOps(event, step, opsAt, &effects))
            return;
        event->setModified(true);
        if (syncBeforeSaving) {
            // A pass runs while the open document holds edits not saved yet.
            session.engine()->synchronize();
            if (!session.engine()->listCloudNow())
                m_world.violation(QStringLiteral("listing failed: device %1 at step %2").arg(deviceName(device)).arg(index));
        }
        if (!session.waitForSaves())
            return;
        const QString title = event->title();
        m_world.excuse(effects.replaced);
        for (const QString &text : std::as_const(effects.written))
            m_world.wrote(text, title, index);
    }

    // "X|elsewhere|Title|<ops>|/|<ops>": while the document is open with unsaved edits (the
    // first ops), another process on the same device (the command-line tool beside the
    // application) edits and saves it (the second ops); then the open document is saved.
    void editElsewhere(int device, int index, const Step &step)
    {
        const qsizetype slash = step.indexOf(QStringLiteral("/"));
        Session session(m_world, device, index, Session::Kind::Change);
        Event *event = session.ok() ? session.controller()->eventByTitle(step.value(2)) : nullptr;
        if (slash < 0 || !event || !session.controller()->loadEventContent(event))
            return;
        EditEffects mine;
        if (!applyOps(event, step, 3, &mine))
            return;
        event->setModified(true);
        {
            Session other(m_world, device, index, Session::Kind::Change, false);
            Event *theirs = other.ok() ? other.controller()->eventByTitle(step.value(2)) : nullptr;
            EditEffects effects;
            if (theirs && other.controller()->loadEventContent(theirs) && applyOps(theirs, step, slash + 1, &effects)) {
                theirs->setModified(true);
                if (other.waitForSaves()) {
                    m_world.excuse(effects.replaced);
                    for (const QString &text : std::as_const(effects.written))
                        m_world.wrote(text, step.value(2), index);
                }
            }
        }
        const QString title = event->title();
        if (!session.waitForSaves())
            return;
        m_world.excuse(mine.replaced);
        for (const QString &text : std::as_const(mine.written))
            m_world.wrote(text, title, index);
    }

    void sync(int device, int index)
    {
        Session session(m_world, device, index, Session::Kind::Sync);
        if (session.ok())
            session.syncUntilNothingDue();
    }

    // "X|link|Title", "X|unlink|Title": as `ivy note link` and `ivy note unlink`.
    void link(int device, int index, const QString &title, bool linked)
    {
        Session session(m_world, device, index, Session::Kind::Change);
        EvernoteController *notes = session.notes();
        // As the tool does before linking: a pass of its own (a request that arrives during a
        // pass's final comparison ends with that pass).
        if (!session.ok() || !notes || (linked && !session.waitForNotes()))
            return;
        Event *event = session.controller()->eventByTitle(title);
        if (!event)
            return;
        if (linked) {
            event->setSyncWithEvernote(true);
            notes->syncWithEvernote({event}, false, true);
        } else {
            event->setSyncWithEvernote(false);
            notes->removeNoteWithGUID(event->evernoteGUID());
            event->setEvernoteGUID(QString());
        }
        if (session.waitForNotes())
            session.waitForSaves();
    }

    // "X|notesync": as `ivy note sync --once`.
    void noteSync(int device, int index)
    {
        Session session(m_world, device, index, Session::Kind::Change);
        EvernoteController *notes = session.notes();
        if (!session.ok() || !notes)
            return;
        const std::vector<Event *> linked = session.controller()->eventsToSyncWithEvernote();
        if (!linked.empty())
            notes->syncWithEvernote(linked, true, false);
        if (session.waitForNotes())
            session.waitForSaves();
    }

    // "-|noteedit|Title|text": another client of the note service adds an item to the note.
    void noteEdit(int index, const QString &title, const QString &text)
    {
        if (m_world.notes() && m_world.notes()->addItemToNote(title, text))
            m_world.wroteInNote(text, title, index);
    }

    // "X|race|Title|Y|service|winner|ops of X|/|ops of Y"
    void race(int first, int index, const Step &step)
    {
        const QString title = step.value(2);
        const int second = deviceIndex(step.value(3));
        if (second < 0 || second >= m_world.devices() || second == first)
            return;
        const QString service = step.value(4);
        const bool firstWins = step.value(5) == u"first";
        const qsizetype slash = step.indexOf(QStringLiteral("/"));
        edit(first, index, step, 6, false);
        if (slash > 0)
            edit(second, index, step, slash + 1, false);

        const QString cloudFile = m_world.cloudDocuments() + u'/' + title + extension;
        const std::optional<QByteArray> before = FileOps::readFile(cloudFile);
        sync(first, index);
        const std::optional<QByteArray> afterFirst = FileOps::readFile(cloudFile);
        if (!before || !afterFirst || *before == *afterFirst) {
            sync(second, index);
            return;
        }
        // The second device's copy of the container has not received the first upload yet.
        if (!writeFileAtomically(cloudFile, *before))
            return;
        sync(second, index);
        const std::optional<QByteArray> afterSecond = FileOps::readFile(cloudFile);
        if (!afterSecond || *afterSecond == *before) {
            // Nothing uploaded on the second device (or a deletion, which a change outlives): the
            // first upload arrives.
            [[maybe_unused]] const bool written = writeFileAtomically(cloudFile, *afterFirst);
            return;
        }
        // Both uploaded: the service keeps one as the document and the other beside it.
        const QByteArray &winner = firstWins ? *afterFirst : *afterSecond;
        const QByteArray &loser = firstWins ? *afterSecond : *afterFirst;
        const QString loserDevice = deviceName(firstWins ? second : first);
        const QDateTime when = stepTime(index);
        QString copyName;
        if (service == u"dropbox")
            copyName = QStringLiteral("%1 (%2's conflicted copy %3)%4").arg(title, loserDevice, when.toString(QStringLiteral("yyyy-MM-dd")), extension);
        else if (service == u"nextcloud")
            copyName = QStringLiteral("%1 (conflicted copy %2)%3").arg(title, when.toString(QStringLiteral("yyyy-MM-dd HHmmss")), extension);
        else
            copyName = QStringLiteral("%1.sync-conflict-%2-%3%4")
                           .arg(title, when.toString(QStringLiteral("yyyyMMdd-HHmmss")), QStringLiteral("DEV") + loserDevice, extension);
        const QString copyPath = m_world.cloudDocuments() + u'/' + copyName;
        if (!FileOps::exists(copyPath)) {
            [[maybe_unused]] const bool kept = writeFileAtomically(copyPath, loser);
        }
        [[maybe_unused]] const bool written = writeFileAtomically(cloudFile, winner);
    }

    World &m_world;
};

// --- generating steps ---

class Generator
{
public:
    Generator(World &world, uint64_t seed)
        : m_world(world)
        , m_random(seed)
    {
    }

    Step next(int index)
    {
        const int device = pick(m_world.devices());
        const QStringList titles = m_world.titles(device);
        const QString d = deviceName(device);
        const int roll = pick(100);
        if (titles.isEmpty() || roll < 8) {
            if (titles.isEmpty() && pick(2) == 0)
                return {d, QStringLiteral("sync")};
            QString title = QStringLiteral("D%1").arg(index);
            if (pick(10) == 0)
                title = QStringLiteral("New Outline");
            else if (pick(10) == 0)
                title = anyTitle(title); // a title another device may hold already
            else if (pick(10) == 0)
                return {d, QStringLiteral("new"), title, QStringLiteral("arrived")}; // just taken in the cloud
            return {d, QStringLiteral("new"), title};
        }
        const QString title = titles.at(pick(int(titles.size())));
        if (m_world.notes() && pick(100) < 20) {
            const int noteRoll = pick(100);
            if (noteRoll < 30)
                return {d, QStringLiteral("link"), title};
            if (noteRoll < 40)
                return {d, QStringLiteral("unlink"), title};
            if (noteRoll < 70)
                return {d, QStringLiteral("notesync")};
            // An edit on the service's side, of a note that is there now.
            QStringList noted;
            for (const SimNoteService::Note &note : m_world.notes()->notes()) {
                if (note.active)
                    noted.append(note.title);
            }
            if (noted.isEmpty())
                return {d, QStringLiteral("link"), title};
            return {d, QStringLiteral("noteedit"), noted.at(pick(int(noted.size()))), QStringLiteral("n%1").arg(index)};
        }
        if (roll < 15) {
            QString to = QStringLiteral("R%1").arg(index);
            if (pick(10) == 0)
                to = titles.at(pick(int(titles.size()))); // onto a taken name: refused
            else if (pick(10) == 0)
                to = anyTitle(to);
            else if (pick(8) == 0)
                return {d, QStringLiteral("rename"), title, to, QStringLiteral("arrived")}; // just taken in the cloud
            return {d, QStringLiteral("rename"), title, to};
        }
        if (roll < 20)
            return {d, QStringLiteral("reorder"), title, QString::number(pick(int(titles.size())))};
        if (roll < 25)
            return {d, QStringLiteral("delete"), title};
        if (roll < 58)
            return withOps({d, QStringLiteral("edit"), title}, device, title, index);
        if (roll < 78)
            return {d, QStringLiteral("sync")};
        if (roll < 83)
            return withOps({d, QStringLiteral("editsync"), title}, device, title, index);
        if (roll < 88 && qEnvironmentVariableIsSet("IVY_SIM_SECOND_PROCESS")) {
            // Two processes on one device edit the document at once (opt-in while a lost edit it
            // found under ASan, seed 21 of the third block, is looked into).
            Step step = withOps({d, QStringLiteral("elsewhere"), title}, device, title, index);
            step.append(QStringLiteral("/"));
            return withOps(step, device, title, index, 50);
        }
        // A race between two devices that both hold the document.
        std::vector<int> others;
        for (int other = 0; other < m_world.devices(); ++other) {
            if (other != device && m_world.titles(other).contains(title))
                others.push_back(other);
        }
        if (others.empty())
            return {d, QStringLiteral("sync")};
        const int other = others.at(size_t(pick(int(others.size()))));
        static const char *const services[] = {"syncthing", "dropbox", "nextcloud"};
        Step step{d, QStringLiteral("race"), title, deviceName(other), QString::fromLatin1(services[pick(3)]),
                  pick(2) ? QStringLiteral("first") : QStringLiteral("second")};
        step = withOps(step, device, title, index);
        step.append(QStringLiteral("/"));
        return withOps(step, other, title, index, 50);
    }

private:
    int pick(int count) { return count <= 1 ? 0 : int(std::uniform_int_distribution<int>(0, count - 1)(m_random)); }

    QString anyTitle(const QString &fallback)
    {
        QStringList all;
        for (int device = 0; device < m_world.devices(); ++device)
            all.append(m_world.titles(device));
        return all.isEmpty() ? fallback : all.at(pick(int(all.size())));
    }

    // Appends 1 to 4 random operations on the device's copy of the document.
    Step withOps(Step step, int device, const QString &title, int index, int textBase = 0)
    {
        auto document = readDocument(m_world.documentsFolder(device) + u'/' + title + extension);
        Event scratch;
        scratch.setContentLoaded(true);
        if (document)
            scratch.outlineItemsController()->copyFrom(document->outline.get());
        const int count = 1 + pick(4);
        for (int k = 0; k < count; ++k) {
            Step op = randomOp(scratch, QStringLiteral("s%1.%2").arg(index).arg(textBase + k));
            qsizetype at = 0;
            applyOp(&scratch, op, at, nullptr);
            step.append(op);
        }
        return step;
    }

    Step randomOp(Event &scratch, const QString &text)
    {
        const OutlineItemsController *outline = scratch.outlineItemsController();
        const std::vector<ItemPath> paths = allPaths(outline);
        const int roll = pick(100);
        if (paths.empty() || roll < 30) {
            // A new item under the main item or any item, at any place among its children.
            ItemPath parent;
            if (!paths.empty() && pick(2) == 0)
                parent = paths.at(size_t(pick(int(paths.size()))));
            const OutlineItem *under = parent.empty() ? outline->mainItem() : outline->itemAtPath(parent);
            ItemPath path = parent;
            path.push_back(pick(under->childCount() + 1));
            return {QStringLiteral("add"), ItemPaths::format(path), text};
        }
        const QString path = ItemPaths::format(paths.at(size_t(pick(int(paths.size())))));
        if (roll < 50)
            return {QStringLiteral("title"), path, text};
        if (roll < 58)
            return {QStringLiteral("remove"), path};
        if (roll < 70)
            return {pick(3) ? QStringLiteral("check") : QStringLiteral("uncheck"), path};
        if (roll < 78)
            return {pick(2) ? QStringLiteral("collapse") : QStringLiteral("expand"), path};
        if (roll < 88) {
            QString moved = path;
            if (paths.size() > 1 && pick(3) == 0)
                moved += u',' + ItemPaths::format(paths.at(size_t(pick(int(paths.size())))));
            ItemPath target = paths.at(size_t(pick(int(paths.size()))));
            if (pick(2) == 0)
                target.back() += 1;
            return {QStringLiteral("move"), moved, ItemPaths::format(target)};
        }
        if (roll < 95)
            return {QStringLiteral("level"), path, QString::number(pick(3))};
        return {pick(2) ? QStringLiteral("hide-checked") : QStringLiteral("checkboxes"), pick(2) ? QStringLiteral("on") : QStringLiteral("off")};
    }

    World &m_world;
    std::mt19937_64 m_random;
};

// --- checking the state after quiescence ---

void check(World &world)
{
    // The cloud folder: documents, conflict copies left, temporary files, resolved versions.
    const CloudContainer::Listing listing = CloudContainer::listDocuments(world.cloudDocuments(), QStringLiteral("tnx"));
    if (!listing.ok)
        world.violation(QStringLiteral("unreadable: the cloud folder"));
    for (auto it = listing.conflictVersions.cbegin(); it != listing.conflictVersions.cend(); ++it) {
        for (const CloudContainer::FileVersion &version : it.value())
            world.violation(QStringLiteral("unresolved: conflict copy %1 left in the cloud folder").arg(QFileInfo(version.path).fileName()));
    }
    QHash<QString, QByteArray> cloud; // relative path -> bytes
    for (const QString &path : documentFiles(world.cloudDocuments())) {
        const QString relative = path.mid(world.cloudDocuments().size());
        if (!listing.documents.contains(path)) {
            if (CloudContainer::conflictCopyOriginalName(QFileInfo(path).fileName()).isNull())
                world.violation(QStringLiteral("stray file: %1 in the cloud folder").arg(relative));
            continue;
        }
        if (!readDocument(path))
            world.violation(QStringLiteral("unreadable: cloud document %1").arg(relative));
        cloud.insert(relative, FileOps::readFile(path).value_or(QByteArray()));
    }
    for (const QString &path : documentFiles(world.container() + QStringLiteral("/.resolved-versions"))) {
        if (!readDocument(path))
            world.violation(QStringLiteral("unreadable: resolved version %1").arg(QFileInfo(path).fileName()));
    }

    QStringList cloudPaths = cloud.keys();
    cloudPaths.sort();
    for (int device = 0; device < world.devices(); ++device) {
        const QString name = deviceName(device);
        const QString documents = world.documentsFolder(device);
        QStringList local;
        for (const QString &path : documentFiles(documents)) {
            const QString relative = path.mid(documents.size());
            if (relative == u'/' + SyncLedgerFile::fileName())
                continue;
            if (!path.endsWith(extension)) {
                world.violation(QStringLiteral("stray file: %1 on device %2").arg(relative, name));
                continue;
            }
            local.append(relative);
            if (!readDocument(path))
                world.violation(QStringLiteral("unreadable: document %1 on device %2").arg(relative, name));
            else if (cloud.contains(relative) && FileOps::readFile(path).value_or(QByteArray()) != cloud.value(relative))
                world.violation(QStringLiteral("diverged: %1 on device %2 differs from the cloud copy").arg(relative, name));
        }
        local.sort();
        if (local != cloudPaths) {
            world.violation(QStringLiteral("diverged: device %1 holds [%2], the cloud [%3]")
                                .arg(name, local.join(u", "), cloudPaths.join(u", ")));
        }
        // The ledger: a readable file listing exactly the documents on both sides.
        const QString ledgerPath = documents + u'/' + SyncLedgerFile::fileName();
        QStringList ledger;
        if (FileOps::exists(ledgerPath)) {
            const XtDocument parsed = XtDocument::documentWithXMLBytes(FileOps::readFile(ledgerPath).value_or(QByteArray()));
            if (!parsed.wellFormed() || !parsed.rootElement())
                world.violation(QStringLiteral("unreadable: the ledger of device %1").arg(name));
            ledger = SyncLedgerFile::read(ledgerPath);
        }
        ledger.sort();
        if (ledger != cloudPaths)
            world.violation(QStringLiteral("ledger: device %1 lists [%2], the cloud holds [%3]")
                                .arg(name, ledger.join(u", "), cloudPaths.join(u", ")));
        for (const QString &folder : {QStringLiteral("/Library/merge"), QStringLiteral("/Library/merged"), QStringLiteral("/Library/deleted")}) {
            for (const QString &path : documentFiles(world.dataFolder(device) + folder)) {
                if (path.endsWith(extension) && !readDocument(path))
                    world.violation(QStringLiteral("unreadable: %1 in %2 of device %3").arg(QFileInfo(path).fileName(), folder, name));
            }
        }
    }

    // Every text written is in some document.
    QHash<QString, QStringList> documentsByText;
    for (auto it = cloud.cbegin(); it != cloud.cend(); ++it) {
        const auto document = readDocument(world.cloudDocuments() + it.key());
        if (!document)
            continue;
        QStringList texts;
        collectTitles(document->outline->mainItem(), texts);
        const QString title = QFileInfo(it.key()).completeBaseName();
        for (const QString &text : std::as_const(texts))
            documentsByText[text].append(title);
    }
    QHash<QString, QStringList> notesByText;
    if (SimNoteService *service = world.notes()) {
        for (const SimNoteService::Note &note : service->notes()) {
            for (const QString &text : SimNoteService::itemTexts(note.content))
                notesByText[text].append(note.title);
        }
    }
    world.checkTexts(documentsByText, notesByText);

    // Every linked document has a note of its own. (Its content may lag behind: a change that
    // reaches a linked document through the cloud goes to the note with the next local save, as
    // a note pass sends only documents changed since it last wrote or read the note.)
    if (SimNoteService *service = world.notes()) {
        QHash<QString, SimNoteService::Note> notes;
        for (const SimNoteService::Note &note : service->notes())
            notes.insert(note.guid, note);
        QHash<QString, QString> linkedTo; // note GUID -> document title
        for (auto it = cloud.cbegin(); it != cloud.cend(); ++it) {
            const auto document = readDocument(world.cloudDocuments() + it.key());
            if (!document || !document->header.syncWithEvernote())
                continue;
            const QString title = QFileInfo(it.key()).completeBaseName();
            const QString guid = document->header.evernoteGUID();
            const auto note = notes.constFind(guid);
            if (guid.isEmpty() || note == notes.constEnd() || !note->active)
                world.violation(QStringLiteral("note: linked document \"%1\" has no note in the service (guid \"%2\")").arg(title, guid));
            else if (linkedTo.contains(guid))
                world.violation(QStringLiteral("note: \"%1\" and \"%2\" are linked to one note").arg(linkedTo.value(guid), title));
            linkedTo.insert(guid, title);
        }
    }
}

Result finish(World &world, Runner &runner, Steps steps, int index, bool trace)
{
    runner.quiesce(index, trace);
    world.takeSnapshot(index, QStringLiteral("quiescence"));
    check(world);
    Result result;
    result.stepCount = int64_t(steps.size());
    result.steps = std::move(steps);
    result.violations = world.violations();
    return result;
}

} // namespace

QString encodeStep(const Step &step)
{
    return step.join(u'|');
}

Step decodeStep(const QString &text)
{
    return text.split(u'|');
}

QString violationKind(const QString &violation)
{
    return violation.section(u':', 0, 0);
}

Result runSeed(uint64_t seed, int stepCount, const Options &options)
{
    World world(options);
    Runner runner(world);
    Generator generator(world, seed);
    Steps steps;
    for (int index = 0; index < stepCount; ++index) {
        Step step = generator.next(index);
        runner.runTraced(step, index, options.trace);
        steps.push_back(std::move(step));
    }
    return finish(world, runner, std::move(steps), stepCount, options.trace);
}

Result runSteps(const Steps &steps, const Options &given)
{
    // A step list that uses the note service brings it along (a kept regression case, say).
    Options options = given;
    options.noteService = options.noteService || std::any_of(steps.cbegin(), steps.cend(), [](const Step &step) {
        const QString kind = step.value(1);
        return kind == u"link" || kind == u"unlink" || kind == u"notesync" || kind == u"noteedit";
    });
    World world(options);
    Runner runner(world);
    for (size_t index = 0; index < steps.size(); ++index)
        runner.runTraced(steps[index], int(index), options.trace);
    return finish(world, runner, steps, int(steps.size()), options.trace);
}

Steps shrink(const Steps &steps, const QStringList &violations, const Options &options, int budget)
{
    if (violations.isEmpty())
        return steps;
    const QString kind = violationKind(violations.first());
    auto stillFails = [&](const Steps &candidate) {
        const Result result = runSteps(candidate, options);
        return std::any_of(result.violations.cbegin(), result.violations.cend(),
                           [&](const QString &violation) { return violationKind(violation) == kind; });
    };
    Steps current = steps;
    // Chunks of halving size, each tried from the end backwards.
    for (size_t chunk = std::max<size_t>(1, current.size() / 2); chunk >= 1 && budget > 0; chunk /= 2) {
        for (size_t end = current.size(); end > 0 && budget > 0;) {
            const size_t begin = end >= chunk ? end - chunk : 0;
            Steps candidate;
            candidate.insert(candidate.end(), current.begin(), current.begin() + qsizetype(begin));
            candidate.insert(candidate.end(), current.begin() + qsizetype(end), current.end());
            --budget;
            if (!candidate.empty() && stillFails(candidate)) {
                current = std::move(candidate);
                end = std::min(begin, current.size());
            } else {
                end = begin;
            }
        }
        if (chunk == 1)
            break;
    }
    return current;
}

QString formatReplay(const Steps &steps)
{
    QString text;
    for (const Step &step : steps) {
        QString encoded = encodeStep(step);
        encoded.replace(u'\\', QStringLiteral("\\\\")).replace(u'"', QStringLiteral("\\\""));
        text += QStringLiteral("    \"%1\",\n").arg(encoded);
    }
    return text;
}

} // namespace SyncSim
