#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

// The two service records the note synchroniser works with, free of any wire library.
//
// A field that the service did not send (or that we do not send) is std::nullopt. Fields that
// this program does not model are kept as they came, so a note read from the service and sent back
// loses nothing (resources, attributes, tags and any field a newer service adds): `unmodelled`
// maps the field id to the field's raw encoding as the wire layer read it, written back unchanged
// and in field-id order between the modelled ones.
namespace edam {

using RawFields = std::map<int16_t, QByteArray>;

struct Notebook
{
    std::optional<QString> guid;
    std::optional<QString> name;
    RawFields unmodelled;
};

struct Note
{
    std::optional<QString> guid;
    std::optional<QString> title;
    std::optional<QString> content; // ENML text
    std::optional<QString> notebookGuid;
    std::optional<int64_t> updated; // milliseconds since 1970-01-01 UTC, set by the service
    std::optional<int64_t> deleted; // non-zero: the note lies in the service's trash
    RawFields unmodelled;
};

} // namespace edam
