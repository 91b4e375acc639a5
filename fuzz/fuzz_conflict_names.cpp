// Arbitrary bytes as the name of a file that a sync service left in the cloud folder: the
// recognition of conflict copies and temporary files, then a listing of a folder holding a file
// of that name. Besides crashes, undefined behaviour and runaway pattern matching it checks:
// - a conflict copy belongs to another file: its document's name is shorter, never equal to the
//   copy's name in any letter case, a name a file can have, and a document's when the copy's
//   name is one;
// - the listing puts the file in exactly one place (document, conflict copy, or left out as
//   temporary, hidden or of another kind), and a document it lists is a path that exists;
// - a conflict copy the listing files under a document is one that the document's own look-up
//   of its conflict versions finds too.
#include "FuzzSupport.h"

#include "platform/CloudContainer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

using FuzzSupport::check;

namespace {

QString folder;

bool endsWithDocumentExtension(const QString &name)
{
    return name.endsWith(u".tnx", Qt::CaseInsensitive);
}

void checkNames(const QString &name)
{
    [[maybe_unused]] const bool temporary = CloudContainer::isServiceTemporaryName(name);
    const QString original = CloudContainer::conflictCopyOriginalName(name);
    if (original.isNull())
        return;
    check(!original.isEmpty(), "a conflict copy belongs to a named document");
    check(original.size() < name.size(), "a document's name is shorter than its conflict copy's");
    check(original.compare(name, Qt::CaseInsensitive) != 0, "a conflict copy is never its own document");
    check(original != u"." && original != u"..", "a conflict copy belongs to a name a file can have");
    check(!original.contains(u'/') || name.contains(u'/'), "a document's name is a name, not a path");
    // A copy named like a document belongs to a document; a service may also put its mark after
    // the extension ("Plan.tnx (conflicted copy ...)"), which still names "Plan.tnx".
    if (endsWithDocumentExtension(name))
        check(endsWithDocumentExtension(original), "a conflict copy of a document's kind belongs to a document");
}

// A name the file system takes for a file directly inside a folder.
bool isFileName(const QByteArray &bytes)
{
    return !bytes.isEmpty() && bytes.size() <= 255 && !bytes.contains('/') && !bytes.contains('\0') && bytes != "."
           && bytes != "..";
}

void checkListing(const QByteArray &rawName)
{
    const QByteArray encodedFolder = QFile::encodeName(folder);
    const QByteArray rawPath = encodedFolder + '/' + rawName;
    const int fd = ::open(rawPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0)
        return;
    ::close(fd);

    const CloudContainer::Listing listing = CloudContainer::listDocuments(folder, QStringLiteral("tnx"));
    check(listing.ok, "the folder is listed");
    qsizetype conflictCopies = 0;
    for (auto it = listing.conflictVersions.cbegin(); it != listing.conflictVersions.cend(); ++it)
        conflictCopies += qsizetype(it.value().size());
    check(listing.documents.size() + conflictCopies <= 1, "a file is listed once at most");
    for (const QString &document : listing.documents)
        check(QFileInfo::exists(document), "a listed document exists under the path the listing gives");

    for (auto it = listing.conflictVersions.cbegin(); it != listing.conflictVersions.cend(); ++it) {
        for (const CloudContainer::FileVersion &version : it.value()) {
            const QString original = CloudContainer::conflictCopyOriginalName(QFileInfo(version.path).fileName());
            check(!original.isNull(), "a listed conflict copy is one by its name");
            const QString documentPath = folder + u'/' + original;
            check(it.key() == documentPath.toCaseFolded(), "a conflict copy is filed under its document");
            bool found = false;
            for (const CloudContainer::FileVersion &seen : CloudContainer::unresolvedConflictVersions(documentPath))
                found = found || seen.path == version.path;
            check(found, "the document's conflict versions include the listed copy");
        }
    }
    // The look-up of a document's conflict versions gives files that exist, whatever lies beside it.
    const QString name = QFile::decodeName(rawName);
    const QString original = CloudContainer::conflictCopyOriginalName(name);
    for (const CloudContainer::FileVersion &version :
         CloudContainer::unresolvedConflictVersions(folder + u'/' + (original.isNull() ? name : original)))
        check(QFileInfo::exists(version.path), "a conflict version found beside a document exists");
    ::unlink(rawPath.constData());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    folder = FuzzSupport::scratchFolder("fuzz_conflict_names");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    // As the listing decodes what the file system gives, and as UTF-8 text from anywhere else.
    checkNames(QFile::decodeName(bytes));
    checkNames(QString::fromUtf8(bytes));
    if (isFileName(bytes))
        checkListing(bytes);
    return 0;
}
