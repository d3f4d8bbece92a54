#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>

#include <asio.hpp>
#include <atomic>

#include <gst/gst.h>

#include "AudioProtocol.h"

// Stands in for the audio engine: credentials, the wanted flag, the lock, and a record of every
// buffer handed to a radio.
class FakeOwner : public AudioProtocolOwner
{
public:
    struct Received
    {
        uint16_t transceiverId;
        std::vector<int16_t> pcm;
        std::string sender;
        uint64_t senderHash;
        double levelDb;
        double ppm;
        bool last;
    };

    std::shared_mutex mutex;
    std::atomic<uint8_t> wanted{2};
    std::string vidText = "1234567";
    std::string passwordText = "secret-pw";
    std::string callsignText = "DLH123";
    std::atomic<bool> localTestOn{false};

    std::shared_mutex &protocolMutex() override { return mutex; }
    uint8_t voiceWanted() const override { return wanted; }
    const std::string &vid() const override { return vidText; }
    const std::string &password() const override { return passwordText; }
    const std::string &callsign() const override { return callsignText; }
    bool localTest() const override { return localTestOn; }

    // The clock that times received voice: the steady clock unless the test sets its own.
    std::function<std::chrono::steady_clock::time_point()> clock;
    std::chrono::steady_clock::time_point now() const override
    {
        return clock ? clock() : std::chrono::steady_clock::now();
    }

    void enqueueRX(uint16_t transceiverId, GstBuffer *buffer, const std::string &sender, uint64_t senderHash,
                   double levelDb, double ppm, bool last) override
    {
        Received item{transceiverId, {}, sender, senderHash, levelDb, ppm, last};
        GstMapInfo map;
        if (gst_buffer_map(buffer, &map, GST_MAP_READ))
        {
            item.pcm.resize(map.size / 2);
            std::memcpy(item.pcm.data(), map.data, item.pcm.size() * 2);
            gst_buffer_unmap(buffer, &map);
        }
        std::lock_guard<std::mutex> lock(m_receivedMutex);
        m_received.push_back(std::move(item));
        m_receivedCondition.notify_all();
    }

    // Waits until at least count buffers arrived (or the time is up); returns a copy.
    std::vector<Received> waitReceived(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        std::unique_lock<std::mutex> lock(m_receivedMutex);
        m_receivedCondition.wait_for(lock, timeout, [&] { return m_received.size() >= count; });
        return m_received;
    }

    std::vector<Received> received()
    {
        std::lock_guard<std::mutex> lock(m_receivedMutex);
        return m_received;
    }

    // The buffers received since the last call (or the start), no longer kept here.
    std::vector<Received> takeReceived()
    {
        std::lock_guard<std::mutex> lock(m_receivedMutex);
        std::vector<Received> taken;
        taken.swap(m_received);
        return taken;
    }

private:
    std::mutex m_receivedMutex;
    std::condition_variable m_receivedCondition;
    std::vector<Received> m_received;
};

// The engine's I/O context, run on a thread of its own for the test's length.
class IoThread
{
public:
    IoThread() : m_guard(asio::make_work_guard(context)), m_thread([this] { context.run(); }) {}
    ~IoThread() { stop(); }
    void stop()
    {
        m_guard.reset();
        context.stop();
        if (m_thread.joinable())
            m_thread.join();
    }

    asio::io_context context;

private:
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    std::thread m_thread;
};

// Polls a condition until it holds or the time is up.
inline bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct Datagram
{
    std::vector<uint8_t> bytes;
    asio::ip::udp::endpoint from;
};

// One datagram from a socket that no I/O context reads, or none when the time is up.
inline std::optional<Datagram> receiveDatagram(asio::ip::udp::socket &socket,
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    pollfd descriptor{socket.native_handle(), POLLIN, 0};
    if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0)
        return std::nullopt;
    Datagram datagram;
    datagram.bytes.resize(65536);
    asio::error_code error;
    size_t n = socket.receive_from(asio::buffer(datagram.bytes), datagram.from, 0, error);
    if (error)
        return std::nullopt;
    datagram.bytes.resize(n);
    return datagram;
}
