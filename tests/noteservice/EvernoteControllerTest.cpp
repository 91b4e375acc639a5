#include "noteservice/EvernoteController.h"

#include "model/OutlineTestSupport.h"
#include "noteservice/api/NoteServiceSession.h"
#include "noteservice/api/NoteStore.h"
#include "platform/Paths.h"
#include "store/Event.h"

#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace {

const QString envelopeStart =
    u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\"><en-note>"_qs;

QString enml(const QString &body)
{
    return envelopeStart + body + u"</en-note>"_qs;
}

// The note service in memory. Every answer comes later, from the event loop, in the order of the
// requests, as the real client delivers them.
struct FakeService {
    QObject context;
    std::vector<edam::Notebook> notebooks;
    std::map<QString, edam::Note> notes;
    std::map<QString, int> getNoteErrors; // guid -> error code
    bool failListNotebooks = false;
    bool failCreateNotebook = false;
    QStringList log;
    int64_t clock = 10000; // the `updated` stamp of the next change
    int created = 0;

    template<typename Answer>
    void answer(Answer answer)
    {
        QTimer::singleShot(0, &context, std::move(answer));
    }
    int64_t stamp() { return clock += 1000; }
    edam::Note &addNote(const QString &guid, int64_t updated, const QString &content)
    {
        edam::Note &note = notes[guid];
        note.guid = guid;
        note.title = guid;
        note.notebookGuid = u"nb-ivy"_qs;
        note.content = content;
        note.updated = updated;
        note.deleted = 0;
        return note;
    }
};

struct FakeStore final : NoteStore {
    FakeService &service;
    explicit FakeStore(FakeService &s)
        : service(s)
    {
    }
    void listNotebooks(std::function<void(const std::vector<edam::Notebook> &)> success, Failure failure) override
    {
        service.log << u"listNotebooks"_qs;
        FakeService &s = service;
        s.answer([&s, success, failure] {
            if (s.failListNotebooks)
                failure(ENError::make(-3000, u"offline"_qs));
            else
                success(s.notebooks);
        });
    }
    void createNotebook(const edam::Notebook &notebook, std::function<void(const edam::Notebook &)> success, Failure failure) override
    {
        service.log << u"createNotebook "_qs + notebook.name.value_or(QString());
        FakeService &s = service;
        s.answer([&s, notebook, success, failure] {
            if (s.failCreateNotebook) {
                failure(ENError::make(10, u"refused"_qs));
                return;
            }
            edam::Notebook created = notebook;
            created.guid = u"created-nb"_qs;
            s.notebooks.push_back(created);
            success(created);
        });
    }
    void getNote(const QString &guid, bool withContent, bool, bool, bool, std::function<void(const std::optional<edam::Note> &)> success,
                 Failure failure) override
    {
        EXPECT_TRUE(withContent);
        service.log << u"getNote "_qs + guid;
        FakeService &s = service;
        s.answer([&s, guid, success, failure] {
            if (auto error = s.getNoteErrors.find(guid); error != s.getNoteErrors.end())
                failure(ENError::make(error->second, u"injected"_qs));
            else if (auto note = s.notes.find(guid); note == s.notes.end())
                failure(ENError::make(1, u"not found"_qs));
            else
                success(note->second);
        });
    }
    void createNote(const edam::Note &note, std::function<void(const std::optional<edam::Note> &)> success, Failure) override
    {
        service.log << u"createNote "_qs + note.title.value_or(QString());
        FakeService &s = service;
        s.answer([&s, note, success] {
            edam::Note stored = note;
            stored.guid = u"new-note-%1"_qs.arg(++s.created);
            stored.updated = s.stamp();
            stored.deleted = 0;
            s.notes[*stored.guid] = stored;
            success(stored);
        });
    }
    void updateNote(const edam::Note &note, std::function<void(const std::optional<edam::Note> &)> success, Failure failure) override
    {
        service.log << u"updateNote "_qs + note.guid.value_or(QString());
        FakeService &s = service;
        s.answer([&s, note, success, failure] {
            auto found = s.notes.find(note.guid.value_or(QString()));
            if (found == s.notes.end()) {
                failure(ENError::make(1, u"not found"_qs));
                return;
            }
            EXPECT_FALSE(note.updated.has_value()); // the service stamps the change
            found->second = note;
            found->second.updated = s.stamp();
            success(found->second);
        });
    }
    void deleteNote(const QString &guid, std::function<void(int32_t)> success, Failure) override
    {
        service.log << u"deleteNote "_qs + guid;
        FakeService &s = service;
        s.answer([&s, guid, success] {
            if (auto found = s.notes.find(guid); found != s.notes.end())
                found->second.deleted = s.stamp();
            success(1);
        });
    }
};

struct FakeSession final : NoteServiceSession {
    FakeService &service;
    bool authenticated = false;
    bool grant = true; // what signing in does
    explicit FakeSession(FakeService &s)
        : service(s)
    {
    }
    bool isAuthenticated() const override { return authenticated; }
    void authenticate(Completion completion) override
    {
        service.log << u"authenticate"_qs;
        service.answer([this, completion] {
            authenticated = grant;
            if (grant)
                completion(std::nullopt);
            else
                completion(ENError::make(4, u"refused"_qs));
        });
    }
    void logout() override { authenticated = false; }
    std::unique_ptr<NoteStore> noteStore() override { return std::make_unique<FakeStore>(service); }
};

// The collection's part: documents, their files (outlines in the dump notation), conflict copies.
struct Documents final : NoteSynchronizerDelegate {
    std::vector<std::unique_ptr<Event>> events;
    std::map<const Event *, QString> files;
    int loads = 0;
    bool loadFails = false;
    bool conflictCopyFails = false;
    std::vector<std::unique_ptr<Event>> conflictCopies;

    std::vector<Event *> eventsToSyncWithEvernote() override
    {
        std::vector<Event *> linked;
        for (const auto &event : events) {
            if (!event->evernoteGUID().isEmpty())
                linked.push_back(event.get());
        }
        return linked;
    }
    bool loadEventContent(Event *event) override
    {
        ++loads;
        if (loadFails)
            return false;
        fill(event, files[event]);
        return true;
    }
    bool saveConflictCopyOfEvent(Event *event) override
    {
        if (conflictCopyFails)
            return false;
        auto copy = std::make_unique<Event>();
        copy->copyFrom(event);
        copy->setEvernoteGUID(QString());
        copy->setTitle(event->title() + u" (conflict)"_qs);
        conflictCopies.push_back(std::move(copy));
        return true;
    }

    // Items get "id-<title>" as identifier, so notes can be written down.
    static void fill(Event *event, const QString &picture)
    {
        OutlineItemsController *outline = event->outlineItemsController();
        build(*outline, picture);
        for (int i = 0; i < outline->itemsCount(); ++i)
            outline->itemAtIndex(i)->setEvernoteID(u"id-"_qs + outline->itemAtIndex(i)->title());
        event->setContentLoaded(true);
    }
    Event *add(const QString &title, const QString &outline, const QString &guid = {}, int64_t updated = 0, bool loaded = true)
    {
        auto event = std::make_unique<Event>();
        event->setTitle(title);
        files[event.get()] = outline;
        if (loaded)
            fill(event.get(), outline);
        event->setEvernoteGUID(guid);
        event->setSyncWithEvernote(true);
        event->setUpdatedInEvernote(updated);
        event->setModified(false);
        events.push_back(std::move(event));
        return events.back().get();
    }
};

QString dumpEvent(const Event *event)
{
    return dump(*event->outlineItemsController());
}

} // namespace

class EvernoteControllerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        Paths::setDataDirectory(m_dir.path());
        m_notes = std::make_unique<EvernoteController>(EvernoteController::Options{std::chrono::milliseconds(0)});
        m_notes->setSession(&m_session);
        m_notes->setDelegate(&m_documents);
        m_notes->setPassEndedHandler([this](bool ok) { m_passes << (ok ? u"ok"_qs : u"failed"_qs); });
    }
    void TearDown() override
    {
        m_notes.reset();
        Paths::setDataDirectory(QString());
    }

    // Signed in, with our notebook present and its GUID stored.
    void signInWithNotebook()
    {
        m_session.authenticated = true;
        m_service.notebooks.push_back({u"nb-ivy"_qs, u"Ivy Notes"_qs, {}});
        EvernoteController::setNotebookGUID(u"nb-ivy"_qs);
    }
    QString noteFor(const QString &picture)
    {
        Event scratch;
        Documents::fill(&scratch, picture);
        return m_notes->buildNoteContentFromEvent(&scratch);
    }
    // Runs the event loop until no pass runs and every update and deletion was answered.
    bool waitIdle()
    {
        QEventLoop loop;
        bool idle = false;
        m_notes->whenIdle([&] {
            idle = true;
            loop.quit();
        });
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        loop.exec();
        return idle;
    }
    void sync(Event *event, bool quietly, bool force)
    {
        m_notes->syncWithEvernote({event}, quietly, force);
        ASSERT_TRUE(waitIdle());
    }

    QTemporaryDir m_dir;
    FakeService m_service;
    FakeSession m_session{m_service};
    Documents m_documents;
    std::unique_ptr<EvernoteController> m_notes;
    QStringList m_passes;
};

// --- direction ---

struct DirectionCase {
    const char *name;
    friend void PrintTo(const DirectionCase &c, std::ostream *os) { *os << c.name; }
    int64_t noteUpdated;
    int64_t eventUpdated;
    bool force;
    enum { Nothing, Written, Read } expected;
};

class DirectionTest : public EvernoteControllerTest, public ::testing::WithParamInterface<DirectionCase>
{
};

TEST_P(DirectionTest, DecidesOnSigned64BitTimes)
{
    const DirectionCase &c = GetParam();
    signInWithNotebook();
    edam::Note &remote = m_service.addNote(u"n1"_qs, c.noteUpdated, noteFor(u"Remote"_qs));
    remote.unmodelled = {{14, QByteArray("attributes as the wire read them")}};
    Event *event = m_documents.add(u"Plan"_qs, u"Local{Child}"_qs, u"n1"_qs, c.eventUpdated);

    sync(event, true, c.force);

    EXPECT_EQ(m_passes, QStringList{u"ok"_qs});
    const edam::Note &note = m_service.notes.at(u"n1"_qs);
    switch (c.expected) {
    case DirectionCase::Nothing:
        EXPECT_EQ(m_service.log, (QStringList{u"listNotebooks"_qs, u"getNote n1"_qs}));
        EXPECT_EQ(dumpEvent(event), u"Local{Child}"_qs);
        EXPECT_EQ(event->updatedInEvernote(), c.eventUpdated);
        break;
    case DirectionCase::Written:
        EXPECT_EQ(m_service.log.last(), u"updateNote n1"_qs);
        EXPECT_EQ(note.content, noteFor(u"Local{Child}"_qs));
        EXPECT_EQ(note.title, u"Plan"_qs);
        EXPECT_EQ(note.unmodelled, (edam::RawFields{{14, QByteArray("attributes as the wire read them")}}));
        EXPECT_EQ(dumpEvent(event), u"Local{Child}"_qs);
        EXPECT_EQ(event->updatedInEvernote(), note.updated); // the answer was awaited by waitIdle
        EXPECT_EQ(event->noteDigest(), EvernoteController::noteDigestOf(note.content.value_or(QString())));
        break;
    case DirectionCase::Read:
        EXPECT_FALSE(m_service.log.contains(u"updateNote n1"_qs));
        EXPECT_EQ(dumpEvent(event), u"Remote"_qs);
        EXPECT_EQ(event->updatedInEvernote(), c.noteUpdated);
        EXPECT_EQ(event->noteDigest(), EvernoteController::noteDigestOf(noteFor(u"Remote"_qs)));
        break;
    }
    EXPECT_TRUE(m_notes->eventsToSync().empty());
    EXPECT_TRUE(m_notes->forceEventsSync().empty());
    EXPECT_FALSE(m_notes->syncInProgress());
}

constexpr int64_t maxTime = std::numeric_limits<int64_t>::max();
constexpr int64_t minTime = std::numeric_limits<int64_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Table, DirectionTest,
    ::testing::Values(DirectionCase{"EqualTimesNotForced", 5000, 5000, false, DirectionCase::Nothing},
                      DirectionCase{"EqualTimesForced", 5000, 5000, true, DirectionCase::Written},
                      DirectionCase{"NoteNewer", 6000, 5000, false, DirectionCase::Read},
                      DirectionCase{"NoteOlderThanTheDocumentsTime", 4000, 5000, false, DirectionCase::Written},
                      DirectionCase{"NeverSynchronised", 6000, 0, false, DirectionCase::Written},
                      DirectionCase{"NegativeDocumentTime", 6000, -7, false, DirectionCase::Written},
                      DirectionCase{"NegativeNoteTime", -5, 5000, false, DirectionCase::Written},
                      DirectionCase{"LargeTimesOneApart", maxTime, maxTime - 1, false, DirectionCase::Read},
                      DirectionCase{"LargeEqualTimes", maxTime, maxTime, false, DirectionCase::Nothing},
                      DirectionCase{"SmallestNoteTime", minTime, 1, false, DirectionCase::Written}),
    [](const ::testing::TestParamInfo<DirectionCase> &info) { return std::string(info.param.name); });

// --- a note read over local changes ---

struct ConflictCase {
    const char *name;
    friend void PrintTo(const ConflictCase &c, std::ostream *os) { *os << c.name; }
    bool force;
    const char *remote;
    bool copyFails;
    int copies;
    const char *result;
    int64_t updated;
    // The outline as the note was last written or read (its digest kept); none: not known.
    const char *lastSynchronised = nullptr;
};

class ConflictTest : public EvernoteControllerTest, public ::testing::WithParamInterface<ConflictCase>
{
};

TEST_P(ConflictTest, LocalChangesAreKeptAsAConflictDocumentBeforeTheNoteIsRead)
{
    const ConflictCase &c = GetParam();
    signInWithNotebook();
    m_service.addNote(u"n1"_qs, 2000, noteFor(QString::fromLatin1(c.remote)));
    Event *event = m_documents.add(u"Plan"_qs, u"Local edit{Kept}"_qs, u"n1"_qs, 1000);
    m_documents.conflictCopyFails = c.copyFails;
    if (c.lastSynchronised)
        event->setNoteDigest(EvernoteController::noteDigestOf(noteFor(QString::fromLatin1(c.lastSynchronised))));

    sync(event, true, c.force);

    ASSERT_EQ(int(m_documents.conflictCopies.size()), c.copies);
    if (c.copies) {
        EXPECT_EQ(dumpEvent(m_documents.conflictCopies.front().get()), u"Local edit{Kept}"_qs);
    }
    EXPECT_EQ(dumpEvent(event), QString::fromLatin1(c.result));
    EXPECT_EQ(event->updatedInEvernote(), c.updated);
    EXPECT_FALSE(m_service.log.contains(u"updateNote n1"_qs)); // the newer note is never overwritten
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConflictTest,
    ::testing::Values(ConflictCase{"ForcedAndDifferent", true, "Remote edit", false, 1, "Remote edit", 2000},
                      ConflictCase{"ForcedButTheSameOutline", true, "Local edit{Kept}", false, 0, "Local edit{Kept}", 2000},
                      ConflictCase{"NotForced", false, "Remote edit", false, 0, "Remote edit", 2000},
                      // Changed since the note, though not here (a merge brought another device's edit).
                      ConflictCase{"NotForcedButChangedSinceTheNote", false, "Remote edit", false, 1, "Remote edit", 2000, "Local{Kept}"},
                      ConflictCase{"NotForcedAndUnchangedSinceTheNote", false, "Remote edit", false, 0, "Remote edit", 2000, "Local edit{Kept}"},
                      ConflictCase{"CopyFailsSoTheNoteIsNotRead", true, "Remote edit", true, 0, "Local edit{Kept}", 1000}),
    [](const ::testing::TestParamInfo<ConflictCase> &info) { return std::string(info.param.name); });

// --- notes that are gone ---

struct RecoveryCase {
    const char *name;
    friend void PrintTo(const RecoveryCase &c, std::ostream *os) { *os << c.name; }
    bool trashed;
    int errorCode; // 0: none
    bool relinked;
};

class RecoveryTest : public EvernoteControllerTest, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(RecoveryTest, AMissingNoteIsReplacedOtherErrorsFailThePass)
{
    const RecoveryCase &c = GetParam();
    signInWithNotebook();
    m_service.addNote(u"n1"_qs, 1000, noteFor(u"Old"_qs)).deleted = c.trashed ? 1500 : 0;
    if (c.errorCode)
        m_service.getNoteErrors[u"n1"_qs] = c.errorCode;
    Event *event = m_documents.add(u"Plan"_qs, u"Local"_qs, u"n1"_qs, 1000);

    sync(event, true, true);

    if (c.relinked) {
        EXPECT_EQ(m_passes, QStringList{u"ok"_qs});
        EXPECT_EQ(m_service.log.last(), u"createNote Plan"_qs);
        EXPECT_EQ(event->evernoteGUID(), u"new-note-1"_qs);
        const edam::Note &created = m_service.notes.at(u"new-note-1"_qs);
        EXPECT_EQ(event->updatedInEvernote(), created.updated);
        EXPECT_EQ(created.notebookGuid, u"nb-ivy"_qs);
        EXPECT_EQ(created.content, noteFor(u"Local"_qs));
        EXPECT_TRUE(m_notes->eventsToSync().empty());
    } else {
        EXPECT_EQ(m_passes, QStringList{u"failed"_qs});
        EXPECT_FALSE(m_service.log.contains(u"createNote Plan"_qs));
        EXPECT_EQ(event->evernoteGUID(), u"n1"_qs);
        // Kept for the next request.
        EXPECT_EQ(m_notes->eventsToSync(), std::vector<Event *>{event});
        EXPECT_EQ(m_notes->forceEventsSync(), std::vector<Event *>{event});
        EXPECT_TRUE(m_notes->notes().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RecoveryTest,
                         ::testing::Values(RecoveryCase{"InTheTrash", true, 0, true}, RecoveryCase{"NotFound", false, 1, true},
                                           RecoveryCase{"MalformedGuid", false, 2, true}, RecoveryCase{"ExpiredToken", false, 9, false},
                                           RecoveryCase{"TransportFailure", false, -3000, false}),
                         [](const ::testing::TestParamInfo<RecoveryCase> &info) { return std::string(info.param.name); });

// --- the notebook ---

struct NotebookCase {
    const char *name;
    friend void PrintTo(const NotebookCase &c, std::ostream *os) { *os << c.name; }
    const char *stored; // "" when none
    std::vector<std::pair<const char *, const char *>> notebooks; // guid, name
    const char *expected;
};

class NotebookTest : public EvernoteControllerTest, public ::testing::WithParamInterface<NotebookCase>
{
};

TEST_P(NotebookTest, IsAdoptedByStoredGuidOrExactNameOtherwiseCreated)
{
    const NotebookCase &c = GetParam();
    m_session.authenticated = true;
    for (const auto &[guid, name] : c.notebooks)
        m_service.notebooks.push_back({QString::fromLatin1(guid), QString::fromLatin1(name), {}});
    EvernoteController::setNotebookGUID(QString::fromLatin1(c.stored));
    Event *event = m_documents.add(u"Fresh"_qs, u"A"_qs);

    sync(event, false, true);

    const QString expected = QString::fromLatin1(c.expected);
    EXPECT_EQ(m_service.log.contains(u"createNotebook Ivy Notes"_qs), expected == u"created-nb"_qs);
    EXPECT_EQ(EvernoteController::notebookGUID(), expected);
    ASSERT_TRUE(m_notes->notebook());
    EXPECT_EQ(m_notes->notebook()->guid, expected);
    EXPECT_EQ(m_service.notes.at(event->evernoteGUID()).notebookGuid, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotebookTest,
    ::testing::Values(NotebookCase{"ExactNameAdopted", "", {{"nb-lower", "ivy notes"}, {"nb-exact", "Ivy Notes"}}, "nb-exact"},
                      NotebookCase{"OtherCaseNotAdopted", "", {{"nb-lower", "ivy notes"}}, "created-nb"},
                      NotebookCase{"StoredGuidWinsOverName", "nb-mine", {{"nb-exact", "Ivy Notes"}, {"nb-mine", "Renamed"}}, "nb-mine"},
                      NotebookCase{"StoredGuidGoneCreates", "nb-gone", {{"nb-exact", "Ivy Notes"}}, "created-nb"}),
    [](const ::testing::TestParamInfo<NotebookCase> &info) { return std::string(info.param.name); });

TEST_F(EvernoteControllerTest, ANotebookThatCannotBeFoundOrMadeFailsThePass)
{
    m_session.authenticated = true;
    Event *event = m_documents.add(u"Fresh"_qs, u"A"_qs);
    m_service.failListNotebooks = true;
    sync(event, true, true);
    m_service.failListNotebooks = false;
    m_service.failCreateNotebook = true;
    sync(event, true, true);
    EXPECT_EQ(m_passes, (QStringList{u"failed"_qs, u"failed"_qs}));
    EXPECT_FALSE(m_notes->notebook());
    EXPECT_EQ(m_notes->eventsToSync(), std::vector<Event *>{event});
    EXPECT_TRUE(event->evernoteGUID().isEmpty());
}

// --- requests ---

TEST_F(EvernoteControllerTest, SignedOutAQuietRequestWaitsAndALoudOneSignsInFirst)
{
    m_service.notebooks.push_back({u"nb-ivy"_qs, u"Ivy Notes"_qs, {}});
    m_service.addNote(u"n1"_qs, 1000, noteFor(u"Old"_qs));
    Event *event = m_documents.add(u"Plan"_qs, u"New"_qs, u"n1"_qs, 1000);

    m_notes->syncWithEvernote({event}, true, true);
    EXPECT_FALSE(m_notes->syncInProgress());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(m_service.log.isEmpty());
    EXPECT_EQ(m_notes->eventsToSync(), std::vector<Event *>{event});

    m_session.grant = false;
    sync(event, false, false);
    EXPECT_EQ(m_service.log, QStringList{u"authenticate"_qs});
    EXPECT_EQ(m_passes, QStringList{u"failed"_qs});
    EXPECT_EQ(m_notes->forceEventsSync(), std::vector<Event *>{event}); // still queued, still forced

    m_session.grant = true;
    m_service.log.clear();
    sync(event, false, false);
    EXPECT_EQ(m_service.log,
              (QStringList{u"authenticate"_qs, u"listNotebooks"_qs, u"getNote n1"_qs, u"updateNote n1"_qs}));
    EXPECT_EQ(m_service.notes.at(u"n1"_qs).content, noteFor(u"New"_qs));
    EXPECT_EQ(m_passes, (QStringList{u"failed"_qs, u"ok"_qs}));
}

TEST_F(EvernoteControllerTest, RemovalGoesFirstAndTheUnlinkedDocumentNoLongerTakesPart)
{
    signInWithNotebook();
    m_service.addNote(u"n1"_qs, 1000, noteFor(u"A"_qs));
    m_service.addNote(u"n2"_qs, 1000, noteFor(u"B"_qs));
    Event *a = m_documents.add(u"A"_qs, u"A"_qs, u"n1"_qs, 1000);
    Event *b = m_documents.add(u"B"_qs, u"B"_qs, u"n2"_qs, 1000);
    m_service.getNoteErrors[u"n1"_qs] = 9;
    sync(a, true, true); // fails: A stays queued
    ASSERT_EQ(m_notes->eventsToSync(), std::vector<Event *>{a});
    m_service.getNoteErrors.clear();
    m_service.log.clear();

    // "Remove from Evernote" on A while it is still queued.
    a->setSyncWithEvernote(false);
    m_notes->removeNoteWithGUID(u"n1"_qs);
    a->setEvernoteGUID(QString());
    ASSERT_TRUE(waitIdle());
    m_notes->syncWithEvernote(m_documents.eventsToSyncWithEvernote(), true, true);
    ASSERT_TRUE(waitIdle());

    EXPECT_EQ(m_service.log, (QStringList{u"deleteNote n1"_qs, u"getNote n1"_qs, u"getNote n2"_qs, u"updateNote n2"_qs}));
    EXPECT_NE(m_service.notes.at(u"n1"_qs).deleted.value_or(0), 0);
    EXPECT_TRUE(a->evernoteGUID().isEmpty()); // not linked to a new note
    EXPECT_EQ(b->evernoteGUID(), u"n2"_qs);
    EXPECT_TRUE(m_notes->notesToRemove().empty());
}

TEST_F(EvernoteControllerTest, AnEmptyRequestDoesNothingEvenWithRemovalsWaiting)
{
    m_session.grant = false;
    m_notes->removeNoteWithGUID(u"n1"_qs);
    ASSERT_TRUE(waitIdle());
    ASSERT_EQ(m_notes->notesToRemove(), std::vector<QString>{u"n1"_qs});
    m_session.grant = true;
    m_service.log.clear();

    m_notes->syncWithEvernote({}, false, true);
    m_notes->syncWithEvernote({nullptr}, false, true);
    m_notes->removeNoteWithGUID(QString());
    ASSERT_TRUE(waitIdle());
    EXPECT_TRUE(m_service.log.isEmpty());
    EXPECT_EQ(m_notes->notesToRemove(), std::vector<QString>{u"n1"_qs});
    EXPECT_EQ(m_passes, QStringList{u"failed"_qs});
}

TEST_F(EvernoteControllerTest, TheTimerAsksForLinkedDocumentsOnlyWhileSignedInAndKeepsRunning)
{
    m_notes = std::make_unique<EvernoteController>(EvernoteController::Options{std::chrono::milliseconds(20)});
    m_notes->setSession(&m_session);
    m_notes->setDelegate(&m_documents);
    m_service.notebooks.push_back({u"nb-ivy"_qs, u"Ivy Notes"_qs, {}});
    EvernoteController::setNotebookGUID(u"nb-ivy"_qs);
    m_service.addNote(u"n1"_qs, 1000, noteFor(u"A"_qs));
    m_documents.add(u"Linked"_qs, u"A"_qs, u"n1"_qs, 1000);
    m_documents.add(u"Unlinked"_qs, u"B"_qs);

    QEventLoop loop;
    QTimer::singleShot(150, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_TRUE(m_service.log.isEmpty()); // signed out: ticks ask for nothing, not even a sign-in

    m_session.authenticated = true;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (m_service.log.count(u"getNote n1"_qs) >= 2)
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_GE(m_service.log.count(u"getNote n1"_qs), 2);
    EXPECT_FALSE(m_service.log.contains(u"updateNote n1"_qs)); // unchanged and not forced
    EXPECT_FALSE(m_service.log.join(u' ').contains(u"createNote"_qs));
}

// --- waiting, signing out and documents that go away ---

TEST_F(EvernoteControllerTest, ADocumentForgottenWhileItsAnswersAreOutIsLeftAlone)
{
    signInWithNotebook();
    m_service.addNote(u"n1"_qs, 1000, noteFor(u"A"_qs));
    m_service.addNote(u"n2"_qs, 1000, noteFor(u"B"_qs));
    Event *a = m_documents.add(u"A"_qs, u"A"_qs, u"n1"_qs, 1000);
    Event *b = m_documents.add(u"B"_qs, u"B"_qs, u"n2"_qs, 1000);
    sync(b, true, true); // the notebook is known from now on
    m_service.log.clear();

    // B's update is still out when the pass ends; A's fetch is asked for then, and both documents
    // go while their answers are on the way.
    int sendsOut = -1;
    m_notes->setPassEndedHandler([&](bool) {
        if (sendsOut >= 0)
            return;
        sendsOut = m_notes->outstandingSends();
        m_notes->syncWithEvernote({a}, true, true);
        for (Event *gone : {a, b}) {
            m_notes->forgetEvent(gone);
            std::erase_if(m_documents.events, [gone](const std::unique_ptr<Event> &owned) { return owned.get() == gone; });
        }
    });
    m_notes->syncWithEvernote({b}, true, true);
    ASSERT_TRUE(waitIdle()); // under ASan: no use of the destroyed records
    EXPECT_EQ(sendsOut, 1);
    EXPECT_EQ(m_service.log, (QStringList{u"getNote n2"_qs, u"updateNote n2"_qs, u"getNote n1"_qs}));
    EXPECT_TRUE(m_notes->eventsToSync().empty());
    EXPECT_EQ(m_notes->failedSends(), 0);
}

TEST_F(EvernoteControllerTest, SigningOutEndsTheRunningPassAndDropsItsLateAnswers)
{
    m_session.authenticated = true;
    m_service.notebooks.push_back({u"nb-exact"_qs, u"Ivy Notes"_qs, {}});
    Event *event = m_documents.add(u"Fresh"_qs, u"A"_qs);
    m_notes->syncWithEvernote({event}, true, true);
    ASSERT_TRUE(m_notes->syncInProgress()); // waiting for the notebooks

    m_notes->logout();
    EXPECT_FALSE(m_notes->syncInProgress());
    EXPECT_TRUE(m_notes->eventsToSync().empty());
    ASSERT_TRUE(waitIdle());
    EXPECT_EQ(m_passes, QStringList{u"failed"_qs});
    EXPECT_FALSE(m_notes->notebook());
    EXPECT_TRUE(EvernoteController::notebookGUID().isEmpty()); // the late answer adopted nothing
    EXPECT_FALSE(m_notes->isLoggedIn());
    EXPECT_TRUE(event->evernoteGUID().isEmpty());
}

// --- note content ---

TEST_F(EvernoteControllerTest, NoteContentIsTheEnvelopeAroundTheOutlineWithCheckedItemsShown)
{
    Event *event = m_documents.add(u"Plan"_qs, u"G{a,b}"_qs);
    event->outlineItemsController()->itemAtPath({0, 1})->setChecked(CheckState::Checked);
    event->setHideCheckedItems(true);
    EXPECT_EQ(m_notes->buildNoteContentFromEvent(event),
              enml(u"<ul><li type=\"disc\" value=\"id-G\"><en-todo/>G<ul><li type=\"circle\" value=\"id-a\"><en-todo/>a</li>"
                   "<li type=\"circle\" value=\"id-b\"><en-todo checked=\"true\"/>b</li></ul></li></ul>"_qs));
    event->setShowCheckboxes(false);
    EXPECT_EQ(m_notes->buildNoteContentFromEvent(event),
              enml(u"<ul><li type=\"disc\" value=\"id-G\">G<ul><li type=\"circle\" value=\"id-a\">a</li>"
                   "<li type=\"circle\" value=\"id-b\">b</li></ul></li></ul>"_qs));

    EXPECT_EQ(m_notes->buildNoteContentFromEvent(nullptr), enml(QString()));
    EXPECT_EQ(m_notes->buildNoteContentFromEvent(m_documents.add(u"Empty"_qs, QString())), enml(QString()));

    // Not loaded: loaded through the collection for the occasion, and unloaded again.
    Event *stored = m_documents.add(u"Stored"_qs, u"x"_qs, {}, 0, false);
    EXPECT_EQ(m_notes->buildNoteContentFromEvent(stored),
              enml(u"<ul><li type=\"circle\" value=\"id-x\"><en-todo/>x</li></ul>"_qs));
    EXPECT_EQ(m_documents.loads, 1);
    EXPECT_FALSE(stored->contentLoaded());
    m_documents.loadFails = true;
    EXPECT_TRUE(m_notes->buildNoteContentFromEvent(stored).isNull());
}

TEST_F(EvernoteControllerTest, AnOutlineThatCannotBeLoadedNeverEmptiesItsNote)
{
    signInWithNotebook();
    const QString original = noteFor(u"Precious"_qs);
    m_service.addNote(u"n1"_qs, 1000, original);
    Event *event = m_documents.add(u"Plan"_qs, u"Precious"_qs, u"n1"_qs, 1000, false);
    m_documents.loadFails = true;
    sync(event, true, true);
    EXPECT_EQ(m_service.log, (QStringList{u"listNotebooks"_qs, u"getNote n1"_qs}));
    EXPECT_EQ(m_service.notes.at(u"n1"_qs).content, original);
}

TEST_F(EvernoteControllerTest, ReadingANoteTakesItsFirstListWithTheirExpandedStateKept)
{
    Event *event = m_documents.add(u"Plan"_qs, u"Old{B}"_qs, {}, 0);
    event->outlineItemsController()->itemAtPath({0})->setEvernoteID(u"id-B"_qs); // a group, collapsed
    event->outlineItemsController()->itemAtPath({0})->setExpanded(false);
    edam::Note note;
    note.updated = 7000;
    note.content = enml(
        u"<div>edited&nbsp;elsewhere</div><div><ul>text"
        "<li value=\"id-A\"><en-todo checked=\"TRUE\"/>A<ul><li value=\"id-A1\"><en-todo/>A1</li></ul>"
        "<UL><li value=\"id-A2\"><en-todo checked=\"yes\"/>A2</li><div>skipped</div></UL></li>"
        "<div>not an entry</div><en-todo checked=\"true\"/>"
        "<LI value=\"id-B\">B&#10;line<en-todo checked=\"false\"/><en-todo checked=\"true\"/>"
        "<ul><li value=\"(null)\">C</li><li>(null)</li></ul></LI>"
        "</ul></div><ul><li>a second list is not read</li></ul>"_qs);

    ASSERT_TRUE(m_notes->updateEvent(event, note));
    EXPECT_EQ(dumpEvent(event), u"A[x]{A1,A2},Bline+{C,}"_qs);
    const OutlineItemsController *outline = event->outlineItemsController();
    EXPECT_EQ(outline->itemAtPath({0})->evernoteID(), u"id-A"_qs);
    EXPECT_EQ(outline->itemAtPath({1, 0})->evernoteID(), QString());
    EXPECT_EQ(outline->itemAtPath({1, 1})->evernoteID(), QString());
    EXPECT_EQ(outline->mainItem()->delegate(), outline);
    EXPECT_EQ(outline->itemAtPath({0, 1})->delegate(), outline);
    EXPECT_EQ(event->updatedInEvernote(), 7000);
}

TEST_F(EvernoteControllerTest, ANoteWithoutAReadableListLeavesTheDocumentAsItIs)
{
    Event *event = m_documents.add(u"Plan"_qs, u"Mine"_qs, {}, 1000);
    const QString contents[] = {
        enml(u"<div>no list</div>"_qs),
        u"<?xml version=\"1.0\"?><html><ul><li>A</li></ul></html>"_qs,
        enml(u"<ul><li>A</li></ul>"_qs).chopped(5), // cut off
        u"not xml"_qs,
        QString(),
    };
    for (const QString &content : contents) {
        edam::Note note;
        note.updated = 9000;
        if (!content.isNull())
            note.content = content;
        EXPECT_FALSE(m_notes->updateEvent(event, note)) << content.toStdString();
        EXPECT_EQ(dumpEvent(event), u"Mine"_qs);
        EXPECT_EQ(event->updatedInEvernote(), 1000);
    }
    EXPECT_FALSE(m_notes->updateEvent(nullptr, edam::Note{}));
}
