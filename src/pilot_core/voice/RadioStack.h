#pragma once

#include <atomic>
#include <chrono>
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
#include "PipelineSupervisor.h"
#include "PlaybackChain.h"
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

// The radio voice's media side, as the engine sees it: the registry of the radios (in registration
// order, by transceiver id), their 20 ms tick, the transmit click, the effects flag, the output's
// sleep while nothing is to be heard, and the devices. It owns and puts together:
//   - PlaybackChain: the playback pipeline "rx" (every radio's branch mixed with the click source,
//     amplified and played on the output device) on the system's clock, its sleep and wake, its
//     position;
//   - CaptureChain: the capture pipeline "tx" (input device -> 20 ms buffers of 8 kHz 16-bit mono
//     PCM, amplified by 2, handed to the engine);
//   - PipelineSupervisor: the GLib main loop both pipelines run on, their errors and restarts, the
//     device watch, the device picks, the output's sleep and wake (see its header for the threads
//     and the lock order).
//
// Each pipeline stands on its own: when one fails (its device or the sound server went away, a
// device cannot be opened) the other plays on, and the main loop starts the failed one again as
// soon as it can (every second, and at once when the device watch tells that the server or the
// device is back). A sound server that hangs holds the main loop's thread and no caller's.
//
// GStreamer must be initialised before a stack is made. Every operation is safe to call from any
// thread; run() is the body of the main-loop thread, which the owner starts, and after stop()
// joins before it destroys the stack.
// Lock: m_radiosMutex (the radios, the effects, the last push-to-talk state, the element prefixes,
// the idle time and the sleep asked for); it comes after the supervisor's state lock and before a
// radio's own.
class RadioStack : private PlaybackUsers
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
    static constexpr std::chrono::milliseconds RETRY_PERIOD = PipelineSupervisor::RETRY_PERIOD;
    // A pipeline that failed is first tried again this long after its error, once the device
    // watch has heard of a server that went away with it.
    static constexpr std::chrono::milliseconds ERROR_RETRY_DELAY = PipelineSupervisor::ERROR_RETRY_DELAY;
    // The longest a device pick waits for the main loop to apply it.
    static constexpr std::chrono::milliseconds PICK_WAIT = PipelineSupervisor::PICK_WAIT;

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
    // The playback pipeline is asked to pause for being idle: the main loop's thread pauses it soon
    // after (suspended() from then on), unless voice or a click comes first.
    bool sleepWanted() const override { return m_wantSleep.load(); }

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
    using DeviceOrigin = PipelineSupervisor::DeviceOrigin;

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
    GstElement *rxPipeline() const { return m_playback->pipeline(); }
    GstElement *txPipeline() const { return m_capture->pipeline(); }

    // The pipelines have been started by run() and not stopped since.
    bool running() const;

    // The stream time the output plays now, where it plays by the clock (its sink synchronises):
    // what is stamped that much later plays that much later. None where the output does not run
    // by the clock (a pull-driven sink of the tests) or does not run at all. Never blocks on the
    // sound server.
    std::optional<GstClockTime> playoutPosition() const;
    // What the output's device holds ahead of what plays (see PlaybackChain::deviceBuffer).
    GstClockTime deviceBuffer() const;

private:
    using Side = PipelineSupervisor::Side;
    static Side sideOf(bool input) { return input ? PipelineSupervisor::INPUT : PipelineSupervisor::OUTPUT; }

    // PlaybackUsers (main loop's thread, the supervisor's state lock held).
    void restartSources() override;
    void withdrawSleep() override;

    // Call with m_radiosMutex held: something is to be heard now.
    void markActivityLocked();
    // Asks the supervisor to let the output sleep or wake (with m_radiosMutex held).
    void requestSleepLocked(bool sleep);

    Clock m_clock;

    mutable std::mutex m_radiosMutex;
    std::vector<std::string> m_prefixes;
    bool m_effects = true;
    bool m_lastPtt = false;
    bool m_suspendWhenIdle = false;
    std::atomic<bool> m_wantSleep{false}; // written under m_radiosMutex, read anywhere
    std::chrono::steady_clock::time_point m_lastActivity{};
    std::vector<std::shared_ptr<Radio>> m_radios;
    std::unordered_map<uint16_t, std::shared_ptr<Radio>> m_radioById;

    // Made in this order; the supervisor holds the buses' handlers of both pipelines, so the
    // chains' pipelines are released before it goes (see the destructor).
    std::unique_ptr<PlaybackChain> m_playback;
    std::unique_ptr<CaptureChain> m_capture;
    std::unique_ptr<PipelineSupervisor> m_supervisor;
};
