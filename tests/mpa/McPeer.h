#pragma once

// A peer on the remote feed's multicast group, written on plain POSIX calls (not on the library's
// socket classes), for tests inside a network namespace of their own: it listens on the group's
// port and sends from a port of its own; datagrams it sent itself are not reported back.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// How long a test waits for a datagram that is due (sent by another thread, or handed on by the
// system): generous, for a loaded machine; the wait ends as soon as it comes.
inline constexpr int ARRIVAL_WAIT_MS = 30000;

class McPeer
{
public:
    using Bytes = std::vector<uint8_t>;

    McPeer(const std::string &group, uint16_t port) : m_port(port)
    {
        m_group = {};
        m_group.sin_family = AF_INET;
        m_group.sin_port = htons(port);
        inet_pton(AF_INET, group.c_str(), &m_group.sin_addr);

        m_rx = socket(AF_INET, SOCK_DGRAM, 0);
        const int one = 1;
        setsockopt(m_rx, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        setsockopt(m_rx, SOL_SOCKET, SO_REUSEPORT, &one, sizeof(one));
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(port);
        if (bind(m_rx, reinterpret_cast<sockaddr *>(&any), sizeof(any)) != 0)
            throw std::runtime_error("McPeer: bind failed");
        ip_mreq mreq{};
        mreq.imr_multiaddr = m_group.sin_addr;
        inet_pton(AF_INET, "127.0.0.1", &mreq.imr_interface);
        if (setsockopt(m_rx, IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof(mreq)) != 0)
            throw std::runtime_error("McPeer: join failed");

        m_tx = socket(AF_INET, SOCK_DGRAM, 0);
        in_addr lo{};
        inet_pton(AF_INET, "127.0.0.1", &lo);
        setsockopt(m_tx, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof(lo));
        sockaddr_in txAddr{};
        txAddr.sin_family = AF_INET;
        if (bind(m_tx, reinterpret_cast<sockaddr *>(&txAddr), sizeof(txAddr)) != 0)
            throw std::runtime_error("McPeer: bind of the sending socket failed");
        socklen_t len = sizeof(txAddr);
        getsockname(m_tx, reinterpret_cast<sockaddr *>(&txAddr), &len);
        m_txPort = ntohs(txAddr.sin_port);
    }
    ~McPeer()
    {
        close(m_rx);
        close(m_tx);
    }
    McPeer(const McPeer &) = delete;
    McPeer &operator=(const McPeer &) = delete;

    void Send(const void *data, size_t len)
    {
        if (sendto(m_tx, data, len, 0, reinterpret_cast<const sockaddr *>(&m_group), sizeof(m_group)) !=
            static_cast<ssize_t>(len))
            throw std::runtime_error("McPeer: send failed");
    }
    void Send(const Bytes &b) { Send(b.data(), b.size()); }

    // The next datagram from someone else within the time, or nothing.
    std::optional<Bytes> Recv(int timeoutMs, sockaddr_in *pFrom = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            pollfd pfd{m_rx, POLLIN, 0};
            if (left.count() < 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            Bytes b(65536);
            sockaddr_in from{};
            socklen_t len = sizeof(from);
            const ssize_t n = recvfrom(m_rx, b.data(), b.size(), 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 0)
                return std::nullopt;
            if (ntohs(from.sin_port) == m_txPort)
                continue;  // our own
            b.resize(static_cast<size_t>(n));
            ++m_received;
            if (pFrom != nullptr)
                *pFrom = from;
            return b;
        }
    }

    uint16_t TxPort() const { return m_txPort; }
    // Datagrams from someone else received so far.
    uint64_t Received() const { return m_received; }

private:
    uint16_t m_port;
    sockaddr_in m_group{};
    int m_rx = -1;
    int m_tx = -1;
    uint16_t m_txPort = 0;
    uint64_t m_received = 0;
};
