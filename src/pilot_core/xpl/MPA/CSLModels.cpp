// CSL packages: the scan for packages, xsb_aircraft.txt and the model registry.

#include "Utilities.h"

#include "NumberText.h"

#include "XPLMUtilities.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace MPA {

namespace {

constexpr const char *BLANKS = " \t\f\v\r\n";
constexpr const char *PATH_SEPS = "/:\\";
constexpr const char *XSB_AIRCRAFT_TXT = "xsb_aircraft.txt";
// Also serves as a result code: CSLModelsFindPkgs compares against this text to tell an empty
// folder from a real failure.
constexpr const char *NO_XSB_FOUND = "No xsb_aircraft.txt found";

std::string DirSep()
{
    const char *sep = XPLMGetDirectorySeparator();
    return sep != nullptr && *sep != '\0' ? sep : "/";
}

// A path given relative to a package leaves it when it is absolute or climbs with "..".
bool LeavesItsFolder(const std::string &relPath)
{
    if (relPath.empty())
        return false;
    // Any ".." part counts as leaving, even in "a/../b", which would end up inside; a name such as
    // "a..b" is accepted because whole parts are compared.
    if (relPath[0] == '/' || relPath[0] == '\\')
        return true;
    for (const std::string &part : str_tokenize(relPath, PATH_SEPS, false))
        if (part == "..")
            return true;
    return false;
}

// What the parser keeps while it reads one xsb_aircraft.txt.
struct AcTxtState
{
    std::string pkgFolder;   // the package folder, no trailing separator
    std::string shortFile;   // the file, shortened for messages
    std::string pkgName;     // current package name (EXPORT_NAME)
    CSLModel mdl;            // the working model; open while its cslId is set
    bool mdlRefused = false;  // a path of the working model leads outside its package
    std::map<std::string, int> cntRead;      // models read per type
    std::map<std::string, int> cntOutdated;  // outdated lines per second word
    std::map<std::string, int> cntIgnored;   // ignored commands per first word
};

void LogTooFewParams(const AcTxtState &st, int ln, const std::string &word, int n)
{
    LOG_MSG(logERR, "Line %d: %s expects at least %d parameters, file %s", ln, word.c_str(), n,
            st.shortFile.c_str());
}

// Finishes the open model: a complete one (id, type, an object) is registered. The working model
// starts afresh in any case, so nothing of an incomplete model carries into the next.
void FinishModel(AcTxtState &st, bool bCount)
{
    // A refused path discards the whole model, even if its other objects were fine.
    if (st.mdlRefused && !st.mdl.cslId.empty()) {
        LOG_MSG(logERR, "Line %d: Model '%s' skipped: a path leads outside its package, file %s", st.mdl.lineNo,
                st.mdl.cslId.c_str(), st.shortFile.c_str());
    } else if (!st.mdl.cslId.empty() && !st.mdl.icaoType.empty() && !st.mdl.objects.empty()) {
        // Without bCount the model is still registered, it just does not appear in the summary of
        // models read.
        if (bCount)
            ++st.cntRead[st.mdl.icaoType];
        CSLModelsAdd(st.mdl);
    }
    st.mdl = CSLModel();
    st.mdlRefused = false;
}

void AcTxtLine_DEPENDENCY(AcTxtState &st, const std::vector<std::string> &words, int ln)
{
    if (words.size() < 2) {
        LogTooFewParams(st, ln, words[0], 1);
        return;
    }
    // Only a warning. CSLModelsLoad has registered the names of all packages it found before it
    // reads the first file, so the order of folders does not matter here.
    if (glob.cslPackages.count(words[1]) == 0)
        LOG_MSG(logWARN,
                "Line %d: Dependent package '%s' not known! May lead to follow-up issues when proessing this package.",
                ln, words[1].c_str());
}

void AcTxtLine_OBJ8_AIRCRAFT(AcTxtState &st, const std::string &line, int ln)
{
    st.mdl.pkgPath = st.pkgFolder;
    st.mdl.lineNo = ln;
    // The keyword has 13 characters and a blank follows, so an id needs at least 15. On a shorter
    // line cslId stays empty and the lines up to the next model are passed over.
    if (line.size() < 15) {
        LogTooFewParams(st, ln, "OBJ8_AIRCRAFT", 1);
        return;
    }
    std::string id = line.substr(14);
    trim(id, BLANKS);
    // Only the part after the last separator is the id: with the package X_A320, "OBJ8_AIRCRAFT
    // X_A320:A320_AFR" becomes the short id A320_AFR and the cslId X_A320/A320_AFR. Taking the
    // rest of the line instead of one word lets an id contain blanks.
    const size_t sep = id.find_last_of(PATH_SEPS);
    if (sep != std::string::npos)
        id.erase(0, sep + 1);
    st.mdl.shortId = id;
    st.mdl.pkgShortId = PJWHash16(st.pkgName.c_str());
    st.mdl.cslId = st.pkgName + "/" + id;
    // Builds the name from pkgPath and shortId, so both must be set before.
    st.mdl.CompModelName();
}

void AcTxtLine_OBJ8(AcTxtState &st, const std::vector<std::string> &words, int ln)
{
    if (words.size() < 4) {
        LogTooFewParams(st, ln, words[0], 3);
        return;
    }
    bool refused = false;
    const std::string path = CSLModelsConvPackagePath(words[3], ln, false, &refused);
    // Each conversion resets its flag, so the result is collected after every call; otherwise a
    // good texture would hide a refused object.
    st.mdlRefused = st.mdlRefused || refused;
    // A missing file or unknown package costs only this object; the model survives if another
    // object is found.
    if (path.empty())
        return;
    // The key is provisional, as the type may only come with a later line. CSLModelsAdd puts the
    // final key into each object.
    CSLObj &obj = st.mdl.objects.emplace_back(st.mdl.GetKeyString(), path);
    // The package the path named (it was found, or the path would be empty).
    const auto pkg = glob.cslPackages.find(words[3].substr(0, words[3].find_first_of(PATH_SEPS)));
    if (pkg != glob.cslPackages.end())
        obj.pkgFolder = RealPath(TOPOSIX(pkg->second));
    if (words.size() >= 5) {
        // Package names are optional for textures, so a plain file name is kept as it is, without
        // a check that the file exists.
        obj.texture = CSLModelsConvPackagePath(words[4], ln, true, &refused);
        st.mdlRefused = st.mdlRefused || refused;
    }
    if (words.size() >= 6) {
        obj.textureLit = CSLModelsConvPackagePath(words[5], ln, true, &refused);
        st.mdlRefused = st.mdlRefused || refused;
    }
    obj.DetermineWhichObjToLoad();
}

// VERT_OFFSET metres, or OFFSET x y z: the vertical offset is the given word.
void AcTxtLine_VERT_OFFSET(AcTxtState &st, const std::vector<std::string> &words, size_t idx, int ln)
{
    // The index is also the number of parameters needed, because words[0] is the keyword: OFFSET
    // passes 3 and takes its third number.
    if (words.size() <= idx) {
        LogTooFewParams(st, ln, words[0], static_cast<int>(idx));
        return;
    }
    const std::optional<double> ofs = NumberText::TextToDouble(words[idx]);
    // Rejects text that is no number, infinity, NaN and anything beyond a million metres; the
    // offset set before then stays.
    if (!ofs || !std::isfinite(*ofs) || std::fabs(*ofs) > 1.0e6) {
        LOG_MSG(logERR, "Line %d: %s expects a number, not '%s', file %s", ln, words[0].c_str(), words[idx].c_str(),
                st.shortFile.c_str());
        return;
    }
    st.mdl.vertOfs = static_cast<float>(*ofs);
    st.mdl.vertOfsFromFile = false;
}

void AcTxtLine_MATCHES(AcTxtState &st, const std::vector<std::string> &words, int ln)
{
    if (words.size() < 2) {
        LogTooFewParams(st, ln, words[0], 1);
        return;
    }
    CSLModel::MatchCritTy crit;
    // A "-" holds the place of an airline that is not given, so that a livery can follow; the
    // criterion stays empty.
    if (words.size() > 2 && words[2] != "-")
        crit.airline = words[2];
    if (words.size() >= 4 && words[3] != "-")
        crit.livery = words[3];
    st.mdl.AddMatchCriteria(words[1], crit, ln);
}

}  // namespace

// ---- the model record

bool CSLModel::MatchCritTy::merge(const MatchCritTy &other)
{
    // Both fields are compared before either is changed, so a failed merge leaves the criteria
    // untouched. An empty field agrees with anything: {AFR, empty} and {empty, X} merge to {AFR,
    // X}, while AFR and DLH do not merge.
    if (!airline.empty() && !other.airline.empty() && airline != other.airline)
        return false;
    if (!livery.empty() && !other.livery.empty() && livery != other.livery)
        return false;
    if (airline.empty())
        airline = other.airline;
    if (livery.empty())
        livery = other.livery;
    return true;
}

void CSLModel::AddMatchCriteria(const std::string &type, const MatchCritTy &crit, int lineNr)
{
    // The first type given decides the model's type and its related group, and with them its key.
    // A later line with another type is warned about, but its airline and livery are still used.
    if (icaoType.empty()) {
        icaoType = type;
        pDoc8643 = &Doc8643Get(type);
        related = RelatedGet(type);
    } else if (type != icaoType) {
        LOG_MSG(logWARN, "Line %d: Different aircraft type (%s instead of %s) for model '%s' ignored, rest  processed",
                lineNr, type.c_str(), icaoType.c_str(), modelName.c_str());
    }
    // The first entry that agrees absorbs the new criteria. Lines giving no airline, then AFR,
    // then DLH leave two entries: the empty one becomes AFR, and DLH is appended.
    for (MatchCritTy &mc : matchCriteria)
        if (mc.merge(crit))
            return;
    matchCriteria.push_back(crit);
}

void CSLModel::CompModelName()
{
    // The folder's last part and the id: "CSL/X_A320" with A320_AFR gives "X_A320 A320_AFR".
    const size_t sep = pkgPath.find_last_of(PATH_SEPS);
    modelName = (sep == std::string::npos ? pkgPath : pkgPath.substr(sep + 1)) + " " + shortId;
}

std::string CSLModel::GetKeyString() const
{
    return CSLModelGetKeyStr(related, icaoType, cslId);
}

ObjLoadStateTy CSLModel::GetObjState() const
{
    if (objects.empty())
        return OLS_INVALID;
    // A model is only as far as its least advanced object, which relies on the numeric order of
    // the states. Starting at OLS_AVAILABLE, objects can only lower the result.
    int32_t lowest = OLS_AVAILABLE;
    for (const CSLObj &obj : objects)
        lowest = std::min(lowest, obj.state);
    return static_cast<ObjLoadStateTy>(lowest);
}

uint64_t CSLModelMap::NextGeneration()
{
    // One counter serves all maps, so no two calls get the same number, from any thread. The first
    // is 1, which leaves 0 free.
    static std::atomic<uint64_t> counter{0};
    return ++counter;
}

std::string CSLModelGetKeyStr(int related, const std::string &icaoType, const std::string &cslId)
{
    char buf[255];
    // The zeros in front make the text order of keys follow the number: 12, A320 and X/AFR give
    // "0012|A320|X/AFR".
    std::snprintf(buf, sizeof(buf), "%04d|%s|%s", related, icaoType.c_str(), cslId.c_str());
    std::string key(buf);
    // With an empty id, or an empty type as well, this leaves "0012|A320" or "0012", a prefix of
    // the full keys.
    while (!key.empty() && key.back() == '|')
        key.pop_back();
    return key;
}

int StrCntString(const std::map<std::string, int> &cnt, std::string &out)
{
    out.clear();
    if (cnt.empty())
        return 0;
    int total = 0;
    out = "(";
    // Counts of 3 for A320 and 1 for B738 give "(3 x A320, B738)" and the total 4.
    for (const auto &[text, n] : cnt) {
        char buf[100];
        if (n >= 2)
            std::snprintf(buf, sizeof(buf), "%d x %s, ", n, text.c_str());
        else
            std::snprintf(buf, sizeof(buf), "%s, ", text.c_str());
        out += buf;
        total += n;
    }
    // Drops the last comma and blank; the map is not empty here, so they exist.
    out.erase(out.size() - 2);
    out += ")";
    return total;
}

// ---- package scan

std::string CSLModelsLoad(const std::string &path, int maxDepth)
{
    std::vector<std::string> pkgs;
    // All packages are found and named before any is read, since their paths may refer to one
    // another. If the search fails midway, the packages found until then are still read.
    std::string res = CSLModelsFindPkgs(path, pkgs, maxDepth);
    for (const std::string &pkg : pkgs) {
        std::string r;
        // An exception ends only the package it comes from; the next ones are still read.
        try {
            r = CSLModelsProcessAcFile(pkg);
        } catch (const std::exception &e) {
            r = std::string("Reading the package in ") + StripXPSysDir(pkg) + " failed: " + e.what();
        }
        if (!r.empty()) {
            // The caller gets the last failure; earlier ones are only in the log.
            res = r;
            LOG_MSG(logWARN, "%s", r.c_str());
        }
    }
    LOG_MSG(logINFO, "Total number of known models now is %lu", static_cast<unsigned long>(glob.mapCSLModels.size()));
    return res;
}

std::string CSLModelsFindPkgs(const std::string &path, std::vector<std::string> &paths, int maxDepth)
{
    const std::list<std::string> names = GetDirContents(path);
    for (const std::string &name : names) {
        if (name == XSB_AIRCRAFT_TXT) {
            // A folder with the file is a package, and its subfolders are not searched for more.
            paths.push_back(path);
            return CSLModelsReadPkgId(path);
        }
    }
    bool found = false;
    // Each level down uses up one step; at 0 only the folder itself is looked at.
    if (maxDepth >= 1) {
        const std::string sep = DirSep();
        for (const std::string &name : names) {
            const std::string sub = path + sep + name;
            if (!IsDir(sub))
                continue;
            // An empty result means that a package was found below. A branch without one is passed
            // over, while any other text ends the search and goes up to the caller.
            const std::string r = CSLModelsFindPkgs(sub, paths, maxDepth - 1);
            if (r.empty())
                found = true;
            else if (r != NO_XSB_FOUND)
                return r;
        }
    }
    return found ? "" : NO_XSB_FOUND;
}

std::string CSLModelsReadPkgId(const std::string &path)
{
    const std::string sep = DirSep();
    std::ifstream fIn(TOPOSIX(path + sep + XSB_AIRCRAFT_TXT));
    if (!fIn.is_open())
        return NO_XSB_FOUND;
    std::string line;
    bool tooLong = false;
    while (safeGetline(fIn, line, &tooLong)) {
        if (tooLong)
            continue;
        trim(line, BLANKS);
        const std::vector<std::string> words = str_tokenize(line, BLANKS, true);
        if (words.size() != 2 || words[0] != "EXPORT_NAME")
            continue;
        // The first folder to use a name keeps it; a second one only causes a warning. The path is
        // stored with its trailing separator, because CSLModelsConvPackagePath appends the
        // relative part directly.
        const auto [it, added] = glob.cslPackages.try_emplace(words[1], path + sep);
        if (added)
            LOG_MSG(logDEBUG, "Added package '%s' from %s", words[1].c_str(), StripXPSysDir(path).c_str());
        else
            LOG_MSG(logWARN, "Package name (EXPORT_NAME) '%s' in folder '%s' is already in use by '%s'",
                    words[1].c_str(), StripXPSysDir(path).c_str(), it->second.c_str());
    }
    return "";
}

std::string CSLModelsConvPackagePath(const std::string &pkgPath, int lnNr, bool bPkgOptional, bool *pRefused)
{
    if (pRefused != nullptr)
        *pRefused = false;
    auto refuse = [&]() {
        LOG_MSG(logERR, "Line %d: Path '%s' leads outside its package, refused", lnNr, pkgPath.c_str());
        if (pRefused != nullptr)
            *pRefused = true;
        return std::string();
    };

    const size_t sep = pkgPath.find_first_of(PATH_SEPS);
    // Without text on both sides of the first separator there is no package name to look up.
    if (sep == std::string::npos || sep == 0 || sep == pkgPath.size() - 1) {
        if (bPkgOptional)
            return LeavesItsFolder(pkgPath) ? refuse() : pkgPath;
        LOG_MSG(logERR, "Line %d: Package path invalid: %s", lnNr, pkgPath.c_str());
        return "";
    }
    const std::string pkgName = pkgPath.substr(0, sep);
    const auto pkg = glob.cslPackages.find(pkgName);
    if (pkg == glob.cslPackages.end()) {
        LOG_MSG(logERR, "Line %d: Package '%s' unknown in package path %s", lnNr, pkgName.c_str(), pkgPath.c_str());
        return "";
    }
    std::string rel = pkgPath.substr(sep + 1);
    // Judged from the text alone, before the file system is asked about the path.
    if (LeavesItsFolder(rel))
        return refuse();
    const char dirSep = DirSep()[0];
    // Files may use any of the three separators: "X_A320:sub/a.obj" becomes the folder of X_A320
    // followed by sub, the system's separator and a.obj.
    for (char &c : rel)
        if (std::strchr(PATH_SEPS, c) != nullptr)
            c = dirSep;
    const std::string full = TOPOSIX(pkg->second + rel);
    if (!ExistsFile(full)) {
        LOG_MSG(logERR, "Line %d: The file '%s' could not be found at %s", lnNr, pkgPath.c_str(),
                StripXPSysDir(full).c_str());
        return "";
    }
    // Symbolic links included: the file must really lie inside the package's folder.
    if (!LiesInside(RealPath(full), RealPath(TOPOSIX(pkg->second))))
        return refuse();
    return full;
}

void CSLModelsAdd(CSLModel &mdl)
{
    const std::string key = mdl.GetKeyString();
    // try_emplace leaves mdl unmoved when the key exists, so the first definition wins and the
    // duplicate is dropped by the reset at the end.
    const auto [it, added] = glob.mapCSLModels.try_emplace(key, std::move(mdl));
    if (added) {
        for (CSLObj &obj : it->second.objects)
            obj.cslKey = key;
    } else {
        const CSLModel &first = it->second;
        LOG_MSG(logWARN, "Duplicate model '%s', additional definitions ignored, originally defined in line %d of %s",
                first.modelName.c_str(), first.lineNo, StripXPSysDir(first.pkgPath).c_str());
    }
    mdl = CSLModel();
}

// ---- xsb_aircraft.txt

std::string CSLModelsProcessAcFile(const std::string &path)
{
    const std::string file = TOPOSIX(path + DirSep() + XSB_AIRCRAFT_TXT);
    std::ifstream fIn(file);
    if (!fIn.is_open())
        return NO_XSB_FOUND;

    AcTxtState st;
    st.pkgFolder = path;
    st.shortFile = StripXPSysDir(file);
    LOG_MSG(logDEBUG, "Processing %s", st.shortFile.c_str());

    std::string line;
    bool tooLong = false;
    // Counting in the loop header keeps the numbers in messages right across lines that are
    // skipped.
    for (int ln = 1; safeGetline(fIn, line, &tooLong); ++ln) {
        if (tooLong) {
            LOG_MSG(logERR, "Line %d: too long, skipped, file %s", ln, st.shortFile.c_str());
            continue;
        }
        trim(line, BLANKS);
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> words = str_tokenize(line, BLANKS, true);
        // The line is neither empty nor blank here, so there is a first word.
        const std::string &cmd = words[0];

        // keywords handled at any point of the file
        if (cmd == "EXPORT_NAME") {
            if (words.size() < 2) {
                LogTooFewParams(st, ln, cmd, 1);
            } else {
                // The keyword and one blank take 12 characters; the rest of the line is the name,
                // blanks inside it included.
                st.pkgName = line.substr(12);
                trim(st.pkgName, BLANKS);
            }
        } else if (cmd == "DEPENDENCY") {
            AcTxtLine_DEPENDENCY(st, words, ln);
        } else if (cmd == "OBJECT" || cmd == "AIRCRAFT") {
            // Closing the open model leaves none open, so the lines of the outdated aircraft are
            // not added to the model before it.
            FinishModel(st, false);
            ++st.cntOutdated[words.size() >= 2 ? words[1] : std::string("<unknown>")];
        } else if (cmd == "OBJ8_AIRCRAFT") {
            // A model has no end mark: the start of the next one completes it, before the new line
            // writes into the working model.
            FinishModel(st, true);
            AcTxtLine_OBJ8_AIRCRAFT(st, line, ln);
            continue;
        }

        // keywords of an open model
        if (st.mdl.cslId.empty())
            continue;
        if (cmd == "OBJ8")
            AcTxtLine_OBJ8(st, words, ln);
        else if (cmd == "VERT_OFFSET")
            AcTxtLine_VERT_OFFSET(st, words, 1, ln);
        else if (cmd == "OFFSET")
            AcTxtLine_VERT_OFFSET(st, words, 3, ln);
        else if (cmd == "ICAO" || cmd == "AIRLINE" || cmd == "LIVERY" || cmd == "MATCHES")
            AcTxtLine_MATCHES(st, words, ln);
        else
            ++st.cntIgnored[cmd];
    }
    // The last model has no successor to complete it.
    FinishModel(st, true);
    fIn.close();

    std::string txt;
    if (!st.cntRead.empty()) {
        const int n = StrCntString(st.cntRead, txt);
        LOG_MSG(logINFO, "Read %3d aircraft %s from %s", n, txt.c_str(), st.shortFile.c_str());
    }
    if (!st.cntOutdated.empty()) {
        const int n = StrCntString(st.cntOutdated, txt);
        LOG_MSG(logWARN, "Ignored %d aircraft %s due to outdated format (OBJECT or AIRCRAFT) from %s", n, txt.c_str(),
                st.shortFile.c_str());
    }
    if (!st.cntIgnored.empty() && glob.logMatching) {
        txt = "Following commands ignored: ";
        for (const auto &[cmdWord, n] : st.cntIgnored) {
            char buf[25];
            std::snprintf(buf, sizeof(buf), "%s (%dx), ", cmdWord.c_str(), n);
            txt += buf;
        }
        txt.erase(txt.size() - 2);
        LOG_MSG(logWARN, "%s", txt.c_str());
    }
    return "";
}

}  // namespace MPA
