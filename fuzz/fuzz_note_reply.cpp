// Arbitrary bytes as the note service's answer to a call: the first byte picks the call
// (getNote, listNotebooks, createNotebook, deleteNote), the rest is the reply body. Besides
// crashes, undefined behaviour and allocations of whatever size a damaged reply claims, it checks:
// - every failure is a Thrift or service exception, which the error mapping turns into an error;
// - a note or notebook that was read writes back, reads again to the same record, and writes
//   the same bytes again: unknown fields are kept whole, each under its own field id.
#include "noteservice/edam/EDAMNoteStoreClient.h"
#include "noteservice/edam/EDAMRecords.h"
#include "noteservice/edam/ENAPI.h"
#include "noteservice/edam/MemoryTransport.h"

#include <QByteArray>

#include <thrift/Thrift.h>
#include <thrift/protocol/TBinaryProtocol.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

using apache::thrift::TException;
using apache::thrift::protocol::TBinaryProtocol;

namespace {

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "check failed: %s\n", what);
        std::abort();
    }
}

void checkRawFields(const edam::RawFields &fields)
{
    for (const auto &[id, raw] : fields) {
        check(raw.size() >= 3, "a kept field has its header");
        const auto encodedId = int16_t((uint8_t(raw[1]) << 8) | uint8_t(raw[2]));
        check(encodedId == id, "a kept field is filed under its own id");
    }
}

bool sameNote(const edam::Note &a, const edam::Note &b)
{
    return a.guid == b.guid && a.title == b.title && a.content == b.content && a.notebookGuid == b.notebookGuid
        && a.updated == b.updated && a.deleted == b.deleted && a.unmodelled == b.unmodelled;
}

bool sameNotebook(const edam::Notebook &a, const edam::Notebook &b)
{
    return a.guid == b.guid && a.name == b.name && a.unmodelled == b.unmodelled;
}

// Writes `record`, reads it back and writes that again: both writings must agree, and so must
// the two records.
template <typename Record, typename Write, typename Read, typename Same>
void checkRoundTrip(const Record &record, Write write, Read read, Same same)
{
    auto transport = std::make_shared<MemoryTransport>();
    TBinaryProtocol protocol(transport);
    write(protocol, record);
    const QByteArray first = transport->takeOutput();
    transport->setInput(first);
    Record again;
    try {
        again = read(protocol);
    } catch (const TException &) {
        check(false, "a record we wrote reads back");
    }
    check(transport->remaining() == 0, "a record we wrote reads back whole");
    check(same(record, again), "a record reads back the same");
    write(protocol, again);
    check(transport->takeOutput() == first, "a record writes the same bytes twice");
}

void checkNote(const edam::Note &note)
{
    checkRawFields(note.unmodelled);
    checkRoundTrip(note, edam::wire::writeNote, edam::wire::readNote, sameNote);
}

void checkNotebook(const edam::Notebook &notebook)
{
    checkRawFields(notebook.unmodelled);
    checkRoundTrip(notebook, edam::wire::writeNotebook, edam::wire::readNotebook, sameNotebook);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    auto transport = std::make_shared<MemoryTransport>();
    transport->setInput(QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)));
    EDAMNoteStoreClient client(std::make_shared<TBinaryProtocol>(transport, 0, 0, false, false));
    try {
        switch (data[0] % 4) {
        case 0:
            checkNote(client.recv_getNote());
            break;
        case 1:
            for (const edam::Notebook &notebook : client.recv_listNotebooks())
                checkNotebook(notebook);
            break;
        case 2:
            checkNotebook(client.recv_createNotebook());
            break;
        case 3:
            client.recv_deleteNote();
            break;
        }
    } catch (const TException &) {
        const std::optional<ENError> error = ENAPI::errorFromNSException(std::current_exception());
        check(error.has_value(), "a failed reply becomes an error");
    } catch (...) {
        check(false, "only Thrift and service exceptions leave the reader");
    }
    return 0;
}
