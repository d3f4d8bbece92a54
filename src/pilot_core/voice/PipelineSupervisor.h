#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gst/gst.h>

#include "AudioDevice.h"

class AudioDeviceWatch;
class CaptureChain;
class PlaybackChain;

// What the supervisor asks of the radios' side (the radio stack) as the playback starts anew or
// goes to sleep. Called on the main loop's thread with the supervisor's state lock held.
class PlaybackUsers
{
public:
    // The playback is stopped and about to start anew: every source from time 0, a sleep asked
    // for withdrawn, the idle time counted from now.
    virtual void restartSources() = 0;
    // Whether the output is asked to sleep (true) or to play (false) now.
    virtual bool sleepWanted() const = 0;
    // A sleep asked for that cannot be had yet is withdrawn; the idle time counted from now.
    virtual void withdrawSleep() = 0;

protected:
    ~PlaybackUsers() = default;
};

// Keeps both pipelines playing: starts them, takes their errors, starts a failed one again (every
// RETRY_PERIOD, and at once when the device watch tells that the server or the device is back),
// follows the devices picked (moving to a device that comes back, waiting for one of the
// configuration that is not plugged in yet), applies device picks and the output's sleep and wake,
// and runs the GLib main loop all of that runs on.
//
// Owns: the main loop and its context, the pipelines' health (Route), the devices stored for each
// side, the picks waiting for the loop, the last error, the buses' sync handlers (installed on
// both pipelines by the constructor).
// Threads: run() is the body of the main loop's thread, which the owner starts; stop() and
// release() come from the owner's thread. Errors arrive on whichever thread posts them (streaming
// threads, the loop's own while it changes a state). Everything else may be called from any
// thread.
//
// Locks, always taken in this order and never the other way:
//   1. m_stateMutex: every change of a pipeline's state or device (starts, stops, sleeps, picks).
//      Held while GStreamer changes a state, so a sound server that hangs holds it: only the
//      loop's thread and stop() take it, and no caller waits for it (a pick waits at most
//      PICK_WAIT; everything else hands its work to the loop).
//   2. then any one of: m_flagsMutex (running, stopped, the devices stored), m_routeMutex (the
//      health records, the picks, the watch), m_errorMutex (the last error), or the stack's radios'
//      lock (through PlaybackUsers), which may then take a radio's own. None of these is held while
//      GStreamer changes a state, and none while another of them is taken.
// The error handler runs on the thread that posts, also the loop's own while it holds
// m_stateMutex: it takes only locks of level 2, never m_stateMutex.
//
// Where states change: on the main loop's thread while it runs. Before run(), a pick only sets the
// device on the element (nothing meets the server yet); stop() changes the states from the owner's
// thread (the loop is told to quit after). A radio made while the stack runs brings its own new
// elements to the pipeline's state: that changes no state of a pipeline.
class PipelineSupervisor
{
public:
    enum Side
    {
        OUTPUT = 0,
        INPUT = 1,
    };
    // Where a device comes from: the pilot's pick, or the configuration the engine starts with.
    enum class DeviceOrigin
    {
        Pick,
        Configuration,
    };

    static constexpr std::chrono::milliseconds RETRY_PERIOD{1000};
    static constexpr std::chrono::milliseconds ERROR_RETRY_DELAY{500};
    static constexpr std::chrono::milliseconds PICK_WAIT{800};

    PipelineSupervisor(PlaybackChain &playback, CaptureChain &capture, PlaybackUsers &users);
    ~PipelineSupervisor();
    PipelineSupervisor(const PipelineSupervisor &) = delete;
    PipelineSupervisor &operator=(const PipelineSupervisor &) = delete;

    void setDeviceWatch(AudioDeviceWatch *watch);
    void devicesChanged();

    void run();
    void stop();
    // After stop() and after both chains released their pipelines: waits until no bus handler
    // runs any more, then lets the loop go.
    void release();

    bool running() const;
    std::string lastError() const;
    bool failed(Side side) const;
    bool away(Side side) const;
    bool awaited(Side side) const;

    AudioDevice device(Side side) const;
    // Stores the device and, while running, applies it on the loop (waiting at most PICK_WAIT);
    // before, only sets it on the element.
    void setDevice(Side side, const AudioDevice &device, DeviceOrigin origin);

    // The output is asked to sleep or to play (see PlaybackUsers::sleepWanted): applied on the
    // loop's thread; the caller never waits. Safe under the stack's radios' lock.
    void sleepOrWakeSoon();

private:
    // A pipeline's health, as its errors and the device watch tell it (m_routeMutex).
    struct Route
    {
        bool failed = false;   // an error stopped it, or it could not be started: tried again
        bool reported = false; // the failure has been logged (once, until it plays again)
        bool away = false;     // the device picked is gone (logged once until it is back)
        bool picked = false;   // the failure is a pick's: the device could not be opened
        // The device is the configuration's and has not been there since the start: the side
        // opens the default device until it appears (logged once, as it is first missed).
        bool awaited = false;
        bool awaitReported = false;
        bool errorFromDevice = false;
        std::string error;     // what stopped it: the device element's own error when it said one
        std::chrono::steady_clock::time_point retryAt{};
    };
    // A device pick waiting for the main loop.
    struct Pick;

    static GstBusSyncReply busMessage(GstBus *bus, GstMessage *message, gpointer data);
    void onError(GstMessage *message);
    static void busHandlerReleased(gpointer data);
    static gboolean quitLoop(gpointer data);
    // Runs a function on the main loop's thread, ahead of other sources.
    void invokeOnLoop(GSourceFunc function, gpointer data);
    // Calls a function of the supervisor on the main loop's thread every period while it returns
    // G_SOURCE_CONTINUE.
    void attachTimer(std::chrono::milliseconds period, GSourceFunc function);
    bool stopped() const;
    // Running and not stopped, the output not failed (asleep or not).
    bool outputRuns() const;
    AudioDeviceWatch *watch() const;
    bool anySideFailed() const;

    static gboolean superviseSoon(gpointer data);
    static gboolean superviseTimer(gpointer data);
    void supervise();
    void superviseSide(Side side);
    // Starts a pipeline (m_stateMutex held); anew: again, on the device stored for it, the capture
    // source made anew, the playback with its streams from time 0. False when it failed.
    bool startSide(Side side, bool anew);
    std::string deviceLabel(Side side) const;
    AudioDevice deviceToOpen(Side side, bool &standIn);
    void reportAwaited(Side side);
    bool knownHere(Side side, const std::string &id) const;
    static const char *sideName(Side side) { return side == INPUT ? "microphone" : "radio's output"; }
    void pick(Side side);
    static gboolean applyPicks(gpointer data);
    void applyPick(Side side);

    // The output's sleep and wake (main loop's thread). The locked part takes m_stateMutex; true
    // when it started the playback's stream anew (a lost clock), which supervise() then checks.
    static gboolean applySleep(gpointer data);
    bool applySleepLocked();

    PlaybackChain &m_playback;
    CaptureChain &m_capture;
    PlaybackUsers &m_users;

    std::mutex m_stateMutex;

    mutable std::mutex m_flagsMutex;
    bool m_running = false;
    bool m_stopped = false;
    AudioDevice m_devices[2];

    mutable std::mutex m_routeMutex;
    Route m_routes[2];
    AudioDeviceWatch *m_watch = nullptr;
    std::vector<std::shared_ptr<Pick>> m_picks;

    mutable std::mutex m_errorMutex; // never held while calling GStreamer
    std::string m_lastError;

    GMainContext *m_context = nullptr;
    GMainLoop *m_mainLoop = nullptr;
    std::atomic<bool> m_checkPending{false};
    bool m_retryTimerOn = false; // main loop's thread only
    bool m_serverGone = false;   // main loop's thread (m_stateMutex): the server did not answer

    // The buses' handlers still installed or still running on a thread that posted a message
    // (a bus releases its handler only when the last call of it has returned): release() waits
    // for none before the loop goes.
    std::mutex m_handlerMutex;
    std::condition_variable m_handlerReleased;
    int m_busHandlers = 0;
};
