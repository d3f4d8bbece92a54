// The pilot core's UI data thread on the test clock: one tick per 100 ms step. Changes of the own
// aircraft's record go out on the next tick; the periodic refreshes and both warnings come on their
// ticks.

#include "CoreFixture.h"

#include <algorithm>

using namespace coretest;

namespace
{
// Reads every frame that arrives until the line is quiet.
Lines Drain(uitest::UiLinkTestClient &client)
{
    Lines frames;
    while (std::optional<uitest::Frame> frame = client.ReadFrame(150ms))
        frames.push_back(uitest::Describe(*frame));
    return frames;
}

size_t CountOf(const Lines &frames, const std::string &text)
{
    return static_cast<size_t>(std::count(frames.begin(), frames.end(), text));
}

// The own aircraft without a pressure altitude, so that its position is broadcast only on change.
SimulatorState Quiet()
{
    SimulatorState state = Aircraft();
    state.pressureAltitude = 0;
    return state;
}
} // namespace

class UiDataTest : public CoreTest
{
protected:
    void SetUp() override
    {
        sSimulatorData->SetState(Quiet());
        CoreTest::SetUp();
        sSimulatorData->SetState(Quiet());
        client = Accepted();
        Step(); // tick 2: the changes against the fresh record are out of the way
        Drain(*client);
        voice->Clear();
    }

    void Step(std::chrono::milliseconds total = 100ms) { ASSERT_TRUE(clock->AdvanceInSteps(total, 100ms, 1)); }

    std::unique_ptr<uitest::UiLinkTestClient> client;
};

TEST_F(UiDataTest, ChangesGoOutOnTheNextTick)
{
    Step();
    EXPECT_EQ(Drain(*client), Lines{});

    ASSERT_TRUE(sATCList->onAtcPosition("EDDF_TWR", 118050, 4, 5, 100, 50.05, 8.57));
    SimulatorState state = Quiet();
    state.squawk = 2000;
    state.transponderOn = false;
    state.com1Active = 118050;
    state.com2Volume = 75;
    state.dualReceive = true;
    state.latitude = 50.12344449;
    sSimulatorData->SetState(state);
    sSimulatorData->SetAircraftLabels(false);
    Step();
    EXPECT_EQ(Drain(*client), (Lines{
                                  "DATUM 0x0301 50.123400|8.570600|1500.250000|-2.500000|10.000000|359.900000|1|"
                                  "0.000000",
                                  "DATUM 0x0100 2000",
                                  "DATUM 0x0101 0",
                                  "DATUM 0x0200 1|118050|EDDF_TWR",
                                  "DATUM 0xDDE6 2|75",
                                  "DATUM 0x0203 1",
                                  "DATUM 0xDDE0 0",
                              }));
    // COM2's volume changed while COM1 is active: voice and the file keep theirs.
    EXPECT_EQ(voice->Calls(), (Lines{"ts2 0  ", "frequency 0 118050", "rx 1 1"}));
    ConfigFile saved;
    saved.SetPath(configPath, false);
    EXPECT_EQ(saved.GetInt("Audio", "VolumeCOM2", 0), 70);

    // The active radio's volume goes to voice and the file.
    voice->Clear();
    state.com1Volume = 35;
    state.activeRadio = 2;
    sSimulatorData->SetState(state);
    Step();
    // Tick 5 also reports who is heard on each radio.
    EXPECT_EQ(Drain(*client), (Lines{"DATUM 0xDDE6 1|35", "DATUM 0x0202 2", "DATUM 0xDDEB 1", "DATUM 0xDDEB 2"}));
    EXPECT_EQ(voice->Calls(), (Lines{"tx 1", "rx 1 1", "rx 0 1", "ts2 0  "}));
    state.com2Volume = 60;
    sSimulatorData->SetState(state);
    Step();
    EXPECT_EQ(Drain(*client), (Lines{"DATUM 0xDDE6 2|60"}));
    saved.SetPath(configPath, false);
    EXPECT_EQ(saved.GetInt("Audio", "VolumeCOM2", 0), 60);
}

TEST_F(UiDataTest, PositionWithAPressureAltitudeGoesOutEveryTick)
{
    SimulatorState state = Quiet();
    state.pressureAltitude = 1234.56789;
    sSimulatorData->SetState(state);
    Step(300ms);
    const Lines frames = Drain(*client);
    EXPECT_EQ(CountOf(frames,
                      "DATUM 0x0301 50.033300|8.570600|1500.250000|-2.500000|10.000000|359.900000|1|1234.567900"),
              3u);
}

TEST_F(UiDataTest, IdentIsShownForFiveSeconds)
{
    ASSERT_TRUE(client->Send(uitest::TransponderIdent()));
    UpToPong(*client);
    Step();
    EXPECT_EQ(Drain(*client), Lines{"DATUM 0x0102 "});
    EXPECT_TRUE(sSimulatorData->IsIdentActive());
    EXPECT_FALSE(sSimulatorData->IsIdentRequested());
    Step(4900ms);
    EXPECT_TRUE(sSimulatorData->IsIdentActive());
    Step();
    EXPECT_FALSE(sSimulatorData->IsIdentActive());

    // A second ident while one is shown: the first one's five seconds still end it.
    sSimulatorData->RequestIdent();
    Step();
    Step(2000ms);
    sSimulatorData->RequestIdent();
    Step();
    EXPECT_TRUE(sSimulatorData->IsIdentActive());
    Step(2900ms);
    EXPECT_FALSE(sSimulatorData->IsIdentActive());
}

TEST_F(UiDataTest, VoiceStatusAndStationsHeard)
{
    voice->connected = true;
    Step();
    EXPECT_EQ(Drain(*client), Lines{"DATUM 0xDDE5 1|0|0|0"});
    voice->SetState({true, false}, {{1, {"EDDF_TWR", "DLH9"}}, {2, {}}});
    // Tick 5 reports who is heard.
    Step(200ms);
    EXPECT_EQ(Drain(*client), (Lines{"DATUM 0xDDE5 1|0|1|0", "DATUM 0xDDEB 1|EDDF_TWR|DLH9", "DATUM 0xDDEB 2"}));
    Step(400ms);
    EXPECT_EQ(Drain(*client), Lines{});
    Step();
    EXPECT_EQ(Drain(*client), (Lines{"DATUM 0xDDEB 1|EDDF_TWR|DLH9", "DATUM 0xDDEB 2"}));
}

TEST_F(UiDataTest, StationsVoicePositionAndDevicesOnTheirTicks)
{
    // A visible station with a voice channel on the active frequency.
    ASSERT_TRUE(sATCList->onAtcPosition("EDDF_TWR", 119900, 4, 5, 100, 50.05, 8.57));
    sATCList->onAtcVoiceInfo("EDDF_TWR", "ts.example.org/EDDF_TWR");
    // Ticks 3 to 99: nothing of it.
    Step(9700ms);
    Lines frames = Drain(*client);
    EXPECT_EQ(CountOf(frames, "ATC_LIST 2"), 0u);
    // Tick 100: the list, the voice channel and the voice position.
    Step();
    frames = Drain(*client);
    EXPECT_EQ(CountOf(frames, "ATC_LIST 2"), 1u);
    EXPECT_EQ(voice->Calls(), (Lines{"ts2 0 ts.example.org EDDF_TWR", "position"}));
    // Unchanged at tick 200: no list.
    Step(10000ms);
    EXPECT_EQ(CountOf(Drain(*client), "ATC_LIST 2"), 0u);
    // Tick 501: the devices and the local test again.
    Step(30100ms);
    frames = Drain(*client);
    EXPECT_EQ(CountOf(frames, "DEVICES 2"), 1u);
    EXPECT_EQ(CountOf(frames, "LOCAL_TEST 0"), 1u);
}

TEST_F(UiDataTest, DevicesGoOutSoonAfterTheWatchReportsAChangeAtMostOnceASecond)
{
    // A while after the start's sending, a headset is plugged in: the lists go out on the next tick.
    Step(3000ms);
    EXPECT_EQ(CountOf(Drain(*client), "DEVICES 2"), 0u);
    ++voice->changes;
    Step();
    EXPECT_EQ(CountOf(Drain(*client), "DEVICES 2"), 1u);
    // Unplugged again at once: a second after the last sending, within 2 s of the change.
    ++voice->changes;
    Step(800ms);
    EXPECT_EQ(CountOf(Drain(*client), "DEVICES 2"), 0u);
    Step(300ms);
    EXPECT_EQ(CountOf(Drain(*client), "DEVICES 2"), 1u);
    // A change on every tick for 3 s: once a second, and the last change within a second after.
    for (int tick = 0; tick < 30; ++tick)
    {
        ++voice->changes;
        Step();
    }
    EXPECT_EQ(CountOf(Drain(*client), "DEVICES 2"), 3u);
    Step(1000ms);
    EXPECT_EQ(CountOf(Drain(*client), "DEVICES 2"), 1u);
    // No change: nothing until the periodic sending.
    Step(5000ms);
    EXPECT_EQ(CountOf(Drain(*client), "DEVICES 2"), 0u);
}

TEST_F(UiDataTest, HeldPushToTalkIsWarnedAboutAfterThirtySecondsThenEverySecond)
{
    voice->transmitting = true;
    Step(35000ms);
    const Lines frames = Drain(*client);
    EXPECT_EQ(CountOf(frames, "DATUM 0xDDE5 0|1|0|0"), 1u);
    EXPECT_EQ(CountOf(frames, "FREQ Warning: you have been transmitting over voice for more than 30 seconds - "
                              "Please release your PTT button|XELT_SERVER"),
              5u);
}

TEST_F(UiDataTest, SlowFramesAreWarnedAboutAtMostEveryThirtySecondsWhileConnected)
{
    SimulatorState state = Quiet();
    state.frameTime = 0.06;
    sSimulatorData->SetState(state);
    // Not connected: no warning, no count.
    Step(40000ms);
    const std::string warning =
        "FREQ Warning: your frame time is above 0.05 (0.06) - Please make sure your framerate is above "
        "20FPS|XELT_SERVER";
    EXPECT_EQ(CountOf(Drain(*client), warning), 0u);
    EXPECT_EQ(sSimulatorData->GetSlowFrameCount(), 0);

    std::unique_ptr<FakeFsdServer> server;
    ConnectSession(server, *client);
    Drain(*client);
    // The third slow check in a row warns; then not again for 30 s.
    Step(2000ms);
    EXPECT_EQ(CountOf(Drain(*client), warning), 0u);
    Step(1000ms);
    EXPECT_EQ(CountOf(Drain(*client), warning), 1u);
    Step(29000ms);
    EXPECT_EQ(CountOf(Drain(*client), warning), 0u);
    Step(1000ms);
    EXPECT_EQ(CountOf(Drain(*client), warning), 1u);
    // Frames fast again: the count starts over.
    state.frameTime = 0.02;
    sSimulatorData->SetState(state);
    Step(1000ms);
    EXPECT_EQ(sSimulatorData->GetSlowFrameCount(), 0);
}
