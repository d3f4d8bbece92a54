// Loopback throughput of framed connections (small and 1 MiB frames) and the round trip of a
// small request frame echoed by the other end, over the process-wide I/O thread; and, for
// comparison in the same run, the framed connection's sending side and raw loopback TCP (blocking
// send()) each to a plain reader thread with recv().

#include "ASIOCore.h"
#include "TCPBufferedConnection.h"
#include "TCPClient.h"
#include "TCPServer.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// Counts the frames it receives; the server's endpoints echo those whose first byte is 'E'.
class Endpoint : public TCPBufferedConnection
{
public:
    std::shared_ptr<ITCPConnection> Create() override
    {
        auto made = std::make_shared<Endpoint>();
        made->m_accepted = true;
        return made;
    }
    void OnStateChanged(uint8_t) override {}
    void OnConnected() override
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_connected = true;
        }
        m_changed.notify_all();
        // Endpoints that the server made are handed to the benchmark.
        if (m_accepted && s_accepted != nullptr)
            s_accepted->store(this);
    }
    void OnDisconnected() override {}
    void OnError(const std::string &) override {}
    void OnBufferReceived(uint8_t *payload, uint32_t length) override
    {
        if (m_accepted && length > 0 && payload[0] == 'E')
            SendBuffer(payload, length);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_frames;
        }
        m_changed.notify_all();
    }

    // Waits until `count` frames arrived in total; false after 30 s.
    bool WaitForFrames(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_frames >= count; });
    }
    bool WaitConnected()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(5), [&] { return m_connected; });
    }
    uint64_t Frames()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }

    static std::atomic<Endpoint *> *s_accepted;

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_frames = 0;
    bool m_connected = false;
    bool m_accepted = false;
};
std::atomic<Endpoint *> *Endpoint::s_accepted = nullptr;

// A client endpoint connected to a server endpoint on 127.0.0.1.
struct Link
{
    std::atomic<Endpoint *> accepted{nullptr};
    std::unique_ptr<TCPServer> server;
    std::shared_ptr<Endpoint> local = std::make_shared<Endpoint>();
    std::shared_ptr<TCPClient> client;
    Endpoint *remote = nullptr;

    bool Open()
    {
        Endpoint::s_accepted = &accepted;
        server = std::make_unique<TCPServer>("127.0.0.1", 0);
        server->SetConnectionPrototype(std::make_shared<Endpoint>());
        server->Start();
        client = std::make_shared<TCPClient>(local);
        local->m_client = client;
        local->SetMaxFrameSize(4 * 1024 * 1024);
        client->ConnectTo("127.0.0.1", server->GetPort());
        if (!local->WaitConnected())
            return false;
        for (int i = 0; i < 5000 && accepted.load() == nullptr; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        remote = accepted.load();
        if (remote == nullptr)
            return false;
        remote->SetMaxFrameSize(4 * 1024 * 1024);
        return true;
    }
    ~Link()
    {
        if (client)
            client->Disconnect();
        local->m_client.reset();
        server.reset();
        Endpoint::s_accepted = nullptr;
    }
};

// Frames of range(0) bytes handed to send in batches of about 4 MiB (at least 16 frames) per
// iteration; an iteration ends when arrived(frames sent so far) says the other end has them all.
template <typename Send, typename Arrived>
void RunBatches(benchmark::State &state, Send send, Arrived arrived)
{
    const auto frameSize = static_cast<uint32_t>(state.range(0));
    const uint64_t batch = std::max<uint64_t>(16, (4u * 1024 * 1024) / frameSize);
    std::vector<uint8_t> payload(frameSize, 0x42);
    uint64_t frames = 0;
    for (auto _ : state)
    {
        for (uint64_t i = 0; i < batch; ++i)
            send(payload);
        frames += batch;
        if (!arrived(frames))
        {
            state.SkipWithError("frames did not arrive");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * batch * frameSize));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * batch));
    state.counters["frame_bytes"] = frameSize;
}

// Framed connections at both ends, on the process's I/O thread.
void BM_FramedThroughput(benchmark::State &state)
{
    Link link;
    if (!link.Open())
    {
        state.SkipWithError("cannot connect over loopback");
        return;
    }
    RunBatches(
        state,
        [&](const std::vector<uint8_t> &payload) {
            link.local->SendBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
        },
        [&](uint64_t frames) { return link.remote->WaitForFrames(frames); });
}
BENCHMARK(BM_FramedThroughput)->Arg(64)->Arg(1024)->Arg(1024 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// One 16-byte request frame and its echo, like the UI link's ping.
void BM_FramedRoundTrip(benchmark::State &state)
{
    Link link;
    if (!link.Open())
    {
        state.SkipWithError("cannot connect over loopback");
        return;
    }
    std::vector<uint8_t> ping(16, 0);
    ping[0] = 'E';
    uint64_t expected = 0;
    for (auto _ : state)
    {
        link.local->SendBuffer(ping.data(), static_cast<uint32_t>(ping.size()));
        if (!link.local->WaitForFrames(++expected))
        {
            state.SkipWithError("echo did not arrive");
            return;
        }
    }
}
BENCHMARK(BM_FramedRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
// A plain loopback listener whose accepted socket is read by a thread of its own with recv(),
// counting the bytes: the desktop program's end, for the sender benchmarks below.
class RawReader
{
public:
    RawReader()
    {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        m_ok = m_listener >= 0 && bind(m_listener, reinterpret_cast<sockaddr *>(&m_address), sizeof m_address) == 0 &&
               listen(m_listener, 1) == 0 &&
               getsockname(m_listener, reinterpret_cast<sockaddr *>(&m_address), &length) == 0;
    }
    ~RawReader()
    {
        if (m_socket >= 0)
            shutdown(m_socket, SHUT_RDWR);
        if (m_thread.joinable())
            m_thread.join();
        if (m_socket >= 0)
            close(m_socket);
        if (m_listener >= 0)
            close(m_listener);
    }
    bool Ok() const { return m_ok; }
    uint16_t Port() const { return ntohs(m_address.sin_port); }
    const sockaddr_in &Address() const { return m_address; }
    // Takes the connection made to it and starts reading.
    bool Accept()
    {
        m_socket = accept(m_listener, nullptr, nullptr);
        if (m_socket < 0)
            return false;
        m_thread = std::thread([this] {
            std::vector<char> buffer(256 * 1024);
            for (;;)
            {
                const ssize_t n = recv(m_socket, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received += static_cast<uint64_t>(n);
                }
                m_changed.notify_all();
            }
        });
        return true;
    }
    bool WaitFor(uint64_t bytes)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_received >= bytes; });
    }

private:
    int m_listener = -1;
    int m_socket = -1;
    sockaddr_in m_address{};
    bool m_ok = false;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_received = 0;
};

// Frames of range(0) bytes sent by the UI link's transport (a framed connection on its client and
// the I/O thread, as the plugin sends to the desktop program), in the batches of
// BM_FramedThroughput, to a plain reader.
void BM_FramedSendThroughput(benchmark::State &state)
{
    RawReader reader;
    auto local = std::make_shared<Endpoint>();
    auto client = std::make_shared<TCPClient>(local);
    local->m_client = client;
    client->ConnectTo("127.0.0.1", reader.Port());
    if (!reader.Ok() || !reader.Accept() || !local->WaitConnected())
    {
        state.SkipWithError("cannot connect over loopback");
        return;
    }
    const uint64_t frameSize = static_cast<uint64_t>(state.range(0));
    RunBatches(
        state,
        [&](const std::vector<uint8_t> &payload) {
            local->SendBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
        },
        [&](uint64_t frames) { return reader.WaitFor(frames * (4 + frameSize)); });
    client->Disconnect();
    local->m_client.reset();
}
BENCHMARK(BM_FramedSendThroughput)->Arg(64)->Arg(1024 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);

// The same bytes written with blocking send() to the same kind of reader: what TCP itself gives.
void BM_RawLoopbackThroughput(benchmark::State &state)
{
    RawReader reader;
    const int writer = socket(AF_INET, SOCK_STREAM, 0);
    if (!reader.Ok() || connect(writer, reinterpret_cast<const sockaddr *>(&reader.Address()), sizeof(sockaddr_in)) != 0 ||
        !reader.Accept())
    {
        state.SkipWithError("cannot connect over loopback");
        return;
    }
    const uint64_t frameSize = static_cast<uint64_t>(state.range(0));
    RunBatches(
        state,
        [&](const std::vector<uint8_t> &payload) {
            for (size_t sent = 0; sent < payload.size();)
            {
                const ssize_t n = send(writer, payload.data() + sent, payload.size() - sent, 0);
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
        },
        [&](uint64_t frames) { return reader.WaitFor(frames * frameSize); });
    shutdown(writer, SHUT_RDWR);
    close(writer);
}
BENCHMARK(BM_RawLoopbackThroughput)->Arg(64)->Arg(1024 * 1024)->UseRealTime()->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    ASIOCore_Initialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
    {
        ASIOCore_Shutdown();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ASIOCore_Shutdown();
    return 0;
}
