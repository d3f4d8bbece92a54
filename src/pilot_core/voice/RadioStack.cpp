#include "RadioStack.h"
#include "StreamingThreads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

#include <gst/app/gstappsrc.h>

#include "AudioDeviceWatch.h"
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
} // namespace

using GstElements::setState;

RadioStack::RadioStack(CaptureCallback onCapture, Elements elements, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); }))
{
    m_context = g_main_context_new();
    m_mainLoop = g_main_loop_new(m_context, FALSE);
    try
    {
        buildPlayback(elements.sink);
        m_capture = std::make_unique<CaptureChain>(elements.source, std::move(onCapture));
    }
    catch (...)
    {
        release();
        throw;
    }
    for (GstElement *pipeline : {m_rxPipeline, m_capture->pipeline()})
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
    for (GstElement **element : {&m_mixer, &m_sink})
    {
        if (*element != nullptr)
            gst_object_unref(*element);
        *element = nullptr;
    }
    GstElements::releasePipeline(m_rxPipeline);
    // The chain itself stays until the stack goes: a handler still running asks it for its pipeline.
    if (m_capture != nullptr)
        m_capture->release();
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
    m_fxSource = std::make_unique<VoiceSource>(fxSource);
    // Clicks are rare: 40 ms of silence at a time between them.
    m_fxSource->setDrySilence(40 * GstElements::BYTES_PER_MS);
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
    invokeOnLoop(applySuspend, this);
}

gboolean RadioStack::applySuspend(gpointer data)
{
    auto *stack = static_cast<RadioStack *>(data);
    std::lock_guard<std::mutex> deviceLock(stack->m_deviceMutex);
    // Read once the device lock is ours: a device switch meanwhile has started the playback again
    // and withdrawn the request.
    const bool suspend = stack->m_wantSuspended.load();
    {
        std::lock_guard<std::mutex> lock(stack->m_loopMutex);
        if (!stack->m_running || stack->m_stopped || stack->m_suspended == suspend)
            return G_SOURCE_REMOVE;
    }
    // A failed playback waits to be started again, which leaves it playing.
    if (stack->failed(false))
        return G_SOURCE_REMOVE;
    // The pipeline runs on the device stream's clock, which stands still until the sound server
    // starts playing a new stream (a second or two on some servers). Paused before that, the
    // stream would not start again with the pipeline: voice would wait for a clock that waits for
    // voice, and be heard seconds late or not at all. It sleeps only once the stream has played a
    // while: paused just after it started, the server kept more of it than it seemed to hold, and
    // the first voice after the wake came later than any after.
    if (suspend && !stack->outputHasPlayed())
    {
        std::lock_guard<std::mutex> lock(stack->m_radiosMutex);
        stack->m_wantSuspended = false;
        stack->m_lastActivity = stack->m_clock();
        return G_SOURCE_REMOVE;
    }
    // Paused, the playback's streaming threads wait and the sound server holds the stream; the
    // voice pushed meanwhile is queued in the sources and plays once it runs again. (No lock that
    // a caller takes is held here: a sound server that hangs may hold this call.)
    if (suspend)
    {
        // A clock that jumped while it played is left behind now, while nobody talks, rather than
        // as the next call wakes the output: the new stream plays a while before it sleeps.
        double off = 0.0;
        if (stack->clockJumped(off))
        {
            sLog->Warn("Voice: the radio's output clock jumped as it played (%.3f s off); its stream starts anew",
                       off / GST_SECOND);
            stack->startAnew(false);
            return G_SOURCE_REMOVE;
        }
        stack->m_sleptAt = stack->clockRunningTime();
        stack->m_clockFromStart = false;
    }
    setState(stack->m_rxPipeline, suspend ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    {
        std::lock_guard<std::mutex> lock(stack->m_loopMutex);
        stack->m_suspended = suspend;
    }
    if (!suspend && stack->m_sleptAt)
    {
        stack->m_wokeAt = std::chrono::steady_clock::now();
        stack->checkClockAfterWake();
        // The stream starts a moment after the pipeline (its clock with it): watched a while.
        if (!stack->m_clockWatched)
        {
            stack->m_clockWatched = true;
            stack->attachTimer(CLOCK_CHECK_EVERY, checkClockSoon);
        }
    }
    return G_SOURCE_REMOVE;
}

// A device stream's clock carries on from where it paused. The platform's sink has been seen,
// after a pause, to come back with a clock years away from it, and to stay there for good: the
// playback's position then answers what was last handed to the device, or nothing, so that each
// new sender would be placed against a position that means nothing (heard a device buffer late,
// or at random delays), and the output might never pause again. A new stream has a new clock.
void RadioStack::checkClockAfterWake()
{
    // Since a start the clock is checked only as the output is about to sleep (see clockJumped).
    if (!m_sleptAt || m_clockFromStart)
        return;
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        if (!m_running || m_stopped || m_suspended)
            return;
    }
    if (failed(false))
        return;
    double off = 0.0;
    if (!clockJumped(off))
        return;
    sLog->Warn("Voice: the radio's output clock jumped as it played again (%.3f s from where it paused); its "
               "stream starts anew",
               off / GST_SECOND);
    // The voice that woke it went with the old stream (the check comes a moment after the wake):
    // its senders keep what cannot have been heard yet.
    startAnew(true);
}

bool RadioStack::clockJumped(double &off) const
{
    if (!m_sleptAt)
        return false;
    // Until the pipeline has reached the playing state its base time may still be the one of
    // before (a stream just started anew), and its running time would mean nothing.
    GstState state = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    const GstStateChangeReturn settled = gst_element_get_state(m_rxPipeline, &state, &pending, 0);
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

void RadioStack::referClockToStart()
{
    // From here the clock's running time keeps pace with the time that passes, less what the sound
    // server takes to start the stream.
    m_sleptAt = 0;
    m_wokeAt = std::chrono::steady_clock::now();
    m_clockFromStart = true;
}

void RadioStack::startAnew(bool carryVoice)
{
    m_sleptAt.reset();
    m_carryVoice = carryVoice;
    if (!startSide(OUTPUT, true))
        devicesChanged(); // failed: started again as any failed playback is
}

std::optional<GstClockTimeDiff> RadioStack::clockRunningTime() const
{
    GstClock *clock = gst_element_get_clock(m_rxPipeline);
    if (clock == nullptr)
        return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    gst_object_unref(clock);
    const GstClockTime base = gst_element_get_base_time(m_rxPipeline);
    if (!GST_CLOCK_TIME_IS_VALID(now) || !GST_CLOCK_TIME_IS_VALID(base))
        return std::nullopt;
    return GST_CLOCK_DIFF(base, now);
}

gboolean RadioStack::checkClockSoon(gpointer data)
{
    auto *stack = static_cast<RadioStack *>(data);
    std::lock_guard<std::mutex> deviceLock(stack->m_deviceMutex);
    stack->checkClockAfterWake();
    if (stack->m_sleptAt && !stack->m_clockFromStart && std::chrono::steady_clock::now() - stack->m_wokeAt < CLOCK_WATCH)
        return G_SOURCE_CONTINUE;
    stack->m_clockWatched = false;
    return G_SOURCE_REMOVE;
}

std::optional<GstClockTime> RadioStack::playoutPosition() const
{
    gboolean sync = FALSE;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(m_sink), "sync") != nullptr)
        g_object_get(m_sink, "sync", &sync, nullptr);
    gint64 position = -1;
    if (!sync || !gst_element_query_position(m_rxPipeline, GST_FORMAT_TIME, &position) || position < 0)
        return std::nullopt;
    return GstClockTime(position);
}

bool RadioStack::outputHasPlayed() const
{
    // Only a device stream's clock waits for the sound server.
    if (!GstElements::isDeviceElement(m_sink))
        return true;
    gint64 position = -1;
    return gst_element_query_position(m_rxPipeline, GST_FORMAT_TIME, &position) &&
           GstClockTime(position) >= PLAYED_BEFORE_SLEEP;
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

void RadioStack::playMicClip(bool transmit, VoiceSource &source)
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

void RadioStack::setDeviceWatch(AudioDeviceWatch *watch)
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    m_watch = watch;
}

void RadioStack::run()
{
    {
        std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
        {
            std::lock_guard<std::mutex> lock(m_loopMutex);
            if (m_stopped)
                return;
        }
        // The loop's thread is the only one that changes the pipelines' states from now on. A
        // pipeline that does not start now is started again as one that failed later is. The
        // capture waits for a server that answers (see superviseSide). The stack reports itself
        // running once both have been started: a stop waits for the device lock held here.
        startSide(OUTPUT, false);
        AudioDeviceWatch *watch = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            watch = m_watch;
        }
        if (watch == nullptr || watch->serverAnswers())
        {
            startSide(INPUT, false);
        }
        else
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            m_routes[INPUT].failed = true;
        }
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_running = true;
    }
    supervise();

    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_mainLoop);
    g_main_context_pop_thread_default(m_context);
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
    case GST_MESSAGE_ERROR:
        stack->onError(message);
        break;
    case GST_MESSAGE_EOS:
        fprintf(stdout, "End of stream\n");
        break;
    default:
        break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}

// Posted by any thread, also by the main loop's own while it changes a pipeline's state.
void RadioStack::onError(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const char *text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    GstObject *origin = GST_MESSAGE_SRC(message);
    const char *source = origin != nullptr ? GST_OBJECT_NAME(origin) : "?";
    GstElement *txPipeline = m_capture->pipeline();
    const Side side =
        origin != nullptr && txPipeline != nullptr && gst_object_has_as_ancestor(origin, GST_OBJECT(txPipeline))
            ? INPUT
            : OUTPUT;
    // By name: the device elements are made anew on the main loop's thread while this runs on
    // others.
    const bool fromDevice = strcmp(source, side == INPUT ? "input" : "audio-output") == 0;

    bool first = false;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        Route &route = m_routes[side];
        // The first error of a failure is told; the ones that follow from it (the other elements
        // of the pipeline stop too) and those of the starts tried until it plays again are not.
        first = !route.failed && !route.reported;
        if (!route.failed || (fromDevice && !route.errorFromDevice))
        {
            route.error = std::string(source) + ": " + text;
            route.errorFromDevice = fromDevice;
        }
        if (!route.failed)
            route.retryAt = std::chrono::steady_clock::now() + ERROR_RETRY_DELAY;
        route.failed = true;
    }
    {
        std::lock_guard<std::mutex> lock(m_errorMutex);
        m_lastError = std::string(source) + ": " + text;
    }
    if (first)
    {
        sLog->Info("GStreamer error received from element %s: %s", source, text);
        sLog->Debug("GStreamer debugging info: %s", debug != nullptr ? debug : "none");
        fprintf(stderr, "Error: %s\n", text);
    }
    else
    {
        sLog->Debug("GStreamer error received from element %s: %s", source, text);
    }
    g_clear_error(&error);
    g_free(debug);
    devicesChanged();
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

void RadioStack::attachTimer(std::chrono::milliseconds period, GSourceFunc function)
{
    GSource *timer = g_timeout_source_new(guint(period.count()));
    g_source_set_callback(timer, function, this, nullptr);
    g_source_attach(timer, m_context);
    g_source_unref(timer);
}

void RadioStack::invokeOnLoop(GSourceFunc function, gpointer data)
{
    GSource *idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_HIGH);
    g_source_set_callback(idle, function, data, nullptr);
    g_source_attach(idle, m_context);
    g_source_unref(idle);
}

// Quits a running loop, or the loop as soon as run() starts it; ahead of any other source.
void RadioStack::quitLoopSoon()
{
    invokeOnLoop(quitLoop, m_mainLoop);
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
        stopPlayback();
        m_capture->stop();
    }
    // None runs into the owner once stop returns.
    m_capture->waitForDelivery();
    quitLoopSoon();
}

// The sink stops last. A pipeline stops its sink first, while the sources' streaming threads still
// run, and these ask the sink what it takes: the platform's sink, once stopped, answers from a main
// loop it no longer has and aborts the process (seen while a sink that could not open its device
// stopped, its sources asking again and again). Ready, it still has that loop and renders nothing,
// which lets the streaming threads that wait on it go: it stays so while the rest stops.
void RadioStack::stopPlayback()
{
    gst_element_set_locked_state(m_sink, TRUE);
    setState(m_sink, GST_STATE_READY);
    setState(m_rxPipeline, GST_STATE_NULL);
    gst_element_set_locked_state(m_sink, FALSE);
    setState(m_sink, GST_STATE_NULL);
}

std::string RadioStack::lastError() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_lastError;
}

bool RadioStack::failed(bool input) const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[input ? INPUT : OUTPUT].failed;
}

bool RadioStack::away(bool input) const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[input ? INPUT : OUTPUT].away;
}

// -------------------------------------------------------------------------------------------------
// Supervision: failed pipelines started again, devices that went away used again once they are back

void RadioStack::devicesChanged()
{
    // One check at a time is enough: it looks at everything.
    if (!m_checkPending.exchange(true))
        invokeOnLoop(superviseSoon, this);
}

gboolean RadioStack::superviseSoon(gpointer data)
{
    auto *stack = static_cast<RadioStack *>(data);
    stack->m_checkPending = false;
    stack->supervise();
    return G_SOURCE_REMOVE;
}

gboolean RadioStack::superviseTimer(gpointer data)
{
    auto *stack = static_cast<RadioStack *>(data);
    stack->supervise();
    // The timer runs only while a pipeline waits to be started again.
    const bool anyFailed = stack->anySideFailed();
    stack->m_retryTimerOn = anyFailed;
    return anyFailed ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void RadioStack::supervise()
{
    {
        std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
        if (!running())
            return;
        AudioDeviceWatch *watch = nullptr;
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            watch = m_watch;
        }
        if (watch != nullptr && !watch->serverAnswers())
        {
            m_serverGone = true;
        }
        else if (m_serverGone)
        {
            // A server that went away took every stream with it, also one that has not noticed
            // yet (a paused playback hears of it only when it plays again): both start anew.
            m_serverGone = false;
            std::lock_guard<std::mutex> lock(m_routeMutex);
            for (Route &route : m_routes)
            {
                if (!route.failed)
                    route.error = "the sound server went away";
                route.failed = true;
                route.retryAt = {};
            }
        }
        superviseSide(OUTPUT);
        superviseSide(INPUT);
    }
    if (anySideFailed() && !m_retryTimerOn)
    {
        m_retryTimerOn = true;
        attachTimer(RETRY_PERIOD, superviseTimer);
    }
}

bool RadioStack::anySideFailed() const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[OUTPUT].failed || m_routes[INPUT].failed;
}

std::string RadioStack::deviceLabel(Side side) const
{
    const AudioDevice device = side == INPUT ? inputDevice() : outputDevice();
    return device.id.empty() ? std::string("(the default device)")
                             : "\"" + LogUtility::Printable(device.id) + "\"";
}

void RadioStack::superviseSide(Side side)
{
    const auto now = std::chrono::steady_clock::now();
    const AudioDevice device = side == INPUT ? inputDevice() : outputDevice();
    Route route;
    AudioDeviceWatch *watch = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        route = m_routes[side];
        watch = m_watch;
    }
    const bool answers = watch == nullptr || watch->serverAnswers();
    // Whether the device picked is there, as far as the watch knows (the default always is).
    const bool present = device.id.empty() || watch == nullptr || watch->hasDevice(side == INPUT, device.id);

    if (route.failed)
    {
        if (!route.reported)
        {
            const std::string reason = !answers ? std::string("no sound server answers") : route.error;
            const char *what = route.picked ? "cannot be opened" : "is lost";
            if (side == INPUT)
                sLog->Warn("Voice: the microphone %s %s (%s); it transmits again as soon as it can be opened",
                           deviceLabel(side).c_str(), what, LogUtility::Printable(reason).c_str());
            else
                sLog->Warn("Voice: the radio's output %s %s (%s); the radio plays again as soon as it can be opened",
                           deviceLabel(side).c_str(), what, LogUtility::Printable(reason).c_str());
            std::lock_guard<std::mutex> lock(m_routeMutex);
            m_routes[side].reported = true;
        }
        // A capture source that cannot reach its server leaves a thread of the sound library
        // behind for good: it is started only where the server answers. Neither starts where
        // none does: each try would fail.
        if (!answers || now < route.retryAt)
            return;
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            m_routes[side].retryAt = now + RETRY_PERIOD;
        }
        if (!startSide(side, true))
            return;
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            m_routes[side].away = !present;
        }
        if (side == INPUT)
            sLog->Info("Voice: the microphone %s captures again%s", deviceLabel(side).c_str(),
                       present ? "" : ", on the device the sound server chose while it is gone");
        else
            sLog->Info("Voice: the radio plays on %s again%s", deviceLabel(side).c_str(),
                       present ? "" : ", or where the sound server puts it while it is gone");
        return;
    }

    if (device.id.empty() || watch == nullptr || !answers)
        return;
    if (!present && !route.away)
    {
        bool missedFirst = false;
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            m_routes[side].away = true;
            missedFirst = m_routes[side].awaited;
        }
        if (missedFirst)
            reportAwaited(side);
        else
            sLog->Warn("Voice: the %s %s is gone; until it is back the sound server %s on another device, if it has one",
                       sideName(side), deviceLabel(side).c_str(),
                       side == INPUT ? "takes the voice from" : "plays the radio");
    }
    else if (present && route.away)
    {
        // The server moved the stream when the device went (its policy), or the default device
        // stood in for one of the configuration that was not there yet: it goes (back) on the
        // device the pilot chose.
        if (route.awaited)
            sLog->Info("Voice: the %s %s of the configuration is there now and in use", sideName(side),
                       deviceLabel(side).c_str());
        else
            sLog->Info("Voice: the %s %s is back and in use again", sideName(side), deviceLabel(side).c_str());
        if (startSide(side, true))
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            m_routes[side].away = false;
        }
    }
}

bool RadioStack::startSide(Side side, bool anew)
{
    // Errors of this start are this start's: those of a stream that went before (its server or
    // device gone) come as it goes to the null state, and are over once it is there.
    auto clearFailure = [this, side] {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        m_routes[side].failed = false;
        m_routes[side].error.clear();
        m_routes[side].errorFromDevice = false;
    };
    bool started = false;
    bool standIn = false;
    const AudioDevice device = deviceToOpen(side, standIn);
    if (!anew)
    {
        // The first start: the elements as they were made and set up (the device stored was set
        // on them), the default device standing in for one that is awaited.
        clearFailure();
        if (standIn)
            clearGstElementDevice(side == INPUT ? m_capture->input() : m_sink);
        started = side == INPUT ? m_capture->start()
                                : gst_element_set_state(m_rxPipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        if (side == OUTPUT)
            referClockToStart();
    }
    else if (side == INPUT)
    {
        m_capture->stop();
        clearFailure();
        started = m_capture->restart(device);
    }
    else
    {
        stopPlayback();
        clearFailure();
        m_sleptAt.reset();
        if (standIn)
            clearGstElementDevice(m_sink);
        else
            setGstElementDevice(m_sink, device);
        {
            // The streams start again from time 0; a second idle pauses it again.
            std::lock_guard<std::mutex> lock(m_radiosMutex);
            m_fxSource->restart();
            for (const auto &radio : m_radios)
                radio->restartSources(m_carryVoice);
            m_wantSuspended = false;
            m_lastActivity = m_clock();
        }
        started = gst_element_set_state(m_rxPipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
        referClockToStart();
        if (m_carryVoice)
        {
            // Its sources take buffers again once it has started.
            m_carryVoice = false;
            std::lock_guard<std::mutex> lock(m_radiosMutex);
            for (const auto &radio : m_radios)
                radio->placeCarriedVoice();
        }
        std::lock_guard<std::mutex> lock(m_loopMutex);
        m_suspended = false;
    }
    // Asked before the route's lock is taken: the watch is not asked under it.
    const bool opensKnownDevice = !standIn && !device.id.empty() && knownHere(side, device.id);
    std::lock_guard<std::mutex> lock(m_routeMutex);
    Route &route = m_routes[side];
    if (!started)
    {
        route.failed = true;
        if (route.error.empty())
            route.error = "it did not start";
    }
    if (route.failed)
        return false;
    route.reported = false;
    route.picked = false;
    route.retryAt = {};
    if (standIn)
        route.away = true; // followed once it appears, as a device that went
    else if (opensKnownDevice)
        route.awaited = false;
    return true;
}

bool RadioStack::knownHere(Side side, const std::string &id) const
{
    AudioDeviceWatch *watch = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        watch = m_watch;
    }
    return watch == nullptr || watch->hasDevice(side == INPUT, id);
}

AudioDevice RadioStack::deviceToOpen(Side side, bool &standIn)
{
    const AudioDevice device = side == INPUT ? inputDevice() : outputDevice();
    AudioDeviceWatch *watch = nullptr;
    bool awaited = false;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        watch = m_watch;
        awaited = m_routes[side].awaited;
    }
    // Only a server that answers tells that a device is not there.
    standIn = awaited && !device.id.empty() && watch != nullptr && watch->serverAnswers() &&
              !watch->hasDevice(side == INPUT, device.id);
    if (!standIn)
        return device;
    reportAwaited(side);
    AudioDevice fallback;
    fallback.input = side == INPUT;
    fallback.output = side == OUTPUT;
    return fallback;
}

void RadioStack::reportAwaited(Side side)
{
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        if (m_routes[side].awaitReported)
            return;
        m_routes[side].awaitReported = true;
    }
    if (side == INPUT)
        sLog->Info("Voice: the microphone %s of the configuration is not there; the voice is taken from the default "
                   "device until it is plugged in",
                   deviceLabel(side).c_str());
    else
        sLog->Info("Voice: the radio's output %s of the configuration is not there; the radio plays on the default "
                   "device until it is plugged in",
                   deviceLabel(side).c_str());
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

// A pick handed to the main loop; the caller waits for it a while, the loop's thread applies it
// whenever it gets to it. Shared by both.
struct RadioStack::Pick
{
    Side side;
    std::mutex mutex;
    std::condition_variable done;
    bool applied = false;
};

void RadioStack::setInputDevice(const AudioDevice &device, DeviceOrigin origin)
{
    if (!device.input)
    {
        sLog->Error("invalid input device");
        return;
    }
    storeDevice(INPUT, device, origin);
    pick(INPUT);
}

void RadioStack::setOutputDevice(const AudioDevice &device, DeviceOrigin origin)
{
    if (!device.output)
    {
        sLog->Error("invalid output device");
        return;
    }
    storeDevice(OUTPUT, device, origin);
    pick(OUTPUT);
}

void RadioStack::storeDevice(Side side, const AudioDevice &device, DeviceOrigin origin)
{
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        (side == INPUT ? m_inputDevice : m_outputDevice) = device;
    }
    std::lock_guard<std::mutex> lock(m_routeMutex);
    m_routes[side].awaited = origin == DeviceOrigin::Configuration && !device.id.empty();
    m_routes[side].awaitReported = false;
}

bool RadioStack::awaited(bool input) const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[input ? INPUT : OUTPUT].awaited;
}

void RadioStack::pick(Side side)
{
    {
        std::lock_guard<std::mutex> lock(m_loopMutex);
        if (m_stopped)
            return;
    }
    {
        std::unique_lock<std::mutex> deviceLock(m_deviceMutex, std::try_to_lock);
        // Before the pipelines run, the device is only set: nothing meets the server yet. (A
        // state change of the main loop's, which holds the device lock, means it runs.)
        if (deviceLock.owns_lock() && !running())
        {
            if (side == INPUT)
                m_capture->setDevice(inputDevice());
            else
                setGstElementDevice(m_sink, outputDevice());
            return;
        }
    }
    // Handed over under our own lock: the main loop's queue orders it too, but with locks of
    // GLib's that the thread checker does not see.
    auto request = std::make_shared<Pick>();
    request->side = side;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        m_picks.push_back(request);
    }
    invokeOnLoop(applyPicks, this);
    std::unique_lock<std::mutex> lock(request->mutex);
    if (!request->done.wait_for(lock, PICK_WAIT, [&] { return request->applied; }))
        sLog->Warn("Voice: the %s %s is applied once the sound server answers", sideName(side),
                   deviceLabel(side).c_str());
}

gboolean RadioStack::applyPicks(gpointer data)
{
    RadioStack &stack = *static_cast<RadioStack *>(data);
    std::vector<std::shared_ptr<Pick>> picks;
    {
        std::lock_guard<std::mutex> lock(stack.m_routeMutex);
        picks.swap(stack.m_picks);
    }
    bool applied[2] = {false, false};
    for (const std::shared_ptr<Pick> &request : picks)
    {
        // The device stored last is the one applied: picks that came meanwhile are one.
        if (!applied[request->side])
        {
            applied[request->side] = true;
            stack.applyPick(request->side);
        }
        {
            std::lock_guard<std::mutex> lock(request->mutex);
            request->applied = true;
        }
        request->done.notify_all();
    }
    // A pick that failed is told and tried again like any failure.
    stack.supervise();
    return G_SOURCE_REMOVE;
}

void RadioStack::applyPick(Side side)
{
    std::lock_guard<std::mutex> deviceLock(m_deviceMutex);
    if (!running())
        return;
    const bool started = startSide(side, true);
    std::lock_guard<std::mutex> lock(m_routeMutex);
    Route &route = m_routes[side];
    route.away = false;
    if (!started)
    {
        // Told as a pick that failed, at once, and tried again like any failure.
        route.picked = true;
        route.reported = false;
        route.retryAt = std::chrono::steady_clock::now() + RETRY_PERIOD;
    }
}

void RadioStack::clearGstElementDevice(GstElement *element)
{
    GstElements::clearDevice(element);
}

bool RadioStack::setGstElementDevice(GstElement *element, const AudioDevice &device)
{
    return GstElements::setDevice(element, device);
}
