/*
 * Makes, links and tunes the GStreamer elements of the voice pipelines, and chooses the device
 * they open. make() hands out elements the caller holds a reference on, the configure functions
 * set their properties, addAndLink() puts them into a bin in signal order, and releasePipeline()
 * takes the whole down. Where properties do not suffice, pad probes step in as data or queries
 * pass: they clear gap flags, limit peaks and answer latency queries. The only state kept between
 * buffers is a limiter's gain, which belongs to its probe. Building errors throw, while device and
 * state errors are logged or returned.
 */
#include "GstElements.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <stdexcept>

#include <gst/audio/audio.h>

#include "AudioPlatform.h"
#include "Log.h"
#include "NumberText.h"

namespace GstElements
{
// The new element's floating reference becomes the caller's own, so a bin that takes the element
// adds a second one. The caller must drop its reference whether or not the element ever reached a
// bin.
GstElement *make(const std::string &factory, const std::string &name)
{
    // An empty name lets GStreamer generate a unique one; two elements in one bin cannot share a
    // name.
    GstElement *element = gst_element_factory_make(factory.c_str(), name.empty() ? nullptr : name.c_str());
    if (element == nullptr)
        throw std::runtime_error("Failed to create audio element " + factory);
    gst_object_ref_sink(element);
    return element;
}

void addAndLink(GstBin *bin, std::initializer_list<GstElement *> elements)
{
    // All elements go in before any link is made, since linking needs both ends under the same
    // parent. When a link fails, the elements stay in the bin and go with it.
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

// The caller owns the caps and must unref them. In this format 20 ms is 160 samples of 2 bytes,
// the 320 bytes of CaptureChain::BUFFER_BYTES.
GstCaps *voiceCaps()
{
    return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "rate", G_TYPE_INT, 8000,
                               "channels", G_TYPE_INT, 1, "layout", G_TYPE_STRING, "interleaved", nullptr);
}

GstElement *makeDeviceCapsFilter(const std::string &name, const std::string &captureSource)
{
    GstElement *filter = make("capsfilter", name);
    // No capture source means a playback filter. The platform's own source gets the capture
    // device's format, and any other source the general capture format.
    const std::string text = captureSource.empty()                      ? AudioPlatform::DEVICE_CAPS
                             : captureSource == AudioPlatform::SOURCE ? AudioPlatform::CAPTURE_DEVICE_CAPS
                             : AudioPlatform::CAPTURE_CAPS;
    // With no text the caps are ANY, so the filter stays in the chain but restricts nothing.
    GstCaps *caps = text.empty() ? gst_caps_new_any() : gst_caps_from_string(text.c_str());
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    return filter;
}

void configureResampler(GstElement *resampler)
{
    // The test is on the playback caps, yet it decides for the capture chain's resampler too.
    if (AudioPlatform::DEVICE_CAPS[0] != '\0')
        g_object_set(resampler, "resample-method", 1 /* linear */, nullptr);
}

void configureMixer(GstElement *mixer)
{
    // This property is in nanoseconds like GstClockTime, so it needs no conversion, unlike the
    // device elements' times.
    g_object_set(mixer, "output-buffer-duration", VOICE_PERIOD, nullptr);
}

void configureDevicePeriod(GstElement *element)
{
    // latency-time is in microseconds: a period of 20 ms would be set as 20000. Elements without
    // the property are left as they are.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "latency-time") != nullptr)
        g_object_set(element, "latency-time", gint64(VOICE_PERIOD / GST_USECOND), nullptr);
}

bool isDeviceElement(GstElement *element)
{
    GObjectClass *type = G_OBJECT_GET_CLASS(element);
    return g_object_class_find_property(type, "latency-time") != nullptr &&
           g_object_class_find_property(type, "buffer-time") != nullptr;
}

GstClockTime deviceBufferFor(const std::string &serverName)
{
    // A case-sensitive search anywhere in the name, so a server that only mentions PipeWire in a
    // longer name counts; an empty name gets DEVICE_BUFFER.
    return serverName.find("PipeWire") != std::string::npos ? DEVICE_BUFFER_PIPEWIRE : DEVICE_BUFFER;
}

void configureDeviceSink(GstElement *sink, GstClockTime buffer)
{
    // A sink of the tests' own (an app sink, a fake sink) is not a device's.
    if (isDeviceElement(sink))
        g_object_set(sink, "buffer-time", gint64(buffer / GST_USECOND), "latency-time",
                     gint64(DEVICE_PERIOD / GST_USECOND), nullptr);
}

namespace
{
// Stands in for a generated source that has no caps yet and so cannot turn its buffer size into a
// time. HANDLED ends the query here as answered; other queries pass through.
GstPadProbeReturn answerLatency(GstPad *pad, GstPadProbeInfo *info, gpointer)
{
    GstQuery *query = GST_PAD_PROBE_INFO_QUERY(info);
    if (query == nullptr || GST_QUERY_TYPE(query) != GST_QUERY_LATENCY)
        return GST_PAD_PROBE_OK;
    if (gst_pad_has_current_caps(pad))
        return GST_PAD_PROBE_REMOVE; // the source answers from now on
    GstElement *source = GST_ELEMENT(gst_pad_get_parent(pad));
    gboolean live = FALSE;
    gint samples = 0;
    if (source != nullptr)
    {
        g_object_get(source, "is-live", &live, "samplesperbuffer", &samples, nullptr);
        gst_object_unref(source);
    }
    // The minimum latency is one buffer, samples / SAMPLE_RATE seconds in nanoseconds; NONE as the
    // maximum means no upper bound.
    gst_query_set_latency(query, live, gst_util_uint64_scale(guint64(std::max(samples, 0)), GST_SECOND, SAMPLE_RATE),
                          GST_CLOCK_TIME_NONE);
    return GST_PAD_PROBE_HANDLED;
}

GstPadProbeReturn clearGap(GstPad *, GstPadProbeInfo *info, gpointer)
{
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr || !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP))
        return GST_PAD_PROBE_OK;
    // A gap's samples are silence already (the mixers fill them): only the flag goes. Making the
    // buffer writable copies its fields, not its samples.
    buffer = gst_buffer_make_writable(buffer);
    GST_BUFFER_FLAG_UNSET(buffer, GST_BUFFER_FLAG_GAP);
    // gst_buffer_make_writable() may have given up the old buffer for a copy, so the probe must
    // pass on the pointer it returned.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

void addProbe(GstElement *element, const char *padName, GstPadProbeType type, GstPadProbeCallback callback)
{
    GstPad *pad = gst_element_get_static_pad(element, padName);
    if (pad == nullptr)
        return;
    gst_pad_add_probe(pad, type, callback, nullptr, nullptr);
    gst_object_unref(pad);
}
} // namespace

// The limiter's gain, kept from buffer to buffer.
struct Limiter
{
    // 1 leaves samples untouched; smaller values turn them down.
    float gain = 1.0f;
    // With a gain of 0.5 and a factor of 0.999, the next sample's gain is 1 - 0.5 * 0.999 =
    // 0.5005.
    float release = 0.0f; // per-sample factor by which the gain's shortfall shrinks
};

// Reads the data as native 32-bit floats, so the pad must carry that format.
GstPadProbeReturn limit(GstPad *, GstPadProbeInfo *info, gpointer data)
{
    auto *limiter = static_cast<Limiter *>(data);
    GstBuffer *buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    if (buffer == nullptr)
        return GST_PAD_PROBE_OK;
    // While the gain is reduced, gaps are worked through as well, so that it recovers over silence
    // too.
    if (GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_GAP) && limiter->gain >= 1.0f)
        return GST_PAD_PROBE_OK;
    buffer = gst_buffer_make_writable(buffer);
    // Stored before mapping, so that the return on a failed map still passes on a valid buffer.
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
        return GST_PAD_PROBE_OK;
    auto *samples = reinterpret_cast<float *>(map.data);
    const size_t count = map.size / sizeof(float);
    float gain = limiter->gain;
    for (size_t i = 0; i < count; ++i)
    {
        // Back towards 1 since the last peak; down at once where this sample needs it.
        gain = 1.0f - (1.0f - gain) * limiter->release;
        const float level = std::fabs(samples[i]);
        // Checked after the recovery step, so the raised gain is tested against this very sample.
        // At a gain of 1, a sample of 2.0 sets the gain to LIMIT_LEVEL / 2 and comes out at
        // LIMIT_LEVEL.
        if (level * gain > LIMIT_LEVEL)
            gain = LIMIT_LEVEL / level;
        samples[i] *= gain;
    }
    limiter->gain = gain;
    gst_buffer_unmap(buffer, &map);
    return GST_PAD_PROBE_OK;
}

void limitPeaks(GstElement *element)
{
    GstPad *pad = gst_element_get_static_pad(element, "src");
    if (pad == nullptr)
        return;
    auto *limiter = new Limiter;
    // After LIMIT_RELEASE_SECONDS the shortfall is down to 1/e, about 37%: a gain of 0.5 is back
    // at about 0.82. Each float counts as one step, so the time holds for a single channel.
    limiter->release = float(std::exp(-1.0 / (LIMIT_RELEASE_SECONDS * double(SAMPLE_RATE))));
    // The probe owns the limiter and deletes it when the probe goes.
    gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, limit, limiter,
                      [](gpointer data) { delete static_cast<Limiter *>(data); });
    gst_object_unref(pad);
}

void configureConverter(GstElement *converter)
{
    g_object_set(converter, "dithering", 0, "noise-shaping", 0, nullptr);
}

void playGapsAsSilence(GstElement *deviceSink)
{
    // On the sink's own input pad, so the flag is gone before the sink sees the buffer.
    addProbe(deviceSink, "sink", GST_PAD_PROBE_TYPE_BUFFER, clearGap);
}

void answerLatencyUntilNegotiated(GstElement *generatedSource)
{
    addProbe(generatedSource, "src", GST_PAD_PROBE_TYPE_QUERY_UPSTREAM, answerLatency);
}

void setState(GstElement *element, GstState state)
{
    if (element != nullptr && gst_element_set_state(element, state) == GST_STATE_CHANGE_FAILURE)
        sLog->Warn("Audio pipeline %s failed to change to %s", GST_OBJECT_NAME(element),
                   gst_element_state_get_name(state));
}

void clearDevice(GstElement *element)
{
    if (element == nullptr)
        return;
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device");
    if (spec == nullptr || (spec->flags & G_PARAM_WRITABLE) == 0)
        return;
    // Taking the default from the property itself works for text and numeric devices alike.
    g_object_set_property(G_OBJECT(element), "device", g_param_spec_get_default_value(spec));
}

void releasePipeline(GstElement *&pipeline)
{
    if (pipeline == nullptr)
        return;
    // Stopped first, so that no streaming thread is still posting messages when the sync handler
    // is taken off.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus *bus = gst_element_get_bus(pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
    // Clears the caller's pointer, which makes a second call do nothing.
    pipeline = nullptr;
}

bool setDevice(GstElement *element, const AudioDevice &device)
{
    if (element == nullptr || device.id.empty())
        return false;
    GParamSpec *spec = g_object_class_find_property(G_OBJECT_GET_CLASS(element), "device");
    if (spec == nullptr || (spec->flags & G_PARAM_WRITABLE) == 0)
    {
        sLog->Warn("Audio element %s has no device to set", GST_OBJECT_NAME(element));
        return false;
    }
    GType type = G_PARAM_SPEC_VALUE_TYPE(spec);
    if (type == G_TYPE_STRING)
    {
        g_object_set(element, "device", device.id.c_str(), nullptr);
        return true;
    }

    std::optional<long long> number;
    // An id such as "hw:0" is turned away here; one such as "1-2" passes and is left to the
    // parser.
    if (device.id.find_first_not_of("-0123456789") == std::string::npos)
        number = NumberText::TextToInt<long long>(device.id);
    bool set = false;
    if (number)
    {
        // Ranges are checked before the casts, which could otherwise wrap to another device's
        // number. Each branch casts to the property's exact type because g_object_set() reads
        // variadic arguments by it.
        if (type == G_TYPE_INT && *number >= G_PARAM_SPEC_INT(spec)->minimum &&
            *number <= G_PARAM_SPEC_INT(spec)->maximum)
        {
            g_object_set(element, "device", static_cast<gint>(*number), nullptr);
            set = true;
        }
        else if (type == G_TYPE_UINT && *number >= 0 && static_cast<unsigned long long>(*number) >=
                                                             G_PARAM_SPEC_UINT(spec)->minimum &&
                 static_cast<unsigned long long>(*number) <= G_PARAM_SPEC_UINT(spec)->maximum)
        {
            g_object_set(element, "device", static_cast<guint>(*number), nullptr);
            set = true;
        }
        else if (type == G_TYPE_INT64 && *number >= G_PARAM_SPEC_INT64(spec)->minimum &&
                 *number <= G_PARAM_SPEC_INT64(spec)->maximum)
        {
            g_object_set(element, "device", static_cast<gint64>(*number), nullptr);
            set = true;
        }
    }
    // The element keeps the device it had.
    if (!set)
        sLog->Error("Audio device id \"%s\" does not fit element %s", device.id.c_str(), GST_OBJECT_NAME(element));
    return set;
}
} // namespace GstElements
