// The preferences file and the host's preferences callback.

#include "MpaFixture.h"

#include <map>

using namespace MPA;

namespace {

// Fixture for the tests that read preference files. Its files lie under the test's own folder,
// where ReadConfigFile looks for them, so a test writes a file, calls ReadConfigFile and then
// checks the global glob and the host's log lines.
class ConfigTest : public MpaTest
{
protected:
    // The name is relative to the preferences folder and may hold a sub-folder, as
    // "MPA.Corvanta/mac.prf" does.
    void WritePrefs(const std::string &name, const std::string &content)
    {
        WriteFile("Output/preferences/" + name, content);
    }
};

// These values are the baseline of the other tests: a check for 49788, 8 or 8192 after a rejected
// value means that the default came back.
TEST_F(ConfigTest, NoFileKeepsEveryDefaultAndLogsNothing)
{
    glob.ReadConfigFile();
    EXPECT_EQ(glob.logLvl.load(), logINFO);
    EXPECT_EQ(glob.remotePort, 49788);
    EXPECT_EQ(glob.remoteMCGroup, "239.255.1.1");
    EXPECT_EQ(glob.remoteBufSize, 8192u);
    EXPECT_EQ(glob.defaultICAO, "A320");
    EXPECT_EQ(glob.carIcaoType, "ZZZC");
    EXPECT_TRUE(host.LogLines().empty());
}

TEST_F(ConfigTest, ReadsTheTableOfKeys)
{
    // One line of the file with what must hold afterwards. The conditions capture nothing: they
    // look at the global glob when called, so they must run after ReadConfigFile.
    struct Case
    {
        std::string line;
        std::function<bool()> holds;
        std::string warning;  // part of a WARN line the value gives, or empty for none
    } cases[] = {
        {"logLvl 2", [] { return glob.logLvl.load() == logWARN; }, ""},
        {"logLvl 9", [] { return glob.logLvl.load() == logFATAL; }, ""},
        {"logLvl -3", [] { return glob.logLvl.load() == logDEBUG; }, ""},
        {"logLvl abc", [] { return glob.logLvl.load() == logDEBUG; }, "'abc' for 'logLvl'"},
        {"defaultICAO B738", [] { return glob.defaultICAO == "B738"; }, ""},
        {"carIcaoType ZZZV", [] { return glob.carIcaoType == "ZZZV"; }, ""},
        {"remoteSupport ON", [] { return glob.remoteCfg == 1 && glob.remoteCfgFromIni == 1; }, ""},
        {"remoteSupport off", [] { return glob.remoteCfg == -1 && glob.remoteCfgFromIni == -1; }, ""},
        {"remoteSupport Auto", [] { return glob.remoteCfg == 0 && glob.remoteCfgFromIni == 0; }, ""},
        {"remoteSupport maybe", [] { return glob.remoteCfg == 0; },
         "Ignored unknown value 'maybe' for 'remoteSupport' in file"},
        {"remoteMCGroup 239.255.7.7", [] { return glob.remoteMCGroup == "239.255.7.7"; }, ""},
        {"remotePort 4978x", [] { return glob.remotePort == 4978; }, "'4978x' for 'remotePort'"},
        {"remotePort 5000", [] { return glob.remotePort == 5000; }, ""},
        {"remoteTTL 2", [] { return glob.remoteTTL == 2; }, ""},
        {"remoteBufSize 4096", [] { return glob.remoteBufSize == 4096u; }, ""},
        {"remoteTxfFrequ 10", [] { return glob.remoteTxfFrequ == 10; }, ""},
        // values that size buffers, sockets or times fall back to the default out of range
        {"remotePort 70000", [] { return glob.remotePort == 49788; }, "out of range [1..65535]"},
        {"remotePort none", [] { return glob.remotePort == 49788; }, "out of range [1..65535]"},
        {"remoteTTL 300", [] { return glob.remoteTTL == 8; }, "out of range [0..255]"},
        {"remoteBufSize 100", [] { return glob.remoteBufSize == 8192u; }, "out of range [296..8192]"},
        {"remoteBufSize 99999999999999999999999", [] { return glob.remoteBufSize == 8192u; }, "out of range"},
        {"remoteTxfFrequ 0", [] { return glob.remoteTxfFrequ == 5; }, "out of range [1..100]"},
        {"LOGLVL 1", [] { return glob.logLvl.load() == logINFO; }, "Ignored unknown config item 'LOGLVL' from file"},
    };
    // A rejected value can leave the same result as a line never read, so the warning is checked
    // along with the value. "LOGLVL 1" shows why: the level is INFO either way, and only the
    // warning proves that keys are case-sensitive.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        // Starts each case from the defaults. Without this a value kept from the case before, such
        // as port 5000, would hide whether the next line fell back to 49788.
        glob = GlobVars();
        // The assignment above also wiped the thread id and the log tag, so both are set again
        // before anything is read.
        glob.xpThread = std::this_thread::get_id();
        glob.logTag = "TEST";
        host.ClearLog();
        // The comment and the blank line must be skipped silently: a warning about either would
        // fail the cases that expect none.
        WritePrefs("MPA.prf", "# preferences\n\n" + c.line + "\n");
        glob.ReadConfigFile();
        EXPECT_TRUE(c.holds());
        const auto warnings = Messages("WARN");
        if (c.warning.empty()) {
            EXPECT_TRUE(warnings.empty()) << warnings.front();
        } else {
            ASSERT_FALSE(warnings.empty());  // a non-number out of range gets both warnings
            // The last warning is the one compared. "remotePort none" first warns that it is no
            // number, then that it is out of range, and the table names the second. "remotePort
            // 4978x" keeps its leading digits, 4978, which is in range, so it gets the first
            // warning alone.
            EXPECT_NE(warnings.back().find(c.warning), std::string::npos) << warnings.back();
        }
        EXPECT_TRUE(Messages("ERROR").empty());
    }
}

TEST_F(ConfigTest, LogsWhereItReadsAndWarnsAboutLinesWithoutTwoWords)
{
    const std::string path = m_dir.string() + "/Output/preferences/MPA.prf";
    // a blank after the value makes a third, empty word
    WritePrefs("MPA.prf", "defaultICAO C172 \nremoteTTL 3\r\nremotePort\n");
    glob.ReadConfigFile();
    // The carriage return before the line feed is not taken as part of the value, so a file with
    // Windows line ends reads the same.
    EXPECT_EQ(glob.remoteTTL, 3);
    EXPECT_EQ(glob.defaultICAO, "A320");
    EXPECT_EQ(Messages("INFO").front(), "Reading configuration from " + path);
    // Compares the whole list, so the good line between the two bad ones must give no warning. The
    // quoted line keeps its trailing blank.
    EXPECT_EQ(Messages("WARN"),
              (std::vector<std::string>{
                  "Expected two words (key, value) in config file '" + path + "', line 'defaultICAO C172 ' -> ignored",
                  "Expected two words (key, value) in config file '" + path + "', line 'remotePort' -> ignored"}));
}

TEST_F(ConfigTest, TheFourthMalformedLineEndsTheReading)
{
    const std::string path = m_dir.string() + "/Output/preferences/MPA.prf";
    // Bad lines are the one with a single word, "two", the one with three words and the one of
    // 5000 characters. The good remotePort line among them is applied and does not count.
    WritePrefs("MPA.prf", "one\nremotePort 1000\ntwo\nthree words here\n" + std::string(5000, 'x') +
                              "\nremoteTTL 3\n");
    glob.ReadConfigFile();
    EXPECT_EQ(glob.remotePort, 1000);
    EXPECT_EQ(glob.remoteTTL, 8);  // after the fourth bad line: not read
    // Each bad line has its own warning, the fourth included; the single error about giving up
    // comes in addition.
    EXPECT_EQ(Messages("WARN").size(), 4u);
    EXPECT_NE(Messages("WARN").back().find("Line too long"), std::string::npos);
    EXPECT_EQ(Messages("ERROR"),
              std::vector<std::string>{"Too many errors while trying to process config file '" + path + "'"});
}

TEST_F(ConfigTest, TheFileIsNamedAfterTheLogTag)
{
    // "Corvanta/mac" points into the sub-folder "MPA.Corvanta"
    glob.logTag = "Corvanta/mac";
    WritePrefs("MPA.prf", "remotePort 1111\n");
    glob.ReadConfigFile();
    EXPECT_EQ(glob.remotePort, 1111);  // no plugin-specific file: MPA.prf
    // MPA.prf with 1111 is still there, so reading 2222 proves that the plugin's own file is
    // preferred.
    WritePrefs("MPA.Corvanta/mac.prf", "remotePort 2222\n");
    glob.ReadConfigFile();
    EXPECT_EQ(glob.remotePort, 2222);

    // blanks trimmed at both ends, blanks inside become "_"
    glob.logTag = " \tMy Plugin \n";
    // Each file carries a different port, which tells which one was read: a wrongly built name
    // would not give 3333.
    WritePrefs("MPA.My_Plugin.prf", "remotePort 3333\n");
    glob.ReadConfigFile();
    EXPECT_EQ(glob.remotePort, 3333);
}

// ---- the preferences callback

std::map<std::string, int> gAnswers;  // "section/key" -> answer; missing keys answer the default
std::vector<std::string> gAsked;      // "section/key=default", in asking order

// A plain function has no access to the fixture, so it works on the two globals. It records the
// default it was offered before answering, and looks the key up with find so that asking adds no
// entry to the answers.
int AnswerPrefs(const char *section, const char *key, int dflt)
{
    const std::string name = std::string(section) + "/" + key;
    gAsked.push_back(name + "=" + std::to_string(dflt));
    const auto it = gAnswers.find(name);
    return it == gAnswers.end() ? dflt : it->second;
}

class PrefsCallbackTest : public ConfigTest
{
protected:
    void SetUp() override
    {
        ConfigTest::SetUp();
        // The globals outlive a test, so answers and questions of the one before are dropped here.
        gAnswers.clear();
        gAsked.clear();
        glob.prefsFuncInt = AnswerPrefs;
        // no networked set-up in the machine's own namespace: the remote feed stays off
        gAnswers["planes/support_remote"] = -1;
    }
};

// The recorded defaults are the settings in force at the time of asking. support_remote is
// therefore offered as 0 although the fixture answers -1.
TEST_F(PrefsCallbackTest, AsksEveryKeyInOrderWithTheCurrentValues)
{
    host.AdvanceTime(1.0);
    glob.UpdateCfgVals();
    EXPECT_EQ(gAsked, (std::vector<std::string>{
                          "debug/log_level=1", "models/replace_datarefs=0", "models/replace_texture=1",
                          "planes/clamp_all_to_ground=0", "planes/handle_dup_id=0", "planes/support_remote=0",
                          "planes/contrail_min_alt=25000", "planes/contrail_max_alt=45000",
                          "planes/contrail_life_time=25", "planes/contrail_multiple=0", "sound/activate_sound=1",
                          "sound/force_fmod_instance=0", "sound/mute_on_pause=1", "debug/model_matching=0"}));
}

TEST_F(PrefsCallbackTest, AnswersOverrideTheFileAndAreAskedEveryTwoSeconds)
{
    // The file sets both values differently from the answers below, so that the test can tell
    // which of the two won.
    WritePrefs("MPA.prf", "logLvl 3\nremoteSupport on\n");
    glob.ReadConfigFile();
    ASSERT_EQ(glob.logLvl.load(), logERR);
    // Replaces the whole map, including the fixture's answer for support_remote; the -3 here keeps
    // the remote feed off in its place.
    gAnswers = {{"debug/log_level", 9},          {"models/replace_datarefs", 1}, {"models/replace_texture", 0},
                {"planes/clamp_all_to_ground", 5}, {"planes/handle_dup_id", 1},     {"planes/support_remote", -3},
                {"planes/contrail_min_alt", 20000}, {"planes/contrail_max_alt", 30000},
                {"planes/contrail_life_time", 40}, {"planes/contrail_multiple", 1}, {"sound/activate_sound", 0},
                {"sound/force_fmod_instance", 1}, {"sound/mute_on_pause", 0},     {"debug/model_matching", 1}};
    host.AdvanceTime(1.0);
    glob.UpdateCfgVals();
    // The callback's upper limit is MSG, whereas the same 9 in the file ends at FATAL.
    EXPECT_EQ(glob.logLvl.load(), logMSG);  // 9 is limited to MSG
    EXPECT_TRUE(glob.objReplDataRefs);
    EXPECT_FALSE(glob.objReplTextures);
    // Any answer but 0 counts as true for a switch, here 5.
    EXPECT_TRUE(glob.clampAll);
    EXPECT_TRUE(glob.handleDupId);
    EXPECT_EQ(glob.remoteCfg, -1);
    // The file's setting is stored apart from the one in force and is not overwritten by the
    // answer, which is what lets a later 0 restore it.
    EXPECT_EQ(glob.remoteCfgFromIni, 1);
    EXPECT_EQ(glob.contrailAltMin_ft, 20000);
    EXPECT_EQ(glob.contrailAltMax_ft, 30000);
    EXPECT_EQ(glob.contrailLifeTime, 40);
    EXPECT_TRUE(glob.contrailMulti);
    EXPECT_FALSE(glob.soundActivate);
    EXPECT_TRUE(glob.soundForceFmodInstance);
    EXPECT_FALSE(glob.soundMuteOnPause);
    EXPECT_TRUE(glob.logMatching);

    // support_remote: 0 restores the file's setting, a positive answer is on, a negative one off
    const std::pair<int, int> remote[] = {{0, 1}, {7, 1}, {-3, -1}, {0, 1}};
    // Each round starts right after an update that asked. One second later nothing is asked, after
    // the second one all 14 keys are. The last pair repeats 0 after -3 to show that the file's 1
    // survived being switched off.
    for (const auto &[answer, expected] : remote) {
        gAnswers["planes/support_remote"] = answer;
        // Emptied so that 14 counts a single round of questions.
        gAsked.clear();
        host.AdvanceTime(1.0);
        glob.UpdateCfgVals();
        EXPECT_TRUE(gAsked.empty()) << "asked again after one second";
        host.AdvanceTime(1.0);
        glob.UpdateCfgVals();
        EXPECT_EQ(gAsked.size(), 14u);
        EXPECT_EQ(glob.remoteCfg, expected) << "answer " << answer;
    }
    gAnswers["debug/log_level"] = -2;
    // Two seconds in one step are enough for the next update to ask again; the answer -2 is then
    // raised to the lowest level, DEBUG.
    host.AdvanceTime(2.0);
    glob.UpdateCfgVals();
    EXPECT_EQ(glob.logLvl.load(), logDEBUG);
}

TEST_F(PrefsCallbackTest, NoCallbackIsAProgrammingError)
{
    glob.prefsFuncInt = nullptr;
    try {
        glob.UpdateCfgVals();
        // Reached only if nothing was thrown. FAIL leaves the test at once, and an exception of
        // another type is not caught here, so it fails the test too.
        FAIL() << "no exception";
    } catch (const MPAError &e) {
        EXPECT_NE(std::string(e.what()).find("ASSERT FAILED: prefsFuncInt"), std::string::npos) << e.what();
    }
}

}  // namespace
