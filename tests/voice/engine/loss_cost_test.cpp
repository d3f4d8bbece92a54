// What a lost datagram costs a listener, through the whole engine: one speaker holds a tone for
// eight seconds over a path that loses some of his datagrams (and, on a busy evening's path,
// repeats, jitters and holds back others), and the time in which he is not heard is set against
// the datagrams that never came (or came after a later one, and so too late). A lost datagram
// costs at most its own 100 ms on average, on the TeamSpeak 2 path and the network's, without the
// delay growing; and the speaker keeps his level across the losses.
#include "PlayoutSupport.h"

#include <iostream>
#include <sstream>

using namespace enginetest;

namespace
{
constexpr double kEncodedAmplitude = 4000.0;
constexpr double kToneHz = 450.0;
constexpr int kDatagrams = 80; // eight seconds
constexpr int kRuns = 8;
constexpr int kLevelRuns = 10;
// The speaker is heard in a 10 ms stretch where his tone is within 20 dB of his level: under it,
// that stretch is (near) silence.
constexpr double kHeardShare = 0.1;

FakeVoice::LinkImpairments fivePercentLoss()
{
    FakeVoice::LinkImpairments loss;
    loss.lossPercent = 5;
    return loss;
}

// What was heard of the held tone.
struct Held
{
    int missing = 0;             // datagrams that never came, or came after a later one
    int64_t unheardMs = 0;       // of the eight seconds he said, the time he was not heard
    int64_t delayGrowthMs = 0;   // played length, first sound to last, beyond the length said
    double medianLevel = 0.0;    // of the tone in 20 ms windows every 10 ms, first sound to last
    std::string missingAt;       // when the missing datagrams were said
};

class LossCost : public PlayoutTest
{
protected:
    void SetUp() override { startPlayout(); }

    // The speaker's tone (a new speaker each time) over a path from a seed, on the TeamSpeak 2
    // path or the network's.
    Held hold(bool ts2Path, const FakeVoice::LinkImpairments &impairments, uint32_t seed)
    {
        FakeVoice::ImpairedLink link(impairments, seed);
        const int64_t from = nowMs() + 100;
        const size_t samples = kFramesPerDatagram * kFrameSamples;
        const uint32_t sender = 0x0E00 + ++m_senders;
        OpusSender encoder;
        std::vector<int64_t> firstArrival(kDatagrams, -1);
        for (int k = 0; k < kDatagrams; ++k)
        {
            const std::vector<int16_t> pcm = audiotest::tone(kToneHz, kEncodedAmplitude, samples, size_t(k) * samples);
            std::function<void()> send;
            if (ts2Path)
            {
                Bytes packet = ts2.voicePacket(sender, pcm);
                send = [this, packet] { ts2.sendRaw(packet); };
            }
            else
            {
                std::vector<uint8_t> datagram =
                    xelt.radioRXDatagram(encoder.encode(pcm), k + 1 == kDatagrams,
                                         {FakeVoice::RxEntry{kNetworkRadio, -50.0, 0.0, 0.0}}, "HLD" + std::to_string(sender));
                send = [this, datagram] { xelt.sendRaw(datagram); };
            }
            for (int64_t arrival : link.arrivals(from + k * kDatagramMs))
            {
                int64_t &first = firstArrival[size_t(k)];
                first = first < 0 ? arrival : std::min(first, arrival);
                schedule(arrival, send);
            }
        }
        playOut(1000);

        Held h;
        std::ostringstream missingAt;
        for (int k = 0; k < kDatagrams; ++k)
        {
            const int64_t arrival = firstArrival[size_t(k)];
            bool overtaken = false;
            for (int later = k + 1; later < kDatagrams && arrival >= 0; ++later)
                overtaken = overtaken || (firstArrival[size_t(later)] >= 0 && firstArrival[size_t(later)] < arrival);
            if (arrival < 0 || overtaken)
            {
                ++h.missing;
                missingAt << ' ' << k * kDatagramMs;
            }
        }
        h.missingAt = missingAt.str();
        const double level = playedLevel(kEncodedAmplitude);
        int64_t heard = 0;
        for (int64_t ms = from; ms + kStepMs <= nowMs(); ms += kStepMs)
            heard += windowedAmplitudeAt(at(ms), kStepMs * kSamplesPerMs, kToneHz) >= kHeardShare * level ? kStepMs : 0;
        h.unheardMs = kDatagrams * kDatagramMs - heard;
        const auto [first, end] = soundingBetween(kToneHz, level, from, nowMs());
        if (first >= 0)
        {
            h.delayGrowthMs = (end - first) - kDatagrams * kDatagramMs;
            std::vector<double> levels = levelsAt(kToneHz, first - 5, end - 5);
            std::sort(levels.begin(), levels.end());
            h.medianLevel = levels.empty() ? 0.0 : levels[levels.size() / 2];
        }
        advanceTo(nowMs() + 500);
        return h;
    }

    static double levelDb(const Held &h) { return decibels(h.medianLevel / playedLevel(kEncodedAmplitude)); }

    static std::string describe(const Held &h)
    {
        std::ostringstream text;
        text << h.missing << " datagrams missing (at" << h.missingAt << " ms), " << h.unheardMs << " ms not heard, delay growth "
             << h.delayGrowthMs << " ms, median level " << h.medianLevel << " (" << levelDb(h) << " dB)";
        return text.str();
    }

    // The runs of one path over one kind of path: the time not heard per missing datagram, on
    // average; the delay never grows.
    void costsAtMostItsOwnTime(bool ts2Path, const FakeVoice::LinkImpairments &impairments, uint32_t seedBase,
                               const char *name)
    {
        int missing = 0;
        int64_t unheard = 0;
        std::ostringstream report;
        for (int run = 0; run < kRuns; ++run)
        {
            const Held h = hold(ts2Path, impairments, seedBase + uint32_t(run));
            missing += h.missing;
            unheard += h.unheardMs;
            report << "\n  run " << run << ": " << describe(h);
            // The lost time is filled, never more: the delay does not grow with the losses. A
            // sender who sends nothing for 300 ms (two datagrams lost in a row) has ended, and his
            // next datagram starts again behind a new playout margin (80 ms); jitter moves the
            // first and the last sound by up to its range.
            EXPECT_LE(h.delayGrowthMs, 100) << name << ", run " << run;
        }
        const double perDatagram = missing > 0 ? double(unheard) / missing : 0.0;
        std::cout << name << ": " << perDatagram << " ms not heard per missing datagram (" << unheard << " ms for "
                  << missing << ")" << report.str() << std::endl;
        ASSERT_GT(missing, 10) << name;
        EXPECT_LE(perDatagram, double(kDatagramMs)) << name << report.str();
        RecordProperty(std::string(name) + "_unheard_ms_per_missing_datagram", int(std::lround(perDatagram)));
    }

private:
    uint32_t m_senders = 0;
};
} // namespace

TEST_F(LossCost, ALostTeamSpeak2DatagramCostsAtMostItsOwnTime)
{
    costsAtMostItsOwnTime(true, fivePercentLoss(), 100, "TeamSpeak 2, 5 % lost");
    costsAtMostItsOwnTime(true, eveningMix(), 200, "TeamSpeak 2, an evening's mix");
}

TEST_F(LossCost, ALostNetworkDatagramCostsAtMostItsOwnTime)
{
    costsAtMostItsOwnTime(false, fivePercentLoss(), 300, "network, 5 % lost");
    costsAtMostItsOwnTime(false, eveningMix(), 400, "network, an evening's mix");
}

TEST_F(LossCost, AHeldToneKeepsItsLevelAcrossLossesOnAnEveningsTeamSpeak2Path)
{
    int under = 0;
    std::ostringstream report;
    for (int run = 0; run < kLevelRuns; ++run)
    {
        const Held h = hold(true, eveningMix(), 1 + uint32_t(run));
        const bool kept = std::abs(levelDb(h)) <= 2.0;
        under += kept ? 0 : 1;
        report << "\n  run " << run << ": " << describe(h) << (kept ? "" : "  NOT KEPT");
    }
    std::cout << "a held tone over an evening's TeamSpeak 2 path:" << report.str() << std::endl;
    EXPECT_EQ(under, 0) << "runs whose median level is more than 2 dB off the stated " << playedLevel(kEncodedAmplitude)
                        << report.str();
    RecordProperty("runs_off_level", under);
}
