// The host loads a plugin built like the real one and drives it as the simulator does.

#include "HostFixture.h"

#include <dlfcn.h>

namespace {

// Loads a real plugin module into the host before each PluginTest and watches it from outside,
// through the datarefs it publishes, its log lines and the host's records of errors, callbacks and
// leftovers. Writing a dataref also serves as a command to the plugin, as with the call from a
// thread. The last two tests use HostTest directly because they need no loaded plugin: one expects
// a load to fail, the other compares symbol lookups.
class PluginTest : public HostTest
{
protected:
    // The base set-up comes first because it prepares the host that LoadPlugin uses. A failed
    // assertion here keeps the test body from running, so the tests can rely on a loaded plugin.
    void SetUp() override
    {
        HostTest::SetUp();
        ASSERT_TRUE(host.LoadPlugin(SIMHOST_TEST_PLUGIN)) << host.LoadError();
    }
};

TEST_F(PluginTest, StartsAndEnablesWithTheIdentityThePluginGave)
{
    EXPECT_TRUE(host.PluginLoaded());
    EXPECT_TRUE(host.PluginEnabled());
    EXPECT_EQ(host.PluginIdentity(),
              (std::vector<std::string>{"Simhost Test Plugin", "xelt.test.simhost", "Exercises the stand-in simulator host"}));
    EXPECT_EQ(host.LogLines(), std::vector<std::string>{"test plugin: enabled"});
    EXPECT_EQ(XPLMFindPluginBySignature("xelt.test.simhost"), host.PluginId());
}

TEST_F(PluginTest, ReadsAndWritesThePluginsIntAccessor)
{
    EXPECT_EQ(host.GetInt("simhost_test/value"), 0);
    EXPECT_TRUE(host.SetInt("simhost_test/value", 4711));
    EXPECT_EQ(host.GetInt("simhost_test/value"), 4711);
    // A read-only accessor refuses the write.
    EXPECT_FALSE(host.SetInt("simhost_test/every_frame", 5));
    EXPECT_EQ(host.GetInt("simhost_test/every_frame"), 0);
}

TEST_F(PluginTest, RunsFlightLoopsByTheirIntervals)
{
    host.StepFrames(49);  // 0.98 s at 50 frames a second
    EXPECT_EQ(host.GetInt("simhost_test/every_frame"), 49);
    EXPECT_EQ(host.GetInt("simhost_test/one_second"), 0);
    host.StepFrames(1);
    EXPECT_EQ(host.GetInt("simhost_test/one_second"), 1);
    // The elapsed time is in milliseconds: 50 frames of 20 ms are 1000.
    EXPECT_EQ(host.GetInt("simhost_test/one_second_elapsed"), 1000);
    // It returned 0: it stays quiet from now on.
    host.AdvanceTime(5.0);
    EXPECT_EQ(host.GetInt("simhost_test/one_second"), 1);
    // 5 s at 50 frames a second add 250 frames to the 50 already run.
    EXPECT_EQ(host.GetInt("simhost_test/every_frame"), 300);
    EXPECT_EQ(host.GetInt("simhost_test/last_counter"), host.Cycle());
}

TEST_F(PluginTest, RecordsSdkCallsMadeOffTheMainThread)
{
    EXPECT_TRUE(host.SetInt("simhost_test/call_from_thread", 1));
    // The thread also writes to the log, yet just the dataref read is recorded as an off-thread
    // call.
    EXPECT_EQ(host.OffThreadCalls(), std::vector<std::string>{"XPLMGetDatai"});
    EXPECT_TRUE(Contains(host.Errors(), "XPLMGetDatai: called off the main thread"));
    EXPECT_EQ(host.GetInt("simhost_test/call_from_thread"), 0);  // the refused call read nothing
    EXPECT_TRUE(Contains(host.LogLines(), "hello from a thread"));  // the log is open to every thread
}

TEST_F(PluginTest, DeliversMessagesFromOtherPlugins)
{
    const XPLMPluginID other = host.AddFakePlugin("Traffic Tool", "example.traffic");
    host.SendMessage(other, XPLM_MSG_RELEASE_PLANES, nullptr);
    EXPECT_EQ(host.GetInt("simhost_test/last_message"), XPLM_MSG_RELEASE_PLANES);
    EXPECT_EQ(host.GetInt("simhost_test/last_sender"), other);
}

TEST_F(PluginTest, KeepsThePluginsGlobalsApartFromTheHosts)
{
    // Had the module's symbol been bound to the host's, or the other way round, both probes would
    // show the same number.
    EXPECT_EQ(host.GetInt("simhost_test/visibility_probe"), 2222);
    EXPECT_EQ(host.HostVisibilityProbe(), 1111);
}

TEST_F(PluginTest, DisablingStopsFrameCallbacksAndUnloadingLeavesNothingBehind)
{
    host.StepFrames(3);
    host.DisablePlugin();
    // Checked before the unload, so it is disabling that must have removed the flight loops.
    EXPECT_EQ(host.FlightLoopCount(), 0);
    host.UnloadPlugin();
    EXPECT_FALSE(host.PluginLoaded());
    EXPECT_TRUE(host.LeftBehind().empty());
    EXPECT_TRUE(host.PluginDataRefs().empty());
    EXPECT_TRUE(host.Errors().empty());
    // Loaded again, the module starts from its initial state.
    ASSERT_TRUE(host.LoadPlugin(SIMHOST_TEST_PLUGIN)) << host.LoadError();
    // The counter stood at 3 before the unload; 0 shows that the old module's data did not
    // survive.
    EXPECT_EQ(host.GetInt("simhost_test/every_frame"), 0);
}

TEST_F(HostTest, ALoadFailsWhenThePluginNeedsAFunctionTheSimulatorLacks)
{
    EXPECT_FALSE(host.LoadPlugin(SIMHOST_MISSING_FUNCTION_PLUGIN));
    // The load error has to name the missing symbol, so that the cause can be read from the
    // message.
    EXPECT_NE(host.LoadError().find("XPLMNoSuchFunction"), std::string::npos) << host.LoadError();
    EXPECT_FALSE(host.PluginLoaded());
}

TEST_F(HostTest, EveryFunctionFindSymbolOffersIsAnExportedOne)
{
    for (const char *name : {"XPLMFindDataRef", "XPLMCreateInstance", "XPLMPlayPCMOnBus", "XPLMDrawMapLabel"}) {
        void *viaFindSymbol = XPLMFindSymbol(name);
        ASSERT_NE(viaFindSymbol, nullptr) << name;
        // Equal addresses mean that the lookup hands out the same function that a plugin linked
        // against the symbol would call.
        EXPECT_EQ(viaFindSymbol, dlsym(RTLD_DEFAULT, name)) << name;
    }
    EXPECT_EQ(XPLMFindSymbol("XPLMNoSuchFunction"), nullptr);
}

}  // namespace
