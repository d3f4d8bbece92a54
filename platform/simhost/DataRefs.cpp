// Data access: the simulator's own datarefs (typed values and arrays), plugin-registered
// accessors and shared data, with the exported XPLMDataAccess functions. Array writes past the
// end write what fits; a dataref whose accessor was unregistered reads 0 and ignores writes
// (both with a warning); the datarefs of the AI planes are written only by their holder.

#include "HostState.h"

#include <algorithm>
#include <cstring>

namespace simhost {

namespace {

constexpr int kTcasSlots = 64;        // TCAS target arrays: element 0 is the user's aircraft
constexpr int kMultiplayerPlanes = 19;  // sim/multiplayer/position/plane1 .. plane19
constexpr int kMaxSharedSize = 1 << 20;  // elements or bytes a shared dataref may grow to

// One row of the definition tables. DefineSimDataRefs turns it into a DataRefEntry; in
// kMultiplayerSuffixes the name is only the part after the plane prefix.
struct SimDataRef
{
    const char *name;
    XPLMDataTypeID types;
    // Binds plugins only: MayWrite lets the host write a simulator dataref whatever this says.
    bool writable;
    // 0 for scalars, whose value lives in DataRefEntry::scalar and needs no array storage.
    int size;  // array elements or data bytes
    // FindDataRef hides the dataref from simulators older than this; 0 shows it in each version.
    int minVersion;
    // Copied to the scalar only. Array elements start at zero whatever stands here.
    double initial;
};

constexpr XPLMDataTypeID kInt = xplmType_Int;
constexpr XPLMDataTypeID kFloat = xplmType_Float;
constexpr XPLMDataTypeID kDouble = xplmType_Double;
constexpr XPLMDataTypeID kInts = xplmType_IntArray;
constexpr XPLMDataTypeID kFloats = xplmType_FloatArray;
constexpr XPLMDataTypeID kData = xplmType_Data;

// The two families of radio frequencies differ in unit: the _833 datarefs count kHz (122800 is
// 122.800 MHz), the older ones count 10 kHz (12280 is 122.80 MHz).
const SimDataRef kSimDataRefs[] = {
    // own aircraft
    {"sim/flightmodel/position/latitude", kDouble, false, 0, 0, 0.0},
    {"sim/flightmodel/position/longitude", kDouble, false, 0, 0, 0.0},
    {"sim/flightmodel/position/elevation", kDouble, false, 0, 0, 0.0},
    {"sim/flightmodel/position/theta", kFloat, true, 0, 0, 0.0},
    {"sim/flightmodel/position/phi", kFloat, true, 0, 0, 0.0},
    {"sim/flightmodel/position/psi", kFloat, true, 0, 0, 0.0},
    {"sim/flightmodel/position/groundspeed", kFloat, false, 0, 0, 0.0},
    {"sim/flightmodel/failures/onground_any", kInt, false, 0, 0, 1.0},
    {"sim/flightmodel/misc/h_ind", kFloat, false, 0, 0, 0.0},
    {"sim/cockpit/misc/barometer_setting", kFloat, true, 0, 0, 29.92},
    {"sim/flightmodel2/position/pressure_altitude", kDouble, false, 0, 12000, 0.0},
    {"sim/weather/aircraft/altimeter_temperature_error", kFloat, false, 0, 12000, 0.0},
    {"sim/flightmodel/controls/flaprat", kFloat, true, 0, 0, 0.0},
    {"sim/flightmodel/controls/sbrkrqst", kFloat, true, 0, 0, 0.0},
    {"sim/flightmodel/engine/ENGN_propmode", kInts, true, 8, 0, 0.0},
    {"sim/flightmodel/engine/ENGN_thro", kFloats, true, 8, 0, 0.0},
    {"sim/flightmodel/engine/ENGN_running", kInts, true, 8, 0, 0.0},
    {"sim/aircraft/engine/acf_num_engines", kInt, true, 0, 0, 2.0},
    {"sim/cockpit/autopilot/autopilot_mode", kInt, true, 0, 0, 0.0},
    {"sim/cockpit/switches/gear_handle_status", kInt, true, 0, 0, 1.0},
    {"sim/cockpit/electrical/beacon_lights_on", kInt, true, 0, 0, 0.0},
    {"sim/cockpit/electrical/landing_lights_on", kInt, true, 0, 0, 0.0},
    {"sim/cockpit/electrical/nav_lights_on", kInt, true, 0, 0, 0.0},
    {"sim/cockpit/electrical/strobe_lights_on", kInt, true, 0, 0, 0.0},
    {"sim/cockpit/electrical/taxi_light_on", kInt, true, 0, 0, 0.0},
    // radios and transponder
    {"sim/cockpit2/radios/actuators/com1_frequency_hz_833", kInt, true, 0, 10300, 122800},
    {"sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833", kInt, true, 0, 10300, 121500},
    {"sim/cockpit2/radios/actuators/com2_frequency_hz_833", kInt, true, 0, 10300, 122800},
    {"sim/cockpit2/radios/actuators/com2_standby_frequency_hz_833", kInt, true, 0, 10300, 121500},
    {"sim/cockpit/radios/com1_freq_hz", kInt, true, 0, 0, 12280},
    {"sim/cockpit/radios/com1_stdby_freq_hz", kInt, true, 0, 0, 12150},
    {"sim/cockpit/radios/com2_freq_hz", kInt, true, 0, 0, 12280},
    {"sim/cockpit/radios/com2_stdby_freq_hz", kInt, true, 0, 0, 12150},
    {"sim/cockpit/switches/audio_panel_out", kInt, true, 0, 0, 6},
    {"sim/cockpit2/radios/actuators/audio_selection_com1", kInt, true, 0, 0, 1},
    {"sim/cockpit2/radios/actuators/audio_selection_com2", kInt, true, 0, 0, 0},
    {"sim/cockpit2/radios/actuators/com1_power", kInt, true, 0, 0, 1},
    {"sim/cockpit2/radios/actuators/com2_power", kInt, true, 0, 0, 1},
    {"sim/cockpit2/radios/actuators/audio_volume_com1", kFloat, true, 0, 10500, 0.5},
    {"sim/cockpit2/radios/actuators/audio_volume_com2", kFloat, true, 0, 10500, 0.5},
    {"sim/cockpit/radios/transponder_code", kInt, true, 0, 0, 1200},
    {"sim/cockpit/radios/transponder_mode", kInt, true, 0, 0, 1},
    {"sim/cockpit/radios/transponder_id", kInt, true, 0, 0, 0},
    {"sim/atc/atis_enabled", kInt, true, 0, 11300, 1},
    // time, replay, pause
    {"sim/time/framerate_period", kFloat, false, 0, 11300, 0.0},
    {"sim/operation/misc/frame_rate_period", kFloat, false, 0, 0, 0.0},
    {"sim/time/total_running_time_sec", kFloat, false, 0, 0, 0.0},
    {"sim/network/misc/network_time_sec", kFloat, false, 0, 0, 0.0},
    {"sim/time/paused", kInt, false, 0, 0, 0},
    {"sim/operation/prefs/replay_mode", kInt, false, 0, 0, 0},
    // view
    {"sim/graphics/view/world_matrix", kFloats, false, 16, 0, 0.0},
    {"sim/graphics/view/projection_matrix_3d", kFloats, false, 16, 0, 0.0},
    {"sim/graphics/view/window_width", kInt, false, 0, 0, 1920},
    {"sim/graphics/view/window_height", kInt, false, 0, 0, 1080},
    {"sim/graphics/view/visibility_effective_m", kFloat, false, 0, 0, 20000},
    {"sim/weather/visibility_effective_m", kFloat, false, 0, 0, 20000},
    {"sim/graphics/view/using_modern_driver", kInt, false, 0, 11500, 0},
    {"sim/graphics/view/plane_render_type", kInt, false, 0, 0, 1},
    // networked set-ups
    {"sim/network/dataout/is_external_visual", kInt, false, 0, 0, 0},
    {"sim/network/dataout/is_multiplayer_session", kInt, false, 0, 0, 0},
    {"sim/network/dataout/track_external_visual", kInts, false, 20, 0, 0},
    // overrides
    {"sim/operation/override/override_TCAS", kInt, true, 0, 11500, 0},
    {"sim/operation/override/override_multiplayer_map_layer", kInt, true, 0, 11500, 0},
};

// TCAS target arrays under sim/cockpit2/tcas/targets/, one element per slot.
const std::pair<const char *, XPLMDataTypeID> kTcasArrays[] = {
    {"modeS_id", kInts},
    {"modeC_code", kInts},
    {"position/x", kFloats},
    {"position/y", kFloats},
    {"position/z", kFloats},
    {"position/vx", kFloats},
    {"position/vy", kFloats},
    {"position/vz", kFloats},
    {"position/vertical_speed", kFloats},
    {"position/psi", kFloats},
    {"position/the", kFloats},
    {"position/phi", kFloats},
    {"position/weight_on_wheels", kInts},
    {"position/gear_deploy", kFloats},
    {"position/flap_ratio", kFloats},
    {"position/flap_ratio2", kFloats},
    {"position/speedbrake_ratio", kFloats},
    {"position/slat_ratio", kFloats},
    {"position/wing_sweep", kFloats},
    {"position/throttle", kFloats},
    {"position/yoke_pitch", kFloats},
    {"position/yoke_roll", kFloats},
    {"position/yoke_yaw", kFloats},
    {"position/lights", kInts},
    {"wake/wing_span_m", kFloats},
    {"wake/wing_area_m2", kFloats},
    {"wake/wake_cat", kInts},
    {"wake/mass_kg", kFloats},
    {"wake/aoa", kFloats},
    {"wake/lift_N", kFloats},
};

// Per-slot multiplayer datarefs: sim/multiplayer/position/plane<n>_<suffix>.
const SimDataRef kMultiplayerSuffixes[] = {
    {"x", kFloat | kDouble, true, 0, 0, 0},
    {"y", kFloat | kDouble, true, 0, 0, 0},
    {"z", kFloat | kDouble, true, 0, 0, 0},
    {"v_x", kFloat, true, 0, 0, 0},
    {"v_y", kFloat, true, 0, 0, 0},
    {"v_z", kFloat, true, 0, 0, 0},
    {"the", kFloat, true, 0, 0, 0},
    {"phi", kFloat, true, 0, 0, 0},
    {"psi", kFloat, true, 0, 0, 0},
    {"gear_deploy", kFloats, true, 10, 0, 0},
    {"flap_ratio", kFloat, true, 0, 0, 0},
    {"flap_ratio2", kFloat, true, 0, 0, 0},
    {"spoiler_ratio", kFloat, true, 0, 0, 0},
    {"speedbrake_ratio", kFloat, true, 0, 0, 0},
    {"slat_ratio", kFloat, true, 0, 0, 0},
    {"wing_sweep", kFloat, true, 0, 0, 0},
    {"throttle", kFloats, true, 8, 0, 0},
    {"yolk_pitch", kFloat, true, 0, 0, 0},
    {"yolk_roll", kFloat, true, 0, 0, 0},
    {"yolk_yaw", kFloat, true, 0, 0, 0},
    {"beacon_lights_on", kInt, true, 0, 0, 0},
    {"landing_lights_on", kInt, true, 0, 0, 0},
    {"nav_lights_on", kInt, true, 0, 0, 0},
    {"strobe_lights_on", kInt, true, 0, 0, 0},
    {"taxi_light_on", kInt, true, 0, 0, 0},
};

constexpr XPLMDataTypeID kScalarTypes = xplmType_Int | xplmType_Float | xplmType_Double;
// The type bits that DefineDataRef and ShareData accept. They want at least one of these bits and
// no other bit, so xplmType_Unknown, which is 0, is refused.
constexpr XPLMDataTypeID kAllTypes = kScalarTypes | xplmType_IntArray | xplmType_FloatArray | xplmType_Data;

// Sizes the storage of a simulator or shared dataref for its types.
void ShapeStorage(DataRefEntry &e, int size)
{
    // Reads e.types, so the types must be set before the call. assign() also clears: defining a
    // dataref again drops its old elements, and an array type it no longer has ends up empty.
    e.ints.assign((e.types & xplmType_IntArray) ? size : 0, 0);
    e.floats.assign((e.types & xplmType_FloatArray) ? size : 0, 0.0f);
    e.bytes.assign((e.types & xplmType_Data) ? size : 0, 0);
}

const char *KindText(const DataRefEntry &e)
{
    return e.kind == DataRefEntry::Kind::Accessor ? "plugin" : e.kind == DataRefEntry::Kind::Shared ? "shared" : "simulator";
}

// Copies elements [offset, offset + max) of an array out; the count copied.
template <class T>
int CopyElements(const std::vector<T> &from, T *out, int offset, int max)
{
    // A null buffer asks for the size, as in the XPLM array calls; offset and max are not looked
    // at. ReadAll relies on this.
    if (out == nullptr)
        return static_cast<int>(from.size());
    if (offset < 0 || max <= 0 || static_cast<size_t>(offset) >= from.size())
        return 0;
    // With 64 elements, offset 60 and max 10, n is min(10, 64 - 60) = 4.
    const int n = std::min<int>(max, static_cast<int>(from.size()) - offset);
    std::copy_n(from.begin() + offset, n, out);
    return n;
}

// Writes count elements at offset; a shared dataref grows to fit, a simulator array is clipped.
// The number of elements written.
template <class T>
int StoreElements(std::vector<T> &to, const T *values, int offset, int count, bool grow)
{
    // Added in 64 bits, since offset + count may exceed the range of int.
    const int64_t end = static_cast<int64_t>(offset) + count;
    // Growing fills any gap with zeros: writing 2 elements at offset 4 of an empty array gives 6
    // elements, the first four 0. A write that would end beyond kMaxSharedSize does not grow the
    // array at all and is clipped to its present size.
    if (grow && end > static_cast<int64_t>(to.size()) && end <= kMaxSharedSize)
        to.resize(static_cast<size_t>(end));
    // The cast needs an offset that is not negative; WriteArray checks that before it calls.
    if (static_cast<size_t>(offset) >= to.size())
        return 0;
    const int n = std::min<int>(count, static_cast<int>(to.size()) - offset);
    std::copy_n(values, n, to.begin() + offset);
    return n;
}

}  // namespace

// Each block defines a dataref first and adjusts its entry afterwards. The order matters, because
// DefineDataRef resets minVersion, needsPlanes and scalar and would wipe values set earlier.
void HostImpl::DefineSimDataRefs()
{
    for (const auto &def : kSimDataRefs) {
        DefineDataRef(def.name, def.types, def.writable, def.size);
        DataRefEntry *e = FindEntry(def.name);
        e->minVersion = def.minVersion;
        e->scalar = def.initial;
    }
    for (const char *matrix : {"sim/graphics/view/world_matrix", "sim/graphics/view/projection_matrix_3d"}) {
        DataRefEntry *e = FindEntry(matrix);
        // Elements 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so both matrices start as the
        // identity.
        for (int i = 0; i < 4; ++i)
            e->floats[static_cast<size_t>(i * 5)] = 1.0f;
    }
    const std::string tcas = "sim/cockpit2/tcas/targets/";
    for (const auto &[suffix, type] : kTcasArrays) {
        DefineDataRef(tcas + suffix, type, true, kTcasSlots);
        FindEntry(tcas + suffix)->minVersion = 11500;
        // Marks the array as one that a plugin may write only while it holds the AI planes;
        // MayWrite checks this.
        FindEntry(tcas + suffix)->needsPlanes = true;
    }
    for (const char *text : {"flight_id", "icao_type"}) {
        // Text is stored as 8 bytes per slot, 512 in all, so the text of slot n starts at byte n *
        // 8.
        DefineDataRef(tcas + text, kData, true, kTcasSlots * 8);
        FindEntry(tcas + text)->minVersion = 11500;
        FindEntry(tcas + text)->needsPlanes = true;
    }
    for (int plane = 1; plane <= kMultiplayerPlanes; ++plane) {
        // Gives names such as sim/multiplayer/position/plane1_x. Numbering starts at 1 and
        // includes kMultiplayerPlanes.
        const std::string prefix = "sim/multiplayer/position/plane" + std::to_string(plane) + "_";
        for (const auto &def : kMultiplayerSuffixes) {
            DefineDataRef(prefix + def.name, def.types, def.writable, def.size);
            FindEntry(prefix + def.name)->needsPlanes = true;
        }
    }
    // The override switch falls under the same rule as the target arrays: a plugin must hold the
    // planes to set it.
    FindEntry("sim/operation/override/override_TCAS")->needsPlanes = true;
}

// Stores the value directly, with no check of type or write permission and no call to sharers. An
// unknown name is ignored, and array elements are not reached this way.
void HostImpl::SetSimValue(const char *name, double value)
{
    if (DataRefEntry *e = FindEntry(name))
        e->scalar = value;
}

// Finds an entry whatever its kind, even if it is no longer live or too new for the simulated
// version. Use FindDataRef for what a plugin may see. The pointer stays good when m_datarefs
// grows, because the vector holds the entries through unique_ptr.
DataRefEntry *HostImpl::FindEntry(const std::string &name) const
{
    const auto it = m_datarefByName.find(name);
    return it == m_datarefByName.end() ? nullptr : m_datarefs[it->second].get();
}

// Creates a simulator dataref or redefines one of the same name, which resets its value, storage
// and version limit. A name that belongs to a plugin accessor or to shared data is refused, even
// after the accessor was unregistered.
bool HostImpl::DefineDataRef(const std::string &name, XPLMDataTypeID types, bool writable, int arraySize)
{
    if (name.empty() || (types & kAllTypes) == 0 || (types & ~kAllTypes) != 0 || arraySize < 0 ||
        arraySize > kMaxSharedSize)
        return false;
    DataRefEntry *e = FindEntry(name);
    if (e != nullptr && e->kind != DataRefEntry::Kind::Sim)
        return false;
    if (e == nullptr) {
        m_datarefs.push_back(std::make_unique<DataRefEntry>());
        e = m_datarefs.back().get();
        e->name = name;
        // The index is what a handle encodes. Entries are therefore marked as not live instead of
        // being erased, which would shift the indices of those behind them.
        m_datarefByName[name] = m_datarefs.size() - 1;
    }
    e->kind = DataRefEntry::Kind::Sim;
    e->types = types;
    e->writable = writable;
    // Also revives a dataref that RemoveDataRef took away; it keeps its index, so handles found
    // before work again.
    e->live = true;
    e->minVersion = 0;
    e->needsPlanes = false;
    e->scalar = 0.0;
    ShapeStorage(*e, arraySize);
    return true;
}

// Hides a simulator dataref but leaves its entry in place. Old handles still decode, and Resolve
// can then name the dataref that is gone. False for an unknown name, for another kind, or if it
// was removed already.
bool HostImpl::RemoveDataRef(const std::string &name)
{
    DataRefEntry *e = FindEntry(name);
    if (e == nullptr || e->kind != DataRefEntry::Kind::Sim || !e->live)
        return false;
    e->live = false;
    return true;
}

// Returns null without a message for a name that is unknown, no longer live, or newer than the
// simulated version: at version 11300 the TCAS arrays, with minVersion 11500, are not found. The
// version limit applies to simulator datarefs only.
XPLMDataRef HostImpl::FindDataRef(const char *name) const
{
    if (name == nullptr)
        return nullptr;
    const auto it = m_datarefByName.find(name);
    if (it == m_datarefByName.end())
        return nullptr;
    const DataRefEntry &e = *m_datarefs[it->second];
    if (!e.live || (e.kind == DataRefEntry::Kind::Sim && m_xplaneVersion < e.minVersion))
        return nullptr;
    return MakeHandle(HandleKind::DataRef, it->second);
}

bool HostImpl::HasDataRef(const std::string &name) const
{
    return FindDataRef(name.c_str()) != nullptr;
}

// Turns a handle into its entry, or returns null, which each caller must handle. The version is
// not checked here, since FindDataRef does that when it gives out the handle.
DataRefEntry *HostImpl::Resolve(XPLMDataRef ref, const char *function) const
{
    size_t index = 0;
    // An unregistered accessor is singled out before the general lookup, because using its handle
    // deserves a warning only. Other unusable handles go on to Lookup.
    if (DecodeHandle(ref, HandleKind::DataRef, m_datarefs.size(), index)) {
        const DataRefEntry &e = *m_datarefs[index];
        if (!e.live && e.kind == DataRefEntry::Kind::Accessor) {
            // Its owner unregistered it: reads give 0 and writes do nothing, as documented.
            Warning("%s: dataref '%s' is no longer published (reads give 0, writes are ignored)", function,
                    e.name.c_str());
            return nullptr;
        }
    }
    // The callback tells Lookup whether the entry is usable: an empty string means yes, any other
    // text is the complaint.
    return Lookup(m_datarefs, ref, HandleKind::DataRef, function, "dataref", [](const DataRefEntry &e) {
        return e.live ? std::string() : "dataref '" + e.name + "' is gone";
    });
}

namespace {
// One shared bit is enough. A dataref with float and double, such as plane1_x, can be read as
// either, but nothing is converted for a type it lacks: reading an int dataref as float is an
// error.
bool HasType(HostImpl &host, const DataRefEntry &e, XPLMDataTypeID type, const char *function)
{
    if (e.types & type)
        return true;
    host.Error("%s: %s dataref '%s' has types %d, not %d", function, KindText(e), e.name.c_str(), e.types, type);
    return false;
}
}  // namespace

// ---- reads and writes: a simulator or shared dataref's own storage, or the plugin's accessor

namespace {

// Whether a write may go ahead.
bool MayWrite(HostImpl &host, DataRefEntry &e, bool asHost, const char *function)
{
    // The host may write its own datarefs even if they are read-only to plugins. For accessors and
    // shared data it has to respect the writable flag like anyone else.
    if (asHost && e.kind == DataRefEntry::Kind::Sim)
        return true;
    if (!e.writable) {
        host.Error("%s: %s dataref '%s' is read-only", function, KindText(e), e.name.c_str());
        return false;
    }
    // Checked after the writable flag, and only for plugins.
    if (e.needsPlanes && !asHost) {
        if (host.CallerHoldsPlanes())
            return true;  // the text of the error only when there is one
        const std::string what = "writing '" + e.name + "'";
        return host.HoldsPlanes(function, what.c_str());
    }
    return true;
}

// Tells every sharer of shared data about a write.
void Notify(HostImpl &host, DataRefEntry &e)
{
    // Called after the new value is stored, so a callback that reads the dataref sees it. For
    // other kinds this does nothing.
    if (e.kind != DataRefEntry::Kind::Shared)
        return;
    const auto sharers = e.sharers;  // a callback may unshare
    for (const auto &sharer : sharers)
        if (sharer.callback != nullptr)
            host.Invoke(e.name.c_str(), [&] { sharer.callback(sharer.refcon); });
}

// Reads a scalar of any of the three types. Simulator and shared datarefs keep one double for all
// of them, so a shared dataref of int and double type set to 2.7 reads as 2 through the int call.
// A plugin dataref is read by calling its getter.
template <class T, class Getter>
T ReadScalar(HostImpl &host, DataRefEntry &e, XPLMDataTypeID type, Getter getter, const char *function)
{
    if (!HasType(host, e, type, function))
        return T{};
    if (e.kind != DataRefEntry::Kind::Accessor)
        return static_cast<T>(e.scalar);
    // Starts at zero, which is the result when the plugin gave no getter for this type or the
    // getter does not run.
    T value{};
    if (getter != nullptr)
        host.Invoke(e.name.c_str(), [&] { value = getter(e.accessors.readRefcon); });
    return value;
}

// The array counterpart of ReadScalar, returning the number of elements copied. For a plugin
// dataref the buffer, offset and max go to the getter unchanged, so answering a size query with a
// null buffer is up to the plugin.
template <class T, class Getter>
int ReadArray(HostImpl &host, DataRefEntry &e, XPLMDataTypeID type, Getter getter, const std::vector<T> &storage,
              T *out, int offset, int max, const char *function)
{
    if (!HasType(host, e, type, function))
        return 0;
    if (e.kind != DataRefEntry::Kind::Accessor)
        return CopyElements(storage, out, offset, max);
    int n = 0;
    if (getter != nullptr)
        host.Invoke(e.name.c_str(), [&] { n = getter(e.accessors.readRefcon, out, offset, max); });
    return n;
}

// The type is checked before the permission, so a call of the wrong type reports just that. True
// means that the value was stored, or that Invoke reported success for the plugin's setter.
template <class T, class Setter>
bool WriteScalar(HostImpl &host, DataRefEntry &e, XPLMDataTypeID type, Setter setter, T value, bool asHost,
                 const char *function)
{
    if (!HasType(host, e, type, function) || !MayWrite(host, e, asHost, function))
        return false;
    // A plugin dataref without a setter for this type gives false and no message.
    if (e.kind == DataRefEntry::Kind::Accessor)
        return setter != nullptr && host.Invoke(e.name.c_str(), [&] { setter(e.accessors.writeRefcon, value); });
    // Every scalar type shares this double, which holds any int or float exactly. A value written
    // as float is thus what a later read as double returns.
    e.scalar = value;
    Notify(host, e);
    return true;
}

// Hands the elements to the plugin's setter or stores them in the entry's own array. For own
// storage, true means that all count elements were written.
template <class T, class Setter>
bool WriteArray(HostImpl &host, DataRefEntry &e, XPLMDataTypeID type, Setter setter, std::vector<T> &storage,
                const T *values, int offset, int count, bool asHost, const char *function)
{
    if (!HasType(host, e, type, function) || !MayWrite(host, e, asHost, function))
        return false;
    if (e.kind == DataRefEntry::Kind::Accessor) {
        return setter != nullptr && values != nullptr && host.Invoke(e.name.c_str(), [&] {
                   // The SDK's setter type takes a non-const pointer, although the values are
                   // meant as input here.
                   setter(e.accessors.writeRefcon, const_cast<T *>(values), offset, count);
               });
    }
    // StoreElements turns the offset into an unsigned number and copies from values, so negative
    // numbers and null have to be stopped here.
    if (values == nullptr || offset < 0 || count < 0) {
        host.Error("%s: '%s': %d values at offset %d from %p", function, e.name.c_str(), count, offset,
                   static_cast<const void *>(values));
        return false;
    }
    // Only shared data may grow; a simulator array keeps the size it was defined with.
    const int written = StoreElements(storage, values, offset, count, e.kind == DataRefEntry::Kind::Shared);
    // What fits stays written. Ten values at offset 60 of a 64-element array store four, warn
    // about the rest and return false.
    if (written < count) {
        host.Warning("%s: '%s' takes %zu elements; %d of the %d at %d were written", function, e.name.c_str(),
                     storage.size(), written, count, offset);
    }
    // Sharers are told after a partial write too, since some elements may have changed.
    Notify(host, e);
    return written == count;
}

}  // namespace

// This and the next five readers pick the type bit, the accessor's getter and the storage for one
// data type and leave the rest to ReadScalar or ReadArray. The function argument is the name that
// error messages show.
int HostImpl::ReadInt(DataRefEntry &e, const char *function)
{
    return ReadScalar<int>(*this, e, xplmType_Int, e.accessors.geti, function);
}

float HostImpl::ReadFloat(DataRefEntry &e, const char *function)
{
    return ReadScalar<float>(*this, e, xplmType_Float, e.accessors.getf, function);
}

double HostImpl::ReadDouble(DataRefEntry &e, const char *function)
{
    return ReadScalar<double>(*this, e, xplmType_Double, e.accessors.getd, function);
}

int HostImpl::ReadInts(DataRefEntry &e, int *out, int offset, int max, const char *function)
{
    return ReadArray(*this, e, xplmType_IntArray, e.accessors.getvi, e.ints, out, offset, max, function);
}

int HostImpl::ReadFloats(DataRefEntry &e, float *out, int offset, int max, const char *function)
{
    return ReadArray(*this, e, xplmType_FloatArray, e.accessors.getvf, e.floats, out, offset, max, function);
}

// Offset and max count bytes here. The untyped buffer is cast to match the uint8_t storage.
int HostImpl::ReadBytes(DataRefEntry &e, void *out, int offset, int max, const char *function)
{
    return ReadArray(*this, e, xplmType_Data, e.accessors.getb, e.bytes, static_cast<uint8_t *>(out), offset, max,
                     function);
}

// The writers mirror the readers. asHost separates the control interface (true) from the exported
// XPLM functions (false), and MayWrite bases the permission on it.
bool HostImpl::WriteInt(DataRefEntry &e, int value, bool asHost, const char *function)
{
    return WriteScalar(*this, e, xplmType_Int, e.accessors.seti, value, asHost, function);
}

bool HostImpl::WriteFloat(DataRefEntry &e, float value, bool asHost, const char *function)
{
    return WriteScalar(*this, e, xplmType_Float, e.accessors.setf, value, asHost, function);
}

bool HostImpl::WriteDouble(DataRefEntry &e, double value, bool asHost, const char *function)
{
    return WriteScalar(*this, e, xplmType_Double, e.accessors.setd, value, asHost, function);
}

bool HostImpl::WriteInts(DataRefEntry &e, const int *values, int offset, int count, bool asHost,
                         const char *function)
{
    return WriteArray(*this, e, xplmType_IntArray, e.accessors.setvi, e.ints, values, offset, count, asHost, function);
}

bool HostImpl::WriteFloats(DataRefEntry &e, const float *values, int offset, int count, bool asHost,
                           const char *function)
{
    return WriteArray(*this, e, xplmType_FloatArray, e.accessors.setvf, e.floats, values, offset, count, asHost,
                      function);
}

// Offset and count are in bytes. A shared data block grows when written past its end, up to
// kMaxSharedSize.
bool HostImpl::WriteBytes(DataRefEntry &e, const void *values, int offset, int count, bool asHost,
                          const char *function)
{
    return WriteArray(*this, e, xplmType_Data, e.accessors.setb, e.bytes, static_cast<const uint8_t *>(values),
                      offset, count, asHost, function);
}

// ---- accessors and shared data

XPLMDataRef HostImpl::RegisterAccessor(const char *name, XPLMDataTypeID types, int writable, const Accessors &acc)
{
    if (name == nullptr || *name == '\0') {
        Error("XPLMRegisterDataAccessor: no name");
        return nullptr;
    }
    DataRefEntry *e = FindEntry(name);
    // Only an accessor that was unregistered frees its name for a new one. A simulator dataref
    // keeps its name even after RemoveDataRef, and shared data keeps it without sharers.
    if (e != nullptr && (e->live || e->kind != DataRefEntry::Kind::Accessor)) {
        Error("XPLMRegisterDataAccessor: '%s' exists already", name);
        return nullptr;
    }
    if (e == nullptr) {
        m_datarefs.push_back(std::make_unique<DataRefEntry>());
        e = m_datarefs.back().get();
        e->name = name;
        m_datarefByName[name] = m_datarefs.size() - 1;
    }
    // A name registered again after its unregistration keeps its handle, as the simulator does.
    e->kind = DataRefEntry::Kind::Accessor;
    e->types = types;
    e->writable = writable != 0;
    e->live = true;
    // Replaces the whole set of callbacks and refcons, so nothing of an earlier registration is
    // left.
    e->accessors = acc;
    // The index comes from the name, which serves both a new entry and a revived one.
    return MakeHandle(HandleKind::DataRef, m_datarefByName[name]);
}

void HostImpl::UnregisterAccessor(XPLMDataRef ref)
{
    size_t index = 0;
    // Looked at before Resolve, whose warning speaks of reads and writes and would not fit a
    // second unregistration.
    if (DecodeHandle(ref, HandleKind::DataRef, m_datarefs.size(), index) &&
        m_datarefs[index]->kind == DataRefEntry::Kind::Accessor && !m_datarefs[index]->live) {
        Warning("XPLMUnregisterDataAccessor: '%s' is unregistered already", m_datarefs[index]->name.c_str());
        return;
    }
    DataRefEntry *e = Resolve(ref, "XPLMUnregisterDataAccessor");
    if (e == nullptr)
        return;
    // Handles of simulator and shared datarefs resolve as well, but they are not a plugin's to
    // unregister.
    if (e->kind != DataRefEntry::Kind::Accessor) {
        Error("XPLMUnregisterDataAccessor: '%s' is no plugin dataref", e->name.c_str());
        return;
    }
    e->live = false;
    // Drops the pointers into the plugin, so its functions and refcons are not used after it
    // withdrew them. The entry itself stays, to keep the name and handle for a later registration.
    e->accessors = Accessors{};
}

// Joins shared data under a name, creating it on first use. Returns 1 if the caller is now a
// sharer, and 0 if the name is taken or the types differ.
int HostImpl::ShareData(const char *name, XPLMDataTypeID type, XPLMDataChanged_f callback, void *refcon)
{
    if (name == nullptr || *name == '\0' || (type & kAllTypes) == 0 || (type & ~kAllTypes) != 0) {
        Error("XPLMShareData: no name or no type");
        return 0;
    }
    DataRefEntry *e = FindEntry(name);
    if (e != nullptr && e->kind != DataRefEntry::Kind::Shared) {
        if (e->live)
            return 0;  // owned by the simulator or a plugin
        // an unregistered accessor's name becomes shared data
    }
    // The types must match exactly, not just overlap. They stay fixed after the last sharer has
    // left, because the entry keeps them.
    if (e != nullptr && e->kind == DataRefEntry::Kind::Shared && e->types != type)
        return 0;
    if (e == nullptr) {
        m_datarefs.push_back(std::make_unique<DataRefEntry>());
        e = m_datarefs.back().get();
        e->name = name;
        m_datarefByName[name] = m_datarefs.size() - 1;
    }
    // Runs for a new entry or one taken over from another kind. Joining existing shared data skips
    // it, so the values already stored there are kept.
    if (e->kind != DataRefEntry::Kind::Shared) {
        e->kind = DataRefEntry::Kind::Shared;
        e->types = type;
        e->writable = true;
        e->accessors = Accessors{};
        e->scalar = 0.0;
        // Arrays start empty and grow as sharers write to them; see StoreElements.
        ShapeStorage(*e, 0);
    }
    e->live = true;
    // Duplicates are not filtered: a callback shared twice with the same refcon is called twice
    // per write and has to be unshared twice. A null callback is accepted, and Notify skips it.
    e->sharers.push_back({callback, refcon});
    return 1;
}

// Name, types, callback and refcon must all equal those given to ShareData. Returns 0 if no sharer
// matches.
int HostImpl::UnshareData(const char *name, XPLMDataTypeID type, XPLMDataChanged_f callback, void *refcon)
{
    DataRefEntry *e = name == nullptr ? nullptr : FindEntry(name);
    if (e == nullptr || e->kind != DataRefEntry::Kind::Shared || e->types != type)
        return 0;
    for (auto it = e->sharers.begin(); it != e->sharers.end(); ++it) {
        if (it->callback == callback && it->refcon == refcon) {
            // Removes one registration and returns at once, as the erase invalidates the iterator.
            // The data stays live and keeps its values even when no sharer is left.
            e->sharers.erase(it);
            return 1;
        }
    }
    return 0;
}

// ---- control interface

namespace {
// Control reads and writes of an unknown name fail quietly: the record is for the plugin's misuse.
DataRefEntry *Named(HostImpl &host, const std::string &name)
{
    // FindDataRef comes first because it returns null silently, whereas Resolve would record a
    // complaint. A dataref hidden by its minimum version counts as unknown here too.
    XPLMDataRef ref = host.FindDataRef(name.c_str());
    return ref == nullptr ? nullptr : host.Resolve(ref, "control");
}
}  // namespace

// Gives 0 for an unknown name, which looks the same as a stored 0; HasDataRef tells them apart.
// Asking for a type the dataref lacks is still reported as an error.
int HostImpl::GetInt(const std::string &name)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr ? ReadInt(*e, "GetInt") : 0;
}

float HostImpl::GetFloat(const std::string &name)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr ? ReadFloat(*e, "GetFloat") : 0.0f;
}

double HostImpl::GetDouble(const std::string &name)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr ? ReadDouble(*e, "GetDouble") : 0.0;
}

namespace {
// A whole array: its size first, then its elements.
template <class T, class Read>
std::vector<T> ReadAll(Read &&read)
{
    // The null pointer asks for the size. A plugin's getter may return a negative number, which
    // max() turns into an empty array.
    std::vector<T> values(static_cast<size_t>(std::max(0, read(static_cast<T *>(nullptr), 0))));
    // The second result trims the array to what was really copied: if the size was given as 8 but
    // 5 elements arrive, 5 are returned.
    values.resize(static_cast<size_t>(std::max(0, read(values.data(), static_cast<int>(values.size())))));
    return values;
}
}  // namespace

// An unknown name and an empty array both give an empty vector.
std::vector<int> HostImpl::GetInts(const std::string &name)
{
    DataRefEntry *e = Named(*this, name);
    if (e == nullptr)
        return {};
    return ReadAll<int>([&](int *out, int max) { return ReadInts(*e, out, 0, max, "GetInts"); });
}

std::vector<float> HostImpl::GetFloats(const std::string &name)
{
    DataRefEntry *e = Named(*this, name);
    if (e == nullptr)
        return {};
    return ReadAll<float>([&](float *out, int max) { return ReadFloats(*e, out, 0, max, "GetFloats"); });
}

std::vector<uint8_t> HostImpl::GetBytes(const std::string &name)
{
    DataRefEntry *e = Named(*this, name);
    if (e == nullptr)
        return {};
    return ReadAll<uint8_t>([&](uint8_t *out, int max) { return ReadBytes(*e, out, 0, max, "GetBytes"); });
}

// Writes as the host, so a test can set what a plugin may only read, such as sim/time/paused.
// False for an unknown name, a wrong type or a refused write.
bool HostImpl::SetInt(const std::string &name, int value)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr && WriteInt(*e, value, true, "SetInt");
}

bool HostImpl::SetFloat(const std::string &name, float value)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr && WriteFloat(*e, value, true, "SetFloat");
}

bool HostImpl::SetDouble(const std::string &name, double value)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr && WriteDouble(*e, value, true, "SetDouble");
}

// Overwrites values.size() elements from offset on and leaves the others alone. If only part of
// them fits, that part is written and the result is false.
bool HostImpl::SetInts(const std::string &name, const std::vector<int> &values, int offset)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr && WriteInts(*e, values.data(), offset, static_cast<int>(values.size()), true, "SetInts");
}

bool HostImpl::SetFloats(const std::string &name, const std::vector<float> &values, int offset)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr && WriteFloats(*e, values.data(), offset, static_cast<int>(values.size()), true, "SetFloats");
}

bool HostImpl::SetBytes(const std::string &name, const std::vector<uint8_t> &values, int offset)
{
    DataRefEntry *e = Named(*this, name);
    return e != nullptr && WriteBytes(*e, values.data(), offset, static_cast<int>(values.size()), true, "SetBytes");
}

// Lists the live accessors in the order their entries were created. One that was registered again
// keeps its first place.
std::vector<std::string> HostImpl::PluginDataRefs() const
{
    std::vector<std::string> names;
    for (const auto &e : m_datarefs)
        if (e->kind == DataRefEntry::Kind::Accessor && e->live)
            names.push_back(e->name);
    return names;
}

// Counts registrations, so a callback shared twice counts as two. An unknown name or one that is
// not shared data gives 0.
int HostImpl::SharerCount(const std::string &name) const
{
    const DataRefEntry *e = FindEntry(name);
    return e != nullptr && e->kind == DataRefEntry::Kind::Shared ? static_cast<int>(e->sharers.size()) : 0;
}

}  // namespace simhost

using simhost::DataRefEntry;

// ---- exported functions

XPLM_API XPLMDataRef XPLMFindDataRef(const char *inDataRefName)
{
    // SIMHOST_ENTER brings host into scope for the exported functions. Its argument is the same
    // neutral value the function gives for a handle that does not resolve, and it is empty where
    // nothing is returned.
    SIMHOST_ENTER(nullptr);
    return host.FindDataRef(inDataRefName);
}

XPLM_API int XPLMCanWriteDataRef(XPLMDataRef inDataRef)
{
    SIMHOST_ENTER(0);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    // Reports the writable flag alone. For the AI planes' datarefs it is 1 even if the caller does
    // not hold the planes and a write would be refused.
    return e != nullptr && e->writable ? 1 : 0;
}

XPLM_API int XPLMIsDataRefGood(XPLMDataRef inDataRef)
{
    SIMHOST_ENTER(0);
    size_t index = 0;
    // Decodes the handle directly instead of calling Resolve, so asking about an unregistered
    // accessor gives 0 without the warning a read would cause.
    if (!simhost::DecodeHandle(inDataRef, simhost::HandleKind::DataRef, host.m_datarefs.size(), index))
        return 0;
    return host.m_datarefs[index]->live ? 1 : 0;
}

XPLM_API XPLMDataTypeID XPLMGetDataRefTypes(XPLMDataRef inDataRef)
{
    SIMHOST_ENTER(xplmType_Unknown);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    // An unregistered accessor gives xplmType_Unknown, although its entry still has the old types.
    return e != nullptr ? e->types : xplmType_Unknown;
}

XPLM_API int XPLMGetDatai(XPLMDataRef inDataRef)
{
    SIMHOST_ENTER(0);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    // __func__ puts the name of the XPLM function into any message the read causes. The other
    // getters and setters do the same.
    return e != nullptr ? host.ReadInt(*e, __func__) : 0;
}

XPLM_API void XPLMSetDatai(XPLMDataRef inDataRef, int inValue)
{
    SIMHOST_ENTER();
    // The false marks a plugin's write, which is subject to the writable flag and to holding the
    // planes. As the function returns nothing, a refused write shows only in the recorded
    // messages.
    if (DataRefEntry *e = host.Resolve(inDataRef, __func__))
        host.WriteInt(*e, inValue, false, __func__);
}

XPLM_API float XPLMGetDataf(XPLMDataRef inDataRef)
{
    SIMHOST_ENTER(0.0f);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    return e != nullptr ? host.ReadFloat(*e, __func__) : 0.0f;
}

XPLM_API void XPLMSetDataf(XPLMDataRef inDataRef, float inValue)
{
    SIMHOST_ENTER();
    if (DataRefEntry *e = host.Resolve(inDataRef, __func__))
        host.WriteFloat(*e, inValue, false, __func__);
}

XPLM_API double XPLMGetDatad(XPLMDataRef inDataRef)
{
    SIMHOST_ENTER(0.0);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    return e != nullptr ? host.ReadDouble(*e, __func__) : 0.0;
}

XPLM_API void XPLMSetDatad(XPLMDataRef inDataRef, double inValue)
{
    SIMHOST_ENTER();
    if (DataRefEntry *e = host.Resolve(inDataRef, __func__))
        host.WriteDouble(*e, inValue, false, __func__);
}

XPLM_API int XPLMGetDatavi(XPLMDataRef inDataRef, int *outValues, int inOffset, int inMax)
{
    SIMHOST_ENTER(0);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    // With a null outValues the result is the size of the array, for datarefs the host stores
    // itself.
    return e != nullptr ? host.ReadInts(*e, outValues, inOffset, inMax, __func__) : 0;
}

XPLM_API void XPLMSetDatavi(XPLMDataRef inDataRef, int *inValues, int inoffset, int inCount)
{
    SIMHOST_ENTER();
    if (DataRefEntry *e = host.Resolve(inDataRef, __func__))
        host.WriteInts(*e, inValues, inoffset, inCount, false, __func__);
}

XPLM_API int XPLMGetDatavf(XPLMDataRef inDataRef, float *outValues, int inOffset, int inMax)
{
    SIMHOST_ENTER(0);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    return e != nullptr ? host.ReadFloats(*e, outValues, inOffset, inMax, __func__) : 0;
}

XPLM_API void XPLMSetDatavf(XPLMDataRef inDataRef, float *inValues, int inoffset, int inCount)
{
    SIMHOST_ENTER();
    if (DataRefEntry *e = host.Resolve(inDataRef, __func__))
        host.WriteFloats(*e, inValues, inoffset, inCount, false, __func__);
}

XPLM_API int XPLMGetDatab(XPLMDataRef inDataRef, void *outValue, int inOffset, int inMaxBytes)
{
    SIMHOST_ENTER(0);
    DataRefEntry *e = host.Resolve(inDataRef, __func__);
    // Offset and maximum are in bytes: the flight_id of TCAS slot 2 is read with offset 16 and a
    // maximum of 8.
    return e != nullptr ? host.ReadBytes(*e, outValue, inOffset, inMaxBytes, __func__) : 0;
}

XPLM_API void XPLMSetDatab(XPLMDataRef inDataRef, void *inValue, int inOffset, int inLength)
{
    SIMHOST_ENTER();
    if (DataRefEntry *e = host.Resolve(inDataRef, __func__))
        host.WriteBytes(*e, inValue, inOffset, inLength, false, __func__);
}

XPLM_API XPLMDataRef XPLMRegisterDataAccessor(const char *inDataName, XPLMDataTypeID inDataType, int inIsWritable,
                                              XPLMGetDatai_f inReadInt, XPLMSetDatai_f inWriteInt,
                                              XPLMGetDataf_f inReadFloat, XPLMSetDataf_f inWriteFloat,
                                              XPLMGetDatad_f inReadDouble, XPLMSetDatad_f inWriteDouble,
                                              XPLMGetDatavi_f inReadIntArray, XPLMSetDatavi_f inWriteIntArray,
                                              XPLMGetDatavf_f inReadFloatArray, XPLMSetDatavf_f inWriteFloatArray,
                                              XPLMGetDatab_f inReadData, XPLMSetDatab_f inWriteData,
                                              void *inReadRefcon, void *inWriteRefcon)
{
    SIMHOST_ENTER(nullptr);
    // Gathers the callbacks in one struct. Any of them may be null: reading through a missing
    // getter gives 0, and writing through a missing setter does nothing.
    simhost::Accessors acc;
    acc.geti = inReadInt;
    acc.seti = inWriteInt;
    acc.getf = inReadFloat;
    acc.setf = inWriteFloat;
    acc.getd = inReadDouble;
    acc.setd = inWriteDouble;
    acc.getvi = inReadIntArray;
    acc.setvi = inWriteIntArray;
    acc.getvf = inReadFloatArray;
    acc.setvf = inWriteFloatArray;
    acc.getb = inReadData;
    acc.setb = inWriteData;
    // Getters receive the read refcon and setters the write refcon, so the two may point to
    // different things.
    acc.readRefcon = inReadRefcon;
    acc.writeRefcon = inWriteRefcon;
    return host.RegisterAccessor(inDataName, inDataType, inIsWritable, acc);
}

XPLM_API void XPLMUnregisterDataAccessor(XPLMDataRef inDataRef)
{
    SIMHOST_ENTER();
    // The handle stays valid as a number afterwards: reads through it give 0 and writes are
    // ignored, both with a warning.
    host.UnregisterAccessor(inDataRef);
}

XPLM_API int XPLMShareData(const char *inDataName, XPLMDataTypeID inDataType, XPLMDataChanged_f inNotificationFunc,
                           void *inNotificationRefcon)
{
    SIMHOST_ENTER(0);
    // The callback runs after each write to the shared data, including the caller's own, since
    // Notify does not leave out the writer.
    return host.ShareData(inDataName, inDataType, inNotificationFunc, inNotificationRefcon);
}

XPLM_API int XPLMUnshareData(const char *inDataName, XPLMDataTypeID inDataType, XPLMDataChanged_f inNotificationFunc,
                             void *inNotificationRefcon)
{
    SIMHOST_ENTER(0);
    // Has to be given the same callback and refcon as XPLMShareData, because this pair identifies
    // the sharer.
    return host.UnshareData(inDataName, inDataType, inNotificationFunc, inNotificationRefcon);
}
