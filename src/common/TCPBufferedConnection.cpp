#include "TCPBufferedConnection.h"

#include "Log.h"
#include "TCPClient.h"

#include <cstring>
#include <exception>
#include <limits>

TCPBufferedConnection::~TCPBufferedConnection() = default;

void TCPBufferedConnection::OnDataReceived(uint8_t *data, uint32_t length)
{
    if (data == nullptr || length == 0)
        return;

    // Bytes left from an earlier connection of the same client would shift every later frame.
    if (m_client)
    {
        const uint64_t serial = m_client->GetConnectionSerial();
        if (serial != m_connectionSerial)
        {
            m_connectionSerial = serial;
            m_inbound.Clear();
        }
    }

    // Consumed bytes go once per read, not once per frame.
    const uint32_t consumed = m_inbound.GetReadPosition();
    if (consumed > 0)
    {
        const uint32_t remaining = m_inbound.GetRemaining();
        m_inbound.MoveData(consumed, 0, remaining);
        m_inbound.Resize(remaining);
        m_inbound.SetWritePosition(remaining);
        m_inbound.SetReadPosition(0);
    }
    if (static_cast<uint64_t>(m_inbound.GetSize()) + length > std::numeric_limits<uint32_t>::max())
    {
        // Cannot happen with a frame-size limit below 4 GiB; guards the 32-bit sizes all the same.
        sLog->Error("TCPBufferedConnection: inbound buffer full, closing the connection");
        m_inbound.Clear();
        if (m_client)
            m_client->Disconnect();
        return;
    }
    m_inbound.Append(data, length);

    while (ScanForInboundPacket())
    {
        // A handler closed the connection: the rest belongs to it and goes with it.
        if (m_client && m_client->GetConnectionSerial() != m_connectionSerial)
        {
            m_inbound.Clear();
            break;
        }
    }
}

bool TCPBufferedConnection::ScanForInboundPacket()
{
    const uint32_t available = m_inbound.GetRemaining();
    if (available < 4)
        return false;

    uint8_t *frame = m_inbound.GetBuffer() + m_inbound.GetReadPosition();
    const uint32_t length = static_cast<uint32_t>(frame[0]) | (static_cast<uint32_t>(frame[1]) << 8) |
                            (static_cast<uint32_t>(frame[2]) << 16) | (static_cast<uint32_t>(frame[3]) << 24);
    if (length > m_maxFrameSize)
    {
        sLog->Error("TCPBufferedConnection: frame of %u bytes exceeds the limit of %u bytes, closing the "
                    "connection",
                    length, m_maxFrameSize);
        m_inbound.Clear();
        if (m_client)
            m_client->Disconnect();
        return false;
    }
    if (static_cast<uint64_t>(available) < static_cast<uint64_t>(length) + 4)
        return false; // not complete yet

    // The frame counts as consumed before its handler runs: a handler that fails loses only its
    // own frame. The bytes stay in place until the call returns.
    m_inbound.SetReadPosition(m_inbound.GetReadPosition() + length + 4);
    try
    {
        OnBufferReceived(frame + 4, length);
    }
    catch (const std::exception &e)
    {
        sLog->Error("TCPBufferedConnection: frame handler raised an exception: %s", e.what());
    }
    catch (...)
    {
        sLog->Error("TCPBufferedConnection: frame handler raised an unknown exception");
    }

    if (m_inbound.GetRemaining() == 0)
    {
        m_inbound.Clear();
        return false;
    }
    return true;
}

void TCPBufferedConnection::SendBuffer(const uint8_t *data, uint32_t length) const
{
    if (length > std::numeric_limits<uint32_t>::max() - 4)
    {
        sLog->Error("TCPBufferedConnection: payload of %u bytes is too long for one frame", length);
        return;
    }
    if (data == nullptr && length != 0)
        return;
    // Little-endian on every host. Header and payload go to the client as one unit: written
    // straight from the caller's memory when the socket takes them, copied only when they wait.
    const uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    Send(header, sizeof header, data, length);
}
