#include "cloud/SyncDecisions.h"

#include <QHash>

namespace SyncDecisions {

namespace {

// `from` less, for every key occurrence in `matching`, the earliest element of `from` left with
// that key: the literal "for each element of matching, remove the first same document from
// `from`", in one pass over each list.
std::vector<Item> withoutSameDocuments(const std::vector<Item> &from, const std::vector<Item> &matching)
{
    QHash<QString, int> removals;
    for (const Item &item : matching) {
        if (!item.key.isEmpty())
            ++removals[item.key];
    }
    std::vector<Item> rest;
    rest.reserve(from.size());
    for (const Item &item : from) {
        if (!item.key.isEmpty()) {
            const auto it = removals.find(item.key);
            if (it != removals.end() && it.value() > 0) {
                --it.value();
                continue;
            }
        }
        rest.push_back(item);
    }
    return rest;
}

QHash<QString, int> foldedCounts(const QStringList &paths)
{
    QHash<QString, int> counts;
    for (const QString &path : paths)
        ++counts[path.toCaseFolded()];
    return counts;
}

} // namespace

QStringList cloudItemsNewToSandbox(const std::vector<Item> &cloud, const std::vector<Item> &sandbox,
                                   const std::vector<Item> &ledger, const QSet<QString> &downloading)
{
    const std::vector<Item> rest = withoutSameDocuments(withoutSameDocuments(cloud, sandbox), ledger);
    QStringList paths;
    for (const Item &item : rest) {
        if (!downloading.contains(item.path))
            paths.append(item.path);
    }
    return paths;
}

QStringList sandboxItemsNewToCloud(const std::vector<Item> &sandbox, const std::vector<Item> &cloud,
                                   const QStringList &ledger)
{
    const std::vector<Item> unlisted = withoutSameDocuments(sandbox, cloud);
    // Each ledger entry removes the first path equal to it (whole path, any letter case).
    QHash<QString, int> removals = foldedCounts(ledger);
    QStringList paths;
    for (const Item &item : unlisted) {
        const auto it = removals.find(item.path.toCaseFolded());
        if (it != removals.end() && it.value() > 0) {
            --it.value();
            continue;
        }
        paths.append(item.path);
    }
    return paths;
}

QStringList sandboxItemsDeletedInCloud(const std::vector<Item> &sandbox, const std::vector<Item> &cloud,
                                       const QStringList &ledger)
{
    const QHash<QString, int> inLedger = foldedCounts(ledger);
    QStringList paths;
    for (const Item &item : withoutSameDocuments(sandbox, cloud)) {
        if (inLedger.contains(item.path.toCaseFolded()))
            paths.append(item.path);
    }
    return paths;
}

QStringList cloudItemsDeletedLocally(const std::vector<Item> &cloud, const std::vector<Item> &sandbox,
                                     const std::vector<Item> &ledger)
{
    QSet<QString> ledgerKeys;
    for (const Item &item : ledger) {
        if (!item.key.isEmpty())
            ledgerKeys.insert(item.key);
    }
    QStringList paths;
    for (const Item &item : withoutSameDocuments(cloud, sandbox)) {
        if (!item.key.isEmpty() && ledgerKeys.contains(item.key))
            paths.append(item.path);
    }
    return paths;
}

QStringList updatedLedger(const QStringList &ledger, const std::function<bool(const QString &)> &fileExists,
                          const std::vector<Item> &sandbox, const std::vector<Item> &cloud)
{
    QStringList result;
    result.reserve(ledger.size());
    QSet<QString> exact;
    for (const QString &entry : ledger) {
        if (fileExists(entry)) {
            result.append(entry);
            exact.insert(entry);
        }
    }
    QHash<QString, QString> firstSandboxPath;
    for (const Item &item : sandbox) {
        if (!item.key.isEmpty() && !firstSandboxPath.contains(item.key))
            firstSandboxPath.insert(item.key, item.path);
    }
    for (const Item &item : cloud) {
        if (item.key.isEmpty())
            continue;
        const auto it = firstSandboxPath.constFind(item.key);
        if (it == firstSandboxPath.constEnd() || exact.contains(it.value()))
            continue;
        result.append(it.value());
        exact.insert(it.value());
    }
    return result;
}

ChangeOutcome decideChange(const VersionMarks &marks)
{
    if (!marks.cloudReadable || !marks.localReadable)
        return ChangeOutcome::Skip;
    const bool sameVersion = marks.cloudVersion == marks.localVersion;
    if (marks.conflictVersions > 0) {
        if (!sameVersion && marks.localModified)
            return ChangeOutcome::ConflictWithLocal;
        return ChangeOutcome::ConflictCloudOnly;
    }
    if (sameVersion)
        return marks.localModified ? ChangeOutcome::Upload : ChangeOutcome::InStep;
    return marks.localModified ? ChangeOutcome::ConflictWithLocal : ChangeOutcome::Download;
}

RemovalDecision decideRemoval(bool localReadable, bool localModified)
{
    if (!localReadable)
        return RemovalDecision::Skip;
    return localModified ? RemovalDecision::KeepAndUpload : RemovalDecision::AskDelegate;
}

} // namespace SyncDecisions
