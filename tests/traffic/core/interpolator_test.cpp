#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <string>
#include <vector>

#include "Interpolator.h"
#include "TestClock.h"

namespace
{
struct Report
{
    uint32_t at = 0; // received and shown-at time, ms
    double latitude = 0;
    double longitude = 0;
    double altitude = 0;
    double pitch = 0;
    double bank = 0;
    double heading = 0;
    bool onGround = false;
};

PlanePosition Make(const Report &r)
{
    PlanePosition p;
    p.latitude = r.latitude;
    p.longitude = r.longitude;
    p.altitude = r.altitude;
    p.pitch = r.pitch;
    p.bank = r.bank;
    p.heading = r.heading;
    p.onGround = r.onGround ? 1 : 0;
    p.timestamp = r.at;
    p.receivedTime = r.at;
    return p;
}

// One pass of the traffic worker: new goal when due, then the position at `now`.
PlanePosition Tick(Interpolator &in, uint32_t now)
{
    PlanePosition &out = in.GetInterpolatedPosition();
    EXPECT_TRUE(in.CalculateGoal(now));
    in.CalculatePosition(out, now);
    return out;
}

// Adds the report and runs one worker pass right when it arrives.
void Feed(Interpolator &in, const Report &r)
{
    in.AddPosition(Make(r));
    if (in.Usable())
        Tick(in, r.at);
}

class InterpolatorTest : public ::testing::Test
{
protected:
    TestTimer timer;
};
} // namespace

struct DelayCase
{
    uint32_t firstInterval;
    uint32_t secondInterval;
    int32_t delayAfterFirst;
    int32_t delayAfterSecond;
};

class RenderDelayFromInterval : public ::testing::TestWithParam<DelayCase>
{
protected:
    TestTimer timer;
};

TEST_P(RenderDelayFromInterval, FollowsTheReportInterval)
{
    const DelayCase &c = GetParam();
    Interpolator in;
    EXPECT_EQ(in.GetRenderDelay(), 5000);
    in.AddPosition(Make({1000}));
    EXPECT_EQ(in.GetRenderDelay(), 5000);
    in.AddPosition(Make({1000 + c.firstInterval}));
    EXPECT_EQ(in.GetRenderDelay(), c.delayAfterFirst);
    in.AddPosition(Make({1000 + c.firstInterval + c.secondInterval}));
    EXPECT_EQ(in.GetRenderDelay(), c.delayAfterSecond);
}

INSTANTIATE_TEST_SUITE_P(Table, RenderDelayFromInterval,
                         ::testing::Values(DelayCase{5000, 5000, 5000, 5000},
                                           DelayCase{5200, 5200, 5200, 5200},
                                           DelayCase{5201, 5201, 5000, 5000},
                                           DelayCase{15000, 15000, 5000, 5000},
                                           DelayCase{5000, 3000, 5000, 3000}, // lowered at once
                                           DelayCase{5201, 5200, 5000, 5200}));

TEST_F(InterpolatorTest, RenderDelayWalksTowardsItsTargetByTheStep)
{
    Interpolator in;
    in.SetRenderDelay(4900, 10);
    EXPECT_EQ(in.GetRenderDelay(), 4990);
    in.SetRenderDelay(4985, 10);
    EXPECT_EQ(in.GetRenderDelay(), 4985); // not beyond the target
    in.SetRenderDelay(4985, 10);
    EXPECT_EQ(in.GetRenderDelay(), 4985);
    in.SetRenderDelay(5100, 10);
    EXPECT_EQ(in.GetRenderDelay(), 4995);
}

TEST_F(InterpolatorTest, NothingToInterpolateUntilTwoReports)
{
    Interpolator in;
    EXPECT_FALSE(in.Usable());
    EXPECT_FALSE(in.CalculateGoal(0));
    EXPECT_FALSE(in.GetPosition(0).has_value());

    in.AddPosition(Make({1000, 50.0, 8.0, 3000, 1, 2, 90}));
    EXPECT_FALSE(in.Usable());
    EXPECT_FALSE(in.CalculateGoal(1000));
    EXPECT_DOUBLE_EQ(in.GetPresentPosition().latitude, 50.0);
    EXPECT_DOUBLE_EQ(in.GetInterpolatedPosition().heading, 90.0);
    EXPECT_EQ(in.GetPresentPosition().timestamp, static_cast<uint32_t>(1000 - 5000));
    ASSERT_TRUE(in.GetPosition(0).has_value());
    EXPECT_FALSE(in.GetPosition(1).has_value());

    in.AddPosition(Make({6000, 50.1, 8.0, 3000, 1, 2, 90}));
    EXPECT_TRUE(in.Usable());
    EXPECT_DOUBLE_EQ(in.GetPosition(0)->latitude, 50.1);
    EXPECT_DOUBLE_EQ(in.GetPosition(1)->latitude, 50.0);
    EXPECT_EQ(in.GetPosition(1)->timestamp, 1000U); // 6000 minus the render delay
}

// Three reports 5 s apart; the third starts the first leg with a duration.
struct LegCase
{
    const char *name;
    Report r1, r2, r3;
    uint32_t now;
    double latitude, longitude, altitude, pitch, heading;
};

class LegTable : public ::testing::TestWithParam<LegCase>
{
protected:
    TestTimer timer;
};

TEST_P(LegTable, MovesAlongTheLegTowardsTheGoal)
{
    const LegCase &c = GetParam();
    Interpolator in;
    Feed(in, c.r1);
    Feed(in, c.r2);
    Feed(in, c.r3);
    PlanePosition p = Tick(in, c.now);
    EXPECT_NEAR(p.latitude, c.latitude, 1e-9) << c.name;
    EXPECT_NEAR(p.longitude, c.longitude, 1e-9) << c.name;
    EXPECT_NEAR(p.altitude, c.altitude, 1e-9) << c.name;
    EXPECT_NEAR(p.pitch, c.pitch, 1e-9) << c.name;
    EXPECT_NEAR(p.heading, c.heading, 1e-9) << c.name;
}

// After the third report the leg starts where the aircraft is drawn (the first report, since two
// reports alone give no duration), its goal is the third report, and it takes 5000 ms; the
// aircraft is shown 5000 ms late. So at now = 11000 + 5000 * f it is fraction f along the leg.
INSTANTIATE_TEST_SUITE_P(
    Table, LegTable,
    ::testing::Values(
        LegCase{"straight, halfway", {1000, 0, 10, 1000}, {6000, 1, 10, 2000}, {11000, 2, 10, 3000}, 13500,
                1, 10, 2000, 0, 0},
        LegCase{"straight, at the goal", {1000, 0, 10, 1000}, {6000, 1, 10, 2000}, {11000, 2, 10, 3000}, 16000,
                2, 10, 3000, 0, 0},
        LegCase{"straight, on past the goal", {1000, 0, 10, 1000}, {6000, 1, 10, 2000}, {11000, 2, 10, 3000},
                18500, 3, 10, 4000, 0, 0},
        LegCase{"track across north", {1000, 0, 0, 0, 0, 0, 350}, {6000, 0, 0, 0, 0, 0, 10},
                {11000, 0, 0, 0, 0, 0, 30}, 13500, 0, 0, 0, 0, 10},
        LegCase{"track across north, at the goal", {1000, 0, 0, 0, 0, 0, 350}, {6000, 0, 0, 0, 0, 0, 10},
                {11000, 0, 0, 0, 0, 0, 30}, 16000, 0, 0, 0, 0, 30},
        LegCase{"track back across north", {1000, 0, 0, 0, 0, 0, 20}, {6000, 0, 0, 0, 0, 0, 0},
                {11000, 0, 0, 0, 0, 0, 340}, 13500, 0, 0, 0, 0, 0},
        LegCase{"pitch through 180", {1000, 0, 0, 0, -170}, {6000, 0, 0, 0, -175}, {11000, 0, 0, 0, 170},
                13500, 0, 0, 0, -180, 0},
        LegCase{"longitude past 180 east", {1000, 0, 179.90}, {6000, 0, 179.94}, {11000, 0, 179.98}, 21000, 0,
                -179.94, 0, 0, 0},
        // A latitude beyond 90 falls back to the newest report's position.
        LegCase{"latitude past the pole", {1000, 89.90, 5}, {6000, 89.94, 5}, {11000, 89.98, 6}, 21000, 89.98,
                6, 0, 0, 0}),
    [](const ::testing::TestParamInfo<LegCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(InterpolatorTest, GoalHeadingAcrossNorthTurnsTheShortWay)
{
    Interpolator in;
    in.AddPosition(Make({1000, 0, 0, 0, 0, 0, 350}));
    in.AddPosition(Make({6000, 0, 0, 0, 0, 0, 10}));
    // 5 s after the newest report: 10 + 20, not 10 - 340
    EXPECT_NEAR(in.InterpolationGoal(exHeading, 11000), 30.0, 1e-9);
    EXPECT_NEAR(in.InterpolationGoal(exHeading, 3500), 360.0, 1e-9); // north is kept as 360
}

TEST_F(InterpolatorTest, PitchAndBankGoalsWrapThroughPlusMinus180)
{
    Interpolator in;
    in.AddPosition(Make({1000, 0, 0, 0, -170, 170}));
    in.AddPosition(Make({6000, 0, 0, 0, 170, -170}));
    EXPECT_NEAR(std::fabs(in.InterpolationGoal(exPitch, 3500)), 180.0, 1e-9); // not 0
    EXPECT_NEAR(std::fabs(in.InterpolationGoal(exBank, 3500)), 180.0, 1e-9);
    EXPECT_NEAR(in.InterpolationGoal(exPitch, 6000), 170.0, 1e-9);
    EXPECT_NEAR(in.InterpolationGoal(exBank, 6000), -170.0, 1e-9);
    EXPECT_EQ(in.InterpolationGoal(7, 6000), 0.0);
}

TEST_F(InterpolatorTest, EqualTimeStampsKeepThePreviousGoal)
{
    Interpolator in;
    Feed(in, {1000, 0});
    Feed(in, {6000, 1});
    Feed(in, {11000, 2}); // goal latitude 2, from latitude 0, over 5000 ms
    // A second report within the same millisecond: the render delay becomes 0 and both reports
    // carry the same time stamp.
    in.AddPosition(Make({11000, 5}));
    EXPECT_EQ(in.GetRenderDelay(), 0);
    EXPECT_EQ(in.GetPosition(0)->timestamp, in.GetPosition(1)->timestamp);
    EXPECT_NEAR(in.InterpolationGoal(exLatitude, 20000), 2.0, 1e-9); // the older report's value
    PlanePosition p = Tick(in, 13500);
    // Still the old delta (2) and duration (5000 ms), from the new start (0) at 11000.
    EXPECT_NEAR(p.latitude, 1.0, 1e-9);
}

TEST_F(InterpolatorTest, ClockSteppingBackHoldsTheStartInsteadOfJumping)
{
    Interpolator in;
    Feed(in, {1000, 0});
    Feed(in, {6000, 1});
    Feed(in, {11000, 2});
    PlanePosition p = Tick(in, 10000); // shown time 5000, before the leg's start at 6000
    EXPECT_NEAR(p.latitude, 0.0, 1e-9);
}

struct GroundCase
{
    const char *name;
    bool olderOnGround;
    double olderAltitude;
    double newestAltitude;
    bool newestOnGround;
    uint32_t now;
    bool expectedOnGround;
};

class OnGroundRule : public ::testing::TestWithParam<GroundCase>
{
protected:
    TestTimer timer;
};

TEST_P(OnGroundRule, DecidesFromBothReportsAndTheComputedAltitude)
{
    const GroundCase &c = GetParam();
    Interpolator in;
    // The first report is 200 ft above the older one; the leg runs from it to the newest.
    Feed(in, {1000, 0, 0, c.olderAltitude + 200, 0, 0, 0, c.olderOnGround});
    Feed(in, {6000, 0, 0, c.olderAltitude, 0, 0, 0, c.olderOnGround});
    Feed(in, {11000, 0, 0, c.newestAltitude, 0, 0, 0, c.newestOnGround});
    PlanePosition p = Tick(in, c.now);
    EXPECT_EQ(p.onGround != 0, c.expectedOnGround) << c.name << " altitude " << p.altitude;
}

// Touchdown: the leg descends from 300 ft to 0 between now = 11000 and 16000 (0.06 ft per ms),
// then on below 0.
INSTANTIATE_TEST_SUITE_P(
    Table, OnGroundRule,
    ::testing::Values(GroundCase{"air to ground, 6 ft up", false, 100, 0, true, 15900, false},
                      GroundCase{"air to ground, 0.6 ft up", false, 100, 0, true, 15990, true},
                      GroundCase{"air to ground, at the goal", false, 100, 0, true, 16000, true},
                      GroundCase{"air to ground, 0.6 ft below", false, 100, 0, true, 16010, true},
                      GroundCase{"air to ground, 6 ft below", false, 100, 0, true, 16100, false},
                      GroundCase{"air to air", false, 100, 0, false, 16000, false},
                      // Take-off from 0 (the leg runs from 200 ft towards the newest report).
                      GroundCase{"ground to ground", true, 0, 0, true, 13500, true},
                      GroundCase{"ground to air, still high", true, 0, 100, false, 13500, false},
                      GroundCase{"ground to air, below the older", true, 0, -50, false, 16000, true}),
    [](const ::testing::TestParamInfo<GroundCase> &info) { return "case" + std::to_string(info.index); });

TEST_F(InterpolatorTest, NotANumberIsWarnedAboutAndStillUsed)
{
    timer.Advance(60000); // a fresh window for the warning limiter
    Interpolator in;
    ::testing::internal::CaptureStderr();
    in.AddPosition(Make({1000, 50, 8, std::nan(""), 0, 0, 90}));
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Invalid plane position at add position"), std::string::npos) << log;
    EXPECT_NE(log.find("Invalid plane position at present position"), std::string::npos) << log;
    EXPECT_TRUE(std::isnan(in.GetPosition(0)->altitude));
    EXPECT_TRUE(std::isnan(in.GetPresentPosition().altitude));
    EXPECT_DOUBLE_EQ(in.GetPresentPosition().latitude, 50.0);
}

TEST_F(InterpolatorTest, WarningsAboutBadSamplesAreRateLimited)
{
    timer.Advance(60000);
    Interpolator in;
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i)
        in.AddPosition(Make({static_cast<uint32_t>(i), std::nan("")}));
    std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    for (size_t pos = log.find("Invalid plane position"); pos != std::string::npos;
         pos = log.find("Invalid plane position", pos + 1))
        ++lines;
    EXPECT_GT(lines, 0U);
    EXPECT_LE(lines, 10U);

    timer.Advance(10000); // next window: logged again, with the count held back
    ::testing::internal::CaptureStderr();
    in.AddPosition(Make({5000, std::nan("")}));
    log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("further invalid plane positions were not logged"), std::string::npos) << log;
}

TEST_F(InterpolatorTest, CopyTakesTheStateButNotTheReports)
{
    Interpolator source;
    Feed(source, {1000, 0});
    Feed(source, {6000, 1});
    Feed(source, {11000, 2});
    source.SetRenderDelay(4000, 1000);
    Tick(source, 13500);

    Interpolator copy;
    copy = source;
    EXPECT_FALSE(copy.Usable());
    EXPECT_EQ(copy.GetRenderDelay(), 4000);
    EXPECT_DOUBLE_EQ(copy.GetPresentPosition().latitude, source.GetPresentPosition().latitude);
    EXPECT_DOUBLE_EQ(copy.GetInterpolatedPosition().latitude, source.GetInterpolatedPosition().latitude);
    EXPECT_NE(&copy.GetInterpolatedPosition(), &source.GetInterpolatedPosition());
    EXPECT_DOUBLE_EQ(copy.ExLinear(exLatitude, 13500), source.ExLinear(exLatitude, 13500));
    EXPECT_EQ(copy.ExLinear(9, 13500), 0.0);
}

TEST_F(InterpolatorTest, MainThreadReadsTheStartWhileTheWorkerAddsReports)
{
    // Run under the thread sanitizer to check the guarding of the start sample.
    Interpolator in;
    std::atomic<bool> done{false};
    std::thread drawer([&] {
        while (!done)
        {
            PlanePosition p = in.GetPresentPosition();
            EXPECT_GE(p.latitude, 0.0);
            EXPECT_LE(p.latitude, 20.0);
        }
    });
    for (uint32_t i = 0; i < 2000; ++i)
    {
        Feed(in, {1000 + i * 5000, static_cast<double>(i) / 100});
        if (in.Usable())
            Tick(in, 1000 + i * 5000 + 16);
    }
    done = true;
    drawer.join();
    EXPECT_TRUE(in.Usable());
}
