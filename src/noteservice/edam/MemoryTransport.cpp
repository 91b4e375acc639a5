/*
 * Keeps the input as a QByteArray with a read position and the output as a growing QByteArray.
 * Reads advance the position and count what they take against the consumed-message account set by
 * setInput, while write only appends. readAll, borrow and consume throw an end-of-file error when
 * asked for more than remains; read copies what remains instead.
 */
#include "noteservice/edam/MemoryTransport.h"

#include <thrift/transport/TTransportException.h>

#include <climits>
#include <cstring>

using apache::thrift::TConfiguration;
using apache::thrift::transport::TTransportException;

MemoryTransport::MemoryTransport()
{
    // Set before the reset, so the reset takes the unlimited maximum.
    setConfiguration(unlimitedConfiguration());
    resetConsumedMessageSize();
}

std::shared_ptr<TConfiguration> MemoryTransport::unlimitedConfiguration()
{
    return std::make_shared<TConfiguration>(INT_MAX);
}

void MemoryTransport::setInput(const QByteArray &bytes)
{
    if (bytes.size() > getMaxMessageSize())
        throw TTransportException(TTransportException::CORRUPTED_DATA, "Message too large for the transport");
    m_input = bytes;
    m_position = 0;
    resetConsumedMessageSize();
    // The account starts at this input's length, so the protocol's size checks compare against
    // bytes actually present.
    resetConsumedMessageSize(static_cast<long>(bytes.size()));
}

QByteArray MemoryTransport::takeOutput()
{
    QByteArray output;
    // Swapping leaves the output empty for the next message.
    output.swap(m_output);
    return output;
}

void MemoryTransport::throwNotEnoughBytes()
{
    throw TTransportException(TTransportException::END_OF_FILE, "Not enough bytes remain in buffer");
}

uint32_t MemoryTransport::read(uint8_t *buf, uint32_t len)
{
    // A short read: with 3 bytes left and len 10, copies 3 and answers 3.
    const auto count = static_cast<uint32_t>(qMin<qsizetype>(len, remaining()));
    if (count > 0)
        std::memcpy(buf, m_input.constData() + m_position, count);
    m_position += count;
    countConsumedMessageBytes(count);
    return count;
}

uint32_t MemoryTransport::readAll(uint8_t *buf, uint32_t len)
{
    if (qsizetype(len) > remaining())
        throwNotEnoughBytes();
    return read(buf, len);
}

void MemoryTransport::write(const uint8_t *buf, uint32_t len)
{
    m_output.append(reinterpret_cast<const char *>(buf), qsizetype(len));
}

const uint8_t *MemoryTransport::borrow(uint8_t * /*buf*/, uint32_t *len)
{
    if (qsizetype(*len) > remaining())
        throwNotEnoughBytes();
    *len = static_cast<uint32_t>(qMin<qsizetype>(remaining(), UINT32_MAX));
    return reinterpret_cast<const uint8_t *>(m_input.constData() + m_position);
}

void MemoryTransport::consume(uint32_t len)
{
    if (qsizetype(len) > remaining())
        throwNotEnoughBytes();
    m_position += len;
    countConsumedMessageBytes(len);
}
