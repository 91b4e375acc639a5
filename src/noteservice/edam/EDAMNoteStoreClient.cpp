/*
 * Implements the note store's six calls over a Thrift protocol, writing and parsing each message
 * directly rather than through generated client code. Each public call pairs a send_ method with a
 * recv_ method. The send_ method writes the call through sendCall with an argument lambda. The
 * recv_ method hands a field-0 decoder to recvReply. One protocol object carries both directions,
 * so each send must be followed by its own recv before the next call starts. Notes and notebooks
 * are encoded and decoded by edam::wire, and a local header reader accepts replies in either
 * message form.
 */
#include "noteservice/edam/EDAMNoteStoreClient.h"

#include "noteservice/edam/EDAMRecords.h"
#include "noteservice/edam/EDAM_types.h"

#include <thrift/TApplicationException.h>
#include <thrift/protocol/TProtocolException.h>

#include <functional>
#include <optional>
#include <string>

using apache::thrift::TApplicationException;
using apache::thrift::protocol::TMessageType;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TProtocolException;
using apache::thrift::protocol::TType;
namespace thrift = apache::thrift::protocol;
namespace wire = edam::wire;

namespace {

// In a versioned header, the first word holds the version in its top 16 bits and the message type
// in its low byte. For example, a reply header 0x80010002 masks to version1 and gives type 2, a
// reply.
constexpr int32_t versionMask = static_cast<int32_t>(0xffff0000);
constexpr int32_t version1 = static_cast<int32_t>(0x80010000);

// Writes one call: message begin (the protocol decides the form), "<call>_args" with the fields
// `writeArgs` writes, field stop, then flushes.
void sendCall(TProtocol &out, const std::string &call, const std::function<void(TProtocol &)> &writeArgs)
{
    // The sequence id is always 0. The reply's id is read but never compared, so the protocol can
    // only serve one call at a time.
    out.writeMessageBegin(call, thrift::T_CALL, 0);
    out.writeStructBegin((call + "_args").c_str());
    writeArgs(out);
    out.writeFieldStop();
    out.writeStructEnd();
    out.writeMessageEnd();
    // Both steps come after writeMessageEnd, so the transport sends only a complete message.
    out.getTransport()->writeEnd();
    out.getTransport()->flush();
}

// A text argument is left out when empty, as an unset optional field is.
void writeTextArg(TProtocol &out, const char *name, int16_t id, const QString &value)
{
    if (!value.isEmpty())
        wire::writeStringField(out, name, id, value);
}

// Message begin in either form. The protocol's own reader is not used: its error text for a bad
// version differs from the one our callers log.
TMessageType readMessageBegin(TProtocol &in)
{
    // The first i32 decides the form. A negative value has the top bit set and is a versioned
    // header. A value of zero or more is the name's length in the unversioned form.
    int32_t size = 0;
    in.readI32(size);
    std::string name;
    int32_t sequenceId = 0;
    if (size < 0) {
        if ((size & versionMask) != version1)
            throw TProtocolException(TProtocolException::BAD_VERSION, "Bad version in readMessageBegin");
        in.readString(name);
        in.readI32(sequenceId);
        // Only the low byte is taken as the message type. Bits 8 to 15 are not examined.
        return static_cast<TMessageType>(size & 0xff);
    }
    // The unversioned form: `size` bytes of name, the type byte, the sequence id.
    auto transport = in.getTransport();
    uint32_t available = static_cast<uint32_t>(size);
    // If the transport has the whole name buffered, borrow returns it without a copy and consume
    // moves past it. Otherwise borrow returns null and readAll copies the name. A zero-length name
    // reads no bytes.
    if (const uint8_t *bytes = size > 0 ? transport->borrow(nullptr, &available) : nullptr) {
        name.assign(reinterpret_cast<const char *>(bytes), static_cast<size_t>(size));
        transport->consume(static_cast<uint32_t>(size));
    } else if (size > 0) {
        name.resize(static_cast<size_t>(size));
        transport->readAll(reinterpret_cast<uint8_t *>(name.data()), static_cast<uint32_t>(size));
    }
    int8_t type = 0;
    in.readByte(type);
    in.readI32(sequenceId);
    return static_cast<TMessageType>(type);
}

// Reads a reply: raises an application exception, decodes field 0 with `readSuccess` when it has
// `successType`, throws the service's exception, or raises the missing-result exception.
void recvReply(TProtocol &in, const std::string &call, TType successType, bool canBeNotFound,
               const std::function<void(TProtocol &)> &readSuccess)
{
    // A T_EXCEPTION message carries a TApplicationException struct in place of a result. The
    // message and the transport read are finished before the throw.
    if (readMessageBegin(in) == thrift::T_EXCEPTION) {
        TApplicationException exception;
        exception.read(&in);
        in.readMessageEnd();
        in.getTransport()->readEnd();
        throw exception;
    }

    // The whole struct is read before anything is returned or thrown, so the reply is always
    // consumed to its end. Only then do the collected fields decide the outcome.
    bool haveSuccess = false;
    std::optional<evernote::edam::EDAMUserException> userException;
    std::optional<evernote::edam::EDAMSystemException> systemException;
    std::optional<evernote::edam::EDAMNotFoundException> notFoundException;

    std::string name;
    in.readStructBegin(name);
    for (;;) {
        TType type;
        int16_t id;
        in.readFieldBegin(name, type, id);
        if (type == thrift::T_STOP)
            break;
        // Field 0 counts only if it has the type this call expects. A field 0 of any other type is
        // skipped and, with no exception field present, ends in MISSING_RESULT.
        if (id == 0 && type == successType) {
            readSuccess(in);
            haveSuccess = true;
        } else if (id == 1 && type == thrift::T_STRUCT) {
            userException.emplace().read(&in);
        } else if (id == 2 && type == thrift::T_STRUCT) {
            systemException.emplace().read(&in);
        } else if (id == 3 && type == thrift::T_STRUCT && canBeNotFound) {
            notFoundException.emplace().read(&in);
        } else {
            in.skip(type);
        }
        in.readFieldEnd();
    }
    in.readStructEnd();
    in.readMessageEnd();
    in.getTransport()->readEnd();

    // A decoded result beats any exception field. Among exceptions, the user exception comes
    // before the system exception, which comes before not-found.
    if (haveSuccess)
        return;
    if (userException)
        throw *userException;
    if (systemException)
        throw *systemException;
    if (notFoundException)
        throw *notFoundException;
    throw TApplicationException(TApplicationException::MISSING_RESULT, call + " failed: unknown result");
}

// Shared by getNote, createNote and updateNote. Each of them expects a Note struct in field 0 and
// allows the not-found exception.
edam::Note recvNote(TProtocol &in, const std::string &call)
{
    edam::Note note;
    recvReply(in, call, thrift::T_STRUCT, true, [&note](TProtocol &field) { note = wire::readNote(field); });
    return note;
}

} // namespace

EDAMNoteStoreClient::EDAMNoteStoreClient(std::shared_ptr<TProtocol> protocol) : m_protocol(std::move(protocol)) {}

// Sends and then blocks reading the reply on the same protocol. If the send throws, the recv never
// runs.
std::vector<edam::Notebook> EDAMNoteStoreClient::listNotebooks(const QString &authenticationToken)
{
    send_listNotebooks(authenticationToken);
    return recv_listNotebooks();
}

edam::Notebook EDAMNoteStoreClient::createNotebook(const QString &authenticationToken, const edam::Notebook &notebook)
{
    send_createNotebook(authenticationToken, notebook);
    return recv_createNotebook();
}

edam::Note EDAMNoteStoreClient::getNote(const QString &authenticationToken, const QString &guid, bool withContent,
                                        bool withResourcesData, bool withResourcesRecognition,
                                        bool withResourcesAlternateData)
{
    send_getNote(authenticationToken, guid, withContent, withResourcesData, withResourcesRecognition,
                 withResourcesAlternateData);
    return recv_getNote();
}

edam::Note EDAMNoteStoreClient::createNote(const QString &authenticationToken, const edam::Note &note)
{
    send_createNote(authenticationToken, note);
    return recv_createNote();
}

edam::Note EDAMNoteStoreClient::updateNote(const QString &authenticationToken, const edam::Note &note)
{
    send_updateNote(authenticationToken, note);
    return recv_updateNote();
}

int32_t EDAMNoteStoreClient::deleteNote(const QString &authenticationToken, const QString &guid)
{
    send_deleteNote(authenticationToken, guid);
    return recv_deleteNote();
}

void EDAMNoteStoreClient::send_listNotebooks(const QString &authenticationToken)
{
    sendCall(*m_protocol, "listNotebooks",
             [&](TProtocol &out) { writeTextArg(out, "authenticationToken", 1, authenticationToken); });
}

std::vector<edam::Notebook> EDAMNoteStoreClient::recv_listNotebooks()
{
    std::vector<edam::Notebook> notebooks;
    recvReply(*m_protocol, "listNotebooks", thrift::T_LIST, false, [&notebooks](TProtocol &in) {
        TType elementType;
        uint32_t count = 0;
        in.readListBegin(elementType, count);
        std::vector<edam::Notebook> read;
        // Elements of any type other than struct are skipped, so the result can hold fewer entries
        // than the list's count.
        for (uint32_t i = 0; i < count; ++i) {
            if (elementType == thrift::T_STRUCT)
                read.push_back(wire::readNotebook(in));
            else
                in.skip(elementType);
        }
        in.readListEnd();
        // Elements are filled into a local vector and then assigned, so a repeated field 0
        // replaces the earlier list instead of appending to it.
        notebooks = std::move(read);
    });
    return notebooks;
}

void EDAMNoteStoreClient::send_createNotebook(const QString &authenticationToken, const edam::Notebook &notebook)
{
    sendCall(*m_protocol, "createNotebook", [&](TProtocol &out) {
        writeTextArg(out, "authenticationToken", 1, authenticationToken);
        // writeStructField writes the field header, and writeNotebook writes the body with its own
        // field stop.
        wire::writeStructField(out, "notebook", 2, [&](TProtocol &o) { wire::writeNotebook(o, notebook); });
    });
}

edam::Notebook EDAMNoteStoreClient::recv_createNotebook()
{
    edam::Notebook notebook;
    recvReply(*m_protocol, "createNotebook", thrift::T_STRUCT, false,
              [&notebook](TProtocol &in) { notebook = wire::readNotebook(in); });
    return notebook;
}

void EDAMNoteStoreClient::send_getNote(const QString &authenticationToken, const QString &guid, bool withContent,
                                       bool withResourcesData, bool withResourcesRecognition,
                                       bool withResourcesAlternateData)
{
    // All four flags are always written, false included, so every flag reaches the server
    // explicitly.
    sendCall(*m_protocol, "getNote", [&](TProtocol &out) {
        writeTextArg(out, "authenticationToken", 1, authenticationToken);
        writeTextArg(out, "guid", 2, guid);
        wire::writeBoolField(out, "withContent", 3, withContent);
        wire::writeBoolField(out, "withResourcesData", 4, withResourcesData);
        wire::writeBoolField(out, "withResourcesRecognition", 5, withResourcesRecognition);
        wire::writeBoolField(out, "withResourcesAlternateData", 6, withResourcesAlternateData);
    });
}

edam::Note EDAMNoteStoreClient::recv_getNote()
{
    return recvNote(*m_protocol, "getNote");
}

void EDAMNoteStoreClient::send_createNote(const QString &authenticationToken, const edam::Note &note)
{
    sendCall(*m_protocol, "createNote", [&](TProtocol &out) {
        writeTextArg(out, "authenticationToken", 1, authenticationToken);
        wire::writeStructField(out, "note", 2, [&](TProtocol &o) { wire::writeNote(o, note); });
    });
}

edam::Note EDAMNoteStoreClient::recv_createNote()
{
    return recvNote(*m_protocol, "createNote");
}

void EDAMNoteStoreClient::send_updateNote(const QString &authenticationToken, const edam::Note &note)
{
    sendCall(*m_protocol, "updateNote", [&](TProtocol &out) {
        writeTextArg(out, "authenticationToken", 1, authenticationToken);
        wire::writeStructField(out, "note", 2, [&](TProtocol &o) { wire::writeNote(o, note); });
    });
}

edam::Note EDAMNoteStoreClient::recv_updateNote()
{
    return recvNote(*m_protocol, "updateNote");
}

void EDAMNoteStoreClient::send_deleteNote(const QString &authenticationToken, const QString &guid)
{
    sendCall(*m_protocol, "deleteNote", [&](TProtocol &out) {
        writeTextArg(out, "authenticationToken", 1, authenticationToken);
        writeTextArg(out, "guid", 2, guid);
    });
}

int32_t EDAMNoteStoreClient::recv_deleteNote()
{
    // The initial 0 is never returned. recvReply returns only after reading field 0 into this
    // variable, and throws otherwise.
    int32_t updateSequenceNum = 0;
    recvReply(*m_protocol, "deleteNote", thrift::T_I32, true,
              [&updateSequenceNum](TProtocol &in) { in.readI32(updateSequenceNum); });
    return updateSequenceNum;
}
