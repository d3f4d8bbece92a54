#pragma once

#include <atomic>
#include <mutex>

#include <gst/gst.h>

// Where a device's sink places the samples it writes: on the pipeline's (the system's) clock, kept
// in step with the clock of the device's stream (what the sound server reports it has played) by
// this follower, which tells the sink when to move its placement and by how much.
//
// The sink hands it a reading at each buffer it renders: the pipeline's time and the stream's, both
// counted from where the sink last set them side by side. Between two readings the stream's clock
// either runs (it moved by at least half what the pipeline's did) or stands. The follower takes
// what the stream lost while its clock stood, or what its clock leapt by between two readings
// (more than LEAP_WITHIN either way): a stream the server starts a second late, a server that stops
// playing it for a while. The sink is asked to move its placement by that, at once, when it is
// beyond FOLLOW_BEYOND and the clock runs again; voice that is written while the clock stands is
// never moved bit by bit.
//
// A clock that runs along but a little slower or faster than the system's is followed too, once
// what it lost or gained so, averaged over DRIFT_WINDOW (a server reports its time in steps of its
// own period), is beyond DRIFT_BEYOND. The sink writes on without a gap at the system's pace, so a
// device that plays slower holds more and more of it: a PipeWire stream that never paused fell
// behind the system's clock by 1 to 2 ms a second, and its voice was heard that much later, 50 to
// 70 ms within a minute; PulseAudio's reports kept within a millisecond of the system's clock.
//
// The sink takes a move as a step in where it writes by its own alignment: one of 40 ms or more
// once it has lasted a second; it writes on over a smaller one, which is then left unheeded. Taking
// every move at once was tried: on a loaded machine a PipeWire stream's reports leap by 20 to 50 ms
// every second or two and come back, and the voice followed them around. DRIFT_BEYOND is above
// that alignment, so that a drift followed is taken.
//
// Sanity bounds: a stand of more than FOLLOW_BEHIND_AT_MOST, or a leap ahead of more than
// FOLLOW_AHEAD_AT_MOST, is a reading that means nothing (a clock seen years away after a pause), and
// is dropped. After a move the readings start over, so the move is not taken twice. At each start
// and wake the sink sets both clocks side by side again and reports it: what the stream's clock did
// while the output slept does not count.
//
// It also tells how long the stream has played along without a break (steadyFor): the pipeline's
// time over which the stream's clock ran in every stretch of STEADY_WINDOW, readings at most
// STEADY_GAP apart, since the last stand, move or start. Until a server really plays a stream it
// takes nothing (the sink waits between readings), and the time it reports runs on from the last it
// knew, then falls back when it learns better (the clock stands meanwhile): the stream's own time
// says nothing of what was played before that.
//
// Threads: the sink calls it from its streaming thread; a discontinuity may be reported from the
// thread that changes the sink's state; steadyFor() is read from any. Locks: m_mutex, held only
// within its own calls.
class DeviceClockFollower
{
public:
    // The lag or lead the follower acts on, a step between two readings that is a leap, and the
    // most it takes for real: a server may start a stream a second or more late, but a stream's
    // clock ahead of the system's by more than a latency the server dropped has leapt.
    static constexpr GstClockTimeDiff FOLLOW_BEYOND = 15 * GST_MSECOND;
    static constexpr GstClockTimeDiff LEAP_WITHIN = 10 * GST_MSECOND;
    static constexpr GstClockTimeDiff FOLLOW_BEHIND_AT_MOST = 5 * GST_SECOND;
    static constexpr GstClockTimeDiff FOLLOW_AHEAD_AT_MOST = 200 * GST_MSECOND;
    // Readings further apart than this (a sink that waited on the server) break a steady run; the
    // stream's clock is seen to run or stand over stretches of STEADY_WINDOW.
    static constexpr GstClockTimeDiff STEADY_GAP = 100 * GST_MSECOND;
    static constexpr GstClockTimeDiff STEADY_WINDOW = 50 * GST_MSECOND;
    // The span over which a running clock's drift is averaged.
    static constexpr GstClockTimeDiff DRIFT_WINDOW = 1000 * GST_MSECOND;
    // The average drift followed: beyond the sink's own alignment (40 ms).
    static constexpr GstClockTimeDiff DRIFT_BEYOND = 45 * GST_MSECOND;

    // One reading: the pipeline's time and the stream's (`pipeline`, `stream`). Returns the move
    // to ask of the sink, 0 for none: the negative of what the stream lost (positive for a lead),
    // in the sink's sense (it then places what is due at a time where the stream plays at that
    // time).
    GstClockTimeDiff observe(GstClockTime pipeline, GstClockTime stream);
    // The sink set both clocks side by side again or lost its stream: the readings start over.
    void restart();
    // How long the stream's clock has run along with the pipeline's since it last stood, the sink
    // last moved or the readings last started over.
    GstClockTime steadyFor() const { return m_steadyFor.load(); }

    // Installs a follower on a device's sink (an audio base sink): the sink owns it from then on
    // (it lives as long as the sink). None for any other sink.
    static DeviceClockFollower *installOn(GstElement *sink);

private:
    // A steady run starts (again) at this reading (m_mutex held).
    void startSteadyRun(GstClockTime pipeline, GstClockTime stream);

    std::mutex m_mutex;
    bool m_haveLast = false;
    GstClockTime m_lastPipeline = 0;
    GstClockTime m_lastStream = 0;
    // What the stream lost while its clock stood, and what it leapt by, since the readings started
    // (positive: behind the pipeline).
    GstClockTimeDiff m_lost = 0;
    // What the running clock lost bit by bit (positive: behind) and not yet followed, and its
    // integral over the current drift window (ns times ns) and that window's span.
    GstClockTimeDiff m_drift = 0;
    double m_driftArea = 0;
    GstClockTimeDiff m_driftSpan = 0;
    // Where the stream's clock last began to run along (pipeline time), the reading that began the
    // current window, and for how long the run has lasted.
    GstClockTime m_steadyFrom = 0;
    GstClockTime m_windowPipeline = 0;
    GstClockTime m_windowStream = 0;
    std::atomic<GstClockTime> m_steadyFor{0};
};
