#include "SpeexVoice.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <speex/speex.h>

namespace
{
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

SpeexVoiceDecoder::SpeexVoiceDecoder()
{
    m_state = speex_decoder_init(&speex_nb_mode);
    speex_bits_init(&m_bits);
}

SpeexVoiceDecoder::~SpeexVoiceDecoder()
{
    speex_bits_destroy(&m_bits);
    if (m_state != nullptr)
        speex_decoder_destroy(m_state);
}

// The codec's own reset keeps some of the last voice in its filters (heard at the start of the
// next transmission): a new state is made instead.
void SpeexVoiceDecoder::reset()
{
    if (m_state != nullptr)
        speex_decoder_destroy(m_state);
    m_state = speex_decoder_init(&speex_nb_mode);
}

bool SpeexVoiceDecoder::decode(const uint8_t *data, size_t size, int16_t *pcm, size_t frames)
{
    std::memset(pcm, 0, frames * SpeexVoice::kFrameSamples * sizeof(int16_t));
    if (m_state == nullptr)
        return false;
    speex_bits_read_from(&m_bits, reinterpret_cast<const char *>(data), int(std::min<size_t>(size, INT_MAX)));
    for (size_t frame = 0; frame < frames; ++frame)
    {
        if (speex_decode_int(m_state, &m_bits, pcm + frame * SpeexVoice::kFrameSamples) != 0)
        {
            std::memset(pcm, 0, frames * SpeexVoice::kFrameSamples * sizeof(int16_t));
            reset();
            return false;
        }
    }
    return true;
}

void SpeexVoiceDecoder::conceal(size_t frames)
{
    if (m_state == nullptr)
        return;
    spx_int16_t discarded[SpeexVoice::kFrameSamples];
    for (size_t frame = 0; frame < frames; ++frame)
        speex_decode_int(m_state, nullptr, discarded);
}
