// The library's flight loop per frame, in the stand-in host, at 50, 200, 500 and 1,000 aircraft
// on the shipped CSL models. Target: at most 0.08 ms per frame at 200 aircraft (the whole plugin
// must stay under 1% of an 11.1 ms frame at 90 Hz), and linear in the number of aircraft.
//
// The second argument says how the aircraft are published as the simulator's AI traffic: 0 not
// at all (no control of the AI planes), 1 as TCAS targets (63 slots), 2 in the per-slot
// multiplayer datarefs of a simulator without TCAS targets (19 slots). The target holds with the
// publishing included.
//
// Each aircraft does per frame what the plugin's aircraft does: a new world position through
// SetLocation, attitude, some thirty animation values and the engine setters; it is kept on the
// terrain (one probe per frame) as the plugin asks. The simulator has its sounds (the shipped
// stand-ins), so each aircraft plays its engine and, as its gear and flaps move (each aircraft at
// its own phase), their sounds, placed every frame. The library's pass is timed between two flight
// loops of the benchmark's own, created before and after the library's, which the host runs in
// creation order. The time of each frame's pass is the iteration time; the counters give its
// median and 99th percentile in microseconds, and the median per aircraft.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Aircraft.h"
#include "MPA.h"
#include "SimHost.h"
#include "Utilities.h"

#include "XPLMPlugin.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point gPassStart;
std::vector<double> gPassUs;
bool gRecording = false;

float BeforeLibrary(float, float, int, void *)
{
    gPassStart = Clock::now();
    return -1.0f;
}

float AfterLibrary(float, float, int, void *)
{
    if (gRecording)
        gPassUs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - gPassStart).count());
    return -1.0f;
}

XPLMFlightLoopID CreateLoop(XPLMFlightLoop_f f)
{
    XPLMCreateFlightLoop_t params{static_cast<int>(sizeof(XPLMCreateFlightLoop_t)),
                                  xplm_FlightLoop_Phase_BeforeFlightModel, f, nullptr};
    XPLMFlightLoopID id = XPLMCreateFlightLoop(&params);
    XPLMScheduleFlightLoop(id, -1.0f, 0);
    return id;
}

const char *const kTypes[] = {"A320", "A321", "B738", "B77W", "A333", "AT76", "DH8D", "C172", "P28A", "R44"};
const char *const kAirlines[] = {"DLH", "BAW", "AFR", "EZY", "RYR", "KLM", "UAE", "HOP", "", ""};

// What the plugin's aircraft does every frame.
class BenchAircraft : public MPA::Aircraft
{
public:
    BenchAircraft(int i)
        : Aircraft(kTypes[i % 10], kAirlines[(i / 10) % 10], ""),
          m_lat(50.0 + 0.001 * (i % 40)),
          m_lon(8.0 + 0.001 * (i / 40)),
          m_alt(1000.0 + 10.0 * i),
          m_t(0.1f * static_cast<float>(i))
    {
        clampToGround = true;
        label = "BENCH" + std::to_string(i);
    }

    void UpdatePosition(float, int) override
    {
        m_lat += 0.000001;
        m_t += 0.02f;
        SetLocation(m_lat, m_lon, m_alt);
        drawInfo.pitch = -2.0f;
        drawInfo.heading = 45.0f;
        drawInfo.roll = 1.0f;
        aiPriority = 1;
        radar.code = 2000;
        radar.mode = MPA_Transponder_ModeC;
        using namespace MPA;
        const float s = 0.5f + 0.5f * std::sin(m_t);
        for (size_t k : {V_CONTROLS_GEAR_RATIO, V_CONTROLS_FLAP_RATIO, V_CONTROLS_SPOILER_RATIO,
                         V_CONTROLS_SPEED_BRAKE_RATIO, V_CONTROLS_SLAT_RATIO})
            v[k] = s;
        v[V_CONTROLS_WING_SWEEP_RATIO] = 0.0f;
        v[V_CONTROLS_THRUST_RATIO] = 0.4f;
        v[V_CONTROLS_THRUST_REVERS] = 0.0f;
        v[V_CONTROLS_YOKE_PITCH_RATIO] = v[V_CONTROLS_YOKE_HEADING_RATIO] = v[V_CONTROLS_YOKE_ROLL_RATIO] = 0.0f;
        v[V_CONTROLS_TAXI_LITES_ON] = 0.0f;
        v[V_CONTROLS_LANDING_LITES_ON] = 1.0f;
        v[V_CONTROLS_BEACON_LITES_ON] = 1.0f;
        v[V_CONTROLS_STROBE_LITES_ON] = 1.0f;
        v[V_CONTROLS_NAV_LITES_ON] = 1.0f;
        v[V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR] = v[V_GEAR_TIRE_ROTATION_ANGLE_DEG] = 0.0f;
        v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = v[V_GEAR_TIRE_ROTATION_SPEED_RAD_SEC] = 0.0f;
        SetEngineRotRpm(300.0f);
        SetEngineRotRad(31.415928f);
        SetEngineRotAngle(0.0f);
        v[V_ENGINES_PROP_ROTATION_SPEED_RPM] = 300.0f;
        v[V_ENGINES_PROP_ROTATION_SPEED_RAD_SEC] = 31.415928f;
        v[V_ENGINES_PROP_ROTATION_ANGLE_DEG] = 0.0f;
        v[V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO] = 0.0f;
    }

private:
    double m_lat, m_lon, m_alt;
    float m_t;
};

int Prefs(const char *section, const char *key, int dflt)
{
    // The remote feed stays off: benchmarks run in the machine's own network namespace.
    if (std::string(section) == "planes" && std::string(key) == "support_remote")
        return -1;
    if (std::string(key) == "log_level")
        return MPA::logERR;
    return dflt;
}

// A simulator folder with the shipped resources as the plugin's model folder, and the shipped
// sounds where the simulator has its own.
std::string MakeSimulatorFolder()
{
    char pattern[] = "/tmp/mpa_flightloop_bench_XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::filesystem::path csl = std::filesystem::path(dir) / "Resources/plugins/XELT_CSL";
    std::filesystem::create_directories(csl);
    std::filesystem::copy(XELT_RESOURCES_DIR, csl, std::filesystem::copy_options::recursive);
    std::filesystem::copy(std::string(XELT_RESOURCES_DIR) + "/sounds", std::filesystem::path(dir) / "Resources/sounds",
                          std::filesystem::copy_options::recursive);
    return dir;
}

enum Targets { kNoTargets = 0, kTcasTargets = 1, kPerSlotTargets = 2 };

void FlightLoop(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    const auto targets = static_cast<Targets>(state.range(1));
    simhost::SimHost &host = simhost::Host();
    host.Reset();
    const std::string sys = MakeSimulatorFolder();
    host.SetSystemPath(sys);
    host.SetDrawing(false);
    host.SetLocalOrigin(50.0, 8.0);
    host.SetTerrainHeight(100.0);
    if (targets == kPerSlotTargets)
        host.RemoveDataRef("sim/cockpit2/tcas/targets/modeS_id");
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    const std::string res = sys + "/Resources/plugins/XELT_CSL/";
    if (*MPAMultiplayerInit("Corvanta/mac", res.c_str(), Prefs, "A320", nullptr) != '\0' ||
        *MPALoadCSLPackage(res.c_str()) != '\0') {
        state.SkipWithError("the library did not start");
        return;
    }
    if (targets != kNoTargets && *MPAMultiplayerEnable(nullptr, nullptr) != '\0') {
        state.SkipWithError("no control of the AI planes");
        return;
    }

    XPLMFlightLoopID before = CreateLoop(BeforeLibrary);
    std::vector<std::unique_ptr<BenchAircraft>> aircraft;
    for (int i = 0; i < count; ++i)
        aircraft.push_back(std::make_unique<BenchAircraft>(i));
    XPLMFlightLoopID after = CreateLoop(AfterLibrary);

    // Until every aircraft is drawn (objects loaded, offsets measured, copies written).
    for (int frame = 0; frame < 20000; ++frame) {
        if (std::all_of(aircraft.begin(), aircraft.end(), [](const auto &ac) { return ac->GetNumInstances() > 0; }))
            break;
        host.StepFrames(1);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    size_t instances = 0;
    for (const auto &ac : aircraft)
        instances += ac->GetNumInstances();
    host.StepFrames(100);  // every aircraft's once-a-second work has its own phase by now

    gPassUs.clear();
    gPassUs.reserve(static_cast<size_t>(state.max_iterations));
    gRecording = true;
    for (auto _ : state) {
        const size_t before_n = gPassUs.size();
        host.StepFrames(1);
        state.SetIterationTime(gPassUs.size() > before_n ? gPassUs.back() * 1e-6 : 0.0);
    }
    gRecording = false;

    std::vector<double> sorted = gPassUs;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted.empty() ? 0.0 : sorted[sorted.size() / 2];
    const double p99 = sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    state.counters["aircraft"] = count;
    state.counters["instances"] = static_cast<double>(instances);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
    state.counters["median_us_per_aircraft"] = median / count;
    state.counters["targets"] = static_cast<double>(targets);

    aircraft.clear();
    MPAMultiplayerDisable();
    XPLMDestroyFlightLoop(before);
    XPLMDestroyFlightLoop(after);
    MPAMultiplayerCleanup();
    host.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(sys, ignored);
}
BENCHMARK(FlightLoop)
    ->ArgsProduct({{50, 200, 500, 1000}, {kNoTargets, kTcasTargets}})
    ->Args({200, kPerSlotTargets})
    ->Args({1000, kPerSlotTargets})
    ->Iterations(3000)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
