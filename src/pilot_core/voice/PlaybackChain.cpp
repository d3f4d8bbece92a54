#include "PlaybackChain.h"

#include <cmath>

#include "GstElements.h"

using GstElements::setState;

PlaybackChain::PlaybackChain(const std::string &sinkFactory)
{
    m_pipeline = gst_pipeline_new("rx");
    gst_object_ref_sink(m_pipeline);

    try
    {
        // Ours until the pipeline holds them; the members are released by release().
        GstElement *clicks = nullptr, *amplifier = nullptr, *capsFilter = nullptr, *resampler = nullptr,
                   *converter = nullptr, *deviceCaps = nullptr;
        GstElements::LocalRefs localRefs{&clicks, &amplifier, &capsFilter, &resampler, &converter, &deviceCaps};
        clicks = GstElements::make("appsrc", "fxsource");
        m_clicks = std::make_unique<VoiceSource>(clicks);
        // Clicks are rare: 40 ms of silence at a time between them.
        m_clicks->setDrySilence(40 * GstElements::BYTES_PER_MS);
        m_mixer = GstElements::make("audiomixer", "mixer");
        GstElements::configureMixer(m_mixer);
        amplifier = GstElements::make("audioamplify", "ampli");
        // In floating point nothing clips here; the limiter after it keeps the sum under full scale.
        g_object_set(amplifier, "amplification", 3.0, "clipping-method", 3 /* none */, nullptr);
        GstElements::limitPeaks(amplifier);
        capsFilter = GstElements::make("capsfilter", "capsfilter");
        GstCaps *caps = gst_caps_from_string(GstElements::MIX_CAPS);
        g_object_set(capsFilter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        resampler = GstElements::make("audioresample", "resampler");
        GstElements::configureResampler(resampler);
        converter = GstElements::make("audioconvert", "");
        GstElements::configureConverter(converter);
        deviceCaps = GstElements::makeDeviceCapsFilter("output-caps");
        m_sink = GstElements::make(sinkFactory, "audio-output");
        GstElements::configureDeviceSink(m_sink);
        GstElements::playGapsAsSilence(m_sink);

        GstElements::addAndLink(GST_BIN(m_pipeline),
                                {clicks, m_mixer, amplifier, capsFilter, resampler, converter, deviceCaps, m_sink});
    }
    catch (...)
    {
        release();
        throw;
    }
}

PlaybackChain::~PlaybackChain()
{
    release();
}

void PlaybackChain::release()
{
    m_clicks.reset();
    for (GstElement **element : {&m_mixer, &m_sink})
    {
        if (*element != nullptr)
            gst_object_unref(*element);
        *element = nullptr;
    }
    GstElements::releasePipeline(m_pipeline);
}

void PlaybackChain::add(GstElement *element)
{
    gst_bin_add(GST_BIN(m_pipeline), element);
}

bool PlaybackChain::linkToMixer(GstElement *element)
{
    return gst_element_link(element, m_mixer);
}

void PlaybackChain::setDevice(const AudioDevice &device, bool standIn)
{
    if (standIn)
        GstElements::clearDevice(m_sink);
    else
        GstElements::setDevice(m_sink, device);
}

bool PlaybackChain::start()
{
    const bool started = gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
    referClockToStart();
    m_asleep = false;
    return started;
}

// The sink stops last. A pipeline stops its sink first, while the sources' streaming threads still
// run, and these ask the sink what it takes: the platform's sink, once stopped, answers from a main
// loop it no longer has and aborts the process (seen while a sink that could not open its device
// stopped, its sources asking again and again). Ready, it still has that loop and renders nothing,
// which lets the streaming threads that wait on it go: it stays so while the rest stops.
void PlaybackChain::stop()
{
    gst_element_set_locked_state(m_sink, TRUE);
    setState(m_sink, GST_STATE_READY);
    setState(m_pipeline, GST_STATE_NULL);
    gst_element_set_locked_state(m_sink, FALSE);
    setState(m_sink, GST_STATE_NULL);
}

// Paused, the playback's streaming threads wait and the sound server holds the stream; the voice
// pushed meanwhile is queued in the sources and plays once it runs again.
void PlaybackChain::sleep()
{
    setState(m_pipeline, GST_STATE_PAUSED);
    m_asleep = true;
}

void PlaybackChain::wake()
{
    setState(m_pipeline, GST_STATE_PLAYING);
    m_asleep = false;
}

std::optional<GstClockTime> PlaybackChain::position() const
{
    gboolean sync = FALSE;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(m_sink), "sync") != nullptr)
        g_object_get(m_sink, "sync", &sync, nullptr);
    gint64 position = -1;
    if (!sync || !gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position) || position < 0)
        return std::nullopt;
    return GstClockTime(position);
}

bool PlaybackChain::hasPlayed() const
{
    // Only a device stream's clock waits for the sound server.
    if (!GstElements::isDeviceElement(m_sink))
        return true;
    gint64 position = -1;
    return gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position) &&
           GstClockTime(position) >= PLAYED_BEFORE_SLEEP;
}

void PlaybackChain::referClockToStart()
{
    // From here the clock's running time keeps pace with the time that passes, less what the sound
    // server takes to start the stream.
    m_sleptAt = 0;
    m_wokeAt = std::chrono::steady_clock::now();
    m_clockFromStart = true;
}

void PlaybackChain::noteSleep()
{
    m_sleptAt = clockRunningTime();
    m_clockFromStart = false;
}

void PlaybackChain::noteWake()
{
    m_wokeAt = std::chrono::steady_clock::now();
}

bool PlaybackChain::clockJumped(double &off) const
{
    if (!m_sleptAt)
        return false;
    // Until the pipeline has reached the playing state its base time may still be the one of
    // before (a stream just started anew), and its running time would mean nothing.
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn settled = gst_element_get_state(m_pipeline, &state, &pending, 0);
    if (settled == GST_STATE_CHANGE_FAILURE || settled == GST_STATE_CHANGE_ASYNC || state != GST_STATE_PLAYING ||
        pending != GST_STATE_VOID_PENDING)
        return false;
    const auto since = std::chrono::steady_clock::now() - m_wokeAt;
    const std::optional<GstClockTimeDiff> now = clockRunningTime();
    if (!now)
        return false;
    // In floating point: a clock that jumped may read anywhere, also next to the ends of the range.
    off = double(*now) - double(*m_sleptAt) - double(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    return std::fabs(off) > double(m_clockFromStart ? CLOCK_JUMP_FROM_START : CLOCK_JUMP);
}

std::optional<GstClockTimeDiff> PlaybackChain::clockRunningTime() const
{
    GstClock *clock = gst_element_get_clock(m_pipeline);
    if (clock == nullptr)
        return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(m_pipeline);
    if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base))
        return std::nullopt;
    return GST_CLOCK_DIFF(base, now);
}
