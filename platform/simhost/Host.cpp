// The host's lifecycle: plugin loading in the simulator's order, frames on simulated time, the
// records tests read, and what an unloaded plugin left behind.

#include "HostState.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

// A global of the host's own. The test plugin defines one of the same name; each side must keep
// seeing its own (neither exports it).
extern "C" {
int xelt_visibility_probe = 1111;
}

namespace simhost {

namespace {
// AppendLog drops the oldest line past this limit, whereas errors and warnings past kMaxErrors are
// only counted and the earliest are kept.
constexpr size_t kMaxLogLines = 100000;
constexpr size_t kMaxErrors = 10000;
constexpr int kIdentityBuffer = 256;

// Atomic because Enter and CountEntry compare against it on whatever thread calls them, while the
// constructor and Reset write it.
std::atomic<std::thread::id> g_mainThread;

// The functions numbered by EntrySlot, in order.
std::mutex g_entryMutex;
// Holds the pointers themselves, so a name must outlive the process's use of it, as __func__ does.
// Nothing is ever removed: SIMHOST_ENTER keeps each slot in a static, so a number must stay valid
// across Reset.
std::vector<const char *> g_entryFunctions;
}  // namespace

// One copy per thread, so EntryTicks reports only the time of the thread that asks.
__thread EntryTime t_entryTime __attribute__((tls_model("initial-exec"))) = {0, 0, 0};

// A linear search is enough, as SIMHOST_ENTER asks once per exported function and remembers the
// answer. Names are compared by text, so equal names at different addresses share a slot.
size_t EntrySlot(const char *function)
{
    std::lock_guard<std::mutex> lock(g_entryMutex);
    for (size_t i = 0; i < g_entryFunctions.size(); ++i)
        if (std::strcmp(g_entryFunctions[i], function) == 0)
            return i;
    // With a maximum of 160, the first 159 names take slots 0 to 158. The next new name finds 159
    // entries, adds "(others)" as slot 159 and gets that slot, as do all later new names. The
    // table therefore never outgrows m_entryCalls.
    if (g_entryFunctions.size() + 1 >= kMaxEntryFunctions) {
        // Never with the functions there are: the rest would count under one name.
        if (g_entryFunctions.size() + 1 == kMaxEntryFunctions)
            g_entryFunctions.push_back("(others)");
        return kMaxEntryFunctions - 1;
    }
    g_entryFunctions.push_back(function);
    return g_entryFunctions.size() - 1;
}

// Built at the first call, and the thread making that call counts as the main thread until Reset
// names another.
HostImpl &TheHost()
{
    static HostImpl host;
    return host;
}

void CopyOut(char *buffer, size_t size, const std::string &text)
{
    // A zero size must leave here, since size - 1 below would wrap to a huge count.
    if (buffer == nullptr || size == 0)
        return;
    // One byte is kept for the terminator: a buffer of 8 given "simulator" receives "simulat" and
    // the NUL.
    const size_t n = std::min(size - 1, text.size());
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

HostImpl::HostImpl()
{
    // The two clocks are read together so that EntryTickSeconds can compare their progress.
    // ClearState leaves both alone, so the measured span goes on growing across resets.
    m_clockStartTicks = EntryClock();
    m_clockStart = std::chrono::steady_clock::now();
    g_mainThread = std::this_thread::get_id();
    ClearState();
}

HostImpl::~HostImpl() = default;

// Unloading comes before clearing because XPluginStop may still call the host and needs its
// tables. ClearState then empties the left-behind list too, so a test must read LeftBehind before
// it resets.
void HostImpl::Reset()
{
    // Set before UnloadPlugin, so that calls the plugin makes while it stops on this thread are
    // accepted by Enter.
    g_mainThread = std::this_thread::get_id();
    if (m_callDepth > 0) {
        Error("Reset: called from inside a plugin callback");
        return;
    }
    UnloadPlugin();
    ClearState();
}

// Expects that no plugin is loaded, as it does not touch the handle or the entry points. The call
// counts and the entry function table also survive it.
void HostImpl::ClearState()
{
    {
        // The lock covers only the records. The mutex is not recursive and Error takes it as well,
        // so it must be free again before the steps below, which may report.
        std::lock_guard<std::mutex> lock(m_recordMutex);
        m_logLines.clear();
        m_logPartial.clear();
        m_logEcho = false;
        m_errors.clear();
        m_errorsDropped = 0;
        m_warnings.clear();
        m_warningsDropped = 0;
        m_offThreadCalls.clear();
    }
    m_loadError.clear();
    m_leftBehind.clear();
    m_pluginId = XPLM_NO_PLUGIN_ID;
    // Id 1 stands for SDK calls made with no plugin loaded, so the first id handed out is 2.
    m_nextPluginId = kDirectCaller + 1;
    m_fakes.clear();
    m_messages.clear();
    m_featuresOn.clear();

    char cwd[4096];
    // If getcwd fails, for instance on a path longer than the buffer, the system path becomes
    // "./".
    m_systemPath = getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
    if (m_systemPath.empty() || m_systemPath.back() != '/')
        m_systemPath += '/';
    m_xplaneVersion = 12100;
    m_xplmVersion = SdkVersionFor(m_xplaneVersion);
    // 20 ms, or 50 frames per simulated second.
    m_periodNs = 20000000;
    m_screenWidth = 1920;
    m_screenHeight = 1080;
    m_camera = XPLMCameraPosition_t{0, 0, 0, 0, 0, 0, 1.0f};
    m_originLat = 0.0;
    m_originLon = 0.0;
    m_localFrame = LocalFrame::At(0.0, 0.0);
    m_terrainHeight = 0.0;
    m_asyncDelay = 1;
    m_hiddenSymbols.clear();
    m_drawing = true;

    m_timeNs = 0;
    m_cycle = 0;

    m_datarefs.clear();
    m_datarefByName.clear();
    // The datarefs must exist again before SetSimValue writes one by name, and the version must be
    // set by now because ModernRenderer reads it: 12100 gives 1.
    DefineSimDataRefs();
    SetSimValue("sim/graphics/view/using_modern_driver", ModernRenderer() ? 1 : 0);

    m_loops.clear();
    m_runningLoop = nullptr;
    m_drawCallbacks.clear();
    m_windows.clear();
    m_drawPhase = -1;
    m_drawWindow = nullptr;
    m_frame = FrameDrawing{};
    m_menus.clear();
    // The Plugins menu has to be entry 0: PluginsMenu builds its handle from that index, and
    // ReleaseEverything treats that entry as the simulator's own.
    auto plugins = std::make_unique<Menu>();
    plugins->name = "Plugins";
    m_menus.push_back(std::move(plugins));

    m_objects.clear();
    m_pendingLoads.clear();
    // Unlike RetireAll, Reset also restarts the numbering, so handles from before it have no
    // meaning afterwards.
    m_instances.Reset();
    m_probes.Reset();

    m_planesTotal = 20;
    m_planesActive = 1;
    m_planeController = XPLM_NO_PLUGIN_ID;
    m_planeRequestPending = false;
    m_planeCallback = nullptr;
    m_planeRefcon = nullptr;
    m_aiDisabled.clear();
    m_fakeWaiting = XPLM_NO_PLUGIN_ID;

    m_maps.clear();
    m_layers.clear();
    m_mapHooks.clear();
    m_mapIcons.clear();
    m_mapLabels.clear();
    m_iconLayer = nullptr;
    m_labelLayer = nullptr;
    m_activeProjection = nullptr;

    m_channels.Reset();
    m_soundPlayResult = FMOD_OK;
}

// ---- plugin lifecycle

bool HostImpl::LoadPlugin(const std::string &path)
{
    m_loadError.clear();
    if (m_callDepth > 0) {
        m_loadError = "LoadPlugin called from inside a plugin callback";
        return false;
    }
    if (m_pluginHandle != nullptr) {
        m_loadError = "a plugin is loaded already";
        return false;
    }
    // Discards an older pending error, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes an unresolved function fail here rather than at its first call in mid-flight.
    // RTLD_LOCAL keeps the plugin's symbols out of the lookup of other libraries.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *why = dlerror();
        m_loadError = why != nullptr ? why : "dlopen failed";
        return false;
    }
    auto start = reinterpret_cast<int (*)(char *, char *, char *)>(dlsym(handle, "XPluginStart"));
    auto stop = reinterpret_cast<void (*)()>(dlsym(handle, "XPluginStop"));
    auto enable = reinterpret_cast<int (*)()>(dlsym(handle, "XPluginEnable"));
    auto disable = reinterpret_cast<void (*)()>(dlsym(handle, "XPluginDisable"));
    auto receive = reinterpret_cast<void (*)(XPLMPluginID, int, void *)>(dlsym(handle, "XPluginReceiveMessage"));
    if (start == nullptr || stop == nullptr || enable == nullptr || disable == nullptr || receive == nullptr) {
        m_loadError = "the plugin lacks one of the five entry points";
        dlclose(handle);
        return false;
    }
    // Recorded only once all five entry points are found, so a failure above leaves the host
    // without a plugin. It must precede XPluginStart, because CallerId attributes calls to the
    // plugin only while the handle is set.
    m_pluginHandle = handle;
    m_pluginPath = path;
    m_xStart = start;
    m_xStop = stop;
    m_xEnable = enable;
    m_xDisable = disable;
    m_xReceive = receive;
    m_pluginId = m_nextPluginId++;
    m_pluginEnabled = false;
    m_everEnabled = false;
    m_startupMessages = false;
    m_leftBehind.clear();

    char name[kIdentityBuffer] = {};
    char signature[kIdentityBuffer] = {};
    char description[kIdentityBuffer] = {};
    // Stays 0 if XPluginStart throws, since Invoke swallows the exception: that counts as a failed
    // start.
    int started = 0;
    Invoke("XPluginStart", [&] { started = m_xStart(name, signature, description); });
    // A plugin may fill all 256 bytes without a terminator; this bounds the strings read below to
    // 255 characters.
    name[kIdentityBuffer - 1] = signature[kIdentityBuffer - 1] = description[kIdentityBuffer - 1] = '\0';
    m_pluginName = name;
    m_pluginSignature = signature;
    m_pluginDescription = description;
    if (started == 0) {
        // A plugin that fails to start is unloaded without XPluginStop.
        ReleaseEverything(true);
        ForgetPlugin();
        m_loadError = "XPluginStart returned 0";
        return false;
    }
    // When enabling fails, this returns false but the plugin stays loaded and disabled.
    // EnablePlugin can be tried again, while another LoadPlugin is refused until UnloadPlugin.
    return EnablePlugin();
}

bool HostImpl::EnablePlugin()
{
    if (m_pluginHandle == nullptr || m_callDepth > 0)
        return false;
    if (m_pluginEnabled)
        return true;
    m_pluginEnabled = true;  // the plugin's own callbacks are live while it enables
    int enabled = 0;
    Invoke("XPluginEnable", [&] { enabled = m_xEnable(); });
    if (enabled == 0) {
        m_pluginEnabled = false;
        m_loadError = "XPluginEnable returned 0";
        return false;
    }
    // The simulator loads the user's aircraft after it has enabled its plugins.
    if (!m_everEnabled)
        m_startupMessages = true;
    // Start-up messages are queued once per load, so disabling and enabling again does not repeat
    // them. If the plugin is disabled before the first frame, they wait for the next frame on
    // which it is enabled.
    m_everEnabled = true;
    return true;
}

// Only the planes are taken away. Flight loops, windows and other registrations stay, and
// CallbacksAllowed holds the frame's callbacks back until the plugin is enabled again.
void HostImpl::DisablePlugin()
{
    if (m_pluginHandle == nullptr || !m_pluginEnabled || m_callDepth > 0)
        return;
    // The plugin still counts as enabled while this runs, mirroring EnablePlugin.
    Invoke("XPluginDisable", [&] { m_xDisable(); });
    m_pluginEnabled = false;
    // A disabled plugin loses the planes, and stops waiting for them.
    if (m_planeController == m_pluginId)
        FreePlanes();
    m_planeRequestPending = false;
    m_planeCallback = nullptr;
    m_planeRefcon = nullptr;
}

// XPluginStop runs even for a plugin whose enabling failed. What it cleans up itself is not
// reported, because the remains are collected only afterwards.
void HostImpl::UnloadPlugin()
{
    if (m_pluginHandle == nullptr || m_callDepth > 0)
        return;
    DisablePlugin();
    Invoke("XPluginStop", [&] { m_xStop(); });
    // Must come before dlclose in ForgetPlugin: the records hold pointers into the plugin's code.
    ReleaseEverything(true);
    ForgetPlugin();
}

// The plugin's id, identity strings and left-behind list are kept, so tests can still read them
// after an unload.
void HostImpl::ForgetPlugin()
{
    dlclose(m_pluginHandle);
    m_pluginHandle = nullptr;
    m_pluginEnabled = false;
    m_everEnabled = false;
    m_startupMessages = false;
    m_xStart = nullptr;
    m_xStop = nullptr;
    m_xEnable = nullptr;
    m_xDisable = nullptr;
    m_xReceive = nullptr;
}

// Name, signature and description as last filled in by XPluginStart, even one that returned 0;
// they remain until the next load.
std::vector<std::string> HostImpl::PluginIdentity() const
{
    return {m_pluginName, m_pluginSignature, m_pluginDescription};
}

// Elements whose handles are indices into a vector are marked dead, not erased, so other handles
// keep their meaning and a stale one is recognised. Draw callbacks, pending loads and the Plugins
// menu's items have no such handle and are erased.
void HostImpl::ReleaseEverything(bool report)
{
    auto left = [&](const std::string &what) {
        if (report)
            m_leftBehind.push_back(what);
    };
    for (auto &loop : m_loops) {
        if (loop->live)
            left(loop->legacy ? "flight loop callback" : "flight loop");
        loop->live = false;
    }
    for (const auto &cb : m_drawCallbacks)
        left("draw callback, phase " + std::to_string(cb.phase) + (cb.before ? " before" : " after"));
    m_drawCallbacks.clear();
    for (auto &window : m_windows) {
        if (window->live)
            left("window");
        window->live = false;
    }
    // Starts at 1, as entry 0 outlives the plugin; only the items added to it are removed, below.
    for (size_t i = 1; i < m_menus.size(); ++i) {
        if (m_menus[i]->live)
            left("menu '" + m_menus[i]->name + "'");
        m_menus[i]->live = false;
    }
    for (const auto &item : m_menus[0]->items)
        left("menu item '" + item.name + "' in the Plugins menu");
    m_menus[0]->items.clear();
    for (auto &entry : m_datarefs) {
        if (entry->kind == DataRefEntry::Kind::Accessor && entry->live) {
            left("dataref accessor '" + entry->name + "'");
            entry->live = false;
            // Drops the function pointers into the plugin, while the entry itself stays so that
            // its index is not reused.
            entry->accessors = Accessors{};
        }
        if (entry->kind == DataRefEntry::Kind::Shared && !entry->sharers.empty()) {
            left("shared data '" + entry->name + "'");
            // Only the sharers go; the shared dataref and its values stay.
            entry->sharers.clear();
        }
    }
    for (auto &object : m_objects) {
        if (object->loaded)
            left("object '" + object->path + "'");
        // Unloaded whatever its reference count: an object loaded three times is reported once.
        object->loaded = false;
    }
    for (const auto &load : m_pendingLoads)
        left("pending object load '" + load.path + "'");
    m_pendingLoads.clear();
    for (size_t i = 0; i < m_instances.LiveCount(); ++i)
        left("instance");
    // The count of issued handles stays, so an old handle reads as an ended instance and not as an
    // invalid one.
    m_instances.RetireAll();
    for (size_t i = 0; i < m_probes.LiveCount(); ++i)
        left("probe");
    m_probes.RetireAll();
    for (auto &layer : m_layers) {
        if (layer->live)
            left("map layer '" + layer->name + "'");
        layer->live = false;
    }
    // A map creation hook cannot be unregistered: it ends with its plugin.
    m_mapHooks.clear();
    // DisablePlugin has usually freed the planes already. This catches a plugin that took them
    // without being enabled, such as one whose XPluginStart returned 0.
    if (m_pluginId != XPLM_NO_PLUGIN_ID && m_planeController == m_pluginId) {
        left("plane control");
        FreePlanes();
    }
    m_planeRequestPending = false;
    m_planeCallback = nullptr;
    // A channel the plugin stopped is not the plugin's to end: its end is just not reported.
    for (const auto &entry : m_channels.Live())
        if (!entry.second->info.stopped)
            left("sound channel");
    m_channels.RetireAll();
}

// ---- settings

void HostImpl::SetSystemPath(const std::string &path)
{
    m_systemPath = path;
    if (m_systemPath.empty() || m_systemPath.back() != '/')
        m_systemPath += '/';
}

void HostImpl::SetVersions(int xplaneVersion, int xplmVersion)
{
    m_xplaneVersion = xplaneVersion;
    // An SDK version of 0 means the one that belongs to the simulator version.
    m_xplmVersion = xplmVersion != 0 ? xplmVersion : SdkVersionFor(xplaneVersion);
    SetSimValue("sim/graphics/view/using_modern_driver", ModernRenderer() ? 1 : 0);
}

void HostImpl::SetFramePeriod(double seconds)
{
    const double ns = std::round(seconds * 1e9);
    // Written as a negation so that NaN is refused too. A period below 1 ns would round to zero
    // and AdvanceTime would never reach its target; the upper limit is 1000 s.
    if (!(ns >= 1.0) || ns > 1e12) {
        Error("SetFramePeriod: %g s is no frame period", seconds);
        return;
    }
    m_periodNs = static_cast<int64_t>(ns);
}

void HostImpl::SetScreenSize(int width, int height)
{
    m_screenWidth = width;
    m_screenHeight = height;
    SetSimValue("sim/graphics/view/window_width", width);
    SetSimValue("sim/graphics/view/window_height", height);
}

// The camera keeps its local coordinates, so its place in the world shifts with the origin.
// MoveLocalOrigin keeps the world place instead.
void HostImpl::SetLocalOrigin(double latitude, double longitude)
{
    m_originLat = latitude;
    m_originLon = longitude;
    m_localFrame = LocalFrame::At(latitude, longitude);
}

void HostImpl::MoveLocalOrigin(double latitude, double longitude)
{
    double lat = 0, lon = 0, alt = 0;
    const LocalFrame before = Frame();
    // The world position must be taken in the old frame, before SetLocalOrigin replaces it. The
    // camera's angles and zoom are left as they are.
    before.ToWorld(m_camera.x, m_camera.y, m_camera.z, lat, lon, alt);
    SetLocalOrigin(latitude, longitude);
    double x = 0, y = 0, z = 0;
    Frame().ToLocal(lat, lon, alt, x, y, z);
    m_camera.x = static_cast<float>(x);
    m_camera.y = static_cast<float>(y);
    m_camera.z = static_cast<float>(z);
}

// Only the withheld names are stored, so an empty set means that everything is offered and lets
// Enter skip the search.
void HostImpl::SetSymbolOffered(const std::string &name, bool offered)
{
    if (offered)
        m_hiddenSymbols.erase(name);
    else
        m_hiddenSymbols.insert(name);
}

void HostImpl::SetSoundOffered(bool offered)
{
    for (const char *name : {"XPLMPlayPCMOnBus", "XPLMStopAudio", "XPLMSetAudioPosition",
                             "XPLMSetAudioFadeDistance", "XPLMSetAudioVolume", "XPLMSetAudioCone"})
        SetSymbolOffered(name, offered);
}

void HostImpl::SetLogEcho(bool echo)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_logEcho = echo;
}

// ---- time

void HostImpl::StepFrames(int frames)
{
    if (m_callDepth > 0) {
        Error("StepFrames: called from inside a plugin callback");
        return;
    }
    for (int i = 0; i < frames; ++i)
        RunFrame();
}

void HostImpl::AdvanceTime(double seconds)
{
    if (m_callDepth > 0) {
        Error("AdvanceTime: called from inside a plugin callback");
        return;
    }
    if (!(seconds > 0.0))
        return;
    // Time moves in whole frames, so the target may be overshot: 0.05 s at a 20 ms period runs
    // three frames and ends 60 ms on.
    const int64_t target = m_timeNs + static_cast<int64_t>(std::llround(seconds * 1e9));
    while (m_timeNs < target)
        RunFrame();
}

// Clock and time datarefs move first, so every callback sees the new frame's time. With the plugin
// disabled they still advance, but no callbacks run.
void HostImpl::RunFrame()
{
    ++m_cycle;
    m_timeNs += m_periodNs;
    UpdateFrameDataRefs();
    // Emptied even on frames that draw nothing, so a test never reads an earlier frame's drawing.
    m_frame = FrameDrawing{};
    m_mapIcons.clear();
    m_mapLabels.clear();
    if (!CallbacksAllowed())
        return;
    SendStartupMessages();
    CompleteLoads();
    RunFlightLoops(xplm_FlightLoop_Phase_BeforeFlightModel);
    RunFlightLoops(xplm_FlightLoop_Phase_AfterFlightModel);
    CompleteSounds();
    if (m_drawing) {
        Draw();
        DrawMaps();
    }
}

void HostImpl::SendStartupMessages()
{
    if (!m_startupMessages || m_pluginHandle == nullptr || !m_pluginEnabled)
        return;
    // Cleared before delivery, so nothing the plugin does in its handler can cause a second
    // sending.
    m_startupMessages = false;
    // The parameter carries the aircraft's index in the pointer itself, not an address.
    DeliverMessage(XPLM_PLUGIN_XPLANE, m_pluginId, XPLM_MSG_PLANE_LOADED, reinterpret_cast<void *>(XPLM_USER_AIRCRAFT));
    DeliverMessage(XPLM_PLUGIN_XPLANE, m_pluginId, XPLM_MSG_AIRPORT_LOADED, nullptr);
}

void HostImpl::UpdateFrameDataRefs()
{
    const double seconds = static_cast<double>(m_timeNs) / 1e9;
    const double period = static_cast<double>(m_periodNs) / 1e9;
    SetSimValue("sim/network/misc/network_time_sec", seconds);
    SetSimValue("sim/time/total_running_time_sec", seconds);
    SetSimValue("sim/time/framerate_period", period);
    SetSimValue("sim/operation/misc/frame_rate_period", period);
}

// ---- records

void HostImpl::CountEntry(size_t slot)
{
    // The counters have no lock, so only the main thread may change them. Other threads are
    // ignored without an error, unlike in Enter.
    if (std::this_thread::get_id() == g_mainThread.load())
        ++m_entryCalls[slot];
}

// Seconds per tick, averaged since the host was made: 3,000,000,000 ticks in one second give about
// 0.33 ns. The longer the host has run, the steadier the figure.
double HostImpl::EntryTickSeconds() const
{
    const uint64_t ticks = EntryClock() - m_clockStartTicks;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_clockStart).count();
    return ticks > 0 ? seconds / static_cast<double>(ticks) : 0.0;
}

std::vector<std::string> HostImpl::EntryFunctions() const
{
    std::lock_guard<std::mutex> lock(g_entryMutex);
    return std::vector<std::string>(g_entryFunctions.begin(), g_entryFunctions.end());
}

// Entry i belongs to name i of EntryFunctions. EntrySlot caps the table at the size of
// m_entryCalls, so the range copied below stays inside the array.
void HostImpl::EntryCallCounts(std::vector<uint64_t> &counts) const
{
    size_t n = 0;
    {
        std::lock_guard<std::mutex> lock(g_entryMutex);
        n = g_entryFunctions.size();
    }
    counts.assign(m_entryCalls.begin(), m_entryCalls.begin() + static_cast<std::ptrdiff_t>(n));
}

// On false, SIMHOST_ENTER returns from the exported function at once with its fallback value. A
// call to a withheld function is still counted.
bool HostImpl::Enter(const char *function, size_t slot)
{
    if (std::this_thread::get_id() == g_mainThread.load()) {
        ++m_entryCalls[slot];
        // A function this simulator does not have: a module that links it would not even load.
        if (!m_hiddenSymbols.empty() && m_hiddenSymbols.count(function) != 0) {
            Error("%s: this simulator has no such function (a module linking it does not load)", function);
            return false;
        }
        return true;
    }
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (m_offThreadCalls.size() < kMaxErrors)
        m_offThreadCalls.emplace_back(function);
    // Appended directly, since Error would lock the mutex already held here and deadlock.
    if (m_errors.size() < kMaxErrors)
        m_errors.push_back(std::string(function) + ": called off the main thread");
    else
        ++m_errorsDropped;
    return false;
}

void HostImpl::Record(std::vector<std::string> &records, size_t &dropped, const char *format, va_list args) const
{
    // Longer messages are cut to 1023 characters. Formatting happens before the lock is taken,
    // which keeps the locked part short.
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard<std::mutex> lock(m_recordMutex);
    if (records.size() < kMaxErrors)
        records.emplace_back(text);
    else
        ++dropped;
}

void HostImpl::Error(const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    Record(m_errors, m_errorsDropped, format, args);
    va_end(args);
}

void HostImpl::Warning(const char *format, ...) const
{
    va_list args;
    va_start(args, format);
    Record(m_warnings, m_warningsDropped, format, args);
    va_end(args);
}

// Text may arrive in pieces: "ab" followed by "c\nd" stores the line "abc" and keeps "d" as the
// partial line. Echo prints finished lines only.
void HostImpl::AppendLog(const char *text)
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p != '\n') {
            m_logPartial += *p;
            continue;
        }
        if (m_logEcho) {
            std::fwrite(m_logPartial.data(), 1, m_logPartial.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        }
        m_logLines.push_back(std::move(m_logPartial));
        // A moved-from string has no guaranteed content, so it is emptied explicitly before the
        // next line is gathered.
        m_logPartial.clear();
        if (m_logLines.size() > kMaxLogLines)
            m_logLines.pop_front();
    }
}

std::vector<std::string> HostImpl::LogLines() const
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    std::vector<std::string> lines(m_logLines.begin(), m_logLines.end());
    // An unfinished line is shown last but stays partial, so later text can still extend it.
    if (!m_logPartial.empty())
        lines.push_back(m_logPartial);
    return lines;
}

void HostImpl::ClearLog()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_logLines.clear();
    m_logPartial.clear();
}

// With 10003 errors the result holds the first 10000 and then "3 further errors dropped".
std::vector<std::string> HostImpl::Records(const std::vector<std::string> &records, size_t dropped,
                                           const char *noun) const
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    std::vector<std::string> copy = records;
    if (dropped > 0)
        copy.push_back(std::to_string(dropped) + " further " + noun + " dropped");
    return copy;
}

std::vector<std::string> HostImpl::Errors() const
{
    return Records(m_errors, m_errorsDropped, "errors");
}

void HostImpl::ClearErrors()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_errors.clear();
    m_errorsDropped = 0;
    // Each off-thread call is recorded alongside an error, so the two lists are cleared together.
    m_offThreadCalls.clear();
}

std::vector<std::string> HostImpl::Warnings() const
{
    return Records(m_warnings, m_warningsDropped, "warnings");
}

void HostImpl::ClearWarnings()
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    m_warnings.clear();
    m_warningsDropped = 0;
}

std::vector<std::string> HostImpl::OffThreadCalls() const
{
    std::lock_guard<std::mutex> lock(m_recordMutex);
    return m_offThreadCalls;
}

// Any value other than 1111 would show that the host's reference had been bound to another
// module's variable.
int HostImpl::HostVisibilityProbe() const
{
    return xelt_visibility_probe;
}

}  // namespace simhost
