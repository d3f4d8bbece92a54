/*
 * Runs a TCP server on a loopback port against plain sockets and checks the life of each accepted
 * connection: creation, traffic, closing and release. The server asks the prototype for a new
 * recording connection per client; the prototype's log tells when one was made, and that object's
 * own log tells what happened to it. Since the work happens on the ASIO thread, tests wait for an
 * event before they look at its results.
 */
#include "NetTestSupport.h"

#include "Log.h"
#include "TCPClient.h"
#include "TCPServer.h"

#include <gtest/gtest.h>

#include <set>

using namespace nettest;

namespace
{
struct ServerTest : ::testing::Test
{
    std::shared_ptr<RecordingConnection> prototype = std::make_shared<RecordingConnection>();
    // Port 0 lets the system choose, so tests ask GetPort() for the number and do not collide on a
    // fixed one.
    std::unique_ptr<TCPServer> server = std::make_unique<TCPServer>("127.0.0.1", 0);

    // The prototype has to be set before Start, which otherwise logs an error and leaves the
    // server stopped.
    void SetUp() override { server->SetConnectionPrototype(prototype); }

    // Returns a copy made under the lock, so the list may grow while a test walks the result.
    std::vector<std::shared_ptr<RecordingConnection>> Created()
    {
        std::lock_guard<std::mutex> lock(prototype->createdMutex);
        return prototype->created;
    }
    // Drops the test's own references so that only the live connections keep the objects.
    void ForgetCreated()
    {
        std::lock_guard<std::mutex> lock(prototype->createdMutex);
        prototype->created.clear();
    }
};

// Polls every 2 ms, for conditions that have no log event to wait on, such as object or descriptor
// counts. The condition is tested at least once, even with a limit of zero.
bool WaitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = kWait)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}
} // namespace

TEST_F(ServerTest, TwoAcceptedClientsGetTwoConnectionObjects)
{
    ASSERT_NE(server->GetPort(), 0);
    server->Start();
    server->Start(); // second call does nothing
    EXPECT_EQ(server->GetState(), 1);

    RawSocket a, b;
    ASSERT_TRUE(a.Connect(server->GetPort()));
    ASSERT_TRUE(b.Connect(server->GetPort()));
    // A finished connect only means that the system took the client in. This event shows that the
    // server has made its connection object.
    ASSERT_TRUE(prototype->log->WaitForKind("create", 2));
    const auto created = Created();
    ASSERT_EQ(created.size(), 2u);
    ASSERT_NE(created[0], created[1]);
    for (const auto &connection : created)
    {
        ASSERT_TRUE(connection->log->WaitForKind("connected"));
        const std::vector<Event> events = connection->log->Events();
        EXPECT_EQ(events.front().kind, "connected"); // no state report: accepted clients start connected
        EXPECT_EQ(events.front().thread, AsioThreadId());
        ASSERT_NE(connection->m_client, nullptr);
        EXPECT_EQ(connection->m_client->GetMode(), TCPClient::MODE_ACCEPTED);
        EXPECT_EQ(connection->m_client->GetState(), TCPClient::STATE_CONNECTED);
        EXPECT_EQ(connection->m_client->GetConnectionObject(), connection);
        EXPECT_NE(connection->m_client->GetClientId(), 0u);
    }
    EXPECT_NE(created[0]->m_client, created[1]->m_client);
    EXPECT_NE(created[0]->m_client->GetClientId(), created[1]->m_client->GetClientId());

    // Each connection reads its own socket (which is which depends on the accept order).
    ASSERT_TRUE(a.Write("from a"));
    ASSERT_TRUE(b.Write("from b!"));
    ASSERT_TRUE(created[0]->log->WaitFor([](const std::vector<Event> &e) { return EventLog::Count(e, "data") > 0; }));
    ASSERT_TRUE(created[1]->log->WaitFor([](const std::vector<Event> &e) { return EventLog::Count(e, "data") > 0; }));
    ASSERT_TRUE(created[0]->log->WaitForData(6) && created[1]->log->WaitForData(6));
    // A set, because either object may hold either text. Had both received the same bytes, it
    // would have one element and the comparison would fail.
    std::set<std::string> texts;
    for (const auto &connection : created)
    {
        const auto data = connection->log->Data();
        texts.insert(std::string(data.begin(), data.end()));
    }
    EXPECT_EQ(texts, (std::set<std::string>{"from a", "from b!"}));

    // And writes to its own socket.
    const uint8_t reply[] = {'o', 'k'};
    created[0]->Send(reply, 2);
    created[1]->Send(reply, 2);
    EXPECT_EQ(a.Read(2), (std::vector<uint8_t>{'o', 'k'}));
    EXPECT_EQ(b.Read(2), (std::vector<uint8_t>{'o', 'k'}));
}

TEST_F(ServerTest, StopRefusesNewConnectionsAndKeepsExistingOnes)
{
    server->Stop(); // not started: nothing
    server->Start();
    RawSocket kept;
    ASSERT_TRUE(kept.Connect(server->GetPort()));
    // Ensures the client has been taken out of the listen queue before Stop; otherwise there might
    // be no connection object to keep.
    ASSERT_TRUE(prototype->log->WaitForKind("create"));
    // Read while the server is still listening, for the attempt after Stop.
    const uint16_t port = server->GetPort();

    server->Stop();
    server->Stop();
    EXPECT_EQ(server->GetState(), 0);
    RawSocket refused;
    EXPECT_FALSE(refused.Connect(port));

    // The server object may go; the accepted connection lives on.
    server.reset();
    // The fixture owns the prototype as well, so its list of created connections outlives the
    // server.
    const auto connection = Created().at(0);
    ASSERT_TRUE(kept.Write("still here"));
    ASSERT_TRUE(connection->log->WaitForData(10));
    const uint8_t reply[] = {'y', 'e', 's'};
    connection->Send(reply, 3);
    EXPECT_EQ(kept.Read(3), (std::vector<uint8_t>{'y', 'e', 's'}));
}

TEST_F(ServerTest, StartWithoutPrototypeLogsAndAcceptsNothing)
{
    LogCapture capture;
    TCPServer bare("127.0.0.1", 0);
    bare.Start();
    EXPECT_EQ(bare.GetState(), 0);
    RawSocket socket;
    ASSERT_TRUE(socket.Connect(bare.GetPort())); // the system's listen queue takes it
    // Also shows that the server did not close the socket, since a close would count as something
    // arriving.
    EXPECT_TRUE(socket.NothingArrives(100ms));
    const std::string log = capture.Text();
    EXPECT_NE(log.find("[ERR] Failed to start TCP Server: no connection prototype specified"), std::string::npos) << log;
}

TEST_F(ServerTest, APeerClosingItsConnectionIsNoError)
{
    LogCapture capture;
    server->Start();
    {
        RawSocket socket;
        ASSERT_TRUE(socket.Connect(server->GetPort()));
        ASSERT_TRUE(prototype->log->WaitForKind("create", 1));
        ASSERT_TRUE(Created().back()->log->WaitForKind("connected"));
        socket.Close();
        // The close is noticed on the ASIO thread, so the test waits for it before reading the
        // log.
        ASSERT_TRUE(Created().back()->log->WaitForKind("disconnected"));
    }
    const std::string log = capture.Text();
    EXPECT_EQ(log.find("[ERR]"), std::string::npos) << log;
    EXPECT_NE(log.find("the other end closed the connection"), std::string::npos) << log;
}

TEST(ServerConstruction, BadAddressOrBusyPortThrows)
{
    EXPECT_THROW(TCPServer("not an address", 0), std::system_error);
    EXPECT_THROW(TCPServer(nullptr, 0), std::system_error);
    // Keeps its port occupied until the end of the test.
    RawListener taken;
    // Address reuse does not allow two listeners on one port.
    EXPECT_THROW(TCPServer("127.0.0.1", taken.Port()), std::system_error);
}

TEST_F(ServerTest, ClosedConnectionsAreReleasedAndDescriptorsStayFlat)
{
    server->Start();
    // One warm-up cycle, so that lazily opened descriptors (epoll, eventfd) are counted.
    {
        RawSocket socket;
        ASSERT_TRUE(socket.Connect(server->GetPort()));
        ASSERT_TRUE(prototype->log->WaitForKind("create", 1));
        socket.Close();
        ForgetCreated();
        // A count of 1 means that the warm-up connection is gone and only the fixture's prototype
        // is left. The baseline below is taken after that, so it does not include the warm-up's
        // descriptors.
        ASSERT_TRUE(WaitUntil([] { return RecordingConnection::liveCount.load() == 1; }));
    }
    const size_t descriptors = OpenDescriptorCount();

    for (int cycle = 0; cycle < 200; ++cycle)
    {
        RawSocket socket;
        ASSERT_TRUE(socket.Connect(server->GetPort()));
        // The prototype's log keeps the warm-up's event, so cycle 0 waits for the 2nd creation and
        // cycle 199 for the 201st.
        ASSERT_TRUE(prototype->log->WaitForKind("create", 2 + cycle));
        const auto connection = Created().back();
        ASSERT_TRUE(connection->log->WaitForKind("connected"));
        // Alternates the closing side, 100 cycles each, so that both ways of ending a connection
        // must release everything.
        if (cycle % 2 == 0)
        {
            socket.Close(); // the peer closes
            ASSERT_TRUE(connection->log->WaitForKind("disconnected"));
        }
        else
        {
            connection->m_client->Disconnect(); // this side closes
            EXPECT_TRUE(socket.WaitForClose());
        }
        // Clearing the list leaves the local pointer as the test's last reference, and that goes
        // at the end of the cycle. It also makes the next cycle's back() the new connection.
        ForgetCreated();
    }
    // Only the prototype remains: every client and connection object was released.
    EXPECT_TRUE(WaitUntil([] { return RecordingConnection::liveCount.load() == 1; }))
        << RecordingConnection::liveCount.load();
    // Waits because the last closes may still be finishing on the ASIO thread. One leaked
    // descriptor per cycle would leave the count about 200 above the baseline.
    EXPECT_TRUE(WaitUntil([&] { return OpenDescriptorCount() <= descriptors; })) << OpenDescriptorCount();
}
