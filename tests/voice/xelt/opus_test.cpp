/*
 * Sends sine tones through the Opus voice encoder and decoder and judges the result by its
 * loudness, since a lossy codec does not give the same samples back. It then hands the decoder
 * packets it must refuse: one that holds more than a frame, an empty one and a null one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <opus.h>

#include "OpusVoice.h"

namespace
{
// The offset counts samples already sent, so that frames made one after another join without a
// jump in phase.
std::vector<int16_t> sine(int samples, double hz, int offset = 0)
{
    std::vector<int16_t> pcm(samples);
    for (int k = 0; k < samples; ++k)
        pcm[k] = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * (k + offset) / 8000.0));
    return pcm;
}

// The squares are summed as doubles, where they cannot overflow an int. The count must be above
// zero.
double rms(const int16_t *pcm, int samples)
{
    double sum = 0;
    for (int k = 0; k < samples; ++k)
        sum += double(pcm[k]) * pcm[k];
    return std::sqrt(sum / samples);
}

TEST(OpusVoice, A440HzToneSurvivesEncodingAndDecoding)
{
    OpusVoiceEncoder encoder;
    OpusVoiceDecoder decoder;
    ASSERT_TRUE(encoder.valid());
    ASSERT_TRUE(decoder.valid());
    double lastRms = 0;
    for (int frame = 0; frame < 10; ++frame)
    {
        auto pcm = sine(OpusVoice::kFrameSamples, 440.0, frame * OpusVoice::kFrameSamples);
        uint8_t packet[OpusVoice::kMaxEncodedBytes];
        int length = encoder.encode(pcm.data(), packet, sizeof packet);
        ASSERT_GE(length, 3);
        ASSERT_LE(length, OpusVoice::kMaxEncodedBytes);
        int16_t out[OpusVoice::kFrameSamples];
        ASSERT_EQ(decoder.decode(packet, static_cast<size_t>(length), out), OpusVoice::kFrameSamples);
        // Each pass overwrites the level, so the last frame is judged, when the codec has had nine
        // frames to settle.
        lastRms = rms(out, OpusVoice::kFrameSamples);
    }
    // The input's level is 8000 / sqrt(2), about 5657.
    EXPECT_GT(lastRms, 3000.0);
    EXPECT_LT(lastRms, 8000.0);
}

TEST(OpusVoice, DecoderRefusesPacketsLongerThanOneFrameAndBrokenOnes)
{
    int error = 0;
    OpusEncoder *wide = opus_encoder_create(8000, 1, OPUS_APPLICATION_VOIP, &error);
    ASSERT_EQ(error, OPUS_OK);
    auto pcm = sine(320, 300.0); // 40 ms in one packet
    uint8_t packet[400];
    int length = opus_encode(wide, pcm.data(), 320, packet, sizeof packet);
    // Freed before the assertion, which leaves the test when it fails.
    opus_encoder_destroy(wide);
    ASSERT_GT(length, 0);

    OpusVoiceDecoder decoder;
    int16_t out[OpusVoice::kFrameSamples];
    EXPECT_LT(decoder.decode(packet, static_cast<size_t>(length), out), 0);
    // libopus takes a null packet as a lost one and makes up sound for it, so the refusal has to
    // come from the wrapper.
    EXPECT_LT(decoder.decode(packet, 0, out), 0);
    EXPECT_LT(decoder.decode(nullptr, 5, out), 0);
}
} // namespace
