// Other pilots in the simulator, end to end: the plugin logged in to the fake network server draws
// the pilots the server reports on their matched models and as the simulator's TCAS targets,
// removes them when they go, and tells the desktop program about converging traffic.

#include "ModelFolder.h"
#include "PluginFixture.h"

#include "FakeFsdServer.h"

#include "XPLMGraphics.h"

#include <cmath>
#include <functional>

namespace plugintest
{
namespace
{
constexpr double kFeetToMetres = 0.3048;
constexpr double kEarthRadius = 6378137.0;

class TrafficTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        host.SetLocalOrigin(50.0, 8.0);
    }

    // The own aircraft where the simulator has it, in the air.
    void PlaceOwn(double latitude, double longitude, double feet, double heading = 0.0)
    {
        host.SetDouble("sim/flightmodel/position/latitude", latitude);
        host.SetDouble("sim/flightmodel/position/longitude", longitude);
        host.SetDouble("sim/flightmodel/position/elevation", feet * kFeetToMetres);
        host.SetFloat("sim/flightmodel/position/psi", static_cast<float>(heading));
        host.SetInt("sim/flightmodel/failures/onground_any", 0);
    }

    // The pilot BAW42 holding 6000 ft 1.2 nm north-east of the own aircraft, its details as the
    // network gives them; frames are stepped until done, the position repeated every second as the
    // network does.
    static constexpr double kLatitude = 50.015, kLongitude = 8.02, kFeet = 6000.0;
    bool ReportPilotUntil(FakeFsdServer &server, const std::function<bool()> &done)
    {
        auto report = [&] {
            server.sendPilotPosition("BAW42", "N", 4321, kLatitude, kLongitude, kFeet, 0, 0, 0, 90, false);
        };
        report();
        server.sendPlaneInfo("BAW42", "DLH123", "A320BAW");
        server.sendPlaneParams("BAW42", "DLH123", 0x3F | 0x3 << 6);
        auto last = std::chrono::steady_clock::now();
        return StepUntil(
            [&] {
                if (std::chrono::steady_clock::now() - last > std::chrono::seconds(1))
                {
                    report();
                    last = std::chrono::steady_clock::now();
                }
                return done();
            },
            std::chrono::seconds(20));
    }

    // Metres between two world positions (on the sphere the host's frame uses).
    static double Metres(double lat1, double lon1, double lat2, double lon2)
    {
        const double toRad = M_PI / 180.0;
        const double dLat = (lat2 - lat1) * toRad;
        const double dLon = (lon2 - lon1) * toRad * std::cos((lat1 + lat2) / 2.0 * toRad);
        return kEarthRadius * std::sqrt(dLat * dLat + dLon * dLon);
    }

    // The older build (the simulator set up by the test): a reported pilot is drawn by the
    // instancing shim itself, in the aircraft drawing phase, every object of its model where the
    // pilot is, and goes with its deletion; at unload nothing but the given leftovers stays.
    void OlderBuildDrawsAReportedPilot(const std::vector<std::string> &leftovers)
    {
        InstallModelFolder(m_dir);
        FakeFsdServer server;
        PlaceOwn(50.0, 8.0, 5000.0);
        Load(XELT_MAC_PLUGIN);
        uitest::UiLinkTestClient client;
        LogIn(server, client);

        auto drawn = [this] { return host.LastFrameDrawing().objects; };
        ASSERT_TRUE(ReportPilotUntil(server, [&] { return !drawn().empty(); }))
            << Joined(host.LogLines()) << Joined(host.Errors());
        EXPECT_NE(Joined(host.LogLines()).find("MPA: Spawning plane Callsign: BAW42, MTL: A320BAW"),
                  std::string::npos);

        host.StepFrames(2);
        EXPECT_TRUE(host.Instances().empty()) << "nothing reaches the simulator's instancing";
        const std::vector<simhost::DrawnObjects> objects = drawn();
        ASSERT_FALSE(objects.empty());
        for (const simhost::DrawnObjects &object : objects)
        {
            EXPECT_EQ(object.phase, xplm_Phase_Airplanes);
            ASSERT_EQ(object.locations.size(), 1u);
            const XPLMDrawInfo_t &at = object.locations[0];
            double lat = 0, lon = 0, alt = 0;
            XPLMLocalToWorld(at.x, at.y, at.z, &lat, &lon, &alt);
            EXPECT_LT(Metres(lat, lon, kLatitude, kLongitude), 1.0);
            EXPECT_FLOAT_EQ(at.heading, 90.0f);
        }

        server.sendDeletePilot("BAW42");
        EXPECT_TRUE(StepUntil([&] { return drawn().empty(); }));
        host.UnloadPlugin();
        EXPECT_EQ(host.LeftBehind(), leftovers);
        EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
    }
};

TEST_F(TrafficTest, AReportedPilotAppearsOnItsMatchedModelAndAsTcasTargetWhereItIsAndGoesWithItsDeletion)
{
    InstallModelFolder(m_dir);
    FakeFsdServer server;
    PlaceOwn(50.0, 8.0, 5000.0);
    Load();
    uitest::UiLinkTestClient client;
    LogIn(server, client);

    ASSERT_TRUE(ReportPilotUntil(server, [this] { return !host.Instances().empty(); })) << Joined(host.LogLines());
    const std::string log = Joined(host.LogLines());
    EXPECT_NE(log.find("MPA: Spawning plane Callsign: BAW42, MTL: A320BAW"), std::string::npos) << log;
    EXPECT_NE(log.find("XELT_Airlines A320_BAW"), std::string::npos) << "matched on the fixture's model";

    // Drawn where the pilot is.
    host.StepFrames(2);
    const simhost::InstanceInfo instance = host.Instances().front();
    double lat = 0, lon = 0, alt = 0;
    XPLMLocalToWorld(instance.position.x, instance.position.y, instance.position.z, &lat, &lon, &alt);
    EXPECT_LT(Metres(lat, lon, kLatitude, kLongitude), 1.0);
    EXPECT_FLOAT_EQ(instance.position.heading, 90.0f);

    // The plugin took the simulator's AI planes on connecting: the pilot is its TCAS target in
    // slot 1, where it is drawn.
    EXPECT_NE(host.Planes().controller, XPLM_NO_PLUGIN_ID);
    const std::string targets = "sim/cockpit2/tcas/targets/";
    ASSERT_TRUE(StepUntil([&] { return host.GetInts(targets + "modeS_id")[1] != 0; }));
    const float x = host.GetFloats(targets + "position/x")[1];
    const float y = host.GetFloats(targets + "position/y")[1];
    const float z = host.GetFloats(targets + "position/z")[1];
    XPLMLocalToWorld(x, y, z, &lat, &lon, &alt);
    EXPECT_LT(Metres(lat, lon, kLatitude, kLongitude), 1.0);

    // Deleted by the network: gone from the simulator and from its slot.
    server.sendDeletePilot("BAW42");
    EXPECT_TRUE(StepUntil([this] { return host.Instances().empty(); }));
    EXPECT_TRUE(StepUntil([&] { return host.GetInts(targets + "modeS_id")[1] == 0; }));

    // Disconnected: the AI planes are given back a second later.
    ASSERT_TRUE(client.Send(uitest::NetworkControl(false)));
    EXPECT_TRUE(StepUntil([this] { return host.GetInt("xeltpilot/online") == 0; }));
    EXPECT_EQ(host.Planes().controller, XPLM_NO_PLUGIN_ID);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

// Two pilots who both fly with this client: the report this plugin writes for its own aircraft (its
// ground speed with decimals) is what the server passes on to the other one. Sent back under
// another callsign from where the own aircraft was, it is drawn there and becomes a TCAS target.
TEST_F(TrafficTest, APilotReportedInThisClientsOwnFormatIsDrawnAndBecomesATcasTarget)
{
    InstallModelFolder(m_dir);
    FakeFsdServer server;
    PlaceOwn(kLatitude, kLongitude, kFeet, 90.0);
    host.SetFloat("sim/flightmodel/position/groundspeed", 128.6f); // 249.978 kt
    host.SetInt("sim/cockpit/radios/transponder_mode", 2);
    Load();
    host.StepFrames(2);
    uitest::UiLinkTestClient client;
    LogIn(server, client);

    // The plugin's own report, as the other pilot's client would write it.
    ASSERT_TRUE(server.waitFor("@N:DLH123:"));
    const std::string own = server.texts("@N:DLH123:").at(0);
    const std::vector<std::string> fields = FakeFsdServer::fields(own);
    ASSERT_GE(fields.size(), 10u) << own;
    EXPECT_EQ(fields[7].rfind("249.978", 0), 0u) << "with decimals: " << own;
    std::string relayed = own;
    relayed.replace(relayed.find("DLH123"), 6, "BAW42");

    // The own aircraft moves on; the other pilot reports every second where it was.
    PlaceOwn(50.0, 8.0, 5000.0);
    host.StepFrames(2);
    server.send(relayed);
    server.sendPlaneInfo("BAW42", "DLH123", "A320BAW");
    server.sendPlaneParams("BAW42", "DLH123", 0x3F | 0x3 << 6);
    auto last = std::chrono::steady_clock::now();
    const std::string targets = "sim/cockpit2/tcas/targets/";
    ASSERT_TRUE(StepUntil(
        [&] {
            if (std::chrono::steady_clock::now() - last > std::chrono::seconds(1))
            {
                server.send(relayed);
                last = std::chrono::steady_clock::now();
            }
            return !host.Instances().empty() && host.GetInts(targets + "modeS_id")[1] != 0;
        },
        std::chrono::seconds(20)))
        << Joined(host.LogLines()) << PluginLog();
    EXPECT_EQ(Count(PluginLog(), "a number field is not a number"), 0u);

    host.StepFrames(2);
    const simhost::InstanceInfo instance = host.Instances().front();
    double lat = 0, lon = 0, alt = 0;
    XPLMLocalToWorld(instance.position.x, instance.position.y, instance.position.z, &lat, &lon, &alt);
    EXPECT_LT(Metres(lat, lon, kLatitude, kLongitude), 1.0);
    EXPECT_NEAR(instance.position.heading, 90.0f, 0.5f);
    const float x = host.GetFloats(targets + "position/x")[1];
    const float y = host.GetFloats(targets + "position/y")[1];
    const float z = host.GetFloats(targets + "position/z")[1];
    XPLMLocalToWorld(x, y, z, &lat, &lon, &alt);
    EXPECT_LT(Metres(lat, lon, kLatitude, kLongitude), 1.0);
    // The plugin's TCAS unit tracks it too: the desktop program's traffic display hears of it.
    EXPECT_TRUE(client.ReadUntil("DATUM 0xDDE2 BAW42|").has_value());
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

// Disabled while online: the simulator gets back its ATIS, its AI aircraft and the online
// indicator at once (the session's end would have given them back a second later).
TEST_F(TrafficTest, DisablingThePluginWhileOnlineGivesBackWhatItTookFromTheSimulator)
{
    InstallModelFolder(m_dir);
    FakeFsdServer server;
    PlaceOwn(50.0, 8.0, 5000.0);
    host.SetInt("sim/atc/atis_enabled", 1);
    Load();
    uitest::UiLinkTestClient client;
    LogIn(server, client);
    ASSERT_EQ(host.GetInt("sim/atc/atis_enabled"), 0) << "silenced while online";
    ASSERT_NE(host.Planes().controller, XPLM_NO_PLUGIN_ID);

    host.DisablePlugin();
    EXPECT_EQ(host.GetInt("sim/atc/atis_enabled"), 1);
    EXPECT_EQ(host.Planes().controller, XPLM_NO_PLUGIN_ID);
    EXPECT_TRUE(server.waitForNoConnection());

    // Enabled again, offline: nothing is taken.
    ASSERT_TRUE(host.EnablePlugin());
    host.StepFrames(5);
    EXPECT_EQ(host.GetInt("sim/atc/atis_enabled"), 1);
    EXPECT_EQ(host.Planes().controller, XPLM_NO_PLUGIN_ID);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

// The older build in a simulator without instancing: the same pilot drawn by the instancing shim
// itself.
TEST_F(TrafficTest, TheOlderBuildDrawsAReportedPilotItselfWhereTheSimulatorHasNoInstancing)
{
    OlderSimulator();
    OlderBuildDrawsAReportedPilot({});
}

// The older build on X-Plane 9, which lacks the calls that came with X-Plane 10: flight loops,
// object loading and the menu work through the older calls (a direct call of a missing function
// is recorded as an error), and the pilot is drawn all the same.
TEST_F(TrafficTest, TheOlderBuildDrawsAReportedPilotOnXPlane9WithoutTheCallsOfXPlane10)
{
    XPlane9();
    OlderBuildDrawsAReportedPilot({kXPlane9Leftover});
}

// Another plugin holds the simulator's AI planes: the connection tries three times to take them,
// tells the desktop program each time what stands in the way, logs that it could not, and stays
// up; nothing is given back at the end that was never taken.
TEST_F(TrafficTest, AiPlanesHeldByAnotherPluginAreTriedThreeTimesAndReportedWhileTheSessionStaysUp)
{
    InstallModelFolder(m_dir);
    FakeFsdServer server;
    const XPLMPluginID other = host.AddFakePlugin("Traffic Injector", "com.example.traffic");
    ASSERT_TRUE(host.AcquirePlanesFor(other));
    PlaceOwn(50.0, 8.0, 5000.0);
    Load();
    uitest::UiLinkTestClient client;
    LogIn(server, client);

    std::vector<std::string> errors;
    while (std::optional<std::string> error = client.ReadUntil("ERROR ", nullptr, std::chrono::milliseconds(500)))
        errors.push_back(*error);
    const std::string expected = "ERROR Traffic Injector controls TCAS / AI. Corvanta/mac could NOT acquire control, our "
                                 "planes might NOT appear on TCAS or 3rd party apps. Disable the plugin and reconnect "
                                 "to XELT.|#!";
    EXPECT_EQ(errors, std::vector<std::string>(3, expected));
    const std::string log = Joined(host.LogLines());
    EXPECT_EQ(Count(log, "MPA: Could not enable AI planes"), 1u) << log;
    EXPECT_EQ(host.Planes().controller, other);
    EXPECT_EQ(server.openConnections(), 1u) << "the session stays up";

    ASSERT_TRUE(client.Send(uitest::NetworkControl(false)));
    EXPECT_TRUE(StepUntil([this] { return host.GetInt("xeltpilot/online") == 0; }));
    EXPECT_EQ(host.Planes().controller, other);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

// Own aircraft northbound at 480 kt and 5000 ft; the other pilot head-on at 480 kt at the same
// altitude, reporting every second. The desktop program hears of it as traffic, then as a traffic
// advisory, then as a resolution advisory, with the aural alerts.
TEST_F(TrafficTest, AConvergingPilotRaisesATrafficAdvisoryThenAResolutionAdvisoryOnTheDesktop)
{
    FakeFsdServer server;
    const double startNm = 11.0;
    const double knots = 480.0;
    PlaceOwn(50.0, 8.0, 5000.0);
    Load();
    uitest::UiLinkTestClient client;
    LogIn(server, client);

    const auto start = std::chrono::steady_clock::now();
    auto nmAfter = [&](double seconds) { return knots / 3600.0 * seconds; };
    std::vector<int> levels;
    std::vector<int> alerts;
    int reported = -1;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(45))
    {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        PlaceOwn(50.0 + nmAfter(t) / 60.0, 8.0, 5000.0, 0.0);
        if (static_cast<int>(t) > reported)
        {
            reported = static_cast<int>(t);
            server.sendPilotPosition("KLM7", "N", 2000, 50.0 + (startNm - nmAfter(t)) / 60.0, 8.0, 5000.0,
                                     static_cast<int>(knots), 0, 0, 180, false);
        }
        host.StepFrames(1);
        while (std::optional<uitest::Frame> frame = client.ReadFrame(std::chrono::milliseconds(20)))
        {
            const std::string text = uitest::Describe(*frame);
            if (text.rfind("DATUM 0xDDE2 KLM7|", 0) == 0)
                levels.push_back(std::stoi(text.substr(text.rfind('|') + 1)));
            else if (text.rfind("DATUM 0xDDE3 ", 0) == 0)
                alerts.push_back(std::stoi(text.substr(13)));
        }
        if (!levels.empty() && levels.back() == 4 && !alerts.empty())
            break;
    }
    const auto ta = std::find(levels.begin(), levels.end(), 3);
    const auto ra = std::find(levels.begin(), levels.end(), 4);
    ASSERT_NE(ta, levels.end()) << ::testing::PrintToString(levels);
    ASSERT_NE(ra, levels.end()) << ::testing::PrintToString(levels);
    EXPECT_LT(ta, ra) << "the traffic advisory comes first";
    EXPECT_TRUE(std::all_of(levels.begin(), ta, [](int l) { return l < 3; })) << ::testing::PrintToString(levels);
    ASSERT_FALSE(alerts.empty());
    EXPECT_EQ(alerts.front(), 1) << "\"traffic\" first: " << ::testing::PrintToString(alerts);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}
} // namespace
} // namespace plugintest
