// Every packet the session understands, sent by the fake network server to a logged-in pilot, with
// what each one changes: frames at the UI-link client, messages in the simulator, calls into the
// traffic model, lines back to the server, the ATC directory and the own-aircraft record.

#include "SessionFixture.h"

#include "FsdText.h"

#include <functional>

using namespace sessiontest;

namespace
{
// Replaces the whole aircraft state with the placed one plus these radios. Frequencies are whole
// kHz, so 119900 is 119.900 MHz. The setting stays in force until the next call, also across rows
// of a table.
void Tune(uint32_t com1, uint32_t com2, uint8_t active, bool dual, bool onGround = true)
{
    SimulatorState state = PlacedAircraft();
    state.com1Active = com1;
    state.com2Active = com2;
    state.activeRadio = active;
    state.dualReceive = dual;
    state.onGround = onGround;
    sSimulatorData->SetState(state);
}

using Lines = std::vector<std::string>;

// One exchange: the lines the server sends and the exact output expected on four channels. The
// lists are compared whole and in order, so an empty list demands silence on that channel.
struct Row
{
    const char *name;
    std::function<void()> setup; // may be empty
    Lines lines;
    Lines ui;
    Lines sim;
    Lines traffic;
    Lines server;
};

// The frequency field leaves out the leading 1 of the kHz value: 19900 is stored as 119900, which
// the lookup in SetUp confirms.
const std::string kTowerOn119900 = "%EDDF_TWR:19900:5:50:4:50.05:8.57:0";
// The unescaped answer to an INF query. Its last words depend on COM1 being tuned to 119900 when
// the query arrives.
const std::string kInfoText = "Corvanta/mac version 1.13.0.32 - Simulator X-Plane 12 - Max Mustermann (1234567) - "
                              "PubIP 127.0.0.1 - Weather off - Autopilot off - MTL A320DLH - Tuned to 119.900";
// The plan as it follows "$FP" on the wire. The SELCAL tests depend on the SEL/AHJM in its
// remarks, and the resend row on its field order.
const std::string kPlan = "DLH123:*A:I:A320/L:450:EDDF:1200:0:FL350:EGLL:1:30:2:0:EDDM:PBN/A1 SEL/AHJM RMK/TCAS:DCT";

// Rows of one test share a single login, so the tuning, the stored flight plan and the ATC
// directory carry over from row to row.
class PacketTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        Login();
        Tune(119900, 121500, 1, false);
        // A tower on 119.900 MHz, visible and close.
        const Effects tower = Deliver({"#AAEDDF_TWR:SERVER:Tom Tower:1000001:x:5:B", kTowerOn119900});
        // The tower's report makes the session ask for its voice address. Taking that request here
        // keeps it out of the first row's expected server lines.
        ASSERT_EQ(tower.server, Lines{"$CQDLH123:SERVER:VOICE:EDDF_TWR"});
        ASSERT_TRUE(sATCList->getAtcStationByExactFrequency(119900).has_value());
    }

    // Runs the setup first, so that the lines meet the new radio state, then compares all four
    // channels. The checks are EXPECTs, so one wrong channel does not hide the others or stop
    // later rows.
    void Check(const Row &row)
    {
        // A row given nullptr has an empty function and keeps the state the row before it left
        // behind.
        if (row.setup)
            row.setup();
        const Effects effects = Deliver(row.lines);
        EXPECT_EQ(effects.ui, row.ui) << row.name;
        EXPECT_EQ(effects.sim, row.sim) << row.name;
        EXPECT_EQ(effects.traffic, row.traffic) << row.name;
        EXPECT_EQ(effects.server, row.server) << row.name;
    }
};
} // namespace

TEST_F(PacketTest, TextMessages)
{
    // The order counts, because tuning carries over: the row after the COM2 cases has to put COM1
    // back on 119900. In the expected texts $C has become a colon, $N a line break and $$ a single
    // dollar. With dual receive the UI frame names the frequency behind the sender, while the
    // simulator message stays the same as for COM1.
    const Row rows[] = {
        {"frequency text on COM1", nullptr, {"#TMEDDF_TWR:@19900:Hello$Cworld"},
         {"FREQ Hello:world|EDDF_TWR"}, {"|(119.900:EDDF_TWR)> Hello:world"}, {}, {}},
        {"5 kHz above the tuned channel", [] { Tune(119895, 121500, 1, false); }, {"#TMEDDF_TWR:@19900:Hi"},
         {"FREQ Hi|EDDF_TWR"}, {"|(119.900:EDDF_TWR)> Hi"}, {}, {}},
        {"no tuned radio", [] { Tune(119900, 121500, 1, false); }, {"#TMEDDF_TWR:@18000:Hi"}, {}, {}, {}, {}},
        {"COM2 without dual receive", [] { Tune(121500, 119900, 1, false); }, {"#TMEDDF_TWR:@19900:Hi"}, {}, {}, {},
         {}},
        {"COM2 with dual receive", [] { Tune(121500, 119900, 1, true); }, {"#TMEDDF_TWR:@19900:Hi"},
         {"FREQ Hi|EDDF_TWR on 119.900"}, {"|(119.900:EDDF_TWR)> Hi"}, {}, {}},
        {"addressed to the own callsign, separators kept", [] { Tune(119900, 121500, 1, false); },
         {"#TMEDDF_TWR:@19900:DLH123, climb FL100: now"},
         {"FREQ DLH123, climb FL100: now|EDDF_TWR"}, {"green|(119.900:EDDF_TWR)> DLH123, climb FL100: now"}, {}, {}},
        {"contact instruction from the station", nullptr, {"#TMEDDF_TWR:DLH123:Contact EDDF_TWR, 119.900"},
         {"PRIVATE Contact EDDF_TWR, 119.900|EDDF_TWR"}, {"yellow|(EDDF_TWR)> Contact EDDF_TWR, 119.900"}, {}, {}},
        {"the same text from another sender", nullptr, {"#TMEGLL_APP:DLH123:Contact EDDF_TWR, 119.900"},
         {"PRIVATE Contact EDDF_TWR, 119.900|EGLL_APP"}, {"gray|(EGLL_APP)> Contact EDDF_TWR, 119.900"}, {}, {}},
        {"good-day contact", nullptr, {"#TMEDDF_TWR:DLH123:Good day, please contact EDDF_TWR on 121.800"},
         {"PRIVATE Good day, please contact EDDF_TWR on 121.800|EDDF_TWR"},
         {"yellow|(EDDF_TWR)> Good day, please contact EDDF_TWR on 121.800"}, {}, {}},
        {"data link contact", nullptr, {"#TMEDDF_CTR:DLH123:CPDLC> CONTACT LANGEN RADAR 127.505"},
         {"PRIVATE CPDLC> CONTACT LANGEN RADAR 127.505|EDDF_CTR"},
         {"yellow|(EDDF_CTR)> CPDLC> CONTACT LANGEN RADAR 127.505"}, {}, {}},
        {"data link contact with nothing between", nullptr, {"#TMEDDF_CTR:DLH123:CPDLC> CONTACT  127.505"},
         {"PRIVATE CPDLC> CONTACT  127.505|EDDF_CTR"}, {"yellow|(EDDF_CTR)> CPDLC> CONTACT  127.505"}, {}, {}},
        {"no contact across a line break", nullptr, {"#TMEDDF_CTR:DLH123:CPDLC> CONTACT X$N 127.505"},
         {"PRIVATE CPDLC> CONTACT X\n 127.505|EDDF_CTR"}, {"gray|(EDDF_CTR)> CPDLC> CONTACT X\n 127.505"}, {}, {}},
        {"no frequency, no contact", nullptr, {"#TMEDDF_TWR:DLH123:Contact EDDF_TWR, 1x9.900"},
         {"PRIVATE Contact EDDF_TWR, 1x9.900|EDDF_TWR"}, {"gray|(EDDF_TWR)> Contact EDDF_TWR, 1x9.900"}, {}, {}},
        {"regular-expression characters in the sender are taken literally", nullptr,
         {"#TMA(B.*+?[:DLH123:Contact A(B.*+?[, 119.900", "#TM.*:DLH123:Contact XYZ, 119.900"},
         {"PRIVATE Contact A(B.*+?[, 119.900|A(B.*+?[", "PRIVATE Contact XYZ, 119.900|.*"},
         {"yellow|(A(B.*+?[)> Contact A(B.*+?[, 119.900", "gray|(.*)> Contact XYZ, 119.900"}, {}, {}},
        {"private message to somebody else", nullptr, {"#TMEDDF_TWR:BAW1:Hi"}, {}, {}, {}, {}},
        {"server message", nullptr, {"#TMSERVER:DLH123:Welcome$$ to XELT"}, {"FREQ Welcome$ to XELT|#!"},
         {"|(SERVER)> Welcome$ to XELT"}, {}, {}},
        {"wallop", nullptr, {"#TMSUP1:*S:Help"}, {"WALLOP Help|SUP1"}, {"gray|(WALLOP from SUP1)> Help"}, {}, {}},
        {"broadcasts", nullptr, {"#TMSUP1:*:All", "#TMSUP1:*P:Pilots"},
         {"BROADCAST All|SUP1", "BROADCAST Pilots|SUP1"},
         {"red|(BROADCAST from SUP1)> All", "red|(BROADCAST from SUP1)> Pilots"}, {}, {}},
        {"empty sender or receiver", nullptr, {"#TM:DLH123:x", "#TMA::x"}, {}, {}, {}, {}},
    };
    for (const Row &row : rows)
        Check(row);
}

TEST_F(PacketTest, WeatherAtisErrorsAndFlightPlans)
{
    // The resend row works because the "own flight plan" row ran earlier: its fields come back
    // with SERVER in place of *A. The plan of BAW1 in between must not replace it. That row also
    // leaves the aircraft airborne for the last one. BAHK is invalid since the letters of a SELCAL
    // pair must ascend and B comes before A; the plan still reaches the UI after the error.
    const Row rows[] = {
        {"weather", nullptr,
         {"&DSERVER:DLH123:0:EDDF 121250Z CAVOK", "&DSERVER:DLH123:1:TAF EDDF", "&DSERVER:DLH123:2:SHORT",
          "&DSERVER:DLH123:5:ODD", "&DSERVER:BAW1:0:NOT MINE"},
         {"FREQ EDDF 121250Z CAVOK|METAR", "FREQ TAF EDDF|TAF", "FREQ SHORT|SHORTTAF", "FREQ ODD|#!"}, {}, {}, {}},
        {"ATIS lines", nullptr, {"#ATEDDF_ATIS:DLH123:INFO A$CRWY 25C", "#ATEDDF_ATIS:BAW1:NOT MINE"},
         {"ATIS INFO A:RWY 25C"}, {}, {}, {}},
        {"errors with texts", nullptr,
         {"$ERSERVER:DLH123:009:First text:Second text", "$ERSERVER:DLH123:010::Only second",
          "$ERSERVER:DLH123:007:Quiet:Quiet", "$ERSERVER:DLH123:011"},
         {"FREQ First text|XELT_SERVER", "FREQ Second text|XELT_SERVER", "FREQ Only second|XELT_SERVER"}, {}, {},
         {}},
        {"no flight plan on the ground, none received", nullptr, {"$ERSERVER:DLH123:008:No flight plan"},
         {"DATUM 0xDDDF "}, {}, {}, {}},
        {"own flight plan", nullptr, {"$FP" + kPlan}, {"DATUM 0xDDDF " + kPlan}, {}, {}, {}},
        {"another pilot's flight plan", nullptr, {"$FPBAW1:*A:I:B738"}, {}, {}, {}, {}},
        {"no flight plan while airborne: sent again", [] { Tune(119900, 121500, 1, false, false); },
         {"$ERSERVER:DLH123:008:No flight plan"}, {"DATUM 0xDDDF "}, {}, {},
         // Field 8 is never sent back; fields 18 to 20 were not in the plan.
         {"$FPDLH123:SERVER:I:A320/L:450:EDDF:1200::FL350:EGLL:1:30:2:0:EDDM:PBN/A1 SEL/AHJM RMK/TCAS:DCT:::"}},
        {"invalid SELCAL remark", nullptr, {"$FPDLH123:*A:I:A320/L:450:EDDF:1200:0:FL350:EGLL:1:30:2:0:EDDM:SEL/BAHK"},
         {"ERROR The SELCAL code in your flight plan (BAHK) is invalid, please check the remarks of your flight "
          "plan.|#!",
          "DATUM 0xDDDF DLH123:*A:I:A320/L:450:EDDF:1200:0:FL350:EGLL:1:30:2:0:EDDM:SEL/BAHK"},
         {}, {}, {}},
    };
    for (const Row &row : rows)
        Check(row);
}

TEST_F(PacketTest, TrafficAndStations)
{
    // The word holds whole units of 360/1024 degree, cut toward zero: -2.5 degrees is -7.11 units
    // and becomes -7, 10 becomes 28, and 359.9 is 1023.7 and becomes 1023.
    const std::string word = std::to_string(FakeFsdServer::attitudeWord(-2.5, 10.0, 359.9, true));
    // Divided in single precision and then widened, giving 2.8444445 rather than 2.8444444 for a
    // division in double. The expected texts are compared as strings, so a last digit could
    // matter.
    const double k = static_cast<double>(1024.0f / 360.0f);
    // The angles after the round trip through whole units, not the ones put in: 359.9 degrees
    // comes back as about 359.65.
    const std::string attitude =
        FakeTrafficSink::Num(-7 / k) + " " + FakeTrafficSink::Num(28 / k) + " " + FakeTrafficSink::Num(1023 / k);
    // Some rows expect silence but still change the directory: the far controller and the voice
    // address are checked after the loop. In the query row, the one for another callsign and the
    // one of an unknown kind get no answer, so two lines go back for four received.
    const Row rows[] = {
        {"positions", nullptr,
         {"@N:BAW1:2000:1:51.5:-0.5:35000:450:" + word + ":0", "@Y:BAW2:7700:1:51.25:-0.25:100.5:0:0:0",
          "@S:BAW3:1200:1:51:-0.75:5000:200:0"},
         {}, {},
         {"position BAW1 51.5 -0.5 35000 " + attitude + " 450 ground on 2000",
          "position BAW2 51.25 -0.25 100.5 0 0 0 0 air on 7700", "position BAW3 51 -0.75 5000 0 0 0 200 air off 1200"},
         {}},
        {"aircraft information, parameters and deletion", nullptr,
         {"-PDBAW1:DLH123:B738BAW", "-MDBAW1:DLH123:123456", "#DPBAW1:1234567"}, {}, {},
         {"info BAW1 B738BAW", "params BAW1 123456", "delete BAW1"}, {}},
        {"controller far away: no voice request", nullptr,
         {"#AAEGLL_APP:SERVER:Jane:1000002:x:5:B", "%EGLL_APP:20405:3:100:5:51.47:-0.45:0"}, {}, {}, {}, {}},
        {"voice address of a station", nullptr, {"$CRSERVER:DLH123:VOICE:EDDF_TWR:voice.example.org/EDDF_TWR"}, {},
         {}, {}, {}},
        {"airport stations", nullptr, {"$CRSERVER:DLH123:ATC:EDDF_TWR", "$CRSERVER:DLH123:ATC:EDDF_ATIS"},
         {"AIRPORT_ATC EDDF_TWR"}, {}, {}, {}},
        {"queries", nullptr,
         {"$CQEDDF_TWR:DLH123:C?", "$CQEDDF_TWR:DLH123:INF", "$CQEDDF_TWR:BAW1:C?", "$CQEDDF_TWR:DLH123:XYZ"}, {}, {},
         {}, {"$CRDLH123:EDDF_TWR:C?:119.900", "#TMDLH123:EDDF_TWR:" + FakeFsdServer::escape(kInfoText)}},
        {"ping", nullptr, {"$PISERVER:DLH123:12345"}, {}, {}, {}, {"$PODLH123:SERVER:12345"}},
        {"ignored kinds", nullptr,
         {"#APBAW9:SERVER:1:x:11:B:17:Name", "=A:B:C", "$NVBAW9:SERVER:BAW9:1", "#ACBAW9:SERVER:X", "# Timeout",
          "$CREDDF_TWR:DLH123:XYZ:1", "$CREDDF_TWR:BAW1:T2:1", "$ZZA:B:C", "$!!SUP1:BAW1:Bye"},
         {}, {}, {}, {}},
    };
    for (const Row &row : rows)
        Check(row);

    // One record gathers several lines: name and user id come from the #AA line in SetUp, and the
    // voice address is split at its slash into server and channel.
    const std::optional<AtcStation> tower = sATCList->getAtcStationbyCallsign("EDDF_TWR");
    ASSERT_TRUE(tower.has_value());
    EXPECT_EQ(tower->teamSpeakServer, "voice.example.org");
    EXPECT_EQ(tower->teamSpeakChannel, "EDDF_TWR");
    EXPECT_EQ(tower->userId, 1000001u);
    EXPECT_EQ(tower->name, "Tom Tower");
    // A controller out of range is still listed, just not visible: EGLL_APP lies some 350 nautical
    // miles from the aircraft. The line relies on the controller row having added the station.
    EXPECT_FALSE(sATCList->getAtcStationbyCallsign("EGLL_APP")->visible);

    // Comes last because the checks above still need the tower in the directory.
    Check({"controller deleted", nullptr, {"#DAEDDF_TWR:1000001"}, {}, {}, {}, {}});
    EXPECT_FALSE(sATCList->getAtcStationbyCallsign("EDDF_TWR").has_value());
}

TEST_F(PacketTest, SelcalFromTheTunedStationLightsTheIndicatorAfterThreeAndAHalfSeconds)
{
    // The code to listen for is taken from the plan's remarks, so the plan has to arrive before
    // any SELCAL line.
    Check({"own flight plan", nullptr, {"$FP" + kPlan}, {"DATUM 0xDDDF " + kPlan}, {}, {}, {}});
    Check({"wrong code", nullptr, {"$CREDDF_TWR:DLH123:SEL:ABHK"}, {}, {}, {}, {}});
    Check({"empty code", nullptr, {"$CREDDF_TWR:DLH123:SEL::x"}, {}, {}, {}, {}});
    Check({"sender not tuned", [] { Tune(121500, 121500, 1, false); }, {"$CREDDF_TWR:DLH123:SEL:AHJM"}, {}, {}, {},
           {}});
    // Both radios hear the call, yet one frame is expected, not one per radio.
    Check({"tuned on both radios", [] { Tune(119900, 119900, 1, false); }, {"$CREDDF_TWR:DLH123:SEL:AHJM"},
           {"SELCAL AHJM EDDF_TWR 119900"}, {}, {}, {}});
    // The clock is moved by hand. Until the timer is asleep on it, an Advance would pass unnoticed
    // and the timer would start counting from a later time.
    ASSERT_TRUE(clock->WaitForSleepers(4)); // the three senders and the SELCAL timer
    // One millisecond short of the delay: all four must go back to sleep with no request made. The
    // next single millisecond completes 3500 and leaves the three senders.
    clock->Advance(3499ms);
    ASSERT_TRUE(clock->WaitForSleepers(4));
    EXPECT_EQ(sSimulatorData->GetRequests().selcal, 0);
    clock->Advance(1ms);
    ASSERT_TRUE(clock->WaitForSleepers(3));
    // The timer can leave the clock's list of sleepers before its request is visible, so this
    // polls in real time, for 500 short sleeps at most.
    for (int i = 0; i < 500 && sSimulatorData->GetRequests().selcal == 0; ++i)
        std::this_thread::sleep_for(1ms);
    // The request is a set of radio bits: 3 is COM1 (1) plus COM2 (2). The second half, with the
    // station on COM2 alone, expects 2.
    EXPECT_EQ(sSimulatorData->TakeRequests().selcal, 3);

    // Dual receive is off, and still the call counts on COM2. A text message under the same tuning
    // is dropped.
    Check({"tuned on COM2 only", [] { Tune(121500, 119900, 1, false); }, {"$CREDDF_TWR:DLH123:SEL:AHJM"},
           {"SELCAL AHJM EDDF_TWR 119900"}, {}, {}, {}});
    ASSERT_TRUE(clock->WaitForSleepers(4));
    clock->Advance(3500ms);
    for (int i = 0; i < 500 && sSimulatorData->GetRequests().selcal == 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(sSimulatorData->TakeRequests().selcal, 2);
}

TEST_F(PacketTest, TcasCoordinationReachesTheUnit)
{
    // Capturing starts before the lines are sent. None of the four channels shows a coordination
    // message, so the log entry is the evidence that it arrived. The second line has no value and
    // must not add another such entry.
    LogCapture log;
    Check({"coordination", nullptr, {"$CRBAW1:DLH123:T2:1", "$CRBAW1:DLH123:T2"}, {}, {}, {}, {}});
    EXPECT_EQ(log.Count("INF", "Receive TCAS negotiation 1 from BAW1"), 1u);
}

TEST_F(PacketTest, KillAddressedToUsEndsTheSession)
{
    // Sent directly and not through Check, since the session does not survive this line. The same
    // line addressed to BAW1 is among the ignored kinds above.
    server->send("$!!SUP1:DLH123:Please read the rules");
    std::vector<std::string> ui;
    // Collects the frames that come before the disconnect frame, so the reason must reach the UI
    // ahead of it.
    ASSERT_TRUE(client.ReadUntil("DATUM 0xDD00 0", &ui).has_value());
    EXPECT_EQ(ui, Lines{"FREQ Please read the rules|XELT_SERVER"});
    ASSERT_TRUE(server->waitForNoConnection());
    WaitForSessionEnd();
    // Zero sleepers means that the three senders have ended too, not just the connection.
    EXPECT_EQ(clock->Sleepers(), 0u);
}

TEST_F(PacketTest, ObserverDoesNotSeeThePilotItsCallsignExtends)
{
    // SetUp has already logged in as DLH123. That connection must be gone before the login under
    // the observer callsign.
    session->Disconnect();
    ASSERT_TRUE(server->waitForNoConnection());
    Login("ABC123_OBS", true);
    Tune(119900, 121500, 1, false);
    // A sender is skipped when its callsign is the beginning of the own one: ABC123 and ABC12 both
    // start ABC123_OBS. ABC124 differs in its last character and ABC123_OBSX is longer than the
    // own callsign, so both get through.
    const Effects effects =
        Deliver({"@N:ABC123:2000:1:51.5:-0.5:35000:450:0:0", "@N:ABC12:2000:1:51.5:-0.5:3500:45:0:0",
                 "@N:ABC124:2000:1:51.5:-0.5:3500:45:0:0", "@N:ABC123_OBSX:2000:1:51.5:-0.5:3500:45:0:0"});
    ASSERT_EQ(effects.traffic.size(), 2u);
    // rfind with position 0 tests for a prefix. The blank at the end makes sure the whole callsign
    // is matched.
    EXPECT_EQ(effects.traffic[0].rfind("position ABC124 ", 0), 0u);
    EXPECT_EQ(effects.traffic[1].rfind("position ABC123_OBSX ", 0), 0u);
}

TEST_F(PacketTest, MalformedLinesChangeNothing)
{
    LogCapture log;
    // The bad controller lines name EDDF_GND because EDDF_TWR is already listed: a line accepted
    // by mistake would show up as a new entry. 4294967296 is one more than 32 bits can hold, and
    // 1e999 is beyond a double.
    const Lines lines = {
        "@N:BAW1:20x0:1:51.5:-0.5:35000:450:0:0",              // a letter in a number
        "@N:BAW1:2000:1:51.5:-0.5:35000:450:99999999999:0",    // a word that does not fit
        "@N:BAW1:2000:1:51.5:-0.5:1e999:450:0:0",              // an altitude out of range
        "@N:BAW1:2000:1:nan:-0.5:35000:450:0:0",               // not a number
        "@N:BAW1:2000:1:+-51:-0.5:35000:450:0:0",              // two signs
        "@N:BAW1:2000:1:51.5",                                 // too short
        "-MDBAW1:DLH123:-5", "-MDBAW1:DLH123:4294967296", "-MDBAW1:DLH123:1 2",
        "%EDDF_GND:19x00:5:50:4:50.05:8.57:0", "%EDDF_GND::5:50:4:50.05:8.57:0", "%EDDF_GND:21700:5:5x0:4:50.05:8.57:0",
        "#AAEDDF_GND:SERVER:Name:12ab:x:5:B",
        "!SSERVER:DLH123:x:notanumber",
        "#TMEDDF_TWR:@19x00:Hi",
        "$CREDDF_TWR:DLH123:VOICE:EDDF_GND",
        "@", "#", "%A", ":::", "ab", "$ER", "&D:", "#TM", "!R",
    };
    const Effects effects = Deliver(lines);
    EXPECT_TRUE(effects.ui.empty());
    EXPECT_TRUE(effects.sim.empty());
    EXPECT_TRUE(effects.traffic.empty());
    EXPECT_TRUE(effects.server.empty());
    EXPECT_FALSE(sATCList->getAtcStationbyCallsign("EDDF_GND").has_value());
    EXPECT_EQ(log.Count("WRN", "Invalid pilot position received: @N:BAW1:2000:1:nan"), 1u);
    EXPECT_TRUE(session->IsConnected());
    // Still exactly the three senders: no line has started a timer or ended a thread.
    EXPECT_EQ(clock->Sleepers(), 3u);
}

TEST_F(PacketTest, OverlongLinesAndStrayCarriageReturnsAreDropped)
{
    // A megabyte without a newline, then its end; a lone carriage return; a line split over sends.
    server->sendRaw(std::string(1 << 20, 'x'));
    // This newline ends the overlong line, so the y characters are dropped along with the megabyte
    // before them and do not count as a line of their own.
    server->sendRaw(std::string(1 << 10, 'y') + "\n");
    server->sendRaw("\r");
    server->sendRaw("\r\n#TMEDDF_TWR:@199");
    server->sendRaw("00:split\r");
    server->sendRaw("\n   \n\t#TMEDDF_TWR:@19900:two\n");
    // Sends no lines of its own and just collects what the raw sends caused. Two messages survive:
    // the one split over sends, whose \r and \n also arrive apart, and the one behind a blank line
    // and a tab.
    const Effects effects = Deliver({});
    EXPECT_EQ(effects.ui, (Lines{"FREQ split|EDDF_TWR", "FREQ two|EDDF_TWR"}));
    EXPECT_TRUE(session->IsConnected());
}
