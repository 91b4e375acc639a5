// The note store client on the wire, without a network: the calls it writes, the replies it
// reads, the fields of a fetched note that it must send back untouched, and how failures in a
// reply become errors.
#include "WireBytes.h"

#include "noteservice/edam/EDAMNoteStoreClient.h"
#include "noteservice/edam/EDAMRecords.h"
#include "noteservice/edam/ENAPI.h"
#include "noteservice/edam/MemoryTransport.h"
#include "noteservice/edam/NoteStore.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/transport/TTransportException.h>

#include <gtest/gtest.h>

#include <stdexcept>

using apache::thrift::protocol::TBinaryProtocol;
using namespace wirebytes;

namespace {

// A client over memory: what it sends collects in the transport's output, replies are put in as
// input.
struct MemoryClient
{
    // Sent bytes collect here until output() or takeOutput() reads them. setInput() supplies the
    // bytes that recv_* calls read, and remaining() counts what has not yet been read.
    std::shared_ptr<MemoryTransport> transport = std::make_shared<MemoryTransport>();
    // The arguments mean no string or container size limit, no strict read and no strict write.
    // Calls are therefore written in the old message form, without a version word: name length,
    // name, type byte, sequence id.
    std::shared_ptr<TBinaryProtocol> protocol = std::make_shared<TBinaryProtocol>(transport, 0, 0, false, false);
    EDAMNoteStoreClient client {protocol};
};

// Hex text separated by spaces, so that a failed EXPECT_EQ shows where two byte runs part.
std::string hex(const QByteArray &bytes)
{
    return bytes.toHex(' ').toStdString();
}

// Used as the first argument of every call in the comparisons; its text is only sent and compared.
const QByteArray token = QByteArrayLiteral("S=s1:U=1:E=1:C=1:P=1:A=ivynt:V=2:H=0123");
const QByteArray noteGuid = QByteArrayLiteral("0c9e0f66-1d7e-4d5c-9a0e-2b1f9b2d0e11");

// A note as the service sends it: every field of the interface but `deleted`, a resource with
// its data, attributes with a map, and a field 99 this program has never heard of, holding a
// nested struct with containers of every kind.
QByteArray fetchedNote(const QByteArray &title, const QByteArray &content, int64_t updated)
{
    // Fields go in ascending id order because the client writes a note back in id order.
    // FetchedNoteGoesBackWithEveryFieldItCameWith compares bytes, so any other order here would
    // never match.
    Bytes note;
    note.field(String, 1).string(noteGuid);
    note.field(String, 2).string(title);
    note.field(String, 3).string(content);
    note.field(String, 4).string(QByteArray::fromHex("9e107d9d372bb6826bd81d3542a419d6"));
    note.field(I32, 5).i32(80); // contentLength: the service's, sent back as it came
    note.field(I64, 6).i64(1700000000000);
    note.field(I64, 7).i64(updated);
    note.field(Bool, 9).byte(1);
    note.field(I32, 10).i32(77);
    note.field(String, 11).string("6f1c3c4e-0000-4000-8000-000000000001");
    note.field(List, 12).list(String, 2).string("tag-1").string("tag-2");
    // One resource struct, whose fields follow inline: guid 1, then data struct 3 with fields 1 to
    // 3 closed by the first stop, then mime type 4, then the stop that ends the resource.
    note.field(List, 13).list(Struct, 1);
    {
        note.field(String, 1).string("res-1");
        note.field(Struct, 3); // data
        note.field(String, 1).string(QByteArray::fromHex("00112233445566778899aabbccddeeff"));
        note.field(I32, 2).i32(4);
        note.field(String, 3).string(QByteArray::fromHex("89504e47"));
        note.stop();
        note.field(String, 4).string("image/png");
        note.stop();
    }
    note.field(Struct, 14); // attributes
    note.field(I64, 1).i64(1699999999000);
    // A map header is the key type, the value type and the count (1); one key/value pair follows.
    note.field(Map, 10).byte(String).byte(String).i32(1).string("source").string("ivy");
    note.stop();
    note.field(List, 15).list(String, 1).string("groceries");
    note.field(Struct, 99);
    // Field 99 holds a list of two i32 lists (one with 7, one empty), a double, an i16, a byte and
    // a set. Keeping this unknown field means walking every container and scalar type.
    note.field(List, 1).list(List, 2).list(I32, 1).i32(7).list(I32, 0);
    // A double goes on the wire as the 8 bytes of its bit pattern, the same layout as an i64, so
    // i64() writes it.
    note.field(Double, 2).i64(0x400921fb54442d18); // pi
    note.field(I16, 3).i16(-2);
    note.field(Byte, 4).byte(0x7f);
    // A set header has the same layout as a list header, so list() writes it.
    note.field(Set, 5).list(I64, 1).i64(-9);
    // The first stop ends field 99's struct and the second ends the note.
    note.stop();
    note.stop();
    return note;
}

const QByteArray originalContent =
    QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><en-note><ul><li>milk</li></ul></en-note>");

// A successful reply carries its result as field 0 of the reply struct, followed by that struct's
// stop.
QByteArray getNoteReply(const QByteArray &note)
{
    return Bytes().message("getNote", Reply).field(Struct, 0).raw(note).stop();
}

} // namespace

TEST(EDAMWire, GetNoteCallIsWrittenByteForByte)
{
    MemoryClient wire;
    // The arguments are token, guid, then withContent, withResourcesData, withResourcesRecognition
    // and withResourcesAlternateData.
    wire.client.send_getNote(QStringLiteral("tok-1"), QStringLiteral("g-42"), true, false, true, false);
    const unsigned char expected[] = {
        0, 0, 0, 7, 'g', 'e', 't', 'N', 'o', 't', 'e', 1, 0, 0, 0, 0, // "getNote", call, sequence id 0
        11, 0, 1, 0, 0, 0, 5, 't', 'o', 'k', '-', '1',                 // 1: authenticationToken
        11, 0, 2, 0, 0, 0, 4, 'g', '-', '4', '2',                      // 2: guid
        2, 0, 3, 1,                                                    // 3: withContent
        2, 0, 4, 0,                                                    // 4: withResourcesData
        2, 0, 5, 1,                                                    // 5: withResourcesRecognition
        2, 0, 6, 0,                                                    // 6: withResourcesAlternateData
        0,                                                             // stop
    };
    const QByteArray expectedBytes(reinterpret_cast<const char *>(expected), sizeof expected);
    // takeOutput() empties the output, so the second send below is compared on its own.
    EXPECT_EQ(hex(wire.transport->takeOutput()), hex(expectedBytes));

    // An absent text argument (no token: signed out) is left out; booleans are always there.
    wire.client.send_getNote(QString(), QStringLiteral("g-42"), false, false, false, false);
    EXPECT_EQ(hex(wire.transport->takeOutput()),
              hex(Bytes()
                      .message("getNote", Call)
                      .field(String, 2)
                      .string("g-42")
                      .field(Bool, 3)
                      .byte(0)
                      .field(Bool, 4)
                      .byte(0)
                      .field(Bool, 5)
                      .byte(0)
                      .field(Bool, 6)
                      .byte(0)
                      .stop()));
}

// The generated client of the same interface, as an independent encoder: all six calls must
// come out the same from both.
TEST(EDAMWire, EveryCallMatchesTheGeneratedClient)
{
    namespace gen = evernote::edam;
    // The generated client takes std::string and ours takes QString; both get the same token text.
    const std::string tok = token.toStdString();
    const QString qtok = QString::fromLatin1(token);

    // The same note and notebook are built once for each record type with the same fields set.
    // Both encoders must agree on which optional fields are present; updated is present even
    // though it is 0.
    edam::Note note;
    // A non-ASCII letter, so both encoders must write the same UTF-8 bytes.
    note.title = QStringLiteral("Einkäufe");
    note.content = QString::fromLatin1(originalContent);
    note.notebookGuid = QStringLiteral("nb-1");
    note.updated = 0;
    gen::Note generatedNote;
    generatedNote.__set_title("Einkäufe");
    generatedNote.__set_content(originalContent.toStdString());
    generatedNote.__set_notebookGuid("nb-1");
    generatedNote.__set_updated(0);
    edam::Notebook notebook;
    notebook.name = QStringLiteral("Ivy Notes");
    gen::Notebook generatedNotebook;
    generatedNotebook.__set_name("Ivy Notes");

    struct Call
    {
        const char *name;
        std::function<void(EDAMNoteStoreClient &)> ours;
        std::function<void(gen::NoteStoreClient &)> generated;
    };
    const std::vector<Call> calls = {
        {"listNotebooks", [&](auto &c) { c.send_listNotebooks(qtok); }, [&](auto &c) { c.send_listNotebooks(tok); }},
        {"createNotebook", [&](auto &c) { c.send_createNotebook(qtok, notebook); },
         [&](auto &c) { c.send_createNotebook(tok, generatedNotebook); }},
        {"getNote", [&](auto &c) { c.send_getNote(qtok, QString::fromLatin1(noteGuid), true, true, true, true); },
         [&](auto &c) { c.send_getNote(tok, noteGuid.toStdString(), true, true, true, true); }},
        {"createNote", [&](auto &c) { c.send_createNote(qtok, note); },
         [&](auto &c) { c.send_createNote(tok, generatedNote); }},
        {"updateNote", [&](auto &c) { c.send_updateNote(qtok, note); },
         [&](auto &c) { c.send_updateNote(tok, generatedNote); }},
        {"deleteNote", [&](auto &c) { c.send_deleteNote(qtok, QString::fromLatin1(noteGuid)); },
         [&](auto &c) { c.send_deleteNote(tok, noteGuid.toStdString()); }},
    };
    for (const Call &call : calls) {
        SCOPED_TRACE(call.name);
        MemoryClient ours;
        call.ours(ours.client);
        auto transport = std::make_shared<MemoryTransport>();
        // The generated client gets a transport of its own with the same protocol settings, so
        // only the encoders differ.
        gen::NoteStoreClient generated(std::make_shared<TBinaryProtocol>(transport, 0, 0, false, false));
        call.generated(generated);
        // Fresh transports each time round, so output() holds only this call.
        EXPECT_EQ(hex(ours.transport->output()), hex(transport->output()));
    }
}

TEST(EDAMWire, RepliesAreDecodedInEitherMessageForm)
{
    // Only fields the record decodes (1, 2, 3, 7, 8, 11), so nothing should land among the kept
    // fields.
    Bytes note;
    note.field(String, 1).string(noteGuid);
    note.field(String, 2).string("Einkäufe");
    note.field(String, 3).string(originalContent);
    note.field(I64, 7).i64(1700000001234);
    note.field(I64, 8).i64(1700000005678);
    note.field(String, 11).string("nb-1");
    note.stop();

    // The old header has no version word. The strict header has one, and its sequence id 7 differs
    // from the call's, and the reader must accept both.
    for (const QByteArray &header : {QByteArray(Bytes().message("getNote", Reply)),
                                     QByteArray(Bytes().strictMessage("getNote", Reply, 7))}) {
        // The first four bytes are what tell the two forms apart.
        SCOPED_TRACE(hex(header.left(4)));
        MemoryClient wire;
        wire.transport->setInput(Bytes().raw(header).field(Struct, 0).raw(note).stop());
        const edam::Note got = wire.client.recv_getNote();
        EXPECT_EQ(got.guid, QString::fromLatin1(noteGuid));
        EXPECT_EQ(got.title, QStringLiteral("Einkäufe"));
        EXPECT_EQ(got.content, QString::fromLatin1(originalContent));
        EXPECT_EQ(got.updated, 1700000001234);
        EXPECT_EQ(got.deleted, 1700000005678);
        EXPECT_EQ(got.notebookGuid, QStringLiteral("nb-1"));
        EXPECT_TRUE(got.unmodelled.empty());
        // The reader consumed the whole reply, including the reply struct's closing stop.
        EXPECT_EQ(wire.transport->remaining(), 0);
    }

    // Notebooks: guid and name decoded, the rest kept; deleteNote: the update sequence number.
    MemoryClient wire;
    // The first notebook has two fields beyond guid and name (5 and 6), so it keeps two unmodelled
    // entries; the second has none.
    wire.transport->setInput(Bytes()
                                 .message("listNotebooks", Reply)
                                 .field(List, 0)
                                 .list(Struct, 2)
                                 .field(String, 1).string("nb-1").field(String, 2).string("First Notebook")
                                 .field(I32, 5).i32(3).field(Bool, 6).byte(1).stop()
                                 .field(String, 1).string("nb-2").field(String, 2).string("Ivy Notes").stop()
                                 .stop());
    const std::vector<edam::Notebook> notebooks = wire.client.recv_listNotebooks();
    ASSERT_EQ(notebooks.size(), 2u);
    EXPECT_EQ(notebooks[0].name, QStringLiteral("First Notebook"));
    EXPECT_EQ(notebooks[1].guid, QStringLiteral("nb-2"));
    EXPECT_EQ(notebooks[1].name, QStringLiteral("Ivy Notes"));
    ASSERT_EQ(notebooks[0].unmodelled.size(), 2u);
    // A kept field is stored as its complete bytes, type and id header included, so it can be
    // written back exactly as it came.
    EXPECT_EQ(hex(notebooks[0].unmodelled.at(6)), hex(Bytes().field(Bool, 6).byte(1)));

    // deleteNote's result is an i32 in field 0.
    wire.transport->setInput(Bytes().message("deleteNote", Reply).field(I32, 0).i32(1234).stop());
    EXPECT_EQ(wire.client.recv_deleteNote(), 1234);
}

// A note fetched and sent back keeps resources, tags, attributes and fields of later versions
// of the interface, byte for byte and in field-id order; only what we change changes.
TEST(EDAMWire, FetchedNoteGoesBackWithEveryFieldItCameWith)
{
    const QByteArray original = fetchedNote("Groceries", originalContent, 1700000001000);
    MemoryClient wire;
    wire.transport->setInput(getNoteReply(original));
    edam::Note note = wire.client.recv_getNote();
    EXPECT_EQ(note.title, QStringLiteral("Groceries"));
    EXPECT_EQ(note.updated, 1700000001000);
    EXPECT_FALSE(note.deleted.has_value());
    // Iteration yields ascending ids, so this also checks the order in which fields are kept.
    std::vector<int16_t> kept;
    for (const auto &field : note.unmodelled)
        kept.push_back(field.first);
    // Everything except guid, title, content, updated and notebookGuid (1, 2, 3, 7, 11) is kept as
    // raw bytes.
    EXPECT_EQ(kept, (std::vector<int16_t> {4, 5, 6, 9, 10, 12, 13, 14, 15, 99}));

    const QString qtok = QString::fromLatin1(token);
    // Unchanged, the note goes back as exactly the bytes it arrived as, as the second argument of
    // updateNote.
    wire.client.send_updateNote(qtok, note);
    EXPECT_EQ(hex(wire.transport->takeOutput()),
              hex(Bytes().message("updateNote", Call).field(String, 1).string(token).field(Struct, 2).raw(original).stop()));

    const QByteArray newContent = QByteArrayLiteral("<en-note><ul><li>bread</li></ul></en-note>");
    note.title = QStringLiteral("Shopping");
    note.content = QString::fromLatin1(newContent);
    // Setting updated to 0 still writes field 7, with value 0, in its place among the kept fields.
    // The expected bytes come from the same builder with only the three changed values.
    note.updated = 0;
    wire.client.send_updateNote(qtok, note);
    const QByteArray changed = fetchedNote("Shopping", newContent, 0);
    EXPECT_EQ(hex(wire.transport->takeOutput()),
              hex(Bytes().message("updateNote", Call).field(String, 1).string(token).field(Struct, 2).raw(changed).stop()));
}

// Every field the interface declares, encoded by the generated code: our records read it and
// write it back identically (modelled and kept fields interleave in id order).
TEST(EDAMWire, GeneratedEncodingOfEveryNoteFieldRoundTrips)
{
    namespace gen = evernote::edam;
    // Every field is set through the generated setters, so the generated writer emits each of
    // them.
    gen::Note full;
    full.__set_guid(noteGuid.toStdString());
    full.__set_title("t");
    full.__set_content("<en-note/>");
    full.__set_contentHash(std::string("\x00\x01\x02", 3));
    full.__set_contentLength(10);
    full.__set_created(1);
    full.__set_updated(2);
    full.__set_deleted(3);
    full.__set_active(false);
    full.__set_updateSequenceNum(4);
    full.__set_notebookGuid("nb");
    full.__set_tagGuids({"a", "b"});
    full.__set_resources({gen::Resource(), gen::Resource()});
    full.__set_attributes(gen::NoteAttributes());
    full.__set_tagNames({"x"});

    auto encoded = std::make_shared<MemoryTransport>();
    TBinaryProtocol generated(encoded);
    full.write(&generated);

    auto transport = std::make_shared<MemoryTransport>();
    TBinaryProtocol protocol(transport);
    // Our reader reads the generated bytes, and our writer then writes into the same transport's
    // output.
    transport->setInput(encoded->output());
    const edam::Note note = edam::wire::readNote(protocol);
    EXPECT_EQ(note.deleted, 3);
    EXPECT_EQ(note.notebookGuid, QStringLiteral("nb"));
    edam::wire::writeNote(protocol, note);
    // Equal bytes mean the modelled fields (1, 2, 3, 7, 8, 11) were written back in their own id
    // positions between kept fields such as 4 to 6 and 9 and 10.
    EXPECT_EQ(hex(transport->output()), hex(encoded->output()));
}

namespace {

// One malformed or failing getNote reply, with the error code, message and parameter it must map
// to.
struct FailureCase
{
    const char *name;
    QByteArray reply;
    int code;
    const char *message; // nullptr: any text
    // nullptr means the error must carry no parameter; the check compares it with an empty string.
    const char *parameter = nullptr;
};

// Writes depth nested struct fields with id 1, then depth + 1 stops. For depth 2 the stops close
// both nested structs and then the struct the bytes are placed in.
QByteArray nested(int depth)
{
    Bytes bytes;
    for (int i = 0; i < depth; ++i)
        bytes.field(Struct, 1);
    for (int i = 0; i <= depth; ++i)
        bytes.stop();
    return bytes;
}

} // namespace

TEST(EDAMWire, FailedRepliesBecomeErrors)
{
    // Each case starts from its own copy made with Bytes(reply), because reply is const and cannot
    // be appended to.
    const Bytes reply = Bytes().message("getNote", Reply);
    // Cutting 3 bytes from the end leaves 5 of the 8 bytes the string's length announces, so the
    // read runs out in the middle of the string.
    const QByteArray truncated = Bytes(reply).field(Struct, 0).field(String, 1).string("0c9e0f66");
    // getNote's declared exceptions arrive as reply fields 1, 2 and 3 and keep their errorCode;
    // not found, which has no errorCode field, gets 1. Every other failure, from an application
    // exception to bytes the reader cannot use, becomes -3000.
    const std::vector<FailureCase> cases = {
        {"user exception", Bytes(reply).field(Struct, 1).field(I32, 1).i32(2).field(String, 2).string("Note.guid").stop().stop(),
         2, "EDAMUserException: errorCode 2, parameter Note.guid", "Note.guid"},
        {"system exception", Bytes(reply).field(Struct, 2).field(I32, 1).i32(9).field(String, 2).string("expired").stop().stop(),
         9, "EDAMSystemException: errorCode 9: expired"},
        {"not found", Bytes(reply).field(Struct, 3).field(String, 1).string("Note.guid").field(String, 2).string("abc").stop().stop(),
         1, "EDAMNotFoundException: Note.guid abc"},
        {"application exception", Bytes().message("getNote", Exception).field(String, 1).string("no such call")
                                      .field(I32, 2).i32(1).stop(),
         -3000, "no such call"},
        {"no result", Bytes(reply).stop(), -3000, "getNote failed: unknown result"},
        {"result of another type", Bytes(reply).field(I32, 0).i32(5).stop(), -3000, "getNote failed: unknown result"},
        {"bad version", Bytes().i32(int32_t(0x80020002)).string("getNote").i32(0), -3000,
         "Bad version in readMessageBegin"},
        {"truncated", truncated.left(truncated.size() - 3), -3000, "Not enough bytes remain in buffer"},
        {"empty body", QByteArray(), -3000, "Not enough bytes remain in buffer"},
        // Lengths and counts beyond what the body holds fail without allocating what they claim.
        {"string claims 2 GiB", Bytes(reply).field(Struct, 0).field(String, 2).i32(0x7fffffff).raw("x"), -3000,
         "Not enough bytes remain in buffer"},
        // (2^29 - 1 items: Thrift's own header multiplies a count by the element size in int, so a
        // count near 2^31 overflows inside the library before our reader can refuse it.)
        {"unknown list claims 2^29 items", Bytes(reply).field(Struct, 0).field(List, 12).list(String, 0x1fffffff),
         -3000, nullptr},
        {"nesting beyond the recursion limit", Bytes(reply).field(Struct, 0).field(Struct, 14).raw(nested(200)), -3000,
         nullptr},
    };
    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        MemoryClient wire;
        wire.transport->setInput(c.reply);
        // If recv_getNote threw nothing, raised stays null. A null exception maps to no error (see
        // the next test), so the assertion below then fails.
        std::exception_ptr raised;
        try {
            wire.client.recv_getNote();
        } catch (...) {
            raised = std::current_exception();
        }
        const std::optional<ENError> error = ENAPI::errorFromNSException(raised);
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, c.code);
        // Every failure, whatever its kind, has the same error domain.
        EXPECT_EQ(error->domain, QString::fromLatin1(ENError::errorDomain));
        if (c.message) {
            EXPECT_EQ(error->message.toStdString(), c.message);
        }
        EXPECT_EQ(error->userInfo.value(QStringLiteral("parameter")).toString().toStdString(),
                  c.parameter ? c.parameter : "");
    }
}

TEST(EDAMWire, ExceptionsOutsideTheWireMapToCodeOne)
{
    // No exception means no error, rather than an error with some default code.
    EXPECT_FALSE(ENAPI::errorFromNSException(nullptr).has_value());
    // An exception that came neither from the service nor from the protocol gets code 1.
    const auto local = ENAPI::errorFromNSException(std::make_exception_ptr(std::runtime_error("local")));
    ASSERT_TRUE(local.has_value());
    EXPECT_EQ(local->code, 1);
    using apache::thrift::transport::TTransportException;
    // A transport failure, such as an HTTP request that could not be made, joins the wire failures
    // at -3000.
    const auto transport = ENAPI::errorFromNSException(
        std::make_exception_ptr(TTransportException(TTransportException::NOT_OPEN, "Could not make HTTP request")));
    EXPECT_EQ(transport->code, -3000);
}
