// Edited copies of object files: other textures than the object file names, and dataref names
// exchanged by the pairs of Obj8DataRefs.txt. A copy is written once, beside the original with
// the suffix ".mpa.obj", by one worker thread at a time, and kept on disk for later runs.
//
// The worker gets a copy of everything it needs (paths, texture texts, configuration, log tag,
// dataref pairs), taken on the main thread when it starts, so it never touches the object, its
// model or the library's record. It writes to a temporary file in the same folder and renames it
// into place once every write and the close succeeded: a copy on disk is always complete.

#include "Matching.h"
#include "Utilities.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

namespace MPA {

namespace {

// The running copy's result; empty when none runs (main thread only).
std::future<bool> gFutCpy;
// Key and target path of the object being copied (main thread only).
std::string gThreadCSLkey;
std::string gThreadPath;
// Error text of the last copy: written by the worker, read on the main thread after its result
// was taken.
std::string gErrTxt;

// Longest object file line copied; a longer one fails the copy (the original is loaded).
constexpr size_t MAX_OBJ_LINE = 1024 * 1024;

// Everything a copy needs, taken from the object and the library's record on the main thread.
struct CopyJob
{
    std::string pathOrig;     // the original
    std::string path;         // the copy
    std::string shortOrig;    // the original, shortened, for the header line
    std::string texture;      // TEXTURE text of the copy ("" keeps the original's)
    std::string textureLit;   // TEXTURE_LIT text of the copy ("" keeps the original's)
    std::string logTag;
    std::string pkgFolder;    // real path of the package folder; "" when not known
    bool replTextures = false;
    bool replDataRefs = false;
    std::vector<std::pair<std::string, std::string>> dataRefs;
};

// Where the file name begins in a path.
size_t NamePos(const std::string &path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

// The path without the extension of its file name (a dot in a folder's name is no extension).
std::string CutExtension(const std::string &path)
{
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < NamePos(path))
        return path;
    return path.substr(0, dot);
}

// A texture as a TEXTURE line of a copy beside objPath names it: the simulator reads the name
// relative to the object's folder, so a full path (a package path on the model line) becomes the
// path from that folder; a plain name stays as it was written.
std::string TextureRef(const std::string &objPath, const std::string &texture)
{
    if (texture.empty() || texture[0] != '/')
        return texture;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(objPath).parent_path().lexically_normal();
    const fs::path rel = fs::path(texture).lexically_normal().lexically_relative(folder);
    return rel.empty() ? texture : rel.generic_string();
}

// 32-bit FNV-1a of a text, as 8 hex digits.
std::string HashHex(const std::string &text)
{
    uint32_t h = 2166136261u;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    char buf[9];
    std::snprintf(buf, sizeof(buf), "%08x", h);
    return buf;
}

// The part a texture adds to the copy's name: the texture's name without extension; a texture in
// another folder adds a hash of its path too, so that two textures of one name in different
// folders never share a copy, and no folder part reaches the copy's name.
std::string CopyNamePart(const std::string &texRef)
{
    if (texRef.find('/') == std::string::npos)
        return CutExtension(texRef);
    return CutExtension(texRef.substr(NamePos(texRef))) + "-" + HashHex(texRef);
}

std::string FolderOf(const std::string &path)
{
    const size_t pos = NamePos(path);
    return pos == 0 ? std::string(".") : path.substr(0, pos - 1);
}

// The folder a copy must really lie in: its package's, or, when that is not known, its own.
std::string CopyBound(const std::string &path, const std::string &pkgFolder)
{
    return pkgFolder.empty() ? RealPath(FolderOf(path)) : pkgFolder;
}

// Whether a copy on disk may be loaded as it is: a file that really lies inside its package
// (symbolic links resolved), the rule every object file is held to. A copy that leads elsewhere
// (a symbolic link out of the package) is not loaded but written anew in its place; with warn,
// that is logged.
bool UsableCopy(const std::string &path, const std::string &pkgFolder, bool warn)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;  // no copy yet
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        LiesInside(RealPath(path), CopyBound(path, pkgFolder)))
        return true;
    if (warn)
        LOG_MSG(logWARN, "Model copy '%s' is no file inside its package, it is written anew",
                StripXPSysDir(path).c_str());
    return false;
}

bool TexturesToReplace(const CSLObj &obj)
{
    return glob.objReplTextures && (!obj.texture.empty() || !obj.textureLit.empty());
}

CopyJob MakeJob(const CSLObj &obj)
{
    CopyJob job;
    job.pathOrig = obj.pathOrig;
    job.path = obj.path;
    job.shortOrig = StripXPSysDir(obj.pathOrig);
    job.replTextures = TexturesToReplace(obj);
    job.texture = TextureRef(obj.pathOrig, obj.texture);
    job.textureLit = TextureRef(obj.pathOrig, obj.textureLit);
    job.logTag = glob.logTag;
    job.pkgFolder = obj.pkgFolder;
    job.replDataRefs = glob.objReplDataRefs;
    if (job.replDataRefs)
        job.dataRefs = glob.listObj8DataRefs;
    return job;
}

// The words of a line, split at blanks and tabs, empty words dropped.
std::vector<std::string> Words(const std::string &line)
{
    std::vector<std::string> words = str_tokenize(line, " \t", true);
    if (!words.empty() && words.back().empty())
        words.pop_back();
    return words;
}

bool IsNameChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '/' || c == '.' || c == '-';
}

// The first place where name stands in the line as a whole name (not as a part of a longer one).
size_t FindWholeName(const std::string &line, const std::string &name)
{
    if (name.empty())
        return std::string::npos;
    for (size_t pos = line.find(name); pos != std::string::npos; pos = line.find(name, pos + 1)) {
        const size_t end = pos + name.size();
        if ((pos == 0 || !IsNameChar(line[pos - 1])) && (end == line.size() || !IsNameChar(line[end])))
            return pos;
    }
    return std::string::npos;
}

// A file that is removed when it goes out of scope, unless it was kept.
class TempFile
{
public:
    explicit TempFile(std::string name) : m_name(std::move(name)) {}
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    ~TempFile()
    {
        if (m_file != nullptr)
            std::fclose(m_file);
        if (!m_kept)
            ::unlink(m_name.c_str());
    }
    const std::string &Name() const { return m_name; }
    FILE *&File() { return m_file; }
    void Keep() { m_kept = true; }

private:
    std::string m_name;
    FILE *m_file = nullptr;
    bool m_kept = false;
};

// Writes the copy; true when it is complete and in place. Sets errTxt on failure.
bool WriteCopy(const CopyJob &job, std::string &errTxt)
{
    errTxt.clear();
    try {
        // The copy lies beside its original, nowhere else.
        if (job.path.compare(0, NamePos(job.path), job.pathOrig, 0, NamePos(job.pathOrig)) != 0 ||
            NamePos(job.path) != NamePos(job.pathOrig) || job.path == job.pathOrig) {
            errTxt = "The copy would not lie beside the original file";
            return false;
        }
        // ... and inside its package, its folder's symbolic links resolved.
        const std::string bound = CopyBound(job.path, job.pkgFolder);
        const std::string folder = RealPath(FolderOf(job.path));
        if (bound.empty() || (folder != bound && !LiesInside(folder, bound))) {
            errTxt = "The copy would not lie inside its package";
            return false;
        }
        std::ifstream fIn(job.pathOrig, std::ios::binary);
        if (!fIn.is_open()) {
            errTxt = "Couldn't open input/original file";
            return false;
        }
        std::string tmpName = job.path + ".XXXXXX";
        const int fd = ::mkstemp(tmpName.data());
        if (fd < 0) {
            errTxt = "Couldn't open output file for (over)writing";
            return false;
        }
        TempFile tmp(tmpName);
        ::fchmod(fd, 0644);
        tmp.File() = ::fdopen(fd, "w");
        if (tmp.File() == nullptr) {
            ::close(fd);
            errTxt = "Couldn't open output file for (over)writing";
            return false;
        }
        FILE *out = tmp.File();

        bool texMet = false;
        bool litMet = false;
        std::string line;
        bool tooLong = false;
        int ln = 0;
        while (fIn.good()) {
            if (std::ferror(out) != 0)
                break;
            if (!safeGetline(fIn, line, &tooLong, MAX_OBJ_LINE))
                break;
            if (tooLong) {
                errTxt = "Line " + std::to_string(ln + 1) + " of the input file is too long";
                return false;
            }
            while (!line.empty() && line.back() == '\r')
                line.pop_back();
            ++ln;
            if (ln == 4) {
                const std::string head = "# Created by " + job.logTag + "/MPA based on " + job.shortOrig + "\n";
                std::fputs(head.c_str(), out);
            }
            bool replaced = false;
            if (job.replTextures && !(texMet && litMet) && line.compare(0, 7, "TEXTURE") == 0) {
                const std::vector<std::string> words = Words(line);
                if (words.size() == 2 && words[0] == "TEXTURE") {
                    texMet = true;
                    if (!job.texture.empty()) {
                        line = "TEXTURE " + job.texture;
                        replaced = true;
                    }
                } else if (words.size() == 2 && words[0] == "TEXTURE_LIT") {
                    litMet = true;
                    if (!job.textureLit.empty()) {
                        line = "TEXTURE_LIT " + job.textureLit;
                        replaced = true;
                    }
                }
            }
            if (job.replDataRefs && !replaced && line.find('/') != std::string::npos) {
                for (const auto &[from, to] : job.dataRefs) {
                    const size_t pos = FindWholeName(line, from);
                    if (pos != std::string::npos) {
                        line.replace(pos, from.size(), to);
                        break;
                    }
                }
            }
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), out);
        }
        const bool reachedEnd = fIn.eof() && !fIn.bad();
        fIn.close();
        const bool writeFailed = std::ferror(out) != 0;
        tmp.File() = nullptr;
        const bool closeFailed = std::fclose(out) != 0;
        if (!reachedEnd || writeFailed) {
            errTxt = "Didn't reach EOF of input file, unknown error";
            return false;
        }
        if (closeFailed) {
            errTxt = "Couldn't write the output file completely";
            return false;
        }
        if (std::rename(tmp.Name().c_str(), job.path.c_str()) != 0) {
            errTxt = "Couldn't put the output file in place";
            return false;
        }
        tmp.Keep();
        return true;
    } catch (const std::exception &e) {
        errTxt = e.what() != nullptr && *e.what() != '\0' ? e.what() : "Unknown exception";
    } catch (...) {
        errTxt = "Unknown exception";
    }
    return false;
}

}  // namespace

void CSLObj::DetermineWhichObjToLoad()
{
    const bool replTextures = TexturesToReplace(*this);
    if (!replTextures && !glob.objReplDataRefs) {
        pathOrig.clear();
        return;
    }
    pathOrig = path;
    std::string copy = CutExtension(path);
    if (replTextures)
        copy += "." + CopyNamePart(TextureRef(path, texture.empty() ? textureLit : texture));
    copy += ".mpa.obj";
    path = copy;
    if (UsableCopy(path, pkgFolder, true))
        pathOrig.clear();
}

bool CSLObj::TriggerCopyAndReplace()
{
    // A copy noticed as finished here still counts as running for the rest of this call.
    const bool copyRunning = gFutCpy.valid();
    if (copyRunning && gFutCpy.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        bool ok = false;
        try {
            ok = gFutCpy.get();
        } catch (const std::exception &e) {
            gErrTxt = e.what();
        }
        gFutCpy = std::future<bool>();
        SetOtherObjCopyResult(ok);
        gThreadCSLkey.clear();
        gThreadPath.clear();
    }

    switch (state) {
    case OLS_INVALID:
        return false;
    case OLS_NOT_LOADED:
        if (pathOrig.empty())
            return true;
        if (UsableCopy(path, pkgFolder, false)) {
            pathOrig.clear();
            return true;
        }
        if (!copyRunning) {
            gThreadCSLkey = cslKey;
            gThreadPath = path;
            LOG_MSG(logDEBUG, "Creating model copy '%s' from '%s'|%s|%s", StripXPSysDir(path).c_str(),
                    StripXPSysDir(pathOrig).c_str(), texture.c_str(), textureLit.c_str());
            try {
                gFutCpy = std::async(std::launch::async, [job = MakeJob(*this)]() { return WriteCopy(job, gErrTxt); });
                state = OLS_COPYING;
            } catch (const std::exception &e) {
                // No worker could be started: the original is loaded.
                gErrTxt = e.what();
                gThreadCSLkey.clear();
                gThreadPath.clear();
                SetCopyResult(false);
            }
        }
        return false;
    case OLS_COPYING:
        if (pathOrig.empty())
            return true;
        if (copyRunning)
            return false;
        LOG_MSG(logERR, "%s: Status OLS_COPYING but thread's not running??? Reverting to pathOrig", path.c_str());
        path = pathOrig;
        pathOrig.clear();
        state = OLS_NOT_LOADED;
        return true;
    default:
        return true;
    }
}

bool CSLObj::CopyAndReplace() const
{
    return WriteCopy(MakeJob(*this), gErrTxt);
}

void CSLObj::SetCopyResult(bool bSuccess)
{
    if (bSuccess) {
        LOG_MSG(logINFO, "Created model copy '%s' successfully", StripXPSysDir(path).c_str());
        pathOrig.clear();
    } else {
        LOG_MSG(logERR, "Copying to '%s' failed, falling back to '%s'", StripXPSysDir(path).c_str(),
                StripXPSysDir(pathOrig).c_str());
        LOG_MSG(logERR, "%s", gErrTxt.c_str());
        path = pathOrig;
        pathOrig.clear();
        state = OLS_NOT_LOADED;
    }
}

void CSLObj::SetOtherObjCopyResult(bool bSuccess)
{
    CSLModel *pMdl = CSLModelByKey(gThreadCSLkey);
    if (pMdl == nullptr) {
        LOG_MSG(logERR, "Copying %s: CSLModel '%s' not found!", StripXPSysDir(gThreadPath).c_str(),
                gThreadCSLkey.c_str());
        return;
    }
    // A model may name one file more than once: the result goes to the object whose copy ran.
    auto iter = std::find_if(pMdl->objects.begin(), pMdl->objects.end(), [](const CSLObj &o) {
        return o.path == gThreadPath && o.GetObjState() == OLS_COPYING;
    });
    if (iter == pMdl->objects.end())
        iter = std::find_if(pMdl->objects.begin(), pMdl->objects.end(),
                            [](const CSLObj &o) { return o.path == gThreadPath; });
    if (iter == pMdl->objects.end()) {
        LOG_MSG(logERR, "Copying %s: CSLObj not found in CSLModel '%s'!", StripXPSysDir(gThreadPath).c_str(),
                gThreadCSLkey.c_str());
        return;
    }
    iter->SetCopyResult(bSuccess);
}

void CSLObjCopyCleanup()
{
    if (gFutCpy.valid()) {
        gFutCpy.wait();
        gFutCpy = std::future<bool>();
    }
    gThreadCSLkey.clear();
    gThreadPath.clear();
    gErrTxt.clear();
}

}  // namespace MPA
