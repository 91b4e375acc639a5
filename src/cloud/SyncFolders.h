#pragma once

#include <QString>

#include <utility>

// The two folders a pass compares and the mapping of a path from one to the other.
//
// A relative path is what follows the folder: "/" + name for a file directly inside it,
// "/" + subfolder + "/" + name below. The same document has the same relative path on both
// sides; relative paths compare without regard to letter case. A path belongs to a folder when
// it starts with the folder's path (any letter case) followed by "/"; the sandbox is tried first.
// (A folder name merely occurring somewhere inside a path does not make the path belong to it:
// "/data/Documents-old/x.tnx" is not in "/data/Documents".)
//
// A value type: the engine takes a fresh one for every step of a pass and for every public
// question, so a changed container setting is seen at the next step. Null results mean
// "nothing".
struct SyncFolders {
    SyncFolders() = default;
    SyncFolders(QString sandboxFolder, QString cloudFolder)
        : sandbox(std::move(sandboxFolder))
        , cloud(std::move(cloudFolder))
    {
    }

    QString sandbox; // clean absolute path, or empty
    QString cloud; // clean absolute path, or empty when the cloud is unavailable

    static QString clean(const QString &folder);

    QString relativePathFromFull(const QString &path) const;
    QString fullCloudPathFromRelative(const QString &relative) const;
    QString fullSandboxPathFromRelative(const QString &relative) const;
    QString cloudPathForItem(const QString &path) const;
    QString sandboxPathForItem(const QString &path) const;
    // Whether the path lies in the cloud folder (letter case significant).
    bool isCloudDocumentsPath(const QString &path) const;

    // The case-folded relative path: the key under which two paths are the same document.
    // Empty when the path belongs to neither folder.
    QString documentKey(const QString &path) const;

    // Case folding for comparing paths without regard to letter case: ASCII is lowered in place
    // (the common case, and the costly one when done for every document of every step), anything
    // else goes through full Unicode case folding. Every key the engine compares is made here.
    static QString fold(QStringView text);
    // A hash of fold(text), made without building the folded text when it is ASCII: two texts
    // with one fold have one hash. For cheap rejections before an exact comparison.
    static size_t foldedHash(QStringView text);

private:
    // Whether one folder lies inside the other (or they are the same); only then can a path
    // that starts with one folder also belong to the other. Computed on first use.
    bool nested() const;
    mutable int m_nested = -1;
};
