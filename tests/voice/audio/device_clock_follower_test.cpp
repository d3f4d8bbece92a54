// When the output's placement follows its device's stream clock: readings of the pipeline's and the
// stream's times, as a device's sink hands them at each buffer, and the moves asked of the sink.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DeviceClockFollower.h"

namespace
{
constexpr GstClockTime ms(double value) { return GstClockTime(value * GST_MSECOND); }

struct Reading
{
    double pipelineMs;
    double streamMs;
    double moveMs; // the move asked of the sink after this reading (0: none)
};

struct Case
{
    std::string name;
    std::vector<Reading> readings;
};

// Buffers of 20 ms.
const std::vector<Case> kCases = {
    {"clocks in step: nothing moves",
     {{0, 0, 0}, {20, 20, 0}, {40, 39, 0}, {60, 58, 0}, {80, 76, 0}, {100, 90, 0}}},
    {"a stream the server has not started: its standing clock is not followed until it runs, then once",
     {{0, 0, 0}, {20, 0, 0}, {40, 0, 0}, {300, 0, 0}, {900, 0, 0}, {920, 20, -900}, {40, 40, 0}, {60, 60, 0}}},
    {"a slow clock that then stands: only what it lost standing is followed",
     {{0, 0, 0}, {20, 16, 0}, {40, 32, 0}, {60, 32, 0}, {80, 32, 0}, {100, 48, -40}, {120, 64, 0}}},
    {"a move starts the readings over: a sink that has not taken it yet is not moved twice",
     {{0, 0, 0}, {20, 20, 0}, {40, 20, 0}, {60, 40, -20}, {80, 60, 0}, {80, 80, 0}, {100, 100, 0}}},
    {"a stream's clock that leaps ahead by more than 15 ms is followed the other way",
     {{0, 0, 0}, {20, 20, 0}, {40, 70, 30}, {60, 90, 0}}},
    {"a stream's clock that leapt ahead beyond a latency is never followed",
     {{0, 0, 0}, {20, 20, 0}, {40, 5.0e9, 0}, {60, 5.0e9 + 20, 0}, {80, 5.0e9 + 40, 0}}},
    {"a stand beyond five seconds is never followed",
     {{0, 0, 0}, {6000, 0, 0}, {6020, 20, 0}, {6040, 40, 0}}},
};

TEST(DeviceClockFollowerTest, MovesTheSinkOnlyForWhatAStandingOrLeapingClockLost)
{
    for (const Case &test : kCases)
    {
        SCOPED_TRACE(test.name);
        DeviceClockFollower follower;
        for (size_t k = 0; k < test.readings.size(); ++k)
        {
            const Reading &reading = test.readings[k];
            EXPECT_EQ(follower.observe(ms(reading.pipelineMs), ms(reading.streamMs)),
                      GstClockTimeDiff(reading.moveMs * GST_MSECOND))
                << "reading " << k << ": pipeline " << reading.pipelineMs << " ms, stream " << reading.streamMs
                << " ms";
        }
    }
}

// A stream whose clock runs along but a little slower or faster than the system's: a server whose
// device plays at another pace, or that falls behind a little at a time. Its reports come in
// steps of the server's own (here up to 3 ms off either way).
TEST(DeviceClockFollowerTest, ARunningClockThatDriftsIsFollowedOnceItsAverageLagPassesTheBound)
{
    struct DriftCase
    {
        std::string name;
        double rate;       // the stream's time per unit of the pipeline's
        int movesAtLeast;  // in a minute
        int movesAtMost;
    };
    const std::vector<DriftCase> cases = {
        {"in step but for the reports' steps: never followed", 1.0, 0, 0},
        {"6 ms a second behind: followed in steps of about the bound", 0.994, 5, 8},
        {"6 ms a second ahead: likewise, the other way", 1.006, 5, 8},
    };
    for (const DriftCase &test : cases)
    {
        SCOPED_TRACE(test.name);
        DeviceClockFollower follower;
        double placed = 0; // where the sink's moves have put the voice against the stream (ms)
        int moves = 0;
        for (int k = 0; k <= 6000; ++k)
        {
            const double at = 10.0 * k;
            const double jitter = double((k * 7) % 17 - 8) * 0.35;
            const double stream = at * test.rate + jitter;
            const GstClockTimeDiff move = follower.observe(ms(at), ms(stream));
            if (move != 0)
            {
                ++moves;
                const double moveMs = double(move) / double(GST_MSECOND);
                EXPECT_GE(std::abs(moveMs), 45.0) << "at " << at << " ms";
                EXPECT_LE(std::abs(moveMs), 60.0) << "at " << at << " ms";
                placed += moveMs;
            }
        }
        EXPECT_GE(moves, test.movesAtLeast);
        EXPECT_LE(moves, test.movesAtMost);
        // What was not followed: less than the bound and a window's drift, and the reports' steps
        // at the readings the follower started over from after each move (360 ms a minute
        // unfollowed).
        EXPECT_NEAR(placed, 60000.0 * (test.rate - 1.0), 80.0);
    }
}

TEST(DeviceClockFollowerTest, ADiscontinuityOrAnInvalidTimeStartsTheReadingsOver)
{
    DeviceClockFollower follower;
    EXPECT_EQ(follower.observe(ms(0), ms(0)), 0);
    follower.restart();
    // The first reading after a restart is the new reference: a lag it shows is not known to come
    // from a stand.
    EXPECT_EQ(follower.observe(ms(100), ms(20)), 0);
    EXPECT_EQ(follower.observe(ms(120), ms(40)), 0);
    // A stand seen from there is.
    EXPECT_EQ(follower.observe(ms(220), ms(40)), 0);
    EXPECT_EQ(follower.observe(ms(240), ms(60)), -GstClockTimeDiff(ms(100)));
    // A stand across an invalid reading, or across a restart, is not counted.
    EXPECT_EQ(follower.observe(ms(260), ms(80)), 0);
    EXPECT_EQ(follower.observe(GST_CLOCK_TIME_NONE, ms(80)), 0);
    EXPECT_EQ(follower.observe(ms(400), ms(80)), 0);
    EXPECT_EQ(follower.observe(ms(420), ms(100)), 0);
    EXPECT_EQ(follower.observe(ms(440), ms(100)), 0);
    follower.restart();
    EXPECT_EQ(follower.observe(ms(600), ms(100)), 0);
    EXPECT_EQ(follower.observe(ms(620), ms(120)), 0);
}
} // namespace

// How long the stream has played along, for the output's sleep: only while its clock runs, readings
// come without a long wait, and since the last move.
TEST(DeviceClockFollowerTest, AStreamPlaysSteadilyOnlyFromItsLastMoveWhileItsClockRuns)
{
    {
        SCOPED_TRACE("a stream played from the start, the sink writing three buffers at a time");
        DeviceClockFollower follower;
        for (double at = 0; at <= 1100; at += 60)
            for (double k = 0; k < 3; ++k)
                follower.observe(ms(at + 0.2 * k), ms(at + (k == 2 ? 0.1 : 0.0)));
        EXPECT_GE(follower.steadyFor(), ms(1000));
    }
    {
        // What the server reported of a stream it started late, as the sink read it: the sink
        // waited 1.9 s for the server, whose time had run on to 0.92 s meanwhile and then stood
        // while it caught up; the sink moved once the clock ran.
        SCOPED_TRACE("a stream started late");
        DeviceClockFollower follower;
        follower.observe(ms(0), ms(2));
        EXPECT_EQ(follower.observe(ms(1908), ms(924)), 0);
        EXPECT_EQ(follower.steadyFor(), 0u);
        double at = 1908;
        for (; at < 2720; at += 20)
            follower.observe(ms(at), ms(924));
        EXPECT_EQ(follower.steadyFor(), 0u) << "a standing clock plays nothing";
        double stream = 924;
        GstClockTimeDiff moved = 0;
        for (; moved == 0 && at < 3000; at += 20, stream += 20)
            moved = follower.observe(ms(at), ms(stream));
        EXPECT_LT(moved, -GstClockTimeDiff(ms(1500)));
        EXPECT_EQ(follower.steadyFor(), 0u) << "the move starts the run over";
        const double movedAt = at;
        for (; at < movedAt + 980; at += 20, stream += 20)
            follower.observe(ms(at), ms(stream));
        EXPECT_LT(follower.steadyFor(), ms(1000)) << "a second after the move, not before";
        for (; at < movedAt + 1100; at += 20, stream += 20)
            follower.observe(ms(at), ms(stream));
        EXPECT_GE(follower.steadyFor(), ms(1000));
    }
    {
        SCOPED_TRACE("a sink that waits on the server between two readings, whatever its clock says");
        DeviceClockFollower follower;
        double at = 0;
        for (; at <= 900; at += 20)
            follower.observe(ms(at), ms(at));
        follower.observe(ms(at + 200), ms(at + 200));
        at += 200;
        for (double until = at + 500; at < until; at += 20)
            follower.observe(ms(at), ms(at));
        EXPECT_LT(follower.steadyFor(), ms(600));
    }
    {
        SCOPED_TRACE("a discontinuity starts the run over");
        DeviceClockFollower follower;
        for (double at = 0; at <= 1100; at += 20)
            follower.observe(ms(at), ms(at));
        follower.restart();
        EXPECT_EQ(follower.steadyFor(), 0u);
    }
}
