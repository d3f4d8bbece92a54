#pragma once

// Control of the stand-in simulator host, for tests, benchmarks and the host program.
//
// The host lives in the simulator library (libxelt_simhost.so), which exports the simulator's
// plugin functions and nothing else. This header and the small control library reach it through
// simhost::Host(). Everything here runs on the host's main thread: the thread that last called
// Reset() (or, before that, the thread that loaded the library). Plugin callbacks run inside
// these calls, on that thread. Tests may also call the XPLM functions themselves: while no
// plugin is loaded such calls act as plugin 1 (plugins loaded or faked get ids from 2 on).
//
// How strict the host is
// ----------------------
// The host follows the simulator's documented rules. What the documentation forbids is
// recorded in Errors() (the host program then exits 3); what it allows is allowed, at most with
// a line in Warnings(); where the simulator documents a behaviour, the host behaves so.
//
// Recorded as errors:
//  - any SDK call off the main thread (XPLMDebugString excepted); stale, foreign or wrong-kind
//    handles; reads and writes of the wrong type; plugin writes to read-only datarefs;
//    exceptions escaping plugin callbacks; drawing functions called outside drawing;
//  - XPLMCreateInstance with a null dataref list (an empty list is one null pointer);
//    XPLMInstanceSetPosition with null data while the instance has datarefs, or called from
//    inside a drawing callback;
//  - writing "sim/operation/override/override_TCAS", the TCAS target arrays under
//    "sim/cockpit2/tcas/targets/" or the multiplayer planes' datarefs
//    ("sim/multiplayer/position/planeN_..."), XPLMSetActiveAircraftCount and
//    XPLMDisableAIForPlane while the caller does not hold the planes (XPLMAcquirePlanes);
//  - XPLMUnregisterFlightLoopCallback and XPLMSetFlightLoopCallbackInterval called from
//    inside that loop's own callback (the call is ignored: a loop stops by returning 0);
//  - XPLMCreateWindowEx with any callback null (draw, mouse click, key, cursor, wheel, and the
//    right click of the newer layout); no window is made;
//  - XPLMMapProject and XPLMMapScaleMeter outside the callbacks of a map layer of the map
//    the projection belongs to (a projection is only good inside those callbacks);
//  - a sound's buffer whose first bytes (kSoundDataKept) changed before the sound ended (the
//    simulator plays from the caller's buffer until it calls the completion callback; a freed
//    buffer shows so, or as an AddressSanitizer report).
//
// Allowed, with a warning (Warnings()):
//  - array writes past the end of a simulator dataref: the elements that fit are written;
//  - reads of a dataref whose owner unregistered it (0, nothing copied), and writes to it
//    (ignored); unregistering such a dataref again;
//  - unregistering a flight loop or drawing callback that is no longer registered (a plugin's
//    stop may run after its disable and unregister again);
//  - registering a drawing callback for a 3D phase the renderer does not draw (below);
//  - an absolute object path while native paths are off (it is taken relative to the simulator
//    folder, so it is not found).
//
// Behaviour as documented:
//  - Renderer: from simulator version 12000 on the host is the modern renderer
//    ("sim/graphics/view/using_modern_driver" reads 1) and never calls the legacy 3D drawing
//    phases (xplm_Phase_FirstScene to xplm_Phase_LastScene, the aircraft phase included);
//    older versions are the OpenGL renderer and call them. xplm_Phase_Modern3D exists from
//    11500 on; the cockpit, window and 2D phases run in every version.
//  - Flight loops registered with XPLMRegisterFlightLoopCallback run before the flight model;
//    within each phase loops run in the order they were registered or created.
//  - Disabling the plugin takes the planes from it; it must acquire them again after enabling.
//  - A failed XPLMPlayPCMOnBus returns null and still calls its completion callback with the
//    error (FMOD_ERR_INVALID_PARAM for bad arguments, or the result set with
//    SetSoundPlayResult).
//  - Loading an object path that is loaded already returns the same handle and counts one
//    more reference; each XPLMUnloadObject gives one back and the last one unloads it. Object
//    paths are relative to the simulator folder; an absolute path is taken as it is only while
//    the feature "XPLM_USE_NATIVE_PATHS" is on.
//  - World and local coordinates are those of a round earth (a sphere of 6378137 m): the
//    local frame is tangent at its origin (x east, y up, z south), so a point at sea level lies
//    ever lower in local y the farther it is from the origin. Terrain probes hit the terrain's
//    elevation in that frame. MoveLocalOrigin moves the origin during a run, as the simulator
//    does when the aircraft travels far; local positions a plugin keeps from before are then
//    off.
//  - XPLMGetDirectoryContents ends the names with an empty name and the index array with a
//    null pointer; both need room in the caller's buffers (a name that leaves no room is not
//    returned in this call).
//  - The simulator's own messages reach the plugin: XPLM_MSG_PLANE_LOADED (the user's
//    aircraft, parameter 0) and then XPLM_MSG_AIRPORT_LOADED on the first frame after the
//    plugin's first enable; XPLM_MSG_AIRPLANE_COUNT_CHANGED whenever SetAircraftCounts changes
//    the total. Tests send others with SendSimulatorMessage.
//  - XPLMGetVersions reports the SDK version that comes with the simulator version given
//    (SdkVersionFor; 12100 goes with SDK 4.1.1, reported as 411).
//
// Where the documentation says nothing the host keeps its own choice; those are:
//  - registering a dataref name that exists, registering a legacy flight loop twice, setting
//    the interval of a loop that is not registered, releasing planes not held: errors;
//  - a map creation hook lasts until its plugin is unloaded (nothing unregisters it);
//  - registering a drawing callback for a phase the renderer does not draw succeeds (returns 1);
//  - the completion callback of a failed play runs before XPLMPlayPCMOnBus returns;
//  - a disabled plugin gets no completion callbacks; a sound it stopped whose end was not yet
//    reported when it is unloaded is dropped (only sounds never stopped count as left behind);
//  - the start-up messages come once per loaded plugin, not again after a later enable;
//  - planes freed by a disable go to a fake plugin waiting for them (AcquirePlanesFor);
//  - a plugin waiting for the planes is called back when they are freed, and then calls
//    XPLMAcquirePlanes again; the release request comes from the plugin that asks;
//  - XPLMDrawObjects may be called in any drawing phase; instances may be created and destroyed
//    anywhere on the main thread; XPLMScheduleFlightLoop and XPLMDestroyFlightLoop may be called
//    from the loop's own callback;
//  - the simulator's own messages reach the loaded plugin, not the fake plugins;
//  - "sim/operation/override/override_multiplayer_map_layer" may be written without the planes;
//  - flight-loop seconds are rounded to the microsecond; an unreadable folder lists nothing and
//    reports the listing complete.

#include "XPLMCamera.h"
#include "XPLMDataAccess.h"
#include "XPLMDefs.h"
#include "XPLMDisplay.h"
#include "XPLMGraphics.h"
#include "XPLMInstance.h"
#include "XPLMMap.h"
#include "XPLMMenus.h"
#include "XPLMPlanes.h"
#include "XPLMPlugin.h"
#include "XPLMProcessing.h"
#include "XPLMScenery.h"
#include "XPLMSound.h"
#include "XPLMUtilities.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace simhost {

// A message sent by one plugin to another (or to the simulator, id 0).
struct PluginMessage
{
    XPLMPluginID from = XPLM_NO_PLUGIN_ID;
    XPLMPluginID to = XPLM_NO_PLUGIN_ID;
    int message = 0;
    void *param = nullptr;
};

// Called when the plugin sends a message to a fake plugin, inside the send call.
using MessageHandler = std::function<void(XPLMPluginID from, int message, void *param)>;

// What one frame drew. phase is the drawing phase (-1 outside drawing); window is the window
// whose draw callback was running, or null.
struct DrawnString
{
    int phase = -1;
    XPLMWindowID window = nullptr;
    float color[3] = {0, 0, 0};
    int x = 0;
    int y = 0;
    std::string text;
    int wrapWidth = -1;  // -1: no word wrap
    XPLMFontID font = xplmFont_Basic;
};

struct DrawnBox
{
    int phase = -1;
    XPLMWindowID window = nullptr;
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct DrawnObjects
{
    int phase = -1;
    XPLMObjectRef object = nullptr;
    std::vector<XPLMDrawInfo_t> locations;
    int lighting = 0;
    int earthRelative = 0;
};

struct GraphicsState
{
    int fog = 0, textureUnits = 0, lighting = 0, alphaTesting = 0, alphaBlending = 0,
        depthTesting = 0, depthWriting = 0;
};

struct FrameDrawing
{
    std::vector<DrawnString> strings;
    std::vector<DrawnBox> boxes;
    std::vector<DrawnObjects> objects;
    std::vector<GraphicsState> states;
};

struct WindowInfo
{
    XPLMWindowID id = nullptr;
    int left = 0, top = 0, right = 0, bottom = 0;
    bool visible = false;
    XPLMWindowDecoration decoration = xplm_WindowDecorationNone;
    XPLMWindowLayer layer = xplm_WindowLayerFlightOverlay;
    bool hasDraw = false, hasClick = false, hasKey = false, hasCursor = false, hasWheel = false;
};

struct MenuItemInfo
{
    std::string name;
    void *itemRef = nullptr;
    XPLMMenuCheck check = xplm_Menu_NoCheck;
    XPLMMenuID submenu = nullptr;
};

struct MenuInfo
{
    XPLMMenuID id = nullptr;
    std::string name;
    XPLMMenuID parent = nullptr;
    int parentItem = -1;
    std::vector<MenuItemInfo> items;
};

struct ObjectInfo
{
    XPLMObjectRef ref = nullptr;
    std::string path;  // as resolved by the host
    bool loaded = false;
    int references = 0;  // loads not yet given back with XPLMUnloadObject
};

struct InstanceInfo
{
    XPLMInstanceRef ref = nullptr;
    XPLMObjectRef object = nullptr;
    std::vector<std::string> datarefs;
    int positionCount = 0;  // XPLMInstanceSetPosition calls so far
    XPLMDrawInfo_t position{};
    std::vector<float> values;  // one per dataref name
};

struct PlaneControl
{
    int total = 0;
    int active = 0;
    XPLMPluginID controller = XPLM_NO_PLUGIN_ID;
    bool requestPending = false;  // an acquire of the plugin's (or the tests') is waiting
    XPLMPluginID fakeWaiting = XPLM_NO_PLUGIN_ID;  // a fake plugin waiting (AcquirePlanesFor)
    std::vector<int> aiDisabled;  // plane indices, ascending
};

// A map the simulator shows. Map units: unitsPerMeter per metre of a flat projection around
// the centre; y grows northwards.
struct MapView
{
    std::string identifier = XPLM_MAP_USER_INTERFACE;
    float bounds[4] = {-5000.0f, 5000.0f, 5000.0f, -5000.0f};  // left, top, right, bottom
    double centerLatitude = 0.0;
    double centerLongitude = 0.0;
    float unitsPerMeter = 1.0f;
    float zoomRatio = 1.0f;
    float unitsPerUiUnit = 1.0f;
    XPLMMapStyle style = xplm_MapStyle_VFR_Sectional;
};

struct MapLayerInfo
{
    XPLMMapLayerID id = nullptr;
    std::string map;
    std::string name;
    XPLMMapLayerType type = xplm_MapLayer_Fill;
    bool showUiToggle = false;
};

struct MapIcon
{
    std::string map;
    XPLMMapLayerID layer = nullptr;
    std::string pngPath;
    int s = 0, t = 0, ds = 0, dt = 0;
    float x = 0, y = 0;
    XPLMMapOrientation orientation = xplm_MapOrientation_Map;
    float rotation = 0;
    float width = 0;
};

struct MapLabel
{
    std::string map;
    XPLMMapLayerID layer = nullptr;
    std::string text;
    float x = 0, y = 0;
    XPLMMapOrientation orientation = xplm_MapOrientation_Map;
    float rotation = 0;
};

// How many of a sound's bytes the host keeps, and checks at the sound's end.
inline constexpr unsigned int kSoundDataKept = 4096;

struct SoundChannelInfo
{
    FMOD_CHANNEL *channel = nullptr;
    XPLMAudioBus bus = 0;
    unsigned int bytes = 0;
    std::vector<uint8_t> data;  // the first bytes handed to XPLMPlayPCMOnBus (kSoundDataKept at most)
    FMOD_SOUND_FORMAT format = 0;
    int rate = 0;
    int channels = 0;
    bool loop = false;
    bool stopped = false;  // stopped; its completion runs on the next frame
    FMOD_VECTOR position{}, velocity{};
    float minFadeDistance = 0, maxFadeDistance = 0;
    float volume = 1.0f;
    float coneInside = 360.0f, coneOutside = 360.0f, coneOutsideVolume = 1.0f;
    FMOD_VECTOR coneOrientation{};
};

class SimHost
{
public:
    virtual ~SimHost() = default;

    // ---- lifecycle
    // Unloads the plugin (disable, stop), forgets every record and restores every setting to its
    // default. The calling thread becomes the main thread.
    virtual void Reset() = 0;
    // dlopen (RTLD_NOW, so a missing simulator function fails here), XPluginStart, XPluginEnable.
    // False with LoadError() on failure; a plugin whose enable failed stays loaded, disabled.
    virtual bool LoadPlugin(const std::string &path) = 0;
    virtual std::string LoadError() const = 0;
    virtual bool EnablePlugin() = 0;
    virtual void DisablePlugin() = 0;
    // Disable (when enabled), XPluginStop, then dlclose. What the plugin left registered is
    // reported in LeftBehind() and dropped, so that nothing calls into the unloaded code.
    virtual void UnloadPlugin() = 0;
    virtual bool PluginLoaded() const = 0;
    virtual bool PluginEnabled() const = 0;
    virtual XPLMPluginID PluginId() const = 0;
    // Name, signature and description the plugin gave in XPluginStart.
    virtual std::vector<std::string> PluginIdentity() const = 0;
    virtual std::vector<std::string> LeftBehind() const = 0;

    // ---- settings (defaults after Reset in brackets)
    virtual void SetSystemPath(const std::string &path) = 0;  // [current directory]; '/' added
    virtual std::string SystemPath() const = 0;
    // The SDK version 0 means the one that comes with the simulator version (SdkVersionFor);
    // another value is reported as given. From 12000 on the host is the modern renderer.
    virtual void SetVersions(int xplaneVersion, int xplmVersion = 0) = 0;  // [12100, 411]
    virtual void SetFramePeriod(double seconds) = 0;                   // [0.02]
    virtual void SetScreenSize(int width, int height) = 0;             // [1920, 1080]
    virtual void SetCamera(const XPLMCameraPosition_t &camera) = 0;    // [origin, zoom 1]
    // Origin of the local frame (sea level at that point) [0, 0]; nothing else moves.
    virtual void SetLocalOrigin(double latitude, double longitude) = 0;
    // Moves the local origin during a run, as the simulator does when the aircraft has
    // travelled far: the camera keeps its place in the world (its local position changes);
    // positions the plugin gave in local coordinates before are taken as they are.
    virtual void MoveLocalOrigin(double latitude, double longitude) = 0;
    // Terrain elevation (metres above sea level, everywhere) that probes hit, in the round
    // local frame (at the origin this is the local y); none: probes miss [0].
    virtual void SetTerrainHeight(std::optional<double> metres) = 0;
    // Frames after which an asynchronous object load completes, at least 1 [1].
    virtual void SetAsyncLoadDelay(int frames) = 0;
    // Whether the simulator has the named function [every function offered]: XPLMFindSymbol
    // returns it; a hidden one returns null there, and a direct call of it is recorded as an
    // error and does nothing (a module linking it would not load in such a simulator).
    virtual void SetSymbolOffered(const std::string &name, bool offered) = 0;
    virtual void SetSoundOffered(bool offered) = 0;  // the six sound functions at once
    // A result other than FMOD_OK makes every XPLMPlayPCMOnBus fail with it, as the sound
    // engine may (null channel, completion callback with that result, no error recorded)
    // [FMOD_OK].
    virtual void SetSoundPlayResult(FMOD_RESULT result) = 0;
    virtual void SetDrawing(bool enabled) = 0;       // drawing phases, windows, maps [on]
    virtual void SetLogEcho(bool echo) = 0;          // copy log lines to standard output [off]

    // ---- time
    virtual void StepFrames(int frames) = 0;
    // Steps frames until the simulated time has advanced by at least the given seconds.
    virtual void AdvanceTime(double seconds) = 0;
    virtual double SimTime() const = 0;
    virtual int Cycle() const = 0;

    // ---- datarefs (by name; plugin datarefs go through their accessors)
    // Adds or redefines a simulator dataref. arraySize: elements for array types, bytes for data.
    virtual bool DefineDataRef(const std::string &name, XPLMDataTypeID types, bool writable,
                               int arraySize = 0) = 0;
    // Hides a simulator dataref: XPLMFindDataRef no longer finds it.
    virtual bool RemoveDataRef(const std::string &name) = 0;
    virtual bool HasDataRef(const std::string &name) const = 0;
    virtual int GetInt(const std::string &name) = 0;
    virtual float GetFloat(const std::string &name) = 0;
    virtual double GetDouble(const std::string &name) = 0;
    virtual std::vector<int> GetInts(const std::string &name) = 0;
    virtual std::vector<float> GetFloats(const std::string &name) = 0;
    virtual std::vector<uint8_t> GetBytes(const std::string &name) = 0;
    // Writes as the simulator does: simulator datarefs take the value even when read-only for
    // plugins; a plugin dataref takes it only through its write accessor.
    virtual bool SetInt(const std::string &name, int value) = 0;
    virtual bool SetFloat(const std::string &name, float value) = 0;
    virtual bool SetDouble(const std::string &name, double value) = 0;
    virtual bool SetInts(const std::string &name, const std::vector<int> &values, int offset = 0) = 0;
    virtual bool SetFloats(const std::string &name, const std::vector<float> &values, int offset = 0) = 0;
    virtual bool SetBytes(const std::string &name, const std::vector<uint8_t> &values, int offset = 0) = 0;
    // Names of the live datarefs registered with XPLMRegisterDataAccessor.
    virtual std::vector<std::string> PluginDataRefs() const = 0;
    // Number of XPLMShareData registrations held on a shared dataref.
    virtual int SharerCount(const std::string &name) const = 0;

    // ---- plugins and messages
    virtual XPLMPluginID AddFakePlugin(const std::string &name, const std::string &signature,
                                       const std::string &description = {},
                                       MessageHandler handler = {}) = 0;
    // Messages sent with XPLMSendMessageToPlugin to the given fake plugin (or to the simulator).
    virtual std::vector<PluginMessage> MessagesTo(XPLMPluginID id) const = 0;
    // Delivers a message to the plugin's XPluginReceiveMessage.
    virtual void SendMessage(XPLMPluginID from, int message, void *param) = 0;
    // A message of the simulator's own (from XPLM_PLUGIN_XPLANE) to the plugin, for example
    // XPLM_MSG_PLANE_LOADED with the plane's index as parameter.
    virtual void SendSimulatorMessage(int message, void *param = nullptr) = 0;
    virtual bool FeatureEnabled(const std::string &name) const = 0;

    // ---- records
    virtual std::vector<std::string> LogLines() const = 0;  // XPLMDebugString, line by line
    virtual void ClearLog() = 0;
    // Misuse noticed: calls off the main thread, stale or wrong handles, type mismatches, writes
    // to read-only datarefs, exceptions thrown by plugin callbacks, ...
    virtual std::vector<std::string> Errors() const = 0;
    virtual void ClearErrors() = 0;
    // What the documentation allows but a plugin may not mean (see the top of this header).
    virtual std::vector<std::string> Warnings() const = 0;
    virtual void ClearWarnings() = 0;
    // Names of the functions called off the main thread, in call order.
    virtual std::vector<std::string> OffThreadCalls() const = 0;
    virtual FrameDrawing LastFrameDrawing() const = 0;

    virtual int FlightLoopCount() const = 0;  // registered or created, not destroyed
    virtual int DrawCallbackCount(XPLMDrawingPhase phase, bool before) const = 0;

    virtual std::vector<WindowInfo> Windows() const = 0;  // live windows
    virtual bool ClickWindow(XPLMWindowID window, int x, int y, XPLMMouseStatus status) = 0;
    virtual bool PressKey(XPLMWindowID window, char key, XPLMKeyFlags flags, char virtualKey) = 0;

    virtual XPLMMenuID PluginsMenu() const = 0;
    virtual std::vector<MenuInfo> Menus() const = 0;  // live menus, the Plugins menu first
    virtual bool SelectMenuItem(XPLMMenuID menu, int index) = 0;

    virtual std::vector<ObjectInfo> Objects() const = 0;  // every load that succeeded
    virtual int PendingObjectLoads() const = 0;
    virtual std::vector<InstanceInfo> Instances() const = 0;  // live instances
    virtual int ProbeCount() const = 0;                       // live probes

    virtual PlaneControl Planes() const = 0;
    // A change of the total sends XPLM_MSG_AIRPLANE_COUNT_CHANGED to the plugin.
    virtual void SetAircraftCounts(int total, int active) = 0;  // [20, 1]
    // Gives the planes to a fake plugin, or frees them (XPLM_NO_PLUGIN_ID); freeing them runs a
    // waiting acquire's callback.
    virtual void SetPlaneController(XPLMPluginID id) = 0;
    // A fake plugin asks for the planes as XPLMAcquirePlanes does: true when it gets them at
    // once (free, or its own already); otherwise the holder gets XPLM_MSG_RELEASE_PLANES from
    // the fake, and the fake gets the planes when the holder releases them (XPLMReleasePlanes,
    // or being disabled).
    virtual bool AcquirePlanesFor(XPLMPluginID fake) = 0;

    // Opens a map (its creation hooks run) or closes it (its layers' will-be-deleted callbacks
    // run). Open maps are drawn every frame.
    virtual void OpenMap(const MapView &view) = 0;
    virtual void CloseMap(const std::string &identifier) = 0;
    virtual std::vector<MapLayerInfo> MapLayers() const = 0;
    virtual int MapCreationHookCount() const = 0;
    virtual std::vector<MapIcon> MapIcons() const = 0;    // drawn in the last frame
    virtual std::vector<MapLabel> MapLabels() const = 0;  // drawn in the last frame

    virtual std::vector<SoundChannelInfo> SoundChannels() const = 0;  // playing channels

    // A global of the host library's own; the visibility check compares it with the plugin's
    // global of the same name.
    virtual int HostVisibilityProbe() const = 0;

    // ---- what the simulator's functions cost
    // Time-stamp ticks the calling thread has spent inside the simulator's functions since it
    // began: from entry to return of the outermost call, the plugin code run meanwhile
    // (accessors, callbacks) taken out. Wall time, not CPU time.
    virtual uint64_t EntryTicks() const = 0;
    // Seconds per tick (measured against the steady clock since the host was made).
    virtual double EntryTickSeconds() const = 0;
    // The simulator's functions called so far, in the order of their first call; the counts of
    // their calls on the main thread since the process began, in the same order.
    virtual std::vector<std::string> EntryFunctions() const = 0;
    virtual void EntryCallCounts(std::vector<uint64_t> &counts) const = 0;
};

// The process's host; binds to the simulator library on first use.
SimHost &Host();

// The calls of one simulator function made on the main thread since the process began.
inline uint64_t CallsOf(const SimHost &host, const std::string &function)
{
    const std::vector<std::string> names = host.EntryFunctions();
    std::vector<uint64_t> counts;
    host.EntryCallCounts(counts);
    for (size_t i = 0; i < names.size() && i < counts.size(); ++i)
        if (names[i] == function)
            return counts[i];
    return 0;
}

// The SDK version that comes with a simulator version, as XPLMGetVersions reports it (12.1 comes
// with SDK 4.1.1: 411).
inline int SdkVersionFor(int xplaneVersion)
{
    if (xplaneVersion >= 12100)
        return 411;
    if (xplaneVersion >= 12000)
        return 400;
    if (xplaneVersion >= 11500)
        return 303;
    if (xplaneVersion >= 11200)
        return 301;
    if (xplaneVersion >= 11100)
        return 300;
    if (xplaneVersion >= 10000)
        return 210;
    if (xplaneVersion >= 9000)
        return 200;
    return 100;
}

namespace detail {
// Name under which XPLMFindSymbol hands the control interface to the control library (never to
// code running inside a plugin callback).
inline constexpr const char *kControlSymbol = "XELTSimHostControl";
}  // namespace detail

}  // namespace simhost
