// Other pilots' aircraft drawn in the host from the traffic model's records: the matched model,
// position with the altitude correction and the terrain, attitude, transponder, and the animation
// values the parameter word drives, on the test's clock.

#include "TrafficHostFixture.h"

#include <cmath>

namespace xpltraffic
{
namespace
{
using simhost::InstanceInfo;

class MultiplayerAircraftTest : public TrafficHostTest
{
protected:
    XPlaneTraffic::DrawnPtr Drawn(const std::string &callsign = "BAW42") { return traffic.GetDrawn(callsign); }

    static Report At(double altitude, bool onGround = false, const std::string &callsign = "BAW42")
    {
        Report r;
        r.callsign = callsign;
        r.latitude = 50.02;
        r.longitude = 8.03;
        r.altitude = altitude;
        r.onGround = onGround;
        r.groundSpeed = 0;
        return r;
    }
};

TEST_F(MultiplayerAircraftTest, APilotIsDrawnOnTheModelItsCodeMatchesWithItsCallsignAndTypeTexts)
{
    struct Row
    {
        std::string callsign, code, model, type, airline;
    };
    const std::vector<Row> rows = {
        {"BAW1", "A320BAW", "XELT_Airlines A320_BAW", "A320", "BAW"},
        {"DLH2", "A320DLHD-AIPA", "XELT_Airlines A320_DLH_D-AIPA", "A320", "DLH"},
        {"RYR3", "B738RYR", "XELT_Airlines B738_RYR", "B738", "RYR"},
        {"GA4", "C172", "XELT_Base C172", "C172", ""},
        {"HB5", "AT76HOPX", "XELT_Airlines AT76_HOP", "AT76", "HOP"},
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        Report r = At(3000.0 + 100.0 * static_cast<double>(i), false, rows[i].callsign);
        r.latitude += 0.01 * static_cast<double>(i);
        Spawn(r, rows[i].code, 0);
    }
    ASSERT_EQ(traffic.DrawnCount(), rows.size());
    for (const Row &row : rows)
    {
        const XPlaneTraffic::DrawnPtr drawn = Drawn(row.callsign);
        ASSERT_TRUE(drawn) << row.callsign;
        EXPECT_EQ(drawn->GetModelName(), row.model) << row.code;
        EXPECT_EQ(drawn->label, row.callsign);
        EXPECT_TRUE(drawn->clampToGround);
        EXPECT_STREQ(drawn->infoTexts.icaoAcType, row.type.c_str());
        EXPECT_STREQ(drawn->infoTexts.icaoAirline, row.airline.c_str());
        EXPECT_EQ(drawn->GetRecord(), model.GetAircraftByCallsign(row.callsign));
    }
    const std::vector<std::string> log = host.LogLines();
    EXPECT_TRUE(Contains(log, "MPA: Spawning plane Callsign: DLH2, MTL: A320DLHD-AIPA"));
    EXPECT_TRUE(WaitForInstances(Drawn("RYR3")));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MultiplayerAircraftTest, EachFrameTheAircraftIsPlacedTurnedAndSquawksAsReported)
{
    Report r = At(6000.0);
    r.pitch = 3.0;
    r.bank = -10.0;
    r.heading = 271.5;
    r.squawk = 4321;
    Spawn(r, "A320BAW", 0);
    const XPlaneTraffic::DrawnPtr drawn = Drawn();
    ASSERT_TRUE(WaitForInstances(drawn));

    double x = 0, y = 0, z = 0;
    XPLMWorldToLocal(r.latitude, r.longitude, 6000.0 * 0.3048, &x, &y, &z);
    const InstanceInfo instance = host.Instances().front();
    EXPECT_NEAR(instance.position.x, x, 0.01);
    EXPECT_NEAR(instance.position.y, y + drawn->GetVertOfs(), 0.01);
    EXPECT_NEAR(instance.position.z, z, 0.01);
    // The network's pitch and bank count the other way round.
    EXPECT_FLOAT_EQ(instance.position.pitch, -3.0f);
    EXPECT_FLOAT_EQ(instance.position.roll, 10.0f);
    EXPECT_FLOAT_EQ(instance.position.heading, 271.5f);
    EXPECT_EQ(drawn->radar.code, 4321);
    EXPECT_EQ(drawn->radar.mode, MPA_Transponder_ModeC);
    EXPECT_EQ(drawn->aiPriority, 1);
    EXPECT_FALSE(drawn->onGround);

    // Transponder on standby: not a target any more, from the first frame after the next
    // interpolation pass.
    r.transponderOn = false;
    Send(r);
    Advance(MultiPlayerManager::kInterpolationPeriod + 1);
    Frame();
    EXPECT_EQ(drawn->radar.mode, MPA_Transponder_Standby);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MultiplayerAircraftTest, AFrameReadsTheProcessTimerAsOftenWithTwentyAircraftAsWithOne)
{
    // Every read of the process timer on this thread (the simulator's main thread: the traffic
    // model runs here too, but not inside a frame).
    std::atomic<int> reads{0};
    SystemUtility::SetWallClockForTesting([this, &reads] {
        ++reads;
        return kEpochMs + clock.Ms();
    });
    const auto readsInAFrame = [&] {
        Advance(MultiPlayerManager::kInterpolationPeriod + 1);
        reads = 0;
        Frame();
        return reads.load();
    };
    Spawn(At(3000.0, false, "ONE"));
    ASSERT_TRUE(WaitForInstances(Drawn("ONE")));
    const int withOne = readsInAFrame();
    for (int i = 0; i < 19; ++i)
        Spawn(At(3000.0 + 100.0 * i, false, "MORE" + std::to_string(i)));
    ASSERT_TRUE(WaitForInstances(Drawn("MORE18"), 20));
    ASSERT_EQ(traffic.DrawnCount(), 20u);
    const int withTwenty = readsInAFrame();
    EXPECT_EQ(withTwenty, withOne);
    EXPECT_LE(withOne, 2);
}

TEST_F(MultiplayerAircraftTest, AltitudesNearTheOwnOneAreCorrectedByTheTemperatureErrorFadingOutTo6000Feet)
{
    // Own aircraft at 5000 ft, its altimeter 200 ft off.
    struct Row
    {
        double reported, drawn;
    };
    const std::vector<Row> rows = {
        {5000, 5200},  {7000, 7200},  {8000, 8200},  {3000, 3200}, // within 3000 ft: all of it
        {9500, 9600},  {500, 600},                                 // 4500 ft: half
        {11000, 11000}, {12500, 12500}, {-1000, -1000},            // 6000 ft and more: none
    };
    for (const Row &row : rows)
        EXPECT_DOUBLE_EQ(XPlaneMultiplayerAircraft::CorrectedAltitude(row.reported, 5000.0, 200.0), row.drawn)
            << row.reported;

    SetOwn(5000.0, 200.0);
    for (size_t i = 0; i < 3; ++i)
    {
        const double reported = std::vector<double>{7000.0, 9500.0, 11000.0}[i];
        Report r = At(reported, false, "ALT" + std::to_string(i));
        r.longitude += 0.01 * static_cast<double>(i);
        Spawn(r);
    }
    for (size_t i = 0; i < 3; ++i)
        ASSERT_TRUE(WaitForInstances(Drawn("ALT" + std::to_string(i)), 3));
    const std::vector<double> expected = {7200.0, 9600.0, 11000.0};
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const XPlaneTraffic::DrawnPtr drawn = Drawn("ALT" + std::to_string(i));
        ASSERT_TRUE(drawn);
        EXPECT_NEAR(drawn->drawInfo.y, LocalY(drawn, 50.02, 8.03 + 0.01 * static_cast<double>(i), expected[i]), 0.01)
            << expected[i];
    }
}

TEST_F(MultiplayerAircraftTest, OnTheGroundAnAircraftStandsOnTheTerrainInTheAirItKeepsItsAltitude)
{
    host.SetTerrainHeight(100.0); // 328 ft
    const double terrainFeet = 100.0 / 0.3048;
    struct Row
    {
        std::string callsign;
        double reported;
        bool onGround;
        double drawn;
    };
    const std::vector<Row> rows = {
        {"GND1", 50.0, true, terrainFeet},    // below the terrain: up onto it
        {"GND2", 900.0, true, terrainFeet},   // above it: down onto it
        {"AIR1", 900.0, false, 900.0},        // flying above: unchanged
        {"AIR2", 200.0, false, terrainFeet},  // flying below: the library keeps it on the terrain
    };
    for (size_t i = 0; i < rows.size(); ++i)
    {
        Report r = At(rows[i].reported, rows[i].onGround, rows[i].callsign);
        r.longitude += 0.01 * static_cast<double>(i);
        Spawn(r);
    }
    for (const Row &row : rows)
        ASSERT_TRUE(WaitForInstances(Drawn(row.callsign), rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
    {
        const XPlaneTraffic::DrawnPtr drawn = Drawn(rows[i].callsign);
        ASSERT_TRUE(drawn);
        EXPECT_NEAR(drawn->drawInfo.y, LocalY(drawn, 50.02, 8.03 + 0.01 * static_cast<double>(i), rows[i].drawn), 0.05)
            << rows[i].callsign;
        EXPECT_EQ(drawn->aiPriority, rows[i].onGround ? 10 : 1) << rows[i].callsign;
        EXPECT_EQ(drawn->onGround, rows[i].onGround) << rows[i].callsign;
    }
    // One terrain probe per aircraft, also for the library's own clamping.
    EXPECT_EQ(host.ProbeCount(), static_cast<int>(rows.size()));

    // A probe that finds no terrain leaves the reported altitude.
    host.SetTerrainHeight(std::nullopt);
    Frame();
    const XPlaneTraffic::DrawnPtr ground = Drawn("GND1");
    EXPECT_NEAR(ground->drawInfo.y, LocalY(ground, 50.02, 8.03, 50.0), 0.05);
    EXPECT_EQ(ground->CorrectElevOfPosition(false, 50.02, 8.03, 1234.5), 1234.5) << "in the air: unchanged";
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MultiplayerAircraftTest, AnAircraftOnTheGroundIsProbedOnceAFrameOneHighAboveItOnceASecond)
{
    host.SetTerrainHeight(100.0);
    Spawn(At(100.0, true, "GND1"));
    Report high = At(9000.0, false, "AIR1");
    high.longitude += 0.01;
    Spawn(high);
    ASSERT_TRUE(WaitForInstances(Drawn("GND1"), 2));
    ASSERT_TRUE(WaitForInstances(Drawn("AIR1"), 2));
    Frame();
    const uint64_t before = simhost::CallsOf(host, "XPLMProbeTerrainXYZ");
    for (int i = 0; i < 50; ++i) // a second
        Frame();
    // The ground aircraft's probe puts it onto the terrain, and the library's clamping takes the
    // terrain found there; the high one is checked once a second.
    const uint64_t probes = simhost::CallsOf(host, "XPLMProbeTerrainXYZ") - before;
    EXPECT_GE(probes, 50u);
    EXPECT_LE(probes, 52u);
    const XPlaneTraffic::DrawnPtr ground = Drawn("GND1");
    EXPECT_NEAR(ground->drawInfo.y, LocalY(ground, 50.02, 8.03, 100.0 / 0.3048), 0.05);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MultiplayerAircraftTest, AnAircraftStandingStillIsNeitherPlacedNorConvertedAgainUntilItMovesOrAValueChanges)
{
    Spawn(At(3000.0));
    const XPlaneTraffic::DrawnPtr drawn = Drawn();
    ASSERT_TRUE(WaitForInstances(drawn));
    const size_t instances = drawn->GetNumInstances();
    // The animators come to rest first.
    Advance(static_cast<int64_t>(XPlaneMultiplayerAircraft::kGearTime) + 100);
    Frame();
    const uint64_t placedBefore = simhost::CallsOf(host, "XPLMInstanceSetPosition");
    const uint64_t convertedBefore = simhost::CallsOf(host, "XPLMWorldToLocal");
    for (int i = 0; i < 50; ++i) // a second
    {
        Advance(20);
        Frame();
    }
    // The simulator has its place and values already.
    EXPECT_EQ(simhost::CallsOf(host, "XPLMInstanceSetPosition") - placedBefore, 0u) << instances << " instances";
    EXPECT_EQ(simhost::CallsOf(host, "XPLMWorldToLocal") - convertedBefore, 0u);

    // A value that changes places it again, with the values.
    TakeWord("BAW42", 1U << 2);
    EXPECT_EQ(HostValue("mpa/controls/nav_lites_on"), 1.0f);
    EXPECT_EQ(simhost::CallsOf(host, "XPLMInstanceSetPosition") - placedBefore, instances);

    // So does a move: the simulator has the place the aircraft is drawn at.
    const float before = host.Instances().front().position.z;
    Report moved = At(3000.0);
    moved.latitude += 0.001;
    Send(moved);
    Advance(Interpolator::kDefaultRenderDelay + 100);
    Frame();
    const InstanceInfo instance = host.Instances().front();
    EXPECT_LT(instance.position.z, before - 1.0f) << "northwards";
    EXPECT_EQ(instance.position.x, drawn->drawInfo.x);
    EXPECT_EQ(instance.position.y, drawn->drawInfo.y);
    EXPECT_EQ(instance.position.z, drawn->drawInfo.z);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MultiplayerAircraftTest, AnAircraftAppearingOnTheGroundTouchesDownForTwoSecondsOneLandingLaterDoesNot)
{
    Spawn(At(100.0, true, "GND1"));
    const XPlaneTraffic::DrawnPtr ground = Drawn("GND1");
    ASSERT_TRUE(ground);
    EXPECT_TRUE(ground->onGround);
    EXPECT_EQ(ground->v[MPA::V_MISC_TOUCH_DOWN], 1.0f) << "from the first frame";
    EXPECT_EQ(ground->v[MPA::V_CONTROLS_WING_SWEEP_RATIO], 0.8f);
    host.AdvanceTime(1.9);
    EXPECT_EQ(ground->v[MPA::V_MISC_TOUCH_DOWN], 1.0f);
    host.AdvanceTime(0.2);
    EXPECT_EQ(ground->v[MPA::V_MISC_TOUCH_DOWN], 0.0f);

    // An aircraft that lands is put on the ground without the touch-down value.
    traffic.Clear();
    Report r = At(3000.0, false, "AIR1");
    Spawn(r);
    EXPECT_EQ(Drawn("AIR1")->v[MPA::V_CONTROLS_WING_SWEEP_RATIO], 0.0f);
    r.onGround = true;
    r.altitude = 0.0;
    for (int i = 0; i < 12; ++i) // the landing reaches the drawn position after the render delay
    {
        Send(r);
        Advance(500);
        Frame();
    }
    EXPECT_TRUE(Drawn("AIR1")->onGround);
    EXPECT_EQ(Drawn("AIR1")->v[MPA::V_MISC_TOUCH_DOWN], 0.0f);
}

TEST_F(MultiplayerAircraftTest, TheParameterWordSwitchesTheLightsAndSetsThrustAndReverser)
{
    Spawn(At(3000.0));
    ASSERT_TRUE(WaitForInstances(Drawn()));
    const std::vector<std::pair<int, std::string>> lights = {{1, "landing"}, {2, "nav"},   {3, "strobe"},
                                                             {4, "beacon"},  {5, "taxi"}};
    for (const auto &[bit, name] : lights)
    {
        TakeWord("BAW42", 1U << bit);
        for (const auto &[other, otherName] : lights)
            EXPECT_EQ(HostValue("mpa/controls/" + otherName + "_lites_on"), other == bit ? 1.0f : 0.0f)
                << "bit " << bit << ": " << otherName;
    }

    struct Row
    {
        uint32_t word;
        float thrust;
    };
    const uint32_t engines = 0x3U << 6;
    const std::vector<Row> rows = {
        {0, 0.0f},                      // no engine running
        {7U << 16, 0.0f},               // thrust without engines
        {engines, 0.1f},                // idle: at least 0.1
        {engines | 3U << 16, 3.0f / 7.0f},
        {engines | 7U << 16, 1.0f},
    };
    for (const Row &row : rows)
    {
        TakeWord("BAW42", row.word);
        EXPECT_FLOAT_EQ(HostValue("mpa/controls/thrust_ratio"), row.thrust) << row.word;
        EXPECT_EQ(HostValue("mpa/controls/thrust_revers"), 0.0f);
    }
    EXPECT_EQ(HostValue("mpa/engines/engine_rotation_speed_rpm"), 300.0f);
    EXPECT_FLOAT_EQ(HostValue("mpa/engines/prop_rotation_speed_rad_sec"), 31.415928f);
    EXPECT_EQ(HostValue("mpa/engines/thrust_reverser_deploy_ratio"), 0.0f);

    // Reverser with engines running: reversal and negative thrust over 2 s.
    TakeWord("BAW42", engines | 1U << 19);
    Advance(1000);
    Frame();
    EXPECT_NEAR(HostValue("mpa/controls/thrust_revers"), 0.5f, 0.01f);
    EXPECT_NEAR(HostValue("mpa/controls/thrust_ratio"), -0.5f, 0.01f);
    Advance(1000);
    Frame();
    EXPECT_EQ(HostValue("mpa/controls/thrust_revers"), 1.0f);
    EXPECT_EQ(HostValue("mpa/controls/thrust_ratio"), -1.0f);
    // Engines off: no thrust, the reversal stays as it was.
    TakeWord("BAW42", 1U << 19);
    EXPECT_EQ(HostValue("mpa/controls/thrust_ratio"), 0.0f);
    EXPECT_EQ(HostValue("mpa/controls/thrust_revers"), 1.0f);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MultiplayerAircraftTest, GearFlapsSlatsAndSpeedBrakeMoveOverTheirFullTimes)
{
    Spawn(At(3000.0));
    const XPlaneTraffic::DrawnPtr drawn = Drawn();
    ASSERT_TRUE(WaitForInstances(drawn));
    EXPECT_EQ(HostValue("mpa/controls/gear_ratio"), 0.0f);

    // Gear down, full flaps (full slats), full speed brake at once.
    const int64_t start = TakeWord("BAW42", 1U | 7U << 10 | 7U << 13);
    EXPECT_EQ(drawn->Gear().startTime(), TimerAt(start));
    EXPECT_EQ(drawn->Flaps().startTime(), TimerAt(start));
    struct Row
    {
        int64_t ms;
        float gear, flaps, slats, speedBrake;
    };
    const std::vector<Row> rows = {
        {250, 0.025f, 0.05f, 0.05f, 0.5f},
        {500, 0.05f, 0.1f, 0.1f, 1.0f},
        {2500, 0.25f, 0.5f, 0.5f, 1.0f},
        {5000, 0.5f, 1.0f, 1.0f, 1.0f},
        {10000, 1.0f, 1.0f, 1.0f, 1.0f},
    };
    for (const Row &row : rows)
    {
        Advance(start + row.ms - clock.Ms());
        Frame();
        EXPECT_NEAR(HostValue("mpa/controls/gear_ratio"), row.gear, 1e-4) << row.ms;
        EXPECT_NEAR(HostValue("mpa/controls/flap_ratio"), row.flaps, 1e-4) << row.ms;
        EXPECT_NEAR(HostValue("mpa/controls/slat_ratio"), row.slats, 1e-4) << row.ms;
        EXPECT_NEAR(HostValue("mpa/controls/spoiler_ratio"), row.speedBrake, 1e-4) << row.ms;
        EXPECT_NEAR(HostValue("mpa/controls/speed_brake_ratio"), row.speedBrake, 1e-4) << row.ms;
    }

    // Flaps 2: half slats; speed brake in: spoilers 1 to 0 in half a second; gear up again.
    const int64_t second = TakeWord("BAW42", 1U | 2U << 10);
    Advance(second + 250 - clock.Ms());
    Frame();
    EXPECT_NEAR(HostValue("mpa/controls/spoiler_ratio"), 0.5f, 1e-4);
    Advance(second + 5000 - clock.Ms());
    Frame();
    EXPECT_NEAR(HostValue("mpa/controls/flap_ratio"), 2.0f / 7.0f, 1e-4);
    EXPECT_NEAR(HostValue("mpa/controls/slat_ratio"), 0.5f, 1e-4);
    EXPECT_EQ(HostValue("mpa/controls/spoiler_ratio"), 0.0f);
    EXPECT_EQ(HostValue("mpa/controls/gear_ratio"), 1.0f);

    // Gear up, and down again once that word falls due (about 4.9 s later): back from where it is.
    const int64_t up = TakeWord("BAW42", 0);
    EXPECT_EQ(drawn->Gear().endTime() - drawn->Gear().startTime(), 10000.0);
    const int64_t down = TakeWord("BAW42", 1);
    const double from = 1.0 - static_cast<double>(down - up) / 10000.0;
    EXPECT_NEAR(from, 0.51, 0.01);
    EXPECT_EQ(drawn->Gear().startTime(), TimerAt(down));
    EXPECT_NEAR(drawn->Gear().endTime() - TimerAt(down), (1.0 - from) * 10000.0, 1e-6);
    Advance(down + 2000 - clock.Ms());
    Frame();
    EXPECT_NEAR(HostValue("mpa/controls/gear_ratio"), from + 0.2, 1e-4);
    EXPECT_TRUE(host.Errors().empty());
}
} // namespace
} // namespace xpltraffic
