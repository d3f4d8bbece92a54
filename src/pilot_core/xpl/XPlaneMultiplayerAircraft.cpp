#include "XPlaneMultiplayerAircraft.h"

#include "Log.h"
#include "MPA.h"
#include "PlaneParams.h"
#include "SimulatorData.h"
#include "Utility.h"
#include "WarningLimiter.h"

#include "XPLMGraphics.h"
#include "XPLMScenery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace MPA;

namespace
{
constexpr double kMetresPerFoot = 0.3048;
constexpr double kFeetPerMetre = 3.28084;
constexpr float kEngineRpm = 300.0f;
constexpr float kEngineRadPerSecond = 31.415928f;

// What every aircraft of one frame shares, read once per frame (the library's flight-loop
// counter tells frames apart): the own aircraft, the time of the animators, the label setting and
// the traffic model's newest published draw states.
struct FrameContext
{
    bool valid = false;
    int counter = 0;
    double nowMs = 0.0;
    double ownAltitude = 0.0;
    double temperatureError = 0.0;
    const DrawStateTable *table = nullptr;           // taken this frame
    const DrawStateTable::Buffer *states = nullptr; // its newest array
};
FrameContext gFrame; // main thread only

FrameContext &Frame(int counter)
{
    if (!gFrame.valid || gFrame.counter != counter)
    {
        const SimulatorState own = sSimulatorData->GetState();
        gFrame.valid = true;
        gFrame.counter = counter;
        gFrame.nowMs = static_cast<double>(SystemUtility::GetTimerMilliseconds());
        gFrame.ownAltitude = own.altitude;
        gFrame.temperatureError = own.temperatureError;
        gFrame.table = nullptr;
        gFrame.states = nullptr;
        // The pilot's label setting, once per frame rather than once per aircraft.
        MPAEnableAircraftLabels(sSimulatorData->GetAircraftLabels());
    }
    return gFrame;
}

// The record's draw state of this frame: from the published array (taken once per frame and
// table), else (not published yet, or made outside a traffic model) read from the record.
PublishedDrawState DrawStateOf(FrameContext &frame, DrawStateTable *table, uint32_t slot, uint32_t id,
                               const MultiPlayerAircraft &record)
{
    if (table != nullptr)
    {
        if (frame.table != table)
        {
            // One table in the plugin: once per frame.
            frame.table = table;
            frame.states = &table->Acquire();
        }
        if (const PublishedDrawState *state = DrawStateTable::Find(*frame.states, slot, id))
            return *state;
    }
    const MultiPlayerAircraft::DrawState copy = record.GetDrawState();
    PublishedDrawState state;
    state.latitude = copy.position.latitude;
    state.longitude = copy.position.longitude;
    state.altitude = copy.position.altitude;
    state.pitch = copy.position.pitch;
    state.bank = copy.position.bank;
    state.heading = copy.position.heading;
    state.onGround = copy.position.onGround;
    state.params = copy.params;
    state.squawk = copy.squawk;
    state.transponderOn = copy.transponderOn;
    state.internalId = record.GetInternalId();
    return state;
}

bool InRange(double latitude, double longitude)
{
    // Not a number is out of range too.
    return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
}

// Positions that cannot be drawn are reported at a bounded rate, not every frame.
WarningLimiter gInvalidPositions{10, 10000};

float Ratio(double value) { return static_cast<float>(std::clamp(value / 7.0, -1.0, 1.0)); }
float Flag(bool on) { return on ? 1.0f : 0.0f; }

void CopyText(char *field, size_t size, const std::string &text, size_t maxLength)
{
    const size_t n = std::min({text.size(), maxLength, size - 1});
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}
} // namespace

XPlaneMultiplayerAircraft::XPlaneMultiplayerAircraft(const std::string &type, const std::string &airline,
                                                     const std::string &livery,
                                                     std::shared_ptr<MultiPlayerAircraft> record, MPAPlaneID modeS,
                                                     const std::string &modelId)
    : Aircraft(type, airline, livery, modeS, modelId),
      gear(kGearTime, 1.0, 0.0, false),
      flaps(kFlapsTime, 7.0, 0.0, false),
      slats(kSlatsTime, 1.0, 0.0, false),
      speedBrake(kSpeedBrakeTime, 7.0, 0.0, false),
      reverser(kReverserTime, 1.0, 0.0, false)
{
    TakeRecord(std::move(record));
    if (mpAircraft)
        label = mpAircraft->GetCallsign();
    clampToGround = true;
    // The values that never change: yokes and tyres at rest, engines and propellers turning at a
    // fixed speed, the reverser doors shut.
    v[V_CONTROLS_YOKE_PITCH_RATIO] = 0.0f;
    v[V_CONTROLS_YOKE_HEADING_RATIO] = 0.0f;
    v[V_CONTROLS_YOKE_ROLL_RATIO] = 0.0f;
    v[V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR] = 0.0f;
    v[V_GEAR_TIRE_ROTATION_ANGLE_DEG] = 0.0f;
    v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = 0.0f;
    v[V_GEAR_TIRE_ROTATION_SPEED_RAD_SEC] = 0.0f;
    SetEngineRotRpm(kEngineRpm);
    SetEngineRotRad(kEngineRadPerSecond);
    SetEngineRotAngle(0.0f);
    v[V_ENGINES_PROP_ROTATION_SPEED_RPM] = kEngineRpm;
    v[V_ENGINES_PROP_ROTATION_SPEED_RAD_SEC] = kEngineRadPerSecond;
    v[V_ENGINES_PROP_ROTATION_ANGLE_DEG] = 0.0f;
    v[V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO] = 0.0f;
    // What UpdatePosition reads every frame: from the record's handle to the word taken.
    hotDerived = &mpAircraft;
    hotDerivedBytes = static_cast<uint32_t>(reinterpret_cast<const char *>(&writtenWord + 1) -
                                            reinterpret_cast<const char *>(&mpAircraft));
    CopyText(infoTexts.icaoAcType, sizeof(infoTexts.icaoAcType), type, 4);
    CopyText(infoTexts.icaoAirline, sizeof(infoTexts.icaoAirline), airline, 3);
    // A new aircraft may be made between two frames of the same counter after a restart.
    gFrame.valid = false;
}

XPlaneMultiplayerAircraft::~XPlaneMultiplayerAircraft() = default;

void XPlaneMultiplayerAircraft::UpdateAircraft(std::shared_ptr<MultiPlayerAircraft> record)
{
    if (!record)
        return;
    const MultiPlayerAircraft::DrawState state = record->GetDrawState();
    // Out of range or not a number: not taken.
    if (!InRange(state.position.latitude, state.position.longitude))
        return;
    TakeRecord(std::move(record));
    TakeWord(state.params, static_cast<double>(SystemUtility::GetTimerMilliseconds()));
}

void XPlaneMultiplayerAircraft::TakeRecord(std::shared_ptr<MultiPlayerAircraft> record)
{
    mpAircraft = std::move(record);
    drawTable = mpAircraft ? mpAircraft->GetDrawTable().get() : nullptr;
    drawSlot = mpAircraft ? mpAircraft->GetDrawSlot() : 0;
    drawId = mpAircraft ? mpAircraft->GetInternalId() : 0;
}

void XPlaneMultiplayerAircraft::TakeWord(PlaneParams w, double now)
{
    // The animators' targets follow from the word alone: an unchanged word changes nothing.
    if (wordTaken && w == takenWord)
        return;
    wordTaken = true;
    takenWord = w;
    animating = true;
    namespace bits = PlaneParamsBits;
    gear.moveTo(bits::GearDown(w) ? 1.0 : 0.0, now, now);
    flaps.moveTo(bits::Flaps(w), now, now);
    // Full slats with the highest flap bit, half with any flaps.
    slats.moveTo((w & (1U << 12)) != 0 ? 1.0 : (bits::Flaps(w) != 0 ? 0.5 : 0.0), now, now);
    speedBrake.moveTo(bits::SpeedBrake(w), now, now);
    reverser.moveTo(bits::Reverser(w) ? 1.0 : 0.0, now, now);
}

double XPlaneMultiplayerAircraft::CorrectedAltitude(double altitude, double ownAltitude, double temperatureError)
{
    const double d = std::abs(altitude - ownAltitude);
    if (d <= 3000.0)
        return altitude + temperatureError;
    if (d <= 6000.0)
        return altitude + (6000.0 - d) / 3000.0 * temperatureError;
    return altitude;
}

double XPlaneMultiplayerAircraft::CorrectElevOfPosition(bool onGround, double latitude, double longitude,
                                                        double altitude)
{
    if (!onGround)
        return altitude;
    if (probe == nullptr)
    {
        probe = XPLMCreateProbe(xplm_ProbeY);
        if (probe == nullptr)
            return altitude;
    }
    double x = 0.0, y = 0.0, z = 0.0;
    XPLMWorldToLocal(latitude, longitude, altitude * kMetresPerFoot, &x, &y, &z);
    // Kept by the library too: its clamping in this frame needs no probe of its own.
    XPLMProbeInfo_t info;
    if (ProbeTerrain(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), info) != xplm_ProbeHitTerrain)
        return altitude;
    double terrainLatitude = 0.0, terrainLongitude = 0.0, terrainAltitude = 0.0;
    XPLMLocalToWorld(info.locationX, info.locationY, info.locationZ, &terrainLatitude, &terrainLongitude,
                     &terrainAltitude);
    return terrainAltitude * kFeetPerMetre;
}

void XPlaneMultiplayerAircraft::UpdatePosition(float, int flightLoopCounter)
{
    if (!mpAircraft)
        return;
    FrameContext &frame = Frame(flightLoopCounter);
    const PublishedDrawState state = DrawStateOf(frame, drawTable, drawSlot, drawId, *mpAircraft);
    const bool positionOnGround = state.onGround != 0;
    // A new word becomes the animators' targets as soon as the aircraft is drawn with it.
    if (InRange(state.latitude, state.longitude))
        TakeWord(state.params, frame.nowMs);

    double altitude = CorrectedAltitude(state.altitude, frame.ownAltitude, frame.temperatureError);
    if (std::isfinite(state.latitude) && std::isfinite(state.longitude) && std::isfinite(altitude))
        altitude = CorrectElevOfPosition(positionOnGround, state.latitude, state.longitude, altitude);
    if (!std::isfinite(state.latitude) || !std::isfinite(state.longitude) || !std::isfinite(altitude))
    {
        uint64_t heldBack = 0;
        if (gInvalidPositions.Allow(static_cast<int64_t>(frame.nowMs), heldBack))
            sLog->Warn("Invalid position for aircraft %s%s", LogUtility::Printable(mpAircraft->GetCallsign()).c_str(),
                       heldBack > 0 ? " (and more not logged)" : "");
        return;
    }

    SetLocation(state.latitude, state.longitude, altitude);
    aiPriority = positionOnGround ? 10 : 1;
    drawInfo.pitch = static_cast<float>(-state.pitch);
    drawInfo.heading = static_cast<float>(state.heading);
    drawInfo.roll = static_cast<float>(-state.bank);
    radar.code = state.squawk;
    radar.mode = state.transponderOn ? MPA_Transponder_ModeC : MPA_Transponder_Standby;

    namespace bits = PlaneParamsBits;
    const PlaneParams w = state.params;
    // The values stay as the last frame left them when the animators rested then already and the
    // word and the ground flag are the same.
    bool same = valuesWritten && !animating && w == writtenWord && positionOnGround == writtenOnGround;
    if (animating)
    {
        // Resting animators keep their values: nothing to read until a new word moves them.
        const double now = frame.nowMs;
        v[V_CONTROLS_GEAR_RATIO] = static_cast<float>(gear.get(now));
        v[V_CONTROLS_FLAP_RATIO] = Ratio(flaps.get(now));
        const float spoilers = Ratio(speedBrake.get(now));
        v[V_CONTROLS_SPOILER_RATIO] = spoilers;
        v[V_CONTROLS_SPEED_BRAKE_RATIO] = spoilers;
        v[V_CONTROLS_SLAT_RATIO] = static_cast<float>(slats.get(now));
        reverse = static_cast<float>(reverser.get(now));
        animating = !(std::isnan(gear.endTime()) && std::isnan(flaps.endTime()) && std::isnan(speedBrake.endTime()) &&
                      std::isnan(slats.endTime()) && std::isnan(reverser.endTime()));
    }
    v[V_CONTROLS_WING_SWEEP_RATIO] = positionOnGround ? 0.8f : 0.0f;

    if (!bits::AnyEngineRunning(w))
    {
        v[V_CONTROLS_THRUST_RATIO] = 0.0f; // the reversal keeps its value
    }
    else
    {
        const float thrust = std::max(std::min(1.0f, static_cast<float>(bits::Thrust(w)) / 7.0f), 0.1f);
        if (reverse > 0.0f)
        {
            v[V_CONTROLS_THRUST_REVERS] = reverse;
            v[V_CONTROLS_THRUST_RATIO] = -reverse;
        }
        else
        {
            v[V_CONTROLS_THRUST_REVERS] = 0.0f;
            v[V_CONTROLS_THRUST_RATIO] = thrust;
        }
    }
    v[V_CONTROLS_TAXI_LITES_ON] = Flag(bits::TaxiLight(w));
    v[V_CONTROLS_LANDING_LITES_ON] = Flag(bits::LandingLights(w));
    v[V_CONTROLS_BEACON_LITES_ON] = Flag(bits::Beacon(w));
    v[V_CONTROLS_STROBE_LITES_ON] = Flag(bits::StrobeLights(w));
    v[V_CONTROLS_NAV_LITES_ON] = Flag(bits::NavLights(w));

    if (positionOnGround != onGround)
    {
        SetOnGrnd(positionOnGround, positionOnGround && firstUpdate ? kTouchDownTime : NAN);
        same = false;
    }
    firstUpdate = false;
    valuesWritten = true;
    writtenWord = w;
    writtenOnGround = positionOnGround;
    valuesUnchanged = same;
}
