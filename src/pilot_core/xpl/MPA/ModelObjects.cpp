// Model objects: asynchronous loading and its states, the vertical offset measured in the object
// files, reference counts, the unloading loop, and the start and end of the model registry.
//
// Everything here runs on the simulator's main thread, except the offset measurement: one worker
// per model, once, which reads a copy of the object file names taken on the main thread and
// touches nothing of the model.

#include "Matching.h"
#include "Utilities.h"

#include "XPLMProcessing.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

namespace MPA {

XPLMFlightLoopID gGarbageCollectionID = nullptr;

namespace {

CSLModelReMatchFn gReMatchHook = nullptr;
CSLModelVertOfsFn gVertOfsHook = nullptr;
std::function<void()> gMeasureGate;

// What an asynchronous load request carries: the key of the model and the path of the object.
struct LoadRequest
{
    std::string cslKey;
    std::string path;
};

// The requests whose completion has not come yet. Each completion takes and frees its own; a
// completion with a reference value that is not here is refused without touching it.
std::map<const void *, std::unique_ptr<LoadRequest>> gLoadRequests;

// One object file to measure, with its name for messages (shortened on the main thread).
struct ObjFile
{
    std::string file;
    std::string shortFile;
};

constexpr const char *OBJ_BLANKS = " \t";

// The leading decimal integer of a text (blanks before it allowed); throws when there is none.
long LeadingInt(const std::string &text, const char *what)
{
    const char *p = text.c_str();
    const char *end = p + text.size();
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p < end && *p == '+')
        ++p;
    long value = 0;
    const auto res = std::from_chars(p, end, value);
    if (res.ec != std::errc())
        throw std::invalid_argument(std::string(what) + " '" + text + "' is no number");
    return value;
}

// The leading number of a word, without the process locale; throws when there is none.
float LeadingFloat(const std::string &word)
{
    const char *p = word.c_str();
    const char *end = p + word.size();
    if (p < end && *p == '+')
        ++p;
    float value = 0.0f;
    const auto res = std::from_chars(p, end, value);
    if (res.ec != std::errc())
        throw std::invalid_argument("vertex height '" + word + "' is no number");
    return value;
}

// The offset of one object file (see CSLObj::FetchVertOfsFromObjFile).
float FetchObjFileVertOfs(const ObjFile &of)
{
    std::ifstream fIn(of.file, std::ios::binary);
    if (!fIn.is_open()) {
        LOG_MSG(logERR, "Could not open '%s' for reading!", of.shortFile.c_str());
        return 0.0f;
    }
    float lowest = 0.0f;
    float highest = 0.0f;
    std::string line;
    bool tooLong = false;
    for (int ln = 1; safeGetline(fIn, line, &tooLong); ++ln) {
        if (ln == 2) {
            const long version = LeadingInt(line, "object file version");
            if (version < 800) {
                LOG_MSG(logWARN, "Version is '%s', unsupported for reading vertical offset, file %s", line.c_str(),
                        of.shortFile.c_str());
                return 0.0f;
            }
            continue;
        }
        if (tooLong || line.size() < 20 || line[0] != 'V' || (line[1] != 'T' && line[1] != 'L'))
            continue;
        const std::vector<std::string> words = str_tokenize(line, OBJ_BLANKS, true);
        // the last token may be empty (a line ending in a blank): it is no word
        const size_t n = words.size() - (words.back().empty() ? 1 : 0);
        if (n < 7 || (words[0] != "VT" && words[0] != "VLINE"))
            continue;
        const float y = LeadingFloat(words[2]);
        if (y < lowest)
            lowest = y;
        else if (y > highest)
            highest = y;
    }
    const float ofs = lowest < 0.0f ? -lowest : -highest;
    LOG_MSG(logDEBUG, "Fetched VERT_OFFSET=%.1f from %s", ofs, of.shortFile.c_str());
    return ofs;
}

// The offset of a model's object files: the largest of 0 and each file's; a failing file ends
// the measurement with what was found so far.
float FetchModelVertOfs(const std::vector<ObjFile> &files) noexcept
{
    float ofs = 0.0f;
    try {
        for (const ObjFile &of : files)
            ofs = std::max(ofs, FetchObjFileVertOfs(of));
    } catch (const std::exception &e) {
        if (e.what() != nullptr && *e.what() != '\0')
            LOG_MSG(logERR, "Reading vertical offsets failed: %s", e.what());
        else
            LOG_MSG(logERR, "Reading vertical offsets failed with an exception");
    } catch (...) {
        LOG_MSG(logERR, "Reading vertical offsets failed with an exception");
    }
    return ofs;
}

ObjFile ObjFileOf(const CSLObj &obj)
{
    const std::string &file = obj.pathOrig.empty() ? obj.path : obj.pathOrig;
    return {file, StripXPSysDir(file)};
}

// Gives a loaded object back to the simulator.
void ReleaseObject(XPLMObjectRef obj)
{
    if (obj != nullptr)
        XPLMUnloadObject(obj);
}

}  // namespace

// ---- objects

CSLObj::CSLObj(CSLObj &&other) noexcept
    : cslKey(std::move(other.cslKey)),
      path(std::move(other.path)),
      pathOrig(std::move(other.pathOrig)),
      texture(std::move(other.texture)),
      textureLit(std::move(other.textureLit)),
      pkgFolder(std::move(other.pkgFolder)),
      xpObj(other.xpObj),
      state(other.state)
{
    other.xpObj = nullptr;
    other.state = OLS_NOT_LOADED;
}

CSLObj &CSLObj::operator=(CSLObj &&other) noexcept
{
    if (this != &other) {
        Unload();
        cslKey = std::move(other.cslKey);
        path = std::move(other.path);
        pathOrig = std::move(other.pathOrig);
        texture = std::move(other.texture);
        textureLit = std::move(other.textureLit);
        pkgFolder = std::move(other.pkgFolder);
        xpObj = other.xpObj;
        state = other.state;
        other.xpObj = nullptr;
        other.state = OLS_NOT_LOADED;
    }
    return *this;
}

CSLObj::~CSLObj()
{
    Unload();
}

void CSLObj::Load()
{
    if (state != OLS_NOT_LOADED && state != OLS_COPYING)
        return;
    if (!TriggerCopyAndReplace())
        return;
    LOG_MSG(logDEBUG, "Async load starting  for %s from %s", cslKey.c_str(), StripXPSysDir(path).c_str());
    auto req = std::make_unique<LoadRequest>(LoadRequest{cslKey, path});
    void *refcon = req.get();
    gLoadRequests.emplace(refcon, std::move(req));
    state = OLS_LOADING;
    XPLMLoadObjectAsync(path.c_str(), &CSLObj::XPObjLoadedCB, refcon);
}

XPLMObjectRef CSLObj::GetAndLoadObj()
{
    Load();
    return xpObj;
}

void CSLObj::Unload()
{
    if (xpObj == nullptr)
        return;
    XPLMUnloadObject(xpObj);
    xpObj = nullptr;
    state = OLS_NOT_LOADED;
    LOG_MSG(logDEBUG, "Object %s / %s unloaded", cslKey.c_str(), StripXPSysDir(path).c_str());
}

void CSLObj::Invalidate()
{
    ReleaseObject(xpObj);
    xpObj = nullptr;
    state = OLS_INVALID;
    LOG_MSG(logERR, "Async load FAILED for %s from %s", cslKey.c_str(), StripXPSysDir(path).c_str());
}

void CSLObj::XPObjLoadedCB(XPLMObjectRef inObject, void *inRefcon)
{
    const auto reqIt = gLoadRequests.find(inRefcon);
    if (reqIt == gLoadRequests.end()) {
        LOG_MSG(logERR, "Async load completed for a request this library did not make");
        ReleaseObject(inObject);
        return;
    }
    const std::unique_ptr<LoadRequest> req = std::move(reqIt->second);
    gLoadRequests.erase(reqIt);

    bool kept = false;  // the handle now belongs to the object
    try {
        CSLModelMap::iterator mdlIt;
        CSLModel *pMdl = CSLModelByKey(req->cslKey, &mdlIt);
        if (pMdl == nullptr) {
            LOG_MSG(logERR, "Async load for %s: CSLModel object not found!", req->cslKey.c_str());
            ReleaseObject(inObject);
            return;
        }
        // A model may name one file more than once: the completion goes to an object of that
        // path that is still loading (each of them asked for its own load).
        auto iter = std::find_if(pMdl->objects.begin(), pMdl->objects.end(), [&](const CSLObj &o) {
            return o.path == req->path && o.GetObjState() == OLS_LOADING;
        });
        if (iter == pMdl->objects.end())
            iter = std::find_if(pMdl->objects.begin(), pMdl->objects.end(),
                                [&](const CSLObj &o) { return o.path == req->path; });
        if (iter == pMdl->objects.end()) {
            LOG_MSG(logERR, "Async load for %s: CSLObj in CSLModel object not found!", req->cslKey.c_str());
            ReleaseObject(inObject);
            return;
        }
        LOG_ASSERT(iter->GetObjState() == OLS_LOADING);
        if (inObject != nullptr) {
            iter->xpObj = inObject;
            iter->state = OLS_AVAILABLE;
            kept = true;
            LOG_MSG(logDEBUG, "Async load succeeded for %s from %s", req->cslKey.c_str(),
                    StripXPSysDir(req->path).c_str());
        } else {
            iter->Invalidate();
            // The model leaves the registry first, then it is destroyed (its aircraft move on).
            glob.mapCSLModels.extract(mdlIt);  // destroyed with the returned handle
        }
    } catch (const std::exception &e) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", e.what() != nullptr && *e.what() != '\0' ? e.what() : "<unknown>");
        if (!kept)
            ReleaseObject(inObject);
    } catch (...) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", "<unknown>");
        if (!kept)
            ReleaseObject(inObject);
    }
}

float CSLObj::FetchVertOfsFromObjFile() const
{
    return FetchObjFileVertOfs(ObjFileOf(*this));
}

// ---- models

CSLModel::~CSLModel()
{
    // Only a model that aircraft use has aircraft to move; it has left the registry already.
    if (refCnt > 0 && gReMatchHook != nullptr) {
        try {
            gReMatchHook(*this);
        } catch (const std::exception &e) {
            LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", e.what() != nullptr && *e.what() != '\0' ? e.what() : "<unknown>");
        } catch (...) {
            LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", "<unknown>");
        }
    }
    Unload();
    const ObjLoadStateTy st = GetObjState();
    if (st == OLS_COPYING || st == OLS_LOADING)
        LOG_MSG(logWARN, "Async load operation ongoing while object is being destroyed for %s", cslId.c_str());
    if (refCnt != 0)
        LOG_MSG(logWARN, "Reference counter is %u while object is being destroyed for %s", refCnt, cslId.c_str());
    // The measurement worker finishes before the model is gone.
    if (pendingVertOfs.valid())
        pendingVertOfs.wait();
}

std::vector<XPLMObjectRef> CSLModel::GetAllObjRefs()
{
    if (vertOfsFromFile) {
        vertOfsFromFile = false;
        std::vector<ObjFile> files;
        for (const CSLObj &obj : objects)
            files.push_back(ObjFileOf(obj));
        try {
            pendingVertOfs = std::async(std::launch::async, [files = std::move(files), gate = gMeasureGate]() {
                if (gate)
                    gate();
                return FetchModelVertOfs(files);
            });
        } catch (const std::exception &e) {
            LOG_MSG(logERR, "Reading vertical offsets failed: %s", e.what());
        }
    }

    std::vector<XPLMObjectRef> refs;
    refs.reserve(objects.size());
    bool allLoaded = true;
    for (CSLObj &obj : objects) {
        if (obj.state == OLS_INVALID)
            return {};
        obj.Load();
        refs.push_back(obj.xpObj);
        allLoaded = allLoaded && obj.xpObj != nullptr;
    }

    if (pendingVertOfs.valid() &&
        pendingVertOfs.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        const float before = vertOfs;
        vertOfs = pendingVertOfs.get();
        pendingVertOfs = std::future<float>();
        if (vertOfs != before && gVertOfsHook != nullptr)
            gVertOfsHook(*this, before);
    }

    if (allLoaded && !pendingVertOfs.valid())
        return refs;
    return {};
}

void CSLModel::DecRefCnt()
{
    if (refCnt == 0) {
        LOG_MSG(logWARN, "Reference counter already 0, can't be decreaed, for %s", cslId.c_str());
        return;
    }
    if (--refCnt == 0)
        refZeroTime = GetMiscNetwTime();
}

void CSLModel::Unload()
{
    for (CSLObj &obj : objects)
        obj.Unload();
}

float CSLModel::FetchVertOfsFromObjFile() const
{
    std::vector<ObjFile> files;
    for (const CSLObj &obj : objects)
        files.push_back(ObjFileOf(obj));
    return FetchModelVertOfs(files);
}

float CSLModel::GarbageCollection(float, float, int, void *)
{
    try {
        const float now = GetMiscNetwTime();
        for (auto &entry : glob.mapCSLModels) {
            CSLModel &mdl = entry.second;
            if (!mdl.objects.empty() && mdl.GetObjState() == OLS_AVAILABLE && mdl.refCnt == 0 &&
                now - mdl.refZeroTime > CSL_UNLOAD_AFTER)
                mdl.Unload();
        }
    } catch (const std::exception &e) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", e.what() != nullptr && *e.what() != '\0' ? e.what() : "<unknown>");
    } catch (...) {
        LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", "<unknown>");
    }
    return CSL_GARBAGE_INTERVAL;
}

// ---- the registry's start and end

void CSLModelsInit()
{
    if (gGarbageCollectionID == nullptr) {
        XPLMCreateFlightLoop_t params{};
        params.structSize = sizeof(params);
        params.phase = xplm_FlightLoop_Phase_AfterFlightModel;
        params.callbackFunc = &CSLModel::GarbageCollection;
        params.refcon = nullptr;
        gGarbageCollectionID = XPLMCreateFlightLoop(&params);
    }
    if (gGarbageCollectionID != nullptr)
        XPLMScheduleFlightLoop(gGarbageCollectionID, CSL_GARBAGE_INTERVAL, 1);
}

void CSLModelsCleanup()
{
    if (gGarbageCollectionID != nullptr) {
        XPLMDestroyFlightLoop(gGarbageCollectionID);
        gGarbageCollectionID = nullptr;
    }
    CSLObjCopyCleanup();
#ifdef MPA_OLDER_SIMULATOR_CALLS
    // Loads made by the older calls complete now, while their models are still there.
    legacy::XPLMFinishObjectLoads();
#endif
    // Each model leaves the registry before it is destroyed.
    while (!glob.mapCSLModels.empty())
        glob.mapCSLModels.extract(glob.mapCSLModels.begin());  // destroyed with the returned handle
    glob.cslPackages.clear();
}

void CSLModelsSetReMatchHook(CSLModelReMatchFn fn)
{
    gReMatchHook = fn;
}

void CSLModelsSetVertOfsHook(CSLModelVertOfsFn fn)
{
    gVertOfsHook = fn;
}

void CSLModelsSetMeasureGate(std::function<void()> gate)
{
    gMeasureGate = std::move(gate);
}

}  // namespace MPA
