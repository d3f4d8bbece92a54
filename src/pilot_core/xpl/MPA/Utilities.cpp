// Log lines, MPAError and the helpers.

#include "Utilities.h"

#include "XPLMGraphics.h"
#include "XPLMPlugin.h"
#include "XPLMUtilities.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace MPA {

// LogGetString uses the numeric level as the index, so the order here must follow logLevelTy from
// logDEBUG to logMSG. The shorter names are padded to five characters, which keeps the text after
// them aligned in the log.
const char *const LOG_LEVEL[6] = {"DEBUG", "INFO ", "WARN ", "ERROR", "FATAL", "MSG  "};

namespace {

constexpr double PI = 3.14159265358979323846;

float Rad(float deg)
{
    return static_cast<float>(deg * PI / 180.0);
}

// The network time last read on the main thread, for the other threads.
std::atomic<float> gLastNetwTime{0.0f};

// Old-style colon paths (volume:folder:file) as the simulator hands them out without native
// paths. On macOS the system converts them; here there are no volumes, so the volume name stands
// for the root folder, as the boot volume does there. A "/" inside a name is a ":" in POSIX form.
std::string ColonPathToPosix(const std::string &path)
{
    const size_t firstColon = path.find(':');
    if (path.empty() || firstColon == std::string::npos || firstColon == 0)
        return path;  // not a colon path: unchanged
    std::string posix = "/";
    // Starts after the first colon, so the volume name drops out and the leading "/" takes its
    // place: "Disk:X-Plane:a/b" becomes "/X-Plane/a:b".
    for (size_t i = firstColon + 1; i < path.size(); ++i) {
        const char c = path[i];
        posix += c == ':' ? '/' : (c == '/' ? ':' : c);
    }
    return posix;
}

}  // namespace

// ---- log lines

const char *LogGetString(const char *szPath, int ln, const char *szFunc, logLevelTy lvl, const char *szMsg,
                         va_list args)
{
    // One buffer per thread, reused by each call: the returned pointer holds its text only until
    // the same thread formats its next line. LogMsg hands it on at once and MPAError copies it
    // into msg.
    thread_local char buf[LOG_LINE_BUF];
    const std::string time = GetMiscNetwTimeStr(NAN);
    const std::string &tag = glob.logTag;
    int len = 0;
    if (lvl == logMSG) {
        len = std::snprintf(buf, sizeof(buf), "%s %s/MPA: ", time.c_str(), tag.c_str());
    } else {
        const char *file = szPath != nullptr ? szPath : "";
        if (const char *slash = std::strrchr(file, '/'))
            file = slash + 1;
        // A level outside the table is shown as MSG rather than reading past LOG_LEVEL, but it
        // still gets the long prefix with file, line and function.
        const int lvlIdx = lvl >= logDEBUG && lvl <= logMSG ? static_cast<int>(lvl) : static_cast<int>(logMSG);
        len = std::snprintf(buf, sizeof(buf), "%s %s/MPA %s %s:%d/%s: ", time.c_str(), tag.c_str(),
                            LOG_LEVEL[lvlIdx], file, ln, szFunc != nullptr ? szFunc : "");
    }
    if (len < 0)
        len = 0;
    // snprintf returns the length it needed, not what fitted, so with a very long prefix len can
    // exceed the buffer. The message is then left out; without this test the remaining size would
    // wrap round to a huge number.
    if (static_cast<size_t>(len) < sizeof(buf) - 1 && szMsg != nullptr)
        std::vsnprintf(buf + len, sizeof(buf) - static_cast<size_t>(len), szMsg, args);
    // A line feed closes the line; a cut line loses its last character for it.
    size_t used = std::strlen(buf);
    if (used == 0 || buf[used - 1] != '\n') {
        // A full buffer has its terminator in the last byte. Stepping back to sizeof(buf) - 2
        // leaves exactly two bytes, for the line feed and the new terminator.
        if (used >= sizeof(buf) - 1)
            used = sizeof(buf) - 2;
        buf[used] = '\n';
        buf[used + 1] = '\0';
    }
    return buf;
}

void LogMsg(const char *szPath, int ln, const char *szFunc, logLevelTy lvl, const char *szMsg, ...)
{
    va_list args;
    va_start(args, szMsg);
    const char *line = LogGetString(szPath, ln, szFunc, lvl, szMsg, args);
    va_end(args);
    XPLMDebugString(line);
}

MPAError::MPAError(const char *szFile, int ln_, const char *szFunc, const char *szMsg, ...)
    : std::logic_error("MPAError"),
      fileName(szFile != nullptr ? szFile : ""),
      ln(ln_),
      funcName(szFunc != nullptr ? szFunc : "")
{
    va_list args;
    va_start(args, szMsg);
    msg = LogGetString(szFile, ln_, szFunc, logFATAL, szMsg, args);
    va_end(args);
    // The line is written on construction, whether or not the object is then thrown. Only a log
    // level above logFATAL keeps it out of the log; msg is filled either way.
    if (glob.logLvl.load() <= logFATAL)
        XPLMDebugString(msg.c_str());
}

// ---- helpers

void LogException(const char *what)
{
    LOG_MSG(logFATAL, "EXCEPTION CAUGHT: %s", what != nullptr && *what != '\0' ? what : "<unknown>");
}

float GetMiscNetwTime()
{
    // The simulator's data functions belong to its main thread, so other threads get the value
    // stored by the last read there, 0 before the first. While xpThread is still the default id,
    // no thread is told apart and the caller reads the dataref itself.
    if (glob.xpThread != std::thread::id() && !glob.IsXPThread())
        return gLastNetwTime.load(std::memory_order_relaxed);
    static XPLMDataRef drNetwTime = XPLMFindDataRef("sim/network/misc/network_time_sec");
    const float t = drNetwTime != nullptr ? XPLMGetDataf(drNetwTime) : 0.0f;
    gLastNetwTime.store(t, std::memory_order_relaxed);
    return t;
}

std::string GetMiscNetwTimeStr(float t)
{
    if (std::isnan(t))
        t = GetMiscNetwTime();
    // Written as a negated comparison so that a NaN from the dataref is caught too; the casts to
    // unsigned below need a finite value in range.
    if (!(t >= 0.0f) || t > 4.0e9f)  // negative or absurd times print as zero
        t = 0.0f;
    // Each step takes its whole units and leaves the rest: 3725.5 gives 1 hour and 125.5 s, then 2
    // minutes and 5.5 s, printed as "1:02:05.500".
    const unsigned hours = static_cast<unsigned>(t / 3600.0f);
    t -= static_cast<float>(hours) * 3600.0f;
    const unsigned minutes = static_cast<unsigned>(t / 60.0f);
    t -= static_cast<float>(minutes) * 60.0f;
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%u:%02u:%06.3f", hours, minutes, static_cast<double>(t));
    return buf;
}

bool CheckEverySoOften(float &stamp, float interval, float now)
{
    // A stamp of about zero means it has not fired yet, so the first call returns true. The next
    // interval counts from now, not from the missed due time: with stamp 100 and interval 10, a
    // call at 112 fires and the next is due at 122.
    if (stamp < 0.00001f || now >= stamp + interval) {
        stamp = now;
        return true;
    }
    return false;
}

int PrefsFuncIntDefault(const char *, const char *, int iDefault)
{
    return iDefault;
}

std::vector<std::string> str_tokenize(const std::string &s, const std::string &tokens, bool skipEmpty)
{
    std::vector<std::string> v;
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if (tokens.find(s[i]) == std::string::npos)
            continue;
        // An empty piece has i equal to start. "a,,b" split at "," gives "a", "b" with skipEmpty
        // and "a", "", "b" without.
        if (!skipEmpty || i > start)
            v.emplace_back(s, start, i - start);
        start = i + 1;
    }
    v.emplace_back(s, start, std::string::npos);  // the last piece, also when empty
    return v;
}

std::istream &safeGetline(std::istream &is, std::string &t, bool *pTooLong, size_t maxLen)
{
    t.clear();
    bool tooLong = false;
    if (pTooLong != nullptr)
        *pTooLong = false;
    // The true argument keeps the sentry from skipping leading white space, which would swallow
    // indentation and empty lines.
    std::istream::sentry se(is, true);
    if (!se)
        return is;
    std::streambuf *sb = is.rdbuf();
    for (;;) {
        const int c = sb->sbumpc();
        if (c == '\n')
            break;
        if (c == std::streambuf::traits_type::eof()) {
            // Reading the buffer directly leaves the stream's state to this code. A last line
            // without a line feed sets only eofbit, so a loop testing the stream still handles it;
            // failbit comes only when nothing was read.
            if (t.empty() && !tooLong)
                is.setstate(std::ios::eofbit | std::ios::failbit);
            else
                is.setstate(std::ios::eofbit);
            break;
        }
        // Characters beyond maxLen are read and dropped, so the next call starts at the next line
        // and not in the middle of this one.
        if (t.size() < maxLen)
            t += static_cast<char>(c);
        else
            tooLong = true;
    }
    // Removes the CR of a CR LF ending. In a cut line the last kept character is not the line's
    // end, so a CR there stays.
    if (!t.empty() && t.back() == '\r' && !tooLong)
        t.pop_back();
    if (pTooLong != nullptr)
        *pTooLong = tooLong;
    return is;
}

std::string &trim(std::string &s, const char *chars)
{
    // If every character is to be trimmed, find_last_not_of gives npos, and npos + 1 wraps to 0:
    // the whole string is erased.
    s.erase(s.find_last_not_of(chars) + 1);
    s.erase(0, s.find_first_not_of(chars));
    return s;
}

bool ExistsFile(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Resolves symbolic links and ".." parts, which needs an existing path. Failure gives an empty
// string, which LiesInside answers with false.
std::string RealPath(const std::string &path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

bool LiesInside(const std::string &realPath, const std::string &realFolder)
{
    if (realPath.empty() || realFolder.empty())
        return false;
    // The closing slash makes the comparison end at a folder boundary: "/a/bc" does not lie inside
    // "/a/b". The text alone is compared, so both paths must be resolved beforehand.
    const std::string folder = realFolder.back() == '/' ? realFolder : realFolder + '/';
    return realPath.size() > folder.size() && realPath.compare(0, folder.size(), folder) == 0;
}

bool IsDir(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::list<std::string> GetDirContents(const std::string &path)
{
    constexpr int NAME_BUF = 4048;
    constexpr int MAX_NAMES = 256;
    std::list<std::string> names;
    char buf[NAME_BUF];
    char *indices[MAX_NAMES];
    int first = 0;
    for (;;) {
        int total = 0, returned = 0;
        const int done = XPLMGetDirectoryContents(path.c_str(), first, buf, NAME_BUF, indices, MAX_NAMES,
                                                  &total, &returned);
        if (returned < 0 || returned > MAX_NAMES)
            returned = 0;
        for (int i = 0; i < returned && indices[i] != nullptr; ++i)
            if (indices[i][0] != '.')
                names.emplace_back(indices[i]);
        // Advances by all entries returned, including the dot names skipped above, because first
        // is a position in the folder and not in names.
        first += returned;
        // Done, or nothing more fits the buffer: either way no further call can make progress.
        if (done != 0 || returned == 0)
            break;
    }
    return names;
}

const std::string &GetXPSystemPath()
{
    return glob.XPSystemPath();
}

std::string StripXPSysDir(const std::string &path)
{
    const std::string &sys = GetXPSystemPath();
    if (!sys.empty() && path.compare(0, sys.size(), sys) == 0)
        return path.substr(sys.size());
    return path;
}

std::string RemoveExtension(const std::string &path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, dot);
}

std::string TOPOSIX(const std::string &path)
{
    if (XPLMIsFeatureEnabled("XPLM_USE_NATIVE_PATHS") != 0)
        return path;
    return ColonPathToPosix(path);
}

uint16_t PJWHash16(const char *s)
{
    uint32_t h = 0;
    if (s == nullptr)
        return 0;
    for (; *s != '\0'; ++s) {
        // The cast keeps bytes above 127 from being added as negative numbers where char is
        // signed. For "AB", h goes from 65 to 65 * 4 + 66 = 326.
        h = ((h << 2) + static_cast<unsigned char>(*s)) & 0xFFFF;
        // Folds the top two bits back into the lowest ones, so the result stays within 0 to
        // 0x3FFF: 0x4005 becomes 0x0004.
        if ((h & 0xC000) != 0)
            h = (h ^ (h >> 14)) & 0x3FFF;
    }
    return static_cast<uint16_t>(h);
}

// A unit vector in the simulator's local axes, x east, y up and z south. The 90 degrees turn a
// compass heading into an angle from the x axis: level, heading 0 gives (0, 0, -1) and heading 90
// gives (1, 0, 0), apart from rounding.
std::array<float, 3> HeadPitch2Vec(float head, float pitch)
{
    const float a = Rad(head - 90.0f);
    const float p = Rad(pitch);
    return {std::cos(a) * std::cos(p), std::sin(p), std::sin(a) * std::cos(p)};
}

// Two unit vectors at right angles: the first three values are the forward direction as in
// HeadPitch2Vec, the last three the normal, which is (0, 1, 0) at zero pitch and roll.
std::array<float, 6> HeadPitchRoll2Normal(float head, float pitch, float roll)
{
    const float a = Rad(head - 90.0f);
    const float p = Rad(pitch);
    const float r = Rad(roll);
    return {std::cos(a) * std::cos(p),
            std::sin(p),
            std::sin(a) * std::cos(p),
            std::sin(a) * std::sin(r) - std::cos(a) * std::sin(p) * std::cos(r),
            std::cos(p) * std::cos(r),
            -std::sin(a) * std::sin(p) * std::cos(r) - std::cos(a) * std::sin(r)};
}

const char *GetGraphicsDriverTxt()
{
    return glob.usingModernDriver ? "Metal" : "OpenGL";
}

bool IsPaused()
{
    // Looked up once and kept; if the dataref is not found, the simulator counts as running.
    static XPLMDataRef drPaused = XPLMFindDataRef("sim/time/paused");
    return drPaused != nullptr && XPLMGetDatai(drPaused) != 0;
}

}  // namespace MPA
