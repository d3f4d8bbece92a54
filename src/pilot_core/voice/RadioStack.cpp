#include "RadioStack.h"
#include "StreamingThreads.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>

#include "GstElements.h"
#include "Log.h"
#include "MicClips.h"
#include "NumberText.h"
#include "Radio.h"

namespace
{
// Nothing to be heard this long, the playback pipeline pauses.
constexpr auto IDLE_SUSPEND_AFTER = std::chrono::seconds(1);

// The generator that picks receive clicks, seeded once from the system's random device.
std::mutex s_randomMutex;
std::minstd_rand &randomGenerator()
{
    static std::minstd_rand generator = [] {
        std::random_device device("/dev/urandom");
        // A seed of 0 becomes 1 (the engine's rule for a zero state).
        return std::minstd_rand(device());
    }();
    return generator;
}

void setState(GstElement *pipeline, GstState state)
{
    if (pipeline != nullptr && gst_element_set_state(pipeline, state) == GST_STATE_CHANGE_FAILURE)
        sLog->Warn("Audio pipeline %s failed to change to %s", GST_OBJECT_NAME(pipeline),
                   gst_element_state_get_name(state));
}
} // namespace

RadioStack::RadioStack(CaptureCallback onCapture, Elements elements, Clock clock)
    : m_onCapture(std::move(onCapture)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    m_context = g_main_context_new();
    m_mainLoop = g_main_loop_new(m_context, FALSE);
    try
    {
        buildPlayback(elements.sink);
        buildCapture(elements.source);
    }
    catch (...)
    {
        release();
        throw;
    }
    for (GstElement *pipeline : {m_rxPipeline, m_txPipeline})
    {
        GstBus *bus = gst_element_get_bus(pipeline);
        {
            std::lock_guard<std::mutex> lock(m_handlerMutex);
            ++m_busHandlers;
        }
        gst_bus_set_sync_handler(bus, busMessage, this, busHandlerReleased);
        gst_object_unref(bus);
    }
}

RadioStack::~RadioStack()
{
    stop();
    release();
}

void RadioStack::release()
{
    m_fxSource.reset();
    for (GstElement **element : {&m_mixer, &m_sink, &m_input, &m_queue, &m_appSink})
    {
        if (*element != nullptr)
            gst_object_unref(*element);
        *element = nullptr;
    }
    for (GstElement **pipeline : {&m_rxPipeline, &m_txPipeline})
    {
        if (*pipeline != nullptr)
        {
            gst_element_set_state(*pipeline, GST_STATE_NULL);
            GstBus *bus = gst_element_get_bus(*pipeline);
            gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
            gst_object_unref(bus);
            gst_object_unref(*pipeline);
        }
        *pipeline = nullptr;
    }
    {
        // A message posted on another thread (an asynchronous state change finishing on a pool
        // thread) may still be in the handler, which uses the loop and this object.
        std::unique_lock<std::mutex> lock(m_handlerMutex);
        m_handlerReleased.wait(lock, [this] { return m_busHandlers == 0; });
    }
    if (m_mainLoop != nullptr)
        g_main_loop_unref(m_mainLoop);
    m_mainLoop = nullptr;
    if (m_context != nullptr)
        g_main_context_unref(m_context);
    m_context = nullptr;
}

// -------------------------------------------------------------------------------------------------
// Playback

void RadioStack::buildPlayback(const std::string &sinkFactory)
{
    m_rxPipeline = gst_pipeline_new("rx");
    gst_object_ref_sink(m_rxPipeline);

    // Ours until the pipeline holds them; the members are released by release().
    GstElement *fxSource = nullptr, *amplifier = nullptr, *capsFilter = nullptr, *resampler = nullptr,
               *converter = nullptr, *deviceCaps = nullptr;
    GstElements::LocalRefs localRefs{&fxSource, &amplifier, &capsFilter, &resampler, &converter, &deviceCaps};
    fxSource = GstElements::make("appsrc", "fxsource");
    m_fxSource = std::make_unique<GstElements::VoiceSource>(fxSource);
    // Clicks are rare: 40 ms of silence at a time between them.
    m_fxSource->setDrySilence(40 * GstElements::BYTES_PER_MS);
    m_mixer = GstElements::make("audiomixer", "mixer");
    GstElements::configureMixer(m_mixer);
    amplifier = GstElements::make("audioamplify", "ampli");
    g_object_set(amplifier, "amplification", 3.0, nullptr);
    capsFilter = GstElements::make("capsfilter", "capsfilter");
    GstCaps *caps = gst_caps_from_string("audio/x-raw,rate=8000,channels=1");
    g_object_set(capsFilter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    resampler = GstElements::make("audioresample", "resampler");
    GstElements::configureResampler(resampler);
    converter = GstElements::make("audioconvert", "");
    deviceCaps = GstElements::makeDeviceCapsFilter("output-caps");
    m_sink = GstElements::make(sinkFactory, "audio-output");
    GstElements::configureDevicePeriod(m_sink);
    GstElements::playGapsAsSilence(m_sink);

    GstElements::addAndLink(GST_BIN(m_rxPipeline),
                            {fxSource, m_mixer, amplifier, capsFilter, resampler, converter, deviceCaps, m_sink});
}

std::string RadioStack::claimElementPrefix(const std::string &radioName)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::string prefix = radioName + "-";
    for (int n = 2; std::find(m_prefixes.begin(), m_prefixes.end(), prefix) != m_prefixes.end(); ++n)
        prefix = radioName + "~" + NumberText::IntToText(n) + "-";
    m_prefixes.push_back(prefix);
    return prefix;
}

void RadioStack::addElementToPipelineRx(GstElement *element)
{
    gst_bin_add(GST_BIN(m_rxPipeline), element);
}

bool RadioStack::linkElementToMixer(GstElement *element)
{
    return gst_element_link(element, m_mixer);
}

// -------------------------------------------------------------------------------------------------
// Capture

void RadioStack::buildCapture(const std::string &sourceFactory)
{
    m_txPipeline = gst_pipeline_new("tx");
    gst_object_ref_sink(m_txPipeline);

    // Ours until the pipeline holds them; the members are released by release().
    GstElement *converter = nullptr, *resampler = nullptr, *amplifier = nullptr, *deviceCaps = nullptr;
    GstElements::LocalRefs localRefs{&converter, &resampler, &amplifier, &deviceCaps};
    m_input = GstElements::make(sourceFactory, "input");
    GstElements::configureDevicePeriod(m_input);
    m_queue = GstElements::make("queue", "queue");
    // After the queue, so that the input links to it directly; the format still reaches the device.
    deviceCaps = GstElements::makeDeviceCapsFilter("input-caps");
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
    callbacks.eos = [](GstAppSink *, gpointer data) { static_cast<RadioStack *>(data)->onCaptureEnd(); };
    callbacks.new_sample = [](GstAppSink *sink, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(sink);
        if (sample != nullptr)
        {
            static_cast<RadioStack *>(data)->onCaptureSample(gst_sample_get_buffer(sample));
            gst_sample_unref(sample);
        }
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(m_appSink), &callbacks, this, nullptr);

    GstElements::addAndLink(GST_BIN(m_txPipeline),
                            {m_input, m_queue, deviceCaps, converter, resampler, amplifier, m_appSink});
}

// The converted audio arrives in buffers of whatever size the source delivers; the engine gets
// exactly 20 ms at a time.
void RadioStack::onCaptureSample(GstBuffer *buffer)
{
    if (buffer == nullptr)
        return;
    std::lock_guard<std::mutex> lock(m_captureMutex);
    if (m_capturePending.empty() && gst_buffer_get_size(buffer) == CAPTURE_BUFFER_BYTES)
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
        size_t take = std::min(CAPTURE_BUFFER_BYTES - m_capturePending.size(), map.size - offset);
        m_capturePending.insert(m_capturePending.end(), map.data + offset, map.data + offset + take);
        offset += take;
        if (m_capturePending.size() == CAPTURE_BUFFER_BYTES)
        {
            GstBuffer *piece = gst_buffer_new_memdup(m_capturePending.data(), CAPTURE_BUFFER_BYTES);
            deliverCaptured(piece);
            gst_buffer_unref(piece);
            m_capturePending.clear();
        }
    }
    gst_buffer_unmap(buffer, &map);
}

// At the end of the stream a partial buffer is padded with silence.
void RadioStack::onCaptureEnd()
{
    std::lock_guard<std::mutex> lock(m_captureMutex);
    if (m_capturePending.empty())
        return;
    m_capturePending.resize(CAPTURE_BUFFER_BYTES, 0);
    GstBuffer *piece = gst_buffer_new_memdup(m_capturePending.data(), CAPTURE_BUFFER_BYTES);
    deliverCaptured(piece);
    gst_buffer_unref(piece);
    m_capturePending.clear();
}

void RadioStack::deliverCaptured(GstBuffer *buffer)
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

// -------------------------------------------------------------------------------------------------
// Radios

void RadioStack::registerRadio(uint16_t id, std::shared_ptr<Radio> radio)
{
    if (!radio)
        return;
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    m_radios.push_back(radio);
    m_radioById[id] = std::move(radio);
}

std::shared_ptr<Radio> RadioStack::getRadio(size_t index) const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    return index < m_radios.size() ? m_radios[index] : nullptr;
}

std::shared_ptr<Radio> RadioStack::radioById(uint16_t id) const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    auto it = m_radioById.find(id);
    return it != m_radioById.end() ? it->second : nullptr;
}

std::optional<uint16_t> RadioStack::transceiverIdAt(size_t index) const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    if (index >= m_radios.size())
        return std::nullopt;
    for (const auto &[id, radio] : m_radioById)
    {
        if (radio == m_radios[index])
            return id;
    }
    return std::nullopt; // its id was taken over by a radio registered later
}

std::vector<uint16_t> RadioStack::activeTransceivers() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::vector<uint16_t> ids;
    for (const auto &[id, radio] : m_radioById)
    {
        if (radio->rx())
            ids.push_back(id);
    }
    return ids;
}

std::vector<bool> RadioStack::isReceiving() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::vector<bool> flags;
    for (const auto &radio : m_radios)
        flags.push_back(radio->isReceiving());
    return flags;
}

std::map<uint8_t, std::vector<std::string>> RadioStack::emittingStations() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    std::map<uint8_t, std::vector<std::string>> stations;
    for (size_t i = 0; i < m_radios.size() && i < 255; ++i)
        stations[static_cast<uint8_t>(i + 1)] = m_radios[i]->emittingStations();
    return stations;
}

void RadioStack::enqueueRX(uint16_t id, GstBuffer *buffer, const std::string &name, uint64_t hash, double level,
                           double ppm, bool last)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    auto it = m_radioById.find(id);
    if (it == m_radioById.end())
        return;
    markActivityLocked();
    it->second->enqueueRX(buffer, name, hash, level, ppm, last);
}

void RadioStack::enqueueConcealment(uint16_t id, GstBuffer *buffer, uint64_t hash)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    auto it = m_radioById.find(id);
    if (it != m_radioById.end())
        it->second->enqueueConcealment(buffer, hash);
}

void RadioStack::tick(bool ptt, uint16_t txRadio)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    for (size_t i = 0; i < m_radios.size(); ++i)
        m_radios[i]->tick(i == txRadio ? ptt : false);
    if (!ptt && m_lastPtt && m_effects)
    {
        markActivityLocked();
        playMicClip(true, *m_fxSource);
    }
    m_lastPtt = ptt;

    // A sender still heard, or sound still waiting in a source (voice a sender left as its slot
    // ended, a click), keeps the playback going; a second after the last of it everything has
    // played out.
    if (m_fxSource->holdsSound() || std::any_of(m_radios.begin(), m_radios.end(), [](const auto &radio) {
            return radio->isReceiving() || radio->holdsSound();
        }))
        markActivityLocked();
    else if (m_suspendWhenIdle && !m_wantSuspended && m_clock() - m_lastActivity >= IDLE_SUSPEND_AFTER)
        requestSuspendLocked(true);
}

// -------------------------------------------------------------------------------------------------
// Suspension while idle

void RadioStack::setSuspendWhenIdle(bool on)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    m_suspendWhenIdle = on;
    m_lastActivity = m_clock();
    if (!on && m_wantSuspended)
        requestSuspendLocked(false);
}

bool RadioStack::suspended() const
{
    // Voice that came has the playback started again at once (on the main loop's thread).
    if (!m_wantSuspended.load())
        return false;
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_suspended;
}

void RadioStack::markActivityLocked()
{
    m_lastActivity = m_clock();
    if (m_wantSuspended)
        requestSuspendLocked(false);
}

void RadioStack::requestSuspendLocked(bool suspend)
{
    m_wantSuspended = suspend;
    // Applied on the main loop's thread: the callers (ticks, received voice) never wait for the
    // pipeline. The latest request wins.
    GSource *idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_HIGH);
    g_source_set_callback(idle, applySuspend, this, nullptr);
    g_source_attach(idle, m_context);
    g_source_unref(idle);
}

gboolean RadioStack::applySuspend(gpointer data)
{
    auto *stack = static_cast<RadioStack *>(data);
    std::lock_guard<std::mutex> deviceLock(stack->m_deviceMutex);
    std::lock_guard<std::mutex> lock(stack->m_loopMutex);
    // Read once the device lock is ours: a device switch meanwhile has started the playback again
    // and withdrawn the request.
    const bool suspend = stack->m_wantSuspended.load();
    if (!stack->m_running || stack->m_stopped || stack->m_suspended == suspend)
        return G_SOURCE_REMOVE;
    // Paused, the playback's streaming threads wait and the sound server holds the stream; the
    // voice pushed meanwhile is queued in the sources and plays once it runs again.
    setState(stack->m_rxPipeline, suspend ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    stack->m_suspended = suspend;
    return G_SOURCE_REMOVE;
}

bool RadioStack::effects() const
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    return m_effects;
}

void RadioStack::setEffects(bool on)
{
    std::lock_guard<std::mutex> lock(m_radiosMutex);
    for (const auto &radio : m_radios)
        radio->setEffects(on);
    m_effects = on;
}

void RadioStack::playMicClip(bool transmit, GstElements::VoiceSource &source)
{
    size_t index = 0;
    if (!transmit)
    {
        std::lock_guard<std::mutex> lock(s_randomMutex);
        index = std::uniform_int_distribution<size_t>(1, MIC_CLIP_COUNT - 1)(randomGenerator());
    }
    source.pushStatic(micclips[index].samples, micclips[index].bytes);
}

// -------------------------------------------------------------------------------------------------
// Main loop

void RadioStack::disableCapture()
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    m_captureOff = true;
}

bool RadioStack::captureOff() const
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_captureOff;
}

bool RadioStack::run()
{
    {
        std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
        std::lock_guard<std::mutex> lock(m_loopMutex);
        if (m_stopped)
            return true;
        {
            std::lock_guard<std::mutex> errorLock(m_errorMutex);
            m_errorEnded = false;
        }
        setState(m_rxPipeline, GST_STATE_PLAYING);
        if (!m_captureOff)
            setState(m_txPipeline, GST_STATE_PLAYING);
        m_running = true;
    }

    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_mainLoop);
    g_main_context_pop_thread_default(m_context);

    std::lock_guard<std::mutex> errorLock(m_errorMutex);
    return !m_errorEnded;
}

// Every message is handled here, on the thread that posts it, and dropped: nothing goes through
// the bus's own queue, and no watch in the main loop reads it. After a burst of messages from
// several streaming threads (pipelines starting on a busy machine) that queue has been seen empty
// with the wake-up of a message still pending: a watch on it is then ready for good, keeps the
// main loop busy and, being served first, keeps the quit request from ever running.
// A handler that drops a message releases it: the bus does not. Each message holds the element
// that posted it, so a message kept would keep its pipeline, and with it the pipeline's bus and
// that bus's descriptors, for the life of the process.
GstBusSyncReply RadioStack::busMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *stack = static_cast<RadioStack *>(data);
    switch (GST_MESSAGE_TYPE(message))
    {
    case GST_MESSAGE_STREAM_STATUS:
        // A streaming task about to start: onto a thread that the pipeline's stop joins.
        PlaceStreamingTask(message);
        break;
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gchar *debug = nullptr;
        gst_message_parse_error(message, &error, &debug);
        const char *text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
        const char *source = GST_MESSAGE_SRC(message) != nullptr ? GST_OBJECT_NAME(GST_MESSAGE_SRC(message)) : "?";
        sLog->Error("GStreamer error received from element %s: %s", source, text);
        sLog->Debug("GStreamer debugging info: %s", debug != nullptr ? debug : "none");
        fprintf(stderr, "Error: %s\n", text);
        {
            // Posted by any thread, also by one inside run() or a device switch, which hold the
            // loop and device locks while they change the pipelines' states.
            std::lock_guard<std::mutex> lock(stack->m_errorMutex);
            stack->m_lastError = std::string(source) + ": " + text;
            stack->m_errorEnded = true;
        }
        g_clear_error(&error);
        g_free(debug);
        stack->quitLoopSoon();
        break;
    }
    case GST_MESSAGE_EOS:
        fprintf(stdout, "End of stream\n");
        break;
    default:
        break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

void RadioStack::busHandlerReleased(gpointer data)
{
    auto *stack = static_cast<RadioStack *>(data);
    // Notified under the lock: once release() sees none left, nothing here touches the object.
    std::lock_guard<std::mutex> lock(stack->m_handlerMutex);
    --stack->m_busHandlers;
    stack->m_handlerReleased.notify_all();
}

gboolean RadioStack::quitLoop(gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop *>(data));
    return G_SOURCE_REMOVE;
}

// Quits a running loop, or the loop as soon as run() starts it; ahead of any other source.
void RadioStack::quitLoopSoon()
{
    GSource *idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_HIGH);
    g_source_set_callback(idle, quitLoop, m_mainLoop, nullptr);
    g_source_attach(idle, m_context);
    g_source_unref(idle);
}

void RadioStack::stop()
{
    {
        std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
        {
            std::lock_guard<std::mutex> lock(m_loopMutex);
            if (m_stopped)
                return;
            m_stopped = true;
            m_running = false;
        }
        setState(m_rxPipeline, GST_STATE_NULL);
        setState(m_txPipeline, GST_STATE_NULL);
    }
    // The capture pipeline's streaming threads have stopped; a capture callback that was running
    // has returned by the time this lock is ours, so none runs into the owner once stop returns.
    {
        std::lock_guard<std::mutex> lock(m_captureMutex);
    }
    quitLoopSoon();
}

std::string RadioStack::lastError() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_lastError;
}

// -------------------------------------------------------------------------------------------------
// Devices

AudioDevice RadioStack::inputDevice() const
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_inputDevice;
}

AudioDevice RadioStack::outputDevice() const
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_outputDevice;
}

bool RadioStack::running() const
{
    std::lock_guard<std::mutex> lock(m_loopMutex);
    return m_running;
}

void RadioStack::setInputDevice(const AudioDevice &device)
{
    if (!device.input)
    {
        sLog->Error("invalid input device");
        return;
    }
    std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
    if (running())
    {
        // A running source cannot change its device: make a new one from the same factory.
        GstElementFactory *factory = gst_element_get_factory(m_input);
        GstElement *input = factory != nullptr ? gst_element_factory_create(factory, "input") : nullptr;
        if (input == nullptr)
        {
            sLog->Error("Failed to create a new audio input element");
            return;
        }
        gst_object_ref_sink(input);
        GstElements::configureDevicePeriod(input);
        setGstElementDevice(input, device);
        setState(m_txPipeline, GST_STATE_NULL);
        gst_bin_remove(GST_BIN(m_txPipeline), m_input);
        gst_object_unref(m_input);
        m_input = input;
        gst_bin_add(GST_BIN(m_txPipeline), m_input);
        if (!gst_element_link(m_input, m_queue))
            sLog->Error("Failed to link the new audio input element");
        if (!captureOff())
            setState(m_txPipeline, GST_STATE_PLAYING);
    }
    else
    {
        setGstElementDevice(m_input, device);
    }
    std::lock_guard<std::mutex> lock(m_loopMutex);
    m_inputDevice = device;
}

void RadioStack::setOutputDevice(const AudioDevice &device)
{
    if (!device.output)
    {
        sLog->Error("invalid output device");
        return;
    }
    std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
    if (running())
    {
        setState(m_rxPipeline, GST_STATE_NULL);
        setGstElementDevice(m_sink, device);
        {
            // The streams start again from time 0; a second idle on the new device pauses it
            // again.
            std::lock_guard<std::mutex> lock(m_radiosMutex);
            m_fxSource->restart();
            for (const auto &radio : m_radios)
                radio->restartSources();
            m_wantSuspended = false;
            m_lastActivity = m_clock();
        }
        setState(m_rxPipeline, GST_STATE_PLAYING);
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_suspended = false;
    }
    else
    {
        setGstElementDevice(m_sink, device);
    }
    std::lock_guard<std::mutex> lock(m_loopMutex);
    m_outputDevice = device;
}

bool RadioStack::setGstElementDevice(GstElement *element, const AudioDevice &device)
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
    if (device.id.find_first_not_of("-0123456789") == std::string::npos)
        number = NumberText::TextToInt<long long>(device.id);
    bool set = false;
    if (number)
    {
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
    if (!set)
        sLog->Error("Audio device id \"%s\" does not fit element %s", device.id.c_str(), GST_OBJECT_NAME(element));
    return set;
}
