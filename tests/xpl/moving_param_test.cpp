// Animated values that follow their targets over fixed times, on the test's clock: the times are
// passed in, or read from the process timer that the test drives.

#include "MovingParam.h"
#include "Utility.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

namespace
{
struct At
{
    double ms;
    double value;
};

void ExpectTable(MovingParam &p, const std::vector<At> &table, double divisor = 1.0)
{
    for (const At &row : table)
        EXPECT_NEAR(p.get(row.ms) / divisor, row.value, 1e-9) << "at " << row.ms << " ms";
}

TEST(MovingParam, GearTravelsTheWholeWayInTenSecondsAndTurnsBackFromWhereItIs)
{
    MovingParam gear(10000.0, 1.0, 0.0, false);
    EXPECT_EQ(gear.get(0.0), 0.0) << "starts at the minimum";
    gear.moveTo(1.0, 1000.0, 1000.0);
    EXPECT_TRUE(gear.rising());
    ExpectTable(gear, {{1000, 0.0}, {3500, 0.25}, {6000, 0.5}, {11000, 1.0}, {15000, 1.0}});
    EXPECT_FALSE(gear.isProgrammed(15000.0)) << "the move has ended";

    // Up again, and back down after 4 s: from 0.6 to 1 in 4 s.
    gear.moveTo(0.0, 20000.0, 20000.0);
    ExpectTable(gear, {{22000, 0.8}, {24000, 0.6}});
    gear.moveTo(1.0, 24000.0, 24000.0);
    EXPECT_EQ(gear.endTime(), 28000.0);
    ExpectTable(gear, {{26000, 0.8}, {28000, 1.0}});

    // Up from 0 and a change back after 4 s: from 0.4 to 0 in 4 s.
    MovingParam up(10000.0, 1.0, 0.0, false);
    up.moveTo(1.0, 0.0, 0.0);
    up.moveTo(0.0, 4000.0, 4000.0);
    EXPECT_FALSE(up.rising());
    EXPECT_NEAR(up.get(4000.0), 0.4, 1e-9);
    EXPECT_EQ(up.endTime(), 8000.0);
    ExpectTable(up, {{6000, 0.2}, {8000, 0.0}, {9000, 0.0}});
}

TEST(MovingParam, FlapsAndSlatsTakeFiveSecondsSpeedBrakeHalfASecond)
{
    MovingParam flaps(5000.0, 7.0, 0.0, false);
    flaps.moveTo(7.0, 0.0, 0.0);
    ExpectTable(flaps, {{0, 0.0}, {1250, 0.25}, {2500, 0.5}, {5000, 1.0}}, 7.0);
    // Flaps 2 from 0 need 2/7 of the time.
    MovingParam two(5000.0, 7.0, 0.0, false);
    two.moveTo(2.0, 0.0, 0.0);
    EXPECT_NEAR(two.endTime(), 5000.0 * 2.0 / 7.0, 1e-9);

    MovingParam slats(5000.0, 1.0, 0.0, false);
    slats.moveTo(0.5, 0.0, 0.0);
    ExpectTable(slats, {{1250, 0.25}, {2500, 0.5}, {5000, 0.5}});
    slats.moveTo(1.0, 5000.0, 5000.0);
    ExpectTable(slats, {{6250, 0.75}, {7500, 1.0}});

    MovingParam speedBrake(500.0, 7.0, 0.0, false);
    speedBrake.SetVal(7.0);
    speedBrake.moveTo(0.0, 100.0, 100.0);
    ExpectTable(speedBrake, {{100, 1.0}, {225, 0.75}, {350, 0.5}, {600, 0.0}}, 7.0);
}

TEST(MovingParam, ATargetAlreadyReachedOrOnTheWayStartsNoNewMove)
{
    MovingParam gear(10000.0, 1.0, 0.0, false);
    gear.moveTo(1.0, 0.0, 0.0);
    gear.moveTo(1.0, 3000.0, 3000.0); // on the way already: the same move goes on
    EXPECT_EQ(gear.startTime(), 0.0);
    EXPECT_EQ(gear.endTime(), 10000.0);
    gear.moveTo(0.3, 3000.0, 3000.0); // where it is: there, no move
    EXPECT_EQ(gear.value(), 0.3);
    EXPECT_TRUE(std::isnan(gear.endTime()));
    EXPECT_FALSE(gear.inMotion(3000.0));

    // A value within 0.00001 counts as equal, not at 0.00001.
    EXPECT_TRUE(dequal(1.0, 1.0000099));
    EXPECT_TRUE(dequal(1.0, 0.9999901));
    EXPECT_FALSE(dequal(1.0, 1.0000101));
    EXPECT_FALSE(dequal(1.0, NAN));

    // Targets that are not numbers are not taken.
    gear.moveTo(NAN, 3000.0, 3000.0);
    gear.moveTo(INFINITY, 3000.0, 3000.0);
    EXPECT_EQ(gear.get(20000.0), 0.3);
}

TEST(MovingParam, AMoveThatStartsLaterHoldsTheValueUntilThenAndSetValEndsAMove)
{
    MovingParam p(1000.0, 1.0, 0.0, false);
    p.moveTo(1.0, 2000.0, 0.0);
    EXPECT_TRUE(p.isProgrammed(0.0));
    EXPECT_FALSE(p.inMotion(1999.0));
    EXPECT_EQ(p.get(1500.0), 0.0);
    EXPECT_TRUE(p.inMotion(2000.0));
    EXPECT_TRUE(p.inMotion(3000.0)) << "the end is part of the move";
    EXPECT_NEAR(p.get(2500.0), 0.5, 1e-9);
    p.SetVal(0.2);
    EXPECT_FALSE(p.isProgrammed(2500.0));
    EXPECT_EQ(p.get(5000.0), 0.2);
}

TEST(MovingParam, TimedMovesEndAtTheirEndOrStartEarlyAndWrapAroundTheShorterWay)
{
    // Without a start the move is timed to end at the end: 0.5 of the range takes 500 ms.
    MovingParam p(1000.0, 1.0, 0.0, false);
    p.moveToBy(NAN, true, 0.5, NAN, 2000.0, false, 0.0);
    EXPECT_EQ(p.startTime(), 1500.0);
    ExpectTable(p, {{1000, 0.0}, {1750, 0.25}, {2000, 0.5}});
    // Starting early it begins at once and jumps to the given start value.
    MovingParam q(1000.0, 1.0, 0.0, false);
    q.moveToBy(0.2, true, 0.6, 100.0, 5000.0, true, 0.0);
    EXPECT_EQ(q.value(), 0.2);
    ExpectTable(q, {{100, 0.2}, {300, 0.4}, {500, 0.6}, {900, 0.6}});
    // When the end has passed the value is there at once.
    MovingParam late(1000.0, 1.0, 0.0, false);
    late.moveToBy(NAN, true, 0.7, 0.0, 100.0, false, 200.0);
    EXPECT_EQ(late.value(), 0.7);

    // Headings: 350 to 10 the short way goes up through 360; the long way down.
    MovingParam heading(3600.0, 360.0, 0.0, true);
    heading.SetVal(350.0);
    heading.moveQuickestToBy(NAN, 10.0, 0.0, 10000.0, true, 0.0);
    EXPECT_TRUE(heading.rising());
    ExpectTable(heading, {{50, 355.0}, {100, 360.0}, {150, 5.0}, {200, 10.0}});
    heading.SetVal(350.0);
    heading.moveToBy(NAN, false, 10.0, 0.0, 10000.0, true, 0.0);
    EXPECT_NEAR(heading.get(1700.0), 180.0, 1e-9);
    EXPECT_NEAR(heading.get(3400.0), 10.0, 1e-9);
}

TEST(MovingParam, WithoutATimeTheProcessTimerIsRead)
{
    std::atomic<int64_t> wall{1'700'000'000'000};
    SystemUtility::SetWallClockForTesting([&wall] { return wall.load(); });
    MovingParam gear(10000.0, 1.0, 0.0, false);
    gear.moveTo(1.0);
    wall += 5000;
    EXPECT_NEAR(gear.get(), 0.5, 1e-9);
    EXPECT_TRUE(gear.inMotion());
    wall += 6000;
    EXPECT_EQ(gear.get(), 1.0);
    EXPECT_FALSE(gear.isProgrammed());
    SystemUtility::SetWallClockForTesting({});
}
} // namespace
