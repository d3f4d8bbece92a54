#include "ConfigFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <locale>
#include <string>

TEST(ConfigFile, LowerCaseNamesAndBlanksAroundTheEqualsSign)
{
    LoadedConfig c("[general]\naircraftlabel = 1\n");
    EXPECT_TRUE(c.config.IsLoaded());
    EXPECT_TRUE(c.config.GetBool("General", "AircraftLabel", false));
    EXPECT_TRUE(c.config.GetBool("GENERAL", "AIRCRAFTLABEL", false));
}

TEST(ConfigFile, CommentsShortLinesAndEmptyValuesAreIgnored)
{
    LoadedConfig c("before=1\n"
                   "[Audio]\n"
                   "   ;Input=mic\n"
                   "//Output=speaker\n"
                   "# PTT=12\n"
                   "a=\n"
                   "ab\n"
                   "Effects=\n"
                   "VolumeCOM1=70\r\n"
                   "  Input =  Built-in Mic  \n");
    EXPECT_FALSE(c.config.Exists("Audio", "Output"));
    EXPECT_FALSE(c.config.Exists("Audio", "PTT"));
    EXPECT_FALSE(c.config.Exists("Audio", "A"));
    EXPECT_FALSE(c.config.Exists("Audio", "Effects"));
    EXPECT_FALSE(c.config.Exists("Audio", "before"));
    EXPECT_EQ(c.config.GetString("Audio", "Input", "none"), "Built-in Mic");
    EXPECT_EQ(c.config.GetInt("Audio", "VolumeCOM1", 50), 70);
}

TEST(ConfigFile, TextAfterASecondEqualsSignIsLost)
{
    LoadedConfig c("[Audio]\nInput=a=b=c\n");
    EXPECT_EQ(c.config.GetString("Audio", "Input", ""), "a");
}

TEST(ConfigFile, SectionLineWithoutClosingBracketLosesItsLastCharacter)
{
    LoadedConfig c("[Audio\nEffects=1\n");
    EXPECT_TRUE(c.config.GetBool("AUDI", "Effects", false));
    EXPECT_FALSE(c.config.Exists("Audio", "Effects"));
}

TEST(ConfigFile, SaveWritesSectionsAndKeysInNameOrderUpperCase)
{
    LoadedConfig c("[General]\nMTLVisibilityRange=30\nAircraftLabel=0\n[Audio]\nInput=Mic One\n");
    ASSERT_TRUE(c.config.WriteBool("General", "DisplaySimMessage", true));
    ASSERT_TRUE(c.config.WriteInt("Audio", "VolumeCOM2", 35));
    // Writers do not save by themselves.
    EXPECT_EQ(ReadTextFile(c.path), "[General]\nMTLVisibilityRange=30\nAircraftLabel=0\n[Audio]\nInput=Mic One\n");
    ASSERT_TRUE(c.config.Flush());
    EXPECT_EQ(ReadTextFile(c.path), "\n[AUDIO]\nINPUT=Mic One\nVOLUMECOM2=35\n"
                                    "\n[GENERAL]\nAIRCRAFTLABEL=0\nDISPLAYSIMMESSAGE=1\nMTLVISIBILITYRANGE=30\n");

    // And it reads back the same.
    ConfigFile again;
    again.SetPath(c.path, false);
    EXPECT_EQ(again.GetString("audio", "input", ""), "Mic One");
    EXPECT_EQ(again.GetInt("audio", "volumecom2", 0), 35);
    EXPECT_TRUE(again.GetBool("general", "displaysimmessage", false));
}

TEST(ConfigFile, NumbersReadAsTheirDefaultsWhenUnreadable)
{
    LoadedConfig c("[T]\n"
                   "Word=true\nYes=yes\nEmptyish= \nLeadingBlank=  42\nTrailing=12abc\nPlus=+7\nMinus=-3\n"
                   "Huge=99999999999\nHex=0x10\nFraction=2.75\nComma=2,5\nExponent=1e3\nZero=0\n");
    struct IntCase
    {
        const char *key;
        int expected;
    } ints[] = {{"Word", -1},    {"Yes", -1},   {"Missing", -1}, {"LeadingBlank", 42}, {"Trailing", 12},
                {"Plus", 7},     {"Minus", -3}, {"Huge", -1},    {"Hex", 0},           {"Fraction", 2},
                {"Comma", 2},    {"Zero", 0}};
    for (const IntCase &ic : ints)
        EXPECT_EQ(c.config.GetInt("T", ic.key, -1), ic.expected) << ic.key;

    EXPECT_TRUE(c.config.GetBool("T", "Word", true));
    EXPECT_FALSE(c.config.GetBool("T", "Word", false));
    EXPECT_FALSE(c.config.GetBool("T", "Zero", true));
    EXPECT_TRUE(c.config.GetBool("T", "Minus", false));

    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Fraction", -1), 2.75);
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Comma", -1), 2.0);
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Exponent", -1), 1000.0);
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Word", -1.5), -1.5); // no exception
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Missing", 0.25), 0.25);
}

namespace
{
struct CommaDecimal : std::numpunct<char>
{
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};
} // namespace

TEST(ConfigFile, NumbersDoNotDependOnTheProcessLocale)
{
    // A host process may set a locale with a decimal comma: the C locale when one is installed,
    // and the C++ global locale in any case.
    const char *previous = std::setlocale(LC_ALL, nullptr);
    const std::string savedC = previous != nullptr ? previous : "C";
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        std::setlocale(LC_ALL, "fr_FR.UTF-8");
    const std::locale savedCpp = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));

    LoadedConfig c("[T]\nValue=1.5\nBig=12345\n");
    const double read = c.config.GetDouble("T", "Value", 0);
    const int big = c.config.GetInt("T", "Big", 0);
    c.config.WriteDouble("T", "Written", 0.125);
    c.config.WriteInt("T", "WrittenInt", 1234567);
    c.config.Flush();
    const std::string text = ReadTextFile(c.path);

    std::locale::global(savedCpp);
    std::setlocale(LC_ALL, savedC.c_str());

    EXPECT_DOUBLE_EQ(read, 1.5);
    EXPECT_EQ(big, 12345);
    EXPECT_NE(text.find("WRITTEN=0.125000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("WRITTENINT=1234567\n"), std::string::npos) << text;
}

TEST(ConfigFile, ValuesThatWouldInjectLinesOrSectionsAreRefusedAndLogged)
{
    LogCapture log;
    LoadedConfig c("[General]\nAircraftLabel=0\n");
    const char *bad[] = {"mic\n[GENERAL]\nAIRCRAFTLABEL=1", "mic\rAIRCRAFTLABEL=1", "[GENERAL]", "dev]", "a[b"};
    for (const char *value : bad)
        EXPECT_FALSE(c.config.WriteString("Audio", "Input", value)) << value;
    EXPECT_FALSE(c.config.Exists("Audio", "Input"));
    EXPECT_FALSE(c.config.WriteString("Audio", "In=put", "x"));
    EXPECT_FALSE(c.config.WriteString("Au]dio", "Input", "x"));
    EXPECT_FALSE(c.config.WriteString("Audio", "#Input", "x"));
    EXPECT_FALSE(c.config.WriteString("Audio", "", "x"));
    EXPECT_FALSE(c.config.IsChanged());
    EXPECT_EQ(log.Count("WRN", "Audio/Input"), 5u);
    EXPECT_FALSE(log.Contains("AIRCRAFTLABEL=1")); // the refused value itself is not logged

    EXPECT_TRUE(c.config.WriteString("Audio", "Input", "USB Headset (2) {left}"));
    c.config.Flush();
    ConfigFile again;
    again.SetPath(c.path, false);
    EXPECT_EQ(again.GetString("Audio", "Input", ""), "USB Headset (2) {left}");
    EXPECT_FALSE(again.GetBool("General", "AircraftLabel", true));
}

TEST(ConfigFile, IfNotExistWritesOnlyMissingKeysAndSavesAtOnce)
{
    LoadedConfig c("[General]\nAircraftLabel=1\n");
    EXPECT_FALSE(c.config.WriteBoolIfNotExist("General", "AircraftLabel", false));
    EXPECT_TRUE(c.config.GetBool("General", "AircraftLabel", false));
    EXPECT_TRUE(c.config.WriteIntIfNotExist("General", "MTLVisibilityRange", 50));
    EXPECT_EQ(ReadTextFile(c.path), "\n[GENERAL]\nAIRCRAFTLABEL=1\nMTLVISIBILITYRANGE=50\n");
    EXPECT_TRUE(c.config.WriteBoolIfNotExist("Audio", "Effects", true));
    EXPECT_EQ(ReadTextFile(c.path), "\n[AUDIO]\nEFFECTS=1\n\n[GENERAL]\nAIRCRAFTLABEL=1\nMTLVISIBILITYRANGE=50\n");
}

TEST(ConfigFile, NothingIsSavedUnlessLoadedEnabledAndChanged)
{
    TempDir dir;
    const std::string missing = dir.File("missing.conf");
    {
        ConfigFile config;
        config.SetPath(missing, true);
        EXPECT_FALSE(config.IsLoaded());
        config.WriteBool("General", "AircraftLabel", true);
        EXPECT_TRUE(config.Flush());
        EXPECT_TRUE(config.WriteIntIfNotExist("General", "MTLVisibilityRange", 50));
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    const std::string path = dir.File("present.conf");
    WriteTextFile(path, "[General]\nAircraftLabel=1\n");
    {
        ConfigFile config;
        config.SetPath(path, false); // saving disabled
        config.WriteBool("General", "AircraftLabel", false);
        config.Flush();
    }
    EXPECT_EQ(ReadTextFile(path), "[General]\nAircraftLabel=1\n");
    {
        ConfigFile config;
        config.SetPath(path, true);
        config.Flush(); // nothing changed
    }
    EXPECT_EQ(ReadTextFile(path), "[General]\nAircraftLabel=1\n");
}

TEST(ConfigFile, DestructorAndSetPathSaveTheChangesFirst)
{
    TempDir dir;
    const std::string first = dir.File("first.conf");
    const std::string second = dir.File("second.conf");
    WriteTextFile(first, "[General]\nAircraftLabel=0\n");
    WriteTextFile(second, "[Audio]\nEffects=0\n");
    {
        ConfigFile config;
        config.SetPath(first, true);
        config.WriteBool("General", "AircraftLabel", true);
        config.SetPath(second, true); // saves the first file, then loads the second
        EXPECT_FALSE(config.Exists("General", "AircraftLabel"));
        EXPECT_FALSE(config.GetBool("Audio", "Effects", true));
        config.WriteBool("Audio", "Effects", true);
    }
    EXPECT_EQ(ReadTextFile(first), "\n[GENERAL]\nAIRCRAFTLABEL=1\n");
    EXPECT_EQ(ReadTextFile(second), "\n[AUDIO]\nEFFECTS=1\n");
}

TEST(ConfigFile, AFailedSaveIsLoggedAndReported)
{
    LogCapture log;
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "sub");
    const std::string path = (dir.Path() / "sub" / "x.conf").string();
    WriteTextFile(path, "[General]\nAircraftLabel=0\n");
    ConfigFile config;
    config.SetPath(path, true);
    std::filesystem::remove_all(dir.Path() / "sub");
    config.WriteBool("General", "AircraftLabel", true);
    EXPECT_FALSE(config.Flush());
    EXPECT_EQ(log.Count("ERR", "Could not save config file"), 1u);
    config.Cleanup(); // keep the destructor from trying again
}

TEST(ConfigFile, AnOversizedFileIsNeitherReadNorOverwritten)
{
    LogCapture log;
    TempDir dir;
    const std::string path = dir.File("big.conf");
    std::string text = "[General]\nAircraftLabel=1\n";
    text += std::string(ConfigFile::MaxFileSize, '#');
    WriteTextFile(path, text);
    {
        ConfigFile config;
        config.SetPath(path, true);
        EXPECT_FALSE(config.IsLoaded());
        EXPECT_FALSE(config.GetBool("General", "AircraftLabel", false));
        config.WriteBoolIfNotExist("General", "AircraftLabel", false);
    }
    EXPECT_EQ(std::filesystem::file_size(path), text.size());
    EXPECT_EQ(log.Count("ERR", "big.conf"), 1u);
}

TEST(ConfigFile, OnlyRegularFilesAreRead)
{
    ConfigFile config;
    config.SetPath("/dev/zero", true); // would never end
    EXPECT_FALSE(config.IsLoaded());
    TempDir dir;
    config.SetPath(dir.Path().string(), true);
    EXPECT_FALSE(config.IsLoaded());
}

TEST(ConfigFile, SavedFileIsReadableByItsOwnerOnly)
{
    LoadedConfig c("[General]\nAircraftLabel=0\n");
    c.config.WriteBool("General", "AircraftLabel", true);
    c.config.Flush();
    const auto perms = std::filesystem::status(c.path).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}
