#pragma once

// The pilot core as the plugin starts it, with a configuration file in a temporary folder, the
// UI-link server on a port of the system's choosing, a fake voice, a fake traffic model and test
// clocks for the UI data thread and the UI link; UI-link test clients connect to it.

#include "ATCList.h"
#include "ConfigFile.h"
#include "FakeFsdServer.h"
#include "PilotCore.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "TextMessageManager.h"
#include "TrafficSink.h"
#include "UIClientConnection.h"
#include "XELTConnection.h"
#include "core/TestSupport.h"
#include "support/FakeTrafficSink.h"
#include "support/FakeVoice.h"
#include "support/ManualClock.h"
#include "support/OwnAircraft.h"
#include "support/SimMessages.h"
#include "support/UiLinkTestClient.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace coretest
{
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

constexpr const char *kKey = "Tk9-link";

// The placed aircraft with a squawk, COM1 on a tower frequency and the volumes of the file.
inline SimulatorState Aircraft()
{
    SimulatorState state = PlacedAircraft();
    state.squawk = 7000;
    state.com1Active = 119900;
    state.com1Volume = 50;
    state.com2Volume = 70;
    state.parameterBits = 0;
    return state;
}

class CoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
        sSimulatorData->SetState(Aircraft());
        sSimulatorData->TakeRequests();
        sSimulatorData->TakeIdentRequest();
        sSimulatorData->SetIdentActive(false);
        sSimulatorData->SetSlowFrameCount(0);
        sSimulatorData->SetLastFrameTimeWarning(0);
        sATCList->clear();
        sATCList->atcList(true);
        sim.Register();
        SetTrafficSink(sink);
        // The session's senders run on a clock of their own that the tests leave standing.
        session = XELTConnection::Make(sessionClock);
        SetXeltConnection(session);

        configPath = dir.File(ConfigFile::PluginFileName);
        WriteTextFile(configPath, std::string("[General]\nUILinkPort=0\nUILinkKey=") + kKey +
                                      "\nAircraftLabel=1\n[Audio]\nEffects=1\nVolumeCOM1=50\nVolumeCOM2=70\n"
                                      "Input=mic0\nOutput=spk0\nPTT=37\n");
        AudioDevice mic{"mic0", "Microphone", true, false, true, "48000"};
        AudioDevice speaker{"spk0", "Speakers", false, true, true, "48000"};
        if (voice)
            voice->SetDevices({mic, speaker});
        PilotCoreOptions options;
        options.configPath = configPath;
        options.makeVoice = [this] { return voice; };
        options.clock = clock;
        options.uiLinkClock = linkClock;
        sPilotCore->SetOptions(options);
        sPilotCore->Initialize();
        // The UI data thread's first tick has run.
        ASSERT_TRUE(clock->WaitForSleepers(1));
        port = sPilotCore->GetNetworkManager().GetPort();
        ASSERT_NE(port, 0);
        // The configured volumes went to the simulator.
        const SimulatorRequests requests = sSimulatorData->TakeRequests();
        EXPECT_EQ(requests.com1Volume, 50);
        EXPECT_EQ(requests.com2Volume, 70);
        if (voice)
            voice->Clear();
        // The configured visibility range went to the traffic model.
        EXPECT_EQ(sink->Calls(), Lines{"range 50"});
        sink->Clear();
    }

    void TearDown() override
    {
        sPilotCore->Shutdown();
        sPilotCore->SetOptions({});
        SetXeltConnection(nullptr);
        std::shared_ptr<TCPClient> tcp = session->m_client;
        session->m_client.reset();
        tcp->SetConnectionObject(nullptr);
        SetTrafficSink(nullptr);
        sSimulatorData->TakeRequests();
        sSimulatorData->SetAircraftLabels(false);
        sATCList->clear();
        // Every connection object has been released.
        for (int i = 0; i < 500 && UIClientConnection::LiveCount() > 0; ++i)
            std::this_thread::sleep_for(2ms);
        EXPECT_EQ(UIClientConnection::LiveCount(), 0);
    }

    // A client that has authenticated; its snapshot is read.
    std::unique_ptr<uitest::UiLinkTestClient> Accepted()
    {
        auto client = std::make_unique<uitest::UiLinkTestClient>();
        EXPECT_TRUE(client->Connect(port));
        EXPECT_TRUE(client->Send(uitest::Auth(kKey)));
        EXPECT_EQ(client->Read(16).size(), 16u);
        WaitForAccepted(UIClientConnection::AcceptedCount());
        return client;
    }

    static void WaitForAccepted(size_t n)
    {
        for (int i = 0; i < 1000 && UIClientConnection::AcceptedCount() < n; ++i)
            std::this_thread::sleep_for(1ms);
    }

    static void WaitForConnections(size_t n)
    {
        for (int i = 0; i < 2000 && UIClientConnection::ConnectionCount() != n; ++i)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(UIClientConnection::ConnectionCount(), n);
    }

    // Sends a ping and reads up to its pong: every frame before it was handled.
    Lines UpToPong(uitest::UiLinkTestClient &client)
    {
        EXPECT_TRUE(client.Send(uitest::Ping(1)));
        Lines frames;
        EXPECT_TRUE(client.ReadUntil("PONG", &frames).has_value());
        return frames;
    }

    // Connects the session to a fake network server and logs in.
    void ConnectSession(std::unique_ptr<FakeFsdServer> &server, uitest::UiLinkTestClient &client)
    {
        server = std::make_unique<FakeFsdServer>();
        ASSERT_TRUE(client.Send(uitest::Datum(0xDDDD, "DLH123|1234567|pw|Max M|A320DLH|0|0|0|127.0.0.1|" +
                                                          std::to_string(server->port()))));
        ASSERT_TRUE(client.Send(uitest::NetworkControl(true)));
        ASSERT_TRUE(server->waitFor("$CQDLH123:SERVER:FP:DLH123"));
        ASSERT_TRUE(server->waitFor("@"));
        ASSERT_TRUE(sessionClock->WaitForSleepers(3));
        ASSERT_TRUE(client.ReadUntil("DATUM 0xDDE1 DLH123").has_value());
    }

    std::string ConfigText() const { return ReadTextFile(configPath); }

    TempDir dir;
    std::string configPath;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualClock> sessionClock = std::make_shared<ManualClock>();
    // The UI link's authentication time.
    std::shared_ptr<ManualClock> linkClock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeVoice> voice = std::make_shared<FakeVoice>();
    std::shared_ptr<FakeTrafficSink> sink = std::make_shared<FakeTrafficSink>();
    std::shared_ptr<XELTConnection> session;
    SimMessages sim;
    uint16_t port = 0;
};
} // namespace coretest
