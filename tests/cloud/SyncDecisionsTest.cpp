// The decisions of a pass, without files: which documents are new or deleted on which side, and
// what two copies' version marks call for.
#include "cloud/SyncDecisions.h"
#include "cloud/SyncFolders.h"

#include <gtest/gtest.h>

using namespace SyncDecisions;

namespace {

const SyncFolders where{u"/dev/Documents"_qs, u"/cloud/Documents"_qs};

std::vector<Item> items(const QStringList &paths)
{
    std::vector<Item> result;
    for (const QString &path : paths)
        result.push_back({path, where.documentKey(path)});
    return result;
}

// One document's presence on each side, and what the pass must do with it.
enum class Action { None, CopyToCloud, CopyToSandbox, DeleteLocally, DeleteInCloud };
struct PresenceCase {
    const char *name;
    bool inSandbox;
    bool inCloud;
    bool inLedger;
    bool downloading;
    Action action;
    bool inLedgerAfterUpdate; // the update's answer, with the files as they are before any action
};

class DecisionTable : public ::testing::TestWithParam<PresenceCase>
{
};

TEST_P(DecisionTable, PresenceDecidesTheAction)
{
    const PresenceCase &row = GetParam();
    // The document under test plus bystanders in every state, so a rule that looks at the wrong
    // list shows up as a bystander moving.
    QStringList sandbox{u"/dev/Documents/kept.tnx"_qs, u"/dev/Documents/onlyLocal.tnx"_qs};
    QStringList cloud{u"/cloud/Documents/kept.tnx"_qs, u"/cloud/Documents/onlyCloud.tnx"_qs};
    QStringList ledger{u"/dev/Documents/kept.tnx"_qs};
    const QString local = u"/dev/Documents/Doc.tnx"_qs;
    const QString remote = u"/cloud/Documents/doc.TNX"_qs; // letter case never matters
    if (row.inSandbox)
        sandbox.insert(1, local);
    if (row.inCloud)
        cloud.insert(1, remote);
    if (row.inLedger)
        ledger.append(u"/dev/Documents/DOC.tnx"_qs);
    QSet<QString> downloading;
    if (row.downloading)
        downloading.insert(remote);

    const QStringList toSandbox = cloudItemsNewToSandbox(items(cloud), items(sandbox), items(ledger), downloading);
    const QStringList toCloud = sandboxItemsNewToCloud(items(sandbox), items(cloud), ledger);
    const QStringList deleteLocal = sandboxItemsDeletedInCloud(items(sandbox), items(cloud), ledger);
    const QStringList deleteCloud = cloudItemsDeletedLocally(items(cloud), items(sandbox), items(ledger));

    EXPECT_EQ(toSandbox.contains(remote), row.action == Action::CopyToSandbox);
    EXPECT_EQ(toCloud.contains(local), row.action == Action::CopyToCloud);
    EXPECT_EQ(deleteLocal.contains(local), row.action == Action::DeleteLocally);
    EXPECT_EQ(deleteCloud.contains(remote), row.action == Action::DeleteInCloud);
    // Bystanders: new on one side each, and the kept one untouched.
    EXPECT_TRUE(toSandbox.contains(u"/cloud/Documents/onlyCloud.tnx"_qs));
    EXPECT_TRUE(toCloud.contains(u"/dev/Documents/onlyLocal.tnx"_qs));
    EXPECT_EQ(toSandbox.size() + toCloud.size() + deleteLocal.size() + deleteCloud.size(),
              2 + (row.action == Action::None ? 0 : 1));

    const auto exists = [&](const QString &path) { return sandbox.contains(path, Qt::CaseInsensitive); };
    const QStringList updated = updatedLedger(ledger, exists, items(sandbox), items(cloud));
    EXPECT_EQ(updated.contains(local, Qt::CaseInsensitive), row.inLedgerAfterUpdate) << updated.join(u' ').toStdString();
    EXPECT_TRUE(updated.contains(u"/dev/Documents/kept.tnx"_qs));
}

INSTANTIATE_TEST_SUITE_P(
    Presence, DecisionTable,
    ::testing::Values(PresenceCase{"NewLocal", true, false, false, false, Action::CopyToCloud, false},
                      PresenceCase{"NewCloud", false, true, false, false, Action::CopyToSandbox, false},
                      PresenceCase{"NewCloudDownloadPending", false, true, false, true, Action::None, false},
                      PresenceCase{"DeletedInCloud", true, false, true, false, Action::DeleteLocally, true},
                      PresenceCase{"DeletedLocally", false, true, true, false, Action::DeleteInCloud, false},
                      PresenceCase{"BothSidesNotInLedger", true, true, false, false, Action::None, true},
                      PresenceCase{"BothSidesInLedger", true, true, true, false, Action::None, true},
                      PresenceCase{"NeitherSideInLedger", false, false, true, false, Action::None, false},
                      PresenceCase{"Nothing", false, false, false, false, Action::None, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DecisionTable, EachMatchRemovesOneElementOnly)
{
    // Two sandbox files differing only in letter case, one cloud file: the first sandbox file is
    // matched, the second counts as new (and its copy will find the cloud name taken).
    const QStringList sandbox{u"/dev/Documents/Plan.tnx"_qs, u"/dev/Documents/plan.tnx"_qs};
    const QStringList cloud{u"/cloud/Documents/PLAN.tnx"_qs};
    EXPECT_EQ(sandboxItemsNewToCloud(items(sandbox), items(cloud), {}), QStringList{u"/dev/Documents/plan.tnx"_qs});
    EXPECT_TRUE(cloudItemsNewToSandbox(items(cloud), items(sandbox), {}, {}).isEmpty());
    // The ledger update takes the first sandbox match, once.
    EXPECT_EQ(updatedLedger({}, [](const QString &) { return true; }, items(sandbox), items(cloud)),
              QStringList{u"/dev/Documents/Plan.tnx"_qs});
}

TEST(DecisionTable, PathsOutsideBothFoldersAreNeverTheSameDocument)
{
    const QStringList sandbox{u"/elsewhere/Doc.tnx"_qs};
    const QStringList cloud{u"/elsewhere/Doc.tnx"_qs};
    EXPECT_EQ(sandboxItemsNewToCloud(items(sandbox), items(cloud), {}), sandbox);
    EXPECT_EQ(cloudItemsNewToSandbox(items(cloud), items(sandbox), {}, {}), cloud);
}

TEST(DecisionTable, LedgerUpdateAddsExactPathsOnce)
{
    const QStringList sandbox{u"/dev/Documents/A.tnx"_qs};
    const QStringList cloud{u"/cloud/Documents/a.tnx"_qs, u"/cloud/Documents/A.TNX"_qs};
    const QStringList ledger{u"/dev/Documents/a.tnx"_qs}; // same document, other spelling, file gone
    const auto exists = [&](const QString &path) { return sandbox.contains(path); };
    EXPECT_EQ(updatedLedger(ledger, exists, items(sandbox), items(cloud)), QStringList{u"/dev/Documents/A.tnx"_qs});
}

// --- change detection ---

struct ChangeCase {
    const char *name;
    VersionMarks marks;
    ChangeOutcome outcome;
};

class ChangeTable : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P(ChangeTable, MarksDecideTheOutcome)
{
    EXPECT_EQ(decideChange(GetParam().marks), GetParam().outcome);
}

VersionMarks marks(int32_t cloud, int32_t local, bool modified, int conflicts, bool cloudReadable = true,
                   bool localReadable = true)
{
    return {cloud, local, modified, conflicts, cloudReadable, localReadable};
}

INSTANTIATE_TEST_SUITE_P(
    Marks, ChangeTable,
    ::testing::Values(ChangeCase{"InStep", marks(4, 4, false, 0), ChangeOutcome::InStep},
                      ChangeCase{"LocalChanges", marks(4, 4, true, 0), ChangeOutcome::Upload},
                      ChangeCase{"NewerCloud", marks(5, 4, false, 0), ChangeOutcome::Download},
                      ChangeCase{"SmallerCloudStillWins", marks(3, 5, false, 0), ChangeOutcome::Download},
                      ChangeCase{"BothChanged", marks(5, 4, true, 0), ChangeOutcome::ConflictWithLocal},
                      ChangeCase{"ConflictCopiesOnly", marks(4, 4, false, 2), ChangeOutcome::ConflictCloudOnly},
                      // The local copy's changes take part, or the merge would be installed over them.
                      ChangeCase{"ConflictCopiesAndLocalChangesKeepTheLocalCopyInTheMerge", marks(4, 4, true, 1),
                                 ChangeOutcome::ConflictWithLocal},
                      ChangeCase{"ConflictCopiesAndNewerCloud", marks(5, 4, false, 1), ChangeOutcome::ConflictCloudOnly},
                      ChangeCase{"ConflictCopiesAndBothChanged", marks(5, 4, true, 1), ChangeOutcome::ConflictWithLocal},
                      ChangeCase{"NeverSynchronisedLocalCopy", marks(0, -1, true, 0), ChangeOutcome::ConflictWithLocal},
                      // One version number, two histories (a name taken again elsewhere).
                      ChangeCase{"EqualVersionsOfDifferentSizesAreNotInStep", [] {
                                     SyncDecisions::VersionMarks parted = marks(4, 4, false, 0);
                                     parted.sameSize = false;
                                     return parted;
                                 }(),
                                 ChangeOutcome::Download},
                      ChangeCase{"HalfWrittenCloudCopy", marks(-1, 4, false, 0, false), ChangeOutcome::Skip},
                      ChangeCase{"UnreadableLocalCopy", marks(4, -1, true, 0, true, false), ChangeOutcome::Skip},
                      ChangeCase{"UnreadableWithConflicts", marks(4, 4, false, 1, false), ChangeOutcome::Skip}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RemovalDecision, UnsynchronisedEditsOutliveARemoteDeletion)
{
    EXPECT_EQ(decideRemoval(true, false), RemovalDecision::AskDelegate);
    EXPECT_EQ(decideRemoval(true, true), RemovalDecision::KeepAndUpload);
    EXPECT_EQ(decideRemoval(false, false), RemovalDecision::Skip);
}

} // namespace
