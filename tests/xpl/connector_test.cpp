// The bridge set up and shut down in the host (the tests are its plugin 1), with the pilot core
// on a configuration file of the test and a fake voice: published datarefs, texts for the pilot,
// jobs and timers of the main thread.

#include "HostFixture.h"
#include "ModelFolder.h"

#include "FakeVoice.h"
#include "MPA.h"
#include "MessageAlert.h"
#include "MultiPlayerManager.h"
#include "PilotCore.h"
#include "SimulatorData.h"
#include "TextMessageManager.h"
#include "Utility.h"
#include "XPlaneConnector.h"

#include <atomic>
#include <numeric>

namespace
{
std::atomic<int64_t> g_wallClock{5'000'000};

class ConnectorTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        SystemUtility::SetWallClockForTesting([] { return g_wallClock.load(); });
        PilotCoreOptions options;
        options.configPath = WriteFile("XELT_Pilot_Client.conf", "[General]\nUILinkPort=0\n");
        options.makeVoice = [this] { return voice; };
        sPilotCore->SetOptions(options);
        connector->Initialize();
        ASSERT_TRUE(connector->IsInitialized());
    }

    void TearDown() override
    {
        connector->Shutdown();
        sPilotCore->SetOptions({});
        sSimulatorData->TakeRequests();
        sSimulatorData->SetState(SimulatorState());
        SystemUtility::SetWallClockForTesting({});
        HostTest::TearDown();
    }

    // One simulator frame with the bridge's frame loop (the plugin's flight loop calls it).
    void Frame()
    {
        connector->Update();
        host.StepFrames(1);
    }

    std::vector<std::string> WindowLines()
    {
        std::vector<std::string> lines;
        for (const auto &line : connector->GetMessageWindow()->Lines())
            lines.push_back(line.second);
        return lines;
    }

    XPlaneConnector *connector = XPlaneConnector::GetInstance();
    std::shared_ptr<FakeVoice> voice = std::make_shared<FakeVoice>();
};

TEST_F(ConnectorTest, PublishedDataRefsReadTheVoiceAndTheRadios)
{
    EXPECT_EQ(host.PluginDataRefs().size(), 7u);
    EXPECT_EQ(host.GetInt("xeltpilot/ptt"), 0);
    voice->transmitting = true;
    EXPECT_EQ(host.GetInt("xeltpilot/ptt"), 1);

    // Receiving on COM1 shows only while COM1 is the active radio.
    voice->SetState({true, false}, {});
    SimulatorState state;
    state.activeRadio = 1;
    sSimulatorData->SetState(state);
    EXPECT_EQ(host.GetInt("xeltpilot/audio/com1_rx"), 1);
    EXPECT_EQ(host.GetInt("xeltpilot/audio/com2_rx"), 0);
    state.activeRadio = 2;
    sSimulatorData->SetState(state);
    EXPECT_EQ(host.GetInt("xeltpilot/audio/com1_rx"), 0);
    voice->SetState({true, true}, {});
    EXPECT_EQ(host.GetInt("xeltpilot/audio/com2_rx"), 1);

    connector->SetOnlineIndicator(true);
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 1);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(ConnectorTest, TextsGoToTheWindowAtOnceAndToAnAlertBoxOnTheNextFrame)
{
    sTextMessageManager->DisplaySimMessage("DLH123: hello \"there\"", "green");
    EXPECT_EQ(WindowLines().front(), "DLH123: hello 'there'");
    EXPECT_EQ(MsgWindowId(), nullptr) << "the alert box opens on the main thread's next frame";
    Frame();
    EXPECT_EQ(MsgWindowTextCount(), 1u);
    EXPECT_TRUE(MsgWindowVisible());

    // Unknown colour names are white; a text is never a format.
    sTextMessageManager->DisplaySimMessage("100% %s", "Red");
    Frame();
    bool found = false;
    for (const auto &s : host.LastFrameDrawing().strings)
    {
        if (s.window == MsgWindowId() && s.text == "100% %s")
        {
            found = true;
            EXPECT_EQ(std::vector<float>(s.color, s.color + 3), (std::vector<float>{1.0f, 1.0f, 1.0f}));
        }
    }
    EXPECT_TRUE(found);

    // Empty texts add no alert; with the alert boxes off only the window shows texts.
    sTextMessageManager->DisplaySimMessage("", "red");
    sPilotCore->GetConfig().WriteBool("General", "DisplaySimMessage", false);
    sTextMessageManager->DisplaySimMessage("only in the window", "yellow");
    Frame();
    EXPECT_EQ(MsgWindowTextCount(), 2u);
    EXPECT_EQ(WindowLines().front(), "only in the window");
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(ConnectorTest, JobsRunOnTheNextFrameInOrderAndTimeoutsWhenDue)
{
    std::vector<std::string> ran;
    EXPECT_TRUE(connector->QueueJob([&] { ran.push_back("first"); }));
    EXPECT_TRUE(connector->QueueJob([&] {
        ran.push_back("second");
        // Queued while the frame drains: after the jobs before it.
        connector->QueueJob([&] { ran.push_back("third"); });
    }));
    EXPECT_TRUE(connector->QueueJob([] { throw std::runtime_error("a job that throws"); }));
    EXPECT_TRUE(connector->QueueTimeout(1000, [&] { ran.push_back("timer"); }));
    EXPECT_TRUE(ran.empty());
    connector->Update();
    ASSERT_FALSE(ran.empty());
    EXPECT_EQ(ran.front(), "first");
    // What the frame's time for jobs left over runs on the next frames (on the steady clock here;
    // the exact split per frame is tested on a clock of the test's).
    for (int frame = 0; frame < 10 && ran.size() < 3; ++frame)
        connector->Update();
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "second", "third"}));

    const auto start = std::chrono::steady_clock::now();
    while (ran.size() < 4 && std::chrono::steady_clock::now() - start < std::chrono::seconds(3))
    {
        connector->Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(ran.size(), 4u);
    EXPECT_EQ(ran.back(), "timer");
    EXPECT_GE(elapsed, std::chrono::milliseconds(990));
}

TEST_F(ConnectorTest, ShutdownDropsJobsAndTextsAndLeavesNothingRegistered)
{
    sTextMessageManager->DisplaySimMessage("an alert", "red");
    Frame();
    ASSERT_EQ(host.Windows().size(), 2u);

    connector->Shutdown();
    EXPECT_FALSE(connector->IsInitialized());
    EXPECT_FALSE(connector->QueueJob([] {}));
    sTextMessageManager->DisplaySimMessage("after the end", "red");
    EXPECT_EQ(connector->GetMessageWindow(), nullptr);
    EXPECT_TRUE(host.PluginDataRefs().empty());
    EXPECT_TRUE(host.Windows().empty());
    EXPECT_EQ(host.FlightLoopCount(), 0);
    connector->Update(); // nothing left to do
    connector->Shutdown(); // a second shut-down (disable, then stop) finds nothing

    // And set up again.
    connector->Initialize();
    EXPECT_EQ(host.PluginDataRefs().size(), 7u);
    EXPECT_TRUE(connector->QueueJob([] {}));
    EXPECT_TRUE(host.Errors().empty());
}
TEST_F(ConnectorTest, TheTestAircraftFollowsTheOwnParameterWordAndEachEnableHasItsOwnTrafficModel)
{
    ASSERT_TRUE(sMultiPlayerManager->IsRunning());
    host.SetInt("sim/cockpit/switches/gear_handle_status", 0);
    connector->FindDataRefs(12100);
    connector->Update();
    sMultiPlayerManager->CreateMtlTestAircraft("TEST1", "A320DLH", 50.0, 8.0, 90);
    const auto params = [] {
        const std::shared_ptr<MultiPlayerAircraft> aircraft = sMultiPlayerManager->GetAircraftByCallsign("TEST1");
        return aircraft ? std::optional<uint32_t>(aircraft->GetParams()) : std::nullopt;
    };
    const auto waitFor = [&](uint32_t word) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (params() != std::optional<uint32_t>(word) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return params() == std::optional<uint32_t>(word);
    };
    const uint32_t before = sSimulatorData->GetState().parameterBits;
    ASSERT_TRUE(waitFor(before));

    host.SetInt("sim/cockpit/switches/gear_handle_status", 1);
    connector->Update();
    EXPECT_TRUE(waitFor(before | 1u)) << "gear down reaches the test aircraft";

    // Disable and enable: the old model is shut down, a new one runs.
    connector->Shutdown();
    EXPECT_FALSE(sMultiPlayerManager->IsRunning());
    connector->Initialize();
    EXPECT_TRUE(sMultiPlayerManager->IsRunning());
    EXPECT_EQ(sMultiPlayerManager->GetAircraftCount(), 0u);
}

// The bridge with a main-thread timer clock of the test's (set up again with it).
class SessionEventsTest : public ConnectorTest
{
protected:
    void SetUp() override
    {
        ConnectorTest::SetUp();
        Restart();
    }

    // Shuts the bridge down and sets it up again (with the test's timer clock, the host's version
    // and the files the test has written meanwhile).
    void Restart()
    {
        connector->Shutdown();
        connector->SetTimerClockForTesting([this] { return m_base + std::chrono::milliseconds(m_ms.load()); });
        connector->Initialize();
        ASSERT_TRUE(connector->IsInitialized());
    }

    void TearDown() override
    {
        ConnectorTest::TearDown();
        connector->SetTimerClockForTesting({});
    }

    void AdvanceTimers(int64_t ms)
    {
        m_ms += ms;
        Frame();
    }

    // Frames (in real time) until the condition holds, while the traffic model's worker runs.
    template <typename Condition>
    bool FramesUntil(Condition condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Frame();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    const std::chrono::steady_clock::time_point m_base = std::chrono::steady_clock::now();
    std::atomic<int64_t> m_ms{0};
};

TEST_F(SessionEventsTest, TheSessionsStartAndEndSwitchTheOnlineIndicatorAndTheSimulatorsAtisTheEndOneSecondLater)
{
    host.SetInt("sim/atc/atis_enabled", 1);
    connector->OnNetworkConnected();
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 0) << "on the main thread's next frame";
    Frame();
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 1);
    EXPECT_EQ(host.GetInt("sim/atc/atis_enabled"), 0);

    connector->OnNetworkDisconnected();
    Frame(); // the timer is armed on the main thread
    AdvanceTimers(1000);
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 1) << "due after 1000 ms, not at them";
    AdvanceTimers(1);
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 0);
    EXPECT_EQ(host.GetInt("sim/atc/atis_enabled"), 1);

    // A connection within that second keeps what it took.
    connector->OnNetworkConnected();
    connector->OnNetworkDisconnected();
    connector->OnNetworkConnected();
    Frame();
    AdvanceTimers(5000);
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 1);
    EXPECT_EQ(host.GetInt("sim/atc/atis_enabled"), 0);
    EXPECT_TRUE(host.Errors().empty());
}

// A frame spends a bounded time on queued jobs (measured on the main thread's timer clock): what
// is left waits for the next frames, in order, and the queue drains.
TEST_F(SessionEventsTest, AFrameRunsQueuedJobsForABoundedTimeAndTheRestInOrderOnTheNextFrames)
{
    const int64_t perJobMs = 1;
    const int64_t budgetMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(XPlaneConnector::JobTimePerFrame).count();
    ASSERT_GE(budgetMs, 1);
    std::vector<int> ran;
    constexpr int kJobs = 100;
    for (int i = 0; i < kJobs; ++i)
        ASSERT_TRUE(connector->QueueJob([this, &ran, i] {
            ran.push_back(i);
            m_ms += perJobMs; // each job takes a millisecond
        }));
    connector->Update();
    EXPECT_EQ(connector->LastFrameJobCount(), static_cast<size_t>(budgetMs / perJobMs));
    EXPECT_EQ(connector->QueuedJobCount(), static_cast<size_t>(kJobs - budgetMs / perJobMs));
    int frames = 1;
    while (connector->QueuedJobCount() > 0 && frames < 10 * kJobs)
    {
        connector->Update();
        EXPECT_LE(connector->LastFrameJobCount(), static_cast<size_t>(budgetMs / perJobMs));
        ++frames;
    }
    std::vector<int> inOrder(kJobs);
    std::iota(inOrder.begin(), inOrder.end(), 0);
    EXPECT_EQ(ran, inOrder);
    EXPECT_EQ(frames, static_cast<int>((kJobs + budgetMs - 1) / budgetMs));

    // While time is left, a job queued by a job of the frame runs in the same frame.
    ran.clear();
    ASSERT_TRUE(connector->QueueJob([this, &ran] {
        ran.push_back(0);
        connector->QueueJob([&ran] { ran.push_back(1); });
    }));
    connector->Update();
    EXPECT_EQ(ran, (std::vector<int>{0, 1}));

    // A job longer than the whole time still runs, one a frame.
    ran.clear();
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(connector->QueueJob([this, &ran, i, budgetMs] {
            ran.push_back(i);
            m_ms += 10 * budgetMs;
        }));
    connector->Update();
    EXPECT_EQ(ran, std::vector<int>{0});
    connector->Update();
    connector->Update();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(host.Errors().empty());
}

// A flood of texts for the pilot: the main thread gets one job for all of them, and the alert
// panel the newest it can show.
TEST_F(SessionEventsTest, AFloodOfTextsCostsTheMainThreadOneJobAndABoundedPanel)
{
    for (int i = 0; i < 20000; ++i)
        sTextMessageManager->DisplaySimMessage("flood " + std::to_string(i), "red");
    EXPECT_EQ(connector->QueuedJobCount(), 1u);
    EXPECT_EQ(WindowLines().size(), 300u) << "the message window keeps its 300 lines";
    EXPECT_EQ(WindowLines().front(), "flood 19999");
    Frame();
    EXPECT_EQ(connector->QueuedJobCount(), 0u);
    const size_t rows = (1080 - 50) / 40;
    EXPECT_EQ(MsgWindowTextCount(), rows);
    Frame();
    std::vector<std::string> shown;
    for (const auto &s : host.LastFrameDrawing().strings)
        if (s.window == MsgWindowId())
            shown.push_back(s.text);
    ASSERT_EQ(shown.size(), rows);
    EXPECT_EQ(shown.back(), "flood 19999");

    // Later texts still come, through a new job.
    sTextMessageManager->DisplaySimMessage("after the flood", "green");
    EXPECT_EQ(connector->QueuedJobCount(), 1u);
    Frame();
    EXPECT_EQ(MsgWindowTextCount(), rows);
    EXPECT_TRUE(host.Errors().empty());
}

// Disabled while online (the disconnection's one-second timer never runs): the simulator's ATIS,
// its AI aircraft and the online indicator are given back all the same.
TEST_F(SessionEventsTest, ShutdownWhileOnlineGivesBackTheAtisAndTheAiAircraft)
{
    InstallModelFolder(m_dir);
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    Restart();
    ASSERT_GT(MPAGetNumberOfInstalledModels(), 0);
    host.SetInt("sim/atc/atis_enabled", 1);
    connector->OnNetworkConnected();
    Frame();
    ASSERT_EQ(host.GetInt("xeltpilot/online"), 1);
    ASSERT_EQ(host.GetInt("sim/atc/atis_enabled"), 0);
    ASSERT_TRUE(MPAHasControlOfAIAircraft());
    ASSERT_NE(host.Planes().controller, XPLM_NO_PLUGIN_ID);

    // The session ends with the pilot core inside the shut-down: its timer is dropped.
    connector->OnNetworkDisconnected();
    Frame();
    connector->Shutdown();
    EXPECT_EQ(host.GetInt("sim/atc/atis_enabled"), 1);
    EXPECT_EQ(host.Planes().controller, XPLM_NO_PLUGIN_ID);
    EXPECT_FALSE(connector->GetOnlineIndicator());

    // Not online at the shut-down: the switch the user set stays as it is.
    connector->Initialize();
    host.SetInt("sim/atc/atis_enabled", 0);
    connector->Shutdown();
    EXPECT_EQ(host.GetInt("sim/atc/atis_enabled"), 0);
    connector->Initialize();
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(SessionEventsTest, SimulatorsWithoutTheAtisSwitchOnlySeeTheOnlineIndicator)
{
    host.SetVersions(11200);
    Restart();
    connector->OnNetworkConnected();
    Frame();
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 1);
    connector->OnNetworkDisconnected();
    Frame();
    AdvanceTimers(1001);
    EXPECT_EQ(host.GetInt("xeltpilot/online"), 0);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(SessionEventsTest, TheTrafficModelsEventsReachTheBridgeWhichDrawsItsAircraftUntilShutdown)
{
    InstallModelFolder(m_dir);
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    Restart();
    ASSERT_GT(MPAGetNumberOfInstalledModels(), 0);

    // The worker's network event reaches the bridge's listener.
    sMultiPlayerManager->OnNetworkConnected();
    EXPECT_TRUE(FramesUntil([this] { return host.GetInt("xeltpilot/online") == 1; }));

    // A test aircraft ahead of the own one is drawn on its model.
    sMultiPlayerManager->CreateMtlTestAircraft("TEST1", "B738RYR", 50.01, 8.01, 90);
    XPlaneTraffic &traffic = connector->GetTraffic();
    ASSERT_TRUE(FramesUntil([&] { return traffic.DrawnCount() == 1; }));
    EXPECT_EQ(traffic.GetDrawn("TEST1")->GetModelName(), "XELT_Airlines B738_RYR");
    EXPECT_TRUE(FramesUntil([this] { return !host.Instances().empty(); }));

    // Shut down: the drawn aircraft leave the simulator before the library ends.
    host.ClearLog();
    connector->Shutdown();
    EXPECT_EQ(traffic.DrawnCount(), 0u);
    EXPECT_TRUE(host.Instances().empty());
    for (const std::string &line : host.LogLines())
        EXPECT_EQ(line.find("Still "), std::string::npos) << line;
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_TRUE(host.LeftBehind().empty());
}
} // namespace
