// A controller who talks after a quiet spell is heard at the device as soon after he begins as on
// an output that never sleeps, whatever the spell: the output pauses its stream while nothing is to
// be heard and plays it again as he talks, and his first words come at the same delay as on an
// awake output. Each test measures that delay first, in the same run, with an engine whose output
// never sleeps.
//
// The device is recorded from before the engine starts, as a loudspeaker plays all the time: a
// null sink that nobody records starts a new stream only after a second or more on PulseAudio, and
// a recorder that joins while the output plays changes how much the server holds of it.
#include "DeviceTestSupport.h"
#include "PlaybackChain.h"
#include "StreamingThreads.h"

#include <algorithm>
#include <cstdlib>

using namespace devicetest;

namespace
{
constexpr Ms kCall{1000};
// The calls' delays may differ by this much (a PipeWire graph period more on PipeWire, whose
// streams start on its cycle).
constexpr double kSteadyMs = 20.0;
constexpr double kGraphPeriodMs = 1024.0 * 1000.0 / 48000.0;
} // namespace

class QuietSpells : public HeadsetTest
{
protected:
    // A call after each quiet spell, heard on the headset: when each began to be heard after it
    // began, and its delay at its end.
    std::vector<Hearing> callsAfter(bool suspendWhenIdle, const std::vector<Ms> &spells)
    {
        SinkRecorder device(server(), "headset");
        EXPECT_TRUE(device.start()) << "harness: the device's monitor records nothing";
        PilotOptions options;
        options.suspendWhenIdle = suspendWhenIdle;
        Pilot pilot(options);
        pilot.start();
        EXPECT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
        std::vector<Hearing> hearings;
        for (const Ms spell : spells)
        {
            std::this_thread::sleep_for(spell);
            const Call call = pilot.call(Pilot::kFirstRadio, kCall, kCallHz, kCallAmplitude);
            std::this_thread::sleep_for(Ms(700));
            hearings.push_back(hear(device, call, 0.3 * pilot.playedLevel(kCallAmplitude)));
        }
        return hearings;
    }

    static double median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values.empty() ? -1.0 : values[values.size() / 2];
    }
};

TEST_P(QuietSpells, EachCallIsHeardAtTheDelayOfAnOutputThatNeverSleeps)
{
    const std::vector<Hearing> awake = callsAfter(false, {Ms(3000), Ms(3000), Ms(3000)});
    std::vector<double> awakeOnsets;
    for (const Hearing &hearing : awake)
    {
        std::cout << kindName(GetParam()) << ", an output that never sleeps: " << hearing.describe() << std::endl;
        ASSERT_GE(hearing.firstHeardMs, 0.0) << "harness: an output that never sleeps did not play the call";
        awakeOnsets.push_back(hearing.firstHeardMs);
    }
    const double awakeOnset = median(awakeOnsets);
    const double allowed = kSteadyMs + (onPipeWire() ? kGraphPeriodMs : 0.0);

    const std::vector<Ms> spells{Ms(3000), Ms(5000), Ms(10000), Ms(3000), Ms(5000)};
    const std::vector<Hearing> asleep = callsAfter(true, spells);
    ASSERT_EQ(asleep.size(), spells.size());
    for (size_t k = 0; k < asleep.size(); ++k)
    {
        const Hearing &hearing = asleep[k];
        std::cout << kindName(GetParam()) << ", after " << spells[k].count() << " ms of quiet: " << hearing.describe()
                  << std::endl;
        EXPECT_GE(hearing.firstPiecesHeard, 98) << "after " << spells[k].count() << " ms: " << hearing.describe();
        EXPECT_NEAR(hearing.firstHeardMs, awakeOnset, allowed)
            << "after " << spells[k].count() << " ms of quiet the call began to be heard " << hearing.firstHeardMs
            << " ms after it began; on an output that never sleeps, " << awakeOnset << " ms";
    }
}

XELT_ON_BOTH_SERVERS(QuietSpells);

namespace
{
// Whether the engine's log tells of a move after a stream the server started late: its clock
// stood for more than kLateStartMs. The sink's other moves (a leap of a few tens of milliseconds, a
// drift followed) come whenever the stream's clock does so, also after it played a while.
constexpr double kLateStartMs = 100.0;
bool followedALateStart(const std::string &log)
{
    const std::string marker = "follows its device, whose stream fell behind by ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
    {
        if (std::strtod(log.c_str() + at + marker.size(), nullptr) > kLateStartMs)
            return true;
    }
    return false;
}
} // namespace

// A loudspeaker nobody listens to: the server starts the output's stream a second or more late,
// and the sink moves its placement once the stream's clock runs. The output may sleep only once
// the stream has played a second after that move: what it seemed to have played before was not
// played, and a stream paused before the server played it was not started again with the pipeline.
TEST_P(QuietSpells, TheOutputSleepsOnlyOnceItsStreamPlayedASecondAfterItsSinkFollowedIt)
{
    gst_init(nullptr, nullptr);
    PlaybackChain chain("pulsesink");
    // Its streaming threads joined as it stops, as the engine runs it.
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(chain.pipeline()));
    gst_bus_set_sync_handler(
        bus,
        [](GstBus *, GstMessage *message, gpointer) {
            PlaceStreamingTask(message);
            gst_message_unref(message);
            return GST_BUS_DROP;
        },
        nullptr, nullptr);
    gst_object_unref(bus);
    AudioDevice headset;
    headset.id = "headset";
    headset.output = true;
    chain.setDevice(headset, false);
    const auto started = Clock::now();
    ASSERT_TRUE(chain.start());
    std::optional<Clock::time_point> moved;
    std::optional<Clock::time_point> played;
    // For three seconds at least (PulseAudio starts it about 1.7 s late), and until a second and a
    // half after the first time it could sleep, for a move after that.
    const auto deadline = started + Ms(10000);
    while (Clock::now() < deadline && (!played || Clock::now() < std::max(*played + Ms(1500), started + Ms(3000))))
    {
        if (!moved && followedALateStart(engineLog()))
            moved = Clock::now();
        if (!played && chain.hasPlayed())
            played = Clock::now();
        std::this_thread::sleep_for(Ms(5));
    }
    chain.stop();
    auto since = [&](const std::optional<Clock::time_point> &at) {
        return at ? long(std::chrono::duration_cast<Ms>(*at - started).count()) : -1L;
    };
    std::cout << kindName(GetParam()) << ": the sink followed its stream's late start " << since(moved)
              << " ms after the start; the output could sleep from " << since(played) << " ms" << std::endl;
    ASSERT_TRUE(played) << "the stream never played a second";
    if (!moved)
        GTEST_SKIP() << "harness: the server played the stream in time; the sink had no late start to follow";
    // The move is seen in the log a poll or two after it came.
    EXPECT_GE(since(played), since(moved) + 1000 - 30);
}
