// A network server that floods the pilot with texts: the simulator's frames stay short while the
// burst is taken in, what the plugin holds for the pilot stays bounded, and the memory it took
// comes back once the texts have been shown.

#include "PluginFixture.h"

#include "FakeFsdServer.h"
#include "QuietStderr.h"

#include <ctime>
#include <iostream>
#include <optional>
#include <thread>

namespace plugintest
{
namespace
{
// CPU time of the calling thread: what a frame costs the simulator's main thread, whatever else
// the machine runs meanwhile.
std::chrono::nanoseconds ThreadCpuTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

struct FrameCosts
{
    std::chrono::nanoseconds maxCpu{0};
    std::chrono::nanoseconds maxWall{0};
    size_t frames = 0;
    size_t maxStrings = 0; // strings drawn in one frame, every window
};

class FloodTest : public PluginTest
{
protected:
    // One frame, measured.
    void Frame(FrameCosts &costs)
    {
        const auto wall = std::chrono::steady_clock::now();
        const auto cpu = ThreadCpuTime();
        host.StepFrames(1);
        costs.maxCpu = std::max(costs.maxCpu, ThreadCpuTime() - cpu);
        costs.maxWall = std::max(costs.maxWall, std::chrono::steady_clock::now() - wall);
        costs.maxStrings = std::max(costs.maxStrings, host.LastFrameDrawing().strings.size());
        ++costs.frames;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

TEST_F(FloodTest, ABurstOf300000TextsKeepsEveryFrameShortAndTheMemoryComesBack)
{
    WriteConfig("[General]\nUILinkPort=0\nDisplaySimMessage=1\n");
    FakeFsdServer server;
    Load();
    uitest::UiLinkTestClient client;
    LogIn(server, client);
    uitest::Drainer drain(client);

    // A first few texts, so that what is made once exists before the count.
    FrameCosts warmUp;
    for (int i = 0; i < 50; ++i)
        server.send("#TMWARM" + std::to_string(i) + ":*:warming up");
    server.send("$PISERVER:DLH123:WARM");
    ASSERT_TRUE(server.waitFor("$PODLH123:SERVER:WARM"));
    for (int i = 0; i < 20; ++i)
        Frame(warmUp);
    const size_t heapBefore = HeapInUse();

    // 300,000 broadcast texts, then a ping that tells when the plugin has read them all.
    constexpr int kTexts = 300000;
    constexpr int kChunk = 10000;
    for (int first = 0; first < kTexts; first += kChunk)
    {
        std::string chunk;
        for (int i = first; i < first + kChunk; ++i)
            chunk += "#TMPILOT" + std::to_string(i % 997) + ":*:flood text number " + std::to_string(i) + "\n";
        server.sendRaw(chunk);
    }
    server.send("$PISERVER:DLH123:END");

    FrameCosts burst;
    // Every text is a log line, on standard error too: not kept in the test's output.
    std::optional<QuietStderr> quiet(std::in_place);
    const auto start = std::chrono::steady_clock::now();
    while (server.count("$PODLH123:SERVER:END") == 0 && std::chrono::steady_clock::now() - start < std::chrono::minutes(3))
        Frame(burst);
    ASSERT_EQ(server.count("$PODLH123:SERVER:END"), 1u) << "the burst was not taken in";
    const auto takenIn = std::chrono::steady_clock::now() - start;
    // The alert boxes show for 8 s: frames go on until the last has gone.
    const auto shown = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - shown < std::chrono::seconds(9))
        Frame(burst);
    const size_t heapAfter = HeapInUse();
    quiet.reset();

    std::cout << "burst of " << kTexts << " texts taken in within "
              << std::chrono::duration_cast<std::chrono::milliseconds>(takenIn).count() << " ms; " << burst.frames
              << " frames; longest frame "
              << std::chrono::duration_cast<std::chrono::microseconds>(burst.maxCpu).count() / 1000.0
              << " ms of the main thread's time, "
              << std::chrono::duration_cast<std::chrono::microseconds>(burst.maxWall).count() / 1000.0
              << " ms wall; heap " << heapBefore / 1024 << " KiB before, " << heapAfter / 1024 << " KiB after"
              << std::endl;
    RecordProperty("longest_frame_cpu_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(burst.maxCpu).count()));
    RecordProperty("longest_frame_wall_us",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(burst.maxWall).count()));

    // No frame took more than 50 ms of the main thread's time. (Not under AddressSanitizer, whose
    // allocator now and then recycles its quarantine of freed blocks on the thread that frees: it
    // put single frames at 50-120 ms, none with the quarantine off.)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LE(burst.maxCpu, std::chrono::milliseconds(50));
#endif
    // The texts for the pilot stay bounded: the message window's seven lines and the alert panel's
    // rows (the screen's 1080 pixels below its top, 40 each).
    EXPECT_LE(burst.maxStrings, 7u + (1080u - 50u) / 40u);
    // The memory the burst took has come back.
    EXPECT_LT(heapAfter, heapBefore + 16u * 1024u * 1024u);
    EXPECT_EQ(server.openConnections(), 1u) << "the session stays up";
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}
} // namespace
} // namespace plugintest
