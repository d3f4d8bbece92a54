// The write side of a framed connection under load: frames of mixed sizes sent from several
// threads at once, a peer that reads slowly or not at all, and connections closed under the
// writers. The peer is a plain socket that cuts the frames itself.

#include "NetTestSupport.h"

#include "ASIOCore.h"
#include "TCPClient.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <future>
#include <random>
#include <sstream>
#include <thread>

using namespace nettest;

namespace
{
using Bytes = std::vector<uint8_t>;

constexpr size_t kWriters = 4;
constexpr size_t kLargest = 1024 * 1024;

// A payload that names its writer and its number and whose every byte follows from both, so a
// frame that lost bytes or took another frame's bytes does not pass Check.
uint8_t PatternByte(uint8_t writer, uint32_t number, size_t at)
{
    return static_cast<uint8_t>((at * 131u) ^ (number * 7u) ^ (writer * 29u) ^ (at >> 8));
}

Bytes Payload(uint8_t writer, uint32_t number, size_t size)
{
    Bytes payload(size);
    payload[0] = writer;
    for (int i = 0; i < 4; ++i)
        payload[1 + i] = static_cast<uint8_t>(number >> (8 * i));
    for (size_t at = 5; at < size; ++at)
        payload[at] = PatternByte(writer, number, at);
    return payload;
}

// Mostly small frames, some of a few kilobytes, a few up to 1 MiB.
size_t PickSize(std::mt19937 &random)
{
    switch (random() % 10)
    {
    case 0:
        return 5 + random() % (kLargest - 5);
    case 1:
    case 2:
        return 1024 + random() % 16384;
    default:
        return 5 + random() % 200;
    }
}

// Frames cut from one connection's byte stream.
struct Stream
{
    size_t frames = 0;
    size_t trailing = 0; // bytes of a last frame that did not arrive whole
    std::string problem; // empty when every frame is whole
};

// Cuts the stream into frames and checks each; `last` holds the highest number seen per writer
// (across connections) and must rise from frame to frame of a writer. With `consecutive` no
// number may be skipped.
Stream Check(const Bytes &wire, std::array<int64_t, kWriters> &last, bool consecutive)
{
    Stream result;
    size_t at = 0;
    while (at + 4 <= wire.size())
    {
        const size_t length = wire[at] | (wire[at + 1] << 8) | (wire[at + 2] << 16) | (size_t(wire[at + 3]) << 24);
        std::ostringstream where;
        where << "frame " << result.frames << " at byte " << at << " (length " << length << "): ";
        if (length < 5 || length > kLargest)
        {
            result.problem = where.str() + "impossible length";
            return result;
        }
        const size_t available = std::min(length, wire.size() - at - 4);
        const uint8_t *payload = wire.data() + at + 4;
        const uint8_t writer = payload[0];
        uint32_t number = 0;
        if (available >= 5)
            number = payload[1] | (payload[2] << 8) | (payload[3] << 16) | (uint32_t(payload[4]) << 24);
        if (writer >= kWriters)
        {
            result.problem = where.str() + "no such writer";
            return result;
        }
        for (size_t i = 5; i < available; ++i)
            if (payload[i] != PatternByte(writer, number, i))
            {
                result.problem = where.str() + "wrong byte " + std::to_string(i);
                return result;
            }
        if (available < length)
        {
            result.trailing = available + 4;
            return result; // cut off by the close: what did arrive is right
        }
        if (int64_t(number) <= last[writer] || (consecutive && int64_t(number) != last[writer] + 1))
        {
            result.problem = where.str() + "writer " + std::to_string(writer) + " sent " + std::to_string(number) +
                             " after " + std::to_string(last[writer]);
            return result;
        }
        last[writer] = number;
        ++result.frames;
        at += 4 + length;
    }
    result.trailing = wire.size() - at;
    return result;
}

// The far end: a listening socket whose accepted connections are read with plain recv().
class Peer
{
public:
    Peer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
            ::listen(m_listener, 4) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on loopback");
        m_port = ntohs(address.sin_port);
    }
    ~Peer()
    {
        Close();
        ::close(m_listener);
    }
    uint16_t Port() const { return m_port; }

    bool Accept()
    {
        timeval limit{5, 0};
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        m_socket = ::accept(m_listener, nullptr, nullptr);
        if (m_socket < 0)
            return false;
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        return true;
    }
    // Reads up to `bytes` (all until the end of the stream when 0), `chunk` bytes at a time with
    // a pause after each read; stops early when `stop` is raised.
    Bytes Read(size_t bytes, size_t chunk, std::chrono::microseconds pause, const std::atomic<bool> *stop = nullptr)
    {
        Bytes wire;
        std::vector<uint8_t> buffer(chunk);
        while ((bytes == 0 || wire.size() < bytes) && !(stop != nullptr && stop->load()))
        {
            const size_t want = bytes == 0 ? chunk : std::min(chunk, bytes - wire.size());
            const ssize_t n = ::recv(m_socket, buffer.data(), want, 0);
            if (n <= 0)
                break; // end of the stream, reset or 5 s without a byte
            wire.insert(wire.end(), buffer.begin(), buffer.begin() + n);
            if (pause.count() > 0)
                std::this_thread::sleep_for(pause);
        }
        return wire;
    }
    // Reads and discards everything until the end of the stream or until `stop` is raised.
    void Drain(const std::atomic<bool> &stop)
    {
        std::vector<uint8_t> buffer(1024 * 1024);
        while (!stop.load())
        {
            const ssize_t n = ::recv(m_socket, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                break;
            m_drained.fetch_add(static_cast<uint64_t>(n));
        }
    }
    // Bytes that have reached this end so far, read or still waiting in the socket; never more
    // than have arrived (bytes read between the two looks are missed).
    uint64_t BytesArrived() const
    {
        const uint64_t read = m_drained.load();
        int waiting = 0;
        if (::ioctl(m_socket, FIONREAD, &waiting) != 0)
            waiting = 0;
        return read + static_cast<uint64_t>(waiting);
    }
    void Close()
    {
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
    }

private:
    int m_listener = -1;
    int m_socket = -1;
    uint16_t m_port = 0;
    std::atomic<uint64_t> m_drained{0};
};

// A client with a frame recorder (from PairedClientTest) that connects to the plain peer.
struct WriteQueueTest : PairedClientTest<FrameRecorder>
{
    Peer peer;

    void ConnectToPeer()
    {
        const size_t before = EventLog::Count(connection->log->Events(), "connected");
        client->ConnectTo("127.0.0.1", peer.Port());
        ASSERT_TRUE(peer.Accept());
        ASSERT_TRUE(connection->log->WaitForKind("connected", before + 1)) << connection->log->Summary();
    }
};

// Heap memory in use (all arenas), or 0 where the allocator is not glibc's (sanitizers).
size_t HeapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

bool HeapIsMeasurable()
{
    const size_t before = HeapInUse();
    void *block = std::malloc(8 * 1024 * 1024);
    static_cast<volatile uint8_t *>(block)[0] = 1;
    const size_t during = HeapInUse();
    std::free(block);
    return during >= before + 8 * 1024 * 1024;
}
} // namespace

TEST_F(WriteQueueTest, FramesOfMixedSizesFromSeveralThreadsArriveWholeAndInOrderWhileThePeerReadsSlowly)
{
    ConnectToPeer();
    // About 24 MiB in all: well beyond what the sockets buffer, so that most frames wait in the
    // queue or are cut by a full socket, and well below the queue's limit.
    std::vector<std::vector<size_t>> sizes(kWriters);
    size_t expected = 0;
    std::mt19937 random(48);
    for (auto &list : sizes)
    {
        size_t bytes = 0;
        while (bytes < 6 * 1024 * 1024)
        {
            list.push_back(PickSize(random));
            bytes += list.back();
            expected += 4 + list.back();
        }
    }
    std::vector<std::thread> writers;
    for (size_t w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            for (uint32_t n = 0; n < sizes[w].size(); ++n)
            {
                const Bytes payload = Payload(static_cast<uint8_t>(w), n, sizes[w][n]);
                connection->SendBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
            }
        });
    // 64 KiB per millisecond at most: the writers are far ahead all the time.
    const Bytes wire = peer.Read(expected, 64 * 1024, std::chrono::milliseconds(1));
    for (auto &t : writers)
        t.join();

    ASSERT_EQ(wire.size(), expected);
    std::array<int64_t, kWriters> last;
    last.fill(-1);
    const Stream stream = Check(wire, last, true);
    EXPECT_EQ(stream.problem, "");
    EXPECT_EQ(stream.trailing, 0u);
    for (size_t w = 0; w < kWriters; ++w)
        EXPECT_EQ(last[w] + 1, int64_t(sizes[w].size())) << "writer " << w;
    EXPECT_EQ(client->GetState(), TCPClient::STATE_CONNECTED);
}

TEST_F(WriteQueueTest, ConnectionsClosedUnderTheWritersNeverCarryABrokenFrame)
{
    // Four threads send without pause while connections are opened and closed under them, by
    // this end and by the peer, with the peer reading quickly or slowly. Each connection's
    // stream starts with a whole frame, every frame in it is whole and each writer's frames
    // come in the order sent; only the last one may be cut off by the close.
    std::atomic<bool> stop{false};
    std::vector<std::thread> writers;
    for (size_t w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            std::mt19937 random(static_cast<uint32_t>(100 + w));
            for (uint32_t n = 0; !stop.load(); ++n)
            {
                const Bytes payload = Payload(static_cast<uint8_t>(w), n, PickSize(random));
                connection->SendBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
            }
        });

    std::array<int64_t, kWriters> last;
    last.fill(-1);
    size_t frames = 0;
    constexpr size_t kCycles = 12;
    for (size_t cycle = 0; cycle < kCycles; ++cycle)
    {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_NO_FATAL_FAILURE(ConnectToPeer());
        const bool slow = cycle % 2 == 1;
        const bool peerCloses = cycle % 3 == 2;
        std::atomic<bool> stopReading{false};
        Bytes wire;
        std::thread reader([&] {
            wire = peer.Read(0, slow ? 16384 : 256 * 1024,
                             slow ? std::chrono::microseconds(200) : std::chrono::microseconds(0), &stopReading);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        if (peerCloses)
        {
            stopReading.store(true);
            reader.join();
            peer.Close();
        }
        else
        {
            client->Disconnect();
            reader.join(); // to the end of the stream
            peer.Close();
        }
        ASSERT_TRUE(connection->log->WaitForKind("disconnected", cycle + 1)) << connection->log->Summary();
        const Stream stream = Check(wire, last, false);
        EXPECT_EQ(stream.problem, "") << wire.size() << " bytes";
        frames += stream.frames;
    }
    stop.store(true);
    for (auto &t : writers)
        t.join();
    EXPECT_GT(frames, kCycles * 10);
    const std::vector<Event> events = connection->log->Events();
    EXPECT_EQ(EventLog::Count(events, "connected"), kCycles);
    EXPECT_EQ(EventLog::Count(events, "disconnected"), kCycles);
}

TEST_F(WriteQueueTest, APeerThatNeverReadsPinsLittleMoreThanTheQueueLimitEvenWithTinyFrames)
{
    // 14-byte frames (a pong's size) to a peer that reads nothing: the queue's limit of 64 MiB
    // must hold for the memory they take, not only for their bytes.
    if (!HeapIsMeasurable())
        GTEST_SKIP() << "heap use cannot be measured with this allocator";
    constexpr size_t kLimit = 64 * 1024 * 1024;
    ConnectToPeer();
    const size_t before = HeapInUse();
    size_t highest = before;
    const Bytes payload(14, 0x50);
    size_t sent = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (client->GetState() == TCPClient::STATE_CONNECTED && std::chrono::steady_clock::now() < deadline)
    {
        for (int i = 0; i < 16384; ++i)
            connection->SendBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
        sent += 16384;
        highest = std::max(highest, HeapInUse());
    }
    ASSERT_TRUE(connection->log->WaitForKind("disconnected", 1, std::chrono::seconds(30))) << connection->log->Summary();
    EXPECT_EQ(connection->log->Summary(), "state1 state2 connected error state0 disconnected");
    // It was dropped at the limit, not long before it.
    EXPECT_GE(sent * (4 + payload.size()), kLimit);
    const size_t pinned = highest - before;
    EXPECT_LE(pinned, kLimit + kLimit / 2) << "pinned " << pinned / (1024 * 1024) << " MiB";
    // And the memory is given back once it is dropped.
    EXPECT_LT(HeapInUse(), before + 16 * 1024 * 1024);
}

TEST_F(WriteQueueTest, WorkPostedWhileAWriterFloodsAFastReaderRunsWithinTwoWriteBatches)
{
    // Small frames sent without pause to a peer that reads as fast as it can keep the queue from
    // ever running empty. Work posted to the ASIO thread meanwhile (here a probe that notes how
    // far the stream has come) must get its turn between two system writes of the queue, not
    // when the sender stops: what reached the peer by then is at most what was sent before the
    // post plus two batches of the largest size.
    ConnectToPeer();
    constexpr uint64_t kBatch = TCPClient::kMaxBlocksPerWrite * TCPClient::kQueueBlockSize;
    constexpr uint64_t kAhead = 8 * 1024 * 1024; // the writers stay at most this far ahead
    constexpr size_t kFrame = 64;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> sent{0};
    std::thread reader([&] { peer.Drain(stop); });
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w)
        writers.emplace_back([&] {
            const Bytes payload(kFrame - 4, 0x5A);
            while (!stop.load())
            {
                if (sent.load() > peer.BytesArrived() + kAhead)
                {
                    std::this_thread::yield();
                    continue;
                }
                for (int i = 0; i < 256; ++i)
                {
                    connection->SendBuffer(payload.data(), static_cast<uint32_t>(payload.size()));
                    sent.fetch_add(kFrame);
                }
            }
        });

    constexpr int kProbes = 20;
    uint64_t worst = 0;
    int late = 0;
    for (int probe = 0; probe < kProbes; ++probe)
    {
        // Let the stream run on a little between probes.
        const uint64_t from = sent.load();
        while (sent.load() < from + 4 * kBatch)
            std::this_thread::yield();
        const uint64_t before = sent.load();
        std::promise<uint64_t> reached;
        std::future<uint64_t> result = reached.get_future();
        asio::post(sASIOCoreIOService, [&reached, this] { reached.set_value(peer.BytesArrived()); });
        if (result.wait_for(kWait) != std::future_status::ready)
        {
            // Still waiting: the writer held the thread all along. The probe runs once the
            // sending stops.
            ++late;
            stop.store(true);
            result.wait();
            break;
        }
        const uint64_t at = result.get();
        worst = std::max(worst, at > before ? at - before : 0);
    }
    stop.store(true);
    for (auto &t : writers)
        t.join();
    client->Disconnect();
    reader.join();

    EXPECT_EQ(late, 0) << "a probe waited for the whole flood";
    EXPECT_LE(worst, 2 * kBatch) << "bytes written between a probe's post and its run";
}
