// Radio voice on PipeWire with its graph held at long periods (1024 and 2048 samples, the usual
// cure for crackling) or at 44.1 kHz (a card whose own rate it is), at loudspeakers of 48 kHz
// stereo, 44.1 kHz stereo and 16 kHz mono: each transmission heard whole, without a gap or a cut,
// on either voice path, and the pilot's own transmission sent whole. The server reports its
// stream's time in steps of its period there, which the output must not take for a stream that
// stands or leaps.
//
// A plain player (a platform sink that keeps no step with its stream's clock) plays a tone on a
// loudspeaker of its own all along: where it breaks too (or loses a graph period: kServerDropMs),
// the machine was starved or the server dropped what every stream played then, and the test says
// so instead of judging the engine. So does it where this process (the engine and its peers)
// stalled for a graph period or more within a transmission that broke.
#include "DeviceTestSupport.h"
#include "Log.h"
#include "PlainPlayer.h"
#include "ToneContinuity.h"

#include <fstream>
#include <sstream>

using namespace devicetest;

namespace
{
struct Graph
{
    const char *name;
    int quantum;
    int rate;
};

void PrintTo(const Graph &graph, std::ostream *out)
{
    *out << graph.name;
}

// A frequency whose period divides few lengths of a cut or a gap (1000 Hz would hide every whole
// millisecond), heard apart from the plain player's.
constexpr double kWholeHz = 1031.0;
// TeamSpeak 2's Speex codec keeps a tone's phase only where its period is a whole number of its
// samples (elsewhere it wanders by a tenth of a period and more, and other frequencies come and go):
// 1000 Hz there, whose period hides a cut or a gap of whole milliseconds, which its length shows.
constexpr double kSpeexHz = 1000.0;
constexpr double kPlainHz = 700.0;
constexpr Ms kTransmission{4000};
// What each codec's onset and end take off a tone's length at half its level (the same on every
// graph and loudspeaker: 3993.8 and 3990.0 ms of 4000).
constexpr double kOpusEdgesMs = 6.2;
constexpr double kSpeexEdgesMs = 10.0;
// After a device is picked, before the controller talks.
constexpr Ms kSettle{1500};
// A graph at 44.1 kHz now and then drops a graph period or two (256 samples: 5.8 ms) of every stream
// it resamples to its rate, however far ahead the player keeps (the plain player 200 ms ahead, the
// engine 70 ms or 200 ms, both seen by two recorders of the same monitor): the plain player's tone
// that far below half its level in the same stretch means the server dropped what was played then.
constexpr double kServerDropMs = 4.0;
// A stall of this process (the engine and its peers) within a transmission that broke, as long as
// one of the graph's periods (20 ms where the graph's period is not held): the server takes a
// period at a time out of what the output holds ahead (70 ms, refilled 10 ms at a time), so a
// stall over two of its takes may leave it dry for the next, whatever the output does
// (bench/voice/stall_threads: stalls of 20 to 40 ms cost 20.9 ms once in three runs at 1024
// samples, never at 2048).
double stalledMs(const Graph &graph)
{
    return graph.quantum > 0 ? 1000.0 * graph.quantum / double(graph.rate > 0 ? graph.rate : 48000) : 20.0;
}
bool serverDropped(const Continuity &plain)
{
    return plain.holes > 0 || plain.longestLowMs >= kServerDropMs;
}

struct Loudspeaker
{
    const char *name;
    int channels;
    int rate;
};
constexpr Loudspeaker kLoudspeakers[] = {{"speakers48", 2, 48000}, {"speakers44", 2, 44100}, {"speakers16", 1, 16000}};

class HeldGraph : public ::testing::TestWithParam<Graph>
{
protected:
    void SetUp() override
    {
        if (!SoundServer::installed(ServerKind::PipeWire))
            GTEST_SKIP() << "PipeWire is not installed (scripts/setup installs it)";
        m_server = std::make_unique<SoundServer>(ServerKind::PipeWire,
                                                 SoundServer::Graph{GetParam().quantum, GetParam().rate});
        m_server->useForThisProcess();
        m_logPath = m_server->folder() + "/engine.log";
        sLog->SetLogPath(m_logPath);
        ASSERT_TRUE(m_server->start()) << "harness: " << m_server->lastError();
        for (const Loudspeaker &speaker : kLoudspeakers)
            ASSERT_TRUE(m_server->loadSink(speaker.name, speaker.channels, speaker.rate))
                << "harness: " << m_server->lastError();
        ASSERT_TRUE(m_server->loadSink("plain")) << "harness: " << m_server->lastError();
        ASSERT_TRUE(m_server->loadPipeSource("mic")) << "harness: " << m_server->lastError();
        m_mic = std::make_unique<PipeMicrophone>(m_server->fifoPath("mic"), 1, 48000);
        m_mic->setTone(kMicHz, kMicAmplitude);
    }
    void TearDown() override
    {
        m_mic.reset();
        sLog->SetLogPath("/dev/null");
        m_server.reset();
    }
    std::string engineLog() const { return fileText(m_logPath); }
    // The server's graph as it runs (what the test held it at).
    std::string graphNow() const
    {
        const CommandResult settings = runCommand(
            {"env", "XDG_RUNTIME_DIR=" + m_server->folder() + "/run", "PIPEWIRE_RUNTIME_DIR=" + m_server->folder() + "/run",
             "pw-metadata", "-n", "settings", "0"},
            {}, std::chrono::seconds(5));
        std::string out;
        std::stringstream lines(settings.output);
        std::string line;
        while (std::getline(lines, line))
        {
            for (const char *key : {"'clock.rate'", "'clock.quantum'", "'clock.min-quantum'"})
                if (line.find(key) != std::string::npos)
                    out += line.substr(line.find("key:")) + "; ";
        }
        return out;
    }

    std::unique_ptr<SoundServer> m_server;
    std::string m_logPath;
    std::unique_ptr<PipeMicrophone> m_mic;
};

// Each loudspeaker in turn: a controller on the network's voice, one through the TeamSpeak 2
// channel, and the pilot's own transmission; the plain player all along.
TEST_P(HeldGraph, EachTransmissionIsHeardAndSentWhole)
{
    const std::string graph = graphNow();
    std::cout << GetParam().name << ": the graph: " << graph << std::endl;
    SinkRecorder plainRecording(*m_server, "plain");
    ASSERT_TRUE(plainRecording.start()) << "harness: the plain player's loudspeaker records nothing";
    PlainPlayer plain("plain", kPlainHz);
    ASSERT_TRUE(plain.start()) << "harness: the plain player does not play";

    PilotOptions options;
    options.output = kLoudspeakers[0].name;
    options.ts2 = true;
    // No radio effects: a click at each end and noise under the voice would be heard as the tone's
    // edges; what the output does to the voice is the same either way.
    options.effects = false;
    const StallWatch stalls;
    Pilot pilot(options);
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    const double level = 0.3 * pilot.playedLevel(kCallAmplitude);

    std::vector<std::string> broken, starved;
    int judged = 0;
    for (const Loudspeaker &speaker : kLoudspeakers)
    {
        SinkRecorder recording(*m_server, speaker.name);
        ASSERT_TRUE(recording.start()) << "harness: " << speaker.name << " records nothing";
        if (&speaker != &kLoudspeakers[0])
            pilot.voice().setAudioOutput(speaker.name);
        std::this_thread::sleep_for(kSettle);
        struct Heard
        {
            std::string path;
            Call call;
            double lengthMs; // as heard whole
        };
        std::vector<Heard> calls;
        calls.push_back({"network voice", pilot.call(Pilot::kFirstRadio, kTransmission, kWholeHz, kCallAmplitude),
                         double(kTransmission.count()) - kOpusEdgesMs});
        std::this_thread::sleep_for(Ms(1500));
        // A sender of his own for each: the test's server keeps a sender's encoder from one
        // transmission to the next, which a decoder that starts afresh for each does not follow.
        calls.push_back({"TeamSpeak 2",
                         pilot.finishCall(pilot.startTs2Call(uint32_t(7 + (&speaker - kLoudspeakers)), kTransmission,
                                                             kSpeexHz, kCallAmplitude)),
                         double(kTransmission.count()) - kSpeexEdgesMs});
        std::this_thread::sleep_for(Ms(1500));

        // The pilot's own transmission: the microphone's tone in every frame the service received
        // between its first and its last.
        pilot.press();
        const auto pressed = Clock::now();
        std::this_thread::sleep_for(Ms(2000));
        pilot.release();
        std::this_thread::sleep_for(Ms(800));
        std::vector<bool> frames;
        std::string without;
        pilot.forEachSent(pressed, [&](const SentFrame &frame) {
            const double amplitude = frame.amplitudeAt(kMicHz);
            frames.push_back(amplitude >= kSentToneLevel);
            if (amplitude < kSentToneLevel)
                without += std::to_string(frames.size()) + ": " + std::to_string(amplitude) + "; ";
        });
        const auto firstSent = std::find(frames.begin(), frames.end(), true);
        const auto lastSent = std::find(frames.rbegin(), frames.rend(), true).base();
        const long sentWith = std::count(firstSent, lastSent, true);
        const long sentFrames = firstSent < lastSent ? long(lastSent - firstSent) : 0;

        for (const Heard &heard : calls)
        {
            const std::string what = std::string(speaker.name) + ", " + heard.path;
            const Continuity plainThen = continuityThroughout(
                plainRecording.pieces(heard.call.start(), heard.call.end() + Ms(800)), kPlainHz, 1000.0,
                plainRecording.rate());
            const Continuity got = continuityOf(recording.pieces(heard.call.start(), heard.call.end() + Ms(1200)),
                                                heard.call.hz, level, recording.rate());
            const double stalled = stalls.longestWithin(heard.call.start(), heard.call.end() + Ms(1200));
            std::cout << GetParam().name << ", " << what << ": " << got.describe() << ", heard "
                      << std::chrono::duration<double, std::milli>(got.onset - heard.call.start()).count()
                      << " ms after it was said; the plain player " << plainThen.describe()
                      << "; this process stalled for up to " << stalled << " ms meanwhile" << std::endl;
            if (serverDropped(plainThen))
            {
                starved.push_back(what + " (the plain player: " + plainThen.describe() + ")");
                continue;
            }
            if (!got.whole(heard.lengthMs) && stalled >= stalledMs(GetParam()))
            {
                starved.push_back(what + " (this process stalled for " + std::to_string(stalled) + " ms: " +
                                  got.describe() + ")");
                continue;
            }
            ++judged;
            if (!got.whole(heard.lengthMs))
                broken.push_back(what + ": " + got.describe());
        }
        const Continuity plainWhilePressed = continuityThroughout(
            plainRecording.pieces(pressed, pressed + Ms(2300)), kPlainHz, 1000.0, plainRecording.rate());
        std::cout << GetParam().name << ", " << speaker.name << ", the pilot's transmission: " << sentWith << " of "
                  << sentFrames << " frames with his tone (without: " << without << "); the plain player "
                  << plainWhilePressed.describe() << std::endl;
        if (sentWith != sentFrames && sentFrames >= 80 && serverDropped(plainWhilePressed))
            starved.push_back(std::string(speaker.name) + ", the pilot's transmission (the plain player: " +
                              plainWhilePressed.describe() + ")");
        else if (sentFrames < 80 || sentWith != sentFrames)
            broken.push_back(std::string(speaker.name) + ", the pilot's transmission: " + std::to_string(sentWith) +
                             " of " + std::to_string(sentFrames) + " frames with his tone");
    }
    std::string moves;
    {
        std::stringstream lines(engineLog());
        std::string line;
        while (std::getline(lines, line))
            if (line.find("follows its device") != std::string::npos || line.find("Got underflow") != std::string::npos)
                moves += withoutLevel(line) + "\n";
    }
    EXPECT_TRUE(broken.empty()) << [&] {
        std::string all;
        for (const std::string &what : broken)
            all += what + "\n";
        return all + "the output's moves after its device, and its stream's underflows:\n" + moves;
    }();
    if (!starved.empty() && broken.empty())
    {
        std::string all;
        for (const std::string &what : starved)
            all += what + "; ";
        GTEST_SKIP() << "the machine was starved or the server dropped streams, in " << all << "(" << judged
                     << " transmissions judged whole)";
    }
}

const Graph kGraphs[] = {{"Period1024", 1024, 0}, {"Period2048", 2048, 0}, {"Rate44100", 0, 44100}};

std::string graphName(const ::testing::TestParamInfo<Graph> &info)
{
    return std::string(info.param.name) + "PipeWire";
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Servers, HeldGraph, ::testing::ValuesIn(kGraphs), graphName);
