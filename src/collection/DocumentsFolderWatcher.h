#pragma once

#include "platform/FileOps.h"

#include <QFileSystemWatcher>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>

// Notices what other processes do to the document files of one folder (the command-line tool
// editing, creating, renaming or deleting documents while the application runs): the folder is
// watched, and after a short quiet period its files are compared with the stamps they had at the
// last look. Every writer replaces a document file by renaming a new one over it, which changes
// the folder, so watching the folder catches changed files too.
//
// Costs one stat per document file after each burst of changes, nothing while the folder rests.
//
// Thread: lives on the thread that creates it (the main thread), and reports there.
class DocumentsFolderWatcher
{
public:
    struct Changes {
        QStringList added;
        QStringList changed;
        QStringList removed;
        bool isEmpty() const { return added.isEmpty() && changed.isEmpty() && removed.isEmpty(); }
    };
    // `listFiles` lists the document files of the folder; `report` hears each set of changes.
    DocumentsFolderWatcher(QString folder, std::function<QStringList()> listFiles, std::function<void(const Changes &)> report,
                           int settleMs = 150);

    // Looks now instead of waiting for the folder's next change (tests, and after start-up).
    void lookNow();
    // The stamp the file had at the last look.
    std::optional<FileOps::FileStamp> knownStamp(const QString &path) const;

private:
    void folderChanged();

    QString m_folder;
    std::function<QStringList()> m_listFiles;
    std::function<void(const Changes &)> m_report;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QHash<QString, FileOps::FileStamp> m_stamps;
};
