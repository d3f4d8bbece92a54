#include "GstElements.h"

#include <algorithm>
#include <stdexcept>

#include <gst/audio/audio.h>

namespace
{
// Silence for a source that ran dry: 20 ms at a time, so that voice arriving a little late waits
// behind no more silence than it was late. Margins are made of the same bytes.
constexpr size_t SILENCE_BYTES = 320;
constexpr size_t MAX_SILENCE_BYTES = 3200;
const uint8_t s_silence[MAX_SILENCE_BYTES] = {};
// Two seconds of voice.
constexpr guint64 MAX_QUEUED_BYTES = 32000;

void noVoiceDataCallback(GstAppSrc *source, guint length, gpointer data)
{
    GstElements::pushStatic(GST_ELEMENT(source), s_silence, SILENCE_BYTES);
}
} // namespace

namespace GstElements
{
GstElement *make(const std::string &factory, const std::string &name)
{
    GstElement *element = gst_element_factory_make(factory.c_str(), name.empty() ? nullptr : name.c_str());
    if (element == nullptr)
        throw std::runtime_error("Failed to create audio element " + factory);
    gst_object_ref_sink(element);
    return element;
}

void addAndLink(GstBin *bin, std::initializer_list<GstElement *> elements)
{
    for (GstElement *element : elements)
        gst_bin_add(bin, element);
    GstElement *previous = nullptr;
    for (GstElement *element : elements)
    {
        if (previous != nullptr && !gst_element_link(previous, element))
            throw std::runtime_error(std::string("Failed to link audio elements ") + GST_OBJECT_NAME(previous) +
                                     " and " + GST_OBJECT_NAME(element));
        previous = element;
    }
}

GstCaps *voiceCaps()
{
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 8000,
                               "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
}

void configureVoiceSource(GstElement *appSource)
{
    GstCaps *caps = voiceCaps();
    g_object_set(appSource, "caps", caps, "format", GST_FORMAT_BYTES, "max-bytes", MAX_QUEUED_BYTES, "leaky-type",
                 GST_APP_LEAKY_TYPE_DOWNSTREAM, "block", FALSE, "emit-signals", FALSE, nullptr);
    gst_caps_unref(caps);
    GstAppSrcCallbacks callbacks{};
    callbacks.need_data = noVoiceDataCallback;
    gst_app_src_set_callbacks(GST_APP_SRC(appSource), &callbacks, nullptr, nullptr);
}

void configureVoiceParser(GstElement *parser)
{
    g_object_set(parser, "sample-rate", 8000, "num-channels", 1, "pcm-format", GST_AUDIO_FORMAT_S16LE, nullptr);
}

void pushSilence(GstElement *appSource, size_t bytes)
{
    bytes = std::min(bytes, MAX_SILENCE_BYTES) & ~size_t(1);
    if (bytes > 0)
        pushStatic(appSource, s_silence, bytes);
}

void pushStatic(GstElement *appSource, const void *data, size_t bytes)
{
    GstBuffer *buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, const_cast<void *>(data), bytes, 0,
                                                    bytes, nullptr, nullptr);
    gst_app_src_push_buffer(GST_APP_SRC(appSource), buffer);
}
} // namespace GstElements
