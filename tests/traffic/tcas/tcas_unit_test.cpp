/*
 * Checks the flat and spherical geometry helpers of the track type against values worked out by
 * hand, then the public calls of the unit on its own: empty state, ageing, the track cap, bad
 * input and use from several threads. A unit takes its time from the Clock function given to its
 * constructor, so a test moves time by calling Set before it feeds that second's positions. Own
 * positions go in through update_position and intruders through update_track, which returns the
 * intruder's level. Rates need two reports, so tests that look at levels or vertical speeds run
 * for at least two seconds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "TcasScenario.h"

using namespace tcas_test;
using TCAS2::tcas_unit;
using Track = TCAS2::TCAS2_priv::tcas_track;

struct BearingCase
{
    double lat1, lon1, lat2, lon2;
    double bearing;
};

class Headingto : public ::testing::TestWithParam<BearingCase>
{
};

TEST_P(Headingto, IsTheInitialBearing)
{
    const BearingCase &c = GetParam();
    // The difference is a plain one, not taken modulo 360: a result just under 360 for a due-north
    // case would fail against the expected 0.
    EXPECT_NEAR(Track::headingto(c.lat1, c.lon1, c.lat2, c.lon2), c.bearing, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Table, Headingto,
                         ::testing::Values(BearingCase{0, 0, 1, 0, 0}, BearingCase{0, 0, 0, 1, 90},
                                           BearingCase{0, 0, -1, 0, 180}, BearingCase{0, 0, 0, -1, 270},
                                           BearingCase{0, 179.9, 0, -179.9, 90},  // east across 180
                                           BearingCase{0, -179.9, 0, 179.9, 270}, // west across 180
                                           BearingCase{50, 8, 50.1, 8, 0}));

TEST(TcasGeometry, CoincidentPointsHaveNoBearing)
{
    // The result is NaN, which compares false with everything, so a caller has to test for it
    // explicitly.
    EXPECT_TRUE(std::isnan(Track::headingto(50, 8, 50, 8)));
}

TEST(TcasGeometry, FlatDistanceTakesTheShortWayAroundTheGlobe)
{
    // One degree of latitude counts as 60 nm. Across the 180 meridian, 179.95 to -179.95 is 0.1
    // degree, so 6 nm and not 359.9 degrees' worth.
    EXPECT_NEAR(Track::calc_distance(0, 10, 1, 10), 60.0, 1e-9);
    EXPECT_NEAR(Track::calc_distance(0, 179.95, 0, -179.95), 6.0, 1e-9);
    EXPECT_NEAR(Track::calc_distance(60, 10, 60, 11), 30.0, 1e-9); // cos 60 = 0.5
}

TEST(TcasGeometry, PosnextMovesAlongTheHeadingAndWrapsTheLongitude)
{
    // 60 nm along the equator is one degree of longitude. A heading of 450 is 90 after one turn is
    // taken off, and 179.5 + 1 = 180.5 comes back as -179.5.
    auto p = Track::posnext(0, 0, 90, 60);
    EXPECT_NEAR(p.latitude, 0, 1e-9);
    EXPECT_NEAR(p.longitude, 1, 1e-9);
    p = Track::posnext(0, 0, 450, 60); // heading brought into range
    EXPECT_NEAR(p.longitude, 1, 1e-9);
    p = Track::posnext(0, 179.5, 90, 60);
    EXPECT_NEAR(p.longitude, -179.5, 1e-9);
    p = Track::posnext(10, 0, 180, 30);
    EXPECT_NEAR(p.latitude, 9.5, 1e-9);
}

TEST(TcasUnit, WithoutTracks)
{
    Clock clock;
    tcas_unit unit(clock.Function());
    // Level 1 is the lowest level, also reported when there is nothing to classify.
    EXPECT_EQ(unit.max_tcas_level(), 1);
    EXPECT_EQ(unit.aural(), 0);
    EXPECT_EQ(unit.resolution(), 0);
    EXPECT_EQ(unit.resolution_code(), "");
    EXPECT_TRUE(unit.ra_callsigns().empty());
    EXPECT_EQ(unit.get_vspeed("NOBODY"), 0);
    unit.update_resolution("NOBODY", "C"); // unknown sender: nothing
    EXPECT_EQ(unit.aural(), 0);
}

TEST(TcasUnit, ResolutionSense)
{
    // Only codes from 1 to 4 in size carry a sense, that of their sign; the cases sit at both ends
    // of that range and just beyond it.
    const std::vector<std::pair<int, int>> cases = {{-5, 0}, {-4, -1}, {-1, -1}, {0, 0},
                                                    {1, 1},  {4, 1},   {5, 0},   {50, 0}};
    for (const auto &[code, sense] : cases)
        EXPECT_EQ(tcas_unit::resolution_sense(code), sense) << code;
}

TEST(TcasUnit, ReportsVerticalSpeedAndListsAdvisoriesInCallsignOrder)
{
    // Two intruders alongside, climbing at 2400 fpm towards the own altitude: both at level 4.
    std::vector<Intruder> intruders;
    // Inserted out of alphabetical order, so that the sorted list expected below cannot come from
    // insertion order.
    for (const char *callsign : {"ZED9", "ABC1", "MMM5"})
    {
        Motion m;
        m.northKt = 240;
        m.eastNm = std::string(callsign) == "MMM5" ? 9.0 : 0.3; // MMM5 is far away
        m.altitudeFt = 4600;
        // 40 ft a second: at t = 1 the intruder is 360 ft below, giving a vertical tau of 360 x 60
        // / 2400 = 9, within the RA tau of 25. At 0.3 nm it is inside the RA DMOD of 0.55, so the
        // range tau is 0.
        m.verticalFpm = 2400;
        intruders.push_back({callsign, m, 1, 0});
    }
    Motion own;
    own.northKt = 240;
    own.altitudeFt = 5000;
    Clock clock;
    tcas_unit unit(clock.Function());
    Observed seen;
    for (int t = 0; t <= 1; ++t)
    {
        clock.Set(t);
        RunSecond(unit, seen, Origin{}, "OWN1", own, intruders, t);
    }
    EXPECT_EQ(unit.get_vspeed("ZED9"), 2400);
    EXPECT_EQ(unit.ra_callsigns(), (std::vector<std::string>{"ABC1", "ZED9"}));
    EXPECT_EQ(unit.max_tcas_level(), 4);
}

TEST(TcasUnit, StaleTracksAreRemoved)
{
    Clock clock;
    tcas_unit unit(clock.Function());
    Motion own;
    own.northKt = 240;
    own.altitudeFt = 5000;
    Motion quiet;
    quiet.northNm = 3;
    clock.Set(0);
    unit.update_position("OWN1", Origin{}.Latitude(own, 0), Origin{}.Longitude(own, 0), 5000);
    // The only report of this track; from here on just the own positions arrive, and they alone
    // must trigger the clean-up.
    unit.update_track("QUIET", Origin{}.Latitude(quiet, 0), Origin{}.Longitude(quiet, 0), 5000);
    for (int t = 1; t <= 30; ++t)
    {
        clock.Set(t);
        unit.update_position("OWN1", Origin{}.Latitude(own, t), Origin{}.Longitude(own, t), 5000);
        if (t == 9)
        {
            EXPECT_EQ(unit.track_count(), 1U);
        }
    }
    EXPECT_EQ(unit.track_count(), 0U);
}

TEST(TcasUnit, TracksAgeOutEvenWithoutOwnPositions)
{
    Clock clock;
    tcas_unit unit(clock.Function());
    clock.Set(0);
    for (int i = 0; i < 100; ++i)
        unit.update_track("OLD" + std::to_string(i), 1.0, 1.0, 3000);
    EXPECT_EQ(unit.track_count(), 100U);
    clock.Set(25);
    // No own position was ever given, so this call itself has to clear out the 100 tracks that are
    // 25 s old.
    unit.update_track("NEW", 1.0, 1.0, 3000);
    EXPECT_EQ(unit.track_count(), 1U);
}

TEST(TcasUnit, TrackCountIsCapped)
{
    Clock clock;
    tcas_unit unit(clock.Function());
    ::testing::internal::CaptureStderr();
    // The clock never moves, so no track ages out and only the cap can hold the count down. The
    // ten calls beyond it still return level 1.
    for (size_t i = 0; i < tcas_unit::kMaxTracks + 10; ++i)
        EXPECT_EQ(unit.update_track("C" + std::to_string(i), 1.0, 1.0, 3000), 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(unit.track_count(), tcas_unit::kMaxTracks);
    EXPECT_NE(log.find("too many intruders"), std::string::npos);
}

TEST(TcasUnit, NotANumberPositionsAreIgnored)
{
    Clock clock;
    clock.Set(1000); // a fresh window for the warning limiter
    tcas_unit unit(clock.Function());
    ::testing::internal::CaptureStderr();
    unit.update_position("OWN1", std::nan(""), 10.0, 5000);
    EXPECT_EQ(unit.update_track("BAD", std::nan(""), 10.0, 5000), 1);
    // Infinity is refused as NaN is: level 1 comes back and no track is stored.
    EXPECT_EQ(unit.update_track("BAD", 0.0, INFINITY, 5000), 1);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(unit.track_count(), 0U);
    // -1 means that no own position has been accepted yet.
    EXPECT_EQ(unit.sensitivity_level(), -1);
    EXPECT_NE(log.find("not a number"), std::string::npos);
}

TEST(TcasUnit, ExtremeInputsStayDefined)
{
    // Values far outside what aircraft do must not overflow the integer fields.
    Clock clock;
    tcas_unit unit(clock.Function());
    for (int t = 0; t < 6; ++t)
    {
        clock.Set(t);
        // The altitude swings over the whole int32 range each second, and the intruder is at the
        // opposite end: both differences are 4294967295, too large for 32 bits.
        int32_t alt = (t % 2) ? INT32_MAX : INT32_MIN;
        unit.update_position("OWN1", t * 1e6, -t * 1e7, alt);
        int32_t other = (t % 2) ? INT32_MIN : INT32_MAX;
        unit.update_track("WILD", 1e300 * (t % 2 ? 1 : -1), 1e-300 * t, other);
        unit.get_vspeed("WILD");
        unit.aural();
    }
    int32_t lo = 0, hi = 0;
    unit.find_vs(lo, hi);
    EXPECT_LE(lo, hi);
    EXPECT_GE(unit.max_tcas_level(), 1);
}

TEST(TcasUnit, ThreeThreadsShareTheUnit)
{
    // The UI data thread, the traffic worker and the network thread at once (run it under the
    // thread sanitizer to see the guarding work).
    Clock clock;
    tcas_unit unit(clock.Function());
    Motion own;
    own.northKt = 240;
    own.altitudeFt = 5000;
    std::vector<Intruder> intruders;
    for (int i = 0; i < 20; ++i)
    {
        Motion m;
        // Closing at 480 kt, T0 passes after 3 / 480 h = 22.5 s and T19, from 4.9 nm, after about
        // 37 s, so the 60 s cover approach, passing and departure.
        m.northNm = 3 + i * 0.1;
        m.eastNm = 0.05 * i;
        m.northKt = -240;
        m.altitudeFt = 5000 + 50 * i;
        intruders.push_back({"T" + std::to_string(i), m, 1, 0});
    }
    constexpr int kSeconds = 60;
    std::atomic<int> second{0};
    std::atomic<bool> done{false};

    std::thread network([&] {
        const char *texts[] = {"C", "D", "M", ""};
        int n = 0;
        while (!done)
        {
            // The 20 must match the number of intruders above. As 4 divides 20, a callsign gets
            // the same text each round: T0 "C", T3 the empty one.
            unit.update_resolution("T" + std::to_string(n % 20), texts[n % 4]);
            ++n;
            std::this_thread::yield();
        }
    });
    std::thread ui([&] {
        while (!done)
        {
            int t = second.load();
            unit.update_position("OWN1", Origin{}.Latitude(own, t), Origin{}.Longitude(own, t), own.Altitude(t));
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < kSeconds; ++t)
    {
        second = t;
        clock.Set(t);
        for (const Intruder &in : intruders)
        {
            int level = unit.update_track(in.callsign, Origin{}.Latitude(in.motion, t),
                                          Origin{}.Longitude(in.motion, t), in.motion.Altitude(t));
            // How the threads interleave varies from run to run, so only the range of the level
            // can be checked. These are EXPECTs because an ASSERT would return with the threads
            // unjoined, which ends the program.
            EXPECT_GE(level, 1);
            EXPECT_LE(level, 4);
            unit.get_vspeed(in.callsign);
            unit.aural();
            if (level == 4)
                unit.resolution_code();
        }
    }
    // Both loops run until this is set, so it must come before the joins.
    done = true;
    network.join();
    ui.join();
    // Every intruder was reported each second, so none has aged out.
    EXPECT_EQ(unit.track_count(), intruders.size());
}
