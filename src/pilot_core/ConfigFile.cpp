#include "ConfigFile.h"

#include "Log.h"
#include "NumberText.h"
#include "Utility.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
std::string Upper(std::string text)
{
    StringUtility::StringToUpper(text);
    return text;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A section or key name that survives a save and a load unchanged and cannot alter the file's
// structure.
bool IsSafeName(const std::string &name)
{
    if (name.empty() || IsBlank(name.front()) || IsBlank(name.back()))
        return false;
    if (name[0] == '#' || name[0] == ';' || name.compare(0, 2, "//") == 0)
        return false;
    for (char c : name)
        if (c == '\0' || c == '\n' || c == '\r' || c == '[' || c == ']' || c == '=')
            return false;
    return true;
}

// A value that cannot alter the file's structure and reads back as it was written (the reader
// splits at "=" and trims blanks).
bool IsSafeValue(const std::string &value)
{
    if (!value.empty() && (IsBlank(value.front()) || IsBlank(value.back())))
        return false;
    for (char c : value)
        if (c == '\0' || c == '\n' || c == '\r' || c == '[' || c == ']' || c == '=')
            return false;
    return true;
}

// The file a path names, following symbolic links (a save replaces the target and keeps the link).
std::filesystem::path FollowLinks(const std::string &path)
{
    namespace fs = std::filesystem;
    fs::path target = path;
    for (int depth = 0; depth < 40; ++depth)
    {
        std::error_code ec;
        if (!fs::is_symlink(target, ec))
            break;
        const fs::path next = fs::read_symlink(target, ec);
        if (ec)
            break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    return target;
}

bool WriteAll(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size())
    {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The temporary copy of a save is the target's name, this and six random letters or digits.
constexpr const char *kSavingSuffix = ".saving-";
constexpr size_t kSavingRandom = 6;

bool IsLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Removes the temporary copies that saves of the file left behind when the process was killed
// during the save (the file itself is whole: it is replaced only by a rename). Only regular files
// of exactly our naming are touched.
void RemoveStaleCopies(const std::string &path)
{
    namespace fs = std::filesystem;
    const fs::path target = FollowLinks(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string prefix = target.filename().string() + kSavingSuffix;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    {
        const std::string name = it->path().filename().string();
        if (name.size() != prefix.size() + kSavingRandom || name.compare(0, prefix.size(), prefix) != 0 ||
            !std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), IsLetterOrDigit))
            continue;
        std::error_code status;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), status)))
            continue;
        std::error_code removed;
        if (fs::remove(it->path(), removed))
            sLog->Info("Removed %s, a copy left by a save that did not finish", it->path().c_str());
        else if (removed)
            sLog->Warn("Could not remove %s, a copy left by a save that did not finish: %s", it->path().c_str(),
                       removed.message().c_str());
    }
}

// Writes the text to a new owner-only file beside the target, flushes it to disk and renames it
// over the target: readers see either the old file or the new one, whole.
bool WriteFileReplacing(const std::string &path, const std::string &text, const std::function<bool(int)> &diskSync)
{
    const std::filesystem::path target = FollowLinks(path);
    std::string name = target.string() + kSavingSuffix + std::string(kSavingRandom, 'X');
    const int fd = mkostemp(name.data(), O_CLOEXEC); // mode 0600
    if (fd < 0)
    {
        sLog->Error("Could not save config file %s: cannot create a temporary file: %s", path.c_str(),
                    std::strerror(errno));
        return false;
    }
    const char *failed = nullptr;
    int reason = 0;
    auto fail = [&](const char *what) {
        if (failed == nullptr)
        {
            failed = what;
            reason = errno;
        }
    };
    errno = 0;
    if (!WriteAll(fd, text))
        fail("write failed");
    else if (!(diskSync ? diskSync(fd) : fsync(fd) == 0))
        fail("flush to disk failed");
    if (close(fd) != 0)
        fail("write failed");
    if (failed == nullptr && std::rename(name.c_str(), target.c_str()) != 0)
        fail("cannot replace the old file");
    if (failed != nullptr)
    {
        unlink(name.c_str());
        sLog->Error("Could not save config file %s: %s: %s; the old file is kept", path.c_str(), failed,
                    reason != 0 ? std::strerror(reason) : "unknown error");
        return false;
    }
    // The rename itself reaches the disk with the folder.
    const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0)
    {
        fsync(dir);
        close(dir);
    }
    return true;
}

// The leading number of a text, as strtol/strtod would find it in the C locale: leading blanks
// skipped, one sign, anything after the number ignored.
std::string_view NumberPrefixStart(std::string_view text, bool &negative)
{
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
    {
        negative = text[i] == '-';
        ++i;
    }
    return text.substr(i);
}

bool ParseLeadingInt(std::string_view text, int &out)
{
    bool negative = false;
    std::string_view digits = NumberPrefixStart(text, negative);
    if (digits.empty() || digits[0] < '0' || digits[0] > '9')
        return false;
    long long magnitude = 0;
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (res.ec != std::errc())
        return false;
    long long value = negative ? -magnitude : magnitude;
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        return false;
    out = static_cast<int>(value);
    return true;
}

bool ParseLeadingDouble(std::string_view text, double &out)
{
    bool negative = false;
    std::string_view number = NumberPrefixStart(text, negative);
    if (number.empty() || number[0] == '+' || number[0] == '-')
        return false;
    double value = 0;
    auto res = std::from_chars(number.data(), number.data() + number.size(), value);
    if (res.ec != std::errc())
        return false;
    out = negative ? -value : value;
    return true;
}
} // namespace

ConfigFile::~ConfigFile()
{
    bool write = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        write = QueueSaveLocked();
    }
    if (write)
        WriteQueued();
    std::unique_lock<std::mutex> lock(m_mutex);
    WaitForWriter(lock); // another thread may still be writing what this store queued
    m_sections.clear();
}

void ConfigFile::SetPath(const std::string &path, bool savingEnabled)
{
    bool write = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        write = QueueSaveLocked();
        m_sections.clear();
        m_path = path;
        // Copies that an earlier run left when it was killed during a save go now (while this
        // store is writing, its own copy could be among them: they wait for the next start).
        if (!m_writing)
            RemoveStaleCopies(m_path);
        LoadLocked();
        m_savingEnabled = savingEnabled;
    }
    if (write)
        WriteQueued();
}

void ConfigFile::SetDiskSyncForTesting(std::function<bool(int fd)> sync)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_diskSync = std::move(sync);
}

bool ConfigFile::Load()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return LoadLocked();
}

bool ConfigFile::LoadLocked()
{
    m_sections.clear();

    // Only a regular file is read: a device or a pipe could supply endless bytes.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(m_path, ec))
        return false;
    const auto size = std::filesystem::file_size(m_path, ec);
    if (ec)
        return false;
    if (size > MaxFileSize)
    {
        sLog->Error("Config file %s is larger than %zu bytes and is not read", m_path.c_str(), MaxFileSize);
        m_loaded = false;
        return false;
    }
    std::ifstream file(m_path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        return false;

    Section *current = nullptr;
    std::string line;
    size_t lineNumber = 0;
    size_t bytesRead = 0;
    // The size check above bounds the lines; the running count guards a file that grows while
    // it is read.
    while (bytesRead <= MaxFileSize && std::getline(file, line))
    {
        ++lineNumber;
        bytesRead += line.size() + 1;
        // A UTF-8 byte-order mark that an editor put at the start of the file.
        if (lineNumber == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        StringUtility::TrimLeft(line);
        StringUtility::TrimRight(line);
        if (line.size() < 3 || line[0] == '#' || line[0] == ';' || line.compare(0, 2, "//") == 0)
            continue;
        if (line[0] == '[')
        {
            // The last character is taken as the closing bracket, whatever it is.
            current = &m_sections[Upper(line.substr(1, line.size() - 2))];
            continue;
        }
        std::vector<std::string> parts = StringUtility::Explode(line, "=");
        if (parts.size() < 2)
            continue;
        if (current == nullptr)
        {
            sLog->Warn("Config file %s line %zu: setting before the first section ignored", m_path.c_str(),
                       lineNumber);
            continue;
        }
        std::string key = parts[0];
        std::string value = parts[1];
        StringUtility::TrimLeft(key);
        StringUtility::TrimRight(key);
        StringUtility::TrimLeft(value);
        StringUtility::TrimRight(value);
        (*current)[Upper(key)] = value;
    }
    m_loaded = true;
    m_changed = false;
    return true;
}

bool ConfigFile::Save()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!QueueSaveLocked())
            return true; // nothing due, or handed to the thread that is writing
    }
    return WriteQueued();
}

bool ConfigFile::QueueSaveLocked()
{
    if (!m_loaded || !m_savingEnabled || !m_changed)
        return false;

    std::string text;
    for (const auto &[name, section] : m_sections)
    {
        text += "\n[";
        text += name;
        text += "]\n";
        for (const auto &[key, value] : section)
        {
            text += key;
            text += '=';
            text += value;
            text += '\n';
        }
    }

    // A newer text for the same file replaces one not yet written.
    auto queued = std::find_if(m_queuedSaves.begin(), m_queuedSaves.end(),
                               [this](const auto &entry) { return entry.first == m_path; });
    if (queued != m_queuedSaves.end())
        queued->second = std::move(text);
    else
        m_queuedSaves.emplace_back(m_path, std::move(text));
    if (m_writing)
        return false;
    m_writing = true;
    return true;
}

bool ConfigFile::WriteQueued()
{
    bool result = true;
    for (;;)
    {
        std::pair<std::string, std::string> next;
        std::function<bool(int)> diskSync;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_queuedSaves.empty())
            {
                m_writing = false;
                m_writerDone.notify_all();
                return result;
            }
            next = std::move(m_queuedSaves.front());
            m_queuedSaves.erase(m_queuedSaves.begin());
            diskSync = m_diskSync;
        }
        // The file can hold keys: readable by its owner only, from the moment it exists.
        result = WriteFileReplacing(next.first, next.second, diskSync);
    }
}

void ConfigFile::WaitForWriter(std::unique_lock<std::mutex> &lock)
{
    m_writerDone.wait(lock, [this] { return !m_writing; });
}

void ConfigFile::Cleanup()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sections.clear();
}

const std::string *ConfigFile::FindLocked(const std::string &section, const std::string &key) const
{
    auto s = m_sections.find(Upper(section));
    if (s == m_sections.end())
        return nullptr;
    auto k = s->second.find(Upper(key));
    if (k == s->second.end())
        return nullptr;
    return &k->second;
}

std::string ConfigFile::Get(const std::string &section, const std::string &key, const std::string &defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string *value = FindLocked(section, key);
    return value != nullptr ? *value : defaultValue;
}

int ConfigFile::GetInt(const std::string &section, const std::string &key, int defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string *text = FindLocked(section, key);
    int value = 0;
    if (text == nullptr || !ParseLeadingInt(*text, value))
        return defaultValue;
    return value;
}

bool ConfigFile::GetBool(const std::string &section, const std::string &key, bool defaultValue) const
{
    return GetInt(section, key, defaultValue ? 1 : 0) != 0;
}

double ConfigFile::GetDouble(const std::string &section, const std::string &key, double defaultValue) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const std::string *text = FindLocked(section, key);
    double value = 0;
    if (text == nullptr || !ParseLeadingDouble(*text, value))
        return defaultValue;
    return value;
}

bool ConfigFile::WriteLocked(const std::string &section, const std::string &key, const std::string &value)
{
    if (!IsSafeName(section) || !IsSafeName(key))
    {
        sLog->Warn("Config: refused a setting with an invalid section or key name");
        return false;
    }
    if (!IsSafeValue(value))
    {
        sLog->Warn("Config: refused the value for %s/%s: line breaks, brackets, \"=\" and blanks at either end "
                   "are not allowed",
                   section.c_str(), key.c_str());
        return false;
    }
    m_changed = true;
    m_sections[Upper(section)][Upper(key)] = value;
    return true;
}

bool ConfigFile::Write(const std::string &section, const std::string &key, const std::string &value)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return WriteLocked(section, key, value);
}

bool ConfigFile::WriteInt(const std::string &section, const std::string &key, int value)
{
    return Write(section, key, NumberText::IntToText(value));
}

bool ConfigFile::WriteBool(const std::string &section, const std::string &key, bool value)
{
    return Write(section, key, value ? "1" : "0");
}

bool ConfigFile::WriteDouble(const std::string &section, const std::string &key, double value)
{
    return Write(section, key, NumberText::FixedToText(value, 6));
}

bool ConfigFile::ExistsLocked(const std::string &section, const std::string &key) const
{
    return FindLocked(section, key) != nullptr;
}

bool ConfigFile::Exists(const std::string &section, const std::string &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ExistsLocked(section, key);
}

bool ConfigFile::WriteIfNotExist(const std::string &section, const std::string &key, const std::string &value)
{
    bool write = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ExistsLocked(section, key) || !WriteLocked(section, key, value))
            return false;
        write = QueueSaveLocked();
    }
    if (write)
        WriteQueued();
    return true;
}

bool ConfigFile::WriteIntIfNotExist(const std::string &section, const std::string &key, int value)
{
    return WriteIfNotExist(section, key, NumberText::IntToText(value));
}

bool ConfigFile::WriteBoolIfNotExist(const std::string &section, const std::string &key, bool value)
{
    return WriteIfNotExist(section, key, value ? "1" : "0");
}

bool ConfigFile::WriteDoubleIfNotExist(const std::string &section, const std::string &key, double value)
{
    return WriteIfNotExist(section, key, NumberText::FixedToText(value, 6));
}

bool ConfigFile::IsLoaded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_loaded;
}

bool ConfigFile::IsChanged() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_changed;
}

std::string ConfigFile::GetPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_path;
}
