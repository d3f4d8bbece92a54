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
    const GstClockTimeDiff lead = GST_CLOCK_DIFF(pipeline, stream);
    if (!m_haveLast || pipeline <= m_lastPipeline)
    {
        // The first reading, or none that tells anything (the pipeline's clock did not move).
        if (!m_haveLast)
        {
            m_envelope.clear();
            m_envelope.push_back({pipeline, lead});
            startSteadyRun(pipeline, stream);
            if (!GST_CLOCK_TIME_IS_VALID(m_startedAt))
            {
                // The sink set both clocks side by side: the lead is nought there, whatever the
                // stream's clock says a moment later.
                m_startedAt = pipeline;
                m_level = 0;
                place(lead);
            }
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
    followRun(pipeline, stream, passed);

    // The highest lead over the last ENVELOPE.
    while (!m_envelope.empty() && m_envelope.back().lead <= lead)
        m_envelope.pop_back();
    m_envelope.push_back({pipeline, lead});
    while (GstClockTimeDiff(pipeline - m_envelope.front().pipeline) > ENVELOPE)
        m_envelope.pop_front();
    const GstClockTimeDiff top = m_envelope.front().lead;

    if (m_placing)
    {
        // Where the stream's clock settles after a start: taken up in silence (unless it stands).
        if (GstClockTimeDiff(pipeline - m_startedAt) < PLACE_WITHIN)
        {
            if (played * 2 >= passed)
                place(top);
            return 0;
        }
        m_placing = false;
    }

    const GstClockTimeDiff deviation = top - m_level;
    if (deviation > FOLLOW_AHEAD_AT_MOST || deviation < -FOLLOW_BEHIND_AT_MOST)
    {
        // A reading that means nothing: the level starts over from it.
        m_level = top;
        m_holding = false;
        m_catchingUp = false;
        m_settledFrom = GST_CLOCK_TIME_NONE;
        return 0;
    }
    const GstClockTimeDiff distance = deviation < 0 ? -deviation : deviation;
    if (distance > PENDING_BEYOND && !m_catchingUp)
    {
        if (!m_holding)
        {
            m_holding = true;
            m_holdFrom = pipeline;
        }
        if (distance > FOLLOW_BEYOND)
        {
            // A stand is taken in one move once it is over (the lead stays where it fell to), a
            // leap once it has lasted.
            const GstClockTimeDiff moved = top - m_settledTop;
            if (!GST_CLOCK_TIME_IS_VALID(m_settledFrom) || moved > SETTLED_WITHIN || moved < -SETTLED_WITHIN)
            {
                m_settledTop = top;
                m_settledFrom = pipeline;
            }
            if (GstClockTimeDiff(pipeline - m_settledFrom) >= EVENT_HOLD)
            {
                // The readings start over from the sink's new placement, where the lead is back
                // at the level.
                m_haveLast = false;
                m_holding = false;
                m_settledFrom = GST_CLOCK_TIME_NONE;
                m_steadyFor = 0;
                return deviation;
            }
        }
        else
        {
            m_settledFrom = GST_CLOCK_TIME_NONE;
            if (GstClockTimeDiff(pipeline - m_holdFrom) > PENDING_FOR)
            {
                // No stand: the level catches up with the lead.
                m_holding = false;
                m_catchingUp = true;
            }
        }
    }
    else
    {
        m_holding = false;
        m_settledFrom = GST_CLOCK_TIME_NONE;
        if (distance <= PENDING_BEYOND)
            m_catchingUp = false;
    }
    if (!m_holding)
    {
        const auto most = GstClockTimeDiff(SLOW_RATE * double(passed));
        m_level += deviation > most ? most : deviation < -most ? -most : deviation;
    }
    followDrift(pipeline, passed);
    return 0;
}

void DeviceClockFollower::followRun(GstClockTime pipeline, GstClockTime stream, GstClockTimeDiff passed)
{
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
}

void DeviceClockFollower::followDrift(GstClockTime pipeline, GstClockTimeDiff passed)
{
    if (!GST_CLOCK_TIME_IS_VALID(m_startedAt) || pipeline < m_startedAt ||
        GstClockTimeDiff(pipeline - m_startedAt) < DRIFT_SETTLE)
        return;
    m_binArea += double(m_level) * double(passed);
    m_binSpan += passed;
    if (m_binSpan < DRIFT_BIN)
        return;
    m_bins.push_back(GstClockTimeDiff(m_binArea / double(m_binSpan)));
    m_binArea = 0;
    m_binSpan = 0;
    auto mean = [&] {
        double sum = 0;
        for (GstClockTimeDiff bin : m_bins)
            sum += double(bin);
        return GstClockTimeDiff(sum / double(m_bins.size()));
    };
    if (!m_haveReference)
    {
        if (m_bins.size() < DRIFT_REFERENCE_BINS)
            return;
        m_reference = mean();
        m_haveReference = true;
        m_bins.clear();
        return;
    }
    while (m_bins.size() > DRIFT_BINS)
        m_bins.pop_front();
    m_drift = mean() - m_reference;
    m_toTakeUp = m_placement + m_drift.load();
}

void DeviceClockFollower::startSteadyRun(GstClockTime pipeline, GstClockTime stream)
{
    m_steadyFrom = pipeline;
    m_windowPipeline = pipeline;
    m_windowStream = stream;
    m_steadyFor = 0;
}

void DeviceClockFollower::place(GstClockTimeDiff lead)
{
    if (lead > FOLLOW_AHEAD_AT_MOST || lead < -FOLLOW_BEHIND_AT_MOST)
        return;
    m_level = lead;
    m_placement = lead;
    m_toTakeUp = m_placement + m_drift.load();
}

void DeviceClockFollower::restart()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_haveLast = false;
    m_placing = true;
    m_placement = 0;
    m_holding = false;
    m_catchingUp = false;
    m_toTakeUp = 0;
    m_settledFrom = GST_CLOCK_TIME_NONE;
    m_envelope.clear();
    m_steadyFor = 0;
    m_startedAt = GST_CLOCK_TIME_NONE;
    m_binArea = 0;
    m_binSpan = 0;
    m_bins.clear();
    m_haveReference = false;
    m_drift = 0;
    ++m_restarts;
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
