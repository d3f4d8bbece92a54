// The capture pipeline from a test source: what the engine receives.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "AudioDeviceProvider.h"
#include "AudioTestSupport.h"
#include "RadioStack.h"

using namespace audiotest;

namespace
{
// The callback writes the counters and buffers while the test's thread reads them, so every access
// takes m_mutex. The callback holds a bare pointer to this object, so it must outlive the stack;
// the tests declare it first, which destroys it last.
class Captured
{
public:
    // With keep false, buffers are only counted and measured, so a run of open length does not
    // pile up samples, and buffers() stays empty.
    RadioStack::CaptureCallback callback(bool keep = true)
    {
        return [this, keep](GstBuffer *buffer) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_count;
            size_t size = gst_buffer_get_size(buffer);
            if (size != RadioStack::CAPTURE_BUFFER_BYTES)
                ++m_wrongSize;
            if (keep)
            {
                // Bytes become 16-bit samples: a buffer of 320 bytes gives 160 of them, 20 ms at 8
                // kHz.
                std::vector<int16_t> pcm(size / 2);
                gst_buffer_extract(buffer, 0, pcm.data(), size);
                m_buffers.push_back(std::move(pcm));
            }
        };
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_count;
    }
    size_t wrongSize()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_wrongSize;
    }
    // Returns a copy made under the lock, so the caller can walk it while the callback goes on
    // adding.
    std::vector<std::vector<int16_t>> buffers()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_buffers;
    }
    // Polls without holding m_mutex, which count() takes itself and which is not recursive. The
    // last look after the loop still accepts a buffer that came right at the deadline.
    bool waitFor(size_t count, std::chrono::seconds limit = std::chrono::seconds(10))
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (this->count() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return this->count() >= count;
    }

private:
    std::mutex m_mutex;
    size_t m_count = 0;
    size_t m_wrongSize = 0;
    std::vector<std::vector<int16_t>> m_buffers;
};
} // namespace

TEST(Capture, TwentyMillisecondBuffersAmplifiedByTwoWithTheToneKept)
{
    initGStreamer();
    Captured captured;
    RadioStack stack(captured.callback(), AudioElements{"audiotestsrc", "fakesink"});
    // 161 source buffers of 100 samples at 8 kHz: 2.0125 s, split into 20 ms and a padded rest.
    GstElement *input = element(stack.txPipeline(), "input");
    // Set before the loop starts the pipeline, so the first buffer already has this shape. The
    // source ends after 161 * 100 = 16100 samples, which is 100.625 buffers of 160, hence 101.
    g_object_set(input, "freq", 440.0, "volume", 0.25, "samplesperbuffer", 100, "num-buffers", 161, nullptr);
    LoopThread loop(stack);
    ASSERT_TRUE(captured.waitFor(101));
    // Leaves time for a surplus buffer to arrive, which the exact count below would then catch.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(loop.finish());

    auto buffers = captured.buffers();
    ASSERT_EQ(buffers.size(), 101u) << "50 buffers per second of audio, the last one padded";
    EXPECT_EQ(captured.wrongSize(), 0u);
    std::vector<int16_t> all;
    for (const auto &b : buffers)
        all.insert(all.end(), b.begin(), b.end());
    ASSERT_EQ(all.size(), 101u * 160u);
    // The last buffer starts at sample 16000 and holds 100 real samples, so the 60 from 16100 to
    // 16159 must be silence.
    for (size_t i = 16100; i < all.size(); ++i)
        ASSERT_EQ(all[i], 0) << "padding at sample " << i;
    // Skips the first 100 ms, then takes one second. That holds 440 whole cycles of the tone, so
    // its energy does not leak into the 880 Hz measurement.
    std::vector<int16_t> steady(all.begin() + 800, all.begin() + 800 + 8000);
    // 2 * 0.25 * 32767 is 16383.5, half of full scale, so the doubled tone has room and is not
    // clipped.
    double expected = 2 * 0.25 * 32767;
    EXPECT_NEAR(peak(steady), expected, expected * 0.02);
    EXPECT_NEAR(amplitudeAt(steady, 440.0), expected, expected * 0.02);
    EXPECT_LT(amplitudeAt(steady, 880.0), expected * 0.01);
}

TEST(Capture, SwitchingTheInputWhileRunningKeepsBuffersFlowing)
{
    initGStreamer();
    Captured captured;
    RadioStack stack(captured.callback(false), AudioElements{"audiotestsrc", "fakesink"});
    // A live source is paced by the clock; otherwise it would produce as fast as the pipeline
    // takes buffers.
    g_object_set(element(stack.txPipeline(), "input"), "is-live", TRUE, nullptr);
    LoopThread loop(stack);
    ASSERT_TRUE(captured.waitFor(5));
    // Holds no reference, so after the switch this pointer is only compared, never followed.
    GstElement *before = element(stack.txPipeline(), "input");

    AudioDevice device;
    device.id = "second";
    device.input = true;
    stack.setInputDevice(device);

    GstElement *after = element(stack.txPipeline(), "input");
    ASSERT_NE(after, nullptr);
    EXPECT_NE(after, before) << "a new source element";
    // Both pad calls return a reference of their own, released below. The peer's parent shows that
    // the new source is linked into the chain, not merely added to the bin.
    GstPad *pad = gst_element_get_static_pad(after, "src");
    GstPad *peer = gst_pad_get_peer(pad);
    ASSERT_NE(peer, nullptr);
    EXPECT_STREQ(GST_OBJECT_NAME(GST_OBJECT_PARENT(peer)), "queue");
    gst_object_unref(peer);
    gst_object_unref(pad);
    // Counted after the switch, so the ten further buffers cannot be met by those that arrived
    // before it.
    size_t count = captured.count();
    EXPECT_TRUE(captured.waitFor(count + 10));
    EXPECT_EQ(captured.wrongSize(), 0u);
    EXPECT_EQ(stack.inputDevice().id, "second");
    EXPECT_TRUE(loop.finish());
}

TEST(Capture, SwitchingThePulseAudioSourceWhileRunning)
{
    initGStreamer();
    if (!pulseAudioAnswers())
        GTEST_SKIP() << "no PulseAudio daemon";
    Captured captured;
    RadioStack stack(captured.callback(false), AudioElements{AudioPlatform::SOURCE, "fakesink"});
    AudioDevice device;
    device.id = "nullsrc";
    device.input = true;
    stack.setInputDevice(device); // before the loop: only the property
    gchar *set = nullptr;
    // The string read from the property is a copy that the caller frees.
    g_object_get(element(stack.txPipeline(), "input"), "device", &set, nullptr);
    EXPECT_STREQ(set, "nullsrc");
    g_free(set);
    LoopThread loop(stack);
    ASSERT_TRUE(captured.waitFor(5));
    device.id = "nullsink.monitor";
    stack.setInputDevice(device);
    size_t count = captured.count();
    EXPECT_TRUE(captured.waitFor(count + 10));
    EXPECT_EQ(captured.wrongSize(), 0u);
    EXPECT_TRUE(loop.finish());
}

TEST(Capture, DeviceRecordOfTheWrongDirectionIsRefused)
{
    initGStreamer();
    // No loop is started here, so no audio flows and the null callback is never needed.
    RadioStack stack(nullptr, AudioElements{"audiotestsrc", "fakesink"});
    AudioDevice output;
    output.id = "speakers";
    output.output = true;
    stack.setInputDevice(output);
    EXPECT_EQ(stack.inputDevice().id, "");
    AudioDevice input;
    input.id = "mic";
    input.input = true;
    stack.setOutputDevice(input);
    EXPECT_EQ(stack.outputDevice().id, "");
    // The same record is accepted in its own direction, so the refusal above came from the
    // direction and not from the record.
    stack.setOutputDevice(output);
    EXPECT_EQ(stack.outputDevice().id, "speakers");
}
