#pragma once

#include <QString>

// The desktop's entry for the application (~/.local/share/applications/ivynotes.desktop): it
// declares the OPML file type, so a file manager opens .opml files with it, and the note service's
// sign-in callback scheme "en-<key>", so the browser hands the sign-in back. Written when missing
// or out of date (another build folder, another consumer key).
namespace DesktopEntry {

// Empty on success, else what went wrong (the application runs on regardless).
QString install(const QString &program, const QString &callbackScheme);

} // namespace DesktopEntry
