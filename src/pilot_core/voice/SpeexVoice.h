#pragma once

#include <cstddef>
#include <cstdint>

#include <speex/speex_bits.h>

// Speex narrowband voice: 8 kHz, mono, 20 ms frames of 160 samples, at quality 10.
namespace SpeexVoice
{
constexpr size_t kFrameSamples = 160;
constexpr int kQuality = 10;
} // namespace SpeexVoice

class SpeexVoiceEncoder
{
public:
    SpeexVoiceEncoder();
    ~SpeexVoiceEncoder();
    SpeexVoiceEncoder(const SpeexVoiceEncoder &) = delete;
    SpeexVoiceEncoder &operator=(const SpeexVoiceEncoder &) = delete;

    bool valid() const { return m_state != nullptr; }
    // Back to the starting state: what follows is encoded as if nothing came before.
    void reset();
    // Encodes frames of 160 samples one after another into out (at most capacity bytes, the rest
    // zero); returns the bytes written.
    size_t encode(const int16_t *pcm, size_t frames, uint8_t *out, size_t capacity);

private:
    void *m_state = nullptr;
    SpeexBits m_bits{};
};

class SpeexVoiceDecoder
{
public:
    SpeexVoiceDecoder();
    ~SpeexVoiceDecoder();
    SpeexVoiceDecoder(const SpeexVoiceDecoder &) = delete;
    SpeexVoiceDecoder &operator=(const SpeexVoiceDecoder &) = delete;

    bool valid() const { return m_state != nullptr; }
    void reset();
    // Decodes `frames` frames of 160 samples from the data into pcm. False when the codec rejects
    // one of them (a corrupted stream, or data that runs out of frames): pcm is then silent, and
    // the decoder starts afresh, since what it decoded of the data up to there has spoiled its
    // state (Speex cannot restore an earlier one).
    bool decode(const uint8_t *data, size_t size, int16_t *pcm, size_t frames);
    // Runs the codec's loss concealment for lost frames, so that the next frame carries on from
    // a state that followed the gap instead of one that expects the frame before it; the
    // concealed samples are not kept.
    void conceal(size_t frames);

private:
    void *m_state = nullptr;
    SpeexBits m_bits{};
};
