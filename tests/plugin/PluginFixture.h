#pragma once

// The built plugin (xelt_pilot.xpl) loaded in the stand-in simulator host, as the simulator loads
// it. The test program runs from a temporary folder of its own (plugin_main.cpp), which is also
// the simulator's folder: the plugin's log files and configuration file land there.

#include "FakeFsdServer.h"
#include "SimHost.h"
#include "UiLinkTestClient.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocator keeps its own count (their runtimes define it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace plugintest
{
// Set for the relocated test program: its folder.
inline constexpr const char *kRelocatedVariable = "XELT_PLUGIN_TEST_FOLDER";
inline constexpr const char *kUiKey = "xelt";
inline constexpr const char *kConfigName = "XELT_Pilot_Client.conf";
inline constexpr const char *kLogPrefix = "xelt_pilot_core_xpl";

inline const std::vector<std::string> kPublishedDataRefs = {
    "xeltpilot/selcal",        "xeltpilot/online",          "xeltpilot/ptt",
    "xeltpilot/audio/com1_rx", "xeltpilot/audio/com2_rx",   "xeltpilot/audio/com1_volume",
    "xeltpilot/audio/com2_volume",
};

// Entries of a folder, without "." and "..".
inline int EntriesOf(const char *folder)
{
    int count = 0;
    if (DIR *dir = opendir(folder))
    {
        while (dirent *entry = readdir(dir))
            if (entry->d_name[0] != '.')
                ++count;
        closedir(dir);
    }
    return count;
}

// Threads of this process.
inline int ThreadCount() { return EntriesOf("/proc/self/task"); }

// Bytes the process's allocator has handed out and not taken back.
inline size_t HeapInUse()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

// The descriptors open in this process, each with what it refers to, one per line, sorted
// ("socket:[…]", "anon_inode:[eventfd]", a file's path), without the one that lists them.
inline std::vector<std::string> DescriptorTargets()
{
    std::vector<std::string> targets;
    if (DIR *dir = opendir("/proc/self/fd"))
    {
        const int own = dirfd(dir);
        while (dirent *entry = readdir(dir))
        {
            if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
                continue;
            std::error_code error;
            const std::filesystem::path target =
                std::filesystem::read_symlink(std::filesystem::path("/proc/self/fd") / entry->d_name, error);
            targets.push_back(std::string(entry->d_name) + " " + (error ? "?" : target.string()));
        }
        closedir(dir);
    }
    std::sort(targets.begin(), targets.end());
    return targets;
}

// Waits until the process has the number of threads. GStreamer finishes an asynchronous state
// change on a worker of GLib's shared thread pool, which GLib retires after an idle time of its
// own (15 s by default; the tests shorten it): that thread runs GLib's code, never the plugin's.
inline bool WaitForThreadCount(int count, std::chrono::milliseconds limit = std::chrono::seconds(5))
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    // The sanitizers slow thread ends (and GLib's retiring of its idle workers) several times.
    limit *= 4;
#endif
    g_thread_pool_set_max_idle_time(50);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ThreadCount() != count)
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    for (const auto &task : std::filesystem::directory_iterator("/proc/self/task"))
    {
        std::ifstream in(task.path() / "comm");
        std::string name;
        std::getline(in, name);
        names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string Joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const auto &line : lines)
        text += line + "\n";
    return text;
}

class PluginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char *folder = std::getenv(kRelocatedVariable);
        ASSERT_NE(folder, nullptr) << "the test program runs from its own folder";
        m_dir = folder;
        host.Reset();
        host.SetSystemPath(m_dir.string());
        // A test program run by hand runs every test in one folder: each starts clean.
        for (const auto &entry : std::filesystem::directory_iterator(m_dir))
        {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".log" || name == kConfigName || name == "Resources" || name == "sim")
                std::filesystem::remove_all(entry.path());
        }
        // The UI link on a port the system picks (tests never bind fixed ports).
        WriteConfig("[General]\nUILinkPort=0\n");
    }

    void TearDown() override { host.Reset(); }

    void WriteConfig(const std::string &text) { std::ofstream(m_dir / kConfigName, std::ios::trunc) << text; }

    std::string ReadConfig() const
    {
        std::ifstream in(m_dir / kConfigName);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the configuration file holds the line (it is saved after each change).
    bool ConfigHas(const std::string &line, std::chrono::milliseconds limit = std::chrono::seconds(3)) const
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;)
        {
            if (("\n" + ReadConfig() + "\n").find("\n" + line + "\n") != std::string::npos)
                return true;
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // A simulator older than the instancing interface, for the older build (mac.xpl): X-Plane
    // 11.05, SDK 2.1, the OpenGL renderer; no instancing, no map layers, no sound functions.
    static constexpr int kOlderVersion = 11050;
    void OlderSimulator()
    {
        host.SetVersions(kOlderVersion);
        for (const char *name : {"XPLMCreateInstance", "XPLMDestroyInstance", "XPLMInstanceSetPosition",
                                 "XPLMCreateMapLayer", "XPLMDestroyMapLayer", "XPLMRegisterMapCreationHook",
                                 "XPLMMapExists", "XPLMMapProject", "XPLMMapScaleMeter", "XPLMDrawMapIconFromSheet",
                                 "XPLMDrawMapLabel"})
            host.SetSymbolOffered(name, false);
        host.SetSoundOffered(false);
    }

    // X-Plane 9 (SDK 2.0), for the older build: the above, and none of the calls that came with
    // X-Plane 10 (flight loops by handle, asynchronous object loading, removing a menu item).
    static constexpr int kXPlane9Version = 9700;
    static constexpr const char *kXPlane10Calls[] = {"XPLMCreateFlightLoop", "XPLMScheduleFlightLoop",
                                                     "XPLMDestroyFlightLoop", "XPLMLoadObjectAsync",
                                                     "XPLMRemoveMenuItem"};
    // What such a simulator keeps of the plugin at unload: it has no call to remove a menu item.
    static constexpr const char *kXPlane9Leftover = "menu item 'XELT Pilot Client' in the Plugins menu";
    void XPlane9()
    {
        OlderSimulator();
        host.SetVersions(kXPlane9Version, 200);
        for (const char *name : kXPlane10Calls)
            host.SetSymbolOffered(name, false);
    }

    // The current build, or the module given (the older build, mac.xpl).
    void Load(const char *module = XELT_PILOT_PLUGIN)
    {
        ASSERT_TRUE(host.LoadPlugin(module)) << host.LoadError();
        ASSERT_TRUE(host.PluginEnabled());
    }

    std::vector<std::filesystem::path> LogFiles() const
    {
        std::vector<std::filesystem::path> files;
        for (const auto &entry : std::filesystem::directory_iterator(m_dir))
            if (entry.path().extension() == ".log")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The plugin's log file (the newest by name: names carry the start time).
    std::string PluginLog() const
    {
        std::filesystem::path newest;
        for (const auto &file : LogFiles())
            if (file.filename().string().rfind(kLogPrefix, 0) == 0)
                newest = file;
        if (newest.empty())
            return {};
        std::ifstream in(newest);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static size_t Count(const std::string &text, const std::string &part)
    {
        size_t count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    // The UI link's port from the last start logged.
    uint16_t UiPort() const
    {
        const std::string log = PluginLog();
        static const std::regex pattern("UI link listening on port ([0-9]+)");
        uint16_t port = 0;
        for (std::sregex_iterator it(log.begin(), log.end(), pattern), end; it != end; ++it)
            port = static_cast<uint16_t>(std::stoi((*it)[1].str()));
        return port;
    }

    // A desktop program's connection, authenticated.
    void ConnectUi(uitest::UiLinkTestClient &client)
    {
        const uint16_t port = UiPort();
        ASSERT_NE(port, 0) << PluginLog();
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send(uitest::Auth(kUiKey)));
        ASSERT_EQ(client.ReadUntil("AUTH "), std::optional<std::string>("AUTH 1 1.13.0.32 6"));
    }

    // Logs in to the server as DLH123 through the desktop program's link and waits until the
    // session is up (the online indicator).
    void LogIn(FakeFsdServer &server, uitest::UiLinkTestClient &client)
    {
        ConnectUi(client);
        ASSERT_TRUE(client.Send(uitest::Datum(0xDDDD, "DLH123|1234567|secret|Test Pilot|A320DLH|0|0|0|127.0.0.1|" +
                                                          std::to_string(server.port()))));
        ASSERT_TRUE(client.Send(uitest::NetworkControl(true)));
        ASSERT_TRUE(server.waitFor("#APDLH123:SERVER:1234567:"));
        ASSERT_TRUE(StepUntil([this] { return host.GetInt("xeltpilot/online") == 1; }));
    }

    // Steps frames while waiting for a condition that another thread brings about.
    template <typename Condition>
    bool StepUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5))
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            host.StepFrames(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The plugin's submenu in the Plugins menu.
    simhost::MenuInfo PluginMenu() const
    {
        for (const auto &menu : host.Menus())
            if (menu.name == "XELT Pilot Client")
                return menu;
        return {};
    }

    simhost::SimHost &host = simhost::Host();
    std::filesystem::path m_dir;
};
} // namespace plugintest
