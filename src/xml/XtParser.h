#pragma once

#include "xml/XtEventSink.h"

#include <QByteArrayView>
#include <QIODevice>
#include <QString>

// The event-driven XML parser (expat) behind every reader: start tags with decoded attributes,
// end tags and decoded character data, in order, until the end of the input or the first
// well-formedness error. Namespace processing is off.
//
// Safety: external entities are never resolved or fetched (no handler is installed, parameter
// entities are not parsed), and expat's amplification limit stops an entity-expansion bomb as
// a parse error, so a hostile file costs bounded memory. Errors are reported in the result for
// the callers that care; the element-tree readers ignore them and keep what was read.
class XtParser
{
public:
    enum class Encoding {
        Utf8, // UTF-8 whatever the declaration says (text that was a QString); expat still
              // follows a UTF-16 byte order mark, so readers of UTF-8 files refuse one themselves
        AsDeclared, // byte order mark or XML declaration decides (files from elsewhere)
    };

    struct Result {
        bool wellFormed = false;
        QString errorMessage; // expat's message with line and column; empty when well-formed
    };

    [[nodiscard]] static Result parse(QByteArrayView bytes, XtEventSink &sink, Encoding encoding = Encoding::Utf8);
    // The same, reading the device to its end in pieces, so a large file is parsed without being
    // held in memory. A read error ends the parse as not well-formed. A sink that says it is
    // satisfied ends the parse after the current piece; the result then speaks only for the part
    // that was read.
    [[nodiscard]] static Result parse(QIODevice &device, XtEventSink &sink, Encoding encoding = Encoding::Utf8);
};
