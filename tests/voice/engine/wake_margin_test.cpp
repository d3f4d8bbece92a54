// A sender who wakes the output that slept is heard as long after his first datagram as one heard
// by an output that never slept: his playout margin, which takes up late datagrams, is not cut
// short. The output plays in step with the pipeline's clock here (an app sink that waits for each
// buffer's time, read at once by a thread of the test's), so that the clock time at which each
// sample is played is known, and the voice is handed to the receive chain directly at a clock time
// the test chooses. The engine's clock stands for the seconds of quiet before it.
#include "EngineTestSupport.h"

#include <gst/app/gstappsink.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>

using namespace enginetest;

namespace
{
constexpr uint16_t kRadio = 0;        // transceiver id of the first radio
constexpr size_t kVoiceSamples = 800; // one 100 ms buffer, as the protocols hand them
constexpr int kLoud = 500;            // a sample of the voice; the quiet output plays zeros
// How late a step may come after the clock time it is meant for before the step is made again.
constexpr GstClockTime kPunctual = 2 * GST_MSECOND;

class WakeMargin : public EngineTest
{
protected:
    WakeMargin() { options.elements.sink = "appsink"; }

    void SetUp() override
    {
        start(false);
        pipeline = audio().radioStack().rxPipeline();
        GstElement *sink = audiotest::element(pipeline, "audio-output");
        // In step with the clock; the thread takes every buffer as it is played.
        g_object_set(sink, "sync", TRUE, "max-buffers", 0, nullptr);
        ASSERT_TRUE(waitUntil([&] { return audio().radioStack().running(); }));
        m_reader = std::thread([this, sink] { read(sink); });
    }

    void TearDown() override
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }

    // The engine's clock moves on by ticks of 20 ms, with nothing to be heard.
    void quiet(std::chrono::milliseconds length)
    {
        for (auto at = std::chrono::milliseconds(0); at < length; at += std::chrono::milliseconds(20))
        {
            clock.advance(std::chrono::milliseconds(20));
            audio().tick();
        }
    }

    GstClockTime clockTime() const
    {
        GstClock *clock = gst_element_get_clock(pipeline);
        if (clock == nullptr)
            clock = gst_system_clock_obtain();
        GstClockTime now = gst_clock_get_time(clock);
        gst_object_unref(clock);
        return now;
    }

    // Waits until a given time into one of the output's 20 ms buffers: the next buffer to start
    // playing, and then the offset on the clock. Returns that clock time.
    GstClockTime intoABuffer(GstClockTime offset)
    {
        GstClockTime start = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            const uint64_t seen = m_buffers;
            m_played.wait_for(lock, std::chrono::seconds(1), [&] { return m_buffers != seen; });
            start = m_lastStart;
        }
        const GstClockTime at = start + offset;
        while (clockTime() < at)
        {
        }
        return at;
    }

    // A new sender's first 100 ms of voice, handed to the radio at a time into one of the output's
    // buffers (the playing output); how long after that its first sample plays, in ms.
    double heardAfterHandIn(uint64_t sender, GstClockTime offset)
    {
        GstBuffer *voice = audiotest::toBuffer(audiotest::tone(1000.0, 4000.0, kVoiceSamples));
        GstClockTime handedIn = 0;
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            arm();
            handedIn = intoABuffer(offset);
            // A hand-in the machine held up is made at a later buffer.
            if (clockTime() - handedIn < kPunctual)
                break;
        }
        audio().radioStack().enqueueRX(kRadio, voice, "", sender, -50.0, 0.0, false);
        gst_buffer_unref(voice);
        return heardAfter(handedIn);
    }

    // The same for a sender who wakes the output, put to sleep at the time into one of its
    // buffers, after a length of quiet on the engine's clock.
    double heardAfterWaking(uint64_t sender, GstClockTime offset, std::chrono::seconds asleep)
    {
        GstClockTime pausedAt = 0;
        for (int attempt = 0; attempt < 10; ++attempt)
        {
            // Quiet for a tick less than a second: the next tick sends the output to sleep.
            audio().radioStack().setSuspendWhenIdle(true);
            quiet(std::chrono::milliseconds(980));
            EXPECT_FALSE(audio().radioStack().suspended());
            pausedAt = intoABuffer(offset);
            quiet(std::chrono::milliseconds(20));
            EXPECT_TRUE(waitUntil([&] { return audio().radioStack().suspended(); }));
            // Where the output stopped, on the clock; one the machine held up is made again.
            gint64 position = -1;
            GstElement *sink = audiotest::element(pipeline, "audio-output");
            if (gst_element_query_position(sink, GST_FORMAT_TIME, &position) && position >= 0 &&
                gst_element_get_base_time(pipeline) + GstClockTime(position) - pausedAt < kPunctual)
                break;
            audio().radioStack().setSuspendWhenIdle(false);
            quiet(std::chrono::milliseconds(20));
            waitUntil([&] { return !audio().radioStack().suspended(); });
        }
        quiet(asleep);
        GstBuffer *voice = audiotest::toBuffer(audiotest::tone(1000.0, 4000.0, kVoiceSamples));
        arm();
        const GstClockTime handedIn = clockTime();
        audio().radioStack().enqueueRX(kRadio, voice, "", sender, -50.0, 0.0, false);
        gst_buffer_unref(voice);
        return heardAfter(handedIn);
    }

    GstElement *pipeline = nullptr;

private:
    void arm()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_firstLoud = GST_CLOCK_TIME_NONE;
        m_armed = true;
    }

    // When the first loud sample since the hand-in played, after the hand-in, in ms; the voice is
    // left to play out and its sender's slot to end.
    double heardAfter(GstClockTime handedIn)
    {
        EXPECT_TRUE(waitUntil(
            [&] {
                std::lock_guard<std::mutex> lock(m_mutex);
                return m_firstLoud != GST_CLOCK_TIME_NONE;
            },
            {}, std::chrono::seconds(2)))
            << "the voice is played";
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        quiet(std::chrono::milliseconds(400));
        std::lock_guard<std::mutex> lock(m_mutex);
        m_armed = false;
        return m_firstLoud == GST_CLOCK_TIME_NONE ? 1e9 : double(GstClockTimeDiff(m_firstLoud - handedIn)) / 1e6;
    }

    // Notes the clock time at which each buffer starts to play (the running pipeline's base time
    // and the buffer's running time) and that of the first loud sample after a hand-in.
    void read(GstElement *sink)
    {
        while (!m_stop)
        {
            GstSample *sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_MSECOND);
            if (sample == nullptr)
                continue;
            GstBuffer *buffer = gst_sample_get_buffer(sample);
            const GstClockTime start =
                gst_segment_to_running_time(gst_sample_get_segment(sample), GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
            const GstClockTime base = gst_element_get_base_time(pipeline);
            GstMapInfo map;
            if (start != GST_CLOCK_TIME_NONE && gst_buffer_map(buffer, &map, GST_MAP_READ))
            {
                const auto *samples = reinterpret_cast<const int16_t *>(map.data);
                const size_t count = map.size / 2;
                size_t loud = 0;
                while (loud < count && std::abs(int(samples[loud])) < kLoud)
                    ++loud;
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    if (loud < count && m_armed && m_firstLoud == GST_CLOCK_TIME_NONE)
                        m_firstLoud = base + start + gst_util_uint64_scale(loud, GST_SECOND, 8000);
                    m_lastStart = base + start;
                    ++m_buffers;
                }
                m_played.notify_all();
                gst_buffer_unmap(buffer, &map);
            }
            gst_sample_unref(sample);
        }
    }

    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_played;
    uint64_t m_buffers = 0;
    GstClockTime m_lastStart = 0;
    bool m_armed = false;
    GstClockTime m_firstLoud = GST_CLOCK_TIME_NONE;
};
} // namespace

TEST_F(WakeMargin, TheFirstSenderAfterTheOutputSleptIsHeardAsLateAsOnAnOutputThatNeverSlept)
{
    // How long a first sound takes moves within one 20 ms buffer with the time into the output's
    // buffers at which the voice comes (or at which the output fell asleep), so each is compared
    // at the same time into a buffer, away from the buffers' edges. Where the slot's source
    // stands in its own pieces of silence moves it by a whole piece now and then: the middle of
    // three such comparisons stands for each length of sleep.
    std::ostringstream report;
    std::map<int, std::vector<double>> later; // by seconds asleep: woken less awake, in ms
    uint64_t sender = 100;
    for (int offsetMs : {5, 10, 15})
    {
        const GstClockTime offset = GstClockTime(offsetMs) * GST_MSECOND;
        audio().radioStack().setSuspendWhenIdle(false);
        quiet(std::chrono::milliseconds(200));
        const double awake = heardAfterHandIn(++sender, offset);
        report << "\n  " << offsetMs << " ms into a buffer: awake " << awake << " ms";
        for (auto asleep : {std::chrono::seconds(5), std::chrono::seconds(30)})
        {
            const double woken = heardAfterWaking(++sender, offset, asleep);
            report << ", after " << asleep.count() << " s asleep " << woken << " ms";
            later[int(asleep.count())].push_back(woken - awake);
        }
    }
    std::cout << "first sound after the hand-in:" << report.str() << std::endl;
    for (auto &[seconds, differences] : later)
    {
        std::sort(differences.begin(), differences.end());
        // Half a buffer: the output that slept plays a new sender's first sound as late as the
        // one that never did, give or take what reading the clock costs.
        EXPECT_NEAR(differences[differences.size() / 2], 0.0, 10.0)
            << "woken after " << seconds << " s asleep, less awake (the middle of three)" << report.str();
        RecordProperty("later_after_" + std::to_string(seconds) + "s_asleep_ms",
                       int(std::lround(differences[differences.size() / 2])));
    }
}
