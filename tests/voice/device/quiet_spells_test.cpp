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
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

using namespace devicetest;

namespace
{
constexpr Ms kCall{1000};
// The calls' delays may differ by this much (a PipeWire graph period more on PipeWire, whose
// streams start on its cycle).
constexpr double kSteadyMs = 20.0;
constexpr double kGraphPeriodMs = 1024.0 * 1000.0 / 48000.0;
// What the device's sink says (through the engine's log) when the server ran its stream dry.
constexpr std::string_view kServerRanDry = "Got underflow";
} // namespace

class QuietSpells : public HeadsetTest
{
protected:
    // A call as the headset heard it, and what the engine logged from its start until it was
    // heard.
    struct HeardCall
    {
        Hearing hearing;
        std::string log;
        bool serverRanDry() const { return log.find(kServerRanDry) != std::string::npos; }
    };

    // A call after each quiet spell, heard on the headset: when each began to be heard after it
    // began, and its delay at its end.
    std::vector<HeardCall> callsAfter(bool suspendWhenIdle, const std::vector<Ms> &spells)
    {
        SinkRecorder device(server(), "headset");
        EXPECT_TRUE(device.start()) << "harness: the device's monitor records nothing";
        PilotOptions options;
        options.suspendWhenIdle = suspendWhenIdle;
        Pilot pilot(options);
        pilot.start();
        EXPECT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
        std::vector<HeardCall> hearings;
        for (const Ms spell : spells)
        {
            std::this_thread::sleep_for(spell);
            const size_t logFrom = engineLog().size();
            const Call call = pilot.call(Pilot::kFirstRadio, kCall, kCallHz, kCallAmplitude);
            std::this_thread::sleep_for(Ms(700));
            HeardCall heard{hear(device, call, 0.3 * pilot.playedLevel(kCallAmplitude)), engineLog()};
            heard.log.erase(0, std::min(logFrom, heard.log.size()));
            hearings.push_back(std::move(heard));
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
    const std::vector<HeardCall> awake = callsAfter(false, {Ms(3000), Ms(3000), Ms(3000)});
    std::vector<double> awakeOnsets;
    for (const HeardCall &heard : awake)
    {
        const Hearing &hearing = heard.hearing;
        std::cout << kindName(GetParam()) << ", an output that never sleeps: " << hearing.describe() << std::endl;
        ASSERT_GE(hearing.firstHeardMs, 0.0) << "harness: an output that never sleeps did not play the call";
        awakeOnsets.push_back(hearing.firstHeardMs);
    }
    const double awakeOnset = median(awakeOnsets);
    const double allowed = kSteadyMs + (onPipeWire() ? kGraphPeriodMs : 0.0);

    const std::vector<Ms> spells{Ms(3000), Ms(5000), Ms(10000), Ms(3000), Ms(5000)};
    const std::vector<HeardCall> asleep = callsAfter(true, spells);
    ASSERT_EQ(asleep.size(), spells.size());
    int excused = 0;
    for (size_t k = 0; k < asleep.size(); ++k)
    {
        const Hearing &hearing = asleep[k].hearing;
        std::cout << kindName(GetParam()) << ", after " << spells[k].count() << " ms of quiet: " << hearing.describe()
                  << std::endl;
        EXPECT_GE(hearing.firstPiecesHeard, 98) << "after " << spells[k].count() << " ms: " << hearing.describe();
        const bool onTime = std::abs(hearing.firstHeardMs - awakeOnset) <= allowed;
        // A server that stalls as the output wakes (it took nothing for 130 ms, then ran the stream
        // dry, once in some hundred wakes of a private PipeWire on a busy machine) plays the call
        // later by the stall: one such call a run is told, not held to the delay. More would be the
        // output's doing.
        if (!onTime && hearing.firstHeardMs >= 0.0 && asleep[k].serverRanDry() && excused == 0)
        {
            ++excused;
            std::cout << "  the server ran the stream dry during this call; not timed" << std::endl;
            continue;
        }
        EXPECT_TRUE(onTime) << "after " << spells[k].count() << " ms of quiet the call began to be heard "
                            << hearing.firstHeardMs << " ms after it began; on an output that never sleeps, "
                            << awakeOnset << " ms (allowed " << allowed << " ms either way); the engine logged:\n"
                            << asleep[k].log;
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
namespace
{
// The playback chain alone, on the headset, its streaming threads joined as it stops, as the engine
// runs it.
void onHeadset(PlaybackChain &chain)
{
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
}
} // namespace

TEST_P(QuietSpells, TheOutputSleepsOnlyOnceItsStreamPlayedASecondAfterItsSinkFollowedIt)
{
    gst_init(nullptr, nullptr);
    PlaybackChain chain("pulsesink");
    onHeadset(chain);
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

namespace
{
// What the PulseAudio sink (on both servers) tells in its own debug log of its writes to the server
// and of its pauses: when each came.
class SinkLog
{
public:
    // GStreamer's own printing of its log is off meanwhile: the sink says something every 10 ms.
    SinkLog() : m_printed(gst_debug_remove_log_function(gst_debug_log_default) > 0)
    {
        gst_debug_set_threshold_for_name("pulse", GST_LEVEL_DEBUG);
        // Handed to the logging threads without a lock a thread sanitizer sees: published by an
        // atomic.
        m_published.store(true, std::memory_order_release);
        gst_debug_add_log_function(note, this, nullptr);
    }
    ~SinkLog()
    {
        gst_debug_remove_log_function_by_data(this);
        gst_debug_unset_threshold_for_name("pulse");
        if (m_printed)
            gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    }
    SinkLog(const SinkLog &) = delete;
    SinkLog &operator=(const SinkLog &) = delete;

    // For each pause after the first write, how long after the sink's last write it came (ms).
    std::vector<double> pausesAfterWrites() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<double> after;
        std::optional<Clock::time_point> written;
        for (const auto &[at, pause] : m_events)
        {
            if (!pause)
                written = at;
            else if (written)
                after.push_back(std::chrono::duration<double, std::milli>(at - *written).count());
        }
        return after;
    }

private:
    static void note(GstDebugCategory *category, GstDebugLevel, const gchar *, const gchar *function, gint,
                     GObject *, GstDebugMessage *message, gpointer data)
    {
        if (std::string_view(gst_debug_category_get_name(category)) != "pulse" || function == nullptr)
            return;
        const char *text = gst_debug_message_get(message);
        if (text == nullptr)
            return;
        const std::string_view said(text);
        // "in N, out N" as it writes what came to it.
        const bool write = std::string_view(function) == "gst_pulseringbuffer_commit" && said.rfind("in ", 0) == 0;
        const bool pause = said.find("pausing and corking") != std::string_view::npos;
        if (!write && !pause)
            return;
        auto &log = *static_cast<SinkLog *>(data);
        if (!log.m_published.load(std::memory_order_acquire))
            return;
        std::lock_guard<std::mutex> lock(log.m_mutex);
        log.m_events.emplace_back(Clock::now(), pause);
    }

    const bool m_printed;
    mutable std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, bool>> m_events; // when, and whether a pause (or a write)
    std::atomic<bool> m_published{false};
};
} // namespace

// The sink writes a buffer to the server as soon as it comes and then waits until the server has
// played its way into it; the next comes just as it has waited, the server's part of the stream at
// its shortest. Paused then, before that buffer's write, a PulseAudio stream at times ran dry as it
// played again, and its time was lost for the rest of its life: the output pauses just after a
// write instead. Pauses made whenever they are asked for land anywhere in the sink's period (20 to
// 30 ms), and those made as a buffer comes to the sink, before or after its write.
TEST_P(QuietSpells, TheOutputPausesJustAfterItsSinkWrote)
{
    gst_init(nullptr, nullptr);
    SinkLog sinkLog;
    PlaybackChain chain("pulsesink");
    onHeadset(chain);
    ASSERT_TRUE(chain.start());

    constexpr int kPauses = 10;
    int lost = 0;
    for (int k = 0; k < kPauses; ++k)
    {
        // As the engine does: a second after it woke at least, once the stream has played a while
        // (a stream whose time was lost never has; its pause is timed all the same); asked at a
        // different point of the sink's period each time.
        std::this_thread::sleep_for(Ms(1000) + std::chrono::microseconds(2700 * k));
        const auto playing = Clock::now() + Ms(3000);
        while (!chain.hasPlayed() && Clock::now() < playing)
            std::this_thread::sleep_for(Ms(10));
        lost += chain.streamClockLost() ? 1 : 0;
        chain.sleep();
        std::this_thread::sleep_for(Ms(500));
        chain.wake();
    }
    const std::vector<double> after = sinkLog.pausesAfterWrites();
    chain.stop();

    if (after.empty())
        GTEST_SKIP() << "harness: the sink's debug log tells nothing of its writes";
    ASSERT_EQ(after.size(), size_t(kPauses));
    std::ostringstream seen;
    for (const double ms : after)
        seen << (seen.tellp() > 0 ? " " : "") << ms;
    // Where its time was lost all the same (now and then on a loaded machine), the output starts a
    // new stream once it is quiet (StreamClock's tests).
    std::cout << kindName(GetParam()) << ": each pause, ms after the sink's last write: " << seen.str()
              << "; the stream's time lost before " << lost << " of them" << std::endl;
    // A loaded machine may be late once.
    constexpr double kJustAfterMs = 4.0;
    EXPECT_GE(std::count_if(after.begin(), after.end(), [](double ms) { return ms <= kJustAfterMs; }), kPauses - 1)
        << "pauses after the sink's last write (ms): " << seen.str();
}
