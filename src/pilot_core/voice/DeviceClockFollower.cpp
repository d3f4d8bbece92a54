#include "DeviceClockFollower.h"

#include <gst/audio/audio.h>

#include "Log.h"

GstClockTimeDiff DeviceClockFollower::observe(GstClockTime pipeline, GstClockTime stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!GST_CLOCK_TIME_IS_VALID(pipeline) || !GST_CLOCK_TIME_IS_VALID(stream))
    {
        m_haveLast = false;
        m_steadyFor = 0;
        return 0;
    }
    if (!m_haveLast || pipeline <= m_lastPipeline)
    {
        // The first reading, or none that tells anything (the pipeline's clock did not move).
        if (!m_haveLast)
        {
            m_lost = 0;
            m_drift = 0;
            m_driftArea = 0;
            m_driftSpan = 0;
            startSteadyRun(pipeline, stream);
        }
        m_haveLast = true;
        m_lastPipeline = pipeline;
        m_lastStream = stream;
        return 0;
    }
    const GstClockTimeDiff passed = GstClockTimeDiff(pipeline - m_lastPipeline);
    const GstClockTimeDiff played = GST_CLOCK_DIFF(m_lastStream, stream);
    m_lastPipeline = pipeline;
    m_lastStream = stream;
    const GstClockTimeDiff step = passed - played;
    const bool runs = played * 2 >= passed;
    // Steady: over every stretch of STEADY_WINDOW the stream's clock ran, and no two readings were
    // further apart than STEADY_GAP. (Readings may come a fraction of a millisecond apart, the
    // sink writing a few buffers at once, closer than the server's reports move.)
    if (passed > STEADY_GAP)
    {
        startSteadyRun(pipeline, stream);
    }
    else if (GstClockTimeDiff(pipeline - m_windowPipeline) >= STEADY_WINDOW)
    {
        if (GST_CLOCK_DIFF(m_windowStream, stream) * 2 >= GstClockTimeDiff(pipeline - m_windowPipeline))
        {
            m_steadyFor = pipeline - m_steadyFrom;
            m_windowPipeline = pipeline;
            m_windowStream = stream;
        }
        else
        {
            startSteadyRun(pipeline, stream);
        }
    }
    const bool small = runs && step <= LEAP_WITHIN && step >= -LEAP_WITHIN;
    if (small)
    {
        // What a running clock gained or lost against the pipeline's bit by bit, averaged over
        // DRIFT_WINDOW (a server reports its time in steps of its own period): followed like a
        // stand once the average is beyond the bound; the rest carries on.
        m_drift += step;
        m_driftArea += double(m_drift) * double(passed);
        m_driftSpan += passed;
        if (m_driftSpan >= DRIFT_WINDOW)
        {
            const auto mean = GstClockTimeDiff(m_driftArea / double(m_driftSpan));
            m_driftArea = 0;
            m_driftSpan = 0;
            if (mean > DRIFT_BEYOND || mean < -DRIFT_BEYOND)
            {
                m_lost += mean;
                m_drift -= mean;
            }
        }
    }
    else
    {
        m_lost += step;
        // A stand or a leap beyond the bounds is a reading that means nothing.
        if (m_lost > FOLLOW_BEHIND_AT_MOST || m_lost < -FOLLOW_AHEAD_AT_MOST)
            m_lost = 0;
    }
    if (!runs || (m_lost <= FOLLOW_BEYOND && m_lost >= -FOLLOW_BEYOND))
        return 0;
    const GstClockTimeDiff move = -m_lost;
    m_haveLast = false;
    m_lost = 0;
    m_steadyFor = 0;
    return move;
}

void DeviceClockFollower::startSteadyRun(GstClockTime pipeline, GstClockTime stream)
{
    m_steadyFrom = pipeline;
    m_windowPipeline = pipeline;
    m_windowStream = stream;
    m_steadyFor = 0;
}

void DeviceClockFollower::restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_haveLast = false;
    m_steadyFor = 0;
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
        sLog->Debug("Voice: the radio's output follows its device, whose stream %s %.1f ms",
                    *move < 0 ? "fell behind by" : "leapt ahead by", double(*move < 0 ? -*move : *move) / 1e6);
}

void deleteFollower(gpointer data)
{
    delete static_cast<DeviceClockFollower *>(data);
}
} // namespace

DeviceClockFollower *DeviceClockFollower::installOn(GstElement *sink)
{
    if (!GST_IS_AUDIO_BASE_SINK(sink))
        return nullptr;
    auto *follower = new DeviceClockFollower;
    g_object_set(sink, "slave-method", GST_AUDIO_BASE_SINK_SLAVE_CUSTOM, nullptr);
    gst_audio_base_sink_set_custom_slaving_callback(GST_AUDIO_BASE_SINK(sink), follow, follower, deleteFollower);
    return follower;
}
