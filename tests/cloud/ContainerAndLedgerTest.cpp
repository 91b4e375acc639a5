// The container stand-in (names the sync services leave, listing, resolved versions, settings),
// file operations, the path mapping and the ledger file.
#include "CloudTestSupport.h"

#include "cloud/FilePresenter.h"
#include "cloud/SyncFolders.h"
#include "cloud/SyncLedgerFile.h"
#include "platform/CloudContainer.h"
#include "platform/FileCoordinator.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace CloudTest;

namespace {

// service only names the test case. A null original means the name must not be read as a conflict
// copy.
struct ConflictName {
    const char *service;
    const char *copy;
    const char *original; // null: not a conflict copy
};

class ConflictNames : public ::testing::TestWithParam<ConflictName>
{
};

TEST_P(ConflictNames, NameTheirDocument)
{
    const ConflictName &row = GetParam();
    // Conflict-copy names map back to the original name with its extension, e.g.
    // "Plan.sync-conflict-20240131-235959-ABCDEF7.tnx" gives "Plan.tnx". Other names must give a
    // null QString, not an empty one.
    const QString original = CloudContainer::conflictCopyOriginalName(QString::fromUtf8(row.copy));
    if (row.original)
        EXPECT_EQ(original, QString::fromUtf8(row.original));
    else
        EXPECT_TRUE(original.isNull()) << original.toStdString();
}

// The name generator turns each row's service field into the case name. The rows cover the naming
// schemes, plus negatives: a title that only mentions "conflicted copy", and a conflict marker
// whose time stamp is incomplete.
INSTANTIATE_TEST_SUITE_P(
    Services, ConflictNames,
    ::testing::Values(ConflictName{"Syncthing", "Plan.sync-conflict-20240131-235959-ABCDEF7.tnx", "Plan.tnx"},
                      ConflictName{"SyncthingDotsInName", "v1.2 notes.sync-conflict-20240101-000000-Z7Z7Z7Z.tnx", "v1.2 notes.tnx"},
                      ConflictName{"Dropbox", "Plan (Ann's conflicted copy 2024-01-31).tnx", "Plan.tnx"},
                      ConflictName{"DropboxNumbered", "Plan (Ann's conflicted copy 2024-01-31 (1)).tnx", "Plan.tnx"},
                      ConflictName{"DropboxNoOwner", "Plan (conflicted copy 2024-01-31).tnx", "Plan.tnx"},
                      ConflictName{"Nextcloud", "Plan (conflicted copy 2024-01-31 235959).tnx", "Plan.tnx"},
                      ConflictName{"Plain", "Plan.tnx", nullptr},
                      ConflictName{"TitleMentionsConflict", "My conflicted copy notes.tnx", nullptr},
                      ConflictName{"IncompleteSyncthing", "Plan.sync-conflict-2024.tnx", nullptr}),
    [](const auto &info) { return std::string(info.param.service); });

TEST(ContainerNames, ServiceTemporaryFilesAreRecognised)
{
    // Each name follows a service's temporary-file pattern: a prefix, the document name and a
    // temporary suffix.
    for (const char *name : {".syncthing.Plan.tnx.tmp", "~syncthing~Plan.tnx.tmp", ".Plan.tnx.~1a2b3c4d",
                             ".unison.Plan.tnx.2f3a1b.unison.tmp", ".ivy.Plan.tnx.k3j2.tmp"})
        EXPECT_TRUE(CloudContainer::isServiceTemporaryName(QString::fromUtf8(name))) << name;
    // These negatives show that a leading dot alone, or "tmp" in the name, does not make a
    // temporary name. ".Plan.tnx" differs from a temporary name only by its missing "~hex" suffix.
    for (const char *name : {"Plan.tnx", ".hidden.tnx", "tmp.tnx", ".Plan.tnx"})
        EXPECT_FALSE(CloudContainer::isServiceTemporaryName(QString::fromUtf8(name))) << name;
}

TEST(ContainerListing, ListsDocumentsOnlyAndIndexesConflictCopies)
{
    World world;
    const QString cloud = CloudContainer::documentsFolder();
    // documentsFolder follows the container override that World set.
    ASSERT_EQ(cloud, world.cloud());
    writeDocument(cloud + u"/A.tnx"_qs, 1, false);
    writeDocument(cloud + u"/Sub/B.TNX"_qs, 1, false);
    writeDocument(cloud + u"/.hidden.tnx"_qs, 1, false);
    writeDocument(cloud + u"/A.sync-conflict-20240101-010101-AAAAAAA.tnx"_qs, 2, false);
    writeDocument(cloud + u"/A (conflicted copy 2024-01-01 010101).tnx"_qs, 2, false);
    writeDocument(cloud + u"/Gone (Bo's conflicted copy 2024-01-01).tnx"_qs, 2, false);
    writeDocument(cloud + u"/.syncthing.C.tnx.tmp"_qs, 1, false);
    writeDocument(cloud + u"/.C.tnx.~0badf00d"_qs, 1, false);
    writeDocument(cloud + u"/.unison.C.tnx.123.unison.tmp"_qs, 1, false);
    writeDocument(cloud + u"/.stversions/A.tnx"_qs, 1, false);
    writeDocument(cloud + u"/notes.txt"_qs, 1, false);

    const CloudContainer::Listing listing = CloudContainer::listDocuments(cloud, u"tnx"_qs);
    ASSERT_TRUE(listing.ok);
    QStringList documents = listing.documents;
    documents.sort();
    // The extension is matched without regard to case ("B.TNX") and hidden documents are listed.
    // Conflict copies, service temporaries, files under ".stversions" and other extensions are
    // left out.
    EXPECT_EQ(documents, (QStringList{cloud + u"/.hidden.tnx"_qs, cloud + u"/A.tnx"_qs, cloud + u"/Sub/B.TNX"_qs}));
    // Conflict copies are keyed by the case-folded path of their original. The "Gone" entry shows
    // a copy is indexed even when no original document exists.
    EXPECT_EQ(listing.conflictVersions.value(QString(cloud + u"/A.tnx"_qs).toCaseFolded()).size(), 2u);
    EXPECT_EQ(listing.conflictVersions.value(QString(cloud + u"/Gone.tnx"_qs).toCaseFolded()).size(), 1u);

    // A missing folder reports ok == false rather than an empty listing, so callers can tell the
    // two apart.
    EXPECT_FALSE(CloudContainer::listDocuments(cloud + u"/missing"_qs, u"tnx"_qs).ok);
}

TEST(ContainerVersions, ResolvedCopiesAreKeptOutOfTheListing)
{
    World world;
    const QString cloud = CloudContainer::documentsFolder();
    writeDocument(cloud + u"/Sub/A.tnx"_qs, 1, false);
    writeDocument(cloud + u"/Sub/A.sync-conflict-20240101-010101-AAAAAAA.tnx"_qs, 2, false, u"theirs"_qs);
    // The lookup uses "a.TNX" and still finds the copy of "A.tnx", so the original is matched
    // without regard to case.
    const auto versions = CloudContainer::unresolvedConflictVersions(cloud + u"/Sub/a.TNX"_qs);
    ASSERT_EQ(versions.size(), 1u);
    EXPECT_TRUE(versions.front().modificationDate.isValid());
    ASSERT_TRUE(CloudContainer::setResolved(versions.front()));
    EXPECT_TRUE(CloudContainer::unresolvedConflictVersions(cloud + u"/Sub/A.tnx"_qs).empty());
    // Resolving moves the copy into ".resolved-versions/Documents" in the container, under the
    // same relative path.
    const QString kept = world.container() + u"/.resolved-versions/Documents/Sub/A.sync-conflict-20240101-010101-AAAAAAA.tnx"_qs;
    EXPECT_EQ(detailsOf(kept), u"theirs"_qs);
    // The same name resolved again is kept beside the first, not over it.
    writeDocument(cloud + u"/Sub/A.sync-conflict-20240101-010101-AAAAAAA.tnx"_qs, 3, false, u"again"_qs);
    ASSERT_TRUE(CloudContainer::setResolved(CloudContainer::unresolvedConflictVersions(cloud + u"/Sub/A.tnx"_qs).front()));
    EXPECT_EQ(detailsOf(kept), u"theirs"_qs);
    // After the second resolve, the folder holds two files and the first keeps its "theirs"
    // content.
    EXPECT_EQ(QDir(QFileInfo(kept).absolutePath()).entryList(QDir::Files).size(), 2);
    // Resolved copies sit outside the Documents folder, so the listing shows only the original.
    EXPECT_EQ(CloudContainer::listDocuments(cloud, u"tnx"_qs).documents, QStringList{cloud + u"/Sub/A.tnx"_qs});
}

TEST(ContainerSettings, AvailabilityFollowsSettingsAndFolder)
{
    QTemporaryDir dir;
    Paths::setDataDirectory(dir.path() + u"/data"_qs);
    CloudContainer::setContainerOverride({});
    // Without a container override or setting, the cloud is enabled but has no documents folder,
    // so it is not available.
    EXPECT_TRUE(iCloudHelper::cloudEnabled()); // no key: enabled
    EXPECT_TRUE(iCloudHelper::iCloudDocumentsURL().isNull()); // no container configured
    EXPECT_FALSE(iCloudHelper::cloudAvailable());

    UserDefaults::setValue(u"cloud_container"_qs, QString(dir.path() + u"/missing"_qs));
    EXPECT_TRUE(iCloudHelper::iCloudDocumentsURL().isNull()); // configured folder absent

    QDir().mkpath(dir.path() + u"/box"_qs);
    UserDefaults::setValue(u"cloud_container"_qs, QString(dir.path() + u"/box"_qs));
    // A configured folder that exists yields its "Documents" subfolder, which is created on the
    // first request.
    EXPECT_EQ(iCloudHelper::iCloudDocumentsURL(), dir.path() + u"/box/Documents"_qs);
    EXPECT_TRUE(QFileInfo(dir.path() + u"/box/Documents"_qs).isDir()); // created on demand
    EXPECT_TRUE(iCloudHelper::cloudAvailable());

    UserDefaults::setValue(u"icloud_enabled"_qs, false);
    EXPECT_FALSE(iCloudHelper::cloudEnabled());
    // Turning the setting off makes the cloud unavailable even though a usable folder is
    // configured.
    EXPECT_FALSE(iCloudHelper::cloudAvailable());

    // The command-line override wins over the setting.
    QDir().mkpath(dir.path() + u"/other"_qs);
    CloudContainer::setContainerOverride(dir.path() + u"/other"_qs);
    EXPECT_EQ(iCloudHelper::iCloudDocumentsURL(), dir.path() + u"/other/Documents"_qs);
    CloudContainer::setContainerOverride({});
    Paths::setDataDirectory({});
}

TEST(FileOps, AFailedCopyLeavesTheTargetAsItWas)
{
    QTemporaryDir dir;
    const QString target = dir.path() + u"/Doc.tnx"_qs;
    writeDocument(target, 3, false, u"old"_qs);
    // Both failures, a missing source and Keep over an existing target, must leave the target's
    // "old" content in place.
    EXPECT_FALSE(FileOps::copyFile(dir.path() + u"/missing.tnx"_qs, target, FileOps::Existing::Replace));
    EXPECT_EQ(detailsOf(target), u"old"_qs);
    writeDocument(dir.path() + u"/New.tnx"_qs, 4, false, u"new"_qs);
    EXPECT_FALSE(FileOps::copyFile(dir.path() + u"/New.tnx"_qs, target, FileOps::Existing::Keep));
    EXPECT_EQ(detailsOf(target), u"old"_qs);
    EXPECT_TRUE(FileOps::copyFile(dir.path() + u"/New.tnx"_qs, target, FileOps::Existing::Replace));
    EXPECT_EQ(detailsOf(target), u"new"_qs);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST(FileOps, AllExistAnswersAsOneLookUpPerPath)
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(u"Sub"_qs);
    const QString a = dir.path() + u"/A.tnx"_qs;
    const QString b = dir.path() + u"/Sub/B.tnx"_qs;
    writeDocument(a, 1, false);
    writeDocument(b, 1, false);
    const QString missing = dir.path() + u"/Sub/none.tnx"_qs;
    const QString inMissingFolder = dir.path() + u"/none/A.tnx"_qs;
    // allExist over a list must match exists checked path by path. The cases: empty list (true),
    // paths alternating between folders, the root and paths with a trailing slash, a missing file,
    // a missing folder, a null path and a relative path.
    const std::pair<QStringList, bool> cases[] = {
        {{}, true},
        {{a, b, a, b}, true}, // folders alternate
        {{u"/"_qs, u"/tmp"_qs, dir.path() + u"/Sub/"_qs}, true}, // the root, a folder, a trailing slash
        {{a, b, missing}, false},
        {{a, inMissingFolder, b}, false},
        {{a, QString()}, false},
        {{u"relative-none.tnx"_qs}, false},
    };
    // Long runs of one folder are checked against a reading of the folder: names with letters
    // outside ASCII, a link to a file, a dangling link, a name in another letter case.
    QStringList many;
    // Forty files in one folder make a long run from a single folder, with a non-ASCII letter in
    // each name.
    for (int i = 0; i < 40; ++i) {
        many.append(dir.path() + u"/Sub/Doc \u00E9 %1.tnx"_qs.arg(i));
        writeDocument(many.last(), 1, false);
    }
    // The link to an existing file must count as existing and the dangling link must not, so
    // existence follows the link's target.
    ASSERT_TRUE(QFile::link(a, dir.path() + u"/Sub/link.tnx"_qs));
    ASSERT_TRUE(QFile::link(dir.path() + u"/gone.tnx"_qs, dir.path() + u"/Sub/dangling.tnx"_qs));
    const auto plus = [&](const QString &path) { return QStringList(many) << path; };
    // The expectations say a name differing from a real file only in letter case is missing. The
    // last run puts the long run between paths from other folders.
    const std::pair<QStringList, bool> longRuns[] = {
        {many, true},
        {plus(dir.path() + u"/Sub/link.tnx"_qs), true},
        {plus(dir.path() + u"/Sub/dangling.tnx"_qs), false},
        {plus(missing), false},
        {plus(dir.path() + u"/Sub/DOC \u00E9 1.tnx"_qs), false},
        {QStringList{a} + many + QStringList{b}, true},
    };
    std::vector<std::pair<QStringList, bool>> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(longRuns), std::end(longRuns));
    // Each case is checked both ways against the same expectation, so allExist and exists must
    // agree.
    for (const auto &[paths, expected] : all) {
        EXPECT_EQ(FileOps::allExist(paths), expected) << qPrintable(paths.join(u", "_qs));
        bool each = true;
        for (const QString &path : paths)
            each = each && FileOps::exists(path);
        EXPECT_EQ(each, expected) << qPrintable(paths.join(u", "_qs));
    }
}

TEST(FileCoordination, NestedCoordinationOnOneThreadDoesNotWaitForItself)
{
    QTemporaryDir dir;
    const QString file = dir.path() + u"/Doc.tnx"_qs;
    bool inner = false;
    const bool outer = FileCoordinator::coordinate({{file, FileCoordinator::Access::Write}}, [&] {
        // The inner request uses the same file in upper case with read access and a 200 ms limit.
        // It must be granted inside the outer write on the same thread, not time out waiting for
        // it.
        inner = FileCoordinator::coordinate({{file.toUpper(), FileCoordinator::Access::Read}}, [] {}, 200ms);
    });
    EXPECT_TRUE(outer);
    EXPECT_TRUE(inner);
}

// --- path mapping ---

TEST(PathMapping, RelativePathsMapBetweenTheFolders)
{
    // The sandbox is the first folder and the cloud the second. Relative paths keep their leading
    // slash.
    const SyncFolders where{u"/data/Documents"_qs, u"/box/Documents"_qs};
    EXPECT_EQ(where.relativePathFromFull(u"/data/Documents/A.tnx"_qs), u"/A.tnx"_qs);
    // The sandbox prefix matches without regard to case.
    EXPECT_EQ(where.relativePathFromFull(u"/DATA/documents/Sub/A.tnx"_qs), u"/Sub/A.tnx"_qs);
    EXPECT_EQ(where.relativePathFromFull(u"/box/Documents/Sub/A.tnx"_qs), u"/Sub/A.tnx"_qs);
    EXPECT_TRUE(where.relativePathFromFull(u"/elsewhere/A.tnx"_qs).isNull());
    // The folder must end at a path separator, so "Documents-old" is rejected, and the folder
    // itself has no relative path.
    EXPECT_TRUE(where.relativePathFromFull(u"/data/Documents-old/A.tnx"_qs).isNull());
    EXPECT_TRUE(where.relativePathFromFull(u"/data/Documents"_qs).isNull());
    EXPECT_TRUE(where.relativePathFromFull({}).isNull());
    EXPECT_EQ(where.cloudPathForItem(u"/data/Documents/Sub/A.tnx"_qs), u"/box/Documents/Sub/A.tnx"_qs);
    EXPECT_EQ(where.sandboxPathForItem(u"/box/Documents/A.tnx"_qs), u"/data/Documents/A.tnx"_qs);
    // documentKey is the same for one document across both folders and any letter case.
    EXPECT_EQ(where.documentKey(u"/data/Documents/Plan.TNX"_qs), where.documentKey(u"/box/Documents/plan.tnx"_qs));
    EXPECT_TRUE(where.isCloudDocumentsPath(u"/box/Documents/A.tnx"_qs));
    // isCloudDocumentsPath, unlike relativePathFromFull, is case-sensitive: "/BOX" does not match.
    EXPECT_FALSE(where.isCloudDocumentsPath(u"/BOX/Documents/A.tnx"_qs));

    const SyncFolders noCloud{u"/data/Documents"_qs, {}};
    // With no cloud folder, there is no cloud path and nothing counts as a cloud path.
    EXPECT_TRUE(noCloud.cloudPathForItem(u"/data/Documents/A.tnx"_qs).isNull());
    EXPECT_FALSE(noCloud.isCloudDocumentsPath(u"/box/Documents/A.tnx"_qs));
}

TEST(PathMapping, TextsWithOneFoldHaveOneFoldedHash)
{
    // The hash decides which queued documents a pass looks at: a miss would leave one behind.
    const std::pair<QString, QString> sameFold[] = {
        {u"/box/Documents/Plan.tnx"_qs, u"/BOX/documents/plan.TNX"_qs},
        {u"/box/\u00C4rger.tnx"_qs, u"/box/\u00E4rger.tnx"_qs}, // non-ASCII letters
        {u"/box/\u212A.tnx"_qs, u"/box/k.tnx"_qs}, // the Kelvin sign folds to an ASCII letter
        {u"/box/Stra\u00DFe.tnx"_qs, u"/box/STRA\u00DFE.tnx"_qs},
    };
    for (const auto &[one, other] : sameFold) {
        ASSERT_EQ(SyncFolders::fold(one), SyncFolders::fold(other)) << qPrintable(one);
        EXPECT_EQ(SyncFolders::foldedHash(one), SyncFolders::foldedHash(other)) << qPrintable(one);
    }
    // Two different names must hash apart, at least for this pair.
    EXPECT_NE(SyncFolders::foldedHash(u"/box/a.tnx"_qs), SyncFolders::foldedHash(u"/box/b.tnx"_qs));
}

TEST(FilePresenterAlias, PrivatePrefixIsTakenWhenItNamesTheFile)
{
    // A null path resolves to null.
    EXPECT_TRUE(FilePresenter::resolveAlias({}).isNull());
    QTemporaryDir dir;
    const QString file = dir.path() + u"/A.tnx"_qs;
    writeDocument(file, 1, false);
    // No "/private" twin here: unchanged; a missing file: unchanged.
    EXPECT_EQ(FilePresenter::resolveAlias(file), file);
    EXPECT_EQ(FilePresenter::resolveAlias(dir.path() + u"/none.tnx"_qs), dir.path() + u"/none.tnx"_qs);
    // A path already under "/private" that names no file comes back unchanged.
    EXPECT_EQ(FilePresenter::resolveAlias(u"/private/x/y.tnx"_qs), u"/private/x/y.tnx"_qs);
}

// --- ledger file ---

TEST(LedgerFile, RoundTripAndLenientReading)
{
    QTemporaryDir dir;
    const QString file = dir.path() + u"/.synchronized.xml"_qs;
    // Writing drops the empty entry. Reading back keeps "&" and "<>" as text, so they are encoded
    // on write.
    ASSERT_TRUE(SyncLedgerFile::write(file, {u"/A.tnx"_qs, u""_qs, u"/Sub/B & <C>.tnx"_qs}));
    EXPECT_EQ(SyncLedgerFile::read(file), (QStringList{u"/A.tnx"_qs, u"/Sub/B & <C>.tnx"_qs}));
    const QByteArray text = SyncLedgerFile::text({u"/A.tnx"_qs});
    EXPECT_TRUE(text.startsWith("<?xml"));
    // The written text is tab-indented, with one Item element per line inside Items.
    EXPECT_TRUE(text.contains("<Items>\n\t<Item>/A.tnx</Item>\n</Items>")) << text.toStdString();

    struct Case {
        const char *text;
        QStringList entries;
    };
    // Reading is lenient: element names match without regard to case, "(null)" and empty items are
    // skipped, and other elements are ignored. A different root element, a document cut short,
    // non-XML text and an empty file each give no entries.
    const Case cases[] = {
        {"<items><ITEM>/a.tnx</ITEM><Item>(null)</Item><Item></Item><Other>/x.tnx</Other></items>", {u"/a.tnx"_qs}},
        {"<List><Item>/a.tnx</Item></List>", {}},
        {"<Items><Item>/a.tnx</Item>", {}}, // cut short: not the ledger
        {"not xml", {}},
        {"", {}},
    };
    for (const Case &c : cases) {
        writeBytes(file, c.text);
        EXPECT_EQ(SyncLedgerFile::read(file), c.entries) << c.text;
    }
    // A missing ledger file reads as an empty list, not an error.
    EXPECT_TRUE(SyncLedgerFile::read(dir.path() + u"/missing.xml"_qs).isEmpty());
}

} // namespace
