#include "OpusVoice.h"

#include <climits>
#include <cstdio>

#include <opus.h>

OpusVoiceEncoder::OpusVoiceEncoder()
{
    int error = OPUS_OK;
    m_encoder = opus_encoder_create(OpusVoice::kSampleRate, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK || m_encoder == nullptr)
    {
        printf("%s\n", opus_strerror(error));
        if (m_encoder != nullptr)
            opus_encoder_destroy(m_encoder);
        m_encoder = nullptr;
        return;
    }
    opus_encoder_ctl(m_encoder, OPUS_SET_BITRATE(OpusVoice::kBitrate));
}

OpusVoiceEncoder::~OpusVoiceEncoder()
{
    if (m_encoder != nullptr)
        opus_encoder_destroy(m_encoder);
}

void OpusVoiceEncoder::reset()
{
    if (m_encoder != nullptr)
        opus_encoder_ctl(m_encoder, OPUS_RESET_STATE);
}

int OpusVoiceEncoder::encode(const int16_t *pcm, uint8_t *out, int capacity)
{
    if (m_encoder == nullptr)
        return OPUS_INVALID_STATE;
    return opus_encode(m_encoder, pcm, OpusVoice::kFrameSamples, out, capacity);
}

OpusVoiceDecoder::OpusVoiceDecoder()
{
    int error = OPUS_OK;
    m_decoder = opus_decoder_create(OpusVoice::kSampleRate, 1, &error);
    if (error != OPUS_OK || m_decoder == nullptr)
    {
        printf("%s\n", opus_strerror(error));
        if (m_decoder != nullptr)
            opus_decoder_destroy(m_decoder);
        m_decoder = nullptr;
    }
}

OpusVoiceDecoder::~OpusVoiceDecoder()
{
    if (m_decoder != nullptr)
        opus_decoder_destroy(m_decoder);
}

void OpusVoiceDecoder::reset()
{
    if (m_decoder != nullptr)
        opus_decoder_ctl(m_decoder, OPUS_RESET_STATE);
}

int OpusVoiceDecoder::decode(const uint8_t *packet, size_t size, int16_t *pcm)
{
    if (m_decoder == nullptr)
        return OPUS_INVALID_STATE;
    if (packet == nullptr || size == 0 || size > INT_MAX)
        return OPUS_INVALID_PACKET;
    int samples = opus_packet_get_nb_samples(packet, static_cast<opus_int32>(size), OpusVoice::kSampleRate);
    if (samples < 0)
        return samples;
    if (samples > OpusVoice::kFrameSamples)
        return OPUS_BUFFER_TOO_SMALL;
    return opus_decode(m_decoder, packet, static_cast<opus_int32>(size), pcm, OpusVoice::kFrameSamples, 0);
}

void OpusVoiceDecoder::conceal(int frames)
{
    if (m_decoder == nullptr)
        return;
    opus_int16 discarded[OpusVoice::kFrameSamples];
    for (int frame = 0; frame < frames; ++frame)
        if (opus_decode(m_decoder, nullptr, 0, discarded, OpusVoice::kFrameSamples, 0) < 0)
            break;
}
