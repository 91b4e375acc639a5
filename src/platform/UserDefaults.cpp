/*
 * Reads and writes single keys of the INI file named by Paths::settingsFile(), each call through a
 * fresh QSettings object built by the unnamed-namespace helper. The two writers sync before their
 * object is destroyed, so the next call, here or in another process, reads the change.
 */
#include "platform/UserDefaults.h"

#include "platform/Paths.h"

#include <QSettings>

namespace UserDefaults {

namespace {

QSettings settings()
{
    return QSettings(Paths::settingsFile(), QSettings::IniFormat);
}

} // namespace

bool contains(const QString &key)
{
    return settings().contains(key);
}

QVariant value(const QString &key, const QVariant &defaultValue)
{
    return settings().value(key, defaultValue);
}

bool boolValue(const QString &key, bool defaultValue)
{
    const QVariant stored = value(key);
    if (!stored.isValid())
        return defaultValue;
    // Examples: " On " is trimmed and lowered to "on", is no number, and falls back to
    // QVariant::toBool, which gives true; "0.0" reads false; an empty text reads false.
    const QString text = stored.toString().trimmed().toLower();
    if (text == u"true" || text == u"yes")
        return true;
    if (text == u"false" || text == u"no" || text.isEmpty())
        return false;
    bool isNumber = false;
    const double number = text.toDouble(&isNumber);
    return isNumber ? number != 0.0 : stored.toBool();
}

QString stringValue(const QString &key)
{
    return value(key).toString();
}

void setValue(const QString &key, const QVariant &value)
{
    QSettings store = settings();
    store.setValue(key, value);
    store.sync();
}

void remove(const QString &key)
{
    QSettings store = settings();
    store.remove(key);
    store.sync();
}

} // namespace UserDefaults
