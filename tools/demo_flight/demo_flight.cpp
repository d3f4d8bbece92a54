// The demo's simulator: loads the plugin in the stand-in host and flies the own aircraft on a
// short scripted flight out of Frankfurt (take-off roll, rotation, climb, gear up, turn), driving
// the simulator's datarefs every frame. It prints what the plugin logs to the simulator's log, the
// aircraft as the plugin publishes it, and what the plugin draws in its windows.
//
//   demo_flight [--system-path DIR] [--seconds S] [--realtime] PLUGIN
//
// Exit status: 0 flown cleanly, 1 bad arguments, 2 the plugin did not load, 3 the host recorded
// misuse.

#include "SimHost.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace
{
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

constexpr double kPi = 3.14159265358979323846;
constexpr double kEarthRadius = 6378137.0;

struct Aircraft
{
    double latitude = 50.0333;  // runway 25C, Frankfurt
    double longitude = 8.5706;
    double elevation = 111.0;   // metres
    double heading = 249.0;     // degrees true
    double speed = 0.0;         // metres per second
    double pitch = 0.0;
    double bank = 0.0;
    bool onGround = true;
    bool gearDown = true;
};

// One step of the script: accelerate on the runway, rotate at 75 m/s, climb, gear up, turn right.
void Fly(Aircraft &a, double t, double dt)
{
    if (a.onGround)
    {
        a.speed = std::min(a.speed + 2.5 * dt, 80.0);
        if (a.speed >= 75.0)
        {
            a.onGround = false;
            a.pitch = 8.0;
        }
    }
    else
    {
        a.speed = std::min(a.speed + 0.5 * dt, 120.0);
        a.elevation += 8.0 * dt;
        if (a.gearDown && a.elevation > 111.0 + 100.0)
            a.gearDown = false;
        if (t > 45.0)
        {
            a.bank = 20.0;
            a.heading = std::fmod(a.heading + 3.0 * dt, 360.0);
        }
    }
    const double distance = a.speed * dt;
    const double course = a.heading * kPi / 180.0;
    a.latitude += distance * std::cos(course) / kEarthRadius * 180.0 / kPi;
    a.longitude += distance * std::sin(course) / (kEarthRadius * std::cos(a.latitude * kPi / 180.0)) * 180.0 / kPi;
}

void Apply(simhost::SimHost &host, const Aircraft &a)
{
    host.SetDouble("sim/flightmodel/position/latitude", a.latitude);
    host.SetDouble("sim/flightmodel/position/longitude", a.longitude);
    host.SetDouble("sim/flightmodel/position/elevation", a.elevation);
    host.SetDouble("sim/flightmodel2/position/pressure_altitude", a.elevation * 3.2808399);
    host.SetFloat("sim/flightmodel/misc/h_ind", static_cast<float>(a.elevation * 3.2808399));
    host.SetFloat("sim/flightmodel/position/psi", static_cast<float>(a.heading));
    host.SetFloat("sim/flightmodel/position/theta", static_cast<float>(a.pitch));
    host.SetFloat("sim/flightmodel/position/phi", static_cast<float>(a.bank));
    host.SetFloat("sim/flightmodel/position/groundspeed", static_cast<float>(a.speed));
    host.SetInt("sim/flightmodel/failures/onground_any", a.onGround ? 1 : 0);
    host.SetInt("sim/cockpit/switches/gear_handle_status", a.gearDown ? 1 : 0);
}

// The strings the plugin drew in the last frame, top of the screen first.
void PrintDrawing(simhost::SimHost &host)
{
    std::vector<simhost::DrawnString> strings = host.LastFrameDrawing().strings;
    std::stable_sort(strings.begin(), strings.end(), [](const auto &a, const auto &b) { return a.y > b.y; });
    for (const auto &s : strings)
        std::printf("demo:   [window] %s\n", s.text.c_str());
}

int Usage(const char *why)
{
    std::fprintf(stderr, "demo_flight: %s\nusage: demo_flight [--system-path DIR] [--seconds S] [--realtime] PLUGIN\n",
                 why);
    return 1;
}
} // namespace

int main(int argc, char **argv)
{
    std::string systemPath, plugin;
    double seconds = 90.0;
    bool realtime = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string_view arg = argv[i];
        if (arg == "--system-path" && i + 1 < argc)
            systemPath = argv[++i];
        else if (arg == "--seconds" && i + 1 < argc)
            seconds = std::atof(argv[++i]);
        else if (arg == "--realtime")
            realtime = true;
        else if (!arg.empty() && arg[0] != '-' && plugin.empty())
            plugin = argv[i];
        else
            return Usage(("unexpected argument " + std::string(arg)).c_str());
    }
    if (plugin.empty())
        return Usage("no plugin given");
    if (!(seconds > 0.0))
        return Usage("--seconds takes a number of seconds above 0");

    simhost::SimHost &host = simhost::Host();
    host.Reset();
    host.SetLogEcho(true);
    if (!systemPath.empty())
        host.SetSystemPath(systemPath);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);

    Aircraft aircraft;
    Apply(host, aircraft);
    host.SetInt("sim/cockpit/electrical/beacon_lights_on", 1);
    host.SetInt("sim/cockpit/electrical/nav_lights_on", 1);
    // COM1 on Frankfurt Tower and the active radio; the transponder on with TCAS.
    host.SetInt("sim/cockpit2/radios/actuators/com1_frequency_hz_833", 119900);
    host.SetInt("sim/cockpit2/radios/actuators/com1_power", 1);
    host.SetInt("sim/cockpit/switches/audio_panel_out", 6);
    host.SetInt("sim/cockpit/radios/transponder_code", 1000);
    host.SetInt("sim/cockpit/radios/transponder_mode", 2);
    host.SetLocalOrigin(aircraft.latitude, aircraft.longitude);
    if (!host.LoadPlugin(plugin))
    {
        std::fprintf(stderr, "demo_flight: %s: %s\n", plugin.c_str(), host.LoadError().c_str());
        host.UnloadPlugin();
        return 2;
    }
    host.StepFrames(1);
    std::printf("demo: the plugin's message window:\n");
    PrintDrawing(host);
    host.SetInt("sim/cockpit/electrical/landing_lights_on", 1);
    host.SetInt("sim/cockpit/electrical/strobe_lights_on", 1);

    const double period = 0.05;
    const auto start = std::chrono::steady_clock::now();
    double t = 0.0, nextReport = 0.0;
    while (g_stop == 0 && t < seconds)
    {
        Fly(aircraft, t, period);
        Apply(host, aircraft);
        host.AdvanceTime(period);
        t += period;
        if (t >= nextReport)
        {
            std::printf("demo: t=%5.1f s  %.5f %.5f  %5.0f ft  %3.0f kt  hdg %3.0f  %s  COM1 %.3f (%d %%)  online %d\n", t,
                        aircraft.latitude, aircraft.longitude, aircraft.elevation * 3.2808399, aircraft.speed * 1.94384449,
                        aircraft.heading, aircraft.onGround ? "on ground" : "airborne",
                        host.GetInt("sim/cockpit2/radios/actuators/com1_frequency_hz_833") / 1000.0,
                        host.GetInt("xeltpilot/audio/com1_volume"), host.GetInt("xeltpilot/online"));
            std::fflush(stdout);
            nextReport += 10.0;
        }
        if (realtime)
            std::this_thread::sleep_until(start + std::chrono::duration<double>(t));
    }
    std::printf("demo: the plugin's message window at the end:\n");
    PrintDrawing(host);

    host.UnloadPlugin();
    for (const auto &what : host.LeftBehind())
        std::fprintf(stderr, "demo_flight: left registered at unload: %s\n", what.c_str());
    const auto errors = host.Errors();
    for (const auto &error : errors)
        std::fprintf(stderr, "demo_flight: error: %s\n", error.c_str());
    std::printf("demo: flew %.1f simulated seconds\n", t);
    return errors.empty() ? 0 : 3;
}
