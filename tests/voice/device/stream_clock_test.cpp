// The device's stream clock as its sink follows it: a stream whose clock was lost (its reports
// centuries ahead for as long as it lasts) is started anew once the output is quiet, and a step of
// the stream's clock moves the voice after it within a second.
//
// The platform's sink is replaced, for the rest of the process, by one of its own kind whose
// stream's clock the test steers (it reports the stream's own time until told otherwise).
#include "DeviceTestSupport.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include <gst/audio/audio.h>

#include "AudioPlatform.h"
#include "RadioStack.h"

using namespace devicetest;

namespace
{
constexpr Ms kCall{1000};
// A move is measured to within a piece at either end of a call.
constexpr double kMovedWithinMs = 2.0 * kPieceMs;

// The platform's sink with a stream clock that the test steers. Asked to stick, every report of
// its stream from then on is a time centuries ahead, as the server's client library reports after
// an underflow on a starved machine (it then keeps every later report of that stream from falling
// back below it); a new stream (its time back near 0) reports its own time again. gStep is added
// to every report: a change of it is a step of the stream's clock (ahead, or back: a clock that
// stands until it has caught up).
struct StuckClock
{
    GstAudioClockGetTimeFunc func = nullptr;
    gpointer data = nullptr;
    GDestroyNotify destroy = nullptr;
    std::mutex mutex; // the clock is read from several threads
    GstClockTime stuckFrom = GST_CLOCK_TIME_NONE;
};
std::atomic<bool> gStickNow{false};
std::atomic<int> gStuckStreams{0};
std::atomic<GstClockTimeDiff> gStep{0};
constexpr GstClockTime kCenturiesAhead = GstClockTime(6783415150ull) * GST_SECOND;

GstClockTime stuckTime(GstClock *clock, gpointer data)
{
    auto *stuck = static_cast<StuckClock *>(data);
    GstClockTime time = stuck->func(clock, stuck->data);
    if (!GST_CLOCK_TIME_IS_VALID(time))
        return time;
    time = GstClockTime(std::max<GstClockTimeDiff>(GstClockTimeDiff(time) + gStep.load(), 0));
    std::lock_guard<std::mutex> lock(stuck->mutex);
    if (GST_CLOCK_TIME_IS_VALID(stuck->stuckFrom) && time + 200 * GST_MSECOND < stuck->stuckFrom)
        stuck->stuckFrom = GST_CLOCK_TIME_NONE; // a new stream
    if (!GST_CLOCK_TIME_IS_VALID(stuck->stuckFrom) && gStickNow.exchange(false))
    {
        stuck->stuckFrom = time;
        ++gStuckStreams;
    }
    return GST_CLOCK_TIME_IS_VALID(stuck->stuckFrom) ? kCenturiesAhead : time;
}

void freeStuck(gpointer data)
{
    auto *stuck = static_cast<StuckClock *>(data);
    if (stuck->destroy != nullptr && stuck->data != nullptr)
        stuck->destroy(stuck->data);
    delete stuck;
}

void stuckSinkInit(GTypeInstance *instance, gpointer)
{
    GstClock *clock = GST_AUDIO_BASE_SINK(instance)->provided_clock;
    if (clock == nullptr || !GST_IS_AUDIO_CLOCK(clock))
        return;
    GstAudioClock *audio = GST_AUDIO_CLOCK(clock);
    auto *stuck = new StuckClock;
    GST_OBJECT_LOCK(audio);
    stuck->func = audio->func;
    stuck->data = audio->user_data;
    stuck->destroy = audio->destroy_notify;
    audio->func = stuckTime;
    audio->user_data = stuck;
    audio->destroy_notify = freeStuck;
    GST_OBJECT_UNLOCK(audio);
}

// Puts the sink above in the platform's sink's place for the rest of the process (it reports the
// stream's own time until asked to stick).
bool replacePlatformSink()
{
    static const bool replaced = [] {
        gst_init(nullptr, nullptr);
        GstElement *original = gst_element_factory_make(AudioPlatform::SINK, nullptr);
        if (original == nullptr)
            return false;
        const GType parent = G_OBJECT_TYPE(original);
        gst_object_unref(original);
        GTypeQuery query;
        g_type_query(parent, &query);
        GTypeInfo info{};
        info.class_size = guint16(query.class_size);
        info.instance_size = guint16(query.instance_size);
        info.instance_init = stuckSinkInit;
        const GType type = g_type_register_static(parent, "XeltTestStuckClockSink", &info, GTypeFlags(0));
        return gst_element_register(nullptr, AudioPlatform::SINK, GST_RANK_PRIMARY, type) == TRUE;
    }();
    return replaced;
}
} // namespace

class StreamClock : public HeadsetTest
{
protected:
    void SetUp() override
    {
        HeadsetTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(replacePlatformSink()) << "harness: the platform's sink could not be replaced";
        gStickNow = false;
        gStuckStreams = 0;
        gStep = 0;
    }
    void TearDown() override
    {
        gStickNow = false;
        gStep = 0;
        HeadsetTest::TearDown();
    }
};

// An output whose stream's clock was lost while it played (every report centuries ahead, and the
// clock standing for as long as the stream lasts) never counts as having played a while, and would
// stay awake for good. Once it is quiet it starts a new stream, which sleeps a second later and
// plays the next call whole.
TEST_P(StreamClock, AnOutputWhoseStreamClockIsLostStartsANewStreamAndSleeps)
{
    SinkRecorder device(server(), "headset");
    ASSERT_TRUE(device.start()) << "harness: the device's monitor records nothing";
    Pilot pilot;
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    RadioStack &stack = pilot.voice().audio().radioStack();
    auto sleepsWithin = [&](Ms limit) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline)
        {
            if (stack.suspended())
                return true;
            std::this_thread::sleep_for(Ms(20));
        }
        return false;
    };
    ASSERT_TRUE(sleepsWithin(Ms(10000))) << "harness: the output never slept";

    // A call wakes it; while it plays, its stream's clock is lost.
    const size_t first = pilot.startCall(Pilot::kFirstRadio, kCall, kCallHz, kCallAmplitude);
    std::this_thread::sleep_for(Ms(400));
    gStickNow = true;
    pilot.finishCall(first);
    ASSERT_EQ(gStuckStreams.load(), 1) << "harness: the stream's clock was never read after the call";
    const auto quietFrom = Clock::now();
    // Quiet for a second, a new stream that plays a second: asleep within a few seconds.
    EXPECT_TRUE(sleepsWithin(Ms(8000))) << "the output stays awake on a stream whose clock was lost";
    std::cout << kindName(GetParam()) << ": asleep again "
              << std::chrono::duration_cast<Ms>(Clock::now() - quietFrom).count() << " ms after the call" << std::endl;
    EXPECT_NE(engineLog().find("its stream starts anew"), std::string::npos);

    const Call next = pilot.call(Pilot::kFirstRadio, kCall, kCallHz, kCallAmplitude);
    std::this_thread::sleep_for(Ms(700));
    const Hearing heard = hear(device, next, 0.3 * pilot.playedLevel(kCallAmplitude));
    std::cout << kindName(GetParam()) << ", the call after: " << heard.describe() << std::endl;
    EXPECT_GE(heard.piecesHeard, heard.pieces - 10) << heard.describe();
}

// Where the stream's clock steps by more than the sink's alignment while a call plays, the voice
// after the step is placed that much later (a step ahead) or sooner (a step back), within a second
// (the sink takes a step once it has lasted that long): from then on, what plays is where the
// stream now says it plays.
TEST_P(StreamClock, AStepOfTheStreamsClockMovesTheVoiceWithinASecond)
{
    SinkRecorder device(server(), "headset");
    ASSERT_TRUE(device.start()) << "harness: the device's monitor records nothing";
    PilotOptions options;
    options.suspendWhenIdle = false; // no wake between the calls to set the placement afresh
    Pilot pilot(options);
    pilot.start();
    ASSERT_TRUE(pilot.waitConnected()) << "harness: the engine never logged in";
    std::this_thread::sleep_for(Ms(3000));
    const double level = 0.3 * pilot.playedLevel(kCallAmplitude);
    // How long a call is heard, from the first piece with its tone to the last, counted in the
    // recording's own pieces (consecutive 10 ms of the device's monitor, whenever they arrived):
    // the same for every call of a length without a step; a step makes it that much longer or
    // shorter.
    auto heardForMs = [&](const Call &call) {
        const std::vector<Piece> recorded = device.pieces(call.start(), call.end() + Ms(2000));
        long first = -1, last = -1;
        for (size_t k = 0; k < recorded.size(); ++k)
        {
            if (!toneIn(recorded[k], kCallHz, level, device.rate()))
                continue;
            if (first < 0)
                first = long(k);
            last = long(k);
        }
        return first < 0 ? -1.0 : double(last - first + 1) * kPieceMs;
    };
    const Call plain = pilot.call(Pilot::kFirstRadio, Ms(2000), kCallHz, kCallAmplitude);
    std::this_thread::sleep_for(Ms(700));
    const Hearing reference = hear(device, plain, level);
    ASSERT_GE(reference.piecesHeard, reference.pieces - 10) << "harness: " << reference.describe();
    const double plainFor = heardForMs(plain) - 2000.0;

    struct Case
    {
        const char *what;
        GstClockTimeDiff clock; // gStep during the second half of the call
        double moved;           // ms
    };
    const Case cases[] = {{"a step ahead of 60 ms", 60 * GST_MSECOND, 60.0}, {"a step back of 60 ms", 0, -60.0}};
    for (const Case &step : cases)
    {
        const size_t started = pilot.startCall(Pilot::kFirstRadio, Ms(3000), kCallHz, kCallAmplitude);
        std::this_thread::sleep_for(Ms(1200));
        gStep = step.clock;
        const Call call = pilot.finishCall(started);
        std::this_thread::sleep_for(Ms(700));
        const Hearing heard = hear(device, call, level);
        const double shift = heardForMs(call) - 3000.0 - plainFor;
        std::cout << kindName(GetParam()) << ", " << step.what << ": " << heard.describe() << "; moved by " << shift
                  << " ms" << std::endl;
        EXPECT_NEAR(shift, step.moved, kMovedWithinMs) << step.what << ": " << heard.describe();
        EXPECT_GE(heard.piecesHeard, heard.pieces - 10) << step.what << ": " << heard.describe();
    }
}

XELT_ON_BOTH_SERVERS(StreamClock);
