/*
 * Converts header values to and from their stored text: passwords as Base64 of their UTF-8 bytes,
 * and integers and the index as digits from std::to_chars, which uses no locale. The password
 * decoder walks the characters itself, so it can skip any character outside the alphabet.
 */
#include "store/StoredText.h"

#include <QStringDecoder>

#include <charconv>

namespace StoredText {

QByteArray encodePassword(const QString &password)
{
    if (password.isEmpty())
        return QByteArray();
    return password.toUtf8().toBase64(QByteArray::Base64Encoding);
}

std::optional<QString> decodePassword(const QString &stored)
{
    QByteArray bytes;
    bytes.reserve(stored.size() * 3 / 4 + 1);
    uint32_t bits = 0;
    int bitCount = 0;
    for (const QChar c : stored) {
        const char16_t u = c.unicode();
        int sextet;
        if (u >= u'A' && u <= u'Z')
            sextet = u - u'A';
        else if (u >= u'a' && u <= u'z')
            sextet = u - u'a' + 26;
        else if (u >= u'0' && u <= u'9')
            sextet = u - u'0' + 52;
        else if (u == u'+')
            sextet = 62;
        else if (u == u'/')
            sextet = 63;
        else
            continue;
        // Each sextet adds six pending bits, and once eight are pending the top eight come out as
        // a byte. For example, "QQ" gives 12 bits, emits 0x41, and the 4 left over are dropped.
        bits = (bits << 6) | uint32_t(sextet);
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            bytes.append(char((bits >> bitCount) & 0xff));
        }
    }
    // Stateless decodes this call on its own. Malformed bytes set hasError. With
    // ConvertInitialBom, a leading byte-order mark is kept in the text as a character.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

QByteArray formatInt(int64_t value)
{
    char buffer[24];
    // An int64 takes at most 20 characters (19 digits and a sign), so the 24-byte buffer is enough
    // and the result is not checked.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return QByteArray(buffer, qsizetype(result.ptr - buffer));
}

QByteArray formatIndex(float index)
{
    // The largest float has 39 digits before the point; 64 leaves room for sign and decimals.
    char buffer[64];
    // Six fixed decimals: 1.5f is written 1.500000, and -0.25f is written -0.250000.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, double(index), std::chars_format::fixed, 6);
    if (result.ec != std::errc())
        return QByteArrayLiteral("0.000000");
    return QByteArray(buffer, qsizetype(result.ptr - buffer));
}

} // namespace StoredText
