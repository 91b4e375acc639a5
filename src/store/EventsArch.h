#pragma once

#include "store/FileBaselines.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <optional>

class Event;
class EventsArchDelegate;

// The document archive: document files in the documents folder, read into Event records
// (header only, or header and outline) and written from them; the two version marks of a file
// (VersionNumber and Modified) read and rewritten on their own; backups of synchronised files
// (library folder "merge") and names for merged copies (library folder "merged").
//
// File format: UTF-8 XML, root "Event" (any letter case on reading), children Details,
// EvernoteGUID, Extra (Base64 of the password), VersionNumber, Index, UpdatedInEvernote,
// Modified, ShowCheckboxes, SyncWithEvernote and Outline, in that order when written. The title
// is the file name without the extension "tnx". Names are read without regard to case, a later
// duplicate wins, "(null)" counts as missing, and the version marks are also accepted after the
// outline (where a version update puts them).
//
// Failures are answers: false, or -1 for a version. A failed read leaves the record untouched
// and asks the delegate for no new record. Every write replaces the file atomically and durably
// (writeFileAtomically): a crash leaves the old or the new file, never a mixture.
//
// Cost: a header load reads the file and parses only what lies outside the Outline element,
// which it finds by a byte search; the outline is tokenised only when the content is loaded.
// A header load therefore vouches for the header only: damage inside the outline is found (and
// answered with false) when the content is loaded.
//
// Threads: the class operations touch only files and may run on any thread. saveEvent and
// saveEventThread run on the synchroniser's thread, the loads on their caller's thread;
// `loading` may be read from any thread.
class EventsArch
{
public:
    EventsArch() = default;
    EventsArch(const EventsArch &) = delete;
    EventsArch &operator=(const EventsArch &) = delete;

    // --- files and folders ---
    // Every file below the documents folder (subfolders included) whose name ends in "tnx"
    // (case-sensitive, dot not required), as documents folder + "/" + relative path.
    static QStringList eventFilesList();
    // The file's VersionNumber (the last one present), or -1 when there is none or the file is
    // missing, empty, not UTF-8, malformed or not rooted in "Event". `isModified` (optional)
    // receives the boolean reading of the last Modified, false when there is none.
    static int32_t eventVersionNumber(const QString &path, bool *isModified = nullptr);
    // Replaces every VersionNumber and Modified by VersionNumber = toVersion (negative: the
    // stored version + 1) and Modified = "0", appended after all other elements. False when the
    // file does not read and parse as a document, or the write fails.
    [[nodiscard]] static bool incrementVersionNumber(const QString &path, int32_t toVersion);
    // <library>/merge/<file name> and <library>/merged/<file name>; the folder is created.
    // Null for an empty path or when the folder cannot be had.
    static QString pathToBackupVersion(const QString &path);
    static QString pathToMergedVersion(const QString &path);
    // <documents>/<title>.tnx; null for a null record.
    static QString pathToEvent(const Event *event);
    static QString documentExtension() { return QStringLiteral("tnx"); }

    // --- title lengths ---
    // A title is a file name, and a file name has at most 255 bytes. New titles are kept to
    // maxTitleBytes bytes of UTF-8, which leaves room for the names made from a document's name:
    // ".tnx", " 2" for a name taken, " (conflict ...)" for a kept version, our temporary files
    // (".ivy.<name>.<random>.tmp") and the conflict copies of the sync services
    // ("<title>.sync-conflict-YYYYMMDD-HHMMSS-DEVICE.tnx" adds 38 bytes). A title the user
    // chooses that does not fit is refused; one made from elsewhere (an imported file's title, a
    // conflict copy's) is shortened. Files that exist keep their names, whatever their length.
    static constexpr qsizetype maxTitleBytes = 200;
    static bool titleFits(const QString &title);
    // `title` cut at a character boundary so that it and `suffix` together take at most
    // maxTitleBytes bytes of UTF-8, followed by `suffix`.
    static QString titleFitting(const QString &title, const QString &suffix = QString());

    // --- saving (synchroniser's thread) ---
    // True without writing when the record is not modified; false for a null record and when the
    // write failed (the file is then as it was, and `error` receives the system's reason).
    [[nodiscard]] bool saveEvent(Event *event, QString *error = nullptr);
    // Under the file's write coordination (other processes write it too): backup, then the
    // comparison with the file, then the write. A file at another version than the record is
    // handed to the delegate (resolveConflictBetweenLoadedAndSandbox); one at the same version
    // whose content changed since the record's baseline (another process saved it) is handed to
    // mergeChangesFromElsewhere with the baseline as the common ancestor. Neither is written
    // over. False only when the write failed.
    [[nodiscard]] bool saveEventThread(Event *event, QString *error = nullptr);
    // Writes the record (loading and unloading its outline when it is not in memory); clears
    // `modified`. False for a null or unmodified record, a null path or a failed write.
    bool saveEventToFile(Event *event, const QString &path);

    // --- loading ---
    // Header of every document file, each into a new record from the delegate. True only when
    // every file loaded.
    bool loadEvents();
    bool loadEvent(const QString &path);
    // Header only, into `toEvent` or (when null) into a new record from the delegate, which is
    // requested only after the file was read successfully. Sets file path and title (the file
    // name without extension) and clears `modified`.
    bool loadEventFromFile(const QString &path, Event *toEvent);
    bool loadEventWithContentFrom(const QString &path, Event *toEvent);
    bool loadEventWithoutContentFrom(const QString &path, Event *toEvent);
    // Reads the outline from the record's file, keeping its `modified` as it was; `fileVersion`
    // receives the version the file holds (-1 for none) when asked for, `readAs` the file's stamp
    // and bytes when the file did not change while it was read.
    bool loadEventContent(Event *event, int32_t *fileVersion = nullptr, std::optional<FileBaselines::Baseline> *readAs = nullptr);
    // Header and outline from the bytes of a document file, as if read from `path`.
    static bool loadEventFromBytes(const QByteArray &bytes, const QString &path, Event *toEvent);
    // Reads the file whole with the stamp it had: nothing when it is missing or changed while it
    // was read (a writer replaced it meanwhile).
    static std::optional<FileBaselines::Baseline> readStampedFile(const QString &path);

    // What each record of this process is based on (see FileBaselines).
    FileBaselines &baselines() { return m_baselines; }

    // Before a local save overwrites a synchronised file, keeps a copy of it in the "merge"
    // folder as the common ancestor of later merges. A file already holding local changes
    // (Modified "1") keeps the backup made before them.
    void backupVersionForMerge(const QString &path);

    // True while any load of this archive runs (on any thread), or while set by setLoading.
    bool loading() const { return m_loading.load(std::memory_order_relaxed) || m_loadingDepth.load(std::memory_order_relaxed) > 0; }
    void setLoading(bool loading) { m_loading.store(loading, std::memory_order_relaxed); }
    EventsArchDelegate *delegate() const { return m_delegate; }
    void setDelegate(EventsArchDelegate *delegate) { m_delegate = delegate; }

private:
    class LoadingScope;
    // The bytes to write for the record, loading its outline when it is not in memory; empty
    // when a file exists whose outline cannot be read (writing would erase it).
    QByteArray serializedForWriting(Event *event);
    // Writes the record's file and makes what was written the record's baseline.
    bool writeEventFile(Event *event, const QString &path, QString *error);

    FileBaselines m_baselines;
    std::atomic<bool> m_loading = false;
    std::atomic<int> m_loadingDepth = 0; // loads running now
    EventsArchDelegate *m_delegate = nullptr;
};
