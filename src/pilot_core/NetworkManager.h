#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "WaitClock.h"

class ITCPConnection;
class TCPServer;

// The plugin's end of the UI link: a TCP server on all interfaces (the desktop program may run on
// another computer) whose every accepted connection gets its own UIClientConnection. While it runs,
// a thread of its own closes, once a second, the connections that have not authenticated in time.
class NetworkManager
{
public:
    static constexpr uint16_t DefaultPort = 4827;

    NetworkManager();
    ~NetworkManager();
    NetworkManager(const NetworkManager &) = delete;
    NetworkManager &operator=(const NetworkManager &) = delete;

    // How often connections are checked for their authentication time.
    static constexpr std::chrono::seconds CheckPeriod{1};

    // Listens on 0.0.0.0 and the port (0: one the system picks) for connections that must present
    // the key. Nothing more when a server runs already. A port that cannot be bound throws
    // std::system_error; no server is left then. The clock times the connections' authentication
    // (empty: the steady clock).
    void Start(uint16_t port, const std::string &key, std::shared_ptr<WaitClock> clock = nullptr);
    // Stops listening and the check, and closes every UI-link connection.
    void Stop();

    bool IsRunning() const;
    // The port listened on (0 while stopped).
    uint16_t GetPort() const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<TCPServer> m_server;
    std::shared_ptr<ITCPConnection> m_prototype;
    // Cleared by Stop; a connection accepted after that closes itself.
    std::shared_ptr<std::atomic<bool>> m_open;
    // Closes connections that have not authenticated in time.
    std::jthread m_checker;
};
