/*
 * Checks the settings store from end to end: SetPath reads a text file into sections and keys, the
 * getters fall back to a given default, and the writers change memory only. Changes reach the disk
 * through Flush, through the IfNotExist writers, on a switch to another path and in the
 * destructor, provided the file was loaded, saving is enabled and something changed. Several tests
 * deal with interrupted saves: they fork a child that fails or dies while writing, then look at
 * the folder from the parent. The last one holds a save in its disk sync to show that other
 * threads do not wait for it.
 */
#include "ConfigFile.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <csignal>
#include <filesystem>
#include <locale>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(ConfigFile, LowerCaseNamesAndBlanksAroundTheEqualsSign)
{
    LoadedConfig c("[general]\naircraftlabel = 1\n");
    EXPECT_TRUE(c.config.IsLoaded());
    EXPECT_TRUE(c.config.GetBool("General", "AircraftLabel", false));
    EXPECT_TRUE(c.config.GetBool("GENERAL", "AIRCRAFTLABEL", false));
}

TEST(ConfigFile, CommentsShortLinesAndEmptyValuesAreIgnored)
{
    // A comment mark counts after leading blanks too. A key with an empty value does not exist, so
    // its getter returns the default, and a key before the first section is not attached to the
    // section that follows.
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
    // Each section starts with a blank line, and booleans are stored as 1 and 0. The order comes
    // from the names and not from the old file, so the same settings give the same text.
    EXPECT_EQ(ReadTextFile(c.path), "\n[AUDIO]\nINPUT=Mic One\nVOLUMECOM2=35\n"
                                    "\n[GENERAL]\nAIRCRAFTLABEL=0\nDISPLAYSIMMESSAGE=1\nMTLVISIBILITYRANGE=30\n");

    // And it reads back the same.
    ConfigFile again;
    // False turns saving off: this second object only reads and cannot alter the file under test.
    again.SetPath(c.path, false);
    EXPECT_EQ(again.GetString("audio", "input", ""), "Mic One");
    EXPECT_EQ(again.GetInt("audio", "volumecom2", 0), 35);
    EXPECT_TRUE(again.GetBool("general", "displaysimmessage", false));
}

TEST(ConfigFile, NumbersReadAsTheirDefaultsWhenUnreadable)
{
    // Reading stops at the first character that does not fit: "12abc" gives 12, "0x10" gives 0 and
    // "2.75" as an integer gives 2. With no digit at the start, or a number too large for an int,
    // the default comes back; 99999999999 is not cut to the largest int.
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

    // Asking twice with opposite defaults shows that the unreadable word yields the default and
    // not a fixed value. A number other than zero, even -3, is true.
    EXPECT_TRUE(c.config.GetBool("T", "Word", true));
    EXPECT_FALSE(c.config.GetBool("T", "Word", false));
    EXPECT_FALSE(c.config.GetBool("T", "Zero", true));
    EXPECT_TRUE(c.config.GetBool("T", "Minus", false));

    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Fraction", -1), 2.75);
    // The comma ends the number, so "2,5" is 2.0 whatever the locale says.
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Comma", -1), 2.0);
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Exponent", -1), 1000.0);
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Word", -1.5), -1.5); // no exception
    EXPECT_DOUBLE_EQ(c.config.GetDouble("T", "Missing", 0.25), 0.25);
}

namespace
{
// With this facet a stream prints 1234567 as 1.234.567 and 0.125 as 0,125, so number formatting
// that goes through the global C++ locale shows up in the saved text.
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
    // Copied, because the pointer from setlocale may be overwritten by the next call to it.
    const std::string savedC = previous != nullptr ? previous : "C";
    // With neither locale installed the C locale stays as it is, and the C++ half of the test
    // still counts.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        std::setlocale(LC_ALL, "fr_FR.UTF-8");
    // The locale takes ownership of the facet made with new and deletes it with its last
    // reference.
    const std::locale savedCpp = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));

    LoadedConfig c("[T]\nValue=1.5\nBig=12345\n");
    const double read = c.config.GetDouble("T", "Value", 0);
    const int big = c.config.GetInt("T", "Big", 0);
    c.config.WriteDouble("T", "Written", 0.125);
    c.config.WriteInt("T", "WrittenInt", 1234567);
    c.config.Flush();
    const std::string text = ReadTextFile(c.path);

    // Results are collected first and checked after this point, so a failed check cannot leave the
    // changed locale to later tests. Setting a named C++ locale also sets the C locale, which is
    // why the C one is put back last.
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
    // A line break would start a new line in the file, where the rest of the value could pass for
    // a section or key of its own. Brackets are refused wherever they stand.
    const char *bad[] = {"mic\n[GENERAL]\nAIRCRAFTLABEL=1", "mic\rAIRCRAFTLABEL=1", "[GENERAL]", "dev]", "a[b"};
    for (const char *value : bad)
        EXPECT_FALSE(c.config.WriteString("Audio", "Input", value)) << value;
    EXPECT_FALSE(c.config.Exists("Audio", "Input"));
    // Names are checked too: an equals sign would move the split between key and value, a bracket
    // would end the section name early, and a leading # would turn the line into a comment.
    EXPECT_FALSE(c.config.WriteString("Audio", "In=put", "x"));
    EXPECT_FALSE(c.config.WriteString("Au]dio", "Input", "x"));
    EXPECT_FALSE(c.config.WriteString("Audio", "#Input", "x"));
    EXPECT_FALSE(c.config.WriteString("Audio", "", "x"));
    // A refused write leaves the store unchanged, so it does not cause a save either.
    EXPECT_FALSE(c.config.IsChanged());
    // One warning for each of the five values. The four refused names do not count here, because
    // none of their logged paths contains "Audio/Input".
    EXPECT_EQ(log.Count("WRN", "Audio/Input"), 5u);
    EXPECT_FALSE(log.Contains("AIRCRAFTLABEL=1")); // the refused value itself is not logged

    EXPECT_TRUE(c.config.WriteString("Audio", "Input", "USB Headset (2) {left}"));
    c.config.Flush();
    ConfigFile again;
    again.SetPath(c.path, false);
    EXPECT_EQ(again.GetString("Audio", "Input", ""), "USB Headset (2) {left}");
    // The default is true, so false can only come from the 0 in the file: no refused value has
    // overwritten it.
    EXPECT_FALSE(again.GetBool("General", "AircraftLabel", true));
}

TEST(ConfigFile, IfNotExistWritesOnlyMissingKeysAndSavesAtOnce)
{
    LoadedConfig c("[General]\nAircraftLabel=1\n");
    // False means the key was there; its value 1 stays, whatever value was offered.
    EXPECT_FALSE(c.config.WriteBoolIfNotExist("General", "AircraftLabel", false));
    EXPECT_TRUE(c.config.GetBool("General", "AircraftLabel", false));
    EXPECT_TRUE(c.config.WriteIntIfNotExist("General", "MTLVisibilityRange", 50));
    // Read from disk without a Flush in between: unlike the plain writers, these save on their
    // own.
    EXPECT_EQ(ReadTextFile(c.path), "\n[GENERAL]\nAIRCRAFTLABEL=1\nMTLVISIBILITYRANGE=50\n");
    EXPECT_TRUE(c.config.WriteBoolIfNotExist("Audio", "Effects", true));
    EXPECT_EQ(ReadTextFile(c.path), "\n[AUDIO]\nEFFECTS=1\n\n[GENERAL]\nAIRCRAFTLABEL=1\nMTLVISIBILITYRANGE=50\n");
}

TEST(ConfigFile, NothingIsSavedUnlessLoadedEnabledAndChanged)
{
    TempDir dir;
    const std::string missing = dir.File("missing.conf");
    {
        // The inner scopes matter: the destructor is one more chance to save, so the file is
        // checked only after it has run.
        ConfigFile config;
        config.SetPath(missing, true);
        EXPECT_FALSE(config.IsLoaded());
        config.WriteBool("General", "AircraftLabel", true);
        // Having nothing to save counts as success; false is kept for a save that was tried and
        // failed.
        EXPECT_TRUE(config.Flush());
        EXPECT_TRUE(config.WriteIntIfNotExist("General", "MTLVisibilityRange", 50));
    }
    EXPECT_FALSE(std::filesystem::exists(missing));

    const std::string path = dir.File("present.conf");
    WriteTextFile(path, "[General]\nAircraftLabel=1\n");
    {
        ConfigFile config;
        // Loaded and changed, but with saving off, neither Flush nor the destructor touches the
        // file.
        config.SetPath(path, false); // saving disabled
        config.WriteBool("General", "AircraftLabel", false);
        config.Flush();
    }
    EXPECT_EQ(ReadTextFile(path), "[General]\nAircraftLabel=1\n");
    {
        ConfigFile config;
        config.SetPath(path, true);
        // Had this saved, the text would now be in upper case with a blank line at the top, so
        // comparing with the original spelling proves that nothing was written.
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
        // Settings of the first file do not mix with those of the second.
        EXPECT_FALSE(config.Exists("General", "AircraftLabel"));
        EXPECT_FALSE(config.GetBool("Audio", "Effects", true));
        config.WriteBool("Audio", "Effects", true);
    }
    // The first file was saved by the switch of path, the second by the destructor.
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
    // The folder goes after loading, so the store counts as loaded and changed, and the save has
    // nowhere to write.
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
    // The file exceeds the limit by the length of its first two lines. Those are valid settings,
    // so a reader that stopped at the limit would find AircraftLabel=1.
    text += std::string(ConfigFile::MaxFileSize, '#');
    WriteTextFile(path, text);
    {
        ConfigFile config;
        config.SetPath(path, true);
        EXPECT_FALSE(config.IsLoaded());
        EXPECT_FALSE(config.GetBool("General", "AircraftLabel", false));
        // This writer saves at once on a loaded file. Here it must not, or one small setting would
        // replace the whole big file.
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
    // The same object goes from a device to a folder; opening a folder for reading can succeed, so
    // the kind of file has to be checked.
    config.SetPath(dir.Path().string(), true);
    EXPECT_FALSE(config.IsLoaded());
}

TEST(ConfigFile, SavedFileIsReadableByItsOwnerOnly)
{
    LoadedConfig c("[General]\nAircraftLabel=0\n");
    c.config.WriteBool("General", "AircraftLabel", true);
    c.config.Flush();
    // Only the bits for group and others are compared; the owner's bits are left open.
    const auto perms = std::filesystem::status(c.path).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

namespace
{
// Names in the folder other than the given file (temporary files left behind).
std::vector<std::string> OtherFiles(const std::filesystem::path &folder, const std::string &keep)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != keep)
            names.push_back(entry.path().filename().string());
    return names;
}
} // namespace

TEST(ConfigFile, ASaveCutShortLeavesTheOldFileWhole)
{
    // A full disk (writes fail) and a process killed in the middle of a save: in both the old
    // file stays as it was, whole, and the next start reads every setting from it. The save runs
    // in a child whose file-size limit is far below the file's size; with the limit's signal
    // ignored the writes fail, with its default action the child dies in the middle of writing.
    struct Case
    {
        const char *name;
        bool killed;
    };
    for (const Case &c : {Case{"write fails", false}, Case{"killed", true}})
    {
        // Names the case in each failure message, as both run through the same lines.
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.File(ConfigFile::PluginFileName);
        // Already in the saved form, so the comparison at the end is byte for byte.
        std::string old = "\n[AUDIO]\nINPUT=alsa_input.usb-headset\nPTT=37\nVOLUMECOM1=80\n\n[GENERAL]\n";
        // The 200 keys bring the file to more than 3000 bytes, far past the limit of 100 set in
        // the child.
        for (int i = 0; i < 200; ++i)
            old += "KEY" + std::to_string(i) + "=value " + std::to_string(i) + "\n";
        WriteTextFile(path, old);

        // The signal setting and the size limit belong to a process; in a child they cannot
        // disturb the test runner.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ConfigFile config;
            config.SetPath(path, true);
            config.WriteInt("Audio", "VolumeCOM1", 81);
            // Set only after loading and changing, so that the save alone meets the limit.
            signal(SIGXFSZ, c.killed ? SIG_DFL : SIG_IGN);
            const rlimit limit{100, 100};
            setrlimit(RLIMIT_FSIZE, &limit);
            const bool saved = config.Flush();
            config.Cleanup();
            // _exit ends the child here without running destructors or the rest of the tests,
            // which fork has copied into it. The code carries the result of Flush to the parent: 1
            // for a failed save.
            _exit(saved ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (c.killed)
        {
            // Had the child finished normally, the save would not have been interrupted and the
            // checks below would prove nothing.
            EXPECT_TRUE(WIFSIGNALED(status));
        }
        else
        {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1) << "the failed save was reported as success";
        }
        EXPECT_EQ(ReadTextFile(path), old);
        // After a failed write the process still runs and removes its temporary file itself. A
        // killed one cannot, so in that case the folder is checked only after the next load.
        if (!c.killed)
        {
            EXPECT_TRUE(OtherFiles(dir.Path(), ConfigFile::PluginFileName).empty());
        }
        ConfigFile again;
        // Removing leftovers is part of loading and happens even with saving turned off.
        again.SetPath(path, false);
        EXPECT_EQ(again.GetString("Audio", "Input", ""), "alsa_input.usb-headset");
        // 80 is the old value; the child was saving 81.
        EXPECT_EQ(again.GetInt("Audio", "VolumeCOM1", 50), 80);
        // What the killed save left beside the file is gone with the next start.
        EXPECT_TRUE(OtherFiles(dir.Path(), ConfigFile::PluginFileName).empty())
            << ::testing::PrintToString(OtherFiles(dir.Path(), ConfigFile::PluginFileName));
    }
}

TEST(ConfigFile, CopiesLeftBySavesThatWereKilledAreRemovedAtTheNextStartAndNothingElse)
{
    TempDir dir;
    const std::string path = dir.File(ConfigFile::PluginFileName);
    WriteTextFile(path, "[General]\nAircraftLabel=0\n");
    // Three runs killed while their save flushed the new text to disk (each start removes what the
    // run before it left).
    for (int run = 0; run < 3; ++run)
    {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            ConfigFile config;
            // SIGKILL cannot be caught, so the child dies at the disk sync, with the new text
            // written but the old file not yet replaced. The return only satisfies the function
            // type.
            config.SetDiskSyncForTesting([](int) -> bool { raise(SIGKILL); return false; });
            config.SetPath(path, true);
            // The value differs in each run, and the key is not in the file, so each child has a
            // change to save.
            config.WriteInt("General", "Run", run);
            config.Flush();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child that got through its save without calling the hook would exit with 0 and be
        // caught here.
        ASSERT_TRUE(WIFSIGNALED(status));
    }
    const size_t copies = OtherFiles(dir.Path(), ConfigFile::PluginFileName).size();
    ASSERT_GE(copies, 1u);
    // What is not ours stays: other names beside the file, and a folder.
    const std::vector<std::string> others = {"XELT_Pilot_Client.conf.backup", "XELT_Pilot_Client.conf.saving-abc",
                                             "XELT_Pilot_Client.conf.saving-abcdefg", "other.conf.saving-abc123"};
    // The names come close to that of a leftover: the ending has three or seven characters instead
    // of six, or the part before it belongs to another file.
    for (const std::string &name : others)
        WriteTextFile(dir.File(name), "mine\n");
    // This name does fit the pattern; it stays because it is a folder.
    std::filesystem::create_directory(dir.Path() / "XELT_Pilot_Client.conf.saving-ABC123");

    LogCapture log;
    ConfigFile next;
    next.SetPath(path, true);
    // Directory iteration has no fixed order, so both lists are sorted before they are compared.
    std::vector<std::string> left = OtherFiles(dir.Path(), ConfigFile::PluginFileName);
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = others;
    expected.push_back("XELT_Pilot_Client.conf.saving-ABC123");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(ReadTextFile(path), "[General]\nAircraftLabel=0\n");
    // One message per removed copy, tied to the number counted before the load.
    EXPECT_EQ(log.Count("INF", "a save that did not finish"), copies);
}

TEST(ConfigFile, ASaveReplacesTheFileBehindASymbolicLink)
{
    TempDir dir;
    std::filesystem::create_directories(dir.Path() / "real");
    const std::string target = (dir.Path() / "real" / "settings.conf").string();
    const std::string link = dir.File(ConfigFile::PluginFileName);
    WriteTextFile(target, "[General]\nAircraftLabel=0\n");
    // The link target is relative and resolves from the folder of the link, not from the working
    // directory.
    std::filesystem::create_symlink("real/settings.conf", link);

    ConfigFile config;
    config.SetPath(link, true);
    config.WriteBool("General", "AircraftLabel", true);
    EXPECT_TRUE(config.Flush());
    // Renaming a new file onto the link would replace the link itself and leave the target old.
    // The path has to be resolved first, and the temporary file goes beside the real target, whose
    // folder is checked below.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadTextFile(target), "\n[GENERAL]\nAIRCRAFTLABEL=1\n");
    EXPECT_EQ(OtherFiles(dir.Path() / "real", "settings.conf"), std::vector<std::string>{});
    const auto perms = std::filesystem::status(target).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

TEST(ConfigFile, ValuesThatWouldNotComeBackTheSameAreRefusedAndLogged)
{
    LogCapture log;
    LoadedConfig c("[Audio]\nInput=usb\n");
    // The reader cuts blanks at both ends and ends a value at a second equals sign, so "a=b" would
    // come back as "a" and " usb" as "usb". Refusing them keeps what is written equal to what is
    // read.
    const char *bad[] = {"a=b", "=", " usb", "usb ", "\tusb", "usb\t", "usb\v", "\fusb"};
    for (const char *value : bad)
        EXPECT_FALSE(c.config.WriteString("Audio", "Input", value)) << value;
    EXPECT_EQ(log.Count("WRN", "Audio/Input"), std::size(bad));
    // The warning names the setting but not the refused value.
    EXPECT_FALSE(log.Contains("a=b"));
    EXPECT_EQ(c.config.GetString("Audio", "Input", ""), "usb");
    EXPECT_FALSE(c.config.IsChanged());

    // Blanks inside a value come back as they were.
    EXPECT_TRUE(c.config.WriteString("Audio", "Input", "USB Headset  (2)"));
    c.config.Flush();
    ConfigFile again;
    again.SetPath(c.path, false);
    EXPECT_EQ(again.GetString("Audio", "Input", ""), "USB Headset  (2)");
}

TEST(ConfigFile, AByteOrderMarkAtTheStartIsSkipped)
{
    // Without the skip the first line would not begin with a bracket, and the General section
    // would not be opened.
    LoadedConfig c("\xEF\xBB\xBF[General]\r\nAircraftLabel = 1\r\n");
    EXPECT_TRUE(c.config.GetBool("General", "AircraftLabel", false));
    // Only at the start of the file.
    LoadedConfig d("[General]\n\xEF\xBB\xBF[Audio]\nEffects=1\n");
    // In the middle of a file the mark is ordinary text, so this line opens no section and Effects
    // does not land in Audio.
    EXPECT_FALSE(d.config.Exists("Audio", "Effects"));
}

TEST(ConfigFile, AThreadNeverWaitsForAnotherThreadsDiskFlush)
{
    // The UI data thread saves at every volume step; while its save waits for the disk, the
    // simulator's main thread reads, writes and saves without waiting: its save is written by the
    // thread that is already writing, right after the one in progress.
    LoadedConfig c("[Audio]\nVolumeCOM1=50\n\n[General]\nDisplayMessageWindow=1\n");
    // These count the syncs, report that the first one has begun, and let it go on. They are
    // atomic because both threads use them.
    std::atomic<int> syncs{0};
    std::atomic<bool> inSync{false};
    std::atomic<bool> release{false};
    // The hook is set before the second thread starts, so no save can run without it.
    c.config.SetDiskSyncForTesting([&](int fd) {
        // Only the first sync is held; the second runs straight through. The limit of 5 seconds
        // keeps the test from hanging should the release never come.
        if (syncs.fetch_add(1) == 0)
        {
            inSync.store(true);
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!release.load() && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return fsync(fd) == 0;
    });

    // A plain bool is enough: it is read only after join, which orders the write before the read.
    bool uiSaved = false;
    std::thread ui([&] {
        c.config.WriteInt("Audio", "VolumeCOM1", 55);
        uiSaved = c.config.Flush();
    });
    const auto start = std::chrono::steady_clock::now();
    // Going on before the first save is inside its sync would test nothing, as the main thread
    // might then save first.
    while (!inSync.load() && std::chrono::steady_clock::now() - start < std::chrono::seconds(5))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_TRUE(inSync.load());

    const auto before = std::chrono::steady_clock::now();
    // The new value is readable while it is still on its way to the disk.
    EXPECT_EQ(c.config.GetInt("Audio", "VolumeCOM1", 0), 55);
    EXPECT_TRUE(c.config.WriteBool("General", "DisplayMessageWindow", false));
    // True here means that the save was taken over by the writing thread, not that the text is on
    // disk already.
    EXPECT_TRUE(c.config.Flush());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    // The first sync is still held and no second one has begun, so the calls above returned
    // without waiting for the disk and without syncing themselves.
    EXPECT_FALSE(release.load());
    EXPECT_EQ(syncs.load(), 1);

    release.store(true);
    ui.join();
    EXPECT_TRUE(uiSaved);
    // The first sync covers the volume, the second the setting that the main thread handed over.
    // The UI thread's Flush returns only after both.
    EXPECT_EQ(syncs.load(), 2);
    EXPECT_EQ(ReadTextFile(c.path), "\n[AUDIO]\nVOLUMECOM1=55\n\n[GENERAL]\nDISPLAYMESSAGEWINDOW=0\n");
}
