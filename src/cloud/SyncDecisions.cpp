#include "cloud/SyncDecisions.h"

#include "cloud/SyncFolders.h"

#include <QHash>

#include <algorithm>

namespace SyncDecisions {

Lists::Lists(std::vector<Item> sandbox, std::vector<Item> cloud, std::vector<Item> ledger)
    : m_sandbox(std::move(sandbox))
    , m_cloud(std::move(cloud))
    , m_ledger(std::move(ledger))
{
    m_table.reserve(qsizetype(std::max({m_sandbox.size(), m_cloud.size(), m_ledger.size()})));
    for (const Item &item : m_sandbox) {
        if (item.key.isEmpty())
            continue;
        Presence &presence = m_table[item.key];
        if (presence.sandbox++ == 0)
            presence.firstSandboxPath = item.path;
    }
    for (const Item &item : m_cloud) {
        if (!item.key.isEmpty())
            ++m_table[item.key].cloud;
    }
    for (const Item &item : m_ledger) {
        if (item.key.isEmpty())
            continue;
        Presence &presence = m_table[item.key];
        if (presence.ledger++ == 0)
            presence.firstLedgerPath = item.path;
    }
}

template<typename Count>
std::vector<const Item *> Lists::withoutFirst(const std::vector<Item> &from, Count count) const
{
    std::vector<const Item *> rest;
    QHash<QString, int> seen; // only for keys that occur more than once in `from`
    for (const Item &item : from) {
        if (item.key.isEmpty()) {
            rest.push_back(&item);
            continue;
        }
        const auto it = m_table.constFind(item.key);
        const int removals = it == m_table.constEnd() ? 0 : count(it.value());
        if (removals == 0) {
            rest.push_back(&item);
            continue;
        }
        const int occurrences = &from == &m_sandbox ? it->sandbox : (&from == &m_cloud ? it->cloud : it->ledger);
        const int position = occurrences == 1 ? 0 : seen[item.key]++;
        if (position >= removals)
            rest.push_back(&item);
    }
    return rest;
}

const QHash<QString, int> &Lists::ledgerFoldedPaths() const
{
    if (!m_ledgerFoldedBuilt) {
        for (const Item &item : m_ledger)
            ++m_ledgerFolded[SyncFolders::fold(item.path)];
        m_ledgerFoldedBuilt = true;
    }
    return m_ledgerFolded;
}

QStringList Lists::cloudItemsNewToSandbox(const QSet<QString> &downloading) const
{
    // K less the sandbox's documents, then less the ledger's: per key, the first (sandbox + ledger)
    // cloud elements go.
    if (!m_answers.cloudItemsNew) {
        QStringList paths;
        for (const Item *item : withoutFirst(m_cloud, [](const Presence &p) { return p.sandbox + p.ledger; }))
            paths.append(item->path);
        m_answers.cloudItemsNew = paths;
    }
    QStringList paths;
    for (const QString &path : std::as_const(*m_answers.cloudItemsNew)) {
        if (!downloading.contains(path))
            paths.append(path);
    }
    return paths;
}

QStringList Lists::sandboxItemsNewToCloud() const
{
    if (!m_answers.sandboxItemsNew)
        m_answers.sandboxItemsNew = findSandboxItemsNewToCloud();
    return *m_answers.sandboxItemsNew;
}

QStringList Lists::findSandboxItemsNewToCloud() const
{
    // Sandbox documents the cloud does not list; then each ledger entry removes the first path
    // equal to it (whole path, any letter case).
    const std::vector<const Item *> unlisted = withoutFirst(m_sandbox, [](const Presence &p) { return p.cloud; });
    QStringList paths;
    if (unlisted.empty())
        return paths;
    QHash<QString, int> removals = ledgerFoldedPaths();
    for (const Item *item : unlisted) {
        const auto it = removals.find(SyncFolders::fold(item->path));
        if (it != removals.end() && it.value() > 0) {
            --it.value();
            continue;
        }
        paths.append(item->path);
    }
    return paths;
}

QStringList Lists::sandboxItemsDeletedInCloud() const
{
    if (m_answers.sandboxItemsDeleted)
        return *m_answers.sandboxItemsDeleted;
    QStringList paths;
    for (const Item *item : withoutFirst(m_sandbox, [](const Presence &p) { return p.cloud; })) {
        if (ledgerFoldedPaths().contains(SyncFolders::fold(item->path)))
            paths.append(item->path);
    }
    m_answers.sandboxItemsDeleted = paths;
    return paths;
}

QStringList Lists::cloudItemsDeletedLocally() const
{
    if (m_answers.cloudItemsDeleted)
        return *m_answers.cloudItemsDeleted;
    QStringList paths;
    for (const Item *item : withoutFirst(m_cloud, [](const Presence &p) { return p.sandbox; })) {
        if (item->key.isEmpty())
            continue;
        const auto it = m_table.constFind(item->key);
        if (it != m_table.constEnd() && it->ledger > 0)
            paths.append(item->path);
    }
    m_answers.cloudItemsDeleted = paths;
    return paths;
}

QStringList Lists::updatedLedger(const std::function<bool(const QString &)> &fileExists) const
{
    if (m_answers.updatedLedger)
        return *m_answers.updatedLedger;
    // Entries whose file is gone are dropped; a path the sandbox scan holds exactly exists.
    bool askedFileSystem = false;
    const auto exists = [&](const QString &path) {
        askedFileSystem = true;
        return fileExists(path);
    };
    QSet<QString> scanned;
    const auto inScan = [&](const Item &entry) {
        if (!entry.key.isEmpty()) {
            const auto it = m_table.constFind(entry.key);
            if (it != m_table.constEnd() && it->sandbox == 1 && it->firstSandboxPath == entry.path)
                return true;
        }
        if (scanned.isEmpty()) {
            for (const Item &item : m_sandbox)
                scanned.insert(item.path);
        }
        return scanned.contains(entry.path);
    };
    QStringList result;
    result.reserve(qsizetype(m_ledger.size()));
    bool allUnique = true; // whether every kept entry's key occurs once in the ledger
    QSet<QString> exact;
    for (const Item &entry : m_ledger) {
        if (inScan(entry) || exists(entry.path)) {
            result.append(entry.path);
            const auto it = entry.key.isEmpty() ? m_table.constEnd() : m_table.constFind(entry.key);
            if (it == m_table.constEnd() || it->ledger != 1)
                allUnique = false;
        }
    }
    // For every listed cloud document, the first sandbox document with its key joins unless the
    // ledger holds exactly that path. Usually the ledger holds it as its only entry for the key;
    // otherwise the exact set decides.
    const auto holdsExactly = [&](const QString &path, const Presence &presence) {
        if (allUnique && presence.ledger == 1 && result.size() == qsizetype(m_ledger.size()))
            return presence.firstLedgerPath == path;
        if (exact.isEmpty())
            exact = QSet<QString>(result.cbegin(), result.cend());
        return exact.contains(path);
    };
    for (const Item &item : m_cloud) {
        if (item.key.isEmpty())
            continue;
        const auto it = m_table.constFind(item.key);
        if (it == m_table.constEnd() || it->sandbox == 0)
            continue;
        const QString &path = it->firstSandboxPath;
        if (holdsExactly(path, it.value()))
            continue;
        result.append(path);
        if (!exact.isEmpty())
            exact.insert(path);
    }
    // Decided from the three lists alone: the same lists give the same ledger in a later pass.
    if (!askedFileSystem)
        m_answers.updatedLedger = result;
    return result;
}

QStringList cloudItemsNewToSandbox(const std::vector<Item> &cloud, const std::vector<Item> &sandbox,
                                   const std::vector<Item> &ledger, const QSet<QString> &downloading)
{
    return Lists(sandbox, cloud, ledger).cloudItemsNewToSandbox(downloading);
}

QStringList sandboxItemsNewToCloud(const std::vector<Item> &sandbox, const std::vector<Item> &cloud,
                                   const QStringList &ledger)
{
    std::vector<Item> ledgerItems;
    for (const QString &path : ledger)
        ledgerItems.push_back({path, {}});
    return Lists(sandbox, cloud, std::move(ledgerItems)).sandboxItemsNewToCloud();
}

QStringList sandboxItemsDeletedInCloud(const std::vector<Item> &sandbox, const std::vector<Item> &cloud,
                                       const QStringList &ledger)
{
    std::vector<Item> ledgerItems;
    for (const QString &path : ledger)
        ledgerItems.push_back({path, {}});
    return Lists(sandbox, cloud, std::move(ledgerItems)).sandboxItemsDeletedInCloud();
}

QStringList cloudItemsDeletedLocally(const std::vector<Item> &cloud, const std::vector<Item> &sandbox,
                                     const std::vector<Item> &ledger)
{
    return Lists(sandbox, cloud, ledger).cloudItemsDeletedLocally();
}

QStringList updatedLedger(const QStringList &ledger, const std::function<bool(const QString &)> &fileExists,
                          const std::vector<Item> &sandbox, const std::vector<Item> &cloud)
{
    std::vector<Item> ledgerItems;
    for (const QString &path : ledger)
        ledgerItems.push_back({path, {}});
    return Lists(sandbox, cloud, std::move(ledgerItems)).updatedLedger(fileExists);
}

ChangeOutcome decideChange(const VersionMarks &marks)
{
    if (!marks.cloudReadable || !marks.localReadable)
        return ChangeOutcome::Skip;
    const bool sameVersion = marks.cloudVersion == marks.localVersion;
    if (marks.conflictVersions > 0) {
        // Local changes take part in the merge whatever the versions say: a group of the cloud
        // copy alone would merge (or pick a winner among) the cloud copy and its conflict copies
        // and install the result over the local file, losing the changes it holds.
        if (marks.localModified)
            return ChangeOutcome::ConflictWithLocal;
        return ChangeOutcome::ConflictCloudOnly;
    }
    if (sameVersion && marks.localModified)
        return ChangeOutcome::Upload;
    // Equal versions on files of different sizes come from histories that parted: a name deleted
    // or renamed away and taken again elsewhere, where the versions count from their own start.
    // The local copy holds no changes of its own: it takes the cloud's, like any other version.
    if (sameVersion)
        return marks.sameSize ? ChangeOutcome::InStep : ChangeOutcome::Download;
    return marks.localModified ? ChangeOutcome::ConflictWithLocal : ChangeOutcome::Download;
}

RemovalDecision decideRemoval(bool localReadable, bool localModified)
{
    if (!localReadable)
        return RemovalDecision::Skip;
    return localModified ? RemovalDecision::KeepAndUpload : RemovalDecision::AskDelegate;
}

} // namespace SyncDecisions
