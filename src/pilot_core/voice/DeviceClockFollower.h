#pragma once

#include <atomic>
#include <deque>
#include <mutex>

#include <gst/gst.h>

// Where a device's sink places the samples it writes: on the pipeline's (the system's) clock, kept
// in step with the clock of the device's stream (what the sound server reports it has played) by
// this follower. It tells the sink when to move its placement and by how much (a stream that stood
// or leapt), and what the silence between transmissions is to take up (SilenceSplicer): where the
// stream's clock settled after a start, and how far it has drifted since.
//
// The sink hands it a reading at each buffer it renders: the pipeline's time and the stream's, both
// counted from where the sink last set them side by side. What it looks at is the stream's lead on
// the pipeline (negative: it is behind), read as the line its reports run along, not report by
// report:
// - A server reports its stream's time in steps of its own period (PipeWire's graph at 1024 or
//   2048 samples: 21 to 46 ms), a stand and a leap each time. The lead taken is the highest of the
//   readings over ENVELOPE, which holds the top of each step.
// - Its client library smooths the reports into a clock that runs on between them, and on PipeWire
//   that clock runs a few percent slow or fast for seconds at a time and then catches up, by up to
//   a whole period (seen: 60 ms in 3 s after a stream started at 1024 samples, 74 ms in 2 s at
//   2048 and catch-ups of 43 ms there every second and a half; 10 to 27 ms at PipeWire's own
//   period; PulseAudio's 30 ms over the first 15 seconds of a stream, then within a millisecond).
//   None of that is heard: the server plays the stream at its device's pace. The level the lead
//   runs at follows it at up to SLOW_RATE of the time passed.
//
// A stand or a leap (a stream the server starts a second late, a server that stops playing it for a
// while, a report that steps by 60 ms and stays there) is a lead further than FOLLOW_BEYOND from the
// level (beyond a period of 2048 samples at 44.1 kHz, 46 ms). Once the lead has settled there, for
// EVENT_HOLD within SETTLED_WITHIN (a stand is over, a leap has lasted), the sink is asked to move
// its placement by it. The sink takes a move as a step in where it writes by its own alignment, one
// of 40 ms or more once it has lasted a second; a smaller stand is taken up as a drift (below) once
// the level has followed it. While the lead is further than PENDING_BEYOND from the level, the
// level is held, so that a stand is measured from where it began; for at most PENDING_FOR where it
// goes no further (a catch-up of the client library's clock), after which the level catches up.
// After a move the readings start over; the level carries on.
//
// At each start and wake the sink sets both clocks side by side again and reports it (restart()):
// the lead is nought there. Its client library learns where the server is only once the stream runs
// (the lead then leaps by up to 170 ms at PipeWire's long periods, at once): where the lead settles
// within PLACE_WITHIN is where the stream is (the voice that woke the output comes after it), and
// is taken up in the silence before that voice rather than moved for a second later.
//
// A clock that runs a little slower or faster than the system's (a sound card's crystal: 150 or 300
// ppm, a few tenths of a millisecond a second) leaves the stream behind or ahead bit by bit: a device
// that plays slower holds more and more of what its sink writes, and one that plays faster runs dry.
// That is the level's drift: from DRIFT_SETTLE after the start (the client library's clock has
// settled by then), the level's mean over each DRIFT_BIN, against the mean of the first
// DRIFT_REFERENCE_BINS, averaged over the last DRIFT_BINS (its wander on PipeWire averages out over
// that; a crystal's drift does not). The output never moves for it here.
//
// Sanity bounds: a stand of more than FOLLOW_BEHIND_AT_MOST, or a leap ahead of more than
// FOLLOW_AHEAD_AT_MOST, is a reading that means nothing (a clock seen years away after a pause): the
// level starts over there.
//
// It also tells how long the stream has played along without a break (steadyFor): the pipeline's
// time over which the stream's clock ran in every stretch of STEADY_WINDOW (two of the longest
// periods a server reports in), readings at most STEADY_GAP apart, since the last stand, move or
// start. Until a server really plays a stream it takes nothing (the sink waits between readings),
// and the time it reports runs on from the last it knew, then falls back when it learns better (the
// clock stands meanwhile): the stream's own time says nothing of what was played before that.
//
// Threads: the sink calls it from its streaming thread; a start is reported from the thread that
// changes the sink's state (and by the playback as it plays again); steadyFor(), drift(),
// toTakeUp() and restarts() are read from any.
// Locks: m_mutex, held only within its own calls.
class DeviceClockFollower
{
public:
    static constexpr GstClockTimeDiff ENVELOPE = 100 * GST_MSECOND;
    static constexpr double SLOW_RATE = 0.05;
    static constexpr GstClockTimeDiff FOLLOW_BEYOND = 55 * GST_MSECOND;
    static constexpr GstClockTimeDiff EVENT_HOLD = 150 * GST_MSECOND;
    static constexpr GstClockTimeDiff SETTLED_WITHIN = 8 * GST_MSECOND;
    static constexpr GstClockTimeDiff PENDING_BEYOND = 15 * GST_MSECOND;
    static constexpr GstClockTimeDiff PENDING_FOR = 300 * GST_MSECOND;
    // A server may start a stream a second or more late, but a stream's clock ahead of the
    // system's by more than a latency the server dropped has leapt.
    static constexpr GstClockTimeDiff FOLLOW_BEHIND_AT_MOST = 5 * GST_SECOND;
    static constexpr GstClockTimeDiff FOLLOW_AHEAD_AT_MOST = 200 * GST_MSECOND;
    // Readings further apart than this (a sink that waited on the server) break a steady run; the
    // stream's clock is seen to run or stand over stretches of STEADY_WINDOW.
    static constexpr GstClockTimeDiff STEADY_GAP = 100 * GST_MSECOND;
    static constexpr GstClockTimeDiff STEADY_WINDOW = 120 * GST_MSECOND;
    // Where the stream's clock settles after a start is taken within this (two or three periods).
    static constexpr GstClockTimeDiff PLACE_WITHIN = 150 * GST_MSECOND;
    // The drift: from DRIFT_SETTLE on, in bins of DRIFT_BIN; the first DRIFT_REFERENCE_BINS are
    // where it starts from, the last DRIFT_BINS where it is now.
    static constexpr GstClockTimeDiff DRIFT_SETTLE = 15 * GST_SECOND;
    static constexpr GstClockTimeDiff DRIFT_BIN = 1 * GST_SECOND;
    static constexpr size_t DRIFT_REFERENCE_BINS = 5;
    static constexpr size_t DRIFT_BINS = 10;

    // One reading: the pipeline's time and the stream's (`pipeline`, `stream`). Returns the move
    // to ask of the sink, 0 for none: what the stream lost standing (negative) or leapt ahead by
    // (positive), in the sink's sense (it then places what is due at a time where the stream plays
    // at that time).
    GstClockTimeDiff observe(GstClockTime pipeline, GstClockTime stream);
    // The sink set both clocks side by side again or lost its stream: the readings start over, and
    // the drift is measured afresh.
    void restart();
    // How long the stream's clock has run along with the pipeline's since it last stood, the sink
    // last moved or the readings last started over.
    GstClockTime steadyFor() const { return m_steadyFor.load(); }
    // How far the stream has drifted behind (negative) or ahead of the pipeline bit by bit since it
    // settled: what its device has played less (or more) than the sink wrote. 0 until known.
    GstClockTimeDiff drift() const { return m_drift.load(); }
    // What is to be taken up in silence (SilenceSplicer): where the stream's clock settled after
    // the sink set both clocks side by side, and its drift since (negative: behind).
    GstClockTimeDiff toTakeUp() const { return m_toTakeUp.load(); }
    // How many times the readings started over (restart()).
    unsigned restarts() const { return m_restarts.load(); }

    // Installs a follower on a device's sink (an audio base sink): the sink owns it from then on
    // (it lives as long as the sink). None for any other sink.
    static DeviceClockFollower *installOn(GstElement *sink);

private:
    struct Lead
    {
        GstClockTime pipeline;
        GstClockTimeDiff lead;
    };
    // A steady run starts (again) at this reading (m_mutex held).
    void startSteadyRun(GstClockTime pipeline, GstClockTime stream);
    // Steady runs, for steadyFor() (m_mutex held).
    void followRun(GstClockTime pipeline, GstClockTime stream, GstClockTimeDiff passed);
    // Where the stream's clock settles after a start (m_mutex held).
    void place(GstClockTimeDiff lead);
    // The level's drift, from a reading of it (m_mutex held).
    void followDrift(GstClockTime pipeline, GstClockTimeDiff passed);

    std::mutex m_mutex;
    bool m_haveLast = false;
    GstClockTime m_lastPipeline = 0;
    GstClockTime m_lastStream = 0;
    // The lead over the last ENVELOPE, its highest first (a deque of falling leads).
    std::deque<Lead> m_envelope;
    // The level the lead runs at; whether it is held and since when; whether a hold found no stand
    // (the level follows until it is near the lead again).
    GstClockTimeDiff m_level = 0;
    bool m_holding = false;
    GstClockTime m_holdFrom = 0;
    bool m_catchingUp = false;
    // Where the stream's clock settled after the readings started, and whether that is still being
    // found.
    bool m_placing = true;
    GstClockTimeDiff m_placement = 0;
    // The lead a deviation beyond FOLLOW_BEYOND has settled at (within SETTLED_WITHIN), and since
    // when (none: no deviation that far).
    GstClockTimeDiff m_settledTop = 0;
    GstClockTime m_settledFrom = GST_CLOCK_TIME_NONE;
    // Steady runs: where the stream's clock last began to run along (pipeline time), the reading
    // that began the current window.
    GstClockTime m_steadyFrom = 0;
    GstClockTime m_windowPipeline = 0;
    GstClockTime m_windowStream = 0;
    // The drift: the pipeline's time the readings started at, the current bin's integral and span,
    // the bins' means (the reference bins first, then the last DRIFT_BINS), the reference.
    GstClockTime m_startedAt = GST_CLOCK_TIME_NONE;
    double m_binArea = 0;
    GstClockTimeDiff m_binSpan = 0;
    std::deque<GstClockTimeDiff> m_bins;
    bool m_haveReference = false;
    GstClockTimeDiff m_reference = 0;
    std::atomic<GstClockTime> m_steadyFor{0};
    std::atomic<GstClockTimeDiff> m_drift{0};
    std::atomic<GstClockTimeDiff> m_toTakeUp{0};
    std::atomic<unsigned> m_restarts{0};
};
