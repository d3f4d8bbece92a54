#include "NetTestSupport.h"

#include "ASIOCore.h"
#include "Log.h"
#include "TCPClient.h"

#include <asio/post.hpp>
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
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

namespace
{
// Voluntary context switches of the thread named `name` in this process (each wake-up from a
// sleep or a wait is one), or -1 when there is no such thread.
long WakeUps(const std::string &name)
{
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::string comm = ReadFile((task.path() / "comm").string());
        while (!comm.empty() && comm.back() == '\n')
            comm.pop_back();
        if (comm != name)
            continue;
        std::istringstream status(ReadFile((task.path() / "status").string()));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
    }
    return -1;
}
} // namespace

TEST(ASIOCore, WithoutSocketWorkTheThreadSleepsUntilWorkComes)
{
    // No socket is open: the thread waits for work instead of looking again every 50 ms (20
    // wake-ups a second in a program that is otherwise idle). Counted after the thread has
    // settled; a few stray wake-ups of a busy machine are allowed, polling gives about 20.
    std::this_thread::sleep_for(300ms);
    const long before = WakeUps("xelt-io");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(1s);
    EXPECT_LE(WakeUps("xelt-io") - before, 4);

    // Work posted meanwhile runs on it at once.
    std::promise<std::thread::id> ran;
    asio::post(sASIOCoreIOService, [&ran] { ran.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> result = ran.get_future();
    ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(result.get(), AsioThreadId());
}
