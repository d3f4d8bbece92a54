/*
 * Plays a steady test tone on a named output device through a GStreamer pipeline that runs on the
 * system clock.
 */
#include "PlainPlayer.h"

#include <gst/audio/audio.h>

#include "AudioPlatform.h"

namespace devicetest
{
PlainPlayer::PlainPlayer(std::string device, double hz, double amplitude)
{
    gst_init(nullptr, nullptr);
    GstElement *source = gst_element_factory_make("audiotestsrc", nullptr);
    GstElement *converter = gst_element_factory_make("audioconvert", nullptr);
    GstElement *resampler = gst_element_factory_make("audioresample", nullptr);
    GstElement *sink = gst_element_factory_make(AudioPlatform::SINK, nullptr);
    m_pipeline = gst_pipeline_new("plain-player");
    if (source == nullptr || converter == nullptr || resampler == nullptr || sink == nullptr || m_pipeline == nullptr)
    {
        // No bin owns the elements yet, so each one made is released by itself; the null pipeline
        // then makes start() return false and the destructor do nothing.
        for (GstElement *element : {source, converter, resampler, sink, m_pipeline})
            if (element != nullptr)
                gst_object_unref(element);
        m_pipeline = nullptr;
        return;
    }
    g_object_set(source, "is-live", TRUE, "freq", hz, "volume", amplitude, nullptr);
    // Without slaving, the sink does not skew or resample the tone to follow the pipeline's clock.
    g_object_set(sink, "device", device.c_str(), "slave-method", GST_AUDIO_BASE_SINK_SLAVE_NONE, nullptr);
    // The bin takes over the elements' floating references, so the destructor releases only the
    // pipeline.
    gst_bin_add_many(GST_BIN(m_pipeline), source, converter, resampler, sink, nullptr);
    gst_element_link_many(source, converter, resampler, sink, nullptr);
    GstClock *clock = gst_system_clock_obtain();
    gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
    gst_object_unref(clock);
}

PlainPlayer::~PlainPlayer()
{
    if (m_pipeline == nullptr)
        return;
    // Elements must reach the NULL state before their last reference goes.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    gst_object_unref(m_pipeline);
}

bool PlainPlayer::start()
{
    // An asynchronous change counts as success, so true does not yet mean sound is playing.
    return m_pipeline != nullptr && gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}
} // namespace devicetest
