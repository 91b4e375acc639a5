#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the sync engine (or a save that met a changed file) asks the document file manager to
// resolve when versions of one document conflict, and the answer. Typed, so neither side reads
// a field the other never set.

// One version of a document in a conflict.
struct ConflictVersion {
    QString path;
    // A sync service's conflict copy: when it was written. Invalid for the document's own copies.
    QDateTime modified;
};

struct ConflictRequest {
    // The conflicting copies (the local copy first when it has local changes, then the cloud
    // copy), then the sync service's unresolved conflict copies.
    std::vector<ConflictVersion> versions;
    // The common ancestor as the bytes of a document file, when the caller knows it (the version
    // the open document was based on when another process saved the file); nothing: the backup
    // of the last synchronised state.
    std::optional<QByteArray> base;

    static ConflictRequest ofPaths(const QStringList &paths)
    {
        ConflictRequest request;
        for (const QString &path : paths)
            request.versions.push_back({path, {}});
        return request;
    }
};

struct ConflictAnswer {
    // The merged file, or the winning version's, to install on both sides; empty for none.
    QString resultPath;
    // The versions merged: the conflict counts as resolved. False when one version won whole
    // (the others are kept as conflict documents) or nothing could be read.
    bool resolved = false;
};
