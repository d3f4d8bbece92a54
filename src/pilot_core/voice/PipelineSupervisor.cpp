#include "PipelineSupervisor.h"

#include <cstdio>
#include <cstring>

#include "AudioDeviceWatch.h"
#include "CaptureChain.h"
#include "GstElements.h"
#include "Log.h"
#include "PlaybackChain.h"
#include "StreamingThreads.h"

PipelineSupervisor::PipelineSupervisor(PlaybackChain &playback, CaptureChain &capture, PlaybackUsers &users)
    : m_playback(playback), m_capture(capture), m_users(users)
{
    m_context = g_main_context_new();
    m_mainLoop = g_main_loop_new(m_context, FALSE);
    for (GstElement *pipeline : {m_playback.pipeline(), m_capture.pipeline()})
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

PipelineSupervisor::~PipelineSupervisor()
{
    release();
}

void PipelineSupervisor::release()
{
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
// The main loop

void PipelineSupervisor::setDeviceWatch(AudioDeviceWatch *watch)
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    m_watch = watch;
}

AudioDeviceWatch *PipelineSupervisor::watch() const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_watch;
}

void PipelineSupervisor::run()
{
    {
        std::lock_guard<std::mutex> stateLock(m_stateMutex);
        if (stopped())
            return;
        // The loop's thread is the only one that changes the pipelines' states from now on. A
        // pipeline that does not start now is started again as one that failed later is. The
        // capture waits for a server that answers (see superviseSide). The stack reports itself
        // running once both have been started: a stop waits for the state lock held here.
        startSide(OUTPUT, false);
        AudioDeviceWatch *serverWatch = watch();
        if (serverWatch == nullptr || serverWatch->serverAnswers())
        {
            startSide(INPUT, false);
        }
        else
        {
            std::lock_guard<std::mutex> lock(m_routeMutex);
            m_routes[INPUT].failed = true;
        }
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        m_running = true;
    }
    supervise();

    g_main_context_push_thread_default(m_context);
    g_main_loop_run(m_mainLoop);
    g_main_context_pop_thread_default(m_context);
}

void PipelineSupervisor::stop()
{
    {
        std::lock_guard<std::mutex> stateLock(m_stateMutex);
        {
            std::lock_guard<std::mutex> lock(m_flagsMutex);
            if (m_stopped)
                return;
            m_stopped = true;
            m_running = false;
        }
        m_playback.stop();
        m_capture.stop();
    }
    // None runs into the owner once stop returns.
    m_capture.waitForDelivery();
    // Quits a running loop, or the loop as soon as run() starts it; ahead of any other source.
    invokeOnLoop(quitLoop, m_mainLoop);
}

bool PipelineSupervisor::running() const
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_running;
}

bool PipelineSupervisor::stopped() const
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_stopped;
}

bool PipelineSupervisor::outputRuns() const
{
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        if (!m_running || m_stopped)
            return false;
    }
    return !failed(OUTPUT);
}

gboolean PipelineSupervisor::quitLoop(gpointer data)
{
    g_main_loop_quit(static_cast<GMainLoop *>(data));
    return G_SOURCE_REMOVE;
}

void PipelineSupervisor::attachTimer(std::chrono::milliseconds period, GSourceFunc function)
{
    GSource *timer = g_timeout_source_new(guint(period.count()));
    g_source_set_callback(timer, function, this, nullptr);
    g_source_attach(timer, m_context);
    g_source_unref(timer);
}

void PipelineSupervisor::invokeOnLoop(GSourceFunc function, gpointer data)
{
    GSource *idle = g_idle_source_new();
    g_source_set_priority(idle, G_PRIORITY_HIGH);
    g_source_set_callback(idle, function, data, nullptr);
    g_source_attach(idle, m_context);
    g_source_unref(idle);
}

// -------------------------------------------------------------------------------------------------
// Errors

// Every message is handled here, on the thread that posts it, and dropped: nothing goes through
// the bus's own queue, and no watch in the main loop reads it. After a burst of messages from
// several streaming threads (pipelines starting on a busy machine) that queue has been seen empty
// with the wake-up of a message still pending: a watch on it is then ready for good, keeps the
// main loop busy and, being served first, keeps the quit request from ever running.
// A handler that drops a message releases it: the bus does not. Each message holds the element
// that posted it, so a message kept would keep its pipeline, and with it the pipeline's bus and
// that bus's descriptors, for the life of the process.
GstBusSyncReply PipelineSupervisor::busMessage(GstBus *, GstMessage *message, gpointer data)
{
    auto *supervisor = static_cast<PipelineSupervisor *>(data);
    switch (GST_MESSAGE_TYPE(message))
    {
    case GST_MESSAGE_STREAM_STATUS:
        // A streaming task about to start: onto a thread that the pipeline's stop joins.
        PlaceStreamingTask(message);
        break;
    case GST_MESSAGE_ERROR:
        supervisor->onError(message);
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

// Posted by any thread, also by the main loop's own while it changes a pipeline's state (with the
// state lock held: never taken here).
void PipelineSupervisor::onError(GstMessage *message)
{
    GError *error = nullptr;
    gchar *debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    const char *text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    GstObject *origin = GST_MESSAGE_SRC(message);
    const char *source = origin != nullptr ? GST_OBJECT_NAME(origin) : "?";
    GstElement *txPipeline = m_capture.pipeline();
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

void PipelineSupervisor::busHandlerReleased(gpointer data)
{
    auto *supervisor = static_cast<PipelineSupervisor *>(data);
    // Notified under the lock: once release() sees none left, nothing here touches the object.
    std::lock_guard<std::mutex> lock(supervisor->m_handlerMutex);
    --supervisor->m_busHandlers;
    supervisor->m_handlerReleased.notify_all();
}

std::string PipelineSupervisor::lastError() const
{
    std::lock_guard<std::mutex> lock(m_errorMutex);
    return m_lastError;
}

bool PipelineSupervisor::failed(Side side) const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[side].failed;
}

bool PipelineSupervisor::away(Side side) const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[side].away;
}

bool PipelineSupervisor::anySideFailed() const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[OUTPUT].failed || m_routes[INPUT].failed;
}

// -------------------------------------------------------------------------------------------------
// Supervision: failed pipelines started again, devices that went away used again once they are back

void PipelineSupervisor::devicesChanged()
{
    // One check at a time is enough: it looks at everything.
    if (!m_checkPending.exchange(true))
        invokeOnLoop(superviseSoon, this);
}

gboolean PipelineSupervisor::superviseSoon(gpointer data)
{
    auto *supervisor = static_cast<PipelineSupervisor *>(data);
    supervisor->m_checkPending = false;
    supervisor->supervise();
    return G_SOURCE_REMOVE;
}

gboolean PipelineSupervisor::superviseTimer(gpointer data)
{
    auto *supervisor = static_cast<PipelineSupervisor *>(data);
    supervisor->supervise();
    // The timer runs only while a pipeline waits to be started again.
    const bool anyFailed = supervisor->anySideFailed();
    supervisor->m_retryTimerOn = anyFailed;
    return anyFailed ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void PipelineSupervisor::supervise()
{
    {
        std::lock_guard<std::mutex> stateLock(m_stateMutex);
        if (!running())
            return;
        AudioDeviceWatch *serverWatch = watch();
        if (serverWatch != nullptr && !serverWatch->serverAnswers())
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

std::string PipelineSupervisor::deviceLabel(Side side) const
{
    const AudioDevice stored = device(side);
    return stored.id.empty() ? std::string("(the default device)") : "\"" + LogUtility::Printable(stored.id) + "\"";
}

void PipelineSupervisor::superviseSide(Side side)
{
    const auto now = std::chrono::steady_clock::now();
    const AudioDevice stored = device(side);
    Route route;
    AudioDeviceWatch *serverWatch = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        route = m_routes[side];
        serverWatch = m_watch;
    }
    const bool answers = serverWatch == nullptr || serverWatch->serverAnswers();
    // Whether the device picked is there, as far as the watch knows (the default always is).
    const bool present =
        stored.id.empty() || serverWatch == nullptr || serverWatch->hasDevice(side == INPUT, stored.id);

    if (route.failed)
    {
        if (!route.reported)
        {
            const std::string reason = !answers ? std::string("no sound server answers") : route.error;
            sLog->Warn("Voice: the %s %s %s (%s); %s again as soon as it can be opened", sideName(side),
                       deviceLabel(side).c_str(), route.picked ? "cannot be opened" : "is lost",
                       LogUtility::Printable(reason).c_str(), side == INPUT ? "it transmits" : "the radio plays");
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

    if (stored.id.empty() || serverWatch == nullptr || !answers)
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
            sLog->Warn("Voice: the %s %s is gone; until it is back the sound server %s another device, if it has one",
                       sideName(side), deviceLabel(side).c_str(),
                       side == INPUT ? "takes the voice from" : "plays the radio on");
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

bool PipelineSupervisor::startSide(Side side, bool anew)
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
    if (side == INPUT)
    {
        // The first start: the elements as they were made and set up (the device stored was set
        // on them), the default device standing in for one that is awaited.
        if (anew)
            m_capture.stop();
        clearFailure();
        if (!anew && standIn)
            GstElements::clearDevice(m_capture.input());
        started = anew ? m_capture.restart(device) : m_capture.start();
    }
    else
    {
        if (anew)
            m_playback.stop();
        clearFailure();
        if (anew || standIn)
            m_playback.setDevice(device, standIn);
        if (anew)
            m_users.restartSources(); // the streams start again from time 0
        // The watch is asked outside the route's lock; a stream already open keeps its buffer.
        AudioDeviceWatch *serverWatch = watch();
        m_playback.setDeviceBuffer(
            GstElements::deviceBufferFor(serverWatch != nullptr ? serverWatch->serverName() : std::string()));
        started = m_playback.start();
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

bool PipelineSupervisor::knownHere(Side side, const std::string &id) const
{
    AudioDeviceWatch *serverWatch = watch();
    return serverWatch == nullptr || serverWatch->hasDevice(side == INPUT, id);
}

// The device a start opens: the one stored, or the default (an empty record) while a device of the
// configuration is awaited and the watch does not know it. `standIn` tells which.
AudioDevice PipelineSupervisor::deviceToOpen(Side side, bool &standIn)
{
    const AudioDevice stored = device(side);
    AudioDeviceWatch *serverWatch = nullptr;
    bool awaited = false;
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        serverWatch = m_watch;
        awaited = m_routes[side].awaited;
    }
    // Only a server that answers tells that a device is not there.
    standIn = awaited && !stored.id.empty() && serverWatch != nullptr && serverWatch->serverAnswers() &&
              !serverWatch->hasDevice(side == INPUT, stored.id);
    if (!standIn)
        return stored;
    reportAwaited(side);
    AudioDevice fallback;
    fallback.input = side == INPUT;
    fallback.output = side == OUTPUT;
    return fallback;
}

// Logs once that the device of the configuration is not there and the default stands in.
void PipelineSupervisor::reportAwaited(Side side)
{
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        if (m_routes[side].awaitReported)
            return;
        m_routes[side].awaitReported = true;
    }
    sLog->Info("Voice: the %s %s of the configuration is not there; %s the default device until it is plugged in",
               sideName(side), deviceLabel(side).c_str(),
               side == INPUT ? "the voice is taken from" : "the radio plays on");
}

// -------------------------------------------------------------------------------------------------
// Devices and picks

AudioDevice PipelineSupervisor::device(Side side) const
{
    std::lock_guard<std::mutex> lock(m_flagsMutex);
    return m_devices[side];
}

bool PipelineSupervisor::awaited(Side side) const
{
    std::lock_guard<std::mutex> lock(m_routeMutex);
    return m_routes[side].awaited;
}

// A pick handed to the main loop; the caller waits for it a while, the loop's thread applies it
// whenever it gets to it. Shared by both.
struct PipelineSupervisor::Pick
{
    Side side;
    std::mutex mutex;
    std::condition_variable done;
    bool applied = false;
};

void PipelineSupervisor::setDevice(Side side, const AudioDevice &device, DeviceOrigin origin)
{
    {
        std::lock_guard<std::mutex> lock(m_flagsMutex);
        m_devices[side] = device;
    }
    {
        std::lock_guard<std::mutex> lock(m_routeMutex);
        m_routes[side].awaited = origin == DeviceOrigin::Configuration && !device.id.empty();
        m_routes[side].awaitReported = false;
    }
    pick(side);
}

void PipelineSupervisor::pick(Side side)
{
    if (stopped())
        return;
    {
        std::unique_lock<std::mutex> stateLock(m_stateMutex, std::try_to_lock);
        // Before the pipelines run, the device is only set: nothing meets the server yet. (A
        // state change of the main loop's, which holds the state lock, means it runs.)
        if (stateLock.owns_lock() && !running())
        {
            if (side == INPUT)
                m_capture.setDevice(device(INPUT));
            else
                m_playback.setDevice(device(OUTPUT), false);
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

gboolean PipelineSupervisor::applyPicks(gpointer data)
{
    auto &supervisor = *static_cast<PipelineSupervisor *>(data);
    std::vector<std::shared_ptr<Pick>> picks;
    {
        std::lock_guard<std::mutex> lock(supervisor.m_routeMutex);
        picks.swap(supervisor.m_picks);
    }
    bool applied[2] = {false, false};
    for (const std::shared_ptr<Pick> &request : picks)
    {
        // The device stored last is the one applied: picks that came meanwhile are one.
        if (!applied[request->side])
        {
            applied[request->side] = true;
            supervisor.applyPick(request->side);
        }
        {
            std::lock_guard<std::mutex> lock(request->mutex);
            request->applied = true;
        }
        request->done.notify_all();
    }
    // A pick that failed is told and tried again like any failure.
    supervisor.supervise();
    return G_SOURCE_REMOVE;
}

void PipelineSupervisor::applyPick(Side side)
{
    std::lock_guard<std::mutex> stateLock(m_stateMutex);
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

// -------------------------------------------------------------------------------------------------
// The output's sleep and wake

void PipelineSupervisor::sleepOrWakeSoon()
{
    // The latest request wins: read as it is applied.
    invokeOnLoop(applySleep, this);
}

gboolean PipelineSupervisor::applySleep(gpointer data)
{
    auto &supervisor = *static_cast<PipelineSupervisor *>(data);
    if (supervisor.applySleepLocked())
        supervisor.supervise(); // a new stream that did not start is told and tried again
    return G_SOURCE_REMOVE;
}

bool PipelineSupervisor::applySleepLocked()
{
    PlaybackChain &playback = m_playback;
    std::lock_guard<std::mutex> stateLock(m_stateMutex);
    // Read once the state lock is ours: a device switch meanwhile has started the playback again
    // and withdrawn the request.
    const bool sleep = m_users.sleepWanted();
    // A failed playback waits to be started again, which leaves it playing.
    if (!outputRuns() || playback.asleep() == sleep)
        return false;
    // It sleeps only once it has played a while: paused just after it started, the server kept
    // more of the stream than it seemed to hold, and the first voice after the wake came later
    // than any after.
    if (sleep && !playback.hasPlayed())
    {
        // A stream whose clock was lost would never count as played: the output would stay awake
        // for as long as it lasts. Nobody is heard now: a new stream, which sleeps once it has
        // played a while.
        const bool anew = playback.streamClockLost();
        if (anew)
        {
            sLog->Info("Voice: the output's device no longer tells how far it has played; its stream starts anew");
            startSide(OUTPUT, true);
        }
        m_users.withdrawSleep();
        return anew;
    }
    // (No lock that a caller takes is held here: a sound server that hangs may hold this call.)
    if (sleep)
        playback.sleep();
    else
        playback.wake();
    return false;
}
