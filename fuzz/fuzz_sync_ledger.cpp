// Arbitrary bytes as the sync ledger file (".synchronized.xml"), read as the synchroniser reads it
// at start-up. Besides crashes and undefined behaviour it checks:
// - no entry is empty or "(null)" (those are skipped, never turned into a path);
// - what was read, written back, reads as the same entries;
// - the ledger settles after one load and save through the folder mapping: loading and saving
//   that again gives the same relative paths, so a restart never grows or reshapes the ledger.
#include "FuzzSupport.h"

#include "cloud/SyncFolders.h"
#include "cloud/SyncLedgerFile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

using FuzzSupport::check;

namespace {

QString folder;
QString ledgerPath;

bool writeFile(const QString &path, QByteArrayView bytes)
{
    // A new file each time: ext4 flushes a file that was truncated and rewritten when it is
    // closed, which would cost milliseconds per input.
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    return file.write(bytes.data(), bytes.size()) == bytes.size();
}

// What the synchroniser keeps after loading these entries and then saves: each entry mapped to a
// path in the documents folder, then back to a relative path (entries that map to nothing drop).
QStringList loadAndSave(const QStringList &entries)
{
    const SyncFolders where(QStringLiteral("/data/Documents"), QStringLiteral("/cloud/Documents"));
    QStringList saved;
    for (const QString &entry : entries) {
        const QString path = where.fullSandboxPathFromRelative(entry);
        if (path.isEmpty())
            continue;
        const QString relative = where.relativePathFromFull(path);
        if (!relative.isEmpty())
            saved.append(relative);
    }
    return saved;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = FuzzSupport::scratchFolder("fuzz_sync_ledger");
    ledgerPath = folder + u'/' + SyncLedgerFile::fileName();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!writeFile(ledgerPath, QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size))))
        return 0;
    const QStringList entries = SyncLedgerFile::read(ledgerPath);
    for (const QString &entry : entries)
        check(!entry.isEmpty() && entry != u"(null)", "no empty or missing entry is read");

    // The text the ledger is written as (write() puts it in place durably, which costs an fsync
    // per input here for nothing).
    check(writeFile(ledgerPath, SyncLedgerFile::text(entries)), "the entries read are written");
    check(SyncLedgerFile::read(ledgerPath) == entries, "written entries read back as they were");

    const QStringList saved = loadAndSave(entries);
    check(writeFile(ledgerPath, SyncLedgerFile::text(saved)), "the saved ledger is written");
    check(loadAndSave(SyncLedgerFile::read(ledgerPath)) == saved, "a loaded and saved ledger stays as it is");
    return 0;
}
