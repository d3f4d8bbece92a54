// UI-link codec: encoding and decoding the position datum (sent every UI data tick) and a large
// ATC list.
//
// Encoding runs the whole writer up to the framed connection's SendBuffer; the connection has no
// client, so the finished frame is dropped there instead of reaching a socket.

#include <benchmark/benchmark.h>

#include <memory>

#include "Buffer.h"
#include "PilotCoreUIProtocol.h"
#include "TCPBufferedConnection.h"

namespace
{
// Measures the UI-link codec in both directions in one process. The endpoint is protocol and
// connection at once, so what a Send_ method encodes goes to the object's own connection side. The
// decode benchmarks instead build a payload by hand before timing starts and pass it to
// HandleBuffer in each iteration. Decoded messages end in the On_ callbacks, which keep one value
// each for the benchmark loop to read.
class Endpoint : public PilotCoreUIProtocol, public TCPBufferedConnection
{
public:
    Endpoint() { SetConnection(this); }

    double latitude = 0;
    size_t stations = 0;

    std::shared_ptr<ITCPConnection> Create() override { return std::make_shared<Endpoint>(); }
    void OnStateChanged(uint8_t) override {}
    void OnConnected() override {}
    void OnDisconnected() override {}
    void OnError(const std::string &) override {}
    void OnBufferReceived(uint8_t *payload, uint32_t length) override { HandleBuffer(payload, length); }

    void On_DATUM_POSITION_ATTITUDE(double lat, double, double, double, double, double, bool, double) override
    {
        // One field is enough to give the loop a result that depends on the decoded message.
        latitude = lat;
    }
    void On_SV_ATC_LIST(const std::vector<SATCListEntry> &list) override { stations = list.size(); }
};

std::vector<SATCListEntry> Stations(size_t n)
{
    std::vector<SATCListEntry> list(n);
    for (size_t i = 0; i < n; ++i)
    {
        list[i].callsign = "EDDF_" + std::to_string(i) + "_TWR";
        // Steps of 25 from 118000: with 200 stations the last one, i = 199, gets 122975.
        list[i].frequency = 118000 + static_cast<uint32_t>(i) * 25;
        list[i].controllerName = "Controller Name " + std::to_string(i);
        list[i].userId = 1000000 + static_cast<uint32_t>(i);
        list[i].facility = 4;
        list[i].rating = 5;
        list[i].distance = static_cast<uint32_t>(i);
    }
    return list;
}

void BM_EncodePositionAttitude(benchmark::State &state)
{
    Endpoint endpoint;
    double lat = 50.033333;
    for (auto _ : state)
    {
        endpoint.Send_DATUM_POSITION_ATTITUDE(lat, 8.570556, 364.123456, 2.5, -1.25, 250.75, true, 350.5);
        // A slightly different latitude each time keeps the encoder from getting identical input
        // in every iteration.
        lat += 1e-6;
    }
}
BENCHMARK(BM_EncodePositionAttitude);

void BM_DecodePositionAttitude(benchmark::State &state)
{
    Buffer payload;
    payload.WriteUInt16(PilotCoreUIProtocol::DATUM);
    payload.WriteUInt16(PilotCoreUIProtocol::POSITION_ATTITUDE);
    // Eight fields separated by bars, in the order of the callback's parameters; the 1 stands in
    // the place of the bool.
    payload.WriteString("50.033333|8.570556|364.123456|2.500000|-1.250000|250.750000|1|350.500000");
    Endpoint endpoint;
    for (auto _ : state)
    {
        endpoint.HandleBuffer(payload.GetBuffer(), payload.GetWritePosition());
        // Marks the stored result as used, so the compiler cannot drop the work that produced it.
        benchmark::DoNotOptimize(endpoint.latitude);
    }
}
BENCHMARK(BM_DecodePositionAttitude);

void BM_EncodeAtcList(benchmark::State &state)
{
    // Built ahead of the loop, so composing the strings is not timed.
    const auto stations = Stations(static_cast<size_t>(state.range(0)));
    Endpoint endpoint;
    for (auto _ : state)
        endpoint.Send_SV_ATC_LIST(stations);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EncodeAtcList)->Arg(200);

void BM_DecodeAtcList(benchmark::State &state)
{
    const auto stations = Stations(static_cast<size_t>(state.range(0)));
    Buffer payload;
    payload.WriteUInt16(PilotCoreUIProtocol::SV_ATC_LIST);
    // The count is 16 bits wide, so a list of more than 65535 entries would be cut off here; the
    // 200 used below fit.
    payload.WriteUInt16(static_cast<uint16_t>(stations.size()));
    // The fields go out in wire order, not in the order Stations fills them: facility precedes the
    // controller name, and the user id follows the rating.
    for (const auto &s : stations)
    {
        payload.WriteString(s.callsign);
        payload.WriteUInt32(s.frequency);
        payload.WriteUInt8(s.facility);
        payload.WriteString(s.controllerName);
        payload.WriteUInt8(s.rating);
        payload.WriteUInt32(s.userId);
        payload.WriteUInt32(s.distance);
    }
    Endpoint endpoint;
    for (auto _ : state)
    {
        endpoint.HandleBuffer(payload.GetBuffer(), payload.GetWritePosition());
        benchmark::DoNotOptimize(endpoint.stations);
    }
    // Items are stations, not messages: each iteration counts 200.
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * payload.GetWritePosition());
}
BENCHMARK(BM_DecodeAtcList)->Arg(200);
} // namespace
