/*
 * Runs the ivy command-line tool. run consumes leading --data/--cloud options, looks the command
 * up in a static table of names, member functions and help texts, runs it, and then stops any
 * collection it opened. Reading commands call openCollection to build an EventsController and load
 * the document list. Changing commands also lock the document through lockDocument, which reloads
 * it from disk, then change it and finish with waitForSaves. waitForSaves repeats saving and
 * waiting until nothing is modified or queued. The note-service helper is created lazily by
 * notes() and is created before the collection, so saves of linked documents reach it. Errors go
 * to stderr through fail, which also returns the exit status.
 */
#include "IvyTool.h"

#include "IvyNoteCommands.h"

#include "cloud/iCloudHelper.h"
#include "collection/AlertPresenter.h"
#include "collection/DocFileManager.h"
#include "collection/EventsController.h"
#include "exchange/OPMLController.h"
#include "model/ItemPath.h"
#include "model/OutlineItem.h"
#include "model/OutlineItemsController.h"
#include "platform/FileOps.h"
#include "noteservice/ViewableContentFormatter.h"
#include "platform/CloudContainer.h"
#include "platform/Paths.h"
#include "platform/ProcessLock.h"
#include "platform/UserDefaults.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/EventsArch.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <limits>
#include <optional>

namespace {

// The exit statuses listed in the help text: success, usage error, and everything else that fails.
enum Status { Ok = 0, Usage = 1, Failed = 2 };

// Writes the UTF-8 bytes with no newline added; callers append their own.
void out(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

void outBytes(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// Adds the "ivy: " prefix and the newline, then returns status, so callers can write return
// fail(...).
int fail(int status, const QString &message)
{
    const QByteArray bytes = (QStringLiteral("ivy: ") + message + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    return status;
}

const char *const generalHelp =
    "usage: ivy [--data DIR] [--cloud DIR] COMMAND ...\n"
    "\n"
    "Keeps, edits and synchronises outline documents from the shell.\n"
    "  --data DIR    the device's data folder: Documents, Library, settings.ini\n"
    "                (default $IVYNOTES_DATA or $XDG_DATA_HOME/ivynotes)\n"
    "  --cloud DIR   the cloud container, a folder kept in step across machines by a file-sync\n"
    "                service (its Documents subfolder holds the synchronised documents)\n"
    "\n"
    "commands:\n"
    "  list [--json]                           titles in list order\n"
    "  new [TITLE]                             make a document; prints the title it got\n"
    "  show TITLE [--format text|xml|opml|enml]\n"
    "  import FILE.opml                        prints the new document's title\n"
    "  export TITLE --format opml|text [-o FILE]\n"
    "  rename TITLE NEW\n"
    "  delete TITLE\n"
    "  reorder TITLE POSITION                  0 is the top of the list\n"
    "  edit TITLE OP [OP ...]                  change items (see ivy edit --help)\n"
    "  sync --once | --watch                   run the cloud synchroniser\n"
    "  note login | logout | link TITLE | unlink TITLE | sync --once\n"
    "                                          the note service (linked documents as notes)\n"
    "  config [KEY [VALUE]]                    show all settings, one, or set one\n"
    "\n"
    "Item paths are dot-separated child indexes (0.2.1). Exit status: 0 success, 1 usage,\n"
    "2 not found, refused or failed. ivy COMMAND --help explains a command.\n";


// Only the exact lowercase words count; "On" or "1" give nullopt, which setSwitch reports as a
// usage error.
std::optional<bool> parseSwitch(const QString &text)
{
    if (text == QStringLiteral("on"))
        return true;
    if (text == QStringLiteral("off"))
        return false;
    return std::nullopt;
}

// Atomic because the signal handler sets it while the event-loop condition in cmdSync --watch
// reads it.
std::atomic<bool> stopRequested = false;

void requestStop(int)
{
    stopRequested = true;
}

} // namespace

// Turns the collection's alerts into stderr lines and counts them; cmdRename compares the count
// before and after to catch a refusal that was only reported as an alert.
class CliAlerts final : public AlertPresenter
{
public:
    int shown = 0;
    void showAlert(const QString &, const QString &message, const QString &) override
    {
        ++shown;
        fail(Failed, message);
    }
};

IvyTool::IvyTool()
    : m_alerts(std::make_unique<CliAlerts>())
{
}

IvyTool::~IvyTool()
{
    // Stops synchronisation if a collection is still open when the tool goes away; run normally
    // resets m_controller itself.
    if (m_controller)
        m_controller->terminateSynchronization();
}

bool IvyTool::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    // Returns false when the timeout passes before condition becomes true.
    return DocFileManager::runEventLoopUntil(condition, std::chrono::milliseconds(timeoutMs));
}

int IvyTool::run(const QStringList &arguments)
{
    qsizetype at = 0;
    // Only options before the command are handled here; each one consumes itself and its folder.
    // For "--data /x list", at ends at 2 and the command is "list".
    while (at < arguments.size() && arguments[at].startsWith(QStringLiteral("--"))) {
        const QString option = arguments[at];
        if (option == QStringLiteral("--help")) {
            out(QString::fromUtf8(generalHelp));
            return Ok;
        }
        if ((option != QStringLiteral("--data") && option != QStringLiteral("--cloud")) || at + 1 >= arguments.size())
            return fail(Usage, QStringLiteral("unknown option or missing folder: %1 (see ivy --help)").arg(option));
        // A relative folder is resolved against the working directory and created if absent.
        const QString folder = QDir(arguments[at + 1]).absolutePath();
        if (!QDir().mkpath(folder))
            return fail(Failed, QStringLiteral("cannot use the folder %1").arg(folder));
        if (option == QStringLiteral("--data"))
            Paths::setDataDirectory(folder);
        else
            CloudContainer::setContainerOverride(folder);
        at += 2;
    }
    // With no command, the general help goes to stderr and the status is a usage error.
    if (at >= arguments.size()) {
        std::fputs(generalHelp, stderr);
        return Usage;
    }
    const QString command = arguments[at];
    const QStringList args = arguments.mid(at + 1);
    // --help or -h anywhere in the command's arguments wins over everything else; "ivy edit Foo
    // add 0 -h" prints the edit help and changes nothing.
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        const Command *known = findCommand(command);
        if (!known)
            return fail(Usage, QStringLiteral("unknown command: %1 (see ivy --help)").arg(command));
        out(QString::fromUtf8(known->help));
        return Ok;
    }
    const Command *known = findCommand(command);
    const int status = known ? (this->*known->run)(args)
                             : fail(Usage, QStringLiteral("unknown command: %1 (see ivy --help)").arg(command));
    // The collection is stopped and released here, so its synchronisation ends before run returns
    // whatever the command did.
    if (m_controller) {
        m_controller->terminateSynchronization();
        m_controller.reset();
    }
    return status;
}

const IvyTool::Command *IvyTool::findCommand(const QString &name)
{
    // Every command once: its name, what runs it and its --help text.
    static const Command commands[] = {
        {u"list", &IvyTool::cmdList,
         "usage: ivy list [--json]\nOne title per line, in list order (top first). --json prints an array of\n"
         "objects with title, index, version, modified (the file's local-change mark) and file.\n"},
        {u"new", &IvyTool::cmdNew,
         "usage: ivy new [TITLE]\nMakes a document (default title \"New Outline\"). A title that is taken gets\n"
         "\" 1\", \" 2\", ...; prints the title the document got. A title is a file name: at most 200 bytes\n"
         "of UTF-8 (refused, status 2, when longer).\n"},
        {u"show", &IvyTool::cmdShow,
         "usage: ivy show TITLE [--format text|xml|opml|enml]\nPrints the document: text (indented, default),\n"
         "xml (exactly the stored file format), opml, or enml (a linked note's body).\n"},
        {u"import", &IvyTool::cmdImport,
         "usage: ivy import FILE.opml\nMakes a new document from an OPML file; prints its title (the file's title,\n"
         "shortened to 200 bytes of UTF-8 when longer).\n"},
        {u"export", &IvyTool::cmdExport,
         "usage: ivy export TITLE --format opml|text [-o FILE]\nWrites the document as OPML or indented text to\n"
         "standard output or FILE.\n"},
        {u"rename", &IvyTool::cmdRename,
         "usage: ivy rename TITLE NEW\nRenames the document and its file; refused (status 2) when a document\n"
         "named NEW exists or NEW is longer than 200 bytes of UTF-8. A change of letter case alone keeps the\n"
         "file name.\n"},
        {u"delete", &IvyTool::cmdDelete,
         "usage: ivy delete TITLE\nDeletes the document; with a cloud the deletion reaches the other machines at\n"
         "their next synchronisation.\n"},
        {u"reorder", &IvyTool::cmdReorder,
         "usage: ivy reorder TITLE POSITION\nMoves the document to POSITION in the list (0 = top).\n"},
        {u"edit", &IvyTool::cmdEdit,
         "usage: ivy edit TITLE OP [OP ...]\nOperations, applied in order, saved once at the end:\n"
            "  add PATH TEXT            insert a new item at PATH (e.g. 0 = first top-level item)\n"
            "  title PATH TEXT          set an item's title\n"
            "  remove PATH              remove an item with its children\n"
            "  check PATH | uncheck PATH\n"
            "  collapse PATH | expand PATH\n"
            "  move PATH[,PATH...] PATH move items to a new place\n"
            "  level PATH[,PATH...] LEVEL  move items to a level (0 = top level)\n"
            "  hide-checked on|off      hide checked items\n"
            "  checkboxes on|off        show check boxes\n"
            "Paths are dot-separated child indexes counted from 0.\n"},
        {u"sync", &IvyTool::cmdSync,
         "usage: ivy sync --once | --watch\n--once: synchronise with the cloud container until nothing is due,\n"
         "then exit. --watch: keep synchronising (every 10 s) until interrupted.\n"},
        {u"note", &IvyTool::cmdNote,
         "usage: ivy note login | logout | link TITLE | unlink TITLE | sync --once\n"
         "The note service (settings note_service_host, note_service_consumer_key,\n"
         "note_service_consumer_secret, note_service_ca_file):\n"
         "  login         prints (and on a desktop opens) the authorisation address, then waits for the callback URL\n"
         "                (from the browser through the en-<key> scheme handler, or pasted on stdin)\n"
         "  logout        forgets the credentials (keychain and settings)\n"
         "  link TITLE    keeps the document as a note in the notebook \"Ivy Notes\" and writes it now\n"
         "  unlink TITLE  stops that; the note is deleted in the service\n"
         "  sync --once   one pass over every linked document; waits for every answer\n"},
        {u"config", &IvyTool::cmdConfig,
         "usage: ivy config [KEY [VALUE]]\nShows all settings, one, or sets one; e.g. cloud_container DIR,\n"
         "icloud_enabled true|false.\n"},
    };
    // Linear, exact and case-sensitive match on the name; an unknown name gives nullptr.
    for (const Command &command : commands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}


bool IvyTool::openCollection(bool changing)
{
    notes(); // installed first: the collection hands it the linked documents it saves
    m_controller = std::make_unique<EventsController>();
    DocFileManager *files = m_controller->docFileManager();
    files->setAlertPresenter(m_alerts.get());
    // Only changing commands wait for the cloud engine's first listing, and only when the cloud is
    // both available and enabled.
    if (changing && iCloudHelper::cloudAvailable() && iCloudHelper::cloudEnabled()) {
        // Saving keeps the backup of the last synchronised state only for files the engine
        // knows to be synchronised, which it knows after its first validated listing.
        iCloudHelper *engine = files->cloudHelper();
        // Waits at most 60 s for that listing.
        if (!waitUntil([engine] { return engine->validatedListingCount() > 0; }, 60000)) {
            fail(Failed, QStringLiteral("the cloud container could not be listed"));
            return false;
        }
    }
    [[maybe_unused]] const bool allRead = m_controller->loadEvents(); // unreadable files are left out
    return true;
}

int IvyTool::waitForSaves()
{
    DocFileManager *files = m_controller->docFileManager();
    // Up to 100 rounds. Each round saves modified documents, waits up to 10 minutes for the sync
    // thread, handles posted events and waits for note passes. A reload or a note read can mark a
    // document modified again, which is why this repeats.
    constexpr int rounds = 100;
    for (int round = 0; round < rounds; ++round) {
        for (const auto &event : m_controller->events()) {
            if (event->modified())
                [[maybe_unused]] const bool saved = m_controller->saveEvent(event.get());
        }
        files->waitForSyncThreadWork(std::chrono::minutes(10));
        QCoreApplication::processEvents(); // reloads posted to the main thread
        if (m_notes)
            m_notes->waitUntilIdle(); // note passes the saves started (a read note changes its document)
        const QHash<QString, QString> failures = files->saveFailures();
        if (!failures.isEmpty()) {
            // Trying again would fail alike; the edit is not on disk, and saying so is the point.
            for (auto failure = failures.cbegin(); failure != failures.cend(); ++failure)
                fail(Failed, QStringLiteral("cannot save \"%1\": %2").arg(failure.key(), failure.value()));
            return Failed;
        }
        // A round succeeds only when the save queue is empty and no document is still modified.
        QStringList pending;
        if (files->saveQueueSize() > 0)
            pending << QStringLiteral("copies in the save queue");
        for (const auto &event : m_controller->events()) {
            if (event->modified())
                pending << QStringLiteral("\"%1\"").arg(event->title());
        }
        if (pending.isEmpty())
            return Ok;
        // On the last round anything still pending is named, e.g. gave up waiting for the saves of
        // copies in the save queue, "Foo".
        if (round == rounds - 1)
            return fail(Failed, QStringLiteral("gave up waiting for the saves of %1").arg(pending.join(QStringLiteral(", "))));
    }
    return Ok;
}

int IvyTool::lockDocument(Event *event)
{
    const QString title = event->title();
    // The lock file is derived from the document's file path, so two ivy processes changing the
    // same document exclude each other; the lock stays held in m_documentLock for the rest of the
    // command.
    m_documentLock = std::make_unique<ProcessLock>(ProcessLock::documentLockFile(event->filePath()));
    if (!m_documentLock->tryLock()) {
        // Another process is changing the document right now (another ivy command); its change
        // is taken in below, so neither is lost.
        if (!m_documentLock->lock([this](const std::function<bool()> &condition) { return waitUntil(condition, 120000); }))
            return fail(Failed, QStringLiteral("\"%1\" is being changed by another program; try again").arg(title));
    }
    // The document may have been renamed or deleted while waiting; the reload takes in the other
    // process's change before this one edits.
    if (!FileOps::exists(event->filePath()) || !m_controller->docFileManager()->reloadEventFromFile(event))
        return fail(Failed, QStringLiteral("no document titled \"%1\" (renamed or deleted meanwhile)").arg(title));
    return Ok;
}

Event *IvyTool::findEvent(const QString &title)
{
    // Prints the error itself, so callers just return Failed on nullptr.
    Event *event = m_controller->eventByTitle(title);
    if (!event)
        fail(Failed, QStringLiteral("no document titled \"%1\"").arg(title));
    return event;
}

int IvyTool::cmdList(const QStringList &args)
{
    const bool json = args.contains(QStringLiteral("--json"));
    // --json is the only argument allowed; "list --json --json" has two arguments where one is
    // allowed and is refused.
    if (args.size() > (json ? 1 : 0))
        return fail(Usage, QStringLiteral("usage: ivy list [--json]"));
    if (!openCollection(false))
        return Failed;
    if (!json) {
        QString text;
        for (const auto &event : m_controller->events())
            text += event->title() + QLatin1Char('\n');
        out(text);
        return Ok;
    }
    QJsonArray list;
    for (const auto &event : m_controller->events()) {
        bool modified = false;
        // The version and the local-change mark are read from the file on disk, not from the
        // loaded record.
        const int32_t version = EventsArch::eventVersionNumber(event->filePath(), &modified);
        list.append(QJsonObject{{QStringLiteral("title"), event->title()},
                                {QStringLiteral("index"), double(event->index())},
                                {QStringLiteral("version"), version},
                                {QStringLiteral("modified"), modified},
                                {QStringLiteral("file"), event->filePath()}});
    }
    outBytes(QJsonDocument(list).toJson(QJsonDocument::Indented));
    return Ok;
}

int IvyTool::cmdNew(const QStringList &args)
{
    if (args.size() > 1)
        return fail(Usage, QStringLiteral("usage: ivy new [TITLE]"));
    if (!args.isEmpty()) {
        Event probe; // the title as a document keeps it (line breaks out)
        probe.setTitle(args[0]);
        // The length is checked before the collection is opened, so an overlong title fails
        // without waiting for the cloud listing.
        if (!EventsArch::titleFits(probe.title()))
            return fail(Failed, QStringLiteral("the title is too long: %1 bytes of UTF-8, at most %2")
                                    .arg(probe.title().toUtf8().size())
                                    .arg(EventsArch::maxTitleBytes));
    }
    if (!openCollection(true))
        return Failed;
    // args.value(0) yields an empty string when no title was given.
    Event *event = m_controller->newEventWithTitle(args.value(0));
    if (const int status = waitForSaves(); status != Ok)
        return status;
    // The title the document got is printed, which may carry a suffix such as " 1" when the wanted
    // title was taken.
    out(event->title() + QLatin1Char('\n'));
    return Ok;
}

int IvyTool::renderEvent(Event *event, const QString &format, QByteArray &bytes)
{
    if (format == QStringLiteral("opml") && !event->contentLoaded()) {
        // Nothing of it in memory: written straight from its file, without loading its items.
        QFile file(event->filePath());
        if (file.open(QIODevice::ReadOnly)
            && OPMLController::sharedController()->writeOPMLFromEventFile(file, event->title(),
                                                                          QDateTime::currentDateTimeUtc(), bytes))
            return Ok;
        bytes.clear(); // not in the usual shape: loaded the ordinary way below
    }
    // Every format except the direct OPML path needs the items in memory.
    if (!m_controller->loadEventContent(event))
        return fail(Failed, QStringLiteral("the document \"%1\" cannot be read").arg(event->title()));
    if (format == QStringLiteral("xml")) {
        // The record as stored, with the file's own local-change mark.
        bool fileModified = false;
        EventsArch::eventVersionNumber(event->filePath(), &fileModified);
        // The copy carries the file's mark, so the loaded record's own modified flag stays
        // untouched.
        Event copy;
        copy.copyFrom(event);
        copy.setModified(fileModified);
        bytes = EventFile::serialize(copy);
    } else if (format == QStringLiteral("opml")) {
        bytes = OPMLController::sharedController()->buildOPMLUtf8FromEvent(event, QDateTime::currentDateTimeUtc());
    } else if (format == QStringLiteral("text") || format == QStringLiteral("enml")) {
        ViewableContentFormatter formatter;
        formatter.setXmlFormat(format == QStringLiteral("enml"));
        formatter.setShowCheckboxes(event->showCheckboxes());
        formatter.setHideCheckedItems(event->hideCheckedItems());
        // Only the top-level items, the children of the main item, are passed; the formatter takes
        // them from there.
        QString text = formatter.contentFromItems(event->outlineItemsController()->mainItem()->childItems());
        if (format == QStringLiteral("enml"))
            text = QStringLiteral("<ul>") + text + QStringLiteral("</ul>");
        bytes = (text + QLatin1Char('\n')).toUtf8();
    } else {
        return fail(Usage, QStringLiteral("unknown format: %1").arg(format));
    }
    return Ok;
}

int IvyTool::cmdShow(const QStringList &args)
{
    QString format = QStringLiteral("text");
    // The title must come first: "show --format xml Foo" has "xml" at position 1 and is refused as
    // usage.
    if (args.size() == 3 && args[1] == QStringLiteral("--format"))
        format = args[2];
    else if (args.size() != 1)
        return fail(Usage, QStringLiteral("usage: ivy show TITLE [--format text|xml|opml|enml]"));
    // The format is checked before the collection is opened, so a bad format fails at once.
    if (!QStringList{QStringLiteral("text"), QStringLiteral("xml"), QStringLiteral("opml"), QStringLiteral("enml")}.contains(format))
        return fail(Usage, QStringLiteral("unknown format: %1").arg(format));
    if (!openCollection(false))
        return Failed;
    Event *event = findEvent(args[0]);
    if (!event)
        return Failed;
    QByteArray bytes;
    const int status = renderEvent(event, format, bytes);
    if (status == Ok)
        outBytes(bytes);
    return status;
}

int IvyTool::cmdExport(const QStringList &args)
{
    QString format;
    QString target;
    // Starts at 1 because args[0] is the title; each option consumes its value, and a repeated
    // option overwrites the earlier one.
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args[i] == QStringLiteral("--format") && i + 1 < args.size())
            format = args[++i];
        else if (args[i] == QStringLiteral("-o") && i + 1 < args.size())
            target = args[++i];
        else
            return fail(Usage, QStringLiteral("usage: ivy export TITLE --format opml|text [-o FILE]"));
    }
    // There is no default format here, unlike show; a missing --format is a usage error.
    if (args.isEmpty() || (format != QStringLiteral("opml") && format != QStringLiteral("text")))
        return fail(Usage, QStringLiteral("usage: ivy export TITLE --format opml|text [-o FILE]"));
    if (!openCollection(false))
        return Failed;
    Event *event = findEvent(args[0]);
    if (!event)
        return Failed;
    QByteArray bytes;
    if (const int status = renderEvent(event, format, bytes); status != Ok)
        return status;
    if (target.isEmpty()) {
        outBytes(bytes);
        return Ok;
    }
    QFile file(target);
    // A failed open, a short write or a failed flush all count as failure.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        return fail(Failed, QStringLiteral("cannot write %1").arg(target));
    return Ok;
}

int IvyTool::cmdImport(const QStringList &args)
{
    if (args.size() != 1)
        return fail(Usage, QStringLiteral("usage: ivy import FILE.opml"));
    // The outline goes straight from the OPML file into the new document's file, read in pieces:
    // a large file is never held in memory, neither as text nor as items.
    QFile opml(args[0]);
    if (!opml.open(QIODevice::ReadOnly))
        return fail(Failed, QStringLiteral("cannot read %1").arg(args[0]));
    OPMLController importer;
    // The title comes from the OPML itself when it has one; otherwise from the file name without
    // its last suffix, e.g. "plan.v2.opml" gives "plan.v2".
    QString title = importer.titleFromOPML(args[0]);
    if (title.isEmpty())
        title = QFileInfo(args[0]).completeBaseName();
    if (!openCollection(true))
        return Failed;
    Event *event = m_controller->newEventWithFile(title, [&](Event &record, const AtomicWrite &write) {
        // Rewinds first so the OPML is read from its beginning each time the callback runs.
        return opml.seek(0) && importer.writeEventFileFromOPML(opml, record, write);
    });
    // nullptr means the OPML could not be turned into a document file.
    if (!event)
        return fail(Failed, QStringLiteral("%1 is no readable OPML file").arg(args[0]));
    if (const int status = waitForSaves(); status != Ok)
        return status;
    out(event->title() + QLatin1Char('\n'));
    return Ok;
}

int IvyTool::cmdRename(const QStringList &args)
{
    // An empty new title is refused as a usage error before anything is opened.
    if (args.size() != 2 || args[1].isEmpty())
        return fail(Usage, QStringLiteral("usage: ivy rename TITLE NEW"));
    if (!openCollection(true))
        return Failed;
    Event *event = findEvent(args[0]);
    if (!event)
        return Failed;
    if (const int status = lockDocument(event); status != Ok)
        return status;
    // A match that is the document itself is not a clash.
    Event *other = m_controller->eventByTitle(args[1]);
    if (other && other != event)
        return fail(Failed, QObject::tr("An event with the name \"%1\" already exists. Please select another name.").arg(args[1]));
    // setTitle can refuse through an alert instead of a return value; counting alerts across the
    // rename and its saves turns such a refusal into status 2.
    const int alertsBefore = m_alerts->shown;
    event->setTitle(args[1]);
    if (const int status = waitForSaves(); status != Ok)
        return status;
    return m_alerts->shown > alertsBefore ? Failed : Ok;
}

int IvyTool::cmdDelete(const QStringList &args)
{
    if (args.size() != 1)
        return fail(Usage, QStringLiteral("usage: ivy delete TITLE"));
    if (!openCollection(true))
        return Failed;
    Event *event = findEvent(args[0]);
    if (!event)
        return Failed;
    if (const int status = lockDocument(event); status != Ok)
        return status;
    // The removal is then written out by waitForSaves.
    m_controller->removeEvent(event);
    return waitForSaves();
}

int IvyTool::cmdReorder(const QStringList &args)
{
    bool ok = false;
    // Parsed before the size check: with no second argument, value(1) is empty, ok stays false and
    // the usage error follows.
    const int position = args.value(1).toInt(&ok);
    if (args.size() != 2 || !ok)
        return fail(Usage, QStringLiteral("usage: ivy reorder TITLE POSITION"));
    if (!openCollection(true))
        return Failed;
    Event *event = findEvent(args[0]);
    if (!event)
        return Failed;
    // Valid positions run from 0 to count minus 1; with 3 documents, 0, 1 and 2 are allowed and 3
    // is refused.
    if (position < 0 || position >= m_controller->totalEventCount())
        return fail(Failed, QStringLiteral("position %1 is outside the list (0 to %2)").arg(position).arg(m_controller->totalEventCount() - 1));
    if (const int status = lockDocument(event); status != Ok)
        return status;
    // The move goes from the document's current index to the requested position.
    m_controller->moveEventAtIndex(m_controller->indexOfEvent(event), position);
    return waitForSaves();
}

int IvyTool::cmdEdit(const QStringList &args)
{
    // Needs the title and at least one operation word; arguments missing after an operation are
    // caught in the loop below.
    if (args.size() < 2)
        return fail(Usage, QStringLiteral("usage: ivy edit TITLE OP [OP ...] (see ivy edit --help)"));
    if (!openCollection(true))
        return Failed;
    Event *event = findEvent(args[0]);
    if (!event)
        return Failed;
    if (const int status = lockDocument(event); status != Ok)
        return status;
    // The items are loaded after the lock, so the operations apply to the state just reloaded from
    // disk.
    if (!m_controller->loadEventContent(event))
        return fail(Failed, QStringLiteral("the document \"%1\" cannot be read").arg(event->title()));
    OutlineItemsController *outline = event->outlineItemsController();
    // Each operation once: its name, how many arguments follow it, and what it does (answering
    // Ok or failing with its message).
    struct Operation {
        QStringView name;
        int argumentCount;
        std::function<int(const QStringList &arguments)> apply;
    };
    // Reports its own failure; a path that does not parse and a path with no item both set item to
    // nullptr and give status 2.
    const auto itemAt = [&](const QString &text, OutlineItem *&item) {
        const std::optional<ItemPath> path = ItemPaths::parse(text);
        item = path ? outline->itemAtPath(*path) : nullptr;
        return item ? Ok : fail(Failed, QStringLiteral("no item at %1").arg(text));
    };
    // Wraps a change into an operation that looks up the item at the first argument and applies
    // the change only when the item exists; the returned lambda holds itemAt by reference, which
    // stays valid while cmdEdit runs.
    const auto onItem = [&](const std::function<void(OutlineItem *)> &change) {
        return [&itemAt, change](const QStringList &arguments) {
            OutlineItem *item = nullptr;
            const int status = itemAt(arguments[0], item);
            if (status == Ok)
                change(item);
            return status;
        };
    };
    // Wraps a setter into an operation that accepts only on or off and passes the matching bool to
    // set.
    const auto setSwitch = [&](const QString &name, const std::function<void(bool)> &set) {
        return [name, set](const QStringList &arguments) {
            const std::optional<bool> on = parseSwitch(arguments[0]);
            if (!on)
                return fail(Usage, QStringLiteral("%1 takes on or off").arg(name));
            set(*on);
            return int(Ok);
        };
    };
    const Operation operations[] = {
        {u"add", 2,
         [&](const QStringList &arguments) {
             const std::optional<ItemPath> path = ItemPaths::parse(arguments[0]);
             if (!path)
                 return fail(Usage, QStringLiteral("bad path: %1").arg(arguments[0]));
             if (!outline->addItem(arguments[1], *path))
                 return fail(Failed, QStringLiteral("no place for an item at %1").arg(arguments[0]));
             return int(Ok);
         }},
        {u"title", 2,
         [&](const QStringList &arguments) {
             // The change needs arguments[1], so the wrapper is built anew on each call with that
             // call's arguments captured.
             return onItem([&](OutlineItem *item) { item->setTitle(arguments[1]); })(arguments);
         }},
        {u"remove", 1, onItem([&](OutlineItem *item) { outline->removeItem(item); })},
        {u"check", 1, onItem([](OutlineItem *item) { item->setChecked(CheckState::Checked); })},
        {u"uncheck", 1, onItem([](OutlineItem *item) { item->setChecked(CheckState::Unchecked); })},
        {u"collapse", 1, onItem([](OutlineItem *item) { item->setExpanded(false); })},
        {u"expand", 1, onItem([](OutlineItem *item) { item->setExpanded(true); })},
        {u"move", 2,
         [&](const QStringList &arguments) {
             const std::optional<std::vector<ItemPath>> paths = ItemPaths::parseList(arguments[0]);
             const std::optional<ItemPath> target = ItemPaths::parse(arguments[1]);
             if (!paths || !target)
                 return fail(Usage, QStringLiteral("bad path in: move %1 %2").arg(arguments[0], arguments[1]));
             if (!outline->moveItemsAtPathsToPath(*paths, *target))
                 return fail(Failed, QStringLiteral("cannot move %1 to %2").arg(arguments[0], arguments[1]));
             return int(Ok);
         }},
        {u"level", 2,
         [&](const QStringList &arguments) {
             const std::optional<std::vector<ItemPath>> paths = ItemPaths::parseList(arguments[0]);
             bool ok = false;
             const int level = arguments[1].toInt(&ok);
             if (!paths || !ok || level < 0)
                 return fail(Usage, QStringLiteral("bad path or level in: level %1 %2").arg(arguments[0], arguments[1]));
             if (!outline->moveItemsAtPathsToLevel(*paths, level))
                 return fail(Failed, QStringLiteral("cannot move %1 to level %2").arg(arguments[0], arguments[1]));
             return int(Ok);
         }},
        {u"hide-checked", 1, setSwitch(QStringLiteral("hide-checked"), [&](bool on) { event->setHideCheckedItems(on); })},
        {u"checkboxes", 1, setSwitch(QStringLiteral("checkboxes"), [&](bool on) { event->setShowCheckboxes(on); })},
    };
    int status = Ok;
    {
        // The batch spans all operations and ends at the closing brace, before the modified flag
        // is decided below.
        Event::MultipleChanges batch(event);
        for (qsizetype i = 1; i < args.size() && status == Ok;) {
            const Operation *operation = nullptr;
            // The names in the table are unique, so at most one operation matches.
            for (const Operation &candidate : operations) {
                if (args[i] == candidate.name)
                    operation = &candidate;
            }
            // The operation's arguments must all exist: "edit Foo title 0" has 3 arguments, i is 1
            // and 1 + 2 >= 3, so it is incomplete.
            if (!operation || i + operation->argumentCount >= args.size()) {
                status = fail(Usage, QStringLiteral("unknown or incomplete operation: %1 (see ivy edit --help)").arg(args[i]));
                break;
            }
            // Each operation gets exactly its own arguments, and i skips past them; "edit Foo
            // check 0 expand 1" runs check at 1, expand at 3, and ends at 5.
            status = operation->apply(args.mid(i + 1, operation->argumentCount));
            i += 1 + operation->argumentCount;
        }
    }
    if (status != Ok) {
        event->setModified(false); // nothing of a refused edit is saved
        return status;
    }
    // Set even when the operations changed nothing, so waitForSaves writes the document.
    event->setModified(true);
    return waitForSaves();
}

int IvyTool::cmdSync(const QStringList &args)
{
    // Exactly one argument; "sync --once --watch" matches neither and is refused.
    const bool once = args == QStringList{QStringLiteral("--once")};
    const bool watch = args == QStringList{QStringLiteral("--watch")};
    if (!once && !watch)
        return fail(Usage, QStringLiteral("usage: ivy sync --once | --watch"));
    if (!iCloudHelper::cloudAvailable())
        return fail(Failed, QStringLiteral("no cloud container: give --cloud DIR or set cloud_container"));
    if (!iCloudHelper::cloudEnabled())
        return fail(Failed, QStringLiteral("synchronisation is switched off (icloud_enabled)"));
    // One process at a time synchronises a data folder (each pass takes its lock): while another
    // one is in a pass, this one waits, and says so.
    const auto waitForOtherSynchroniser = [this](bool tell) {
        // tryLock comes first, so the waiting message appears only when the lock is really held
        // elsewhere.
        ProcessLock dataFolder(iCloudHelper::dataFolderLockFile());
        if (dataFolder.tryLock())
            return true;
        if (tell)
            std::fputs("ivy: another process is synchronising this data folder; waiting for it\n", stderr);
        // Waits at most 10 minutes for the other process.
        return dataFolder.lock([this](const std::function<bool()> &condition) { return waitUntil(condition, 600000); });
    };
    // Only --once waits for the lock up front; --watch goes on and relies on each pass taking the
    // lock.
    if (once && !waitForOtherSynchroniser(true))
        return fail(Failed, QStringLiteral("another process kept synchronising this data folder for 10 minutes; try again later"));
    m_controller = std::make_unique<EventsController>();
    DocFileManager *files = m_controller->docFileManager();
    files->setAlertPresenter(m_alerts.get());
    iCloudHelper *engine = files->cloudHelper();
    [[maybe_unused]] const bool allRead = m_controller->loadEvents(); // makes a full pass due
    if (watch) {
        // Edits made meanwhile by other processes (ivy edit in another terminal) are taken in and
        // queued for the cloud like this process's own.
        files->watchDocumentsFolder();
        std::signal(SIGINT, requestStop);
        std::signal(SIGTERM, requestStop);
        // Blocks until SIGINT or SIGTERM sets the flag; the timeout of the largest int in
        // milliseconds is about 24.8 days, after which the saves are finished anyway.
        waitUntil([] { return stopRequested.load(); }, std::numeric_limits<int>::max());
        return waitForSaves();
    }
    // --once needs a first validated listing, within 60 s.
    if (!waitUntil([engine] { return engine->validatedListingCount() > 0; }, 60000))
        return fail(Failed, QStringLiteral("the cloud container could not be listed"));
    // No waiting for the listing timer: when the first listing came before loadEvents made a pass
    // due, that pass would only run at the next tick, 10 s later. listCloudNow is taken after
    // whatever the sync thread is doing, a pass the first listing started included.
    for (int round = 0; round < 20; ++round) {
        // At most 20 rounds: save, stop once the engine has nothing due, otherwise list the
        // container now and go again.
        if (const int status = waitForSaves(); status != Ok)
            return status;
        if (!engine->needToBeSynced())
            break;
        const quint64 postponed = engine->postponedPassCount();
        if (!engine->listCloudNow())
            return fail(Failed, QStringLiteral("the cloud container could not be listed"));
        // A changed count of postponed passes means the pass during listCloudNow found the
        // data-folder lock taken; the next round waits for that process first.
        if (engine->postponedPassCount() != postponed && !waitForOtherSynchroniser(false))
            return fail(Failed, QStringLiteral("another process kept synchronising this data folder for 10 minutes; try again later"));
    }
    // Runs after a break or after all 20 rounds, so every save is finished before exiting.
    return waitForSaves();
}

int IvyTool::cmdConfig(const QStringList &args)
{
    if (args.size() > 2)
        return fail(Usage, QStringLiteral("usage: ivy config [KEY [VALUE]]"));
    if (args.isEmpty()) {
        // With no arguments, every key is read straight from the settings file, while a single key
        // is read and written through UserDefaults.
        QSettings settings(Paths::settingsFile(), QSettings::IniFormat);
        QString text;
        for (const QString &key : settings.allKeys())
            text += key + QStringLiteral(" = ") + settings.value(key).toString() + QLatin1Char('\n');
        out(text);
        return Ok;
    }
    if (args.size() == 1) {
        // Only reading an unknown key fails; setting stores any key with the text given,
        // unchecked.
        if (!UserDefaults::contains(args[0]))
            return fail(Failed, QStringLiteral("no setting %1").arg(args[0]));
        out(UserDefaults::value(args[0]).toString() + QLatin1Char('\n'));
        return Ok;
    }
    UserDefaults::setValue(args[0], args[1]);
    return Ok;
}

int IvyTool::cmdNote(const QStringList &args)
{
    static const QString usage = QStringLiteral("usage: ivy note login | logout | link TITLE | unlink TITLE | sync --once");
    const QString action = args.value(0);
    // Not in the usage text: the desktop entry written by registerSchemeHandler runs this form.
    if (action == QStringLiteral("callback") && args.size() == 2) // the scheme handler's command
        return IvyNoteCommands::forwardCallback(args[1]) ? Ok : fail(Failed, QStringLiteral("no sign-in is waiting for this URL"));
    if (action == QStringLiteral("login") && args.size() == 1) {
        // Sign-in needs no collection, so none is opened.
        if (const std::optional<QString> problem = notes().login())
            return fail(Failed, *problem);
        return Ok;
    }
    if (action == QStringLiteral("logout") && args.size() == 1) {
        notes().logout();
        return Ok;
    }
    const bool link = action == QStringLiteral("link");
    if ((link || action == QStringLiteral("unlink")) && args.size() == 2) {
        if (!openCollection(true))
            return Failed;
        Event *event = findEvent(args[1]);
        if (!event)
            return Failed;
        if (const int status = lockDocument(event); status != Ok)
            return status;
        // The saves run even when the note step failed, so the document's changed link mark is
        // written; the note problem then decides the status ahead of the save result.
        const std::optional<QString> problem = link ? notes().link(event) : notes().unlink(event);
        const int saved = waitForSaves();
        return problem ? fail(Failed, *problem) : saved;
    }
    if (action == QStringLiteral("sync") && args.size() == 2 && args[1] == QStringLiteral("--once")) {
        if (!openCollection(true))
            return Failed;
        // A sync error takes precedence over the save status, as for link and unlink.
        const std::optional<QString> problem = notes().syncOnce(*m_controller);
        const int saved = waitForSaves();
        return problem ? fail(Failed, *problem) : saved;
    }
    return fail(Usage, usage);
}

IvyNoteCommands &IvyTool::notes()
{
    // Created on first use; its constructor installs the shared synchroniser, so openCollection
    // calls this before building the collection.
    if (!m_notes)
        m_notes = std::make_unique<IvyNoteCommands>();
    return *m_notes;
}
