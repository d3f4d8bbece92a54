// Received network voice through the whole engine, in step with the test's clock: the fake voice
// service sends a sender's datagrams when a link with seeded jitter, loss and duplicates delivers
// them, the engine ticks every 20 ms, and the played audio is pulled 10 ms at a time. Holes in the
// speech and the growth of the delay over a transmission are read from the played audio.
#include "PlayoutSupport.h"

#include <iostream>

using namespace enginetest;

namespace
{
constexpr double kToneHz = 1000.0;
// The latest a transmission's first sound may come after its first datagram on a clean link: the
// playout margin (80 ms), what the playback holds ahead of the listener, who finds it caught up
// (140 ms: the sink's two buffers, a buffer at each of the two mixers and one on its way, a piece
// of the voice source), and 10 ms for a first datagram that comes within one of the output's 20 ms
// buffers. Under a sanitizer the pipeline's threads and the test's keep other paces, which moves
// where the first voice lands among the output's buffers by up to a buffer more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int64_t kLatestStartMs = 250;
#else
constexpr int64_t kLatestStartMs = 230;
#endif
// The first transmission after the engine started, on a busy machine: the output's threads are
// still finding their pace, as under a sanitizer (seen at 200-220 ms on two busy cores, before and
// after the playback ran on the system's clock; every later one within 170 ms).
constexpr int64_t kLatestFirstStartMs = 250;
constexpr double kToneAmplitude = 3000.0;

// One transmission: when its first datagram is sent (audio time) and how many it has.
struct Transmission
{
    int64_t startMs;
    int datagrams;
};

// What was heard of one transmission.
struct Heard
{
    int64_t firstSoundMs = -1; // start of the first loud 10 ms
    int64_t startDelayMs = -1; // from the first datagram's sending to the first sound
    int64_t endSoundMs = -1;   // end of the last loud 10 ms
    int holes = 0;             // quiet stretches between them
    int64_t longestHoleMs = 0;
    int64_t delayGrowthMs = 0; // played length beyond the length sent
};

class ReceivePlayout : public PlayoutTest
{
protected:
    void SetUp() override { startPlayout(); }

    // Sends the transmissions over the link and plays until each has ended; what was heard of each.
    std::vector<Heard> run(const std::vector<Transmission> &transmissions, const FakeVoice::LinkImpairments &impair,
                           uint32_t seed)
    {
        FakeVoice::ImpairedLink link(impair, seed);
        for (const Transmission &t : transmissions)
        {
            std::vector<std::vector<std::vector<uint8_t>>> frames = encode(t.datagrams);
            for (int k = 0; k < t.datagrams; ++k)
            {
                // Sealed in the order the service sends them (each with its next nonce); a copy
                // the link makes is the same datagram again, byte for byte.
                std::vector<uint8_t> datagram = xelt.radioRXDatagram(
                    frames[size_t(k)], k + 1 == t.datagrams, {FakeVoice::RxEntry{0, -50.0, 0.0, 0.0}}, "BAW42");
                scheduleOver(link, t.startMs + k * kDatagramMs, [this, datagram] { xelt.sendRaw(datagram); });
            }
        }
        playOut();

        std::vector<Heard> heard;
        for (size_t t = 0; t < transmissions.size(); ++t)
        {
            int64_t until = t + 1 < transmissions.size() ? transmissions[t + 1].startMs : nowMs();
            heard.push_back(listen(transmissions[t], until));
        }
        return heard;
    }

    // Continuous tone over the whole transmission, encoded as a sender's client would.
    static std::vector<std::vector<std::vector<uint8_t>>> encode(int count)
    {
        OpusSender sender;
        std::vector<std::vector<std::vector<uint8_t>>> out;
        for (int k = 0; k < count; ++k)
            out.push_back(sender.encode(audiotest::tone(kToneHz, kToneAmplitude, kFrameSamples * kFramesPerDatagram,
                                                        size_t(k) * kFrameSamples * kFramesPerDatagram)));
        return out;
    }

// The played audio from a transmission's start until a time, in 10 ms windows.
    Heard listen(const Transmission &t, int64_t untilMs)
    {
        const double full = playedLevel(kToneAmplitude);
        std::vector<bool> loud;
        for (int64_t ms = t.startMs; ms + kStepMs <= untilMs; ms += kStepMs)
            loud.push_back(audiotest::amplitudeAt(played.data() + ms * kSamplesPerMs, kStepMs * kSamplesPerMs,
                                                  kToneHz) > 0.3 * full);
        Heard h;
        auto first = std::find(loud.begin(), loud.end(), true);
        if (first == loud.end())
            return h;
        size_t begin = size_t(first - loud.begin());
        size_t end = loud.size() - size_t(std::find(loud.rbegin(), loud.rend(), true) - loud.rbegin());
        h.firstSoundMs = t.startMs + int64_t(begin) * kStepMs;
        h.startDelayMs = h.firstSoundMs - t.startMs;
        h.endSoundMs = t.startMs + int64_t(end) * kStepMs;
        int64_t run = 0;
        for (size_t i = begin; i < end; ++i)
        {
            if (!loud[i])
            {
                if (run == 0)
                    ++h.holes;
                run += kStepMs;
                h.longestHoleMs = std::max(h.longestHoleMs, run);
            }
            else
            {
                run = 0;
            }
        }
        h.delayGrowthMs = (h.endSoundMs - h.firstSoundMs) - t.datagrams * kDatagramMs;
        return h;
    }

    // The largest growth of the delay over a transmission; every transmission must have been heard.
    static int64_t worstGrowth(const std::vector<Heard> &heard)
    {
        int64_t worst = 0;
        for (const Heard &h : heard)
        {
            EXPECT_GE(h.firstSoundMs, 0) << "heard at all";
            worst = std::max(worst, h.delayGrowthMs);
        }
        return worst;
    }

    static std::string describe(const std::vector<Heard> &heard)
    {
        std::string text;
        for (size_t i = 0; i < heard.size(); ++i)
            text += "\n  #" + std::to_string(i) + ": delay at the start " + std::to_string(heard[i].startDelayMs) +
                    " ms, holes " + std::to_string(heard[i].holes) + " (longest " +
                    std::to_string(heard[i].longestHoleMs) + " ms), delay growth " +
                    std::to_string(heard[i].delayGrowthMs) + " ms";
        return text;
    }

};

// Four transmissions of three seconds, each starting at another phase.
std::vector<Transmission> longTransmissions(int64_t fromMs)
{
    std::vector<Transmission> out;
    for (int n = 0; n < 4; ++n)
        out.push_back({fromMs + n * 4000 + 30 * n, 30});
    return out;
}

// Short transmissions spread over the phases of the idle playback, each starting at another
// 10 ms step.
std::vector<Transmission> shortTransmissions(int64_t fromMs)
{
    std::vector<Transmission> out;
    int64_t at = fromMs;
    for (int n = 0; n < 8; ++n)
    {
        out.push_back({at, 8});
        at += 8 * kDatagramMs + 700 + 10 * ((3 * n) % 8);
    }
    return out;
}
} // namespace

TEST_F(ReceivePlayout, OnACleanLinkNoTransmissionHasAHole)
{
    std::vector<Transmission> transmissions = shortTransmissions(nowMs() + 100);
    std::vector<Heard> heard = run(transmissions, {}, 1);
    std::cout << "clean link:" << describe(heard) << std::endl;
    int withHoles = 0;
    for (size_t k = 0; k < heard.size(); ++k)
    {
        const Heard &h = heard[k];
        withHoles += h.holes > 0 ? 1 : 0;
        EXPECT_GE(h.firstSoundMs, 0) << "heard at all";
        // Nothing lost, nothing added: the whole transmission plays at its own length, and it
        // starts within the playout margin and what the output holds.
        EXPECT_LE(std::abs(h.delayGrowthMs), 20);
        EXPECT_LE(h.startDelayMs, k == 0 ? kLatestFirstStartMs : kLatestStartMs) << "transmission " << k;
    }
    EXPECT_EQ(withHoles, 0) << "transmissions with a hole, of " << heard.size() << describe(heard);
    RecordProperty("transmissions_with_holes", withHoles);
}

TEST_F(ReceivePlayout, UnderJitterTheDelayStaysWhereItStarted)
{
    FakeVoice::LinkImpairments jitter;
    jitter.jitterMinMs = 20;
    jitter.jitterMaxMs = 80;
    // Datagrams up to 60 ms later than the first leave the margin 20 ms to spare.
    std::vector<Heard> heard = run(longTransmissions(nowMs() + 100), jitter, 55);
    std::cout << "20-80 ms jitter:" << describe(heard) << std::endl;
    for (const Heard &h : heard)
        EXPECT_EQ(h.holes, 0);
    int64_t worst = worstGrowth(heard);
    EXPECT_LE(worst, 70) << describe(heard);
    RecordProperty("worst_delay_growth_ms", int(worst));
}

TEST_F(ReceivePlayout, AnEveningMixOfLossDuplicatesJitterAndReorderingKeepsTheDelay)
{
    std::vector<Heard> heard = run(longTransmissions(nowMs() + 100), eveningMix(), 2026);
    std::cout << "evening mix:" << describe(heard) << std::endl;
    int64_t worst = worstGrowth(heard);
    EXPECT_LE(worst, 70) << describe(heard);
    RecordProperty("worst_delay_growth_ms", int(worst));
}

TEST_F(ReceivePlayout, BetweenTransmissionsTheOutputPausesAndVoiceStartsItAgainAsPromptly)
{
    // The listener's device is full whenever voice comes, as a device is: on a running output and
    // as it paused, which it holds until it plays again. A sender who wakes it is heard as long
    // after his first datagram as one on an output that never paused, within one of its buffers.
    const std::vector<Transmission> running = shortTransmissions(nowMs() + 100);
    const std::vector<Heard> onRunning = run(running, {}, 3);
    std::cout << "on a running output:" << describe(onRunning) << std::endl;
    int64_t runningStart = 0;
    for (const Heard &h : onRunning)
    {
        ASSERT_GE(h.firstSoundMs, 0) << "harness: a transmission on a running output was not heard";
        runningStart = std::max(runningStart, h.startDelayMs);
    }
    const size_t runningSteps = size_t(running.back().startMs / kStepMs);
    ASSERT_EQ(std::count(pausedSteps.begin() + long(running.front().startMs / kStepMs),
                         pausedSteps.begin() + long(runningSteps), true),
              0)
        << "harness: the output paused between the transmissions meant for a running output";

    // Transmissions 2.5 s apart: a second after each one has played out, nothing is heard and the
    // output pauses.
    auto apart = [](int64_t fromMs) {
        std::vector<Transmission> out;
        for (int n = 0; n < 4; ++n)
            out.push_back({fromMs + n * 2500 + 30 * n, 10});
        return out;
    };
    // jittery: the start includes the first datagram's own delay, so only holes are checked.
    auto check = [&](const std::vector<Transmission> &transmissions, bool jittery, const char *when) {
        FakeVoice::LinkImpairments link;
        if (jittery)
        {
            link.jitterMinMs = 20;
            link.jitterMaxMs = 80;
        }
        std::vector<Heard> heard = run(transmissions, link, 3);
        std::cout << when << ":" << describe(heard) << std::endl;
        for (size_t t = 0; t < heard.size(); ++t)
        {
            const int64_t step = transmissions[t].startMs / kStepMs;
            EXPECT_TRUE(pausedSteps.at(size_t(step - 1))) << when << ": paused before #" << t;
            EXPECT_FALSE(pausedSteps.at(size_t(step + 5 * kDatagramMs / kStepMs))) << when << ": playing #" << t;
            EXPECT_EQ(heard[t].holes, 0) << when;
            EXPECT_LE(std::abs(heard[t].delayGrowthMs), 20) << when;
            if (!jittery)
            {
                EXPECT_GE(heard[t].startDelayMs, 80) << when << ": the playout margin before #" << t;
                EXPECT_LE(heard[t].startDelayMs, runningStart + 20)
                    << when << ": as soon as on a running output (at most " << runningStart << " ms there), #" << t;
            }
        }
    };
    advanceTo(nowMs() + 1500);
    check(apart(nowMs()), false, "paused between transmissions");
    check(apart(nowMs() + 1500), true, "paused between transmissions, 20-80 ms of jitter");

    // A new output device starts the playback over (its streams' times from zero): voice still
    // starts as promptly, and the output pauses again.
    voice->setAudioOutput("another-output");
    advanceTo(nowMs() + 1500);
    check(apart(nowMs()), false, "after the output device changed");
}
