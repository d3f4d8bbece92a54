// What a speaker slot holds of a sender that came faster than it can be played: a burst of
// datagrams, or the end of a transmission held up by the network (or by the sound device) and
// released at once. Neither is heard later than it came, nor in front of the next speaker on the
// radio, with an output that sleeps between transmissions and with one that never does, on both
// paths.
#include "PlayoutSupport.h"

#include <iostream>
#include <memory>

using namespace enginetest;

namespace
{
enum class Path
{
    Ts2,
    Network,
};

struct Case
{
    Path path;
    bool sleeps; // the output sleeps between transmissions
};

std::string caseName(const ::testing::TestParamInfo<Case> &info)
{
    return std::string(info.param.path == Path::Ts2 ? "Ts2" : "Network") +
           (info.param.sleeps ? "Sleeping" : "Awake");
}

constexpr double kEncodedAmplitude = 4000.0;
const double kHeardLevel = playedLevel(kEncodedAmplitude);
constexpr double kFirstHz = 600.0;
constexpr double kNextHz = 1000.0;
constexpr uint32_t kFirstSender = 0x0A01;
constexpr uint32_t kNextSender = 0x0C03;

class SlotBacklog : public PlayoutTest, public ::testing::WithParamInterface<Case>
{
protected:
    void SetUp() override
    {
        options.suspendWhenIdle = GetParam().sleeps;
        startPlayout();
    }

    // The k-th datagram of a sender's transmission (100 ms of its tone), made now: datagrams are
    // made in the order the server sends them.
    std::function<void()> datagram(uint32_t sender, double hz, int k, bool last)
    {
        const size_t samples = kFramesPerDatagram * kFrameSamples;
        std::vector<int16_t> pcm = audiotest::tone(hz, kEncodedAmplitude, samples, size_t(k) * samples);
        if (GetParam().path == Path::Ts2)
        {
            Bytes packet = ts2.voicePacket(sender, pcm);
            return [this, packet] { ts2.sendRaw(packet); };
        }
        std::unique_ptr<OpusSender> &encoder = m_encoders[sender];
        if (!encoder)
            encoder = std::make_unique<OpusSender>();
        std::vector<uint8_t> bytes =
            xelt.radioRXDatagram(encoder->encode(pcm), last, {FakeVoice::RxEntry{kNetworkRadio, -50.0, 0.0, 0.0}},
                                 "S" + std::to_string(sender));
        return [this, bytes] { xelt.sendRaw(bytes); };
    }

    // A transmission of the next speaker, pressing at a time: one second of its tone.
    void nextSpeakerPresses(int64_t atMs, uint32_t sender = kNextSender)
    {
        for (int k = 0; k < 10; ++k)
            schedule(atMs + k * kDatagramMs, datagram(sender, kNextHz, k, k == 9));
    }

    // Loud 20 ms windows of a tone from one time to another.
    int loudWindows(double hz, int64_t fromMs, int64_t toMs) const
    {
        int count = 0;
        for (int64_t ms = fromMs; ms + 20 <= std::min(toMs, nowMs()); ms += 20)
            count += windowedAmplitudeAt(at(ms), 20 * kSamplesPerMs, hz) > 0.3 * kHeardLevel ? 1 : 0;
        return count;
    }

    // The output slept during the 10 ms step before a time.
    bool sleptBefore(int64_t ms) const { return pausedSteps.at(size_t(ms / kStepMs - 1)); }

private:
    std::map<uint32_t, std::unique_ptr<OpusSender>> m_encoders;
};
} // namespace

TEST_P(SlotBacklog, ABurstNeitherDelaysNorSilencesTheNextSpeaker)
{
    // 200 datagrams (20 s of voice) in 0.2 s: a flood, or a stalled network released at once.
    const int64_t burst = nowMs() + 100;
    const int kBurst = 200;
    for (int k = 0; k < kBurst; ++k)
        schedule(burst + k, datagram(kFirstSender, kFirstHz, k, k + 1 == kBurst));
    const int64_t burstEnd = burst + kBurst;
    // Another speaker on the same radio three seconds later, once a sleeping output has slept.
    const int64_t press = burst + 3000;
    nextSpeakerPresses(press);
    advanceTo(press + 1500);

    const int lateWindows = loudWindows(kFirstHz, burstEnd + 500, nowMs());
    const auto [nextFrom, nextEnd] = soundingBetween(kNextHz, kHeardLevel, press, nowMs());
    std::cout << "burst: " << loudWindows(kFirstHz, burst, burstEnd + 500) << " windows of it heard within 0.5 s, "
              << lateWindows << " later; the next speaker heard "
              << (nextFrom < 0 ? std::string("not at all") : std::to_string(nextFrom - press) + " ms after his press")
              << std::endl;
    EXPECT_EQ(lateWindows, 0) << "20 ms windows of the burst heard more than 0.5 s after it";
    ASSERT_GE(nextFrom, 0) << "the next speaker is heard";
    EXPECT_LE(nextFrom - press, 500) << "the next speaker is heard within 0.5 s of his press";
    EXPECT_GE(nextEnd - nextFrom, 900) << "the whole of the next transmission is heard";
    if (GetParam().sleeps)
    {
        EXPECT_TRUE(sleptBefore(press)) << "the output slept between the burst and the next speaker";
    }
    RecordProperty("next_speaker_delay_ms", int(nextFrom - press));
}

TEST_P(SlotBacklog, AHeldUpTransmissionEndIsHeardWhenItComesAndNotAtTheNextWake)
{
    struct HeldUp
    {
        const char *name;
        int datagrams;     // of the first speaker, 100 ms apart
        int heldFrom;      // the network holds these up and releases them with the last
        int64_t stallMs;   // the sound device takes nothing this long from the first on
    };
    const HeldUp cases[] = {{"held up by the network", 30, 12, 0}, {"held up by the sound device", 3, 3, 1500}};
    uint32_t senders = 0;
    for (const HeldUp &c : cases)
    {
        SCOPED_TRACE(c.name);
        // Senders of their own: each transmission starts its codecs afresh on both sides.
        const uint32_t first = kFirstSender + ++senders, next = kNextSender + senders;
        const int64_t from = nowMs() + 100;
        const int64_t released = from + (c.datagrams - 1) * kDatagramMs;
        for (int k = 0; k < c.datagrams; ++k)
            schedule(k < c.heldFrom ? from + k * kDatagramMs : released,
                     datagram(first, kFirstHz, k, k + 1 == c.datagrams));
        int64_t heardFrom = released;
        if (c.stallMs > 0)
        {
            advanceTo(from + kStepMs);
            stallOutput(c.stallMs);
            heardFrom = nowMs();
        }
        // The next speaker on the radio three seconds later, once a sleeping output has slept.
        const int64_t press = heardFrom + 3000;
        nextSpeakerPresses(press, next);
        advanceTo(press + 1500);

        const int whenItCame = loudWindows(kFirstHz, heardFrom, heardFrom + 500);
        const int atTheWake = loudWindows(kFirstHz, press, nowMs());
        const auto [nextFrom, nextEnd] = soundingBetween(kNextHz, kHeardLevel, press, nowMs());
        std::cout << c.name << ": " << whenItCame << " windows of its end heard when it came, "
                  << loudWindows(kFirstHz, heardFrom + 500, press) << " later, " << atTheWake
                  << " in front of the next speaker, who is heard " << nextFrom - press << " ms after his press"
                  << std::endl;
        EXPECT_GE(whenItCame, 5) << "20 ms windows of what was held up heard within 0.5 s of its release";
        EXPECT_EQ(atTheWake, 0) << "20 ms windows of the first speaker heard with the next";
        EXPECT_GE(nextFrom, 0) << "the next speaker is heard";
        EXPECT_LE(nextFrom - press, 250) << "the next speaker starts with nothing queued ahead of him";
        if (GetParam().sleeps)
        {
            EXPECT_TRUE(sleptBefore(press)) << "the output slept between the transmissions";
        }
        advanceTo(nowMs() + 500);
    }
}

INSTANTIATE_TEST_SUITE_P(Backlogs, SlotBacklog,
                         ::testing::Values(Case{Path::Ts2, true}, Case{Path::Ts2, false}, Case{Path::Network, true},
                                           Case{Path::Network, false}),
                         caseName);
