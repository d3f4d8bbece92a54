#pragma once

#include "ITCPConnection.h"

#include <cstdint>
#include <memory>

// Listens on an IPv4 address and port on the process-wide I/O context and gives every accepted
// socket a TCPClient with a new connection object made by the prototype's Create(). The server
// keeps no strong reference to accepted clients: a client and its connection object live while
// their connection is open and are released after it closes.
class TCPServer
{
public:
    // Opens, binds (with address reuse) and listens; a bad address or a failing bind or listen
    // throws std::system_error. Port 0 picks a free port (see GetPort).
    TCPServer(const char *address, uint16_t port);
    ~TCPServer();

    TCPServer(const TCPServer &) = delete;
    TCPServer &operator=(const TCPServer &) = delete;

    void SetConnectionPrototype(const std::shared_ptr<ITCPConnection> &prototype);
    // Starts accepting; does nothing unless stopped; logs an error without a prototype.
    void Start();
    // Stops accepting and closes the listening socket; accepted clients keep running.
    void Stop();

    // The port the server listens on (0 once the listening socket is closed).
    uint16_t GetPort() const;
    // 0 stopped, 1 accepting.
    uint8_t GetState() const;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
