// Radio voice at a pilot's own sound card whose crystal runs fast or slow, on PulseAudio: a
// busy frequency, transmissions half a second apart, so that the output never sleeps and the
// card's drift piles up. It is taken up where nobody hears it: every transmission heard whole,
// without a break of 8 ms or more, and at the delay the first was heard at, within 20 ms.
//
// The card is a pipe sink drained at its pace (PipeLoudspeaker), its microphone a pipe source fed
// at the same pace. A plain player, a process of its own (GStreamer's command-line player: a tone
// made as fast as its card takes it, its sink as far ahead as the engine's), plays all along to a
// card of its own at the same pace: where it broke too, or its card ran dry, the machine was starved
// during the run, and a run the engine did not come through whole is skipped with what both played
// rather than failed. So is one where this process (the engine and the controller's voice service)
// stalled for 50 ms or more within each transmission that broke, and nothing else failed.
//
// XELT_DRIFT_PPM sets the cards (by commas), XELT_DRIFT_SECONDS how long the frequency stays busy:
// unless set, cards 500 ppm slow and fast for 50 s, whose drift (25 ms) goes beyond the 20 ms the
// delay may move; XELT_DRIFT_PPM=-300,-150,150,300 XELT_DRIFT_SECONDS=360 for six minutes of the
// cards a pilot has (run the program itself: CTest stops a test at 300 s). Only a slow card whose
// drift has gone beyond what the output holds ahead of its device (80 ms: four and a half minutes
// at 300 ppm) shows whether what was taken up is counted once, where voice is placed as well as
// where it is written: XELT_DRIFT_PPM=-1500 XELT_DRIFT_SECONDS=100 gets there in two minutes.
// How long a stall of the engine's process a card comes through (a busy machine's): run
// bench/voice/stall_threads on the test's process with --keep card-reader, which stalls everything
// but the cards.
#include "DeviceTestSupport.h"
#include "GstElements.h"
#include "Log.h"
#include "PipeLoudspeaker.h"
#include "ToneContinuity.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

using namespace devicetest;

namespace
{
constexpr double kWholeHz = 1031.0;
constexpr double kPlainHz = 700.0;
// The plain player's tone this long below half its level (or a hole in it): the machine was
// starved.
constexpr double kPlainBreakMs = 4.0;
// A stall of this process this long may cost sound whatever the output does, so a transmission it
// fell in tells nothing of how the output follows its card: the server keeps room for two of the
// sink's writes in what it holds and asks for one more once it has room, so at its lowest the
// stream holds 50 ms ahead of what plays, and runs dry in a stall longer than that
// (bench/voice/stall_threads: 20-40 ms stalls never cost a piece, 2 in 28 of 50-60 ms did, every one
// of 70 ms or more).
constexpr double kStalledMs = double((GstElements::DEVICE_BUFFER - 3 * GstElements::DEVICE_PERIOD) / GST_MSECOND);
constexpr Ms kTransmission{4000};
constexpr Ms kApart{500};
// What Opus's onset and end take off a tone's length at half its level.
constexpr double kOpusEdgesMs = 6.2;
constexpr double kDelayWithinMs = 20.0;
// The card's pace as measured over the busy frequency may lie this far from the one asked (its
// thread wakes every 2 ms, so that what it has played at either end is known to that), over the
// span measured; further, the test did not make the card it meant to.
constexpr Ms kPaceWithin{3};
// Where the frequency's delay started: the median of the first transmissions' (each is heard up to
// a tick of the voice engine's later or sooner than the one before: its 20 ms tick runs a little
// slower than the clock).
constexpr size_t kStartTransmissions = 5;

std::vector<double> cardsToTest()
{
    std::vector<double> cards;
    if (const char *list = std::getenv("XELT_DRIFT_PPM"))
    {
        std::stringstream items(list);
        std::string item;
        while (std::getline(items, item, ','))
            if (!item.empty())
                cards.push_back(std::atof(item.c_str()));
    }
    if (cards.empty())
        cards = {-500.0, 500.0};
    return cards;
}

Ms busyFor()
{
    const char *seconds = std::getenv("XELT_DRIFT_SECONDS");
    return Ms(seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) * 1000L : 50000L);
}

class DriftingCard : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override
    {
        if (!SoundServer::installed(ServerKind::PulseAudio))
            GTEST_SKIP() << "PulseAudio is not installed (scripts/setup installs it)";
        m_server = std::make_unique<SoundServer>(ServerKind::PulseAudio);
        m_server->useForThisProcess();
        m_logPath = m_server->folder() + "/engine.log";
        sLog->SetLogPath(m_logPath);
        ASSERT_TRUE(m_server->start()) << "harness: " << m_server->lastError();
        m_card = std::make_unique<PipeLoudspeaker>(m_server->fifoPath("headset"), 2, 48000, GetParam(),
                                                   busyFor() + Ms(30000));
        ASSERT_TRUE(m_card->ready()) << "harness: " << m_card->error();
        ASSERT_TRUE(m_server->loadPipeSink("headset")) << "harness: " << m_server->lastError();
        m_plainCard = std::make_unique<PipeLoudspeaker>(m_server->fifoPath("plain"), 1, 48000, GetParam(),
                                                        busyFor() + Ms(30000));
        ASSERT_TRUE(m_plainCard->ready()) << "harness: " << m_plainCard->error();
        ASSERT_TRUE(m_server->loadPipeSink("plain", 1, 48000)) << "harness: " << m_server->lastError();
        ASSERT_TRUE(m_server->loadPipeSource("mic")) << "harness: " << m_server->lastError();
        m_mic = std::make_unique<PipeMicrophone>(m_server->fifoPath("mic"), 1, 48000, GetParam());
        m_mic->setTone(kMicHz, kMicAmplitude);
    }
    void TearDown() override
    {
        m_mic.reset();
        sLog->SetLogPath("/dev/null");
        m_server.reset();
        m_card.reset();
        m_plainCard.reset();
    }
    std::string engineLog() const { return fileText(m_logPath); }

    std::unique_ptr<SoundServer> m_server;
    std::string m_logPath;
    std::unique_ptr<PipeLoudspeaker> m_card;
    std::unique_ptr<PipeLoudspeaker> m_plainCard;
    std::unique_ptr<PipeMicrophone> m_mic;
};

TEST_P(DriftingCard, ABusyFrequencyIsHeardWholeAtTheDelayItStartedWith)
{
    PilotOptions options;
    // No radio effects: a click at each end and noise under the voice would be heard as the tone's
    // edges; what the output does to the voice is the same either way.
    options.effects = false;
    // A pipe sink of PulseAudio writes nothing while no stream plays to it, unlike a card's, which
    // the server keeps playing: the output does not sleep (a busy frequency keeps it awake anyway).
    options.suspendWhenIdle = false;
    Subprocess::Options plainOptions;
    plainOptions.environment = {"PULSE_SERVER=" + m_server->address()};
    plainOptions.stderrFile = m_server->folder() + "/plain-player.log";
    Subprocess plain({"gst-launch-1.0", "-q", "audiotestsrc", "freq=" + std::to_string(int(kPlainHz)), "volume=0.2", "!",
                      "audio/x-raw,format=S16LE,rate=48000,channels=1", "!", "pulsesink", "device=plain",
                      "buffer-time=" + std::to_string(GstElements::DEVICE_BUFFER / GST_USECOND),
                      "latency-time=" + std::to_string(GstElements::DEVICE_PERIOD / GST_USECOND)},
                     plainOptions);
    ASSERT_TRUE(plain.started()) << "harness: the plain player does not play";
    const StallWatch stalls;
    Pilot pilot(options);
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    std::this_thread::sleep_for(Ms(1500));
    const double level = 0.3 * pilot.playedLevel(kCallAmplitude);

    std::vector<Call> calls;
    const auto busyUntil = Clock::now() + busyFor();
    // The card's pace is measured while the output plays to it (an idle pipe sink feeds it nothing).
    const size_t first = pilot.startCall(Pilot::kFirstRadio, kTransmission, kWholeHz, kCallAmplitude);
    std::this_thread::sleep_for(Ms(1000));
    const PipeLoudspeaker::Played before = m_card->played();
    const PipeLoudspeaker::Played plainBefore = m_plainCard->played();
    calls.push_back(pilot.finishCall(first));
    while (Clock::now() < busyUntil)
    {
        std::this_thread::sleep_for(kApart);
        calls.push_back(pilot.call(Pilot::kFirstRadio, kTransmission, kWholeHz, kCallAmplitude));
    }
    std::this_thread::sleep_for(Ms(300));
    const PipeLoudspeaker::Played after = m_card->played();
    const PipeLoudspeaker::Played plainAfter = m_plainCard->played();
    // The pilot answers.
    pilot.press();
    const auto pressed = Clock::now();
    std::this_thread::sleep_for(Ms(2000));
    pilot.release();
    std::this_thread::sleep_for(Ms(800));

    const double pace = after.ppmSince(before, m_card->rate());
    ASSERT_NEAR(pace, GetParam(), 1e6 * std::chrono::duration<double>(kPaceWithin).count() /
                                      std::chrono::duration<double>(after.at - before.at).count())
        << "harness: the card does not play at the pace asked";

    // Each transmission is looked for about when the first was heard after it was said (the card's
    // buffer and the output's own: half a second and more), the next one not yet.
    const Continuity opening =
        continuityOf(m_card->pieces(calls.front().start(), calls.front().end() + Ms(1500)), kWholeHz, level, m_card->rate());
    ASSERT_GE(opening.heardMs, 0.0) << "the first transmission was never heard";
    const auto heardAfter = std::chrono::duration_cast<Ms>(opening.onset - calls.front().start());
    std::vector<Continuity> heard;
    for (const Call &call : calls)
        heard.push_back(continuityOf(
            m_card->pieces(call.start() + heardAfter - kApart / 2, call.end() + heardAfter + kApart / 2), kWholeHz, level,
            m_card->rate()));
    auto delayOf = [&](size_t i) {
        return heard[i].heardMs < 0.0 ? -1.0 : std::chrono::duration<double, std::milli>(heard[i].onset - calls[i].start()).count();
    };
    std::vector<double> startDelays;
    for (size_t i = 0; i < std::min(kStartTransmissions, calls.size()); ++i)
        startDelays.push_back(delayOf(i));
    std::nth_element(startDelays.begin(), startDelays.begin() + long(startDelays.size() / 2), startDelays.end());
    const double startDelay = startDelays[startDelays.size() / 2];
    std::vector<std::string> broken;
    // Broken transmissions in which this process stalled for kStalledMs or more, and the shortest
    // such stall among them.
    size_t brokenInStalls = 0;
    double brokenStalledMs = 1e9;
    double lowest = 1e9, highest = -1e9;
    std::string delays;
    for (size_t i = 0; i < calls.size(); ++i)
    {
        const Call &call = calls[i];
        const Continuity &got = heard[i];
        const double delay = delayOf(i);
        const double stalled = stalls.longestWithin(call.start(), call.end() + heardAfter + kApart / 2);
        lowest = std::min(lowest, delay);
        highest = std::max(highest, delay);
        const std::string what = "transmission " + std::to_string(i + 1) + " of " + std::to_string(calls.size()) +
                                 " (" + std::to_string(std::chrono::duration_cast<Ms>(call.start() - calls.front().start()).count() / 1000) +
                                 " s in): " + got.describe() + ", heard " + std::to_string(int(delay)) +
                                 " ms after it was said, this process stalled for up to " +
                                 std::to_string(int(std::lround(stalled))) + " ms meanwhile";
        if (!got.whole(double(kTransmission.count()) - kOpusEdgesMs) || delay < 0.0 ||
            std::fabs(delay - startDelay) > kDelayWithinMs)
        {
            broken.push_back(what);
            if (stalled >= kStalledMs)
            {
                ++brokenInStalls;
                brokenStalledMs = std::min(brokenStalledMs, stalled);
            }
        }
        if (i == 0 || i + 1 == calls.size() || !got.whole(double(kTransmission.count()) - kOpusEdgesMs))
            std::cout << GetParam() << " ppm, " << what << std::endl;
        delays += std::to_string(int(std::lround(delay))) + " ";
    }
    int sentWith = 0, sent = 0;
    pilot.forEachSent(pressed + Ms(300), [&](const SentFrame &frame) {
        if (frame.at > pressed + Ms(2000))
            return;
        ++sent;
        sentWith += frame.amplitudeAt(kMicHz) >= kSentToneLevel ? 1 : 0;
    });
    const uint64_t starved = after.starved - before.starved;
    const uint64_t plainStarved = plainAfter.starved - plainBefore.starved;
    std::cout << GetParam() << " ppm (measured " << pace << "): " << calls.size() << " transmissions heard, at first "
              << startDelay << " ms after they were said, then " << lowest
              << " to " << highest << " ms after they were said (" << delays << "); the card played " << starved
              << " frames of silence for want of sound (the plain player's " << plainStarved
              << "); the pilot's transmission: " << sentWith << " of " << sent << " frames with his tone" << std::endl;
    std::string takenUp;
    {
        std::stringstream lines(engineLog());
        std::string line;
        while (std::getline(lines, line))
            if (line.find("follows its device") != std::string::npos || line.find("takes up") != std::string::npos ||
                line.find("underflow") != std::string::npos)
                takenUp += withoutLevel(line) + "\n";
    }
    const Continuity plainAll =
        continuityThroughout(m_plainCard->pieces(calls.front().start() + heardAfter - kApart / 2,
                                                 calls.back().end() + heardAfter + kApart / 2),
                             kPlainHz, 1000.0, m_plainCard->rate());
    std::cout << GetParam() << " ppm, the plain player over the busy frequency: " << plainAll.describe() << std::endl;
    const bool plainBroke = plainStarved > 0 || plainAll.holes > 0 || plainAll.longestLowMs >= kPlainBreakMs;
    // Every break fell within a stall of this process, and nothing else failed.
    const bool stallsBroke =
        !broken.empty() && brokenInStalls == broken.size() && starved == 0 && sent >= 80 && sentWith == sent;
    if ((plainBroke && (!broken.empty() || starved > 0 || sent < 80 || sentWith != sent)) || stallsBroke)
    {
        std::string all;
        for (const std::string &what : broken)
            all += what + "; ";
        if (!plainBroke)
            GTEST_SKIP() << "the machine was starved: this process stalled for " << brokenStalledMs
                         << " ms or more within each transmission that broke; " << all;
        GTEST_SKIP() << "the machine was starved: the plain player broke too (" << plainAll.describe()
                     << ", its card dry for " << plainStarved << " frames); the engine's card dry for " << starved
                     << " frames; " << all;
    }
    EXPECT_TRUE(broken.empty()) << [&] {
        std::string all;
        for (const std::string &what : broken)
            all += what + "\n";
        return all + "the output after its device:\n" + takenUp;
    }();
    EXPECT_EQ(starved, 0u) << "the card ran dry";
    EXPECT_GE(sent, 80) << "the pilot's transmission was not sent";
    EXPECT_EQ(sentWith, sent) << "the pilot's transmission lost his voice";
}

std::string cardName(const ::testing::TestParamInfo<double> &info)
{
    const int ppm = int(std::lround(info.param));
    return std::string(ppm < 0 ? "Slow" : "Fast") + std::to_string(std::abs(ppm)) + "ppmPulseAudio";
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Servers, DriftingCard, ::testing::ValuesIn(cardsToTest()), cardName);
