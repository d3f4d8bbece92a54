#pragma once

// CSL model packages and the model record.
//
// A package is a folder with an xsb_aircraft.txt that names the package (EXPORT_NAME) and lists
// its models: each model (OBJ8_AIRCRAFT) has object files (OBJ8), an ICAO type and the airline
// and livery combinations it stands for (ICAO, AIRLINE, LIVERY, MATCHES). The models live in the
// registry glob.mapCSLModels under the key "<related group>|<type>|<package>/<model>".

#include "RefFiles.h"

#include "XPLMProcessing.h"
#include "XPLMScenery.h"
#ifdef MPA_OLDER_SIMULATOR_CALLS
// The older release: flight loops by handle and asynchronous loading through the stand-ins.
#include "XPLMLegacyNames.h"
#endif

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace MPA {

// Load state of one object file; a model's state is the lowest of its objects'.
enum ObjLoadStateTy : int32_t {
    OLS_INVALID = -1,    // the simulator could not load the file
    OLS_NOT_LOADED = 0,  // not loaded
    OLS_COPYING = 1,     // an edited copy of the file is being written
    OLS_LOADING = 2,     // an asynchronous load has been requested
    OLS_AVAILABLE = 3,   // loaded
};

// One object file of a model. Its object is loaded when an aircraft first needs the model, in the
// background through the simulator's asynchronous loading; when the model line asks for other
// textures, or dataref names are to be exchanged, an edited copy of the file (".mpa.obj", beside
// the original) is written first, on a worker thread, and loaded instead.
class CSLObj
{
public:
    std::string cslKey;      // key of the owning model
    std::string path;        // file to load
    std::string pathOrig;    // original file while path names a copy still to be made
    std::string texture;     // replacement texture, may be empty
    std::string textureLit;  // replacement lit texture, may be empty
    // Real path of the folder of the package the file lies in: a copy on disk is loaded only
    // when it really lies inside it ("" when not known: inside the copy's own folder).
    std::string pkgFolder;
    XPLMObjectRef xpObj = nullptr;
    int32_t state = OLS_NOT_LOADED;

    CSLObj(const std::string &key, const std::string &objPath) : cslKey(key), path(objPath) {}
    CSLObj(const CSLObj &) = delete;
    CSLObj &operator=(const CSLObj &) = delete;
    CSLObj(CSLObj &&other) noexcept;
    CSLObj &operator=(CSLObj &&other) noexcept;
    // Gives the object back to the simulator when it is loaded.
    ~CSLObj();

    ObjLoadStateTy GetObjState() const { return static_cast<ObjLoadStateTy>(state); }

    // ---- loading (main thread)
    // Requests the asynchronous load when the object is not loaded (and its copy, if any, is
    // ready); nothing in the other states.
    void Load();
    // Load, then the object handle (null until loaded).
    XPLMObjectRef GetAndLoadObj();
    // Gives the object back (only when it has a handle): state OLS_NOT_LOADED.
    void Unload();
    // The simulator could not load the file: no handle, state OLS_INVALID, never retried.
    void Invalidate();
    // Completion of XPLMLoadObjectAsync; finds model and object by the key and path of the
    // request, never by pointer. Never throws.
    static void XPObjLoadedCB(XPLMObjectRef inObject, void *inRefcon);

    // The vertical offset measured in the object file (pathOrig when set, else path): the depth
    // of the lowest vertex below the origin, or minus the height of the highest when nothing lies
    // below it. 0 when the file cannot be read or its version is below 800. Throws when the
    // version line is no number or a vertex height is no number.
    float FetchVertOfsFromObjFile() const;

    // ---- edited copies (main thread, but CopyAndReplace)
    // At parse time: path names the copy to load and pathOrig the original when textures are to
    // be replaced or dataref names exchanged; an existing copy is used as it is when it really
    // lies inside the package (see pkgFolder), else it is written anew.
    void DetermineWhichObjToLoad();
    // True when the object may be loaded now from path; starts the copy when one is needed and
    // no other copy runs, and applies the result of a copy that has finished.
    bool TriggerCopyAndReplace();
    // Writes the copy now, on the calling thread; true when it was written completely. The copy
    // worker does the same from a snapshot of the object, so it never touches the object itself.
    bool CopyAndReplace() const;
    // The copy's result: success loads the copy, failure falls back to the original file.
    void SetCopyResult(bool bSuccess);
    // Applies the result of the copy that ran to the object it was made for (looked up by key
    // and path); a result whose model or object is gone is logged and dropped.
    static void SetOtherObjCopyResult(bool bSuccess);
};

class CSLModel
{
public:
    // One airline and livery combination the model stands for; either may be empty.
    struct MatchCritTy
    {
        std::string airline;
        std::string livery;
        // Absorbs the other criterion unless a non-empty field differs from a non-empty one.
        bool merge(const MatchCritTy &other);
    };

    std::string shortId;    // the model's own name (after its last ':', '/' or '\')
    std::string cslId;      // package name "/" shortId: unique id
    std::string modelName;  // last folder of the package, a blank, shortId
    uint16_t pkgShortId = 0;  // PJWHash16 of the package name
    std::vector<MatchCritTy> matchCriteria;
    std::list<CSLObj> objects;
    float vertOfs = 3.0f;          // metres
    bool vertOfsFromFile = true;   // offset still to be measured in the object files
    std::string pkgPath;           // package folder, no trailing separator
    int32_t lineNo = 0;            // line of OBJ8_AIRCRAFT in xsb_aircraft.txt
    std::string icaoType;
    const Doc8643 *pDoc8643 = &DOC8643_EMPTY;
    int32_t related = 0;           // related group of icaoType, 0 for none
    uint32_t refCnt = 0;           // aircraft using the model
    float refZeroTime = 0.0f;      // network time refCnt last fell to 0
    std::future<float> pendingVertOfs;

    CSLModel() = default;
    CSLModel(CSLModel &&) = default;
    CSLModel &operator=(CSLModel &&) = default;
    // A model in use is destroyed only when it was removed from the registry (its object failed
    // to load, or clean-up): its aircraft are matched again first (see CSLModelsSetReMatchHook),
    // then its objects are given back; waits for its offset measurement to finish.
    virtual ~CSLModel();

    void AddMatchCriteria(const std::string &type, const MatchCritTy &crit, int lineNr);
    void CompModelName();
    std::string GetKeyString() const;
    // Lowest state of the objects; OLS_INVALID without objects.
    ObjLoadStateTy GetObjState() const;

    // ---- objects (main thread)
    // The handles of all objects, in object order, once every object is loaded and the vertical
    // offset (when it is to be measured) is known; an empty list until then, and for a model
    // with an invalid object. Starts the loading and the measurement; the aircraft polls it
    // every frame until it has made its instances.
    std::vector<XPLMObjectRef> GetAllObjRefs();
    // An aircraft leaves the model (aircraft take it with ++refCnt). At 0 the unloading loop
    // gives the objects back 180 s later.
    void DecRefCnt();
    // Gives every object back.
    void Unload();
    // The model's vertical offset from its object files: the largest of 0 and every object's
    // offset; a failing object ends the measurement with what was found so far (logged).
    float FetchVertOfsFromObjFile() const;
    // The unloading flight loop: objects of models unused for more than 180 s of network time
    // are given back. Returns 60.0, the seconds until its next call.
    static float GarbageCollection(float, float, int, void *);
};

// The model registry: an ordered map (byte-wise) from model key to model. Every change counts a
// generation, so that what is derived from the registry knows when to derive it again.
class CSLModelMap : private std::map<std::string, CSLModel>
{
    using Base = std::map<std::string, CSLModel>;

public:
    using Base::const_iterator;
    using Base::iterator;
    using Base::key_type;
    using Base::mapped_type;
    using Base::node_type;
    using Base::size_type;
    using Base::value_type;

    using Base::begin;
    using Base::cbegin;
    using Base::cend;
    using Base::count;
    using Base::empty;
    using Base::end;
    using Base::find;
    using Base::lower_bound;
    using Base::size;
    using Base::upper_bound;

    CSLModelMap() : m_gen(NextGeneration()) {}
    CSLModelMap(CSLModelMap &&other) noexcept : Base(std::move(other)), m_gen(NextGeneration())
    {
        other.m_gen = NextGeneration();
    }
    CSLModelMap &operator=(CSLModelMap &&other) noexcept
    {
        m_gen = NextGeneration();
        Base::operator=(std::move(other));
        other.m_gen = NextGeneration();
        return *this;
    }

    // Inserts the model under the key unless the key is taken (the model is then left as it is).
    std::pair<iterator, bool> try_emplace(const std::string &key, CSLModel &&mdl)
    {
        m_gen = NextGeneration();
        return Base::try_emplace(key, std::move(mdl));
    }
    // The model leaves the registry before it is destroyed.
    iterator erase(const_iterator pos)
    {
        m_gen = NextGeneration();
        return Base::erase(pos);
    }
    size_type erase(const std::string &key)
    {
        m_gen = NextGeneration();
        return Base::erase(key);
    }
    // Takes the model out of the registry; it is destroyed with the returned handle, after it has
    // left the registry.
    node_type extract(const_iterator pos)
    {
        m_gen = NextGeneration();
        return Base::extract(pos);
    }
    void clear()
    {
        m_gen = NextGeneration();
        Base::clear();
    }

    // Changes whenever the registry's content changes; never the same for two states of any map.
    uint64_t Generation() const { return m_gen; }

private:
    static uint64_t NextGeneration();
    uint64_t m_gen;
};

// ---- package scan and parser

// The search depth MPALoadCSLPackage uses: packages up to five folder levels below.
constexpr int CSL_SEARCH_DEPTH = 5;

// Registers every package found below the folder and loads its models; error text or "".
std::string CSLModelsLoad(const std::string &path, int maxDepth = CSL_SEARCH_DEPTH);
// Appends the package folders found below the folder to the list; error text or "".
std::string CSLModelsFindPkgs(const std::string &path, std::vector<std::string> &paths, int maxDepth);
// Registers the package names (EXPORT_NAME) of one package folder.
std::string CSLModelsReadPkgId(const std::string &path);
// Reads the models of one package folder's xsb_aircraft.txt.
std::string CSLModelsProcessAcFile(const std::string &path);
// "package/path/in/package" to the full path of an existing file inside that package, or "" on
// failure (logged). Without a package part the text is returned unchanged when the package part
// is optional. A path that would lead outside its package sets *pRefused and gives "".
std::string CSLModelsConvPackagePath(const std::string &pkgPath, int lnNr, bool bPkgOptional = false,
                                     bool *pRefused = nullptr);
// Registers the working model (the first model of a key wins) and resets it.
void CSLModelsAdd(CSLModel &mdl);
// "%04d|%s|%s" of group, type and id, at most 254 characters, without trailing "|".
std::string CSLModelGetKeyStr(int related, const std::string &icaoType, const std::string &cslId);
// "(2 x A320, B738)" from a counter; returns the total count (0 and "" for an empty counter).
int StrCntString(const std::map<std::string, int> &cnt, std::string &out);

// ---- model objects: loading, unloading, clean-up

// Seconds a model keeps its objects after its last aircraft left.
constexpr float CSL_UNLOAD_AFTER = 180.0f;
// Seconds between two runs of the unloading loop.
constexpr float CSL_GARBAGE_INTERVAL = 60.0f;

// The unloading flight loop, null until CSLModelsInit created it.
extern XPLMFlightLoopID gGarbageCollectionID;

// Creates the unloading loop (once) and schedules it to run in 60 s.
void CSLModelsInit();
// Destroys the unloading loop, waits for the copy worker and every offset measurement, and
// clears the model and package registries. Called by the library's clean-up after the aircraft
// are gone; afterwards no worker of the model objects runs. Completions of loads still pending
// arrive later, find no model and give their object back.
void CSLModelsCleanup();

// Waits for a running copy worker and forgets the copier's state; part of CSLModelsCleanup.
void CSLObjCopyCleanup();

// Re-matching the aircraft of a model that is being destroyed belongs to the aircraft: the
// aircraft part installs a function that puts every valid aircraft using the model on another
// one (Aircraft::ChangeModel with its own type, airline and livery). It is called from the
// model's destructor while aircraft use the model (refCnt > 0), after the model has left the
// registry and before its objects are given back. Null removes it.
using CSLModelReMatchFn = void (*)(CSLModel &mdl);
void CSLModelsSetReMatchHook(CSLModelReMatchFn fn);

// A measured vertical offset that a model takes over (GetAllObjRefs) changes where its aircraft
// are drawn: the aircraft part installs a function that moves the drawn height (drawInfo.y) of
// every aircraft on the model by the change, so that an aircraft already placed in the frame stays
// where it is in the world. Called with the offset the model had before. Null removes it.
using CSLModelVertOfsFn = void (*)(CSLModel &mdl, float before);
void CSLModelsSetVertOfsHook(CSLModelVertOfsFn fn);

// For tests: a function each measuring worker calls before it reads the object files, so that a
// test can hold the measurement back. Taken when a measurement starts; empty by default.
void CSLModelsSetMeasureGate(std::function<void()> gate);

}  // namespace MPA
