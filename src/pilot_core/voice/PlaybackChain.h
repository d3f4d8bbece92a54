#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gst/gst.h>

#include "AudioDevice.h"
#include "VoiceSource.h"

// The playback pipeline "rx": the radios' branches (added by each Radio) and the click source
// "fxsource" -> "mixer" -> "ampli" (by 3, peaks limited) -> the device format -> the output device
// ("audio-output").
//
// Owns: the pipeline, the click source, references of its own on the mixer and the sink, whether
// the output sleeps, and the records that tell whether its clock kept pace after a wake.
// Threads: built on the constructing thread. Its state changes (start, stop, sleep, wake, device)
// are made by its supervisor (PipelineSupervisor), which serialises them under its state lock; the
// clock records are read and written there too. position(), hasPlayed() and asleep() may be asked
// from any thread and never wait on the sound server; the click source locks itself.
// Locks: none of its own. It installs no bus handler: watching its errors is the supervisor's.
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
    // The pipeline to PLAYING, its clock counted from this start; false when the change failed.
    bool start();
    // The pipeline to the null state, its sink last (see the source); its streaming threads have
    // stopped once it returns.
    void stop();
    // Pauses the playing pipeline (asleep) or sets it playing again. The sound server holds the
    // paused stream; voice pushed meanwhile waits in the sources.
    void sleep();
    void wake();
    bool asleep() const { return m_asleep.load(); }

    // The stream time the output plays now, where it plays by the clock (its sink synchronises):
    // what is stamped that much later plays that much later. None where the output does not run
    // by the clock (a pull-driven sink of the tests) or does not run at all.
    std::optional<GstClockTime> position() const;
    // The output's stream has played a while (PLAYED_BEFORE_SLEEP) since the playback started;
    // always for a sink that is not a device's (their clock does not wait for a server).
    bool hasPlayed() const;
    static constexpr GstClockTime PLAYED_BEFORE_SLEEP = 1000 * GST_MSECOND;

    // The clock's pace. A device stream's clock carries on from where it paused; after a wake it
    // has been seen years away from it. The records: the clock's running time as the output fell
    // asleep and when it woke, or 0 and the time of the start.
    // A start: the clock's reference is the start.
    void referClockToStart();
    // Noted as the output falls asleep and as it wakes.
    void noteSleep();
    void noteWake();
    // The output woke and its clock is judged against where it fell asleep (not since a start).
    bool judgedSinceWake() const { return m_sleptAt.has_value() && !m_clockFromStart; }
    // The time since the wake.
    std::chrono::steady_clock::duration sinceWake() const { return std::chrono::steady_clock::now() - m_wokeAt; }
    // The clock's running time is further than allowed from its reference plus the time since;
    // `off` is by how much. False while there is no reference or the pipeline has not settled
    // in PLAYING.
    bool clockJumped(double &off) const;

    // The pipeline to the null state and every reference dropped; pipeline() and sink() are none
    // after. Again, nothing.
    void release();

private:
    // The playback's running time by its clock (the clock's time less the base time); none
    // without a clock.
    std::optional<GstClockTimeDiff> clockRunningTime() const;

    static constexpr GstClockTime CLOCK_JUMP = 1000 * GST_MSECOND;
    // Since a start the clock stands still until the sound server starts playing the stream
    // (seconds on some servers, more on one that hangs), so only a clock far off counts.
    static constexpr GstClockTime CLOCK_JUMP_FROM_START = 60 * GST_SECOND;

    GstElement *m_pipeline = nullptr;
    std::unique_ptr<VoiceSource> m_clicks;
    GstElement *m_mixer = nullptr;
    GstElement *m_sink = nullptr;

    std::atomic<bool> m_asleep{false};
    std::optional<GstClockTimeDiff> m_sleptAt;
    std::chrono::steady_clock::time_point m_wokeAt{};
    bool m_clockFromStart = false;
};
