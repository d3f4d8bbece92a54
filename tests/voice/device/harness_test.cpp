// The harness itself, on both servers: what the fault tests read as a fault must not be the
// harness's. The server's processes go with the test however it ends; with no fault, a
// controller is heard and the microphone's tone reaches the voice service at every watch, and the
// process's use stays flat. (The first-call tests check an output that never sleeps themselves;
// the restart and late-server tests check a new engine on the server that came back.)
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

#include "DeviceTestSupport.h"

using namespace devicetest;

class Harness : public DeviceTest
{
};

TEST_P(Harness, ServerProcessesEndWithTheTest)
{
    // A test process that starts a server and crashes: the server's processes end with it.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        close(report[0]);
        SoundServer server(GetParam());
        if (server.start())
        {
            std::string pids;
            for (pid_t pid : server.serverPids())
                pids += std::to_string(pid) + " ";
            pids += "\n";
            (void)!write(report[1], pids.data(), pids.size());
        }
        abort();
    }
    close(report[1]);
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(report[0], buffer, sizeof(buffer))) > 0)
        text.append(buffer, size_t(n));
    close(report[0]);
    waitpid(child, nullptr, 0);
    std::vector<pid_t> pids;
    std::stringstream words(text);
    long pid = 0;
    while (words >> pid)
        pids.push_back(pid_t(pid));
    ASSERT_FALSE(pids.empty()) << "the crashing test's server did not come up";
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    for (pid_t p : pids)
    {
        while (kill(p, 0) == 0 && Clock::now() < deadline)
            std::this_thread::sleep_for(Ms(20));
        EXPECT_NE(kill(p, 0), 0) << "server process " << p << " outlived the test that started it";
    }
}

TEST_P(Harness, VoiceKeptWhileNothingFails)
{
    // As the restart test watches the returns, without a restart: the controller is heard and the
    // microphone transmits at every watch, and the process's use stays flat.
    startServer();
    plugInHeadset();
    SinkRecorder &headset = *m_headset;
    ASSERT_TRUE(headset.start());
    Pilot pilot;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected());
    pilot.startCall(Pilot::kSecondRadio, std::chrono::seconds(20), kCallHz, kCallAmplitude);
    pilot.press();
    ProcessUse first;
    for (int round = 1; round <= 3; ++round)
    {
        headset.stop();
        std::this_thread::sleep_for(Ms(1000));
        ASSERT_TRUE(headset.start());
        const auto since = Clock::now();
        const Return back = watchReturn(pilot, headset, since, Ms(2500));
        std::cout << kindName(GetParam()) << ", round " << round << ": " << back.describe() << std::endl;
        EXPECT_TRUE(back.within(Ms(500))) << "round " << round << ": " << back.describe();
        std::this_thread::sleep_until(since + Ms(2500));
        if (round == 1)
            first = ProcessUse::now();
    }
    const ProcessUse last = ProcessUse::settledSince(first);
    std::cout << kindName(GetParam()) << ": " << first.describe() << " -> " << last.describe() << std::endl;
    EXPECT_TRUE(last.flatSince(first)) << first.describe() << " -> " << last.describe();
    pilot.release();
}

XELT_ON_BOTH_SERVERS(Harness);

// What the stall watch reads as a stall of this process is one: stopped whole for 80 ms (by a
// child that stops it and lets it go again), it sees a stall that long then, and not in a span
// after it.
TEST(StallWatchTest, SeesTheProcessStopped)
{
    const StallWatch watch;
    std::this_thread::sleep_for(Ms(50));
    const auto before = Clock::now();
    const pid_t self = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        kill(self, SIGSTOP);
        timespec stopped{0, 80000000};
        nanosleep(&stopped, nullptr);
        kill(self, SIGCONT);
        _exit(0);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
    {
    }
    std::this_thread::sleep_for(Ms(100));
    const auto after = Clock::now();
    const double stalled = watch.longestWithin(before, after);
    EXPECT_GE(stalled, 70.0);
    EXPECT_LT(stalled, 1000.0);
    EXPECT_EQ(watch.longestWithin(after + Ms(1), after + Ms(1000)), 0.0) << "a stall seen after the span asked";
}

// A line of the engine's log keeps its time and text without its level.
TEST(WithoutLevelTest, DropsOnlyTheLevel)
{
    const std::pair<std::string, std::string> cases[] = {
        {"2026-12-18 05:11:35 [DBG] Voice: moved [a] by 3 ms", "2026-12-18 05:11:35 Voice: moved [a] by 3 ms"},
        {"no level here", "no level here"},
        {"a [bracket never closed", "a [bracket never closed"},
    };
    for (const auto &[line, expected] : cases)
        EXPECT_EQ(withoutLevel(line), expected) << line;
}
