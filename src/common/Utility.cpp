/*
 * Small independent helpers for strings, rounding and powers, distances on the globe, byte order,
 * program paths and a millisecond clock. Two groups keep state: the byte order, probed once, and
 * the clock, which has a replaceable source and a start time. InitTimer sets that start, so it has
 * to run before GetTimerMilliseconds can give elapsed time. The path helpers return an empty
 * string when the system gives them nothing to build on.
 */
#include "Utility.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// StringUtility

std::vector<std::string> StringUtility::Explode(std::string text, const std::string &delimiters)
{
    // Each character of the delimiters splits on its own. Empty parts are kept except at the end:
    // with a comma, ",a,,b," gives "", "a", "", "b". Empty text gives no parts, and without
    // delimiters the whole text is one part.
    std::vector<std::string> parts;
    size_t start = 0;
    if (!delimiters.empty())
    {
        for (size_t pos = text.find_first_of(delimiters, start); pos != std::string::npos;
             pos = text.find_first_of(delimiters, start))
        {
            parts.emplace_back(text, start, pos - start);
            start = pos + 1;
        }
    }
    if (start < text.size())
        parts.emplace_back(text, start);
    return parts;
}

std::vector<std::string> StringUtility::ExplodeNoTrim(std::string text, const std::string &delimiters)
{
    return Explode(std::move(text), delimiters);
}

// A fixed set of characters: unlike isspace it does not depend on the locale and accepts negative
// char values.
static bool IsCSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void StringUtility::TrimLeft(std::string &text)
{
    size_t i = 0;
    while (i < text.size() && IsCSpace(text[i]))
        ++i;
    text.erase(0, i);
}

void StringUtility::TrimRight(std::string &text)
{
    size_t n = text.size();
    while (n > 0 && IsCSpace(text[n - 1]))
        --n;
    text.resize(n);
}

bool StringUtility::EndsWith(const std::string &text, const std::string &suffix)
{
    // The sizes are compared first, as the subtraction would wrap around for a suffix longer than
    // the text. An empty suffix matches any text.
    return suffix.size() <= text.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The result is cut at 511 characters. vsnprintf returns the length it wanted, so for 600 the
// smaller value, 511, is what gets copied; a negative return, an encoding error, gives an empty
// string.
std::string StringUtility::Format(const char *format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (n < 0)
        return {};
    return std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

void StringUtility::ReplaceAll(std::string &text, const std::string &search, const std::string &replacement)
{
    if (search.empty())
        return;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::string::npos)
    {
        text.replace(pos, search.size(), replacement);
        // Continues behind the inserted text, so a replacement that contains the search text does
        // not loop forever: "a" to "aa" turns "aba" into "aabaa".
        pos += replacement.size();
    }
}

void StringUtility::StringToUpper(std::string &text)
{
    // Only ASCII letters change, so the bytes of UTF-8 characters stay intact.
    for (char &c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
}

uint64_t StringUtility::Hash(const std::string &text)
{
    // std::hash may differ between library implementations and even between runs, so the value is
    // not fit for storing or sending.
    return static_cast<uint64_t>(std::hash<std::string>{}(text));
}

// ---------------------------------------------------------------------------------------------
// MathUtility

double MathUtility::RoundDoubleDecimals(double value, int decimals)
{
    // Zero or negative decimals return the value as it is, not rounded to a whole number.
    if (decimals < 1)
        return value;
    double scale = std::pow(10.0, decimals);
    double scaled = value * scale;
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
        return value; // beyond a 64-bit integer: nothing left to round
    // The largest double below one half. With a full 0.5, a scaled 0.49999999999999994 would add
    // up to 1.0 and round to 1 instead of 0. Exact halves still go away from zero: -1.25 with one
    // decimal becomes -12.5, then -13 after the cast, and returns -1.3.
    const double almostHalf = 0.49999999999999994;
    scaled += scaled < 0 ? -almostHalf : almostHalf;
    return static_cast<double>(static_cast<int64_t>(scaled)) / scale;
}

double MathUtility::Power(double base, double exponent)
{
    // Magnitudes below this count as zero. The exponent is tested before the base, so zero to the
    // power of zero gives 1, and both tests come before the logarithm, which has no finite value
    // at zero.
    const double tiny = 1e-15;
    if (std::fabs(base) < tiny)
        base = 0.0;
    if (std::fabs(exponent) < tiny)
        exponent = 0.0;
    if (exponent == 0.0)
        return 1.0;
    if (base == 0.0)
        return 0.0;
    auto positivePower = [](double b, double e) {
        return e < 0 ? 1.0 / std::exp(-e * std::log(b)) : std::exp(e * std::log(b));
    };
    if (base > 0)
        return positivePower(base, exponent);
    // The logarithm needs a positive number, so the sign is worked out apart: for -2 and exponent
    // 3, half is 1.5, not whole, and the result is about -8; for exponent 2, half is 1 and it is
    // about 4.
    double magnitude = positivePower(-base, exponent);
    double half = exponent / 2.0;
    return (half == std::trunc(half)) ? magnitude : -magnitude;
}

double MathUtility::Clip(double value, double low, double high)
{
    // NaN fails both comparisons and comes back unchanged.
    if (value < low)
        return low;
    if (value > high)
        return high;
    return value;
}

// ---------------------------------------------------------------------------------------------
// GeoUtility

double GeoUtility::GetDistanceNm(double lat1, double lon1, double lat2, double lon2)
{
    // Haversine formula on a sphere, with arguments in degrees and one minute of arc taken as one
    // nautical mile. From (0, 0) to (0, 90), a is 0.5, the angle 90 degrees and the result 5400.
    // Crossing the 180 degree meridian needs no special case because the sine is squared.
    const double pi = 3.141592653589793;
    const double toRad = pi / 180.0;
    double la1 = lat1 * toRad, lo1 = lon1 * toRad, la2 = lat2 * toRad, lo2 = lon2 * toRad;
    double sLat = std::sin((la1 - la2) / 2.0);
    double sLon = std::sin((lo2 - lo1) / 2.0);
    double a = sLat * sLat + std::cos(la1) * std::cos(la2) * sLon * sLon;
    a = std::min(1.0, std::max(0.0, a)); // rounding can push it just past 1 for antipodes
    double angle = 2.0 * std::asin(std::sqrt(a));
    return angle / toRad * 60.0;
}

// ---------------------------------------------------------------------------------------------
// EndianUtility

bool EndianUtility::m_isBigEndian = false;
bool EndianUtility::m_computed = false;

bool EndianUtility::IsPlatformBigEndian()
{
    static std::once_flag once;
    // Threads that arrive during the first call wait here until the probe is done. The byte at the
    // lowest address is 0x01 on a big-endian machine and 0x02 on a little-endian one.
    std::call_once(once, [] {
        const uint16_t probe = 0x0102;
        m_isBigEndian = reinterpret_cast<const unsigned char *>(&probe)[0] == 0x01;
        m_computed = true;
    });
    return m_isBigEndian;
}

// ---------------------------------------------------------------------------------------------
// ProcessUtility

std::string ProcessUtility::GetCurrentExecutableFilePath()
{
    char buffer[1024];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink adds no terminating null and cuts long paths without an error, so a completely
    // filled buffer counts as a failure; paths of up to 1023 bytes pass.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof(buffer))
        return {};
    return std::string(buffer, static_cast<size_t>(n));
}

std::string ProcessUtility::GetCurrentExecutableDirectory()
{
    std::string path = GetCurrentExecutableFilePath();
    if (path.empty())
        return {};
    return std::filesystem::path(path).parent_path().string();
}

std::string ProcessUtility::GetCurrentExecutableFilename()
{
    std::string path = GetCurrentExecutableFilePath();
    if (path.empty())
        return {};
    return std::filesystem::path(path).filename().string();
}

std::string ProcessUtility::GetUserFilesPath()
{
    std::string folder;
    // An empty variable counts as unset. With only HOME=/home/u the result is
    // /home/u/.local/share/XELT, without a trailing slash.
    if (const char *xdg = getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] != '\0')
        folder = xdg;
    else if (const char *home = getenv("HOME"); home != nullptr && home[0] != '\0')
        folder = std::string(home) + "/.local/share";
    if (folder.empty())
    {
        fputs("Application Support directory not available\n", stderr);
        return {};
    }
    if (folder.back() != '/')
        folder += '/';
    folder += "XELT";
    std::error_code ec;
    // With the error code, filesystem errors do not throw; the path is returned even when the
    // folder could not be created.
    std::filesystem::create_directories(folder, ec);
    return folder;
}

// ---------------------------------------------------------------------------------------------
// SystemUtility

std::atomic<int64_t> SystemUtility::m_timerInitTime{0};

namespace
{
std::mutex g_clockMutex;
SystemUtility::WallClock g_testClock;
// Lets WallClockMilliseconds skip the mutex while no test clock is set.
std::atomic<bool> g_hasTestClock{false};
} // namespace

int64_t SystemUtility::WallClockMilliseconds()
{
    if (g_hasTestClock.load(std::memory_order_acquire))
    {
        // The clock may have been removed since the flag was read, so it is tested again under the
        // mutex; if empty, the system time is used. It also runs under this mutex, so a test clock
        // must not call WallClockMilliseconds or SetWallClockForTesting.
        std::lock_guard<std::mutex> lock(g_clockMutex);
        if (g_testClock)
            return g_testClock();
    }
    struct timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SystemUtility::SetWallClockForTesting(WallClock clock)
{
    std::lock_guard<std::mutex> lock(g_clockMutex);
    g_testClock = std::move(clock);
    g_hasTestClock = static_cast<bool>(g_testClock);
}

void SystemUtility::InitTimer()
{
    m_timerInitTime = WallClockMilliseconds();
}

int64_t SystemUtility::GetTimerMilliseconds()
{
    // Both times come from the wall clock, so setting the system time shifts the result, even
    // backwards. Before InitTimer the start is 0, which gives the full wall clock time.
    return WallClockMilliseconds() - m_timerInitTime.load();
}

void SystemUtility::NameThisThread(const char *name)
{
    // Linux limits thread names to 16 bytes with the terminating null and refuses longer ones, so
    // snprintf cuts the name to 15 characters.
    char shortName[16] = {};
    std::snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}
