#include <gtest/gtest.h>

#include "TestSupport.h"
#include "TrafficFixture.h"

using namespace traffic_test;
using Strings = std::vector<std::string>;

namespace
{
class Interpolation : public TrafficModelTest
{
protected:
    // A shown aircraft with reports every 5 s along a meridian; returns right after the fourth.
    std::shared_ptr<MultiPlayerAircraft> Flying(Report &r)
    {
        Send(r);
        Info(r.callsign, "A320BAW");
        Params(r.callsign, 0x1);
        for (int i = 0; i < 3; ++i)
        {
            Advance(5000);
            r.latitude += 0.01;
            Send(r);
        }
        auto aircraft = model.GetAircraftByCallsign(r.callsign);
        EXPECT_TRUE(aircraft->IsSpawned());
        return aircraft;
    }
};
} // namespace

TEST_F(Interpolation, EveryPassUpdatesShownAircraftOnly)
{
    Report shown;
    auto aircraft = Spawn(shown);
    Report hidden;
    hidden.callsign = "HIDDEN";
    Send(hidden);
    Send(shown);
    listener.Clear();
    Advance(170); // passes every 16 ms (17 with 1 ms steps)
    EXPECT_GE(listener.Count("update"), 9U);
    EXPECT_LE(listener.Count("update"), 11U);
    for (const auto &e : listener.Events())
        EXPECT_EQ(e.aircraft, aircraft);
}

TEST_F(Interpolation, TheRenderedPositionMovesSmoothlyBetweenReports)
{
    Report r;
    auto aircraft = Flying(r);
    double last = aircraft->GetLastRenderedPosition().latitude;
    for (int step = 0; step < 50; ++step)
    {
        Advance(100);
        const PlanePosition p = aircraft->GetLastRenderedPosition();
        EXPECT_GE(p.latitude, last);
        // 0.01 degree per 5 s is 0.0002 degree per 100 ms; a leg that catches up may go faster,
        // but never jumps.
        EXPECT_LE(p.latitude - last, 0.0004);
        EXPECT_EQ(p.timestamp, 0U);
        last = p.latitude;
    }
    EXPECT_NEAR(last, r.latitude, 0.0025);
}

TEST_F(Interpolation, DrawStateUsesThePresentPositionUntilAPassHasRendered)
{
    Report r;
    r.latitude = 50.05;
    Send(r);
    auto aircraft = model.GetAircraftByCallsign(r.callsign);
    EXPECT_EQ(aircraft->GetLastRenderedPosition().longitude, 0.0);
    MultiPlayerAircraft::DrawState state = aircraft->GetDrawState();
    EXPECT_DOUBLE_EQ(state.position.latitude, 50.05);
    EXPECT_DOUBLE_EQ(state.position.longitude, 8.0);
    EXPECT_EQ(state.squawk, 2000);
    EXPECT_TRUE(state.transponderOn);
    EXPECT_EQ(aircraft->GetGroundSpeed(), 250);
}

struct DelayCase
{
    const char *name;
    bool reportsOnGround;
    bool ownOnGround;
    int32_t delay; // ms after which a parameter word takes effect
};

class ParameterDelay : public Interpolation, public ::testing::WithParamInterface<DelayCase>
{
};

TEST_P(ParameterDelay, AWordTakesEffectWhenItsPositionIsDrawn)
{
    const DelayCase &c = GetParam();
    services->SetOwn(kOwnLatitude, kOwnLongitude, c.ownOnGround);
    Report r;
    r.onGround = c.reportsOnGround;
    auto aircraft = Flying(r);
    Advance(1000); // the delay has walked to its target
    Params(r.callsign, 0x7FFFF);
    Advance(c.delay);
    EXPECT_EQ(aircraft->GetParams(), 0x1U);
    Advance(1);
    EXPECT_EQ(aircraft->GetParams(), 0x7FFFFU);
}

INSTANTIATE_TEST_SUITE_P(Table, ParameterDelay,
                         ::testing::Values(DelayCase{"Airborne", false, false, 4900},
                                           DelayCase{"ReportsOnTheGround", true, false, 5000},
                                           DelayCase{"OwnAircraftOnTheGround", false, true, 5000}),
                         [](const ::testing::TestParamInfo<DelayCase> &info) { return std::string(info.param.name); });

TEST_F(Interpolation, AnOlderWordFallingDueAfterANewerOneDoesNotOverwriteIt)
{
    Report r;
    auto aircraft = Flying(r);
    Advance(1000);
    Params(r.callsign, 0x10); // due in about 4900 ms
    Advance(10);
    r.latitude += 0.001;
    Send(r); // 1010 ms after the previous report: the render delay drops to 1010
    Advance(20);
    Params(r.callsign, 0x20); // due in about 1000 ms
    Advance(1100);
    EXPECT_EQ(aircraft->GetParams(), 0x20U);
    Advance(4000); // the first word falls due now
    EXPECT_EQ(aircraft->GetParams(), 0x20U);
}

TEST_F(Interpolation, UpdateEventsCanBeCoalescedByTheReceiver)
{
    Report r;
    auto aircraft = Spawn(r);
    EXPECT_TRUE(aircraft->MarkUpdateQueued());
    EXPECT_FALSE(aircraft->MarkUpdateQueued());
    EXPECT_FALSE(aircraft->MarkUpdateQueued());
    aircraft->ClearUpdateQueued();
    EXPECT_TRUE(aircraft->MarkUpdateQueued());
}

TEST_F(Interpolation, AnAircraftThatCannotBeInterpolatedIsLoggedAtABoundedRate)
{
    LogCapture log;
    Report r;
    Spawn(r); // one report: shown, but not usable until a second report arrives
    Advance(MultiPlayerManager::kTimeout - Interpolator::kDefaultRenderDelay - 2);
    ASSERT_EQ(model.GetAircraftCount(), 1U);
    const size_t lines = log.Count("ERR", "interpolator not usable");
    // About 1,500 passes found it unusable; ten lines per ten seconds at most are logged.
    EXPECT_GT(lines, 0U);
    EXPECT_LE(lines, 30U);
}
