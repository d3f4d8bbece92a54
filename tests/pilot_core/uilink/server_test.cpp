// The UI-link server: authentication, the snapshot, broadcasts to accepted connections only, the
// connection limit and the end of the session when the last accepted connection goes.

#include "CoreFixture.h"

#include "ConfigFile.h"

#include <stdexcept>

using namespace coretest;

TEST_F(CoreTest, RightKeyGetsExactlyTheSnapshotInOrder)
{
    uitest::UiLinkTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
    EXPECT_EQ(client.Read(16), (Lines{
                                   "AUTH 1 1.13.0.32 6",
                                   "DATUM 0x0100 7000",
                                   "DATUM 0x0101 1",
                                   "DATUM 0x0200 1|119900|",
                                   "DATUM 0x0200 2|121500|",
                                   "DATUM 0x0202 1",
                                   "DATUM 0x0203 0",
                                   "DATUM 0xDDE6 1|50",
                                   "DATUM 0xDDE6 2|70",
                                   "DATUM 0xDD00 0",
                                   "DATUM 0x0301 50.033300|8.570600|1500.250000|-2.500000|10.000000|359.900000|1|"
                                   "1480.500000",
                                   "DATUM 0xDDE0 1",
                                   "DATUM 0xDDE1 ",
                                   "DATUM 0xDDEA 1",
                                   "ATC_LIST 1",
                                   "DEVICES 2",
                               }));
    EXPECT_TRUE(client.NothingArrives(200ms));
    // Asking again gives the answer and the snapshot again, with what changed meanwhile.
    SimulatorState state = Aircraft();
    state.squawk = 2000;
    state.com2Active = 118250;
    sSimulatorData->SetState(state);
    ASSERT_TRUE(session->SetCallsign("DLH123"));
    ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
    const Lines again = client.Read(16);
    ASSERT_EQ(again.size(), 16u);
    EXPECT_EQ(again[1], "DATUM 0x0100 2000");
    EXPECT_EQ(again[4], "DATUM 0x0200 2|118250|");
    EXPECT_EQ(again[12], "DATUM 0xDDE1 DLH123");
}

TEST_F(CoreTest, WrongKeysGetOneRefusalAndTheirCommandsChangeNothing)
{
    auto watcher = Accepted();
    const std::string before = ConfigText();
    const std::string keys[] = {"Tk9",      "Tk9-lin", "Tk9-linkX", "tk9-link",
                                "Tk9-lInk", "",        std::string("Tk9-link\0", 9)};
    for (const std::string &key : keys)
    {
        uitest::UiLinkTestClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(uitest::Auth(key)));
        EXPECT_EQ(client.Read(1), Lines{"AUTH 0 1.13.0.32 6"}) << key;
        // Nothing it sends is acted on, not even the right key now.
        ASSERT_TRUE(client.Send(uitest::Tune(1, 118050)));
        ASSERT_TRUE(client.Send(uitest::Datum(0x0100, "7700")));
        ASSERT_TRUE(client.Send(uitest::Datum(0xDDE0, "0")));
        ASSERT_TRUE(client.Send(uitest::Datum(0xDDEA, "0")));
        ASSERT_TRUE(client.Send(uitest::TransponderIdent()));
        ASSERT_TRUE(client.Send(uitest::Datum(0xDDDD, "X|1|p|N|M|0|0|0|127.0.0.1|6809")));
        ASSERT_TRUE(client.Send(uitest::NetworkControl(true)));
        ASSERT_TRUE(client.Send(uitest::Ping(5)));
        ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
        // A broadcast made meanwhile does not reach it either.
        ASSERT_TRUE(watcher->Send(uitest::LocalTest(true)));
        EXPECT_EQ(UpToPong(*watcher), Lines{"LOCAL_TEST 1"});
        EXPECT_TRUE(client.NothingArrives(150ms)) << key;
    }
    EXPECT_FALSE(sSimulatorData->GetRequests().Any());
    EXPECT_FALSE(sSimulatorData->IsIdentRequested());
    EXPECT_TRUE(sSimulatorData->GetAircraftLabels());
    EXPECT_TRUE(session->GetCallsign().empty());
    EXPECT_EQ(session->GetState(), 0);
    EXPECT_EQ(ConfigText(), before);
    // Only the watcher's local-test commands reached the voice.
    for (const std::string &call : voice->Calls())
        EXPECT_EQ(call, "localTest 1");
}

TEST_F(CoreTest, AnApplicationCannotChangeThePluginsSimulatorType)
{
    auto client = Accepted();
    // The plugin's own answer, sent back to it with another simulator type.
    ASSERT_TRUE(client->Send(uitest::Writer(0x2000).U8(1).Str("1.13.0.32").U8(3).Done()));
    UpToPong(*client);
    ASSERT_TRUE(client->Send(uitest::Auth(kKey)));
    EXPECT_EQ(client->Read(1), Lines{"AUTH 1 1.13.0.32 6"});
}

TEST_F(CoreTest, FramesBeforeAuthenticationAreDropped)
{
    uitest::UiLinkTestClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send(uitest::Ping(1)));
    ASSERT_TRUE(client.Send(uitest::Tune(2, 118050)));
    EXPECT_TRUE(client.NothingArrives(150ms));
    EXPECT_FALSE(sSimulatorData->GetRequests().Any());
    // Authentication still works after them.
    ASSERT_TRUE(client.Send(uitest::Auth(kKey)));
    EXPECT_EQ(client.Read(1), Lines{"AUTH 1 1.13.0.32 6"});
}

TEST_F(CoreTest, BroadcastsReachEveryAcceptedConnectionAndThePongOnlyItsSender)
{
    auto first = Accepted();
    auto second = Accepted();
    uitest::UiLinkTestClient waiting; // connected, never authenticated
    ASSERT_TRUE(waiting.Connect(port));
    WaitForConnections(3);

    UIClientConnection::Broadcast_SV_ERROR_MESSAGE("one", "#!");
    UIClientConnection::Broadcast_DATUM_TCAS_ALERT(4);
    EXPECT_EQ(first->Read(2), (Lines{"ERROR one|#!", "DATUM 0xDDE3 4"}));
    EXPECT_EQ(second->Read(2), (Lines{"ERROR one|#!", "DATUM 0xDDE3 4"}));

    EXPECT_EQ(UpToPong(*first), Lines{});
    EXPECT_TRUE(second->NothingArrives(150ms));
    EXPECT_TRUE(waiting.NothingArrives(10ms));

    // Closing one leaves the other connected and receiving.
    first->Close();
    WaitForConnections(2);
    UIClientConnection::Broadcast_DATUM_AC_LABEL(false);
    EXPECT_EQ(second->Read(1), Lines{"DATUM 0xDDE0 0"});
}

// Connections that have not authenticated never keep an authenticating one out: each newcomer
// to a full registry takes the place of the oldest of them. Only accepted connections fill it.
TEST_F(CoreTest, UnauthenticatedConnectionsMakeRoomAndOnlyAcceptedOnesFillTheRegistry)
{
    const uint64_t closedBefore = UIClientConnection::ClosedUnauthenticatedCount();
    std::vector<std::unique_ptr<uitest::UiLinkTestClient>> idle;
    for (size_t i = 0; i < UIClientConnection::MaxConnections; ++i)
    {
        idle.push_back(std::make_unique<uitest::UiLinkTestClient>());
        ASSERT_TRUE(idle.back()->Connect(port));
        WaitForConnections(i + 1); // registered in this order
    }
    // One of them was refused: it holds no place either.
    ASSERT_TRUE(idle[1]->Send(uitest::Auth("wrong")));
    EXPECT_EQ(idle[1]->Read(1), Lines{"AUTH 0 1.13.0.32 6"});

    // The desktop program gets in; the oldest idle connection goes.
    auto program = Accepted();
    EXPECT_TRUE(idle[0]->WaitForClose());
    EXPECT_EQ(UIClientConnection::ConnectionCount(), UIClientConnection::MaxConnections);
    // And again: the refused one is the oldest now.
    auto second = Accepted();
    EXPECT_TRUE(idle[1]->WaitForClose());
    EXPECT_TRUE(idle[2]->NothingArrives(50ms));
    EXPECT_FALSE(idle[2]->WaitForClose(50ms));
    EXPECT_EQ(UIClientConnection::ClosedUnauthenticatedCount() - closedBefore, 2u);

    // Both receive the broadcasts.
    UIClientConnection::Broadcast_DATUM_TCAS_ALERT(2);
    EXPECT_EQ(program->Read(1), Lines{"DATUM 0xDDE3 2"});
    EXPECT_EQ(second->Read(1), Lines{"DATUM 0xDDE3 2"});

    // Sixteen accepted connections: a seventeenth is closed at once, whatever it would send.
    idle.clear();
    WaitForConnections(2);
    std::vector<std::unique_ptr<uitest::UiLinkTestClient>> accepted;
    while (UIClientConnection::AcceptedCount() < UIClientConnection::MaxConnections)
        accepted.push_back(Accepted());
    uitest::UiLinkTestClient extra;
    ASSERT_TRUE(extra.Connect(port));
    EXPECT_TRUE(extra.WaitForClose());
    EXPECT_EQ(UIClientConnection::AcceptedCount(), UIClientConnection::MaxConnections);
    accepted.pop_back();
    WaitForConnections(UIClientConnection::MaxConnections - 1);
    uitest::UiLinkTestClient next;
    ASSERT_TRUE(next.Connect(port));
    ASSERT_TRUE(next.Send(uitest::Auth(kKey)));
    EXPECT_EQ(next.Read(1), Lines{"AUTH 1 1.13.0.32 6"});
}

// A connection that has not authenticated within ten seconds is closed, refused or silent; an
// accepted one stays, however long it is quiet.
TEST_F(CoreTest, ConnectionsThatDoNotAuthenticateWithinTenSecondsAreClosed)
{
    auto program = Accepted();
    uitest::UiLinkTestClient silent;
    ASSERT_TRUE(silent.Connect(port));
    uitest::UiLinkTestClient refused;
    ASSERT_TRUE(refused.Connect(port));
    WaitForConnections(3);
    ASSERT_TRUE(refused.Send(uitest::Auth("wrong")));
    EXPECT_EQ(refused.Read(1), Lines{"AUTH 0 1.13.0.32 6"});
    // The check runs once a second on the link's clock.
    ASSERT_TRUE(linkClock->WaitForSleepers(1));
    ASSERT_TRUE(linkClock->AdvanceInSteps(9s, 1s, 1));
    EXPECT_EQ(UIClientConnection::ConnectionCount(), 3u);
    EXPECT_FALSE(silent.WaitForClose(50ms)) << "not before ten seconds";

    // One that comes later gets its own ten seconds and may use them.
    uitest::UiLinkTestClient late;
    ASSERT_TRUE(late.Connect(port));
    WaitForConnections(4);
    ASSERT_TRUE(linkClock->AdvanceInSteps(1s, 1s, 1));
    EXPECT_TRUE(silent.WaitForClose());
    EXPECT_TRUE(refused.WaitForClose());
    WaitForConnections(2);
    ASSERT_TRUE(linkClock->AdvanceInSteps(8s, 1s, 1));
    ASSERT_TRUE(late.Send(uitest::Auth(kKey)));
    EXPECT_EQ(late.Read(16).size(), 16u);
    ASSERT_TRUE(linkClock->AdvanceInSteps(60s, 10s, 1));
    EXPECT_FALSE(late.WaitForClose(50ms));
    EXPECT_FALSE(program->WaitForClose(50ms));
    EXPECT_EQ(UIClientConnection::AcceptedCount(), 2u);
    UIClientConnection::Broadcast_DATUM_AC_LABEL(false);
    EXPECT_EQ(late.Read(1), Lines{"DATUM 0xDDE0 0"});
    EXPECT_EQ(program->Read(1), Lines{"DATUM 0xDDE0 0"});
}

TEST_F(CoreTest, LastAcceptedConnectionClosingEndsTheSession)
{
    auto first = Accepted();
    auto second = Accepted();
    std::unique_ptr<FakeFsdServer> server;
    ConnectSession(server, *first);
    sim.Take();

    // One accepted connection left: nothing happens.
    second->Close();
    WaitForConnections(1);
    EXPECT_FALSE(server->waitForNoConnection(100ms));
    EXPECT_TRUE(session->IsConnected());

    // An unaccepted connection does not count.
    uitest::UiLinkTestClient waiting;
    ASSERT_TRUE(waiting.Connect(port));
    WaitForConnections(2);
    first->Close();
    ASSERT_TRUE(server->waitForNoConnection());
    EXPECT_EQ(session->GetState(), 0);
    EXPECT_TRUE(voice->WaitForCall("disconnect"));
    Lines shown;
    for (int i = 0; i < 1000 && shown.empty(); ++i)
    {
        shown = sim.Take();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(shown, Lines{"red|Lost communication with UI. Closing XELT connection."});
}

TEST_F(CoreTest, ClosingTheLastConnectionWithoutASessionChangesNothing)
{
    auto client = Accepted();
    client->Close();
    WaitForConnections(0);
    EXPECT_TRUE(sim.Take().empty());
    for (const std::string &call : voice->Calls())
        EXPECT_NE(call, "disconnect");
}

TEST_F(CoreTest, ShutdownClosesTheLinkAndStopsEveryThread)
{
    auto client = Accepted();
    std::unique_ptr<FakeFsdServer> server;
    ConnectSession(server, *client);
    EXPECT_TRUE(client->Send(uitest::Datum(0xDDE9, ""))); // a key capture running
    for (int i = 0; i < 1000 && voice->KeyCalls() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(voice->KeyCalls(), 0);
    sPilotCore->Shutdown();
    EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(server->waitForNoConnection());
    EXPECT_EQ(clock->Sleepers(), 0u);
    EXPECT_TRUE(voice->WaitForCall("shutdown"));
    EXPECT_EQ(sPilotCore->GetVoice(), nullptr);
    EXPECT_EQ(sPilotCore->GetNetworkManager().GetPort(), 0);
}

TEST_F(CoreTest, VoiceThatCannotStartLeavesTheLinkUpForShutdown)
{
    sPilotCore->Shutdown();
    PilotCoreOptions options;
    options.configPath = configPath;
    options.clock = clock;
    options.makeVoice = []() -> std::shared_ptr<VoiceControl> {
        throw std::runtime_error("Failed to initialize GStreamer");
    };
    sPilotCore->SetOptions(options);
    EXPECT_THROW(sPilotCore->Initialize(), std::runtime_error);
    EXPECT_FALSE(sPilotCore->IsInitialized());
    const uint16_t listening = sPilotCore->GetNetworkManager().GetPort();
    ASSERT_NE(listening, 0);
    uitest::UiLinkTestClient client;
    ASSERT_TRUE(client.Connect(listening));
    sPilotCore->Shutdown();
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(sPilotCore->GetNetworkManager().GetPort(), 0);
}
