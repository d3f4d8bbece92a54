// The bridge's frame loop against the host's datarefs: requests written in the units of the
// simulator version, the own aircraft's state read back, the parameter bits.

#include "HostFixture.h"

#include "SimulatorData.h"
#include "XPlaneConnector.h"

namespace
{
// Drives one step of the bridge by hand: a test sets datarefs or files requests, calls Frame and
// compares both sides. The simulator data and the connector are singletons that outlive each test,
// so what a test leaves in them has to be cleared.
class FrameLoopTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // Called for its side effect: taking the requests empties them, and the result is not
        // needed.
        sSimulatorData->TakeRequests();
        sSimulatorData->TakeIdentRequest();
        sSimulatorData->SetIdentActive(false);
        sSimulatorData->SetState(SimulatorState());
        // The indicator holds its value until another is written, so a 3 from an earlier test
        // would still be there.
        connector->SetSelcalIndicator(0);
    }
    void TearDown() override
    {
        sSimulatorData->TakeRequests();
        sSimulatorData->TakeIdentRequest();
        HostTest::TearDown();
    }

    // The simulator at a version, and one frame of the bridge.
    void UseVersion(int version)
    {
        // Both steps belong together: the host has to be at the version before the bridge looks up
        // the datarefs for it.
        host.SetVersions(version);
        connector->FindDataRefs(version);
    }
    // One call both applies the pending requests and reads the datarefs back, so the returned
    // state already shows what was requested before it.
    SimulatorState Frame()
    {
        connector->UpdateSimulatorData();
        return sSimulatorData->GetState();
    }

    XPlaneConnector *connector = XPlaneConnector::GetInstance();
};

// Needs no host, as the code depends on the version number alone. The table holds the edges of the
// ranges, because the codes do not rise with the version: 7000 and 9000 both give 13, 8000 gives
// 12, and from 13000 on it is 11.
TEST(SimulatorCode, ByVersion)
{
    const std::pair<int, int> table[] = {{7000, 13}, {8000, 12}, {8500, 12}, {8999, 12}, {9000, 13},
                                         {9999, 13}, {10000, 14}, {10999, 14}, {11000, 16}, {11999, 16},
                                         {12000, 17}, {12999, 17}, {13000, 11}, {15000, 11}};
    for (const auto &[version, code] : table)
        EXPECT_EQ(XPlaneConnector::SimulatorCodeFor(version), code) << version;
}

TEST_F(FrameLoopTest, ComFrequenciesInTheUnitsOfTheVersion)
{
    // Here the radios take the frequency in kHz, so 122805 passes through unchanged both ways.
    UseVersion(12100);
    sSimulatorData->RequestComFrequency(1, 122805);
    sSimulatorData->RequestComFrequency(2, 118000);
    SimulatorState s = Frame();
    EXPECT_EQ(host.GetInt("sim/cockpit2/radios/actuators/com1_frequency_hz_833"), 122805);
    EXPECT_EQ(host.GetInt("sim/cockpit2/radios/actuators/com2_frequency_hz_833"), 118000);
    EXPECT_EQ(s.com1Active, 122805u);
    EXPECT_EQ(s.com1Standby, 121500u);
    EXPECT_TRUE(sSimulatorData->Has833Radios());

    UseVersion(10200);
    // The older dataref counts in steps of 10 kHz: 122805 is cut to 12280 and read back as 122800.
    sSimulatorData->RequestComFrequency(1, 122805);
    s = Frame();
    EXPECT_EQ(host.GetInt("sim/cockpit/radios/com1_freq_hz"), 12280) << "the 8.33 kHz digit is lost";
    EXPECT_EQ(s.com1Active, 122800u);
    EXPECT_EQ(s.com2Standby, 121500u);
    EXPECT_FALSE(sSimulatorData->Has833Radios());
    // Zero means no request is pending, so the frame has used it up.
    EXPECT_EQ(sSimulatorData->GetRequests().com1Frequency, 0u);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FrameLoopTest, VolumesOnlyWhereTheVersionHasThem)
{
    UseVersion(10500);
    // Zero is a real volume, so it cannot stand for "no request"; that is -1. Volumes are
    // requested in percent and written as a fraction, 64 as 0.64.
    sSimulatorData->RequestComVolume(1, 0);
    sSimulatorData->RequestComVolume(2, 64);
    SimulatorState s = Frame();
    EXPECT_FLOAT_EQ(host.GetFloat("sim/cockpit2/radios/actuators/audio_volume_com1"), 0.0f) << "0 % is applied";
    EXPECT_FLOAT_EQ(host.GetFloat("sim/cockpit2/radios/actuators/audio_volume_com2"), 0.64f);
    EXPECT_EQ(s.com1Volume, 0);
    EXPECT_EQ(s.com2Volume, 64);

    UseVersion(10400);
    // Back to the default volume of 50, so that an ignored request for 20 can be told from an
    // applied one.
    sSimulatorData->SetState(SimulatorState());
    sSimulatorData->RequestComVolume(1, 20);
    s = Frame();
    EXPECT_EQ(sSimulatorData->GetRequests().com1Volume, -1) << "cleared without a write";
    EXPECT_EQ(s.com1Volume, 50) << "kept";
    EXPECT_FALSE(host.HasDataRef("sim/cockpit2/radios/actuators/audio_volume_com1"));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FrameLoopTest, TransponderAudioAndSelcalRequests)
{
    UseVersion(12100);
    // The transponder starts in a mode that counts as on, so the refused request for mode 3 shows
    // as no change, while mode 1 below turns it off.
    host.SetInt("sim/cockpit/radios/transponder_mode", 2);
    sSimulatorData->RequestSquawk(7000);
    sSimulatorData->RequestTransponderMode(3);
    SimulatorState s = Frame();
    EXPECT_EQ(host.GetInt("sim/cockpit/radios/transponder_code"), 7000);
    EXPECT_EQ(host.GetInt("sim/cockpit/radios/transponder_mode"), 2) << "mode 3 is not written";
    EXPECT_EQ(s.squawk, 7000);
    EXPECT_TRUE(s.transponderOn);
    sSimulatorData->RequestTransponderMode(1);
    EXPECT_FALSE(Frame().transponderOn);

    // Both radios heard: dual receive; selecting COM2 keeps both heard.
    host.SetInt("sim/cockpit2/radios/actuators/audio_selection_com2", 1);
    EXPECT_TRUE(Frame().dualReceive);
    // Selecting a radio moves the audio panel, where COM2 is 7, and must not touch which radios
    // are heard.
    sSimulatorData->RequestAudioSelect(2);
    s = Frame();
    EXPECT_EQ(host.GetInt("sim/cockpit/switches/audio_panel_out"), 7);
    EXPECT_EQ(s.activeRadio, 2);
    EXPECT_TRUE(s.dualReceive);
    // Listening on the active radio only mutes COM1 now.
    sSimulatorData->RequestReceiveMode(2);
    s = Frame();
    EXPECT_EQ(host.GetInt("sim/cockpit2/radios/actuators/audio_selection_com1"), 0);
    EXPECT_EQ(host.GetInt("sim/cockpit2/radios/actuators/audio_selection_com2"), 1);
    EXPECT_FALSE(s.dualReceive);
    // Another audio source keeps the active radio as it was.
    host.SetInt("sim/cockpit/switches/audio_panel_out", 10);
    EXPECT_EQ(Frame().activeRadio, 2);

    sSimulatorData->RequestSelcal(3);
    Frame();
    EXPECT_EQ(connector->GetSelcalIndicator(), 3);
    Frame();
    EXPECT_EQ(connector->GetSelcalIndicator(), 3) << "until another value is written";

    // The simulator's own ident button asks for an ident unless one is showing.
    host.SetInt("sim/cockpit/radios/transponder_id", 1);
    Frame();
    // Taking the request also clears it; otherwise the check after the next frame would find this
    // one. The button dataref stays pressed throughout, so only the active ident keeps a second
    // request from being made.
    EXPECT_TRUE(sSimulatorData->TakeIdentRequest());
    sSimulatorData->SetIdentActive(true);
    Frame();
    EXPECT_FALSE(sSimulatorData->IsIdentRequested());
    sSimulatorData->SetIdentActive(false);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FrameLoopTest, PositionAndAttitudeRoundedAndConverted)
{
    UseVersion(12100);
    host.SetDouble("sim/flightmodel/position/latitude", 50.0379);
    host.SetDouble("sim/flightmodel/position/longitude", 8.5622);
    host.SetDouble("sim/flightmodel/position/elevation", 1000.0);
    host.SetDouble("sim/flightmodel2/position/pressure_altitude", 3400.0);
    // The error is stored with its sign turned, as -120, and the altitude adds the 120 feet to the
    // elevation converted from metres: 3280.8399 + 120 = 3400.8399.
    host.SetFloat("sim/weather/aircraft/altimeter_temperature_error", 120.0f);
    // Pitch and bank change sign on the way into the state, heading does not, and all three are
    // rounded to two decimals: 2.345 becomes -2.35, -10.005 becomes 10.01.
    host.SetFloat("sim/flightmodel/position/theta", 2.345f);
    host.SetFloat("sim/flightmodel/position/phi", -10.005f);
    host.SetFloat("sim/flightmodel/position/psi", 271.126f);
    // Metres per second here, knots in the state: 100 becomes about 194.38.
    host.SetFloat("sim/flightmodel/position/groundspeed", 100.0f);
    host.SetInt("sim/flightmodel/failures/onground_any", 0);
    host.SetInt("sim/cockpit/autopilot/autopilot_mode", 2);
    host.SetFloat("sim/time/framerate_period", 0.04f);
    SimulatorState s = Frame();
    EXPECT_DOUBLE_EQ(s.latitude, 50.0379);
    EXPECT_DOUBLE_EQ(s.longitude, 8.5622);
    EXPECT_DOUBLE_EQ(s.temperatureError, -120.0);
    EXPECT_DOUBLE_EQ(s.altitude, 1000.0 * 3.2808399 + 120.0);
    EXPECT_DOUBLE_EQ(s.pressureAltitude, 3400.0);
    EXPECT_DOUBLE_EQ(s.pitch, -2.35);
    EXPECT_DOUBLE_EQ(s.bank, 10.01);
    EXPECT_DOUBLE_EQ(s.heading, 271.13);
    EXPECT_DOUBLE_EQ(s.groundSpeed, 100.0 * 1.94384449);
    EXPECT_FALSE(s.onGround);
    EXPECT_TRUE(s.autopilotOn);
    // The dataref is a float, and 0.04f widened to double is not exactly 0.04, hence the
    // tolerance.
    EXPECT_NEAR(s.frameTime, 0.04, 1e-7);

    // Before X-Plane 12: pressure altitude from the indicated altitude and the altimeter setting.
    UseVersion(11550);
    // Clears the first half's results, so an old 3400 or -120 cannot pass for a value of this
    // version.
    sSimulatorData->SetState(SimulatorState());
    host.SetFloat("sim/flightmodel/misc/h_ind", 5000.0f);
    host.SetFloat("sim/cockpit/misc/barometer_setting", 30.12f);
    host.SetFloat("sim/time/framerate_period", 0.05f);
    s = Frame();
    // The setting is 0.20 inHg above the standard 29.92, at 1000 feet an inch: 5000 - 200 = 4800.
    EXPECT_NEAR(s.pressureAltitude, 5000.0 - 200.0, 0.01);
    EXPECT_DOUBLE_EQ(s.altitude, 1000.0 * 3.2808399);
    EXPECT_DOUBLE_EQ(s.temperatureError, 0.0);
    EXPECT_NEAR(s.frameTime, 0.05, 1e-7);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FrameLoopTest, ParameterBits)
{
    UseVersion(12100);
    host.SetInt("sim/aircraft/engine/acf_num_engines", 2);
    // Four engines are marked as running but the aircraft has two, so the other two must not reach
    // the bits. The third throttle value is left out as well: the mean is (0.5 + 1.0) / 2 = 0.75.
    host.SetInts("sim/flightmodel/engine/ENGN_running", {1, 1, 1, 1});
    host.SetFloats("sim/flightmodel/engine/ENGN_thro", {0.5f, 1.0f, 1.0f});
    host.SetInts("sim/flightmodel/engine/ENGN_propmode", {3, 1});
    host.SetInt("sim/cockpit/switches/gear_handle_status", 1);
    host.SetInt("sim/cockpit/electrical/landing_lights_on", 1);
    host.SetInt("sim/cockpit/electrical/nav_lights_on", 0);
    host.SetInt("sim/cockpit/electrical/strobe_lights_on", 1);
    host.SetInt("sim/cockpit/electrical/beacon_lights_on", 1);
    host.SetInt("sim/cockpit/electrical/taxi_light_on", 0);
    host.SetFloat("sim/flightmodel/controls/flaprat", 0.5f);
    host.SetFloat("sim/flightmodel/controls/sbrkrqst", -0.5f);
    const uint32_t bits = Frame().parameterBits;
    // Bits 0, 1, 3 and 4 are set; the two left clear belong to the nav and taxi lights, which are
    // off.
    EXPECT_EQ(bits & 0x3F, 0b011011u) << "gear, landing, strobe, beacon";
    EXPECT_EQ((bits >> 6) & 0xF, 0b0011u) << "engines 1 and 2 of two";
    // Scaled values are cut, not rounded: flaps 3.5 give 3, and the throttle's 5.25 gives 5.
    EXPECT_EQ((bits >> 10) & 7, 3u) << "flaps 0.5 x 7";
    // Armed is a negative ratio, here -0.5; it has to end as 0 and not spill into the neighbouring
    // bits.
    EXPECT_EQ((bits >> 13) & 7, 0u) << "speed brake armed";
    EXPECT_EQ((bits >> 16) & 7, 5u) << "mean throttle 0.75 x 7";
    EXPECT_EQ((bits >> 19) & 1, 1u) << "engine 1 in reverse";

    host.SetFloat("sim/flightmodel/controls/sbrkrqst", 1.0f);
    EXPECT_EQ((Frame().parameterBits >> 13) & 7, 7u);
    // The running, throttle and reverse datarefs keep their values, so the engine count alone has
    // to clear these bits, and a mean over no engines has to come out as 0.
    host.SetInt("sim/aircraft/engine/acf_num_engines", 0);
    EXPECT_EQ(Frame().parameterBits & (0xFu << 6 | 7u << 16 | 1u << 19), 0u) << "no engines, no engine bits";
    EXPECT_TRUE(host.Errors().empty());
}
} // namespace
