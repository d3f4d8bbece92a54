// The receive click at the end of a transmission, through the whole engine, with radio effects on
// and the output that sleeps while nothing is to be heard (the engine's default): a listener on
// both radios hears TeamSpeak 2 and network senders in turn, each transmission followed by a quiet
// spell in which the output falls asleep. Every transmission ends with one click as its slot frees,
// the last one too, which nothing follows; the output sleeps only once the click has played.
#include "PlayoutSupport.h"

#include <iostream>
#include <memory>
#include <sstream>

using namespace enginetest;

namespace
{
constexpr int kRuns = 10;
constexpr int kTransmissions = 4;
constexpr int64_t kApartMs = 2300;
constexpr int kDatagrams = 7; // 700 ms each
// After the last transmission of a run nothing comes for this long.
constexpr int64_t kQuietAfterMs = 3000;
constexpr double kEncodedAmplitude = 4000.0;
constexpr double kToneHz = 500.0;
// A 10 ms stretch with this much of its second difference is a click: the clicks are bursts of
// noise, whose second difference is about 2.4 times as strong as themselves, the voice a tone whose
// second difference is a tenth of it.
constexpr double kClickSecondDifference = 4000.0;
// A slot frees 250 ms after its sender's last datagram (10 ms after one marked last); its click
// plays after what its source still holds.
constexpr int64_t kClickWithinMs = 500;

double secondDifferenceRms(const int16_t *samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 2; i < count; ++i)
    {
        const double d = double(samples[i]) - 2.0 * samples[i - 1] + samples[i - 2];
        sum += d * d;
    }
    return count > 2 ? std::sqrt(sum / double(count - 2)) : 0.0;
}

// One transmission as sent: its first datagram's time, its path.
struct Sent
{
    int64_t startMs;
    bool ts2;
};

// What was heard of it until the next one.
struct Heard
{
    int64_t voiceEndMs = -1;
    std::vector<std::pair<int64_t, int64_t>> clicks; // from, to
    int64_t asleepMs = -1;                           // the output's first sleep after the last datagram
};

class ReceiveClick : public PlayoutTest
{
protected:
    void SetUp() override
    {
        options.suspendWhenIdle = true;
        startPlayout(true);
    }

    // A transmission of one sender (a new one each time) from a time: its tone, 100 ms a datagram.
    void transmit(const Sent &t, int index)
    {
        const size_t samples = kFramesPerDatagram * kFrameSamples;
        if (t.ts2)
        {
            const uint32_t sender = 0x0D00 + uint32_t(index);
            for (int k = 0; k < kDatagrams; ++k)
            {
                Bytes packet = ts2.voicePacket(sender, audiotest::tone(kToneHz, kEncodedAmplitude, samples, size_t(k) * samples));
                schedule(t.startMs + k * kDatagramMs, [this, packet] { ts2.sendRaw(packet); });
            }
            return;
        }
        OpusSender encoder;
        const std::string sender = "CLK" + std::to_string(index);
        for (int k = 0; k < kDatagrams; ++k)
            scheduleNetwork(t.startMs + k * kDatagramMs,
                            encoder.encode(audiotest::tone(kToneHz, kEncodedAmplitude, samples, size_t(k) * samples)),
                            k + 1 == kDatagrams, sender);
    }

    Heard listen(const Sent &t, int64_t untilMs) const
    {
        Heard h;
        const double level = playedLevel(kEncodedAmplitude);
        for (int64_t ms = t.startMs; ms + kStepMs <= std::min(untilMs, nowMs()); ms += kStepMs)
        {
            // The click is noise, with some of the tone's frequency in it: the voice is the tone
            // outside the clicks.
            if (secondDifferenceRms(at(ms), kStepMs * kSamplesPerMs) <= kClickSecondDifference)
            {
                if (windowedAmplitudeAt(at(ms), kStepMs * kSamplesPerMs, kToneHz) > 0.3 * level)
                    h.voiceEndMs = ms + kStepMs;
                continue;
            }
            if (!h.clicks.empty() && h.clicks.back().second == ms)
                h.clicks.back().second = ms + kStepMs;
            else
                h.clicks.emplace_back(ms, ms + kStepMs);
        }
        const int64_t lastDatagram = t.startMs + (kDatagrams - 1) * kDatagramMs;
        for (int64_t ms = lastDatagram; ms < std::min(untilMs, nowMs()); ms += kStepMs)
        {
            if (pausedSteps.at(size_t(ms / kStepMs)))
            {
                h.asleepMs = ms;
                break;
            }
        }
        return h;
    }
};
} // namespace

TEST_F(ReceiveClick, EveryTransmissionEndsWithOneClickBeforeTheOutputSleeps)
{
    int wrong = 0, lastWrong = 0;
    std::ostringstream report;
    for (int run = 0; run < kRuns; ++run)
    {
        std::vector<Sent> sent;
        const int64_t from = nowMs() + 100 + 10 * run; // each run at another phase of the output
        for (int n = 0; n < kTransmissions; ++n)
        {
            // The paths in turn, the last one of a run on each path in every other run.
            sent.push_back({from + n * kApartMs, (n + run) % 2 == 1});
            transmit(sent.back(), run * kTransmissions + n);
        }
        advanceTo(sent.back().startMs + kQuietAfterMs);

        for (size_t n = 0; n < sent.size(); ++n)
        {
            const Sent &t = sent[n];
            const int64_t until = n + 1 < sent.size() ? sent[n + 1].startMs : nowMs();
            const Heard h = listen(t, until);
            const int64_t lastDatagram = t.startMs + (kDatagrams - 1) * kDatagramMs;
            const bool oneClick = h.clicks.size() == 1;
            const bool clickInPlace = oneClick && h.voiceEndMs >= 0 && h.clicks[0].first >= h.voiceEndMs - kStepMs &&
                                      h.clicks[0].first <= lastDatagram + kClickWithinMs;
            // The output is asked to sleep a second after the click has gone on its way, and its
            // main loop pauses it soon after: where that comes after the next transmission has
            // woken it (a loaded machine), it did not sleep before the next one. After the last
            // one of a run, which nothing follows for three seconds, it sleeps.
            const bool last = n + 1 == sent.size();
            const bool sleptAfter = oneClick && (h.asleepMs >= 0 ? h.asleepMs >= h.clicks[0].second : !last);
            const bool right = oneClick && clickInPlace && sleptAfter;
            wrong += right ? 0 : 1;
            lastWrong += !right && last ? 1 : 0;
            report << "\n  run " << run << " #" << n << (t.ts2 ? " TeamSpeak 2" : " network    ") << ": voice ends "
                   << h.voiceEndMs - lastDatagram << " ms after the last datagram, " << h.clicks.size() << " click(s)";
            for (const auto &[clickFrom, clickTo] : h.clicks)
                report << " [" << clickFrom - lastDatagram << ", " << clickTo - lastDatagram << ")";
            report << ", asleep from " << (h.asleepMs < 0 ? std::string("never") : std::to_string(h.asleepMs - lastDatagram))
                   << (right ? "" : "  WRONG");
        }
        advanceTo(nowMs() + 200);
    }
    std::cout << "receive clicks (times from each transmission's last datagram):" << report.str() << std::endl;
    EXPECT_EQ(wrong, 0) << "transmissions without exactly one click in place before the output slept, of "
                        << kRuns * kTransmissions << " (" << lastWrong << " of them a run's last)" << report.str();
    RecordProperty("transmissions_wrong", wrong);
    RecordProperty("last_transmissions_wrong", lastWrong);
}
