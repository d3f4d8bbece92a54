/*
 * Wraps libopus for mono voice: one encoder state, and a decoder that runs two states side by
 * side. Each accepted packet goes through both decoder states; the played one writes to the
 * caller's buffer, the other to m_straight. After a loss the order is conceal(), decode() for each
 * frame with its index, then settle(), which compares the two results and may swap the roles of
 * the states. reset() returns to state 0 and drops a pending comparison.
 */
#include "OpusVoice.h"

#include <algorithm>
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

// The caller's pcm must hold kFrameSamples (160) samples, since no length is passed. Failures come
// back as negative Opus error codes.
int OpusVoiceEncoder::encode(const int16_t *pcm, uint8_t *out, int capacity)
{
    if (m_encoder == nullptr)
        return OPUS_INVALID_STATE;
    return opus_encode(m_encoder, pcm, OpusVoice::kFrameSamples, out, capacity);
}

namespace
{
// Summed in double because a loud frame overflows 32 bits: 160 samples at -32768 give about
// 1.7e11.
double energy(const int16_t *samples, size_t count)
{
    double sum = 0.0;
    for (size_t i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return sum;
}
} // namespace

OpusVoiceDecoder::OpusVoiceDecoder()
{
    for (OpusDecoder *&state : m_states)
    {
        int error = OPUS_OK;
        state = opus_decoder_create(OpusVoice::kSampleRate, 1, &error);
        if (error != OPUS_OK || state == nullptr)
        {
            printf("%s\n", opus_strerror(error));
            if (state != nullptr)
                opus_decoder_destroy(state);
            // A null state makes valid() false, so one failed creation disables decoding as a
            // whole.
            state = nullptr;
        }
    }
}

OpusVoiceDecoder::~OpusVoiceDecoder()
{
    for (OpusDecoder *state : m_states)
        if (state != nullptr)
            opus_decoder_destroy(state);
}

void OpusVoiceDecoder::reset()
{
    for (OpusDecoder *state : m_states)
        if (state != nullptr)
            opus_decoder_ctl(state, OPUS_RESET_STATE);
    m_played = 0;
    m_judge = false;
}

int OpusVoiceDecoder::decode(const uint8_t *packet, size_t size, int16_t *pcm, int frameInDatagram)
{
    if (!valid())
        return OPUS_INVALID_STATE;
    // Opus takes a null packet as a lost one and would conceal instead of failing; the size limit
    // keeps the cast to opus_int32 exact.
    if (packet == nullptr || size == 0 || size > INT_MAX)
        return OPUS_INVALID_PACKET;
    int samples = opus_packet_get_nb_samples(packet, static_cast<opus_int32>(size), OpusVoice::kSampleRate);
    if (samples < 0)
        return samples;
    if (samples > OpusVoice::kFrameSamples)
        return OPUS_BUFFER_TOO_SMALL;
    const int decoded =
        opus_decode(m_states[m_played], packet, static_cast<opus_int32>(size), pcm, OpusVoice::kFrameSamples, 0);
    opus_int16 other[OpusVoice::kFrameSamples] = {};
    const int otherDecoded =
        opus_decode(m_states[1 - m_played], packet, static_cast<opus_int32>(size), other, OpusVoice::kFrameSamples, 0);
    if (frameInDatagram >= 0 && frameInDatagram < kFramesPerDatagram)
    {
        int16_t *kept = m_straight + size_t(frameInDatagram) * OpusVoice::kFrameSamples;
        // Cleared first, so a short or failed frame leaves silence here, not samples of an earlier
        // datagram.
        std::fill(kept, kept + OpusVoice::kFrameSamples, int16_t(0));
        if (otherDecoded > 0)
            std::copy(other, other + otherDecoded, kept);
    }
    return decoded;
}

void OpusVoiceDecoder::conceal(int frames, int16_t *pcm)
{
    if (pcm != nullptr && frames > 0)
        std::fill(pcm, pcm + size_t(frames) * OpusVoice::kFrameSamples, int16_t(0));
    if (!valid() || frames <= 0)
        return;
    m_judge = true;
    opus_int16 discarded[OpusVoice::kFrameSamples];
    for (int frame = 0; frame < frames; ++frame)
    {
        opus_int16 *out = pcm != nullptr ? pcm + size_t(frame) * OpusVoice::kFrameSamples : discarded;
        // Only the played state runs through the gap; the other keeps its memory from before the
        // loss.
        if (opus_decode(m_states[m_played], nullptr, 0, out, OpusVoice::kFrameSamples, 0) < 0)
            break;
    }
}

void OpusVoiceDecoder::settle(int16_t *pcm, int frames)
{
    const bool judge = m_judge;
    // Cleared before the early returns, so one loss leads to one comparison at most.
    m_judge = false;
    frames = std::min(frames, kFramesPerDatagram);
    if (!judge || frames <= 0)
        return;
    const size_t n = OpusVoice::kFrameSamples;
    // With 5 frames this is the one starting at sample 640.
    const double caughtUp = energy(pcm + size_t(frames - 1) * n, n);
    if (caughtUp <= 0.0)
        return;
    // One louder frame is enough to keep the current state; equal energy still passes.
    for (int frame = 0; frame < frames; ++frame)
        if (energy(m_straight + size_t(frame) * n, n) > caughtUp)
            return;
    std::copy(m_straight, m_straight + size_t(frames) * n, pcm);
    m_played = 1 - m_played;
}
