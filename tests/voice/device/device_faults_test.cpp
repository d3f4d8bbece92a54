// A device the pilot picked drops out and comes back (its sink or source unloaded, the same name
// loaded again 5 s later): the radio is heard and the microphone transmits on it again within
// 2 s, with no pick by the pilot; on a laptop, where the server moves the pilot's streams to the
// speakers and the laptop's microphone meanwhile, they go back to the headset within 2 s. The
// same for a headset of the configuration that is plugged in only after the start: the laptop's
// devices serve until then.
#include "DeviceTestSupport.h"

#include <optional>
#include <sstream>

using namespace devicetest;

namespace
{
constexpr Ms kBackWithin{2000};
constexpr Ms kUnplugged{5000};
// What is counted while a device is out ends this long before the count: voice still on its way
// (in the server's buffers, or late after the server reorganised its graph) is not counted as cut.
constexpr Ms kInFlight{500};
// The laptop's own microphone hears another tone than the headset's.
constexpr double kLaptopMicHz = 800.0;
} // namespace

class DeviceFaults : public DeviceTest
{
protected:
    // A laptop: its speakers and microphone (hearing a tone of its own) are the server's
    // defaults, the speakers recorded.
    void startLaptop()
    {
        ASSERT_TRUE(server().loadSink("speakers"));
        ASSERT_TRUE(server().loadPipeSource("laptop-mic"));
        ASSERT_TRUE(server().pactl({"set-default-sink", "speakers"}).ok);
        ASSERT_TRUE(server().pactl({"set-default-source", "laptop-mic"}).ok);
        m_laptopMic = std::make_unique<PipeMicrophone>(server().fifoPath("laptop-mic"), 1, 48000);
        m_laptopMic->setTone(kLaptopMicHz, kMicAmplitude);
        m_speakers = std::make_unique<SinkRecorder>(server(), "speakers");
        ASSERT_TRUE(m_speakers->start()) << "harness: the speakers' monitor records nothing";
    }
    // The headset and its microphone (hearing its tone); the engine on them, a controller talking
    // on the second radio all along and the pilot's key held on the first; voice checked before
    // any fault.
    void startOnTheHeadset()
    {
        plugInHeadset();
        ASSERT_TRUE(m_headset->start()) << "harness: the headset's monitor records nothing";
        m_pilot = std::make_unique<Pilot>();
        m_pilot->start();
        ASSERT_TRUE(m_pilot->waitConnected()) << "harness: the engine never logged in";
        m_pilot->startCall(Pilot::kSecondRadio, std::chrono::seconds(40), kCallHz, kCallAmplitude);
        m_pilot->press();
        const Return before = watchReturn(*m_pilot, *m_headset, Clock::now(), Ms(5000));
        ASSERT_TRUE(before.within(Ms(5000))) << "harness: before any fault: " << before.describe();
    }
    void TearDown() override
    {
        if (m_pilot)
            m_pilot->release();
        m_pilot.reset();
        m_speakers.reset();
        m_laptopMic.reset();
        DeviceTest::TearDown();
    }

    // How long after a time the server shows the pilot's playback and capture on the devices
    // named (-1: not within the watch).
    double onDevicesAfter(Clock::time_point since, const std::string &sink, const std::string &source, Ms watch)
    {
        const auto deadline = since + watch;
        while (Clock::now() < deadline)
        {
            const auto playbacks = server().playbacks();
            const auto captures = server().captures();
            const bool played = std::any_of(playbacks.begin(), playbacks.end(), [&](auto &s) { return s.device == sink; });
            const bool captured =
                std::any_of(captures.begin(), captures.end(), [&](auto &s) { return s.device == source; });
            if (played && captured)
                return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
            std::this_thread::sleep_for(Ms(50));
        }
        return -1.0;
    }
    std::string streamsNow()
    {
        std::string text = "playing on";
        for (const ServerStream &stream : server().playbacks())
            text += " " + stream.device;
        text += ", capturing from";
        for (const ServerStream &stream : server().captures())
            text += " " + stream.device;
        return text;
    }

    std::unique_ptr<PipeMicrophone> m_laptopMic;
    std::unique_ptr<SinkRecorder> m_speakers;
    std::unique_ptr<Pilot> m_pilot;
};

namespace
{
// Each warning that a device is gone says, in words that read, where the sound server takes it
// meanwhile (whether the engine hears of a device gone before its stream is lost is a race).
void expectGoneWarningsRead(const std::string &log, const std::string &meanwhile)
{
    const std::string marker = "until it is back the sound server ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
        EXPECT_EQ(log.substr(at + marker.size(), meanwhile.size()), meanwhile);
}
} // namespace

TEST_P(DeviceFaults, OnlyHeadsetUnpluggedAndBack)
{
    startServer();
    startOnTheHeadset();
    const auto unplugged = Clock::now();
    ASSERT_TRUE(server().unload("headset")) << "harness: " << server().lastError();
    std::this_thread::sleep_for(kUnplugged);
    // His transmissions go on meanwhile, none of his voice lost. The server may hand the microphone
    // over late and in lumps while it reorganises its graph (PipeWire: a pause of a cycle or two, or
    // cycles of 170 ms for a while), so what arrived is added up, and every half second holds some.
    const auto from = unplugged + Ms(500);
    const auto to = Clock::now();
    const auto said = std::chrono::duration_cast<Ms>(to - from);
    const Ms sent = m_pilot->sentAudio(from, to, kMicHz, kSentToneLevel);
    const auto [windows, of] = m_pilot->sentWindows(from, to - kInFlight, kMicHz, kSentToneLevel, Ms(500));
    ASSERT_TRUE(server().load("headset")) << "harness: " << server().lastError();
    const auto back = Clock::now();
    ASSERT_TRUE(m_headset->start()) << "harness: the headset's monitor records nothing once it is back";
    const Return heard = watchReturn(*m_pilot, *m_headset, back, Ms(2500));
    std::cout << kindName(GetParam()) << ": headset back: " << heard.describe() << "; while it was out "
              << sent.count() << " ms of his voice sent of " << said.count() << " ms said, in " << windows << " of "
              << of << " half seconds; " << streamsNow() << std::endl;
    EXPECT_GE(heard.heardMs, 0.0) << "the radio is not heard on the headset once it is back: " << streamsNow();
    EXPECT_LE(heard.heardMs, double(kBackWithin.count()));
    EXPECT_GE(sent, said - kInFlight) << "transmissions were cut while the headset was out";
    EXPECT_EQ(windows, of) << "transmissions were cut while the headset was out";
    EXPECT_LE(sent, said + kInFlight) << "harness: the microphone runs faster than the clock";
    expectGoneWarningsRead(engineLog(), "plays the radio on another device");
}

TEST_P(DeviceFaults, OnlyMicrophoneUnpluggedAndBack)
{
    startServer();
    startOnTheHeadset();
    const auto unplugged = Clock::now();
    ASSERT_TRUE(server().unload("mic")) << "harness: " << server().lastError();
    std::this_thread::sleep_for(kUnplugged);
    // The radio plays on meanwhile.
    const auto outUntil = Clock::now() - kInFlight;
    const int heardOut = m_headset->toneCount(unplugged + Ms(500), outUntil, kCallHz,
                                              0.3 * m_pilot->playedLevel(kCallAmplitude));
    const int piecesOut = int((outUntil - unplugged - Ms(500)) / Ms(kPieceMs));
    ASSERT_TRUE(server().load("mic")) << "harness: " << server().lastError();
    const auto back = Clock::now();
    const Return sent = watchReturn(*m_pilot, *m_headset, back, Ms(2500));
    std::cout << kindName(GetParam()) << ": microphone back: " << sent.describe() << "; heard " << heardOut << " of "
              << piecesOut << " pieces while it was out; " << streamsNow() << std::endl;
    EXPECT_GE(sent.sentMs, 0.0) << "the microphone does not transmit once it is back: " << streamsNow();
    EXPECT_LE(sent.sentMs, double(kBackWithin.count()));
    EXPECT_GE(heardOut, piecesOut - 20) << "the radio was cut while the microphone was out";
    expectGoneWarningsRead(engineLog(), "takes the voice from another device");
}

TEST_P(DeviceFaults, HeadsetBackBesideTheSpeakers)
{
    // A laptop; the pilot picked his headset.
    startServer();
    ASSERT_NO_FATAL_FAILURE(startLaptop());
    startOnTheHeadset();

    // The headset drops out: the server moves the pilot's streams to the laptop's devices.
    ASSERT_TRUE(server().unload("headset")) << "harness: " << server().lastError();
    ASSERT_TRUE(server().unload("mic")) << "harness: " << server().lastError();
    const double rescued = onDevicesAfter(Clock::now(), "speakers", "laptop-mic", Ms(3000));
    if (rescued < 0.0)
        GTEST_SKIP() << kindName(GetParam()) << " does not move the streams to the laptop's devices: " << streamsNow();
    std::this_thread::sleep_for(kUnplugged);

    ASSERT_TRUE(server().load("headset")) << "harness: " << server().lastError();
    ASSERT_TRUE(server().load("mic")) << "harness: " << server().lastError();
    const auto back = Clock::now();
    ASSERT_TRUE(m_headset->start()) << "harness: the headset's monitor records nothing once it is back";
    const double onHeadset = onDevicesAfter(back, "headset", "mic", Ms(2500));
    const Return heard = watchReturn(*m_pilot, *m_headset, back, Ms(2500));
    const int onSpeakers = m_speakers->toneCount(back + Ms(1000), back + Ms(2500), kCallHz,
                                                 0.3 * m_pilot->playedLevel(kCallAmplitude));
    std::cout << kindName(GetParam()) << ": rescued to the laptop's devices " << rescued << " ms after the headset went; back "
              << "on the headset " << onHeadset << " ms after it returned; " << heard.describe() << " there; "
              << onSpeakers << " of 150 pieces on the speakers from 1 s after; " << streamsNow() << std::endl;
    EXPECT_GE(onHeadset, 0.0) << "the radio and the microphone stay where the server moved them: " << streamsNow();
    EXPECT_TRUE(heard.within(kBackWithin)) << heard.describe() << "; " << streamsNow();
}

TEST_P(DeviceFaults, ConfiguredHeadsetPluggedInAfterTheStart)
{
    // A laptop; the configuration names the headset and its microphone, neither plugged in.
    startServer();
    ASSERT_NO_FATAL_FAILURE(startLaptop());
    m_pilot = std::make_unique<Pilot>();
    m_pilot->start();
    ASSERT_TRUE(m_pilot->waitConnected()) << "harness: the engine never logged in";
    m_pilot->startCall(Pilot::kSecondRadio, std::chrono::seconds(40), kCallHz, kCallAmplitude);
    m_pilot->press();
    const double heardLevel = 0.3 * m_pilot->playedLevel(kCallAmplitude);

    // Meanwhile the laptop's devices serve.
    const auto started = Clock::now();
    std::optional<Clock::time_point> onSpeakers, fromLaptop;
    while (Clock::now() < started + Ms(5000) && !(onSpeakers && fromLaptop))
    {
        std::this_thread::sleep_for(Ms(50));
        onSpeakers = m_speakers->firstTone(started, Clock::now(), kCallHz, heardLevel);
        fromLaptop = m_pilot->firstSentTone(started, kLaptopMicHz, kSentToneLevel);
    }
    ASSERT_TRUE(onSpeakers) << "the radio is not heard on the speakers while the headset is not there: "
                            << streamsNow();
    ASSERT_TRUE(fromLaptop) << "the laptop's microphone does not transmit while the headset is not there: "
                            << streamsNow();

    // The headset is plugged in (the speakers stay the default).
    ASSERT_NO_FATAL_FAILURE(plugInHeadset());
    const auto plugged = Clock::now();
    const double onHeadset = onDevicesAfter(plugged, "headset", "mic", Ms(2500));
    ASSERT_TRUE(m_headset->start()) << "harness: the headset's monitor records nothing";
    const Return heard = watchReturn(*m_pilot, *m_headset, plugged, Ms(2500));
    std::this_thread::sleep_until(plugged + Ms(3000));
    const int leftOnSpeakers = m_speakers->toneCount(plugged + Ms(2000), plugged + Ms(3000), kCallHz, heardLevel);

    // Told once as the default stood in, and once as the headset was taken.
    auto lines = [&](const std::string &device, const std::string &saying) {
        int count = 0;
        std::stringstream log(engineLog());
        std::string line;
        while (std::getline(log, line))
            count += line.find("\"" + device + "\"") != std::string::npos && line.find(saying) != std::string::npos;
        return count;
    };
    const int outputMissed = lines("headset", "is not there");
    const int outputTaken = lines("headset", "is there now");
    const int inputMissed = lines("mic", "is not there");
    const int inputTaken = lines("mic", "is there now");
    std::cout << kindName(GetParam()) << ": before the plug heard on the speakers "
              << std::chrono::duration_cast<Ms>(*onSpeakers - started).count() << " ms after the watch began; on the "
              << "headset " << onHeadset << " ms after the plug; " << heard.describe() << " there; "
              << leftOnSpeakers << " of 100 pieces on the speakers from 2 s to 3 s after; log lines (missed, taken): "
              << "output " << outputMissed << ", " << outputTaken << ", input " << inputMissed << ", " << inputTaken
              << "; " << streamsNow() << std::endl;
    EXPECT_GE(onHeadset, 0.0) << "the radio and the microphone stay on the laptop's devices: " << streamsNow();
    EXPECT_TRUE(heard.within(kBackWithin)) << heard.describe() << "; " << streamsNow();
    EXPECT_EQ(leftOnSpeakers, 0) << "the radio still plays on the speakers: " << streamsNow();
    EXPECT_EQ(outputMissed, 1);
    EXPECT_EQ(outputTaken, 1);
    EXPECT_EQ(inputMissed, 1);
    EXPECT_EQ(inputTaken, 1);
}

XELT_ON_BOTH_SERVERS(DeviceFaults);
