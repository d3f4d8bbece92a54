/*
 * Checks the small helpers for strings, arithmetic, distances, paths, time and number text, mostly
 * as tables of input and expected result. Some rows pin edge cases where a helper differs from
 * what the standard library would give. Tests that change process-wide state put it back before
 * they end, so that later tests do not depend on them: the XDG_DATA_HOME variable, the wall clock
 * used by SystemUtility and the C locale.
 */
#include "NumberText.h"
#include "Utility.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <cmath>
#include <string>
#include <vector>

TEST(StringUtility, ExplodeTable)
{
    // A delimiter ends a part, so "a:" gives one part and no empty one after it, while ":a" starts
    // with an empty part. With no delimiters the whole text is one part, and an empty text gives
    // none.
    struct Case
    {
        std::string text, delimiters;
        std::vector<std::string> parts;
    } cases[] = {
        {"a::b", ":", {"a", "", "b"}},
        {":a", ":", {"", "a"}},
        {"a:", ":", {"a"}},
        {"", ":", {}},
        {"abc", "", {"abc"}},
        {"a,b;c", ",;", {"a", "b", "c"}},  // a set of characters, not a substring
        {"a;,b", ",;", {"a", "", "b"}},
        {" a : b ", ":", {" a ", " b "}},  // no trimming
        {"#TMAAA:BBB:hello:world", ":", {"#TMAAA", "BBB", "hello", "world"}},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(StringUtility::Explode(c.text, c.delimiters), c.parts) << c.text;
        EXPECT_EQ(StringUtility::ExplodeNoTrim(c.text, c.delimiters), c.parts) << c.text;
    }
}

TEST(StringUtility, TrimEndsWithReplaceUpper)
{
    std::string s = " \t\n\v\f\rA B\r\n \t";
    StringUtility::TrimLeft(s);
    EXPECT_EQ(s, "A B\r\n \t");
    StringUtility::TrimRight(s);
    EXPECT_EQ(s, "A B");

    EXPECT_TRUE(StringUtility::EndsWith("EDDF_TWR", "_TWR"));
    EXPECT_FALSE(StringUtility::EndsWith("EDDF_TWR", "_twr"));
    EXPECT_FALSE(StringUtility::EndsWith("TWR", "_TWR"));
    EXPECT_TRUE(StringUtility::EndsWith("TWR", ""));

    std::string money = "cost $5";
    // The text put in is not searched again. Otherwise "$" to "$$" would never end, and "aaaa"
    // would shrink past "aa" to "a".
    StringUtility::ReplaceAll(money, "$", "$$");
    EXPECT_EQ(money, "cost $$5");
    std::string aaa = "aaaa";
    StringUtility::ReplaceAll(aaa, "aa", "a");
    EXPECT_EQ(aaa, "aa");
    std::string same = "abc";
    StringUtility::ReplaceAll(same, "", "x");
    EXPECT_EQ(same, "abc");

    // Only ASCII letters change; the byte e4 lies outside ASCII and must stay as it is.
    std::string mixed = "eddf_Twr-1\xe4";
    StringUtility::StringToUpper(mixed);
    EXPECT_EQ(mixed, "EDDF_TWR-1\xe4");

    EXPECT_EQ(StringUtility::Hash("abc"), StringUtility::Hash("abc"));
    EXPECT_NE(StringUtility::Hash("abc"), StringUtility::Hash("abd"));
}

TEST(StringUtility, FormatCutsAt511)
{
    std::string long600(600, 'q');
    std::string out = StringUtility::Format("%s", long600.c_str());
    EXPECT_EQ(out, std::string(511, 'q'));
    EXPECT_EQ(StringUtility::Format("%d-%s", 42, "x"), "42-x");
}

TEST(MathUtility, RoundDoubleDecimalsTable)
{
    // The value is multiplied by 10^decimals, rounded half away from zero and scaled back, so
    // -1.25 to one decimal goes through -12.5 and -13 to -1.3. The product is itself rounded to a
    // double, which is why 2.675 goes up and 1.005 does not.
    struct Case
    {
        double value;
        int decimals;
        double expected;
    } cases[] = {
        {0.125, 2, 0.13},
        {-0.125, 2, -0.13},
        {1.5, 0, 1.5},     // fewer than one decimal: unchanged
        {2.5, -1, 2.5},
        {0.5, 1, 0.5},
        {0.45, 1, 0.5},    // 4.5 scaled -> away from zero
        {1.005, 2, 1.0},   // 1.005 is 1.00499999... in binary: stays 1.00
        {2.675, 2, 2.68},  // the product rounds to exactly 267.5
        {0.49999999999999994, 1, 0.5},
        {122.8000001, 3, 122.8},
        {-1.25, 1, -1.3},
        {51.4775, 4, 51.4775},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(MathUtility::RoundDoubleDecimals(c.value, c.decimals), c.expected)
            << c.value << " to " << c.decimals;
    // The largest double below one half must not be carried up at zero decimals scaling 10^1:
    // 0.049999999999999996 * 10 = 0.49999999999999994 -> 0.0
    EXPECT_EQ(MathUtility::RoundDoubleDecimals(0.049999999999999996, 1), 0.0);
}

TEST(MathUtility, PowerAndClip)
{
    // A negative base with a fractional exponent gives the negated power of its magnitude, as in
    // (-2)^0.5 = -1.414, where std::pow gives NaN. A zero exponent wins over a zero base, so 0^0
    // is 1.
    struct Case
    {
        double base, exponent, expected;
    } cases[] = {
        {2, 3, 8},
        {-2, 3, -8},
        {-2, 2, 4},
        {-2, 0.5, -std::sqrt(2.0)},
        {0, 0, 1},
        {1e-16, 0, 1},
        {0, 5, 0},
        {5, 1e-16, 1},    // tiny exponent counts as zero
        {2, -2, 0.25},
        {-2, -2, 0.25},
        {-2, -3, -0.125},
        {9, 0.5, 3},
    };
    for (const auto &c : cases)
        EXPECT_NEAR(MathUtility::Power(c.base, c.exponent), c.expected, 1e-12)
            << c.base << "^" << c.exponent;

    EXPECT_EQ(MathUtility::Clip(-1, 0, 10), 0);
    EXPECT_EQ(MathUtility::Clip(11, 0, 10), 10);
    EXPECT_EQ(MathUtility::Clip(5, 0, 10), 5);
    // NaN fails every ordered comparison, so it must come through as NaN and not as one of the
    // bounds.
    EXPECT_TRUE(std::isnan(MathUtility::Clip(NAN, 0, 10)));
}

TEST(GeoUtility, DistanceTable)
{
    // Distances count 60 nautical miles to a degree of arc, so one degree of latitude is 60 and
    // half the globe 180 * 60 = 10800.
    EXPECT_NEAR(GeoUtility::GetDistanceNm(50.0, 8.5, 50.0, 8.5), 0.0, 1e-9);
    EXPECT_NEAR(GeoUtility::GetDistanceNm(10.0, 20.0, 11.0, 20.0), 60.0, 1e-9);
    EXPECT_NEAR(GeoUtility::GetDistanceNm(0.0, 0.0, 0.0, 180.0), 180.0 * 60.0, 1e-6);
    EXPECT_NEAR(GeoUtility::GetDistanceNm(45.0, 10.0, -45.0, -170.0), 180.0 * 60.0, 1e-6);
    // Across the antimeridian: one degree of longitude on the equator.
    EXPECT_NEAR(GeoUtility::GetDistanceNm(0.0, 179.5, 0.0, -179.5), 60.0, 1e-9);
    // Along the equator, a degree of longitude is a degree of arc.
    EXPECT_NEAR(GeoUtility::GetDistanceNm(0.0, 10.0, 0.0, 13.0), 180.0, 1e-9);
}

TEST(ProcessUtility, ExecutablePaths)
{
    std::string path = ProcessUtility::GetCurrentExecutableFilePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(ProcessUtility::GetCurrentExecutableDirectory() + "/" +
                  ProcessUtility::GetCurrentExecutableFilename(),
              path);
    EXPECT_EQ(ProcessUtility::GetCurrentExecutableFilename(), "common_core_tests");
}

TEST(ProcessUtility, UserFilesPathFollowsXdgDataHome)
{
    char pattern[] = "/tmp/xelt_xdg_XXXXXX";
    std::string dir = mkdtemp(pattern);
    const char *old = getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the pointer from getenv; old itself serves below only
    // to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    setenv("XDG_DATA_HOME", dir.c_str(), 1);
    std::string path = ProcessUtility::GetUserFilesPath();
    EXPECT_EQ(path, dir + "/XELT");
    EXPECT_TRUE(std::filesystem::is_directory(path));
    if (old)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
    std::filesystem::remove_all(dir);
}

TEST(SystemUtility, TimerFollowsTheInjectedWallClock)
{
    int64_t now = 1'700'000'000'000;
    SystemUtility::SetWallClockForTesting([&now] { return now; });
    SystemUtility::InitTimer();
    EXPECT_EQ(SystemUtility::GetTimerMilliseconds(), 0);
    now += 1500;
    EXPECT_EQ(SystemUtility::GetTimerMilliseconds(), 1500);
    now -= 3000; // a clock set back shows as negative time
    EXPECT_EQ(SystemUtility::GetTimerMilliseconds(), -1500);
    // The injected clock refers to the local now, so it must be gone before the test returns.
    // InitTimer then takes a new zero, since the old one came from the fake clock.
    SystemUtility::SetWallClockForTesting({});
    SystemUtility::InitTimer();
    EXPECT_LT(std::llabs(SystemUtility::GetTimerMilliseconds()), 10'000);
}

TEST(NumberText, IndependentOfTheProcessLocale)
{
    const char *comma = nullptr;
    // Takes the first installed locale from the list, all of which write a decimal comma; this is
    // what gives the checks below their force.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"})
        if (setlocale(LC_ALL, name) != nullptr)
        {
            comma = name;
            break;
        }
    EXPECT_EQ(NumberText::FixedToText(0.5, 6), "0.500000");
    EXPECT_EQ(NumberText::FixedToText(-122.8, 3), "-122.800");
    // The negative double of the largest magnitude has 309 digits before the point; with sign,
    // point and 6 decimals that is 317 characters.
    const std::string huge = NumberText::FixedToText(-1.7976931348623157e308, 6);
    EXPECT_EQ(huge.substr(0, 5), "-1797");
    EXPECT_EQ(huge.size(), 1 + 309 + 1 + 6);
    EXPECT_EQ(NumberText::TextToDouble("0.5").value(), 0.5);
    EXPECT_FALSE(NumberText::TextToDouble("0,5").has_value());
    EXPECT_EQ(NumberText::TextToInt<int>("7000").value(), 7000);
    EXPECT_EQ(NumberText::TextToInt<int>(" +12").value(), 12);
    EXPECT_FALSE(NumberText::TextToInt<int>("12a").has_value());
    EXPECT_FALSE(NumberText::TextToInt<int>("").has_value());
    // Beyond the range of a 32-bit int: no value, rather than a wrapped or clamped one.
    EXPECT_FALSE(NumberText::TextToInt<int>("99999999999").has_value());
    // One sign at most.
    EXPECT_FALSE(NumberText::TextToInt<int>("+-1").has_value());
    EXPECT_FALSE(NumberText::TextToInt<int>("-+1").has_value());
    EXPECT_EQ(NumberText::TextToInt<int>("-1").value(), -1);
    EXPECT_FALSE(NumberText::TextToDouble("+-1").has_value());
    EXPECT_FALSE(NumberText::TextToDouble("-+1").has_value());
    EXPECT_EQ(NumberText::TextToDouble("+1.5").value(), 1.5);
    EXPECT_EQ(NumberText::TextToDouble("-1.5").value(), -1.5);
    EXPECT_EQ(NumberText::IntToText(-42), "-42");
    setlocale(LC_ALL, "C");
    if (!comma)
        std::puts("note: no comma locale installed; checked in the C locale only");
}
