#pragma once

// What the voice protocols' targets share: an audio engine stand-in (credentials, the lock,
// received voice counted and dropped), an I/O thread for the protocol's socket, and the cutting of
// an input into datagrams (each a 16-bit little-endian length and that many bytes; a length past
// the end takes what is left).

#include "AudioProtocol.h"

#include <asio.hpp>

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace fuzz
{
class EngineStandIn : public AudioProtocolOwner
{
public:
    std::shared_mutex &protocolMutex() override { return m_mutex; }
    uint8_t voiceWanted() const override { return 2; }
    const std::string &vid() const override { return m_vid; }
    const std::string &password() const override { return m_password; }
    const std::string &callsign() const override { return m_callsign; }
    bool localTest() const override { return false; }
    void enqueueRX(uint16_t, GstBuffer *, const std::string &, uint64_t, double, double, bool) override { ++played; }

    size_t played = 0;

private:
    std::shared_mutex m_mutex;
    std::string m_vid = "1234567";
    std::string m_password = "secret-pw";
    std::string m_callsign = "DLH123";
};

// An I/O context running on a thread of its own until destroyed.
class IoThread
{
public:
    IoThread() : m_guard(asio::make_work_guard(context)), m_thread([this] { context.run(); }) {}
    ~IoThread()
    {
        m_guard.reset();
        context.stop();
        m_thread.join();
    }

    asio::io_context context;

private:
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

inline std::vector<std::vector<uint8_t>> Datagrams(const uint8_t *data, size_t size)
{
    std::vector<std::vector<uint8_t>> datagrams;
    size_t at = 0;
    while (at + 2 <= size)
    {
        const size_t length = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        const size_t n = std::min(length, size - at);
        datagrams.emplace_back(data + at, data + at + n);
        at += n;
    }
    return datagrams;
}
} // namespace fuzz
