#include <gtest/gtest.h>

#include "TcasScenario.h"
#include "TrafficFixture.h"

using namespace traffic_test;

namespace
{
class TcasFeed : public TrafficModelTest
{
protected:
    TcasFeed() : TrafficModelTest(0) { services->tcas = &tcas; }
    TCAS2::tcas_unit tcas{clock.Seconds()};
};
} // namespace

// Own aircraft northbound at 240 kt and 5000 ft; the intruder head-on at 240 kt, same altitude,
// starting 6.1 nm ahead and reporting every 5 s; closest approach at t = 45. The UI data thread's
// own updates are played once a second; the intruder's reports go through the traffic model.
TEST_F(TcasFeed, ConvergingPilotGivesTrafficThenResolutionAdvisoriesToTheUserAndTheIntruder)
{
    const tcas_test::Origin origin{0.0, 10.0};
    tcas_test::Motion own;
    own.northKt = 240;
    own.altitudeFt = 5000;
    tcas_test::Motion intruder;
    intruder.northNm = 6.1;
    intruder.northKt = -240;
    intruder.altitudeFt = 5000;

    for (int t = 0; t <= 60; ++t)
    {
        clock.Set(t * 1000);
        const double ownLatitude = origin.Latitude(own, t), ownLongitude = origin.Longitude(own, t);
        services->SetOwn(ownLatitude, ownLongitude);
        tcas.update_position("OWN1", ownLatitude, ownLongitude, own.Altitude(t));
        Pump();
        if (t % 5 != 0)
            continue;
        Report r;
        r.callsign = "INTR";
        r.latitude = origin.Latitude(intruder, t);
        r.longitude = origin.Longitude(intruder, t);
        r.altitude = intruder.Altitude(t) + 0.9; // reported feet are truncated for TCAS
        r.heading = 180.6;
        r.groundSpeed = 240;
        Send(r);
    }

    // Levels by report: proximate, traffic advisory, resolution advisory through the closest
    // approach, then back down.
    const std::vector<std::string> levels = {"1", "2", "3", "3", "3", "4", "4", "4", "4", "4", "3", "2", "2"};
    ASSERT_EQ(services->traffic.size(), levels.size());
    for (size_t i = 0; i < levels.size(); ++i)
    {
        const TcasTrafficDatum &d = services->traffic[i];
        EXPECT_EQ(d.level, levels[i]) << "report " << i;
        EXPECT_EQ(d.callsign, "INTR");
        EXPECT_EQ(d.altitude, 5000);
        EXPECT_EQ(d.heading, 180);
        EXPECT_EQ(d.groundSpeed, 240);
        EXPECT_EQ(d.verticalSpeed, 0);
        EXPECT_EQ(d.transponder, "1");
        EXPECT_DOUBLE_EQ(d.latitude, origin.Latitude(intruder, static_cast<int>(i) * 5));
    }
    // traffic; descend, repeated; increase descent; climb now; monitor vertical speed; clear of
    // conflict.
    EXPECT_EQ(services->alerts, (std::vector<int32_t>{1, 5, 5, 11, 11, 8, 13, 3}));
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"INTR", "D"}, {"INTR", "D"}, {"INTR", "D"}, {"INTR", "D"}, {"INTR", "C"}};
    EXPECT_EQ(services->resolutions, sent);
}

TEST_F(TcasFeed, WithoutATcasUnitReportsStillMoveTheAircraft)
{
    services->tcas = nullptr;
    Report r;
    Spawn(r);
    EXPECT_TRUE(services->traffic.empty());
    EXPECT_EQ(model.GetAircraftCount(), 1U);
}
