#pragma once

// The library's log lines in the simulator's log, its exception class MPAError, and the small
// helpers every part of the library uses.
//
// Log lines: "<network time> <tag>/MPA <LEVEL> <file>:<line>/<function>: <message>", or
// "<network time> <tag>/MPA: <message>" at level MSG. Callers test the level before formatting:
// use LOG_MSG. The logging functions and GetMiscNetwTime may be called on any thread.

#include "GlobVars.h"

#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <istream>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define MPA_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define MPA_PRINTF(fmt, args)
#endif

namespace MPA {

// The level texts written into log lines, five characters each, indexed by logLevelTy.
extern const char *const LOG_LEVEL[6];

// Size of the buffer a log line is formatted into; longer lines are cut.
constexpr size_t LOG_LINE_BUF = 2048;

// Formats one log line into a buffer of LOG_LINE_BUF bytes (one per thread) and returns it.
const char *LogGetString(const char *szPath, int ln, const char *szFunc, logLevelTy lvl, const char *szMsg,
                         va_list args);
// Formats one log line and writes it to the simulator's log.
void LogMsg(const char *szPath, int ln, const char *szFunc, logLevelTy lvl, const char *szMsg, ...)
    MPA_PRINTF(5, 6);

// The library's exception: its message is the complete log line at level FATAL, which is also
// written to the log at once (when FATAL is logged at all).
class MPAError : public std::logic_error
{
public:
    MPAError(const char *szFile, int ln, const char *szFunc, const char *szMsg, ...) MPA_PRINTF(5, 6);
    const char *what() const noexcept override { return msg.c_str(); }

    std::string fileName;
    int ln = 0;
    std::string funcName;
    std::string msg;
};

// Logs an exception caught in a callback: FATAL "EXCEPTION CAUGHT: <what>", "<unknown>" for an
// exception without a text (null: not a standard exception).
void LogException(const char *what);

// Runs f; an exception it throws is logged (LogException) and goes no further. True when f
// returned normally. For every function the simulator or the host plugin calls.
template <class F>
bool LogExceptions(F &&f) noexcept
{
    try {
        f();
        return true;
    } catch (const std::exception &e) {
        try {
            LogException(e.what());
        } catch (...) {
        }
    } catch (...) {
        try {
            LogException(nullptr);
        } catch (...) {
        }
    }
    return false;
}

}  // namespace MPA

// Writes a log line of the given level when that level is logged.
#define LOG_MSG(lvl, ...)                                                      \
    do {                                                                       \
        if ((lvl) >= MPA::glob.logLvl.load())                                 \
            MPA::LogMsg(__FILE__, __LINE__, __func__, (lvl), __VA_ARGS__);     \
    } while (0)

#define THROW_ERROR(...) throw MPA::MPAError(__FILE__, __LINE__, __func__, __VA_ARGS__)

// Throws MPAError "ASSERT FAILED: <condition>" when the condition does not hold.
#define LOG_ASSERT(cond)                            \
    do {                                            \
        if (!(cond))                                \
            THROW_ERROR("ASSERT FAILED: %s", #cond); \
    } while (0)

namespace MPA {

// ---- helpers

// Longest line the library's line reader keeps; a longer line is reported as too long.
constexpr size_t MAX_LINE_LEN = 4096;

// The network time in seconds. Off the simulator's main thread (once it is known) this is the
// value last read on the main thread, so that no other thread calls into the simulator.
float GetMiscNetwTime();
// t, or the current network time when t is NaN, as "h:mm:ss.sss".
std::string GetMiscNetwTimeStr(float t = NAN);
// True, with stamp := now, when stamp is unset (below 0.00001) or interval has passed since it.
bool CheckEverySoOften(float &stamp, float interval, float now);
// The preferences callback used when the host gives none: returns the default.
int PrefsFuncIntDefault(const char *section, const char *key, int iDefault);
// Splits at every separator character. With skipEmpty, empty pieces are dropped, except the last
// piece (after the last separator), which is always there; an empty text gives one empty token.
std::vector<std::string> str_tokenize(const std::string &s, const std::string &tokens, bool skipEmpty = true);
// Reads up to "\n" and drops one trailing "\r". At most maxLen characters are kept; when the line
// was longer, *pTooLong is set (the rest of the line is read and dropped).
std::istream &safeGetline(std::istream &is, std::string &t, bool *pTooLong = nullptr,
                          size_t maxLen = MAX_LINE_LEN);
// Removes the given characters from the end, then from the start; returns the text.
std::string &trim(std::string &s, const char *chars = " \t\f\v\r\n");

bool ExistsFile(const std::string &path);
// The file's real location, symbolic links resolved; "" when it cannot be resolved.
std::string RealPath(const std::string &path);
// Whether the real path lies inside the folder (a real path too), the folder itself not counted.
bool LiesInside(const std::string &realPath, const std::string &realFolder);
bool IsDir(const std::string &path);
// Names in the folder (simulator's order), without those beginning with ".".
std::list<std::string> GetDirContents(const std::string &path);
const std::string &GetXPSystemPath();
std::string StripXPSysDir(const std::string &path);
std::string RemoveExtension(const std::string &path);
// The path in POSIX form: unchanged with native paths on, else converted from a colon path.
std::string TOPOSIX(const std::string &path);
uint16_t PJWHash16(const char *s);
// Direction (x east, y up, z south) of a heading and pitch in degrees.
std::array<float, 3> HeadPitch2Vec(float head, float pitch);
// Direction followed by the up vector of a heading, pitch and roll in degrees.
std::array<float, 6> HeadPitchRoll2Normal(float head, float pitch, float roll);
const char *GetGraphicsDriverTxt();
bool IsPaused();

}  // namespace MPA
