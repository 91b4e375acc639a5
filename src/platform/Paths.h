#pragma once

#include <QString>

// Where one "device" keeps its data. Everything lives below one data folder so that a folder
// given with --data is a whole device: documents, library (backups, merged copies) and settings.
namespace Paths {

// `<data>`: the override if set, else $IVYNOTES_DATA, else $XDG_DATA_HOME/ivynotes.
QString dataDirectory();
void setDataDirectory(const QString &path);

QString documentsDirectory(); // <data>/Documents
QString libraryDirectory(); // <data>/Library
QString settingsFile(); // <data>/settings.ini

} // namespace Paths
