// A small plugin for the host's rule tests, built like the real one. It plays one scenario,
// named by the simulator dataref "simhost_rules/scenario" (a text the test defines before
// loading it): most scenarios come in pairs, one that keeps one of the simulator's documented
// rules and one that breaks it. What the plugin observes it writes to the log as "rules: ...".
//
// The test writes into the simulator folder: objects/plane.obj (an object file) and, for the
// listing scenarios, objects/a.obj, objects/b.obj and objects/c.obj.

#include "XPLMDataAccess.h"
#include "XPLMDefs.h"
#include "XPLMDisplay.h"
#include "XPLMGraphics.h"
#include "XPLMInstance.h"
#include "XPLMMap.h"
#include "XPLMPlanes.h"
#include "XPLMPlugin.h"
#include "XPLMProcessing.h"
#include "XPLMScenery.h"
#include "XPLMSound.h"
#include "XPLMUtilities.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs one scenario out of a table. XPluginStart reads the scenario's name and points g_scenario
// at the matching row; the other entry points then forward to whichever functions that row sets.
// Per-frame steps go through EveryFrame and DrawEveryFrame, registered at enable and removed at
// disable. The scenario functions share globals for the object, instance, window, layer and cached
// position, so enable has to fill them before the frame steps use them. Say is declared apart from
// its definition to carry the format attribute, which lets the compiler check its arguments.
void Say(const char *format, ...) __attribute__((format(printf, 1, 2)));

void Say(const char *format, ...)
{
    char text[512];
    va_list args;
    va_start(args, format);
    // Longer text is cut to 511 characters and a NUL, so a long listing loses its tail but never
    // overruns the buffer.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    XPLMDebugString(("rules: " + std::string(text) + "\n").c_str());
}

const char *const kObject = "objects/plane.obj";

// ---- shared pieces

XPLMObjectRef g_object = nullptr;
XPLMInstanceRef g_instance = nullptr;
// The null ends the list. The number and order of the names fix what the data array given to
// XPLMInstanceSetPosition must hold: here one float.
const char *g_oneDataref[] = {"simhost_rules/gear_ratio", nullptr};
const char *g_noDatarefs[] = {nullptr};

// Both handles stay in globals, so DropInstance can still unload the object when the instance was
// refused.
void MakeInstance(const char **datarefs)
{
    g_object = XPLMLoadObject(kObject);
    g_instance = XPLMCreateInstance(g_object, datarefs);
    Say("instance %s", g_instance != nullptr ? "made" : "refused");
}

// The instance goes before the object it was made from. Clearing both pointers makes a second call
// harmless and lets a later enable start afresh.
void DropInstance()
{
    if (g_instance != nullptr)
        XPLMDestroyInstance(g_instance);
    g_instance = nullptr;
    if (g_object != nullptr)
        XPLMUnloadObject(g_object);
    g_object = nullptr;
}

XPLMDrawInfo_t Position(float x, float y, float z)
{
    // The last three values are pitch, heading and roll: level flight, heading 90 degrees.
    return XPLMDrawInfo_t{sizeof(XPLMDrawInfo_t), x, y, z, 0.0f, 90.0f, 0.0f};
}

void SetPositionWithData()
{
    const XPLMDrawInfo_t where = Position(10.0f, 20.0f, 30.0f);
    // One value for the one name in g_oneDataref.
    const float gear[] = {0.5f};
    XPLMInstanceSetPosition(g_instance, &where, gear);
}

// Serves two scenarios: with g_noDatarefs the null data is right, with g_oneDataref it breaks the
// rule that each dataref needs a value.
void SetPositionWithoutData()
{
    const XPLMDrawInfo_t where = Position(10.0f, 20.0f, 30.0f);
    XPLMInstanceSetPosition(g_instance, &where, nullptr);
}

// Everything that belongs to the holder of the planes, once.
void WriteTraffic()
{
    XPLMSetDatai(XPLMFindDataRef("sim/operation/override/override_TCAS"), 1);
    int ids[] = {0xABCDEF};
    // Offset 1 and count 1 write just the second element of the array; element 0 stays untouched.
    XPLMSetDatavi(XPLMFindDataRef("sim/cockpit2/tcas/targets/modeS_id"), ids, 1, 1);
    XPLMSetDataf(XPLMFindDataRef("sim/multiplayer/position/plane1_x"), 100.0f);
    // Two active planes are indices 0 and 1, so plane 1, positioned above and taken from the AI
    // below, is among them.
    XPLMSetActiveAircraftCount(2);
    XPLMDisableAIForPlane(1);
}

// No callback is passed, so a refused request is logged and not followed up when the planes become
// free later.
void Acquire()
{
    Say("planes %s", XPLMAcquirePlanes(nullptr, nullptr, nullptr) != 0 ? "acquired" : "not acquired");
}

// ---- drawing

int DrawsLabel(XPLMDrawingPhase phase, int, void *)
{
    float white[3] = {1, 1, 1};
    XPLMDrawString(white, 10, 10, "DLH123", nullptr, xplmFont_Basic);
    // The logged phase shows which registration led to the call, as two scenarios share this
    // callback.
    Say("drew in phase %d", phase);
    return 1;
}

void SayRenderer()
{
    XPLMDataRef modern = XPLMFindDataRef("sim/graphics/view/using_modern_driver");
    // -1 stands for a missing dataref and so cannot be mistaken for a real 0 or 1.
    Say("modern driver %d", modern != nullptr ? XPLMGetDatai(modern) : -1);
}

// ---- flight loops

float UnregistersItself(float, float, int, void *)
{
    Say("loop ran");
    // Removes itself during its own call and still returns -1, which asks for the next frame.
    // ReturnsZero is the counterpart that stops through its return value alone.
    XPLMUnregisterFlightLoopCallback(UnregistersItself, nullptr);
    return -1.0f;
}

float ReturnsZero(float, float, int, void *)
{
    Say("loop ran");
    return 0.0f;
}

float SetsItsOwnInterval(float, float, int, void *)
{
    Say("loop ran");
    // The one-second interval set here competes with the -1 returned below, and the return value
    // is what sets the next call. ReturnsItsInterval gets the same spacing by returning 1.
    XPLMSetFlightLoopCallbackInterval(SetsItsOwnInterval, 1.0f, 1, nullptr);
    return -1.0f;
}

float ReturnsItsInterval(float, float, int, void *)
{
    Say("loop ran");
    return 1.0f;
}

// The refcon is the loop's name itself, not a copy, so it must outlive the loop; the callers pass
// string literals.
float Named(float, float, int, void *refcon)
{
    Say("loop %s", static_cast<const char *>(refcon));
    return -1.0f;
}

XPLMFlightLoopID g_created[2] = {};

XPLMFlightLoopID CreateLoop(XPLMFlightLoopPhaseType phase, const char *name)
{
    XPLMCreateFlightLoop_t params{sizeof(XPLMCreateFlightLoop_t), phase, Named, const_cast<char *>(name)};
    XPLMFlightLoopID id = XPLMCreateFlightLoop(&params);
    // A created loop does not run until it is scheduled. -1 means the next frame, and the final 1
    // counts the interval from now.
    XPLMScheduleFlightLoop(id, -1.0f, 1);
    return id;
}

// Logs nothing, because its scenario is about registering and unregistering rather than about the
// calls.
float Quiet(float, float, int, void *)
{
    return -1.0f;
}

int QuietDraw(XPLMDrawingPhase, int, void *)
{
    return 1;
}

// ---- windows

void DrawWindow(XPLMWindowID, void *)
{
    Say("window drawn");
}

int Click(XPLMWindowID, int, int, XPLMMouseStatus, void *)
{
    return 1;
}

void Key(XPLMWindowID, char, XPLMKeyFlags, char, void *, int) {}

XPLMCursorStatus Cursor(XPLMWindowID, int, int, void *)
{
    return xplm_CursorDefault;
}

int Wheel(XPLMWindowID, int, int, int, int, void *)
{
    return 0;
}

XPLMWindowID g_window = nullptr;

void MakeWindow(bool everyCallback)
{
    // Zeroing the struct leaves each callback that is not set below null, which is what the
    // scenario without cursor and wheel relies on.
    XPLMCreateWindow_t params{};
    params.structSize = sizeof params;
    params.left = 5;
    // Window y grows upwards, so top is the larger value: the window is 800 wide and 100 high.
    params.top = 700;
    params.right = 805;
    params.bottom = 600;
    params.visible = 1;
    params.drawWindowFunc = DrawWindow;
    params.handleMouseClickFunc = Click;
    params.handleKeyFunc = Key;
    // Without this block the cursor, wheel and right-click callbacks are missing; draw, click and
    // key are set either way.
    if (everyCallback) {
        params.handleCursorFunc = Cursor;
        params.handleMouseWheelFunc = Wheel;
        params.handleRightClickFunc = Click;
    }
    g_window = XPLMCreateWindowEx(&params);
    Say("window %s", g_window != nullptr ? "made" : "refused");
}

void DropWindow()
{
    // A refused window leaves the pointer null, and then there is nothing to destroy.
    if (g_window != nullptr)
        XPLMDestroyWindow(g_window);
    g_window = nullptr;
}

// ---- sound

std::vector<int16_t> g_samples(4410);  // 0.1 s of mono 16-bit sound at 44.1 kHz

// Also reports a play that failed, so the logged status tells a failure from a normal end.
void SoundEnded(void *, FMOD_RESULT status)
{
    Say("sound ended with %d", status);
}

void Play(bool withBuffer)
{
    using PlayFn = decltype(&XPLMPlayPCMOnBus);
    // Looked up at run time, so the plugin still loads where the simulator lacks this function.
    // The decltype above takes its type without calling it or needing it at link time.
    auto play = reinterpret_cast<PlayFn>(XPLMFindSymbol("XPLMPlayPCMOnBus"));
    if (play == nullptr) {
        Say("no sound");
        return;
    }
    // The size is in bytes: 4410 samples of 2 bytes are 8820. It stays the same when the buffer is
    // null, so the pointer is the one difference between the two sound scenarios.
    FMOD_CHANNEL *channel =
        play(withBuffer ? g_samples.data() : nullptr, static_cast<unsigned int>(g_samples.size() * sizeof(int16_t)),
             FMOD_SOUND_FORMAT_PCM16, 44100, 1, 0, xplm_AudioExteriorAircraft, SoundEnded, nullptr);
    Say("channel %s", channel != nullptr ? "playing" : "none");
}

// ---- objects

XPLMObjectRef g_objects[2] = {};

void LoadTwice()
{
    g_objects[0] = XPLMLoadObject(kObject);
    g_objects[1] = XPLMLoadObject(kObject);
    // The null check keeps two failed loads, which would also compare equal, from being reported
    // as the same object.
    Say("same object %s", g_objects[0] != nullptr && g_objects[0] == g_objects[1] ? "yes" : "no");
}

// The folder and kObject are joined without a separator, so the system path has to end with one.
// Its format follows the native paths feature, which one of the two callers turns on first.
void LoadAbsolute()
{
    char path[512];
    XPLMGetSystemPath(path);
    g_object = XPLMLoadObject((std::string(path) + kObject).c_str());
    Say("absolute path %s", g_object != nullptr ? "loaded" : "not found");
}

// ---- coordinates: an aircraft hovering over a fixed world point

const double kWorld[3] = {50.01, 8.51, 500.0};
// Local x, y and z of the hovering or standing aircraft. The frame steps overwrite it, except in
// the cached scenario, which fills it once at enable.
double g_cachedLocal[3] = {};

void SetPositionFromCache()
{
    const XPLMDrawInfo_t where = Position(static_cast<float>(g_cachedLocal[0]), static_cast<float>(g_cachedLocal[1]),
                                          static_cast<float>(g_cachedLocal[2]));
    const float gear[] = {1.0f};
    XPLMInstanceSetPosition(g_instance, &where, gear);
}

// Converts anew for each frame, so the result follows a moved local origin. SetPositionFromCache
// used alone keeps the old numbers.
void SetPositionFromWorld()
{
    XPLMWorldToLocal(kWorld[0], kWorld[1], kWorld[2], &g_cachedLocal[0], &g_cachedLocal[1], &g_cachedLocal[2]);
    SetPositionFromCache();
}

// An aircraft standing on the terrain (the test sets its elevation to 300 m) over that point: its
// height taken as the local y (flat earth), or probed.
const double kTerrainElevation = 300.0;
XPLMProbeRef g_probe = nullptr;

void StandOnElevation()
{
    XPLMWorldToLocal(kWorld[0], kWorld[1], kTerrainElevation, &g_cachedLocal[0], &g_cachedLocal[1],
                     &g_cachedLocal[2]);
    // Just the height is replaced: x and z stay as converted, while y becomes a plain 300 instead
    // of the curved frame's value.
    g_cachedLocal[1] = kTerrainElevation;
    SetPositionFromCache();
}

void StandOnProbedTerrain()
{
    XPLMWorldToLocal(kWorld[0], kWorld[1], kTerrainElevation, &g_cachedLocal[0], &g_cachedLocal[1],
                     &g_cachedLocal[2]);
    XPLMProbeInfo_t hit{};
    // The simulator tells the struct's version by its size, so this must be set before the probe
    // call.
    hit.structSize = sizeof hit;
    // On a miss the y from XPLMWorldToLocal stays in use, so the instance still gets a usable
    // position.
    if (XPLMProbeTerrainXYZ(g_probe, static_cast<float>(g_cachedLocal[0]), 0.0f, static_cast<float>(g_cachedLocal[2]),
                            &hit) == xplm_ProbeHitTerrain)
        g_cachedLocal[1] = hit.locationY;
    SetPositionFromCache();
}

// ---- maps

XPLMMapProjectionID g_keptProjection = nullptr;
XPLMMapLayerID g_layer = nullptr;

void Icons(XPLMMapLayerID layer, const float *, float, float, XPLMMapStyle, XPLMMapProjectionID projection, void *)
{
    float x = 0, y = 0;
    XPLMMapProject(projection, kWorld[0], kWorld[1], &x, &y);
    XPLMDrawMapIconFromSheet(layer, "MapIcons.png", 0, 0, 3, 3, x, y, xplm_MapOrientation_Map, 0.0f, 40.0f);
    // Kept beyond the callback on purpose, for ProjectWithKeptProjection. The scenario
    // map_projection_in_callbacks sets it too but never reads it.
    g_keptProjection = projection;
}

void MapCreated(const char *identifier, void *)
{
    XPLMCreateMapLayer_t params{sizeof(XPLMCreateMapLayer_t), identifier, xplm_MapLayer_Markings, nullptr,
                                nullptr, nullptr, Icons, nullptr, 1, "Rules", nullptr};
    g_layer = XPLMCreateMapLayer(&params);
}

void ProjectWithKeptProjection()
{
    // Null until the first icon callback has run, so nothing is logged before a map with this
    // layer is drawn.
    if (g_keptProjection == nullptr)
        return;
    float x = 0, y = 0;
    XPLMMapProject(g_keptProjection, kWorld[0], kWorld[1], &x, &y);
    Say("scale %g", static_cast<double>(XPLMMapScaleMeter(g_keptProjection, x, y)));
}

void DropLayer()
{
    // The layer has no deletion callback, so g_layer is not cleared when the map closes. Checking
    // that the map still exists avoids destroying a layer that went with it.
    if (g_layer != nullptr && XPLMMapExists(XPLM_MAP_USER_INTERFACE))
        XPLMDestroyMapLayer(g_layer);
    g_layer = nullptr;
}

// ---- directory listing of objects/, which holds a.obj, b.obj, c.obj and plane.obj (6, 6, 6 and
// 10 bytes with their NULs: 28)

void List(int bufferSize, int indexCount)
{
    char path[512];
    XPLMGetSystemPath(path);
    // Filled with 'x' rather than zeros, so an ending that the call did not write cannot pass for
    // one that it did.
    std::vector<char> names(static_cast<size_t>(bufferSize), 'x');
    // Each index starts non-null, so a null found after the call must have been written by the
    // call.
    std::vector<char *> indices(static_cast<size_t>(indexCount), names.data());
    int total = 0, returned = 0;
    const int all = XPLMGetDirectoryContents((std::string(path) + "objects").c_str(), 0, names.data(), bufferSize,
                                             indices.data(), indexCount, &total, &returned);
    std::string listed;
    for (int i = 0; i < returned; ++i)
        listed += std::string(i > 0 ? " " : "") + indices[static_cast<size_t>(i)];
    Say("listed %d of %d (%s), all %d", returned, total, listed.c_str(), all);
    // The entry after the last name exists only if the array has room for it. With four names and
    // 4 indices nothing is read; with 5 the fifth is checked.
    if (returned < indexCount)
        Say("then %s", indices[static_cast<size_t>(returned)] == nullptr ? "a null index" : "no null index");
}

// ---- the scenarios

struct Scenario
{
    const char *name;
    // Functions a row does not name stay null, and the entry points skip them.
    void (*enable)() = nullptr;   // in XPluginEnable
    void (*disable)() = nullptr;  // in XPluginDisable
    void (*stop)() = nullptr;     // in XPluginStop
    void (*frame)() = nullptr;    // every frame, from a flight loop the plugin registers at enable
    void (*draw)() = nullptr;     // every frame, from a window-phase draw callback (before)
    void (*message)(XPLMPluginID from, int message, void *param) = nullptr;
};

void SayMessage(XPLMPluginID from, int message, void *param)
{
    // The parameter is printed as a number, because some messages carry an integer in the pointer
    // itself.
    Say("message %d from %d with %ld", message, from, static_cast<long>(reinterpret_cast<intptr_t>(param)));
}

void SayRequester(XPLMPluginID from)
{
    // The "?" remains if the simulator fills in no name.
    char name[256] = "?";
    XPLMGetPluginInfo(from, name, nullptr, nullptr, nullptr);
    Say("planes wanted by %s", name);
}

// Outlives a disable and enable as long as the module stays loaded; loading it anew starts from
// false.
bool g_acquiredOnce = false;
XPLMDataRef g_own = nullptr;

int ReadOwn(void *)
{
    return 42;
}

// The lambdas capture nothing, which is what lets them convert to plain function pointers. State
// that enable and disable share therefore lives in the globals above.
const Scenario kScenarios[] = {
    // Drawing: the aircraft phase is a legacy 3D phase; the window phase is drawn by every renderer.
    {.name = "draw_in_aircraft_phase",
     .enable = [] {
         SayRenderer();
         XPLMRegisterDrawCallback(DrawsLabel, xplm_Phase_Airplanes, 0, nullptr);
     },
     .disable = [] { XPLMUnregisterDrawCallback(DrawsLabel, xplm_Phase_Airplanes, 0, nullptr); }},
    {.name = "draw_in_window_phase",
     .enable = [] {
         SayRenderer();
         XPLMRegisterDrawCallback(DrawsLabel, xplm_Phase_Window, 1, nullptr);
     },
     .disable = [] { XPLMUnregisterDrawCallback(DrawsLabel, xplm_Phase_Window, 1, nullptr); }},

    // Instances: a dataref list is required (an empty one is a lone null); data is required while
    // there are datarefs; positions are set outside drawing.
    {.name = "instance_without_dataref_list", .enable = [] { MakeInstance(nullptr); }, .disable = DropInstance},
    {.name = "instance_with_empty_dataref_list",
     .enable = [] { MakeInstance(g_noDatarefs); },
     .disable = DropInstance,
     .frame = SetPositionWithoutData},
    {.name = "instance_position_without_data",
     .enable = [] { MakeInstance(g_oneDataref); },
     .disable = DropInstance,
     .frame = SetPositionWithoutData},
    {.name = "instance_position_while_drawing",
     .enable = [] { MakeInstance(g_oneDataref); },
     .disable = DropInstance,
     .draw = SetPositionWithData},
    {.name = "instance_position_in_flight_loop",
     .enable = [] { MakeInstance(g_oneDataref); },
     .disable = DropInstance,
     .frame = SetPositionWithData},

    // Planes: the TCAS override, TCAS targets, multiplayer planes, active count and AI switch
    // belong to the holder of the planes; disabling takes them away.
    {.name = "traffic_without_planes", .frame = WriteTraffic},
    {.name = "traffic_with_planes", .enable = Acquire, .disable = XPLMReleasePlanes, .frame = WriteTraffic},
    // Asked for the planes by another plugin: let go, or keep them (as the pilot client does).
    {.name = "planes_let_go_when_asked",
     .enable = Acquire,
     .message = [](XPLMPluginID from, int message, void *) {
         if (message != XPLM_MSG_RELEASE_PLANES)
             return;
         SayRequester(from);
         // Released from within the message handler, after the requester has been logged.
         XPLMReleasePlanes();
     }},
    {.name = "planes_kept_when_asked",
     .enable = Acquire,
     .message = [](XPLMPluginID from, int message, void *) {
         if (message == XPLM_MSG_RELEASE_PLANES)
             SayRequester(from);
     }},
    {.name = "planes_acquired_once",
     .enable = [] {
         // A second enable skips the request while the frame step goes on writing, which shows
         // that disabling took the planes away.
         if (!g_acquiredOnce)
             Acquire();
         g_acquiredOnce = true;
     },
     .frame = WriteTraffic},

    // Flight loops stop by returning 0 and set their next call by their return value.
    {.name = "loop_unregisters_itself",
     .enable = [] { XPLMRegisterFlightLoopCallback(UnregistersItself, -1.0f, nullptr); },
     .disable = [] { XPLMUnregisterFlightLoopCallback(UnregistersItself, nullptr); }},
    {.name = "loop_returns_zero",
     .enable = [] { XPLMRegisterFlightLoopCallback(ReturnsZero, -1.0f, nullptr); },
     .disable = [] { XPLMUnregisterFlightLoopCallback(ReturnsZero, nullptr); }},
    {.name = "loop_sets_its_own_interval",
     .enable = [] { XPLMRegisterFlightLoopCallback(SetsItsOwnInterval, -1.0f, nullptr); },
     .disable = [] { XPLMUnregisterFlightLoopCallback(SetsItsOwnInterval, nullptr); }},
    {.name = "loop_returns_its_interval",
     .enable = [] { XPLMRegisterFlightLoopCallback(ReturnsItsInterval, -1.0f, nullptr); },
     .disable = [] { XPLMUnregisterFlightLoopCallback(ReturnsItsInterval, nullptr); }},
    {.name = "loops_in_order",
     .enable = [] {
         // Created in the order after, registered, before, so that the logged running order can be
         // told from the order of creation.
         g_created[0] = CreateLoop(xplm_FlightLoop_Phase_AfterFlightModel, "created after the flight model");
         XPLMRegisterFlightLoopCallback(Named, -1.0f, const_cast<char *>("registered"));
         g_created[1] = CreateLoop(xplm_FlightLoop_Phase_BeforeFlightModel, "created before the flight model");
     },
     .disable = [] {
         XPLMUnregisterFlightLoopCallback(Named, const_cast<char *>("registered"));
         for (XPLMFlightLoopID &id : g_created)
             XPLMDestroyFlightLoop(id);
     }},
    // Stop unregisters again what disable unregistered: allowed.
    {.name = "stop_unregisters_again",
     .enable = [] {
         XPLMRegisterFlightLoopCallback(Quiet, -1.0f, nullptr);
         XPLMRegisterDrawCallback(QuietDraw, xplm_Phase_Window, 0, nullptr);
     },
     .disable = [] {
         XPLMUnregisterFlightLoopCallback(Quiet, nullptr);
         XPLMUnregisterDrawCallback(QuietDraw, xplm_Phase_Window, 0, nullptr);
     },
     .stop = [] {
         // Repeats both calls with the same function, phase and refcon as in disable, when nothing
         // is registered any more.
         XPLMUnregisterFlightLoopCallback(Quiet, nullptr);
         XPLMUnregisterDrawCallback(QuietDraw, xplm_Phase_Window, 0, nullptr);
     }},

    // Windows need every callback.
    {.name = "window_without_cursor_and_wheel", .enable = [] { MakeWindow(false); }, .disable = DropWindow},
    {.name = "window_with_every_callback", .enable = [] { MakeWindow(true); }, .disable = DropWindow},

    // Sound: a play that fails still ends through the callback.
    {.name = "sound_without_buffer", .enable = [] { Play(false); }},
    {.name = "sound_with_buffer", .enable = [] { Play(true); }},

    // Objects: one path loaded twice is one object with two references.
    {.name = "object_loaded_twice",
     .enable = LoadTwice,
     .disable = [] {
         // Two loads hold two references even though the handles are equal, so each needs its own
         // unload.
         XPLMUnloadObject(g_objects[0]);
         XPLMUnloadObject(g_objects[1]);
     }},
    {.name = "object_unloaded_too_often",
     .enable = LoadTwice,
     .disable = [] {
         XPLMUnloadObject(g_objects[0]);
         XPLMUnloadObject(g_objects[1]);
         const char *none[] = {nullptr};
         // Both references are gone by now, so the handle no longer stands for a loaded object
         // when the instance is requested.
         XPLMInstanceRef instance = XPLMCreateInstance(g_objects[0], none);
         Say("instance %s", instance != nullptr ? "made" : "refused");
     }},
    {.name = "object_absolute_path",
     .enable = LoadAbsolute,
     .disable = [] {
         if (g_object != nullptr)
             XPLMUnloadObject(g_object);
     }},
    {.name = "object_absolute_native_path",
     .enable =
         [] {
             // Must come before LoadAbsolute, since the feature decides the format of the path
             // that XPLMGetSystemPath returns.
             XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
             LoadAbsolute();
         },
     .disable = [] {
         if (g_object != nullptr)
             XPLMUnloadObject(g_object);
     }},

    // Coordinates: local positions go stale when the local origin moves.
    {.name = "instance_at_cached_local_position",
     .enable =
         [] {
             MakeInstance(g_oneDataref);
             // Converted a single time; the frame step then reuses these numbers even after the
             // local origin has moved.
             XPLMWorldToLocal(kWorld[0], kWorld[1], kWorld[2], &g_cachedLocal[0], &g_cachedLocal[1],
                              &g_cachedLocal[2]);
         },
     .disable = DropInstance,
     .frame = SetPositionFromCache},
    {.name = "instance_at_world_position",
     .enable = [] { MakeInstance(g_oneDataref); },
     .disable = DropInstance,
     .frame = SetPositionFromWorld},
    // The terrain's local y away from the origin is not its elevation: the frame is round.
    {.name = "instance_on_terrain_elevation",
     .enable = [] { MakeInstance(g_oneDataref); },
     .disable = DropInstance,
     .frame = StandOnElevation},
    {.name = "instance_on_probed_terrain",
     .enable =
         [] {
             MakeInstance(g_oneDataref);
             // One probe serves all frames until disable destroys it.
             g_probe = XPLMCreateProbe(xplm_ProbeY);
         },
     .disable =
         [] {
             DropInstance();
             XPLMDestroyProbe(g_probe);
         },
     .frame = StandOnProbedTerrain},

    // Maps: a projection is good only inside the layer's callbacks.
    {.name = "map_projection_kept",
     .enable = [] { XPLMRegisterMapCreationHook(MapCreated, nullptr); },
     .disable = DropLayer,
     .frame = ProjectWithKeptProjection},
    {.name = "map_projection_in_callbacks",
     .enable = [] { XPLMRegisterMapCreationHook(MapCreated, nullptr); },
     .disable = DropLayer},

    // Directory listing: the names end with an empty name, the indices with a null pointer.
    {.name = "listing_without_room_for_the_ending", .enable = [] { List(28, 4); }},
    {.name = "listing_with_room_for_the_ending", .enable = [] { List(29, 5); }},

    // The simulator's own messages (the plugin logs every message it receives).
    {.name = "messages", .message = SayMessage},
    {.name = "versions",
     .enable = [] {
         int xplane = 0, xplm = 0;
         XPLMGetVersions(&xplane, &xplm, nullptr);
         Say("versions %d %d", xplane, xplm);
     }},

    // Allowed: an array write past the end writes what fits; an unpublished dataref reads 0.
    {.name = "array_write_past_end",
     .enable =
         [] {
             Acquire();
             int ids[] = {0x111111, 0x222222, 0x333333};
             // Offset 63 is the last element of a 64-element array: 0x111111 fits, and the two
             // values after it fall past the end.
             XPLMSetDatavi(XPLMFindDataRef("sim/cockpit2/tcas/targets/modeS_id"), ids, 63, 3);
         },
     .disable = XPLMReleasePlanes},
    {.name = "dataref_read_after_its_owner_left",
     .enable = [] {
         // The handle is used on both sides of the unregistration: the first read gives 42 from
         // ReadOwn, the second finds no owner and gives 0.
         g_own = XPLMRegisterDataAccessor("simhost_rules/own", xplmType_Int, 0, ReadOwn, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
         Say("read %d", XPLMGetDatai(g_own));
         XPLMUnregisterDataAccessor(g_own);
         Say("read %d", XPLMGetDatai(g_own));
     }},
};

// Set by XPluginStart, which refuses to start without a match; the entry points below therefore
// use it without a null check.
const Scenario *g_scenario = nullptr;

float EveryFrame(float, float, int, void *)
{
    // Registered only when the row has a frame step, so the pointer is not null here.
    // DrawEveryFrame relies on the same for draw.
    g_scenario->frame();
    // -1 asks for a call in the next frame; returning 0 would end the loop.
    return -1.0f;
}

int DrawEveryFrame(XPLMDrawingPhase, int, void *)
{
    g_scenario->draw();
    return 1;
}

}  // namespace

PLUGIN_API int XPluginStart(char *outName, char *outSignature, char *outDescription)
{
    std::strcpy(outName, "Simhost Rules Plugin");
    std::strcpy(outSignature, "xelt.test.simhost.rules");
    std::strcpy(outDescription, "Keeps or breaks one of the simulator's rules");
    char name[64] = {};
    XPLMDataRef scenario = XPLMFindDataRef("simhost_rules/scenario");
    // XPLMGetDatab copies bytes without ending them. Reading at most 63 into the zeroed 64-byte
    // array keeps a NUL at the end; a missing dataref leaves the name empty.
    if (scenario != nullptr)
        XPLMGetDatab(scenario, name, 0, sizeof name - 1);
    // Whole names are compared and the search does not stop at a match, so with duplicate names
    // the later row would win. Keep the names unique.
    for (const Scenario &s : kScenarios)
        if (std::strcmp(s.name, name) == 0)
            g_scenario = &s;
    if (g_scenario == nullptr) {
        Say("no scenario '%s'", name);
        // 0 tells the simulator that the start failed, so a misspelt scenario name cannot pass as
        // a quiet run.
        return 0;
    }
    return 1;
}

PLUGIN_API int XPluginEnable(void)
{
    // Registering does not run the callback yet, so the row's enable function below still finishes
    // its set-up before the first frame step.
    if (g_scenario->frame != nullptr)
        XPLMRegisterFlightLoopCallback(EveryFrame, -1.0f, nullptr);
    if (g_scenario->draw != nullptr)
        XPLMRegisterDrawCallback(DrawEveryFrame, xplm_Phase_Window, 1, nullptr);
    if (g_scenario->enable != nullptr)
        g_scenario->enable();
    return 1;
}

PLUGIN_API void XPluginDisable(void)
{
    // The row's own clean-up comes before the per-frame callbacks are removed; none of them can
    // run in between, as this all happens within one call on the main thread.
    if (g_scenario->disable != nullptr)
        g_scenario->disable();
    if (g_scenario->frame != nullptr)
        XPLMUnregisterFlightLoopCallback(EveryFrame, nullptr);
    // Phase, the before flag and refcon must repeat those used at enable, or the registration is
    // not found.
    if (g_scenario->draw != nullptr)
        XPLMUnregisterDrawCallback(DrawEveryFrame, xplm_Phase_Window, 1, nullptr);
}

PLUGIN_API void XPluginStop(void)
{
    // Runs after disable, so the row's resources have already been given back by then.
    if (g_scenario->stop != nullptr)
        g_scenario->stop();
}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID inFromWho, int inMessage, void *inParam)
{
    // Rows without a handler ignore all messages, including requests to release the planes.
    if (g_scenario->message != nullptr)
        g_scenario->message(inFromWho, inMessage, inParam);
}
