/*
 * Takes up the time correction a DeviceClockFollower asks for by lengthening or shortening silent
 * buffers on their way into a sink. installOn puts a probe on the sink's pad; onBuffer runs there,
 * reads the format if hasPending says there is a correction to make, lets splice alter the buffer
 * and hands the sink the resulting offset. Timestamps stay as they are: the running total
 * m_spliced, passed on as that offset, moves the buffers that follow. A change in the follower's
 * restart count sets the total back to zero.
 */
#include "SilenceSplicer.h"

#include <cmath>
#include <cstring>

#include <gst/audio/audio.h>

#include "DeviceClockFollower.h"
#include "Log.h"

namespace
{
// Every sample of a mapped buffer within `limit` of nought.
template <typename Sample>
bool allWithin(const GstMapInfo &map, Sample limit)
{
    const size_t count = map.size / sizeof(Sample);
    for (size_t i = 0; i < count; ++i)
    {
        Sample sample;
        // Copied out because the mapped bytes need not be aligned for the sample type.
        std::memcpy(&sample, map.data + i * sizeof(Sample), sizeof sample);
        // Negated so that a NaN, which fails every comparison, counts as sound.
        if (!(sample <= limit && sample >= -limit))
            return false;
    }
    return true;
}

// Silence through and through: below -80 dB of full scale (what the mixers make while nobody is
// heard is exactly zero). Formats other than these are never taken for silence.
bool silent(GstBuffer *buffer, const GstAudioInfo &info)
{
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return false;
    bool quiet = false;
    switch (GST_AUDIO_INFO_FORMAT(&info))
    {
    case GST_AUDIO_FORMAT_F32LE:
        quiet = allWithin<float>(map, 1e-4f);
        break;
    case GST_AUDIO_FORMAT_S16LE:
        // 3 of 32768 is about -80.8 dB; 4 would be about -78.3 dB, above the limit.
        quiet = allWithin<int16_t>(map, 3);
        break;
    default:
        break;
    }
    gst_buffer_unmap(buffer, &map);
    return quiet;
}
} // namespace

// Returns the offset at which this buffer is to play, and may replace the buffer the caller holds.
// An offset reaching back before time 0 is cut short: a timestamp of 5 ms with a total of -8 ms
// gives -5 ms.
GstClockTimeDiff SilenceSplicer::splice(GstBuffer *&buffer, const GstCaps *caps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const unsigned restarts = m_follower.restarts();
    if (restarts != m_restartsSeen)
    {
        m_restartsSeen = restarts;
        m_spliced = 0;
    }
    const GstClockTime pts = GST_BUFFER_PTS(buffer);
    if (!GST_CLOCK_TIME_IS_VALID(pts))
        return m_spliced;
    GstAudioInfo info;
    const bool known = caps != nullptr && gst_audio_info_from_caps(&info, caps) && GST_AUDIO_INFO_RATE(&info) > 0 &&
                       GST_AUDIO_INFO_BPF(&info) > 0;
    const int rate = known ? GST_AUDIO_INFO_RATE(&info) : 0;
    const gsize bpf = known ? gsize(GST_AUDIO_INFO_BPF(&info)) : 1;
    auto framesOf = [&](GstClockTimeDiff time) { return gsize(std::llround(double(time) * rate / double(GST_SECOND))); };
    auto timeOf = [&](gsize frames) { return GstClockTimeDiff(gst_util_uint64_scale_int(frames, GST_SECOND, rate)); };

    // Taken before the change, since silence is added or cut at the buffer's end: its own start
    // stays put. With 10 ms added to a total of 0, this buffer gets 0 and the next 10 ms.
    const GstClockTimeDiff shift = m_spliced;
    GstClockTimeDiff change = 0;
    const GstClockTimeDiff pending = m_follower.toTakeUp() - m_spliced;
    if (known && (pending >= SPLICE_FROM || pending <= -SPLICE_FROM) && silent(buffer, info))
    {
        const gsize frames = gst_buffer_get_size(buffer) / bpf;
        // At 48000 Hz a pending -30 ms is 1440 frames; a buffer of 960 gives up 959, and about 10
        // ms is left for later buffers.
        gsize count = framesOf(pending < 0 ? -pending : pending > ADD_AT_MOST ? ADD_AT_MOST : pending);
        // Silence taken out leaves a sample of the buffer.
        if (pending < 0 && count >= frames)
            count = frames - 1;
        if (count > 0 && pending < 0)
        {
            // Needs sole ownership: a shared buffer is copied here and the pointer changes.
            buffer = gst_buffer_make_writable(buffer);
            gst_buffer_resize(buffer, 0, gssize((frames - count) * bpf));
            change = -timeOf(count);
        }
        else if (count > 0)
        {
            GstMemory *added = gst_allocator_alloc(nullptr, count * bpf, nullptr);
            GstMapInfo map;
            if (added != nullptr && gst_memory_map(added, &map, GST_MAP_WRITE))
            {
                gst_audio_format_info_fill_silence(info.finfo, map.data, map.size);
                gst_memory_unmap(added, &map);
                buffer = gst_buffer_make_writable(buffer);
                // The buffer takes over the memory, so it is released by hand only where mapping
                // failed.
                gst_buffer_append_memory(buffer, added);
                // Counted from the frames really added, so what ADD_AT_MOST or rounding left over
                // remains pending.
                change = timeOf(count);
            }
            else if (added != nullptr)
            {
                gst_memory_unref(added);
            }
        }
        if (change != 0 && GST_BUFFER_DURATION_IS_VALID(buffer))
            GST_BUFFER_DURATION(buffer) = GstClockTime(GstClockTimeDiff(GST_BUFFER_DURATION(buffer)) + change);
    }
    if (change != 0)
    {
        m_spliced += change;
        sLog->Debug("Voice: the radio's output takes up its device's lag or lead in silence: %.1f ms %s (%.1f ms in "
                    "all)",
                    double(change < 0 ? -change : change) / 1e6, change < 0 ? "taken out" : "added",
                    double(m_spliced) / 1e6);
    }
    // What was taken out had passed before: nothing is placed before the stream's start.
    return GstClockTimeDiff(pts) + shift < 0 ? -GstClockTimeDiff(pts) : shift;
}

bool SilenceSplicer::hasPending() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A restart that splice has not met yet counts as a total of 0, without storing it here.
    const GstClockTimeDiff spliced = m_follower.restarts() != m_restartsSeen ? 0 : m_spliced;
    const GstClockTimeDiff pending = m_follower.toTakeUp() - spliced;
    return pending >= SPLICE_FROM || pending <= -SPLICE_FROM;
}

GstPadProbeReturn SilenceSplicer::onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr)
        return GST_PAD_PROBE_OK;
    auto *splicer = static_cast<SilenceSplicer *>(data);
    // The format is read only while something is left to take up (most buffers only move on).
    GstCaps *caps = splicer->hasPending() ? gst_pad_get_current_caps(pad) : nullptr;
    const GstClockTimeDiff offset = splicer->splice(buffer, caps);
    // Puts back the pointer, which splice may have exchanged; the old one may no longer be valid.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    if (caps != nullptr)
        gst_caps_unref(caps);
    // Read by the sink as it renders this buffer, on this thread.
    if (offset != splicer->m_offsetSet && GST_IS_BASE_SINK(GST_PAD_PARENT(pad)))
    {
        // A positive offset renders later, making room for added silence; a negative one closes
        // the gap of a cut.
        gst_base_sink_set_ts_offset(GST_BASE_SINK(GST_PAD_PARENT(pad)), offset);
        splicer->m_offsetSet = offset;
    }
    return GST_PAD_PROBE_OK;
}

// The total as of the last buffer: a restart of the follower shows once splice has run again.
GstClockTimeDiff SilenceSplicer::spliced() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_spliced;
}

SilenceSplicer *SilenceSplicer::installOn(GstElement *sink, DeviceClockFollower *follower)
{
    if (follower == nullptr)
        return nullptr;
    GstPad *pad = gst_element_get_static_pad(sink, "sink");
    if (pad == nullptr)
        return nullptr;
    auto *splicer = new SilenceSplicer(*follower);
    // The probe owns the splicer and deletes it when it goes, so the returned pointer is valid no
    // longer than the probe.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, onBuffer, splicer,
                      [](gpointer data) { delete static_cast<SilenceSplicer *>(data); });
    gst_object_unref(pad);
    return splicer;
}
