/*
 * Parses and formats item paths as text; parseList applies parse to each comma-separated part and
 * fails as a whole on the first bad one.
 */
#include "model/ItemPath.h"

#include <QStringList>

namespace ItemPaths {

std::optional<ItemPath> parse(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    ItemPath path;
    for (const QStringView part : text.split(u'.')) {
        bool ok = false;
        const int index = part.toInt(&ok);
        if (!ok || index < 0)
            return std::nullopt;
        path.push_back(index);
    }
    return path;
}

std::optional<std::vector<ItemPath>> parseList(QStringView text)
{
    std::vector<ItemPath> paths;
    // Empty text splits into one empty part, which parse rejects, so empty text gives nothing, as
    // does "1,,2".
    for (const QStringView part : text.split(u',')) {
        std::optional<ItemPath> path = parse(part);
        if (!path)
            return std::nullopt;
        paths.push_back(std::move(*path));
    }
    return paths;
}

QString format(const ItemPath &path)
{
    QStringList parts;
    for (const int index : path)
        parts.append(QString::number(index));
    return parts.join(u'.');
}

} // namespace ItemPaths
