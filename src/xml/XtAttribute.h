#pragma once

#include <QString>

// A name and value pair of an element; both fixed at creation.
class XtAttribute
{
public:
    XtAttribute(QString name, QString value);
    static XtAttribute attributeWithName(const QString &name, const QString &value);

    const QString &name() const { return m_name; }
    const QString &value() const { return m_value; }

private:
    QString m_name;
    QString m_value;
};
