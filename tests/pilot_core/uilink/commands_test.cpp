// The UI link's commands: what each does to the own-aircraft record, voice, the traffic model and
// the network session, and the error a command that cannot be carried out answers with.

#include "CoreFixture.h"

#include <functional>

using namespace coretest;
using uitest::Bytes;

namespace
{
// Drives the UI link from authenticated test clients and checks each effect where it lands: the
// simulator requests, the voice calls, the traffic sink, the lines the network server receives, or
// the frames sent back. Most steps send frames and then call UpToPong(), whose ping makes sure the
// frames were handled and which returns the replies that came before the pong. An empty list
// therefore means a command was carried out, or ignored, without an answer. Tests that need a
// network session log in to a local server first, and the session's clock stands still so that its
// timed senders add no lines.
const char *const kNotConnected = "ERROR Not connected to the network.|#!";
// The test client writes an error frame as its message, a bar and a second field, so the "|#!" at
// the end belongs to the expected text.
const char *const kUnsafe =
    "ERROR The text cannot be sent: it holds a character the network does not carry (\":\" or a line break).|#!";
} // namespace

TEST_F(CoreTest, RadioAndTransponderCommands)
{
    auto client = Accepted();
    const struct
    {
        // Printed when the reply check fails, to tell the cases apart.
        const char *name;
        std::vector<Bytes> frames;
        std::function<void(const SimulatorRequests &)> check;
    } cases[] = {
        {"COM1", {uitest::Tune(1, 118050)},
         [](const SimulatorRequests &r) {
             // Frequencies are in kHz, so 118050 is 118.050 MHz. A zero in the other radio's field
             // means that no change was requested for it.
             EXPECT_EQ(r.com1Frequency, 118050u);
             EXPECT_EQ(r.com2Frequency, 0u);
         }},
        {"COM2", {uitest::Tune(2, 121805)}, [](const SimulatorRequests &r) { EXPECT_EQ(r.com2Frequency, 121805u); }},
        {"no such radio", {uitest::Tune(0, 118050), uitest::Tune(3, 118050)},
         [](const SimulatorRequests &r) { EXPECT_FALSE(r.Any()); }},
        {"transponder toggled twice", {uitest::TransponderToggle(), uitest::TransponderToggle()},
         [](const SimulatorRequests &r) {
             // The record starts with the transponder on. The first toggle turns it off in the
             // record at once, so the second one finds it off and requests mode 2, on again. Were
             // the record left to the simulator to update, both toggles would ask for off.
             EXPECT_EQ(r.transponderMode, 2);
             EXPECT_TRUE(sSimulatorData->GetState().transponderOn);
         }},
        {"transponder toggled once", {uitest::TransponderToggle()},
         [](const SimulatorRequests &r) {
             EXPECT_EQ(r.transponderMode, 1);
             EXPECT_FALSE(sSimulatorData->GetState().transponderOn);
         }},
    };
    for (const auto &c : cases)
    {
        // A toggle changes the record itself, so each case has to start again from the same
        // aircraft.
        sSimulatorData->SetState(Aircraft());
        for (const Bytes &frame : c.frames)
            ASSERT_TRUE(client->Send(frame));
        // None of these commands answers, not even the tune for radio 0 or 3, which is dropped
        // silently.
        EXPECT_EQ(UpToPong(*client), Lines{}) << c.name;
        // Taking the requests also empties them, so the next case sees only its own. The "no such
        // radio" case depends on this after the two tunes before it.
        c.check(sSimulatorData->TakeRequests());
    }
    ASSERT_TRUE(client->Send(uitest::TransponderIdent()));
    // Used only to wait until the ident was handled; ident is a flag apart from the other
    // requests.
    UpToPong(*client);
    EXPECT_TRUE(sSimulatorData->IsIdentRequested());
}

TEST_F(CoreTest, NetworkCommandsWithoutASessionAnswerWithAnError)
{
    auto client = Accepted();
    for (const Bytes &frame :
         {uitest::TextMessage("EDDF_TWR", "hello"), uitest::OneText(0x2030, "EDDF_ATIS"),
          uitest::OneText(0x2031, "EDDF"), uitest::OneText(0x2032, "EDDF"), uitest::OneText(0x2033, "EDDF"), uitest::OneText(0x2040, "help"),
          uitest::OneText(0x2042, "BAW1"), uitest::OneText(0x2043, "all"), uitest::Kill("BAW1", "rules")})
    {
        ASSERT_TRUE(client->Send(frame));
        // One ping per command ties each error to the command that caused it and shows that it
        // comes exactly once.
        EXPECT_EQ(UpToPong(*client), Lines{kNotConnected});
    }
    // An empty text or target is no message at all.
    ASSERT_TRUE(client->Send(uitest::TextMessage("EDDF_TWR", "")));
    // The session is still unconnected here, yet no error comes back: emptiness is checked before
    // the connection is.
    ASSERT_TRUE(client->Send(uitest::TextMessage("", "hello")));
    EXPECT_EQ(UpToPong(*client), Lines{});
    // Connecting needs the credentials and a server address.
    ASSERT_TRUE(client->Send(uitest::NetworkControl(true)));
    EXPECT_EQ(UpToPong(*client),
              Lines{"ERROR Cannot connect: the callsign, network id, password and name are all needed.|#!"});
    // The credentials are complete this time, but the server is a host name and not an IPv4
    // address. The datum itself is taken without a reply; only the connect after it is refused.
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDDD, "DLH123|1234567|pw|Max M|A320DLH|0|0|0|example.org|6809")));
    ASSERT_TRUE(client->Send(uitest::NetworkControl(true)));
    EXPECT_EQ(UpToPong(*client), Lines{"ERROR Cannot connect: the server address must be an IPv4 address and the port "
                                       "1 to 65535.|#!"});
    // Neither refused attempt moved the session out of its unconnected state.
    EXPECT_EQ(session->GetState(), 0);
}

TEST_F(CoreTest, NetworkCommandsBecomeTheirPackets)
{
    auto client = Accepted();
    std::unique_ptr<FakeFsdServer> server;
    ConnectSession(server, *client);
    // Reads away what the login sent to the client, so that the first case finds only its own
    // reply.
    UpToPong(*client);
    // The credentials reached voice with the connect.
    EXPECT_TRUE(voice->WaitForCall("credentials 1234567 pw DLH123"));
    server->clearLines();

    // Message texts are escaped: a colon becomes $C and a dollar sign $$, so "a:b$c" travels as
    // "a$Cb$$c". The target "@" stands for the active frequency without its leading 1: COM1 on
    // 119900 gives @19900.
    const struct
    {
        Bytes frame;
        std::string line; // empty: none expected
        Lines reply;
    } cases[] = {
        {uitest::TextMessage("EDDF_TWR", "a:b$c"), "#TMDLH123:EDDF_TWR:a$Cb$$c", {}},
        {uitest::TextMessage("@", "hello"), "#TMDLH123:@19900:hello", {}},
        {uitest::OneText(0x2030, "EDDF_ATIS"), "$CQDLH123:EDDF_ATIS:ATIS", {}},
        {uitest::OneText(0x2031, "EDDF"), "&DDLH123:SERVER:0:EDDF", {}},
        {uitest::OneText(0x2032, "EDDF"), "&DDLH123:SERVER:1:EDDF", {}},
        {uitest::OneText(0x2033, "EDDF"), "$CQDLH123:SERVER:ATC:EDDF", {}},
        {uitest::OneText(0x2042, "BAW1"), "$CQDLH123:BAW1:INF", {}},
        {uitest::OneText(0x2040, "need help: now"), "#TMDLH123:*S:need help$C now", {}},
        {uitest::OneText(0x2043, "hello all"), "#TMDLH123:*:hello all", {}},
        {uitest::Kill("BAW1", "rules"), "$!!DLH123:BAW1:You were kicked by DLH123. Reason rules", {}},
        // Fields the protocol does not escape refuse separators and line breaks.
        {uitest::OneText(0x2031, "ED:DF"), "", {kUnsafe}},
        {uitest::OneText(0x2030, "EDDF\nATIS"), "", {kUnsafe}},
        {uitest::Kill("BAW1", "rule: 1"), "", {kUnsafe}},
        {uitest::TextMessage("A:B", "x"), "", {kUnsafe}},
        // Line breaks inside a text are escaped.
        {uitest::TextMessage("EDDF_TWR", "one\r\ntwo"), "#TMDLH123:EDDF_TWR:one$R$Ntwo", {}},
    };
    for (const auto &c : cases)
    {
        // The empty prefix counts every line received, so a case that expects a line waits for
        // exactly one more than before.
        const size_t before = server->count("");
        ASSERT_TRUE(client->Send(c.frame));
        EXPECT_EQ(UpToPong(*client), c.reply) << c.line;
        if (!c.line.empty())
        {
            ASSERT_TRUE(server->waitFor("", before + 1)) << c.line;
            // The last line must be the command's own, which holds because nothing else is sending
            // while the session clock stands.
            EXPECT_EQ(server->texts().back(), c.line);
        }
        else
            EXPECT_TRUE(server->nothingMore("", 50ms));
    }

    // On the active frequency: COM2 active on 118.250 MHz with no station there.
    SimulatorState state = Aircraft();
    state.activeRadio = 2;
    state.com2Active = 118250;
    // The target is worked out from the record when the message is handled, so the new state has
    // to be in place before the text is sent.
    sSimulatorData->SetState(state);
    ASSERT_TRUE(client->Send(uitest::TextMessage("@", "on two")));
    UpToPong(*client);
    ASSERT_TRUE(server->waitFor("#TMDLH123:@18250:on two"));
    // With a station 5 kHz above the channel, the station's frequency is used.
    state.com2Active = 118300;
    sSimulatorData->SetState(state);
    // The station is on 118305 while COM2 is on 118300, so the message goes to @18305 and not
    // @18300.
    ASSERT_TRUE(sATCList->onAtcPosition("EDDF_APP", 118305, 5, 3, 100, 50.05, 8.57));
    ASSERT_TRUE(client->Send(uitest::TextMessage("@", "near")));
    UpToPong(*client);
    EXPECT_TRUE(server->waitFor("#TMDLH123:@18305:near"));
}

TEST_F(CoreTest, NetworkControlConnectsOnceAndDisconnectsWithVoice)
{
    auto client = Accepted();
    auto server = std::make_unique<FakeFsdServer>();
    // Capturing starts before the credentials are sent, or their log line would be missed.
    LogCapture log;
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDDD, "DLH123|1234567|pw5ecret|Erika Muster|A320DLH|1|0|1|127.0.0.1|" +
                                                       std::to_string(server->port()))));
    ASSERT_TRUE(client->Send(uitest::NetworkControl(true)));
    ASSERT_TRUE(client->Send(uitest::NetworkControl(true))); // connecting already: nothing
    ASSERT_TRUE(server->waitFor("#AP"));
    EXPECT_EQ(server->texts("#AP")[0], "#APDLH123:SERVER:1234567:pw5ecret:1:B:64:Erika Muster");
    ASSERT_TRUE(server->waitFor("$CQDLH123:SERVER:FP:"));
    // Checked only after the login has gone through, when a second connection from the repeated
    // command would have had time to show.
    EXPECT_EQ(server->acceptedConnections(), 1u);
    // The credentials' log line names neither the password nor the full name.
    EXPECT_TRUE(log.Contains("Received XELT Credentials: DLH123 - 1234567 - A320DLH - 1 - 0 - 1 - 127.0.0.1 - "));
    // The #AP line above did carry the password and name, so this covers the login as well as the
    // credentials datum.
    EXPECT_FALSE(log.Contains("pw5ecret"));
    EXPECT_FALSE(log.Contains("Erika"));

    ASSERT_TRUE(client->Send(uitest::NetworkControl(false)));
    ASSERT_TRUE(server->waitForNoConnection());
    EXPECT_TRUE(voice->WaitForCall("disconnect"));
    // The snapshot held the same frame, but Accepted() has already read it, so this one comes from
    // the disconnect.
    EXPECT_TRUE(client->ReadUntil("DATUM 0xDD00 0").has_value());
    voice->Clear();
    // Disconnecting again does nothing.
    ASSERT_TRUE(client->Send(uitest::NetworkControl(false)));
    UpToPong(*client);
    EXPECT_TRUE(voice->Calls().empty());
}

TEST_F(CoreTest, BadCredentialsAreRefusedWhole)
{
    auto client = Accepted();
    // Only the password holds a colon; the other fields are valid.
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDDD, "DLH123|1234567|pw:x|Max M|A320DLH|0|0|0|127.0.0.1|6809")));
    EXPECT_EQ(UpToPong(*client), Lines{"ERROR The credentials were not taken: a field holds a character the network "
                                       "does not carry (\":\" or a line break).|#!"});
    // The callsign comes before the bad field and would be set if fields were stored one by one as
    // they are read.
    EXPECT_TRUE(session->GetCallsign().empty());
    EXPECT_TRUE(session->GetPassword().empty());
}

TEST_F(CoreTest, TestAircraftGoToTheTrafficModelLatitudeFirst)
{
    auto client = Accepted();
    ASSERT_TRUE(client->Send(uitest::AddTestAircraft("TEST1", "A320DLH", 50.5, 8.25, 270)));
    // A longitude of 151.125 cannot be a latitude, so swapped coordinates would show. The heading
    // 65535 is the largest 16-bit value and is passed on unchanged.
    ASSERT_TRUE(client->Send(uitest::AddTestAircraft("TEST2", "B738", -33.75, 151.125, 65535)));
    ASSERT_TRUE(client->Send(uitest::OneText(0x2035, "TEST1")));
    EXPECT_EQ(UpToPong(*client), Lines{});
    EXPECT_EQ(sink->Calls(), (Lines{"test TEST1 A320DLH lat=50.5 lon=8.25 hdg=270",
                                    "test TEST2 B738 lat=-33.75 lon=151.125 hdg=65535", "test-delete TEST1"}));

    SetTrafficSink(nullptr);
    ASSERT_TRUE(client->Send(uitest::AddTestAircraft("TEST3", "A320", 1, 2, 3)));
    EXPECT_EQ(UpToPong(*client), Lines{"ERROR Traffic is not available.|#!"});
    SetTrafficSink(sink);
}

TEST_F(CoreTest, VoiceCommands)
{
    auto client = Accepted();
    auto other = Accepted();
    ASSERT_TRUE(client->Send(uitest::OneText(0x2021, "voice.example.org:6900")));
    ASSERT_TRUE(client->Send(uitest::LocalTest(true)));
    EXPECT_EQ(UpToPong(*client), Lines{"LOCAL_TEST 1"});
    // The second client asked for nothing: the local-test state goes to every accepted connection.
    EXPECT_EQ(other->Read(1), Lines{"LOCAL_TEST 1"});
    EXPECT_EQ(voice->Calls(), (Lines{"connect voice.example.org:6900", "localTest 1"}));
}

class CoreWithoutVoice : public CoreTest
{
protected:
    void SetUp() override
    {
        // Must come before the base SetUp(), which reads this pointer when it sets the devices and
        // starts the core with it.
        voice = nullptr;
        CoreTest::SetUp();
    }
};

TEST_F(CoreWithoutVoice, VoiceCommandsAnswerThatVoiceIsNotRunning)
{
    // The snapshot still has its sixteen frames: effects from the configuration, no devices.
    uitest::UiLinkTestClient client;
    // Connects by hand because Accepted() reads the snapshot and throws it away.
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
    const Lines snapshot = client.Read(16);
    ASSERT_EQ(snapshot.size(), 16u);
    EXPECT_EQ(snapshot[13], "DATUM 0xDDEA 1");
    EXPECT_EQ(snapshot[15], "DEVICES 0");
    const std::string error = "ERROR Radio voice is not running.|#!";
    for (const Bytes &frame :
         {uitest::OneText(0x2021, "voice.example.org"), uitest::LocalTest(true), uitest::Datum(0xDDDE, "1"),
          uitest::Datum(0xDDE7, "mic1"), uitest::Datum(0xDDE8, "spk1"), uitest::Datum(0xDDEA, "0")})
    {
        ASSERT_TRUE(client.Send(frame));
        EXPECT_EQ(UpToPong(client), Lines{error});
    }
    ASSERT_TRUE(client.Send(uitest::Datum(0xDDE9, "")));
    // A key capture gets the error and also the empty answer that a capture without a key gives,
    // so the requester is not left waiting.
    EXPECT_EQ(UpToPong(client), (Lines{error, "DATUM 0xDDE9 "}));
    // Radio settings still reach the simulator.
    ASSERT_TRUE(client.Send(uitest::Datum(0xDDE6, "1|30")));
    EXPECT_EQ(UpToPong(client), Lines{error});
    // The volume is requested from the simulator although the same datum was answered with the
    // voice error.
    EXPECT_EQ(sSimulatorData->TakeRequests().com1Volume, 30);
}
