/*
 * Converts item identifiers between text and a compact form. parseCanonical turns 36-character
 * upper-case UUID text into 16 bytes, and generate makes random version-4 UUIDs. appendUtf8 and
 * text format the bytes back in the same upper-case 8-4-4-4-12 shape, so canonical text survives a
 * round trip. Text that parseCanonical rejects is stored unchanged, and equality compares the
 * stored forms, telling null text from empty text.
 */
#include "model/ItemId.h"

#include <QRandomGenerator>

#include <array>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Upper-case only, so formatted text parses back as canonical.
constexpr char hexDigits[] = "0123456789ABCDEF";

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower-case digits are not canonical: such text is kept as text
}

bool isHyphenPosition(size_t i)
{
    return i == 8 || i == 13 || i == 18 || i == 23;
}

// The 16 bytes of a canonical upper-case UUID text, or nothing.
std::optional<QUuid> parseCanonical(std::string_view text)
{
    // Example: "0123ABCD-0000-4000-8000-00000000001F" has 36 characters with hyphens at 8, 13, 18
    // and 23; the loop reads each pair of digits between them as one byte, so 32 digits give 16
    // bytes.
    if (text.size() != 36)
        return std::nullopt;
    std::array<char, 16> bytes{};
    size_t out = 0;
    for (size_t i = 0; i < 36;) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int high = hexValue(text[i]);
        const int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[out++] = char(high << 4 | low);
        i += 2;
    }
    return QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
}

} // namespace

ItemId ItemId::fromUtf8(std::string_view text)
{
    ItemId id;
    if (auto uuid = parseCanonical(text))
        id.m_value = *uuid;
    else
        id.m_value = QString::fromUtf8(text.data(), qsizetype(text.size()));
    return id;
}

ItemId ItemId::fromText(const QString &text)
{
    ItemId id;
    if (text.size() == 36) {
        // A character outside Latin-1 becomes '?', which hexValue rejects, so such text stays
        // text.
        const QByteArray latin = text.toLatin1();
        if (auto uuid = parseCanonical(std::string_view(latin.constData(), 36))) {
            id.m_value = *uuid;
            return id;
        }
    }
    id.m_value = text;
    return id;
}

ItemId ItemId::generate()
{
    std::array<quint32, 4> words;
    QRandomGenerator::global()->fillRange(words.data(), words.size());
    std::array<char, 16> bytes;
    std::memcpy(bytes.data(), words.data(), 16);
    // Only the high bits of bytes 6 and 8 are overwritten; the other 122 bits stay random.
    bytes[6] = char((bytes[6] & 0x0F) | 0x40); // version 4
    bytes[8] = char((bytes[8] & 0x3F) | 0x80); // RFC 4122 variant
    ItemId id;
    id.m_value = QUuid::fromRfc4122(QByteArrayView(bytes.data(), 16));
    return id;
}

void ItemId::appendUtf8(std::string &out) const
{
    if (const auto *text = std::get_if<QString>(&m_value)) {
        out.append(text->toStdString());
        return;
    }
    // Formatted from the UUID's fields into a local buffer: saving writes one identifier per item,
    // and a temporary byte array for each would cost more than the formatting.
    const QUuid &uuid = std::get<QUuid>(m_value);
    char text[36];
    char *cursor = text;
    auto putHex = [&cursor](uint64_t value, int digits) {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            *cursor++ = hexDigits[(value >> shift) & 0x0F];
    };
    putHex(uuid.data1, 8);
    *cursor++ = '-';
    putHex(uuid.data2, 4);
    *cursor++ = '-';
    putHex(uuid.data3, 4);
    *cursor++ = '-';
    // The first two bytes of data4 form the fourth group of four digits; the remaining six bytes
    // give the last twelve.
    putHex(uint64_t(uuid.data4[0]) << 8 | uuid.data4[1], 4);
    *cursor++ = '-';
    for (int i = 2; i < 8; ++i)
        putHex(uuid.data4[i], 2);
    out.append(text, sizeof text);
}

QString ItemId::text() const
{
    if (const auto *text = std::get_if<QString>(&m_value))
        return *text;
    std::string out;
    appendUtf8(out);
    // The formatted text holds only hex digits and hyphens, so the Latin-1 conversion is exact.
    return QString::fromLatin1(out.data(), qsizetype(out.size()));
}

bool ItemId::isEmpty() const
{
    // A default ItemId holds a null QString, so an absent identifier also counts as empty; a UUID
    // is never empty.
    const auto *text = std::get_if<QString>(&m_value);
    return text && text->isEmpty();
}

bool ItemId::isNull() const
{
    const auto *text = std::get_if<QString>(&m_value);
    return text && text->isNull();
}

bool operator==(const ItemId &a, const ItemId &b)
{
    if (a.m_value.index() == b.m_value.index()) {
        if (const auto *text = std::get_if<QString>(&a.m_value)) {
            const QString &other = std::get<QString>(b.m_value);
            // Null and empty text differ here: an absent identifier equals only another absent
            // one.
            return text->isNull() == other.isNull() && *text == other;
        }
        return std::get<QUuid>(a.m_value) == std::get<QUuid>(b.m_value);
    }
    return false; // a canonical UUID never equals text that is not one
}
