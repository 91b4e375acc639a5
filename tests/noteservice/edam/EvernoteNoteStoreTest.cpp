// The whole note service client against the stand-in note service over TLS: calls run on the
// session's work queue, answers arrive on the main thread, notes keep what they came with, and
// every failure reaches the failure callback with its code.
#include "WireBytes.h"

#include "noteservice/api/NoteServiceSession.h"
#include "noteservice/edam/EvernoteNoteStore.h"
#include "platform/SerialWorkQueue.h"
#include "support/NoteStubProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMutex>
#include <QStringList>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

using namespace wirebytes;
using namespace Qt::Literals::StringLiterals;

namespace {

// The session as the client sees it, with a work queue of its own.
class TestSession : public NoteServiceAccess
{
public:
    // The getters run on the work queue's thread while set() may run on the main thread, hence the
    // lock in each one.
    QString authenticationToken() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_token;
    }
    QString noteStoreUrl() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_url;
    }
    QString caFile() const override
    {
        QMutexLocker lock(&m_mutex);
        return m_caFile;
    }
    // Every store built on this session shares this one queue, which is why calls from different
    // store objects run in the order they were requested.
    SerialWorkQueue *queue() const override { return &m_queue; }

    // All three values are changed under one lock. The tests use it to sign out, to drop the CA
    // file or to switch to a plain http URL.
    void set(const QString &token, const QString &url, const QString &caFile)
    {
        QMutexLocker lock(&m_mutex);
        m_token = token;
        m_url = url;
        m_caFile = caFile;
    }

private:
    mutable QMutex m_mutex;
    QString m_token;
    QString m_url;
    QString m_caFile;
    // Last, so it is destroyed first: its queued jobs still find the session whole.
    mutable SerialWorkQueue m_queue {QStringLiteral("note service")};
};

// The main thread is the one that owns the QCoreApplication.
bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Runs the main event loop until `done` or 60 s.
template <typename Done>
bool waitFor(Done done)
{
    // processEvents waits at most 20 ms for events, so the deadline is checked at least that
    // often. Callbacks posted to the main thread are delivered by this loop and nowhere else.
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Checked once more, so the result reflects the last state even when the deadline ended the
    // loop.
    return done();
}

// Records what one call's callbacks delivered. Both callbacks write into the same object and both
// add to the same counter.
template <typename T>
struct Outcome
{
    std::optional<T> value;
    std::optional<ENError> error;
    // Starts true and is and-ed with each callback's thread check, so a single callback off the
    // main thread clears it.
    bool callbacksOnMainThread = true;
    int callbacks = 0;
};

// Makes one call through a fresh EvernoteNoteStore that is gone before the answer arrives, and
// waits for it.
template <typename T, typename Start>
Outcome<T> call(TestSession &session, Start start)
{
    // Held by shared_ptr inside both callbacks, so a callback that arrives after a wait has timed
    // out still writes to live memory.
    auto outcome = std::make_shared<Outcome<T>>();
    {
        EvernoteNoteStore store(&session);
        start(
            store,
            [outcome](const T &value) {
                outcome->value = value;
                outcome->callbacksOnMainThread &= onMainThread();
                ++outcome->callbacks;
            },
            [outcome](const ENError &error) {
                outcome->error = error;
                outcome->callbacksOnMainThread &= onMainThread();
                ++outcome->callbacks;
            });
    }
    // Exactly one callback: success or failure, never both and never twice.
    EXPECT_TRUE(waitFor([&] { return outcome->callbacks > 0; }));
    EXPECT_EQ(outcome->callbacks, 1);
    EXPECT_TRUE(outcome->callbacksOnMainThread);
    return *outcome;
}

Outcome<std::optional<edam::Note>> getNote(TestSession &session, const QString &guid)
{
    // All four flags true: content plus every part of each resource.
    return call<std::optional<edam::Note>>(session, [&](EvernoteNoteStore &store, auto ok, auto fail) {
        store.getNote(guid, true, true, true, true, ok, fail);
    });
}

// Every log line, to check that the token never shows up in one.
QMutex logMutex;
// Filled by keepLogLine from any thread while the handler is installed; logMutex guards it.
QStringList logLines;
void keepLogLine(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&logMutex);
    logLines.append(message);
}

// The declaration and DOCTYPE are included so that the comparison after the round trip covers the
// content byte for byte.
const QString content = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><!DOCTYPE en-note SYSTEM \"http://xml.evernote.com/pub/enml2.dtd\">"
    "<en-note><ul><li>milk</li></ul></en-note>");

class EvernoteNoteStoreTest : public ::testing::Test
{
protected:
    // One stub process serves the whole suite; each test resets its state and mints its own token.
    static void SetUpTestSuite() { s_stub = new NoteStubProcess; }
    static void TearDownTestSuite()
    {
        delete s_stub;
        s_stub = nullptr;
    }

    void SetUp() override
    {
        // When the stub could not start, errorString() explains why.
        ASSERT_TRUE(s_stub->isRunning()) << s_stub->errorString().toStdString();
        // The reset lets each test begin with only the first notebook and an empty request log, as
        // the counts below expect.
        ASSERT_TRUE(s_stub->reset().ok());
        m_token = s_stub->mintToken();
        ASSERT_FALSE(m_token.isEmpty());
        m_session.set(m_token, s_stub->noteStoreUrl(), s_stub->caFile());
    }

    QString notebookGuid()
    {
        const auto listed = call<std::vector<edam::Notebook>>(
            m_session, [](EvernoteNoteStore &store, auto ok, auto fail) { store.listNotebooks(ok, fail); });
        // The guid of the first listed notebook, or an empty string when the listing failed or
        // came back empty.
        return listed.value && !listed.value->empty() ? listed.value->front().guid.value_or(QString()) : QString();
    }

    static NoteStubProcess *s_stub;
    QString m_token;
    TestSession m_session;
};

NoteStubProcess *EvernoteNoteStoreTest::s_stub = nullptr;

} // namespace

TEST_F(EvernoteNoteStoreTest, NotesAndNotebooksGoThroughTheService)
{
    const auto listed = call<std::vector<edam::Notebook>>(
        m_session, [](EvernoteNoteStore &store, auto ok, auto fail) { store.listNotebooks(ok, fail); });
    ASSERT_TRUE(listed.value.has_value()) << listed.error->message.toStdString();
    ASSERT_EQ(listed.value->size(), 1u);
    EXPECT_EQ(listed.value->front().name, QStringLiteral("First Notebook"));

    edam::Notebook wanted;
    wanted.name = QStringLiteral("Ivy Notes");
    const auto created = call<edam::Notebook>(
        m_session, [&](EvernoteNoteStore &store, auto ok, auto fail) { store.createNotebook(wanted, ok, fail); });
    ASSERT_TRUE(created.value.has_value()) << created.error->message.toStdString();
    EXPECT_EQ(created.value->name, QStringLiteral("Ivy Notes"));
    ASSERT_FALSE(created.value->guid.value_or(QString()).isEmpty());

    edam::Note fresh;
    fresh.title = QStringLiteral("Einkäufe");
    fresh.content = content;
    fresh.notebookGuid = created.value->guid;
    const auto made = call<std::optional<edam::Note>>(
        m_session, [&](EvernoteNoteStore &store, auto ok, auto fail) { store.createNote(fresh, ok, fail); });
    // The outer optional says whether the success callback came; the inner one says whether the
    // service returned a note.
    ASSERT_TRUE(made.value && *made.value) << made.error->message.toStdString();
    const QString guid = (*made.value)->guid.value_or(QString());
    ASSERT_FALSE(guid.isEmpty());
    // The service's own time for the new note, compared later with the time after the update.
    const int64_t createdAt = (*made.value)->updated.value_or(0);
    EXPECT_GT(createdAt, 0);

    auto fetched = getNote(m_session, guid);
    ASSERT_TRUE(fetched.value && *fetched.value) << fetched.error->message.toStdString();
    edam::Note note = **fetched.value;
    EXPECT_EQ(note.title, QStringLiteral("Einkäufe"));
    EXPECT_EQ(note.content, content);
    EXPECT_EQ(note.notebookGuid, created.value->guid);
    EXPECT_EQ(note.deleted.value_or(0), 0);

    note.title = QStringLiteral("Shopping");
    // An updated of 0 is still sent; the service sets its own, newer time, checked below.
    note.updated = 0;
    const auto updated = call<std::optional<edam::Note>>(
        m_session, [&](EvernoteNoteStore &store, auto ok, auto fail) { store.updateNote(note, ok, fail); });
    ASSERT_TRUE(updated.value && *updated.value) << updated.error->message.toStdString();
    EXPECT_GT((*updated.value)->updated.value_or(0), createdAt);

    // deleteNote answers with an update sequence number, which must be positive.
    const auto deleted = call<int32_t>(
        m_session, [&](EvernoteNoteStore &store, auto ok, auto fail) { store.deleteNote(guid, ok, fail); });
    ASSERT_TRUE(deleted.value.has_value()) << deleted.error->message.toStdString();
    EXPECT_GT(*deleted.value, 0);

    // A deleted note can still be fetched; its deleted time is now set.
    fetched = getNote(m_session, guid);
    ASSERT_TRUE(fetched.value && *fetched.value);
    EXPECT_EQ((*fetched.value)->title, QStringLiteral("Shopping"));
    EXPECT_NE((*fetched.value)->deleted.value_or(0), 0); // in the trash

    // What went over the wire: our headers, the old message form, one request per call.
    const auto log = s_stub->admin("GET", QStringLiteral("log")).array();
    // Seven requests: list, create notebook, create note, get, update, delete and the second get.
    ASSERT_EQ(log.size(), 7);
    for (const auto &entry : log) {
        EXPECT_EQ(entry.toObject().value(QStringLiteral("userAgent")).toString(), QStringLiteral("Cocoa/THTTPClient"));
        EXPECT_EQ(entry.toObject().value(QStringLiteral("accept")).toString(), QStringLiteral("application/x-thrift"));
        // strictHeader false means the old message form, the same form the wire test encodes.
        EXPECT_FALSE(entry.toObject().value(QStringLiteral("strictHeader")).toBool());
    }
}

// Calls run one at a time in order of request: of two identical notebook creations queued at
// once the first succeeds and the second meets the name the first took.
TEST_F(EvernoteNoteStoreTest, CallsRunInOrderOfRequest)
{
    QStringList order;
    edam::Notebook wanted;
    wanted.name = QStringLiteral("Ivy Notes");
    // Each store is a temporary destroyed at the end of its statement, so only the session's
    // shared queue orders the calls.
    for (const QString &which : {QStringLiteral("first"), QStringLiteral("second")}) {
        EvernoteNoteStore(&m_session).createNotebook(
            wanted, [&order, which](const edam::Notebook &) { order << which + QStringLiteral(" ok"); },
            [&order, which](const ENError &error) { order << which + QStringLiteral(" failed %1").arg(error.code); });
    }
    EvernoteNoteStore(&m_session).listNotebooks(
        [&order](const std::vector<edam::Notebook> &notebooks) { order << QStringLiteral("listed %1").arg(notebooks.size()); },
        {});
    ASSERT_TRUE(waitFor([&] { return order.size() == 3; })) << order.join(QLatin1Char('|')).toStdString();
    // The listing runs after both creations, so it sees First Notebook plus the one new notebook:
    // 2.
    EXPECT_EQ(order, (QStringList {QStringLiteral("first ok"), QStringLiteral("second failed 10"), QStringLiteral("listed 2")}));
}

// Resources, attributes, tags and a field of a later interface version planted on the service
// come back byte for byte after a fetch and an update that changes title and content.
TEST_F(EvernoteNoteStoreTest, UpdateKeepsEveryFieldTheNoteCameWith)
{
    // The planted bytes are field bodies without a field header. The type for each id travels
    // beside them in planted.
    const QByteArray resources = Bytes()
                                     .list(Struct, 1)
                                     .field(String, 1).string("0c9e0f66-1d7e-4d5c-9a0e-2b1f9b2d0e11")
                                     .field(Struct, 3).field(I32, 2).i32(4).field(String, 3).string(QByteArray::fromHex("89504e47")).stop()
                                     .field(String, 4).string("image/png")
                                     .stop();
    const QByteArray attributes =
        Bytes().field(I64, 1).i64(1699999999000).field(Map, 10).byte(String).byte(String).i32(1).string("k").string("v").stop();
    const QByteArray tagNames = Bytes().list(String, 2).string("home").string("errands");
    const QByteArray later =
        Bytes().field(List, 1).list(List, 1).list(I32, 2).i32(1).i32(2).field(Double, 2).i64(0x3ff0000000000000).stop();
    // Keys are field ids; each value pairs the wire type with the body bytes.
    const QMap<int, std::pair<int, QByteArray>> planted = {
        {13, {List, resources}}, {14, {Struct, attributes}}, {15, {List, tagNames}}, {99, {Struct, later}}};
    QJsonObject rawFields;
    for (auto it = planted.begin(); it != planted.end(); ++it) {
        rawFields.insert(QString::number(it.key()),
                         QJsonObject {{QStringLiteral("type"), it->first},
                                      {QStringLiteral("raw"), QString::fromLatin1(it->second.toBase64())}});
    }
    const auto inserted = s_stub->admin("POST", QStringLiteral("notes"),
                                        QJsonObject {{QStringLiteral("title"), QStringLiteral("Groceries")},
                                                     {QStringLiteral("content"), content},
                                                     {QStringLiteral("notebookGuid"), notebookGuid()},
                                                     {QStringLiteral("rawFields"), rawFields}});
    ASSERT_TRUE(inserted.ok()) << inserted.body.toStdString();
    const QString guid = inserted.object().value(QStringLiteral("guid")).toString();

    const auto fetched = getNote(m_session, guid);
    ASSERT_TRUE(fetched.value && *fetched.value) << fetched.error->message.toStdString();
    edam::Note note = **fetched.value;
    // Every planted id must arrive among the unmodelled fields.
    for (int id : planted.keys())
        EXPECT_TRUE(note.unmodelled.count(int16_t(id))) << id;

    note.title = QStringLiteral("Shopping");
    note.content = QStringLiteral("<en-note><ul><li>bread</li></ul></en-note>");
    // Reading the stored note through the admin interface shows what the update sent for each
    // planted field.
    note.updated = 0;
    const auto updated = call<std::optional<edam::Note>>(
        m_session, [&](EvernoteNoteStore &store, auto ok, auto fail) { store.updateNote(note, ok, fail); });
    ASSERT_TRUE(updated.value && *updated.value) << updated.error->message.toStdString();

    const auto stored = s_stub->admin("GET", QStringLiteral("notes/") + guid).object();
    EXPECT_EQ(stored.value(QStringLiteral("title")).toString(), QStringLiteral("Shopping"));
    const QJsonObject storedRaw = stored.value(QStringLiteral("rawFields")).toObject();
    // Type and bytes equal to what was planted mean the client sent those fields back untouched.
    for (auto it = planted.begin(); it != planted.end(); ++it) {
        const QJsonObject field = storedRaw.value(QString::number(it.key())).toObject();
        EXPECT_EQ(field.value(QStringLiteral("type")).toInt(), it->first) << it.key();
        EXPECT_EQ(QByteArray::fromBase64(field.value(QStringLiteral("raw")).toString().toLatin1()).toHex().toStdString(),
                  it->second.toHex().toStdString())
            << it.key();
    }
}

TEST_F(EvernoteNoteStoreTest, FailuresReachTheFailureCallbackWithTheirCode)
{
    // A well-formed guid the service has no note for, so the service answers not found (1).
    const QString unknownGuid = QStringLiteral("00000000-0000-4000-8000-000000000000");
    struct Case
    {
        const char *name;
        QJsonObject fault; // empty: none
        QString guid;
        int code;
        QString message; // empty: any text
        QString parameter = {};
    };
    const std::vector<Case> cases = {
        {"unknown note", {}, unknownGuid, 1, {}},
        {"malformed guid", {}, QStringLiteral("not-a-guid"), 2, {}, QStringLiteral("Note.guid")},
        {"HTTP 500", {{u"fault"_s, u"status"_s}, {u"status"_s, 500}}, unknownGuid, -3000,
         QStringLiteral("Bad response from HTTP server: 500")},
        {"connection dropped", {{u"fault"_s, u"close"_s}}, unknownGuid, -3000, QStringLiteral("Could not make HTTP request")},
        {"no result", {{u"fault"_s, u"no_result"_s}}, unknownGuid, -3000, QStringLiteral("getNote failed: unknown result")},
        {"application exception", {{u"fault"_s, u"application_exception"_s}, {u"type"_s, 6}, {u"message"_s, u"broken"_s}},
         unknownGuid, -3000, QStringLiteral("broken")},
        {"bad version", {{u"fault"_s, u"bad_version"_s}}, unknownGuid, -3000, QStringLiteral("Bad version in readMessageBegin")},
        {"truncated", {{u"fault"_s, u"truncate"_s}, {u"bytes"_s, 9}}, unknownGuid, -3000,
         QStringLiteral("Not enough bytes remain in buffer")},
        {"rate limit", {{u"fault"_s, u"system_exception"_s}, {u"errorCode"_s, 19}, {u"message"_s, u"slow down"_s}}, unknownGuid, 19, {}},
    };

    {
        QMutexLocker lock(&logMutex);
        logLines.clear();
    }
    // The handler collects every log line of all the cases, including the expiry and sign-out
    // calls after the loop.
    const QtMessageHandler previous = qInstallMessageHandler(keepLogLine);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the log first makes the count checked below cover this case's requests only;
        // any 2xx status counts as success.
        ASSERT_EQ(s_stub->admin("DELETE", QStringLiteral("log")).status / 100, 2);
        if (!c.fault.isEmpty()) {
            QJsonObject fault = c.fault;
            // Each fault is aimed at getNote, the only call a case makes.
            fault.insert(QStringLiteral("target"), QStringLiteral("getNote"));
            ASSERT_TRUE(s_stub->inject(fault).ok());
        }
        const auto outcome = getNote(m_session, c.guid);
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->code, c.code) << outcome.error->message.toStdString();
        EXPECT_EQ(outcome.error->domain, QString::fromLatin1(ENError::errorDomain));
        if (!c.message.isEmpty()) {
            EXPECT_EQ(outcome.error->message, c.message);
        }
        EXPECT_EQ(outcome.error->userInfo.value(QStringLiteral("parameter")).toString(), c.parameter);
        // The token must never appear in a message, whichever failure produced it.
        EXPECT_FALSE(outcome.error->message.contains(m_token));
        // Nothing is retried, not even a request whose connection was dropped before the answer.
        EXPECT_EQ(s_stub->admin("GET", QStringLiteral("log")).array().size(), 1);
    }

    // An expired token is the service's code 9; signed out (no token) its refusal.
    ASSERT_TRUE(s_stub->admin("POST", QStringLiteral("tokens/expire"), QJsonObject {{QStringLiteral("token"), m_token}}).ok());
    // Both calls use unknownGuid; the token check fails before the note is looked up.
    EXPECT_EQ(getNote(m_session, unknownGuid).error.value_or(ENError()).code, 9);
    m_session.set(QString(), s_stub->noteStoreUrl(), s_stub->caFile());
    EXPECT_EQ(getNote(m_session, unknownGuid).error.value_or(ENError()).code, 8);

    // The previous handler is restored before the collected lines are checked, and the lock guards
    // against lines still arriving.
    qInstallMessageHandler(previous);
    QMutexLocker lock(&logMutex);
    for (const QString &line : logLines)
        EXPECT_FALSE(line.contains(m_token)) << line.toStdString();
}

// TLS is never weakened: without the stand-in's CA its certificate is refused, a plain http URL
// is not used at all, and neither reaches the service.
TEST_F(EvernoteNoteStoreTest, CertificatesAreAlwaysChecked)
{
    const QString url = s_stub->noteStoreUrl();
    QString plain = url;
    plain.replace(QStringLiteral("https://"), QStringLiteral("http://"));
    // The https URL without the CA file must fail on the certificate; the http URL with the CA
    // file must not be used at all.
    for (const auto &[noteStoreUrl, caFile] : {std::pair {url, QString()}, std::pair {plain, s_stub->caFile()}}) {
        SCOPED_TRACE(noteStoreUrl.toStdString());
        m_session.set(m_token, noteStoreUrl, caFile);
        const auto outcome = call<std::vector<edam::Notebook>>(
            m_session, [](EvernoteNoteStore &store, auto ok, auto fail) { store.listNotebooks(ok, fail); });
        ASSERT_TRUE(outcome.error.has_value());
        EXPECT_EQ(outcome.error->code, -3000);
        EXPECT_EQ(outcome.error->message, QStringLiteral("Could not make HTTP request"));
    }
    // Neither configuration sent a request the service logged.
    EXPECT_EQ(s_stub->admin("GET", QStringLiteral("log")).array().size(), 0);

    // With the right URL and CA file the stub answers again, so the failures above came from the
    // settings.
    m_session.set(m_token, url, s_stub->caFile());
    EXPECT_FALSE(notebookGuid().isEmpty());
}
