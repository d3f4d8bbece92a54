// The traffic model joined to the session and the UI link: another pilot's report from the fake
// network server reaches the model, which asks that pilot for its aircraft through the session and
// shows it on the UI link's TCAS display.

#include "SessionFixture.h"

#include "FsdText.h"
#include "TrafficWiring.h"

using namespace sessiontest;

TEST_F(SessionTest, TrafficModelIsJoinedToTheSessionAndTheUiLink)
{
    MultiPlayerManager model;
    StartTrafficModel(model);
    Login();
    server->clearLines();
    // The range passed to the sink reaches the model.
    GetTrafficSink()->SetMTLVisibilityRange(20);
    EXPECT_EQ(model.GetMTLVisibilityRange(), 20);

    // About 0.6 nm from the own aircraft, 1,500 ft above it.
    server->sendPilotPosition("BAW1", "N", 2000, 50.04, 8.58, 3000.0, 250, 0.0, 0.0, 90.0, false);
    EXPECT_TRUE(server->waitFor("-PRDLH123:BAW1"));
    EXPECT_TRUE(server->waitFor("-MRDLH123:BAW1"));
    const std::optional<std::string> datum = client.ReadUntil("DATUM 0xDDE2 ");
    ASSERT_TRUE(datum.has_value());
    // The heading of 90 degrees comes back from the attitude word as 89.99..., truncated; a new
    // track is level 1.
    EXPECT_EQ(*datum, "DATUM 0xDDE2 BAW1|50.040000|8.580000|3000|250|89|0|1|1");

    server->sendPlaneInfo("BAW1", kCallsign, "B738BAW");
    for (int i = 0; i < 2000; ++i)
    {
        const std::shared_ptr<MultiPlayerAircraft> aircraft = model.GetAircraftByCallsign("BAW1");
        if (aircraft && aircraft->GetModel().model == "B738BAW")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_NE(model.GetAircraftByCallsign("BAW1"), nullptr);
    EXPECT_EQ(model.GetAircraftByCallsign("BAW1")->GetModel().model, "B738BAW");

    // Farther than the range: the model drops it.
    server->sendPilotPosition("FAR1", "N", 2000, 51.5, 8.58, 3000.0, 250, 0.0, 0.0, 90.0, false);
    server->sendPlaneInfo("BAW1", kCallsign, "B738BAW"); // a marker behind it
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(model.GetAircraftByCallsign("FAR1"), nullptr);
    EXPECT_EQ(server->count("-PRDLH123:FAR1"), 0u);

    StopTrafficModel(model);
    EXPECT_EQ(GetTrafficSink(), nullptr);
    // After the model's end, reports are dropped without harm.
    server->sendPilotPosition("BAW2", "N", 2000, 50.04, 8.58, 3000.0, 250, 0.0, 0.0, 90.0, false);
    const Effects effects = Deliver({});
    EXPECT_TRUE(effects.traffic.empty());
    EXPECT_TRUE(session->IsConnected());
}
