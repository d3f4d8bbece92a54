// Cost of the TCAS unit against the number of intruders it tracks.
//
// TcasEvaluationRound: one second of traffic as the pilot core drives it - the own position, then
// every intruder's report with get_vspeed, aural and (at level 4) resolution_code, and the
// coordination messages the intruders at level 4 send back. The intruders circle the own aircraft
// at 0.3 to 10 nm and up to 1200 ft above or below, so the round holds every level from other
// traffic to resolution advisories. The intruders at level 4 answer with the same sense as ours and
// our callsign sorts after theirs, so the unit is asked to re-decide at every aural call (the worst
// case: every call then looks at the highest level of all tracks). The time per round must grow no
// faster than the number of intruders.
//
// TcasResolutionDecision: one decision of the resolution logic (the vertical-speed grid) with every
// intruder at level 4.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "TCAS2.h"

namespace
{
constexpr double kPi = 3.14159265358979;

struct Orbit
{
    std::string callsign;
    double radiusNm;
    double phase;      // radians
    double rate;       // radians per second
    int altitudeOffset; // ft
};

struct Traffic
{
    int64_t now = 1700000000;
    std::vector<Orbit> orbits;
    double ownNorthNm = 0;
    TCAS2::tcas_unit unit{[this] { return now; }};

    explicit Traffic(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            double a = std::fmod(i * 0.6180339887, 1.0);
            double b = std::fmod(i * 0.4142135623, 1.0);
            double radius = 0.3 + 9.7 * a;
            orbits.push_back({"T" + std::to_string(100000 + i), radius, 2 * kPi * b,
                              (200.0 / 3600.0) / radius, static_cast<int>(-1200 + 2400 * std::fmod(i * 0.7548776662, 1.0))});
        }
    }

    static double Lat(double northNm) { return northNm / 60.0; }
    static double Lon(double eastNm) { return 10.0 + eastNm / 60.0; }

    // One second: the own aircraft flies north at 240 kt at 5000 ft.
    void Round()
    {
        ++now;
        ownNorthNm += 240.0 / 3600.0;
        unit.update_position("ZZZ1", Lat(ownNorthNm), Lon(0), 5000);
        static thread_local std::vector<const std::string *> threats;
        threats.clear();
        double t = static_cast<double>(now % 100000);
        for (const Orbit &o : orbits)
        {
            double angle = o.phase + o.rate * t;
            double lat = Lat(ownNorthNm + o.radiusNm * std::cos(angle));
            double lon = Lon(o.radiusNm * std::sin(angle));
            int level = unit.update_track(o.callsign, lat, lon, 5000 + o.altitudeOffset);
            benchmark::DoNotOptimize(unit.get_vspeed(o.callsign));
            benchmark::DoNotOptimize(unit.aural());
            if (level == 4)
            {
                benchmark::DoNotOptimize(unit.resolution_code());
                threats.push_back(&o.callsign);
            }
        }
        std::string sameSense = unit.resolution_code();
        for (const std::string *callsign : threats)
            unit.update_resolution(*callsign, sameSense);
    }
};

void TcasEvaluationRound(benchmark::State &state)
{
    Traffic traffic(static_cast<int>(state.range(0)));
    for (int i = 0; i < 30; ++i) // tracks established, levels settled
        traffic.Round();
    for (auto _ : state)
        traffic.Round();
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["max_level"] = traffic.unit.max_tcas_level();
    state.counters["ra_tracks"] = static_cast<double>(traffic.unit.ra_callsigns().size());
}
BENCHMARK(TcasEvaluationRound)->Arg(100)->Arg(300)->Arg(1000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);

void TcasResolutionDecision(benchmark::State &state)
{
    // Every intruder alongside within 0.5 nm and 300 ft: all at level 4.
    const int count = static_cast<int>(state.range(0));
    int64_t now = 1700000000;
    TCAS2::tcas_unit unit([&now] { return now; });
    for (int second = 0; second < 3; ++second, ++now)
    {
        double own = second * 240.0 / 3600.0;
        unit.update_position("OWN1", own / 60.0, 10.0, 5000);
        for (int i = 0; i < count; ++i)
        {
            double east = 0.1 + 0.4 * i / count;
            unit.update_track("R" + std::to_string(100000 + i), own / 60.0, 10.0 + east / 60.0,
                              4700 + (i * 600) / count);
        }
    }
    if (unit.ra_callsigns().size() != static_cast<size_t>(count))
        state.SkipWithError("not every intruder at level 4");
    for (auto _ : state)
    {
        now += 4; // each decision is due
        benchmark::DoNotOptimize(unit.resolution());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(TcasResolutionDecision)->Arg(100)->Arg(300)->Arg(1000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
} // namespace
