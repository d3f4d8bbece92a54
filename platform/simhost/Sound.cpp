// Sound: PCM buffers "played" on a bus. Nothing is heard; the host keeps each channel's
// settings and a copy of its first bytes, ends a sound when its length has passed (or on the frame after
// it was stopped), checks that the caller's buffer still holds those bytes, and then calls its
// completion callback. A play that fails calls the callback with the error before
// it returns null. An ended channel's record (and its copy of the bytes) is dropped before its
// callback runs; its handle then reads as ended.

#include "HostState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace simhost {

SoundChannel *HostImpl::ResolveChannel(FMOD_CHANNEL *channel, const char *function) const
{
    return LookupTable(m_channels, channel, HandleKind::Sound, function, "channel", "the channel has ended");
}

void HostImpl::CompleteSounds()
{
    // Channels started by a completion callback wait for the next frame.
    for (const size_t index : m_channels.LiveIndices()) {
        SoundChannel *ch = m_channels.Find(index);
        if (ch == nullptr || !(ch->info.stopped || (!ch->info.loop && m_timeNs >= ch->endNs)))
            continue;
        if (std::memcmp(ch->buffer, ch->info.data.data(), ch->info.data.size()) != 0)
            Error("XPLMPlayPCMOnBus: the buffer of a sound changed before the sound ended");
        const XPLMPCMComplete_f callback = ch->callback;
        void *refcon = ch->refcon;
        m_channels.Retire(index);
        if (callback != nullptr)
            Invoke("sound completion callback", [&] { callback(refcon, FMOD_OK); });
    }
}

std::vector<SoundChannelInfo> HostImpl::SoundChannels() const
{
    std::vector<SoundChannelInfo> channels;
    for (const auto &entry : m_channels.Live())
        channels.push_back(entry.second->info);
    return channels;
}

}  // namespace simhost

namespace {

int BytesPerSample(FMOD_SOUND_FORMAT format)
{
    switch (format) {
    case FMOD_SOUND_FORMAT_PCM8:
        return 1;
    case FMOD_SOUND_FORMAT_PCM16:
        return 2;
    case FMOD_SOUND_FORMAT_PCM24:
        return 3;
    case FMOD_SOUND_FORMAT_PCM32:
    case FMOD_SOUND_FORMAT_PCMFLOAT:
        return 4;
    default:
        return 0;
    }
}

// A channel that is still playing; a stopped one only waits for its completion.
simhost::SoundChannel *Playing(simhost::HostImpl &host, FMOD_CHANNEL *channel, const char *function)
{
    simhost::SoundChannel *ch = host.ResolveChannel(channel, function);
    return ch != nullptr && !ch->info.stopped ? ch : nullptr;
}

}  // namespace

XPLM_API FMOD_CHANNEL *XPLMPlayPCMOnBus(void *audioBuffer, unsigned int bufferSize, FMOD_SOUND_FORMAT soundFormat,
                                        int freqHz, int numChannels, int loop, XPLMAudioBus audioType,
                                        XPLMPCMComplete_f inCallback, void *inRefcon)
{
    SIMHOST_ENTER(nullptr);
    const auto fail = [&](FMOD_RESULT result) -> FMOD_CHANNEL * {
        if (inCallback != nullptr)
            host.Invoke("sound completion callback", [&] { inCallback(inRefcon, result); });
        return nullptr;
    };
    const int bytesPerSample = BytesPerSample(soundFormat);
    if (audioBuffer == nullptr || bufferSize == 0 || bytesPerSample == 0 || freqHz <= 0 || numChannels <= 0 ||
        audioType < xplm_AudioRadioCom1 || audioType > xplm_Master) {
        host.Error("%s: no buffer, or an unknown format, rate, channel count or bus", __func__);
        return fail(FMOD_ERR_INVALID_PARAM);
    }
    if (host.m_soundPlayResult != FMOD_OK)
        return fail(host.m_soundPlayResult);
    auto ch = std::make_unique<simhost::SoundChannel>();
    ch->info.bus = audioType;
    ch->info.bytes = bufferSize;
    ch->buffer = static_cast<const uint8_t *>(audioBuffer);
    ch->info.data.assign(ch->buffer, ch->buffer + std::min(bufferSize, simhost::kSoundDataKept));
    ch->info.format = soundFormat;
    ch->info.rate = freqHz;
    ch->info.channels = numChannels;
    ch->info.loop = loop != 0;
    ch->callback = inCallback;
    ch->refcon = inRefcon;
    const double frames = static_cast<double>(bufferSize / static_cast<unsigned int>(bytesPerSample * numChannels));
    ch->endNs = host.NowNs() + static_cast<int64_t>(std::llround(frames * 1e9 / freqHz));
    simhost::SoundChannel *record = ch.get();
    auto *handle =
        static_cast<FMOD_CHANNEL *>(simhost::MakeHandle(simhost::HandleKind::Sound, host.m_channels.Add(std::move(ch))));
    record->info.channel = handle;
    return handle;
}

XPLM_API FMOD_RESULT XPLMStopAudio(FMOD_CHANNEL *fmod_channel)
{
    SIMHOST_ENTER(FMOD_ERR_INVALID_HANDLE);
    simhost::SoundChannel *ch = Playing(host, fmod_channel, __func__);
    if (ch == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    ch->info.stopped = true;
    return FMOD_OK;
}

XPLM_API FMOD_RESULT XPLMSetAudioPosition(FMOD_CHANNEL *fmod_channel, FMOD_VECTOR *position, FMOD_VECTOR *velocity)
{
    SIMHOST_ENTER(FMOD_ERR_INVALID_HANDLE);
    simhost::SoundChannel *ch = Playing(host, fmod_channel, __func__);
    if (ch == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    if (position != nullptr)
        ch->info.position = *position;
    if (velocity != nullptr)
        ch->info.velocity = *velocity;
    return FMOD_OK;
}

XPLM_API FMOD_RESULT XPLMSetAudioFadeDistance(FMOD_CHANNEL *fmod_channel, float min_fade_distance,
                                              float max_fade_distance)
{
    SIMHOST_ENTER(FMOD_ERR_INVALID_HANDLE);
    simhost::SoundChannel *ch = Playing(host, fmod_channel, __func__);
    if (ch == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    ch->info.minFadeDistance = min_fade_distance;
    ch->info.maxFadeDistance = max_fade_distance;
    return FMOD_OK;
}

XPLM_API FMOD_RESULT XPLMSetAudioVolume(FMOD_CHANNEL *fmod_channel, float source_volume)
{
    SIMHOST_ENTER(FMOD_ERR_INVALID_HANDLE);
    simhost::SoundChannel *ch = Playing(host, fmod_channel, __func__);
    if (ch == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    ch->info.volume = source_volume;
    return FMOD_OK;
}

XPLM_API FMOD_RESULT XPLMSetAudioCone(FMOD_CHANNEL *fmod_channel, float inside_angle, float outside_angle,
                                      float outside_volume, FMOD_VECTOR *orientation)
{
    SIMHOST_ENTER(FMOD_ERR_INVALID_HANDLE);
    simhost::SoundChannel *ch = Playing(host, fmod_channel, __func__);
    if (ch == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    ch->info.coneInside = inside_angle;
    ch->info.coneOutside = outside_angle;
    ch->info.coneOutsideVolume = outside_volume;
    if (orientation != nullptr)
        ch->info.coneOrientation = *orientation;
    return FMOD_OK;
}
