// Received voice played on the sound server as the plugin plays it, in real time: a speaker who
// talks after a quiet spell reaches the sound device whole and on time. The device's stream must
// be fed while the output plays, silence included: a stream left without data runs dry, the sound
// server stops its clock, and when it starts again the mixers catch up in a rush in which the
// slots' silence runs ahead of the voice, which then waits (or, beyond what a slot may hold, is
// dropped).
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "AudioTestSupport.h"
#include "Radio.h"
#include "RadioStack.h"

using namespace audiotest;

namespace
{
using Clock = std::chrono::steady_clock;

constexpr double kToneHz = 1000.0;
constexpr double kToneAmplitude = 3000.0;
constexpr size_t kSamplesPerMs = 8;

// What reaches the sound device: each 10 ms of it with the time it came and whether the tone is in it.
class DeviceInput
{
public:
    explicit DeviceInput(GstElement *sink)
    {
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        m_probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &DeviceInput::onBuffer, this, nullptr);
        m_pad = pad;
    }
    ~DeviceInput()
    {
        gst_pad_remove_probe(m_pad, m_probe);
        gst_object_unref(m_pad);
    }

    // 10 ms pieces with the tone that reached the device from one time up to another.
    int toneBetween(Clock::time_point from, Clock::time_point to)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        int count = 0;
        for (const auto &[at, tone] : m_pieces)
            count += (tone && at >= from && at <= to) ? 1 : 0;
        return count;
    }

private:
    static GstPadProbeReturn onBuffer(GstPad *, GstPadProbeInfo *info, gpointer data)
    {
        auto *self = static_cast<DeviceInput *>(data);
        GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const auto now = Clock::now();
        const auto *samples = reinterpret_cast<const int16_t *>(map.data);
        const size_t count = map.size / 2;
        std::lock_guard<std::mutex> lock(self->m_mutex);
        for (size_t at = 0; at + 10 * kSamplesPerMs <= count; at += 10 * kSamplesPerMs)
            self->m_pieces.emplace_back(now, amplitudeAt(samples + at, 10 * kSamplesPerMs, kToneHz) > 0.3 * kToneAmplitude);
        gst_buffer_unmap(buffer, &map);
        return GST_PAD_PROBE_OK;
    }

    GstPad *m_pad = nullptr;
    gulong m_probe = 0;
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, bool>> m_pieces;
};

// The stream's position as the sound device plays it.
GstClockTime playedPosition(RadioStack &stack)
{
    gint64 position = -1;
    return gst_element_query_position(stack.rxPipeline(), GST_FORMAT_TIME, &position) && position >= 0
               ? GstClockTime(position)
               : 0;
}
} // namespace

TEST(OnTheSoundServer, ASpeakerAfterAQuietSpellReachesTheDeviceWholeAndOnTime)
{
    initGStreamer();
    if (!pulseAudioAnswers())
        GTEST_SKIP() << "no PulseAudio daemon";
    // As the plugin runs it: capturing, radio effects on, the output asleep between transmissions.
    RadioStack stack([](GstBuffer *) {}, AudioElements{});
    auto radio = std::make_shared<Radio>(stack, "VHF1");
    stack.registerRadio(0, radio);
    stack.setSuspendWhenIdle(true);
    DeviceInput device(element(stack.rxPipeline(), "audio-output"));
    LoopThread loop(stack);
    ASSERT_TRUE(stack.running());

    // The sound server may take a while to start playing a new stream: from when it plays.
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (playedPosition(stack) < 300 * GST_MSECOND && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(playedPosition(stack), 300 * GST_MSECOND) << "the output never started to play";

    // Two transmissions of two seconds, each after a second and a half of quiet (the output falls
    // asleep after one), paced as a speaker's datagrams come (one of 100 ms every 100 ms), the engine's tick every 20 ms.
    constexpr int kDatagrams = 20;
    for (int transmission = 0; transmission < 2; ++transmission)
    {
        SCOPED_TRACE("transmission " + std::to_string(transmission + 1));
        auto next = Clock::now();
        for (int tick = 0; tick < 75; ++tick)
        {
            stack.tick(false, 0);
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        const auto start = Clock::now();
        for (int k = 0; k < kDatagrams * 5; ++k)
        {
            if (k % 5 == 0)
            {
                GstBuffer *buffer = toBuffer(tone(kToneHz, kToneAmplitude, 800, size_t(k / 5) * 800));
                stack.enqueueRX(0, buffer, "DLH123", 42, -50.0, 0.0, k / 5 + 1 == kDatagrams);
                gst_buffer_unref(buffer);
            }
            stack.tick(false, 0);
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        // Heard whole: every 10 ms of the two seconds reaches the device within the playout margin
        // and what the device holds ahead of what it plays (a fifth of a second) of when it was
        // said; a piece or two at the edges may fall either side of the tone's window.
        for (int tick = 0; tick < 50; ++tick)
        {
            stack.tick(false, 0);
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
        const int pieces = kDatagrams * 10;
        const int onTime = device.toneBetween(start, start + std::chrono::milliseconds(kDatagrams * 100 + 400));
        EXPECT_GE(onTime, pieces - 2) << "10 ms pieces of the tone at the device on time, of " << pieces;
    }
    loop.finish();
}
