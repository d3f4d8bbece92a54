// Logging in, the server check, the initial data and the sender threads, against the fake network
// server on loopback; time moves only on the test clock.

#include "SessionFixture.h"

#include "FsdText.h"

#include <algorithm>
#include <cmath>

using namespace sessiontest;

namespace
{
// The attitude word read back by hand: 10-bit pitch and bank (two's complement) and heading, in
// units of 360/1024 degree.
struct Attitude
{
    int pitchUnits, bankUnits, headingUnits;
    bool onGround;
};
// Decodes without FsdText::DecodeAttitude, so a mistake shared by the encoder and decoder would
// still show. Pitch is in bits 22 to 31, bank in 12 to 21, heading in 2 to 11 and the ground flag
// in bit 1.
Attitude ReadWord(uint32_t word)
{
    // Values from 512 up have the sign bit of the 10-bit field set: 1017 becomes 1017 - 1024 = -7.
    auto signed10 = [](uint32_t v) { return v >= 512 ? static_cast<int>(v) - 1024 : static_cast<int>(v); };
    return {signed10(word >> 22), signed10((word >> 12) & 0x3FF), static_cast<int>((word >> 2) & 0x3FF),
            (word & 2) != 0};
}
} // namespace

TEST_F(SessionTest, PilotLoginSendsTheAnnouncementTheCheckAnswerAndTheInitialData)
{
    StartServer();
    LogCapture log;
    Login();

    // Login has already waited for the first report and the flight-plan query, so all seven lines
    // are there without another wait.
    const std::vector<std::string> lines = server->texts();
    ASSERT_GE(lines.size(), 7u);
    EXPECT_EQ(lines[0], "#APDLH123:SERVER:1234567:s3cret-pw:11:B:17:Max Mustermann");
    // The client answer for the challenge 305419896, worked out by server_check_vectors.py.
    ASSERT_EQ(lines[1].rfind("!CDLH123:SERVER:3:1555135667:Corvanta/mac:1.13.0.32:", 0), 0u) << lines[1];
    const std::vector<FakeFsdServer::Check> checks = server->checks();
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_TRUE(checks[0].clientAnswerValid);
    // The token is the last field of the check answer, which is why the comparison of the line
    // above stops before it.
    EXPECT_EQ(FakeFsdServer::fields(lines[1]).back(), std::to_string(checks[0].clientToken));
    EXPECT_LT(checks[0].clientToken, 1000000000u);
    EXPECT_EQ(lines[2], "-PDDLH123:SERVER:A320DLH");
    EXPECT_EQ(lines[3], "$NVDLH123:SERVER:DLH123:0");
    EXPECT_EQ(lines[4], "-MDDLH123:SERVER:31");
    // The first position report and the first flight-plan query come at once, from two threads.
    std::vector<std::string> rest(lines.begin() + 5, lines.end());
    // Sorting makes the comparison independent of which thread sent first; "$" sorts before "@".
    std::sort(rest.begin(), rest.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "$CQDLH123:SERVER:FP:DLH123",
                        "@N:DLH123:1200:2:50.033300:8.570600:1500.250000:0.000000:4265725950:-19.750000"}));

    // Squawk 2000 on UNICOM with COM1's audio, as no flight plan was received.
    const SimulatorRequests requests = sSimulatorData->TakeRequests();
    EXPECT_EQ(requests.squawk, 2000);
    EXPECT_EQ(requests.com1Frequency, 122800u);
    EXPECT_EQ(requests.audioSelect, 1);
    // One entry only: the traffic model is told once per login.
    EXPECT_EQ(sink->Calls(), std::vector<std::string>{"connected"});
    EXPECT_EQ(session->GetRating(), 2u);
    EXPECT_EQ(session->GetPublicAddress(), "127.0.0.1");
    // Neither the password nor the UI-link key reaches the log.
    EXPECT_FALSE(log.Contains(kPassword));
    EXPECT_FALSE(log.Contains(kUiKey));
}

TEST_F(SessionTest, ObserverLoginSendsItsAnnouncementAndOnlyAReportEvery15Seconds)
{
    StartServer();
    Login("DLH123_OBS", true);
    const std::vector<std::string> lines = server->texts();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "#AADLH123_OBS:SERVER:Max Mustermann:1234567:s3cret-pw:12:B");
    EXPECT_EQ(lines[1].rfind("!CDLH123_OBS:SERVER:3:1555135667:", 0), 0u);
    EXPECT_EQ(lines[2], "%DLH123_OBS:99999:0:50:12:50.033300:8.570600:0");
    // A pilot session has three sleeping senders; an observer has just the one for its reports.
    EXPECT_EQ(clock->Sleepers(), 1u);

    // With the report sent at login, those at 15 and 30 seconds make three.
    ASSERT_TRUE(clock->AdvanceInSteps(30s, 5s, 1));
    EXPECT_TRUE(server->waitFor("%", 3));
    EXPECT_TRUE(server->nothingMore("%", 100ms));
    for (const char *prefix : {"-PD", "$NV", "-MD", "@", "$CQ"})
        EXPECT_EQ(server->count(prefix), 0u) << prefix;
    // An observer must not touch the pilot's radios or transponder, so not even the default squawk
    // and frequency are requested.
    EXPECT_FALSE(sSimulatorData->GetRequests().Any());
}

TEST_F(SessionTest, HiddenRatingAndFollowMeChangeTheAnnouncements)
{
    StartServer();
    session->SetHideAdmSupRating(true);
    session->SetConnectAsFollowMe(true);
    Login();
    // Compared with a plain pilot login, the rating field falls from 11 to 1 and the simulator
    // type set by the fixture rises by 64, from 17 to 81.
    EXPECT_EQ(server->texts("#AP")[0], "#APDLH123:SERVER:1234567:s3cret-pw:1:B:81:Max Mustermann");
    session->Disconnect();
    // Waits until the server has seen the first connection go, so that the second login does not
    // overlap with it.
    ASSERT_TRUE(server->waitForNoConnection());
    Login("DLH123_OBS", true);
    EXPECT_EQ(server->texts("#AA")[0], "#AADLH123_OBS:SERVER:Max Mustermann:1234567:s3cret-pw:1:B");
    // The hidden rating must also replace the 12 in the observer's reports, or these would give
    // away what the announcement hides.
    EXPECT_EQ(server->texts("%")[0], "%DLH123_OBS:99999:0:50:1:50.033300:8.570600:0");
}

TEST_F(SessionTest, ServerThatFailsTheCheckIsLeftWithNothingMore)
{
    FakeFsdServer::Options options;
    options.failServerCheck = true;
    StartServer(options);
    // Login cannot be used here, as it waits for sleeping senders and this session never starts
    // any.
    SetCredentials();
    LogCapture log;
    session->Connect();
    ASSERT_TRUE(server->waitFor("!C"));
    ASSERT_TRUE(server->waitForNoConnection());

    std::vector<std::string> ui;
    ASSERT_TRUE(client.ReadUntil("DATUM 0xDD00 0", &ui).has_value());
    // The frames collected are those before the one waited for, so the final status 0 is not in
    // the list.
    EXPECT_EQ(ui, (std::vector<std::string>{
                      "DATUM 0xDD00 1", "DATUM 0xDD00 2",
                      "FREQ The server you are connecting to isn't an XELT network server|XELT_SERVER"}));
    EXPECT_TRUE(client.NothingArrives(200ms));
    WaitForSessionEnd();
    // The two lines are the announcement and the check answer. The session answers the server's
    // challenge before it learns that the server failed its own part.
    EXPECT_EQ(server->texts().size(), 2u) << "nothing after the check answer";
    EXPECT_EQ(log.Count("ERR", "Server authentication failed, connected to unauthorized FSD"), 1u);
    // The traffic model hears "connected" before the check is decided, so it must be told of the
    // end as well.
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_EQ(clock->Sleepers(), 0u);
    EXPECT_EQ(session->GetState(), 0);
}

TEST_F(SessionTest, VerificationWithoutAddressStartsNothing)
{
    FakeFsdServer::Options options;
    // With four fields the verification data lacks the address. The session still answers the
    // check, but starts no senders and stays connected.
    options.verificationDataFields = 4;
    StartServer(options);
    SetCredentials();
    session->Connect();
    ASSERT_TRUE(server->waitFor("!C"));
    EXPECT_TRUE(server->nothingMore("", 300ms));
    EXPECT_EQ(clock->Sleepers(), 0u);
    EXPECT_TRUE(session->IsConnected());
}

TEST_F(SessionTest, PositionsEveryFiveSecondsMatchTheOwnAircraftAndTheFlightPlanQueryEveryThirty)
{
    StartServer();
    Login();
    // Drops the lines of the login, so that the counts below start at zero.
    server->clearLines();

    // Five seconds later one report, the aircraft having moved and banked.
    SimulatorState state = PlacedAircraft();
    state.latitude = 50.123456789;
    state.longitude = -8.987654321;
    state.altitude = 3456.5;
    state.pressureAltitude = 3400.0;
    state.pitch = 4.9;
    state.bank = -25.3;
    state.heading = 181.4;
    state.groundSpeed = 151.25;
    state.onGround = false;
    state.transponderOn = false;
    state.squawk = 7000;
    sSimulatorData->SetState(state);
    // The last argument is the number of senders expected to sleep: three for a pilot.
    ASSERT_TRUE(clock->AdvanceInSteps(5s, 5s, 3));
    ASSERT_TRUE(server->waitFor("@"));
    const std::vector<std::string> reports = server->texts("@");
    ASSERT_EQ(reports.size(), 1u);
    const std::vector<std::string> f = FakeFsdServer::fields(reports[0]);
    ASSERT_EQ(f.size(), 10u);
    // The report starts with "@S" because the transponder is off; with it on, the login report
    // started with "@N".
    EXPECT_EQ(f[0], "@S");
    EXPECT_EQ(f[1], kCallsign);
    EXPECT_EQ(f[2], "7000");
    // Coordinates are sent with six decimals, so 50.123456789 can only match to about a millionth.
    EXPECT_NEAR(std::stod(f[4]), state.latitude, 1e-6);
    EXPECT_NEAR(std::stod(f[5]), state.longitude, 1e-6);
    EXPECT_EQ(f[6], "3456.500000");
    EXPECT_EQ(f[7], "151.250000");
    // The bank of -25.3 degrees is -71.96 units. The word holds whole units only, so the values
    // are compared within one unit.
    const Attitude attitude = ReadWord(static_cast<uint32_t>(std::stoul(f[8])));
    constexpr double unit = 360.0 / 1024.0;
    EXPECT_NEAR(attitude.pitchUnits * unit, 4.9, unit);
    EXPECT_NEAR(attitude.bankUnits * unit, -25.3, unit);
    EXPECT_NEAR(attitude.headingUnits * unit, 181.4, unit);
    EXPECT_FALSE(attitude.onGround);
    // The last field is pressure altitude minus altitude: 3400 - 3456.5 = -56.5.
    EXPECT_EQ(f[9], "-56.500000");

    // Up to 30 s: one report every 5 s, the second flight-plan query at 30 s.
    ASSERT_TRUE(clock->AdvanceInSteps(20s, 5s, 3));
    // Now at 25 seconds: one report from the first step and four from these 20 seconds.
    EXPECT_TRUE(server->waitFor("@", 5));
    // The query made at login was cleared, so none may show before 30 seconds.
    EXPECT_EQ(server->count("$CQDLH123:SERVER:FP:DLH123"), 0u);
    ASSERT_TRUE(clock->AdvanceInSteps(5s, 5s, 3));
    EXPECT_TRUE(server->waitFor("@", 6));
    EXPECT_TRUE(server->waitFor("$CQDLH123:SERVER:FP:DLH123", 1));
    EXPECT_TRUE(server->nothingMore("@", 100ms));
    // waitFor accepts more than it asks for; only the exact count after a quiet spell rules out
    // extra reports.
    EXPECT_EQ(server->count("@"), 6u);
}

TEST_F(SessionTest, ParameterWordIsSentOnlyWhenItChanged)
{
    StartServer();
    Login();
    server->clearLines();
    // The login already sent the word, so with the aircraft unchanged it must not be repeated.
    ASSERT_TRUE(clock->AdvanceInSteps(10s, 5s, 3));
    EXPECT_EQ(server->count("-MD"), 0u);
    SimulatorState state = PlacedAircraft();
    // 0x5A5A5 is 370085 in decimal, which is how the line carries it.
    state.parameterBits = 0x5A5A5;
    sSimulatorData->SetState(state);
    // Runs on well past the change, so that a word repeated on later rounds would be caught as
    // well.
    ASSERT_TRUE(clock->AdvanceInSteps(15s, 5s, 3));
    EXPECT_TRUE(server->waitFor("-MD"));
    EXPECT_TRUE(server->nothingMore("-MD", 100ms));
    EXPECT_EQ(server->texts("-MD"), std::vector<std::string>{"-MDDLH123:SERVER:370085"});
}

TEST_F(SessionTest, NoPositionReportBeforeTheSimulatorPlacedTheAircraft)
{
    SimulatorState state;
    // Near latitude and longitude zero and low down, the position does not count as valid, and
    // Login then does not wait for a first report.
    state.latitude = 0.5;
    state.longitude = 0.5;
    state.altitude = 50;
    sSimulatorData->SetState(state);
    StartServer();
    Login();
    EXPECT_EQ(server->count("@"), 0u);
    // Only the altitude changes, and that is enough for the position to count as valid.
    state.altitude = 100;
    sSimulatorData->SetState(state);
    ASSERT_TRUE(clock->AdvanceInSteps(5s, 5s, 3));
    EXPECT_TRUE(server->waitFor("@", 1));
}

TEST_F(SessionTest, SendersStopWithTheSessionAndDoNotDoubleAfterAQuickReconnect)
{
    StartServer();
    Login();
    EXPECT_EQ(clock->Sleepers(), 3u);
    session->Disconnect();
    // Stopped and joined on the way out.
    WaitForSessionEnd();
    EXPECT_EQ(clock->Sleepers(), 0u);
    ASSERT_TRUE(server->waitForNoConnection());
    ExpectUiStatus(0);
    const size_t reports = server->count("@");
    // Advances in one go, because no sender is left to step along with.
    clock->Advance(10s);
    EXPECT_TRUE(server->nothingMore("@", 200ms));
    EXPECT_EQ(server->count("@"), reports);

    // Reconnected at once: one set of senders, one report per 5 s.
    Login();
    EXPECT_EQ(clock->Sleepers(), 3u);
    server->clearLines();
    ASSERT_TRUE(clock->AdvanceInSteps(20s, 5s, 3));
    // One set of senders gives four reports in 20 seconds; a set left over from the first session
    // would make it eight.
    EXPECT_TRUE(server->waitFor("@", 4));
    EXPECT_TRUE(server->nothingMore("@", 100ms));
    EXPECT_EQ(server->count("@"), 4u);
    EXPECT_EQ(clock->Sleepers(), 3u);
    // No second "disconnected", as this session stays online until the fixture shuts it down.
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"connected", "disconnected", "connected"}));
}

TEST_F(SessionTest, ServerClosingTheConnectionEndsTheSession)
{
    StartServer();
    Login();
    // Puts a station in the list, so that the last check can tell a cleared list from one that was
    // never filled.
    sATCList->onAtcAdd("EDDF_TWR", 1, "Tower");
    server->closeConnections();
    // Nobody called Disconnect: the session has to notice the closed connection itself and tell
    // the UI.
    ExpectUiStatus(0);
    WaitForSessionEnd();
    EXPECT_EQ(clock->Sleepers(), 0u);
    EXPECT_EQ(sink->Calls(), (std::vector<std::string>{"connected", "disconnected"}));
    EXPECT_FALSE(sATCList->getAtcStationbyCallsign("EDDF_TWR").has_value());
}

TEST_F(SessionTest, MissingCredentialsAreReportedInsteadOfLoggingIn)
{
    StartServer();
    SetCredentials();
    // The setter accepts an empty password; it is refused only at the login.
    ASSERT_TRUE(session->SetPassword(""));
    session->Connect();
    std::vector<std::string> ui;
    ASSERT_TRUE(client.ReadUntil("DATUM 0xDD00 0", &ui).has_value());
    // Status 1 and 2 come first because the credentials are checked once the connection is open,
    // not before.
    EXPECT_EQ(ui, (std::vector<std::string>{
                      "DATUM 0xDD00 1", "DATUM 0xDD00 2",
                      "ERROR Cannot log in to the network: the callsign, network id, password and name are all "
                      "needed.|#!"}));
    ASSERT_TRUE(server->waitForNoConnection());
    // Nothing may be sent, not even an announcement with an empty field.
    EXPECT_TRUE(server->texts().empty());
    // The traffic model hears neither the start nor the end. WaitForSessionEnd would therefore
    // wait its full time here for a "disconnected" that does not come.
    EXPECT_TRUE(sink->Calls().empty());
}

TEST_F(SessionTest, FlightPlanReceivedForTheCallsignSkipsTheDefaultRequestsUntilTheCallsignChanges)
{
    FakeFsdServer::Options options;
    options.flightPlan = "DLH123:*A:I:A320/L:450:EDDF:1200:0:FL350:EGLL:1:30:2:0:EDDM:PBN/A1 SEL/AHJM:DCT";
    StartServer(options);
    Login();
    ASSERT_TRUE(client.ReadUntil("DATUM 0xDDDF DLH123:*A:I:A320/L").has_value());
    EXPECT_TRUE(session->GetFlightPlan().isReceived());
    // The code is taken from the "SEL/AHJM" entry among the plan's remarks.
    EXPECT_EQ(session->GetFlightPlan().selcalCode(), "AHJM");
    session->Disconnect();
    ASSERT_TRUE(server->waitForNoConnection());
    // Discards what the first login may have requested, so that the check below sees the second
    // login alone.
    sSimulatorData->TakeRequests();

    Login();
    // The plan kept from the first session suppresses the squawk 2000 and 122.800 requests that a
    // login without a plan makes.
    EXPECT_FALSE(sSimulatorData->TakeRequests().Any());
    session->Disconnect();
    ASSERT_TRUE(server->waitForNoConnection());

    // The same callsign keeps the plan; another one forgets it.
    ASSERT_TRUE(session->SetCallsign(kCallsign));
    EXPECT_TRUE(session->GetFlightPlan().isReceived());
    ASSERT_TRUE(session->SetCallsign("DLH456"));
    EXPECT_FALSE(session->GetFlightPlan().isReceived());
}

TEST(SessionFields, SettersRefuseSeparatorsAndLineBreaks)
{
    // Needs neither server nor clock, as the setters are tested without connecting.
    auto session = std::make_shared<XELTConnection>();
    // A colon separates the fields of a line and a line break ends it, so either one inside a
    // value would shift the fields or start a line of its own.
    for (const char *bad : {"A:B", "A\nB", "A\rB"})
    {
        EXPECT_FALSE(session->SetCallsign(bad)) << bad;
        EXPECT_FALSE(session->SetVID(bad));
        EXPECT_FALSE(session->SetPassword(bad));
        EXPECT_FALSE(session->SetRealName(bad));
        EXPECT_FALSE(session->SetMTLCode(bad));
        EXPECT_FALSE(session->SetServerIP(bad));
    }
    // A refused value must not be stored, not even in part.
    EXPECT_TRUE(session->GetCallsign().empty());
    // Apostrophes, hyphens and letters outside ASCII are ordinary in names and must pass.
    EXPECT_TRUE(session->SetRealName("Zoë O'Brien-Smith"));
}
