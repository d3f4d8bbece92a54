// The receive chain measured on real audio: the playback pipeline runs with an app sink in place
// of the sound device and the test pulls what it would play.
#include <gtest/gtest.h>

#include <memory>

#include "AudioTestSupport.h"
#include "MicClips.h"
#include "Radio.h"
#include "RadioStack.h"

using namespace audiotest;
using std::chrono::milliseconds;

namespace
{
constexpr size_t SAMPLES_PER_BUFFER = 800; // 100 ms, as the protocols hand them

class ReceiveAudio : public ::testing::Test
{
protected:
    void SetUp() override
    {
        initGStreamer();
        stack = std::make_unique<RadioStack>(nullptr, AudioElements{"audiotestsrc", "appsink"}, clock.function());
        // The capture side is not looked at here: let it idle at real-time pace.
        g_object_set(element(stack->txPipeline(), "input"), "is-live", TRUE, nullptr);
        sink = element(stack->rxPipeline(), "audio-output");
        GstCaps *caps = gst_caps_from_string("audio/x-raw,format=S16LE,rate=8000,channels=1");
        // Unsynchronised with a short queue: the pipeline runs ahead only as far as the test pulls.
        g_object_set(sink, "caps", caps, "sync", FALSE, "max-buffers", 2, "drop", FALSE, nullptr);
        gst_caps_unref(caps);
        radio = std::make_shared<Radio>(*stack, "VHF1");
        radio->setVolume(1.0);
        stack->registerRadio(0, radio);
    }

    void start()
    {
        loop = std::make_unique<LoopThread>(*stack);
        tick();
    }

    void TearDown() override
    {
        if (loop)
        {
            EXPECT_TRUE(loop->finish());
        }
    }

    void send(uint64_t hash, const std::vector<int16_t> &pcm, double level, double ppm, bool last)
    {
        for (size_t offset = 0; offset < pcm.size(); offset += SAMPLES_PER_BUFFER)
        {
            std::vector<int16_t> piece(pcm.begin() + offset,
                                       pcm.begin() + std::min(pcm.size(), offset + SAMPLES_PER_BUFFER));
            GstBuffer *buffer = toBuffer(piece);
            stack->enqueueRX(0, buffer, "S" + std::to_string(hash), hash, level, ppm,
                             last && offset + SAMPLES_PER_BUFFER >= pcm.size());
            gst_buffer_unref(buffer);
        }
    }
    void tick(bool ptt = false) { stack->tick(ptt, 0); }

    // Index of the first / last sample whose magnitude reaches the threshold; -1 when none.
    static long firstLoud(const std::vector<int16_t> &s, int threshold, size_t from = 0)
    {
        for (size_t i = from; i < s.size(); ++i)
            if (std::abs(int(s[i])) >= threshold)
                return long(i);
        return -1;
    }
    static long lastLoud(const std::vector<int16_t> &s, int threshold)
    {
        for (size_t i = s.size(); i-- > 0;)
            if (std::abs(int(s[i])) >= threshold)
                return long(i);
        return -1;
    }

    FakeClock clock;
    std::unique_ptr<RadioStack> stack;
    std::shared_ptr<Radio> radio;
    GstElement *sink = nullptr;
    std::unique_ptr<LoopThread> loop;
};

// Three tones at once: two beyond the voice band, one inside it.
constexpr double LOW_HZ = 100.0, MID_HZ = 1000.0, HIGH_HZ = 3600.0;
std::vector<int16_t> threeTones(size_t samples)
{
    std::vector<int16_t> sum(samples);
    for (double f : {LOW_HZ, MID_HZ, HIGH_HZ})
    {
        auto t = tone(f, 1500.0, samples);
        for (size_t i = 0; i < samples; ++i)
            sum[i] = static_cast<int16_t>(sum[i] + t[i]);
    }
    return sum;
}
} // namespace

TEST_F(ReceiveAudio, EffectsLimitTheBandAndWithoutThemTheChainIsFlat)
{
    for (bool effects : {true, false})
    {
        SCOPED_TRACE(effects ? "effects on" : "effects off");
        stack->setEffects(effects);
        if (!loop)
            start();
        // A second of voice, coming 100 ms at a time as it plays (a slot queues only a little
        // more than a datagram ahead of what plays).
        const std::vector<int16_t> said = threeTones(8000);
        std::vector<int16_t> out;
        for (size_t offset = 0; offset < said.size(); offset += SAMPLES_PER_BUFFER)
        {
            send(effects ? 1 : 2,
                 std::vector<int16_t>(said.begin() + long(offset), said.begin() + long(offset + SAMPLES_PER_BUFFER)),
                 -50.0, 0.0, false);
            std::vector<int16_t> played = pull(sink, SAMPLES_PER_BUFFER);
            out.insert(out.end(), played.begin(), played.end());
        }
        std::vector<int16_t> rest = pull(sink, 16000 - out.size());
        out.insert(out.end(), rest.begin(), rest.end());
        // The voice is the last loud stretch (the receive click that ended the sender before may
        // come ahead of it, and the new sender's playout margin between them): measure well
        // inside its end.
        long end = lastLoud(out, 300);
        ASSERT_GE(end, 4400);
        const int16_t *voice = out.data() + end - 4400;
        double low = amplitudeAt(voice, 4000, LOW_HZ);
        double mid = amplitudeAt(voice, 4000, MID_HZ);
        double high = amplitudeAt(voice, 4000, HIGH_HZ);
        // In: 1500 each. Through: slot volume 0.9868, radio volume 1, amplification 3; the voice
        // band keeps its level within 2 dB.
        EXPECT_NEAR(20 * std::log10(mid / (1500 * 0.9868 * 3)), 0.0, 2.0);
        if (effects)
        {
            EXPECT_LT(20 * std::log10(low / mid), -15.0);
            EXPECT_LT(20 * std::log10(high / mid), -15.0);
        }
        else
        {
            EXPECT_NEAR(20 * std::log10(low / mid), 0.0, 1.0);
            EXPECT_NEAR(20 * std::log10(high / mid), 0.0, 1.0);
        }
        clock.advance(milliseconds(300));
        tick();
    }
}

TEST_F(ReceiveAudio, TwoSendersWhistleAtTheirBeatFrequency)
{
    struct Row
    {
        double ppmA, ppmB, beatHz;
        bool audible;
    };
    const Row rows[] = {{1.0, 3.0, 240.0, true}, {1.0, 1.5, 60.0, false}, {-5.0, 9.0, 1680.0, false}};
    start();
    uint64_t hash = 1;
    for (const Row &row : rows)
    {
        SCOPED_TRACE(row.beatHz);
        // Silent voice: only the whistle can sound.
        send(hash, std::vector<int16_t>(4000), -50.0, row.ppmA, false);
        send(hash + 1, std::vector<int16_t>(4000), -50.0, row.ppmB, false);
        tick();
        pull(sink, 2400); // what was made before the tick
        auto out = pull(sink, 2400);
        double at = amplitudeAt(out, row.beatHz);
        if (row.audible)
        {
            // 0.3 x slot volume, through the radio (1.0) and the amplifier (3).
            double expected = 0.3 * Radio::signalVolume(-50.0) * 32767 * 3;
            EXPECT_NEAR(at, expected, expected * 0.1);
            EXPECT_LT(amplitudeAt(out, row.beatHz * 1.5), expected * 0.05) << "a pure tone";
        }
        else
        {
            EXPECT_LT(peak(out), 50) << "no whistle";
        }
        clock.advance(milliseconds(300));
        tick();
        hash += 2;
    }
}

TEST_F(ReceiveAudio, ReceiveClickFollowsTheLastBufferWithEffectsOnly)
{
    start();
    for (bool effects : {false, true})
    {
        SCOPED_TRACE(effects ? "effects on" : "effects off");
        stack->setEffects(effects);
        // Silent voice marked last: whatever sounds afterwards is the click. Its edges are measured
        // above the equalizer's faint ringing.
        send(effects ? 1 : 2, std::vector<int16_t>(SAMPLES_PER_BUFFER), -50.0, 0.0, true);
        clock.advance(milliseconds(20));
        tick();
        EXPECT_FALSE(radio->isReceiving());
        auto out = pull(sink, 8000);
        long first = firstLoud(out, 2000);
        if (!effects)
        {
            EXPECT_EQ(first, -1) << "no click with effects off";
            continue;
        }
        ASSERT_GE(first, 0) << "a click plays";
        long length = lastLoud(out, 2000) - first + 1;
        bool matches = false;
        for (size_t clip = 1; clip < MIC_CLIP_COUNT; ++clip)
            matches = matches || std::abs(length - long(micclips[clip].bytes / 2)) <= 8;
        EXPECT_TRUE(matches) << "click of " << length << " samples";
    }
}

TEST_F(ReceiveAudio, TransmitClickAfterPushToTalkReleaseWithEffectsOnly)
{
    start();
    for (bool effects : {false, true})
    {
        SCOPED_TRACE(effects ? "effects on" : "effects off");
        stack->setEffects(effects);
        tick(true);
        tick(false);
        tick(false);
        auto out = pull(sink, 8000);
        long first = firstLoud(out, 1);
        if (!effects)
        {
            EXPECT_EQ(first, -1) << "nothing plays with effects off";
            continue;
        }
        ASSERT_GE(first, 0);
        EXPECT_EQ(lastLoud(out, 1) - first + 1, long(micclips[0].bytes / 2)) << "the transmit click, once";
        EXPECT_EQ(micclips[0].bytes, 554u);
    }
}

TEST_F(ReceiveAudio, BufferWithAnOldTimestampIsStillHeard)
{
    start();
    pull(sink, 8000);
    // A captured buffer (the local microphone test) carries its capture time and, the first one,
    // a discontinuity mark.
    GstBuffer *buffer = toBuffer(tone(1000.0, 3000.0, SAMPLES_PER_BUFFER));
    GST_BUFFER_PTS(buffer) = 0;
    GST_BUFFER_DTS(buffer) = 0;
    GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    GST_BUFFER_DURATION(buffer) = 100 * GST_MSECOND;
    stack->enqueueRX(0, buffer, "TEST", 1, -50.0, 300.0, false);
    gst_buffer_unref(buffer);
    auto out = pull(sink, 8000);
    EXPECT_GT(amplitudeAt(out, 1000.0), 100.0);
}

TEST_F(ReceiveAudio, RadioWithReceptionOffIsSilent)
{
    radio->setRX(false);
    start();
    send(1, tone(1000.0, 3000.0, 4000), -50.0, 0.0, false);
    tick();
    EXPECT_LT(peak(pull(sink, 8000)), 1);
}
