// AI, multiplayer and TCAS target datarefs: finding them, control of the AI planes, the slot
// assignment by prioritised distance, and the two writers (TCAS target arrays, or the per-slot
// multiplayer datarefs), each with the shared information datarefs.

#include "AIMultiplayer.h"

#include "Aircraft.h"
#include "Utilities.h"

#include "XPLMPlanes.h"
#include "XPLMPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>

namespace MPA {

std::vector<multiDataRefsTy> gMultiRef;
std::vector<infoDataRefsTy> gInfoRef;
size_t numSlots = 0;
const char *const DATA_REF_EDITORS[2] = {"xplanesdk.examples.DataRefEditor", "com.pardovin.datareftool"};

bool multiDataRefsTy::isUsable() const
{
    return X && Y && Z && pitch && roll && heading && taxiLights;
}

bool infoDataRefsTy::isUsable() const
{
    return infoTailNum && infoIcaoAirline && infoAptTo;
}

namespace {

constexpr int MSG_ADD_DATAREF = 0x01000000;   // to a dataref browser: a name to list
constexpr float SLOT_SWITCHING_INTERVAL = 15.0f;  // seconds between re-rankings
constexpr float PRIORITY_DISTANCE = 18520.0f;     // each priority step counts as 10 nm more
constexpr float FAR_AWAY = 10000000.0f;           // where freed slots go on older simulators
constexpr float MS_TO_FTMIN = 196.85039f;
constexpr float MS_TO_KN = 1.94384f;
constexpr int TCAS_TEXT_LEN = 8;  // bytes per slot of "flight_id" and "icao_type"
constexpr size_t CSL_MODEL_LEN = 40;

// ---- TCAS target datarefs

enum TcasDr : size_t {
    TCAS_MODE_S,
    TCAS_MODE_C,
    TCAS_FLIGHT_ID,
    TCAS_ICAO_TYPE,
    TCAS_X,
    TCAS_Y,
    TCAS_Z,
    TCAS_VX,
    TCAS_VY,
    TCAS_VZ,
    TCAS_VSI,
    TCAS_PSI,
    TCAS_THE,
    TCAS_PHI,
    TCAS_WEIGHT_ON_WHEELS,
    TCAS_GEAR,
    TCAS_FLAP,
    TCAS_FLAP2,
    TCAS_SPEEDBRAKE,
    TCAS_SLAT,
    TCAS_WING_SWEEP,
    TCAS_THROTTLE,
    TCAS_YOKE_PITCH,
    TCAS_YOKE_ROLL,
    TCAS_YOKE_YAW,
    TCAS_LIGHTS,
    TCAS_WAKE_SPAN,
    TCAS_WAKE_AREA,
    TCAS_WAKE_CAT,
    TCAS_WAKE_MASS,
    TCAS_WAKE_AOA,
    TCAS_WAKE_LIFT,
    TCAS_COUNT
};

const char *const TCAS_PREFIX = "sim/cockpit2/tcas/targets/";
const char *const TCAS_NAMES[TCAS_COUNT] = {
    "modeS_id",
    "modeC_code",
    "flight_id",
    "icao_type",
    "position/x",
    "position/y",
    "position/z",
    "position/vx",
    "position/vy",
    "position/vz",
    "position/vertical_speed",
    "position/psi",
    "position/the",
    "position/phi",
    "position/weight_on_wheels",
    "position/gear_deploy",
    "position/flap_ratio",
    "position/flap_ratio2",
    "position/speedbrake_ratio",
    "position/slat_ratio",
    "position/wing_sweep",
    "position/throttle",
    "position/yoke_pitch",
    "position/yoke_roll",
    "position/yoke_yaw",
    "position/lights",
    "wake/wing_span_m",
    "wake/wing_area_m2",
    "wake/wake_cat",
    "wake/mass_kg",
    "wake/aoa",
    "wake/lift_N",
};

// One handle per TCAS target dataref; the "modeS_id" handle is null in multiplayer mode.
XPLMDataRef drTcas[TCAS_COUNT] = {};
XPLMDataRef drTcasOverride = nullptr;  // "sim/operation/override/override_TCAS"
XPLMDataRef drMapOverride = nullptr;   // "sim/operation/override/override_multiplayer_map_layer"

// The per-frame values of one TCAS target, in slot order.
struct TcasValues
{
    int modeS = 0, modeC = 0, onGround = 0, lights = 0, wakeCat = 0;
    float x = 0, y = 0, z = 0, psi = 0, the = 0, phi = 0;
    float gear = 0, flap = 0, speedbrake = 0, slat = 0, wingSweep = 0, throttle = 0;
    float yokePitch = 0, yokeRoll = 0, yokeYaw = 0;
    float wingSpan = 0, wingArea = 0, mass = 0, aoa = 0, lift = 0;
};

// ---- the multiplayer and information suffixes

const char *const INFO_SUFFIXES[10] = {"tailnum",     "ICAO",    "manufacturer", "model",  "ICAOairline",
                                       "airline",     "flightnum", "apt_from",   "apt_to", "cslModel"};

XPLMDataRef infoDataRefsTy::*const INFO_FIELDS[10] = {
    &infoDataRefsTy::infoTailNum,  &infoDataRefsTy::infoIcaoAcType, &infoDataRefsTy::infoManufacturer,
    &infoDataRefsTy::infoModel,    &infoDataRefsTy::infoIcaoAirline, &infoDataRefsTy::infoAirline,
    &infoDataRefsTy::infoFlightNum, &infoDataRefsTy::infoAptFrom,    &infoDataRefsTy::infoAptTo,
    &infoDataRefsTy::infoCslModel};

// Field lengths in bytes, in the order above.
const size_t INFO_LENGTHS[10] = {10, 5, 40, 40, 4, 40, 10, 5, 5, CSL_MODEL_LEN};

std::string SlotName(size_t slot, const char *suffix)
{
    char name[100];
    std::snprintf(name, sizeof(name), "sim/multiplayer/position/plane%u_%s", static_cast<unsigned>(slot), suffix);
    return name;
}

// ---- file-scope state

// One entry per aircraft, sorted by prioritised distance (then id): the ranking of the last
// re-sort. The pointers stay good while no aircraft left glob.aircraftById (gSortErasures).
struct AcByDist
{
    float key = 0.0f;
    MPAPlaneID id = 0;
    Aircraft *ac = nullptr;
};
std::vector<AcByDist> gMapAcByDist;
uint64_t gSortErasures = 0;
std::vector<Aircraft *> vAcByDist;  // to show this frame, nearest first
std::vector<Aircraft *> gSlots;     // slot -> aircraft of this frame; entry 0 stays empty
float tLastSlotSwitching = 0.0f;    // network time of the last timed re-sort
size_t numTargetsLastTime = 0;      // the active aircraft count set in the previous frame
std::vector<std::string> vecDREdataRefStr;  // shared dataref names not yet announced
bool gDrawCallbacksRegistered = false;

bool TcasMode()
{
    return drTcas[TCAS_MODE_S] != nullptr;
}

bool ShownAsAI(const Aircraft &ac)
{
    return ac.IsValid() && ac.IsVisible() && ac.radar.mode != MPA_Transponder_Standby;
}

void SetI(XPLMDataRef dr, int value)
{
    if (dr != nullptr)
        XPLMSetDatai(dr, value);
}

void SetF(XPLMDataRef dr, float value)
{
    if (dr != nullptr)
        XPLMSetDataf(dr, value);
}

// n copies of the value into a float array dataref (n <= 10).
void SetVF(XPLMDataRef dr, float value, int n)
{
    if (dr == nullptr)
        return;
    float values[10];
    std::fill_n(values, n, value);
    XPLMSetDatavf(dr, values, 0, n);
}

int Light(float value)
{
    return value > 0.5f ? 1 : 0;
}

// A text field written as `size` bytes: the text up to its first NUL, then zeros.
void SetText(XPLMDataRef dr, const char *text, size_t textLen, size_t size, int offset = 0)
{
    if (dr == nullptr)
        return;
    char buf[CSL_MODEL_LEN] = {};
    std::memcpy(buf, text, std::min(strnlen(text, textLen), size));
    XPLMSetDatab(dr, buf, offset, static_cast<int>(size));
}

// ---- clearing

void AIMultiClearTcasDataRefs()
{
    if (!TcasMode() || numSlots == 0)
        return;
    std::vector<int> zeros(numSlots, 0);
    XPLMSetDatavi(drTcas[TCAS_MODE_S], zeros.data(), 1, static_cast<int>(numSlots));
}

void AIMultiClearAIDataRefs(const multiDataRefsTy &mp, bool deactivate)
{
    if (!mp.isUsable())
        return;
    if (glob.verXPlane < 12000) {
        const float pos = deactivate ? 0.0f : FAR_AWAY;
        SetF(mp.X, pos);
        SetF(mp.Y, pos);
        SetF(mp.Z, pos);
    }
    for (XPLMDataRef dr : {mp.v_x, mp.v_y, mp.v_z, mp.pitch, mp.roll, mp.heading})
        SetF(dr, 0.0f);
    SetVF(mp.gear, 0.0f, 10);
    for (XPLMDataRef dr : {mp.flap, mp.flap2, mp.spoiler, mp.speedbrake, mp.slat, mp.wingSweep})
        SetF(dr, 0.0f);
    SetVF(mp.throttle, 0.0f, 8);
    if (mp.yoke_pitch != nullptr) {
        SetF(mp.yoke_pitch, 0.0f);
        SetF(mp.yoke_roll, 0.0f);
        SetF(mp.yoke_yaw, 0.0f);
    }
    for (XPLMDataRef dr : {mp.bcnLights, mp.landLights, mp.navLights, mp.strbLights, mp.taxiLights})
        SetI(dr, 0);
}

void AIMultiClearInfoDataRefs(const infoDataRefsTy &info)
{
    if (!info.isUsable())
        return;
    static const char zeros[CSL_MODEL_LEN] = {};
    for (size_t i = 0; i < 10; ++i)
        SetText(info.*INFO_FIELDS[i], zeros, CSL_MODEL_LEN, INFO_LENGTHS[i]);
}

// Clears every dataref the library writes (only while it holds the planes).
void AIMultiInitAllDataRefs(bool deactivate)
{
    if (!glob.aiControl)
        return;
    AIMultiClearTcasDataRefs();
    for (const multiDataRefsTy &mp : gMultiRef)
        AIMultiClearAIDataRefs(mp, deactivate);
    for (const infoDataRefsTy &info : gInfoRef)
        AIMultiClearInfoDataRefs(info);
}

// Tells the dataref browsers the names of the shared datarefs, once.
void AIMultiInformDREs()
{
    if (vecDREdataRefStr.empty())
        return;
    for (const char *signature : DATA_REF_EDITORS) {
        const XPLMPluginID dre = XPLMFindPluginBySignature(signature);
        if (dre == XPLM_NO_PLUGIN_ID)
            continue;
        for (const std::string &name : vecDREdataRefStr)
            XPLMSendMessageToPlugin(dre, MSG_ADD_DATAREF, const_cast<char *>(name.c_str()));
    }
    vecDREdataRefStr.clear();
}

// ---- slots

// Puts the aircraft of vAcByDist [first - 1 .. last - 1] into the slots first..last: those that
// had a slot in this range keep it, the others fill the free slots nearest first.
void AIAssignSlots(size_t first, size_t last)
{
    if (first > last || last >= gSlots.size() || last > vAcByDist.size())
        return;
    for (size_t i = first - 1; i < last; ++i) {
        Aircraft *ac = vAcByDist[i];
        const int idx = ac->GetTcasTargetIdx();
        if (idx >= static_cast<int>(first) && idx <= static_cast<int>(last) && gSlots[static_cast<size_t>(idx)] == nullptr) {
            gSlots[static_cast<size_t>(idx)] = ac;
            vAcByDist[i] = nullptr;
        }
    }
    size_t next = first - 1;
    for (size_t s = first; s <= last; ++s) {
        if (gSlots[s] != nullptr)
            continue;
        while (next < last && vAcByDist[next] == nullptr)
            ++next;
        if (next >= last)
            break;
        gSlots[s] = vAcByDist[next];
        vAcByDist[next] = nullptr;
    }
}

// Walks the filled slots from 1: takes each aircraft into its slot (SetTcasTargetIdx when it
// changed), refreshes its velocity once a second (or when the slot changed), and hands it to
// write (aircraft, slot, refresh). An exception takes that aircraft out; the walk goes on. Returns
// the first empty slot: the number of aircraft plus one (the user's aircraft).
template <class Write>
size_t WriteSlots(float now, Write &&write)
{
    size_t s = 1;
    for (; s < gSlots.size() && gSlots[s] != nullptr; ++s) {
        Aircraft &ac = *gSlots[s];
        bool ok = false;
        AcGuarded(ac, [&] {
            const bool changed = ac.GetTcasTargetIdx() != static_cast<int>(s);
            if (changed)
                ac.SetTcasTargetIdx(static_cast<int>(s));
            const bool refresh = changed || now >= ac.prevTime + 1.0f;
            if (refresh) {
                // Only the aircraft's own movement is velocity: its height without the model's
                // vertical offset, which changes by itself (measured once the model is in use,
                // the tyres' deflection). A previous position from before a move of the local
                // origin lies in another frame: no estimate across the move (the last one stays
                // until the next).
                const float y = ac.GetPositionY();
                if (ac.prevTime > 0.0001f && ac.prevOriginGen == glob.localOriginGen) {
                    const float dt = now - ac.prevTime;
                    if (dt > 0.0001f) {  // no division by a network time that stood still
                        ac.velocity[0] = (ac.drawInfo.x - ac.prevX) / dt;
                        ac.velocity[1] = (y - ac.prevY) / dt;
                        ac.velocity[2] = (ac.drawInfo.z - ac.prevZ) / dt;
                    }
                }
                ac.prevX = ac.drawInfo.x;
                ac.prevY = y;
                ac.prevZ = ac.drawInfo.z;
                ac.prevTime = now;
                ac.prevOriginGen = glob.localOriginGen;
            }
            write(ac, s, refresh);
            ok = true;
        });
        if (!ok)
            write.failed(s);
    }
    return s;
}

void WriteInfo(size_t s, const Aircraft &ac)
{
    if (s >= gInfoRef.size())
        return;
    const infoDataRefsTy &info = gInfoRef[s];
    const MPAInfoTexts_t &t = ac.infoTexts;
    const char *texts[9] = {t.tailNum, t.icaoAcType, t.manufacturer, t.model, t.icaoAirline,
                            t.airline, t.flightNum,  t.aptFrom,      t.aptTo};
    for (size_t i = 0; i < 9; ++i)
        SetText(info.*INFO_FIELDS[i], texts[i], INFO_LENGTHS[i], INFO_LENGTHS[i]);
    const std::string model = ac.GetModelName();
    SetText(info.infoCslModel, model.c_str(), CSL_MODEL_LEN - 1, CSL_MODEL_LEN);
}

// ---- the TCAS writer

struct TcasWriter
{
    std::vector<TcasValues> &values;

    void operator()(Aircraft &ac, size_t s, bool refresh)
    {
        TcasValues t;
        t.modeS = static_cast<int>(ac.GetModeS_id());
        t.modeC = static_cast<int>(ac.radar.code);
        t.x = ac.drawInfo.x;
        t.y = ac.GetPositionY();
        t.z = ac.drawInfo.z;
        t.psi = ac.drawInfo.heading;
        t.the = ac.drawInfo.pitch;
        t.phi = ac.drawInfo.roll;
        t.onGround = ac.onGround ? 1 : 0;
        const AnimValues &v = ac.v;
        t.gear = v[V_CONTROLS_GEAR_RATIO];
        t.flap = v[V_CONTROLS_FLAP_RATIO];
        t.speedbrake = v[V_CONTROLS_SPEED_BRAKE_RATIO];
        t.slat = v[V_CONTROLS_SLAT_RATIO];
        t.wingSweep = v[V_CONTROLS_WING_SWEEP_RATIO];
        t.throttle = v[V_CONTROLS_THRUST_RATIO];
        t.yokePitch = v[V_CONTROLS_YOKE_PITCH_RATIO];
        t.yokeRoll = v[V_CONTROLS_YOKE_ROLL_RATIO];
        t.yokeYaw = v[V_CONTROLS_YOKE_HEADING_RATIO];
        t.lights = Light(v[V_CONTROLS_BEACON_LITES_ON]) | Light(v[V_CONTROLS_LANDING_LITES_ON]) << 1 |
                   Light(v[V_CONTROLS_NAV_LITES_ON]) << 2 | Light(v[V_CONTROLS_STROBE_LITES_ON]) << 3 |
                   Light(v[V_CONTROLS_TAXI_LITES_ON]) << 4;
        t.wingSpan = ac.wake.wingSpan_m;
        t.wingArea = ac.wake.wingArea_m2;
        t.wakeCat = ac.GetWakeCat();
        t.mass = ac.wake.mass_kg;
        t.aoa = ac.GetAoA();
        t.lift = ac.GetLift();

        if (refresh) {
            const int elem = static_cast<int>(s);
            float vel[3] = {ac.velocity[0], ac.velocity[1], ac.velocity[2]};
            for (size_t k = 0; k < 3; ++k)
                if (drTcas[TCAS_VX + k] != nullptr)
                    XPLMSetDatavf(drTcas[TCAS_VX + k], &vel[k], elem, 1);
            float vsi = ac.velocity[1] * MS_TO_FTMIN;
            if (drTcas[TCAS_VSI] != nullptr)
                XPLMSetDatavf(drTcas[TCAS_VSI], &vsi, elem, 1);
            const std::string flightId = ac.GetFlightId();
            SetText(drTcas[TCAS_FLIGHT_ID], flightId.c_str(), TCAS_TEXT_LEN - 1, TCAS_TEXT_LEN, elem * TCAS_TEXT_LEN);
            SetText(drTcas[TCAS_ICAO_TYPE], ac.icaoType.c_str(), TCAS_TEXT_LEN - 1, TCAS_TEXT_LEN,
                    elem * TCAS_TEXT_LEN);
            WriteInfo(s, ac);
        }
        values.push_back(t);
    }

    // A failed aircraft's element stays in place (empty), so that the others keep their slots.
    void failed(size_t) { values.push_back(TcasValues{}); }
};

template <class T, class Member>
void WriteTcasArray(TcasDr dr, const std::vector<TcasValues> &values, Member member, std::vector<T> &buf)
{
    if (drTcas[dr] == nullptr || values.empty())
        return;
    buf.clear();
    for (const TcasValues &t : values)
        buf.push_back(t.*member);
    if constexpr (std::is_same_v<T, int>)
        XPLMSetDatavi(drTcas[dr], buf.data(), 1, static_cast<int>(buf.size()));
    else
        XPLMSetDatavf(drTcas[dr], buf.data(), 1, static_cast<int>(buf.size()));
}

size_t AIUpdateTCASTargets(float now)
{
    static std::vector<TcasValues> values;
    static std::vector<int> ints;
    static std::vector<float> floats;
    values.clear();
    values.reserve(numSlots);
    TcasWriter writer{values};
    const size_t firstEmpty = WriteSlots(now, writer);

    WriteTcasArray(TCAS_MODE_S, values, &TcasValues::modeS, ints);
    WriteTcasArray(TCAS_MODE_C, values, &TcasValues::modeC, ints);
    WriteTcasArray(TCAS_X, values, &TcasValues::x, floats);
    WriteTcasArray(TCAS_Y, values, &TcasValues::y, floats);
    WriteTcasArray(TCAS_Z, values, &TcasValues::z, floats);
    WriteTcasArray(TCAS_PSI, values, &TcasValues::psi, floats);
    WriteTcasArray(TCAS_THE, values, &TcasValues::the, floats);
    WriteTcasArray(TCAS_PHI, values, &TcasValues::phi, floats);
    WriteTcasArray(TCAS_WEIGHT_ON_WHEELS, values, &TcasValues::onGround, ints);
    WriteTcasArray(TCAS_GEAR, values, &TcasValues::gear, floats);
    WriteTcasArray(TCAS_FLAP, values, &TcasValues::flap, floats);
    WriteTcasArray(TCAS_FLAP2, values, &TcasValues::flap, floats);
    WriteTcasArray(TCAS_SPEEDBRAKE, values, &TcasValues::speedbrake, floats);
    WriteTcasArray(TCAS_SLAT, values, &TcasValues::slat, floats);
    WriteTcasArray(TCAS_WING_SWEEP, values, &TcasValues::wingSweep, floats);
    WriteTcasArray(TCAS_THROTTLE, values, &TcasValues::throttle, floats);
    WriteTcasArray(TCAS_YOKE_PITCH, values, &TcasValues::yokePitch, floats);
    WriteTcasArray(TCAS_YOKE_ROLL, values, &TcasValues::yokeRoll, floats);
    WriteTcasArray(TCAS_YOKE_YAW, values, &TcasValues::yokeYaw, floats);
    WriteTcasArray(TCAS_LIGHTS, values, &TcasValues::lights, ints);
    WriteTcasArray(TCAS_WAKE_SPAN, values, &TcasValues::wingSpan, floats);
    WriteTcasArray(TCAS_WAKE_AREA, values, &TcasValues::wingArea, floats);
    WriteTcasArray(TCAS_WAKE_CAT, values, &TcasValues::wakeCat, ints);
    WriteTcasArray(TCAS_WAKE_MASS, values, &TcasValues::mass, floats);
    WriteTcasArray(TCAS_WAKE_AOA, values, &TcasValues::aoa, floats);
    WriteTcasArray(TCAS_WAKE_LIFT, values, &TcasValues::lift, floats);
    return firstEmpty;
}

// ---- the multiplayer writer

struct MultiplayerWriter
{
    void operator()(Aircraft &ac, size_t s, bool refresh)
    {
        if (s >= gMultiRef.size())
            return;
        const multiDataRefsTy &mp = gMultiRef[s];
        const AnimValues &v = ac.v;
        SetF(mp.X, ac.drawInfo.x);
        SetF(mp.Y, ac.GetPositionY());
        SetF(mp.Z, ac.drawInfo.z);
        SetF(mp.pitch, ac.drawInfo.pitch);
        SetF(mp.roll, ac.drawInfo.roll);
        SetF(mp.heading, ac.drawInfo.heading);
        SetVF(mp.gear, v[V_CONTROLS_GEAR_RATIO], 10);
        SetF(mp.flap, v[V_CONTROLS_FLAP_RATIO]);
        SetF(mp.flap2, v[V_CONTROLS_FLAP_RATIO]);
        SetF(mp.yoke_pitch, v[V_CONTROLS_YOKE_PITCH_RATIO]);
        SetF(mp.yoke_roll, v[V_CONTROLS_YOKE_ROLL_RATIO]);
        SetF(mp.yoke_yaw, v[V_CONTROLS_YOKE_HEADING_RATIO]);
        if (!refresh)
            return;
        ac.gs_kn = std::sqrt(ac.velocity[0] * ac.velocity[0] + ac.velocity[2] * ac.velocity[2]) * MS_TO_KN;
        SetF(mp.v_x, ac.velocity[0]);
        SetF(mp.v_y, ac.velocity[1]);
        SetF(mp.v_z, ac.velocity[2]);
        SetF(mp.spoiler, v[V_CONTROLS_SPOILER_RATIO]);
        SetF(mp.speedbrake, v[V_CONTROLS_SPEED_BRAKE_RATIO]);
        SetF(mp.slat, v[V_CONTROLS_SLAT_RATIO]);
        SetF(mp.wingSweep, v[V_CONTROLS_WING_SWEEP_RATIO]);
        SetVF(mp.throttle, v[V_CONTROLS_THRUST_RATIO], 8);
        SetI(mp.bcnLights, Light(v[V_CONTROLS_BEACON_LITES_ON]));
        SetI(mp.landLights, Light(v[V_CONTROLS_LANDING_LITES_ON]));
        SetI(mp.navLights, Light(v[V_CONTROLS_NAV_LITES_ON]));
        SetI(mp.strbLights, Light(v[V_CONTROLS_STROBE_LITES_ON]));
        SetI(mp.taxiLights, Light(v[V_CONTROLS_TAXI_LITES_ON]));
        WriteInfo(s, ac);
    }

    void failed(size_t) {}
};

size_t AIUpdateMultiplayerDataRefs(float now)
{
    MultiplayerWriter writer;
    return WriteSlots(now, writer);
}

void RegisterDrawCallbacks(bool on)
{
    if (on == gDrawCallbacksRegistered)
        return;
    for (const int before : {1, 0}) {
        if (on)
            XPLMRegisterDrawCallback(AIMultiControlPlaneCount, xplm_Phase_Airplanes, before, nullptr);
        else
            XPLMUnregisterDrawCallback(AIMultiControlPlaneCount, xplm_Phase_Airplanes, before, nullptr);
    }
    gDrawCallbacksRegistered = on;
}

// The prioritised distance: each priority step counts as 10 nm; an unknown distance sorts last.
float SortKey(const Aircraft &ac)
{
    const float key = static_cast<float>(ac.aiPriority) * PRIORITY_DISTANCE + ac.GetCameraDist();
    return std::isnan(key) ? std::numeric_limits<float>::infinity() : key;
}

// Forgets the ranking (control given back, or the library ends).
void ForgetRanking()
{
    gMapAcByDist.clear();
    vAcByDist.clear();
    gSlots.clear();
    tLastSlotSwitching = 0.0f;
}

}  // namespace

// ---- start and end

void AIMultiInit()
{
    drTcasOverride = XPLMFindDataRef("sim/operation/override/override_TCAS");
    drMapOverride = XPLMFindDataRef("sim/operation/override/override_multiplayer_map_layer");

    numSlots = 0;
    std::fill(std::begin(drTcas), std::end(drTcas), nullptr);
    const std::string prefix = TCAS_PREFIX;
    if (XPLMDataRef modeS = XPLMFindDataRef((prefix + TCAS_NAMES[TCAS_MODE_S]).c_str())) {
        const int size = XPLMGetDatavi(modeS, nullptr, 0, 0);
        if (size >= 2) {
            numSlots = static_cast<size_t>(size - 1);
            for (size_t i = 0; i < TCAS_COUNT; ++i)
                drTcas[i] = XPLMFindDataRef((prefix + TCAS_NAMES[i]).c_str());
            // Older simulators spell the yoke "yolk".
            const std::pair<TcasDr, const char *> yolk[] = {{TCAS_YOKE_PITCH, "position/yolk_pitch"},
                                                            {TCAS_YOKE_ROLL, "position/yolk_roll"},
                                                            {TCAS_YOKE_YAW, "position/yolk_yaw"}};
            for (const auto &[dr, name] : yolk)
                if (drTcas[dr] == nullptr)
                    drTcas[dr] = XPLMFindDataRef((prefix + name).c_str());
        }
    }
    const bool tcas = TcasMode();

    gMultiRef.clear();
    gMultiRef.emplace_back();
    for (size_t n = 1;; ++n) {
        if (XPLMFindDataRef(SlotName(n, "x").c_str()) == nullptr)
            break;
        auto find = [n](const char *suffix) { return XPLMFindDataRef(SlotName(n, suffix).c_str()); };
        multiDataRefsTy mp;
        mp.X = find("x");
        mp.Y = find("y");
        mp.Z = find("z");
        mp.v_x = find("v_x");
        mp.v_y = find("v_y");
        mp.v_z = find("v_z");
        mp.pitch = find("the");
        mp.roll = find("phi");
        mp.heading = find("psi");
        mp.gear = find("gear_deploy");
        mp.flap = find("flap_ratio");
        mp.flap2 = find("flap_ratio2");
        mp.spoiler = find("spoiler_ratio");
        mp.speedbrake = find("speedbrake_ratio");
        mp.slat = find("slat_ratio");
        if (mp.slat == nullptr)
            mp.slat = find("sla1_ratio");
        mp.wingSweep = find("wing_sweep");
        mp.throttle = find("throttle");
        if (!tcas) {
            mp.yoke_pitch = find("yolk_pitch");
            mp.yoke_roll = find("yolk_roll");
            mp.yoke_yaw = find("yolk_yaw");
        }
        mp.bcnLights = find("beacon_lights_on");
        mp.landLights = find("landing_lights_on");
        mp.navLights = find("nav_lights_on");
        mp.strbLights = find("strobe_lights_on");
        mp.taxiLights = find("taxi_light_on");
        if (!mp.isUsable())
            break;
        gMultiRef.push_back(mp);
    }
    if (!tcas)
        numSlots = gMultiRef.size() - 1;

    gInfoRef.clear();
    gInfoRef.emplace_back();
    for (size_t n = 1; n <= numSlots; ++n) {
        infoDataRefsTy info;
        for (size_t i = 0; i < 10; ++i) {
            const std::string name = SlotName(n, INFO_SUFFIXES[i]);
            if (XPLMShareData(name.c_str(), xplmType_Data, nullptr, nullptr) != 0) {
                info.*INFO_FIELDS[i] = XPLMFindDataRef(name.c_str());
                vecDREdataRefStr.push_back(name);
            }
        }
        gInfoRef.push_back(info);
    }
    ForgetRanking();
    numTargetsLastTime = 0;
}

void AIMultiCleanup()
{
    MPAMultiplayerDisable();
    for (size_t n = 1; n < gInfoRef.size(); ++n) {
        for (size_t i = 0; i < 10; ++i) {
            XPLMDataRef &dr = gInfoRef[n].*INFO_FIELDS[i];
            if (dr != nullptr)
                XPLMUnshareData(SlotName(n, INFO_SUFFIXES[i]).c_str(), xplmType_Data, nullptr, nullptr);
            dr = nullptr;
        }
    }
    gInfoRef.clear();
    gMultiRef.clear();
    vecDREdataRefStr.clear();
    std::fill(std::begin(drTcas), std::end(drTcas), nullptr);
    drTcasOverride = drMapOverride = nullptr;
    numSlots = 0;
    numTargetsLastTime = 0;
    ForgetRanking();
}

bool AIMultiTcasMode()
{
    return TcasMode();
}

void AIMultiFreeAllSlots()
{
    auto lock = AcLock();
    for (auto &entry : glob.aircraftById)
        entry.second->tcasTargetIdx = -1;
}

bool Aircraft::IsCurrentlyShownAsAI() const
{
    return tcasTargetIdx >= 1 && static_cast<size_t>(tcasTargetIdx) < gMultiRef.size();
}

int AIMultiControlPlaneCount(XPLMDrawingPhase, int inIsBefore, void *)
{
    LogExceptions([&] {
        if (glob.aiControl)
            XPLMSetActiveAircraftCount(inIsBefore ? 1 : static_cast<int>(std::max<size_t>(1, numTargetsLastTime)));
    });
    return 1;
}

// ---- every frame

void AIMultiUpdate()
{
    AIMultiInformDREs();
    if (!glob.aiControl)
        return;
    const float now = GetMiscNetwTime();

    auto lock = AcLock();
    const auto &acs = glob.aircraftById;
    // Re-rank every 15 s, and whenever aircraft came or went (the pointers kept in the ranking
    // are good as long as no aircraft left).
    if (CheckEverySoOften(tLastSlotSwitching, SLOT_SWITCHING_INTERVAL, now) || gMapAcByDist.size() != acs.size() ||
        gSortErasures != AcErasureCount()) {
        gMapAcByDist.clear();
        gMapAcByDist.reserve(acs.size());
        for (const auto &[id, ac] : acs) {
            if (!ShownAsAI(*ac))
                ac->tcasTargetIdx = -1;
            // Every aircraft is ranked, also one not shown now: it is skipped below while it is
            // not shown, so that a change of its transponder needs no re-sort.
            gMapAcByDist.push_back({SortKey(*ac), id, ac});
        }
        // Equal distances keep both aircraft, in id order.
        std::sort(gMapAcByDist.begin(), gMapAcByDist.end(), [](const AcByDist &a, const AcByDist &b) {
            return a.key < b.key || (a.key == b.key && a.id < b.id);
        });
        gSortErasures = AcErasureCount();
    }

    // The nearest aircraft shown as AI, at most one per slot.
    vAcByDist.clear();
    vAcByDist.reserve(numSlots);
    for (const AcByDist &e : gMapAcByDist) {
        Aircraft *ac = e.ac;
        if (!ShownAsAI(*ac) || vAcByDist.size() >= numSlots)
            ac->tcasTargetIdx = -1;
        else
            vAcByDist.push_back(ac);
    }
    const size_t numAcToShow = vAcByDist.size();
    LOG_ASSERT(numAcToShow <= numSlots);

    // Ranges of slots: the slots the simulator shows as AI planes come first, so that the
    // nearest aircraft fill them.
    gSlots.assign(numSlots + 1, nullptr);
    size_t ends[2];
    size_t numEnds = 0;
    if (TcasMode()) {
        const size_t m = gMultiRef.size() - 1;
        if (m < numAcToShow)
            ends[numEnds++] = m;
    } else {
        int total = 0, active = 0;
        XPLMPluginID controller = XPLM_NO_PLUGIN_ID;
        XPLMCountAircraft(&total, &active, &controller);
        if (total >= 2 && numAcToShow >= static_cast<size_t>(total))
            ends[numEnds++] = static_cast<size_t>(total - 1);
    }
    if (numAcToShow > 0)
        ends[numEnds++] = numAcToShow;
    size_t first = 1;
    for (size_t i = 0; i < numEnds; ++i) {
        AIAssignSlots(first, ends[i]);
        first = ends[i] + 1;
    }

    const size_t n = TcasMode() ? AIUpdateTCASTargets(now) : AIUpdateMultiplayerDataRefs(now);
    XPLMSetActiveAircraftCount(static_cast<int>(n));

    // Slots given up since the last frame are cleared.
    if (n < numTargetsLastTime) {
        for (size_t i = n; i < std::min(gMultiRef.size(), numTargetsLastTime); ++i)
            AIMultiClearAIDataRefs(gMultiRef[i], false);
        for (size_t i = n; i < std::min(gInfoRef.size(), numTargetsLastTime); ++i)
            AIMultiClearInfoDataRefs(gInfoRef[i]);
        // The freed TCAS targets get no id, as at the start of control.
        const size_t end = std::min(numSlots + 1, numTargetsLastTime);
        if (TcasMode() && end > n) {
            std::vector<int> zeros(end - n, 0);
            XPLMSetDatavi(drTcas[TCAS_MODE_S], zeros.data(), static_cast<int>(n), static_cast<int>(zeros.size()));
        }
    }
    numTargetsLastTime = n;
}

}  // namespace MPA

using namespace MPA;

// ---- control of the AI planes

namespace {

const char *AcquirePlanes(MPAPlanesAvailable_f callback, void *refcon)
{
    static char warning[400];
    if (glob.aiControl)
        return "";
    glob.aiControl = XPLMAcquirePlanes(nullptr, callback, refcon) != 0;
    if (!glob.aiControl) {
        int total = 0, active = 0;
        XPLMPluginID who = XPLM_NO_PLUGIN_ID;
        XPLMCountAircraft(&total, &active, &who);
        if (who < 0) {
            // Nobody holds them: once more.
            glob.aiControl = XPLMAcquirePlanes(nullptr, callback, refcon) != 0;
            if (!glob.aiControl)
                XPLMCountAircraft(&total, &active, &who);
        }
        if (!glob.aiControl) {
            std::string name = "An unknown plugin";
            if (who >= 0) {
                char whoName[256] = "", whoSignature[256] = "";
                XPLMGetPluginInfo(who, whoName, nullptr, whoSignature, nullptr);
                whoName[sizeof(whoName) - 1] = whoSignature[sizeof(whoSignature) - 1] = '\0';
                if (std::strcmp(whoSignature, REMOTE_SIGNATURE) == 0) {
                    static const char *const remote =
                        "MPA Remote Client controls TCAS. We don't need control as our planes will show up there.";
                    LOG_MSG(logINFO, "%s", remote);
                    return remote;
                }
                name = whoName;
            }
            std::snprintf(warning, sizeof(warning),
                          "%s controls TCAS / AI. %s could NOT acquire control, our planes might NOT appear on "
                          "TCAS or 3rd party apps.",
                          name.c_str(), glob.hostPluginName.c_str());
            LOG_MSG(logWARN, "%s", warning);
            return warning;
        }
    }

    if (TcasMode()) {
        SetI(drTcasOverride, 1);
        SetI(drMapOverride, 1);
    } else {
        // Only planes the simulator has (its count includes the user's aircraft).
        int total = 0, active = 0;
        XPLMPluginID who = XPLM_NO_PLUGIN_ID;
        XPLMCountAircraft(&total, &active, &who);
        for (size_t i = 1; i < gMultiRef.size() && static_cast<int>(i) < total; ++i)
            XPLMDisableAIForPlane(static_cast<int>(i));
        RegisterDrawCallbacks(true);
    }
    XPLMSetActiveAircraftCount(1);
    AIMultiInitAllDataRefs(false);
    LOG_MSG(logINFO, "Have control now over AI/Multiplayer planes");
    return "";
}

}  // namespace

const char *MPAMultiplayerEnable(MPAPlanesAvailable_f _callback, void *_refCon)
{
    const char *result = "";
    if (!LogExceptions([&] { result = AcquirePlanes(_callback, _refCon); }))
        result = glob.aiControl ? "" : "Could not acquire control over AI/Multiplayer planes";
    return result;
}

void MPAMultiplayerDisable(void)
{
    LogExceptions([] {
        if (!glob.aiControl)
            return;
        XPLMSetActiveAircraftCount(1);
        AIMultiInitAllDataRefs(true);
        AIMultiFreeAllSlots();
        if (TcasMode()) {
            SetI(drMapOverride, 0);
            SetI(drTcasOverride, 0);
        } else {
            RegisterDrawCallbacks(false);
        }
        XPLMReleasePlanes();
        glob.aiControl = false;
        ForgetRanking();
        LOG_MSG(logINFO, "Released control of AI/Multiplayer planes");
    });
}

bool MPAHasControlOfAIAircraft(void)
{
    return glob.aiControl;
}
