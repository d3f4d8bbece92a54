#pragma once

// The aircraft class: base of every aircraft the library shows, and its per-frame flight loop.
//
// A host plugin derives from MPA::Aircraft, overrides UpdatePosition and sets position, attitude
// and animation values there. Constructing an aircraft gives it a unique plane id, puts it on the
// best matching CSL model and registers it in glob.aircraftById; from then on the library's
// flight loop calls it every frame and draws its model as simulator instances, whose animations
// read the aircraft's values `v` through the datarefs of DR_NAMES. Deleting the object removes it.
//
// Everything runs on the simulator's main thread. An aircraft deleted on another thread hands
// what must be given back to the simulator (instances, probe, model reference) to the main
// thread, which releases it at the next flight-loop pass; the owner must still not delete an
// aircraft while the library may be calling it.

#include "AircraftArena.h"
#include "CSLModels.h"
#include "GlobVars.h"
#include "MPA.h"
#include "Utilities.h"

#include "XPLMDataAccess.h"
#ifdef MPA_INSTANCING_SHIM
#include "XPLMInstanceWrapper.h"
#else
#include "XPLMInstance.h"
#endif
#include "XPLMProcessing.h"
#include "XPLMScenery.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace MPA {

#ifdef MPA_INSTANCING_SHIM
// The older release: model instances through the shim, which passes the calls on to the
// simulator or, where the simulator has no instancing, keeps and draws the instances itself.
using legacy::XPLMCreateInstance;
using legacy::XPLMDestroyInstance;
using legacy::XPLMInstanceSetPosition;
#endif

// A list the flight loop reads every frame, kept in the aircraft arena with the aircraft objects.
template <class T>
using FrameList = std::vector<T, ArenaAllocator<T>>;

// Index of each animation value in Aircraft::v, and of its name in DR_NAMES.
enum DR_VALS : size_t {
    V_CONTROLS_GEAR_RATIO = 0,
    V_CONTROLS_NWS_RATIO,
    V_CONTROLS_FLAP_RATIO,
    V_CONTROLS_SPOILER_RATIO,
    V_CONTROLS_SPEED_BRAKE_RATIO,
    V_CONTROLS_SLAT_RATIO,
    V_CONTROLS_WING_SWEEP_RATIO,
    V_CONTROLS_THRUST_RATIO,
    V_CONTROLS_YOKE_PITCH_RATIO,
    V_CONTROLS_YOKE_HEADING_RATIO,
    V_CONTROLS_YOKE_ROLL_RATIO,
    V_CONTROLS_THRUST_REVERS,
    V_CONTROLS_TAXI_LITES_ON,
    V_CONTROLS_LANDING_LITES_ON,
    V_CONTROLS_BEACON_LITES_ON,
    V_CONTROLS_STROBE_LITES_ON,
    V_CONTROLS_NAV_LITES_ON,
    V_GEAR_NOSE_GEAR_DEFLECTION_MTR,
    V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR,
    V_GEAR_TIRE_ROTATION_ANGLE_DEG,
    V_GEAR_TIRE_ROTATION_SPEED_RPM,
    V_GEAR_TIRE_ROTATION_SPEED_RAD_SEC,
    V_ENGINES_ENGINE_ROTATION_ANGLE_DEG,
    V_ENGINES_ENGINE_ROTATION_SPEED_RPM,
    V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC,
    V_ENGINES_PROP_ROTATION_ANGLE_DEG,
    V_ENGINES_PROP_ROTATION_SPEED_RPM,
    V_ENGINES_PROP_ROTATION_SPEED_RAD_SEC,
    V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO,
    V_ENGINES_ENGINE_ROTATION_ANGLE_DEG1,
    V_ENGINES_ENGINE_ROTATION_ANGLE_DEG2,
    V_ENGINES_ENGINE_ROTATION_ANGLE_DEG3,
    V_ENGINES_ENGINE_ROTATION_ANGLE_DEG4,
    V_ENGINES_ENGINE_ROTATION_SPEED_RPM1,
    V_ENGINES_ENGINE_ROTATION_SPEED_RPM2,
    V_ENGINES_ENGINE_ROTATION_SPEED_RPM3,
    V_ENGINES_ENGINE_ROTATION_SPEED_RPM4,
    V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1,
    V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC2,
    V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC3,
    V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC4,
    V_MISC_TOUCH_DOWN,
    V_COUNT  // 42 built-in names
};

// The animation dataref names, closed by a null entry: the built-in V_COUNT names, then those
// added with MPAAddModelDataRef. Handed whole to XPLMCreateInstance.
extern std::vector<const char *> DR_NAMES;

// rpm x RPM_to_RADs = rad/s
constexpr float RPM_to_RADs = 0.10471976f;

// The model name of an aircraft without a model.
extern const char *const noMdlName;

// The AI, multiplayer and TCAS publishing takes aircraft out of their slots.
void AIMultiUpdate();
void AIMultiFreeAllSlots();

// Number of engines of a type classification (its second character), 0 when that is no digit.
inline int ClassEngineCount(const char *classification)
{
    const char c = classification[0] != '\0' ? classification[1] : '\0';
    return c >= '0' && c <= '9' ? c - '0' : 0;
}

// The animation values of one aircraft, one per entry of DR_NAMES: inside the aircraft object for
// the built-in names and a few added ones (read every frame beside the position), on the heap only
// when more names were added.
class AnimValues
{
public:
    static constexpr size_t kInline = 48;

    explicit AnimValues(size_t n) : m_size(n)
    {
        if (n > kInline) {
            m_heap.assign(n, 0.0f);
            m_data = m_heap.data();
        }
    }
    AnimValues(const AnimValues &) = delete;
    AnimValues &operator=(const AnimValues &) = delete;

    size_t size() const { return m_size; }
    float *data() { return m_data; }
    const float *data() const { return m_data; }
    float &operator[](size_t i) { return data()[i]; }
    const float &operator[](size_t i) const { return data()[i]; }
    float *begin() { return data(); }
    float *end() { return data() + m_size; }
    const float *begin() const { return data(); }
    const float *end() const { return data() + m_size; }

private:
    // Where the values are, beside the first of them: a read touches no other cache line.
    float *m_data = m_inline;
    size_t m_size;
    float m_inline[kInline] = {};
    std::vector<float> m_heap;
};

class Aircraft
{
public:
    // Wake data; NaN means unknown.
    struct wakeTy
    {
        float wingSpan_m = NAN;
        float wingArea_m2 = NAN;
        float mass_kg = NAN;

        bool needsDefaults() const { return std::isnan(wingSpan_m) || std::isnan(wingArea_m2) || std::isnan(mass_kg); }
        // Each unknown value takes the other's.
        void fillUpFrom(const wakeTy &o);
        // The defaults of the wake turbulence category (mapWake; "M" or the first entry when the
        // category is not there) fill the unknown values; with overwriteAll, all three.
        void applyDefaults(const std::string &wtc, bool overwriteAll);
    };

    // ---- what the flight loop and the slot publishing read every frame, together at the front
    // of the object (a few neighbouring cache lines per aircraft, the animation values with them)
public:
    enum SoundEventsTy : int {
        SND_ENG = 0,          // engine, volume by thrust
        SND_REVERSE_THRUST,   // volume by the reverser ratio
        SND_TIRE,             // tyres rolling, volume by their rpm
        SND_GEAR,             // one sound per gear movement
        SND_FLAPS,            // one sound per flap movement
        SND_NUM_EVENTS
    };
    struct SndEventTy
    {
        bool enabled = true;
        float seenValue = NAN;   // the value the events' last full pass read
        uint64_t chnId = 0;      // channel playing the event's sound, 0 none
        float lastValue = NAN;   // gear and flaps: the value at the last movement
        float volAdj = 1.0f;     // factor on the event's volume (SoundGetName)
        uint64_t missingGen = 0; // SoundGeneration when its sound was found missing, else 0
    };

protected:
    MPAPlaneID modeS_id = 0;  // plane id, 1..0xFFFFFF; also the transponder address
    bool valid = true;    // takes part in the flight loop
    bool visible = true;  // shown
    bool render = true;   // its instances are drawn
    // The instances are to be destroyed by the next flight-loop pass (asked on another thread).
    std::atomic<bool> destroyPending{false};
    int32_t tcasTargetIdx = -1;
    float touchDownEnd = NAN;  // network time the touch-down value ends
    float camCheckTime = 0.0f;
    float camDist = 0.0f;     // metres
    float camBearing = 0.0f;  // degrees
    XPLMProbeRef probe = nullptr;
    // What the last terrain probe found: the local x and z probed, the terrain's y there (when
    // it hit), the network time and frame, and the local frame it was in.
    struct TerrainSample
    {
        float x = 0.0f, z = 0.0f, y = 0.0f;
        float time = NAN;
        int32_t cycle = -1;
        uint32_t originGen = 0;
        bool hit = false;
    };
    TerrainSample terrain;
    CSLModel *pCSLMdl = nullptr;  // current model (not owned)
    FrameList<XPLMInstanceRef> instances;  // one per object of the model

public:
    XPLMDrawInfo_t drawInfo{static_cast<int>(sizeof(XPLMDrawInfo_t)), 0, 0, 0, 0, 0, 0};  // y includes the vertical offset
    float velocity[3] = {0.0f, 0.0f, 0.0f};  // local, m/s
    bool onGround = false;
    bool clampToGround = false;
    bool sndMuted = false;
    int32_t aiPriority = 1;
    float vertOffsetFactor = 1.0f;   // on the model's vertical offset
    float gearDeflectFactor = 0.5f;  // on the tyre deflection subtracted from it
    MPAPlaneRadar_t radar{static_cast<long>(sizeof(MPAPlaneRadar_t)), 0, MPA_Transponder_ModeC};
    // Kept by the AI and multiplayer datarefs: previous local position (GetPositionY, without the
    // vertical offset), its time, ground speed.
    float prevX = 0.0f, prevY = 0.0f, prevZ = 0.0f, prevTime = 0.0f, gs_kn = 0.0f;
    uint32_t prevOriginGen = 0;  // glob.localOriginGen when prevX..prevZ were taken
    int32_t sndCycle = 0;  // 0..10: the sound cone follows every eleventh frame
    int32_t wakeCat = 1;   // GetWakeCat of the model, kept when the model changes
    wakeTy wake;           // published with the TCAS targets every frame
    // SoundEventsEpoch after an events' pass that changed nothing, else 0: while it stands and the
    // values the pass read are the same, the next pass would change nothing either.
    uint32_t sndSteadyEpoch = 0;
    std::array<SndEventTy, SND_NUM_EVENTS> sndEvents;
    FrameList<uint64_t> sndChannels;  // channels this aircraft plays
    AnimValues v;  // animation values, one per entry of DR_NAMES

protected:
    // What a derived class reads every frame (in UpdatePosition), kept together in its part of the
    // object: the flight loop fetches it ahead with the aircraft's own per-frame state.
    const void *hotDerived = nullptr;
    uint32_t hotDerivedBytes = 0;
    // Set by UpdatePosition in a frame where it left every animation value as it was at the end of
    // the last frame (nothing else changed them since); read and cleared by the flight loop, which
    // then hands the instances to the simulator only when their place differs from the last one.
    bool valuesUnchanged = false;

private:
    // The instances are where placedInfo says, with the animation values they have now.
    bool placed = false;
    XPLMDrawInfo_t placedInfo{};
    // The last world position SetLocation converted in a flight-loop pass, and the local point it
    // found (without the vertical offset), in local frame localGen: a pass that sets the same
    // position in the same frame needs no conversion.
    struct LocalPoint
    {
        double lat = NAN, lon = NAN, alt_ft = NAN;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        uint32_t localGen = 0;
    };
    LocalPoint converted;

public:

    // ---- the rest
    std::string icaoType;
    std::string icaoAirline;
    std::string livery;
    std::string label;
    float labelColor[4] = {1.0f, 1.0f, 0.0f, 1.0f};
    bool labelShown = true;
    MPAInfoTexts_t infoTexts{static_cast<long>(sizeof(MPAInfoTexts_t)), {}, {}, {}, {}, {}, {}, {}, {}, {}};

    // ---- contrails (Contrail.cpp)
    std::vector<XPLMInstanceRef> contrailInstances;  // oldest first
    uint32_t contrailCount = 0;    // contrails wanted
    uint32_t contrailSpacing = 5;  // metres between neighbouring contrails
    uint32_t contrailLife = 0;     // seconds a trail persists; from glob.contrailLifeTime

protected:
    int32_t matchQuality = -1;
    int32_t relatedGroup = 0;

public:
    double lat = NAN, lon = NAN, alt_ft = NAN;  // world position last set or computed
    int32_t mapIconRow = 0, mapIconCol = 0;
    float mapX = 0.0f, mapY = 0.0f;
    std::string mapLabel;

    // ---- sounds (AircraftSound.cpp; the per-frame state is above)
    int32_t sndMinDist = 50;  // metres up to which a sound plays at full volume
    // Sounds whose failed play was logged: a sound that cannot play is asked for every frame, its
    // failure is logged once until it plays again.
    std::set<std::string> sndFailLogged;
    // The unknown engine type was reported (once per aircraft and model: the engine sound is asked
    // for every frame while it cannot play).
    mutable bool sndEngineTypeWarned = false;


public:
    // Puts the aircraft on a model (by name, else by matching) and registers it. Throws MPAError
    // when that fails; the object then does not exist.
    Aircraft(const std::string &icaoType, const std::string &icaoAirline, const std::string &livery,
             MPAPlaneID modeS_id = 0, const std::string &modelName = {});
    // Removes the aircraft from the library and gives its instances and model back.
    virtual ~Aircraft();
    Aircraft(const Aircraft &) = delete;
    Aircraft &operator=(const Aircraft &) = delete;

    MPAPlaneID GetModeS_id() const { return modeS_id; }
    // Flight number, else tail number, else "departure-arrival", else "".
    virtual std::string GetFlightId() const;
    // Takes the aircraft out of the flight loop for good (after an error in its per-frame work).
    virtual void SetInvalid();
    virtual void SetVisible(bool b);
    virtual void SetRender(bool b);
    // Every frame: set position, attitude and animation values.
    virtual void UpdatePosition(float elapsedSinceLastCall, int flightLoopCounter) = 0;
    virtual float GetAoA() const { return drawInfo.pitch; }
    virtual float GetLift() const { return wake.mass_kg * 9.80665f; }
    // mapLabel: "[label]" while shown as AI, ">label<" while only a TCAS target, else the label.
    virtual void ComputeMapLabel();
    // Name of the sound of an event ("" for none); volAdj receives the factor on its volume.
    virtual std::string SoundGetName(SoundEventsTy sndEvent, float &volAdj) const;
    virtual void SetTcasTargetIdx(int i) { tcasTargetIdx = i; }
    // Sound distance and events from the model's type classification (when it gets its model).
    virtual void SoundSetup();
    // Every frame while drawn: starts, stops and turns the events' sounds, moves the channels.
    virtual void SoundUpdate();
    // Stops every sound of the aircraft.
    virtual void SoundRemoveAll();

    bool IsValid() const { return valid; }
    bool IsVisible() const { return visible; }
    bool IsRendered() const { return render; }
    int GetTcasTargetIdx() const { return tcasTargetIdx; }
    // In a slot that has the simulator's multiplayer datarefs too.
    bool IsCurrentlyShownAsAI() const;
    // The cell of the map's icon sheet for the type (mapIconRow, mapIconCol).
    void MapFindIcon();
    float GetCameraDist() const { return camDist; }
    float GetCameraBearing() const { return camBearing; }
    size_t GetNumInstances() const { return instances.size(); }

    // ---- model
    // Matches anew; returns the match quality.
    int ChangeModel(const std::string &type, const std::string &airline, const std::string &livery);
    // Puts the aircraft on the given model, or the one of that id; false for an unknown id.
    bool AssignModel(const std::string &modelName, CSLModel *pModel = nullptr);
    CSLModel *GetModel() const { return pCSLMdl; }
    std::string GetModelName() const;
    int GetMatchQuality() const { return matchQuality; }
    int GetRelatedGroup() const { return relatedGroup; }
    // The model's vertical offset with both factors applied; 0 without a model.
    float GetVertOfs() const;
    // Local y of where the aircraft is: its drawn height less the vertical offset. What the AI
    // and TCAS datarefs publish, and what its velocity is taken from.
    float GetPositionY() const { return drawInfo.y - GetVertOfs(); }
    // 0 light, 1 medium, 2 heavy, 3 super.
    int GetWakeCat() const;
    bool IsGroundVehicle() const;
    bool IsRelatedTo(const std::string &type) const;
    void WakeApplyDefaults(bool overwriteAll = false);

    // ---- position
    // World position (feet) to the local draw position, with the vertical offset.
    void SetLocation(double lat, double lon, double alt_ft);
    void GetLocation(double &lat, double &lon, double &alt_ft) const;
    // With a touch-down time, the touch-down value is 1 for that many seconds.
    void SetOnGrnd(bool on, float touchDownTime = NAN);

    // ---- animation values the sounds follow
    float GetThrustRatio() const { return v[V_CONTROLS_THRUST_RATIO]; }
    float GetThrustReversRatio() const { return v[V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO]; }
    float GetTireRotRpm() const { return v[V_GEAR_TIRE_ROTATION_SPEED_RPM]; }
    float GetGearRatio() const { return v[V_CONTROLS_GEAR_RATIO]; }
    float GetFlapRatio() const { return v[V_CONTROLS_FLAP_RATIO]; }

    // ---- sound channels of the aircraft
    // Plays a sound by name; its channel id, 0 when it could not be played.
    uint64_t SoundPlay(const std::string &sndName, float vol);
    // Plays the event's sound (SoundGetName) at vol times its adjustment; remembers a missing one.
    uint64_t SoundPlayEvent(SoundEventsTy sndEvent, SndEventTy &e, float vol);
    // The sound events' pass: starts, stops and sets the volume of their channels.
    void SoundEvents();
    void SoundStop(uint64_t sndId);
    void SoundVolume(uint64_t sndId, float vol);
    void SoundMuteAll(bool bMute);

    // ---- contrails
    // Contrails asked for: count; spacing (metres) and life time (seconds) when not 0.
    void ContrailRequest(uint32_t count, uint32_t spacing = 0, uint32_t life = 0);
    // Contrails as the type suggests: 1 for a jet (or one per engine with contrailMulti), 0
    // otherwise (existing ones are removed); the number now wanted.
    uint32_t ContrailTrigger();
    // Destroys the contrail instances (main thread only); with automatic contrails the count
    // goes back to 0.
    void ContrailRemove();
    // Once a second: contrails on inside the altitude band, off outside.
    void ContrailAutoUpdate();
    // Every frame after the aircraft's instances moved: makes, removes and places the contrails.
    void ContrailMove();

    // ---- engines
    void SetEngineRotAngle(float deg);
    void SetEngineRotRpm(float rpm);
    void SetEngineRotRad(float rad);
    void SetEngineRotAngle(size_t engine, float deg);
    void SetEngineRotRpm(size_t engine, float rpm);
    void SetEngineRotRad(size_t engine, float rad);

    // ---- per frame
    // Makes one instance per object once the model's objects are loaded; false until then.
    bool CreateInstances();
    // Off the main thread this only asks the next flight-loop pass to do it.
    void DestroyInstances();
    // Lifts the aircraft onto the terrain (never lowers it). The terrain is probed only where it
    // can matter: not again in the frame it was probed at this spot, and not while the aircraft
    // is far above the terrain the last probe found (more than kClearHeight, having moved less
    // than half its height above it since, within kClearRecheck seconds of network time).
    // now: the pass's network time (NaN: read it).
    void ClampToGround(float now = NAN);
    static constexpr float kClearHeight = 150.0f;    // metres
    static constexpr float kClearRecheck = 1.0f;     // seconds
    // Once a second: world position, distance and bearing from the camera.
    void DoEverySecondUpdates(float now);
    // The library's flight loop.
    static float FlightLoopCB(float elapsedSinceLastCall, float elapsedTimeSinceLastFlightLoop, int counter,
                              void *refcon);

protected:
    // Probes the terrain below or above the local point with the aircraft's probe (which must
    // exist) and keeps what it found (terrain).
    XPLMProbeResult ProbeTerrain(float x, float y, float z, XPLMProbeInfo_t &info);

    // The construction steps after the defaults.
    void Create(const std::string &type, const std::string &airline, const std::string &livery, MPAPlaneID id,
                const std::string &modelName, CSLModel *pModel = nullptr);

protected:
    // The classification of the model's type (kind, engines, engine type), "" without one.
    const char *Classification() const;

private:
    // Asks the processor for the memory an aircraft's step will read, ahead of the step: each
    // frame finds it cold (the simulator ran since the last one), and one aircraft's misses would
    // otherwise come one after the other. Its own state, then what that points at.
    void PrefetchOwn() const;
    void PrefetchPointed() const;
    // How many steps of the flight loop ahead each is done (a step takes a few hundred
    // nanoseconds, the memory's answer about as long).
    static constexpr size_t kFetchOwnAhead = 6;
    static constexpr size_t kFetchPointedAhead = 4;
    // One aircraft's step of the flight loop.
    void FlightLoopStep(float elapsed, int counter, float now);
    // Releases the model reference (model destroyed or library cleaned up).
    void ReleaseModel();

    bool m_registered = false;  // in aircraftById
    bool m_forgotten = false;   // the library was cleaned up while the aircraft lived

    friend void AcCleanup();
    friend void AcReMatchModelUsers(CSLModel &mdl);
    friend void AcMoveToModelVertOfs(CSLModel &mdl, float before);
    friend void AIMultiUpdate();
    friend void AIMultiFreeAllSlots();
};

// Default wake data by wake turbulence category.
extern std::map<std::string, Aircraft::wakeTy> mapWake;

// The library's flight loop; null until the first aircraft exists.
extern XPLMFlightLoopID gFlightLoopID;

// glob.aircraftById changes when an aircraft is deleted on another thread: walk or look it up
// under this (recursive) lock.
std::unique_lock<std::recursive_mutex> AcLock();

// The aircraft of that id, or null.
Aircraft *AcFindByID(MPAPlaneID id);
// Counts removals from glob.aircraftById: pointers kept since an unchanged count are still good.
uint64_t AcErasureCount();

// Runs f, which handles one aircraft inside a simulator callback; an exception is logged and takes
// that aircraft out (SetInvalid), so the callback goes on with the next one.
template <class F>
void AcGuarded(Aircraft &ac, F &&f) noexcept
{
    if (LogExceptions(f))
        return;
    try {
        ac.SetInvalid();
    } catch (...) {
    }
}

// Stores defaults for a wake turbulence category; false (logged) unless all three are numbers.
bool AcSetDefaultWakeData(const std::string &wtc, const Aircraft::wakeTy &wake);

// Registers the animation datarefs (from the library's start).
void AcInit();
// Forgets aircraft still alive (warning), stops the flight loop, unregisters the datarefs.
void AcCleanup();
// Puts every aircraft on a model that is being destroyed onto another one.
void AcReMatchModelUsers(CSLModel &mdl);
// Moves the drawn height of every aircraft on a model by the change of its vertical offset.
void AcMoveToModelVertOfs(CSLModel &mdl, float before);

// Readers of the animation datarefs: the values objects show come with their instances.
float obj_get_float(void *refcon);
int obj_get_float_array(void *refcon, float *outValues, int inOffset, int inMax);

}  // namespace MPA
