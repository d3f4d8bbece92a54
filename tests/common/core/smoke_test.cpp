/*
 * Proves that the test program links and runs, on a little-endian platform.
 */
#include <gtest/gtest.h>
#include "Utility.h"
TEST(Smoke, Builds) { EXPECT_FALSE(EndianUtility::IsPlatformBigEndian()); }
