#pragma once

#include <QHash>
#include <QMutex>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <vector>

class QFileSystemWatcher;

// What the registry tells a presenter about the file it presents. Called on the registry's
// thread only.
class PresentedItem
{
public:
    virtual ~PresentedItem() = default;
    virtual QString presentedItemPath() const = 0;
    virtual void presentedItemDidChange() = 0;
    virtual void accommodatePresentedItemDeletion() = 0;
    virtual void presentedItemDidMoveTo(const QString &path) = 0;
    virtual void presentedItemDidGainVersion() = 0;
    virtual void presentedItemDidLoseVersion() = 0;
};

// File presenters over inotify (QFileSystemWatcher): a registered presenter hears of changes,
// deletions and new or vanished conflict copies of its file, whoever made them (another
// process, a file-sync service).
//
// A watch on a file does not survive a save that replaces the file by rename (it fires once and
// is gone), so the registry also watches each presented file's folder, compares what it finds
// with what it saw last (inode, size, times, number of conflict copies) and puts the file watch
// back after every change. Bursts of events are gathered for `settleDelay` before they are
// looked at, and a presenter is told only when the file's state differs from what the registry
// last recorded: `itemAccessed` records the state after an access the presenter's owner made
// itself, so it is not told about its own writes.
//
// Threads: created on, and used from, one thread with an event loop (the sync thread); the
// callbacks run there. itemAccessed and itemMoved may be called from any thread.
class FilePresenterRegistry : public QObject
{
public:
    explicit FilePresenterRegistry(QObject *parent = nullptr);
    ~FilePresenterRegistry() override;

    void addFilePresenters(const std::vector<PresentedItem *> &presenters);
    void addFilePresenter(PresentedItem *presenter) { addFilePresenters({presenter}); }
    void removeFilePresenter(PresentedItem *presenter);
    int presenterCount() const;

    // Records the present state of the file as seen (the caller changed it itself).
    // `recountVersions` also counts its conflict copies again (costs a folder read).
    void itemAccessed(const QString &path, bool recountVersions = false);
    // The file moved (by a coordinated move of ours): its presenters are told the new place.
    void itemMoved(const QString &from, const QString &to);

    void setSettleDelay(int milliseconds);

private:
    struct FileState {
        bool exists = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = 0;
        qint64 modified = 0; // ns
        qint64 changed = 0; // ns
        int conflictVersions = 0;
        bool sameFile(const FileState &other) const;
    };
    struct Entry {
        PresentedItem *presenter = nullptr;
        QString path; // as presented when registered or last moved
        QString folderKey; // case-folded parent folder
        FileState state;
    };
    enum class Notice { Changed, Deleted, GainedVersion, LostVersion };

    static FileState statFile(const QString &path);
    static int countConflictVersions(const QString &path);
    void watchFile(const QString &path);
    void watchFolder(const QString &folder);
    void unwatchFolder(const QString &folder);
    void fileChanged(const QString &path);
    void directoryChanged(const QString &path);
    void processPending();
    void deliver(const std::vector<std::pair<PresentedItem *, Notice>> &notices);
    bool isRegistered(PresentedItem *presenter) const;

    void insertKeys(PresentedItem *presenter, const Entry &entry);
    void removeKeys(PresentedItem *presenter, const Entry &entry);

    mutable QMutex m_mutex; // guards the three tables below
    QHash<PresentedItem *, Entry> m_entries;
    QMultiHash<QString, PresentedItem *> m_byPath; // case-folded path
    QHash<QString, QSet<PresentedItem *>> m_byFolder; // case-folded folder
    QHash<QString, int> m_folderWatchCount; // folder path -> presenters in it
    QFileSystemWatcher *m_watcher = nullptr;
    QTimer m_settleTimer;
    QSet<QString> m_pendingFiles;
    QSet<QString> m_pendingFolders;
};
