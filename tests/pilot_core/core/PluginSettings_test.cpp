/*
 * Checks how PluginSettings seeds, reads and validates the link key, the voice server key and the
 * server check values of a ConfigFile. Each test starts from configuration text that LoadedConfig
 * writes to a temporary file, and then goes through the same public readers. A valid setting
 * replaces the built-in value, while a missing or invalid one yields the built-in value.
 */
#include "ConfigFile.h"
#include "PluginSettings.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{
// Shared by the seeding and the fallback test. A changed built-in value has to be changed here and
// also in the file text that the seeding test expects.
void ExpectBuiltInValues(const ConfigFile &config)
{
    EXPECT_EQ(PluginSettings::ReadUiLinkKey(config), "xelt");
    EXPECT_EQ(PluginSettings::ReadVoiceServerKey(config),
              "26642575e4d912495f0de589d11ce536efc12aec82d956cc571d345eb50ffea0");
    const PluginSettings::ServerCheck check = PluginSettings::ReadServerCheck(config);
    EXPECT_EQ(check.constant, "bOY00iBB9XkUYi73TQm5");
    EXPECT_EQ(check.clientModuli, (std::array<int, 4>{23, 19, 29, 17}));
    EXPECT_EQ(check.serverModuli, (std::array<int, 4>{27, 13, 31, 11}));
    EXPECT_EQ(check.clientMask, 31);
    EXPECT_EQ(check.serverMask, 31);
    EXPECT_EQ(check.tokenBound, 1000000000);
}
} // namespace

TEST(PluginSettings, SeedingWritesTheMissingKeysWithTheirBuiltInValues)
{
    LoadedConfig c("[General]\nAircraftLabel=1\n");
    PluginSettings::SeedDefaults(c.config);
    // The whole file is compared, so a new seeded setting changes this text too. Sections and keys
    // are saved in capitals and in alphabetical order, and the AircraftLabel that was already
    // there keeps its value.
    EXPECT_EQ(ReadTextFile(c.path), "\n[AUDIO]\n"
                                    "EFFECTS=1\n"
                                    "VOICESERVERKEY=26642575e4d912495f0de589d11ce536efc12aec82d956cc571d345eb50ffea0\n"
                                    "\n[GENERAL]\n"
                                    "AIRCRAFTLABEL=1\n"
                                    "DISPLAYSIMMESSAGE=1\n"
                                    "MTLVISIBILITYRANGE=50\n"
                                    "UILINKKEY=xelt\n"
                                    "\n[NETWORK]\n"
                                    "SERVERCHECKCLIENTMASK=31\n"
                                    "SERVERCHECKCLIENTMODULI=23,19,29,17\n"
                                    "SERVERCHECKCONSTANT=bOY00iBB9XkUYi73TQm5\n"
                                    "SERVERCHECKSERVERMASK=31\n"
                                    "SERVERCHECKSERVERMODULI=27,13,31,11\n"
                                    "SERVERCHECKTOKENBOUND=1000000000\n");
    // Read back through the checked readers.
    ExpectBuiltInValues(c.config);
}

TEST(PluginSettings, ConfiguredKeysReplaceTheBuiltInOnes)
{
    // Blanks around the commas of a list are accepted: "1, 2,3 ,65535" reads as four numbers. A
    // mask of 0 is a real setting and does not mean that the value is missing.
    LoadedConfig c("[General]\nUILinkKey=Longer-Key_42\n"
                   "[Audio]\nVoiceServerKey=00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff\n"
                   "[Network]\nServerCheckConstant=ABCDEFGHIJ0123456789\nServerCheckClientModuli=1, 2,3 ,65535\n"
                   "ServerCheckClientMask=0\nServerCheckServerModuli=5,6,7,8\nServerCheckServerMask=15\n"
                   "ServerCheckTokenBound=77\n");
    EXPECT_EQ(PluginSettings::ReadUiLinkKey(c.config), "Longer-Key_42");
    // The hex digits come back in the letter case in which they were written.
    EXPECT_EQ(PluginSettings::ReadVoiceServerKey(c.config),
              "00112233445566778899AABBCCDDEEFF00112233445566778899aabbccddeeff");
    const PluginSettings::ServerCheck check = PluginSettings::ReadServerCheck(c.config);
    EXPECT_EQ(check.constant, "ABCDEFGHIJ0123456789");
    EXPECT_EQ(check.clientModuli, (std::array<int, 4>{1, 2, 3, 65535}));
    EXPECT_EQ(check.clientMask, 0);
    EXPECT_EQ(check.serverModuli, (std::array<int, 4>{5, 6, 7, 8}));
    EXPECT_EQ(check.serverMask, 15);
    EXPECT_EQ(check.tokenBound, 77);
}

TEST(PluginSettings, InvalidKeySettingsFallBackToTheBuiltInValuesWithoutLoggingThem)
{
    LogCapture log;
    // Each of the eight settings breaks a rule: a link key of three characters, a voice key with
    // letters that are not hex digits, a constant of 11 characters instead of 20, a modulus of 0,
    // a mask of 32 where 31 is still accepted, three moduli instead of four, a negative mask and a
    // token bound of 0.
    LoadedConfig c("[General]\nUILinkKey=abc\n"
                   "[Audio]\nVoiceServerKey=zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n"
                   "[Network]\nServerCheckConstant=SHORTsecret\nServerCheckClientModuli=0,1,2,3\n"
                   "ServerCheckClientMask=32\nServerCheckServerModuli=1,2,3\nServerCheckServerMask=-1\n"
                   "ServerCheckTokenBound=0\n");
    ExpectBuiltInValues(c.config);

    // One warning for each bad setting: six of the eight come from ReadServerCheck, which
    // therefore has to go on after the first bad value.
    EXPECT_EQ(log.Count("WRN", "is not valid"), 8u);
    // The warnings may name the setting but not quote the refused text, because it may be a
    // mistyped key.
    EXPECT_FALSE(log.Contains("SHORTsecret"));
    EXPECT_FALSE(log.Contains("zz1122"));
}

TEST(PluginSettings, UiLinkKeyWithBlanksOrControlCharactersIsRefused)
{
    // The first three have at least the four characters of the accepted "xelt", so it is their
    // blank, tab or control characters that rule them out. The last has only plain letters and is
    // refused for its length.
    for (const char *key : {"ab cd", "abc\td", "\x01\x02\x03\x04", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})
    {
        LoadedConfig c("[General]\n");
        c.config.WriteString("General", "UILinkKey", key);
        EXPECT_EQ(PluginSettings::ReadUiLinkKey(c.config), "xelt") << key;
    }
}
