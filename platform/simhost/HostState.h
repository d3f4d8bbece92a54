#pragma once

// The stand-in simulator's state, inside the simulator library. The exported XPLM functions
// (one source file per interface module) and the control interface both work on the one
// HostImpl. Every handle given to a plugin encodes its kind and an index that is never reused,
// so a stale or foreign handle is recognised without being dereferenced.

#include "SimHost.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace simhost {

// ---- what the simulator's functions cost the thread that calls them
//
// Every exported function is the simulator's work from its entry to its return, outermost call
// only; plugin code it runs meanwhile (dataref accessors, callbacks: Invoke) is the plugin's and
// is taken out. Two reads of the time-stamp counter per call, into a few bytes of the thread's
// own: cheap enough to leave on.

inline uint64_t EntryClock()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

struct EntryTime
{
    uint32_t depth;  // simulator functions open on this thread (0 inside plugin code)
    uint64_t start;  // counter at the outermost entry
    uint64_t ticks;  // counter ticks inside simulator functions, in total
};
// The host library is loaded with the program (never opened later): its thread-locals live in the
// initial block, reached without a call.
extern __thread EntryTime t_entryTime __attribute__((tls_model("initial-exec")));

class EntryScope
{
public:
    EntryScope()
    {
        EntryTime &t = t_entryTime;
        if (t.depth++ == 0)
            t.start = EntryClock();
    }
    ~EntryScope()
    {
        EntryTime &t = t_entryTime;
        if (--t.depth == 0)
            t.ticks += EntryClock() - t.start;
    }
    EntryScope(const EntryScope &) = delete;
    EntryScope &operator=(const EntryScope &) = delete;
};

// Around plugin code that a simulator function runs: its time is the plugin's.
class EntryPause
{
public:
    EntryPause() : m_depth(t_entryTime.depth)
    {
        if (m_depth == 0)
            return;
        EntryTime &t = t_entryTime;
        t.ticks += EntryClock() - t.start;
        t.depth = 0;
    }
    ~EntryPause()
    {
        if (m_depth == 0)
            return;
        EntryTime &t = t_entryTime;
        t.depth = m_depth;
        t.start = EntryClock();
    }
    EntryPause(const EntryPause &) = delete;
    EntryPause &operator=(const EntryPause &) = delete;

private:
    uint32_t m_depth;
};

// Each exported function's number in the call counts, given at its first call (functions beyond
// the last number share it).
constexpr size_t kMaxEntryFunctions = 160;
size_t EntrySlot(const char *function);

enum class HandleKind : uint64_t {
    DataRef = 1,
    FlightLoop,
    Window,
    Menu,
    Object,
    Instance,
    Probe,
    MapLayer,
    MapProjection,
    Sound,
};

constexpr int kKindShift = 40;

inline void *MakeHandle(HandleKind kind, size_t index)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>((static_cast<uint64_t>(kind) << kKindShift) |
                                                           (static_cast<uint64_t>(index) + 1)));
}

// The index a handle stands for, when it is of the given kind and within count.
inline bool DecodeHandle(const void *handle, HandleKind kind, size_t count, size_t &index)
{
    const uint64_t value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    if ((value >> kKindShift) != static_cast<uint64_t>(kind))
        return false;
    const uint64_t number = value & ((uint64_t{1} << kKindShift) - 1);
    if (number == 0 || number > count)
        return false;
    index = static_cast<size_t>(number - 1);
    return true;
}

// What a record holds outside itself, fetched ahead of its use (HandleTable::Find).
template <class T>
inline void PrefetchHeld(const T &)
{
}

// Records of elements that plugins make and end in great numbers (instances, probes, sound
// channels): only the live ones are kept, in the order made. An ended element's record is dropped
// at once; its handle still reads as ended, since every index up to the number of handles given
// out was given out once, so a long run keeps no more than what lives.
template <class T>
class HandleTable
{
public:
    using Entry = std::pair<size_t, std::unique_ptr<T>>;

    // Keeps the record; its index (never given out before).
    size_t Add(std::unique_ptr<T> item)
    {
        const size_t index = m_issued++;
        // Indices only grow: the entries stay sorted by index.
        m_entries.emplace_back(index, std::move(item));
        return index;
    }
    // The live record of the index, or null. A binary search over one contiguous array: found
    // for every call a plugin makes with a handle, so it touches few cache lines.
    T *Find(size_t index) const
    {
        // A plugin goes over its elements in the order it made them, once per frame: the entry
        // after the last one found comes first, then a binary search over the one array.
        auto it = m_entries.end();
        for (size_t i = m_hint, end = std::min(m_hint + 4, m_entries.size()); i < end; ++i)
            if (m_entries[i].first == index) {
                it = m_entries.begin() + static_cast<std::ptrdiff_t>(i);
                break;
            }
        if (it == m_entries.end())
            it = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                  [](const Entry &e, size_t i) { return e.first < i; });
        if (it == m_entries.end() || it->first != index)
            return nullptr;
        m_hint = static_cast<size_t>(it - m_entries.begin());
        // The next records are fetched ahead (the one after next, and what the next one holds).
        if (m_entries.end() - it > 2 && it[2].second) {
            // Every line of the record: a channel's or an instance's fields span two or three.
            const char *record = reinterpret_cast<const char *>(it[2].second.get());
            for (size_t offset = 0; offset < sizeof(T); offset += 64)
                __builtin_prefetch(record + offset);
            __builtin_prefetch(record + sizeof(T) - 1);
        }
        if (m_entries.end() - it > 1 && it[1].second)
            PrefetchHeld(*it[1].second);
        return it->second.get();
    }
    // Drops the record of an ended element (its entry goes with the next compaction).
    void Retire(size_t index)
    {
        const auto it = std::lower_bound(m_entries.begin(), m_entries.end(), index,
                                         [](const Entry &e, size_t i) { return e.first < i; });
        if (it == m_entries.end() || it->first != index || !it->second)
            return;
        it->second.reset();
        if (++m_dropped > m_entries.size() / 2)
            Compact();
    }
    size_t Issued() const { return m_issued; }
    size_t LiveCount() const { return m_entries.size() - m_dropped; }
    // The indices of the live records, in the order made (a copy: records may come and go while
    // the caller walks it).
    std::vector<size_t> LiveIndices() const
    {
        std::vector<size_t> indices;
        indices.reserve(LiveCount());
        for (const auto &entry : m_entries)
            if (entry.second)
                indices.push_back(entry.first);
        return indices;
    }
    // The live records (index, record), in the order made.
    const std::vector<Entry> &Live() const
    {
        Compact();
        return m_entries;
    }
    // Drops every record; the handles given out so far read as ended.
    void RetireAll()
    {
        m_entries.clear();
        m_dropped = 0;
    }
    // A new start: no handle given out.
    void Reset()
    {
        RetireAll();
        m_issued = 0;
    }

private:
    void Compact() const
    {
        if (m_dropped == 0)
            return;
        m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(), [](const Entry &e) { return !e.second; }),
                        m_entries.end());
        m_dropped = 0;
    }

    mutable std::vector<Entry> m_entries;  // sorted by index; a dropped record leaves a null
    mutable size_t m_dropped = 0;          // entries with a null record
    mutable size_t m_hint = 0;             // position of the entry found last
    size_t m_issued = 0;
};

// The earth is a sphere of this radius. Maps use a flat projection around their centre: metres
// per degree of latitude, and of longitude at the reference latitude.
constexpr double kEarthRadius = 6378137.0;
constexpr double kMetresPerDegree = 111319.49079327357;  // 2 pi kEarthRadius / 360
double MetresPerDegreeLongitude(double referenceLatitude);

// The local frame: tangent to the sphere at sea level under its origin, x east, y up, z south.
struct LocalFrame
{
    double originLatitude = 0.0, originLongitude = 0.0;
    // The origin's tangent axes in earth-centred coordinates (east, north, up), taken once.
    double east[3] = {0.0, 1.0, 0.0}, north[3] = {0.0, 0.0, 1.0}, up[3] = {1.0, 0.0, 0.0};
    static LocalFrame At(double latitude, double longitude);
    void ToLocal(double latitude, double longitude, double altitude, double &x, double &y, double &z) const;
    void ToWorld(double x, double y, double z, double &latitude, double &longitude, double &altitude) const;
};

struct Accessors
{
    XPLMGetDatai_f geti = nullptr;
    XPLMSetDatai_f seti = nullptr;
    XPLMGetDataf_f getf = nullptr;
    XPLMSetDataf_f setf = nullptr;
    XPLMGetDatad_f getd = nullptr;
    XPLMSetDatad_f setd = nullptr;
    XPLMGetDatavi_f getvi = nullptr;
    XPLMSetDatavi_f setvi = nullptr;
    XPLMGetDatavf_f getvf = nullptr;
    XPLMSetDatavf_f setvf = nullptr;
    XPLMGetDatab_f getb = nullptr;
    XPLMSetDatab_f setb = nullptr;
    void *readRefcon = nullptr;
    void *writeRefcon = nullptr;
};

struct DataRefEntry
{
    enum class Kind { Sim, Accessor, Shared };
    std::string name;
    Kind kind = Kind::Sim;
    XPLMDataTypeID types = 0;
    bool writable = false;
    bool live = true;
    int minVersion = 0;
    bool needsPlanes = false;  // plugins write it only while they hold the planes
    // Values of simulator and shared datarefs: one scalar for the int, float and double types,
    // one array for the array or data type.
    double scalar = 0.0;
    std::vector<int> ints;
    std::vector<float> floats;
    std::vector<uint8_t> bytes;
    Accessors accessors;
    struct Sharer
    {
        XPLMDataChanged_f callback;
        void *refcon;
    };
    std::vector<Sharer> sharers;
};

struct FlightLoop
{
    XPLMFlightLoop_f callback = nullptr;
    void *refcon = nullptr;
    XPLMFlightLoopPhaseType phase = xplm_FlightLoop_Phase_AfterFlightModel;
    bool legacy = false;  // XPLMRegisterFlightLoopCallback rather than XPLMCreateFlightLoop
    bool live = true;
    enum class Mode { Off, Frames, Time } mode = Mode::Off;
    int64_t dueCycle = 0;
    int64_t dueTimeNs = 0;
    int64_t baseTimeNs = 0;  // registration or scheduling time, for the first elapsed time
    int64_t lastCallNs = 0;
    bool called = false;
};

struct DrawCallback
{
    XPLMDrawCallback_f callback;
    XPLMDrawingPhase phase;
    int before;
    void *refcon;
};

struct Window
{
    XPLMCreateWindow_t params{};
    bool live = true;
};

struct MenuItem
{
    std::string name;
    void *itemRef = nullptr;
    XPLMMenuCheck check = xplm_Menu_NoCheck;
    XPLMMenuID submenu = nullptr;
};

struct Menu
{
    std::string name;
    XPLMMenuID parent = nullptr;
    int parentItem = -1;
    XPLMMenuHandler_f handler = nullptr;
    void *menuRef = nullptr;
    std::vector<MenuItem> items;
    bool live = true;
};

struct Object
{
    std::string path;
    bool loaded = true;
    int references = 1;
};

struct PendingLoad
{
    std::string path;
    XPLMObjectLoaded_f callback;
    void *refcon;
    int64_t dueCycle;
};

struct Instance
{
    XPLMObjectRef object = nullptr;
    std::vector<std::string> datarefs;
    XPLMDrawInfo_t position{};
    std::vector<float> values;
    int positionCount = 0;
};

template <>
inline void PrefetchHeld(const Instance &instance)
{
    const char *values = reinterpret_cast<const char *>(instance.values.data());
    for (size_t offset = 0; offset < instance.values.size() * sizeof(float); offset += 64)
        __builtin_prefetch(values + offset);
}

struct Probe
{
};

struct FakePlugin
{
    XPLMPluginID id;
    std::string name, signature, description;
    MessageHandler handler;
};

struct Map
{
    MapView view;
    bool live = true;
};

struct MapLayer
{
    std::string map;
    XPLMCreateMapLayer_t params{};
    std::string name;
    bool live = true;
    bool prepared = false;  // its cache callback ran for the map's current view
};

struct SoundChannel
{
    SoundChannelInfo info;
    XPLMPCMComplete_f callback = nullptr;
    void *refcon = nullptr;
    const uint8_t *buffer = nullptr;  // the caller's buffer, played from until the end
    int64_t endNs = 0;  // natural end of a sound that does not loop
};

class HostImpl final : public SimHost
{
public:
    HostImpl();
    ~HostImpl() override;

    // ---- SimHost
    void Reset() override;
    bool LoadPlugin(const std::string &path) override;
    std::string LoadError() const override { return m_loadError; }
    bool EnablePlugin() override;
    void DisablePlugin() override;
    void UnloadPlugin() override;
    bool PluginLoaded() const override { return m_pluginHandle != nullptr; }
    bool PluginEnabled() const override { return m_pluginEnabled; }
    XPLMPluginID PluginId() const override { return m_pluginId; }
    std::vector<std::string> PluginIdentity() const override;
    std::vector<std::string> LeftBehind() const override { return m_leftBehind; }

    void SetSystemPath(const std::string &path) override;
    std::string SystemPath() const override { return m_systemPath; }
    void SetVersions(int xplaneVersion, int xplmVersion = 0) override;
    void SetFramePeriod(double seconds) override;
    void SetScreenSize(int width, int height) override;
    void SetCamera(const XPLMCameraPosition_t &camera) override { m_camera = camera; }
    void SetLocalOrigin(double latitude, double longitude) override;
    void MoveLocalOrigin(double latitude, double longitude) override;
    void SetTerrainHeight(std::optional<double> metres) override { m_terrainHeight = metres; }
    void SetAsyncLoadDelay(int frames) override { m_asyncDelay = frames < 1 ? 1 : frames; }
    void SetSymbolOffered(const std::string &name, bool offered) override;
    void SetSoundOffered(bool offered) override;
    void SetSoundPlayResult(FMOD_RESULT result) override { m_soundPlayResult = result; }
    void SetDrawing(bool enabled) override { m_drawing = enabled; }
    void SetLogEcho(bool echo) override;

    void StepFrames(int frames) override;
    void AdvanceTime(double seconds) override;
    double SimTime() const override { return static_cast<double>(m_timeNs) / 1e9; }
    int Cycle() const override { return static_cast<int>(m_cycle); }

    bool DefineDataRef(const std::string &name, XPLMDataTypeID types, bool writable, int arraySize) override;
    bool RemoveDataRef(const std::string &name) override;
    bool HasDataRef(const std::string &name) const override;
    int GetInt(const std::string &name) override;
    float GetFloat(const std::string &name) override;
    double GetDouble(const std::string &name) override;
    std::vector<int> GetInts(const std::string &name) override;
    std::vector<float> GetFloats(const std::string &name) override;
    std::vector<uint8_t> GetBytes(const std::string &name) override;
    bool SetInt(const std::string &name, int value) override;
    bool SetFloat(const std::string &name, float value) override;
    bool SetDouble(const std::string &name, double value) override;
    bool SetInts(const std::string &name, const std::vector<int> &values, int offset) override;
    bool SetFloats(const std::string &name, const std::vector<float> &values, int offset) override;
    bool SetBytes(const std::string &name, const std::vector<uint8_t> &values, int offset) override;
    std::vector<std::string> PluginDataRefs() const override;
    int SharerCount(const std::string &name) const override;

    XPLMPluginID AddFakePlugin(const std::string &name, const std::string &signature,
                               const std::string &description, MessageHandler handler) override;
    std::vector<PluginMessage> MessagesTo(XPLMPluginID id) const override;
    void SendMessage(XPLMPluginID from, int message, void *param) override;
    void SendSimulatorMessage(int message, void *param) override;
    bool FeatureEnabled(const std::string &name) const override;

    std::vector<std::string> LogLines() const override;
    void ClearLog() override;
    std::vector<std::string> Errors() const override;
    void ClearErrors() override;
    std::vector<std::string> Warnings() const override;
    void ClearWarnings() override;
    std::vector<std::string> OffThreadCalls() const override;
    FrameDrawing LastFrameDrawing() const override { return m_frame; }

    int FlightLoopCount() const override;
    int DrawCallbackCount(XPLMDrawingPhase phase, bool before) const override;

    std::vector<WindowInfo> Windows() const override;
    bool ClickWindow(XPLMWindowID window, int x, int y, XPLMMouseStatus status) override;
    bool PressKey(XPLMWindowID window, char key, XPLMKeyFlags flags, char virtualKey) override;

    XPLMMenuID PluginsMenu() const override { return MakeHandle(HandleKind::Menu, 0); }
    std::vector<MenuInfo> Menus() const override;
    bool SelectMenuItem(XPLMMenuID menu, int index) override;

    std::vector<ObjectInfo> Objects() const override;
    int PendingObjectLoads() const override { return static_cast<int>(m_pendingLoads.size()); }
    std::vector<InstanceInfo> Instances() const override;
    int ProbeCount() const override;

    PlaneControl Planes() const override;
    void SetAircraftCounts(int total, int active) override;
    void SetPlaneController(XPLMPluginID id) override;
    bool AcquirePlanesFor(XPLMPluginID fake) override;

    void OpenMap(const MapView &view) override;
    void CloseMap(const std::string &identifier) override;
    std::vector<MapLayerInfo> MapLayers() const override;
    int MapCreationHookCount() const override { return static_cast<int>(m_mapHooks.size()); }
    std::vector<MapIcon> MapIcons() const override { return m_mapIcons; }
    std::vector<MapLabel> MapLabels() const override { return m_mapLabels; }

    std::vector<SoundChannelInfo> SoundChannels() const override;

    int HostVisibilityProbe() const override;

    uint64_t EntryTicks() const override { return t_entryTime.ticks; }
    double EntryTickSeconds() const override;
    std::vector<std::string> EntryFunctions() const override;
    void EntryCallCounts(std::vector<uint64_t> &counts) const override;

    // ---- used by the exported functions
    // False (and recorded) when called off the main thread.
    // Counts the call (main thread) under the function's number (EntrySlot).
    bool Enter(const char *function, size_t slot);
    void CountEntry(size_t slot);
    void Error(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void Warning(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    // The element a handle of the given kind stands for, or null with the misuse recorded: a
    // handle of another kind or never given out, or one whose element gone() says is gone
    // (gone returns the reason, empty while the element is usable).
    template <class T, class Gone>
    T *Lookup(const std::vector<std::unique_ptr<T>> &items, const void *handle, HandleKind kind, const char *function,
              const char *noun, Gone &&gone) const
    {
        size_t index = 0;
        if (!DecodeHandle(handle, kind, items.size(), index)) {
            Error("%s: %s %s handle", function, handle == nullptr ? "null" : "invalid", noun);
            return nullptr;
        }
        T *item = items[index].get();
        if (const std::string why = gone(*item); !why.empty()) {
            Error("%s: %s", function, why.c_str());
            return nullptr;
        }
        return item;
    }
    // Lookup of an element with a live flag: "the <noun> was destroyed" once it is cleared.
    template <class T>
    T *LookupLive(const std::vector<std::unique_ptr<T>> &items, const void *handle, HandleKind kind,
                  const char *function, const char *noun) const
    {
        return Lookup(items, handle, kind, function, noun, [noun](const T &item) {
            return item.live ? std::string() : std::string("the ") + noun + " was destroyed";
        });
    }
    // Lookup in a table of live records: "<gone>" for a handle given out whose element ended.
    template <class T>
    T *LookupTable(const HandleTable<T> &table, const void *handle, HandleKind kind, const char *function,
                   const char *noun, const char *gone) const
    {
        size_t index = 0;
        if (!DecodeHandle(handle, kind, table.Issued(), index)) {
            Error("%s: %s %s handle", function, handle == nullptr ? "null" : "invalid", noun);
            return nullptr;
        }
        T *item = table.Find(index);
        if (item == nullptr)
            Error("%s: %s", function, gone);
        return item;
    }
    template <class T>
    static int CountLive(const std::vector<std::unique_ptr<T>> &items)
    {
        int n = 0;
        for (const auto &item : items)
            n += item->live ? 1 : 0;
        return n;
    }
    // Runs plugin code: exceptions are caught and recorded.
    template <class F>
    bool Invoke(const char *what, F &&call)
    {
        EntryPause pluginTime;
        ++m_callDepth;
        bool ok = true;
        try {
            call();
        } catch (const std::exception &e) {
            Error("%s: an exception escaped into the simulator: %s", what, e.what());
            ok = false;
        } catch (...) {
            Error("%s: an exception escaped into the simulator", what);
            ok = false;
        }
        --m_callDepth;
        return ok;
    }
    bool ModernRenderer() const { return m_xplaneVersion >= 12000; }
    // Frame-driven callbacks (flight loops, drawing, completions) reach an enabled plugin only.
    bool CallbacksAllowed() const { return m_pluginHandle == nullptr || m_pluginEnabled; }
    bool InsidePluginCall() const { return m_callDepth > 0; }
    // SDK calls made while no plugin is loaded (from tests) act as plugin kDirectCaller.
    static constexpr XPLMPluginID kDirectCaller = 1;
    XPLMPluginID CallerId() const { return m_pluginHandle != nullptr ? m_pluginId : kDirectCaller; }
    int64_t NowNs() const { return m_timeNs; }
    int64_t CycleNow() const { return m_cycle; }
    void AppendLog(const char *text);

    // data access
    DataRefEntry *FindEntry(const std::string &name) const;
    DataRefEntry *Resolve(XPLMDataRef ref, const char *function) const;
    XPLMDataRef FindDataRef(const char *name) const;
    int ReadInt(DataRefEntry &e, const char *function);
    float ReadFloat(DataRefEntry &e, const char *function);
    double ReadDouble(DataRefEntry &e, const char *function);
    int ReadInts(DataRefEntry &e, int *out, int offset, int max, const char *function);
    int ReadFloats(DataRefEntry &e, float *out, int offset, int max, const char *function);
    int ReadBytes(DataRefEntry &e, void *out, int offset, int max, const char *function);
    // asHost: the simulator's own write, not bound by a simulator dataref's writability.
    bool WriteInt(DataRefEntry &e, int value, bool asHost, const char *function);
    bool WriteFloat(DataRefEntry &e, float value, bool asHost, const char *function);
    bool WriteDouble(DataRefEntry &e, double value, bool asHost, const char *function);
    bool WriteInts(DataRefEntry &e, const int *values, int offset, int count, bool asHost, const char *function);
    bool WriteFloats(DataRefEntry &e, const float *values, int offset, int count, bool asHost,
                     const char *function);
    bool WriteBytes(DataRefEntry &e, const void *values, int offset, int count, bool asHost,
                    const char *function);
    XPLMDataRef RegisterAccessor(const char *name, XPLMDataTypeID types, int writable, const Accessors &acc);
    void UnregisterAccessor(XPLMDataRef ref);
    int ShareData(const char *name, XPLMDataTypeID type, XPLMDataChanged_f callback, void *refcon);
    int UnshareData(const char *name, XPLMDataTypeID type, XPLMDataChanged_f callback, void *refcon);
    void SetSimValue(const char *name, double value);  // for the datarefs the host keeps current
    // Whether the caller may write a dataref that needs the planes; records the error if not.
    bool HoldsPlanes(const char *function, const char *what);
    bool CallerHoldsPlanes() const
    {
        return m_planeController != XPLM_NO_PLUGIN_ID && m_planeController == CallerId();
    }

    // processing
    FlightLoop *ResolveLoop(XPLMFlightLoopID id, const char *function) const;
    // The loop whose callback is running, or null.
    const FlightLoop *RunningLoop() const { return m_runningLoop; }
    FlightLoop *FindLegacyLoop(XPLMFlightLoop_f callback, void *refcon) const;
    void Schedule(FlightLoop &loop, float interval, bool relativeToNow);
    XPLMFlightLoopID AddLoop(std::unique_ptr<FlightLoop> loop);

    // display and graphics
    Window *ResolveWindow(XPLMWindowID id, const char *function) const;
    Menu *ResolveMenu(XPLMMenuID id, const char *function) const;
    bool InsideDrawing(const char *function);
    bool IsDrawnPhase(int phase) const;   // a phase this renderer calls
    bool IsKnownPhase(int phase) const;   // a phase this version lets plugins register

    // scenery
    Object *ResolveObject(XPLMObjectRef ref, const char *function) const;
    Instance *ResolveInstance(XPLMInstanceRef ref, const char *function) const;
    Probe *ResolveProbe(XPLMProbeRef ref, const char *function) const;
    XPLMObjectRef LoadObjectNow(const std::string &path);
    std::string ResolvePath(const char *path, const char *function) const;
    const LocalFrame &Frame() const { return m_localFrame; }

    // maps
    MapLayer *ResolveLayer(XPLMMapLayerID id, const char *function) const;
    Map *ResolveProjection(XPLMMapProjectionID id, const char *function) const;
    // The map of a projection used inside one of its layers' callbacks; errors otherwise.
    Map *ActiveProjection(XPLMMapProjectionID id, const char *function) const;
    Map *FindMap(const std::string &identifier) const;
    void DestroyLayer(size_t index);

    // sound
    SoundChannel *ResolveChannel(FMOD_CHANNEL *channel, const char *function) const;

    // plugins
    FakePlugin *FindFake(XPLMPluginID id);
    void DeliverMessage(XPLMPluginID from, XPLMPluginID to, int message, void *param);
    // Frees the planes; a fake plugin waiting for them gets them.
    void FreePlanes();

    // ---- state (main thread unless noted)
    int m_callDepth = 0;
    // Calls of each exported function on the main thread, by EntrySlot.
    std::array<uint64_t, kMaxEntryFunctions> m_entryCalls{};
    // Time-stamp counter and steady clock when the host was made: the counter's rate.
    uint64_t m_clockStartTicks = 0;
    std::chrono::steady_clock::time_point m_clockStart;

    // records, guarded by m_recordMutex (written from any thread)
    mutable std::mutex m_recordMutex;
    std::deque<std::string> m_logLines;
    std::string m_logPartial;
    bool m_logEcho = false;
    mutable std::vector<std::string> m_errors;
    mutable size_t m_errorsDropped = 0;
    mutable std::vector<std::string> m_warnings;
    mutable size_t m_warningsDropped = 0;
    std::vector<std::string> m_offThreadCalls;

    // plugin
    void *m_pluginHandle = nullptr;
    bool m_pluginEnabled = false;
    bool m_everEnabled = false;      // the loaded plugin was enabled once
    bool m_startupMessages = false;  // its start-up messages go out on the next frame
    XPLMPluginID m_pluginId = XPLM_NO_PLUGIN_ID;
    std::string m_pluginPath, m_pluginName, m_pluginSignature, m_pluginDescription;
    std::string m_loadError;
    std::vector<std::string> m_leftBehind;
    int (*m_xStart)(char *, char *, char *) = nullptr;
    void (*m_xStop)() = nullptr;
    int (*m_xEnable)() = nullptr;
    void (*m_xDisable)() = nullptr;
    void (*m_xReceive)(XPLMPluginID, int, void *) = nullptr;
    XPLMPluginID m_nextPluginId = kDirectCaller + 1;
    std::vector<FakePlugin> m_fakes;
    std::vector<PluginMessage> m_messages;
    std::set<std::string> m_featuresOn;

    // settings
    std::string m_systemPath;
    int m_xplaneVersion = 12100;
    int m_xplmVersion = 411;
    int64_t m_periodNs = 20000000;
    int m_screenWidth = 1920, m_screenHeight = 1080;
    XPLMCameraPosition_t m_camera{};
    double m_originLat = 0.0, m_originLon = 0.0;
    LocalFrame m_localFrame;  // of m_originLat, m_originLon
    std::optional<double> m_terrainHeight;
    int m_asyncDelay = 1;
    std::set<std::string> m_hiddenSymbols;
    bool m_drawing = true;

    // time
    int64_t m_timeNs = 0;
    int64_t m_cycle = 0;

    // datarefs
    std::vector<std::unique_ptr<DataRefEntry>> m_datarefs;
    std::unordered_map<std::string, size_t> m_datarefByName;

    // processing
    std::vector<std::unique_ptr<FlightLoop>> m_loops;
    FlightLoop *m_runningLoop = nullptr;

    // drawing
    std::vector<DrawCallback> m_drawCallbacks;
    std::vector<std::unique_ptr<Window>> m_windows;
    int m_drawPhase = -1;
    XPLMWindowID m_drawWindow = nullptr;
    FrameDrawing m_frame;
    std::vector<std::unique_ptr<Menu>> m_menus;

    // scenery
    std::vector<std::unique_ptr<Object>> m_objects;
    std::vector<PendingLoad> m_pendingLoads;
    HandleTable<Instance> m_instances;
    HandleTable<Probe> m_probes;

    // planes
    int m_planesTotal = 20;
    int m_planesActive = 1;
    XPLMPluginID m_planeController = XPLM_NO_PLUGIN_ID;
    bool m_planeRequestPending = false;
    XPLMPlanesAvailable_f m_planeCallback = nullptr;
    void *m_planeRefcon = nullptr;
    std::set<int> m_aiDisabled;
    XPLMPluginID m_fakeWaiting = XPLM_NO_PLUGIN_ID;

    // maps
    std::vector<std::unique_ptr<Map>> m_maps;
    std::vector<std::unique_ptr<MapLayer>> m_layers;
    std::vector<std::pair<XPLMMapCreatedCallback_f, void *>> m_mapHooks;
    std::vector<MapIcon> m_mapIcons;
    std::vector<MapLabel> m_mapLabels;
    XPLMMapLayerID m_iconLayer = nullptr;   // layer whose icon callback runs
    XPLMMapLayerID m_labelLayer = nullptr;  // layer whose label callback runs
    XPLMMapProjectionID m_activeProjection = nullptr;  // projection of the layer callback running

    // sound
    HandleTable<SoundChannel> m_channels;
    FMOD_RESULT m_soundPlayResult = FMOD_OK;

private:
    void Record(std::vector<std::string> &records, size_t &dropped, const char *format, va_list args) const;
    // A copy of the errors or warnings, with a line counting those dropped.
    std::vector<std::string> Records(const std::vector<std::string> &records, size_t dropped, const char *noun) const;
    void ClearState();
    void DefineSimDataRefs();
    void UpdateFrameDataRefs();
    void RunFrame();
    void SendStartupMessages();
    void RunFlightLoops(XPLMFlightLoopPhaseType phase);
    void CompleteLoads();
    void CompleteSounds();
    void Draw();
    void DrawMaps();
    void ReleaseEverything(bool report);
    void ForgetPlugin();
};

// The one host of the process.
HostImpl &TheHost();

// Exported functions by name, for XPLMFindSymbol.
struct SdkFunction
{
    const char *name;
    void *address;
};
const std::vector<SdkFunction> &SdkFunctions();

// Copies text into a caller's buffer of the given size, cut and NUL-terminated.
void CopyOut(char *buffer, size_t size, const std::string &text);

}  // namespace simhost

// Entry guard of every exported function except XPLMDebugString.
#define SIMHOST_ENTER(...)                                                     \
    static const size_t simhostSlot = ::simhost::EntrySlot(__func__);          \
    const ::simhost::EntryScope simhostEntry;                                  \
    ::simhost::HostImpl &host = ::simhost::TheHost();                          \
    if (!host.Enter(__func__, simhostSlot))                                    \
        return __VA_ARGS__;
