// The older build (mac.xpl) in the host: in a simulator older than the native instancing
// interface, with the instancing shim started and ended with the multiplayer-aircraft library.

#include "ModelFolder.h"
#include "PluginFixture.h"

#include <sys/wait.h>

namespace plugintest
{
namespace
{
class MacPluginTest : public PluginTest
{
protected:
    // Loaded in the simulator the test set up: the library starts on its model folder with the
    // shim's drawing callback, both end at disable and start again at enable, and at unload
    // nothing but the given leftovers stays and no thread is left.
    void StartsAndEndsTheShimWithTheLibrary(const std::string &versionLine, const std::vector<std::string> &leftovers)
    {
        InstallModelFolder(m_dir);
        const int baseline = ThreadCount();
        Load(XELT_MAC_PLUGIN);
        host.StepFrames(5);
        std::string log = Joined(host.LogLines());
        EXPECT_NE(log.find("Loading CSL package from"), std::string::npos) << log;
        EXPECT_EQ(log.find("MPA: Initialization of MPA failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("MPA: CSL loading failed"), std::string::npos) << log;
        EXPECT_NE(PluginLog().find(versionLine), std::string::npos) << PluginLog();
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
        EXPECT_EQ(host.LeftBehind(), leftovers);
        EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
        EXPECT_TRUE(host.Warnings().empty()) << Joined(host.Warnings());
        EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
    }
};

TEST_F(MacPluginTest, LoadsInAnOlderSimulatorAndStartsAndEndsTheShimWithTheLibrary)
{
    OlderSimulator();
    StartsAndEndsTheShimWithTheLibrary("X-Plane version 11050, SDK 210: simulator code 16", {});
}

// X-Plane 9 lacks the calls that came with X-Plane 10; a direct call of one is recorded as an
// error. Its menu item stays: that simulator has no call to remove it.
TEST_F(MacPluginTest, LoadsOnXPlane9WithoutTheCallsOfXPlane10)
{
    XPlane9();
    StartsAndEndsTheShimWithTheLibrary("X-Plane version 9700, SDK 200: simulator code 13", {kXPlane9Leftover});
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
