// The sound server fails under the running engine: it restarts (a crash or an update: stopped or
// killed by its process id, a new one on the same socket a second later with the same devices),
// it answers only well after the engine started, or it hangs. The radio is heard and the
// microphone transmits again within 2 s of the server's return with no pick by the pilot, ten
// restarts leave the process's threads, descriptors and memory flat, and while the server hangs a
// device listing or pick never waits on it for more than a second, nor does voice coming in hold
// the engine's tick or lock.
#include <shared_mutex>

#include "DeviceTestSupport.h"

using namespace devicetest;

namespace
{
constexpr Ms kBackWithin{2000};
// How long each return is watched.
constexpr Ms kWatch{2500};
} // namespace

class ServerFaults : public DeviceTest
{
protected:
    // A new engine (the plugin disabled and enabled again) on the server as it is now hears a
    // controller and transmits.
    Return newEngine()
    {
        Pilot fresh;
        fresh.start();
        EXPECT_TRUE(fresh.waitConnected()) << "harness: the new engine never logged in";
        fresh.startCall(Pilot::kSecondRadio, std::chrono::seconds(6), kCallHz, kCallAmplitude);
        fresh.press();
        const Return back = watchReturn(fresh, *m_headset, Clock::now(), Ms(5000));
        fresh.release();
        return back;
    }
};

TEST_P(ServerFaults, BackAfterTenRestarts)
{
    startServer();
    plugInHeadset();
    ASSERT_TRUE(m_headset->start()) << "harness: the headset's monitor records nothing";
    auto engine = std::make_unique<Pilot>();
    Pilot &pilot = *engine;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    // A controller talks on the second radio all along; the pilot holds his key on the first.
    pilot.startCall(Pilot::kSecondRadio, std::chrono::seconds(150), kCallHz, kCallAmplitude);
    pilot.press();
    const Return before = watchReturn(pilot, *m_headset, Clock::now(), Ms(5000));
    ASSERT_TRUE(before.within(Ms(5000))) << "harness: before any fault: " << before.describe();

    ProcessUse afterFirst;
    std::string figures;
    int backs = 0;
    for (int restart = 1; restart <= 10; ++restart)
    {
        const bool killed = restart % 2 == 0;
        ASSERT_TRUE(server().restart(killed, Ms(1000))) << "harness: " << server().lastError();
        const auto returned = Clock::now();
        ASSERT_TRUE(m_headset->start()) << "harness: the headset's monitor records nothing after restart " << restart;
        const Return back = watchReturn(pilot, *m_headset, returned, kWatch);
        figures += "restart " + std::to_string(restart) + (killed ? " (killed)" : " (stopped)") + ": " +
                   back.describe() + " after the return; the server lists " +
                   std::to_string(server().playbacks().size()) + " playback and " +
                   std::to_string(server().captures().size()) + " capture of the pilot\n";
        backs += back.within(kBackWithin) ? 1 : 0;
        if (restart == 1)
            afterFirst = ProcessUse::now();
    }
    const ProcessUse afterTenth = ProcessUse::settledSince(afterFirst);
    std::cout << kindName(GetParam()) << ":\n" << figures << "after the first: " << afterFirst.describe()
              << "; after the tenth: " << afterTenth.describe() << std::endl;
    EXPECT_EQ(backs, 10) << "restarts after which the radio was heard and the microphone transmitted within 2 s:\n"
                        << figures;
    EXPECT_TRUE(afterTenth.flatSince(afterFirst)) << "after the first restart: " << afterFirst.describe()
                                                  << "; after the tenth: " << afterTenth.describe();
    // The plugin disabled and enabled again: the engine goes cleanly and a new one has voice.
    engine.reset();
    const Return renewed = newEngine();
    std::cout << kindName(GetParam()) << ": a new engine after the ten restarts: " << renewed.describe() << std::endl;
    EXPECT_TRUE(renewed.within(Ms(5000))) << "a new engine after the ten restarts: " << renewed.describe();
}

TEST_P(ServerFaults, ServerAnswersLate)
{
    // The engine starts where no server answers yet; the server comes 30 s later.
    plugInHeadset();
    auto engine = std::make_unique<Pilot>();
    Pilot &pilot = *engine;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    pilot.startCall(Pilot::kSecondRadio, std::chrono::seconds(45), kCallHz, kCallAmplitude);
    pilot.press();
    std::this_thread::sleep_until(pilot.startedAt() + std::chrono::seconds(30));
    startServer();
    const auto returned = Clock::now();
    ASSERT_TRUE(m_headset->start()) << "harness: the headset's monitor records nothing";
    const Return back = watchReturn(pilot, *m_headset, returned, kWatch);
    std::cout << kindName(GetParam()) << ": " << back.describe() << " after the server answered" << std::endl;
    EXPECT_TRUE(back.within(kBackWithin)) << back.describe() << " after the server answered";
    // What the engine misses, a new one on the same server finds.
    engine.reset();
    const Return renewed = newEngine();
    EXPECT_TRUE(renewed.within(Ms(5000))) << "harness: a new engine on the server: " << renewed.describe();
}

TEST_P(ServerFaults, HungServerHoldsNoListingOrPick)
{
    startServer();
    plugInHeadset();
    ASSERT_TRUE(server().loadSink("speakers"));
    ASSERT_TRUE(server().loadPipeSource("laptop-mic"));
    Pilot pilot;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    ASSERT_FALSE(pilot.voice().listDevices().empty()) << "harness: no device listed before the hang";
    std::this_thread::sleep_for(Ms(2000));

    // The server hangs for 8 s; meanwhile the pilot's desktop program lists the devices and he
    // picks others, each from a thread of its own as the pilot core does.
    server().hang();
    const auto hungAt = Clock::now();
    std::atomic<double> listing{-1.0}, output{-1.0}, input{-1.0};
    auto timed = [&](std::atomic<double> &took, const std::function<void()> &work) {
        return std::thread([&took, work] {
            const auto start = Clock::now();
            work();
            took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        });
    };
    std::thread lister = timed(listing, [&] { pilot.voice().listDevices(); });
    std::thread outputPick = timed(output, [&] { pilot.voice().setAudioOutput("speakers"); });
    std::thread inputPick = timed(input, [&] { pilot.voice().setAudioInput("laptop-mic"); });
    // The engine's tick and lock are not held up meanwhile.
    int64_t longestHoldNs = 0;
    while (Clock::now() < hungAt + std::chrono::seconds(8))
    {
        longestHoldNs = std::max<int64_t>(longestHoldNs, pilot.voice().audio().lastTickLockHold().count());
        std::this_thread::sleep_for(Ms(5));
    }
    server().resume();
    for (std::thread *thread : {&lister, &outputPick, &inputPick})
        thread->join();
    std::cout << kindName(GetParam()) << ": while the server hung, listing took " << listing << " ms, the output pick "
              << output << " ms, the input pick " << input << " ms; the tick held its lock " << longestHoldNs / 1000000.0
              << " ms at most" << std::endl;
    EXPECT_LE(listing, 1000.0) << "listing the devices waited on the hung server";
    EXPECT_LE(output, 1000.0) << "picking an output waited on the hung server";
    EXPECT_LE(input, 1000.0) << "picking an input waited on the hung server";
    EXPECT_LE(longestHoldNs, 50 * 1000000) << "the tick held its lock while the server hung";
}

TEST_P(ServerFaults, VoiceDuringAHangHoldsNeitherTickNorLock)
{
    startServer();
    plugInHeadset();
    Pilot pilot;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    std::this_thread::sleep_for(Ms(2000));

    // A controller talks throughout; the server hangs for 8 s in the middle of his call. Meanwhile
    // the engine's tick keeps its 20 ms pace and its lock is never held long: a probe thread takes
    // the lock every 5 ms and times how long it waited.
    pilot.startCall(Pilot::kSecondRadio, std::chrono::seconds(14), kCallHz, kCallAmplitude);
    std::this_thread::sleep_for(Ms(2000));
    Audio &audio = pilot.voice().audio();
    std::atomic<bool> probing{true};
    std::atomic<int64_t> longestWaitNs{0};
    std::thread probe([&] {
        while (probing)
        {
            const auto asked = Clock::now();
            {
                std::unique_lock<std::shared_mutex> lock(audio.protocolMutex());
            }
            longestWaitNs = std::max<int64_t>(longestWaitNs, (Clock::now() - asked).count());
            std::this_thread::sleep_for(Ms(5));
        }
    });
    server().hang();
    const auto hungAt = Clock::now();
    const uint64_t receivedBefore = audio.receivedRXBuffers();
    int64_t longestGapNs = 0, longestHoldNs = 0;
    std::chrono::nanoseconds lastStart = audio.lastTickStart();
    auto lastSeen = Clock::now();
    while (Clock::now() < hungAt + std::chrono::seconds(8))
    {
        const std::chrono::nanoseconds start = audio.lastTickStart();
        if (start != lastStart)
        {
            longestGapNs = std::max<int64_t>(longestGapNs, (start - lastStart).count());
            lastStart = start;
            lastSeen = Clock::now();
        }
        // A tick that has not begun yet counts from the last one.
        longestGapNs = std::max<int64_t>(longestGapNs, (Clock::now() - lastSeen).count());
        longestHoldNs = std::max<int64_t>(longestHoldNs, audio.lastTickLockHold().count());
        std::this_thread::sleep_for(Ms(2));
    }
    const uint64_t receivedDuring = audio.receivedRXBuffers() - receivedBefore;
    server().resume();
    probing = false;
    probe.join();
    std::cout << kindName(GetParam()) << ": while the server hung with voice coming in (" << receivedDuring
              << " buffers handed to the radios), the ticks came at most " << longestGapNs / 1e6
              << " ms apart, the tick held the lock " << longestHoldNs / 1e6 << " ms at most, and the lock was waited for "
              << longestWaitNs / 1e6 << " ms at most" << std::endl;
    EXPECT_GT(receivedDuring, 40u) << "harness: no voice reached the radios while the server hung";
    EXPECT_LE(longestGapNs, 85 * 1000000) << "a tick was held up while the server hung";
    EXPECT_LE(longestHoldNs, 12 * 1000000) << "the tick held its lock while the server hung";
    EXPECT_LE(longestWaitNs.load(), 12 * 1000000) << "the engine's lock was held while the server hung";
}

XELT_ON_BOTH_SERVERS(ServerFaults);
