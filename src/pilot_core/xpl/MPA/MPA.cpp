// The library's C interface: start and end, the model and aircraft queries, the legacy aircraft
// functions and the plane notification observers.
//
// Start order: configuration, resource folder, then the library's parts one after the other, and
// the reference files last. The end runs the parts' clean-up in the opposite order of their
// dependencies: every part that shows aircraft ends before the aircraft are forgotten, and the
// aircraft before the models they use.

#include "MPA.h"

#include "AIMultiplayer.h"
#include "Aircraft.h"
#include "Contrail.h"
#include "Labels.h"
#include "LegacyAircraft.h"
#include "MapLayer.h"
#include "Matching.h"
#include "Remote.h"
#include "Sound.h"
#include "Utilities.h"

#include "XPLMPlugin.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <iterator>

namespace MPA {

namespace {

constexpr int VER_MAJOR = 3;
constexpr int VER_MINOR = 3;
constexpr int VER_PATCH = 1;

// Error texts handed out by the C interface live here until the next call that hands one out.
std::string gErrorText;

// For error texts held in local strings: the copy outlives the calling function, so the host gets
// a valid pointer. The next call overwrites it.
const char *KeepText(const std::string &text)
{
    gErrorText = text;
    return gErrorText.c_str();
}

// For log lines, where a null passed to %s would be undefined.
const char *OrNull(const char *s)
{
    return s != nullptr ? s : "<null>";
}

// For arguments where null stands for "not given".
const char *OrEmpty(const char *s)
{
    return s != nullptr ? s : "";
}

// Runs f and turns any exception into a log line and the given result: nothing the library
// throws reaches its host.
template <typename R, typename F>
R Guarded(R onError, F &&f) noexcept
{
    R result = onError;
    // LogExceptions reports false when f threw. A callable that returns normally passes its own
    // result on, even if that equals onError, so callers cannot always tell the two apart.
    if (!LogExceptions([&] { result = f(); }))
        return onError;
    return result;
}

template <typename F>
void GuardedVoid(F &&f) noexcept
{
    // Guarded needs a value to return, so f is wrapped to yield a dummy 0. A caller of a void
    // function learns of a failure from the log alone.
    Guarded(0, [&] {
        f();
        return 0;
    });
}

// Copies a text into a caller's buffer of the given size, cut and always terminated.
void CopyBounded(const std::string &text, char *out, size_t size)
{
    // Size 0 must leave here: size - 1 below would wrap around to a huge number.
    if (out == nullptr || size == 0)
        return;
    // One byte is kept for the terminator: "A320" into a buffer of 3 gives "A3".
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The model at the index in key order, or null (logged) for an index out of range.
const CSLModel *NthModel(int idx)
{
    const size_t count = glob.mapCSLModels.size();
    if (idx < 0 || static_cast<size_t>(idx) >= count) {
        LOG_MSG(logDEBUG, "inIndex %d too high, have only %d models", idx, static_cast<int>(count));
        return nullptr;
    }
    // The walk starts at the first entry, so its cost grows with the index. An index is a
    // position, not an identity: loading more models can shift it.
    auto it = glob.mapCSLModels.begin();
    std::advance(it, idx);
    return &it->second;
}

}  // namespace

// Joins the two parts as they are, so resourceDir must already end in "/". An empty result means
// the file was not found.
std::string FindResFile(const char *fileName)
{
    const std::string path = glob.resourceDir + fileName;
    return ExistsFile(path) ? path : std::string();
}

// Returns "" on success and a string literal on failure, so these results stay valid for good,
// unlike those from KeepText. The folder must be stored before the files are looked up, because
// FindResFile reads it from glob.
const char *MPAValidateResourceFiles(const char *resourceDir)
{
    if (resourceDir == nullptr || std::strlen(resourceDir) <= 4) {
        LOG_MSG(logERR, "Resource directory too short: %s", resourceDir != nullptr ? resourceDir : "<nullptr>");
        return "resourceDir too short / nullptr";
    }
    std::string dir = TOPOSIX(resourceDir);
    // Takes off one trailing slash, so that "Resources/" and "Resources" both end up stored as
    // "Resources/".
    if (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    if (!IsDir(dir)) {
        LOG_MSG(logERR, "Resource directory '%s' does not exist!", dir.c_str());
        return "Resource directory unavailable";
    }
    glob.resourceDir = dir + "/";

    struct Mandatory
    {
        const char *name;
        std::string *path;
        const char *error;
    };
    // Each row names the field that receives the path. The loop stops at the first missing file,
    // and the paths of the rows after it are then not updated.
    const Mandatory mandatory[] = {
        {"related.txt", &glob.pathRelated, "related.txt not found in resource directory"},
        {"Doc8643.txt", &glob.pathDoc8643, "Doc8643.txt not found in resource directory"},
        {"MapIcons.png", &glob.pathMapIcons, "MapIcons.png not found in resource directory"},
    };
    for (const Mandatory &m : mandatory) {
        *m.path = FindResFile(m.name);
        if (m.path->empty()) {
            LOG_MSG(logFATAL, "File '%s' is missing in resource directory '%s'", m.name, glob.resourceDir.c_str());
            return m.error;
        }
    }

    // This file is optional. Its absence is worth a warning when dataref replacement is switched
    // on, and the empty path makes MPAMultiplayerInit skip loading it.
    glob.pathObj8DataRefs = FindResFile("Obj8DataRefs.txt");
    if (glob.pathObj8DataRefs.empty() && glob.objReplDataRefs)
        LOG_MSG(logWARN, "File '%s' is missing in resource directory '%s'", "Obj8DataRefs.txt",
                glob.resourceDir.c_str());
    return "";
}

Aircraft *MPAGetAircraft(MPAPlaneID inID)
{
    return AcFindByID(inID);
}

// Hands out copies, which stay valid after the models are unloaded, unlike the pointers from
// MPAGetModelInfo. An index out of range leaves all four strings as they were.
void MPAGetModelInfo2(int inIdx, std::string &outModelName, std::string &outIcao, std::string &outAirline,
                      std::string &outLivery)
{
    const CSLModel *mdl = NthModel(inIdx);
    if (mdl == nullptr)
        return;
    outModelName = mdl->cslId;
    outIcao = mdl->icaoType;
    // A model can have several match criteria or none; the first one stands for the model here.
    outAirline = mdl->matchCriteria.empty() ? std::string() : mdl->matchCriteria.front().airline;
    outLivery = mdl->matchCriteria.empty() ? std::string() : mdl->matchCriteria.front().livery;
}

void MPASendNotification(MPAPlaneID id, MPAPlaneNotification n)
{
    // A copy: an observer may (un)register observers while it is told.
    const std::list<PlaneObserver> observers = glob.planeObservers;
    for (const PlaneObserver &o : observers) {
        // The try block sits inside the loop, so an observer that throws does not keep the later
        // ones from being told. As the loop walks the copy, an observer unregistered during this
        // round is still called.
        try {
            o.func(id, n, o.refcon);
        } catch (const std::exception &e) {
            LogException(e.what());
        } catch (...) {
            LogException(nullptr);
        }
    }
}

void MPASendNotification(const Aircraft &ac, MPAPlaneNotification n)
{
    MPASendNotification(ac.GetModeS_id(), n);
}

}  // namespace MPA

using namespace MPA;

// ---- start and end

const char *MPAMultiplayerInit(const char *inPluginName, const char *resourceDir, MPAIntPrefsFuncTy prefsFuncInt,
                               const char *inDefaultICAO, const char *inPluginLogAcronym)
{
    // Returns "" on success. An error from the resource check comes before any part has started;
    // an error from the reference files comes after all of them have, so the parts are then
    // running.
    return Guarded<const char *>("MPAMultiplayerInit failed with an exception", [&]() -> const char * {
        RandomSeed(static_cast<uint32_t>(std::time(nullptr)));
        // IsXPThread compares against this id, so the start has to be called on the simulator's
        // main thread.
        glob.xpThread = std::this_thread::get_id();
        glob.pluginId = XPLMGetMyID();
        // UpdateCfgVals throws when there is no callback, hence the fallback.
        glob.prefsFuncInt = prefsFuncInt != nullptr ? prefsFuncInt : PrefsFuncIntDefault;

        // Comes before the first log line and before ReadConfigFile, because the log tag marks
        // every line and also names the preferences file.
        MPASetPluginName(inPluginName, inPluginLogAcronym);
        // Still the initial value, so the host gave no name; the simulator is asked for the
        // plugin's registered one. An acronym passed by the host stays the log tag.
        if (glob.hostPluginName == "(unknown)") {
            char name[256] = "";
            XPLMGetPluginInfo(glob.pluginId, name, nullptr, nullptr, nullptr);
            name[sizeof(name) - 1] = '\0';
            if (name[0] != '\0') {
                glob.hostPluginName = name;
                if (inPluginLogAcronym == nullptr)
                    glob.logTag = name;
            }
        }

        glob.ReadVersions();
        LOG_MSG(logINFO, "MPA %d.%d.%d initializing under X-Plane version %d/%s and XPLM version %d", VER_MAJOR,
                VER_MINOR, VER_PATCH, glob.verXPlane, GetGraphicsDriverTxt(), glob.verXPLM);

        // The file is read before the callback is asked, and both come before everything that
        // depends on settings: the resource check reads objReplDataRefs, TwoDInit reads labelsOn,
        // and the sound step reads soundActivate.
        glob.ReadConfigFile();
        glob.UpdateCfgVals();

        const char *resErr = MPAValidateResourceFiles(resourceDir);
        if (*resErr != '\0')
            return resErr;

        // Null keeps the default type already in the record; the ground vehicle type is not
        // touched here.
        if (inDefaultICAO != nullptr)
            MPASetDefaultPlaneICAO(inDefaultICAO, nullptr);

        // The library's parts, in this order: the models' unloading loop, the animation
        // datarefs, then labels, the AI and multiplayer datarefs, the map and the remote feed.
        CSLModelsInit();
        AcInit();
        TwoDInit();
        AIMultiInit();
        MapInit();
        RemoteInit();
        // Sound follows when it is wanted.
        if (glob.soundActivate)
            MPASoundEnable(true);

        // Each load runs only while there is no error, so the first failure is the one reported.
        std::string err = RelatedLoad(glob.pathRelated);
        if (err.empty())
            err = Doc8643Load(glob.pathDoc8643);
        if (err.empty() && !glob.pathObj8DataRefs.empty())
            err = Obj8DataRefsLoad(glob.pathObj8DataRefs);
        // The error is a local string and would be gone on return, so KeepText holds it.
        return err.empty() ? "" : KeepText(err);
    });
}

const char *MPAMultiplayerInitLegacyData(const char *inCSLFolder, const char *inPluginName, const char *resourceDir,
                                         MPAIntPrefsFuncTy prefsFuncInt, const char *inDefaultICAO,
                                         const char *inPluginLogAcronym)
{
    const char *err = MPAMultiplayerInit(inPluginName, resourceDir, prefsFuncInt, inDefaultICAO, inPluginLogAcronym);
    // Models are not loaded after a failed start. A null folder, on the other hand, gives an error
    // from the line below although the library has started.
    if (*err != '\0')
        return err;
    return MPALoadCSLPackage(inCSLFolder);
}

const char *MPALoadCSLPackage(const char *inCSLFolder)
{
    if (inCSLFolder == nullptr)
        return "<nullptr> provided";
    return Guarded<const char *>("Loading CSL packages failed with an exception", [&]() -> const char * {
        LOG_MSG(logINFO, "Loading CSL package from %s", StripXPSysDir(inCSLFolder).c_str());
        // CSL_SEARCH_DEPTH limits how deep the search for packages goes below the folder.
        const std::string err = CSLModelsLoad(inCSLFolder, CSL_SEARCH_DEPTH);
        return err.empty() ? "" : KeepText(err);
    });
}

void MPAMultiplayerCleanup(void)
{
    GuardedVoid([] {
        LOG_MSG(logINFO, "MPA cleaning up...");
        // Every part that shows aircraft ends before the aircraft: sound and the remote feed
        // first, then the map, the AI and multiplayer datarefs and the labels.
        SoundCleanup();
        RemoteCleanup();
        MapCleanup();
        AIMultiCleanup();
        TwoDCleanup();
        AcCleanup();
        // The contrail object once no aircraft shows it any more.
        ContrailCleanup();
        CSLModelsCleanup();
        // Observers stay registered until the aircraft are gone, so a notification sent while
        // AcCleanup runs still reaches them. After another start the host has to register them
        // again.
        glob.planeObservers.clear();
        // The aircraft's memory, when none of them is left.
        ArenaReleaseUnused();
    });
}

void MPASetPluginName(const char *inPluginName, const char *inPluginLogAcronym)
{
    GuardedVoid([&] {
        if (inPluginName != nullptr)
            glob.hostPluginName = inPluginName;
        // Without an acronym the tag becomes the full plugin name, so a later call with a null
        // acronym replaces an earlier tag.
        glob.logTag = inPluginLogAcronym != nullptr ? std::string(inPluginLogAcronym) : glob.hostPluginName;
    });
}

void MPASetDefaultPlaneICAO(const char *inDefaultICAO, const char *inCarICAO)
{
    // Each argument is independent, and null leaves that type as it is. The text is stored without
    // looking it up: during the start, Doc8643.txt has not been loaded yet.
    GuardedVoid([&] {
        if (inDefaultICAO != nullptr) {
            glob.defaultICAO = inDefaultICAO;
            LOG_MSG(logINFO, "Default ICAO aircraft type now is %s", glob.defaultICAO.c_str());
        }
        if (inCarICAO != nullptr) {
            glob.carIcaoType = inCarICAO;
            LOG_MSG(logINFO, "Ground vehicle ICAO type now is %s", glob.carIcaoType.c_str());
        }
    });
}

const char *MPAMultiplayerOBJ7SupportEnable(const char *)
{
    // A non-empty text means failure in this interface, so the host sees the request refused.
    return "OBJ7 format is no longer supported";
}

void MPALoadPlanesIfNecessary(void) {}

// ---- models

int MPAGetNumberOfInstalledModels(void)
{
    // Valid indexes for the model queries run from 0 to this count minus 1.
    return static_cast<int>(glob.mapCSLModels.size());
}

void MPAGetModelInfo(int inIdx, const char **outModelName, const char **outIcao, const char **outAirline,
                     const char **outLivery)
{
    // The results point into the model's own strings: the host must not free them, and should copy
    // them if it needs them after the models are unloaded. An index out of range leaves the
    // outputs untouched, so a caller should set them beforehand.
    GuardedVoid([&] {
        const CSLModel *mdl = NthModel(inIdx);
        if (mdl == nullptr)
            return;
        // Static, so that the pointer remains valid after the return. A model without match
        // criteria thus yields "" and not null.
        static const std::string empty;
        const CSLModel::MatchCritTy *crit = mdl->matchCriteria.empty() ? nullptr : &mdl->matchCriteria.front();
        if (outModelName != nullptr)
            *outModelName = mdl->cslId.c_str();
        if (outIcao != nullptr)
            *outIcao = mdl->icaoType.c_str();
        if (outAirline != nullptr)
            *outAirline = crit != nullptr ? crit->airline.c_str() : empty.c_str();
        if (outLivery != nullptr)
            *outLivery = crit != nullptr ? crit->livery.c_str() : empty.c_str();
    });
}

int MPAModelMatchQuality(const char *inICAO, const char *inAirline, const char *inLivery)
{
    return Guarded(-1, [&] {
        CSLModel *mdl = nullptr;
        // The matching also delivers the model it found through mdl; just the quality is passed
        // on. An exception gives -1.
        return CSLModelMatching(OrEmpty(inICAO), OrEmpty(inAirline), OrEmpty(inLivery), mdl);
    });
}

int MPAIsICAOValid(const char *inICAO)
{
    // The && binds tighter than ?:, so null gives 0 without a lookup.
    return inICAO != nullptr && Doc8643IsTypeValid(inICAO) ? 1 : 0;
}

// ---- aircraft by id

MPAPlaneID MPACreatePlane(const char *inICAOCode, const char *inAirline, const char *inLivery,
                          MPAPlaneData_f inDataFunc, void *inRefcon, MPAPlaneID inModeS_id)
{
    return MPACreatePlaneWithModelName(nullptr, inICAOCode, inAirline, inLivery, inDataFunc, inRefcon, inModeS_id);
}

MPAPlaneID MPACreatePlaneWithModelName(const char *inModelName, const char *inICAOCode, const char *inAirline,
                                       const char *inLivery, MPAPlaneData_f inDataFunc, void *inRefcon,
                                       MPAPlaneID inModeS_id)
{
    return Guarded<MPAPlaneID>(0, [&]() -> MPAPlaneID {
        try {
            // The pointer is not kept here: the aircraft is found again by its id, and
            // MPADestroyPlane deletes it. If the constructor throws, the language frees the memory
            // and no object remains.
            auto *ac = new LegacyAircraft(inICAOCode, inAirline, inLivery, inDataFunc, inRefcon, inModeS_id,
                                          inModelName);
            return ac->GetModeS_id();
        } catch (const MPAError &e) {
            // MPAError is caught here, inside the guard, so that the log line can show what was
            // asked for; other exceptions go to Guarded. Either way the host gets 0, which is
            // outside the range of plane ids. A trailing newline is cut off to keep the log entry
            // on one line.
            std::string text = e.what();
            if (!text.empty() && text.back() == '\n')
                text.pop_back();
            LOG_MSG(logERR, "Could not create plane object for %s/%s/%s/0x%06X/%s: %s", OrNull(inICAOCode),
                    OrNull(inAirline), OrNull(inLivery), inModeS_id, OrNull(inModelName), text.c_str());
            return 0;
        }
    });
}

void MPADestroyPlane(MPAPlaneID inID)
{
    // An unknown id is ignored without a log line.
    GuardedVoid([&] {
        Aircraft *ac = AcFindByID(inID);
        if (ac == nullptr)
            return;
        // Only the aircraft this interface made are its to delete; the others have their owner.
        if (dynamic_cast<LegacyAircraft *>(ac) == nullptr) {
            LOG_MSG(logERR, "Aircraft 0x%06X was not created by MPACreatePlane, not destroyed", inID);
            return;
        }
        delete ac;
    });
}

void MPASetPlaneVisibility(MPAPlaneID inID, bool inIsVisible)
{
    GuardedVoid([&] {
        if (Aircraft *ac = AcFindByID(inID))
            ac->SetVisible(inIsVisible);
    });
}

int MPAChangePlaneModel(MPAPlaneID inID, const char *inICAOCode, const char *inAirline, const char *inLivery)
{
    return Guarded(-1, [&] {
        Aircraft *ac = AcFindByID(inID);
        // The host sees -1 both for an unknown id and after an exception; any other outcome is
        // what ChangeModel returned.
        if (ac == nullptr)
            return -1;
        return ac->ChangeModel(OrEmpty(inICAOCode), OrEmpty(inAirline), OrEmpty(inLivery));
    });
}

int MPAGetPlaneModelName(MPAPlaneID inID, char *outTxtBuf, int outTxtSize)
{
    return Guarded(-1, [&] {
        const Aircraft *ac = AcFindByID(inID);
        if (ac == nullptr)
            return -1;
        const std::string name = ac->GetModelName();
        // Checked before the cast, since a negative size would turn into a huge one.
        if (outTxtSize > 0)
            CopyBounded(name, outTxtBuf, static_cast<size_t>(outTxtSize));
        // The full length, even if the text was cut: a 12-character name and a buffer of 8 give 7
        // characters plus the terminator, and 12 as the result. A result not below outTxtSize
        // therefore means a cut text, and a call with size 0 asks for the length alone.
        return static_cast<int>(name.size());
    });
}

void MPAGetPlaneICAOAndLivery(MPAPlaneID inID, char *outICAOCode, size_t outICAOSize, char *outLivery,
                              size_t outLiverySize)
{
    GuardedVoid([&] {
        const Aircraft *ac = AcFindByID(inID);
        // Both buffers stay as they were for an unknown id, so the caller should not read them
        // unprepared.
        if (ac == nullptr)
            return;
        CopyBounded(ac->icaoType, outICAOCode, outICAOSize);
        CopyBounded(ac->livery, outLivery, outLiverySize);
    });
}

MPAPlaneCallbackResult MPAGetPlaneData(MPAPlaneID, MPAPlaneDataType, void *)
{
    // Data flows the other way: LegacyAircraft asks the host through its callback. The caller's
    // record is left untouched.
    LOG_MSG(logERR, "Calling this function from the outside should not be needed!");
    return MPA_Data_Unavailable;
}

int MPAGetPlaneModelQuality(MPAPlaneID inID)
{
    const Aircraft *ac = AcFindByID(inID);
    return ac != nullptr ? ac->GetMatchQuality() : -1;
}

long MPACountPlanes(void)
{
    // The lock covers the counting alone; the number may be out of date as soon as it is returned.
    auto lock = AcLock();
    return static_cast<long>(glob.aircraftById.size());
}

MPAPlaneID MPAGetNthPlane(long index)
{
    auto lock = AcLock();
    if (index < 0 || static_cast<size_t>(index) >= glob.aircraftById.size())
        return 0;
    // Walks in ascending id order. With ids 5, 9 and 12, index 1 gives 9; once 5 is destroyed, it
    // gives 12. A loop that destroys planes should therefore collect the ids first or run from the
    // last index down.
    auto it = glob.aircraftById.begin();
    std::advance(it, index);
    return it->first;
}

// ---- observers

void MPARegisterPlaneNotifierFunc(MPAPlaneNotifier_f inFunc, void *inRefcon)
{
    GuardedVoid([&] {
        if (inFunc == nullptr)
            return;
        const PlaneObserver o{inFunc, inRefcon};
        auto &obs = glob.planeObservers;
        // Function and refcon together identify an observer. The same function with two refcons is
        // told twice per event, while registering the same pair again changes nothing.
        if (std::find(obs.begin(), obs.end(), o) == obs.end())
            obs.push_back(o);
        LOG_MSG(logDEBUG, "%lu observers registered", static_cast<unsigned long>(obs.size()));
    });
}

void MPAUnregisterPlaneNotifierFunc(MPAPlaneNotifier_f inFunc, void *inRefcon)
{
    GuardedVoid([&] {
        auto &obs = glob.planeObservers;
        // Needs the same refcon as at registration; a pair that is not found is ignored.
        const auto it = std::find(obs.begin(), obs.end(), PlaneObserver{inFunc, inRefcon});
        if (it == obs.end())
            return;
        obs.erase(it);
        LOG_MSG(logDEBUG, "%lu observers registered", static_cast<unsigned long>(obs.size()));
    });
}

// ---- no longer supported

void MPASetPlaneRenderer(void *, void *)
{
    LOG_MSG(logERR, "MPASetPlaneRenderer() is NOT SUPPORTED in MPA");
}

void MPADumpOneCycle(void) {}
void MPAInitDefaultPlaneRenderer(void) {}
void MPADefaultPlaneRenderer(int) {}
void MPADeinitDefaultPlaneRenderer(void) {}
