#include "NetTestSupport.h"

#include "ASIOCore.h"
#include "Log.h"
#include "TCPClient.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <future>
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

TEST(ASIOCore, ShutdownWithPendingSocketWorkEndsAndARestartResumesIt)
{
    RawListener listener;
    auto connection = std::make_shared<RecordingConnection>();
    auto client = std::make_shared<TCPClient>(connection);
    connection->m_client = client;
    client->ConnectTo("127.0.0.1", listener.Port());
    auto peer = listener.Accept();
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(connection->log->WaitForKind("connected"));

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
    connection->m_client.reset();
}
