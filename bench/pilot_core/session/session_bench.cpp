// The network session's cost per packet on the ASIO thread: cutting received bytes into lines and
// dispatching them, and building the position report the sender thread writes every 5 s.
#include "FsdText.h"
#include "SimulatorData.h"
#include "TrafficSink.h"
#include "XELTConnection.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
// A traffic model that only counts (the real one queues a job per call).
class CountingSink : public ITrafficSink
{
public:
    void OnNetworkConnected() override {}
    void OnNetworkDisconnected() override {}
    void NetPlayerPositionReceived(const std::string &, double, double, double, double, double, double, int32_t, bool,
                                   bool, int32_t) override
    {
        ++calls;
    }
    void NetPlayerInfoReceived(const std::string &, const std::string &) override { ++calls; }
    void NetPlayerParamsReceived(const std::string &, uint32_t) override { ++calls; }
    void NetPlayerDeleteReceived(const std::string &) override { ++calls; }
    void CreateMtlTestAircraft(const std::string &, const std::string &, double, double, int32_t) override {}
    void DeleteMtlTestAircraft(const std::string &) override {}
    void SetMTLVisibilityRange(int32_t) override {}
    uint64_t calls = 0;
};

std::shared_ptr<XELTConnection> Session()
{
    auto session = std::make_shared<XELTConnection>(); // no TCP client: writers build and drop
    session->SetCallsign("DLH123");
    return session;
}
} // namespace

// One other pilot's position report, from the line to the traffic model's call.
static void DispatchPosition(benchmark::State &state)
{
    auto sink = std::make_shared<CountingSink>();
    SetTrafficSink(sink);
    auto session = Session();
    const std::string line = "@N:BAW123:2000:1:51.471234:-0.461234:35000.000000:450:4265725950:-25.000000";
    for (auto _ : state)
        session->OnMessage(line);
    state.counters["calls"] = static_cast<double>(sink->calls);
    SetTrafficSink(nullptr);
}
BENCHMARK(DispatchPosition);

// A full 9000-byte read of position reports through the line reader (about 110 lines).
static void LineReaderFullRead(benchmark::State &state)
{
    auto sink = std::make_shared<CountingSink>();
    SetTrafficSink(sink);
    auto session = Session();
    std::string bytes;
    while (bytes.size() < 9000)
        bytes += "@N:BAW" + std::to_string(bytes.size() % 1000) + ":2000:1:51.47:-0.46:35000:450:4265725950:0\r\n";
    bytes.resize(9000);
    for (auto _ : state)
        session->OnDataReceived(reinterpret_cast<uint8_t *>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 9000);
    state.counters["lines/s"] =
        benchmark::Counter(static_cast<double>(sink->calls), benchmark::Counter::kIsRate);
    SetTrafficSink(nullptr);
}
BENCHMARK(LineReaderFullRead);

// The own position report as the sender thread builds it.
static void BuildPositionReport(benchmark::State &state)
{
    SimulatorState own;
    own.latitude = 50.0333;
    own.longitude = 8.5706;
    own.altitude = 1500;
    own.pitch = -2.5;
    own.bank = 10;
    own.heading = 359.9;
    sSimulatorData->SetState(own);
    auto session = Session();
    for (auto _ : state)
        benchmark::DoNotOptimize(session->Send_PlanePosition());
}
BENCHMARK(BuildPositionReport);
