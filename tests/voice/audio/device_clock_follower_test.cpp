// When the output's placement follows its device's stream clock: readings of the pipeline's and the
// stream's times, as a device's sink hands them at each buffer, the moves asked of the sink, and
// what is left for the silence between transmissions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DeviceClockFollower.h"

namespace
{
constexpr GstClockTime ms(double value) { return GstClockTime(std::llround(value * GST_MSECOND)); }
constexpr double toMs(GstClockTimeDiff value) { return double(value) / double(GST_MSECOND); }

// A sink reading its stream's clock every `step` ms of the pipeline's, from `from` to `to`: the
// stream's time as a function of the pipeline's. A move the follower asks for is taken by the sink
// as it takes one: it sets the pipeline's time it reads that much further (so the stream's lead
// drops by the move).
struct Sink
{
    DeviceClockFollower follower;
    double moved = 0; // ms added to the pipeline's readings by the moves taken
    struct Move
    {
        double at;
        double by;
    };
    std::vector<Move> moves;

    void read(double pipeline, double stream)
    {
        const GstClockTimeDiff move = follower.observe(ms(pipeline + moved), ms(stream));
        if (move == 0)
            return;
        moves.push_back({pipeline, toMs(move)});
        moved += toMs(move);
    }
    void run(double from, double to, double step, const std::function<double(double)> &stream)
    {
        for (double at = from; at < to; at += step)
            read(at, stream(at));
    }
    std::string describe() const
    {
        std::string text = std::to_string(moves.size()) + " moves:";
        for (const Move &move : moves)
            text += " " + std::to_string(move.by) + " ms at " + std::to_string(move.at) + " ms;";
        return text;
    }
};

// A server's report of its stream's time in steps of its period (ms).
double stepped(double time, double period)
{
    return std::floor(time / period) * period;
}
} // namespace

// A stream that stands or leaps is followed at once, by what it lost or gained, once the clock
// runs again; reports that step by a period of the server's or come back at once are not.
TEST(DeviceClockFollowerTest, MovesTheSinkForAStandOrALeapThatStays)
{
    struct Case
    {
        std::string name;
        std::function<double(double)> stream; // of the pipeline's time, from 0 to 3000 ms
        double movedBy;                       // in all (0: never)
        double from, to;                      // when the one move comes, if any
    };
    const std::vector<Case> cases = {
        {"clocks in step: nothing moves", [](double t) { return t; }, 0, 0, 0},
        {"a stand of 60 ms at 1 s: followed by that once the clock runs again",
         [](double t) { return t < 1000 ? t : t < 1060 ? 1000 : t - 60; }, -60, 1060, 1400},
        {"a stand of 400 ms: followed whole, once it is over",
         [](double t) { return t < 1000 ? t : t < 1400 ? 1000 : t - 400; }, -400, 1400, 1700},
        {"a leap of 60 ms that stays: followed after it has lasted a while",
         [](double t) { return t < 1000 ? t : t + 60; }, 60, 1100, 1300},
        {"a report 50 ms ahead that comes back (the clock stands until it has caught up): never",
         [](double t) { return t < 1000 ? t : t < 1020 ? t + 50 : t < 1070 ? 1070 : t; }, 0, 0, 0},
        {"a stand of 30 ms, the alignment of the sink: left to the silence",
         [](double t) { return t < 1000 ? t : t < 1030 ? 1000 : t - 30; }, 0, 0, 0},
        {"a stand beyond five seconds: never", [](double t) { return t < 1000 ? t : 1000; }, 0, 0, 0},
        {"a leap beyond a latency the server could have dropped: never",
         [](double t) { return t < 1000 ? t : t + 5.0e9; }, 0, 0, 0},
    };
    for (const Case &test : cases)
    {
        SCOPED_TRACE(test.name);
        Sink sink;
        sink.run(0, test.name.find("five seconds") != std::string::npos ? 8000 : 3000, 20, test.stream);
        if (test.movedBy == 0)
        {
            EXPECT_TRUE(sink.moves.empty()) << sink.describe();
            continue;
        }
        ASSERT_EQ(sink.moves.size(), 1u) << sink.describe();
        EXPECT_NEAR(sink.moves.front().by, test.movedBy, 3.0) << sink.describe();
        EXPECT_GE(sink.moves.front().at, test.from) << sink.describe();
        EXPECT_LE(sink.moves.front().at, test.to) << sink.describe();
    }
}

// What a server's reports look like: in steps of its graph's period (PipeWire held at 1024 or 2048
// samples), read at every period or every 10 ms; and a client library's clock that runs a few
// percent slow for a second and a half and then catches up by a period. The device plays all the
// while at the system's pace: nothing moves, nothing drifts, and the stream plays steadily.
TEST(DeviceClockFollowerTest, AClockReportedInStepsOrCatchingUpIsAClockThatRuns)
{
    struct Case
    {
        std::string name;
        double readEvery;
        std::function<double(double)> stream;
    };
    const double p1024 = 1024.0 / 48.0, p2048at44 = 2048.0 / 44.1;
    const std::vector<Case> cases = {
        {"steps of 1024 samples, read every period", p1024, [=](double t) { return stepped(t, p1024); }},
        {"steps of 2048 samples at 44.1 kHz, read every 10 ms", 10, [=](double t) { return stepped(t, p2048at44); }},
        {"steps of 2048 samples at 44.1 kHz, read every period",
         p2048at44, [=](double t) { return stepped(t + 3.0, p2048at44); }},
        {"3 % slow for 1.5 s, then a catch-up of 43 ms", 21.3,
         [](double t) { return t - 0.03 * std::fmod(t, 1500.0); }},
        {"2 % slow, catching up by 5 to 20 ms every 1.5 s", 21.3,
         [](double t) {
             const double cycle = std::floor(t / 1500.0);
             return t - 0.02 * std::fmod(t, 1500.0) - 5.0 * std::fmod(cycle, 3.0);
         }},
    };
    for (const Case &test : cases)
    {
        SCOPED_TRACE(test.name);
        Sink sink;
        double maxSteady = 0;
        for (double at = 0; at < 60000; at += test.readEvery)
        {
            sink.read(at, test.stream(at));
            maxSteady = std::max(maxSteady, toMs(GstClockTimeDiff(sink.follower.steadyFor())));
        }
        EXPECT_TRUE(sink.moves.empty()) << sink.describe();
        EXPECT_LT(std::fabs(toMs(sink.follower.toTakeUp())), 12.0) << "taken for a drift";
        EXPECT_GE(maxSteady, 1000.0) << "a stream that plays along never counts as steady";
    }
}

// A card whose crystal runs fast or slow: its stream's clock runs a few tenths of a millisecond a
// second away from the system's, reported in steps of a period. Nothing moves for it; what it
// drifted from where it settled (DRIFT_SETTLE after the start, over DRIFT_REFERENCE_BINS) is left
// for the silence, averaged over the last DRIFT_BINS.
TEST(DeviceClockFollowerTest, ACrystalsDriftIsLeftForTheSilence)
{
    for (const double ppm : {-300.0, -150.0, 150.0, 300.0})
    {
        SCOPED_TRACE(std::to_string(ppm) + " ppm");
        Sink sink;
        const double rate = 1.0 + ppm * 1e-6;
        EXPECT_EQ(sink.follower.toTakeUp(), 0);
        sink.run(0, 120000, 10, [&](double t) { return stepped(t * rate, 1024.0 / 48.0); });
        EXPECT_TRUE(sink.moves.empty()) << sink.describe();
        // The reference: the lead's mean over 15 to 20 s; now: its mean over the last 10 s.
        const double expected = ppm * 1e-6 * (115000.0 - 17500.0);
        EXPECT_NEAR(toMs(sink.follower.drift()), expected, 1.5);
        // Beside it, where the clock settled after the start: within a step of the server's.
        EXPECT_NEAR(toMs(sink.follower.toTakeUp() - sink.follower.drift()), 0.0, 1024.0 / 48.0);
    }
}

// Where the stream's clock settles just after the sink set both clocks side by side (a client
// library that learns where the server is only once the stream runs) is taken up in silence, not
// moved for; a stream that stands from its start is moved for once it runs.
TEST(DeviceClockFollowerTest, WhereTheClockSettlesAfterAStartIsLeftForTheSilence)
{
    {
        SCOPED_TRACE("90 ms ahead a moment after the start");
        Sink sink;
        sink.read(0, 0);
        sink.run(0.5, 3000, 21.3, [](double t) { return t + 90; });
        EXPECT_TRUE(sink.moves.empty()) << sink.describe();
        EXPECT_NEAR(toMs(sink.follower.toTakeUp()), 90.0, 0.5);
    }
    {
        SCOPED_TRACE("33 ms behind, then 3 (its first reports unsettled)");
        Sink sink;
        sink.run(0, 3000, 21.3, [](double t) { return t < 30 ? t : t < 70 ? t - 33 : t - 3; });
        EXPECT_TRUE(sink.moves.empty()) << sink.describe();
        EXPECT_NEAR(toMs(sink.follower.toTakeUp()), -3.0, 0.5);
    }
    {
        SCOPED_TRACE("a stream the server starts 900 ms late");
        Sink sink;
        sink.run(0, 3000, 20, [](double t) { return t < 900 ? 0 : t - 900; });
        ASSERT_EQ(sink.moves.size(), 1u) << sink.describe();
        EXPECT_NEAR(sink.moves.front().by, -900, 25) << sink.describe();
        EXPECT_EQ(sink.follower.toTakeUp(), 0);
    }
    {
        SCOPED_TRACE("a start afresh: what was known goes");
        Sink sink;
        sink.run(0, 60000, 21.3, [](double t) { return 0.0003 * t + t + (t > 1 ? 50 : 0); });
        EXPECT_NE(sink.follower.toTakeUp(), 0);
        const unsigned restarts = sink.follower.restarts();
        sink.follower.restart();
        EXPECT_EQ(sink.follower.restarts(), restarts + 1);
        EXPECT_EQ(sink.follower.toTakeUp(), 0);
        EXPECT_EQ(sink.follower.drift(), 0);
        EXPECT_EQ(sink.follower.steadyFor(), 0u);
    }
}

TEST(DeviceClockFollowerTest, AnInvalidTimeStartsTheReadingsOverButKeepsTheLevel)
{
    Sink sink;
    sink.run(0, 1000, 20, [](double t) { return t; });
    EXPECT_EQ(sink.follower.observe(GST_CLOCK_TIME_NONE, ms(1000)), 0);
    EXPECT_EQ(sink.follower.steadyFor(), 0u);
    // A stand across the invalid reading is not taken from it; one after it is.
    sink.run(1020, 4000, 20, [](double t) { return t < 2000 ? t : t < 2100 ? 2000 : t - 100; });
    ASSERT_EQ(sink.moves.size(), 1u) << sink.describe();
    EXPECT_NEAR(sink.moves.front().by, -100, 3) << sink.describe();
}

// How long the stream has played along, for the output's sleep: only while its clock runs, readings
// come without a long wait, and since the last move.
TEST(DeviceClockFollowerTest, AStreamPlaysSteadilyOnlyFromItsLastMoveWhileItsClockRuns)
{
    {
        SCOPED_TRACE("a stream played from the start, the sink writing three buffers at a time");
        DeviceClockFollower follower;
        for (double at = 0; at <= 1200; at += 60)
            for (double k = 0; k < 3; ++k)
                follower.observe(ms(at + 0.2 * k), ms(at + (k == 2 ? 0.1 : 0.0)));
        EXPECT_GE(follower.steadyFor(), ms(1000));
    }
    {
        // What the server reported of a stream it started late, as the sink read it: the sink
        // waited 1.9 s for the server, whose time had run on to 0.92 s meanwhile and then stood
        // while it caught up; the sink moved once the clock ran.
        SCOPED_TRACE("a stream started late");
        Sink sink;
        sink.read(0, 2);
        sink.read(1908, 924);
        EXPECT_EQ(sink.follower.steadyFor(), 0u);
        double at = 1928;
        for (; at < 2720; at += 20)
            sink.read(at, 924);
        EXPECT_EQ(sink.follower.steadyFor(), 0u) << "a standing clock plays nothing";
        double stream = 924;
        for (; sink.moves.empty() && at < 3500; at += 20, stream += 20)
            sink.read(at, stream);
        ASSERT_EQ(sink.moves.size(), 1u) << sink.describe();
        EXPECT_LT(sink.moves.front().by, -1500.0) << sink.describe();
        EXPECT_EQ(sink.follower.steadyFor(), 0u) << "the move starts the run over";
        const double movedAt = at;
        for (; at < movedAt + 980; at += 20, stream += 20)
            sink.read(at, stream);
        EXPECT_LT(sink.follower.steadyFor(), ms(1000)) << "a second after the move, not before";
        for (; at < movedAt + 1200; at += 20, stream += 20)
            sink.read(at, stream);
        EXPECT_GE(sink.follower.steadyFor(), ms(1000));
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
        for (double at = 0; at <= 1200; at += 20)
            follower.observe(ms(at), ms(at));
        follower.restart();
        EXPECT_EQ(follower.steadyFor(), 0u);
    }
}
