#include "DeviceClockFollower.h"

#include <gst/audio/audio.h>

#include "Log.h"

GstClockTimeDiff DeviceClockFollower::observe(GstClockTime pipeline, GstClockTime stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!GST_CLOCK_TIME_IS_VALID(pipeline) || !GST_CLOCK_TIME_IS_VALID(stream))
    {
        m_haveLast = false;
        return 0;
    }
    // The stream's clock runs when it moved on by at least half what the pipeline's did since the
    // last reading.
    const bool runs = m_haveLast && pipeline > m_lastPipeline && stream > m_lastStream &&
                      (stream - m_lastStream) * 2 >= pipeline - m_lastPipeline;
    m_haveLast = true;
    m_lastPipeline = pipeline;
    m_lastStream = stream;
    const GstClockTimeDiff skew = GST_CLOCK_DIFF(stream, pipeline);
    if (!runs || (skew <= FOLLOW_BEYOND && skew >= -FOLLOW_BEYOND) || skew > FOLLOW_BEHIND_AT_MOST ||
        skew < -FOLLOW_AHEAD_AT_MOST)
        return 0;
    m_haveLast = false;
    return -skew;
}

void DeviceClockFollower::restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_haveLast = false;
}

namespace
{
void follow(GstAudioBaseSink *, GstClockTime pipeline, GstClockTime stream, GstClockTimeDiff *move,
            GstAudioBaseSinkDiscontReason reason, gpointer data)
{
    auto *follower = static_cast<DeviceClockFollower *>(data);
    // A discontinuity is reported without times and without room for a move.
    if (move == nullptr || reason != GST_AUDIO_BASE_SINK_DISCONT_REASON_NO_DISCONT)
    {
        follower->restart();
        return;
    }
    *move = follower->observe(pipeline, stream);
    if (*move != 0)
        sLog->Debug("Voice: the radio's output follows its device, which plays %.1f ms %s the system's clock",
                    double(*move < 0 ? -*move : *move) / 1e6, *move < 0 ? "behind" : "ahead of");
}

void deleteFollower(gpointer data)
{
    delete static_cast<DeviceClockFollower *>(data);
}
} // namespace

void DeviceClockFollower::installOn(GstElement *sink)
{
    if (!GST_IS_AUDIO_BASE_SINK(sink))
        return;
    g_object_set(sink, "slave-method", GST_AUDIO_BASE_SINK_SLAVE_CUSTOM, nullptr);
    gst_audio_base_sink_set_custom_slaving_callback(GST_AUDIO_BASE_SINK(sink), follow, new DeviceClockFollower,
                                                    deleteFollower);
}
