// The output's clock. A device's sink offers its stream's clock, which has been seen to come back
// from a pause years away from the time that passed, and to stay there for good (the platform's
// sink). The output does not run on it: a device's clock that jumps, as it wakes, while it plays
// or just after a call woke it, changes neither the pace of the output's position nor what is
// heard.
#include <gtest/gtest.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>
#include <memory>
#include <optional>
#include <thread>

#include <time.h>

#include "AudioTestSupport.h"
#include "Radio.h"
#include "RadioStack.h"

using namespace audiotest;

namespace
{
// A system clock that can be moved on at once by any amount.
std::atomic<int64_t> s_jump{0};

struct JumpClock
{
    GstSystemClock parent;
};
struct JumpClockClass
{
    GstSystemClockClass parent_class;
};
GType jump_clock_get_type();
G_DEFINE_TYPE(JumpClock, jump_clock, GST_TYPE_SYSTEM_CLOCK)

// The system clock's own time (the monotonic clock), read here rather than through the parent
// class, whose pointer the type system hands over to the streaming threads out of our sight.
GstClockTime jumpClockInternalTime(GstClock *)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return GstClockTime(now.tv_sec) * GST_SECOND + GstClockTime(now.tv_nsec) + GstClockTime(s_jump.load());
}
void jump_clock_class_init(JumpClockClass *type)
{
    GST_CLOCK_CLASS(type)->get_internal_time = jumpClockInternalTime;
}
void jump_clock_init(JumpClock *) {}

// A fake sink that offers the clock above, as a device's sink offers its stream's clock
// ("xeltjumpsink"; the fake sink's properties are its own).
GstClock *s_offered = nullptr;
GstClock *jumpSinkProvideClock(GstElement *)
{
    return s_offered != nullptr ? GST_CLOCK(gst_object_ref(s_offered)) : nullptr;
}
void jumpSinkClassInit(gpointer type, gpointer)
{
    GST_ELEMENT_CLASS(type)->provide_clock = jumpSinkProvideClock;
}
void jumpSinkInit(GTypeInstance *instance, gpointer)
{
    GST_OBJECT_FLAG_SET(instance, GST_ELEMENT_FLAG_PROVIDE_CLOCK);
}
void registerJumpSink()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // The fake sink's type exists once its plugin is loaded.
        gst_object_unref(gst_element_factory_make("fakesink", nullptr));
        const GType parent = g_type_from_name("GstFakeSink");
        ASSERT_NE(parent, GType(0));
        GTypeQuery query{};
        g_type_query(parent, &query);
        const GType type = g_type_register_static_simple(parent, "XeltJumpSink", query.class_size, jumpSinkClassInit,
                                                         query.instance_size, jumpSinkInit, GTypeFlags(0));
        ASSERT_TRUE(gst_element_register(nullptr, "xeltjumpsink", GST_RANK_NONE, type));
    });
}

std::optional<GstClockTime> positionWhen(RadioStack &stack, const std::function<bool(GstClockTime)> &holds,
                                         std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    std::optional<GstClockTime> position;
    do
    {
        position = stack.playoutPosition();
        if (position && holds(*position))
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < deadline);
    return position;
}
} // namespace

// The playback on a sink that plays by the clock and offers a clock the test moves, as a device's
// sink does; one radio; the output asleep while idle.
class OutputClock : public ::testing::Test
{
protected:
    // With `dropLate`, the sink drops what comes late rather than playing it at once.
    void build(bool dropLate = false)
    {
        initGStreamer();
        registerJumpSink();
        clock = GST_CLOCK(g_object_new(jump_clock_get_type(), nullptr));
        s_offered = clock;
        stack = std::make_unique<RadioStack>(nullptr, AudioElements{"audiotestsrc", "xeltjumpsink"}, idle.function());
        g_object_set(element(stack->txPipeline(), "input"), "is-live", TRUE, nullptr);
        sink = element(stack->rxPipeline(), "audio-output");
        g_object_set(sink, "sync", TRUE, nullptr);
        if (dropLate)
            g_object_set(sink, "max-lateness", gint64(20 * GST_MSECOND), nullptr);
        radio = std::make_shared<Radio>(*stack, "VHF1");
        stack->registerRadio(0, radio);
        stack->setSuspendWhenIdle(true);
    }
    void startLoop()
    {
        loop = std::make_unique<LoopThread>(*stack);
        ASSERT_TRUE(stack->running());
    }
    // Idle ticks until the output sleeps; whether it did within the time given.
    bool sleepOutput(std::chrono::seconds within = std::chrono::seconds(3))
    {
        const auto deadline = std::chrono::steady_clock::now() + within;
        while (!stack->suspended() && std::chrono::steady_clock::now() < deadline)
        {
            idle.advance(std::chrono::milliseconds(100));
            stack->tick(false, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return stack->suspended();
    }
    void TearDown() override
    {
        if (loop)
            loop->finish();
        loop.reset();
        s_jump = 0;
        radio.reset();
        stack.reset();
        s_offered = nullptr;
        if (clock != nullptr)
            gst_object_unref(clock);
    }

    FakeClock idle;
    std::unique_ptr<RadioStack> stack;
    GstElement *sink = nullptr;
    GstClock *clock = nullptr;
    std::shared_ptr<Radio> radio;
    std::unique_ptr<LoopThread> loop;
};

TEST_F(OutputClock, ADevicesClockThatJumpsAsTheOutputWakesIsNotFollowed)
{
    build();
    startLoop();
    auto wake = [&] {
        GstBuffer *buffer = toBuffer(tone(1000.0, 3000.0, 800));
        stack->enqueueRX(0, buffer, "DLH123", 42, -50.0, 0.0, true);
        gst_buffer_unref(buffer);
        // Played again once the pipeline is (the request is applied on the main loop's thread).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        GstState state = GST_STATE_NULL;
        while (std::chrono::steady_clock::now() < deadline)
        {
            gst_element_get_state(stack->rxPipeline(), &state, nullptr, 0);
            if (!stack->suspended() && state == GST_STATE_PLAYING)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    };

    ASSERT_TRUE(positionWhen(*stack, [](GstClockTime p) { return p >= 300 * GST_MSECOND; }, std::chrono::seconds(3)));
    ASSERT_TRUE(sleepOutput());
    ASSERT_TRUE(wake());
    // Just after it played again, the device's clock goes an hour on. The output plays at the pace
    // of the time that passes, from a position near where it was.
    s_jump = int64_t(3600) * GST_SECOND;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::optional<GstClockTime> first = stack->playoutPosition();
    const auto firstAt = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::optional<GstClockTime> second = stack->playoutPosition();
    const auto passed = std::chrono::steady_clock::now() - firstAt;
    ASSERT_TRUE(first && second);
    EXPECT_LT(*second, 10 * GST_SECOND) << "the output plays by a position that means nothing";
    const double pace = double(*second - *first) / double(std::chrono::nanoseconds(passed).count());
    EXPECT_NEAR(pace, 1.0, 0.35) << "played " << double(*second - *first) / GST_MSECOND << " ms in "
                                 << std::chrono::duration<double, std::milli>(passed).count() << " ms";

    // It sleeps and wakes as before, and its position carries on from where it slept.
    ASSERT_TRUE(positionWhen(*stack, [](GstClockTime p) { return p >= 300 * GST_MSECOND; }, std::chrono::seconds(3)));
    ASSERT_TRUE(sleepOutput()) << "the output sleeps again";
    const std::optional<GstClockTime> slept = stack->playoutPosition();
    ASSERT_TRUE(slept.has_value());
    ASSERT_TRUE(wake());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const std::optional<GstClockTime> woken = stack->playoutPosition();
    ASSERT_TRUE(woken.has_value());
    EXPECT_GE(*woken, *slept + 300 * GST_MSECOND);
    EXPECT_LE(*woken, *slept + 2 * GST_SECOND) << "a jump followed";
}

TEST_F(OutputClock, ADevicesClockThatJumpsWhileTheOutputPlaysIsNotFollowed)
{
    build();
    startLoop();
    ASSERT_TRUE(positionWhen(*stack, [](GstClockTime p) { return p >= 1200 * GST_MSECOND; }, std::chrono::seconds(3)));

    // Playing, long after it started, the device's clock goes an hour on. The output falls asleep
    // as usual, at a position that means something: the next call is placed by it as it wakes.
    s_jump = int64_t(3600) * GST_SECOND;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(sleepOutput(std::chrono::seconds(5))) << "the output never fell asleep";
    // Where it played to: not the seconds that a sink which finds all it holds late plays out at
    // once, nor an hour.
    const std::optional<GstClockTime> slept = stack->playoutPosition();
    std::cout << "asleep at " << (slept ? std::to_string(double(*slept) / GST_SECOND) + " s" : std::string("the start"))
              << " of its stream" << std::endl;
    EXPECT_TRUE(slept && *slept < 4 * GST_SECOND) << "asleep at a position that means nothing";
}

TEST_F(OutputClock, TheCallThatWokeTheOutputIsHeardWholeAndAtTheAwakeDelayWhenTheDevicesClockJumps)
{
    build(true);

    // What reaches the output, once recording: each 10 ms piece with the time it is rendered.
    struct Played
    {
        std::mutex mutex;
        bool recording = false;
        std::vector<int16_t> samples;
        std::vector<std::chrono::steady_clock::time_point> pieceTimes;
    } played;
    // Rendered by the clock (a buffer that waits for its time is not counted until it is).
    g_object_set(sink, "signal-handoffs", TRUE, nullptr);
    g_signal_connect(sink, "handoff",
                     G_CALLBACK(+[](GstElement *, GstBuffer *buffer, GstPad *probed, gpointer data) {
                         auto *into = static_cast<Played *>(data);
                         const auto now = std::chrono::steady_clock::now();
                         // 8 kHz mono, in the mixers' floating point unless the sink asked for integers.
                         bool floats = true;
                         if (GstCaps *caps = gst_pad_get_current_caps(probed))
                         {
                             const gchar *format = gst_structure_get_string(gst_caps_get_structure(caps, 0), "format");
                             floats = format == nullptr || std::string(format) == "F32LE";
                             gst_caps_unref(caps);
                         }
                         GstMapInfo map;
                         std::lock_guard<std::mutex> lock(into->mutex);
                         if (!into->recording || !gst_buffer_map(buffer, &map, GST_MAP_READ))
                             return;
                         const size_t first = into->samples.size();
                         if (floats)
                         {
                             auto *samples = reinterpret_cast<const float *>(map.data);
                             for (size_t i = 0; i < map.size / sizeof(float); ++i)
                                 into->samples.push_back(
                                     int16_t(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767.0f)));
                         }
                         else
                         {
                             auto *samples = reinterpret_cast<const int16_t *>(map.data);
                             into->samples.insert(into->samples.end(), samples, samples + map.size / 2);
                         }
                         gst_buffer_unmap(buffer, &map);
                         // A piece of the buffer plays as long after its start as it lies in it.
                         for (size_t at = into->pieceTimes.size() * 80; at + 80 <= into->samples.size(); at += 80)
                             into->pieceTimes.push_back(now + std::chrono::microseconds(125 * int64_t(at - first)));
                     }),
                     &played);

    startLoop();
    // The sink reports into the record above until the playback stops: it stops first, however
    // the test ends.
    struct StopFirst
    {
        LoopThread &loop;
        ~StopFirst() { loop.finish(); }
    } stopFirst{*loop};
    ASSERT_TRUE(positionWhen(*stack, [](GstClockTime p) { return p >= 1200 * GST_MSECOND; }, std::chrono::seconds(3)));
    {
        std::lock_guard<std::mutex> lock(played.mutex);
        played.recording = true;
    }

    // A controller calls, a datagram of 100 ms every 100 ms (his first `wake` after `jumpAfter`):
    // what was played from when he began, each 10 ms piece's time after that (ms) and its
    // amplitude of his tone.
    constexpr double kHz = 800.0;
    auto call = [&](uint64_t hash, int datagrams, std::optional<std::chrono::milliseconds> jumpAfter) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < datagrams; ++k)
        {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(100 * k));
            GstBuffer *buffer = toBuffer(tone(kHz, 3000.0, 800, size_t(800 * k)));
            stack->enqueueRX(0, buffer, "DLH" + std::to_string(hash), hash, -50.0, 0.0, k + 1 == datagrams);
            gst_buffer_unref(buffer);
            if (k == 0 && jumpAfter)
            {
                std::this_thread::sleep_for(*jumpAfter);
                s_jump = int64_t(3600) * GST_SECOND;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        std::lock_guard<std::mutex> lock(played.mutex);
        std::vector<std::pair<double, double>> pieces;
        for (size_t piece = 0; piece < played.pieceTimes.size(); ++piece)
        {
            if (played.pieceTimes[piece] >= start)
                pieces.emplace_back(std::chrono::duration<double, std::milli>(played.pieceTimes[piece] - start).count(),
                                    amplitudeAt(played.samples.data() + piece * 80, 80, kHz));
        }
        return pieces;
    };
    // The pieces with his voice (at least the level given) and when the first was played.
    auto voiceIn = [](const std::vector<std::pair<double, double>> &pieces, double level) {
        std::optional<double> onsetMs;
        int heard = 0;
        for (const auto &[ms, amplitude] : pieces)
        {
            if (amplitude < level)
                continue;
            ++heard;
            if (!onsetMs)
                onsetMs = ms;
        }
        return std::make_pair(onsetMs, heard);
    };

    // A call while the output plays: the awake delay, and the level his voice plays at (the
    // radio's noise and clicks hold some of the tone's frequency too, well below it).
    const std::vector<std::pair<double, double>> awake = call(41, 5, std::nullopt);
    double playedLevel = 0.0;
    for (const auto &piece : awake)
        playedLevel = std::max(playedLevel, piece.second);
    const double level = 0.7 * playedLevel;
    const auto [awakeOnset, awakeHeard] = voiceIn(awake, level);
    ASSERT_TRUE(awakeOnset.has_value()) << "a call to a playing output is not heard";
    EXPECT_GE(awakeHeard, 48);
    ASSERT_TRUE(sleepOutput());

    // Another wakes the output; 50 ms after his first datagram, the device's clock jumps an hour
    // on. None of his voice is lost, none is heard twice, and it comes as long after he spoke as
    // on an output that played.
    const auto [onset, heard] = voiceIn(call(42, 10, std::chrono::milliseconds(50)), level);
    std::cout << "the call's voice in " << heard << " of its 100 pieces of 10 ms, first heard "
              << (onset ? std::to_string(*onset) : std::string("never")) << " ms after it began (a call to a "
              << "playing output: " << *awakeOnset << " ms)" << std::endl;
    EXPECT_GE(heard, 97) << "of the call's 100 pieces of 10 ms";
    EXPECT_LE(heard, 102) << "voice played twice";
    ASSERT_TRUE(onset.has_value());
    EXPECT_NEAR(*onset, *awakeOnset, 20.0) << "the call that woke the output is heard at another delay";
}
