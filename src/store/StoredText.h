#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

// How a document file spells its header values. Numbers are formatted without the C library's
// locale (the application sets it from the environment, and "%f" would write "1,500000" under a
// German locale, which reads back as 1).
namespace StoredText {

// Base64 (standard alphabet, padded, one line) of the password's UTF-8 bytes; empty for none.
QByteArray encodePassword(const QString &password);
// Decodes leniently: characters outside the Base64 alphabet (padding included) are skipped and
// a trailing partial byte is dropped. Nothing when the bytes are not valid UTF-8.
std::optional<QString> decodePassword(const QString &stored);

QByteArray formatInt(int64_t value); // "%d" / "%lld"
QByteArray formatIndex(float index); // "%f" of the value widened to double: six decimals

} // namespace StoredText
