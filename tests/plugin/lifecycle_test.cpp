// Start, enable, disable and stop of the plugin in the host.

#include "PluginFixture.h"

#include "AudioPlatform.h"
#include "FakeFsdServer.h"

#include <arpa/inet.h>
#include <gst/gst.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <iostream>

namespace plugintest
{
namespace
{
TEST_F(PluginTest, StartGivesTheIdentityNativePathsAndThePluginsMenu)
{
    Load();
    EXPECT_EQ(host.PluginIdentity(), (std::vector<std::string>{"XELT Corvanta Pilot Core", "net.xelt.corvanta.pilotcore",
                                                                "X-Plane plugin for XELT Corvanta"}));
    EXPECT_TRUE(host.FeatureEnabled("XPLM_USE_NATIVE_PATHS"));

    const std::vector<simhost::MenuInfo> menus = host.Menus();
    ASSERT_EQ(menus.size(), 2u);
    ASSERT_EQ(menus[0].items.size(), 1u);
    EXPECT_EQ(menus[0].items[0].name, "XELT Pilot Client");
    EXPECT_EQ(menus[0].items[0].submenu, menus[1].id);
    EXPECT_EQ(menus[1].name, "XELT Pilot Client");
    std::vector<std::string> items;
    for (const auto &item : menus[1].items)
        items.push_back(item.name + "=" + std::to_string(reinterpret_cast<intptr_t>(item.itemRef)));
    EXPECT_EQ(items, (std::vector<std::string>{"Toggle message window=1", "Toggle alert window=2",
                                               "Toggle plane label=3"}));
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

TEST_F(PluginTest, EnableAnnouncesItselfAndLogsToAFileBesideTheExecutable)
{
    Load();
    const std::vector<std::string> lines = host.LogLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Pilot Core started.");
    EXPECT_EQ(lines[1], "Corvanta/mac v1.13.0.32 started");
    std::smatch match;
    const std::regex created("Pilot Core log file created in (.*/(xelt_pilot_core_xpl_[0-9]{8}_[0-9]{6}\\.log))");
    ASSERT_TRUE(std::regex_match(lines[2], match, created)) << lines[2];
    EXPECT_EQ(std::filesystem::path(match[1].str()).parent_path(), m_dir);

    const std::vector<std::filesystem::path> files = LogFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].filename().string(), match[2].str());
    const std::string log = PluginLog();
    const size_t banner = log.find("[INF] Starting XELT Pilot Core for X-Plane v1.13.0.32 (X-Plane SDK v4) ...");
    ASSERT_NE(banner, std::string::npos) << log;
    EXPECT_LT(banner, log.find("Initializing Pilot Core ..."));
    EXPECT_LT(log.find("Initializing Pilot Core ..."), log.find("UI link listening on port"));
    EXPECT_NE(UiPort(), 0);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}

TEST_F(PluginTest, EnableDeletesTheOldestLogFilesSoThatNineRemainBesideTheNewOne)
{
    // Ten earlier files of the plugin, a day apart, and one of another program.
    const auto now = std::chrono::system_clock::now();
    for (int day = 1; day <= 10; ++day)
    {
        const std::filesystem::path file = m_dir / ("xelt_pilot_core_xpl_202001" + std::to_string(10 + day) + "_000000.log");
        std::ofstream(file) << "old\n";
        const time_t when = std::chrono::system_clock::to_time_t(now - std::chrono::hours(24 * (20 - day)));
        utimbuf times{when, when};
        ASSERT_EQ(utime(file.c_str(), &times), 0);
    }
    std::ofstream(m_dir / "other_program.log") << "kept\n";

    Load();
    std::vector<std::string> names;
    for (const auto &file : LogFiles())
        names.push_back(file.filename().string());
    ASSERT_EQ(names.size(), 11u) << Joined(names);
    EXPECT_EQ(std::count(names.begin(), names.end(), "xelt_pilot_core_xpl_20200111_000000.log"), 0)
        << "the oldest is deleted";
    EXPECT_EQ(std::count(names.begin(), names.end(), "xelt_pilot_core_xpl_20200112_000000.log"), 1);
    EXPECT_EQ(std::count(names.begin(), names.end(), "other_program.log"), 1);
}

TEST_F(PluginTest, EnableDisableEnableDisableStopJoinsEveryThreadAndLeavesNothingBehind)
{
    const int baseline = ThreadCount();
    const std::vector<std::string> baselineNames = ThreadNames();

    Load();
    EXPECT_GT(ThreadCount(), baseline);
    host.StepFrames(10);
    const uint16_t firstPort = UiPort();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        host.DisablePlugin();
        EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames()) << "before:\n" << Joined(baselineNames);
        EXPECT_TRUE(host.PluginDataRefs().empty());
        EXPECT_TRUE(host.Windows().empty());
        EXPECT_EQ(host.FlightLoopCount(), 0);
        host.StepFrames(3);

        if (round == 1)
            break;
        ASSERT_TRUE(host.EnablePlugin());
        EXPECT_EQ(host.PluginDataRefs(), kPublishedDataRefs);
        EXPECT_EQ(host.Windows().size(), 1u);
        // The frame loop runs again: the published volume follows the simulator's radio.
        host.StepFrames(1); // the pilot core sets the configured volumes first
        host.SetFloat("sim/cockpit2/radios/actuators/audio_volume_com1", 0.37f);
        host.StepFrames(2);
        EXPECT_EQ(host.GetInt("xeltpilot/audio/com1_volume"), 37);
        // The UI link listens again.
        EXPECT_NE(UiPort(), 0);
        uitest::UiLinkTestClient client;
        ConnectUi(client);
        EXPECT_TRUE(firstPort != 0);
    }

    host.UnloadPlugin();
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
    EXPECT_TRUE(host.Warnings().empty()) << Joined(host.Warnings());
    // Both enables logged, also when the second came within the same second (same file name).
    size_t starts = 0;
    for (const auto &file : LogFiles())
    {
        std::ifstream in(file);
        starts += Count(std::string(std::istreambuf_iterator<char>(in), {}), "Initializing Pilot Core ...");
    }
    EXPECT_EQ(starts, 2u);
}
// The pilot's usual reset mid-flight: disable and enable again, with voice set up and, when
// online, with the desktop program connected and the session online. Whatever an enable makes, its
// disable releases: after the last cycle the process holds the descriptors, threads and heap it
// held after the first.
class PluginCycleTest : public PluginTest
{
protected:
    struct Held
    {
        std::vector<std::string> descriptors; // what each open descriptor refers to
        int threads;
        size_t heap;
    };
    static constexpr int kCycles = 6;
    // What the heap may grow from the second cycle to the last (a leaking cycle kept about half a
    // MiB): the host keeps the simulator's log lines of every enable.
    static constexpr size_t kHeapSlack = 256 * 1024;

    // GStreamer keeps a device provider for the life of the process once it is first asked for:
    // its factory holds the instance, and with it the two sockets of the provider's bus. The
    // plugin first asks from its audio thread, which a disable that comes soon enough after the
    // enable never lets start. Asking here (the plugin has started GStreamer) puts it into every
    // cycle's count, whichever cycle the plugin's audio thread first asks in.
    static void KeepGStreamersDeviceProvider()
    {
        if (GstDeviceProvider *provider = gst_device_provider_factory_get_by_name(AudioPlatform::DEVICE_PROVIDER))
            gst_object_unref(provider);
    }

    void Cycle(bool online)
    {
        FakeFsdServer server;
        const int baseline = ThreadCount();
        std::vector<Held> held;
        Load();
        KeepGStreamersDeviceProvider();
        for (int cycle = 0; cycle < kCycles; ++cycle)
        {
            SCOPED_TRACE("cycle " + std::to_string(cycle + 1));
            if (cycle > 0)
            {
                ASSERT_TRUE(host.EnablePlugin());
            }
            if (online)
            {
                uitest::UiLinkTestClient client;
                LogIn(server, client);
                host.StepFrames(5);
                host.DisablePlugin();
                EXPECT_TRUE(client.WaitForClose()) << "the plugin closes the desktop program's link";
                EXPECT_TRUE(server.waitForNoConnection()) << "the session ends with the plugin";
            }
            else
            {
                host.StepFrames(5);
                host.DisablePlugin();
            }
            EXPECT_EQ(host.GetInt("xeltpilot/online"), 0);
            ASSERT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
            held.push_back({DescriptorTargets(), ThreadCount(), HeapInUse()});
        }
        host.UnloadPlugin();

        std::string table;
        for (size_t i = 0; i < held.size(); ++i)
            table += "cycle " + std::to_string(i + 1) + ": " + std::to_string(held[i].descriptors.size()) +
                     " descriptors, " + std::to_string(held[i].threads) + " threads, " +
                     std::to_string(held[i].heap / 1024) + " KiB\n";
        std::cout << table;
        const Held &first = held.front();
        const Held &last = held.back();
        EXPECT_EQ(last.descriptors.size(), first.descriptors.size())
            << table << "after the first cycle:\n"
            << Joined(first.descriptors) << "after the last:\n"
            << Joined(last.descriptors);
        EXPECT_EQ(last.threads, first.threads) << table;
        // Against the second cycle: the first makes what the process keeps for good (GStreamer's
        // registry, type classes).
        EXPECT_LT(last.heap, held[1].heap + kHeapSlack) << table;
        EXPECT_EQ(server.acceptedConnections(), online ? static_cast<size_t>(kCycles) : 0u);
        EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
    }
};

TEST_F(PluginCycleTest, EnableDisableCyclesWithTheSessionOnlineLeaveNothingBehind) { Cycle(true); }

TEST_F(PluginCycleTest, EnableDisableCyclesOfThePluginAloneLeaveNothingBehind) { Cycle(false); }

TEST_F(PluginTest, AFailedEnableIsReportedTakesDownWhatItStartedAndCanBeRetried)
{
    // Another program holds the UI link's port.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr *>(&address), &length), 0);
    WriteConfig("[General]\nUILinkPort=" + std::to_string(ntohs(address.sin_port)) + "\n");

    const int baseline = ThreadCount();
    EXPECT_FALSE(host.LoadPlugin(XELT_PILOT_PLUGIN));
    ASSERT_TRUE(host.PluginLoaded());
    EXPECT_FALSE(host.PluginEnabled());
    EXPECT_NE(PluginLog().find("[ERR] Exception caught in XPluginEnable: "), std::string::npos) << PluginLog();
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
    EXPECT_TRUE(host.PluginDataRefs().empty());
    EXPECT_TRUE(host.Windows().empty());
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors()) << "nothing thrown into the simulator";

    // The port is free again: enabling works.
    close(holder);
    ASSERT_TRUE(host.EnablePlugin());
    host.StepFrames(3);
    EXPECT_EQ(host.PluginDataRefs(), kPublishedDataRefs);
    host.UnloadPlugin();
    EXPECT_TRUE(host.LeftBehind().empty()) << Joined(host.LeftBehind());
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames());
}

// Without a reachable sound server the audio engine and its device listing fail at every enable;
// every disable still takes the thread count back to where it was before the first load.
TEST_F(PluginTest, WithoutASoundServerEnableDisableCyclesLeaveNoThreadBehind)
{
    const char *const before = std::getenv("PULSE_SERVER");
    const std::string saved = before != nullptr ? before : "";
    const std::string nowhere = "unix:" + (m_dir / "no-sound-server" / "native").string();
    setenv("PULSE_SERVER", nowhere.c_str(), 1);
    struct Restore
    {
        bool had;
        std::string value;
        ~Restore()
        {
            if (had)
                setenv("PULSE_SERVER", value.c_str(), 1);
            else
                unsetenv("PULSE_SERVER");
        }
    } restore{before != nullptr, saved};

    const int baseline = ThreadCount();
    const std::vector<std::string> baselineNames = ThreadNames();
    Load();
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // The UI data thread lists the devices at its start: the listing has failed.
        EXPECT_TRUE(StepUntil([&] { return Count(PluginLog(), "failed to start: no devices listed") > 0; }))
            << PluginLog();
        host.StepFrames(5);
        host.DisablePlugin();
        EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames()) << "before:\n" << Joined(baselineNames);
        ASSERT_TRUE(host.EnablePlugin());
    }
    host.UnloadPlugin();
    EXPECT_TRUE(WaitForThreadCount(baseline)) << Joined(ThreadNames()) << "before:\n" << Joined(baselineNames);
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());
}
} // namespace
} // namespace plugintest
