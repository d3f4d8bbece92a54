// The line protocol's texts and numbers: escaping, frequencies, fields and the attitude word.

#include "FakeFsdServer.h"
#include "FsdText.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>

// Checks the protocol's text and number conversions against fixed expected values, in both
// directions where there are two. The fake server's escape and attitudeWord are held to the same
// values as FsdText, so the session tests that compare against the fake rest on the same format.
// The tests share no data, but one of them switches the process-wide locale and has to put it
// back.
TEST(FsdText, EscapingRoundTrips)
{
    const struct
    {
        // The row "$C" matters most: unless its "$" is doubled, that plain text would come back as
        // ":".
        std::string plain, escaped;
    } cases[] = {
        {"a:b$c", "a$Cb$$c"},
        {"$C", "$$C"},
        {"two\nlines\r", "two$Nlines$R"},
        {"$$", "$$$$"},
        {"", ""},
        {"Grüße: 100 $", "Grüße$C 100 $$"},
    };
    for (const auto &c : cases)
    {
        EXPECT_EQ(FsdText::EscapeText(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(FsdText::UnescapeText(c.escaped), c.plain) << c.escaped;
        EXPECT_EQ(FakeFsdServer::escape(c.plain), c.escaped) << c.plain;
    }
    // Unknown escapes and a "$" at the end stay as they are.
    EXPECT_EQ(FsdText::UnescapeText("a$xb$"), "a$xb$");
    EXPECT_EQ(FsdText::UnescapeText("Hello$Cworld"), "Hello:world");
}

TEST(FsdText, FrequencyAndNumberTexts)
{
    // The number is in kHz and the fraction keeps three digits: 118050 splits into 118 and 050,
    // 121005 into 121 and 005.
    EXPECT_EQ(FsdText::FrequencyText(122800), "122.800");
    EXPECT_EQ(FsdText::FrequencyText(118050), "118.050");
    EXPECT_EQ(FsdText::FrequencyText(121005), "121.005");
    EXPECT_EQ(FsdText::FrequencyText(0), "0.000");
    EXPECT_EQ(FsdText::DoubleText(0.0), "0.000000");
    EXPECT_EQ(FsdText::DoubleText(-19.75), "-19.750000");
    // Whatever the process locale.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr || std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr)
    {
        // Both locales write a decimal comma, so a locale-dependent conversion would give
        // "50,033300". Where neither is installed, setlocale returns null and this check is
        // skipped.
        EXPECT_EQ(FsdText::DoubleText(50.0333), "50.033300");
        // The locale belongs to the whole process, so later tests would inherit it. A failed
        // EXPECT does not return, so this line still runs.
        std::setlocale(LC_ALL, "C");
    }
}

TEST(FsdText, ReceivedNumbersMustBeWholeFields)
{
    EXPECT_EQ(FsdText::ParseInt32("-1200").value(), -1200);
    EXPECT_EQ(FsdText::ParseUInt32("4265725950").value(), 4265725950u);
    EXPECT_EQ(FsdText::ParseDouble("-8.5").value(), -8.5);
    // Texts such as "12a" and "1e" start with a valid number; a parser that stops at the first bad
    // character would accept them.
    for (const char *bad : {"", " 1", "1 ", "12a", "0x10", "+-1", "--1", "1e", "abc"})
    {
        EXPECT_FALSE(FsdText::ParseInt32(bad).has_value()) << bad;
        EXPECT_FALSE(FsdText::ParseUInt32(bad).has_value()) << bad;
    }
    // One past the largest value of each type: 2147483647 and 4294967295 are the last that fit.
    EXPECT_FALSE(FsdText::ParseInt32("2147483648").has_value());
    EXPECT_FALSE(FsdText::ParseUInt32("4294967296").has_value());
    EXPECT_FALSE(FsdText::ParseUInt32("-1").has_value());
    EXPECT_FALSE(FsdText::ParseDouble("1e999").has_value());
    EXPECT_FALSE(FsdText::ParseDouble("+-1.5").has_value());
}

TEST(FsdText, AttitudeWord)
{
    // Pitch -2.5, bank 10, heading 359.9 on the ground: p = -7, b = 28, h = 1023.
    EXPECT_EQ(FsdText::EncodeAttitude(-2.5, 10.0, 359.9, true), 4265725950u);
    // By hand: -7 is stored as 1024 - 7 = 1017, and 1017 << 22 plus 28 << 12 plus 1023 << 2 plus 2
    // for the ground bit gives 4265725950. The heading comes to 1023.7 units and its fraction is
    // cut; rounding would carry it to 1024.
    EXPECT_EQ(FakeFsdServer::attitudeWord(-2.5, 10.0, 359.9, true), 4265725950u);
    // A heading of exactly 360 wraps to 0.
    EXPECT_EQ((FsdText::EncodeAttitude(0, 0, 360.0, false) >> 2) & 0x3FF, 0u);

    const FsdText::Attitude a = FsdText::DecodeAttitude(4265725950u);
    // The division is done in float and only then widened. The same sum in double differs by more
    // than EXPECT_DOUBLE_EQ tolerates.
    const double unit = 1.0 / static_cast<double>(1024.0f / 360.0f);
    EXPECT_DOUBLE_EQ(a.pitch, -7 * unit);
    EXPECT_DOUBLE_EQ(a.bank, 28 * unit);
    EXPECT_DOUBLE_EQ(a.heading, 1023 * unit);
    EXPECT_TRUE(a.onGround);

    // Round trips within one unit, across the signs.
    for (double pitch : {-89.9, -30.0, -0.2, 0.0, 0.2, 45.0, 89.9})
        for (double bank : {-179.0, -60.0, 0.0, 33.3, 179.0})
            for (double heading : {0.0, 0.5, 90.0, 181.4, 359.6})
            {
                // Encoding drops the fraction of a unit, so a value may come back up to 360/1024,
                // about 0.35 degrees, off.
                const FsdText::Attitude back =
                    FsdText::DecodeAttitude(FsdText::EncodeAttitude(pitch, bank, heading, false));
                EXPECT_NEAR(back.pitch, pitch, 360.0 / 1024.0);
                EXPECT_NEAR(back.bank, bank, 360.0 / 1024.0);
                EXPECT_NEAR(back.heading, heading, 360.0 / 1024.0);
                EXPECT_FALSE(back.onGround);
            }
    // Numbers that are not numbers or do not fit are held, not undefined.
    FsdText::EncodeAttitude(std::nan(""), 1e300, -1e300, false);
}
