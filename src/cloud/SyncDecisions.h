#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The decisions of a sync pass, apart from their effects: what the listings and the ledger say
// must be copied or deleted, and what two copies' version marks say must happen to a document.
// Pure functions; the engine gathers their inputs, calls them and carries out the answers.
//
// Documents are matched by key (the case-folded relative path; see SyncFolders). An item with an
// empty key is never the same document as anything. Taking one list from another removes, for each
// element of the other list, one element of the same key: the earliest one left, never every
// element of that key. So a side holding two files whose names differ only in letter case keeps
// the second in play when the other side holds the document once. Cost: linear in the sizes of
// the inputs (hash lookups).
namespace SyncDecisions {

struct Item {
    QString path; // full path
    QString key; // case-folded relative path; empty: the path maps to nothing
};

// The three lists of a pass with a table of which documents each holds, built once (one hash
// lookup per element) and then asked by every step. Each step question below answers exactly as
// the free function of the same name (further down) does over the same lists; the table only
// spares each step from rebuilding its own. Answers are kept: the engine keeps the lists from
// pass to pass while none of the three changes.
class Lists
{
public:
    Lists(std::vector<Item> sandbox, std::vector<Item> cloud, std::vector<Item> ledger);

    QStringList cloudItemsNewToSandbox(const QSet<QString> &downloading) const;
    QStringList sandboxItemsNewToCloud() const;
    QStringList sandboxItemsDeletedInCloud() const;
    QStringList cloudItemsDeletedLocally() const;
    // `fileExists` is asked only about ledger entries the sandbox list does not hold exactly; an
    // answer given without asking it is kept for later calls.
    QStringList updatedLedger(const std::function<bool(const QString &)> &fileExists) const;

private:
    struct Presence {
        int sandbox = 0;
        int cloud = 0;
        int ledger = 0;
        QString firstSandboxPath;
        QString firstLedgerPath;
    };
    // `from` less, per key, the first `count(key)` elements: for each element of the other list,
    // the earliest same document left in `from` is removed.
    template<typename Count>
    std::vector<const Item *> withoutFirst(const std::vector<Item> &from, Count count) const;
    const QHash<QString, int> &ledgerFoldedPaths() const;
    QStringList findSandboxItemsNewToCloud() const;

    std::vector<Item> m_sandbox;
    std::vector<Item> m_cloud;
    std::vector<Item> m_ledger;
    QHash<QString, Presence> m_table; // by document key
    mutable bool m_ledgerFoldedBuilt = false;
    mutable QHash<QString, int> m_ledgerFolded; // folded whole ledger paths, built when first needed
    // The answers given so far (the new cloud documents before the pending downloads are left out).
    mutable struct {
        std::optional<QStringList> cloudItemsNew, sandboxItemsNew, sandboxItemsDeleted, cloudItemsDeleted, updatedLedger;
    } m_answers;
};

// The same questions as free functions over plain lists (each builds its own table).
// Pass step "new cloud documents": listed cloud documents that neither the sandbox nor the ledger
// holds, less those whose download is pending (`downloading` holds exact paths). Cloud paths.
QStringList cloudItemsNewToSandbox(const std::vector<Item> &cloud, const std::vector<Item> &sandbox,
                                   const std::vector<Item> &ledger, const QSet<QString> &downloading);
// Pass step "new local documents": sandbox documents that the cloud does not list and that the
// ledger does not hold (ledger entries compared as whole paths, any letter case). Sandbox paths.
QStringList sandboxItemsNewToCloud(const std::vector<Item> &sandbox, const std::vector<Item> &cloud,
                                   const QStringList &ledger);
// Pass step "deleted in the cloud": sandbox documents the cloud does not list but the ledger
// holds (whole paths, any letter case). Sandbox paths.
QStringList sandboxItemsDeletedInCloud(const std::vector<Item> &sandbox, const std::vector<Item> &cloud,
                                       const QStringList &ledger);
// Pass step "deleted locally": listed cloud documents the sandbox lacks but the ledger holds (by
// key). Cloud paths.
QStringList cloudItemsDeletedLocally(const std::vector<Item> &cloud, const std::vector<Item> &sandbox,
                                     const std::vector<Item> &ledger);
// The ledger update: entries whose file is gone are dropped; for every listed cloud document
// with a key, the first sandbox document with that key is appended unless the ledger holds
// exactly that path already.
QStringList updatedLedger(const QStringList &ledger, const std::function<bool(const QString &)> &fileExists,
                          const std::vector<Item> &sandbox, const std::vector<Item> &cloud);

// --- documents present on both sides ---

struct VersionMarks {
    int32_t cloudVersion = 0;
    int32_t localVersion = 0;
    bool localModified = false; // the sandbox copy carries local changes ("Modified" "1")
    int conflictVersions = 0; // unresolved conflict copies beside the cloud copy
    // A copy that could not be read (half-written, foreign, or not coordinated) is no version.
    bool cloudReadable = true;
    bool localReadable = true;
    // The two files are of one size. Copies in step are byte copies of each other, so equal
    // versions on files of different sizes are not one version (see decideChange).
    bool sameSize = true;
};

enum class ChangeOutcome {
    InStep, // nothing to do
    Upload, // the sandbox copy replaces the cloud copy
    Download, // the cloud copy replaces the sandbox copy (whichever version number is larger)
    ConflictWithLocal, // conflict group (sandbox, cloud)
    ConflictCloudOnly, // conflict group (cloud)
    Skip, // a copy cannot be read: leave the document alone in this pass
};

ChangeOutcome decideChange(const VersionMarks &marks);

// --- a document deleted in the cloud while present here ---

enum class RemovalDecision {
    AskDelegate, // the sandbox copy holds nothing unsynchronised: the delegate decides
    KeepAndUpload, // unsynchronised local edits: keep the file, drop it from the ledger, upload it
    Skip, // the sandbox copy cannot be read: decide in a later pass
};

RemovalDecision decideRemoval(bool localReadable, bool localModified);

} // namespace SyncDecisions
