#include "NetTestSupport.h"

#include "ASIOCore.h"
#include "TCPClient.h"

#include <asio/ip/address_v4.hpp>
#include <asio/post.hpp>

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <stdexcept>

using namespace nettest;

namespace
{
using ClientTest = PairedClientTest<RecordingConnection>;

// Expected callback: kind, state (-1 for none), whether it ran on the ASIO thread.
struct Expected
{
    std::string kind;
    int state;
    bool onAsioThread;
};

void ExpectSequence(const std::vector<Event> &events, const std::vector<Expected> &expected)
{
    ASSERT_EQ(events.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE("callback " + std::to_string(i) + " " + expected[i].kind);
        EXPECT_EQ(events[i].kind, expected[i].kind);
        EXPECT_EQ(events[i].state, expected[i].state);
        EXPECT_EQ(events[i].thread == AsioThreadId(), expected[i].onAsioThread);
        if (!expected[i].onAsioThread)
        {
            EXPECT_EQ(events[i].thread, std::this_thread::get_id());
        }
    }
}

bool StartsWith(const std::string &text, const std::string &prefix) { return text.rfind(prefix, 0) == 0; }
} // namespace

TEST_F(ClientTest, ConnectExchangeAndLocalDisconnect)
{
    auto peer = Connect();
    EXPECT_EQ(client->GetState(), TCPClient::STATE_CONNECTED);
    EXPECT_EQ(client->GetMode(), TCPClient::MODE_OUTGOING);
    EXPECT_EQ(client->GetClientId(), 0u);

    ASSERT_TRUE(peer->Write("hello"));
    ASSERT_TRUE(connection->log->WaitForData(5));
    const std::vector<uint8_t> received = connection->log->Data();
    EXPECT_EQ(std::string(received.begin(), received.end()), "hello");

    const std::string text = "line one\n";
    connection->Send(reinterpret_cast<const uint8_t *>(text.data()), static_cast<uint32_t>(text.size()));
    const std::vector<uint8_t> sent = peer->Read(text.size());
    EXPECT_EQ(std::string(sent.begin(), sent.end()), text);

    // A read is pending; the local disconnect reports on this thread, the aborted read adds nothing.
    client->Disconnect();
    client->Disconnect();
    EXPECT_TRUE(peer->WaitForClose());
    EXPECT_EQ(client->GetState(), TCPClient::STATE_DISCONNECTED);

    std::vector<Event> events = connection->log->Events();
    std::erase_if(events, [](const Event &e) { return e.kind == "data"; });
    ExpectSequence(events, {{"state", 1, false},
                            {"state", 2, true},
                            {"connected", -1, true},
                            {"state", 0, false},
                            {"disconnected", -1, false}});
    for (const Event &e : connection->log->Events())
        if (e.kind == "data")
        {
            EXPECT_EQ(e.thread, AsioThreadId());
        }

    // The same client connects again: 0, 1, 2 once more, and nothing from the old connection.
    auto second = Connect();
    const std::vector<Event> again = connection->log->Events();
    ASSERT_GE(again.size(), 3u);
    ExpectSequence({again.end() - 3, again.end()}, {{"state", 1, false}, {"state", 2, true}, {"connected", -1, true}});
}

TEST_F(ClientTest, RefusedPortReportsFailedConnectWithoutDisconnect)
{
    client->ConnectTo("127.0.0.1", ClosedPort());
    ASSERT_TRUE(connection->log->WaitForKind("error")) << connection->log->Summary();
    EXPECT_EQ(client->GetState(), TCPClient::STATE_DISCONNECTED);

    // Connecting again afterwards shows that nothing else was reported in between.
    auto peer = Connect();
    const std::vector<Event> events = connection->log->Events();
    ExpectSequence(events, {{"state", 1, false},
                            {"state", 0, true},
                            {"error", -1, true},
                            {"state", 1, false},
                            {"state", 2, true},
                            {"connected", -1, true}});
    EXPECT_TRUE(StartsWith(events[2].text, "Failed to connect: ")) << events[2].text;
    EXPECT_GT(events[2].text.size(), std::string("Failed to connect: ").size());
}

TEST_F(ClientTest, HostThatIsNotAnIpv4LiteralIsAFailedConnect)
{
    for (const char *host : {"localhost", "::1", "300.1.1.1", ""})
    {
        SCOPED_TRACE(host);
        const size_t errors = EventLog::Count(connection->log->Events(), "error");
        EXPECT_NO_THROW(client->ConnectTo(host, 4827));
        ASSERT_TRUE(connection->log->WaitForKind("error", errors + 1));
        EXPECT_EQ(client->GetState(), TCPClient::STATE_DISCONNECTED);
        const std::vector<Event> events = connection->log->Events();
        EXPECT_TRUE(StartsWith(events.back().text, "Failed to connect: ")) << events.back().text;
        EXPECT_EQ(events.back().thread, AsioThreadId());
    }
    EXPECT_EQ(EventLog::Count(connection->log->Events(), "disconnected"), 0u);
}

TEST_F(ClientTest, PeerCloseReportsErrorStateAndDisconnectOnce)
{
    auto peer = Connect();
    peer->Close();
    ASSERT_TRUE(connection->log->WaitForKind("disconnected"));
    client->Disconnect(); // already closed: nothing more

    const std::vector<Event> events = connection->log->Events();
    ExpectSequence(events, {{"state", 1, false},
                            {"state", 2, true},
                            {"connected", -1, true},
                            {"error", -1, true},
                            {"state", 0, true},
                            {"disconnected", -1, true}});
    EXPECT_TRUE(StartsWith(events[3].text, "Connection failed: ")) << events[3].text;
}

TEST_F(ClientTest, ConnectToWhileConnectingOrConnectedIsIgnored)
{
    client->ConnectTo("127.0.0.1", listener.Port());
    client->ConnectTo("127.0.0.1", listener.Port());
    auto peer = listener.Accept();
    ASSERT_TRUE(connection->log->WaitForKind("connected"));
    client->ConnectTo("127.0.0.1", listener.Port());
    EXPECT_EQ(listener.Accept(200ms), nullptr);
    EXPECT_EQ(connection->log->Summary(), "state1 state2 connected");
}

TEST_F(ClientTest, BytesSentWhileNotConnectedOrEmptyAreDropped)
{
    const uint8_t early[] = {'e', 'a', 'r', 'l', 'y'};
    client->Send(early, sizeof(early)); // before connecting
    {
        // The I/O thread is held while the client connects: on a busy machine it could otherwise
        // have connected before the send that is meant to come while connecting.
        std::promise<void> holding, release;
        asio::post(sASIOCoreIOService, [&holding, held = release.get_future()]() mutable {
            holding.set_value();
            held.wait();
        });
        holding.get_future().wait();
        client->ConnectTo("127.0.0.1", listener.Port());
        client->Send(early, sizeof(early)); // while connecting
        release.set_value();
    }
    auto peer = listener.Accept();
    ASSERT_TRUE(connection->log->WaitForKind("connected"));
    client->Send(early, 0);
    client->Send(nullptr, 4);
    const uint8_t marker[] = {'M'};
    client->Send(marker, 1);
    EXPECT_EQ(peer->Read(1), std::vector<uint8_t>{'M'});
    EXPECT_TRUE(peer->NothingArrives(100ms));

    client->Disconnect();
    client->Send(early, sizeof(early)); // after disconnecting
    auto second = Connect();
    client->Send(marker, 1);
    EXPECT_EQ(second->Read(1), std::vector<uint8_t>{'M'});
    EXPECT_TRUE(second->NothingArrives(100ms));
}

TEST_F(ClientTest, TwoThreadsSendingOneMebibyteArriveWholeAndInOrder)
{
    auto peer = Connect();

    // Each Send carries one chunk: a tag byte, a 32-bit little-endian length and that many
    // seeded random bytes. Chunks may interleave between the threads, but never inside a chunk.
    constexpr size_t kPerThread = 512 * 1024;
    std::vector<uint8_t> streams[2];
    std::vector<std::vector<size_t>> sizes(2);
    std::mt19937 random(20240611);
    for (int t = 0; t < 2; ++t)
    {
        streams[t].resize(kPerThread);
        for (uint8_t &b : streams[t])
            b = static_cast<uint8_t>(random());
        size_t left = kPerThread;
        // One large chunk per thread, well above a single system write, then small ones.
        size_t first = 200000;
        sizes[t].push_back(first);
        left -= first;
        while (left > 0)
        {
            const size_t n = std::min<size_t>(left, 1 + random() % 9000);
            sizes[t].push_back(n);
            left -= n;
        }
    }
    auto sender = [&](int t) {
        size_t offset = 0;
        for (size_t n : sizes[t])
        {
            std::vector<uint8_t> chunk{static_cast<uint8_t>(t), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                       static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
            chunk.insert(chunk.end(), streams[t].begin() + offset, streams[t].begin() + offset + n);
            client->Send(chunk.data(), static_cast<uint32_t>(chunk.size()));
            offset += n;
        }
    };
    std::thread a(sender, 0);
    std::thread b(sender, 1);
    a.join();
    b.join();

    size_t total = 0;
    for (int t = 0; t < 2; ++t)
        total += kPerThread + 5 * sizes[t].size();
    const std::vector<uint8_t> wire = peer->Read(total, 10s);
    ASSERT_EQ(wire.size(), total);

    std::vector<uint8_t> got[2];
    size_t chunks[2] = {0, 0};
    for (size_t at = 0; at < wire.size();)
    {
        const int t = wire[at];
        ASSERT_TRUE(t == 0 || t == 1) << "chunk header broken at " << at;
        const size_t n = wire[at + 1] | (wire[at + 2] << 8) | (wire[at + 3] << 16) | (size_t(wire[at + 4]) << 24);
        ASSERT_LT(chunks[t], sizes[t].size());
        ASSERT_EQ(n, sizes[t][chunks[t]]) << "chunk " << chunks[t] << " of thread " << t;
        got[t].insert(got[t].end(), wire.begin() + at + 5, wire.begin() + at + 5 + n);
        ++chunks[t];
        at += 5 + n;
    }
    EXPECT_TRUE(got[0] == streams[0]);
    EXPECT_TRUE(got[1] == streams[1]);
}

TEST_F(ClientTest, CallbackExceptionIsLoggedAndReadingGoesOn)
{
    connection->onData = [](RecordingConnection &) { throw std::runtime_error("handler failed"); };
    auto peer = Connect();
    ASSERT_TRUE(peer->Write("one"));
    ASSERT_TRUE(connection->log->WaitForData(3));
    ASSERT_TRUE(peer->Write("two"));
    ASSERT_TRUE(connection->log->WaitForData(6));
    EXPECT_EQ(client->GetState(), TCPClient::STATE_CONNECTED);
}

TEST_F(ClientTest, PeerThatStopsReadingIsDroppedInsteadOfQueueingForever)
{
    auto peer = Connect();
    // The peer reads nothing; once the queue passes its limit the connection fails.
    const std::vector<uint8_t> block(1024 * 1024, 0x5A);
    for (int i = 0; i < 80 && client->GetState() == TCPClient::STATE_CONNECTED; ++i)
        client->Send(block.data(), static_cast<uint32_t>(block.size()));
    ASSERT_TRUE(connection->log->WaitForKind("disconnected", 1, 10s)) << connection->log->Summary();
    const std::vector<Event> events = connection->log->Events();
    ASSERT_GE(events.size(), 3u);
    EXPECT_TRUE(StartsWith(events[events.size() - 3].text, "Connection failed: "));
    EXPECT_EQ(connection->log->Summary(), "state1 state2 connected error state0 disconnected");
}

TEST(ClientLifetime, DestroyingAConnectedClientReportsTheDisconnect)
{
    // A client made from an already connected socket, with no read started: dropping the last
    // owner closes the socket and reports the disconnect on this thread.
    RawListener listener;
    asio::ip::tcp::socket socket(sASIOCoreIOService);
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address_v4("127.0.0.1"), listener.Port()));
    auto peer = listener.Accept();
    ASSERT_NE(peer, nullptr);

    auto connection = std::make_shared<RecordingConnection>();
    auto client = std::make_shared<TCPClient>(std::move(socket));
    EXPECT_EQ(client->GetMode(), TCPClient::MODE_ACCEPTED);
    EXPECT_EQ(client->GetState(), TCPClient::STATE_CONNECTED);
    client->SetConnectionObject(connection);
    EXPECT_EQ(client->GetConnectionObject(), connection);
    client.reset();

    EXPECT_TRUE(peer->WaitForClose());
    const std::vector<Event> events = connection->log->Events();
    ExpectSequence(events, {{"state", 0, false}, {"disconnected", -1, false}});
}

TEST_F(ClientTest, DisconnectDuringTrafficReportsOnceEveryCycle)
{
    // Data flows both ways while this thread disconnects; every cycle ends with exactly one
    // state 0 and one OnDisconnected, and the client connects again cleanly.
    const std::vector<uint8_t> block(4096, 0x33);
    constexpr size_t kCycles = 16;
    for (size_t cycle = 0; cycle < kCycles; ++cycle)
    {
        auto peer = Connect();
        std::atomic<bool> stop{false};
        std::thread writer([&] {
            while (!stop.load() && peer->Write(block))
            {
            }
        });
        for (int i = 0; i < 20; ++i)
            client->Send(block.data(), static_cast<uint32_t>(block.size()));
        if (cycle % 2 == 0)
        {
            client->Disconnect();
            stop.store(true);
            writer.join();
        }
        else
        {
            stop.store(true);
            writer.join();
            peer->Close(); // the peer goes away instead
        }
        ASSERT_TRUE(connection->log->WaitForKind("disconnected", cycle + 1)) << connection->log->Summary();
    }
    const std::vector<Event> events = connection->log->Events();
    EXPECT_EQ(EventLog::Count(events, "connected"), kCycles);
    EXPECT_EQ(EventLog::Count(events, "disconnected"), kCycles);
    int previous = 0;
    for (const Event &e : events)
    {
        if (e.kind != "state")
            continue;
        // 0 -> 1 -> 2 -> 0, never a repeat or a skip.
        EXPECT_EQ(e.state, (previous + 1) % 3) << connection->log->Summary();
        previous = e.state;
    }
}

namespace
{
// A connection object that runs an action inside one chosen callback, once.
struct ReconnectingConnection : RecordingConnection
{
    std::string when; // "state2" or "error"
    std::function<void()> action;
    bool done = false;

    void Run(const std::string &callback)
    {
        if (callback == when && !done && action)
        {
            done = true;
            action();
        }
    }
    void OnStateChanged(uint8_t state) override
    {
        RecordingConnection::OnStateChanged(state);
        Run("state" + std::to_string(state));
    }
    void OnError(const std::string &message) override
    {
        RecordingConnection::OnError(message);
        Run("error");
    }
};
using ReconnectTest = PairedClientTest<ReconnectingConnection>;
} // namespace

TEST_F(ReconnectTest, ReconnectMadeInsideACallbackIsKept)
{
    // The connection object closes the connection and connects again from inside a callback:
    // what the client does after the callback returns belongs to the old connection and must
    // neither report it again nor cut the new one short.
    struct Case
    {
        const char *when;
        bool peerCloses; // the first connection ends by the peer closing it
        const char *summary;
    };
    const Case cases[] = {
        {"error", true, "state1 state2 connected error state0 disconnected state1 state2 connected"},
        {"state2", false, "state1 state2 state0 disconnected state1 state2 connected"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.when);
        connection->m_client.reset(); // frees the previous pair
        connection = std::make_shared<ReconnectingConnection>();
        client = std::make_shared<TCPClient>(connection);
        connection->m_client = client;
        connection->when = c.when;
        connection->action = [this] {
            client->Disconnect();
            client->ConnectTo("127.0.0.1", listener.Port());
        };

        client->ConnectTo("127.0.0.1", listener.Port());
        auto first = listener.Accept();
        ASSERT_NE(first, nullptr);
        if (c.peerCloses)
        {
            ASSERT_TRUE(connection->log->WaitForKind("connected"));
            first->Close();
        }
        auto second = listener.Accept();
        ASSERT_NE(second, nullptr) << connection->log->Summary();
        ASSERT_TRUE(connection->log->WaitFor([](const std::vector<Event> &events) {
            return !events.empty() && events.back().kind == "connected";
        })) << connection->log->Summary();

        // The new connection works both ways.
        ASSERT_TRUE(second->Write("ping"));
        ASSERT_TRUE(connection->log->WaitForData(4));
        const uint8_t pong[] = {'p', 'o', 'n', 'g'};
        client->Send(pong, sizeof(pong));
        EXPECT_EQ(second->Read(4), std::vector<uint8_t>(pong, pong + 4));

        std::vector<Event> events = connection->log->Events();
        std::erase_if(events, [](const Event &e) { return e.kind == "data"; });
        std::string summary;
        for (const Event &e : events)
            summary += (summary.empty() ? "" : " ") + e.kind + (e.kind == "state" ? std::to_string(e.state) : "");
        EXPECT_EQ(summary, c.summary);
        EXPECT_EQ(client->GetState(), TCPClient::STATE_CONNECTED);

        client->Disconnect();
        connection->m_client.reset();
    }
}

namespace
{
// An owner whose callbacks on the ASIO thread take the owner's own lock (as a session does),
// while another thread of the owner holds that lock and closes the connection. One chosen
// callback announces that it has started, then waits for the owner lock for a bounded time, so
// that a deadlock shows as a time-out instead of a hung test.
struct OwnerLockConnection : RecordingConnection
{
    std::mutex ownerLock;
    std::string blockIn; // "state2", "connected", "error" or "disconnected"
    std::atomic<bool> entered{false};
    std::atomic<bool> timedOut{false};
    bool blocked = false;

    void TakeOwnerLock(const std::string &callback)
    {
        if (std::this_thread::get_id() != AsioThreadId() || callback != blockIn || blocked)
            return;
        blocked = true;
        entered.store(true);
        // Polled rather than a timed lock, which ThreadSanitizer does not follow.
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!ownerLock.try_lock())
        {
            if (std::chrono::steady_clock::now() > end)
            {
                timedOut.store(true);
                return;
            }
            std::this_thread::sleep_for(1ms);
        }
        ownerLock.unlock();
    }
    void OnStateChanged(uint8_t state) override
    {
        RecordingConnection::OnStateChanged(state);
        TakeOwnerLock("state" + std::to_string(state));
    }
    void OnConnected() override
    {
        RecordingConnection::OnConnected();
        TakeOwnerLock("connected");
    }
    void OnDisconnected() override
    {
        RecordingConnection::OnDisconnected();
        TakeOwnerLock("disconnected");
    }
    void OnError(const std::string &message) override
    {
        RecordingConnection::OnError(message);
        TakeOwnerLock("error");
    }
};
using OwnerLockTest = PairedClientTest<OwnerLockConnection>;

bool WaitUntil(const std::atomic<bool> &flag, std::chrono::milliseconds limit = kWait)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!flag.load())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
} // namespace

TEST_F(OwnerLockTest, DisconnectUnderTheOwnersLockWhileACallbackWaitsForItCompletes)
{
    // The callback on the ASIO thread waits for the owner's lock; the owner's other thread holds
    // that lock and calls Disconnect (the simulator's main thread does so in replay mode). Both
    // must go on: Disconnect may not wait for the callback to return.
    struct Case
    {
        const char *blockIn;
        const char *ending; // "peer": the peer closes; "refused": connect to a closed port; "": stays up
        const char *summary;
    };
    const Case cases[] = {
        {"state2", "", "state1 state2 state0 disconnected"},
        {"connected", "", "state1 state2 connected state0 disconnected"},
        {"error", "peer", "state1 state2 connected error state0 disconnected"},
        {"disconnected", "peer", "state1 state2 connected error state0 disconnected"},
        {"error", "refused", "state1 state0 error"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string(c.blockIn) + " " + c.ending);
        connection->m_client.reset();
        connection = std::make_shared<OwnerLockConnection>();
        client = std::make_shared<TCPClient>(connection);
        connection->m_client = client;
        connection->blockIn = c.blockIn;

        std::unique_lock<std::mutex> owner(connection->ownerLock);
        std::unique_ptr<RawSocket> peer;
        if (std::string(c.ending) == "refused")
        {
            client->ConnectTo("127.0.0.1", ClosedPort());
        }
        else
        {
            // Connected first without the lock when the connection is to fail later.
            if (std::string(c.ending) == "peer")
                owner.unlock();
            client->ConnectTo("127.0.0.1", listener.Port());
            peer = listener.Accept();
            ASSERT_NE(peer, nullptr);
            if (std::string(c.ending) == "peer")
            {
                ASSERT_TRUE(connection->log->WaitForKind("connected")) << connection->log->Summary();
                owner.lock();
                peer->Close();
            }
        }
        ASSERT_TRUE(WaitUntil(connection->entered)) << connection->log->Summary();

        const auto before = std::chrono::steady_clock::now();
        client->Disconnect();
        const auto took = std::chrono::steady_clock::now() - before;
        EXPECT_FALSE(connection->timedOut.load()) << "Disconnect waited for the callback that waits for the owner";
        EXPECT_LT(took, 2s);
        owner.unlock();

        ASSERT_TRUE(connection->log->WaitFor([&](const std::vector<Event> &events) {
            return !events.empty() && (events.back().kind == "disconnected" ||
                                       (std::string(c.ending) == "refused" && events.back().kind == "error"));
        })) << connection->log->Summary();
        std::this_thread::sleep_for(100ms); // nothing more may follow
        EXPECT_EQ(connection->log->Summary(), c.summary);
        EXPECT_EQ(client->GetState(), TCPClient::STATE_DISCONNECTED);
    }
}

TEST_F(ClientTest, EventsThatComeWhileAnotherThreadIsInsideACallbackFollowItInOrder)
{
    // This thread disconnects and, still inside OnDisconnected, connects again and stays there
    // while the new connection comes up and the peer's first bytes arrive: those reports follow
    // after the callback returns, in order, and reading goes on afterwards.
    struct SlowOwner : RecordingConnection
    {
        std::function<void()> inDisconnected;
        void OnDisconnected() override
        {
            RecordingConnection::OnDisconnected();
            if (inDisconnected)
                std::exchange(inDisconnected, nullptr)();
        }
    };
    auto slow = std::make_shared<SlowOwner>();
    connection->m_client.reset();
    client = std::make_shared<TCPClient>(slow);
    slow->m_client = client;

    client->ConnectTo("127.0.0.1", listener.Port());
    auto first = listener.Accept();
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(slow->log->WaitForKind("connected"));

    std::unique_ptr<RawSocket> peer;
    slow->inDisconnected = [&] {
        client->ConnectTo("127.0.0.1", listener.Port());
        peer = listener.Accept();
        ASSERT_NE(peer, nullptr);
        ASSERT_TRUE(peer->Write("hello"));
        std::this_thread::sleep_for(500ms); // the connect completes and the bytes are read meanwhile
    };
    client->Disconnect();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(slow->log->WaitForData(5));
    ASSERT_TRUE(peer->Write("world"));
    ASSERT_TRUE(slow->log->WaitForKind("data", 2)) << slow->log->Summary();
    const std::vector<uint8_t> data = slow->log->Data();
    EXPECT_EQ(std::string(data.begin(), data.end()), "helloworld");

    const std::vector<Event> events = slow->log->Events();
    ASSERT_EQ(events.size(), 10u) << slow->log->Summary();
    ExpectSequence({events.begin() + 3, events.end() - 1}, {{"state", 0, false},
                                                           {"disconnected", -1, false},
                                                           {"state", 1, false},
                                                           {"state", 2, false},
                                                           {"connected", -1, false},
                                                           {"data", 5, false}});
    EXPECT_EQ(events.back().kind, "data");
    EXPECT_EQ(events.back().thread, AsioThreadId());

    client->Disconnect();
    slow->m_client.reset();
    connection->m_client = client = std::make_shared<TCPClient>(connection); // for TearDown
}
