#pragma once

#include "xml/XtParser.h"

#include <QByteArray>
#include <QString>

#include <memory>

class XtElement;

// A root element with the entry points for parsing and serialising. Parsing never fails
// outright: malformed input keeps the part of the tree read before the error, input without an
// element gives no root. Serialising without a root gives a null text.
class XtDocument
{
public:
    XtDocument();
    explicit XtDocument(std::unique_ptr<XtElement> root);
    ~XtDocument();
    XtDocument(XtDocument &&) noexcept;
    XtDocument &operator=(XtDocument &&) noexcept;

    // Parses text: the string's UTF-8 bytes, whatever encoding its declaration names.
    static XtDocument documentWithXMLString(const QString &text);
    // Parses bytes read from a file; encoding AsDeclared lets the byte order mark or the XML
    // declaration decide (UTF-8, UTF-16, ISO-8859-1, US-ASCII).
    static XtDocument documentWithXMLBytes(QByteArrayView bytes, XtParser::Encoding encoding = XtParser::Encoding::Utf8);

    XtElement *rootElement() const { return m_root.get(); }
    std::unique_ptr<XtElement> takeRootElement();
    // Whether the last parse read the whole input without a well-formedness error.
    bool wellFormed() const { return m_wellFormed; }

    QString prettyXML() const;
    QByteArray prettyXMLUtf8() const;
    QString xml() const;

private:
    std::unique_ptr<XtElement> m_root;
    bool m_wellFormed = true;
};
