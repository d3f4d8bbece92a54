/*
 * Turns runs of 160-sample frames into Speex data and back, with the codec's memory carried from
 * call to call. The encoder packs the frames of a call into one bit buffer and writes it out at
 * the end; the decoder loads the data into its bit buffer and takes the frames from it in order.
 * As the codec predicts from what came before, calls must follow the order of the voice, with
 * reset() between unrelated stretches. conceal() parts the decoder's two states, and until the
 * next reset decode() picks between them frame by frame.
 */
#include "SpeexVoice.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include <speex/speex.h>

namespace
{
// Shared by the constructor and reset(), so that a new state does not fall back to the library's
// default quality. A null state is handed on; valid() and encode() test for it.
void *newEncoder()
{
    void *state = speex_encoder_init(&speex_nb_mode);
    if (state != nullptr)
    {
        int quality = SpeexVoice::kQuality;
        speex_encoder_ctl(state, SPEEX_SET_QUALITY, &quality);
    }
    return state;
}
} // namespace

SpeexVoiceEncoder::SpeexVoiceEncoder()
{
    m_state = newEncoder();
    speex_bits_init(&m_bits);
}

SpeexVoiceEncoder::~SpeexVoiceEncoder()
{
    speex_bits_destroy(&m_bits);
    if (m_state != nullptr)
        speex_encoder_destroy(m_state);
}

// The codec's own reset leaves parts of its memory as they were: a new state is made instead.
void SpeexVoiceEncoder::reset()
{
    if (m_state != nullptr)
        speex_encoder_destroy(m_state);
    m_state = newEncoder();
}

size_t SpeexVoiceEncoder::encode(const int16_t *pcm, size_t frames, uint8_t *out, size_t capacity)
{
    std::memset(out, 0, capacity);
    if (m_state == nullptr)
        return 0;
    // Without this the bits of the call before would be written out again ahead of the new frames.
    speex_bits_reset(&m_bits);
    for (size_t frame = 0; frame < frames; ++frame)
    {
        // The codec reads its input as writable; each frame is copied first.
        spx_int16_t samples[SpeexVoice::kFrameSamples];
        std::memcpy(samples, pcm + frame * SpeexVoice::kFrameSamples, sizeof samples);
        speex_encode_int(m_state, samples, &m_bits);
    }
    int written = speex_bits_write(&m_bits, reinterpret_cast<char *>(out), int(std::min<size_t>(capacity, INT_MAX)));
    return written > 0 ? size_t(written) : 0;
}

namespace
{
// Whether a frame of the straight state stands for the concealing state's frame: alike, and louder.
bool straightFrameWins(const spx_int16_t *straight, const int16_t *concealing)
{
    // Sums are kept in double: 160 squares of full-scale samples come to about 1.7e11, more than
    // 32 bits hold.
    double cross = 0.0, straightEnergy = 0.0, concealingEnergy = 0.0;
    for (size_t i = 0; i < SpeexVoice::kFrameSamples; ++i)
    {
        cross += double(straight[i]) * concealing[i];
        straightEnergy += double(straight[i]) * straight[i];
        concealingEnergy += double(concealing[i]) * concealing[i];
    }
    // A straight frame of exactly twice the concealing one gives cross 2E, energies 4E and E, and
    // a root of 2E: the correlation is 1 and it wins. A silent concealing frame has nothing to
    // compare with and stays.
    return straightEnergy > concealingEnergy && concealingEnergy > 0.0 &&
           cross >= SpeexVoiceDecoder::kAlike * std::sqrt(straightEnergy * concealingEnergy);
}
} // namespace

SpeexVoiceDecoder::SpeexVoiceDecoder(bool withStraightState) : m_withStraight(withStraightState)
{
    m_state = speex_decoder_init(&speex_nb_mode);
    if (m_withStraight)
        m_straight = speex_decoder_init(&speex_nb_mode);
    speex_bits_init(&m_bits);
    speex_bits_init(&m_straightBits);
}

SpeexVoiceDecoder::~SpeexVoiceDecoder()
{
    speex_bits_destroy(&m_bits);
    speex_bits_destroy(&m_straightBits);
    for (void *state : {m_state, m_straight})
        if (state != nullptr)
            speex_decoder_destroy(state);
}

// The codec's own reset keeps some of the last voice in its filters (heard at the start of the
// next transmission): new states are made instead.
void SpeexVoiceDecoder::reset()
{
    if (m_state != nullptr)
        speex_decoder_destroy(m_state);
    m_state = speex_decoder_init(&speex_nb_mode);
    if (m_withStraight)
    {
        if (m_straight != nullptr)
            speex_decoder_destroy(m_straight);
        m_straight = speex_decoder_init(&speex_nb_mode);
    }
    m_parted = false;
}

bool SpeexVoiceDecoder::decode(const uint8_t *data, size_t size, int16_t *pcm, size_t frames)
{
    std::memset(pcm, 0, frames * SpeexVoice::kFrameSamples * sizeof(int16_t));
    if (!valid())
        return false;
    const int bytes = int(std::min<size_t>(size, INT_MAX));
    // Loading replaces what the last call left unread. Each state needs a bit buffer of its own,
    // since decoding moves the read position.
    speex_bits_read_from(&m_bits, reinterpret_cast<const char *>(data), bytes);
    if (m_straight != nullptr)
        speex_bits_read_from(&m_straightBits, reinterpret_cast<const char *>(data), bytes);
    for (size_t frame = 0; frame < frames; ++frame)
    {
        int16_t *out = pcm + frame * SpeexVoice::kFrameSamples;
        spx_int16_t straight[SpeexVoice::kFrameSamples];
        // Both states read the same data: what one refuses the other does too.
        if (speex_decode_int(m_state, &m_bits, out) != 0 ||
            (m_straight != nullptr && speex_decode_int(m_straight, &m_straightBits, straight) != 0))
        {
            // Frames decoded before the refused one are wiped too: a refusal at the third of five
            // leaves all 800 samples at zero.
            std::memset(pcm, 0, frames * SpeexVoice::kFrameSamples * sizeof(int16_t));
            reset();
            return false;
        }
        // Only the output is chosen here: both states have already moved on by this frame, so the
        // choice does not affect later ones.
        if (m_parted && m_straight != nullptr && straightFrameWins(straight, out))
            std::memcpy(out, straight, sizeof straight);
    }
    return true;
}

void SpeexVoiceDecoder::conceal(size_t frames, int16_t *pcm)
{
    if (pcm != nullptr)
        std::memset(pcm, 0, frames * SpeexVoice::kFrameSamples * sizeof(int16_t));
    if (m_state == nullptr || frames == 0)
        return;
    // Set after the early return, so a call for 0 frames leaves the states together and decode()
    // goes on without comparing.
    m_parted = true;
    spx_int16_t discarded[SpeexVoice::kFrameSamples];
    // Null bits tell the codec that the frame is lost. It writes samples all the same, hence the
    // scratch frame when the caller wants none.
    for (size_t frame = 0; frame < frames; ++frame)
        speex_decode_int(m_state, nullptr, pcm != nullptr ? pcm + frame * SpeexVoice::kFrameSamples : discarded);
}
