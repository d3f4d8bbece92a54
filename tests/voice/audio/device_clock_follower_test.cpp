// When the output's placement follows its device's stream clock: readings of the pipeline's and the
// stream's times, as a device's sink hands them at each buffer, and the moves asked of the sink.
#include <gtest/gtest.h>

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
    {"a device that plays slower than the system is followed once its lag passes 15 ms",
     {{0, 0, 0}, {20, 16, 0}, {40, 32, 0}, {60, 48, 0}, {80, 64, -16}, {100, 100, 0}, {120, 120, 0}}},
    {"a stream the server has not started: its standing clock is not followed until it runs, then once",
     {{0, 0, 0}, {20, 0, 0}, {40, 0, 0}, {300, 0, 0}, {900, 0, 0}, {920, 20, -900}, {40, 40, 0}, {60, 60, 0}}},
    {"a move starts the readings over: a sink that has not taken it yet is not moved twice",
     {{0, 0, 0}, {20, 20, 0}, {40, 20, 0}, {60, 40, -20}, {80, 60, 0}, {80, 80, 0}, {100, 100, 0}}},
    {"a stream's clock ahead of the system's by more than 15 ms is followed the other way",
     {{0, 0, 0}, {20, 30, 0}, {40, 60, 20}, {60, 60, 0}}},
    {"a stream's clock that leapt ahead is never followed",
     {{0, 0, 0}, {20, 20, 0}, {40, 5.0e9, 0}, {60, 5.0e9 + 20, 0}, {80, 5.0e9 + 40, 0}}},
    {"a lag beyond five seconds is never followed",
     {{0, 0, 0}, {6000, 0, 0}, {6020, 20, 0}, {6040, 40, 0}}},
};

TEST(DeviceClockFollowerTest, MovesTheSinkOnlyForARunningClockBeyondTheStep)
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

TEST(DeviceClockFollowerTest, ADiscontinuityOrAnInvalidTimeStartsTheReadingsOver)
{
    DeviceClockFollower follower;
    EXPECT_EQ(follower.observe(ms(0), ms(0)), 0);
    follower.restart();
    // Without a reading before it, a lag is not known to come from a running clock.
    EXPECT_EQ(follower.observe(ms(100), ms(20)), 0);
    EXPECT_EQ(follower.observe(ms(120), ms(40)), -GstClockTimeDiff(ms(80)));
    EXPECT_EQ(follower.observe(GST_CLOCK_TIME_NONE, ms(60)), 0);
    EXPECT_EQ(follower.observe(ms(300), ms(60)), 0);
    EXPECT_EQ(follower.observe(ms(320), ms(80)), -GstClockTimeDiff(ms(240)));
}
} // namespace
