#pragma once

#include "xml/XtEventSink.h"

#include <QByteArrayView>
#include <QIODevice>

#include <string>
#include <vector>

// A reader for the plain XML this program writes itself (XtWriter's output): elements without
// attributes, text with the writer's character references, whitespace between elements and an
// optional UTF-8 declaration. It hands a sink the same events the parser would, several times
// faster, so that large documents of ours are read quickly.
//
// Anything outside that subset (attributes, comments, CDATA, processing instructions, a document
// type, other entities, carriage returns, invalid UTF-8, characters XML forbids, names beyond
// ASCII) or not well-formed makes it give up: the caller then reads the input with XtParser
// instead, after discarding whatever the sink received. So the scanner never accepts an input the
// parser refuses, and for what it accepts the events are the parser's.
class XtPlainScanner
{
public:
    explicit XtPlainScanner(XtEventSink &sink) : m_sink(sink) {}

    // Feeds the next piece of the input; false once the scanner has given up.
    [[nodiscard]] bool feed(QByteArrayView piece);
    // The end of the input: true when exactly one complete root element was read.
    [[nodiscard]] bool finish();

    // The whole device, read in pieces: true when the scanner read it all.
    [[nodiscard]] static bool scan(QIODevice &device, XtEventSink &sink);

private:
    bool scanTag(std::string_view tag);
    bool text(std::string_view run);
    bool fail()
    {
        m_failed = true;
        return false;
    }

    XtEventSink &m_sink;
    std::string m_pending; // the input after the last complete tag
    std::vector<std::string> m_open;
    std::string m_decoded;
    bool m_sawRoot = false;
    bool m_sawDeclarationPlace = false; // anything read yet (a declaration must come first)
    bool m_failed = false;
};
