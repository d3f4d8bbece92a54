// The UI link's datums: radios, transponder, voice, devices, effects and labels, what they save in
// the configuration file, and the push-to-talk key capture answered only to the one who asked.

#include "CoreFixture.h"

#include <functional>

using namespace coretest;

namespace
{
// A value as the configuration file holds it after the plugin saved it.
std::string Saved(const std::string &path, const char *section, const char *key)
{
    ConfigFile config;
    config.SetPath(path, false);
    return config.GetString(section, key, "<missing>");
}
} // namespace

TEST_F(CoreTest, RadioAndTransponderDatums)
{
    auto client = Accepted();
    const struct
    {
        const char *name;
        uint16_t id;
        std::string value;
        Lines voiceCalls;
        std::function<void(const SimulatorRequests &)> check;
    } cases[] = {
        {"COM2 active", 0x0202, "2", {"tx 1", "rx 1 1", "rx 0 0"},
         [](const SimulatorRequests &r) { EXPECT_EQ(r.audioSelect, 2); }},
        {"COM1 active", 0x0202, "1", {"tx 0", "rx 0 1", "rx 1 0"},
         [](const SimulatorRequests &r) { EXPECT_EQ(r.audioSelect, 1); }},
        {"no such radio", 0x0202, "3", {}, [](const SimulatorRequests &r) { EXPECT_FALSE(r.Any()); }},
        // Voice keeps the setting from before the request until the simulator reports the new one.
        {"both radios receive", 0x0203, "1", {"rx 1 0"},
         [](const SimulatorRequests &r) { EXPECT_EQ(r.receiveMode, 1); }},
        {"active radio only", 0x0203, "0", {"rx 1 0"}, [](const SimulatorRequests &r) { EXPECT_EQ(r.receiveMode, 2); }},
        {"squawk", 0x0100, "7700", {}, [](const SimulatorRequests &r) { EXPECT_EQ(r.squawk, 7700); }},
        {"COM2 volume", 0xDDE6, "2|80", {"volume 1 80"},
         [](const SimulatorRequests &r) {
             EXPECT_EQ(r.com2Volume, 80);
             EXPECT_EQ(r.com1Volume, -1);
         }},
        {"COM1 volume", 0xDDE6, "1|0", {"volume 0 0"}, [](const SimulatorRequests &r) { EXPECT_EQ(r.com1Volume, 0); }},
        {"use of voice", 0xDDDE, "2", {"useVoice 2"}, [](const SimulatorRequests &r) { EXPECT_FALSE(r.Any()); }},
    };
    for (const auto &c : cases)
    {
        voice->Clear();
        ASSERT_TRUE(client->Send(uitest::Datum(c.id, c.value)));
        EXPECT_EQ(UpToPong(*client), Lines{}) << c.name;
        EXPECT_EQ(voice->Calls(), c.voiceCalls) << c.name;
        c.check(sSimulatorData->TakeRequests());
    }
    EXPECT_EQ(Saved(configPath, "Audio", "VolumeCOM2"), "80");
    EXPECT_EQ(Saved(configPath, "Audio", "VolumeCOM1"), "0");
}

TEST_F(CoreTest, LabelsEffectsAndDevicesAreSavedAndEchoed)
{
    auto client = Accepted();
    auto other = Accepted();

    ASSERT_TRUE(client->Send(uitest::Datum(0xDDE0, "0")));
    UpToPong(*client);
    EXPECT_FALSE(sSimulatorData->GetAircraftLabels());
    EXPECT_EQ(Saved(configPath, "General", "AircraftLabel"), "0");

    // Effects off: voice, the file, and every application hears of it.
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDEA, "0")));
    EXPECT_EQ(UpToPong(*client), Lines{"DATUM 0xDDEA 0"});
    EXPECT_EQ(other->Read(1), Lines{"DATUM 0xDDEA 0"});
    EXPECT_EQ(Saved(configPath, "Audio", "Effects"), "0");

    // A device change ends the local test, for every application.
    ASSERT_TRUE(client->Send(uitest::LocalTest(true)));
    EXPECT_EQ(UpToPong(*client), Lines{"LOCAL_TEST 1"});
    EXPECT_EQ(other->Read(1), Lines{"LOCAL_TEST 1"});
    voice->Clear();
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDE7, "mic1")));
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDE8, "spk1")));
    EXPECT_EQ(UpToPong(*client), (Lines{"LOCAL_TEST 0", "LOCAL_TEST 0"}));
    EXPECT_EQ(other->Read(2), (Lines{"LOCAL_TEST 0", "LOCAL_TEST 0"}));
    EXPECT_EQ(voice->Calls(), (Lines{"localTest 0", "input mic1", "localTest 0", "output spk1"}));
    EXPECT_EQ(Saved(configPath, "Audio", "Input"), "mic1");
    EXPECT_EQ(Saved(configPath, "Audio", "Output"), "spk1");
}

TEST_F(CoreTest, AircraftCodeChangeGoesToTheSessionAndTheServer)
{
    auto client = Accepted();
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDE4, "B738DLH")));
    UpToPong(*client);
    EXPECT_EQ(session->GetMTLCode(), "B738DLH");

    std::unique_ptr<FakeFsdServer> server;
    ConnectSession(server, *client);
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDE4, "A321DLH")));
    UpToPong(*client);
    EXPECT_TRUE(server->waitFor("-PDDLH123:SERVER:A321DLH"));
    ASSERT_TRUE(client->Send(uitest::Datum(0xDDE4, "A3:21")));
    EXPECT_EQ(UpToPong(*client), Lines{"ERROR The text cannot be sent: it holds a character the network does not carry "
                                       "(\":\" or a line break).|#!"});
    EXPECT_EQ(session->GetMTLCode(), "A321DLH");
}

TEST_F(CoreTest, PushToTalkKeyCaptureAnswersOnlyTheRequester)
{
    auto requester = Accepted();
    auto other = Accepted();
    voice->QueueKey("65", 3);
    ASSERT_TRUE(requester->Send(uitest::Datum(0xDDE9, "")));
    EXPECT_EQ(requester->ReadUntil("DATUM 0xDDE9").value_or(""), "DATUM 0xDDE9 65");
    EXPECT_TRUE(voice->WaitForCall("ptt 65"));
    EXPECT_EQ(Saved(configPath, "Audio", "PTT"), "65");
    EXPECT_EQ(UpToPong(*other), Lines{});

    // No key within the time: an empty answer, key and file unchanged.
    voice->Clear();
    ASSERT_TRUE(requester->Send(uitest::Datum(0xDDE9, "again")));
    EXPECT_EQ(requester->ReadUntil("DATUM 0xDDE9", nullptr, 20s).value_or(""), "DATUM 0xDDE9 ");
    EXPECT_TRUE(voice->Calls().empty());
    EXPECT_EQ(Saved(configPath, "Audio", "PTT"), "65");
    EXPECT_EQ(UpToPong(*other), Lines{});
}

TEST_F(CoreTest, KeyCaptureOfAConnectionThatClosedIsDropped)
{
    auto requester = Accepted();
    voice->QueueKey("50", 20);
    ASSERT_TRUE(requester->Send(uitest::Datum(0xDDE9, "")));
    for (int i = 0; i < 1000 && voice->KeyCalls() == 0; ++i)
        std::this_thread::sleep_for(1ms);
    requester->Close();
    WaitForConnections(0);
    // The capture still takes the key; nothing is sent anywhere, nothing is touched after release.
    EXPECT_TRUE(voice->WaitForCall("ptt 50"));
}
