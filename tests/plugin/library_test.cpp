// The multiplayer-aircraft library started by the plugin on its model folder, and ended again.

#include "ModelFolder.h"
#include "PluginFixture.h"

namespace plugintest
{
namespace
{
// Follows the aircraft library through the plugin's life, mainly by searching the host's log for
// the library's own messages: started on a model folder, with and without the simulator's sound
// functions, and with no model folder at all. Models and sounds must be in place before the plugin
// loads. Unloading must leave nothing behind in the host.
TEST_F(PluginTest, EnableStartsTheLibraryOnTheModelFolderAndDisableEndsIt)
{
    InstallModelFolder(m_dir);
    // Taken before loading, so any thread above this count later came with the plugin or its
    // library.
    const int baseline = ThreadCount();
    Load();
    host.StepFrames(5);
    std::string log = Joined(host.LogLines());
    EXPECT_NE(log.find("MPA 3."), std::string::npos) << log;
    EXPECT_NE(log.find("Loading CSL package from"), std::string::npos) << log;
    EXPECT_NE(log.find("Total number of known models now is"), std::string::npos) << log;
    EXPECT_EQ(log.find("MPA: Initialization of MPA failed"), std::string::npos) << log;
    EXPECT_EQ(log.find("MPA: CSL loading failed"), std::string::npos) << log;

    host.DisablePlugin();
    log = Joined(host.LogLines());
    EXPECT_NE(log.find("MPA cleaning up..."), std::string::npos) << log;
    // Waits for the count to fall, since threads may need a moment to end.
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
    // Enabling again without reloading shows that the library can start a second time in the same
    // plugin instance; the unload then happens while it is enabled.
    ASSERT_TRUE(host.EnablePlugin());
    host.StepFrames(5);
    host.UnloadPlugin();
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
}

TEST_F(PluginTest, TheLibrarysSoundPlaysTheSimulatorsSoundsWhenItOffersItsSoundFunctions)
{
    InstallModelFolder(m_dir);
    // This copy fails on files that already exist; it relies on the fixture clearing the Resources
    // folder before each test.
    std::filesystem::copy(std::filesystem::path(XELT_RESOURCES_DIR) / "sounds", m_dir / "Resources/sounds",
                          std::filesystem::copy_options::recursive);
    Load();
    std::string log = Joined(host.LogLines());
    EXPECT_NE(log.find("X-Plane's FMOD system available"), std::string::npos) << log;
    EXPECT_NE(log.find("Added looping sound 'HiBypassJet' from file '" + m_dir.string() +
                       "/Resources/sounds/engine/ENGINE_HI_BYPASS_JET_out.wav'"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("/MPA ERROR"), std::string::npos) << log;
    host.UnloadPlugin();
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());

    // A simulator without them: the plugin runs without sound.
    host.ClearLog();
    // Changed while the plugin is unloaded, so the second load finds no sound functions from the
    // start.
    host.SetSoundOffered(false);
    Load();
    log = Joined(host.LogLines());
    EXPECT_NE(log.find("Could not attach to the XP sound system: X-Plane Sound functions unavailable"),
              std::string::npos)
        << log;
    EXPECT_TRUE(host.PluginEnabled());
    host.UnloadPlugin();
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

TEST_F(PluginTest, WithoutAModelFolderTheLibrarysFailureIsLoggedAndThePluginRuns)
{
    Load();
    const std::string log = Joined(host.LogLines());
    EXPECT_NE(log.find("MPA: Initialization of MPA failed: "), std::string::npos) << log;
    EXPECT_TRUE(host.PluginEnabled());
    // The datarefs are published even though the library failed to start.
    EXPECT_EQ(host.PluginDataRefs(), kPublishedDataRefs);
}
} // namespace
} // namespace plugintest
