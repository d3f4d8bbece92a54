// A pilot's whole session through the plugin as the simulator loads it: the simulator folder laid
// out by `cmake --install`, the installed module loaded by the stand-in host, a desktop program's
// connection (the UI-link test client), the fake network server with another pilot and a tower,
// the network's fake voice service and a fake TeamSpeak 2 server. Every step is checked where its
// effect shows: lines at the network server, datagrams at the voice servers, frames at the client,
// datarefs, instances and drawn text in the host, and the logs of the run.

#include "PluginFixture.h"
#include "SessionSupport.h"

#include "FakeFsdServer.h"
#include "FakeTS2Server.h"
#include "FakeVoiceServer.h"

#include "XPLMGraphics.h"


#include <cmath>
#include <cstdlib>
#include <memory>
#include <random>

namespace plugintest
{
namespace
{
using namespace std::chrono_literals;

constexpr const char *kKey = "e2e-Link-Key-51f7";
constexpr const char *kPassword = "pw-Secr3t-e2e";
constexpr double kEarthRadius = 6378137.0;

// Metres between two positions (on the sphere of the host's local frame).
double Metres(double lat1, double lon1, double lat2, double lon2)
{
    const double toRad = M_PI / 180.0;
    const double dLat = (lat2 - lat1) * toRad;
    const double dLon = (lon2 - lon1) * toRad * std::cos((lat1 + lat2) / 2.0 * toRad);
    return kEarthRadius * std::sqrt(dLat * dLat + dLon * dLon);
}

// The plugin asks TeamSpeak 2 servers on their fixed port: the fake listens there on a loopback
// address of its own (127.0.0.0/8 is all loopback), so that nothing else on the machine clashes.
std::unique_ptr<FakeTS2Server> TeamSpeakOnItsPort(std::string &address)
{
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> byte(2, 254);
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        FakeTS2Server::Options options;
        options.address = "127." + std::to_string(byte(random)) + "." + std::to_string(byte(random)) + "." +
                          std::to_string(byte(random));
        options.port = 8767;
        try
        {
            auto server = std::make_unique<FakeTS2Server>(options);
            address = options.address;
            return server;
        }
        catch (const std::exception &)
        {
        }
    }
    return nullptr;
}

class SessionTest : public PluginTest
{
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        host.SetLocalOrigin(50.0, 8.0);
    }

    // Reads what the plugin sent the client so far, without waiting.
    void Drain()
    {
        while (std::optional<uitest::Frame> frame = client.ReadFrame(1ms))
            frames.push_back(uitest::Describe(*frame));
    }
    bool Received(const std::string &start) const
    {
        return std::any_of(frames.begin(), frames.end(), [&](const std::string &f) { return f.rfind(start, 0) == 0; });
    }

    // Steps frames (and the voice service, and the client's reading) until the condition holds.
    template <typename Condition>
    bool Until(Condition condition, std::chrono::milliseconds limit = 10s)
    {
        return StepUntil(
            [&] {
                voice.poll();
                Drain();
                return condition();
            },
            limit);
    }

    FakeVoice::SigningKeys keys = FakeVoice::SigningKeys::generate();
    FakeVoice::FakeVoiceServer voice{keys};
    uitest::UiLinkTestClient client;
    std::vector<std::string> frames;
};

TEST_F(SessionTest, APilotsSessionThroughTheInstalledPlugin)
{
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "runs on a private X server (tests/pilot_ui/run_on_xvfb.sh)";
    // The simulator folder as the install lays it out.
    ASSERT_NO_FATAL_FAILURE(InstallInto(m_dir));
    const std::filesystem::path module = m_dir / "Resources/plugins/xelt_pilot/lin_x64/xelt_pilot.xpl";
    ASSERT_TRUE(std::filesystem::exists(module));
    ASSERT_TRUE(std::filesystem::exists(m_dir / "Resources/plugins/XELT_CSL/related.txt"));

    std::string teamSpeakAddress;
    std::unique_ptr<FakeTS2Server> teamSpeak = TeamSpeakOnItsPort(teamSpeakAddress);
    ASSERT_NE(teamSpeak, nullptr) << "no loopback address with UDP port 8767 free";
    FakeFsdServer::Options networkOptions;
    networkOptions.voiceAddresses["EDDF_TWR"] = teamSpeakAddress + "/EDDF_TWR";
    FakeFsdServer server(networkOptions);

    WriteConfig(std::string("[General]\nUILinkPort=0\nUILinkKey=") + kKey + "\n[Audio]\nVoiceServerKey=" +
                keys.publicHex() + "\n");
    PlaceOwnAircraft(host, 50.0, 8.0, 5000.0);
    const int baseline = ThreadCount();
    Load(module.c_str());
    host.StepFrames(2);

    // The desktop program signs in to the plugin and gets the snapshot.
    const uint16_t port = UiPort();
    ASSERT_NE(port, 0) << PluginLog();
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
    const std::vector<std::string> snapshot = client.Read(16);
    ASSERT_EQ(snapshot.size(), 16u) << ::testing::PrintToString(snapshot);
    EXPECT_EQ(snapshot.front(), "AUTH 1 1.13.0.32 6");
    EXPECT_EQ(snapshot[1], "DATUM 0x0100 1000") << "the transponder code from the simulator";
    EXPECT_NE(std::find(snapshot.begin(), snapshot.end(), "DATUM 0xDD00 0"), snapshot.end()) << "not connected yet";

    // Credentials and connect: login, the server check, the initial data and position reports.
    ASSERT_TRUE(client.Send(uitest::Datum(0xDDDE, "1")));
    ASSERT_TRUE(client.Send(uitest::Datum(0xDDDD, std::string("DLH123|1234567|") + kPassword +
                                                      "|Test Pilot|A320DLH|0|0|0|127.0.0.1|" +
                                                      std::to_string(server.port()))));
    ASSERT_TRUE(client.Send(uitest::NetworkControl(true)));
    ASSERT_TRUE(Until([&] { return server.count("@N:DLH123:") >= 1; })) << Joined(server.texts());
    ASSERT_EQ(server.texts("#AP").size(), 1u);
    EXPECT_EQ(server.texts("#AP")[0].rfind(std::string("#APDLH123:SERVER:1234567:") + kPassword + ":", 0), 0u);
    ASSERT_EQ(server.checks().size(), 1u);
    EXPECT_TRUE(server.checks()[0].clientAnswerValid);
    EXPECT_EQ(server.texts("-PD"), std::vector<std::string>{"-PDDLH123:SERVER:A320DLH"});
    EXPECT_EQ(server.count("$NVDLH123:SERVER:DLH123:"), 1u);
    EXPECT_EQ(server.count("-MDDLH123:SERVER:"), 1u);
    EXPECT_TRUE(Until([&] { return host.GetInt("xeltpilot/online") == 1; }));
    EXPECT_TRUE(Until([&] { return Received("DATUM 0xDD00 "); }));

    // Network voice: the desktop program names the service; the plugin logs in with the pilot's
    // credentials.
    ASSERT_TRUE(client.Send(uitest::OneText(0x2021, "127.0.0.1:" + std::to_string(voice.port()))));
    ASSERT_TRUE(Until([&] { return voice.hasSession() && voice.login().has_value(); }, 15s));
    EXPECT_EQ(voice.login()->callsign, "DLH123");
    EXPECT_EQ(voice.login()->networkId, 1234567);

    // A tower comes on the air with its TeamSpeak 2 channel; tuned to it, the plugin joins the
    // channel.
    server.sendAtcAdd("EDDF_TWR", "Frankfurt Tower", "1000001");
    server.sendAtcPosition("EDDF_TWR", 119900, 4, 5, 50, 50.03, 8.57);
    ASSERT_TRUE(Until([&] { return server.count("$CQDLH123:SERVER:VOICE:EDDF_TWR") == 1; }));
    host.StepFrames(10);
    ASSERT_TRUE(client.Send(uitest::Tune(1, 119900)));
    ASSERT_TRUE(Until([&] { return !teamSpeak->logins().empty(); }, 20s)) << PluginLog();
    EXPECT_EQ(teamSpeak->logins()[0].callsign, "DLH123");
    EXPECT_EQ(teamSpeak->logins()[0].vid, "1234567");
    EXPECT_TRUE(Until([&] { return Received("DATUM 0x0200 1|119900|EDDF_TWR"); }));

    // Back on 122.800 for the rest.
    ASSERT_TRUE(client.Send(uitest::Tune(1, 122800)));
    ASSERT_TRUE(Until([&] { return host.GetInt("sim/cockpit2/radios/actuators/com1_frequency_hz_833") == 122800; }));
    ASSERT_TRUE(Until([&] { return Received("DATUM 0x0200 1|122800|"); }));

    // Another pilot 1.2 nm north-east, 1000 ft above: drawn on a matched model where it is, the
    // simulator's TCAS target, and TCAS traffic for the desktop program.
    const double latitude = 50.015, longitude = 8.02, feet = 6000.0;
    auto report = [&] { server.sendPilotPosition("BAW42", "N", 4321, latitude, longitude, feet, 250, 0, 0, 90, false); };
    report();
    server.sendPlaneInfo("BAW42", "DLH123", "A320BAW");
    server.sendPlaneParams("BAW42", "DLH123", 0x3F | 0x3 << 6);
    auto last = std::chrono::steady_clock::now();
    ASSERT_TRUE(Until(
        [&] {
            if (std::chrono::steady_clock::now() - last > 1s)
            {
                report();
                last = std::chrono::steady_clock::now();
            }
            return !host.Instances().empty();
        },
        20s))
        << Joined(host.LogLines());
    EXPECT_NE(Joined(host.LogLines()).find("XELT_Airlines A320_BAW"), std::string::npos) << "matched model";
    host.StepFrames(2);
    const simhost::InstanceInfo instance = host.Instances().front();
    double lat = 0, lon = 0, alt = 0;
    XPLMLocalToWorld(instance.position.x, instance.position.y, instance.position.z, &lat, &lon, &alt);
    EXPECT_LT(Metres(lat, lon, latitude, longitude), 1.0);
    EXPECT_NE(host.Planes().controller, XPLM_NO_PLUGIN_ID) << "the plugin holds the AI planes while online";
    const std::string targets = "sim/cockpit2/tcas/targets/";
    ASSERT_TRUE(Until([&] { return host.GetInts(targets + "modeS_id")[1] != 0; }));
    XPLMLocalToWorld(host.GetFloats(targets + "position/x")[1], host.GetFloats(targets + "position/y")[1],
                     host.GetFloats(targets + "position/z")[1], &lat, &lon, &alt);
    EXPECT_LT(Metres(lat, lon, latitude, longitude), 1.0);
    EXPECT_TRUE(Until([&] { return Received("DATUM 0xDDE2 BAW42|"); }));

    // A text on 122.800 reaches the desktop program and the message window; one typed in the
    // desktop program reaches the network on the active frequency.
    server.sendText("BAW42", "@22800", "Frankfurt traffic BAW42 overhead");
    EXPECT_TRUE(Until([&] { return Received("FREQ Frankfurt traffic BAW42 overhead|BAW42"); }));
    EXPECT_TRUE(Until([&] {
        const simhost::FrameDrawing drawing = host.LastFrameDrawing();
        return std::any_of(drawing.strings.begin(), drawing.strings.end(), [](const simhost::DrawnString &s) {
            return s.text.find("Frankfurt traffic BAW42 overhead") != std::string::npos;
        });
    }));
    ASSERT_TRUE(client.Send(uitest::TextMessage("@", "DLH123 climbing FL100")));
    EXPECT_TRUE(Until([&] { return server.count("#TMDLH123:@22800:DLH123 climbing FL100") == 1; }));

    // Push-to-talk (the default key, left Control) on 122.800: voice goes to the network's voice
    // service on the transceiver tuned to 122.800.
    ASSERT_TRUE(voice.receivedOfType(kRadioTX).empty()) << "nothing sent before the key is pressed";
    ASSERT_TRUE(Xdotool("keydown Control_L"));
    const bool transmitted = Until([&] { return !voice.receivedOfType(kRadioTX).empty(); }, 15s);
    const int pttWhileHeld = host.GetInt("xeltpilot/ptt");
    ASSERT_TRUE(Xdotool("keyup Control_L"));
    ASSERT_TRUE(transmitted) << PluginLog();
    EXPECT_EQ(pttWhileHeld, 1);
    // The transceivers the service knew when the voice came: the transmitting one on 122.800.
    std::vector<std::pair<uint64_t, uint64_t>> known;
    uint64_t transceiver = UINT64_MAX;
    for (const auto &datagram : voice.received())
    {
        if (datagram.type == kUpdateTransceivers && datagram.opened)
            known = Transceivers(datagram);
        if (datagram.type == kRadioTX)
        {
            ASSERT_TRUE(datagram.opened);
            transceiver = TransmittingTransceiver(datagram);
            break;
        }
    }
    EXPECT_EQ(transceiver, 0u);
    EXPECT_NE(std::find(known.begin(), known.end(), std::make_pair(transceiver, uint64_t{122800})), known.end())
        << ::testing::PrintToString(known);
    EXPECT_TRUE(Until([&] { return host.GetInt("xeltpilot/ptt") == 0; }));

    // Reports every 5 s while logged in.
    EXPECT_TRUE(Until([&] { return server.count("@N:DLH123:") >= 2; }, 15s));

    // Closing the desktop program ends the session; the AI planes are given back a second later.
    client.Close();
    EXPECT_TRUE(server.waitForNoConnection(10s));
    EXPECT_TRUE(Until([&] { return host.GetInt("xeltpilot/online") == 0; }));
    EXPECT_TRUE(Until([&] { return host.Planes().controller == XPLM_NO_PLUGIN_ID; }));
    EXPECT_TRUE(Until([&] { return host.Instances().empty(); }));

    // Disable and stop leave nothing running.
    host.DisablePlugin();
    EXPECT_TRUE(WaitForThreadCount(baseline, 10s)) << Joined(ThreadNames());
    host.UnloadPlugin();
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
    EXPECT_TRUE(WaitForThreadCount(baseline, 10s)) << Joined(ThreadNames());

    // No password, token or key in the logs of the run.
    const std::string logs = AllPluginLogs(host, LogFiles());
    EXPECT_NE(logs.find("DLH123"), std::string::npos) << "the logs are there";
    for (const std::string &secret : {std::string(kPassword), std::string(kKey), keys.publicHex()})
        EXPECT_EQ(logs.find(secret), std::string::npos) << secret;
    const std::string token = std::to_string(server.checks()[0].clientToken);
    if (token.size() >= 6)
    {
        EXPECT_EQ(logs.find(token), std::string::npos) << "the client token " << token;
    }
}
} // namespace
} // namespace plugintest
