#include "NetTestSupport.h"

#include "ASIOCore.h"
#include "Log.h"
#include "TCPClient.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>

using namespace nettest;

TEST(ASIOCore, InitializeAndShutdownLifecycle)
{
    LogCapture capture;
    ASSERT_NE(pASIOCoreThread, nullptr); // started by the test environment
    std::thread *running = pASIOCoreThread;
    ASIOCore_Initialize(); // while running: ignored
    EXPECT_EQ(pASIOCoreThread, running);

    ASIOCore_Shutdown();
    EXPECT_EQ(pASIOCoreThread, nullptr);
    EXPECT_FALSE(bASIOCoreThreadContinue.load());
    ASIOCore_Shutdown(); // no thread: nothing further
    EXPECT_EQ(pASIOCoreThread, nullptr);

    // A shutdown right after the start never hangs, however the two race.
    for (int i = 0; i < 50; ++i)
    {
        ASIOCore_Initialize();
        ASIOCore_Shutdown();
        ASSERT_EQ(pASIOCoreThread, nullptr);
    }
    ASIOCore_Initialize();
    EXPECT_NE(pASIOCoreThread, nullptr);

    const std::string log = capture.Text();
    EXPECT_NE(log.find("[INF] ASIOCore: Initializing ..."), std::string::npos) << log;
    EXPECT_NE(log.find("[INF] ASIOCore: Terminated."), std::string::npos) << log;
}

TEST(ASIOCore, ThrowingHandlerIsLoggedAndTheThreadGoesOn)
{
    LogCapture capture;
    std::promise<std::thread::id> ran;
    asio::post(sASIOCoreIOService, [] { throw std::runtime_error("handler blew up"); });
    asio::post(sASIOCoreIOService, [&ran] { ran.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> result = ran.get_future();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(result.get(), AsioThreadId());
    EXPECT_NE(capture.Text().find("[ERR] ASIOCore: exception in a completion handler: handler blew up"),
              std::string::npos);
}

namespace
{
// A client connected to a raw peer; the pair is broken at the end so that both are freed.
struct ConnectedClient
{
    RawListener listener;
    std::shared_ptr<RecordingConnection> connection = std::make_shared<RecordingConnection>();
    std::shared_ptr<TCPClient> client = std::make_shared<TCPClient>(connection);
    std::unique_ptr<RawSocket> peer;

    ConnectedClient()
    {
        connection->m_client = client;
        client->ConnectTo("127.0.0.1", listener.Port());
        peer = listener.Accept();
    }
    ~ConnectedClient() { connection->m_client.reset(); }
    bool Connected() const { return peer != nullptr && connection->log->WaitForKind("connected"); }
};

long OpenDescriptors()
{
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
}
} // namespace

TEST(ASIOCore, ShutdownWithPendingSocketWorkEndsAndARestartResumesIt)
{
    ConnectedClient pair;
    ASSERT_TRUE(pair.Connected());
    auto &connection = pair.connection;
    auto &client = pair.client;
    auto &peer = pair.peer;

    // A read is pending, so the thread is inside the run call.
    ASIOCore_Shutdown();
    EXPECT_EQ(pASIOCoreThread, nullptr);

    ASSERT_TRUE(peer->Write("later"));
    EXPECT_TRUE(peer->NothingArrives(50ms));
    EXPECT_TRUE(connection->log->Data().empty());

    ASIOCore_Initialize();
    ASSERT_TRUE(connection->log->WaitForData(5));
    const auto data = connection->log->Data();
    EXPECT_EQ(std::string(data.begin(), data.end()), "later");

    client->Disconnect();
}

TEST(ASIOCore, ADisconnectFromAnotherThreadReachesThePeerWhenTheThreadIsStoppedInsideAHandler)
{
    // The order of a shutdown: every connection closed from the owner's thread, then the ASIO
    // thread stopped, here while it is still inside another handler. The peer must see the end
    // of the stream without the thread running again.
    ConnectedClient pair;
    ASSERT_TRUE(pair.Connected());

    // A handler that keeps the thread until the context is stopped.
    std::promise<void> entered;
    asio::post(sASIOCoreIOService, [&entered] {
        entered.set_value();
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (!sASIOCoreIOService.stopped() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    });
    ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);

    const long withTheSocket = OpenDescriptors();
    pair.client->Disconnect();
    EXPECT_EQ(pair.connection->log->Summary(), "state1 state2 connected state0 disconnected");
    ASIOCore_Shutdown();
    ASSERT_EQ(pASIOCoreThread, nullptr);

    // The bound only keeps a failing run from hanging.
    EXPECT_TRUE(pair.peer->WaitForClose(2s));
    // And the descriptor is given back before the shutdown returns, not when the thread runs
    // again (the plugin's next enable).
    EXPECT_EQ(OpenDescriptors(), withTheSocket - 1);

    ASIOCore_Initialize();
}

namespace
{
// Voluntary context switches of the ASIO thread so far (each wake-up from a sleep or a wait is
// one), or -1 when it cannot be read.
long AsioThreadWakeUps()
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string comm = ReadFile((task.path() / "comm").string());
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm != "xelt-io")
            continue;
        std::istringstream status(ReadFile((task.path() / "status").string()));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}
} // namespace

TEST(ASIOCore, WithoutWorkTheThreadSleepsUntilWorkComes)
{
    // Nothing is open and nothing posted: the thread waits for work instead of looking for it
    // again and again (a poll every 50 ms wakes it 20 times a second in a program that is
    // otherwise idle). Its wake-ups are counted over a stretch of half a second.
    ASIOCore_Shutdown();
    ASIOCore_Initialize();
    std::promise<void> settled;
    asio::post(sASIOCoreIOService, [&settled] { settled.set_value(); });
    ASSERT_EQ(settled.get_future().wait_for(kWait), std::future_status::ready);
    std::this_thread::sleep_for(20ms); // back inside its wait
    const long before = AsioThreadWakeUps();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_LE(AsioThreadWakeUps() - before, 1);

    // Work posted meanwhile runs on it at once.
    std::promise<std::thread::id> ran;
    asio::post(sASIOCoreIOService, [&ran] { ran.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> result = ran.get_future();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(result.get(), AsioThreadId());
}
