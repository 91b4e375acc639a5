#pragma once

#include "cloud/SyncRequests.h"

#include <QString>
#include <QStringList>

#include <cstdint>


// What the sync engine asks of its owner (the document file manager).
//
// Threads, per operation:
// - "any": may be called from any thread at any time;
// - "sync thread": called directly on the sync thread, which waits for the answer (the
//   implementation may itself wait for the main thread: the engine holds none of its locks then);
// - "main thread": posted to the main thread; the engine goes on at once. Such a call is dropped
//   when the engine is destroyed before it was delivered.
class iCloudHelperDelegate
{
public:
    virtual ~iCloudHelperDelegate() = default;

    // any: the local documents folder (the sandbox).
    virtual QString documentsFolder() = 0;
    // sync thread: files whose extension differs (case-insensitive) take no part; empty admits all.
    virtual QString documentExtension() = 0;
    // sync thread: the version number of a document file and, when asked, its "Modified" mark;
    // -1 when the file holds no version or cannot be read.
    virtual int32_t itemVersionNumber(const QString &path, bool *isModified) = 0;
    // sync thread: whether the file reads as a whole document. Asked only about a file whose
    // version reads -1, to tell a document that was never synchronised (a real version -1) from
    // a half-written or foreign file, which the engine then leaves alone for this pass.
    virtual bool isItemReadable(const QString &path) = 0;
    // sync thread: advances the sandbox file's version (`toVersion` -1: by one) and clears its
    // "Modified" mark, just before it is copied to the cloud; false cancels that copy.
    virtual bool incrementVersionNumber(const QString &path, int32_t toVersion) = 0;
    // sync thread: a newer cloud copy is about to replace the sandbox file at `path`.
    virtual void fileWillBeChanged(const QString &path) = 0;
    // sync thread: the file at `path` was deleted in the cloud. True to have it deleted here (the
    // delegate may delete it itself); false keeps it and sends it to the cloud again.
    virtual bool fileWillBeRemoved(const QString &path) = 0;
    // sync thread: the document at `sandboxPath` was deleted here, and its cloud copy `cloudPath`
    // is about to be deleted too. False keeps the cloud copy, because it holds changes made
    // elsewhere that this device never saw: the engine drops the document from the ledger, and
    // the next pass brings it back. Not asked when conflict copies lie beside the cloud copy (the
    // document comes back then too).
    virtual bool shouldDeleteFromCloud(const QString &sandboxPath, const QString &cloudPath)
    {
        (void)sandboxPath;
        (void)cloudPath;
        return true;
    }
    // sync thread: the versions of one document conflict (see ConflictRequest); the answer names
    // the file to install on both sides and whether the conflict counts as resolved.
    virtual ConflictAnswer resolveConflict(const ConflictRequest &request) = 0;
    // sync thread: at the end of every pass, also with an empty list: sandbox files replaced by a
    // newer cloud copy or left in an unresolved conflict.
    virtual void filesChanged(const QStringList &paths) = 0;
    // main thread: a cloud file was copied into the sandbox at `path`.
    virtual void fileAdded(const QString &path) = 0;
    // main thread: once, after the first listing that validated, with the number of cloud documents.
    virtual void cloudHelperReady(int count) = 0;
};
