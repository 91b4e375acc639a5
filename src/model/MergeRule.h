#pragma once

#include <QString>

#include <optional>

// The field rule of every three-way merge (items, outlines, documents): `base` is the common
// ancestor, `with` one edited version, `to` the other edited version. When `with` left the field
// as it was, `to` keeps its value; otherwise `to` must still hold the base value or already hold
// the edited one, and takes the edited one. Anything else is a conflict (nothing).
namespace MergeRule {

// Exact text comparison where an absent (null) text equals only an absent text.
inline bool sameText(const QString &a, const QString &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    return a == b;
}

template<typename T, typename Equal>
std::optional<T> merged(const T &base, const T &with, const T &to, Equal equal)
{
    if (equal(base, with))
        return to;
    if (equal(to, base) || equal(to, with))
        return with;
    return std::nullopt;
}

template<typename T>
std::optional<T> merged(const T &base, const T &with, const T &to)
{
    return merged(base, with, to, [](const T &a, const T &b) { return a == b; });
}

inline std::optional<QString> mergedText(const QString &base, const QString &with, const QString &to)
{
    return merged(base, with, to, sameText);
}

} // namespace MergeRule
