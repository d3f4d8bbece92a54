#pragma once

#include <cstddef>
#include <cstdint>

struct OpusEncoder;
struct OpusDecoder;

// Opus voice at 8 kHz, mono, in 20 ms frames of 160 samples.
namespace OpusVoice
{
constexpr int kSampleRate = 8000;
constexpr int kFrameSamples = 160;
constexpr int kFrameBytes = kFrameSamples * 2; // signed 16-bit little-endian PCM
constexpr int kBitrate = 16384;
constexpr int kMaxEncodedBytes = 80;
} // namespace OpusVoice

class OpusVoiceEncoder
{
public:
    OpusVoiceEncoder();
    ~OpusVoiceEncoder();
    OpusVoiceEncoder(const OpusVoiceEncoder &) = delete;
    OpusVoiceEncoder &operator=(const OpusVoiceEncoder &) = delete;

    bool valid() const { return m_encoder != nullptr; }
    // Back to the starting state: what follows is encoded as if nothing came before.
    void reset();
    // Encodes one frame; returns the packet length, or a negative value on failure.
    int encode(const int16_t *pcm, uint8_t *out, int capacity);

private:
    OpusEncoder *m_encoder = nullptr;
};

// Decodes one sender's stream with two codec states fed the same packets. After a loss, the one
// that is played conceals the lost frames and the other goes straight on. The concealing state
// fades its next frames in from its faded concealment (tens of ms under the voice, then above it
// for a while); the straight one keeps the voice's level, but predicts from a memory that the
// sender's encoder no longer has, which can burst. The datagram after the loss is judged once
// decoded (settle): where none of the straight state's frames is louder than the concealing
// state's last one, by which the concealing state has caught up with what was said, the straight
// state's frames are played, and that state is the one played from then on.
class OpusVoiceDecoder
{
public:
    OpusVoiceDecoder();
    ~OpusVoiceDecoder();
    OpusVoiceDecoder(const OpusVoiceDecoder &) = delete;
    OpusVoiceDecoder &operator=(const OpusVoiceDecoder &) = delete;

    bool valid() const { return m_states[0] != nullptr && m_states[1] != nullptr; }
    void reset();
    // Decodes a packet of at most one frame (160 samples) into pcm, as the k-th frame of its
    // datagram (0..4); returns the samples written, or a negative value for an empty or broken
    // packet or one that holds more than a frame. A packet refused leaves the decoder as it was:
    // the codec reads a packet's layout before it decodes anything.
    int decode(const uint8_t *packet, size_t size, int16_t *pcm, int frameInDatagram = 0);
    // Runs the codec's loss concealment for lost 20 ms frames, so that the next frame carries on
    // from a state that followed the gap instead of one that expects the frame before it. The
    // concealed samples (frames x 160) go to pcm when given; where the codec fails, silence.
    void conceal(int frames, int16_t *pcm = nullptr);
    // Once a datagram's frames are decoded into pcm (frames x 160 samples): after a loss, the
    // straight state's frames take their place where they qualify (above).
    void settle(int16_t *pcm, int frames);

    static constexpr int kFramesPerDatagram = 5;

private:
    OpusDecoder *m_states[2] = {nullptr, nullptr};
    int m_played = 0;      // the state whose frames are played
    bool m_judge = false;  // the datagram being decoded follows a loss
    int16_t m_straight[kFramesPerDatagram * OpusVoice::kFrameSamples] = {};
};
