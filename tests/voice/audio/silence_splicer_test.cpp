// What the splicer in front of a device's sink does to the buffers on their way: the device's drift
// (as its follower reads it from the sink's readings) taken out of, or added to, silence only, and
// every buffer after it placed by the sink so that it writes on without a gap in its own count.
#include <gtest/gtest.h>

#include <gst/audio/audio.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "DeviceClockFollower.h"
#include "SilenceSplicer.h"

namespace
{
constexpr GstClockTime ms(double value) { return GstClockTime(std::llround(value * GST_MSECOND)); }
constexpr int kRate = 8000;
constexpr size_t kFrames = 160; // 20 ms, a mixer's period

struct Format
{
    GstCaps *caps;
    explicit Format(const char *format)
        : caps(gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, format, "rate", G_TYPE_INT, kRate, "channels",
                                   G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr))
    {
    }
    ~Format() { gst_caps_unref(caps); }
};

// A 20 ms buffer of 32-bit floats at a stream time: silence, or a tone.
GstBuffer *floats(GstClockTime pts, bool voice)
{
    std::vector<float> samples(kFrames, 0.0f);
    if (voice)
        for (size_t i = 0; i < kFrames; ++i)
            samples[i] = 0.3f * float(std::sin(2.0 * M_PI * 1000.0 * double(i) / kRate));
    GstBuffer *buffer = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(float));
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = ms(20);
    return buffer;
}

GstBuffer *shorts(GstClockTime pts, int16_t value)
{
    std::vector<int16_t> samples(kFrames, value);
    GstBuffer *buffer = gst_buffer_new_memdup(samples.data(), samples.size() * sizeof(int16_t));
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DURATION(buffer) = ms(20);
    return buffer;
}

// A follower whose device plays `ppm` fast (slow where negative) against the pipeline, read in
// steps of a server's period, from the sink's start for `seconds`.
void drift(DeviceClockFollower &follower, double ppm, double seconds)
{
    const double period = 1024.0 / 48.0;
    for (double at = 0; at < seconds * 1000.0; at += 10)
        follower.observe(ms(at), ms(std::floor(at * (1.0 + ppm * 1e-6) / period) * period));
}

// What went to the sink: where it places each buffer (its time and the offset it is given), and
// its length.
struct Written
{
    GstClockTime pts;
    GstClockTime length;
    bool silent;
};
} // namespace

class SilenceSplicerTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

    // Passes `count` 20 ms buffers through from `from` (stream time, ms): voice except those whose
    // index is in `quiet`; what went on to the sink.
    std::vector<Written> pass(SilenceSplicer &splicer, double from, int count, const std::vector<int> &quiet,
                              const Format &format)
    {
        std::vector<Written> written;
        const bool isFloat = std::strcmp(gst_structure_get_string(gst_caps_get_structure(format.caps, 0), "format"),
                                         "F32LE") == 0;
        const size_t bytesPerFrame = isFloat ? 4 : 2;
        for (int k = 0; k < count; ++k)
        {
            const bool silent = std::find(quiet.begin(), quiet.end(), k) != quiet.end();
            GstBuffer *buffer = isFloat ? floats(ms(from + 20.0 * k), !silent) : shorts(ms(from + 20.0 * k), silent ? 0 : 1000);
            const GstClockTime pts = GST_BUFFER_PTS(buffer);
            const GstClockTimeDiff offset = splicer.splice(buffer, format.caps);
            EXPECT_EQ(GST_BUFFER_PTS(buffer), pts) << "a buffer's time changed";
            written.push_back({GstClockTime(GstClockTimeDiff(pts) + offset),
                               GstClockTime(gst_util_uint64_scale(gst_buffer_get_size(buffer) / bytesPerFrame, GST_SECOND, kRate)),
                               silent});
            gst_buffer_unref(buffer);
        }
        return written;
    }
};

// A slow device (the follower's drift is behind) has silence taken out, a fast one silence added;
// voice is never touched, and what follows is placed so that each buffer begins where the one
// before it ended.
TEST_F(SilenceSplicerTest, TakesUpADriftInSilenceAndPlacesWhatFollowsOnFromIt)
{
    for (const double ppm : {-300.0, 300.0})
    {
        SCOPED_TRACE(std::to_string(ppm) + " ppm");
        DeviceClockFollower follower;
        drift(follower, ppm, 60);
        const GstClockTimeDiff target = follower.toTakeUp();
        ASSERT_GT(std::abs(target), GstClockTimeDiff(ms(5))) << "harness: no drift to take up";
        SilenceSplicer splicer(follower);
        Format format("F32LE");
        // Voice, then silence from the 10th buffer on, then voice again.
        const std::vector<Written> written = pass(splicer, 60000, 30, {10, 11, 12, 13, 14, 15, 16, 17}, format);
        ASSERT_EQ(written.size(), 30u);
        for (size_t k = 0; k < written.size(); ++k)
        {
            if (!written[k].silent)
            {
                EXPECT_EQ(written[k].length, ms(20)) << "voice changed, buffer " << k;
            }
            if (k > 0)
            {
                EXPECT_EQ(written[k].pts, written[k - 1].pts + written[k - 1].length) << "buffer " << k << " leaves a gap";
            }
        }
        EXPECT_EQ(written[9].pts, ms(60000 + 180)) << "voice before the silence was moved";
        EXPECT_NEAR(double(splicer.spliced()), double(target), double(SilenceSplicer::SPLICE_FROM));
        // Voice after the silence plays that much sooner (later).
        EXPECT_EQ(GstClockTimeDiff(written[18].pts) - GstClockTimeDiff(ms(60000 + 360)), splicer.spliced());
    }
}

// Voice never takes anything up: a drift that comes while somebody talks waits for the silence
// after him.
TEST_F(SilenceSplicerTest, LeavesVoiceAndWaitsForSilence)
{
    DeviceClockFollower follower;
    drift(follower, -300, 60);
    SilenceSplicer splicer(follower);
    Format format("F32LE");
    const std::vector<Written> voice = pass(splicer, 60000, 50, {}, format);
    EXPECT_EQ(splicer.spliced(), 0);
    for (size_t k = 0; k < voice.size(); ++k)
        EXPECT_EQ(voice[k].pts, ms(60000 + 20.0 * double(k)));
    pass(splicer, 61000, 5, {0, 1, 2, 3, 4}, format);
    EXPECT_NE(splicer.spliced(), 0);
}

// Only what is silence through and through counts: a buffer of 16-bit samples that holds the
// least sound is left alone; 16-bit silence is taken up like floating-point silence.
TEST_F(SilenceSplicerTest, OnlySilenceThroughAndThroughIsTakenUp)
{
    DeviceClockFollower follower;
    drift(follower, -300, 60);
    SilenceSplicer splicer(follower);
    Format format("S16LE");
    {
        GstBuffer *buffer = shorts(ms(60000), 0);
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_WRITE);
        reinterpret_cast<int16_t *>(map.data)[80] = 200; // a click
        gst_buffer_unmap(buffer, &map);
        splicer.splice(buffer, format.caps);
        EXPECT_EQ(gst_buffer_get_size(buffer), kFrames * 2);
        gst_buffer_unref(buffer);
        EXPECT_EQ(splicer.spliced(), 0);
    }
    pass(splicer, 60020, 3, {0, 1, 2}, format);
    EXPECT_LT(splicer.spliced(), 0);
}

// Where the stream's clock settled after a start (90 ms ahead of where the sink set it) is added at
// the first silence at once, whole; a start afresh (the follower's readings start over) places
// buffers at their own times again.
TEST_F(SilenceSplicerTest, TakesUpWhereAStreamSettledAtOnceAndStartsOverWithIt)
{
    DeviceClockFollower follower;
    follower.restart();
    follower.observe(ms(0), ms(0));
    for (double at = 0.5; at < 400; at += 21.3)
        follower.observe(ms(at), ms(at + 90));
    ASSERT_NEAR(double(follower.toTakeUp()), double(ms(90)), double(ms(0.5)));
    SilenceSplicer splicer(follower);
    Format format("F32LE");
    const std::vector<Written> written = pass(splicer, 400, 3, {0}, format);
    ASSERT_EQ(written.size(), 3u);
    EXPECT_NEAR(double(written[0].length), double(ms(110)), double(ms(0.2)));
    EXPECT_EQ(written[1].pts, written[0].pts + written[0].length);

    follower.restart();
    const std::vector<Written> afresh = pass(splicer, 1000, 2, {0, 1}, format);
    EXPECT_EQ(splicer.spliced(), 0);
    EXPECT_EQ(afresh[0].pts, ms(1000));
    EXPECT_EQ(afresh[0].length, ms(20));
}

