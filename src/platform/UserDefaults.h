#pragma once

#include <QString>
#include <QVariant>

// The user defaults of this device: a QSettings INI file at Paths::settingsFile(), so one data
// folder is one whole device. Every call reads the file afresh (another process, such as the
// command-line tool's `config`, may have changed it); writes are flushed at once.
//
// Threads: any; each call uses its own QSettings object.
namespace UserDefaults {

bool contains(const QString &key);
QVariant value(const QString &key, const QVariant &defaultValue = {});
// Boolean reading of a stored value: "true"/"false" as QSettings writes them, numbers by value;
// `defaultValue` when the key is absent.
bool boolValue(const QString &key, bool defaultValue = false);
QString stringValue(const QString &key);
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);

} // namespace UserDefaults
