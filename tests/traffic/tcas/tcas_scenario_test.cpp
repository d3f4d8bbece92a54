#include <gtest/gtest.h>

#include "TcasScenario.h"

using namespace tcas_test;
using TCAS2::RA_code;

namespace
{
// Own aircraft at 240 kt, intruder head-on at 240 kt starting 6.1 nm ahead, same altitude, reports
// every 5 s; closest approach (0.1 nm) at t = 45. Expressed along any axis by the two unit
// vectors.
struct HeadOn
{
    const char *name;
    Origin origin;
    double alongNorth; // 1 for a north-south encounter
    double alongEast;  // 1 for an east-west encounter
};

Motion Along(const HeadOn &h, double startNm, double speedKt, double altitude)
{
    Motion m;
    m.northNm = startNm * h.alongNorth;
    m.eastNm = startNm * h.alongEast;
    m.northKt = speedKt * h.alongNorth;
    m.eastKt = speedKt * h.alongEast;
    m.altitudeFt = altitude;
    return m;
}

std::vector<Intruder> HeadOnIntruder(const HeadOn &h, double altitude, const std::string &callsign = "INTR")
{
    return {{callsign, Along(h, 6.1, -240, altitude), 5, 0}};
}

const HeadOn kNorthSouth{"north-south", {0.0, 10.0}, 1, 0};
const HeadOn kAcrossAntimeridian{"east-west across 180", {0.0, 179.99}, 0, 1};

class CloseAndLevel : public ::testing::TestWithParam<HeadOn>
{
};

TEST_P(CloseAndLevel, TrafficThenResolutionThenClearOfConflict)
{
    const HeadOn &h = GetParam();
    Observed seen = RunScenario(h.origin, Along(h, 0, 240, 5000), HeadOnIntruder(h, 5000), 60);

    // Levels by report: proximate, traffic advisory at tau 36 s (TA tau 40), resolution advisory at
    // tau 21 s (RA tau 25), held through the closest approach, then back down.
    const std::vector<std::pair<int, int>> levels = {{0, 1},  {5, 2},  {10, 3}, {15, 3}, {20, 3},
                                                     {25, 4}, {30, 4}, {35, 4}, {40, 4}, {45, 4},
                                                     {50, 3}, {55, 2}, {60, 2}};
    for (const auto &[t, level] : levels)
        EXPECT_EQ(seen.level.at({t, "INTR"}), level) << h.name << " t=" << t;

    // traffic; descend (tie between the free bands goes down), repeated; increase descent;
    // climb now at the closest point (the threat band covers every descent); monitor vertical
    // speed; clear of conflict.
    const std::vector<std::pair<int, int>> aurals = {{10, 1},  {25, 5}, {30, 5},  {35, 11},
                                                     {40, 11}, {45, 8}, {50, 13}, {55, 3}};
    EXPECT_EQ(seen.aurals, aurals) << h.name;

    const std::vector<std::pair<int, RA_code>> codes = {{24, 0},  {25, -1}, {34, -1}, {35, -2},
                                                        {44, -2}, {45, 1},  {54, 1},  {55, 0}};
    for (const auto &[t, code] : codes)
        EXPECT_EQ(seen.raCode.at(t), code) << h.name << " t=" << t;

    const std::vector<std::pair<int, std::string>> sent = {{25, "D"}, {30, "D"}, {35, "D"}, {40, "D"}, {45, "C"}};
    EXPECT_EQ(seen.sent, sent) << h.name;
}

INSTANTIATE_TEST_SUITE_P(Encounters, CloseAndLevel, ::testing::Values(kNorthSouth, kAcrossAntimeridian),
                         [](const ::testing::TestParamInfo<HeadOn> &info) {
                             return info.index == 0 ? std::string("NorthSouth") : std::string("AcrossAntimeridian");
                         });

TEST(TcasScenario, TrafficAdvisoryAloneAnnouncesTrafficOnce)
{
    // 600 ft above: inside the TA band (850 ft), outside the RA band (350 ft); reports every second.
    std::vector<Intruder> intruder = {{"INTR", Along(kNorthSouth, 6.1, -240, 5600), 1, 0}};
    Observed seen = RunScenario(kNorthSouth.origin, Along(kNorthSouth, 0, 240, 5000), intruder, 70);
    for (int t = 1; t <= 70; ++t)
    {
        int expected = (t >= 41 && t <= 51) ? 3 : 2; // within 0.75 nm from t = 41 to 51
        EXPECT_EQ(seen.level.at({t, "INTR"}), expected) << "t=" << t;
    }
    EXPECT_EQ(seen.aurals, (std::vector<std::pair<int, int>>{{41, 1}})); // no clear of conflict
    EXPECT_TRUE(seen.sent.empty());
}

struct SensitivityCase
{
    int altitude;
    int level;
};

class SensitivityLevels : public ::testing::TestWithParam<SensitivityCase>
{
};

TEST_P(SensitivityLevels, FollowTheOwnAltitude)
{
    Observed seen = RunScenario(kNorthSouth.origin, Along(kNorthSouth, 0, 240, GetParam().altitude), {}, 2);
    EXPECT_EQ(seen.sensitivity.at(0), -1); // the first report gives no speed
    EXPECT_EQ(seen.sensitivity.at(2), GetParam().level) << GetParam().altitude;
}

INSTANTIATE_TEST_SUITE_P(Boundaries, SensitivityLevels,
                         ::testing::Values(SensitivityCase{512, 0}, SensitivityCase{513, 1},
                                           SensitivityCase{1256, 1}, SensitivityCase{1257, 2},
                                           SensitivityCase{2560, 2}, SensitivityCase{2561, 3},
                                           SensitivityCase{10000, 3}, SensitivityCase{10001, 4},
                                           SensitivityCase{20000, 4}, SensitivityCase{20001, 5},
                                           SensitivityCase{42000, 5}, SensitivityCase{42001, 6}));

TEST(TcasScenario, LevelZeroGivesTrafficAdvisoriesOnly)
{
    const std::vector<std::pair<int, int>> cases = {{512, 3}, {513, 4}};
    for (const auto &[altitude, maxLevel] : cases)
    {
        Observed seen = RunScenario(kNorthSouth.origin, Along(kNorthSouth, 0, 240, altitude),
                            HeadOnIntruder(kNorthSouth, altitude), 60);
        EXPECT_EQ(seen.MaxLevel(), maxLevel) << altitude;
    }
}

struct HysteresisCase
{
    const char *name;
    int from;
    int to;
    bool withIntruder;
    int levelBefore;
    int levelAfter;
};

class SensitivityHysteresis : public ::testing::TestWithParam<HysteresisCase>
{
};

TEST_P(SensitivityHysteresis, LowerLevelWaitsForTheAdvisoryToEnd)
{
    const HysteresisCase &c = GetParam();
    Motion own = Along(kNorthSouth, 0, 240, c.from);
    own.altitudeFrom = {{27, c.to}};
    std::vector<Intruder> intruders;
    if (c.withIntruder)
        intruders = HeadOnIntruder(kNorthSouth, c.from); // advisory from t = 20 (level 4) or 25 (3)
    Observed seen = RunScenario(kNorthSouth.origin, own, intruders, 90);
    EXPECT_EQ(seen.sensitivity.at(26), c.levelBefore) << c.name;
    EXPECT_EQ(seen.sensitivity.at(27), c.levelAfter) << c.name;
    if (c.withIntruder)
    {
        EXPECT_NE(seen.raCode.at(27), 0) << c.name;
    }
    // Long after the encounter the level follows the altitude again.
    EXPECT_EQ(seen.raCode.at(90), 0) << c.name;
    EXPECT_EQ(seen.sensitivity.at(90), c.to > 10000 ? 4 : 3) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SensitivityHysteresis,
    ::testing::Values(HysteresisCase{"descending during an advisory", 10100, 9900, true, 4, 4},
                      HysteresisCase{"descending without advisory", 10100, 9900, false, 4, 3},
                      HysteresisCase{"climbing during an advisory", 9900, 10100, true, 3, 4},
                      HysteresisCase{"climbing without advisory", 9900, 10100, false, 3, 4}));

struct LowSpeedCase
{
    double ownKt;
    int sensitivity;
    int maxLevel;
};

class OwnLowSpeed : public ::testing::TestWithParam<LowSpeedCase>
{
};

TEST_P(OwnLowSpeed, SlowOwnAircraftReportsEveryIntruderAsOtherTraffic)
{
    const LowSpeedCase &c = GetParam();
    Observed seen = RunScenario(kNorthSouth.origin, Along(kNorthSouth, 0, c.ownKt, 5000), HeadOnIntruder(kNorthSouth, 5000),
                        100);
    EXPECT_EQ(seen.sensitivity.at(10), c.sensitivity) << c.ownKt;
    EXPECT_EQ(seen.MaxLevel(), c.maxLevel) << c.ownKt;
    if (c.maxLevel == 1)
    {
        EXPECT_TRUE(seen.aurals.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OwnLowSpeed,
                         ::testing::Values(LowSpeedCase{15, -1, 1}, // standing still: no level
                                           LowSpeedCase{25, 3, 1},  // below 26 kt
                                           LowSpeedCase{26, 3, 4}));

struct RangeCase
{
    double rangeAtFiveSeconds;
    int level;
};

class RangeLimit : public ::testing::TestWithParam<RangeCase>
{
};

TEST_P(RangeLimit, IntrudersBeyond14NmAreOtherTraffic)
{
    // 900 kt each way, head-on, same altitude, reports every second.
    const RangeCase &c = GetParam();
    std::vector<Intruder> intruder = {{"FAST", Along(kNorthSouth, c.rangeAtFiveSeconds + 2.5, -900, 5000), 1, 0}};
    Observed seen = RunScenario(kNorthSouth.origin, Along(kNorthSouth, 0, 900, 5000), intruder, 5);
    EXPECT_EQ(seen.level.at({5, "FAST"}), c.level) << c.rangeAtFiveSeconds;
}

INSTANTIATE_TEST_SUITE_P(Table, RangeLimit,
                         ::testing::Values(RangeCase{14.5, 1}, // tau 29 s would be a traffic advisory
                                           RangeCase{13.9, 3}));

struct ClimbCase
{
    double verticalFpm;
    std::vector<int> levels; // at t = 1, 2, 3, 4
};

class HighVerticalSpeed : public ::testing::TestWithParam<ClimbCase>
{
};

TEST_P(HighVerticalSpeed, IsClassifiedOnlyAfterThreeSeconds)
{
    // Flying alongside 0.3 nm to the right, climbing towards the own altitude.
    const ClimbCase &c = GetParam();
    Motion intruder = Along(kNorthSouth, 0, 240, 4600);
    intruder.eastNm = 0.3;
    intruder.verticalFpm = c.verticalFpm;
    Observed seen = RunScenario(kNorthSouth.origin, Along(kNorthSouth, 0, 240, 5000), {{"CLMB", intruder, 1, 0}}, 4);
    for (int t = 1; t <= 4; ++t)
        EXPECT_EQ(seen.level.at({t, "CLMB"}), c.levels[t - 1]) << c.verticalFpm << " t=" << t;
}

INSTANTIATE_TEST_SUITE_P(Table, HighVerticalSpeed,
                         ::testing::Values(ClimbCase{3000, {1, 1, 1, 4}}, ClimbCase{2400, {4, 4, 4, 4}}));

struct TieCase
{
    const char *southbound; // starts north
    const char *northbound; // starts south
    bool northboundKeeps;
};

class CoordinationTieBreak : public ::testing::TestWithParam<TieCase>
{
};

TEST_P(CoordinationTieBreak, TheLaterCallsignReversesTheOtherKeeps)
{
    const TieCase &c = GetParam();
    // Two aircraft, each with its own unit, head-on at the same altitude: both choose to descend
    // at t = 25 and tell each other.
    Station north, south;
    south.callsign = c.northbound;
    south.motion = Along(kNorthSouth, 0, 240, 5000);
    north.callsign = c.southbound;
    north.motion = Along(kNorthSouth, 6.1, -240, 5000);

    for (int t = 0; t <= 40; ++t)
    {
        south.clock.Set(t);
        north.clock.Set(t);
        auto fromSouth = RunSecond(south.unit, south.seen, kNorthSouth.origin, south.callsign, south.motion,
                                   {{north.callsign, north.motion, 5, 0}}, t);
        auto fromNorth = RunSecond(north.unit, north.seen, kNorthSouth.origin, north.callsign, north.motion,
                                   {{south.callsign, south.motion, 5, 0}}, t);
        for (const auto &message : fromSouth)
            north.unit.update_resolution(south.callsign, message.second);
        for (const auto &message : fromNorth)
            south.unit.update_resolution(north.callsign, message.second);
    }

    Station &keeper = c.northboundKeeps ? south : north;
    Station &yielder = c.northboundKeeps ? north : south;
    for (Station *s : {&keeper, &yielder})
    {
        EXPECT_EQ(s->seen.raCode.at(25), -1) << s->callsign;
        EXPECT_EQ(s->seen.sent.front(), (std::pair<int, std::string>{25, "D"})) << s->callsign;
    }
    // The keeper goes on descending (and increases it at its next decision, with the other's climb
    // blocked); the yielder reverses to climb at its next report and then increases the climb.
    const std::vector<std::pair<int, int>> keeperAurals = {{25, 5}, {30, 5}, {35, 11}, {40, 11}};
    const std::vector<std::pair<int, int>> yielderAurals = {{25, 5}, {30, 8}, {35, 8}, {40, 10}};
    std::vector<std::pair<int, int>> keeperFrom25(keeper.seen.aurals.begin() + 1, keeper.seen.aurals.end());
    std::vector<std::pair<int, int>> yielderFrom25(yielder.seen.aurals.begin() + 1, yielder.seen.aurals.end());
    EXPECT_EQ(keeper.seen.aurals.front(), (std::pair<int, int>{10, 1}));
    EXPECT_EQ(keeperFrom25, keeperAurals) << keeper.callsign;
    EXPECT_EQ(yielderFrom25, yielderAurals) << yielder.callsign;
    EXPECT_EQ(keeper.seen.raCode.at(30), -1);
    EXPECT_EQ(yielder.seen.raCode.at(30), 1);
    EXPECT_EQ(keeper.seen.raCode.at(40), -2);
    EXPECT_EQ(yielder.seen.raCode.at(40), 2);
}

INSTANTIATE_TEST_SUITE_P(Table, CoordinationTieBreak,
                         ::testing::Values(TieCase{"BBB2", "AAA1", true},   // AAA1 sorts first: keeps
                                           TieCase{"BBB2", "CCC3", false},  // BBB2 sorts first: keeps
                                           TieCase{"AB", "ABC", false})); // a shorter equal prefix first
} // namespace
