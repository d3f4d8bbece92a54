// The plugin's published datarefs and the simulator versions it adapts to.

#include "PluginFixture.h"

#include <sys/wait.h>

namespace plugintest
{
namespace
{
// Loads the built plugin into the host and checks what passes between it and the simulator:
// dataref values, volumes in both directions, messages to a dataref editor, and the simulator code
// logged for each version. Configuration is written before the plugin loads, and frames or
// simulated time must then advance before most results can be read. The version test works
// differently: it starts a separate host process for each case and reads the log file that run
// leaves behind.
TEST_F(PluginTest, SevenDataRefsArePublishedAndOnlySelcalIsWritable)
{
    Load();
    EXPECT_EQ(host.PluginDataRefs(), kPublishedDataRefs);
    host.StepFrames(2);
    for (const std::string &name : kPublishedDataRefs)
    {
        // The two volumes are left out because they follow the simulator's radios; they are
        // checked below against known settings.
        if (name.find("volume") == std::string::npos)
        {
            EXPECT_EQ(host.GetInt(name), 0) << name;
        }
    }
    // Another plugin (here the simulator's side of the host) writes the SELCAL indicator.
    EXPECT_TRUE(host.SetInt("xeltpilot/selcal", 3));
    // Several frames pass so that a plugin overwriting the indicator with its own value would be
    // caught.
    host.StepFrames(5);
    EXPECT_EQ(host.GetInt("xeltpilot/selcal"), 3);
    // A refused write returns false, leaves the value alone and records one error, hence exactly
    // two entries below.
    EXPECT_FALSE(host.SetInt("xeltpilot/online", 1));
    EXPECT_FALSE(host.SetInt("xeltpilot/ptt", 1));
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 0);
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{"SetInt: plugin dataref 'xeltpilot/online' is read-only",
                                                       "SetInt: plugin dataref 'xeltpilot/ptt' is read-only"}));
    // The two expected errors are dropped so that the last check covers only the volume steps.
    host.ClearErrors();

    // The volumes follow the simulator's radios.
    host.SetFloat("sim/cockpit2/radios/actuators/audio_volume_com1", 0.25f);
    host.SetFloat("sim/cockpit2/radios/actuators/audio_volume_com2", 0.8f);
    host.StepFrames(1);
    // The simulator's 0 to 1 setting is published as a whole percentage: 0.25 becomes 25.
    EXPECT_EQ(host.GetInt("xeltpilot/audio/com1_volume"), 25);
    EXPECT_EQ(host.GetInt("xeltpilot/audio/com2_volume"), 80);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

TEST_F(PluginTest, TheConfiguredVolumesAreSetOnTheFirstFrame)
{
    // This replaces the whole file written by the fixture, so the port line has to be repeated or
    // the system would no longer pick the port.
    WriteConfig("[General]\nUILinkPort=0\n[Audio]\nVolumeCOM1=30\nVolumeCOM2=70\n");
    Load();
    host.StepFrames(1);
    EXPECT_FLOAT_EQ(host.GetFloat("sim/cockpit2/radios/actuators/audio_volume_com1"), 0.3f);
    EXPECT_FLOAT_EQ(host.GetFloat("sim/cockpit2/radios/actuators/audio_volume_com2"), 0.7f);
}

TEST_F(PluginTest, TheDataRefEditorIsToldFiveNamesOnceASecondAfterEnable)
{
    const XPLMPluginID editor = host.AddFakePlugin("DataRefEditor", "xplanesdk.examples.DataRefEditor");
    Load();
    // Half a second after loading nothing has been sent; at 1.5 seconds all the names have
    // arrived.
    host.AdvanceTime(0.5);
    EXPECT_TRUE(host.MessagesTo(editor).empty());
    host.AdvanceTime(1.0);
    std::vector<std::string> names;
    for (const simhost::PluginMessage &message : host.MessagesTo(editor))
    {
        EXPECT_EQ(message.message, 0x01000000);
        names.push_back(static_cast<const char *>(message.param));
    }
    // Five of the seven published names, in this order: the two volumes are not announced.
    EXPECT_EQ(names, (std::vector<std::string>{"xeltpilot/selcal", "xeltpilot/online", "xeltpilot/ptt",
                                               "xeltpilot/audio/com1_rx", "xeltpilot/audio/com2_rx"}));
    // Three more seconds bring no repeats, so the count stays at five.
    host.AdvanceTime(3.0);
    EXPECT_EQ(host.MessagesTo(editor).size(), 5u);
}

// The host program (the simulator stand-in) runs the plugin for a simulator version; the plugin's
// files go beside the program, so it runs from a folder of its own.
struct VersionCase
{
    int version;
    // The number expected after "simulator code" in the log.
    int code;
};

// The codes do not simply rise with the version: 7000 gives 13 like 9000, while 8500 gives 12 and
// 13000 gives 11. The pair 11999 and 12000 pins the step from 16 to 17.
TEST_F(PluginTest, TheSimulatorVersionGivesTheSimulatorCodeOfTheLogin)
{
    const std::filesystem::path folder = m_dir / "sim";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "X-Plane";
    std::filesystem::copy_file(XELT_SIMHOST_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
    for (const VersionCase &c : {VersionCase{8500, 12}, VersionCase{9000, 13}, VersionCase{7000, 13},
                                 VersionCase{10200, 14}, VersionCase{11999, 16}, VersionCase{12000, 17},
                                 VersionCase{12100, 17}, VersionCase{13000, 11}})
    {
        SCOPED_TRACE(c.version);
        // Logs of the previous case are removed first, because the reading loop below keeps only
        // the last log file it meets and must not pick up an old one.
        for (const auto &entry : std::filesystem::directory_iterator(folder))
            if (entry.path().extension() == ".log")
                std::filesystem::remove(entry.path());
        std::ofstream(folder / kConfigName, std::ios::trunc) << "[General]\nUILinkPort=0\n";
        // The console output goes to a .txt file, so the search for .log files passes over it.
        const std::string command = program.string() + " --quiet --frames 3 --system-path " + folder.string() +
                                    " --xplane-version " + std::to_string(c.version) + " " XELT_PILOT_PLUGIN +
                                    " > " + (folder / "out.txt").string() + " 2>&1";
        const int status = std::system(command.c_str());
        // The exit code has a meaning only if the process ended normally, so that is established
        // first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the host recorded errors";
        std::string log;
        for (const auto &entry : std::filesystem::directory_iterator(folder))
        {
            if (entry.path().extension() == ".log")
            {
                std::ifstream in(entry.path());
                log.assign(std::istreambuf_iterator<char>(in), {});
            }
        }
        // The newline is part of the searched text, so a longer number that merely begins with the
        // expected code does not match.
        EXPECT_NE(log.find("X-Plane version " + std::to_string(c.version) + ", SDK " +
                           std::to_string(simhost::SdkVersionFor(c.version)) + ": simulator code " +
                           std::to_string(c.code) + "\n"),
                  std::string::npos)
            << log;
    }
}
} // namespace
} // namespace plugintest
