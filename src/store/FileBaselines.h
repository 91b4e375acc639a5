#pragma once

#include "platform/FileOps.h"

#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QString>

#include <optional>

// What each document record of this process is based on: the state of its file (stamp and bytes)
// that the record last took in, by loading, reloading, merging or writing it. Another process may
// write the same file at any moment; a save compares the file's stamp with the baseline to tell
// whether someone else wrote it since, and then merges with the baseline as the common ancestor
// instead of writing over their change.
//
// The bytes are the file as read or written (shared with the buffer that was read or written, so
// keeping them costs no copy); they are parsed only when a merge needs them.
//
// Threads: any; one lock guards the table.
class FileBaselines
{
public:
    struct Baseline {
        FileOps::FileStamp stamp;
        QByteArray bytes;
    };

    void remember(const QString &path, const FileOps::FileStamp &stamp, const QByteArray &bytes);
    std::optional<Baseline> of(const QString &path) const;
    void forget(const QString &path);
    // A rename by this process: the file and what the record is based on move together.
    void move(const QString &from, const QString &to);

    // The bytes of a document with its version marks left out: two files with equal content
    // differ only in them after an upload advanced the version. Null for bytes that are no
    // document.
    static QByteArray withoutVersionMarks(const QByteArray &bytes);

private:
    static QString key(const QString &path) { return path.toCaseFolded(); }

    mutable QMutex m_lock;
    QHash<QString, Baseline> m_baselines;
};
