/*
 * Joins parsing and writing: parsing runs XtParser with an XtXMLBuilder as its sink, keeping
 * whatever root was built and the well-formedness flag; writing asks the root element for its
 * text.
 */
#include "xml/XtDocument.h"

#include "xml/XtElement.h"
#include "xml/XtWriter.h"
#include "xml/XtXMLBuilder.h"

XtDocument::XtDocument() = default;
XtDocument::XtDocument(std::unique_ptr<XtElement> root)
    : m_root(std::move(root))
{
}
XtDocument::~XtDocument() = default;
XtDocument::XtDocument(XtDocument &&) noexcept = default;
XtDocument &XtDocument::operator=(XtDocument &&) noexcept = default;

XtDocument XtDocument::documentWithXMLString(const QString &text)
{
    // The string is re-encoded as UTF-8 and parsed as such.
    return documentWithXMLBytes(text.toUtf8(), XtParser::Encoding::Utf8);
}

XtDocument XtDocument::documentWithXMLBytes(QByteArrayView bytes, XtParser::Encoding encoding)
{
    XtXMLBuilder builder;
    const XtParser::Result result = XtParser::parse(bytes, builder, encoding);
    // The root is kept even when the input was malformed.
    XtDocument document(builder.takeRootElement());
    document.m_wellFormed = result.wellFormed;
    return document;
}

std::unique_ptr<XtElement> XtDocument::takeRootElement()
{
    // Afterwards the document has no root, so serialising gives null text.
    return std::move(m_root);
}

QByteArray XtDocument::prettyXMLUtf8() const
{
    return m_root ? m_root->prettyXMLUtf8(0) : QByteArray();
}

QString XtDocument::prettyXML() const
{
    return m_root ? m_root->prettyXML(0) : QString();
}

QString XtDocument::xml() const
{
    if (!m_root)
        return QString();
    // The element's compact text has no declaration, so it is put in front here.
    return QString::fromUtf8(XtWriter::declaration.data(), qsizetype(XtWriter::declaration.size())) + m_root->xml();
}
