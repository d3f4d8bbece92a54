// A controller's first call after the voice engine starts, and the first after the pilot picks
// another output, is heard from its first words at the device, as on an output that never sleeps:
// 98 of its first 100 pieces of 10 ms heard, at that output's delay, and none lost after them. Each
// test measures that delay first, in the same run, with an engine whose output never sleeps.
//
// A recorder on a sink's monitor is a client of the sink: it sets how far ahead the server renders
// and with that how soon it starts playing a new stream (PulseAudio takes over a second to start a
// stream on a null sink nobody records, a few tens of milliseconds on one that is recorded). The
// device is recorded only from a second before the call, so that the engine meets the device as
// it is when nobody but the pilot listens.
#include "DeviceTestSupport.h"

using namespace devicetest;

namespace
{
constexpr Ms kCall{1500};
// A piece is heard on time within this of when it is due (the recorder's chunks and the
// device's cycles make the times a piece is read at this uneven).
constexpr double kSlackMs = 30.0;
// Pieces of a call that may go unheard in all: its last one, and two that a busy machine costs.
constexpr int kMostPiecesMissed = 3;
} // namespace

class FirstCall : public HeadsetTest
{
protected:
    void SetUp() override
    {
        HeadsetTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_TRUE(server().loadSink("speakers"));
    }

    // The first call a time after the engine started, heard on the headset; with a pick of the
    // speakers first (after a call on the headset), the first call a time after the pick, heard
    // on the speakers.
    Hearing firstCall(bool suspendWhenIdle, Ms after, bool pickSpeakers, double expectedDelayMs)
    {
        PilotOptions options;
        options.suspendWhenIdle = suspendWhenIdle;
        Pilot pilot(options);
        pilot.start();
        EXPECT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
        SinkRecorder device(server(), pickSpeakers ? "speakers" : "headset");
        Clock::time_point from = pilot.startedAt();
        if (pickSpeakers)
        {
            std::this_thread::sleep_until(from + std::chrono::seconds(2));
            pilot.call(Pilot::kFirstRadio, Ms(1000), kCallHz, kCallAmplitude);
            std::this_thread::sleep_for(Ms(1500));
            from = Clock::now();
            pilot.voice().setAudioOutput("speakers");
        }
        std::this_thread::sleep_until(from + after - std::chrono::seconds(1));
        EXPECT_TRUE(device.start()) << "harness: the device's monitor records nothing";
        std::this_thread::sleep_until(from + after);
        Call call = pilot.call(Pilot::kFirstRadio, kCall, kCallHz, kCallAmplitude);
        std::this_thread::sleep_for(Ms(1500));
        return hear(device, call, 0.3 * pilot.playedLevel(kCallAmplitude), expectedDelayMs, kSlackMs);
    }

    // The delay of an output that never sleeps, in the same situation; a harness failure when that
    // output does not hear the call whole.
    double awakeDelay(Ms after, bool pickSpeakers)
    {
        Hearing awake = firstCall(false, after, pickSpeakers, -1.0);
        std::cout << kindName(GetParam()) << ", an output that never sleeps: " << awake.describe() << std::endl;
        EXPECT_GE(awake.firstPiecesHeard, 98) << "harness: an output that never sleeps: " << awake.describe();
        return awake.delayMs;
    }

    void expectHeardWhole(const Hearing &hearing, double awakeDelayMs)
    {
        std::cout << kindName(GetParam()) << ", as the plugin runs: " << hearing.describe() << " (an output that never sleeps: "
                  << awakeDelayMs << " ms)" << std::endl;
        EXPECT_GE(hearing.firstPiecesHeard, 98)
            << hearing.describe() << "; an output that never sleeps: delay " << awakeDelayMs << " ms";
        // Nor is any of it cut out later to catch up with a clock: an output that did so lost 4 to
        // 11 of the 150 pieces. The call's last piece may fall after the recording, and a busy
        // machine may cost two more: seen with both servers' tests and the rest of the suite on
        // two cores, with nothing in the engine moving the output.
        EXPECT_GE(hearing.piecesHeard, hearing.pieces - kMostPiecesMissed)
            << hearing.describe() << "; an output that never sleeps: delay " << awakeDelayMs << " ms";
    }
};

TEST_P(FirstCall, HeardWholeThreeSecondsAfterTheStart)
{
    const double awake = awakeDelay(std::chrono::seconds(3), false);
    expectHeardWhole(firstCall(true, std::chrono::seconds(3), false, awake), awake);
}

TEST_P(FirstCall, HeardWholeAfterAMinuteOfQuiet)
{
    const double awake = awakeDelay(std::chrono::seconds(3), false);
    expectHeardWhole(firstCall(true, std::chrono::seconds(60), false, awake), awake);
}

TEST_P(FirstCall, HeardWholeAfterAnOutputPick)
{
    const double awake = awakeDelay(std::chrono::seconds(3), true);
    expectHeardWhole(firstCall(true, std::chrono::seconds(3), true, awake), awake);
}

XELT_ON_BOTH_SERVERS(FirstCall);

// The output's stream asks the server for no more ahead than that server needs: PipeWire's
// PulseAudio service plays a stream a graph period later than PulseAudio for the same buffer, and
// is asked for 10 ms less. It tells what it made of the request in the stream's properties (its
// own period for it, "node.latency", a fraction of a second); PulseAudio shows nothing of it.
using OutputStream = HeadsetTest;

TEST_P(OutputStream, AsksPipeWireForLessAhead)
{
    if (GetParam() != ServerKind::PipeWire)
        GTEST_SKIP() << "PulseAudio shows nothing of a stream's buffer";
    Pilot pilot;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    std::this_thread::sleep_for(Ms(1000));
    // Our playback's period, as a fraction of a second.
    double latencyMs = -1.0;
    for (const ServerStream &stream : server().playbacks())
    {
        const auto latency = stream.properties.find("node.latency");
        unsigned frames = 0, rate = 0;
        if (latency != stream.properties.end() &&
            std::sscanf(latency->second.c_str(), "%u/%u", &frames, &rate) == 2 && rate > 0)
            latencyMs = 1000.0 * frames / rate;
    }
    std::cout << kindName(GetParam()) << ": the output stream's period on the server " << latencyMs << " ms"
              << std::endl;
    ASSERT_GE(latencyMs, 0.0) << "no period of this process's playback: "
                              << server().pactl({"list", "sink-inputs"}).output;
    // Asked for 80 ms ahead in 10 ms writes, the service gives the stream 30 ms; for 70 ms, 25 ms.
    EXPECT_LE(latencyMs, 25.0);
    EXPECT_GT(latencyMs, 0.0);
}

XELT_ON_BOTH_SERVERS(OutputStream);
