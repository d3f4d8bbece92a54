// What a listener hears of voice said through the engine's own clients and passed on by the fake
// servers: every transmission as it was said, each of two speakers at once at its own level, and
// nothing of one transmission at the start of the next.
#include "PlayoutSupport.h"

#include <iostream>
#include <sstream>

using namespace enginetest;

namespace
{
// Captured level of the voice; the capture chain doubles it before it is encoded.
constexpr double kSpokenAmplitude = 2000.0;
const double kHeardLevel = playedLevel(2.0 * kSpokenAmplitude);
constexpr uint32_t kSenderA = 0x0A01;
constexpr uint32_t kSenderC = 0x0C03;
constexpr double kSpeakerAHz = 600.0;
constexpr double kSpeakerCHz = 400.0;
constexpr int64_t kPauseMs = 900;

std::vector<int16_t> toneOf(double hz, size_t frames, size_t phase = 0)
{
    return audiotest::tone(hz, kSpokenAmplitude, frames * kFrameSamples, phase);
}

// One packet's worth (100 ms, the k-th) of a tone at the level the engine's client encodes voice
// at, for a client of the test's own.
std::vector<int16_t> encodedTone(double hz, size_t k)
{
    const size_t samples = kFramesPerDatagram * kFrameSamples;
    return audiotest::tone(hz, 2.0 * kSpokenAmplitude, samples, k * samples);
}

// Mean power of what is left of a stretch once the tones are taken out, 20 ms at a time (each
// tone a whole number of cycles in 20 ms, so that the tones are apart from each other there and
// a slow change of their levels is no rest).
double restAfterTones(const int16_t *samples, size_t count, std::initializer_list<double> tones)
{
    const size_t window = kFrameSamples;
    double rest = 0.0;
    size_t windows = 0;
    for (size_t from = 0; from + window <= count; from += window, ++windows)
    {
        double energy = 0.0;
        for (size_t i = 0; i < window; ++i)
            energy += double(samples[from + i]) * samples[from + i];
        for (double hz : tones)
        {
            double s = 0.0, c = 0.0;
            for (size_t i = 0; i < window; ++i)
            {
                double phase = 2.0 * M_PI * hz * double(i) / 8000.0;
                s += samples[from + i] * std::sin(phase);
                c += samples[from + i] * std::cos(phase);
            }
            energy -= 2.0 * (s * s + c * c) / double(window);
        }
        rest += std::max(energy, 0.0) / double(window);
    }
    return windows > 0 ? rest / double(windows) : 0.0;
}

// A stretch of played audio measured against the tone it should be.
struct ToneMeasure
{
    double level = 0.0;       // amplitude of the tone
    double residualDb = 0.0;  // everything else, against the tone's power
    double pitchHz = 0.0;     // from the zero crossings
    int clipped = 0;          // samples at full scale
};

ToneMeasure measure(const int16_t *samples, size_t count, double hz)
{
    ToneMeasure m;
    m.level = windowedAmplitudeAt(samples, count, hz);
    double meanSquare = std::pow(rmsOf(samples, count), 2.0);
    double tonePower = m.level * m.level / 2.0;
    m.residualDb = 10.0 * std::log10(std::max(meanSquare - tonePower, 1e-3) / std::max(tonePower, 1e-3));
    int crossings = 0;
    for (size_t i = 1; i < count; ++i)
    {
        crossings += (samples[i - 1] < 0) != (samples[i] < 0) ? 1 : 0;
        m.clipped += std::abs(int(samples[i])) >= 32767 ? 1 : 0;
    }
    m.pitchHz = count > 1 ? crossings / 2.0 / (double(count) / 8000.0) : 0.0;
    return m;
}

class HeardAsSaid : public PlayoutTest
{
protected:
    void SetUp() override { startPlayout(); }

    // Joins a TeamSpeak 2 channel (on the second radio) and waits until the server confirmed it
    // to the client.
    void joinChannel(const std::string &name)
    {
        voice->setTS2(kTs2Radio, "127.0.0.1", name);
        uint32_t made = ts2.controlPacketsMade();
        protocolTick();
        // The client acknowledges a control packet before it reads it, under the engine's lock:
        // once every one made is acknowledged, the next locked call comes after the change.
        ASSERT_TRUE(waitUntil([&] {
            return ts2.controlPacketsMade() > made &&
                   ts2.datagramsStartingWith({0xF1, 0xBE}).size() >= ts2.controlPacketsMade();
        }));
    }

    size_t ts2Sent() { return ts2.datagramsStartingWith(kTs2VoiceHeader).size(); }
    size_t networkSent()
    {
        xelt.poll();
        return xelt.receivedOfType(kRadioTX).size();
    }

    // Passes TeamSpeak 2 packets on from the sender 100 ms apart from a time; returns the time
    // after the last.
    int64_t relayTs2(const std::vector<Bytes> &packets, int64_t fromMs, uint32_t sender = kSenderA)
    {
        for (size_t k = 0; k < packets.size(); ++k)
            scheduleTs2(fromMs + int64_t(k) * kDatagramMs, packets[k], sender);
        return fromMs + int64_t(packets.size()) * kDatagramMs;
    }
    // The same for what the voice service received, sent on from "BAW42".
    int64_t relayNetwork(const std::vector<FakeVoice::ClientDatagram> &datagrams, int64_t fromMs)
    {
        for (size_t k = 0; k < datagrams.size(); ++k)
        {
            bool last = false;
            std::vector<std::vector<uint8_t>> frames = opusFramesOf(datagrams[k], &last);
            scheduleNetwork(fromMs + int64_t(k) * kDatagramMs, frames, last, "BAW42");
        }
        return fromMs + int64_t(datagrams.size()) * kDatagramMs;
    }
};

TEST_F(HeardAsSaid, EveryOneOfEightShortTeamSpeak2TransmissionsSoundsAsSaid)
{
    voice->setTXRadio(kTs2Radio);
    // Eight transmissions of about 1.2 s of a 600 Hz tone, each released at another point of a
    // packet, so that the release leaves from none to four frames unsent.
    const size_t extraFrames[] = {3, 1, 4, 2, 3, 0, 4, 2};
    std::vector<std::vector<Bytes>> transmissions;
    size_t phase = 0;
    for (size_t extra : extraFrames)
    {
        size_t frames = 60 + extra;
        size_t before = ts2Sent();
        speak(toneOf(600.0, frames, phase));
        phase += frames * kFrameSamples;
        transmissions.push_back(ts2VoiceFrom(before, frames / 5));
        ASSERT_EQ(transmissions.back().size(), frames / 5);
    }

    // Passed on to a listener as said: 100 ms apart, pauses of 0.9 s.
    std::vector<std::pair<int64_t, int64_t>> said;
    int64_t next = nowMs() + 100;
    for (const std::vector<Bytes> &packets : transmissions)
    {
        int64_t end = relayTs2(packets, next);
        said.emplace_back(next, end);
        next = end + kPauseMs;
    }
    playOut();

    int spoiled = 0;
    std::ostringstream report;
    for (size_t t = 0; t < said.size(); ++t)
    {
        auto [first, end] = soundingBetween(600.0, kHeardLevel, said[t].first, said[t].second + 600);
        ToneMeasure m;
        if (first >= 0 && end - first > 400)
            m = measure(at(first + 100), samplesBetween(first + 100, end - 100), 600.0);
        bool asSaid = first >= 0 && std::abs(decibels(m.level / kHeardLevel)) <= 2.0 && m.residualDb <= -20.0 &&
                      std::abs(m.pitchHz - 600.0) <= 10.0 && m.clipped == 0;
        spoiled += asSaid ? 0 : 1;
        report << "\n  #" << t << ": level " << m.level << " (" << kHeardLevel << " said), rest " << m.residualDb
               << " dB, pitch " << m.pitchHz << " Hz, clipped " << m.clipped << (asSaid ? "" : "  SPOILED");
    }
    std::cout << "eight short transmissions:" << report.str() << std::endl;
    EXPECT_EQ(spoiled, 0) << report.str();
    RecordProperty("spoiled_transmissions", spoiled);
}

TEST_F(HeardAsSaid, TwoTeamSpeak2SpeakersAtOnceAreEachHeardAtTheirOwnLevel)
{
    // A alone for two seconds, A and C together for two, then C alone for two; C's packets 50 ms
    // after A's, each speaker encoded by a client of its own.
    const int64_t from = nowMs() + 100;
    for (size_t k = 0; k < 40; ++k)
        schedule(from + int64_t(k) * kDatagramMs,
                 [this, k] { ts2.sendVoice(kSenderA, encodedTone(kSpeakerAHz, k)); });
    for (size_t k = 0; k < 40; ++k)
        schedule(from + 2050 + int64_t(k) * kDatagramMs,
                 [this, k] { ts2.sendVoice(kSenderC, encodedTone(kSpeakerCHz, k)); });
    playOut();

    // Each stretch away from where either speaker starts or stops.
    struct Stretch
    {
        double a = 0.0, c = 0.0; // the speakers' levels
        double restDb = 0.0;     // what is neither, against the level heard alone
    };
    auto stretch = [&](int64_t fromMs) {
        const int16_t *samples = at(fromMs);
        const size_t count = samplesBetween(fromMs, fromMs + 1300);
        Stretch st;
        st.a = windowedAmplitudeAt(samples, count, kSpeakerAHz);
        st.c = windowedAmplitudeAt(samples, count, kSpeakerCHz);
        st.restDb = 10.0 * std::log10(std::max(restAfterTones(samples, count, {kSpeakerAHz, kSpeakerCHz}), 1e-3) /
                                      (kHeardLevel * kHeardLevel / 2.0));
        return st;
    };
    const Stretch aAlone = stretch(from + 500);
    const Stretch both = stretch(from + 2600);
    const Stretch cAlone = stretch(from + 4600);
    std::cout << "A alone " << aAlone.a << " (rest " << aAlone.restDb << " dB); together A " << both.a << ", C "
              << both.c << " (rest " << both.restDb << " dB); C alone " << cAlone.c << " (rest " << cAlone.restDb
              << " dB)" << std::endl;

    EXPECT_NEAR(decibels(aAlone.a / kHeardLevel), 0.0, 2.0);
    EXPECT_NEAR(decibels(cAlone.c / kHeardLevel), 0.0, 2.0);
    EXPECT_NEAR(decibels(both.a / aAlone.a), 0.0, 2.0) << "A beside C";
    EXPECT_NEAR(decibels(both.c / cAlone.c), 0.0, 2.0) << "C beside A";
    EXPECT_LE(both.restDb, std::max(aAlone.restDb, cAlone.restDb) + 6.0)
        << "what is neither tone, against one speaker alone's";
}

// How a transmission of a 400 Hz tone ends before the next one, of 1200 Hz, starts.
constexpr double kFirstHz = 400.0;
constexpr double kSecondHz = 1200.0;
enum class Ending
{
    Ts2Released,
    Ts2ChannelChanged,
    NetworkReleased,
    NetworkTunedAway,
};

class NothingOfTheLastTransmission : public HeardAsSaid, public ::testing::WithParamInterface<Ending>
{
};

TEST_P(NothingOfTheLastTransmission, IsHeardAtTheStartOfTheNext)
{
    const Ending ending = GetParam();
    const bool ts2Path = ending == Ending::Ts2Released || ending == Ending::Ts2ChannelChanged;
    // 52 frames of the first tone: ten packets, and two frames collected when it ends.
    const std::vector<int16_t> first = toneOf(kFirstHz, 52);
    const std::vector<int16_t> second = toneOf(kSecondHz, 30);

    // What the listener gets of the first transmission, and of the second.
    std::vector<Bytes> ts2First, ts2Second;
    std::vector<FakeVoice::ClientDatagram> networkFirst, networkSecond;
    if (ts2Path)
    {
        voice->setTXRadio(kTs2Radio);
        joinChannel("EDDF_TWR");
    }
    else
    {
        voice->setTXRadio(kNetworkRadio);
        voice->setFrequency(kNetworkRadio, 122800);
    }
    size_t ts2Before = ts2Sent();
    size_t networkBefore = networkSent();
    switch (ending)
    {
    case Ending::Ts2Released:
        speak(first);
        ts2First = ts2VoiceFrom(ts2Before, 10);
        ts2Before = ts2Sent();
        speak(second);
        ts2Second = ts2VoiceFrom(ts2Before, 6);
        break;
    case Ending::Ts2ChannelChanged:
        // The station's channel changes while the key is held; the pilot goes on at the other pitch
        // on the new channel, whose listeners hear only what is said there.
        keyboard->press(kPttKey);
        ticks(1);
        captureSamples(first);
        ts2First = ts2VoiceFrom(ts2Before, 10);
        joinChannel("EGLL_APP");
        ts2Before = ts2Sent();
        captureSamples(std::vector<int16_t>(second.begin(), second.end() - long(kFrameSamples)));
        keyboard->release();
        ticks(1);
        captureSamples(std::vector<int16_t>(second.end() - long(kFrameSamples), second.end()));
        ts2Second = ts2VoiceFrom(ts2Before, 6);
        break;
    case Ending::NetworkReleased:
        speak(first);
        networkFirst = networkVoiceFrom(networkBefore, 11);
        networkBefore = networkSent();
        speak(second);
        networkSecond = networkVoiceFrom(networkBefore, 6);
        break;
    case Ending::NetworkTunedAway:
        keyboard->press(kPttKey);
        ticks(1);
        captureSamples(first);
        voice->setFrequency(kNetworkRadio, 118500);
        captureSamples(std::vector<int16_t>(3 * kFrameSamples, 0));
        keyboard->release();
        ticks(1);
        captureSamples(std::vector<int16_t>(3 * kFrameSamples, 0));
        networkFirst = networkVoiceFrom(networkBefore, 11);
        voice->setFrequency(kNetworkRadio, 122800);
        networkBefore = networkSent();
        speak(second);
        networkSecond = networkVoiceFrom(networkBefore, 6);
        break;
    }

    // Both passed on to a listener as said; a listener on a new channel hears only the second.
    int64_t firstStart = nowMs() + 100;
    int64_t secondStart = firstStart;
    if (ts2Path)
    {
        if (ending == Ending::Ts2Released)
            secondStart = relayTs2(ts2First, firstStart) + kPauseMs;
        relayTs2(ts2Second, secondStart);
    }
    else
    {
        secondStart = relayNetwork(networkFirst, firstStart) + kPauseMs;
        relayNetwork(networkSecond, secondStart);
    }
    playOut();

    auto [secondFrom, secondEnd] = soundingBetween(kSecondHz, kHeardLevel, secondStart, nowMs());
    ASSERT_GE(secondFrom, 0) << "the second transmission is heard";
    std::vector<double> old = levelsAt(kFirstHz, secondStart, secondEnd);
    double worst = old.empty() ? 0.0 : *std::max_element(old.begin(), old.end());
    std::cout << "the first tone in the second transmission: at most " << worst << " (" << 100.0 * worst / kHeardLevel
              << " % of its level)" << std::endl;
    EXPECT_LE(worst, 0.05 * kHeardLevel);
    if (secondStart != firstStart)
    {
        auto [firstFrom, firstEnd] = soundingBetween(kFirstHz, kHeardLevel, firstStart, secondStart);
        EXPECT_GE(firstEnd - firstFrom, 900) << "the first transmission is heard";
    }
}

std::string endingName(const ::testing::TestParamInfo<Ending> &info)
{
    switch (info.param)
    {
    case Ending::Ts2Released:
        return "Ts2Released";
    case Ending::Ts2ChannelChanged:
        return "Ts2ChannelChanged";
    case Ending::NetworkReleased:
        return "NetworkReleased";
    case Ending::NetworkTunedAway:
        return "NetworkTunedAway";
    }
    return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Endings, NothingOfTheLastTransmission,
                         ::testing::Values(Ending::Ts2Released, Ending::Ts2ChannelChanged, Ending::NetworkReleased,
                                           Ending::NetworkTunedAway),
                         endingName);
} // namespace
