// Arbitrary bytes through the element tree: parsed as UTF-8 and as the file declares itself
// (byte order mark or XML declaration). Besides crashes and undefined behaviour it checks:
// - every element the builder links knows its parent;
// - whatever was read, even the part of a malformed file before its error, is written back in
//   both forms (indented and compact) as text that parses completely, to an equal tree;
// - writing is stable: the tree read back writes the same text again.
//
// Equal means: the same names, attributes in the same order, the same children, and for an
// element without children the same text. Writing changes two things on purpose, and equality
// allows for them: an element with children loses its text (children win; the text there is the
// indentation between them), and an empty text is written as "(null)".
#include "FuzzSupport.h"

#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtParser.h"

#include <QByteArray>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

using FuzzSupport::check;

namespace {

void appendField(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    out += QByteArray::number(utf8.size()) + ':' + utf8;
}

// The whole tree as one string, walked without recursion (input depth is unbounded); also checks
// the parent links.
QByteArray dump(const XtElement *root)
{
    QByteArray out;
    if (!root)
        return "none";
    std::vector<std::pair<const XtElement *, bool>> pending {{root, false}}; // bool: closing
    while (!pending.empty()) {
        const auto [element, closing] = pending.back();
        pending.pop_back();
        if (closing) {
            out += ')';
            continue;
        }
        out += '(';
        appendField(out, element->name());
        for (const auto &[name, value] : element->attributes()) {
            out += ' ';
            appendField(out, name);
            out += '=';
            appendField(out, value);
        }
        if (element->childCount() == 0 && element->hasValue()) {
            const QString value = element->value();
            out += " text ";
            appendField(out, value.isEmpty() ? QStringLiteral("(null)") : value);
        }
        pending.push_back({element, true});
        const auto &children = element->childElements();
        for (auto it = children.rbegin(); it != children.rend(); ++it) {
            check((*it)->parent() == element, "a parsed child links its parent");
            pending.push_back({it->get(), false});
        }
    }
    return out;
}

void roundTrip(QByteArrayView bytes, XtParser::Encoding encoding)
{
    const XtDocument document = XtDocument::documentWithXMLBytes(bytes, encoding);
    const XtElement *root = document.rootElement();
    const QByteArray before = dump(root);
    if (!root) {
        check(document.prettyXMLUtf8().isNull(), "no root writes nothing");
        return;
    }

    const QByteArray indented = document.prettyXMLUtf8();
    const XtDocument again = XtDocument::documentWithXMLBytes(indented, XtParser::Encoding::Utf8);
    check(again.wellFormed(), "indented text of a tree parses completely");
    check(dump(again.rootElement()) == before, "indented text reads back to an equal tree");
    check(again.prettyXMLUtf8() == indented, "indented text is stable");

    const QByteArray compact = root->xmlUtf8();
    const XtDocument fromCompact = XtDocument::documentWithXMLBytes(compact, XtParser::Encoding::Utf8);
    check(fromCompact.wellFormed(), "compact text of a tree parses completely");
    check(dump(fromCompact.rootElement()) == before, "compact text reads back to an equal tree");
    check(fromCompact.rootElement()->xmlUtf8() == compact, "compact text is stable");

    // Text handed over as a string reads as its UTF-8 bytes do.
    check(dump(XtDocument::documentWithXMLString(again.prettyXML()).rootElement()) == before,
          "the tree's text as a string reads to an equal tree");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    roundTrip(bytes, XtParser::Encoding::Utf8);
    roundTrip(bytes, XtParser::Encoding::AsDeclared);
    return 0;
}
