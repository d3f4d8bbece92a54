#pragma once

// A fresh host and a fresh library record per test. The test's thread is the simulator's main
// thread; the library acts as the host's plugin 1.

#include "platform/simhost/HostFixture.h"

#include "Utilities.h"

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

class MpaTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        MPA::glob = MPA::GlobVars();
        MPA::glob.xpThread = std::this_thread::get_id();
        MPA::glob.logTag = "TEST";
    }

    void TearDown() override
    {
        // No worker of the model objects outlives the test; the models give their objects back.
        MPA::CSLModelsCleanup();
        MPA::glob = MPA::GlobVars();
        HostTest::TearDown();
    }

    // Calls the step once per frame (as the flight loop would) until it answers true, waiting a
    // little between frames for the workers, which run on their own threads; false on time-out.
    bool Poll(const std::function<bool()> &step, int maxFrames = 20000)
    {
        for (int i = 0; i < maxFrames; ++i) {
            if (step())
                return true;
            host.StepFrames(1);
            if (i > 20)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }

    // Log lines containing the text.
    std::vector<std::string> LogLinesWith(const std::string &part) const
    {
        std::vector<std::string> found;
        for (const std::string &line : host.LogLines())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }

    // The message parts of the log lines of one level, without their heads.
    std::vector<std::string> Messages(const std::string &level) const
    {
        static const std::regex head(R"(^\d+:\d\d:\d\d\.\d\d\d \S+/MPA (\w+) *\S+:\d+/\S+?: (.*)$)");
        std::vector<std::string> found;
        std::smatch m;
        for (const std::string &line : host.LogLines())
            if (std::regex_match(line, m, head) && m[1] == level)
                found.push_back(m[2]);
        return found;
    }
};
