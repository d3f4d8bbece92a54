// The network session's line reader and packet dispatcher: the byte stream from the network
// server, cut into lines and handled packet by packet (positions, ATC, texts, flight plans,
// SELCAL, server check, errors, kills), with a traffic model that checks what reaches it.

#include "ATCList.h"
#include "SimulatorData.h"
#include "TrafficSink.h"
#include "XELTConnection.h"
#include "pilot_core/support/OwnAircraft.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The traffic model: a position that is not a finite number must never reach it.
class CheckingSink : public ITrafficSink
{
public:
    void OnNetworkConnected() override {}
    void OnNetworkDisconnected() override {}
    void NetPlayerPositionReceived(const std::string &, double latitude, double longitude, double altitude,
                                   double pitch, double bank, double heading, int32_t, bool, bool, int32_t) override
    {
        for (double value : {latitude, longitude, altitude, pitch, bank, heading})
            if (!std::isfinite(value))
                __builtin_trap();
    }
    void NetPlayerInfoReceived(const std::string &, const std::string &) override {}
    void NetPlayerParamsReceived(const std::string &, uint32_t) override {}
    void NetPlayerDeleteReceived(const std::string &) override {}
    void CreateMtlTestAircraft(const std::string &, const std::string &, double, double, int32_t) override {}
    void DeleteMtlTestAircraft(const std::string &) override {}
    void SetMTLVisibilityRange(int32_t) override {}
};
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static std::shared_ptr<CheckingSink> sink = std::make_shared<CheckingSink>();
    SetTrafficSink(sink);
    sSimulatorData->SetState(PlacedAircraft());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // No TCP client: the writers send nothing, and every line is handled.
    auto session = std::make_shared<XELTConnection>();
    session->SetCallsign("DLH123");
    session->SetVID("1234567");
    session->SetPassword("pw");
    session->SetRealName("Max");
    // The stream arrives in two reads, cut where its first byte says, so lines cut between reads
    // are covered too.
    std::vector<uint8_t> bytes(data, data + size);
    const size_t cut = size > 0 ? std::min<size_t>(bytes[0], size) : 0;
    if (cut > 0)
        session->OnDataReceived(bytes.data(), static_cast<uint32_t>(cut));
    if (size > cut)
        session->OnDataReceived(bytes.data() + cut, static_cast<uint32_t>(size - cut));
    session->Shutdown();
    sATCList->clear();
    sSimulatorData->TakeRequests();
    return 0;
}
