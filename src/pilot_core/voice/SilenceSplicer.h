#pragma once

#include <mutex>

#include <gst/gst.h>

class DeviceClockFollower;

// Takes up in the silence between transmissions, where nobody hears it, what its device's follower
// leaves for it (DeviceClockFollower::toTakeUp()): where the device's stream settled just after the
// sink set it side by side with the pipeline, and how far it has drifted since (a device that plays
// slower than the system's clock holds more and more of what its sink writes, and the voice is
// heard later and later; one that plays faster runs dry).
//
// At a buffer on its way to the sink that is silence through and through, once what is left and
// not yet taken up is SPLICE_FROM or more, the splicer takes it out of the buffer (all of it but a
// sample) or adds it as silence (up to ADD_AT_MOST), and has the sink place every later buffer that
// much sooner (or later), by the sink's time offset: the sink writes on without a gap in its own
// count, and what follows plays that much sooner (later), as the device now plays it. The buffers
// keep their times: the sink's position, which is bounded by the last time it rendered, stays in
// the sources' count, and voice is placed from it. (Stamped afresh instead, a slow device's drift
// was taken up twice once it was more than the sink holds ahead: every transmission came that much
// sooner again.) Voice is never touched: a busy frequency still leaves half a second between
// transmissions (a crystal 300 ppm off drifts 1.4 ms in a 4.5 s cycle), and one that goes on for
// minutes is taken up in the silence after it. What it took up starts over at nought whenever the
// follower's readings start over (the sink sets both clocks side by side again).
//
// Owns: what it has taken up, the follower's starts it last saw, the time offset it last set on the
// sink. Installed as a probe on the sink's pad, which owns it from then on; it reads the follower
// the sink owns (which lives as long).
// Threads: the probe runs on the sink's streaming thread; spliced() from any.
// Locks: m_mutex, held only within its own calls (what it reads of the follower is atomic).
class SilenceSplicer
{
public:
    static constexpr GstClockTimeDiff SPLICE_FROM = 2 * GST_MSECOND;
    static constexpr GstClockTimeDiff ADD_AT_MOST = 200 * GST_MSECOND;

    // A splicer that takes up what the follower tells (which outlives it).
    explicit SilenceSplicer(DeviceClockFollower &follower) : m_follower(follower) {}
    // Installs a splicer before a device's sink that takes up what the follower tells. None for
    // none.
    static SilenceSplicer *installOn(GstElement *sink, DeviceClockFollower *follower);

    // What it has taken up since: negative where silence was taken out.
    GstClockTimeDiff spliced() const;

    // One buffer of the format given on its way to the sink (the probe's work, public for the
    // tests): the buffer as it goes on, the one given or a changed one in its place (the caller's
    // reference either way). Returns the offset the sink is to place it by: what was taken up
    // before it (never so much that it would be placed before the stream's start). Without a
    // format nothing is taken up.
    GstClockTimeDiff splice(GstBuffer *&buffer, const GstCaps *caps);

private:
    // Whether what is left to take up is SPLICE_FROM or more.
    bool hasPending() const;
    static GstPadProbeReturn onBuffer(GstPad *pad, GstPadProbeInfo *info, gpointer data);

    DeviceClockFollower &m_follower;
    mutable std::mutex m_mutex;
    GstClockTimeDiff m_spliced = 0;
    unsigned m_restartsSeen = 0;
    // The time offset last set on the sink (the probe's alone).
    GstClockTimeDiff m_offsetSet = 0;
};
