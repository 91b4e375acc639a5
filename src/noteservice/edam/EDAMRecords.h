#pragma once

#include "noteservice/api/EDAMModel.h"

#include <thrift/protocol/TProtocol.h>

#include <functional>

// Reading and writing notes and notebooks in the binary protocol, keeping every field a record
// came with.
//
// Reading decodes the fields this program models (note: 1 guid, 2 title, 3 content, 7 updated,
// 8 deleted, 11 notebookGuid; notebook: 1 guid, 2 name) and keeps every other field, and a
// modelled field that arrives with an unexpected type, as its raw encoding in `unmodelled`: the
// field header (type byte, big-endian field id) followed by the value, exactly as read.
// Writing sends the set modelled fields and the raw fields together in field-id order, then the
// field stop; a modelled value that is set replaces a raw field of the same id. A note read and
// written back unchanged is byte-identical (of a damaged record that repeats a field id, the
// decoded value, or else the last raw one, is kept).
//
// The raw bytes are binary-protocol encoding, so these functions must be given a binary protocol
// (the only one the note service speaks). Nested values of unmodelled fields are skipped within
// the protocol's recursion limit. Reading failures are Thrift exceptions.
//
// Thread: any; they touch nothing but the protocol given.
namespace edam::wire {

// One field, header to end, of a record or of a call's arguments.
void writeStringField(apache::thrift::protocol::TProtocol &out, const char *name, int16_t id, const QString &value);
void writeI64Field(apache::thrift::protocol::TProtocol &out, const char *name, int16_t id, int64_t value);
void writeBoolField(apache::thrift::protocol::TProtocol &out, const char *name, int16_t id, bool value);
void writeStructField(apache::thrift::protocol::TProtocol &out, const char *name, int16_t id,
                      const std::function<void(apache::thrift::protocol::TProtocol &)> &write);

void writeNote(apache::thrift::protocol::TProtocol &out, const Note &note);
Note readNote(apache::thrift::protocol::TProtocol &in);

void writeNotebook(apache::thrift::protocol::TProtocol &out, const Notebook &notebook);
Notebook readNotebook(apache::thrift::protocol::TProtocol &in);

} // namespace edam::wire
