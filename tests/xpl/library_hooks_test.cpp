// What the bridge hands the multiplayer-aircraft library: its model folder, its preferences and the
// plugin's lines in the simulator's log.

#include "HostFixture.h"

#include "XPlaneConnector.h"

namespace
{
// Calls static functions of XPlaneConnector without creating a connector, and compares what they
// return, or what reaches the simulated host's log, with fixed values.
TEST_F(HostTest, TheModelFolderLiesInTheSimulatorsPluginResources)
{
    EXPECT_EQ(XPlaneConnector::ModelFolder(), m_dir.string() + "/Resources/plugins/XELT_CSL/");
}

TEST(LibraryPreferences, ModelMatchingOnLogLevelZeroTheRestAsProposed)
{
    // The default passed in differs from the expected answer here and for log_level, so returning
    // the default would fail.
    EXPECT_EQ(XPlaneConnector::CBIntPrefsFunc("planes", "model_matching", 0), 1);
    EXPECT_EQ(XPlaneConnector::CBIntPrefsFunc("debug", "log_level", 3), 0);
    EXPECT_EQ(XPlaneConnector::CBIntPrefsFunc("planes", "max_full_count", 100), 100);
    // A null key must be tolerated and gives the default back.
    EXPECT_EQ(XPlaneConnector::CBIntPrefsFunc("planes", nullptr, 7), 7);
}

TEST_F(HostTest, LogMsgWritesOneLineOfAtMost509CharactersToTheSimulatorsLog)
{
    XPlaneConnector::LogMsg("MPA: Spawning plane Callsign: %s, MTL: %s", "DLH123", "A320DLH");
    // 600 characters go in and 509 come out: the excess is cut off, not carried into another line.
    XPlaneConnector::LogMsg("%s", std::string(600, 'x').c_str());
    const std::vector<std::string> lines = host.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "MPA: Spawning plane Callsign: DLH123, MTL: A320DLH");
    EXPECT_EQ(lines[1], std::string(509, 'x'));
}
} // namespace
