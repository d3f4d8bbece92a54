// The simulator of the soak run: loads the plugin in the stand-in host and keeps the own aircraft
// in a holding circle at 5,000 ft over Frankfurt (COM1 on 119.900, the transponder on with TCAS,
// the map open), stepping frames paced to the wall clock until the time is up or it is told to
// stop (SIGINT, SIGTERM). The simulator's log goes to standard output as it is written (the host's
// copy of it is emptied every second, as a simulator keeps its log in a file, not in memory), and
// a line "soak_host: ..." every 10 s tells the frames run, whether the plugin is online, the
// instances and sound channels the plugin has in the simulator, and the bytes the process holds
// allocated from the C library's heap (every thread's arena and the blocks mapped on their own):
// unlike the resident memory, this one is not hidden by pages the allocator keeps.
//
//   soak_host [--system-path DIR] [--seconds S] [--rate HZ] PLUGIN
//
// Exit status: 0 ran and unloaded cleanly, 1 bad arguments, 2 the plugin did not load, 3 the host
// recorded misuse or the plugin left something registered.

#include "SimHost.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <malloc.h>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

namespace
{
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr double kPi = 3.14159265358979323846;
constexpr double kCentreLatitude = 50.0333;
constexpr double kCentreLongitude = 8.5706;
constexpr double kRadiusNm = 3.0;
constexpr double kKnots = 160.0;
constexpr double kFeet = 5000.0;

// The own aircraft t seconds into the holding circle (clockwise, bank 25 degrees).
void Fly(simhost::SimHost &host, double t)
{
    const double rate = kKnots / 3600.0 / kRadiusNm; // radians per second
    const double angle = rate * t;
    const double latitude = kCentreLatitude + kRadiusNm * std::cos(angle) / 60.0;
    const double longitude =
        kCentreLongitude + kRadiusNm * std::sin(angle) / 60.0 / std::cos(kCentreLatitude * kPi / 180.0);
    const double heading = std::fmod(angle * 180.0 / kPi + 90.0, 360.0);
    host.SetDouble("sim/flightmodel/position/latitude", latitude);
    host.SetDouble("sim/flightmodel/position/longitude", longitude);
    host.SetDouble("sim/flightmodel/position/elevation", kFeet * 0.3048);
    host.SetDouble("sim/flightmodel2/position/pressure_altitude", kFeet);
    host.SetFloat("sim/flightmodel/misc/h_ind", static_cast<float>(kFeet));
    host.SetFloat("sim/flightmodel/position/psi", static_cast<float>(heading));
    host.SetFloat("sim/flightmodel/position/theta", 2.0f);
    host.SetFloat("sim/flightmodel/position/phi", 25.0f);
    host.SetFloat("sim/flightmodel/position/groundspeed", static_cast<float>(kKnots * 0.514444));
}

// Bytes allocated from the heap and not freed yet, in KiB.
size_t HeapInUseKiB()
{
    const struct mallinfo2 info = mallinfo2();
    return (info.uordblks + info.hblkhd) / 1024;
}

int Usage(const char *why)
{
    std::fprintf(stderr, "soak_host: %s\nusage: soak_host [--system-path DIR] [--seconds S] [--rate HZ] PLUGIN\n", why);
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    std::string systemPath, plugin;
    double seconds = 0.0, rate = 60.0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg == "--system-path" && i + 1 < argc)
            systemPath = argv[++i];
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (arg == "--rate" && i + 1 < argc)
            rate = std::atof(argv[++i]);
        else if (!arg.empty() && arg[0] != '-' && plugin.empty())
            plugin = argv[i];
        else
            return Usage(("unexpected argument " + std::string(arg)).c_str());
    }
    if (plugin.empty())
        return Usage("no plugin given");
    if (!(rate >= 1.0 && rate <= 500.0))
        return Usage("--rate takes frames per second from 1 to 500");

    simhost::SimHost &host = simhost::Host();
    host.Reset();
    host.SetLogEcho(true);
    if (!systemPath.empty())
        host.SetSystemPath(systemPath);
    host.SetFramePeriod(1.0 / rate);
    host.SetLocalOrigin(kCentreLatitude, kCentreLongitude);
    host.SetTerrainHeight(111.0);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Fly(host, 0.0);
    host.SetInt("sim/flightmodel/failures/onground_any", 0);
    host.SetInt("sim/cockpit/switches/gear_handle_status", 0);
    host.SetInt("sim/cockpit/electrical/beacon_lights_on", 1);
    host.SetInt("sim/cockpit/electrical/nav_lights_on", 1);
    host.SetInt("sim/cockpit/electrical/strobe_lights_on", 1);
    host.SetInt("sim/cockpit2/radios/actuators/com1_frequency_hz_833", 119900);
    host.SetInt("sim/cockpit2/radios/actuators/com1_power", 1);
    host.SetInt("sim/cockpit/switches/audio_panel_out", 6);
    host.SetInt("sim/cockpit/radios/transponder_code", 1000);
    host.SetInt("sim/cockpit/radios/transponder_mode", 2);
    simhost::MapView map;
    map.centerLatitude = kCentreLatitude;
    map.centerLongitude = kCentreLongitude;
    map.bounds[0] = map.bounds[3] = -40000.0f;
    map.bounds[1] = map.bounds[2] = 40000.0f;
    host.OpenMap(map);

    if (!host.LoadPlugin(plugin))
    {
        std::fprintf(stderr, "soak_host: %s: %s\n", plugin.c_str(), host.LoadError().c_str());
        host.UnloadPlugin();
        return 2;
    }

    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto period = std::chrono::duration<double>(1.0 / rate);
    long long frames = 0;
    double nextStatus = 10.0, nextLogClear = 1.0;
    while (g_stop == 0)
    {
        const double t = std::chrono::duration<double>(Clock::now() - start).count();
        if (seconds > 0.0 && t >= seconds)
            break;
        Fly(host, t);
        host.StepFrames(1);
        ++frames;
        if (t >= nextLogClear)
        {
            host.ClearLog(); // every line is on standard output already
            nextLogClear += 1.0;
        }
        if (t >= nextStatus)
        {
            std::printf("soak_host: second %.0f, %lld frames, online %d, %zu instances, %zu sound channels, heap "
                        "%zu KiB in use\n",
                        t, frames, host.GetInt("xeltpilot/online"), host.Instances().size(),
                        host.SoundChannels().size(), HeapInUseKiB());
            std::fflush(stdout);
            nextStatus += 10.0;
        }
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(period * (frames + 0.0)));
    }

    host.UnloadPlugin();
    int status = 0;
    for (const auto &what : host.LeftBehind())
    {
        std::fprintf(stderr, "soak_host: left registered at unload: %s\n", what.c_str());
        status = 3;
    }
    for (const auto &error : host.Errors())
    {
        std::fprintf(stderr, "soak_host: error: %s\n", error.c_str());
        status = 3;
    }
    std::printf("soak_host: ran %lld frames in %.0f s, unloaded%s\n", frames,
                std::chrono::duration<double>(Clock::now() - start).count(), status == 0 ? " cleanly" : "");
    return status;
}
