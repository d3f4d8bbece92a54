#include "CaptureChain.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include <gst/app/gstappsink.h>

#include "GstElements.h"
#include "Log.h"

CaptureChain::CaptureChain(const std::string &sourceFactory, Callback onCapture) : m_onCapture(std::move(onCapture))
{
    m_txPipeline = gst_pipeline_new("tx");
    gst_object_ref_sink(m_txPipeline);
    try
    {
        // Ours until the pipeline holds them; the members are released by release().
        GstElement *converter = nullptr, *resampler = nullptr, *amplifier = nullptr, *deviceCaps = nullptr;
        GstElements::LocalRefs localRefs{&converter, &resampler, &amplifier, &deviceCaps};
        m_input = GstElements::make(sourceFactory, "input");
        GstElements::configureDevicePeriod(m_input);
        m_queue = GstElements::make("queue", "queue");
        // After the queue, so that the input links to it directly; the format still reaches the device.
        deviceCaps = GstElements::makeDeviceCapsFilter("input-caps", sourceFactory);
        converter = GstElements::make("audioconvert", "converter");
        resampler = GstElements::make("audioresample", "");
        GstElements::configureResampler(resampler);
        amplifier = GstElements::make("audioamplify", "amplifier");
        g_object_set(amplifier, "amplification", 2.0, nullptr);
        m_appSink = GstElements::make("appsink", "appsink");
        GstCaps *caps = gst_caps_from_string("audio/x-raw,rate=8000,channels=1,format=S16LE");
        // Buffers are taken as they come: a live source paces the pipeline, not the sink.
        g_object_set(m_appSink, "caps", caps, "sync", FALSE, "emit-signals", FALSE, nullptr);
        gst_caps_unref(caps);
        GstAppSinkCallbacks callbacks{};
        callbacks.eos = [](GstAppSink *, gpointer data) { static_cast<CaptureChain *>(data)->onCaptureEnd(); };
        callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
            GstSample *sample = gst_app_sink_pull_sample(sink);
            if (sample != nullptr)
            {
                static_cast<CaptureChain *>(data)->onCaptureSample(gst_sample_get_buffer(sample));
                gst_sample_unref(sample);
            }
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(m_appSink), &callbacks, this, nullptr);

        GstElements::addAndLink(GST_BIN(m_txPipeline),
                                {m_input, m_queue, deviceCaps, converter, resampler, amplifier, m_appSink});
    }
    catch (...)
    {
        release();
        throw;
    }
}

CaptureChain::~CaptureChain()
{
    release();
}

void CaptureChain::release()
{
    for (GstElement **element : {&m_input, &m_queue, &m_appSink})
    {
        if (*element != nullptr)
            gst_object_unref(*element);
        *element = nullptr;
    }
    GstElements::releasePipeline(m_txPipeline);
}

// -------------------------------------------------------------------------------------------------
// States

bool CaptureChain::setDevice(const AudioDevice &device)
{
    return GstElements::setDevice(m_input, device);
}

bool CaptureChain::start()
{
    return gst_element_set_state(m_txPipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void CaptureChain::stop()
{
    GstElements::setState(m_txPipeline, GST_STATE_NULL);
}

bool CaptureChain::restart(const AudioDevice &deviceOrDefault)
{
    // A running source cannot change its device, and one that failed is best left behind:
    // a new one from the same factory.
    GstElementFactory *factory = gst_element_get_factory(m_input);
    GstElement *input = factory != nullptr ? gst_element_factory_create(factory, "input") : nullptr;
    if (input == nullptr)
    {
        sLog->Error("Failed to create a new audio input element");
        return false;
    }
    gst_object_ref_sink(input);
    GstElements::configureDevicePeriod(input);
    GstElements::setDevice(input, deviceOrDefault);
    gst_bin_remove(GST_BIN(m_txPipeline), m_input);
    gst_object_unref(m_input);
    m_input = input;
    gst_bin_add(GST_BIN(m_txPipeline), m_input);
    if (!gst_element_link(m_input, m_queue))
        sLog->Error("Failed to link the new audio input element");
    return gst_element_set_state(m_txPipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

void CaptureChain::waitForDelivery()
{
    // The pipeline's streaming threads have stopped; a callback that was running has returned by
    // the time this lock is ours.
    std::lock_guard<std::mutex> lock(m_captureMutex);
}

// -------------------------------------------------------------------------------------------------
// Framing

// The converted audio arrives in buffers of whatever size the source delivers; the engine gets
// exactly 20 ms at a time.
void CaptureChain::onCaptureSample(GstBuffer *buffer)
{
    if (buffer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_captureMutex);
    if (m_capturePending.empty() && gst_buffer_get_size(buffer) == BUFFER_BYTES)
    {
        deliverCaptured(buffer);
        return;
    }
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    size_t offset = 0;
    while (offset < map.size)
    {
        size_t take = std::min(BUFFER_BYTES - m_capturePending.size(), map.size - offset);
        m_capturePending.insert(m_capturePending.end(), map.data + offset, map.data + offset + take);
        offset += take;
        if (m_capturePending.size() == BUFFER_BYTES)
        {
            GstBuffer *piece = gst_buffer_new_memdup(m_capturePending.data(), BUFFER_BYTES);
            deliverCaptured(piece);
            gst_buffer_unref(piece);
            m_capturePending.clear();
        }
    }
    gst_buffer_unmap(buffer, &map);
}

// At the end of the stream a partial buffer is padded with silence.
void CaptureChain::onCaptureEnd()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    if (m_capturePending.empty())
        return;
    m_capturePending.resize(BUFFER_BYTES, 0);
    GstBuffer *piece = gst_buffer_new_memdup(m_capturePending.data(), BUFFER_BYTES);
    deliverCaptured(piece);
    gst_buffer_unref(piece);
    m_capturePending.clear();
}

void CaptureChain::deliverCaptured(GstBuffer *buffer)
{
    if (!m_onCapture)
        return;
    try
    {
        m_onCapture(buffer);
    }
    catch (const std::exception &e)
    {
        sLog->Error("Captured audio could not be handed on: %s", e.what());
    }
    catch (...)
    {
        sLog->Error("Captured audio could not be handed on");
    }
}
