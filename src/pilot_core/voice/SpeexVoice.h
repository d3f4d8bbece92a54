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

// Decodes one sender's stream. After a loss, the codec's concealment leaves its memory of the
// voice faded: the frames that follow come out quiet and take the better part of a second to
// regain their level (a held tone or vowel 20 dB under at first). Going straight on over the loss
// keeps the level, but predicts from a memory that the sender's encoder no longer has, which can
// burst far above what was said. So the decoder keeps a second state that goes straight on (it is
// fed every frame and never conceals) beside the one that conceals: once they part, each frame
// is the concealing state's, or the straight one's where that one says the same thing (its
// waveform alike) only louder: there it is the level that the concealing state lost with its
// memory, not a burst, which is unlike what the same data make of the concealing state's memory.
class SpeexVoiceDecoder
{
public:
    SpeexVoiceDecoder() : SpeexVoiceDecoder(true) {}
    // withStraightState false: one state only, for a decoder that never conceals (it only checks
    // data), which the second state would only double.
    explicit SpeexVoiceDecoder(bool withStraightState);
    ~SpeexVoiceDecoder();
    SpeexVoiceDecoder(const SpeexVoiceDecoder &) = delete;
    SpeexVoiceDecoder &operator=(const SpeexVoiceDecoder &) = delete;

    // How alike (normalised correlation of a 20 ms frame) the straight state's frame must be to
    // the concealing state's to be taken in its place.
    static constexpr double kAlike = 0.95;

    bool valid() const { return m_state != nullptr && (m_straight != nullptr || !m_withStraight); }
    void reset();
    // Decodes `frames` frames of 160 samples from the data into pcm. False when the codec rejects
    // one of them (a corrupted stream, or data that runs out of frames): pcm is then silent, and
    // the decoder starts afresh, since what it decoded of the data up to there has spoiled its
    // state (Speex cannot restore an earlier one).
    bool decode(const uint8_t *data, size_t size, int16_t *pcm, size_t frames);
    // Runs the codec's loss concealment for lost frames, so that the next frame carries on from
    // a state that followed the gap instead of one that expects the frame before it. The
    // concealed samples (frames x 160) go to pcm when given.
    void conceal(size_t frames, int16_t *pcm = nullptr);

private:
    void *m_state = nullptr;
    SpeexBits m_bits{};
    const bool m_withStraight;
    void *m_straight = nullptr; // never conceals
    SpeexBits m_straightBits{};
    bool m_parted = false; // the two states have decoded differently since the last reset
};
