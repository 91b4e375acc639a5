#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The ledger file ".synchronized.xml" in the documents folder: root "Items" with one "Item" per
// entry holding the entry's relative path, in ledger order, written indented.
//
// Reading accepts "Items"/"Item" in any letter case, ignores other children and an Item that is
// empty or "(null)". Anything unreadable (missing, not XML, another root) reads as no entries.
namespace SyncLedgerFile {

inline QString fileName() { return QStringLiteral(".synchronized.xml"); }

// The relative paths stored in the file, in file order.
QStringList read(const QString &path);
QByteArray text(const QStringList &relativePaths);
// Atomic, durable write (temporary file, fsync, rename). Relative paths that are empty are left
// out.
[[nodiscard]] bool write(const QString &path, const QStringList &relativePaths);

} // namespace SyncLedgerFile
