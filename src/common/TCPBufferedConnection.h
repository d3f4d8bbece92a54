#pragma once

#include "Buffer.h"
#include "ITCPConnection.h"

#include <cstdint>

// A connection object that cuts the received byte stream into frames: a 32-bit little-endian
// payload length followed by the payload. Each complete payload goes to OnBufferReceived;
// SendBuffer sends one payload as one frame. A frame announcing more than the frame-size limit
// closes the connection (logged), so a peer cannot make the buffer grow without bound.
class TCPBufferedConnection : public ITCPConnection
{
public:
    static constexpr uint32_t kDefaultMaxFrameSize = 1024 * 1024;

    TCPBufferedConnection() = default;
    ~TCPBufferedConnection() override;

    // Appends the bytes to the inbound buffer and hands out every complete frame; once a handler
    // has closed the connection, the frames still buffered are dropped.
    void OnDataReceived(uint8_t *data, uint32_t length) override;
    // One complete frame's payload; the pointer is valid only during the call.
    virtual void OnBufferReceived(uint8_t *payload, uint32_t length) = 0;

    // Extracts at most one frame; true when another one may follow.
    bool ScanForInboundPacket();

    // Sends the payload as one frame (length prefix and payload in one write). Any thread.
    void SendBuffer(const uint8_t *data, uint32_t length) const;

    // Largest payload accepted from the peer; default 1 MiB.
    void SetMaxFrameSize(uint32_t bytes) { m_maxFrameSize = bytes; }
    uint32_t GetMaxFrameSize() const { return m_maxFrameSize; }

private:
    // Received bytes not yet handed out, from the read position to the size.
    Buffer m_inbound;
    // The client's connection serial when the inbound bytes were received.
    uint64_t m_connectionSerial = 0;
    uint32_t m_maxFrameSize = kDefaultMaxFrameSize;
};
