// The bridge's frame loop: the own aircraft's state in and out of the simulator, every frame.

#include "XPlaneConnector.h"

#include "CallbackGuard.h"
#include "Log.h"
#include "MultiPlayerManager.h"
#include "PilotCore.h"
#include "SimulatorData.h"
#include "UIClientConnection.h"
#include "VoiceControl.h"
#include "XELTConnection.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace
{
// Exchanges the own aircraft's state with X-Plane through datarefs and runs the plugin's queued
// work on each frame. FindDataRefs must come first: it stores the simulator version and the
// handles, and the later reads and writes branch on that same version. Update then runs the
// timers, UpdateSimulatorData, a time-limited batch of jobs and the traffic model's events, in
// that order. Pending requests from sSimulatorData are written to the simulator before its state
// is read back and published there, so jobs of the same frame already see the new state. The
// replay rule works on each exchange and ends a running session.
constexpr double kFeetPerMetre = 3.2808399;
constexpr double kKnotsPerMetrePerSecond = 1.94384449;
constexpr int kEngineSlots = 8;

// Versions from which the simulator has a dataref.
constexpr int k833Radios = 10300;
constexpr int kRadioVolumes = 10500;
constexpr int kNewFrameRate = 11300;
constexpr int kAtisSwitch = 11300;
constexpr int kXPlane12 = 12000;

// The value times 100, rounded half away from zero in single precision: hundredths.
double Hundredths(float value)
{
    // The added constant is the largest float below one half. With a plain 0.5, a scaled
    // 0.49999997 would sum to 1.0 and come out as 1. A value of -0.126 scales to -12.6, becomes
    // about -13.1 and truncates to -13.
    float scaled = value * 100.0f;
    scaled += std::copysign(0.49999997f, scaled);
    return static_cast<double>(std::trunc(scaled));
}

// A ratio of 0 to 1 in eighths: truncated ratio × 7, limited to 0..7 (a value that is not a
// number counts as 0).
uint32_t Sevenths(float ratio)
{
    if (!(ratio > 0.0f))
        return 0;
    // Limited before the cast, so the result always fits the three bits it gets in the parameter
    // word. A ratio of 0.5 gives 3.5 and so 3; 7 needs a ratio of about 1.
    return static_cast<uint32_t>(std::min(ratio * 7.0f, 7.0f));
}

// Turns a volume fraction into whole percent, 0.756 into 76, and caps it at what a byte holds. A
// value that is not finite has no usable rounding, so the previous percent stays.
uint8_t Percent(float fraction, uint8_t previous)
{
    if (!std::isfinite(fraction))
        return previous;
    return static_cast<uint8_t>(std::clamp(std::lround(fraction * 100.0f), 0L, 255L));
}

void SetIf(XPLMDataRef ref, int value)
{
    if (ref != nullptr)
        XPLMSetDatai(ref, value);
}
} // namespace

void XPlaneConnector::FindDataRefs(int v)
{
    m_version = v;
    SimDataRefs &r = m_refs;
    // Start from a fresh set, so that no handle of an earlier call survives in a field that this
    // version's branches skip.
    r = SimDataRefs();
    r.latitude = XPLMFindDataRef("sim/flightmodel/position/latitude");
    r.longitude = XPLMFindDataRef("sim/flightmodel/position/longitude");
    r.elevation = XPLMFindDataRef("sim/flightmodel/position/elevation");
    r.onGround = XPLMFindDataRef("sim/flightmodel/failures/onground_any");
    r.barometer = XPLMFindDataRef("sim/cockpit/misc/barometer_setting");
    r.indicatedAltitude = XPLMFindDataRef("sim/flightmodel/misc/h_ind");
    if (v >= kXPlane12)
    {
        r.pressureAltitude = XPLMFindDataRef("sim/flightmodel2/position/pressure_altitude");
        r.temperatureError = XPLMFindDataRef("sim/weather/aircraft/altimeter_temperature_error");
    }
    r.pitch = XPLMFindDataRef("sim/flightmodel/position/theta");
    r.bank = XPLMFindDataRef("sim/flightmodel/position/phi");
    r.heading = XPLMFindDataRef("sim/flightmodel/position/psi");
    r.groundSpeed = XPLMFindDataRef("sim/flightmodel/position/groundspeed");
    // The two sets differ in unit: the 833 datarefs count in kHz, the older ones in steps of 10
    // kHz. UpdateSimulatorData scales by the same version test, so both must change together.
    if (v >= k833Radios)
    {
        r.com1 = XPLMFindDataRef("sim/cockpit2/radios/actuators/com1_frequency_hz_833");
        r.com1Standby = XPLMFindDataRef("sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833");
        r.com2 = XPLMFindDataRef("sim/cockpit2/radios/actuators/com2_frequency_hz_833");
        r.com2Standby = XPLMFindDataRef("sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833");
    }
    else
    {
        r.com1 = XPLMFindDataRef("sim/cockpit/radios/com1_freq_hz");
        r.com1Standby = XPLMFindDataRef("sim/cockpit/radios/com1_stdby_freq_hz");
        r.com2 = XPLMFindDataRef("sim/cockpit/radios/com2_freq_hz");
        r.com2Standby = XPLMFindDataRef("sim/cockpit/radios/com2_stdby_freq_hz");
    }
    sSimulatorData->SetHas833Radios(v >= k833Radios);
    r.audioPanelOut = XPLMFindDataRef("sim/cockpit/switches/audio_panel_out");
    r.audioSelectionCom1 = XPLMFindDataRef("sim/cockpit2/radios/actuators/audio_selection_com1");
    r.audioSelectionCom2 = XPLMFindDataRef("sim/cockpit2/radios/actuators/audio_selection_com2");
    r.com1Power = XPLMFindDataRef("sim/cockpit2/radios/actuators/com1_power");
    r.com2Power = XPLMFindDataRef("sim/cockpit2/radios/actuators/com2_power");
    if (v >= kRadioVolumes)
    {
        r.com1Volume = XPLMFindDataRef("sim/cockpit2/radios/actuators/audio_volume_com1");
        r.com2Volume = XPLMFindDataRef("sim/cockpit2/radios/actuators/audio_volume_com2");
    }
    r.transponderCode = XPLMFindDataRef("sim/cockpit/radios/transponder_code");
    r.transponderMode = XPLMFindDataRef("sim/cockpit/radios/transponder_mode");
    r.transponderIdent = XPLMFindDataRef("sim/cockpit/radios/transponder_id");
    r.autopilotMode = XPLMFindDataRef("sim/cockpit/autopilot/autopilot_mode");
    r.gearHandle = XPLMFindDataRef("sim/cockpit/switches/gear_handle_status");
    r.beacon = XPLMFindDataRef("sim/cockpit/electrical/beacon_lights_on");
    r.landingLights = XPLMFindDataRef("sim/cockpit/electrical/landing_lights_on");
    r.navLights = XPLMFindDataRef("sim/cockpit/electrical/nav_lights_on");
    r.strobeLights = XPLMFindDataRef("sim/cockpit/electrical/strobe_lights_on");
    r.taxiLight = XPLMFindDataRef("sim/cockpit/electrical/taxi_light_on");
    r.propMode = XPLMFindDataRef("sim/flightmodel/engine/ENGN_propmode");
    r.throttle = XPLMFindDataRef("sim/flightmodel/engine/ENGN_thro");
    r.engineRunning = XPLMFindDataRef("sim/flightmodel/engine/ENGN_running");
    r.engineCount = XPLMFindDataRef("sim/aircraft/engine/acf_num_engines");
    r.flapRatio = XPLMFindDataRef("sim/flightmodel/controls/flaprat");
    r.speedBrake = XPLMFindDataRef("sim/flightmodel/controls/sbrkrqst");
    r.framePeriod = XPLMFindDataRef(v >= kNewFrameRate ? "sim/time/framerate_period"
                                                       : "sim/operation/misc/frame_rate_period");
    if (v >= kAtisSwitch)
        r.atisEnabled = XPLMFindDataRef("sim/atc/atis_enabled");
    r.replayMode = XPLMFindDataRef("sim/operation/prefs/replay_mode");
}

void XPlaneConnector::Update()
{
    // Copied under the lock and used outside it: the channel stays alive for this frame even if
    // m_jobs is replaced meanwhile, and no job runs with the mutex held.
    std::shared_ptr<Channel<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        jobs = m_jobs;
    }
    // A closed channel that still holds jobs is worked off over the next frames; only a closed and
    // empty one stops the whole frame, timers and traffic events included.
    if (!jobs || jobs->IsClosedAndEmpty())
        return;

    if (m_timers)
        m_timers->Update();
    UpdateSimulatorData();

    // Jobs in order, for at most the frame's time for them; what is left waits for the next frame.
    const auto clock = [this] { return m_timers ? m_timers->Now() : std::chrono::steady_clock::now(); };
    const auto started = clock();
    const auto now = std::chrono::steady_clock::now();
    size_t ran = 0;
    // The first job is tried whatever the clock says, so the queue moves on in every frame. The
    // time is checked only between jobs, so one long job can overrun the limit.
    while (ran == 0 || clock() - started < JobTimePerFrame)
    {
        std::optional<Job> job = jobs->Read(now);
        if (!job)
            break;
        GuardCallback("a job of the frame loop", [&job] { (*job)(); });
        ++ran;
    }
    m_lastFrameJobs.store(ran);

    // The traffic model's aircraft events, within the frame's bound.
    m_traffic.RunQueued();
}

void XPlaneConnector::UpdateSimulatorData()
{
    const SimDataRefs &r = m_refs;
    const int v = m_version;
    // The state before this frame's requests. It decides the dual receive handling below and is
    // the base of the new state, so fields not read in this frame keep their values.
    const SimulatorState previous = sSimulatorData->GetState();

    // 1. Requests out, each only when set (taking them clears them).
    const SimulatorRequests requests = sSimulatorData->TakeRequests();
    if (requests.squawk != 0)
        SetIf(r.transponderCode, requests.squawk);
    if (requests.transponderMode == 1 || requests.transponderMode == 2)
        SetIf(r.transponderMode, requests.transponderMode);
    const auto writeFrequency = [v](XPLMDataRef ref, uint32_t kHz) {
        // A request for 118025 kHz is written as it is to an 833 radio, but as 11802 to an older
        // one, which then reads back as 118020.
        SetIf(ref, static_cast<int>(v >= k833Radios ? kHz : kHz / 10));
    };
    const auto writeVolume = [v](XPLMDataRef ref, int8_t percent) {
        if (v >= kRadioVolumes && ref != nullptr)
            XPLMSetDataf(ref, static_cast<float>(percent) / 100.0f);
    };
    if (requests.com1Frequency != 0)
        writeFrequency(r.com1, requests.com1Frequency);
    // Zero percent is a real request here, so a negative number means none, unlike the
    // frequencies, where zero does.
    if (requests.com1Volume >= 0)
        writeVolume(r.com1Volume, requests.com1Volume);
    if (requests.com2Frequency != 0)
        writeFrequency(r.com2, requests.com2Frequency);
    if (requests.com2Volume >= 0)
        writeVolume(r.com2Volume, requests.com2Volume);
    if (requests.audioSelect != 0)
    {
        if (requests.audioSelect == 1)
            SetIf(r.audioPanelOut, 6);
        else if (requests.audioSelect == 2)
            SetIf(r.audioPanelOut, 7);
        // Written after the panel, so that dual receive which was on before the change of radio is
        // still on after it.
        if (previous.dualReceive)
        {
            SetIf(r.audioSelectionCom1, 1);
            SetIf(r.audioSelectionCom2, 1);
        }
    }
    if (requests.receiveMode == 1)
    {
        SetIf(r.audioSelectionCom1, 1);
        SetIf(r.audioSelectionCom2, 1);
    }
    else if (requests.receiveMode == 2)
    {
        // Single receive switches off the radio that is not active: COM1 when the second is
        // active, otherwise COM2.
        SetIf(previous.activeRadio == 2 ? r.audioSelectionCom1 : r.audioSelectionCom2, 0);
    }
    if (requests.selcal != 0)
        SetSelcalIndicator(requests.selcal);

    // 2. The simulator's state in.
    SimulatorState s = previous;
    s.latitude = XPLMGetDatad(r.latitude);
    s.longitude = XPLMGetDatad(r.longitude);
    s.altitude = XPLMGetDatad(r.elevation) * kFeetPerMetre;
    s.onGround = XPLMGetDatai(r.onGround) == 1;
    if (v >= kXPlane12)
    {
        s.pressureAltitude = XPLMGetDatad(r.pressureAltitude);
        // The sign is turned, and subtracting the error then adds the dataref's value. With a
        // dataref of 150 and a true altitude of 10000 feet, the error is -150 and the altitude
        // 10150. CorrectedAltitude adds the error to nearby traffic, so an aircraft reported at
        // 10150 is drawn at 10000, level with the own one.
        s.temperatureError = -static_cast<double>(XPLMGetDataf(r.temperatureError));
        s.altitude -= s.temperatureError;
    }
    else
    {
        // Takes the barometer setting out again at 1000 feet per inch of mercury: 5000 feet
        // indicated at 30.12 gives 4800.
        s.pressureAltitude = static_cast<double>(XPLMGetDataf(r.indicatedAltitude)) -
                             (static_cast<double>(XPLMGetDataf(r.barometer)) - 29.92) * 1000.0;
    }
    // Pitch and bank are kept with the opposite sign to the simulator's, so 2.5 degrees is stored
    // as -2.5. UpdatePosition negates them again when it draws.
    s.pitch = Hundredths(XPLMGetDataf(r.pitch)) / -100.0;
    s.bank = Hundredths(XPLMGetDataf(r.bank)) / -100.0;
    s.heading = Hundredths(XPLMGetDataf(r.heading)) / 100.0;
    s.groundSpeed = Hundredths(XPLMGetDataf(r.groundSpeed)) / 100.0 * kKnotsPerMetrePerSecond;

    const uint32_t frequencyScale = v >= k833Radios ? 1 : 10;
    s.com1Active = static_cast<uint32_t>(XPLMGetDatai(r.com1)) * frequencyScale;
    s.com1Standby = static_cast<uint32_t>(XPLMGetDatai(r.com1Standby)) * frequencyScale;
    s.com2Active = static_cast<uint32_t>(XPLMGetDatai(r.com2)) * frequencyScale;
    s.com2Standby = static_cast<uint32_t>(XPLMGetDatai(r.com2Standby)) * frequencyScale;
    if (v >= kRadioVolumes)
    {
        s.com1Volume = Percent(XPLMGetDataf(r.com1Volume), s.com1Volume);
        s.com2Volume = Percent(XPLMGetDataf(r.com2Volume), s.com2Volume);
    }
    s.autopilotOn = XPLMGetDatai(r.autopilotMode) == 2;
    // Any panel position other than these two leaves the active radio as it was.
    const int panel = XPLMGetDatai(r.audioPanelOut);
    if (panel == 6)
        s.activeRadio = 1;
    else if (panel == 7)
        s.activeRadio = 2;
    s.dualReceive = XPLMGetDatai(r.audioSelectionCom1) == 1 && XPLMGetDatai(r.audioSelectionCom2) == 1 &&
                    XPLMGetDatai(r.com1Power) == 1 && XPLMGetDatai(r.com2Power) == 1;
    s.squawk = static_cast<uint16_t>(XPLMGetDatai(r.transponderCode));
    s.transponderOn = XPLMGetDatai(r.transponderMode) >= 2;
    // The simulator's ident can stay on over several frames; asking only while none is active
    // keeps one press from being requested again in each of them.
    if (XPLMGetDatai(r.transponderIdent) == 1 && !sSimulatorData->IsIdentActive())
        sSimulatorData->RequestIdent();

    // The word is built from zero each frame: lights and gear in bits 0 to 5, engines 6 to 9,
    // flaps 10 to 12, speed brake 13 to 15, thrust 16 to 18, and bit 19 from the propeller mode.
    // TakeWord depends on this layout, as it tests bit 12 for full slats.
    uint32_t bits = 0;
    if (XPLMGetDatai(r.gearHandle) & 1)
        bits |= 1u << 0;
    if (XPLMGetDatai(r.landingLights) != 0)
        bits |= 1u << 1;
    if (XPLMGetDatai(r.navLights) != 0)
        bits |= 1u << 2;
    if (XPLMGetDatai(r.strobeLights) != 0)
        bits |= 1u << 3;
    if (XPLMGetDatai(r.beacon) != 0)
        bits |= 1u << 4;
    if (XPLMGetDatai(r.taxiLight) != 0)
        bits |= 1u << 5;
    // Capped at the array size, so the loops stay inside the arrays. With no engines the block is
    // skipped, which also avoids a division by zero.
    const int engines = std::min(XPLMGetDatai(r.engineCount), kEngineSlots);
    if (engines > 0)
    {
        int running[kEngineSlots] = {};
        int propMode[kEngineSlots] = {};
        float throttle[kEngineSlots] = {};
        XPLMGetDatavi(r.engineRunning, running, 0, kEngineSlots);
        XPLMGetDatavi(r.propMode, propMode, 0, kEngineSlots);
        XPLMGetDatavf(r.throttle, throttle, 0, kEngineSlots);
        // The word has bits for four engines only, while the throttle average below covers up to
        // eight.
        for (int i = 0; i < std::min(engines, 4); ++i)
        {
            if (running[i] != 0)
                bits |= 1u << (6 + i);
        }
        float sum = 0.0f;
        for (int i = 0; i < engines; ++i)
            sum += throttle[i];
        // Throttles of 1.0 and 0.5 average 0.75, which is 5.25 sevenths and is stored as 5.
        bits |= Sevenths(sum / static_cast<float>(engines)) << 16;
        if (propMode[0] == 3)
            bits |= 1u << 19;
    }
    bits |= Sevenths(XPLMGetDataf(r.flapRatio)) << 10;
    bits |= Sevenths(XPLMGetDataf(r.speedBrake)) << 13;
    s.parameterBits = bits;
    s.frameTime = static_cast<double>(XPLMGetDataf(r.framePeriod));
    // Published in one step once all fields are filled, so readers do not meet a half-updated
    // state.
    sSimulatorData->SetState(s);

    // 3. Replay.
    ApplyReplayRule();

    // 4. The local test aircraft shows the own aircraft's parameters (while the model runs: it takes
    // no jobs once shut down).
    if (s.parameterBits != m_lastParameterBits && sMultiPlayerManager->IsRunning())
    {
        sMultiPlayerManager->SyncMtlTestAircraftParam(s.parameterBits);
        // Remembered only after it was passed on, so a change made while the model is not running
        // is sent once it runs.
        m_lastParameterBits = s.parameterBits;
    }
}

void XPlaneConnector::ApplyReplayRule()
{
    if (m_refs.replayMode == nullptr || XPLMGetDatai(m_refs.replayMode) <= 0)
        return;
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    // Returning here without a session, or with one in state 0, keeps the log line and the message
    // to cases where something was disconnected.
    if (!session || session->GetState() == 0)
        return;
    session->Disconnect();
    if (const std::shared_ptr<VoiceControl> voice = sPilotCore->GetVoice())
        voice->disconnect();
    sLog->Info("Client disconnected because flight sim was switched to replay mode");
    UIClientConnection::Broadcast_SV_ERROR_MESSAGE("You have been disconnected because you switched to replay mode.",
                                                   "#!");
}
