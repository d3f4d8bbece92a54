// Networked set-up detection through the simulator's datarefs and a remote-client plugin.
//
// The remote feed may start in a networked set-up, so in the machine's own network namespace
// these tests keep it off through the preferences callback; run_in_netns.sh runs them once more
// in a namespace of their own with the feed left automatic.

#include "MpaFixture.h"
#include "Netns.h"

using namespace MPA;

namespace {

int gSupportRemote = 0;

int Prefs(const char *section, const char *key, int dflt)
{
    return std::string(section) == "planes" && std::string(key) == "support_remote" ? gSupportRemote : dflt;
}

class NetworkedSetupTest : public MpaTest
{
protected:
    void SetUp() override
    {
        MpaTest::SetUp();
        gSupportRemote = InOwnNetworkNamespace() ? 0 : -1;
        glob.prefsFuncInt = Prefs;
    }

    // One configuration check two seconds later; returns the INFO lines it logged.
    std::vector<std::string> Check()
    {
        host.ClearLog();
        host.AdvanceTime(2.0);
        glob.UpdateCfgVals();
        if (!InOwnNetworkNamespace()) {
            EXPECT_EQ(glob.remoteCfg, -1) << "the remote feed must stay off outside a namespace of our own";
        }
        return Messages("INFO");
    }

    const std::string kExternalVisual = "This X-Plane instance is configured as an External Visual.";
    const std::string kMultiplayer = "This X-Plane instance is part of a multiplayer session.";
    const std::string kMaster = "This X-Plane instance is a Master with one or more External Visuals.";
    const std::string kRemoteClient = "The MPA Remote Client is running locally.";
    const std::string kNoLonger = "This X-Plane instance is no longer in any networked setup.";
    using Lines = std::vector<std::string>;
};

TEST_F(NetworkedSetupTest, EachCaseIsLoggedOncePerChange)
{
    EXPECT_EQ(Check(), Lines{});
    EXPECT_FALSE(glob.networkedSetup);

    host.SetInt("sim/network/dataout/is_external_visual", 1);
    EXPECT_EQ(Check(), Lines{kExternalVisual});
    EXPECT_TRUE(glob.networkedSetup);
    EXPECT_EQ(Check(), Lines{});  // not again every two seconds
    host.SetInt("sim/network/dataout/is_multiplayer_session", 1);
    EXPECT_EQ(Check(), Lines{});  // still networked: the first case wins, nothing new is logged
    host.SetInt("sim/network/dataout/is_external_visual", 0);
    host.SetInt("sim/network/dataout/is_multiplayer_session", 0);
    EXPECT_EQ(Check(), Lines{kNoLonger});
    EXPECT_FALSE(glob.networkedSetup);

    host.SetInt("sim/network/dataout/is_multiplayer_session", 1);
    EXPECT_EQ(Check(), Lines{kMultiplayer});
    host.SetInt("sim/network/dataout/is_multiplayer_session", 0);
    EXPECT_EQ(Check(), Lines{kNoLonger});

    // any of the 20 external visuals tracked
    host.SetInts("sim/network/dataout/track_external_visual", {1}, 19);
    EXPECT_EQ(Check(), Lines{kMaster});
    host.SetInts("sim/network/dataout/track_external_visual", {0}, 19);
    EXPECT_EQ(Check(), Lines{kNoLonger});
    EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
}

TEST_F(NetworkedSetupTest, TheRemoteClientIsFoundWithinFiveChecksAndKept)
{
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(Check(), Lines{});
    host.AddFakePlugin("MPA Remote Client", "Quorlin.plugin.MPA.Remote");
    EXPECT_EQ(Check(), Lines{kRemoteClient});  // fifth search
    EXPECT_TRUE(glob.networkedSetup);
    EXPECT_EQ(Check(), Lines{});
    EXPECT_TRUE(glob.networkedSetup);
    // a dataref case outranks the remote client, but the flag was set already: nothing logged
    host.SetInt("sim/network/dataout/is_external_visual", 1);
    EXPECT_EQ(Check(), Lines{});
}

TEST_F(NetworkedSetupTest, AfterFiveSearchesTheRemoteClientIsNoLongerLookedFor)
{
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(Check(), Lines{});
    host.AddFakePlugin("MPA Remote Client", "Quorlin.plugin.MPA.Remote");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(Check(), Lines{});
    EXPECT_FALSE(glob.networkedSetup);
}

}  // namespace
