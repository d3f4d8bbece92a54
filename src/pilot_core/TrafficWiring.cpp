/*
 * Connects the traffic model to the pilot core in both directions. Its outgoing calls read the
 * shared aircraft state, look up the session anew each time or go to the UI link's broadcasts;
 * reports come in through the registered sink.
 */
#include "TrafficWiring.h"

#include "PilotCore.h"
#include "SimulatorData.h"
#include "UIClientConnection.h"
#include "XELTConnection.h"

OwnAircraftState PilotCoreTrafficServices::GetOwnAircraft()
{
    // One copy, so latitude and longitude belong to the same frame.
    const SimulatorState own = sSimulatorData->GetState();
    OwnAircraftState state;
    state.latitude = own.latitude;
    state.longitude = own.longitude;
    state.onGround = own.onGround;
    state.params = own.parameterBits;
    return state;
}

void PilotCoreTrafficServices::SendPlaneInfoRequest(const std::string &callsign)
{
    // The shared pointer keeps the session alive during the call, even if it is replaced
    // meanwhile.
    if (const std::shared_ptr<XELTConnection> session = GetXeltConnection())
        session->Send_PlaneInfoRequest(callsign);
}

void PilotCoreTrafficServices::SendPlaneParamsRequest(const std::string &callsign)
{
    if (const std::shared_ptr<XELTConnection> session = GetXeltConnection())
        session->Send_PlaneParamsRequest(callsign);
}

void PilotCoreTrafficServices::SendTcasResolution(const std::string &callsign, const std::string &resolution)
{
    if (const std::shared_ptr<XELTConnection> session = GetXeltConnection())
        session->Send_TcasResolution(callsign, resolution);
}

void PilotCoreTrafficServices::BroadcastTcasTraffic(const TcasTrafficDatum &datum)
{
    UIClientConnection::Broadcast_DATUM_TCAS_TRAFFIC(datum.callsign, datum.latitude, datum.longitude, datum.altitude,
                                                     datum.groundSpeed, datum.heading, datum.verticalSpeed,
                                                     datum.transponder, datum.level);
}

void PilotCoreTrafficServices::BroadcastTcasAlert(int32_t code) { UIClientConnection::Broadcast_DATUM_TCAS_ALERT(code); }

TCAS2::tcas_unit *PilotCoreTrafficServices::GetTcas() { return &sPilotCore->GetTCAS(); }

void StartTrafficModel(MultiPlayerManager &model)
{
    model.SetServices(std::make_shared<PilotCoreTrafficServices>());
    model.Start();
    // Registered last: no report arrives before the worker runs, and none at all if Start throws.
    SetTrafficSink(std::make_shared<MultiPlayerTrafficSink>(model));
}

void StopTrafficModel(MultiPlayerManager &model)
{
    // Removed first, so callers stop finding the model. One that already fetched the sink may
    // still post, so the model must outlive it.
    SetTrafficSink(nullptr);
    model.Shutdown();
}
