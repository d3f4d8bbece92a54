#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <gst/gst.h>

#include "AudioDevice.h"
#include "AudioPlatform.h"
#include "CaptureChain.h"
#include "GstElements.h"
#include "VoiceSource.h"

class AudioDeviceWatch;
class Radio;

// Factories of the capture source and the playback sink; the platform's by default. Tests use
// their own (audiotestsrc, appsrc, appsink, ...).
struct AudioElements
{
    std::string source = AudioPlatform::SOURCE;
    std::string sink = AudioPlatform::SINK;
};

// The media side of radio voice: the playback pipeline "rx" (every radio's branch mixed with the
// transmit-click source, amplified and played on the output device), the capture pipeline "tx"
// (a CaptureChain: input device -> 20 ms buffers of 8 kHz 16-bit mono PCM, amplified by 2, handed
// to the engine), the registered radios and the GLib main loop both pipelines run on.
//
// Each pipeline stands on its own: when one fails (its device or the sound server went away, a
// device cannot be opened) the other plays on, and the main loop starts the failed one again as
// soon as it can (every second, and at once when the device watch tells that the server or the
// device is back). All changes of the pipelines' states, device switches included, run on the main
// loop's thread, so that a sound server that hangs holds that thread and no caller's.
//
// GStreamer must be initialised before a stack is made. Every operation is safe to call from any
// thread; run() is the body of the main-loop thread, which the owner starts, and after stop()
// joins before it destroys the stack.
class RadioStack
{
public:
    // Receives every captured buffer of exactly 320 bytes (20 ms), on a GStreamer streaming
    // thread. The callee takes its own reference when it keeps the buffer.
    using CaptureCallback = CaptureChain::Callback;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    using Elements = AudioElements;

    static constexpr size_t CAPTURE_BUFFER_BYTES = CaptureChain::BUFFER_BYTES; // 160 samples, 20 ms at 8 kHz
    static constexpr int SAMPLE_RATE = 8000;
    // A failed pipeline is tried again this often (and at once when the device watch says the
    // server or the device is back).
    static constexpr std::chrono::milliseconds RETRY_PERIOD{1000};
    // A pipeline that failed is first tried again this long after its error, once the device
    // watch has heard of a server that went away with it.
    static constexpr std::chrono::milliseconds ERROR_RETRY_DELAY{500};
    // The longest a device pick waits for the main loop to apply it.
    static constexpr std::chrono::milliseconds PICK_WAIT{800};

    // Builds both pipelines (not yet playing). Throws std::runtime_error when an element cannot
    // be made or linked. The clock (steady clock by default) times the senders' slots.
    explicit RadioStack(CaptureCallback onCapture, Elements elements = {}, Clock clock = {});
    ~RadioStack();
    RadioStack(const RadioStack &) = delete;
    RadioStack &operator=(const RadioStack &) = delete;

    // Radios, in registration order (the radio index); the id is the transceiver id.
    void registerRadio(uint16_t id, std::shared_ptr<Radio> radio);
    // None for an index not below the number of radios.
    std::shared_ptr<Radio> getRadio(size_t index) const;
    // The radio registered under a transceiver id; none for an unknown id.
    std::shared_ptr<Radio> radioById(uint16_t id) const;
    // The transceiver id of the radio at an index; none when there is no radio there.
    std::optional<uint16_t> transceiverIdAt(size_t index) const;
    // Ids of the radios with reception on.
    std::vector<uint16_t> activeTransceivers() const;
    // One flag per radio: a sender is being heard.
    std::vector<bool> isReceiving() const;
    // Radio number (1-based position) -> the names of the senders it is hearing.
    std::map<uint8_t, std::vector<std::string>> emittingStations() const;

    // Plays a received buffer (8 kHz 16-bit mono PCM, the protocols hand 100 ms) on the radio
    // registered under the transceiver id; see Radio::enqueueRX. An unknown id drops it. The
    // caller keeps its reference to the buffer.
    void enqueueRX(uint16_t id, GstBuffer *buffer, const std::string &name, uint64_t hash, double level,
                   double ppm, bool last);
    // Fills time a sender lost before his next buffer with his decoder's concealment, on the radio
    // registered under the transceiver id; see Radio::enqueueConcealment.
    void enqueueConcealment(uint16_t id, GstBuffer *buffer, uint64_t hash);

    // Every 20 ms: ticks every radio (the one at the transmitting index with transmitting = ptt)
    // and plays the transmit click when push-to-talk has just been released with effects on.
    void tick(bool ptt, uint16_t txRadio);

    bool effects() const;
    // Applies the effects flag to every radio; radios made later start with it.
    void setEffects(bool on);

    // What the sound server says of its devices (not owned; it outlives the stack's main loop).
    // Set before run(): without one, a failed pipeline is tried again every second, and a device
    // that went away is not looked for. The watch's changes are handed on with devicesChanged().
    void setDeviceWatch(AudioDeviceWatch *watch);
    // The sound server came or went, or a device was added or removed: the failed pipelines are
    // tried again and the devices checked at once. Safe from any thread; never blocks.
    void devicesChanged();

    // While nothing is to be heard (no sender on any radio, no voice or click waiting in any
    // source) for a second, the playback pipeline pauses, costing nothing; voice or a click to
    // play starts it again at once. Off unless set.
    void setSuspendWhenIdle(bool on);
    // The playback pipeline is paused for being idle (and nothing has asked for it to play since).
    bool suspended() const;

    // Runs the main loop until stop(): sets both pipelines playing first. A pipeline error does not
    // end it: the failed pipeline is started again (see above). Returns at once when stop() came
    // first.
    void run();
    // Both pipelines to the null state and the main loop told to quit (also before run started).
    // Once it returns, no capture callback runs any more.
    void stop();
    // The last pipeline error's text, "" when none.
    std::string lastError() const;
    // The playback (output) or the capture (input) pipeline failed and waits to be started again.
    bool failed(bool input) const;
    // The device picked for the output or the input is gone (the server may play the stream on
    // another device meanwhile); it is used again once it is back.
    bool away(bool input) const;

    // Where a device comes from: the pilot's pick, or the configuration the engine starts with.
    // A device of the configuration that the device watch does not know (not plugged in at the
    // start) is waited for: the side runs on the default device meanwhile and moves to it once it
    // appears; the wait ends there, or with a pick.
    enum class DeviceOrigin
    {
        Pick,
        Configuration,
    };

    // Device selection. A record must have the matching direction flag (else logged and ignored);
    // it is stored as given. While running, the capture source is rebuilt on the new device and
    // the playback pipeline is restarted, on the main loop's thread: the call waits for that at
    // most PICK_WAIT (a sound server that hangs holds the main loop, not the caller); before,
    // only the device is set.
    AudioDevice inputDevice() const;
    AudioDevice outputDevice() const;
    void setInputDevice(const AudioDevice &device, DeviceOrigin origin = DeviceOrigin::Pick);
    void setOutputDevice(const AudioDevice &device, DeviceOrigin origin = DeviceOrigin::Pick);
    // The device is the configuration's and has not been in use yet: the default device stands
    // in for it while the device watch does not know it.
    bool awaited(bool input) const;
    // GstElements::setDevice and clearDevice.
    static bool setGstElementDevice(GstElement *element, const AudioDevice &device);
    static void clearGstElementDevice(GstElement *element);

    // Pushes a click into an app source: the transmit click, or a random one of the five receive
    // clicks.
    static void playMicClip(bool transmit, VoiceSource &source);

    // For Radio's constructor: add an element to "rx" and link an element to the mixer. A radio
    // made while the stack runs syncs its elements' states itself once they are linked.
    void addElementToPipelineRx(GstElement *element);
    bool linkElementToMixer(GstElement *element);
    // A prefix for a radio's element names ("<name>-"), unique within this stack.
    std::string claimElementPrefix(const std::string &radioName);
    Clock clock() const { return m_clock; }

    // The pipelines, for inspection (element names above); the stack keeps ownership.
    GstElement *rxPipeline() const { return m_rxPipeline; }
    GstElement *txPipeline() const { return m_capture->pipeline(); }

    // The pipelines have been started by run() and not stopped since.
    bool running() const;

    // The stream time the output plays now, where it plays by the clock (its sink synchronises):
    // what is stamped that much later plays that much later. None where the output does not run
    // by the clock (a pull-driven sink of the tests) or does not run at all. Never blocks on the
    // sound server.
    std::optional<GstClockTime> playoutPosition() const;

private:
    enum Side
    {
        OUTPUT = 0,
        INPUT = 1,
    };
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

    void release();
    // The playback pipeline to the null state, its sink last (m_deviceMutex held).
    void stopPlayback();
    void buildPlayback(const std::string &sinkFactory);
    static GstBusSyncReply busMessage(GstBus *bus, GstMessage *message, gpointer data);
    void onError(GstMessage *message);
    static void busHandlerReleased(gpointer data);
    static gboolean quitLoop(gpointer data);
    void quitLoopSoon();
    // Runs a function on the main loop's thread, ahead of other sources.
    void invokeOnLoop(GSourceFunc function, gpointer data);
    // Calls a function of the stack on the main loop's thread every period while it returns
    // G_SOURCE_CONTINUE.
    void attachTimer(std::chrono::milliseconds period, GSourceFunc function);
    // Either pipeline waits to be started again (m_routeMutex taken).
    bool anySideFailed() const;

    // Supervision, on the main loop's thread.
    static gboolean superviseSoon(gpointer data);
    static gboolean superviseTimer(gpointer data);
    void supervise();
    void superviseSide(Side side);
    // Starts a pipeline (m_deviceMutex held); anew: again, on the device picked for it, the
    // capture source made anew, the playback with its streams from time 0. False when it failed.
    bool startSide(Side side, bool anew);
    std::string deviceLabel(Side side) const;
    // The device a start opens: the one stored, or the default (an empty record) while a device of
    // the configuration is awaited and the watch does not know it. `standIn` tells which.
    AudioDevice deviceToOpen(Side side, bool &standIn);
    // Logs once that the device of the configuration is not there and the default stands in.
    void reportAwaited(Side side);
    // The watch knows the device (or there is no watch to ask).
    bool knownHere(Side side, const std::string &id) const;
    void storeDevice(Side side, const AudioDevice &device, DeviceOrigin origin);
    static const char *sideName(Side side) { return side == INPUT ? "microphone" : "radio's output"; }
    // A device pick waiting for the main loop.
    struct Pick;
    void pick(Side side);
    static gboolean applyPicks(gpointer data);
    void applyPick(Side side);
    // Call with m_radiosMutex held: something is to be heard now.
    void markActivityLocked();
    // Asks the main loop to pause or resume the playback pipeline (with m_radiosMutex held).
    void requestSuspendLocked(bool suspend);
    static gboolean applySuspend(gpointer data);
    // The output's stream has played since the playback (re)started (main loop's thread).
    bool outputHasPlayed() const;
    static constexpr GstClockTime PLAYED_BEFORE_SLEEP = 1000 * GST_MSECOND;
    // The output's clock after a wake, checked as it wakes and every CLOCK_CHECK_EVERY for
    // CLOCK_WATCH after (main loop's thread, m_deviceMutex held): where it has jumped, the playback
    // is started anew.
    void checkClockAfterWake();
    // The playback's running time by its clock (the clock's time less the base time); none
    // without a clock.
    std::optional<GstClockTimeDiff> clockRunningTime() const;
    static gboolean checkClockSoon(gpointer data);
    // The clock's running time is further than allowed from where it stood at the reference
    // (m_sleptAt at m_wokeAt: where it paused as it woke, or 0 as it started) plus the time since;
    // `off` is by how much (main loop's thread, m_deviceMutex held).
    bool clockJumped(double &off) const;
    // The playback starts anew (a new stream, a new clock); `carryVoice`: senders placed just
    // before keep the start of their voice on it.
    void startAnew(bool carryVoice);
    // The playback (re)started: the clock's reference is its start.
    void referClockToStart();
    static constexpr auto CLOCK_CHECK_EVERY = std::chrono::milliseconds(20);
    static constexpr auto CLOCK_WATCH = std::chrono::milliseconds(300);
    static constexpr GstClockTime CLOCK_JUMP = 1000 * GST_MSECOND;
    // Since the playback started: the clock stands still until the sound server starts playing
    // the stream (seconds on some servers, more on one that hangs), so only a clock far off counts.
    static constexpr GstClockTime CLOCK_JUMP_FROM_START = 60 * GST_SECOND;

    Clock m_clock;

    mutable std::mutex m_radiosMutex; // radios, effects, last push-to-talk state, prefixes
    std::vector<std::string> m_prefixes;
    bool m_effects = true;
    bool m_lastPtt = false;
    bool m_suspendWhenIdle = false;
    std::atomic<bool> m_wantSuspended{false}; // written under m_radiosMutex, read anywhere
    std::chrono::steady_clock::time_point m_lastActivity{};
    std::vector<std::shared_ptr<Radio>> m_radios;
    std::unordered_map<uint16_t, std::shared_ptr<Radio>> m_radioById;

    GstElement *m_rxPipeline = nullptr;
    std::unique_ptr<VoiceSource> m_fxSource;
    GstElement *m_mixer = nullptr;
    GstElement *m_sink = nullptr;

    // Made after the playback (in the constructor), released with it and kept until the stack
    // goes: a bus handler still running asks it for its pipeline. Its state changes and device
    // sets are made under m_deviceMutex.
    std::unique_ptr<CaptureChain> m_capture;

    mutable std::mutex m_loopMutex; // main loop, running state, devices
    GMainContext *m_context = nullptr;
    GMainLoop *m_mainLoop = nullptr;
    bool m_running = false;
    bool m_stopped = false;
    bool m_suspended = false;
    // The output's running time by its clock as it paused, and when it played again (main
    // loop's thread).
    std::optional<GstClockTimeDiff> m_sleptAt;
    std::chrono::steady_clock::time_point m_wokeAt{};
    // The reference is the playback's start, not a wake.
    bool m_clockFromStart = false;
    // The clock is being watched after a wake (a timer on the main loop's context).
    bool m_clockWatched = false;
    // The playback starts anew for a clock that jumped: senders keep the voice that woke it.
    bool m_carryVoice = false;
    mutable std::mutex m_errorMutex; // the last pipeline error; never held while calling GStreamer
    std::string m_lastError;

    // The pipelines' health (OUTPUT, INPUT); never held while calling GStreamer.
    mutable std::mutex m_routeMutex;
    Route m_routes[2];
    AudioDeviceWatch *m_watch = nullptr;
    std::vector<std::shared_ptr<Pick>> m_picks; // waiting for the main loop
    std::atomic<bool> m_checkPending{false};
    bool m_retryTimerOn = false; // main loop's thread only
    bool m_serverGone = false;   // main loop's thread (m_deviceMutex): the server did not answer
    AudioDevice m_inputDevice;
    AudioDevice m_outputDevice;
    std::mutex m_deviceMutex; // serialises device switches

    // The buses' handlers still installed or still running on a thread that posted a message
    // (a bus releases its handler only when the last call of it has returned): release() waits
    // for none before it frees what the handler uses.
    std::mutex m_handlerMutex;
    std::condition_variable m_handlerReleased;
    int m_busHandlers = 0;
};
