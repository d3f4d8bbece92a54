/*
 * Pins down the bit layout of the packed aircraft state word from both sides. Small builders fill
 * a PlaneParamsSource, and the table test compares the whole packed word, so a stray bit in
 * another group fails the case too. The last test reads a known word back through PlaneParamsBits.
 * Both directions share 0xCECD7, which ties packer and readers to one layout.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlaneParams.h"

namespace
{
struct PackCase
{
    const char *name;
    PlaneParamsSource source;
    PlaneParams expected;
};

// The table expects nothing outside the flap bits here, so the other defaults of PlaneParamsSource
// must pack to 0.
PlaneParamsSource Flaps(float ratio)
{
    PlaneParamsSource s;
    s.flapRatio = ratio;
    return s;
}

PlaneParamsSource Brake(float request)
{
    PlaneParamsSource s;
    s.speedBrakeRequest = request;
    return s;
}

// Lists shorter than eight leave the remaining elements zero, so {0, 1} means that only the second
// engine runs.
PlaneParamsSource Engines(int count, std::array<int, 8> running, std::array<float, 8> throttle)
{
    PlaneParamsSource s;
    s.engineCount = count;
    s.engineRunning = running;
    s.engineThrottle = throttle;
    return s;
}

PlaneParamsSource Airliner()
{
    PlaneParamsSource s;
    s.gearHandleStatus = 1;
    s.landingLightsOn = 1;
    s.navLightsOn = 1;
    s.strobeLightsOn = 0;
    s.beaconLightsOn = 1;
    s.taxiLightOn = 0;
    s.engineCount = 2;
    s.engineRunning = {1, 1};
    s.engineThrottle = {0.8F, 0.6F};
    s.engine1PropMode = 3;
    s.flapRatio = 0.5F;
    s.speedBrakeRequest = 1.0F;
    return s;
}

// Tells a test of bit 0 from a test for nonzero, which would also set the gear and taxi light
// bits.
PlaneParamsSource LightSwitchesWithHighBits()
{
    PlaneParamsSource s;
    s.gearHandleStatus = 2;   // bit 0 clear: gear up
    s.landingLightsOn = 3;    // bit 0 set
    s.taxiLightOn = 0x10;     // bit 0 clear
    return s;
}

class PackPlaneParamsTable : public ::testing::TestWithParam<PackCase>
{
};

TEST_P(PackPlaneParamsTable, PacksTheWord)
{
    EXPECT_EQ(PackPlaneParams(GetParam().source), GetParam().expected) << GetParam().name;
}

// Ratios are scaled by 7 and truncated: flaps 0.99 give 6.93, hence 6. Thrust averages the
// throttles of engineCount engines, so four of eight at full give 0.5, then 3.5, hence 3. Cases
// are named by index because GoogleTest does not accept spaces in test names.
INSTANTIATE_TEST_SUITE_P(
    Table, PackPlaneParamsTable,
    ::testing::Values(
        PackCase{"flaps 1.0", Flaps(1.0F), 7U << 10},
        PackCase{"flaps 0.99", Flaps(0.99F), 6U << 10},
        PackCase{"flaps above 1 stay in their group", Flaps(1.2F), 7U << 10},
        PackCase{"flaps not a number", Flaps(std::nanf("")), 0U},
        PackCase{"armed speed brake", Brake(-0.5F), 0U},
        PackCase{"half speed brake", Brake(0.5F), 3U << 13},
        PackCase{"no engine", Engines(0, {1, 1, 1, 1}, {1, 1, 1, 1}), 0U},
        PackCase{"two engines", Engines(2, {1, 1, 1, 1}, {1, 1, 0, 0}), (1U << 6) | (1U << 7) | (7U << 16)},
        PackCase{"one of two running", Engines(2, {0, 1}, {0.5F, 0.5F}), (1U << 7) | (3U << 16)},
        PackCase{"eight engines, four bits", Engines(8, {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 0, 0, 0, 0}),
                 (0xFU << 6) | (3U << 16)},
        PackCase{"light switches use bit 0", LightSwitchesWithHighBits(), 1U << 1},
        // gear, landing, nav, beacon (0x17); engines 1-2 (0xC0); flaps 3 (0xC00); brake 7 (0xE000);
        // thrust mean 0.7 -> 4 (0x40000); reverser (0x80000)
        PackCase{"airliner on approach", Airliner(), 0xCECD7U}),
    [](const ::testing::TestParamInfo<PackCase> &info) { return "case" + std::to_string(info.index); });
} // namespace

TEST(PlaneParams, ReadingIgnoresBits20To31)
{
    const PlaneParams word = 0xCECD7U;
    const PlaneParams noisy = word | 0xFFF00000U;
    for (PlaneParams w : {word, noisy})
    {
        EXPECT_TRUE(PlaneParamsBits::GearDown(w));
        EXPECT_TRUE(PlaneParamsBits::LandingLights(w));
        EXPECT_TRUE(PlaneParamsBits::NavLights(w));
        EXPECT_FALSE(PlaneParamsBits::StrobeLights(w));
        EXPECT_TRUE(PlaneParamsBits::Beacon(w));
        EXPECT_FALSE(PlaneParamsBits::TaxiLight(w));
        EXPECT_TRUE(PlaneParamsBits::EngineRunning(w, 0));
        EXPECT_TRUE(PlaneParamsBits::EngineRunning(w, 1));
        EXPECT_FALSE(PlaneParamsBits::EngineRunning(w, 2));
        EXPECT_TRUE(PlaneParamsBits::AnyEngineRunning(w));
        EXPECT_EQ(PlaneParamsBits::Flaps(w), 3);
        EXPECT_EQ(PlaneParamsBits::SpeedBrake(w), 7);
        EXPECT_EQ(PlaneParamsBits::Thrust(w), 4);
        EXPECT_TRUE(PlaneParamsBits::Reverser(w));
    }
    EXPECT_FALSE(PlaneParamsBits::AnyEngineRunning(0xFFF00000U));
    // Only engines 0 to 3 have a bit. Index 4 would land on bit 10, the lowest flap bit, which is
    // set in this word, so reading without a range check would return true.
    EXPECT_FALSE(PlaneParamsBits::EngineRunning(word, 4));
}
