#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Log.h"

class StringUtility
{
public:
    // Splits at every character that occurs in the delimiter set. Empty parts between delimiters
    // are kept; a trailing empty part is not.
    static std::vector<std::string> Explode(std::string text, const std::string &delimiters);
    static std::vector<std::string> ExplodeNoTrim(std::string text, const std::string &delimiters);
    static void TrimLeft(std::string &text);
    static void TrimRight(std::string &text);
    static bool EndsWith(const std::string &text, const std::string &suffix);
    // printf into a 512-byte buffer: at most 511 characters.
    static std::string Format(const char *format, ...) XELT_PRINTF(1, 2);
    static void ReplaceAll(std::string &text, const std::string &search, const std::string &replacement);
    static void StringToUpper(std::string &text);
    static uint64_t Hash(const std::string &text);
};

class MathUtility
{
public:
    static double RoundDoubleDecimals(double value, int decimals);
    static double Power(double base, double exponent);
    static double Clip(double value, double low, double high);
};

class GeoUtility
{
public:
    static double GetDistanceNm(double lat1, double lon1, double lat2, double lon2);
};

class EndianUtility
{
public:
    static bool IsPlatformBigEndian();

private:
    static bool m_isBigEndian;
    static bool m_computed;
};

class ProcessUtility
{
public:
    static std::string GetCurrentExecutableDirectory();
    static std::string GetCurrentExecutableFilePath();
    static std::string GetCurrentExecutableFilename();
    // $XDG_DATA_HOME (or ~/.local/share) joined with "XELT", created when missing.
    static std::string GetUserFilesPath();
};

class SystemUtility
{
public:
    using WallClock = std::function<int64_t()>; // wall-clock milliseconds since the epoch

    static void InitTimer();
    static int64_t GetTimerMilliseconds();
    static int64_t WallClockMilliseconds();

    // Test seam: replaces the wall clock behind the timer (an empty function restores it).
    static void SetWallClockForTesting(WallClock clock);

    // Names the calling thread for the system's tools (at most 15 characters are kept).
    static void NameThisThread(const char *name);

private:
    static std::atomic<int64_t> m_timerInitTime;
};
