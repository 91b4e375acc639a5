#pragma once

#include <QByteArray>

#include <thrift/TConfiguration.h>
#include <thrift/transport/TVirtualTransport.h>

#include <cstdint>
#include <memory>

// A Thrift transport over bytes in memory: writes collect in an output buffer, reads consume an
// input buffer that holds one whole message. The HTTP transport builds on it (the request body is
// the output, the response body the input); tests and the fuzz target use it directly.
//
// Reading more than remains fails with the transport error "Not enough bytes remain in buffer".
// A `borrow` of more than remains fails the same way instead of answering "not available": the
// binary protocol would otherwise allocate the full length a damaged or hostile reply claims for
// a string (up to 2 GiB) before finding out that the bytes are not there. The consumed-size
// account is kept, so the protocol's own checks refuse a list or map that claims more elements
// than the remaining bytes could hold.
//
// Not thread-safe: one thread at a time.
class MemoryTransport : public apache::thrift::transport::TVirtualTransport<MemoryTransport>
{
public:
    MemoryTransport();

    // A configuration with no message size limit other than what the input holds.
    static std::shared_ptr<apache::thrift::TConfiguration> unlimitedConfiguration();

    // Replaces the input and starts reading it from the beginning.
    void setInput(const QByteArray &bytes);
    qsizetype remaining() const { return m_input.size() - m_position; }

    const QByteArray &output() const { return m_output; }
    QByteArray takeOutput();

    bool isOpen() const override { return true; }
    bool peek() override { return remaining() > 0; }
    void open() override {}
    void close() override {}

    uint32_t read(uint8_t *buf, uint32_t len);
    uint32_t readAll(uint8_t *buf, uint32_t len);
    void write(const uint8_t *buf, uint32_t len);
    const uint8_t *borrow(uint8_t *buf, uint32_t *len);
    void consume(uint32_t len);

private:
    [[noreturn]] static void throwNotEnoughBytes();

    QByteArray m_input;
    qsizetype m_position = 0;
    QByteArray m_output;
};
