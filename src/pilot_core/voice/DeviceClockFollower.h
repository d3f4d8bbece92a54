#pragma once

#include <mutex>

#include <gst/gst.h>

// Where a device's sink places the samples it writes: on the pipeline's (the system's) clock, kept
// in step with the clock of the device's stream (what the sound server reports it has played) by
// this follower, which tells the sink when to move its placement and by how much.
//
// The sink hands it a reading at each buffer it renders: the pipeline's time and the stream's, both
// counted from where the sink last set them side by side. Their difference is the skew: how much
// later (positive) the server plays what the pipeline's clock says is due now. The follower has
// the sink move its placement by the whole skew, at once, when the skew is beyond FOLLOW_BEYOND and
// the stream's clock runs. So the output follows what the server really does (a stream that the
// server starts a second late, a latency it changes while the stream plays, a device that runs a
// little faster or slower than the system), and the rest of the time it keeps the system's pace:
//   - a stream's clock that stands still (the server has not started it yet, or not again after a
//     pause) is not followed while it stands, so voice that is being written meanwhile is never
//     moved bit by bit; once the clock runs the whole lag is taken in one step;
//   - a stream's clock that leaps (seen years away after a pause) is a reading that means
//     nothing: a skew beyond FOLLOW_BEHIND_AT_MOST or FOLLOW_AHEAD_AT_MOST is never followed;
//   - after a move the readings start over, so the move is not taken twice.
// At each start and wake the sink sets both clocks side by side again (the skew is 0 then): what
// the stream's clock did while the output slept does not count.
//
// Threads: the sink calls it from its streaming thread; a discontinuity may be reported from the
// thread that changes the sink's state. Locks: m_mutex, held only within its own calls.
class DeviceClockFollower
{
public:
    // The skew the follower acts on, and the most it takes for real: a server may start a stream
    // a second or more late, but a stream's clock ahead of the system's by more than a latency
    // the server dropped has leapt.
    static constexpr GstClockTimeDiff FOLLOW_BEYOND = 15 * GST_MSECOND;
    static constexpr GstClockTimeDiff FOLLOW_BEHIND_AT_MOST = 5 * GST_SECOND;
    static constexpr GstClockTimeDiff FOLLOW_AHEAD_AT_MOST = 200 * GST_MSECOND;

    // One reading: the pipeline's time and the stream's (`pipeline`, `stream`). Returns the move
    // to ask of the sink, 0 for none: the negative of the skew, in the sink's sense (it then
    // places what is due at a time where the stream plays at that time).
    GstClockTimeDiff observe(GstClockTime pipeline, GstClockTime stream);
    // The sink set both clocks side by side again or lost its stream: the readings start over.
    void restart();

    // Installs a follower on a device's sink (an audio base sink): the sink owns it from then on.
    // Nothing for any other sink.
    static void installOn(GstElement *sink);

private:
    std::mutex m_mutex;
    bool m_haveLast = false;
    GstClockTime m_lastPipeline = 0;
    GstClockTime m_lastStream = 0;
};
