#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>

#if defined(__GNUC__)
#define XELT_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define XELT_PRINTF(fmt, args)
#endif

// The process's one logger. Every line goes to standard error and, once a log file is set, to
// that file too (flushed per line). Lines are "<UTC time> [<level>] <message>".
class LogUtility
{
public:
    LogUtility() = default;
    ~LogUtility();
    LogUtility(const LogUtility &) = delete;
    LogUtility &operator=(const LogUtility &) = delete;

    void Debug(const char *format, ...) XELT_PRINTF(2, 3);
    void Info(const char *format, ...) XELT_PRINTF(2, 3);
    void Warn(const char *format, ...) XELT_PRINTF(2, 3);
    void Error(const char *format, ...) XELT_PRINTF(2, 3);

    void WriteToLog(const char *level, const char *format, va_list args);

    // Opens (truncates) the log file; a second call closes the previous file first.
    // Returns false when the file cannot be opened (lines then go to standard error only).
    bool SetLogPath(const std::string &path);
    // Closes the log file; later lines go to standard error only.
    void CloseLogFile();

    // Diagnostic dump to standard output, 16 bytes a row.
    static void HexDump(const void *data, size_t length);
    static std::string HexDumpText(const void *data, size_t length);

    // Deletes the oldest "*.log" files whose names contain the prefix, in the directory of the
    // running executable (or the directory given), so that keepCount - 1 remain (none with a keep
    // count of 0). Never throws: a directory that cannot be read or a file that cannot be deleted
    // is logged and skipped.
    static void rotateLogs(const std::string &prefix, size_t keepCount);
    static void rotateLogs(const std::string &prefix, size_t keepCount, const std::string &directory);

    // prefix + "_" + UTC "%Y%m%d_%H%M%S" + ".log"
    static std::string getLogFileName(const std::string &prefix);

    // Text from outside as it may appear in a log line: control characters replaced by "?" (so
    // it cannot forge or break lines) and at most maxLength bytes.
    static std::string Printable(const std::string &text, size_t maxLength = 128);

    // Formats a UTC time (seconds since the epoch) with strftime, reentrantly.
    static std::string FormatUtc(long long epochSeconds, const char *format);

private:
    FILE *m_file = nullptr;
    std::mutex m_fileMutex;
};

extern LogUtility *sLog;
