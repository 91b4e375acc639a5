#pragma once

#include "xml/XtAttribute.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class XtEventSink;

// One XML element: a name, attributes, optional text and owned child elements.
//
// Writers build trees with addChild/appendValue and serialise them with prettyXML; readers walk
// what the parser built. The value is absent until the first appendValue, which distinguishes
// <Title/> (no value) from an element whose value was set to empty text (written "(null)").
// Children win over text: an element with children never writes its value.
//
// Every walk over the tree (writing, replaying, destruction) is iterative, so a hostile file
// nested hundreds of thousands of levels deep cannot overflow the stack.
// Not thread-safe; a tree belongs to one thread at a time.
class XtElement
{
public:
    using Attributes = std::vector<std::pair<QString, QString>>;
    using Children = std::vector<std::unique_ptr<XtElement>>;

    explicit XtElement(QString name);
    ~XtElement();
    XtElement(const XtElement &) = delete;
    XtElement &operator=(const XtElement &) = delete;

    static std::unique_ptr<XtElement> elementWithName(const QString &name);
    static std::unique_ptr<XtElement> elementWithName(const QString &name, const QList<std::pair<QString, QString>> &attributes);

    const QString &name() const { return m_name; }
    QString description() const { return m_name; }

    // Attributes keep the order in which their names were first set; setting a name again
    // replaces its value in place.
    void addAttribute(const XtAttribute &attribute);
    void addAttributeNamed(const QString &name, const QString &value);
    void addAttributes(const QList<std::pair<QString, QString>> &attributes);
    int attributeCount() const { return int(m_attributes.size()); }
    const Attributes &attributes() const { return m_attributes; }
    // The attribute's value, or a null QString when there is no such attribute.
    QString valueForAttributeNamed(const QString &name) const;

    // Appends and returns the child; a null child is ignored (returns nullptr). Does not set the
    // child's parent: only the parser links parents.
    XtElement *addChild(std::unique_ptr<XtElement> child);
    // Removes (and destroys) every occurrence of that very element.
    void removeChild(const XtElement *child);
    int childCount() const { return int(m_children.size()); }
    const Children &childElements() const { return m_children; }
    std::vector<XtElement *> childElements(const QString &name) const;
    XtElement *firstChildElement() const;
    XtElement *firstChildElementNamed(const QString &name) const;

    // Creates the value when absent, then appends; a null or empty text still leaves an
    // (empty) value in place.
    void appendValue(const QString &text);
    void appendValueUtf8(std::string_view text);
    bool hasValue() const { return m_hasValue; }
    // The text content, or a null QString when absent.
    QString value() const;

    XtElement *parent() const { return m_parent; }
    void setParent(XtElement *parent) { m_parent = parent; }

    // Indented text of this element and its subtree; level 0 starts with the XML declaration,
    // a negative level writes neither declaration nor tabs (also for the children).
    QString prettyXML(int level) const;
    QByteArray prettyXMLUtf8(int level) const;
    // Compact text: no declaration, indentation or line feeds.
    QString xml() const;
    QByteArray xmlUtf8() const;

    // The text with &, <, >, ' and " encoded (and the characters XML cannot carry replaced, see
    // XtWriter::appendEncoded); a null QString for null or empty text.
    static QString encodeEntities(const QString &text);

    // Replays the subtree as parser events, the value (if any) before the children, so any
    // reader of events can read a tree too.
    void replay(XtEventSink &sink) const;

private:
    QString m_name;
    QByteArray m_value; // UTF-8; meaningful only when m_hasValue
    Attributes m_attributes;
    Children m_children;
    XtElement *m_parent = nullptr;
    bool m_hasValue = false;
};
