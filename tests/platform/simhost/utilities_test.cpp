// Paths, directory listings, versions, features, the log, plugins and messages, and the main
// thread rule.

#include "HostFixture.h"

#include <cstring>
#include <thread>

namespace {

// Calls the XPLM utility functions as a plugin would and checks the outcome through the fixture's
// host object, which also sets up versions, fake plugins and dataref values. The host records
// errors, log lines, messages and off-thread calls, and the tests mostly compare those records as
// whole lists, so an unexpected extra entry fails as well. The last two tests turn on who is
// calling: a worker thread, or a plugin callback run by a stepped frame, which hands its result
// back through a file-level variable.
TEST_F(HostTest, ReportsTheSystemPathVersionsAndSeparator)
{
    char path[512];
    XPLMGetSystemPath(path);
    EXPECT_EQ(std::string(path), m_dir.string() + "/");
    EXPECT_STREQ(XPLMGetDirectorySeparator(), "/");
    int xplane = 0, xplm = 0;
    XPLMHostApplicationID app = xplm_Host_Unknown;
    XPLMGetVersions(&xplane, &xplm, &app);
    EXPECT_EQ(xplane, 12100);  // the default: 12.1 with SDK 4.1.1
    EXPECT_EQ(xplm, 411);
    EXPECT_EQ(app, xplm_Host_XPlane);
    // Each simulator version with the SDK version that comes with it, unless one is given.
    const int versions[][3] = {{12100, 0, 411}, {12000, 0, 400}, {11550, 0, 303}, {11410, 0, 301},
                               {10510, 0, 210}, {11550, 302, 302}};
    // A zero in the second column leaves the SDK version to the host. 11550 appears twice for that
    // reason: alone it gives 303, with 302 passed in it gives 302.
    for (const auto &v : versions) {
        host.SetVersions(v[0], v[1]);
        XPLMGetVersions(&xplane, &xplm, nullptr);
        EXPECT_EQ(xplane, v[0]);
        EXPECT_EQ(xplm, v[2]) << v[0];
    }
}

TEST_F(HostTest, ListsADirectoryInBatchesEndedByAnEmptyNameAndANullIndex)
{
    // Created out of order on purpose: the expectations below need the listing sorted by name, and
    // the start index counts in that sorted order.
    for (const char *name : {"charlie.txt", "alpha", "bravo.obj", "delta"})
        WriteFile(std::string("Resources/plugins/") + name, "x");
    const std::string dir = (m_dir / "Resources/plugins").string();
    char buffer[17];  // "alpha" and "bravo.obj" take 16 bytes: no room for the final empty name
    char *indices[8];
    int total = 0, returned = 0;
    // "alpha" takes 6 bytes with its terminator and "bravo.obj" takes 10, so 16 bytes hold both
    // names but not the closing empty one, and only "alpha" is returned. With 17 bytes both fit.
    // The result 0 means that entries remain, while the total still counts all four.
    EXPECT_EQ(XPLMGetDirectoryContents(dir.c_str(), 0, buffer, 16, indices, 8, &total, &returned), 0);
    EXPECT_EQ(total, 4);
    ASSERT_EQ(returned, 1);
    EXPECT_STREQ(indices[0], "alpha");
    EXPECT_EQ(buffer[6], '\0');  // the final empty name
    EXPECT_EQ(indices[1], nullptr);
    EXPECT_EQ(XPLMGetDirectoryContents(dir.c_str(), 0, buffer, 17, indices, 8, &total, &returned), 0);
    ASSERT_EQ(returned, 2);
    EXPECT_STREQ(indices[1], "bravo.obj");
    EXPECT_EQ(buffer[16], '\0');
    EXPECT_EQ(indices[2], nullptr);
    // The index array needs room for its null pointer too.
    EXPECT_EQ(XPLMGetDirectoryContents(dir.c_str(), 1, buffer, sizeof buffer, indices, 1, &total, &returned), 0);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(indices[0], nullptr);
    // Two slots hold one name and the null pointer. The result stays 0 because "charlie.txt" and
    // "delta" are still to come.
    EXPECT_EQ(XPLMGetDirectoryContents(dir.c_str(), 1, buffer, sizeof buffer, indices, 2, &total, &returned), 0);
    ASSERT_EQ(returned, 1);
    EXPECT_STREQ(indices[0], "bravo.obj");
    char big[256];
    // Starting at index 2 reaches the last entry, so the result is 1.
    EXPECT_EQ(XPLMGetDirectoryContents(dir.c_str(), 2, big, sizeof big, indices, 8, &total, &returned), 1);
    ASSERT_EQ(returned, 2);
    EXPECT_STREQ(indices[0], "charlie.txt");
    EXPECT_STREQ(indices[1], "delta");
    EXPECT_EQ(indices[2], nullptr);
    // A missing folder counts as a finished, empty listing. The buffer and the index array still
    // hold the previous call's names, so the checks below show that both end marks are written
    // even when nothing is found.
    EXPECT_EQ(XPLMGetDirectoryContents((m_dir / "none").c_str(), 0, big, sizeof big, indices, 8, &total, &returned), 1);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(big[0], '\0');
    EXPECT_EQ(indices[0], nullptr);
}

TEST_F(HostTest, CapturesTheLogLineByLine)
{
    // A line may arrive in pieces: "second " waits for the next call to complete it. Text with no
    // newline yet is still reported as a last line.
    XPLMDebugString("first line\nsecond ");
    XPLMDebugString("line\n");
    XPLMDebugString("unfinished");
    EXPECT_EQ(host.LogLines(), (std::vector<std::string>{"first line", "second line", "unfinished"}));
    host.ClearLog();
    EXPECT_TRUE(host.LogLines().empty());
}

TEST_F(HostTest, FeaturesAreKnownByNameAndSwitchable)
{
    EXPECT_EQ(XPLMHasFeature("XPLM_USE_NATIVE_PATHS"), 1);
    // Being known and being enabled are separate: this feature exists but starts switched off.
    EXPECT_EQ(XPLMIsFeatureEnabled("XPLM_USE_NATIVE_PATHS"), 0);
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    EXPECT_EQ(XPLMIsFeatureEnabled("XPLM_USE_NATIVE_PATHS"), 1);
    EXPECT_TRUE(host.FeatureEnabled("XPLM_USE_NATIVE_PATHS"));
    XPLMEnableFeature("XPLM_NO_SUCH_FEATURE", 1);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"XPLMEnableFeature: no feature 'XPLM_NO_SUCH_FEATURE'"});
}

TEST_F(HostTest, FakePluginsAreFoundBySignatureAndReceiveMessages)
{
    // The handler keeps a reference to this vector, so messages may be sent to the fake plugin
    // only while the test body runs.
    std::vector<std::string> received;
    const XPLMPluginID editor = host.AddFakePlugin(
        "DataRefEditor", "xplanesdk.examples.DataRefEditor", "Edits datarefs",
        [&](XPLMPluginID, int message, void *param) {
            // The parameter is read as text, so a message to this plugin must carry a valid
            // string, never null.
            received.push_back(std::to_string(message) + " " + static_cast<const char *>(param));
        });
    EXPECT_EQ(XPLMFindPluginBySignature("xplanesdk.examples.DataRefEditor"), editor);
    EXPECT_EQ(XPLMFindPluginBySignature("com.pardovin.datareftool"), XPLM_NO_PLUGIN_ID);

    char name[256] = "?", signature[256] = "", description[256] = "";
    XPLMGetPluginInfo(editor, name, nullptr, signature, description);
    EXPECT_STREQ(name, "DataRefEditor");
    EXPECT_STREQ(signature, "xplanesdk.examples.DataRefEditor");
    EXPECT_STREQ(description, "Edits datarefs");
    std::strcpy(name, "?");
    // The name is reset to a marker first, so that a write for the unknown ID would show.
    XPLMGetPluginInfo(99, name, nullptr, nullptr, nullptr);
    EXPECT_STREQ(name, "?");  // no such plugin: untouched

    XPLMSendMessageToPlugin(editor, 0x01000000, const_cast<char *>("xeltpilot/selcal"));
    // The handler prints the message number in decimal: 0x01000000 is 16777216.
    EXPECT_EQ(received, std::vector<std::string>{"16777216 xeltpilot/selcal"});
    const auto messages = host.MessagesTo(editor);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].message, 0x01000000);
    XPLMSendMessageToPlugin(42, 1, nullptr);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"XPLMSendMessageToPlugin: no plugin 42"});
}

TEST_F(HostTest, CallsOffTheMainThreadAreRefusedAndRecordedExceptTheLog)
{
    host.SetInt("sim/cockpit/radios/transponder_code", 4321);
    XPLMDataRef squawk = XPLMFindDataRef("sim/cockpit/radios/transponder_code");
    // Starts at -1 so that the 0 expected below proves the refused read returned 0, not that the
    // worker never stored a value.
    int read = -1;
    std::thread worker([&] {
        read = XPLMGetDatai(squawk);
        XPLMSetDatai(squawk, 1);
        XPLMDebugString("from a worker\n");
    });
    // The results are read only after the join, which makes the worker's write to the variable
    // visible here without a lock.
    worker.join();
    EXPECT_EQ(read, 0);
    EXPECT_EQ(host.GetInt("sim/cockpit/radios/transponder_code"), 4321);
    EXPECT_EQ(host.OffThreadCalls(), (std::vector<std::string>{"XPLMGetDatai", "XPLMSetDatai"}));
    EXPECT_EQ(host.LogLines(), std::vector<std::string>{"from a worker"});
}

// Starts non-null, so a null afterwards proves both that the callback ran and that its lookup
// found nothing.
void *g_seenInCallback = reinterpret_cast<void *>(1);

float LooksForTheControl(float, float, int, void *)
{
    g_seenInCallback = XPLMFindSymbol(simhost::detail::kControlSymbol);
    // Zero stops further calls, so the callback runs once.
    return 0.0f;
}

TEST_F(HostTest, PluginCodeCannotReachTheControlInterface)
{
    // The same lookup succeeds from the test itself, outside any callback, so the null seen later
    // comes from who is asking and not from a wrong symbol name.
    EXPECT_NE(XPLMFindSymbol(simhost::detail::kControlSymbol), nullptr);
    // A negative interval counts frames, not seconds: -1 asks for the next frame, so a single step
    // is enough.
    XPLMRegisterFlightLoopCallback(LooksForTheControl, -1.0f, nullptr);
    host.StepFrames(1);
    EXPECT_EQ(g_seenInCallback, nullptr);
}

}  // namespace
