// The times a device's stream reports to its sink's clock: one that leapt centuries ahead as the
// stream played again after a pause is dropped, and the clock carries on from its last time.
#include <gtest/gtest.h>

#include <vector>

#include "StreamClockGuard.h"

namespace
{
constexpr GstClockTime ms(double value) { return GstClockTime(value * GST_MSECOND); }
// What a server's client library reported once, just after a paused stream played again.
constexpr GstClockTime kCenturiesAhead = GstClockTime(15576464390735855616ull);

struct Report
{
    double atMs;       // system time of the report
    GstClockTime time; // what the stream reported
    bool taken;
};
} // namespace

TEST(StreamClockGuardTest, AReportFurtherAheadThanTheTimePassedAllowsIsDropped)
{
    const std::vector<Report> reports = {
        {1000, ms(20), true},
        {2000, ms(1020), true},
        {2020, kCenturiesAhead, false},          // after a wake
        {2040, ms(1040), true},                  // the stream's own time again
        {32040, ms(1060), true},                 // after half a minute asleep: it stood meanwhile
        {32060, ms(1060) + 15 * GST_SECOND, false}, // a leap beyond the bound
        {32080, ms(1060) + 9 * GST_SECOND, true},   // a server that caught up with a second it held
        {33000, ms(30), true},                   // a new stream starts near 0
        {33020, GST_CLOCK_TIME_NONE, false},     // no time yet
        {34000, ms(1030), true},
    };
    StreamClockGuard guard;
    for (size_t k = 0; k < reports.size(); ++k)
    {
        const Report &report = reports[k];
        const GstClockTime out = guard.check(report.time, ms(report.atMs));
        if (report.taken)
            EXPECT_EQ(out, report.time) << "report " << k;
        else
            EXPECT_EQ(out, GST_CLOCK_TIME_NONE) << "report " << k;
    }
    // The first report is held to the same bound from a stream's start.
    StreamClockGuard fresh;
    EXPECT_EQ(fresh.check(kCenturiesAhead, ms(5)), GST_CLOCK_TIME_NONE);
}

// A client library that reported such a leap keeps its stream's time from running back below it:
// every later report is the same. How long the reports have all been dropped tells the stream's
// owner that its clock is lost; a report taken, or none read for a while, ends the run.
TEST(StreamClockGuardTest, AnUnbrokenRunOfDroppedReportsTellsHowLongTheClockWasLost)
{
    StreamClockGuard guard;
    EXPECT_EQ(guard.check(ms(500), ms(1000)), ms(500));
    EXPECT_EQ(guard.lostFor(ms(1010)), 0u);
    GstClockTime at = ms(1020);
    for (; at <= ms(2500); at += ms(20))
        EXPECT_EQ(guard.check(kCenturiesAhead, at), GST_CLOCK_TIME_NONE);
    const GstClockTime last = at - ms(20);
    EXPECT_EQ(guard.lostFor(last), last - ms(1020));
    EXPECT_EQ(guard.lostFor(last + ms(100)), last + ms(100) - ms(1020));
    // Nobody reads the clock any more (the stream paused or went): nothing to tell.
    EXPECT_EQ(guard.lostFor(last + StreamClockGuard::REPORTS_GONE_AFTER), 0u);
    // Read again, still the same leap: the run goes on from its first report.
    EXPECT_EQ(guard.check(kCenturiesAhead, ms(4000)), GST_CLOCK_TIME_NONE);
    EXPECT_EQ(guard.lostFor(ms(4000)), ms(4000) - ms(1020));
    // A new stream's time near 0 is taken: the clock is found again.
    EXPECT_EQ(guard.check(ms(10), ms(4020)), ms(10));
    EXPECT_EQ(guard.lostFor(ms(4020)), 0u);
    // A single bad report starts a new run.
    EXPECT_EQ(guard.check(kCenturiesAhead, ms(4040)), GST_CLOCK_TIME_NONE);
    EXPECT_EQ(guard.lostFor(ms(4060)), ms(20));
}

namespace
{
struct Script
{
    std::vector<GstClockTime> times;
    size_t next = 0;
    int freed = 0;
};

GstClockTime scripted(GstClock *, gpointer data)
{
    auto *script = static_cast<Script *>(data);
    return script->next < script->times.size() ? script->times[script->next++] : GST_CLOCK_TIME_NONE;
}
} // namespace

// On a real audio clock: the clock never takes the leap (a clock that took it could never run
// back), and the function's data is handed back to be freed once, with the clock.
TEST(StreamClockGuardTest, AnAudioClockGuardedCarriesOnFromItsLastTime)
{
    gst_init(nullptr, nullptr);
    Script script;
    script.times = {ms(100), ms(120), kCenturiesAhead, ms(140), ms(160)};
    GstClock *clock = gst_audio_clock_new("guarded", scripted, &script,
                                          [](gpointer data) { ++static_cast<Script *>(data)->freed; });
    StreamClockGuard::installOn(GST_AUDIO_CLOCK(clock));
    std::vector<GstClockTime> seen;
    for (int k = 0; k < 5; ++k)
        seen.push_back(gst_clock_get_internal_time(clock));
    EXPECT_EQ(seen, (std::vector<GstClockTime>{ms(100), ms(120), ms(120), ms(140), ms(160)}));
    gst_object_unref(clock);
    EXPECT_EQ(script.freed, 1);
}
