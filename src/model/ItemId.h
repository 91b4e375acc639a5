#pragma once

#include <QString>
#include <QUuid>

#include <string_view>
#include <variant>

// An item's identity text. Almost every identifier is a canonical upper-case UUID
// (8-4-4-4-12 hexadecimal digits), which is kept as its 16 bytes; any other text (an identifier
// written by another program, an empty one) is kept as text, so every identifier reads back
// exactly as it was stored. This keeps a large outline's identifiers off the heap.
class ItemId
{
public:
    ItemId() = default; // the absent identifier
    static ItemId fromText(const QString &text);
    static ItemId fromUtf8(std::string_view text);
    static ItemId generate(); // a fresh random (version 4) UUID

    QString text() const;
    // Appends the identifier's UTF-8 text.
    void appendUtf8(std::string &out) const;
    bool isEmpty() const; // absent or empty text
    bool isNull() const; // absent

    friend bool operator==(const ItemId &a, const ItemId &b);

private:
    std::variant<QString, QUuid> m_value;
};
