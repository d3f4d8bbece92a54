// Every threshold of the sensitivity table, per level, just inside and just outside; the proximate
// limits; the level below which a high vertical rate is forgotten; the bands of an intruder whose
// range tau is 0; and the advisories behind the aural codes 6, 7, 12, 14 and 15. Each expected
// value is worked out by hand from the rules, as the comments show.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "TcasScenario.h"

using namespace tcas_test;

namespace
{
// Own altitude per sensitivity level: well inside each altitude band.
constexpr int kOwnAltitude[7] = {300, 1000, 2000, 5000, 15000, 30000, 45000};

// Own aircraft northbound at 120 kt, level, along the meridian of the origin (latitude 0): its
// sensitivity level follows the altitude from t = 1 (t = 0 gives no speed yet).
Motion Own(int level)
{
    Motion m;
    m.northKt = 120;
    m.altitudeFt = kOwnAltitude[level];
    return m;
}

// Alongside: the same track and speed, offsetNm to the east, dAlt feet above. The range stays
// offsetNm (the flat distance at latitude 0.002 differs by 4e-10), so the closure is 0 and the range
// tau 9999 unless the range is within the RA DMOD (then 0).
Intruder Alongside(int level, double offsetNm, int dAlt)
{
    Motion m = Own(level);
    m.eastNm = offsetNm;
    m.altitudeFt = kOwnAltitude[level] + dAlt;
    return {"INTR", m, 1, 0};
}

// Head-on at the same altitude, 120 kt each way: the range shrinks by 1/15 nm a second and the
// closure is 240 kt from the second update (t = 2). The taus are computed at t = 1 (closure still 0:
// range tau 9999) and t = 3, when range tau = rint(3600 x range / 240) = rint(15 x range). Starting
// (tau + 3) / 15 nm away gives exactly that range tau at t = 3; the miss distance is about 0.
Intruder HeadOnWithTauAtThree(int level, int tau, int dAlt = 0)
{
    Motion m;
    m.northNm = (tau + 3) / 15.0;
    m.northKt = -120;
    m.altitudeFt = kOwnAltitude[level] + dAlt;
    return {"INTR", m, 1, 0};
}

struct Row
{
    const char *what;
    int level;
    Intruder intruder;
    int expected; // the intruder's level at t = 3
};

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    // DMOD and ZTHR of the traffic advisory, alongside. With dAlt 0 and the range beyond the RA
    // DMOD no tau is below 9999: level 3 exactly when TA DMOD >= range and TA ZTHR >= |dAlt|,
    // otherwise 2 (range < 6 and |dAlt| <= 1199) or 1.
    const double taDmod[7] = {0.30, 0.33, 0.48, 0.75, 1.00, 1.30, 1.30};
    const double raDmod[7] = {0.00, 0.20, 0.35, 0.55, 0.80, 1.10, 1.10};
    const int taZthr[7] = {850, 850, 850, 850, 850, 850, 1200};
    const int raZthr[7] = {0, 300, 300, 350, 400, 600, 700};
    const int taTau[7] = {20, 25, 30, 40, 45, 48, 48};
    const int raTau[7] = {0, 15, 20, 25, 30, 35, 35};
    for (int level = 0; level <= 6; ++level)
    {
        rows.push_back({"TA DMOD inside", level, Alongside(level, taDmod[level] - 0.005, 0), 3});
        rows.push_back({"TA DMOD outside", level, Alongside(level, taDmod[level] + 0.005, 0), 2});
        // At 0.1 nm (inside every TA DMOD, and every RA DMOD from level 1): |dAlt| above the RA
        // ZTHR and equal vertical speeds give tau 9999, so only TA DMOD and TA ZTHR can decide.
        rows.push_back({"TA ZTHR inside", level, Alongside(level, 0.1, taZthr[level]), 3});
        // One foot more: 851 ft is proximate (<= 1199), 1201 ft (level 6) is not.
        rows.push_back({"TA ZTHR outside", level, Alongside(level, 0.1, taZthr[level] + 1), level == 6 ? 1 : 2});
        // Head-on, dAlt 0 (within every RA ZTHR, so the vertical tau is 0 and tau = range tau); the
        // range at t = 3 (tau / 15 nm, 1.0 to 3.3 nm) is beyond every DMOD.
        rows.push_back({"TA tau inside", level, HeadOnWithTauAtThree(level, taTau[level]), 3});
        rows.push_back({"TA tau outside", level, HeadOnWithTauAtThree(level, taTau[level] + 1), 2});
        if (level == 0)
            continue; // no resolution advisories at level 0; its RA columns are below
        // RA DMOD alongside at dAlt 0: inside, range tau 0 and DMOD and ZTHR both hold: 4; outside,
        // tau 9999 and the range within the TA DMOD: 3.
        rows.push_back({"RA DMOD inside", level, Alongside(level, raDmod[level] - 0.005, 0), 4});
        rows.push_back({"RA DMOD outside", level, Alongside(level, raDmod[level] + 0.005, 0), 3});
        // RA ZTHR at 0.1 nm (within the RA DMOD): at the ZTHR, 4; a foot more, tau 9999 (equal
        // vertical speeds) and the TA conditions hold: 3.
        rows.push_back({"RA ZTHR inside", level, Alongside(level, 0.1, raZthr[level]), 4});
        rows.push_back({"RA ZTHR outside", level, Alongside(level, 0.1, raZthr[level] + 1), 3});
        // RA tau head-on: tau = RA tau gives 4; one more second gives 3 (every TA tau is larger).
        rows.push_back({"RA tau inside", level, HeadOnWithTauAtThree(level, raTau[level]), 4});
        rows.push_back({"RA tau outside", level, HeadOnWithTauAtThree(level, raTau[level] + 1), 3});
    }
    // Level 0, RA ZTHR 0: head-on with range tau 15 (within the TA tau of 20). At dAlt 0 the
    // vertical tau is 0 and tau = 15: 3. At dAlt 1 (above the RA ZTHR) with equal vertical speeds
    // both taus are 9999, and at 1.0 nm no DMOD holds: 2.
    rows.push_back({"RA ZTHR inside", 0, HeadOnWithTauAtThree(0, 15, 0), 3});
    rows.push_back({"RA ZTHR outside", 0, HeadOnWithTauAtThree(0, 15, 1), 2});
    // Proximate traffic: range < 6.0 and |dAlt| <= 1199 (level 3, beyond every TA DMOD).
    rows.push_back({"proximate altitude inside", 3, Alongside(3, 3.0, 1199), 2});
    rows.push_back({"proximate altitude outside", 3, Alongside(3, 3.0, 1200), 1});
    rows.push_back({"proximate altitude inside below", 3, Alongside(3, 3.0, -1199), 2});
    rows.push_back({"proximate range inside", 3, Alongside(3, 5.995, 0), 2});
    rows.push_back({"proximate range outside", 3, Alongside(3, 6.005, 0), 1});
    return rows;
}
} // namespace

TEST(TcasThresholds, EverySensitivityLevelJustInsideAndJustOutside)
{
    for (const Row &row : Rows())
    {
        Observed seen = RunScenario(Origin{}, Own(row.level), {row.intruder}, 3);
        ASSERT_EQ(seen.sensitivity.at(1), row.level) << row.what;
        EXPECT_EQ(seen.level.at({3, "INTR"}), row.expected) << row.what << " at level " << row.level;
    }
}

TEST(TcasThresholds, LevelZeroRangeTauIsZeroOnlyAtZeroRange)
{
    // Level 0 (RA DMOD 0): an intruder straight above, descending at 2500 fpm (under the 2501 of the
    // high-rate hold), reported every 3 s so that the rate is exact: 125 ft per report. At t = 3 it
    // is 860 ft above: beyond the TA ZTHR of 850, and the vertical tau is 860 x 60 / 2500 = 20
    // (integer division). At range 0 the range tau is 0 (RA DMOD 0 >= 0), tau = 20 = TA tau: 3. At
    // 0.005 nm the range tau stays 9999 (no closure yet), tau 9999: proximate, 2.
    for (const auto &[offset, expected] : std::vector<std::pair<double, int>>{{0.0, 3}, {0.005, 2}})
    {
        Motion m = Own(0);
        m.eastNm = offset;
        m.altitudeFt = 300 + 985;
        m.verticalFpm = -2500;
        Observed seen = RunScenario(Origin{}, Own(0), {{"INTR", m, 3, 0}}, 3);
        EXPECT_EQ(seen.level.at({3, "INTR"}), expected) << offset;
    }
}

TEST(TcasThresholds, AHighRateIsForgottenOnlyBelow1900Fpm)
{
    // Alongside at 0.1 nm, level 3, reports every 3 s. The intruder climbs at 3000 fpm (t = 3: the
    // hold starts), then at 1900 or 1880 fpm (t = 6), then at 3000 again (t = 9). Below 1900 the
    // hold is forgotten and starts again at t = 9 (the level stays that of t = 6); at 1900 it is
    // kept since t = 3 and t = 9 is classified.
    //   t = 6: 840 ft below; vertical tau = -840 x 60 / (0 - 1900) = 26 (1880: 26) > RA tau 25,
    //          within TA DMOD and ZTHR: 3.
    //   t = 9: 690 ft below; vertical tau = 690 x 60 / 3000 = 13 <= 25 (range tau 0): 4.
    for (const auto &[climbFt, expected] : std::vector<std::pair<int, int>>{{95, 4}, {94, 3}})
    {
        Motion m = Own(3);
        m.eastNm = 0.1;
        const int at6 = 5000 - 840;
        m.altitudeFt = at6 - climbFt - 150;
        m.altitudeFrom = {{3, at6 - climbFt}, {6, at6}, {9, at6 + 150}};
        Observed seen = RunScenario(Origin{}, Own(3), {{"INTR", m, 3, 0}}, 9);
        EXPECT_EQ(seen.level.at({3, "INTR"}), 1) << climbFt; // held
        EXPECT_EQ(seen.level.at({6, "INTR"}), 3) << climbFt;
        EXPECT_EQ(seen.level.at({9, "INTR"}), expected) << climbFt * 20 << " fpm";
    }
}

TEST(TcasThresholds, ARateOf1899FpmIsForgotten)
{
    // 1899 fpm is 633 ft in 20 s (no shorter interval gives it in whole feet). A track survives a
    // 20 s gap only from one second after a clean-up (t = 0, 11, 22, 33 here) to one second before
    // the next but one: reports at t = 10, 12 (3000 fpm: the hold starts), 32 (1899 fpm: forgotten)
    // and 35 (3000 fpm again: the hold starts again, the level stays). Alongside at 0.1 nm, level 3.
    //   t = 32: 840 ft below; vertical tau = 840 x 60 / 1899 = 26 > RA tau 25; TA DMOD and ZTHR: 3.
    //   t = 35: 690 ft below, tau 13: it would be 4 if the hold of t = 12 had been kept.
    const std::vector<std::pair<int, int>> reports = {{10, 5000 - 840 - 633 - 100}, {12, 5000 - 840 - 633},
                                                      {32, 5000 - 840}, {35, 5000 - 690}};
    Clock clock;
    TCAS2::tcas_unit unit(clock.Function());
    Origin origin;
    Motion own = Own(3);
    Motion intruder = Own(3);
    intruder.eastNm = 0.1;
    std::map<int, int> levels;
    for (int t = 0; t <= 35; ++t)
    {
        clock.Set(t);
        unit.update_position("OWN1", origin.Latitude(own, t), origin.Longitude(own, t), own.Altitude(t));
        for (const auto &[at, altitude] : reports)
            if (at == t)
                levels[t] = unit.update_track("INTR", origin.Latitude(intruder, t), origin.Longitude(intruder, t),
                                              altitude);
    }
    EXPECT_EQ(levels, (std::map<int, int>{{10, 1}, {12, 1}, {32, 3}, {35, 3}}));
}

namespace
{
// Runs the scenario and keeps the unit for a look at its band afterwards.
struct Encounter
{
    Clock clock;
    TCAS2::tcas_unit unit{clock.Function()};
    Observed seen;

    void Run(const Motion &own, const std::vector<Intruder> &intruders, int duration)
    {
        for (int t = 0; t <= duration; ++t)
        {
            clock.Set(t);
            RunSecond(unit, seen, Origin{}, "OWN1", own, intruders, t);
        }
    }
    // The allowed vertical-speed band (lower, upper edge) as the unit works it out now.
    std::pair<int32_t, int32_t> Band()
    {
        int32_t lo = 0, hi = 0;
        unit.find_vs(lo, hi);
        return {lo, hi};
    }
};

// Alongside at 0.1 nm east or west (level 3), starting 100 ft above or below and moving away
// vertically at 1200 fpm (20 ft a second): level 4 from t = 1 by RA DMOD and ZTHR, range tau 0.
Intruder Diverging(const std::string &callsign, double eastNm, int side)
{
    Motion m = Own(3);
    m.eastNm = eastNm;
    m.altitudeFt = 5000 + 100 * side;
    m.verticalFpm = 1200 * side;
    return {callsign, m, 1, 0};
}

// Head-on (120 kt each way) starting 1.5333 nm north, so that the range tau computed at t = 3 is
// rint(15 x 1.3333) = 20; 380 ft above or below at t = 0, closing vertically at 1200 fpm (20 ft a
// second): 360 ft at t = 1, 320 at t = 3, 300 at t = 4.
Intruder Crossing(int side)
{
    Motion m;
    m.northNm = 23.0 / 15.0;
    m.northKt = -120;
    m.altitudeFt = 5000 + 380 * side;
    m.verticalFpm = -1200 * side;
    return {"INTR", m, 1, 0};
}
} // namespace

TEST(TcasThresholds, BandsOfAnIntruderWithRangeTauZeroAndTheLimitAdvisories)
{
    // The first resolution runs at t = 2 (t = 1 is within a second of the one at t = 0); the track
    // holds level 4 from t = 1. Band of a range-tau-0 intruder, grid cell i = i x 100 - 4200 fpm:
    //   above, climbing 1200: cells rint((1200 - 500 + 4200) / 100) = 49 to 83; the free run 0..48
    //     holds the own cell 42: band -4200 .. 700. lo = -4200, 201 <= hi <= 4199: code -4, new
    //     advisory: aural 6.
    //   below, descending 1200: cells 0 to rint((-1200 + 500 + 4200) / 100) = 35; free 36..83:
    //     band -700 .. 4200. hi = 4200, -4200 < lo < -200: code 4: aural 7.
    struct Case
    {
        const char *name;
        int side;
        int32_t lo, hi;
        TCAS2::RA_code code;
        int aural;
    };
    for (const Case &c : {Case{"above", 1, -4200, 700, -4, 6}, Case{"below", -1, -700, 4200, 4, 7}})
    {
        Encounter e;
        e.Run(Own(3), {Diverging("INTR", 0.1, c.side)}, 2);
        EXPECT_EQ(e.seen.level.at({1, "INTR"}), 4) << c.name;
        EXPECT_EQ(e.seen.raCode.at(2), c.code) << c.name;
        EXPECT_EQ(e.seen.aurals, (std::vector<std::pair<int, int>>{{2, c.aural}})) << c.name;
        EXPECT_EQ(e.Band(), std::make_pair(c.lo, c.hi)) << c.name;
    }
}

TEST(TcasThresholds, BetweenTwoIntrudersTheAdvisoryIsToStayWithinTheBand)
{
    // One intruder above climbing (cells 49..83), one below descending (cells 0..35): the free run
    // 36..48 holds the own cell 42: band -700 .. 700, both edges inside the grid and the own 0 fpm
    // between them: code 50, aural 12 (after the first report of t = 2; the second report of that
    // second gets the same code again).
    Encounter e;
    e.Run(Own(3), {Diverging("ABOVE", 0.1, 1), Diverging("BELOW", -0.1, -1)}, 2);
    EXPECT_EQ(e.seen.raCode.at(2), 50);
    EXPECT_EQ(e.seen.aurals, (std::vector<std::pair<int, int>>{{2, 12}, {2, 12}}));
    EXPECT_EQ(e.Band(), std::make_pair(-700, 700));
}

TEST(TcasThresholds, CrossingAdvisoriesClimbBelowOrDescendAboveTheIntruder)
{
    // Taus: t = 1 range tau 9999 (no closure yet; 360 ft is beyond the RA ZTHR of 350): level 2.
    // t = 3: 320 ft apart (within 350: vertical tau 0), range tau 20 <= RA tau 25: level 4. The
    // first resolution with it runs at t = 4 (t = 3 is within a second of the one at t = 2), with
    // the intruder 300 ft away, rate -1200 x side and tau 20:
    //   s = 300 x side - 0 + (-1200 x side x 20) / 60 = -100 x side.
    // Above (side 1), s = -100: hi = rint(250 x 60 / 21) = 714, lo = rint(-450 x 60 / 21) = -1286:
    //   cells 29..49; own cell 42 taken; up 50 (8 away) before down 28 (14): band 700 .. 4200.
    //   0 fpm is below it: climb (1), own below the intruder: aural 14.
    // Below (side -1), s = 100: hi = rint(450 x 60 / 21) = 1286, lo = rint(-250 x 60 / 21) = -714:
    //   cells 35..55; down 34 (8) before up 56 (14): band -4200 .. -700. 0 fpm is above it: descend
    //   (-1), own above the intruder: aural 15.
    struct Case
    {
        const char *name;
        int side;
        TCAS2::RA_code code;
        int aural;
        int32_t lo, hi;
    };
    for (const Case &c : {Case{"from above", 1, 1, 14, 700, 4200}, Case{"from below", -1, -1, 15, -4200, -700}})
    {
        Encounter e;
        e.Run(Own(3), {Crossing(c.side)}, 4);
        EXPECT_EQ(e.seen.level.at({1, "INTR"}), 2) << c.name;
        EXPECT_EQ(e.seen.level.at({3, "INTR"}), 4) << c.name;
        EXPECT_EQ(e.seen.raCode.at(3), 0) << c.name;
        EXPECT_EQ(e.seen.raCode.at(4), c.code) << c.name;
        EXPECT_EQ(e.seen.aurals, (std::vector<std::pair<int, int>>{{4, c.aural}})) << c.name;
        EXPECT_EQ(e.Band(), std::make_pair(c.lo, c.hi)) << c.name;
    }
}
