// Legacy callback aircraft.

#include "LegacyAircraft.h"

#include "Utilities.h"

#include <cstring>

namespace {

const char *Text(const char *s)
{
    return s != nullptr ? s : "";
}

float OnOff(bool on)
{
    return on ? 1.0f : 0.0f;
}

}  // namespace

// The host's callback receives these records through a bare void pointer (Ask below), so the
// compiler cannot check that both sides agree on the layout. A changed field stops the build here
// instead of shifting data at run time.
static_assert(sizeof(MPAPlanePosition_t) == 112, "the position record is 112 bytes");
static_assert(sizeof(MPAPlaneSurfaces_t) == 88, "the surfaces record is 88 bytes");
static_assert(sizeof(MPAPlaneRadar_t) == 24, "the transponder record is 24 bytes");
static_assert(sizeof(MPAInfoTexts_t) == 168, "the information texts are 168 bytes");

// Sets up both records before any getter sees them. UpdatePosition copies a record into the
// aircraft when its getter reports new data, so a value set here reaches the aircraft through
// fields which that getter leaves alone.
XPCAircraft::XPCAircraft(const char *type, const char *airline, const char *liv, MPAPlaneID id,
                         const char *modelName)
    : MPA::Aircraft(Text(type), Text(airline), Text(liv), id, Text(modelName))
{
    // Zeroing comes first because it would wipe the values set below; it also leaves the label
    // text empty.
    std::memset(&acPos, 0, sizeof(acPos));
    acPos.size = sizeof(acPos);
    acPos.offsetScale = 1.0f;
    acPos.clampToGround = false;
    acPos.aiPriority = 1;
    // Opaque yellow, as red, green, blue, alpha.
    acPos.labelColor[0] = 1.0f;
    acPos.labelColor[1] = 1.0f;
    acPos.labelColor[2] = 0.0f;
    acPos.labelColor[3] = 1.0f;
    acPos.multiIdx = 0;

    std::memset(&acSurfaces, 0, sizeof(acSurfaces));
    acSurfaces.size = sizeof(acSurfaces);
    // Landing and strobe lights start off.
    acSurfaces.lights = MPA_Light_Taxi | MPA_Light_Beacon | MPA_Light_Nav;
}

// The records live on between calls. When a getter returns anything but MPA_Data_New, the aircraft
// keeps its values from the last new data; when it fills just some fields and returns
// MPA_Data_New, the others are applied again as they stood.
void XPCAircraft::UpdatePosition(float, int)
{
    using namespace MPA;
    // Set before the getter runs, so that it finds the current index in the record it is handed.
    acPos.multiIdx = tcasTargetIdx;
    if (GetPlanePosition(&acPos) == MPA_Data_New) {
        SetLocation(acPos.lat, acPos.lon, acPos.elevation_ft);
        drawInfo.pitch = acPos.pitch;
        drawInfo.heading = acPos.heading;
        drawInfo.roll = acPos.roll;
        // The label may fill its array without a terminator; strnlen stops at the end of the
        // array.
        label.assign(acPos.label, strnlen(acPos.label, sizeof(acPos.label)));
        vertOffsetFactor = acPos.offsetScale;
        clampToGround = acPos.clampToGround;
        aiPriority = acPos.aiPriority;
        std::memcpy(labelColor, acPos.labelColor, sizeof(labelColor));
    }

    if (GetPlaneSurfaces(&acSurfaces) == MPA_Data_New) {
        const MPAPlaneSurfaces_t &s = acSurfaces;
        v[V_CONTROLS_GEAR_RATIO] = s.gearPosition;
        v[V_CONTROLS_FLAP_RATIO] = s.flapRatio;
        v[V_CONTROLS_SPOILER_RATIO] = s.spoilerRatio;
        v[V_CONTROLS_SPEED_BRAKE_RATIO] = s.speedBrakeRatio;
        v[V_CONTROLS_SLAT_RATIO] = s.slatRatio;
        v[V_CONTROLS_WING_SWEEP_RATIO] = s.wingSweep;
        v[V_CONTROLS_THRUST_RATIO] = s.thrust;
        v[V_CONTROLS_YOKE_PITCH_RATIO] = s.yokePitch;
        v[V_CONTROLS_YOKE_HEADING_RATIO] = s.yokeHeading;
        v[V_CONTROLS_YOKE_ROLL_RATIO] = s.yokeRoll;
        // The sign of the thrust decides this flag: -0.4 gives 1, while the thrust ratio above
        // stays -0.4. The reverser's deployment comes separately, from reversRatio.
        v[V_CONTROLS_THRUST_REVERS] = OnOff(s.thrust < 0.0f);
        v[V_CONTROLS_TAXI_LITES_ON] = OnOff((s.lights & MPA_Light_Taxi) != 0);
        v[V_CONTROLS_LANDING_LITES_ON] = OnOff((s.lights & MPA_Light_Landing) != 0);
        v[V_CONTROLS_BEACON_LITES_ON] = OnOff((s.lights & MPA_Light_Beacon) != 0);
        v[V_CONTROLS_STROBE_LITES_ON] = OnOff((s.lights & MPA_Light_Strobe) != 0);
        v[V_CONTROLS_NAV_LITES_ON] = OnOff((s.lights & MPA_Light_Nav) != 0);
        v[V_GEAR_NOSE_GEAR_DEFLECTION_MTR] = s.tireDeflect;
        v[V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR] = s.tireDeflect;
        v[V_GEAR_TIRE_ROTATION_ANGLE_DEG] = s.tireRotDegree;
        v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = s.tireRotRpm;
        // The record carries rpm alone; deriving rad/s from it here keeps the two animation values
        // in step.
        v[V_GEAR_TIRE_ROTATION_SPEED_RAD_SEC] = s.tireRotRpm * RPM_to_RADs;
        SetEngineRotAngle(s.engRotDegree);
        SetEngineRotRpm(s.engRotRpm);
        v[V_ENGINES_PROP_ROTATION_ANGLE_DEG] = s.propRotDegree;
        v[V_ENGINES_PROP_ROTATION_SPEED_RPM] = s.propRotRpm;
        v[V_ENGINES_PROP_ROTATION_SPEED_RAD_SEC] = s.propRotRpm * RPM_to_RADs;
        v[V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO] = s.reversRatio;
        v[V_MISC_TOUCH_DOWN] = OnOff(s.touchDown);
    }

    // These two getters write straight into the aircraft's own fields, so there is nothing to copy
    // and their results are not needed.
    GetPlaneRadar(&radar);
    GetInfoTexts(&infoTexts);
}

namespace MPA {

LegacyAircraft::LegacyAircraft(const char *type, const char *airline, const char *liv, MPAPlaneData_f dataFunc,
                               void *refcon, MPAPlaneID id, const char *modelName)
    : XPCAircraft(type, airline, liv, id, modelName), m_dataFunc(dataFunc), m_refcon(refcon)
{
}

// Each of the four getters ends here. The type is what tells the host which record data points to,
// so a getter must pass the type that belongs to its record. Without a callback the answer is
// MPA_Data_Unavailable, and UpdatePosition then changes neither position nor surfaces.
MPAPlaneCallbackResult LegacyAircraft::Ask(MPAPlaneDataType type, void *data)
{
    if (m_dataFunc == nullptr)
        return MPA_Data_Unavailable;
    return m_dataFunc(modeS_id, type, data, m_refcon);
}

MPAPlaneCallbackResult LegacyAircraft::GetPlanePosition(MPAPlanePosition_t *outPosition)
{
    return Ask(MPA_DataType_Position, outPosition);
}

MPAPlaneCallbackResult LegacyAircraft::GetPlaneSurfaces(MPAPlaneSurfaces_t *outSurfaces)
{
    return Ask(MPA_DataType_Surfaces, outSurfaces);
}

MPAPlaneCallbackResult LegacyAircraft::GetPlaneRadar(MPAPlaneRadar_t *outRadar)
{
    return Ask(MPA_DataType_Radar, outRadar);
}

MPAPlaneCallbackResult LegacyAircraft::GetInfoTexts(MPAInfoTexts_t *outInfoTexts)
{
    return Ask(MPA_DataType_InfoTexts, outInfoTexts);
}

}  // namespace MPA
