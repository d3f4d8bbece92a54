/*
 * Checks the arithmetic of PlanePosition along with its defaults and its finiteness test. Addition
 * and subtraction bring the heading into the range above 0 up to 360, let the 32-bit time stamps
 * wrap, and keep extraValue, spareValue and onGround of the left operand. Scaling keeps those
 * three as well, but leaves the heading unwrapped and truncates the time stamps. A default sample
 * is stamped from the process timer, so a test that uses a TestTimer creates it before the first
 * sample.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PlaneParams.h"
#include "PlanePosition.h"
#include "TestClock.h"

namespace
{
PlanePosition Sample(double heading)
{
    PlanePosition p;
    p.heading = heading;
    return p;
}

struct HeadingCase
{
    double left;
    double right;
    bool add;
    double expected;
};

class HeadingArithmetic : public ::testing::TestWithParam<HeadingCase>
{
};

// Runs each case through the binary and the compound operator, which must agree. A result of 0
// comes out as 360, while 350 + 20 = 370 becomes 10 and 10 - 20 = -10 becomes 350.
TEST_P(HeadingArithmetic, WrapsOnceIntoZeroExclusiveTo360Inclusive)
{
    const HeadingCase &c = GetParam();
    PlanePosition result = c.add ? Sample(c.left) + Sample(c.right) : Sample(c.left) - Sample(c.right);
    EXPECT_DOUBLE_EQ(result.heading, c.expected);
    PlanePosition inPlace = Sample(c.left);
    if (c.add)
        inPlace += Sample(c.right);
    else
        inPlace -= Sample(c.right);
    EXPECT_DOUBLE_EQ(inPlace.heading, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Table, HeadingArithmetic,
                         ::testing::Values(HeadingCase{350, 10, true, 360},  // not 0
                                           HeadingCase{350, 20, true, 10},
                                           HeadingCase{10, 20, false, 350},
                                           HeadingCase{0, 0, true, 360},     // a sum of exactly 0
                                           HeadingCase{180, 180, false, 360},
                                           HeadingCase{90, 45, false, 45},
                                           HeadingCase{200, 200, true, 40}));
} // namespace

TEST(PlanePosition, DefaultIsZeroStampedWithTheProcessTimer)
{
    TestTimer timer;
    timer.Set(123456);
    PlanePosition p;
    EXPECT_EQ(p.timestamp, 123456U);
    EXPECT_EQ(p.receivedTime, 0U);
    EXPECT_EQ(p.spareTime, 0U);
    EXPECT_EQ(p.onGround, 0);
    EXPECT_EQ(p.latitude, 0.0);
    EXPECT_EQ(p.extraValue, 0.0);
}

TEST(PlanePosition, SumAndDifferenceAreFieldWiseWithWrappingTimeStamps)
{
    PlanePosition a;
    a.latitude = 10;
    a.longitude = 20;
    a.altitude = 1000;
    a.pitch = 5;
    a.bank = -10;
    a.heading = 100;
    a.extraValue = 7;
    a.spareValue = 8;
    a.onGround = 1;
    // Chosen so that the sum passes 2^32: 0xFFFFFFF0 + 0x20 leaves 0x10.
    a.timestamp = 0xFFFFFFF0U;
    a.spareTime = 1;
    a.receivedTime = 5;
    PlanePosition b;
    b.latitude = 1;
    b.longitude = 2;
    b.altitude = 3;
    b.pitch = 4;
    b.bank = 5;
    b.heading = 6;
    b.extraValue = 100;
    b.spareValue = 200;
    b.onGround = 0;
    b.timestamp = 0x20;
    b.spareTime = 2;
    b.receivedTime = 10;

    PlanePosition sum = a + b;
    EXPECT_DOUBLE_EQ(sum.latitude, 11);
    EXPECT_DOUBLE_EQ(sum.longitude, 22);
    EXPECT_DOUBLE_EQ(sum.altitude, 1003);
    EXPECT_DOUBLE_EQ(sum.pitch, 9);
    EXPECT_DOUBLE_EQ(sum.bank, -5);
    EXPECT_DOUBLE_EQ(sum.heading, 106);
    EXPECT_EQ(sum.timestamp, 0x10U);
    EXPECT_EQ(sum.spareTime, 3U);
    EXPECT_EQ(sum.receivedTime, 15U);
    // taken from the left operand
    EXPECT_DOUBLE_EQ(sum.extraValue, 7);
    EXPECT_DOUBLE_EQ(sum.spareValue, 8);
    EXPECT_EQ(sum.onGround, 1);

    // The operands are swapped here, so the fields that are not subtracted now come from b:
    // extraValue 100 and onGround 0.
    PlanePosition diff = b - a;
    EXPECT_DOUBLE_EQ(diff.latitude, -9);
    EXPECT_DOUBLE_EQ(diff.heading, 266); // 6 - 100 = -94, +360
    EXPECT_EQ(diff.receivedTime, 5U);
    EXPECT_EQ(diff.timestamp, 0x30U); // 0x20 - 0xFFFFFFF0 modulo 2^32
    EXPECT_DOUBLE_EQ(diff.extraValue, 100);
    EXPECT_EQ(diff.onGround, 0);

    PlanePosition inPlace = b;
    inPlace -= a;
    EXPECT_DOUBLE_EQ(inPlace.extraValue, 100); // left alone
    EXPECT_DOUBLE_EQ(inPlace.spareValue, 200);
}

TEST(PlanePosition, ScalingTruncatesTimeStampsAndLeavesHeadingUnwrapped)
{
    TestTimer timer;
    PlanePosition p;
    p.latitude = 3;
    p.heading = 300;
    p.extraValue = 9;
    p.onGround = 1;
    p.timestamp = 1001;
    p.receivedTime = 7;

    PlanePosition doubled = p * 2.0;
    EXPECT_DOUBLE_EQ(doubled.heading, 600); // no wrap
    EXPECT_DOUBLE_EQ(doubled.latitude, 6);
    EXPECT_EQ(doubled.timestamp, 2002U);
    EXPECT_DOUBLE_EQ(doubled.extraValue, 9);
    EXPECT_EQ(doubled.onGround, 1);

    PlanePosition halved = p / 2.0;
    EXPECT_EQ(halved.timestamp, 500U); // 500.5 truncated
    EXPECT_EQ(halved.receivedTime, 3U);

    // Starts again from 1001 and 300, since the two operators above returned new samples and left
    // p unchanged.
    p *= 0.5;
    EXPECT_EQ(p.timestamp, 500U);
    EXPECT_DOUBLE_EQ(p.heading, 150);
}

// Converting -1000.0 or an infinity to uint32_t is undefined in C++, so scaling has to treat both
// specially. The first wraps to 4294966296; the second becomes 0 and is logged.
TEST(PlanePosition, ScalingNeverGivesAnUndefinedTimeStamp)
{
    TestTimer timer;
    PlanePosition p;
    p.timestamp = 1000;
    // Has to be nonzero: 1 / 0 is infinite, while 0 / 0 would be NaN and fail the isinf check
    // below.
    p.latitude = 1;

    PlanePosition negative = p * -1.0; // wraps like the other time arithmetic
    EXPECT_EQ(negative.timestamp, static_cast<uint32_t>(0U - 1000U));

    ::testing::internal::CaptureStderr();
    PlanePosition byZero = p / 0.0;
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(byZero.timestamp, 0U);
    EXPECT_TRUE(std::isinf(byZero.latitude));
    EXPECT_NE(log.find("not finite"), std::string::npos) << log;
}

TEST(PlanePosition, UnaryStarIsTheSampleItself)
{
    PlanePosition p;
    // Equal addresses show that the operator returns a reference to p, not a copy.
    EXPECT_EQ(&*p, &p);
}

TEST(PlanePosition, FinitenessCoversAllEightDoubles)
{
    for (int field = 0; field < 8; ++field)
    {
        // A fresh sample in each round keeps the NaN to a single field, so a field that IsFinite
        // overlooks is reported by its index in values.
        PlanePosition p;
        double *values[] = {&p.latitude, &p.longitude, &p.altitude, &p.pitch,
                            &p.bank,     &p.heading,   &p.extraValue, &p.spareValue};
        EXPECT_TRUE(p.IsFinite());
        *values[field] = std::nan("");
        EXPECT_FALSE(p.IsFinite()) << field;
    }
}
