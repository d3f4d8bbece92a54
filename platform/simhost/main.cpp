// The stand-in simulator: loads one plugin and runs it for a number of frames or seconds.
//
//   simhost [options] PLUGIN
//     --system-path DIR    the simulator's folder the plugin sees (default: the current directory)
//     --frames N           run N frames
//     --seconds S          run S simulated seconds (neither: until interrupted)
//     --frame-period S     simulated seconds per frame (default 0.02)
//     --xplane-version V   the simulator version the plugin is told, with the SDK version that
//                          comes with it (default 12100, SDK 411)
//     --realtime           pace frames to the wall clock
//     --quiet              do not echo the simulator log
//
// The simulator library is a dependency of this program, so its functions are in the global
// scope when the plugin is opened (RTLD_NOW: a function the library lacks fails the load).
// Exit status: 0 ran cleanly, 1 bad arguments, 2 the plugin did not load or enable,
// 3 the host recorded misuse. Warnings (what the simulator allows but a plugin may not mean)
// are printed and do not change the status.

#include "SimHost.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <charconv>

namespace {

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int)
{
    g_stop = 1;
}

template <class T>
bool Parse(std::string_view text, T &value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

int Usage(const char *why)
{
    std::fprintf(stderr,
                 "simhost: %s\nusage: simhost [--system-path DIR] [--frames N | --seconds S] "
                 "[--frame-period S] [--xplane-version V] [--realtime] [--quiet] PLUGIN\n",
                 why);
    return 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string systemPath, plugin;
    long long frames = -1;
    double seconds = -1.0, period = 0.02;
    int version = 12100;
    bool realtime = false, quiet = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--system-path" && hasValue) {
            systemPath = argv[++i];
        } else if (arg == "--frames" && hasValue) {
            if (!Parse(argv[++i], frames) || frames < 0)
                return Usage("--frames takes a whole number");
        } else if (arg == "--seconds" && hasValue) {
            if (!Parse(argv[++i], seconds) || !(seconds >= 0.0))
                return Usage("--seconds takes a number of seconds");
        } else if (arg == "--frame-period" && hasValue) {
            if (!Parse(argv[++i], period) || !(period > 0.0) || period > 60.0)
                return Usage("--frame-period takes seconds above 0 and at most 60");
        } else if (arg == "--xplane-version" && hasValue) {
            if (!Parse(argv[++i], version))
                return Usage("--xplane-version takes a whole number");
        } else if (arg == "--realtime") {
            realtime = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else if (!arg.empty() && arg[0] != '-' && plugin.empty()) {
            plugin = argv[i];
        } else {
            return Usage(("unexpected argument " + std::string(arg)).c_str());
        }
    }
    if (plugin.empty())
        return Usage("no plugin given");

    simhost::SimHost &host = simhost::Host();
    host.Reset();
    host.SetLogEcho(!quiet);
    if (!systemPath.empty())
        host.SetSystemPath(systemPath);
    host.SetVersions(version);
    host.SetFramePeriod(period);

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    if (!host.LoadPlugin(plugin)) {
        std::fprintf(stderr, "simhost: %s: %s\n", plugin.c_str(), host.LoadError().c_str());
        host.UnloadPlugin();
        return 2;
    }

    const auto start = std::chrono::steady_clock::now();
    const double startTime = host.SimTime();
    long long run = 0;
    while (g_stop == 0) {
        if (frames >= 0 && run >= frames)
            break;
        if (frames < 0 && seconds >= 0.0 && host.SimTime() - startTime >= seconds - 1e-9)
            break;
        host.StepFrames(1);
        ++run;
        if (realtime)
            std::this_thread::sleep_until(start + std::chrono::duration<double>(host.SimTime() - startTime));
    }

    host.UnloadPlugin();
    for (const auto &what : host.LeftBehind())
        std::fprintf(stderr, "simhost: left registered at unload: %s\n", what.c_str());
    for (const auto &warning : host.Warnings())
        std::fprintf(stderr, "simhost: warning: %s\n", warning.c_str());
    const auto errors = host.Errors();
    for (const auto &error : errors)
        std::fprintf(stderr, "simhost: error: %s\n", error.c_str());
    std::fprintf(stderr, "simhost: ran %lld frames, %.3f simulated seconds\n", run, host.SimTime() - startTime);
    return errors.empty() ? 0 : 3;
}
