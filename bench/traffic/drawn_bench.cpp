// The simulator's main thread's traffic work per frame with the other pilots' aircraft drawn in the
// stand-in host, at 200, 500 and 1,000 aircraft. Target: linear in the number of aircraft, and
// within the plugin's 0.11 ms per frame at 200 aircraft.
//
// The traffic model runs on the benchmark's clock (its worker's passes between the frames, not
// timed) and reports to the bridge's drawn traffic as it does in the plugin; every aircraft
// reports every 5 s, flying a circle of its own within 40 nm, one in ten standing on the ground,
// some changing their parameter word. A frame's traffic work is what the main thread does for it:
// the traffic events of the frame loop (XPlaneTraffic::RunQueued: one coalesced update per
// aircraft) and the library's flight-loop pass with every aircraft's UpdatePosition, timed between
// two flight loops of the benchmark's own around the library's. Times are the main thread's CPU
// time (on a shared machine the wall clock also counts the time the thread waits for a core); the
// counters give the median and 99th percentile of the whole, the median of each part, the median
// per aircraft, and the wall-clock median, in microseconds.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LibraryPassTimer.h"
#include "MPA.h"
#include "ModelFolder.h"
#include "MultiPlayerManager.h"
#include "SimHost.h"
#include "SimulatorData.h"
#include "TrafficWiring.h"
#include "XELTConnection.h"
#include "XPlaneConnector.h"
#include "XPlaneTraffic.h"

#include "XPLMUtilities.h"

namespace
{
using Clock = std::chrono::steady_clock;

const char *const kCodes[] = {"A320BAW", "A320DLH", "B738RYR", "B77WUAE", "A333DLH",
                              "AT76HOP", "DH8D",    "C172",    "P28A",    "B738KLM"};

class Scene
{
public:
    explicit Scene(int count)
    {
        model.AddListener("XPLInterface", &traffic);
        model.RunWorkerOnce();
        traffic.Open();
        for (int i = 0; i < count; ++i)
            callsigns.push_back("T" + std::to_string(100000 + i));
        for (size_t i = 0; i < callsigns.size(); ++i)
            Report(i);
        for (size_t i = 0; i < callsigns.size(); ++i)
        {
            model.NetPlayerInfoReceived(callsigns[i], kCodes[i % 10]);
            model.NetPlayerParamsReceived(callsigns[i], Word(i, 0));
        }
        Step(5100);
    }
    ~Scene()
    {
        traffic.Close();
        traffic.Clear();
    }

    // The aircraft's parameter word: lights, engines, some thrust; gear and flaps change with the
    // round for one in five.
    static uint32_t Word(size_t i, int round)
    {
        uint32_t word = 0x3EU | 0x3U << 6 | 3U << 16;
        if (i % 5 == 0 && round % 2 == 1)
            word |= 1U | 3U << 10;
        return word;
    }

    void Report(size_t i)
    {
        const int round = rounds[i]++;
        const double radius = 1.0 + 39.0 * std::fmod(static_cast<double>(i) * 0.6180339887, 1.0);
        const double angle = static_cast<double>(i) * 0.4142135623 + round * 0.002;
        const bool onGround = i % 10 == 0;
        model.NetPlayerPositionReceived(callsigns[i], 50.0 + radius / 60.0 * std::cos(angle),
                                        8.0 + radius / 38.6 * std::sin(angle),
                                        onGround ? 300.0 : 3000.0 + 20.0 * static_cast<double>(i % 1000), 2, 0,
                                        std::fmod(angle * 57.3 + 90.0, 360.0), onGround ? 10 : 250, onGround,
                                        true, 2000);
        if (round % 6 == 5)
            model.NetPlayerParamsReceived(callsigns[i], Word(i, round / 6));
    }

    // Model time forward; each aircraft reports every 5 s, spread over the frames.
    void Step(int64_t duration)
    {
        for (int64_t t = 0; t < duration; ++t)
        {
            ++ms;
            const size_t n = callsigns.size();
            if (n > 0)
            {
                const int64_t slot = ms % 5000;
                for (size_t i = static_cast<size_t>(slot * static_cast<int64_t>(n) / 5000);
                     i < static_cast<size_t>((slot + 1) * static_cast<int64_t>(n) / 5000); ++i)
                    Report(i);
            }
            if (ms % 4 == 0)
                model.RunWorkerOnce();
        }
        model.RunWorkerOnce();
    }

    int64_t ms = 1000000;
    std::vector<std::string> callsigns;
    std::vector<int> rounds = std::vector<int>(5000, 0);
    // The plugin's own services: the own aircraft from SimulatorData, the pilot core's TCAS unit.
    MultiPlayerManager model{std::make_shared<PilotCoreTrafficServices>(), [this] { return ms; }};
    XPlaneTraffic traffic;
};

void TrafficMainThreadFrame(benchmark::State &state)
{
    const int count = static_cast<int>(state.range(0));
    simhost::SimHost &host = simhost::Host();
    host.Reset();
    char pattern[] = "/tmp/traffic_drawn_bench_XXXXXX";
    const std::filesystem::path sys = mkdtemp(pattern);
    InstallModelFolder(sys);
    host.SetSystemPath(sys.string());
    host.SetDrawing(false);
    host.SetLocalOrigin(50.0, 8.0);
    host.SetTerrainHeight(100.0);
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    const std::string folder = XPlaneConnector::ModelFolder();
    if (*MPAMultiplayerInit(XELTConnection::ClientName, folder.c_str(), &XPlaneConnector::CBIntPrefsFunc, "A320",
                            nullptr) != '\0' ||
        *MPALoadCSLPackage(folder.c_str()) != '\0')
    {
        state.SkipWithError("the library did not start");
        return;
    }
    SimulatorState own;
    own.latitude = 50.0;
    own.longitude = 8.0;
    own.altitude = 5000.0;
    own.temperatureError = 150.0;
    own.onGround = false;
    sSimulatorData->SetState(own);

    LibraryPassTimer timer;
    {
        Scene scene(count);
        // Until every aircraft is drawn with its instances.
        for (int frame = 0; frame < 20000; ++frame)
        {
            scene.traffic.RunQueued();
            host.StepFrames(1);
            size_t drawn = 0;
            for (const std::string &c : scene.callsigns)
            {
                const XPlaneTraffic::DrawnPtr d = scene.traffic.GetDrawn(c);
                drawn += d && d->GetNumInstances() > 0 ? 1 : 0;
            }
            if (drawn == scene.callsigns.size())
                break;
            scene.Step(20);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        timer.StartAfterLoop();
        for (int i = 0; i < 100; ++i)
        {
            scene.Step(20);
            scene.traffic.RunQueued();
            host.StepFrames(1);
        }
        if (scene.traffic.DrawnCount() != static_cast<size_t>(count))
            state.SkipWithError("not every aircraft drawn");

        std::vector<double> events, totals, wallTotals;
        events.reserve(static_cast<size_t>(state.max_iterations));
        totals.reserve(static_cast<size_t>(state.max_iterations));
        wallTotals.reserve(static_cast<size_t>(state.max_iterations));
        const std::vector<double> &passes = LibraryPassTimer::Passes();
        const std::vector<double> &cpuPasses = LibraryPassTimer::ThreadPasses();
        timer.Record(true, static_cast<size_t>(state.max_iterations));
        for (auto _ : state)
        {
            scene.Step(20); // the worker's share of a 20 ms frame, on its own thread in the plugin
            const double cpuStart = LibraryPassTimer::ThreadCpuUs();
            const auto start = Clock::now();
            scene.traffic.RunQueued();
            const double eventsWall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
            const double eventsCpu = LibraryPassTimer::ThreadCpuUs() - cpuStart;
            const size_t before = passes.size();
            host.StepFrames(1);
            const bool passed = passes.size() > before;
            const double passCpu = passed ? cpuPasses.back() : 0.0;
            events.push_back(eventsCpu);
            totals.push_back(eventsCpu + passCpu);
            wallTotals.push_back(eventsWall + (passed ? passes.back() : 0.0));
            state.SetIterationTime((eventsCpu + passCpu) * 1e-6);
        }
        timer.Record(false);

        const double median = LibraryPassTimer::Percentile(totals, 50);
        state.counters["aircraft"] = count;
        state.counters["median_us"] = median;
        state.counters["p99_us"] = LibraryPassTimer::Percentile(totals, 99);
        state.counters["events_median_us"] = LibraryPassTimer::Percentile(events, 50);
        state.counters["pass_median_us"] = LibraryPassTimer::Percentile(cpuPasses, 50);
        state.counters["median_us_per_aircraft"] = median / count;
        state.counters["wall_median_us"] = LibraryPassTimer::Percentile(wallTotals, 50);
    }
    timer.Destroy();
    MPAMultiplayerCleanup();
    sSimulatorData->SetState(SimulatorState());
    host.Reset();
    std::error_code ignored;
    std::filesystem::remove_all(sys, ignored);
}
BENCHMARK(TrafficMainThreadFrame)->Arg(200)->Arg(500)->Arg(1000)->Iterations(2000)->UseManualTime()->Unit(
    benchmark::kMicrosecond);
} // namespace
