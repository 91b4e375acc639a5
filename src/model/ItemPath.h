#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

// Child indexes from the main item down to an item: (2) is the third top-level item, (2, 0) its
// first child. The empty path addresses nothing. As an insertion position, a last entry equal to
// the number of children means "append".
using ItemPath = std::vector<int>;

// Item paths as text, as the command-line tool takes them: dot-separated child indexes ("0.2.1"),
// several separated by commas ("0,1.2").
namespace ItemPaths {

// Nothing for empty text or a part that is no index (not a number, or negative).
std::optional<ItemPath> parse(QStringView text);
// Comma-separated paths; nothing when any of them does not parse.
std::optional<std::vector<ItemPath>> parseList(QStringView text);
QString format(const ItemPath &path);

} // namespace ItemPaths
