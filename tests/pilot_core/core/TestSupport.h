#pragma once

#include "ConfigFile.h"
#include "Log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// A fresh directory under the system's temporary folder, removed again at the end.
class TempDir
{
public:
    TempDir()
    {
        std::random_device random;
        const auto *test = ::testing::UnitTest::GetInstance()->current_test_info();
        m_path = std::filesystem::temp_directory_path() /
                 ("xelt_core_" + std::string(test != nullptr ? test->name() : "test") + "_" +
                  std::to_string(random()));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string &name) const { return (m_path / name).string(); }
    const std::filesystem::path &Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

inline void WriteTextFile(const std::string &path, const std::string &text)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
}

inline std::string ReadTextFile(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Sends the process log into a file of its own while it lives, so a test can read the lines.
class LogCapture
{
public:
    LogCapture() { sLog->SetLogPath(m_dir.File("capture.log")); }
    ~LogCapture() { sLog->SetLogPath("/dev/null"); }

    std::vector<std::string> Lines() const
    {
        std::vector<std::string> lines;
        std::istringstream text(ReadTextFile(m_dir.File("capture.log")));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    // Lines of the level ("INF", "WRN", "ERR", "DBG") that contain the text.
    size_t Count(const std::string &level, const std::string &text) const
    {
        size_t n = 0;
        for (const std::string &line : Lines())
            if (line.find("[" + level + "]") != std::string::npos && line.find(text) != std::string::npos)
                ++n;
        return n;
    }
    bool Contains(const std::string &text) const
    {
        for (const std::string &line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    TempDir m_dir;
};

// A configuration store bound to a file the test wrote, saving enabled.
struct LoadedConfig
{
    explicit LoadedConfig(const std::string &text)
    {
        path = dir.File(ConfigFile::PluginFileName);
        WriteTextFile(path, text);
        config.SetPath(path, true);
    }
    TempDir dir;
    std::string path;
    ConfigFile config;
};
