#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gst/gst.h>

#include "AudioDevice.h"
#include "DeviceClockFollower.h"
#include "GstElements.h"
#include "VoiceSource.h"

class StreamClockGuard;

// The playback pipeline "rx": the radios' branches (added by each Radio) and the click source
// "fxsource" -> "mixer" -> "ampli" (by 3, peaks limited) -> the device format -> the output device
// ("audio-output").
//
// It runs on the system's clock (see the constructor). A device's sink places what it writes after
// its stream's clock (DeviceClockFollower), whose reports it takes through a StreamClockGuard; the
// stream's drift is taken up in silence on the way to the sink (SilenceSplicer).
//
// Owns: the pipeline, the click source, references of its own on the mixer and the sink, whether
// the output sleeps and the buffer its device's stream was opened with.
// Threads: built on the constructing thread. Its state changes (start, stop, sleep, wake, device,
// buffer) are made by its supervisor (PipelineSupervisor), which serialises them under its state
// lock. position(), asleep() and deviceBuffer() may be asked from any thread and never wait on the
// sound server; sleep() waits up to SINK_TURN_WAIT (and SINK_WRITE_SETTLE) for the sink's
// streaming thread; the click source locks itself.
// Locks: none held between calls; sleep() shares one with a probe on the sink's pad for its wait.
// It installs no bus handler: watching its errors is the supervisor's.
class PlaybackChain
{
public:
    // Builds the pipeline (not yet playing) with the sink made by the factory given. Throws
    // std::runtime_error when an element cannot be made or linked.
    explicit PlaybackChain(const std::string &sinkFactory);
    ~PlaybackChain();
    PlaybackChain(const PlaybackChain &) = delete;
    PlaybackChain &operator=(const PlaybackChain &) = delete;

    // The pipeline and its sink, for the supervisor and for inspection; the chain keeps ownership.
    // None once released.
    GstElement *pipeline() const { return m_pipeline; }
    GstElement *sink() const { return m_sink; }
    // The transmit and receive clicks' source.
    VoiceSource &clicks() { return *m_clicks; }

    // For a radio's branch: an element added to the pipeline, an element linked to the mixer.
    void add(GstElement *element);
    bool linkToMixer(GstElement *element);

    // Sets the output device on the sink (an empty record or standIn: the server's default). Only
    // while the pipeline does not run: a running sink does not change its device.
    void setDevice(const AudioDevice &device, bool standIn);
    // What a device's sink holds ahead of what plays (GstElements::deviceBufferFor): set while the
    // pipeline does not run, taken as its sink opens its stream; asked while it runs, by any thread,
    // it tells what the stream playing was opened with. A sink that is not a device's is told too
    // and holds what it holds: voice is placed after what plays by this much all the same.
    void setDeviceBuffer(GstClockTime buffer);
    GstClockTime deviceBuffer() const { return m_deviceBuffer.load(); }
    // The pipeline to PLAYING, its running time from 0; false when the change failed.
    bool start();
    // The pipeline to the null state, its sink last (see the source); its streaming threads have
    // stopped once it returns.
    void stop();
    // Pauses the playing pipeline (asleep) or sets it playing again. The sound server holds the
    // paused stream; voice pushed meanwhile waits in the sources. A device's sink is paused just
    // after it wrote a buffer: sleep() waits for that up to SINK_TURN_WAIT + SINK_WRITE_SETTLE.
    void sleep();
    void wake();
    bool asleep() const { return m_asleep.load(); }

    // The stream time the output plays now, where it plays by the clock (its sink synchronises):
    // what is stamped that much later plays that much later. None where the output does not run
    // by the clock (a pull-driven sink of the tests) or does not run at all.
    std::optional<GstClockTime> position() const;
    // The device has played the stream a while (PLAYED_BEFORE_SLEEP) without a break since the
    // playback started or woke, and since its sink last moved its placement after the stream's
    // clock (see DeviceClockFollower); always for a sink that is not a device's (theirs does not
    // wait for a server). Asked by the supervisor, its state lock held.
    bool hasPlayed() const;
    static constexpr GstClockTime PLAYED_BEFORE_SLEEP = 1000 * GST_MSECOND;
    // The device's stream no longer tells how far it has played: every report of its time has been
    // dropped for STREAM_CLOCK_LOST_AFTER (see StreamClockGuard). Such a stream never plays a while
    // in the sense of hasPlayed() again; a new one has a clock of its own. May be asked from any
    // thread.
    bool streamClockLost() const;
    static constexpr GstClockTime STREAM_CLOCK_LOST_AFTER = 1000 * GST_MSECOND;

    // The pipeline to the null state and every reference dropped; pipeline() and sink() are none
    // after. Again, nothing.
    void release();

    // How long sleep() waits for a buffer to come to a device's sink; it pauses it then all the same
    // (a server that hangs takes none).
    static constexpr GstClockTime SINK_TURN_WAIT = 40 * GST_MSECOND;
    // How long after a buffer came to a device's sink sleep() pauses it: the sink has written it.
    static constexpr std::chrono::milliseconds SINK_WRITE_SETTLE{2};

private:
    // Waits until a buffer has come to a device's sink and been written (see sleep()).
    void awaitSinksTurn();

    GstElement *m_pipeline = nullptr;
    std::unique_ptr<VoiceSource> m_clicks;
    GstElement *m_mixer = nullptr;
    GstElement *m_sink = nullptr;

    std::atomic<bool> m_asleep{false};
    std::atomic<GstClockTime> m_deviceBuffer{GstElements::DEVICE_BUFFER};
    // The follower the sink was given (the sink owns it, as its pad owns the splicer); none for a
    // sink that is not a device's.
    DeviceClockFollower *m_follower = nullptr;
    // The guard on the reports of the sink's stream (the sink's clock owns it); none likewise.
    StreamClockGuard *m_clockGuard = nullptr;
};
