#include "store/EventsArch.h"

#include "model/OutlineItemsController.h"
#include "platform/AtomicFile.h"
#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "store/Event.h"
#include "store/EventFile.h"
#include "store/EventsArchDelegate.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <memory>

// Marks the archive as loading for the duration of one load. A counter rather than the flag
// itself, so that nested loads (content after header) and loads on two threads at once keep the
// archive loading until the last one ends.
class EventsArch::LoadingScope
{
public:
    explicit LoadingScope(EventsArch *arch)
        : m_arch(arch)
    {
        m_arch->m_loadingDepth.fetch_add(1, std::memory_order_relaxed);
    }
    ~LoadingScope() { m_arch->m_loadingDepth.fetch_sub(1, std::memory_order_relaxed); }
    LoadingScope(const LoadingScope &) = delete;
    LoadingScope &operator=(const LoadingScope &) = delete;

private:
    EventsArch *m_arch;
};

namespace {

bool fileExists(const QString &path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

QString libraryFolder(const QString &name)
{
    const QString library = Paths::libraryDirectory();
    if (library.isEmpty())
        return QString();
    const QString folder = library + u'/' + name;
    if (!QDir().mkpath(folder))
        return QString();
    return folder;
}

QString pathInLibraryFolder(const QString &folderName, const QString &path)
{
    if (path.isEmpty())
        return QString();
    const QString folder = libraryFolder(folderName);
    if (folder.isEmpty())
        return QString();
    return folder + u'/' + QFileInfo(path).fileName();
}

} // namespace

// --- files and folders ---

QStringList EventsArch::eventFilesList()
{
    const QString documents = Paths::documentsDirectory();
    QStringList paths;
    if (documents.isEmpty())
        return paths;
    const QDir root(documents);
    // Hidden files too: a title may begin with a dot. Symbolic links to folders are not followed,
    // so a link loop cannot make the walk endless.
    QDirIterator it(documents, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileName().endsWith(documentExtension()))
            paths.append(documents + u'/' + root.relativeFilePath(path));
    }
    paths.sort(); // the walk's order is the file system's; listing must not depend on it
    return paths;
}

int32_t EventsArch::eventVersionNumber(const QString &path, bool *isModified)
{
    if (isModified)
        *isModified = false;
    const std::optional<QByteArray> bytes = EventFile::readFile(path);
    if (!bytes)
        return -1;
    return EventFile::readVersionNumber(*bytes, isModified);
}

bool EventsArch::incrementVersionNumber(const QString &path, int32_t toVersion)
{
    const std::optional<QByteArray> bytes = EventFile::readFile(path);
    if (!bytes)
        return false;
    const std::optional<QByteArray> rewritten = EventFile::withVersionMarks(*bytes, toVersion);
    if (!rewritten)
        return false;
    return writeFileAtomically(path, *rewritten);
}

QString EventsArch::pathToBackupVersion(const QString &path)
{
    return pathInLibraryFolder(QStringLiteral("merge"), path);
}

QString EventsArch::pathToMergedVersion(const QString &path)
{
    return pathInLibraryFolder(QStringLiteral("merged"), path);
}

QString EventsArch::pathToEvent(const Event *event)
{
    if (!event)
        return QString();
    return Paths::documentsDirectory() + u'/' + event->title() + u'.' + documentExtension();
}

bool EventsArch::titleFits(const QString &title)
{
    // At most three bytes of UTF-8 per UTF-16 unit: most titles need no conversion to tell.
    return title.size() * 3 <= maxTitleBytes || title.toUtf8().size() <= maxTitleBytes;
}

QString EventsArch::titleFitting(const QString &title, const QString &suffix)
{
    const QString whole = title + suffix;
    if (titleFits(whole))
        return whole;
    const qsizetype budget = std::max<qsizetype>(0, maxTitleBytes - suffix.toUtf8().size());
    QByteArray bytes = title.toUtf8();
    qsizetype cut = std::min(budget, bytes.size());
    while (cut > 0 && cut < bytes.size() && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character's bytes
    bytes.truncate(cut);
    return QString::fromUtf8(bytes) + suffix;
}

// --- saving ---

bool EventsArch::saveEvent(Event *event, QString *error)
{
    if (!event)
        return false;
    if (!event->modified())
        return true;
    return saveEventThread(event, error);
}

bool EventsArch::saveEventThread(Event *event, QString *error)
{
    if (!event || !event->modified())
        return true;
    const QString path = pathToEvent(event);
    if (path.isEmpty())
        return true;
    enum class Step { Write, Conflict, ChangedElsewhere };
    Step step = Step::Write;
    QByteArray base;
    bool written = true;
    QString reason;
    const Event::LoadedContent content(event, [this](Event *record) { return loadEventContent(record); });
    // Other processes save this file too: comparing and writing under its write coordination
    // means nobody writes between the comparison and the write.
    const bool coordinated = FileCoordinator::coordinate({{path, FileCoordinator::Access::Write}}, [&] {
        backupVersionForMerge(path);
        const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(path);
        const std::optional<FileBaselines::Baseline> baseline = m_baselines.of(path);
        if (stamp && !(baseline && baseline->stamp == *stamp)) {
            // Written since this record last took the file in (or never taken in): look inside.
            const std::optional<QByteArray> bytes = EventFile::readFile(path);
            const int32_t fileVersion = bytes ? EventFile::readVersionNumber(*bytes, nullptr) : -1;
            if (bytes && fileVersion != event->versionNumber())
                step = Step::Conflict; // another version reached the file: merge, do not overwrite
            else if (bytes && baseline && FileBaselines::withoutVersionMarks(*bytes) != FileBaselines::withoutVersionMarks(baseline->bytes))
                step = Step::ChangedElsewhere;
            if (step == Step::ChangedElsewhere)
                base = baseline->bytes;
        } else if (stamp && EventFile::readVersionNumber(baseline->bytes, nullptr) != event->versionNumber()) {
            step = Step::Conflict;
        }
        if (step == Step::Write)
            written = writeEventFile(event, path, &reason);
    });
    if (!coordinated) {
        written = false;
        reason = QStringLiteral("The file is held by another program");
    }
    if (step == Step::Conflict && m_delegate)
        m_delegate->resolveConflictBetweenLoadedAndSandbox(path);
    else if (step == Step::ChangedElsewhere && m_delegate)
        m_delegate->mergeChangesFromElsewhere(path, base);
    if (!written && error)
        *error = reason;
    return written;
}

bool EventsArch::writeEventFile(Event *event, const QString &path, QString *error)
{
    const QByteArray bytes = serializedForWriting(event);
    if (bytes.isEmpty()) {
        if (error)
            *error = QStringLiteral("The document's outline cannot be read");
        return false;
    }
    if (!writeFileAtomically(path, bytes)) {
        event->setModified(true); // not written: still unsaved
        if (error)
            *error = lastAtomicWriteError();
        return false;
    }
    if (const std::optional<FileOps::FileStamp> stamp = FileOps::stamp(path))
        m_baselines.remember(path, *stamp, bytes);
    return true;
}

QByteArray EventsArch::serializedForWriting(Event *event)
{
    if (event->contentLoaded())
        return EventFile::serialize(*event);
    // The outline is not in memory. Writing the (empty) placeholder over an existing file would
    // erase the document's outline, so a file whose outline cannot be read is left alone; only a
    // record that never had a file is written with an empty outline.
    const bool loaded = loadEventContent(event); // true also for a file without an outline
    if (!loaded && fileExists(event->filePath()))
        return QByteArray();
    QByteArray bytes = EventFile::serialize(*event);
    if (loaded)
        event->unloadContent();
    return bytes;
}

bool EventsArch::saveEventToFile(Event *event, const QString &path)
{
    if (!event || !event->modified() || path.isEmpty())
        return false;
    const QByteArray bytes = serializedForWriting(event);
    if (bytes.isEmpty() || !writeFileAtomically(path, bytes)) {
        event->setModified(true); // not written: still unsaved
        return false;
    }
    return true;
}

// --- loading ---

bool EventsArch::loadEvents()
{
    LoadingScope scope(this);
    bool allLoaded = true;
    for (const QString &path : eventFilesList()) {
        if (!loadEventFromFile(path, nullptr))
            allLoaded = false;
    }
    return allLoaded;
}

bool EventsArch::loadEvent(const QString &path)
{
    if (path.isEmpty())
        return false;
    LoadingScope scope(this);
    return loadEventFromFile(path, nullptr);
}

bool EventsArch::loadEventFromFile(const QString &path, Event *toEvent)
{
    std::vector<Event::StoredField> fields;
    if (!EventFile::readHeaderFromFile(path, fields))
        return false;
    // Only now, with the file known to be a document, may a new record be created.
    Event *event = toEvent ? toEvent : (m_delegate ? m_delegate->newEvent() : nullptr);
    if (!event)
        return false;
    event->loadEventFields(fields);
    event->setFilePath(path);
    event->setTitle(QFileInfo(path).completeBaseName());
    event->setModified(false);
    return true;
}

bool EventsArch::loadEventWithContentFrom(const QString &path, Event *toEvent)
{
    if (path.isEmpty() || !toEvent)
        return false;
    LoadingScope scope(this);
    return loadEventFromFile(path, toEvent) && loadEventContent(toEvent);
}

bool EventsArch::loadEventWithoutContentFrom(const QString &path, Event *toEvent)
{
    if (path.isEmpty() || !toEvent)
        return false;
    LoadingScope scope(this);
    return loadEventFromFile(path, toEvent);
}

std::optional<FileBaselines::Baseline> EventsArch::readStampedFile(const QString &path)
{
    const std::optional<FileOps::FileStamp> before = FileOps::stamp(path);
    if (!before)
        return std::nullopt;
    const std::optional<QByteArray> bytes = EventFile::readFile(path);
    // Writers replace the file by renaming a new one over it: the same stamp after the read means
    // the bytes are the file that had it.
    if (!bytes || FileOps::stamp(path) != before)
        return std::nullopt;
    return FileBaselines::Baseline{*before, *bytes};
}

bool EventsArch::loadEventFromBytes(const QByteArray &bytes, const QString &path, Event *toEvent)
{
    std::vector<Event::StoredField> fields;
    if (!toEvent || !EventFile::readHeader(bytes, fields))
        return false;
    auto outline = std::make_unique<OutlineItemsController>();
    bool foundOutline = false;
    if (!EventFile::readContent(bytes, outline.get(), &foundOutline))
        return false;
    toEvent->loadEventFields(fields);
    toEvent->setFilePath(path);
    toEvent->setTitle(QFileInfo(path).completeBaseName());
    if (foundOutline)
        toEvent->adoptLoadedContent(std::move(outline));
    toEvent->setModified(false);
    return true;
}

bool EventsArch::loadEventContent(Event *event, int32_t *fileVersion, std::optional<FileBaselines::Baseline> *readAs)
{
    if (!event)
        return false;
    std::optional<QByteArray> bytes;
    if (readAs) {
        *readAs = readStampedFile(event->filePath());
        bytes = *readAs ? std::optional<QByteArray>((*readAs)->bytes) : EventFile::readFile(event->filePath());
    } else {
        bytes = EventFile::readFile(event->filePath());
    }
    if (!bytes)
        return false;
    // Read into a fresh outline and install it only when the whole file was read, so a damaged
    // file leaves the record as it was.
    auto outline = std::make_unique<OutlineItemsController>();
    bool foundOutline = false;
    if (!EventFile::readContent(*bytes, outline.get(), &foundOutline))
        return false;
    LoadingScope scope(this);
    const bool wasModified = event->modified();
    if (foundOutline)
        event->adoptLoadedContent(std::move(outline));
    event->setModified(wasModified);
    if (fileVersion)
        *fileVersion = EventFile::readVersionNumber(*bytes, nullptr);
    return true;
}

void EventsArch::backupVersionForMerge(const QString &path)
{
    // Asked first: it costs a look-up, the marks cost a read of the file.
    if (!m_delegate || !m_delegate->isFileSynced(path) || !fileExists(path))
        return;
    bool isModified = false;
    if (eventVersionNumber(path, &isModified) != -1 && isModified)
        return; // the backup made before these local changes stays the common ancestor
    const QString backup = pathToBackupVersion(path);
    if (backup.isEmpty())
        return;
    const std::optional<QByteArray> bytes = EventFile::readFile(path);
    if (!bytes)
        return;
    // Replaces an older backup in one step: there is never a moment without one.
    (void)writeFileAtomically(backup, *bytes);
}
