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

class OpusVoiceDecoder
{
public:
    OpusVoiceDecoder();
    ~OpusVoiceDecoder();
    OpusVoiceDecoder(const OpusVoiceDecoder &) = delete;
    OpusVoiceDecoder &operator=(const OpusVoiceDecoder &) = delete;

    bool valid() const { return m_decoder != nullptr; }
    void reset();
    // Decodes a packet of at most one frame (160 samples) into pcm; returns the samples written,
    // or a negative value for an empty or broken packet or one that holds more than a frame. A
    // packet refused leaves the decoder as it was: the codec reads a packet's layout before it
    // decodes anything.
    int decode(const uint8_t *packet, size_t size, int16_t *pcm);
    // Runs the codec's loss concealment for lost 20 ms frames, so that the next frame carries on
    // from a state that followed the gap instead of one that expects the frame before it; the
    // concealed samples are not kept.
    void conceal(int frames);

private:
    OpusDecoder *m_decoder = nullptr;
};
