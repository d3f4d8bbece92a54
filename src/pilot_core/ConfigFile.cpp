#include "ConfigFile.h"

#include "Log.h"
#include "NumberText.h"
#include "Utility.h"

#include <charconv>
#include <cstdio>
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

bool IsSafeValue(const std::string &value)
{
    for (char c : value)
        if (c == '\0' || c == '\n' || c == '\r' || c == '[' || c == ']')
            return false;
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
    std::lock_guard<std::mutex> lock(m_mutex);
    SaveLocked();
    m_sections.clear();
}

void ConfigFile::SetPath(const std::string &path, bool savingEnabled)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SaveLocked();
    m_sections.clear();
    m_path = path;
    LoadLocked();
    m_savingEnabled = savingEnabled;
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
    std::lock_guard<std::mutex> lock(m_mutex);
    return SaveLocked();
}

bool ConfigFile::SaveLocked()
{
    if (!m_loaded || !m_savingEnabled || !m_changed)
        return true;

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

    // The file can hold keys: readable by its owner only, from the moment it exists.
    const int fd = open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0)
    {
        sLog->Error("Could not save config file %s: cannot open it for writing", m_path.c_str());
        return false;
    }
    fchmod(fd, S_IRUSR | S_IWUSR); // an existing file keeps its old mode through O_CREAT
    FILE *file = fdopen(fd, "wb");
    if (file == nullptr)
    {
        close(fd);
        sLog->Error("Could not save config file %s: cannot open it for writing", m_path.c_str());
        return false;
    }
    const bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = fclose(file) == 0;
    if (!written || !closed)
    {
        sLog->Error("Could not save config file %s: write failed", m_path.c_str());
        return false;
    }
    return true;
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
        sLog->Warn("Config: refused the value for %s/%s: line breaks and brackets are not allowed",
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
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ExistsLocked(section, key) || !WriteLocked(section, key, value))
        return false;
    SaveLocked();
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
