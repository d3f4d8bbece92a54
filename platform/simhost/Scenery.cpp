// Scenery: object files loaded at once or on a later frame (a path loaded already gives the same
// handle and one more reference), instances with their positions and dataref values, terrain
// probes over a settable terrain elevation, and world/local coordinates on a round earth.

#include "HostState.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>

namespace simhost {

namespace {

// Keeps the objects, instances and probes a plugin makes and converts between world and local
// coordinates. Both ways of loading end in LoadObjectNow; the asynchronous one first waits in
// m_pendingLoads until CompleteLoads finds it due. Unloaded objects keep their entry, marked as
// not loaded, while destroyed instances and probes are retired from their tables. Drawing and
// positioning calls are checked and stored for later inspection. Terrain probes and coordinates
// use the same sphere of radius kEarthRadius, so their results agree.
constexpr size_t kMaxNames = 10000;

// Removing the carriage return lets files with Windows line endings pass the checks in
// IsObjectFile.
std::string Trimmed(std::string line)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.pop_back();
    const size_t start = line.find_first_not_of(" \t");
    // The npos case has to be caught, as substr would throw for it.
    return start == std::string::npos ? std::string() : line.substr(start);
}

// An object file starts with "I" or "A", a version number and "OBJ" on three lines.
bool IsObjectFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::string lines[3];
    for (auto &line : lines) {
        char c = 0;
        // The length limit keeps a binary file without newlines from being read in whole. If the
        // file ends early, the remaining lines stay empty and the test below fails.
        while (in.get(c) && c != '\n' && line.size() < 256)
            line += c;
        line = Trimmed(line);
    }
    // "I", "800", "OBJ" passes. For the version just the first character is looked at, and the
    // third line need only begin with OBJ. The cast is needed because isdigit is undefined for
    // negative char values.
    return (lines[0] == "I" || lines[0] == "A") && !lines[1].empty() && std::isdigit(static_cast<unsigned char>(lines[1][0])) &&
           lines[2].rfind("OBJ", 0) == 0;
}

}  // namespace

namespace {
constexpr double kPi = 3.14159265358979323846;
constexpr double kRadians = kPi / 180.0;

// A vector in earth-centred axes: x points to latitude 0, longitude 0, and z to the north pole.
struct Vec
{
    double x, y, z;
};
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec operator*(double k, Vec a) { return {k * a.x, k * a.y, k * a.z}; }
double Dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Earth-centred axes of the tangent frame at (latitude, longitude): east, north, up.
void Basis(double latitude, double longitude, Vec &east, Vec &north, Vec &up)
{
    const double sinLat = std::sin(latitude * kRadians), cosLat = std::cos(latitude * kRadians);
    const double sinLon = std::sin(longitude * kRadians), cosLon = std::cos(longitude * kRadians);
    // At latitude 0, longitude 0 this gives east (0,1,0), north (0,0,1) and up (1,0,0). The three
    // are unit vectors at right angles, so a dot product with one of them is directly the
    // coordinate along it. Up is also the direction from the earth's centre to the point, which
    // ToLocal uses to place it.
    east = {-sinLon, cosLon, 0.0};
    north = {-sinLat * cosLon, -sinLat * sinLon, cosLat};
    up = {cosLat * cosLon, cosLat * sinLon, sinLat};
}
}  // namespace

// A degree of longitude shrinks with the cosine of the latitude: at 60 degrees it is half as long
// as at the equator. The lower bound keeps the result above zero at the poles.
double MetresPerDegreeLongitude(double referenceLatitude)
{
    return kMetresPerDegree * std::max(1e-6, std::cos(referenceLatitude * kRadians));
}

// Stores the axes in the frame, so that later conversions need not work out the origin's sines and
// cosines again. The origin lies at sea level.
LocalFrame LocalFrame::At(double latitude, double longitude)
{
    Vec east{}, north{}, up{};
    Basis(latitude, longitude, east, north, up);
    LocalFrame frame;
    frame.originLatitude = latitude;
    frame.originLongitude = longitude;
    const Vec *axes[3] = {&east, &north, &up};
    double *out[3] = {frame.east, frame.north, frame.up};
    for (int i = 0; i < 3; ++i) {
        out[i][0] = axes[i]->x;
        out[i][1] = axes[i]->y;
        out[i][2] = axes[i]->z;
    }
    return frame;
}

void LocalFrame::ToLocal(double latitude, double longitude, double altitude, double &x, double &y, double &z) const
{
    // The names hide the members of the same name, hence the explicit this.
    const Vec east{this->east[0], this->east[1], this->east[2]};
    const Vec north{this->north[0], this->north[1], this->north[2]};
    const Vec up{this->up[0], this->up[1], this->up[2]};
    Vec pointUp{}, unused1{}, unused2{};
    Basis(latitude, longitude, unused1, unused2, pointUp);
    // The point minus the origin, (R + altitude) * pointUp - R * up, rearranged. Straight above
    // the origin the two up vectors are equal, so at 100 m altitude d is 100 * up and the result
    // is x 0, y 100, z 0.
    const Vec d = kEarthRadius * (pointUp - up) + altitude * pointUp;
    x = Dot(d, east);
    // Height over the tangent plane, not altitude: a point at sea level 10 km away comes out at
    // about -8 m, as the earth curves away beneath the plane.
    y = Dot(d, up);
    // Negated because z runs south: a point north of the origin has a negative z.
    z = -Dot(d, north);
}

void LocalFrame::ToWorld(double x, double y, double z, double &latitude, double &longitude, double &altitude) const
{
    const Vec east{this->east[0], this->east[1], this->east[2]};
    const Vec north{this->north[0], this->north[1], this->north[2]};
    const Vec up{this->up[0], this->up[1], this->up[2]};
    // Undoes ToLocal: rebuilds the point as seen from the earth's centre, where the origin itself
    // is kEarthRadius * up.
    const Vec p = (kEarthRadius + y) * up + x * east - z * north;
    const double r = std::sqrt(Dot(p, p));
    // Rounding can push the ratio just past 1 near a pole, and asin would then give NaN.
    latitude = std::asin(std::clamp(p.z / r, -1.0, 1.0)) / kRadians;
    longitude = std::atan2(p.y, p.x) / kRadians;
    altitude = r - kEarthRadius;
}

// Callers must rule out a null path first, as the string is built from it at once.
std::string HostImpl::ResolvePath(const char *path, const char *function) const
{
    const std::string p = path;
    if (!p.empty() && p[0] == '/') {
        if (m_featuresOn.count("XPLM_USE_NATIVE_PATHS") != 0)
            return p;
        Warning("%s: '%s' is absolute but native paths are off: taken relative to the simulator folder", function,
                path);
    }
    // Joined without adding a separator, so the system path has to end in one: "/sim/" and "a.obj"
    // make "/sim/a.obj".
    return m_systemPath + p;
}

// Returns null for a file that cannot be opened or is not an object, and reports no error itself.
XPLMObjectRef HostImpl::LoadObjectNow(const std::string &path)
{
    for (size_t i = 0; i < m_objects.size(); ++i) {
        Object &loaded = *m_objects[i];
        // Paths are compared as text, so two spellings of one file are two objects. Unloaded
        // entries do not match: loading such a path again makes a new entry with a new handle, and
        // the old handle stays dead.
        if (loaded.loaded && loaded.path == path) {
            ++loaded.references;
            return MakeHandle(HandleKind::Object, i);
        }
    }
    if (!IsObjectFile(path))
        return nullptr;
    auto object = std::make_unique<Object>();
    object->path = path;
    m_objects.push_back(std::move(object));
    return MakeHandle(HandleKind::Object, m_objects.size() - 1);
}

void HostImpl::CompleteLoads()
{
    // Due loads are moved out before any callback runs. A callback may call XPLMLoadObjectAsync,
    // which adds to m_pendingLoads and would upset a walk over it; such a new load waits for the
    // next call of this method.
    std::vector<PendingLoad> due;
    for (auto it = m_pendingLoads.begin(); it != m_pendingLoads.end();) {
        if (it->dueCycle <= m_cycle) {
            due.push_back(*it);
            it = m_pendingLoads.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto &load : due) {
        // The file is opened at this point, not when the load was asked for. If that fails, the
        // callback still runs and gets a null object.
        XPLMObjectRef object = LoadObjectNow(load.path);
        Invoke("object loaded callback", [&] { load.callback(object, load.refcon); });
    }
}

Object *HostImpl::ResolveObject(XPLMObjectRef ref, const char *function) const
{
    // The path outlives the unloading, so the message can name the object.
    return Lookup(m_objects, ref, HandleKind::Object, function, "object", [](const Object &object) {
        return object.loaded ? std::string() : "object '" + object.path + "' was unloaded";
    });
}

Instance *HostImpl::ResolveInstance(XPLMInstanceRef ref, const char *function) const
{
    return LookupTable(m_instances, ref, HandleKind::Instance, function, "instance", "the instance was destroyed");
}

Probe *HostImpl::ResolveProbe(XPLMProbeRef ref, const char *function) const
{
    return LookupTable(m_probes, ref, HandleKind::Probe, function, "probe", "the probe was destroyed");
}

// Lists unloaded objects too, with a reference count of 0, whereas Instances leaves destroyed ones
// out.
std::vector<ObjectInfo> HostImpl::Objects() const
{
    std::vector<ObjectInfo> objects;
    for (size_t i = 0; i < m_objects.size(); ++i)
        objects.push_back({MakeHandle(HandleKind::Object, i), m_objects[i]->path, m_objects[i]->loaded,
                           m_objects[i]->loaded ? m_objects[i]->references : 0});
    return objects;
}

std::vector<InstanceInfo> HostImpl::Instances() const
{
    std::vector<InstanceInfo> instances;
    for (const auto &[index, instance] : m_instances.Live()) {
        const Instance &inst = *instance;
        InstanceInfo info;
        info.ref = MakeHandle(HandleKind::Instance, index);
        info.object = inst.object;
        info.datarefs = inst.datarefs;
        info.positionCount = inst.positionCount;
        info.position = inst.position;
        info.values = inst.values;
        instances.push_back(std::move(info));
    }
    return instances;
}

int HostImpl::ProbeCount() const
{
    return static_cast<int>(m_probes.LiveCount());
}

}  // namespace simhost

using simhost::HandleKind;

// ---- objects

XPLM_API XPLMObjectRef XPLMLoadObject(const char *inPath)
{
    SIMHOST_ENTER(nullptr);
    if (inPath == nullptr) {
        host.Error("%s: no path", __func__);
        return nullptr;
    }
    return host.LoadObjectNow(host.ResolvePath(inPath, __func__));
}

XPLM_API void XPLMLoadObjectAsync(const char *inPath, XPLMObjectLoaded_f inCallback, void *inRefcon)
{
    SIMHOST_ENTER();
    if (inPath == nullptr || inCallback == nullptr) {
        host.Error("%s: no path or no callback", __func__);
        return;
    }
    // The path is resolved now, so switching native paths later does not change it. Asked at cycle
    // 50 with a delay of 2, the load is due from cycle 52 on.
    host.m_pendingLoads.push_back(
        {host.ResolvePath(inPath, __func__), inCallback, inRefcon, host.CycleNow() + host.m_asyncDelay});
}

XPLM_API void XPLMDrawObjects(XPLMObjectRef inObject, int inCount, XPLMDrawInfo_t *inLocations, int lighting,
                              int earth_relative)
{
    SIMHOST_ENTER();
    if (!host.InsideDrawing(__func__) || host.ResolveObject(inObject, __func__) == nullptr)
        return;
    // Zero locations are allowed, even with a null array.
    if (inCount < 0 || (inCount > 0 && inLocations == nullptr)) {
        host.Error("%s: %d locations at %p", __func__, inCount, static_cast<void *>(inLocations));
        return;
    }
    simhost::DrawnObjects drawn;
    drawn.phase = host.m_drawPhase;
    drawn.object = inObject;
    // Copies the locations, so the plugin may reuse its array after the call.
    drawn.locations.assign(inLocations, inLocations + inCount);
    drawn.lighting = lighting;
    drawn.earthRelative = earth_relative;
    host.m_frame.objects.push_back(std::move(drawn));
}

XPLM_API void XPLMUnloadObject(XPLMObjectRef inObject)
{
    SIMHOST_ENTER();
    if (simhost::Object *object = host.ResolveObject(inObject, __func__)) {
        // Loads of one path share a handle, so the object goes when the last of them is given
        // back: loaded three times, it takes three unloads. The entry stays in the list to keep
        // the indices of other handles right.
        if (--object->references == 0)
            object->loaded = false;
    }
}

// ---- instances

XPLM_API XPLMInstanceRef XPLMCreateInstance(XPLMObjectRef obj, const char **datarefs)
{
    SIMHOST_ENTER(nullptr);
    if (host.ResolveObject(obj, __func__) == nullptr)
        return nullptr;
    if (datarefs == nullptr) {
        host.Error("%s: no dataref list (a list without datarefs is one null pointer)", __func__);
        return nullptr;
    }
    auto instance = std::make_unique<simhost::Instance>();
    instance->object = obj;
    for (size_t i = 0; datarefs[i] != nullptr; ++i) {
        // Exactly 10000 names are accepted; the error comes when the entry after them is not null
        // either. The instance has not been added yet, so returning simply frees it.
        if (i == simhost::kMaxNames) {
            host.Error("%s: more than %zu dataref names (no terminating null?)", __func__, simhost::kMaxNames);
            return nullptr;
        }
        instance->datarefs.emplace_back(datarefs[i]);
    }
    // One value for each dataref, in the same order, and zero until the first position is set.
    // XPLMInstanceSetPosition relies on this size.
    instance->values.assign(instance->datarefs.size(), 0.0f);
    return simhost::MakeHandle(HandleKind::Instance, host.m_instances.Add(std::move(instance)));
}

XPLM_API void XPLMDestroyInstance(XPLMInstanceRef instance)
{
    SIMHOST_ENTER();
    size_t index = 0;
    // ResolveInstance checks the handle and reports a bad one; DecodeHandle then supplies the
    // index that Retire needs.
    if (host.ResolveInstance(instance, __func__) != nullptr &&
        simhost::DecodeHandle(instance, HandleKind::Instance, host.m_instances.Issued(), index))
        host.m_instances.Retire(index);
}

XPLM_API void XPLMInstanceSetPosition(XPLMInstanceRef instance, const XPLMDrawInfo_t *new_position, const float *data)
{
    SIMHOST_ENTER();
    simhost::Instance *inst = host.ResolveInstance(instance, __func__);
    if (inst == nullptr)
        return;
    // A drawing phase of 0 or more means that a drawing callback is running.
    if (host.m_drawPhase >= 0) {
        host.Error("%s: called from inside a drawing callback", __func__);
        return;
    }
    if (new_position == nullptr) {
        host.Error("%s: no position", __func__);
        return;
    }
    // Null data is fine for an instance without datarefs. All checks stand before the first write,
    // so a refused call leaves the instance as it was.
    if (data == nullptr && !inst->values.empty()) {
        host.Error("%s: no data for the instance's %zu datarefs", __func__, inst->values.size());
        return;
    }
    inst->position = *new_position;
    // Reads as many floats as the instance has datarefs; the caller has to supply at least that
    // many.
    if (data != nullptr)
        std::copy_n(data, inst->values.size(), inst->values.begin());
    ++inst->positionCount;
}

// ---- probes

XPLM_API XPLMProbeRef XPLMCreateProbe(XPLMProbeType inProbeType)
{
    SIMHOST_ENTER(nullptr);
    if (inProbeType != xplm_ProbeY) {
        host.Error("%s: no probe type %d", __func__, inProbeType);
        return nullptr;
    }
    return simhost::MakeHandle(HandleKind::Probe, host.m_probes.Add(std::make_unique<simhost::Probe>()));
}

XPLM_API void XPLMDestroyProbe(XPLMProbeRef inProbe)
{
    SIMHOST_ENTER();
    size_t index = 0;
    if (host.ResolveProbe(inProbe, __func__) != nullptr &&
        simhost::DecodeHandle(inProbe, HandleKind::Probe, host.m_probes.Issued(), index))
        host.m_probes.Retire(index);
}

// The ray has no starting height: inY is ignored, and the same x and z give the same hit from
// above or below the ground.
XPLM_API XPLMProbeResult XPLMProbeTerrainXYZ(XPLMProbeRef inProbe, float inX, float inY, float inZ,
                                             XPLMProbeInfo_t *outInfo)
{
    SIMHOST_ENTER(xplm_ProbeError);
    if (host.ResolveProbe(inProbe, __func__) == nullptr)
        return xplm_ProbeError;
    // The size must match exactly, unlike in XPLMCreateFlightLoop, which accepts a larger one.
    if (outInfo == nullptr || outInfo->structSize != static_cast<int>(sizeof(XPLMProbeInfo_t))) {
        host.Error("%s: no probe record or structSize is not %zu", __func__, sizeof(XPLMProbeInfo_t));
        return xplm_ProbeError;
    }
    // With no terrain elevation set, the probe misses and the record is left untouched.
    if (!host.m_terrainHeight)
        return xplm_ProbeMissed;
    // Straight down (along local y) to the terrain's sphere: with the origin at sea level and
    // R the radius there, the point (x, t, z) lies at distance sqrt((R + t)^2 + x^2 + z^2)
    // from the earth's centre.
    const double x = inX, z = inZ;
    const double radius = simhost::kEarthRadius + *host.m_terrainHeight;
    // Solves that distance for t. At x = z = 0 with terrain at 100 m, across is (R + 100)^2 and t
    // is 100.
    const double across = radius * radius - x * x - z * z;
    // Written as a negation so that NaN coordinates count as a miss too, as do points too far out
    // for the vertical line to meet the sphere.
    if (!(across > 0.0))
        return xplm_ProbeMissed;
    const double t = std::sqrt(across) - simhost::kEarthRadius;
    outInfo->locationX = inX;
    outInfo->locationY = static_cast<float>(t);
    outInfo->locationZ = inZ;
    // The normal points away from the earth's centre. Dividing by the sphere's radius gives it
    // length 1, as the hit point lies on that sphere.
    outInfo->normalX = static_cast<float>(x / radius);
    outInfo->normalY = static_cast<float>((simhost::kEarthRadius + t) / radius);
    outInfo->normalZ = static_cast<float>(z / radius);
    outInfo->velocityX = outInfo->velocityY = outInfo->velocityZ = 0.0f;
    outInfo->is_wet = 0;
    (void)inY;
    return xplm_ProbeHitTerrain;
}

// ---- world and local coordinates: x east, y up, z south, in metres, tangent at the origin

XPLM_API void XPLMWorldToLocal(double inLatitude, double inLongitude, double inAltitude, double *outX, double *outY,
                               double *outZ)
{
    SIMHOST_ENTER();
    double x = 0, y = 0, z = 0;
    // Converts into local variables first, so a caller may pass null for any coordinate it does
    // not want.
    host.Frame().ToLocal(inLatitude, inLongitude, inAltitude, x, y, z);
    if (outX != nullptr)
        *outX = x;
    if (outY != nullptr)
        *outY = y;
    if (outZ != nullptr)
        *outZ = z;
}

XPLM_API void XPLMLocalToWorld(double inX, double inY, double inZ, double *outLatitude, double *outLongitude,
                               double *outAltitude)
{
    SIMHOST_ENTER();
    double latitude = 0, longitude = 0, altitude = 0;
    host.Frame().ToWorld(inX, inY, inZ, latitude, longitude, altitude);
    if (outLatitude != nullptr)
        *outLatitude = latitude;
    if (outLongitude != nullptr)
        *outLongitude = longitude;
    if (outAltitude != nullptr)
        *outAltitude = altitude;
}
