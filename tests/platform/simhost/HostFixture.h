/*
 * Resets the host before and after the test body and in between points it at a newly made
 * temporary directory, which teardown deletes with its contents.
 */
#pragma once

// A fresh host per test, with its own temporary system folder.

#include "SimHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

class HostTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "simhost_XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, so it gets the string's own buffer,
        // and pattern holds the real directory name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        host.Reset();
        host.SetSystemPath(m_dir.string());
    }

    void TearDown() override
    {
        host.Reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    // Writes a file below the system folder and returns its full path.
    std::string WriteFile(const std::string &relative, const std::string &content)
    {
        const std::filesystem::path path = m_dir / relative;
        std::filesystem::create_directories(path.parent_path());
        // The unnamed stream is closed at the end of this statement, so the file is complete
        // before its path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    static bool Contains(const std::vector<std::string> &lines, const std::string &part)
    {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string &line) { return line.find(part) != std::string::npos; });
    }

    simhost::SimHost &host = simhost::Host();
    std::filesystem::path m_dir;
};
