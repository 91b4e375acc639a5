/*
 * Tests for EventsArch, which saves records as .tnx files under the documents folder and reads
 * them back either whole or as headers without their outline. The tests also cover the
 * VersionNumber and Modified marks, file listing, merge backups, conflict-aware saving and atomic
 * writes. Each test gets a fresh temporary data directory with a documents folder inside it. The
 * fixture hooks up a TestArchDelegate that collects the records loadEvent and loadEvents create,
 * the conflicts reported during saves, and whether a file counts as synchronised. Outlines are
 * written and compared in the text form build and dump share, such as "A{B},C".
 */
#include "StoreTestSupport.h"

#include "model/OutlineItemsController.h"
#include "platform/AtomicFile.h"
#include "platform/Paths.h"
#include "store/EventsArch.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// Member order matters: m_arch is destroyed first, before the delegate it points to, and m_data,
// the temporary directory, is removed last.
class EventsArchTest : public testing::Test
{
protected:
    // The temporary directory must exist before Paths points at it, and the documents folder must
    // exist because an atomic write into a missing folder fails.
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid());
        Paths::setDataDirectory(m_data.path());
        ASSERT_TRUE(QDir().mkpath(documents()));
        // Without the delegate, loadEvents and loadEvent would hand their new records to nobody,
        // and conflicts and sync state could not be observed.
        m_arch.setDelegate(&m_delegate);
    }
    // Resetting to a null path keeps later code from writing into a directory that m_data has
    // already removed.
    void TearDown() override { Paths::setDataDirectory(QString()); }

    static QString documents() { return Paths::documentsDirectory(); }
    // This matches what pathToEvent returns for a title that needs no cleaning, for example "x_yz"
    // becomes documents/x_yz.tnx.
    static QString document(const QString &name) { return documents() + u'/' + name + u".tnx"_qs; }

    // A record with an outline, ready to be saved under its title.
    static std::unique_ptr<Event> sample(const QString &title, const QString &outline = u"A{B},C"_qs)
    {
        auto event = std::make_unique<Event>();
        event->setTitle(title);
        event->setDetails(u"details of "_qs + title);
        // A non-default index lets the round trip show that the index was really stored and read,
        // not left at its default of 0.
        event->setIndex(2.5f);
        build(*event->outlineItemsController(), outline);
        // Marking the content as loaded makes a save write this outline instead of fetching the
        // outline from the file on disk.
        event->setContentLoaded(true);
        // The path is derived from the title, so it is set only after setTitle.
        event->setFilePath(EventsArch::pathToEvent(event.get()));
        return event;
    }

    QTemporaryDir m_data;
    TestArchDelegate m_delegate;
    EventsArch m_arch;
};

TEST_F(EventsArchTest, SavesUnderTheCleanedTitleAndLoadsBack)
{
    // The slash turns into an underscore and the newline is dropped: "x/y\nz" becomes "x_yz".
    auto event = sample(u"x/y\nz"_qs);
    EXPECT_EQ(EventsArch::pathToEvent(event.get()), document(u"x_yz"_qs));
    EXPECT_TRUE(m_arch.saveEventToFile(event.get(), EventsArch::pathToEvent(event.get())));
    EXPECT_FALSE(event->modified());
    EXPECT_EQ(EventsArch::eventFilesList(), QStringList{document(u"x_yz"_qs)});

    Event header;
    // A header load gives back the cleaned title "x_yz", not the original one, and leaves the
    // outline unloaded.
    ASSERT_TRUE(m_arch.loadEventWithoutContentFrom(document(u"x_yz"_qs), &header));
    EXPECT_EQ(header.title(), u"x_yz"_qs);
    EXPECT_EQ(header.filePath(), document(u"x_yz"_qs));
    EXPECT_FALSE(header.contentLoaded());
    EXPECT_FALSE(header.modified());

    Event full;
    ASSERT_TRUE(m_arch.loadEventWithContentFrom(document(u"x_yz"_qs), &full));
    EXPECT_EQ(describe(full), describe(*event));
    // Without a record there is no path, only a null QString.
    EXPECT_EQ(EventsArch::pathToEvent(nullptr), QString());
}

TEST_F(EventsArchTest, EmptyDetailsAndNoPasswordAreStoredAsNull)
{
    auto event = sample(u"Empty"_qs);
    event->setDetails(u""_qs);
    ASSERT_TRUE(m_arch.saveEventToFile(event.get(), document(u"Empty"_qs)));
    const QByteArray bytes = readAll(document(u"Empty"_qs));
    // Empty details and an unset password are written as the literal text (null), not as empty
    // elements.
    EXPECT_TRUE(bytes.contains("\t<Details>(null)</Details>\n"));
    EXPECT_TRUE(bytes.contains("\t<Extra>(null)</Extra>\n"));
    EXPECT_TRUE(bytes.contains("\t<Modified>1</Modified>\n"));

    Event back;
    back.setPassword(u"will stay"_qs);
    // back already holds a password, so this load shows that a (null) Extra does not clear a value
    // that is already set.
    ASSERT_TRUE(m_arch.loadEventWithoutContentFrom(document(u"Empty"_qs), &back));
    EXPECT_EQ(back.details(), u""_qs);
    EXPECT_EQ(back.password(), u"will stay"_qs) << "an empty Extra leaves the password as it was";
    Event fresh;
    ASSERT_TRUE(m_arch.loadEventWithoutContentFrom(document(u"Empty"_qs), &fresh));
    EXPECT_EQ(fresh.password(), u""_qs);
}

TEST_F(EventsArchTest, AFileWithOnlyAnOutlineLoadsWithDefaults)
{
    ASSERT_TRUE(writeAll(document(u"Bare"_qs), documentText(outlineElement("A,B"))));
    Event event;
    ASSERT_TRUE(m_arch.loadEventWithContentFrom(document(u"Bare"_qs), &event));
    // Missing marks fall back to version -1, index 0, checkboxes shown and no Evernote sync.
    EXPECT_EQ(event.versionNumber(), -1);
    EXPECT_EQ(event.index(), 0.0f);
    EXPECT_TRUE(event.showCheckboxes());
    EXPECT_EQ(event.evernoteGUID(), u""_qs);
    EXPECT_FALSE(event.syncWithEvernote());
    EXPECT_EQ(dump(*event.outlineItemsController()), u"A,B"_qs);
}

TEST_F(EventsArchTest, VersionMarksAreReadInBothPositionsAndRewrittenAtTheEnd)
{
    const QString path = document(u"V"_qs);
    ASSERT_TRUE(writeAll(path, documentText("<VersionNumber>4</VersionNumber><Modified>1</Modified>" + outlineElement())));
    bool modified = false;
    // The marks are found even though they come before the Outline element here.
    EXPECT_EQ(EventsArch::eventVersionNumber(path, &modified), 4);
    EXPECT_TRUE(modified);

    // With -1 the stored version goes up by one, 4 to 5, and the marks move after the Outline with
    // Modified reset to 0. The count of 2 is one opening and one closing tag, so the old marks
    // were removed.
    ASSERT_TRUE(EventsArch::incrementVersionNumber(path, -1));
    const QByteArray bytes = readAll(path);
    EXPECT_TRUE(bytes.endsWith("\t</Outline>\n\t<VersionNumber>5</VersionNumber>\n\t<Modified>0</Modified>\n</Event>\n"))
        << bytes.constData();
    EXPECT_EQ(bytes.count("VersionNumber>"), 2);
    EXPECT_EQ(EventsArch::eventVersionNumber(path, &modified), 5);
    EXPECT_FALSE(modified);

    // An explicit version is stored as given, not added.
    ASSERT_TRUE(EventsArch::incrementVersionNumber(path, 9));
    EXPECT_EQ(EventsArch::eventVersionNumber(path), 9);
    Event event;
    ASSERT_TRUE(m_arch.loadEventWithContentFrom(path, &event));
    EXPECT_EQ(event.versionNumber(), 9);
    EXPECT_EQ(dump(*event.outlineItemsController()), u"A"_qs);

    EXPECT_EQ(EventsArch::eventVersionNumber(QString(), &modified), -1);
    EXPECT_EQ(EventsArch::eventVersionNumber(document(u"missing"_qs)), -1);
    // A missing file is not created by an increment.
    EXPECT_FALSE(EventsArch::incrementVersionNumber(document(u"missing"_qs), 1));
    EXPECT_FALSE(QFileInfo::exists(document(u"missing"_qs)));
}

TEST_F(EventsArchTest, OverflowingVersionSaturates)
{
    const QString path = document(u"Big"_qs);
    ASSERT_TRUE(writeAll(path, documentText("<VersionNumber>99999999999</VersionNumber>")));
    // A value too large for int is clamped to INT_MAX, and incrementing by one then stays at
    // INT_MAX instead of wrapping around.
    EXPECT_EQ(EventsArch::eventVersionNumber(path), 2147483647);
    ASSERT_TRUE(EventsArch::incrementVersionNumber(path, -1));
    EXPECT_EQ(EventsArch::eventVersionNumber(path), 2147483647);
}

// Files no reader may accept, each with the record it was to be read into left untouched.
class MalformedDocumentTest : public EventsArchTest, public testing::WithParamInterface<QByteArray> {};

// Each rejected file is tried with every reader and writer. describe taken before and after shows
// that a failed load leaves no partial changes on the record.
TEST_P(MalformedDocumentTest, IsRefusedAndChangesNothing)
{
    const QString path = document(u"Bad"_qs);
    ASSERT_TRUE(writeAll(path, GetParam()));
    auto event = sample(u"Kept"_qs);
    event->setVersionNumber(3);
    const QString before = describe(*event);
    EXPECT_FALSE(m_arch.loadEventWithoutContentFrom(path, event.get()));
    EXPECT_FALSE(m_arch.loadEventWithContentFrom(path, event.get()));
    EXPECT_EQ(describe(*event), before);

    Event unloaded;
    unloaded.setFilePath(path);
    build(*unloaded.outlineItemsController(), u"Old"_qs);
    // A failed content load keeps the old outline "Old" and leaves contentLoaded false.
    EXPECT_FALSE(m_arch.loadEventContent(&unloaded));
    EXPECT_EQ(dump(*unloaded.outlineItemsController()), u"Old"_qs);
    EXPECT_FALSE(unloaded.contentLoaded());

    EXPECT_FALSE(m_arch.loadEvent(path));
    EXPECT_TRUE(m_delegate.events.empty()) << "no record is created for a file that does not load";
    EXPECT_EQ(EventsArch::eventVersionNumber(path), -1);
    EXPECT_FALSE(EventsArch::incrementVersionNumber(path, 1));
    // incrementVersionNumber must fail before it writes anything.
    EXPECT_EQ(readAll(path), GetParam()) << "a refused file is not rewritten";
}

// The cases are an empty file, a document cut short by 12 bytes, raw escaped bytes inside Details,
// a wrong root element, and text that is not XML.
INSTANTIATE_TEST_SUITE_P(Files, MalformedDocumentTest,
                         testing::Values(QByteArray(""), documentText(outlineElement()).chopped(12),
                                         documentText("<Details>\xC3\x28</Details>" + outlineElement()),
                                         QByteArray("<Document>") + outlineElement() + "</Document>",
                                         QByteArray("not xml at all")));

TEST_F(EventsArchTest, ListsDocumentFilesBelowTheDocumentsFolder)
{
    ASSERT_TRUE(QDir().mkpath(documents() + u"/sub/deeper"_qs));
    // Only names ending in "tnx" with that exact case are listed, so plaintnx is listed but
    // upper.TNX is not. Hidden files are included, but the .a.tnx.Ab12Cd name is not, because it
    // does not end in tnx. Subfolders are searched recursively.
    for (const QString &name : {u"a.tnx"_qs, u"sub/b.tnx"_qs, u"sub/deeper/c.tnx"_qs, u".hidden.tnx"_qs, u"plaintnx"_qs,
                                u"upper.TNX"_qs, u"other.xml"_qs, u".a.tnx.Ab12Cd"_qs})
        ASSERT_TRUE(writeAll(documents() + u'/' + name, "x"));
    const QString d = documents() + u'/';
    // The expected list is in sorted path order, so .hidden comes before a, and a comes before
    // sub/.
    EXPECT_EQ(EventsArch::eventFilesList(),
              (QStringList{d + u".hidden.tnx"_qs, d + u"a.tnx"_qs, d + u"plaintnx"_qs, d + u"sub/b.tnx"_qs,
                           d + u"sub/deeper/c.tnx"_qs}));
}

TEST_F(EventsArchTest, LoadEventsReadsHeadersIntoNewRecords)
{
    auto one = sample(u"One"_qs);
    auto two = sample(u"Two"_qs);
    ASSERT_TRUE(m_arch.saveEventToFile(one.get(), document(u"One"_qs)));
    ASSERT_TRUE(m_arch.saveEventToFile(two.get(), document(u"Two"_qs)));
    bool loadingSeen = true;
    // Each callback ANDs in loading(), so a single call made outside loading turns the flag false
    // for good.
    m_delegate.onNewEvent = [&] { loadingSeen = loadingSeen && m_arch.loading(); };

    EXPECT_TRUE(m_arch.loadEvents());
    EXPECT_TRUE(loadingSeen);
    EXPECT_FALSE(m_arch.loading());
    ASSERT_EQ(m_delegate.events.size(), 2u);
    EXPECT_EQ(m_delegate.events[0]->title(), u"One"_qs);
    EXPECT_EQ(m_delegate.events[1]->details(), u"details of Two"_qs);
    // loadEvents creates header-only records, unmodified and in file order.
    EXPECT_FALSE(m_delegate.events[1]->contentLoaded());
    EXPECT_FALSE(m_delegate.events[1]->modified());

    ASSERT_TRUE(writeAll(document(u"Broken"_qs), "<Event>"));
    m_delegate.events.clear();
    // One broken file makes the whole call return false, yet the other files still produce
    // records.
    EXPECT_FALSE(m_arch.loadEvents()) << "one file failed";
    EXPECT_EQ(m_delegate.events.size(), 2u) << "the others still loaded";
}

TEST_F(EventsArchTest, BackupKeepsTheLastSynchronisedState)
{
    const QString path = document(u"B"_qs);
    // The backup and merged paths reuse the file name inside library/merge and library/merged, and
    // asking for a path creates its folder.
    const QString backup = EventsArch::pathToBackupVersion(path);
    EXPECT_EQ(backup, Paths::libraryDirectory() + u"/merge/B.tnx"_qs);
    EXPECT_TRUE(QFileInfo(Paths::libraryDirectory() + u"/merge"_qs).isDir());
    EXPECT_EQ(EventsArch::pathToMergedVersion(path), Paths::libraryDirectory() + u"/merged/B.tnx"_qs);
    EXPECT_TRUE(QFileInfo(Paths::libraryDirectory() + u"/merged"_qs).isDir());
    EXPECT_TRUE(EventsArch::pathToBackupVersion(QString()).isNull());

    const QByteArray synced = documentText("<VersionNumber>2</VersionNumber><Modified>0</Modified>" + outlineElement());
    ASSERT_TRUE(writeAll(path, synced));
    m_delegate.synced = false;
    // The delegate reports the file as not synchronised, so no backup is made.
    m_arch.backupVersionForMerge(path);
    EXPECT_FALSE(QFileInfo::exists(backup)) << "a file the cloud does not hold has no ancestor yet";

    m_delegate.synced = true;
    m_arch.backupVersionForMerge(path);
    EXPECT_EQ(readAll(backup), synced);

    ASSERT_TRUE(writeAll(path, documentText("<VersionNumber>2</VersionNumber><Modified>1</Modified>" + outlineElement("L"))));
    // The file now carries Modified 1, so the existing backup is kept rather than replaced by the
    // local edit.
    m_arch.backupVersionForMerge(path);
    EXPECT_EQ(readAll(backup), synced) << "local changes keep the backup made before them";

    ASSERT_TRUE(writeAll(path, documentText("<VersionNumber>3</VersionNumber><Modified>0</Modified>" + outlineElement("S"))));
    // A newer file with Modified 0 replaces the backup. A missing file must simply be ignored.
    m_arch.backupVersionForMerge(path);
    EXPECT_EQ(readAll(backup), readAll(path));
    m_arch.backupVersionForMerge(document(u"missing"_qs));
}

TEST_F(EventsArchTest, SaveWritesOnlyOverTheVersionItWasReadFrom)
{
    auto event = sample(u"S"_qs);
    EXPECT_TRUE(m_arch.saveEvent(event.get()));
    // A first save of a new record writes version -1, meaning no version yet.
    EXPECT_EQ(EventsArch::eventVersionNumber(document(u"S"_qs)), -1);
    EXPECT_TRUE(m_arch.saveEvent(event.get())) << "an unmodified record needs no write";
    EXPECT_FALSE(m_arch.saveEvent(nullptr));

    // The file's version now differs from the record's -1, so the next save is reported as a
    // conflict and the file is left as it was.
    ASSERT_TRUE(EventsArch::incrementVersionNumber(document(u"S"_qs), 6)); // synchronised meanwhile
    const QByteArray synced = readAll(document(u"S"_qs));
    event->setDetails(u"edited"_qs);
    EXPECT_TRUE(m_arch.saveEvent(event.get()));
    EXPECT_EQ(m_delegate.conflicts, QStringList{document(u"S"_qs)});
    EXPECT_EQ(readAll(document(u"S"_qs)), synced) << "the newer file is merged, not overwritten";

    // Once the versions match, the save goes ahead. It keeps version 6, sets Modified 1, and first
    // backs up the synchronised file.
    event->setVersionNumber(6);
    EXPECT_TRUE(m_arch.saveEvent(event.get()));
    EXPECT_EQ(m_delegate.conflicts.size(), 1);
    bool modified = false;
    EXPECT_EQ(EventsArch::eventVersionNumber(document(u"S"_qs), &modified), 6);
    EXPECT_TRUE(modified);
    EXPECT_EQ(readAll(EventsArch::pathToBackupVersion(document(u"S"_qs))), synced)
        << "the synchronised state was kept before the local save";
}

TEST_F(EventsArchTest, AHeaderOnlyRecordIsSavedWithItsOutlineFromTheFile)
{
    auto original = sample(u"H"_qs, u"A{B{C}},D"_qs);
    ASSERT_TRUE(m_arch.saveEventToFile(original.get(), document(u"H"_qs)));

    Event header;
    ASSERT_TRUE(m_arch.loadEventWithoutContentFrom(document(u"H"_qs), &header));
    header.setDetails(u"changed in the list"_qs);
    ASSERT_TRUE(header.modified());
    // Saving a header-only record loads the outline from the file, writes it back with the new
    // details, then unloads it again.
    EXPECT_TRUE(m_arch.saveEvent(&header));
    EXPECT_FALSE(header.contentLoaded()) << "the outline loaded for the save is dropped again";

    Event back;
    ASSERT_TRUE(m_arch.loadEventWithContentFrom(document(u"H"_qs), &back));
    EXPECT_EQ(back.details(), u"changed in the list"_qs);
    EXPECT_EQ(dump(*back.outlineItemsController()), u"A{B{C}},D"_qs);
}

TEST_F(EventsArchTest, AnUnreadableOutlineIsNotReplacedByAnEmptyOne)
{
    auto original = sample(u"D"_qs);
    ASSERT_TRUE(m_arch.saveEventToFile(original.get(), document(u"D"_qs)));
    Event header;
    ASSERT_TRUE(m_arch.loadEventWithoutContentFrom(document(u"D"_qs), &header));
    QByteArray damaged = readAll(document(u"D"_qs));
    // The mismatched closing tag makes the stored outline unreadable.
    damaged.replace("<Title>B</Title>", "<Title>B</Titel>");
    ASSERT_TRUE(writeAll(document(u"D"_qs), damaged));

    header.setDetails(u"edited"_qs);
    // The save refuses rather than writing an empty outline over the damaged file. The record
    // stays modified, so the change is not lost.
    EXPECT_FALSE(m_arch.saveEventToFile(&header, document(u"D"_qs)));
    EXPECT_TRUE(header.modified());
    EXPECT_EQ(readAll(document(u"D"_qs)), damaged) << "what is left of the outline stays on disk";
}

TEST_F(EventsArchTest, ContentLoadKeepsModified)
{
    auto original = sample(u"M"_qs);
    ASSERT_TRUE(m_arch.saveEventToFile(original.get(), document(u"M"_qs)));
    Event event;
    ASSERT_TRUE(m_arch.loadEventWithoutContentFrom(document(u"M"_qs), &event));
    event.setIndex(9.0f);
    // Loading the content must not clear the modified flag set by setIndex.
    ASSERT_TRUE(m_arch.loadEventContent(&event));
    EXPECT_TRUE(event.modified());
    EXPECT_EQ(dump(*event.outlineItemsController()), u"A{B},C"_qs);
    EXPECT_FALSE(m_arch.loadEventContent(nullptr));
    Event nowhere;
    // A record without a file path cannot load its content.
    EXPECT_FALSE(m_arch.loadEventContent(&nowhere));
}

// A write that fails half-way (here: the file size limit stops it after a few bytes) keeps the
// previous file whole and the record unsaved.
TEST_F(EventsArchTest, FailedWriteLeavesTheOldFileAndTheRecordUnsaved)
{
    auto event = sample(u"Limited"_qs, u"A{B{C}},D,E,F,G,H,I,J,K,L,M"_qs);
    const QString path = document(u"Limited"_qs);
    ASSERT_TRUE(m_arch.saveEventToFile(event.get(), path));
    const QByteArray before = readAll(path);
    // The reference file includes version marks, so the check at the end also proves the marks
    // were not lost.
    ASSERT_TRUE(EventsArch::incrementVersionNumber(path, 1));
    const QByteArray versioned = readAll(path);

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Half the old size, for example 1000 bytes for a 2000-byte file, lets the write begin and
    // then stop partway through.
    small.rlim_cur = rlim_t(before.size() / 2);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    event->setDetails(u"new details"_qs);
    event->setVersionNumber(1);
    // The results are kept and checked only after the limit and signal handler are restored, so no
    // failing assertion can leave the small limit in place.
    const bool saved1 = m_arch.saveEventToFile(event.get(), path);
    const bool saved2 = EventsArch::incrementVersionNumber(path, 2);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved1);
    EXPECT_FALSE(saved2);
    EXPECT_TRUE(event->modified());
    EXPECT_EQ(readAll(path), versioned);
    // Hidden entries are listed too, so a leftover temporary file from the failed write would show
    // up here.
    EXPECT_EQ(QDir(documents()).entryList(QDir::Files | QDir::Hidden), QStringList{u"Limited.tnx"_qs})
        << "no temporary file is left";
}

TEST_F(EventsArchTest, AtomicWriteKeepsTheFilesPermissions)
{
    const QString path = document(u"P"_qs);
    ASSERT_TRUE(writeAll(path, "old"));
    ASSERT_TRUE(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(writeFileAtomically(path, "new"));
    EXPECT_EQ(readAll(path), QByteArray("new"));
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    // The replacement file keeps the owner-only 0600 mode instead of getting default permissions.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_FALSE(writeFileAtomically(QString(), "x"));
    // A missing folder is not created; the write just fails.
    EXPECT_FALSE(writeFileAtomically(documents() + u"/no/such/folder/x.tnx"_qs, "x"));
}

} // namespace
