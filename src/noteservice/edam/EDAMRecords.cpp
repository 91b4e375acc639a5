/*
 * Encodes and decodes Note and Notebook records, carrying every field the model does not cover
 * through unchanged. On read, the caller's transport is wrapped in a RecordingTransport with a
 * binary protocol over it. Each field's bytes, header included, are captured while the protocol
 * decodes or skips them, and readRecord returns the undecoded fields keyed by id. On write, each
 * set optional becomes a writer closure keyed by field id, and writeRecord merges these with the
 * raw bytes in ascending id order. The note and notebook functions supply only the id table and
 * the per-field decoding.
 */
#include "noteservice/edam/EDAMRecords.h"

#include <thrift/protocol/TBinaryProtocol.h>
#include <thrift/protocol/TProtocolException.h>
#include <thrift/transport/TTransportException.h>
#include <thrift/transport/TVirtualTransport.h>

#include <functional>
#include <map>
#include <set>
#include <string>

using apache::thrift::protocol::TBinaryProtocol;
using apache::thrift::protocol::TProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TTransport;
using apache::thrift::transport::TTransportException;
namespace thrift = apache::thrift::protocol;

namespace edam::wire {
namespace {

// Passes reads through to another transport and keeps a copy of every byte read since the last
// `restart`, so a field can be skipped with the protocol's own rules and still be kept whole.
class RecordingTransport : public apache::thrift::transport::TVirtualTransport<RecordingTransport>
{
public:
    // The wrapper starts from the inner transport's configuration, not a default one.
    explicit RecordingTransport(std::shared_ptr<TTransport> inner)
        : TVirtualTransport(inner->getConfiguration()), m_inner(std::move(inner))
    {
    }

    // Called before each field header, so a recording holds exactly one field.
    void restart() { m_recorded.clear(); }
    QByteArray takeRecorded()
    {
        QByteArray recorded;
        recorded.swap(m_recorded);
        return recorded;
    }

    bool isOpen() const override { return m_inner->isOpen(); }

    // Only the bytes actually returned are kept, so a short read records just what it got.
    uint32_t read(uint8_t *buf, uint32_t len)
    {
        const uint32_t count = m_inner->read(buf, len);
        keep(buf, count);
        return count;
    }
    uint32_t readAll(uint8_t *buf, uint32_t len)
    {
        const uint32_t count = m_inner->readAll(buf, len);
        keep(buf, count);
        return count;
    }
    // Borrowing does not advance the stream, so nothing is recorded here. The bytes are recorded
    // when consume moves past them.
    const uint8_t *borrow(uint8_t *buf, uint32_t *len) { return m_inner->borrow(buf, len); }
    void consume(uint32_t len)
    {
        // consume does not get the caller's borrowed pointer, so it borrows again to copy the
        // bytes it is about to drop. If the inner transport no longer holds len bytes, the copy
        // would be incomplete, so it throws instead.
        uint32_t available = len;
        const uint8_t *bytes = m_inner->borrow(nullptr, &available);
        if (!bytes || available < len)
            throw TTransportException(TTransportException::CORRUPTED_DATA, "Consumed bytes that were not borrowed");
        keep(bytes, len);
        m_inner->consume(len);
    }
    void write(const uint8_t *, uint32_t)
    {
        throw TTransportException(TTransportException::NOT_OPEN, "A recording transport only reads");
    }

private:
    void keep(const uint8_t *bytes, uint32_t count)
    {
        m_recorded.append(reinterpret_cast<const char *>(bytes), qsizetype(count));
    }

    std::shared_ptr<TTransport> m_inner;
    QByteArray m_recorded;
};

// Decodes one modelled field; answers false (having read nothing) for a field to keep raw.
using FieldDecoder = std::function<bool(TProtocol &in, TType type, int16_t id)>;

RawFields readRecord(TProtocol &in, const FieldDecoder &decode)
{
    // Every read in the loop goes through this protocol, the decoder's reads included, so the
    // recorder sees all of them. The caller's protocol is used only for its transport, whose
    // position advances as the record is read.
    auto recorder = std::make_shared<RecordingTransport>(in.getTransport());
    TBinaryProtocol recorded(recorder);
    RawFields raw;
    std::set<int16_t> decoded;
    std::string name;
    recorded.readStructBegin(name);
    for (;;) {
        // Clearing here makes each raw entry start at its type byte. The stop byte read last is
        // recorded but never kept.
        recorder->restart();
        TType type;
        int16_t id;
        recorded.readFieldBegin(name, type, id);
        if (type == thrift::T_STOP)
            break;
        if (decode(recorded, type, id)) {
            decoded.insert(id);
        } else {
            recorded.skip(type);
            raw[id] = recorder->takeRecorded(); // a repeated id: the last one counts
        }
        recorded.readFieldEnd();
    }
    recorded.readStructEnd();
    // An id that came both decoded and raw (a damaged record): the decoded value wins, as it
    // does when writing, so a record reads back as it was written.
    for (int16_t id : decoded)
        raw.erase(id);
    return raw;
}

// One field of the record being written: its writer when it is a modelled value.
using FieldWriter = std::function<void(TProtocol &out)>;

// True when `raw` is a field header naming `id`: anything else would corrupt the message.
bool carriesId(const QByteArray &raw, int16_t id)
{
    // A binary field header is a type byte followed by a big-endian 16-bit id, so fewer than 3
    // bytes cannot hold one. For example, bytes 0x0b 0x00 0x0c give high 0, low 12, and carry id
    // 12.
    if (raw.size() < 3)
        return false;
    const auto high = static_cast<uint8_t>(raw[1]);
    const auto low = static_cast<uint8_t>(raw[2]);
    return static_cast<int16_t>((high << 8) | low) == id;
}

void writeRecord(TProtocol &out, const char *name, const std::map<int16_t, FieldWriter> &modelled,
                 const RawFields &raw)
{
    out.writeStructBegin(name);
    auto m = modelled.begin();
    auto r = raw.begin();
    // Merges the two id-ordered maps. For example, modelled {1, 2} and raw {2, 5} write modelled
    // 1, then modelled 2 (raw 2 is passed over), then raw 5.
    while (m != modelled.end() || r != raw.end()) {
        if (r == raw.end() || (m != modelled.end() && m->first <= r->first)) {
            if (r != raw.end() && r->first == m->first)
                ++r; // the modelled value replaces what came raw under its id
            m->second(out);
            ++m;
            continue;
        }
        Q_ASSERT_X(carriesId(r->second, r->first), "edam::wire::writeRecord", "raw field without its own header");
        // Raw bytes go straight to the transport, bypassing the protocol, which is why the output
        // must be binary protocol. An entry that fails the header check stops on the assert in
        // debug builds and is left out in other builds.
        if (carriesId(r->second, r->first)) {
            out.getTransport()->write(reinterpret_cast<const uint8_t *>(r->second.constData()),
                                      static_cast<uint32_t>(r->second.size()));
        }
        ++r;
    }
    out.writeFieldStop();
    out.writeStructEnd();
}

void addString(std::map<int16_t, FieldWriter> &fields, const char *name, int16_t id,
               const std::optional<QString> &value)
{
    // An unset optional adds no writer, so the field is absent unless a raw field with that id
    // supplies it. The text is copied into the closure.
    if (value)
        fields[id] = [name, id, text = *value](TProtocol &out) { writeStringField(out, name, id, text); };
}

void addI64(std::map<int16_t, FieldWriter> &fields, const char *name, int16_t id, const std::optional<int64_t> &value)
{
    if (value)
        fields[id] = [name, id, number = *value](TProtocol &out) { writeI64Field(out, name, id, number); };
}

// fromStdString reads the bytes as UTF-8.
QString readText(TProtocol &in)
{
    std::string bytes;
    in.readString(bytes);
    return QString::fromStdString(bytes);
}

int64_t readI64(TProtocol &in)
{
    int64_t value = 0;
    in.readI64(value);
    return value;
}

// These ids, together with the types checked in readNote, decide which fields are modelled. All
// others stay raw.
enum NoteField : int16_t {
    NoteGuid = 1,
    NoteTitle = 2,
    NoteContent = 3,
    NoteUpdated = 7,
    NoteDeleted = 8,
    NoteNotebookGuid = 11,
};

enum NotebookField : int16_t {
    NotebookGuid = 1,
    NotebookName = 2,
};

} // namespace

void writeStringField(TProtocol &out, const char *name, int16_t id, const QString &value)
{
    out.writeFieldBegin(name, thrift::T_STRING, id);
    // toStdString encodes as UTF-8, matching readText.
    out.writeString(value.toStdString());
    out.writeFieldEnd();
}

void writeI64Field(TProtocol &out, const char *name, int16_t id, int64_t value)
{
    out.writeFieldBegin(name, thrift::T_I64, id);
    out.writeI64(value);
    out.writeFieldEnd();
}

void writeBoolField(TProtocol &out, const char *name, int16_t id, bool value)
{
    out.writeFieldBegin(name, thrift::T_BOOL, id);
    out.writeBool(value);
    out.writeFieldEnd();
}

void writeStructField(TProtocol &out, const char *name, int16_t id, const std::function<void(TProtocol &)> &write)
{
    out.writeFieldBegin(name, thrift::T_STRUCT, id);
    write(out);
    out.writeFieldEnd();
}

void writeNote(TProtocol &out, const Note &note)
{
    std::map<int16_t, FieldWriter> fields;
    addString(fields, "guid", NoteGuid, note.guid);
    addString(fields, "title", NoteTitle, note.title);
    addString(fields, "content", NoteContent, note.content);
    addI64(fields, "updated", NoteUpdated, note.updated);
    addI64(fields, "deleted", NoteDeleted, note.deleted);
    addString(fields, "notebookGuid", NoteNotebookGuid, note.notebookGuid);
    // The map is keyed by these ids, so fields are written in ascending id order whatever order
    // they are added in here.
    writeRecord(out, "Note", fields, note.unmodelled);
}

Note readNote(TProtocol &in)
{
    Note note;
    note.unmodelled = readRecord(in, [&note](TProtocol &field, TType type, int16_t id) {
        // A modelled id with an unexpected type answers false, so the field stays raw and the
        // model member stays unset. For example, a title sent as T_I64 is kept in unmodelled and
        // written back as it came.
        if (type == thrift::T_STRING) {
            switch (id) {
            case NoteGuid: note.guid = readText(field); return true;
            case NoteTitle: note.title = readText(field); return true;
            case NoteContent: note.content = readText(field); return true;
            case NoteNotebookGuid: note.notebookGuid = readText(field); return true;
            default: return false;
            }
        }
        if (type == thrift::T_I64) {
            switch (id) {
            case NoteUpdated: note.updated = readI64(field); return true;
            case NoteDeleted: note.deleted = readI64(field); return true;
            default: return false;
            }
        }
        return false;
    });
    return note;
}

void writeNotebook(TProtocol &out, const Notebook &notebook)
{
    std::map<int16_t, FieldWriter> fields;
    addString(fields, "guid", NotebookGuid, notebook.guid);
    addString(fields, "name", NotebookName, notebook.name);
    writeRecord(out, "Notebook", fields, notebook.unmodelled);
}

Notebook readNotebook(TProtocol &in)
{
    Notebook notebook;
    notebook.unmodelled = readRecord(in, [&notebook](TProtocol &field, TType type, int16_t id) {
        // Both notebook fields are strings, so any other type is kept raw at once.
        if (type != thrift::T_STRING)
            return false;
        switch (id) {
        case NotebookGuid: notebook.guid = readText(field); return true;
        case NotebookName: notebook.name = readText(field); return true;
        default: return false;
        }
    });
    return notebook;
}

} // namespace edam::wire
