#pragma once

// Shared pieces of the networking tests: a raw asio peer that knows nothing of the classes under
// test, connection objects that record every callback with its thread, and a wait helper.

#include "ITCPConnection.h"
#include "TCPBufferedConnection.h"
#include "TCPClient.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest
{
using namespace std::chrono_literals;
constexpr std::chrono::milliseconds kWait = 5s;

// The ASIO thread's id (the test environment keeps it running).
std::thread::id AsioThreadId();

// Number of open file descriptors of this process.
size_t OpenDescriptorCount();

// Reads the whole file (the log in tests that check log lines).
std::string ReadFile(const std::string &path);

// The log goes to a file in a folder of the test's own while it exists (other test programs,
// also those of other checkouts, run at the same time); afterwards nowhere.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;
    std::string Text() const { return ReadFile(m_path); }

private:
    std::string m_folder;
    std::string m_path;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then closed).
uint16_t ClosedPort();

// One connected raw socket with its own context; every call has a time limit.
class RawSocket
{
public:
    RawSocket();
    explicit RawSocket(asio::ip::tcp::socket &&socket);
    // Connects (blocking) to 127.0.0.1:port.
    bool Connect(uint16_t port);
    bool Write(const std::vector<uint8_t> &bytes);
    bool Write(const std::string &text);
    // Exactly n bytes, or what arrived before the time limit or the end of the stream.
    std::vector<uint8_t> Read(size_t n, std::chrono::milliseconds limit = kWait);
    // True when the peer closed (end of stream or reset) within the limit; data is discarded.
    bool WaitForClose(std::chrono::milliseconds limit = kWait);
    // True when nothing arrives within the limit.
    bool NothingArrives(std::chrono::milliseconds limit);
    void Close();
    bool IsOpen() const { return m_socket.is_open(); }

private:
    asio::io_context m_context;
    asio::ip::tcp::socket m_socket;
};

// A raw listening socket on 127.0.0.1, port chosen by the system.
class RawListener
{
public:
    RawListener();
    uint16_t Port() const;
    // Accepts one connection within the limit.
    std::unique_ptr<RawSocket> Accept(std::chrono::milliseconds limit = kWait);

private:
    asio::io_context m_context;
    asio::ip::tcp::acceptor m_acceptor;
};

struct Event
{
    std::string kind; // "state", "connected", "disconnected", "error", "data", "create"
    int state = -1;
    std::string text;
    std::thread::id thread;
};

// Records every callback; thread-safe; waits with a time limit.
class EventLog
{
public:
    void Add(Event event);
    std::vector<Event> Events() const;
    std::vector<uint8_t> Data() const;
    void AddData(const uint8_t *data, uint32_t length);
    // Waits until the predicate over the events holds; false on time-out.
    bool WaitFor(const std::function<bool(const std::vector<Event> &)> &predicate,
                 std::chrono::milliseconds limit = kWait) const;
    bool WaitForKind(const std::string &kind, size_t count = 1, std::chrono::milliseconds limit = kWait) const;
    bool WaitForData(size_t bytes, std::chrono::milliseconds limit = kWait) const;
    static size_t Count(const std::vector<Event> &events, const std::string &kind);
    // "state1 connected ..." in order, for readable failures.
    std::string Summary() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::vector<uint8_t> m_data;
};

// A plain connection object that records everything.
class RecordingConnection : public ITCPConnection
{
public:
    explicit RecordingConnection(std::shared_ptr<EventLog> log = std::make_shared<EventLog>());
    ~RecordingConnection();

    std::shared_ptr<ITCPConnection> Create() override;
    void OnStateChanged(uint8_t state) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnError(const std::string &message) override;
    void OnDataReceived(uint8_t *data, uint32_t length) override;

    std::shared_ptr<EventLog> log;
    // Objects made by Create(), in order.
    std::vector<std::shared_ptr<RecordingConnection>> created;
    std::mutex createdMutex;
    // Optional actions run inside a callback.
    std::function<void(RecordingConnection &)> onConnected;
    std::function<void(RecordingConnection &)> onData;

    static std::atomic<int> liveCount;
};

// A framed connection object that records every payload.
class FrameRecorder : public TCPBufferedConnection
{
public:
    explicit FrameRecorder(std::shared_ptr<EventLog> log = std::make_shared<EventLog>());

    std::shared_ptr<ITCPConnection> Create() override;
    void OnStateChanged(uint8_t state) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnError(const std::string &message) override;
    void OnBufferReceived(uint8_t *payload, uint32_t length) override;

    std::vector<std::vector<uint8_t>> Frames() const;
    bool WaitForFrames(size_t count, std::chrono::milliseconds limit = kWait) const;

    std::shared_ptr<EventLog> log;
    // Optional action run inside OnBufferReceived (after recording).
    std::function<void(const std::vector<uint8_t> &)> onFrame;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::vector<uint8_t>> m_frames;
};

// A client paired with a recording connection object of type T (which has a `log`), and a raw
// listener to connect to. The pair is broken at the end so that both are freed.
template <typename T> struct PairedClientTest : ::testing::Test
{
    std::shared_ptr<T> connection = std::make_shared<T>();
    std::shared_ptr<TCPClient> client;
    RawListener listener;

    void SetUp() override
    {
        client = std::make_shared<TCPClient>(connection);
        connection->m_client = client;
    }
    void TearDown() override
    {
        client->Disconnect();
        connection->m_client.reset();
    }
    // Connects to the raw listener and returns the accepted peer.
    std::unique_ptr<RawSocket> Connect()
    {
        const size_t before = EventLog::Count(connection->log->Events(), "connected");
        client->ConnectTo("127.0.0.1", listener.Port());
        auto peer = listener.Accept();
        EXPECT_NE(peer, nullptr);
        EXPECT_TRUE(connection->log->WaitForKind("connected", before + 1)) << connection->log->Summary();
        return peer;
    }
};

// Bytes of a frame as the wire carries it, written out by hand: 32-bit little-endian length, payload.
std::vector<uint8_t> Frame(const std::vector<uint8_t> &payload);

} // namespace nettest
