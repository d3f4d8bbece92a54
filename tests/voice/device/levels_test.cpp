// Levels at the devices: a tone is played at the level the receive chain gives it (on every
// channel of the device, whichever server plays it), a microphone's tone reaches the voice service
// at the level the capture gives it (a stereo microphone with the same signal on both channels and a
// mono one alike), and seven speakers at once on both radios never clip while one alone keeps
// his level.
#include "DeviceTestSupport.h"

using namespace devicetest;

namespace
{
// Levels agree within this.
constexpr double kLevelDb = 1.0;

// The mean amplitude of a tone over the pieces of a span, per channel of the device.
std::vector<double> toneLevels(const SinkRecorder &recorder, Clock::time_point from, Clock::time_point to, double hz)
{
    std::vector<double> sums(size_t(recorder.channelCount()), 0.0);
    int count = 0;
    for (const Piece &piece : recorder.pieces(from, to))
    {
        for (size_t c = 0; c < piece.channels.size(); ++c)
            sums[c] += amplitudeAt(piece.channels[c].data(), piece.channels[c].size(), hz, recorder.rate());
        ++count;
    }
    for (double &sum : sums)
        sum = count > 0 ? sum / count : 0.0;
    return sums;
}

std::string describeLevels(const std::vector<double> &levels, double expected)
{
    std::string text;
    for (size_t c = 0; c < levels.size(); ++c)
    {
        char line[96];
        snprintf(line, sizeof(line), "%schannel %zu: %.0f (%+.2f dB)", c > 0 ? ", " : "", c + 1, levels[c],
                 decibels(levels[c] / expected));
        text += line;
    }
    return text;
}

// The middle of a call: a quarter of a second in from either end.
std::pair<Clock::time_point, Clock::time_point> middleHeard(const Call &call, double delayMs)
{
    const auto delay = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(delayMs));
    return {call.start() + delay + Ms(250), call.end() + delay - Ms(250)};
}
} // namespace

class Levels : public DeviceTest
{
protected:
    void SetUp() override
    {
        DeviceTest::SetUp();
        if (IsSkipped())
            return;
        startServer();
        ASSERT_TRUE(server().loadSink("headset"));
    }
};

TEST_P(Levels, PlayedAtTheChainsLevel)
{
    ASSERT_TRUE(server().loadPipeSource("mic"));
    PipeMicrophone mic(server().fifoPath("mic"), 1, 48000);
    SinkRecorder headset(server(), "headset");
    ASSERT_TRUE(headset.start()) << "harness: the headset's monitor records nothing";
    PilotOptions options;
    options.effects = false; // the chain's own level: no band filter, no noise
    options.ts2 = true;
    Pilot pilot(options);
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    std::this_thread::sleep_for(Ms(1000));
    const double expected = pilot.playedLevel(kCallAmplitude);
    std::string figures;
    bool allWithin = true;
    // The network's voice on the first radio, then a TeamSpeak 2 channel's on the second.
    for (int path = 0; path < 2; ++path)
    {
        const Call call = path == 0 ? pilot.call(Pilot::kFirstRadio, Ms(2000), kCallHz, kCallAmplitude)
                                    : pilot.finishCall(pilot.startTs2Call(7, Ms(2000), kCallHz, kCallAmplitude));
        std::this_thread::sleep_for(Ms(1000));
        const Hearing hearing = hear(headset, call, 0.3 * expected);
        ASSERT_GE(hearing.piecesHeard, hearing.pieces - 10) << "harness: the call is not heard whole: " << hearing.describe();
        const auto [from, to] = middleHeard(call, hearing.delayMs);
        const std::vector<double> levels = toneLevels(headset, from, to, kCallHz);
        figures += std::string(path == 0 ? "network voice: " : "TeamSpeak 2: ") + describeLevels(levels, expected) + "\n";
        for (double level : levels)
            allWithin = allWithin && std::fabs(decibels(level / expected)) <= kLevelDb;
    }
    std::cout << kindName(GetParam()) << ", a tone of " << kCallAmplitude << " played at " << expected
              << " by the chain:\n" << figures;
    EXPECT_TRUE(allWithin) << "played levels against the chain's " << expected << ":\n" << figures;
}

TEST_P(Levels, MicrophoneAtItsLevel)
{
    // The pilot's headset microphone, stereo with the same signal on both channels, then a mono one.
    ASSERT_TRUE(server().loadPipeSource("stereo-mic", 2, 48000));
    ASSERT_TRUE(server().loadPipeSource("mono-mic", 1, 48000));
    PipeMicrophone stereo(server().fifoPath("stereo-mic"), 2, 48000);
    PipeMicrophone mono(server().fifoPath("mono-mic"), 1, 48000);
    stereo.setTone(kMicHz, kMicAmplitude);
    mono.setTone(kMicHz, kMicAmplitude);
    PilotOptions options;
    options.input = "stereo-mic";
    Pilot pilot(options);
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    // The capture amplifies by 2.
    const double expected = 2.0 * kMicAmplitude;
    std::string figures;
    bool allWithin = true;
    for (const char *microphone : {"stereo-mic", "mono-mic"})
    {
        if (std::string(microphone) != options.input)
            pilot.voice().setAudioInput(microphone);
        std::this_thread::sleep_for(Ms(1000));
        pilot.press();
        const auto pressed = Clock::now();
        std::this_thread::sleep_for(Ms(2000));
        pilot.release();
        std::this_thread::sleep_for(Ms(300));
        double sum = 0.0;
        int frames = 0;
        // From half a second after the press: the encoder has settled.
        pilot.forEachSent(pressed + Ms(500), [&](const SentFrame &frame) {
            sum += frame.amplitudeAt(kMicHz);
            ++frames;
        });
        ASSERT_GE(frames, 50) << "harness: " << microphone << " transmitted " << frames << " frames";
        const double level = sum / frames;
        char line[128];
        snprintf(line, sizeof(line), "%s: %.0f (%+.2f dB) over %d frames\n", microphone, level,
                 decibels(level / expected), frames);
        figures += line;
        allWithin = allWithin && std::fabs(decibels(level / expected)) <= kLevelDb;
    }
    std::cout << kindName(GetParam()) << ", a microphone's tone of " << kMicAmplitude << " sent at " << expected
              << " by the capture:\n" << figures;
    EXPECT_TRUE(allWithin) << "levels at the voice service against the capture's " << expected << ":\n" << figures;
}

TEST_P(Levels, SevenSpeakersDoNotClip)
{
    SinkRecorder headset(server(), "headset");
    ASSERT_TRUE(headset.start()) << "harness: the headset's monitor records nothing";
    PilotOptions options;
    options.effects = true;
    options.volume = 50;
    options.ts2 = true;
    Pilot pilot(options);
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    std::this_thread::sleep_for(Ms(1000));
    // Each speaker on a frequency of his own within the radio's pass band.
    const double frequencies[7] = {kCallHz, 500.0, 650.0, 800.0, 1150.0, 1300.0, 1450.0};
    const double expected = pilot.playedLevel(kCallAmplitude);

    // One speaker alone.
    const Call alone = pilot.call(Pilot::kFirstRadio, Ms(2000), frequencies[0], kCallAmplitude, "ALONE");
    std::this_thread::sleep_for(Ms(1000));
    const Hearing heardAlone = hear(headset, alone, 0.3 * expected);
    ASSERT_GE(heardAlone.piecesHeard, heardAlone.pieces - 10) << "harness: " << heardAlone.describe();
    const auto [aloneFrom, aloneTo] = middleHeard(alone, heardAlone.delayMs);
    const std::vector<double> aloneLevels = toneLevels(headset, aloneFrom, aloneTo, frequencies[0]);

    // Seven at once: four on the first radio (the network's voice), three on the second (a
    // TeamSpeak 2 channel).
    std::vector<size_t> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(pilot.startCall(Pilot::kFirstRadio, Ms(5500), frequencies[i], kCallAmplitude,
                                        "SPEAKER" + std::to_string(i + 1)));
    for (int i = 4; i < 7; ++i)
        calls.push_back(pilot.startTs2Call(uint32_t(100 + i), Ms(5500), frequencies[i], kCallAmplitude));
    std::vector<Call> said;
    for (size_t call : calls)
        said.push_back(pilot.finishCall(call));
    std::this_thread::sleep_for(Ms(1000));
    const Hearing heardFirst = hear(headset, said[0], 0.1 * expected);
    const auto [from, to] = middleHeard(said[0], std::max(heardFirst.delayMs, 0.0));
    size_t clipped = 0;
    for (const Piece &piece : headset.pieces(said[0].start(), said[0].end() + Ms(1000)))
        clipped += clippedIn(piece);
    std::string together;
    for (int i = 0; i < 7; ++i)
    {
        const std::vector<double> levels = toneLevels(headset, from, to, frequencies[i]);
        char line[64];
        snprintf(line, sizeof(line), "%s%.0f Hz %+.2f dB", i > 0 ? ", " : "", frequencies[i],
                 decibels(levels[0] / aloneLevels[0]));
        together += line;
    }
    std::cout << kindName(GetParam()) << ": one speaker alone: " << describeLevels(aloneLevels, expected)
              << " of the chain's " << expected << "; seven at once: " << clipped
              << " clipped samples, each against his level alone: " << together << std::endl;
    EXPECT_EQ(clipped, 0u) << "seven speakers at once clip at the device; each against his level alone: " << together;
    // Headroom for several must not be taken from one: alone he is heard no quieter than the chain
    // plays him (the band filter of the effects adds a little at his frequency).
    for (double level : aloneLevels)
        EXPECT_GE(decibels(level / expected), -kLevelDb)
            << "one speaker alone: " << describeLevels(aloneLevels, expected) << " of the chain's " << expected;
}

XELT_ON_BOTH_SERVERS(Levels);
