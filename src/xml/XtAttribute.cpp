/*
 * Builds name and value pairs; the factory only forwards to the constructor.
 */
#include "xml/XtAttribute.h"

#include <utility>

XtAttribute::XtAttribute(QString name, QString value)
    : m_name(std::move(name))
    , m_value(std::move(value))
{
}

XtAttribute XtAttribute::attributeWithName(const QString &name, const QString &value)
{
    return XtAttribute(name, value);
}
