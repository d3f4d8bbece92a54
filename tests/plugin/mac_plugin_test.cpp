// The older build (mac.xpl) in the host: in a simulator older than the native instancing
// interface, with the instancing shim started and ended with the multiplayer-aircraft library.

#include "ModelFolder.h"
#include "PluginFixture.h"

#include <sys/wait.h>

namespace plugintest
{
namespace
{
using MacPluginTest = PluginTest;

TEST_F(MacPluginTest, LoadsInAnOlderSimulatorAndStartsAndEndsTheShimWithTheLibrary)
{
    InstallModelFolder(m_dir);
    OlderSimulator();
    const int baseline = ThreadCount();
    Load(XELT_MAC_PLUGIN);
    host.StepFrames(5);
    std::string log = Joined(host.LogLines());
    EXPECT_NE(log.find("Loading CSL package from"), std::string::npos) << log;
    EXPECT_EQ(log.find("MPA: Initialization of MPA failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("MPA: CSL loading failed"), std::string::npos) << log;
    EXPECT_NE(PluginLog().find("X-Plane version 11050, SDK 210: simulator code 16"), std::string::npos)
        << PluginLog();
    // The shim's drawing callback, in the aircraft phase, after the simulator's own drawing.
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 1);

    host.DisablePlugin();
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 0);
    EXPECT_NE(Joined(host.LogLines()).find("MPA cleaning up..."), std::string::npos);
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
    ASSERT_TRUE(host.EnablePlugin());
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 1);
    host.StepFrames(5);
    host.UnloadPlugin();
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
    EXPECT_TRUE(host.Warnings().empty()) << Joined(host.Warnings());
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
}

// The host program told an older simulator version: the module loads, starts the library on its
// model folder with the shim, runs and unloads with nothing left behind and no misuse recorded.
TEST_F(MacPluginTest, TheHostProgramRunsItAsAnOlderSimulator)
{
    const std::filesystem::path folder = m_dir / "sim";
    InstallModelFolder(folder);
    const std::filesystem::path program = folder / "X-Plane";
    std::filesystem::copy_file(XELT_SIMHOST_PROGRAM, program, std::filesystem::copy_options::overwrite_existing);
    std::ofstream(folder / kConfigName, std::ios::trunc) << "[General]\nUILinkPort=0\n";
    const std::filesystem::path out = folder / "out.txt";
    const std::string command = program.string() + " --frames 10 --system-path " + folder.string() +
                                " --xplane-version " + std::to_string(kOlderVersion) + " " XELT_MAC_PLUGIN + " > " +
                                out.string() + " 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream in(out);
    const std::string output((std::istreambuf_iterator<char>(in)), {});
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find("Loading CSL package from"), std::string::npos) << output;
    EXPECT_EQ(output.find("left registered at unload"), std::string::npos) << output;
    EXPECT_EQ(output.find("simhost: warning"), std::string::npos) << output;
}
} // namespace
} // namespace plugintest
