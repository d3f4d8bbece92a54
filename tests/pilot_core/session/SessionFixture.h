#pragma once

// A session against the fake network server on loopback, on a test clock, with a UI-link test
// client that has authenticated and watches the broadcasts, a fake traffic model and a listener
// for the pilot's in-simulator messages.

#include "ATCList.h"
#include "FakeFsdServer.h"
#include "NetworkManager.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "TextMessageManager.h"
#include "TrafficSink.h"
#include "UIClientConnection.h"
#include "XELTConnection.h"
#include "core/TestSupport.h"
#include "support/FakeTrafficSink.h"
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

namespace sessiontest
{
using namespace std::chrono_literals;

constexpr const char *kCallsign = "DLH123";
constexpr const char *kVid = "1234567";
constexpr const char *kPassword = "s3cret-pw";
constexpr const char *kName = "Max Mustermann";
constexpr const char *kUiKey = "session-test-key";
constexpr uint32_t kChallenge = 305419896;


class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
        sSimulatorData->SetState(PlacedAircraft());
        sSimulatorData->TakeRequests();
        sSimulatorData->TakeIdentRequest();
        sSimulatorData->SetIdentActive(false);
        sATCList->clear();
        sim.Register();
        SetTrafficSink(sink);
        session = XELTConnection::Make(clock);
        session->SetSimType(17);
        SetXeltConnection(session);
        ui.Start(0, kUiKey);
        ASSERT_TRUE(client.Connect(ui.GetPort()));
        ASSERT_TRUE(client.Send(uitest::Auth(kUiKey)));
        const std::vector<std::string> snapshot = client.Read(16);
        ASSERT_EQ(snapshot.size(), 16u);
        ASSERT_EQ(snapshot[0], "AUTH 1 1.13.0.32 6");
    }

    void TearDown() override
    {
        session->Shutdown();
        ui.Stop();
        SetXeltConnection(nullptr);
        SetTrafficSink(nullptr);
        sSimulatorData->TakeRequests();
        sATCList->clear();
        // A closed UI-link connection is released on the ASIO thread shortly after.
        for (int i = 0; i < 1000 && UIClientConnection::LiveCount() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(UIClientConnection::LiveCount(), 0);
    }

    void StartServer(FakeFsdServer::Options options = {})
    {
        options.challenge = kChallenge;
        server = std::make_unique<FakeFsdServer>(options);
    }

    void SetCredentials(const std::string &callsign = kCallsign, bool observer = false)
    {
        ASSERT_TRUE(session->SetCallsign(callsign));
        ASSERT_TRUE(session->SetVID(kVid));
        ASSERT_TRUE(session->SetPassword(kPassword));
        ASSERT_TRUE(session->SetRealName(kName));
        ASSERT_TRUE(session->SetMTLCode("A320DLH"));
        ASSERT_TRUE(session->SetServerIP("127.0.0.1"));
        session->SetServerPort(server->port());
        session->SetConnectAsObserver(observer);
    }

    // Connects and waits until the session is logged in and its senders sleep.
    void Login(const std::string &callsign = kCallsign, bool observer = false)
    {
        if (!server)
            StartServer();
        SetCredentials(callsign, observer);
        const size_t accepted = server->acceptedConnections();
        const size_t reports = server->count(observer ? "%" : "@");
        session->Connect();
        ASSERT_TRUE(server->waitForConnections(accepted + 1));
        ASSERT_TRUE(clock->WaitForSleepers(observer ? 1 : 3));
        if (!observer)
        {
            ASSERT_TRUE(server->waitFor("$CQ" + callsign + ":SERVER:FP:"));
        }
        // The first report is on its way once the senders sleep (none while the position is not valid).
        if (observer || sSimulatorData->isPositionValid())
        {
            ASSERT_TRUE(server->waitFor(observer ? "%" : "@", reports + 1));
        }
        // The UI has seen connecting, connected and the callsign.
        ASSERT_TRUE(client.ReadUntil("DATUM 0xDDE1 " + callsign).has_value());
    }

    // The session has ended: its senders are joined and the traffic model was told (the end may
    // be reported on the ASIO thread just after the state change the UI sees).
    void WaitForSessionEnd()
    {
        EXPECT_TRUE(clock->WaitForSleepersAtMost(0));
        for (int i = 0; i < 2000 && (sink->Calls().empty() || sink->Calls().back() != "disconnected"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Reads UI frames up to the network-status datum with the value.
    void ExpectUiStatus(int status)
    {
        const std::string wanted = "DATUM 0xDD00 " + std::to_string(status);
        EXPECT_TRUE(client.ReadUntil(wanted).has_value()) << "no " << wanted;
    }

    struct Effects
    {
        std::vector<std::string> ui;     // frames the UI client received
        std::vector<std::string> sim;    // in-simulator messages
        std::vector<std::string> server; // lines the server received
        std::vector<std::string> traffic;
    };

    // Sends the lines from the server, then two markers whose answers show that everything before
    // them was handled: a weather report the UI receives and a ping the session answers.
    Effects Deliver(const std::vector<std::string> &lines)
    {
        const std::string marker = "MARK" + std::to_string(++m_markers);
        const std::string own = session->GetCallsign();
        const size_t serverBefore = server->count("");
        const size_t trafficBefore = sink->Calls().size();
        sim.Take();
        for (const std::string &line : lines)
            server->send(line);
        server->send("&DSERVER:" + own + ":0:" + marker);
        server->send("$PISERVER:" + own + ":" + marker);

        Effects effects;
        EXPECT_TRUE(client.ReadUntil("FREQ " + marker + "|METAR", &effects.ui).has_value()) << marker;
        EXPECT_TRUE(server->waitFor("$PO" + own + ":SERVER:" + marker)) << marker;
        const std::vector<std::string> all = server->texts();
        for (size_t i = serverBefore; i < all.size(); ++i)
            if (all[i].find(marker) == std::string::npos)
                effects.server.push_back(all[i]);
        const std::vector<std::string> calls = sink->Calls();
        effects.traffic.assign(calls.begin() + static_cast<std::ptrdiff_t>(trafficBefore), calls.end());
        effects.sim = sim.Take();
        return effects;
    }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeTrafficSink> sink = std::make_shared<FakeTrafficSink>();
    std::shared_ptr<XELTConnection> session;
    std::unique_ptr<FakeFsdServer> server;
    NetworkManager ui;
    uitest::UiLinkTestClient client;
    SimMessages sim;

private:
    int m_markers = 0;
};
} // namespace sessiontest
