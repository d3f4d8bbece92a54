// What the plugin tells the desktop program: the release-planes request of another plugin, and the
// session it ends when the simulator goes into replay (against the fake network server).

#include "PluginFixture.h"

#include "FakeFsdServer.h"

namespace plugintest
{
namespace
{
// Frames that arrive within the time, described.
std::vector<std::string> FramesWithin(uitest::UiLinkTestClient &client, std::chrono::milliseconds time)
{
    std::vector<std::string> frames;
    // The deadline is fixed once, so a steady stream of frames can't stretch the wait: with 300 ms
    // allowed and a frame after 120 ms, the next read gets at most 180 ms.
    const auto deadline = std::chrono::steady_clock::now() + time;
    for (;;)
    {
        // The cast drops fractions, so less than one whole millisecond left counts as zero and
        // ends the collection.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return frames;
        std::optional<uitest::Frame> frame = client.ReadFrame(left);
        if (!frame)
            return frames;
        frames.push_back(uitest::Describe(*frame));
    }
}

size_t CountStarting(const std::vector<std::string> &frames, const std::string &start)
{
    // Searching backwards from position 0 can match only at the very start, so a frame with the
    // text further in isn't counted.
    return static_cast<size_t>(std::count_if(frames.begin(), frames.end(),
                                             [&](const std::string &f) { return f.rfind(start, 0) == 0; }));
}

TEST_F(PluginTest, AReleasePlanesRequestIsPassedOnToTheUserAndThePlanesAreKept)
{
    const XPLMPluginID named = host.AddFakePlugin("Traffic Injector", "com.example.traffic");
    const XPLMPluginID unnamed = host.AddFakePlugin("", "com.example.unnamed");
    Load();
    uitest::UiLinkTestClient client;
    ConnectUi(client);

    // An ERROR frame caused by this message would arrive ahead of the one expected below and fail
    // that comparison.
    host.SendMessage(named, XPLM_MSG_AIRPLANE_COUNT_CHANGED, nullptr); // not answered
    host.SendMessage(named, XPLM_MSG_RELEASE_PLANES, nullptr);
    EXPECT_EQ(client.ReadUntil("ERROR "),
              std::optional<std::string>("ERROR Traffic Injector  requested us to release TCAS / AI control. "
                                         "Disconnect from XELT network to allow.|#!"));
    // An empty plugin name must show as "?" in the text, so the user still gets a complete
    // sentence.
    host.SendMessage(unnamed, XPLM_MSG_RELEASE_PLANES, nullptr);
    EXPECT_EQ(client.ReadUntil("ERROR "),
              std::optional<std::string>("ERROR ?  requested us to release TCAS / AI control. "
                                         "Disconnect from XELT network to allow.|#!"));
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

TEST_F(PluginTest, ReplayModeWhileConnectedEndsTheSessionOnce)
{
    FakeFsdServer server;
    Load();
    uitest::UiLinkTestClient client;
    ConnectUi(client);
    ASSERT_TRUE(client.Send(uitest::Datum(0xDDDD, "DLH123|1234567|secret|Test Pilot|A320DLH|0|0|0|127.0.0.1|" +
                                                      std::to_string(server.port()))));
    ASSERT_TRUE(client.Send(uitest::NetworkControl(true)));
    // The login line has to be in before it is read below, as at(0) throws on an empty list.
    ASSERT_TRUE(server.waitFor("#APDLH123:SERVER:1234567:"));
    // The pilot login carries the simulator code of X-Plane 12.
    const std::string login = server.texts("#AP").at(0);
    EXPECT_NE(login.find(":B:17:Test Pilot"), std::string::npos) << login;
    host.StepFrames(5);
    EXPECT_EQ(server.openConnections(), 1u);

    host.SetInt("sim/operation/prefs/replay_mode", 1);
    host.StepFrames(1);
    EXPECT_TRUE(server.waitForNoConnection());
    EXPECT_EQ(client.ReadUntil("ERROR "),
              std::optional<std::string>("ERROR You have been disconnected because you switched to replay mode.|#!"));
    // Replay mode stays on during these frames. The one expected ERROR frame was already read
    // above, so a repeated notice would make the count nonzero.
    host.StepFrames(30);
    EXPECT_EQ(CountStarting(FramesWithin(client, std::chrono::milliseconds(300)), "ERROR "), 0u);
    EXPECT_EQ(Count(PluginLog(), "Client disconnected because flight sim was switched to replay mode"), 1u);
    // This total doesn't fall when a connection closes, so 1 also shows that the plugin didn't
    // connect again.
    EXPECT_EQ(server.acceptedConnections(), 1u);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}
// A desktop program, or anybody holding the key, that sends frames without pause: the plugin's log
// grows by a few lines, not by one per frame.
TEST_F(PluginTest, APingFloodDoesNotGrowTheLog)
{
    Load();
    uitest::UiLinkTestClient client;
    ConnectUi(client);
    host.StepFrames(2);
    // One answered ping before the log is measured keeps the lines written while connecting out of
    // the growth.
    ASSERT_TRUE(client.Send(uitest::Ping(0)));
    ASSERT_TRUE(client.ReadUntil("PONG").has_value());
    const size_t before = PluginLog().size();

    constexpr size_t kPings = 20000;
    for (size_t i = 1; i <= kPings; ++i)
        ASSERT_TRUE(client.Send(uitest::Ping(i))) << i;
    size_t pongs = 0;
    // A missing answer ends the loop early, and the shortfall then shows in the count below.
    while (pongs < kPings && client.ReadUntil("PONG").has_value())
        ++pongs;
    EXPECT_EQ(pongs, kPings);
    const std::string log = PluginLog();
    // 16 KiB is 16,384 bytes for 20,000 pings, under one byte each, so even an empty line per ping
    // would exceed it.
    EXPECT_LT(log.size() - before, 16u * 1024u) << log.substr(before, 2000);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}
} // namespace
} // namespace plugintest
