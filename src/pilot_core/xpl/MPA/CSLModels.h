#pragma once

// CSL model packages and the model record.
//
// A package is a folder with an xsb_aircraft.txt that names the package (EXPORT_NAME) and lists
// its models: each model (OBJ8_AIRCRAFT) has object files (OBJ8), an ICAO type and the airline
// and livery combinations it stands for (ICAO, AIRLINE, LIVERY, MATCHES). The models live in the
// registry glob.mapCSLModels under the key "<related group>|<type>|<package>/<model>".

#include "RefFiles.h"

#include "XPLMScenery.h"

#include <cstdint>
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

// One object file of a model.
class CSLObj
{
public:
    std::string cslKey;      // key of the owning model
    std::string path;        // file to load
    std::string pathOrig;    // original file while path names a copy still to be made
    std::string texture;     // replacement texture, may be empty
    std::string textureLit;  // replacement lit texture, may be empty
    XPLMObjectRef xpObj = nullptr;
    int32_t state = OLS_NOT_LOADED;

    CSLObj(const std::string &key, const std::string &objPath) : cslKey(key), path(objPath) {}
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
    virtual ~CSLModel() = default;

    void AddMatchCriteria(const std::string &type, const MatchCritTy &crit, int lineNr);
    void CompModelName();
    std::string GetKeyString() const;
    // Lowest state of the objects; OLS_INVALID without objects.
    ObjLoadStateTy GetObjState() const;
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

}  // namespace MPA
