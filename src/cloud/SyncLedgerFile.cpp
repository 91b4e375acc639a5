/*
 * Reads and writes the ledger through the Xt XML classes. read collects the non-empty Item values
 * under an Items root. text builds that same shape from relative paths, and write stores the text
 * through QSaveFile, so the old file stays in place until commit succeeds.
 */
#include "cloud/SyncLedgerFile.h"

#include "xml/XtDocument.h"
#include "xml/XtElement.h"
#include "xml/XtReading.h"

#include <QFile>
#include <QSaveFile>

namespace SyncLedgerFile {

QStringList read(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened, such as one not yet written, reads as an empty ledger, the
    // same as a malformed one.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const XtDocument document = XtDocument::documentWithXMLBytes(bytes);
    const XtElement *root = document.rootElement();
    if (!document.wellFormed() || !root || !XtReading::namesEqual(root->name(), "Items"))
        return {};
    QStringList entries;
    for (const auto &child : root->childElements()) {
        if (!XtReading::namesEqual(child->name(), "Item"))
            continue;
        const QString value = child->value();
        if (XtReading::isMissing(value) || value.isEmpty())
            continue;
        entries.append(value);
    }
    return entries;
}

QByteArray text(const QStringList &relativePaths)
{
    auto root = XtElement::elementWithName(QStringLiteral("Items"));
    for (const QString &relative : relativePaths) {
        if (relative.isEmpty())
            continue;
        auto item = XtElement::elementWithName(QStringLiteral("Item"));
        item->appendValue(relative);
        root->addChild(std::move(item));
    }
    return XtDocument(std::move(root)).prettyXMLUtf8();
}

bool write(const QString &path, const QStringList &relativePaths)
{
    const QByteArray bytes = text(relativePaths);
    // Empty output is refused before the file is opened, so an existing ledger is never replaced
    // by an empty file.
    if (bytes.isEmpty())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(bytes) != bytes.size()) {
        // A short write discards the temporary file and leaves the previous ledger untouched.
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

} // namespace SyncLedgerFile
