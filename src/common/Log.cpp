/*
 * Writes timestamped log lines to standard error and, while one is open, to a log file, and adds
 * helpers for file names, hex dumps and rotation. The four level methods all pass through
 * WriteToLog, which builds the complete line first and only then outputs it. The open file is the
 * shared state: the writer, SetLogPath, CloseLogFile and the destructor touch it under
 * m_fileMutex. The static helpers do not use that state themselves; rotation reports its problems
 * through sLog.
 */
#include "Log.h"

#include "Utility.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <filesystem>
#include <system_error>
#include <vector>

// Set by a dynamic initialiser, so a static initialiser elsewhere that runs earlier still finds a
// null pointer.
LogUtility *sLog = new LogUtility();

LogUtility::~LogUtility()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_file != nullptr)
    {
        fclose(m_file);
        m_file = nullptr;
    }
}

// va_start and va_end must stand in the same function, hence a macro; it relies on the parameter
// being named format.
#define XELT_LOG_FORWARD(level)                                                                    \
    va_list args;                                                                                  \
    va_start(args, format);                                                                        \
    WriteToLog(level, format, args);                                                               \
    va_end(args)

void LogUtility::Debug(const char *format, ...) { XELT_LOG_FORWARD("DBG"); }
void LogUtility::Info(const char *format, ...) { XELT_LOG_FORWARD("INF"); }
void LogUtility::Warn(const char *format, ...) { XELT_LOG_FORWARD("WRN"); }
void LogUtility::Error(const char *format, ...) { XELT_LOG_FORWARD("ERR"); }

#undef XELT_LOG_FORWARD

// The text must fit 63 characters, otherwise strftime returns 0 and the result is empty, as it is
// for a time gmtime_r cannot convert.
std::string LogUtility::FormatUtc(long long epochSeconds, const char *format)
{
    time_t t = static_cast<time_t>(epochSeconds);
    struct tm utc{};
    if (gmtime_r(&t, &utc) == nullptr)
        return {};
    char buffer[64];
    size_t n = strftime(buffer, sizeof(buffer), format, &utc);
    return std::string(buffer, n);
}

void LogUtility::WriteToLog(const char *level, const char *format, va_list args)
{
    std::string line = FormatUtc(static_cast<long long>(time(nullptr)), "%Y-%m-%d %H:%M:%S");
    line += " [";
    line += level;
    line += "] ";

    // The first vsnprintf uses up the argument list it is given, so measuring works on a copy and
    // args stays usable for the real output.
    va_list measure;
    va_copy(measure, args);
    int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if (length > 0)
    {
        size_t start = line.size();
        // One extra byte holds the terminator that vsnprintf writes; a 4-character message gets 5
        // bytes here and is cut back to 4 below.
        line.resize(start + static_cast<size_t>(length) + 1);
        vsnprintf(line.data() + start, static_cast<size_t>(length) + 1, format, args);
        line.resize(start + static_cast<size_t>(length));
    }
    line += '\n';

    fputs(line.c_str(), stderr);

    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_file != nullptr)
    {
        fwrite(line.data(), 1, line.size(), m_file);
        fflush(m_file);
    }
}

bool LogUtility::SetLogPath(const std::string &path)
{
    FILE *file = fopen(path.c_str(), "w");
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_file != nullptr)
        fclose(m_file);
    m_file = file;
    return file != nullptr;
}

void LogUtility::CloseLogFile()
{
    std::lock_guard<std::mutex> lock(m_fileMutex);
    if (m_file != nullptr)
        fclose(m_file);
    m_file = nullptr;
}

// 20 bytes give rows 000000 and 000010; the second pads its 12 absent cells with three blanks
// each, so that the character column stays aligned.
std::string LogUtility::HexDumpText(const void *data, size_t length)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    std::string out;
    char cell[32];
    for (size_t offset = 0; offset < length; offset += 16)
    {
        snprintf(cell, sizeof(cell), "%06zx: ", offset);
        out += cell;
        for (size_t i = 0; i < 16; ++i)
        {
            if (offset + i < length)
            {
                snprintf(cell, sizeof(cell), "%02x ", bytes[offset + i]);
                out += cell;
            }
            else
            {
                out += "   ";
            }
        }
        out += ' ';
        for (size_t i = 0; i < 16 && offset + i < length; ++i)
        {
            unsigned char c = bytes[offset + i];
            // Printable in the C locale: 0x20..0x7e.
            out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '.';
        }
        out += '\n';
    }
    return out;
}

void LogUtility::HexDump(const void *data, size_t length)
{
    std::string text = HexDumpText(data, length);
    fwrite(text.data(), 1, text.size(), stdout);
}

std::string LogUtility::Printable(const std::string &text, size_t maxLength)
{
    std::string out = text.substr(0, maxLength);
    // The cast matters where char is signed: without it, UTF-8 bytes from 0x80 up would count as
    // negative and turn into "?".
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return out;
}

std::string LogUtility::getLogFileName(const std::string &prefix)
{
    return prefix + "_" + FormatUtc(static_cast<long long>(time(nullptr)), "%Y%m%d_%H%M%S") + ".log";
}

void LogUtility::rotateLogs(const std::string &prefix, size_t keepCount)
{
    rotateLogs(prefix, keepCount, ProcessUtility::GetCurrentExecutableDirectory());
}

void LogUtility::rotateLogs(const std::string &prefix, size_t keepCount, const std::string &directory)
{
    namespace fs = std::filesystem;
    struct Entry
    {
        fs::path path;
        fs::file_time_type written;
    };
    std::vector<Entry> logs;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    if (ec)
    {
        sLog->Warn("Log rotation: cannot list %s: %s", directory.c_str(), ec.message().c_str());
        return;
    }
    for (; it != fs::directory_iterator(); it.increment(ec))
    {
        if (ec)
        {
            sLog->Warn("Log rotation: listing %s stopped: %s", directory.c_str(), ec.message().c_str());
            break;
        }
        const fs::path &p = it->path();
        std::error_code statError;
        if (!fs::is_regular_file(p, statError)) // follows symbolic links
            continue;
        std::string name = p.filename().string();
        // The prefix may stand anywhere in the name, and an empty prefix matches every ".log"
        // file.
        if (name.find(prefix) == std::string::npos || p.extension() != ".log")
            continue;
        fs::file_time_type written = fs::last_write_time(p, statError);
        if (statError)
            continue;
        logs.push_back({p, written});
    }
    // Also keeps the unsigned subtraction below from wrapping.
    if (logs.size() < keepCount)
        return;
    std::sort(logs.begin(), logs.end(),
              [](const Entry &a, const Entry &b) { return a.written > b.written; });
    // number - keep + 1, at most all of them (a keep count of 0 deletes every matching file).
    const size_t toDelete = std::min(logs.size(), logs.size() - keepCount + 1);
    // The newest come first, so the files to delete are at the tail: with 7 files and a keep count
    // of 5, toDelete is 3 and indices 4 to 6 go.
    for (size_t i = logs.size() - toDelete; i < logs.size(); ++i)
    {
        std::error_code removeError;
        // remove returns false without an error when the file is already gone.
        if (!fs::remove(logs[i].path, removeError) || removeError)
            sLog->Warn("Log rotation: cannot delete %s: %s", logs[i].path.c_str(),
                       removeError ? removeError.message().c_str() : "not removed");
    }
}
