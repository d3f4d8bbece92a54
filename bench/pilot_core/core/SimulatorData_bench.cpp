// The own-aircraft record's share of one simulator frame: take the pending requests, read the
// previous state, write the new one. It must stay far below a microsecond and allocate nothing.
#include "SimulatorData.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

static void FrameExchange(benchmark::State &state)
{
    SimulatorData data;
    uint32_t frame = 0;
    for (auto _ : state)
    {
        SimulatorRequests requests = data.TakeRequests();
        benchmark::DoNotOptimize(requests);
        SimulatorState s = data.GetState();
        s.latitude += 1e-7;
        s.parameterBits = ++frame;
        data.SetState(s);
    }
}
BENCHMARK(FrameExchange);

// The same while another thread reads snapshots as fast as it can (the worst case the UI data
// thread, the session and the traffic worker together could cause).
static void FrameExchangeWithBusyReader(benchmark::State &state)
{
    SimulatorData data;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        while (!done.load())
            benchmark::DoNotOptimize(data.GetState());
    });
    uint32_t frame = 0;
    for (auto _ : state)
    {
        SimulatorRequests requests = data.TakeRequests();
        benchmark::DoNotOptimize(requests);
        SimulatorState s = data.GetState();
        s.parameterBits = ++frame;
        data.SetState(s);
    }
    done = true;
    reader.join();
}
BENCHMARK(FrameExchangeWithBusyReader);
