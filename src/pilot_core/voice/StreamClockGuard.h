#pragma once

#include <atomic>
#include <mutex>

#include <gst/audio/audio.h>

#include "WarningLimiter.h"

// Guards the times a device's stream reports to its sink's clock. A sound server's client library
// may report, just after a paused stream plays again, a time centuries ahead of the last; the sink
// would set its clock by it (a clock never runs back), write every sample that far ahead and play
// nothing again. A report further ahead of the last taken than the time passed since plus
// LEAP_AT_MOST is no report: the clock carries on from its last time, as for a stream that has none
// yet. A report behind the last is taken (a new stream's time starts at 0; the clock keeps itself
// from running back).
//
// A client library that reported such a time keeps the stream's time from ever running back
// below it: every later report of that stream is the same leap, and its clock stands for as long
// as the stream lasts (seen after an underflow on a starved machine). lostFor() tells how long
// every report has been dropped, so that the stream's owner can start a new one.
//
// Owns: what it took last; the stream's time function's data, given back to be freed with it.
// Installed on the sink's clock in the function's place: the clock owns it from then on.
// Threads: any (a clock is read from the sink's streaming thread, the sound server's and ours).
// Locks: m_mutex, held only within check(); the stream's time function is called outside it.
// lostFor() reads atomics and takes no lock.
class StreamClockGuard
{
public:
    static constexpr GstClockTime LEAP_AT_MOST = 10 * GST_SECOND;

    // One report of the stream's time (none: no time) at a time of the system's monotonic clock;
    // returns the report, or none where it is one to drop.
    GstClockTime check(GstClockTime reported, GstClockTime now);
    // How long, at `now`, every report has been dropped: from the first of an unbroken run of
    // dropped reports, while the last of them came less than REPORTS_GONE_AFTER before (a clock
    // that is no longer read tells nothing). 0 while the reports are taken.
    GstClockTime lostFor(GstClockTime now) const;
    static constexpr GstClockTime REPORTS_GONE_AFTER = 500 * GST_MSECOND;

    // Guards the clock of a device's sink (an audio base sink); none for any other sink. The guard
    // returned lives as long as the clock (the sink's).
    static StreamClockGuard *installOn(GstElement *sink);
    // Guards an audio clock, before anything reads it.
    static StreamClockGuard *installOn(GstAudioClock *clock);

private:
    static GstClockTime guardedTime(GstClock *clock, gpointer data);
    static void release(gpointer data);

    // The stream's own time function, its data and how that is freed.
    GstAudioClockGetTimeFunc m_func = nullptr;
    gpointer m_funcData = nullptr;
    GDestroyNotify m_funcDestroy = nullptr;

    std::mutex m_mutex;
    bool m_haveLast = false;
    GstClockTime m_last = 0;   // the last report taken
    GstClockTime m_lastAt = 0; // when it was taken
    WarningLimiter m_dropLog{3, 60000};
    // The first and the last report of the current run of dropped ones (none: the last was taken).
    std::atomic<GstClockTime> m_droppedFrom{GST_CLOCK_TIME_NONE};
    std::atomic<GstClockTime> m_droppedLast{GST_CLOCK_TIME_NONE};
};
