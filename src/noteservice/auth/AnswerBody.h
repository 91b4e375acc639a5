#pragma once

#include <QByteArray>

#include <optional>

namespace AnswerBody {

// An OAuth answer is a few hundred bytes; anything past this is not one.
constexpr qsizetype maximumBytes = 1 << 20;

// The body of an HTTP answer as its "Content-Encoding" says: inflated for "gzip" (the sign-in
// requests ask for it, so Qt leaves the inflating to us), as it is for none or "identity". None
// for damaged or truncated gzip data, an unknown encoding, or a body past `limit` once inflated.
std::optional<QByteArray> decoded(
    const QByteArray &body, const QByteArray &contentEncoding, qsizetype limit = maximumBytes);

} // namespace AnswerBody
