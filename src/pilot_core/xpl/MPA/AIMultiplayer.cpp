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
    float vx = 0, vy = 0, vz = 0, vsi = 0;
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

// What the library wrote last into the simulator's datarefs, so that a value it holds already is
// not written again: each TCAS target array from slot 1 on, and per slot the text fields (TCAS
// flight id and type, the ten information texts) and the multiplayer values. Forgotten whenever
// the datarefs are cleared or control changes (then everything is written again).
std::vector<int> gTcasInts[TCAS_COUNT];
std::vector<float> gTcasFloats[TCAS_COUNT];
constexpr size_t kSlotTexts = 12;  // the ten information texts, then the TCAS flight id and type
constexpr size_t kTcasFlightIdText = 10, kTcasTypeText = 11;
struct SlotWritten
{
    std::string texts[kSlotTexts];
    bool textKnown[kSlotTexts] = {};
    std::vector<float> values;  // multiplayer mode, by MultiField
    std::vector<bool> valueKnown;
};
std::vector<SlotWritten> gSlotWritten;  // by slot

void ForgetWritten()
{
    for (auto &v : gTcasInts)
        v.clear();
    for (auto &v : gTcasFloats)
        v.clear();
    gSlotWritten.clear();
}

SlotWritten &Written(size_t slot)
{
    if (slot >= gSlotWritten.size())
        gSlotWritten.resize(slot + 1);
    return gSlotWritten[slot];
}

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

// A text field of a slot, written only when it is not what the slot holds already.
void SetSlotText(size_t slot, size_t field, XPLMDataRef dr, const char *text, size_t textLen, size_t size,
                 int offset = 0)
{
    if (dr == nullptr)
        return;
    SlotWritten &w = Written(slot);
    const size_t n = std::min(strnlen(text, textLen), size);
    if (w.textKnown[field] && w.texts[field].size() == n && std::memcmp(w.texts[field].data(), text, n) == 0)
        return;
    SetText(dr, text, textLen, size, offset);
    w.texts[field].assign(text, n);
    w.textKnown[field] = true;
}

// ---- clearing

void AIMultiClearTcasDataRefs()
{
    ForgetWritten();
    if (!TcasMode() || numSlots == 0)
        return;
    std::vector<int> zeros(numSlots, 0);
    XPLMSetDatavi(drTcas[TCAS_MODE_S], zeros.data(), 1, static_cast<int>(numSlots));
}

void AIMultiClearAIDataRefs(size_t slot, bool deactivate)
{
    if (slot < gSlotWritten.size()) {
        gSlotWritten[slot].values.clear();
        gSlotWritten[slot].valueKnown.clear();
    }
    const multiDataRefsTy &mp = gMultiRef[slot];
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

void AIMultiClearInfoDataRefs(size_t slot)
{
    if (slot < gSlotWritten.size())
        for (size_t i = 0; i < 10; ++i)
            gSlotWritten[slot].textKnown[i] = false;
    const infoDataRefsTy &info = gInfoRef[slot];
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
    for (size_t slot = 0; slot < gMultiRef.size(); ++slot)
        AIMultiClearAIDataRefs(slot, deactivate);
    for (size_t slot = 0; slot < gInfoRef.size(); ++slot)
        AIMultiClearInfoDataRefs(slot);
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
        SetSlotText(s, i, info.*INFO_FIELDS[i], texts[i], INFO_LENGTHS[i], INFO_LENGTHS[i]);
    const CSLModel *model = ac.GetModel();
    SetSlotText(s, 9, info.infoCslModel, model != nullptr ? model->modelName.c_str() : noMdlName, CSL_MODEL_LEN - 1,
                CSL_MODEL_LEN);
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
        t.wakeCat = ac.wakeCat;
        t.mass = ac.wake.mass_kg;
        t.aoa = ac.GetAoA();
        t.lift = ac.GetLift();

        // The velocity changes only when refreshed (once a second); it goes out with the arrays.
        t.vx = ac.velocity[0];
        t.vy = ac.velocity[1];
        t.vz = ac.velocity[2];
        t.vsi = ac.velocity[1] * MS_TO_FTMIN;
        if (refresh) {
            const int elem = static_cast<int>(s);
            const std::string flightId = ac.GetFlightId();
            SetSlotText(s, kTcasFlightIdText, drTcas[TCAS_FLIGHT_ID], flightId.c_str(), TCAS_TEXT_LEN - 1,
                        TCAS_TEXT_LEN, elem * TCAS_TEXT_LEN);
            SetSlotText(s, kTcasTypeText, drTcas[TCAS_ICAO_TYPE], ac.icaoType.c_str(), TCAS_TEXT_LEN - 1,
                        TCAS_TEXT_LEN, elem * TCAS_TEXT_LEN);
            WriteInfo(s, ac);
        }
        values.push_back(t);
    }

    // A failed aircraft's element stays in place (empty), so that the others keep their slots.
    void failed(size_t) { values.push_back(TcasValues{}); }
};

// Writes the slots' values into one TCAS target array from slot 1 on: only the part from the first
// to the last value that differs from what the array holds (nothing when none does).
template <class T, class Member>
void WriteTcasArray(TcasDr dr, const std::vector<TcasValues> &values, Member member)
{
    if (drTcas[dr] == nullptr || values.empty())
        return;
    std::vector<T> &written = [dr]() -> std::vector<T> & {
        if constexpr (std::is_same_v<T, int>)
            return gTcasInts[dr];
        else
            return gTcasFloats[dr];
    }();
    const size_t n = values.size();
    size_t first = 0;
    const size_t known = std::min(n, written.size());
    // Bitwise: a NaN written is a NaN held.
    const auto same = [](T a, T b) { return std::memcmp(&a, &b, sizeof(T)) == 0; };
    while (first < known && same(values[first].*member, written[first]))
        ++first;
    if (first == n)
        return;
    size_t last = n - 1;
    while (last > first && last < known && same(values[last].*member, written[last]))
        --last;
    written.resize(std::max(written.size(), n));
    for (size_t i = first; i <= last; ++i)
        written[i] = values[i].*member;
    const int offset = static_cast<int>(first) + 1;
    const int count = static_cast<int>(last - first + 1);
    if constexpr (std::is_same_v<T, int>)
        XPLMSetDatavi(drTcas[dr], written.data() + first, offset, count);
    else
        XPLMSetDatavf(drTcas[dr], written.data() + first, offset, count);
}

size_t AIUpdateTCASTargets(float now)
{
    static std::vector<TcasValues> values;
    values.clear();
    values.reserve(numSlots);
    TcasWriter writer{values};
    const size_t firstEmpty = WriteSlots(now, writer);

    WriteTcasArray<int>(TCAS_MODE_S, values, &TcasValues::modeS);
    WriteTcasArray<int>(TCAS_MODE_C, values, &TcasValues::modeC);
    WriteTcasArray<float>(TCAS_X, values, &TcasValues::x);
    WriteTcasArray<float>(TCAS_Y, values, &TcasValues::y);
    WriteTcasArray<float>(TCAS_Z, values, &TcasValues::z);
    WriteTcasArray<float>(TCAS_PSI, values, &TcasValues::psi);
    WriteTcasArray<float>(TCAS_THE, values, &TcasValues::the);
    WriteTcasArray<float>(TCAS_PHI, values, &TcasValues::phi);
    WriteTcasArray<int>(TCAS_WEIGHT_ON_WHEELS, values, &TcasValues::onGround);
    WriteTcasArray<float>(TCAS_GEAR, values, &TcasValues::gear);
    WriteTcasArray<float>(TCAS_FLAP, values, &TcasValues::flap);
    WriteTcasArray<float>(TCAS_FLAP2, values, &TcasValues::flap);
    WriteTcasArray<float>(TCAS_SPEEDBRAKE, values, &TcasValues::speedbrake);
    WriteTcasArray<float>(TCAS_SLAT, values, &TcasValues::slat);
    WriteTcasArray<float>(TCAS_WING_SWEEP, values, &TcasValues::wingSweep);
    WriteTcasArray<float>(TCAS_THROTTLE, values, &TcasValues::throttle);
    WriteTcasArray<float>(TCAS_YOKE_PITCH, values, &TcasValues::yokePitch);
    WriteTcasArray<float>(TCAS_YOKE_ROLL, values, &TcasValues::yokeRoll);
    WriteTcasArray<float>(TCAS_YOKE_YAW, values, &TcasValues::yokeYaw);
    WriteTcasArray<int>(TCAS_LIGHTS, values, &TcasValues::lights);
    WriteTcasArray<float>(TCAS_WAKE_SPAN, values, &TcasValues::wingSpan);
    WriteTcasArray<float>(TCAS_WAKE_AREA, values, &TcasValues::wingArea);
    WriteTcasArray<int>(TCAS_WAKE_CAT, values, &TcasValues::wakeCat);
    WriteTcasArray<float>(TCAS_WAKE_MASS, values, &TcasValues::mass);
    WriteTcasArray<float>(TCAS_WAKE_AOA, values, &TcasValues::aoa);
    WriteTcasArray<float>(TCAS_WAKE_LIFT, values, &TcasValues::lift);
    WriteTcasArray<float>(TCAS_VX, values, &TcasValues::vx);
    WriteTcasArray<float>(TCAS_VY, values, &TcasValues::vy);
    WriteTcasArray<float>(TCAS_VZ, values, &TcasValues::vz);
    WriteTcasArray<float>(TCAS_VSI, values, &TcasValues::vsi);
    return firstEmpty;
}

// ---- the multiplayer writer

// The per-slot multiplayer values, in the order the writer sets them.
enum MultiField : size_t {
    MF_X, MF_Y, MF_Z, MF_PITCH, MF_ROLL, MF_HEADING, MF_GEAR, MF_FLAP, MF_FLAP2, MF_YOKE_PITCH, MF_YOKE_ROLL,
    MF_YOKE_YAW, MF_VX, MF_VY, MF_VZ, MF_SPOILER, MF_SPEEDBRAKE, MF_SLAT, MF_WING_SWEEP, MF_THROTTLE, MF_BEACON,
    MF_LANDING, MF_NAV, MF_STROBE, MF_TAXI, MF_COUNT
};

struct MultiplayerWriter
{
    void operator()(Aircraft &ac, size_t s, bool refresh)
    {
        if (s >= gMultiRef.size())
            return;
        const multiDataRefsTy &mp = gMultiRef[s];
        const AnimValues &v = ac.v;
        SlotWritten &w = Written(s);
        if (w.values.size() != MF_COUNT) {
            w.values.assign(MF_COUNT, 0.0f);
            w.valueKnown.assign(MF_COUNT, false);
        }
        // A value the slot holds already is not written again (bitwise: a NaN held stays).
        const auto put = [&](MultiField f, float value, auto &&write) {
            if (w.valueKnown[f] && std::memcmp(&w.values[f], &value, sizeof value) == 0)
                return;
            write(value);
            w.values[f] = value;
            w.valueKnown[f] = true;
        };
        const auto f = [&](MultiField field, XPLMDataRef dr, float value) {
            put(field, value, [dr](float x) { SetF(dr, x); });
        };
        const auto vf = [&](MultiField field, XPLMDataRef dr, float value, int n) {
            put(field, value, [dr, n](float x) { SetVF(dr, x, n); });
        };
        const auto light = [&](MultiField field, XPLMDataRef dr, float value) {
            put(field, static_cast<float>(Light(value)), [dr](float x) { SetI(dr, static_cast<int>(x)); });
        };
        f(MF_X, mp.X, ac.drawInfo.x);
        f(MF_Y, mp.Y, ac.GetPositionY());
        f(MF_Z, mp.Z, ac.drawInfo.z);
        f(MF_PITCH, mp.pitch, ac.drawInfo.pitch);
        f(MF_ROLL, mp.roll, ac.drawInfo.roll);
        f(MF_HEADING, mp.heading, ac.drawInfo.heading);
        vf(MF_GEAR, mp.gear, v[V_CONTROLS_GEAR_RATIO], 10);
        f(MF_FLAP, mp.flap, v[V_CONTROLS_FLAP_RATIO]);
        f(MF_FLAP2, mp.flap2, v[V_CONTROLS_FLAP_RATIO]);
        f(MF_YOKE_PITCH, mp.yoke_pitch, v[V_CONTROLS_YOKE_PITCH_RATIO]);
        f(MF_YOKE_ROLL, mp.yoke_roll, v[V_CONTROLS_YOKE_ROLL_RATIO]);
        f(MF_YOKE_YAW, mp.yoke_yaw, v[V_CONTROLS_YOKE_HEADING_RATIO]);
        if (!refresh)
            return;
        ac.gs_kn = std::sqrt(ac.velocity[0] * ac.velocity[0] + ac.velocity[2] * ac.velocity[2]) * MS_TO_KN;
        f(MF_VX, mp.v_x, ac.velocity[0]);
        f(MF_VY, mp.v_y, ac.velocity[1]);
        f(MF_VZ, mp.v_z, ac.velocity[2]);
        f(MF_SPOILER, mp.spoiler, v[V_CONTROLS_SPOILER_RATIO]);
        f(MF_SPEEDBRAKE, mp.speedbrake, v[V_CONTROLS_SPEED_BRAKE_RATIO]);
        f(MF_SLAT, mp.slat, v[V_CONTROLS_SLAT_RATIO]);
        f(MF_WING_SWEEP, mp.wingSweep, v[V_CONTROLS_WING_SWEEP_RATIO]);
        vf(MF_THROTTLE, mp.throttle, v[V_CONTROLS_THRUST_RATIO], 8);
        light(MF_BEACON, mp.bcnLights, v[V_CONTROLS_BEACON_LITES_ON]);
        light(MF_LANDING, mp.landLights, v[V_CONTROLS_LANDING_LITES_ON]);
        light(MF_NAV, mp.navLights, v[V_CONTROLS_NAV_LITES_ON]);
        light(MF_STROBE, mp.strbLights, v[V_CONTROLS_STROBE_LITES_ON]);
        light(MF_TAXI, mp.taxiLights, v[V_CONTROLS_TAXI_LITES_ON]);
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
    ForgetWritten();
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
            AIMultiClearAIDataRefs(i, false);
        for (size_t i = n; i < std::min(gInfoRef.size(), numTargetsLastTime); ++i)
            AIMultiClearInfoDataRefs(i);
        // The freed TCAS targets get no id, as at the start of control.
        const size_t end = std::min(numSlots + 1, numTargetsLastTime);
        if (TcasMode() && end > n) {
            std::vector<int> zeros(end - n, 0);
            XPLMSetDatavi(drTcas[TCAS_MODE_S], zeros.data(), static_cast<int>(n), static_cast<int>(zeros.size()));
            std::vector<int> &ids = gTcasInts[TCAS_MODE_S];  // from slot 1 on
            for (size_t slot = n; slot < end; ++slot)
                if (slot >= 1 && slot - 1 < ids.size())
                    ids[slot - 1] = 0;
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
