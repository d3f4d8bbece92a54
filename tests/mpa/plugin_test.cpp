// The library inside a plugin module that the host loads, enables, disables and unloads: the
// library's end leaves nothing registered in the simulator, also when the plugin ends it with its
// aircraft still alive or while they show contrails and play sounds; without a plugin name the
// library takes the plugin's own.

#include "LibraryFixture.h"

#include <cstdlib>

namespace {

class PluginTest : public LibraryTest
{
protected:
    void TearDown() override
    {
        host.UnloadPlugin();
        unsetenv("XELT_MPA_TEST_MODE");
        unsetenv("XELT_MPA_TEST_RES");
        LibraryTest::TearDown();
    }

    // Loads the plugin in the mode and waits for its three aircraft to be drawn.
    void Load(const char *mode)
    {
        WriteLibraryFiles();
        setenv("XELT_MPA_TEST_MODE", mode, 1);
        setenv("XELT_MPA_TEST_RES", ResDir().c_str(), 1);
        ASSERT_TRUE(host.LoadPlugin(MPA_TEST_PLUGIN)) << host.LoadError();
        EXPECT_TRUE(Contains(host.LogLines(), "test plugin: init ''"));
        EXPECT_TRUE(Contains(host.LogLines(), "test plugin: load ''"));
        ASSERT_TRUE(Poll([&] { return host.Instances().size() >= 3; }));
        host.StepFrames(2);
    }

    void ExpectNothingLeft()
    {
        host.UnloadPlugin();
        EXPECT_TRUE(host.LeftBehind().empty()) << ::testing::PrintToString(host.LeftBehind());
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
        EXPECT_TRUE(host.Warnings().empty()) << ::testing::PrintToString(host.Warnings());
    }
};

TEST_F(PluginTest, TheEndLeavesNothingBehind)
{
    Load("clean");
    EXPECT_EQ(host.PluginDataRefs().size(), MPA::V_COUNT);
    EXPECT_EQ(host.FlightLoopCount(), 2);
    for (const simhost::InstanceInfo &inst : host.Instances()) {
        EXPECT_EQ(inst.position.y, 500.0f);
        EXPECT_EQ(inst.values[MPA::V_ENGINES_ENGINE_ROTATION_SPEED_RPM], 1200.0f);
    }
    EXPECT_TRUE(Contains(host.LogLines(), " Corvanta/mac/MPA INFO "));
    host.ClearLog();
    ExpectNothingLeft();
    EXPECT_TRUE(Contains(host.LogLines(), "MPA cleaning up..."));
    EXPECT_FALSE(Contains(host.LogLines(), "Still "));
}

TEST_F(PluginTest, TheEndWithAircraftAliveLeavesNothingBehindEither)
{
    Load("alive");
    host.ClearLog();
    ExpectNothingLeft();
    EXPECT_TRUE(Contains(host.LogLines(), "Still 3 aircaft defined during shutdown!"));
}

TEST_F(PluginTest, TheEndAfterContrailsAndSoundsLeavesNothingBehind)
{
    // The shipped contrail object in the model folder, the shipped sounds where the simulator has
    // its own.
    namespace fs = std::filesystem;
    const fs::path resources = XELT_RESOURCES_DIR;
    fs::create_directories(m_dir / "Resources/plugins/XELT_CSL");
    fs::copy(resources / "Contrail", m_dir / "Resources/plugins/XELT_CSL/Contrail", fs::copy_options::recursive);
    fs::copy(resources / "sounds", m_dir / "Resources/sounds", fs::copy_options::recursive);
    Load("cruise");
    EXPECT_EQ(LogLinesWith("Added looping sound").size(), 8u);
    EXPECT_EQ(LogLinesWith("Added sound").size(), 2u);
    // Contrails of the two jets within a second of being drawn; each aircraft's engine sound, and
    // a gear sound (5 s) once its gear moves (every second).
    const auto contrails = [&] {
        const std::vector<simhost::InstanceInfo> instances = host.Instances();
        return std::count_if(instances.begin(), instances.end(),
                             [](const simhost::InstanceInfo &inst) { return inst.datarefs.size() == 2; });
    };
    EXPECT_TRUE(Poll([&] { return contrails() == 2 && host.SoundChannels().size() == 6; }));
    host.StepFrames(50);
    EXPECT_EQ(contrails(), 2);
    host.ClearLog();
    ExpectNothingLeft();
    EXPECT_FALSE(Contains(host.LogLines(), "ERROR"));
}

TEST_F(PluginTest, WithoutANameTheLibraryTakesThePluginsOwn)
{
    Load("noname");
    EXPECT_TRUE(Contains(host.LogLines(), " XELT MPA test plugin/MPA INFO "));
    ExpectNothingLeft();
}

}  // namespace
