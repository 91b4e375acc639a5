#pragma once

// Thrift binary-protocol bytes assembled by hand, big-endian, for expected requests and canned
// replies; and texts printed readably in test failures.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <ostream>

// Test failures show texts as text.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace wirebytes {

enum Type : uint8_t {
    Stop = 0,
    Bool = 2,
    Byte = 3,
    Double = 4,
    I16 = 6,
    I32 = 8,
    I64 = 10,
    String = 11,
    Struct = 12,
    Map = 13,
    Set = 14,
    List = 15,
};

enum MessageType : uint8_t { Call = 1, Reply = 2, Exception = 3 };

class Bytes
{
public:
    Bytes &byte(int value)
    {
        m_bytes.append(char(uint8_t(value)));
        return *this;
    }
    Bytes &i16(int16_t value) { return big(uint16_t(value), 2); }
    Bytes &i32(int32_t value) { return big(uint32_t(value), 4); }
    Bytes &i64(int64_t value) { return big(uint64_t(value), 8); }
    Bytes &string(const QByteArray &text)
    {
        i32(int32_t(text.size()));
        m_bytes.append(text);
        return *this;
    }
    Bytes &raw(const QByteArray &bytes)
    {
        m_bytes.append(bytes);
        return *this;
    }
    Bytes &field(Type type, int16_t id) { return byte(type).i16(id); }
    Bytes &stop() { return byte(Stop); }
    Bytes &list(Type element, int32_t count) { return byte(element).i32(count); }
    // Message begin in the old, unversioned form our client writes and the service answers in.
    Bytes &message(const QByteArray &name, MessageType type, int32_t sequenceId = 0)
    {
        return string(name).byte(type).i32(sequenceId);
    }
    // Message begin in the versioned (strict) form.
    Bytes &strictMessage(const QByteArray &name, MessageType type, int32_t sequenceId = 0)
    {
        return i32(int32_t(0x80010000u | type)).string(name).i32(sequenceId);
    }

    operator QByteArray() const { return m_bytes; }
    const QByteArray &bytes() const { return m_bytes; }

private:
    Bytes &big(uint64_t value, int size)
    {
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            m_bytes.append(char(uint8_t(value >> shift)));
        return *this;
    }

    QByteArray m_bytes;
};

} // namespace wirebytes
