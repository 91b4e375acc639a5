/*
 * Reads what the reliability tests find on disk: it lists a folder's files, loads one document
 * file into its header and outline, and turns an outline into its titles or a short text form.
 * readDocument answers null as soon as the file, its header or its content fails to read, so a
 * document counts as whole only when all three read.
 */
#include "ReliabilitySupport.h"

#include "model/OutlineItem.h"
#include "store/EventFile.h"

#include <QDir>
#include <QDirIterator>

#include <vector>

namespace Reliability {

QStringList documentFiles(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    files.sort();
    return files;
}

std::unique_ptr<LoadedDocument> readDocument(const QString &path)
{
    const std::optional<QByteArray> bytes = EventFile::readFile(path);
    if (!bytes)
        return nullptr;
    auto document = std::make_unique<LoadedDocument>();
    std::vector<Event::StoredField> fields;
    if (!EventFile::readHeader(*bytes, fields))
        return nullptr;
    document->header.loadEventFields(fields);
    document->outline = std::make_unique<OutlineItemsController>();
    bool found = false;
    if (!EventFile::readContent(*bytes, document->outline.get(), &found))
        return nullptr;
    return document;
}

void collectTitles(const OutlineItem *item, QStringList &out)
{
    std::vector<const OutlineItem *> pending{item};
    while (!pending.empty()) {
        const OutlineItem *next = pending.back();
        pending.pop_back();
        // The main item has no parent, so its own title is skipped; children are pushed last to
        // first so that they pop in order, giving pre-order.
        if (next->parent())
            out.append(next->title());
        for (int i = next->childCount(); i-- > 0;)
            pending.push_back(next->childAt(i));
    }
}

QString outlineText(const OutlineItem *item)
{
    QString text;
    for (int i = 0; i < item->childCount(); ++i) {
        const OutlineItem *child = item->childAt(i);
        if (i > 0)
            text += QStringLiteral(", ");
        text += child->title();
        if (child->checked() == CheckState::Checked)
            text += QStringLiteral("[x]");
        else if (child->checked() == CheckState::Mixed)
            text += QStringLiteral("[-]");
        if (!child->expanded())
            text += QStringLiteral("(c)");
        if (child->childCount() > 0)
            text += u'{' + outlineText(child) + u'}';
    }
    // Only the outermost call, on the main item, adds the brackets; nested calls return bare text
    // that the caller wraps in braces. For example, a main item with children a and b, where b has
    // a checked child c, gives "[a, b{c[x]}]".
    return item->parent() ? text : u'[' + text + u']';
}

} // namespace Reliability
