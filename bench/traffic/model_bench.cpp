// Cost of the traffic model against the number of shown aircraft.
//
// TrafficInterpolationPass: one 16 ms pass of the traffic worker: render delay, goal, interpolated
// position and the update event for every shown aircraft. The listener does what the simulator
// bridge does with an update event: coalesce it (one pending job per aircraft) and queue it.
// Every aircraft reports every 5 s of model time (the reports themselves are not timed here).
//
// TrafficPositionReports: one round of position reports, one per aircraft, through the job path:
// posting, the position job (interpolator, TCAS track, traffic datum, aural decision) and the
// worker's dispatch.
//
// TrafficMainThreadReads: the main thread's per-frame share that the traffic model defines today:
// for every shown aircraft, take its pending update (coalescing flag) and read its draw state.
// Drawing the aircraft in the simulator adds to this.

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "MultiPlayerManager.h"
#include "TCAS2.h"

namespace
{
class BenchServices : public ITrafficServices
{
public:
    explicit BenchServices(TCAS2::tcas_unit *unit) : tcas(unit)
    {
        own.latitude = 50.0;
        own.longitude = 8.0;
        own.onGround = false;
    }
    OwnAircraftState GetOwnAircraft() override { return own; }
    void SendPlaneInfoRequest(const std::string &) override {}
    void SendPlaneParamsRequest(const std::string &) override {}
    void SendTcasResolution(const std::string &, const std::string &) override {}
    void BroadcastTcasTraffic(const TcasTrafficDatum &d) override { benchmark::DoNotOptimize(d.level.size()); }
    void BroadcastTcasAlert(int32_t code) override { benchmark::DoNotOptimize(code); }
    TCAS2::tcas_unit *GetTcas() override { return tcas; }

    OwnAircraftState own;
    TCAS2::tcas_unit *tcas;
};

// Queues one job per aircraft at most, as the bridge's listener does.
class QueueingListener : public IMultiPlayerListener
{
public:
    void OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft> a) override { shown.push_back(std::move(a)); }
    void OnDeleteAircraft(std::shared_ptr<MultiPlayerAircraft>) override {}
    void OnUpdateAircraft(std::shared_ptr<MultiPlayerAircraft> a) override
    {
        if (a->MarkUpdateQueued())
            queued.push_back(std::move(a));
    }
    void OnChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft>) override {}
    void OnNetworkConnected() override {}
    void OnNetworkDisconnected() override {}

    std::vector<std::shared_ptr<MultiPlayerAircraft>> shown;
    std::vector<std::shared_ptr<MultiPlayerAircraft>> queued;
};

struct Traffic
{
    int64_t ms = 1000000;
    TCAS2::tcas_unit tcas{[this] { return 1700000000 + ms / 1000; }};
    std::shared_ptr<BenchServices> services = std::make_shared<BenchServices>(&tcas);
    QueueingListener listener;
    MultiPlayerManager model{services, [this] { return ms; }};
    std::vector<std::string> callsigns;
    int round = 0;

    explicit Traffic(int count)
    {
        model.AddListener("XPLInterface", &listener);
        for (int i = 0; i < count; ++i)
            callsigns.push_back("T" + std::to_string(100000 + i));
        Report();
        for (const std::string &c : callsigns)
        {
            model.NetPlayerInfoReceived(c, "A320BAW");
            model.NetPlayerParamsReceived(c, 0x7C7);
        }
        model.RunWorkerOnce();
        Step(5001);
        Report();
        Step(1000);
    }

    // Every aircraft on a circle of its own within 40 nm, moving a little each round.
    void Report()
    {
        ++round;
        tcas.update_position("OWN1", 50.0, 8.0, 5000);
        for (size_t i = 0; i < callsigns.size(); ++i)
        {
            const double radius = 1.0 + 39.0 * std::fmod(i * 0.6180339887, 1.0);
            const double angle = i * 0.4142135623 + round * 0.002;
            model.NetPlayerPositionReceived(callsigns[i], 50.0 + radius / 60.0 * std::cos(angle),
                                            8.0 + radius / 38.6 * std::sin(angle), 3000.0 + 20.0 * (i % 1000), 2, 0,
                                            std::fmod(angle * 57.3 + 90.0, 360.0), 250, false, true, 2000);
        }
        model.RunWorkerOnce();
    }

    // Model time in passes of 17 ms (the first step past each 16 ms timer).
    void Step(int64_t duration)
    {
        for (int64_t t = 0; t < duration; t += 17)
        {
            ms += 17;
            model.RunWorkerOnce();
        }
    }
};

void TrafficInterpolationPass(benchmark::State &state)
{
    Traffic traffic(static_cast<int>(state.range(0)));
    if (traffic.listener.shown.size() != traffic.callsigns.size())
        state.SkipWithError("not every aircraft shown");
    int passes = 0;
    for (auto _ : state)
    {
        traffic.ms += 17;
        traffic.model.RunWorkerOnce();
        // The main thread takes the queued updates between passes.
        state.PauseTiming();
        for (auto &a : traffic.listener.queued)
            a->ClearUpdateQueued();
        traffic.listener.queued.clear();
        if (++passes % 294 == 0) // every 5 s of model time
            traffic.Report();
        state.ResumeTiming();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TrafficInterpolationPass)->Arg(200)->Arg(500)->Arg(1000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void TrafficPositionReports(benchmark::State &state)
{
    Traffic traffic(static_cast<int>(state.range(0)));
    for (auto _ : state)
    {
        state.PauseTiming();
        traffic.ms += 5000;
        traffic.model.RunWorkerOnce(); // the passes due meanwhile
        state.ResumeTiming();
        traffic.Report();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TrafficPositionReports)->Arg(200)->Arg(500)->Arg(1000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void TrafficMainThreadReads(benchmark::State &state)
{
    Traffic traffic(static_cast<int>(state.range(0)));
    const auto &shown = traffic.listener.shown;
    for (auto _ : state)
    {
        for (const auto &aircraft : shown)
        {
            aircraft->ClearUpdateQueued();
            MultiPlayerAircraft::DrawState s = aircraft->GetDrawState();
            benchmark::DoNotOptimize(s);
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TrafficMainThreadReads)->Arg(200)->Arg(500)->Arg(1000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
} // namespace
