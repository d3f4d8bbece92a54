// The aircraft class: construction and destruction, model assignment, wake data, setters and
// getters, model instances, terrain clamping, the flight loop and the animation datarefs.

#include "Aircraft.h"

#include "AIMultiplayer.h"
#include "Contrail.h"
#include "Matching.h"
#include "Remote.h"
#include "Sound.h"
#include "Utilities.h"

#include "XPLMGraphics.h"

#include <algorithm>
#include <deque>
#include <cstring>
#include <list>
#include <tuple>

namespace MPA {

const char *const noMdlName = "<none>";

std::vector<const char *> DR_NAMES = {
    "mpa/controls/gear_ratio",
    "mpa/controls/nws_ratio",
    "mpa/controls/flap_ratio",
    "mpa/controls/spoiler_ratio",
    "mpa/controls/speed_brake_ratio",
    "mpa/controls/slat_ratio",
    "mpa/controls/wing_sweep_ratio",
    "mpa/controls/thrust_ratio",
    "mpa/controls/yoke_pitch_ratio",
    "mpa/controls/yoke_heading_ratio",
    "mpa/controls/yoke_roll_ratio",
    "mpa/controls/thrust_revers",
    "mpa/controls/taxi_lites_on",
    "mpa/controls/landing_lites_on",
    "mpa/controls/beacon_lites_on",
    "mpa/controls/strobe_lites_on",
    "mpa/controls/nav_lites_on",
    "mpa/gear/nose_gear_deflection_mtr",
    "mpa/gear/tire_vertical_deflection_mtr",
    "mpa/gear/tire_rotation_angle_deg",
    "mpa/gear/tire_rotation_speed_rpm",
    "mpa/gear/tire_rotation_speed_rad_sec",
    "mpa/engines/engine_rotation_angle_deg",
    "mpa/engines/engine_rotation_speed_rpm",
    "mpa/engines/engine_rotation_speed_rad_sec",
    "mpa/engines/prop_rotation_angle_deg",
    "mpa/engines/prop_rotation_speed_rpm",
    "mpa/engines/prop_rotation_speed_rad_sec",
    "mpa/engines/thrust_reverser_deploy_ratio",
    "mpa/engines/engine_rotation_angle_deg1",
    "mpa/engines/engine_rotation_angle_deg2",
    "mpa/engines/engine_rotation_angle_deg3",
    "mpa/engines/engine_rotation_angle_deg4",
    "mpa/engines/engine_rotation_speed_rpm1",
    "mpa/engines/engine_rotation_speed_rpm2",
    "mpa/engines/engine_rotation_speed_rpm3",
    "mpa/engines/engine_rotation_speed_rpm4",
    "mpa/engines/engine_rotation_speed_rad_sec1",
    "mpa/engines/engine_rotation_speed_rad_sec2",
    "mpa/engines/engine_rotation_speed_rad_sec3",
    "mpa/engines/engine_rotation_speed_rad_sec4",
    "mpa/misc/touch_down",
    nullptr,
};

std::map<std::string, Aircraft::wakeTy> mapWake = {
    {"L", {11.0f, 16.2f, 1037.6f}},
    {"L/M", {17.65f, 28.8f, 6301.0f}},
    {"M", {34.09f, 122.6f, 74500.0f}},
    {"H", {64.4f, 541.2f, 367129.4f}},
    {"J", {79.8f, 845.0f, 510560.0f}},
};

XPLMFlightLoopID gFlightLoopID = nullptr;

// Copies of the dataref names added at run time, and one registration handle per name.
std::list<std::string> drStrings;
std::vector<XPLMDataRef> ahDataRefs;

namespace {

constexpr double PI = 3.14159265358979323846;

// Guards glob.aircraftById against an aircraft deleted on another thread, and the releases such
// a deletion hands to the main thread.
std::recursive_mutex gAcMutex;
// Counts removals from aircraftById, so that a walk notices when an element may have gone.
uint64_t gAcErasures = 0;
// The flight loop's walk: every aircraft of aircraftById in id order, in one array (rebuilt when
// aircraft came or went: gFlightListSize, gFlightListErasures), so that a pass does not follow
// the map's nodes.
std::vector<std::pair<MPAPlaneID, Aircraft *>> gFlightList;
size_t gFlightListSize = 0;
uint64_t gFlightListErasures = ~uint64_t(0);
uint64_t gAcInsertions = 0;
uint64_t gFlightListInsertions = ~uint64_t(0);

// The flight loop's walk over the aircraft is running (main thread).
bool gInPass = false;

// What an aircraft deleted on another thread leaves for the main thread to give back.
struct PendingRelease
{
    MPAPlaneID id = 0;
    std::vector<XPLMInstanceRef> instances;  // the model's and the contrails'
    FrameList<uint64_t> sndChannels;
    CSLModel *pMdl = nullptr;
    XPLMProbeRef probe = nullptr;
};
std::vector<PendingRelease> gPendingReleases;

const char *ExceptionText(const char *what)
{
    return what != nullptr && *what != '\0' ? what : "<unknown>";
}

// Releases what aircraft deleted on other threads left behind (main thread).
void ProcessPendingReleases()
{
    std::vector<PendingRelease> todo;
    {
        auto lock = AcLock();
        if (gPendingReleases.empty())
            return;
        todo.swap(gPendingReleases);
    }
    for (PendingRelease &r : todo) {
        MPASendNotification(r.id, MPA_PlaneNotification_Destroyed);
        if (gpSndSys)
            for (uint64_t chn : r.sndChannels)
                gpSndSys->Stop(chn);
        for (XPLMInstanceRef inst : r.instances)
            XPLMDestroyInstance(inst);
        if (!r.instances.empty())
            LOG_MSG(logDEBUG, "Aircraft 0x%06X: Instance destroyed", r.id);
        if (r.pMdl != nullptr)
            r.pMdl->DecRefCnt();
        if (r.probe != nullptr)
            XPLMDestroyProbe(r.probe);
    }
}

// True when the id still names that aircraft.
bool StillThere(MPAPlaneID id, const Aircraft *ac)
{
    const auto it = glob.aircraftById.find(id);
    return it != glob.aircraftById.end() && it->second == ac;
}

// True when the aircraft still exists: nothing left aircraftById since the count was taken, or
// it is still there.
bool StillAlive(MPAPlaneID id, const Aircraft *ac, uint64_t erasures)
{
    return gAcErasures == erasures || StillThere(id, ac);
}

// One aircraft's work raised an exception: logged, and the aircraft (if it still exists) is
// taken out of the flight loop.
void AircraftFailed(MPAPlaneID id, Aircraft *ac, uint64_t erasures, const char *what)
{
    LogException(what);
    if (StillAlive(id, ac, erasures))
        ac->SetInvalid();
}

// Length of a text field that need not be terminated.
std::string FieldText(const char *field, size_t size)
{
    return std::string(field, strnlen(field, size));
}

#ifdef MPA_INSTANCING_SHIM
// The shim draws the instances it keeps itself, one after the other, and writes each one's values
// into these datarefs just before its draw: they keep the last value written, which the object's
// animations read while it is drawn. One value per dataref, at a stable address.
std::deque<float> gAnimDataRefValues;

float obj_get_written_float(void *inRefcon)
{
    return *static_cast<const float *>(inRefcon);
}

void obj_set_float(void *inRefcon, float inValue)
{
    *static_cast<float *>(inRefcon) = inValue;
}

XPLMDataRef RegisterAnimDataRef(const char *name)
{
    float *value = &gAnimDataRefValues.emplace_back(0.0f);
    return XPLMRegisterDataAccessor(name, xplmType_Float | xplmType_FloatArray, 1, nullptr, nullptr,
                                    obj_get_written_float, obj_set_float, nullptr, nullptr, nullptr, nullptr,
                                    obj_get_float_array, nullptr, nullptr, nullptr, value, value);
}
#else
XPLMDataRef RegisterAnimDataRef(const char *name)
{
    return XPLMRegisterDataAccessor(name, xplmType_Float | xplmType_FloatArray, 0, nullptr, nullptr, obj_get_float,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, obj_get_float_array, nullptr,
                                    nullptr, nullptr, const_cast<char *>(name), nullptr);
}
#endif

void StartFlightLoop()
{
    if (gFlightLoopID == nullptr) {
        XPLMCreateFlightLoop_t params{};
        params.structSize = sizeof(params);
        params.phase = xplm_FlightLoop_Phase_BeforeFlightModel;
        params.callbackFunc = &Aircraft::FlightLoopCB;
        params.refcon = nullptr;
        gFlightLoopID = XPLMCreateFlightLoop(&params);
    }
    if (gFlightLoopID == nullptr) {
        LOG_MSG(logERR, "Could not create the flight loop callback");
        return;
    }
    XPLMScheduleFlightLoop(gFlightLoopID, -1.0f, 0);
    LOG_MSG(logDEBUG, "Flight loop callback started");
}

}  // namespace

std::unique_lock<std::recursive_mutex> AcLock()
{
    return std::unique_lock<std::recursive_mutex>(gAcMutex);
}

// ---- wake data

void Aircraft::wakeTy::fillUpFrom(const wakeTy &o)
{
    if (std::isnan(wingSpan_m))
        wingSpan_m = o.wingSpan_m;
    if (std::isnan(wingArea_m2))
        wingArea_m2 = o.wingArea_m2;
    if (std::isnan(mass_kg))
        mass_kg = o.mass_kg;
}

void Aircraft::wakeTy::applyDefaults(const std::string &wtc, bool overwriteAll)
{
    if (overwriteAll)
        wingSpan_m = wingArea_m2 = mass_kg = NAN;
    else if (!needsDefaults())
        return;
    LOG_ASSERT(!mapWake.empty());
    auto it = mapWake.find(wtc);
    if (it == mapWake.end())
        it = mapWake.find("M");
    if (it == mapWake.end())
        it = mapWake.begin();
    fillUpFrom(it->second);
}

bool AcSetDefaultWakeData(const std::string &wtc, const Aircraft::wakeTy &wake)
{
    if (std::isnan(wake.wingSpan_m) || std::isnan(wake.wingArea_m2) || std::isnan(wake.mass_kg)) {
        LOG_MSG(logERR, "Parameter '_wake' does not define all required data for wtc '%s'", wtc.c_str());
        return false;
    }
    mapWake[wtc] = wake;
    return true;
}

// ---- construction and destruction

Aircraft::Aircraft(const std::string &type, const std::string &airline, const std::string &liv, MPAPlaneID id,
                   const std::string &modelName)
    : v(DR_NAMES.size())
{
    Create(type, airline, liv, id, modelName);
}

void Aircraft::Create(const std::string &type, const std::string &airline, const std::string &liv, MPAPlaneID id,
                      const std::string &modelName, CSLModel *pModel)
{
    LOG_ASSERT(glob.IsXPThread());
    if (modeS_id != 0)
        THROW_ERROR("Called Aircraft::Create() on already defined plane with _modeS_id (0x%06X)", modeS_id);

    auto lock = AcLock();
    if (id == 0) {
        id = glob.NextPlaneId();
    } else if (id > MAX_PLANE_ID) {
        THROW_ERROR("_modeS_id (0x%06X) is out of range [0x%06X..0x%06X]", id, 1u, MAX_PLANE_ID);
    } else if (glob.aircraftById.count(id) != 0) {
        if (!glob.handleDupId)
            THROW_ERROR("_modeS_id (0x%06X) already exists", id);
        const MPAPlaneID newId = glob.NextPlaneId();
        LOG_MSG(logDEBUG, "Replaced duplicate _modeS_id 0x%06X with new unique value 0x%06X", id, newId);
        id = newId;
    }
    modeS_id = id;
    valid = visible = true;

    try {
        if ((pModel != nullptr || !modelName.empty()) && AssignModel(modelName, pModel)) {
            if (!type.empty())
                icaoType = type;
            if (!airline.empty())
                icaoAirline = airline;
            if (!liv.empty())
                livery = liv;
        }
        if (pCSLMdl == nullptr)
            ChangeModel(type, airline, liv);
        LOG_ASSERT(pCSLMdl);
        SoundSetup();
        contrailLife = static_cast<uint32_t>(std::max(glob.contrailLifeTime, 0));

        glob.aircraftById.emplace(modeS_id, this);
        ++gAcInsertions;
        m_registered = true;
    } catch (...) {
        ReleaseModel();
        throw;
    }
    MPASendNotification(modeS_id, MPA_PlaneNotification_Created);
    if (glob.aircraftById.size() == 1)
        StartFlightLoop();
}

Aircraft::~Aircraft()
{
    try {
        auto lock = AcLock();
        // After the library's clean-up nothing of the library is left to give back.
        if (m_forgotten || !m_registered)
            return;
        if (!glob.IsXPThread()) {
            RemoteAcRemove(modeS_id);  // handled at the next pass
            // The simulator may only be called on its main thread: the next pass releases it.
            PendingRelease r;
            r.id = modeS_id;
            r.instances.assign(instances.begin(), instances.end());
            instances.clear();
            r.instances.insert(r.instances.end(), contrailInstances.begin(), contrailInstances.end());
            contrailInstances.clear();
            r.sndChannels = std::move(sndChannels);
            r.pMdl = pCSLMdl;
            r.probe = probe;
            gPendingReleases.push_back(std::move(r));
            pCSLMdl = nullptr;
            probe = nullptr;
            if (StillThere(modeS_id, this)) {
                glob.aircraftById.erase(modeS_id);
                ++gAcErasures;
            }
            return;
        }
        MPASendNotification(modeS_id, MPA_PlaneNotification_Destroyed);
        RemoteAcRemove(modeS_id);
        DestroyInstances();
        ReleaseModel();
        if (StillThere(modeS_id, this)) {
            glob.aircraftById.erase(modeS_id);
            ++gAcErasures;
        }
        if (probe != nullptr) {
            XPLMDestroyProbe(probe);
            probe = nullptr;
        }
    } catch (const std::exception &e) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", ExceptionText(e.what()));
    } catch (...) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", "<unknown>");
    }
}

void Aircraft::ReleaseModel()
{
    if (pCSLMdl != nullptr) {
        pCSLMdl->DecRefCnt();
        pCSLMdl = nullptr;
    }
    wakeCat = GetWakeCat();
}

// ---- model

bool Aircraft::AssignModel(const std::string &modelName, CSLModel *pModel)
{
    if (pModel == nullptr) {
        pModel = CSLModelById(modelName);
        if (pModel == nullptr) {
            LOG_MSG(logWARN, "Named CSL Model '%s' not found", modelName.c_str());
            return false;
        }
    }
    const bool changed = pModel != pCSLMdl;
    if (pCSLMdl != nullptr && changed) {
        LOG_MSG(logINFO, "Aircraft 0x%06X: Changing model from %s to %s", modeS_id, pCSLMdl->modelName.c_str(),
                pModel->modelName.c_str());
        DestroyInstances();
    }
    ReleaseModel();
    pCSLMdl = pModel;
    wakeCat = GetWakeCat();
    matchQuality = 0;
    icaoType = pModel->icaoType;
    if (!pModel->matchCriteria.empty()) {
        icaoAirline = pModel->matchCriteria.front().airline;
        livery = pModel->matchCriteria.front().livery;
    } else {
        icaoAirline.clear();
        livery.clear();
    }
    relatedGroup = RelatedGet(icaoType);
    ++pCSLMdl->refCnt;
    MapFindIcon();
    WakeApplyDefaults(changed);
    // A new aircraft is announced as created once it is registered.
    if (changed && m_registered)
        MPASendNotification(modeS_id, MPA_PlaneNotification_ModelChanged);
    return true;
}

int Aircraft::ChangeModel(const std::string &type, const std::string &airline, const std::string &liv)
{
    CSLModel *pMdl = nullptr;
    const int quality = CSLModelMatching(type, airline, liv, pMdl);
    const bool changed = pMdl != pCSLMdl;
    if (pCSLMdl != nullptr && changed) {
        LOG_MSG(logINFO, "Aircraft 0x%06X: Changing model from %s to %s", modeS_id, pCSLMdl->modelName.c_str(),
                pMdl != nullptr ? pMdl->modelName.c_str() : noMdlName);
        DestroyInstances();
    }
    // The texts may be the aircraft's own: copy before the old model goes.
    std::string newType = type, newAirline = airline, newLivery = liv;
    ReleaseModel();
    pCSLMdl = pMdl;
    wakeCat = GetWakeCat();
    matchQuality = quality;
    icaoType = std::move(newType);
    icaoAirline = std::move(newAirline);
    livery = std::move(newLivery);
    relatedGroup = RelatedGet(icaoType);
    if (pCSLMdl != nullptr)
        ++pCSLMdl->refCnt;
    MapFindIcon();
    WakeApplyDefaults(changed);
    if (changed) {
        SoundSetup();
        if (m_registered)
            MPASendNotification(modeS_id, MPA_PlaneNotification_ModelChanged);
    }
    return quality;
}

std::string Aircraft::GetModelName() const
{
    return pCSLMdl != nullptr ? pCSLMdl->modelName : std::string(noMdlName);
}

float Aircraft::GetVertOfs() const
{
    if (pCSLMdl == nullptr)
        return 0.0f;
    return pCSLMdl->vertOfs * vertOffsetFactor - gearDeflectFactor * v[V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR];
}

const char *Aircraft::Classification() const
{
    return pCSLMdl != nullptr ? pCSLMdl->pDoc8643->classification : "";
}

int Aircraft::GetWakeCat() const
{
    return pCSLMdl != nullptr ? pCSLMdl->pDoc8643->GetWakeCat() : 1;
}

bool Aircraft::IsGroundVehicle() const
{
    return IsRelatedTo(glob.carIcaoType);
}

bool Aircraft::IsRelatedTo(const std::string &type) const
{
    return icaoType == type || (relatedGroup != 0 && relatedGroup == RelatedGet(type));
}

void Aircraft::WakeApplyDefaults(bool overwriteAll)
{
    wake.applyDefaults(pCSLMdl != nullptr ? pCSLMdl->pDoc8643->wtc : "", overwriteAll);
}

std::string Aircraft::GetFlightId() const
{
    std::string id = FieldText(infoTexts.flightNum, sizeof(infoTexts.flightNum));
    if (!id.empty())
        return id;
    id = FieldText(infoTexts.tailNum, sizeof(infoTexts.tailNum));
    if (!id.empty())
        return id;
    const std::string from = FieldText(infoTexts.aptFrom, sizeof(infoTexts.aptFrom));
    const std::string to = FieldText(infoTexts.aptTo, sizeof(infoTexts.aptTo));
    if (!from.empty() || !to.empty())
        return from + "-" + to;
    return {};
}

// ---- state

void Aircraft::SetInvalid()
{
    if (!valid)
        return;
    valid = false;
    LOG_MSG(logERR, "Aircraft 0x%06X set INVALID", modeS_id);
    tcasTargetIdx = -1;
    try {
        DestroyInstances();
    } catch (...) {
    }
}

void Aircraft::SetVisible(bool b)
{
    if (visible == b)
        return;
    visible = b;
    if (!visible) {
        tcasTargetIdx = -1;
        DestroyInstances();
    }
}

void Aircraft::SetRender(bool b)
{
    if (render == b)
        return;
    render = b;
    if (!render)
        DestroyInstances();
}

// ---- position

void Aircraft::SetLocation(double inLat, double inLon, double inAlt_ft)
{
    LOG_ASSERT(glob.IsXPThread());
    lat = inLat;
    lon = inLon;
    alt_ft = inAlt_ft;
    // Inside a pass the local frame is the one the pass found at its start (localOriginGen).
    LocalPoint &c = converted;
    if (!gInPass || c.localGen != glob.localOriginGen || c.lat != inLat || c.lon != inLon || c.alt_ft != inAlt_ft) {
        double x = 0.0, y = 0.0, z = 0.0;
        XPLMWorldToLocal(inLat, inLon, inAlt_ft * 0.3048, &x, &y, &z);
        c.x = static_cast<float>(x);
        c.y = static_cast<float>(y);
        c.z = static_cast<float>(z);
        if (gInPass) {
            c.lat = inLat;
            c.lon = inLon;
            c.alt_ft = inAlt_ft;
            c.localGen = glob.localOriginGen;
        } else {
            c.lat = NAN;
        }
    }
    drawInfo.x = c.x;
    drawInfo.y = c.y + GetVertOfs();
    drawInfo.z = c.z;
}

void Aircraft::GetLocation(double &outLat, double &outLon, double &outAlt_ft) const
{
    LOG_ASSERT(glob.IsXPThread());
    double alt_m = 0.0;
    XPLMLocalToWorld(drawInfo.x, drawInfo.y, drawInfo.z, &outLat, &outLon, &alt_m);
    outAlt_ft = alt_m / 0.3048;
}

#ifdef MPA_WEIGHT_ON_WHEELS_AS_ANIMATION
// The older release: weight on wheels is the touch-down animation value itself, 1 for as long as
// the aircraft is on the ground; there is no timed touch-down.
void Aircraft::SetOnGrnd(bool on, float)
{
    onGround = on;
    v[V_MISC_TOUCH_DOWN] = on ? 1.0f : 0.0f;
}
#else
void Aircraft::SetOnGrnd(bool on, float touchDownTime)
{
    onGround = on;
    if (!std::isnan(touchDownTime)) {
        v[V_MISC_TOUCH_DOWN] = 1.0f;
        touchDownEnd = GetMiscNetwTime() + touchDownTime;
    }
}
#endif

// ---- engines

void Aircraft::SetEngineRotAngle(float deg)
{
    v[V_ENGINES_ENGINE_ROTATION_ANGLE_DEG] = deg;
    for (size_t i = 0; i < 4; ++i)
        v[V_ENGINES_ENGINE_ROTATION_ANGLE_DEG1 + i] = deg;
}

void Aircraft::SetEngineRotRpm(float rpm)
{
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM] = rpm;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC] = rpm * RPM_to_RADs;
    for (size_t i = 0; i < 4; ++i) {
        v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM1 + i] = rpm;
        v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1 + i] = rpm * RPM_to_RADs;
    }
}

void Aircraft::SetEngineRotRad(float rad)
{
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC] = rad;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM] = rad / RPM_to_RADs;
    for (size_t i = 0; i < 4; ++i) {
        v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1 + i] = rad;
        v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM1 + i] = rad / RPM_to_RADs;
    }
}

void Aircraft::SetEngineRotAngle(size_t engine, float deg)
{
    if (engine < 1 || engine > 4)
        return;
    v[V_ENGINES_ENGINE_ROTATION_ANGLE_DEG1 + engine - 1] = deg;
    if (engine == 1)
        v[V_ENGINES_ENGINE_ROTATION_ANGLE_DEG] = deg;
}

void Aircraft::SetEngineRotRpm(size_t engine, float rpm)
{
    if (engine < 1 || engine > 4)
        return;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM1 + engine - 1] = rpm;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1 + engine - 1] = rpm * RPM_to_RADs;
    const auto first = v.begin() + V_ENGINES_ENGINE_ROTATION_SPEED_RPM1;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM] = *std::max_element(first, first + 4);
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC] = v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM] * RPM_to_RADs;
}

void Aircraft::SetEngineRotRad(size_t engine, float rad)
{
    if (engine < 1 || engine > 4)
        return;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1 + engine - 1] = rad;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM1 + engine - 1] = rad / RPM_to_RADs;
    const auto first = v.begin() + V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1;
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC] = *std::max_element(first, first + 4);
    v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM] = v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC] / RPM_to_RADs;
}

// ---- instances and the per-frame work

bool Aircraft::CreateInstances()
{
    if (!instances.empty())
        return true;
    LOG_ASSERT(pCSLMdl);
    const std::vector<XPLMObjectRef> objs = pCSLMdl->GetAllObjRefs();
    if (objs.empty())
        return false;
    instances.reserve(objs.size());
    for (XPLMObjectRef obj : objs) {
        XPLMInstanceRef inst = XPLMCreateInstance(obj, DR_NAMES.data());
        if (inst == nullptr) {
            LOG_MSG(logERR, "Aircraft 0x%06X: Create Instance FAILED for CSL Model %s", modeS_id,
                    pCSLMdl->modelName.c_str());
            for (XPLMInstanceRef made : instances)
                XPLMDestroyInstance(made);
            instances.clear();
            return false;
        }
        instances.push_back(inst);
    }
    placed = false;
    LOG_MSG(logDEBUG, "Aircraft 0x%06X: Instance created of model %s for '%s'", modeS_id,
            pCSLMdl->modelName.c_str(), label.c_str());
    return true;
}

void Aircraft::DestroyInstances()
{
    if (!glob.IsXPThread()) {
        destroyPending = true;
        return;
    }
    SoundRemoveAll();
    ContrailRemove();
    const bool had = !instances.empty();
    for (XPLMInstanceRef inst : instances)
        XPLMDestroyInstance(inst);
    instances.clear();
    placed = false;
    if (had)
        LOG_MSG(logDEBUG, "Aircraft 0x%06X: Instance destroyed", modeS_id);
    destroyPending = false;
}

XPLMProbeResult Aircraft::ProbeTerrain(float x, float y, float z, XPLMProbeInfo_t &info)
{
    info = XPLMProbeInfo_t{};
    info.structSize = sizeof(info);
    const XPLMProbeResult result = XPLMProbeTerrainXYZ(probe, x, y, z, &info);
    terrain.x = x;
    terrain.z = z;
    terrain.hit = result == xplm_ProbeHitTerrain;
    terrain.y = terrain.hit ? info.locationY : 0.0f;
    terrain.time = glob.passNetwTime;
    terrain.cycle = glob.xpCycleNum;
    terrain.originGen = glob.localOriginGen;
    return result;
}

void Aircraft::ClampToGround(float now)
{
    if (probe == nullptr) {
        probe = XPLMCreateProbe(xplm_ProbeY);
        if (probe == nullptr) {
            LOG_MSG(logERR, "Aircraft 0x%06X: Could not create Y-Probe for terrain testing!", modeS_id);
            clampToGround = false;
            return;
        }
    }
    const float vertOfs = GetVertOfs();
    float groundY = 0.0f;
    const bool sameFrame = terrain.cycle == glob.xpCycleNum && terrain.originGen == glob.localOriginGen;
    const float dx = drawInfo.x - terrain.x, dz = drawInfo.z - terrain.z;
    const float moved = std::sqrt(dx * dx + dz * dz);
    if (sameFrame && moved < 1.0f) {
        // Probed in this frame at this spot already (on the ground, by the derived class).
        if (!terrain.hit)
            return;
        groundY = terrain.y;
    } else {
        if (std::isnan(now))
            now = GetMiscNetwTime();
        const float height = drawInfo.y - (terrain.y + vertOfs);
        // Far above the terrain found a moment ago, not far from where it was found: the terrain
        // cannot have risen to the aircraft (slopes up to 2:1).
        if (terrain.hit && terrain.originGen == glob.localOriginGen && height > kClearHeight &&
            moved < height / 2.0f && now >= terrain.time && now - terrain.time < kClearRecheck)
            return;
        XPLMProbeInfo_t info;
        if (ProbeTerrain(drawInfo.x, drawInfo.y, drawInfo.z, info) != xplm_ProbeHitTerrain)
            return;
        groundY = info.locationY;
    }
    const float ground = groundY + vertOfs;
    if (ground > drawInfo.y)
        drawInfo.y = ground;
}

void Aircraft::DoEverySecondUpdates(float now)
{
    if (!CheckEverySoOften(camCheckTime, 1.0f, now))
        return;
    GetLocation(lat, lon, alt_ft);
    const float dx = drawInfo.x - glob.posCamera.x;
    const float dy = drawInfo.y - glob.posCamera.y;
    const float dz = drawInfo.z - glob.posCamera.z;
    camDist = std::sqrt(dx * dx + dy * dy + dz * dz);
    camBearing = static_cast<float>((std::atan2(dz, dx) + PI / 2.0) * 180.0 / PI);
    if (camBearing < 0.0f)
        camBearing += 360.0f;
    ComputeMapLabel();
    ContrailAutoUpdate();
}

namespace {

// A prefetch of every cache line of [p, p + bytes).
void PrefetchRange(const void *p, size_t bytes)
{
    constexpr uintptr_t kLine = 64;
    const uintptr_t begin = reinterpret_cast<uintptr_t>(p);
    for (uintptr_t a = begin & ~(kLine - 1); a < begin + bytes; a += kLine)
        __builtin_prefetch(reinterpret_cast<const void *>(a));
}

}  // namespace

void Aircraft::PrefetchOwn() const
{
    // Reads nothing: the per-frame state is the front of the object, up to the last place and
    // conversion.
    const char *begin = reinterpret_cast<const char *>(this);
    const char *end = reinterpret_cast<const char *>(&converted) + sizeof(converted);
    PrefetchRange(begin, static_cast<size_t>(end - begin));
}

void Aircraft::PrefetchPointed() const
{
    // Reads the aircraft (fetched by PrefetchOwn a step earlier) for where the rest is.
    if (hotDerived != nullptr)
        PrefetchRange(hotDerived, hotDerivedBytes);
    if (pCSLMdl != nullptr)
        __builtin_prefetch(&pCSLMdl->vertOfs);
    if (!instances.empty())
        PrefetchRange(instances.data(), instances.size() * sizeof(XPLMInstanceRef));
    if (!sndChannels.empty())
        PrefetchRange(sndChannels.data(), sndChannels.size() * sizeof(uint64_t));
    if (v.size() > AnimValues::kInline)
        PrefetchRange(v.data(), v.size() * sizeof(float));
}

void Aircraft::FlightLoopStep(float, int, float now)
{
    bool sameValues = valuesUnchanged;
    valuesUnchanged = false;
    if (clampToGround || glob.clampAll)
        ClampToGround(now);
    DoEverySecondUpdates(now);
    if (!std::isnan(touchDownEnd) && now >= touchDownEnd) {
        v[V_MISC_TOUCH_DOWN] = 0.0f;
        touchDownEnd = NAN;
        sameValues = false;
    }
    if (render && visible && valid) {
        if (!instances.empty() || CreateInstances()) {
            // The simulator keeps an instance's place and values: handed over again only when
            // they changed.
            if (!placed || !sameValues || std::memcmp(&placedInfo, &drawInfo, sizeof drawInfo) != 0) {
                for (XPLMInstanceRef inst : instances)
                    XPLMInstanceSetPosition(inst, &drawInfo, v.data());
                placedInfo = drawInfo;
                placed = true;
            }
            ContrailMove();
            SoundUpdate();
        }
    }
}

float Aircraft::FlightLoopCB(float elapsedSinceLastCall, float, int counter, void *)
{
    try {
        ProcessPendingReleases();
        glob.xpCycleNum = XPLMGetCycleNumber();
        glob.UpdateCfgVals();
        glob.UpdateCameraPos();
        glob.UpdateLocalOrigin();
        const float now = GetMiscNetwTime();
        glob.passNetwTime = now;
        RemoteAcEnqueueStarts(now);
        SoundUpdatesBegin();

        auto lock = AcLock();
        const auto &acs = glob.aircraftById;
        if (gFlightListErasures != gAcErasures || gFlightListInsertions != gAcInsertions ||
            gFlightListSize != acs.size()) {
            gFlightList.assign(acs.begin(), acs.end());
            gFlightListErasures = gAcErasures;
            gFlightListInsertions = gAcInsertions;
            gFlightListSize = acs.size();
        }
        // Aircraft may be deleted (or created) by the calls below: once that happened, the walk
        // goes on through the map by id.
        const uint64_t listErasures = gAcErasures, listInsertions = gAcInsertions;
        size_t next = 0;
        MPAPlaneID id = 0;
        const size_t listSize = gFlightList.size();
        // Each aircraft's own state is fetched kFetchOwnAhead steps before its step, what it points
        // at kFetchPointedAhead steps before (its pointers have arrived by then): the misses of
        // several aircraft overlap instead of each step waiting for its own.
        for (size_t k = 0; k < kFetchOwnAhead && k < listSize; ++k)
            gFlightList[k].second->PrefetchOwn();
        for (size_t k = 0; k < kFetchPointedAhead && k < listSize; ++k)
            gFlightList[k].second->PrefetchPointed();
        struct PassScope
        {
            PassScope() { gInPass = true; }
            ~PassScope() { gInPass = false; }
        } inPass;
        for (;;) {
            Aircraft *ac = nullptr;
            if (gAcErasures == listErasures && gAcInsertions == listInsertions) {
                if (next >= listSize)
                    break;
                // Every aircraft of the list lives here.
                const size_t step = next;
                std::tie(id, ac) = gFlightList[next++];
                if (step + kFetchOwnAhead < listSize)
                    gFlightList[step + kFetchOwnAhead].second->PrefetchOwn();
                if (step + kFetchPointedAhead < listSize)
                    gFlightList[step + kFetchPointedAhead].second->PrefetchPointed();
            } else {
                const auto it = acs.upper_bound(id);
                if (it == acs.end())
                    break;
                std::tie(id, ac) = *it;
            }
            const uint64_t erasures = gAcErasures;
            try {
                if (ac->destroyPending)
                    ac->DestroyInstances();
                if (ac->valid) {
                    ac->UpdatePosition(elapsedSinceLastCall, counter);
                    if (StillAlive(id, ac, erasures) && ac->valid) {
                        ac->FlightLoopStep(elapsedSinceLastCall, counter, now);
                        RemoteAcEnqueue(*ac);
                    }
                }
            } catch (const std::exception &e) {
                AircraftFailed(id, ac, erasures, e.what());
            } catch (...) {
                AircraftFailed(id, ac, erasures, nullptr);
            }
        }
    } catch (const std::exception &e) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", ExceptionText(e.what()));
    } catch (...) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", "<unknown>");
    }
    try {
        RemoteAcEnqueueDone();
    } catch (...) {
    }
    // The sound batch closes however the pass ended.
    LogExceptions(SoundUpdatesDone);

    // After every aircraft has moved: the AI, multiplayer and TCAS datarefs.
    LogExceptions(AIMultiUpdate);

    try {
        {
            auto lock = AcLock();
            if (!glob.aircraftById.empty())
                return -1.0f;
        }
        RemoteAcClearAll();
        LOG_MSG(logDEBUG, "Flight loop callback ended");
    } catch (...) {
    }
    return 0.0f;
}

// ---- look-ups, start and end

uint64_t AcErasureCount()
{
    return gAcErasures;
}

Aircraft *AcFindByID(MPAPlaneID id)
{
    auto lock = AcLock();
    const auto it = glob.aircraftById.find(id);
    return it != glob.aircraftById.end() ? it->second : nullptr;
}

float obj_get_float(void *)
{
    return 0.0f;
}

int obj_get_float_array(void *, float *outValues, int, int inMax)
{
    if (inMax <= 0)
        return 0;
    // Whoever reads gets zeros, not the contents of its own buffer.
    if (outValues != nullptr)
        std::fill_n(outValues, inMax, 0.0f);
    return inMax;
}

void AcInit()
{
    if (drStrings.empty())
        LOG_ASSERT(DR_NAMES.size() - 1 == V_COUNT);
    if (ahDataRefs.empty()) {
        for (size_t i = 0; i + 1 < DR_NAMES.size(); ++i)
            ahDataRefs.push_back(RegisterAnimDataRef(DR_NAMES[i]));
        LOG_ASSERT(ahDataRefs.size() == DR_NAMES.size() - 1);
    }
    CSLModelsSetReMatchHook(&AcReMatchModelUsers);
    CSLModelsSetVertOfsHook(&AcMoveToModelVertOfs);
}

void AcCleanup()
{
    ProcessPendingReleases();
    {
        auto lock = AcLock();
        if (!glob.aircraftById.empty()) {
            LOG_MSG(logWARN,
                    "Still %lu aircaft defined during shutdown! Plugin should destroy them prior to shutting down.",
                    static_cast<unsigned long>(glob.aircraftById.size()));
            // They are forgotten: nothing of theirs refers to the library any more, so that
            // deleting them later touches neither freed models nor the simulator.
            for (auto &entry : glob.aircraftById) {
                Aircraft *ac = entry.second;
                ac->DestroyInstances();
                ac->ReleaseModel();
                if (ac->probe != nullptr) {
                    XPLMDestroyProbe(ac->probe);
                    ac->probe = nullptr;
                }
                ac->m_registered = false;
                ac->m_forgotten = true;
            }
            glob.aircraftById.clear();
            ++gAcErasures;
        }
    }
    if (gFlightLoopID != nullptr) {
        XPLMDestroyFlightLoop(gFlightLoopID);
        gFlightLoopID = nullptr;
    }
    for (XPLMDataRef dr : ahDataRefs)
        if (dr != nullptr)
            XPLMUnregisterDataAccessor(dr);
    ahDataRefs.clear();
#ifdef MPA_INSTANCING_SHIM
    gAnimDataRefValues.clear();
#endif
    CSLModelsSetReMatchHook(nullptr);
    CSLModelsSetVertOfsHook(nullptr);
}

void AcReMatchModelUsers(CSLModel &mdl)
{
    // Aircraft deleted on other threads may still hold the model.
    ProcessPendingReleases();
    auto lock = AcLock();
    auto &acs = glob.aircraftById;
    for (auto it = acs.begin(); it != acs.end();) {
        const MPAPlaneID id = it->first;
        Aircraft *ac = it->second;
        const uint64_t erasures = gAcErasures;
        if (ac->pCSLMdl == &mdl) {
            if (ac->valid) {
                try {
                    ac->ChangeModel(std::string(ac->icaoType), std::string(ac->icaoAirline), std::string(ac->livery));
                } catch (const std::exception &e) {
                    AircraftFailed(id, ac, erasures, e.what());
                } catch (...) {
                    AircraftFailed(id, ac, erasures, nullptr);
                }
            }
            // An invalid aircraft (or one that could not be moved) lets go of the model, which
            // is about to be freed.
            if (StillAlive(id, ac, erasures) && ac->pCSLMdl == &mdl) {
                ac->DestroyInstances();
                ac->ReleaseModel();
            }
        }
        it = gAcErasures == erasures ? std::next(it) : acs.upper_bound(id);
    }
}

void AcMoveToModelVertOfs(CSLModel &mdl, float before)
{
    // The model takes its measured offset in the middle of a frame (an aircraft creating its
    // instances): aircraft placed before that carry the old one. Their drawn height moves with the
    // offset, so that the position they publish stays where it is; one placed later in the frame
    // is placed anew anyway.
    auto lock = AcLock();
    for (const auto &[id, ac] : glob.aircraftById)
        if (ac->pCSLMdl == &mdl)
            ac->drawInfo.y += (mdl.vertOfs - before) * ac->vertOffsetFactor;
}

}  // namespace MPA

// ---- animation datarefs added by the host

size_t MPAAddModelDataRef(const char *dataRef)
{
    using namespace MPA;
    try {
        if (dataRef == nullptr || *dataRef == '\0')
            return 0;
        if (ahDataRefs.size() != DR_NAMES.size() - 1) {
            LOG_MSG(logERR, "Could not add dataRef %s, MPA not yet initialized?", dataRef);
            return 0;
        }
        for (size_t i = 0; i + 1 < DR_NAMES.size(); ++i)
            if (std::strcmp(DR_NAMES[i], dataRef) == 0)
                return i;
        size_t numAc = 0;
        {
            auto lock = AcLock();
            numAc = glob.aircraftById.size();
        }
        if (numAc > 0) {
            LOG_MSG(logERR, "Could add dataRef %s only if no aircraft are flying, but currently there are %lu aircraft.",
                    dataRef, static_cast<unsigned long>(numAc));
            return 0;
        }
        if (!glob.IsXPThread()) {
            LOG_MSG(logERR, "Can only be called from XP's main thread!");
            return 0;
        }
        drStrings.emplace_back(dataRef);
        const char *name = drStrings.back().c_str();
        DR_NAMES.back() = name;
        DR_NAMES.push_back(nullptr);
        ahDataRefs.push_back(RegisterAnimDataRef(name));
        const size_t idx = DR_NAMES.size() - 2;
        LOG_MSG(logDEBUG, "Added dataRef %s as index %lu", name, static_cast<unsigned long>(idx));
        return idx;
    } catch (const std::exception &e) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", e.what());
    } catch (...) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", "<unknown>");
    }
    return 0;
}
