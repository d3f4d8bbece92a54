#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TCPClient;

// The protocol side of a TCP connection. A TCPClient owns the socket and reports everything that
// happens on it to its connection object through these operations, in this order per event:
//   ConnectTo                  OnStateChanged(1)                                   caller's thread
//   connect succeeded          OnStateChanged(2), OnConnected(), OnDataReceived... ASIO thread
//   connect failed             OnStateChanged(0), OnError("Failed to connect: ...") ASIO thread
//   read/write failed, peer    OnError("Connection failed: ..."), OnStateChanged(0),
//   closed                     OnDisconnected()                                    ASIO thread
//   local Disconnect() or      OnStateChanged(0), OnDisconnected()                 caller's thread
//   destruction
// The operations of one connection object never overlap and come in this order; TCPClient.h says
// when one runs on another thread than listed. The client holds none of its locks during them.
// Implementations must not let exceptions escape these operations; the client logs and drops
// any that do.
class ITCPConnection
{
public:
    virtual ~ITCPConnection() = default;

    // A new connection object of the same kind, for a socket that a server accepted.
    virtual std::shared_ptr<ITCPConnection> Create() = 0;
    // 0 disconnected, 1 connecting, 2 connected; called only when the state changes.
    virtual void OnStateChanged(uint8_t state) = 0;
    virtual void OnConnected() = 0;
    virtual void OnDisconnected() = 0;
    virtual void OnError(const std::string &message) = 0;
    // Received bytes; the pointer is valid only during the call.
    virtual void OnDataReceived(uint8_t *data, uint32_t length) = 0;

    // Queues bytes for writing on the client (dropped unless connected). Any thread.
    void Send(const uint8_t *data, uint32_t length) const;
    // Two byte ranges written back to back, nothing of another send between them. Any thread.
    void Send(const uint8_t *first, size_t firstLength, const uint8_t *second, size_t secondLength) const;

    // The client that carries this connection object; set by whoever pairs the two (the owner
    // for outgoing connections, the server for accepted ones).
    std::shared_ptr<TCPClient> m_client;
};
