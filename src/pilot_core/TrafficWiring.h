#pragma once

// The plugin's traffic model (sMultiPlayerManager) joined to the rest of the pilot core, both ways:
// - what the model calls outside itself on its worker (ITrafficServices): the own aircraft from
//   SimulatorData, the session's requests to other pilots, the UI link's TCAS broadcasts and the
//   pilot core's TCAS unit;
// - the model as the session, the UI link and the pilot core hand it their reports (ITrafficSink).

#include <memory>

#include "MultiPlayerManager.h"
#include "TrafficServices.h"
#include "TrafficSink.h"

class PilotCoreTrafficServices : public ITrafficServices
{
public:
    OwnAircraftState GetOwnAircraft() override;
    // Through the process's session; nothing while there is none (a line sent while it is not
    // connected is dropped by its client).
    void SendPlaneInfoRequest(const std::string &callsign) override;
    void SendPlaneParamsRequest(const std::string &callsign) override;
    void SendTcasResolution(const std::string &callsign, const std::string &resolution) override;
    void BroadcastTcasTraffic(const TcasTrafficDatum &datum) override;
    void BroadcastTcasAlert(int32_t code) override;
    TCAS2::tcas_unit *GetTcas() override;
};

// Every report goes to the model's job queue (posts after its shutdown throw, which the callers
// catch and log).
class MultiPlayerTrafficSink : public ITrafficSink
{
public:
    explicit MultiPlayerTrafficSink(MultiPlayerManager &model) : m_model(model) {}

    void OnNetworkConnected() override { m_model.OnNetworkConnected(); }
    void OnNetworkDisconnected() override { m_model.OnNetworkDisconnected(); }
    void NetPlayerPositionReceived(const std::string &callsign, double latitude, double longitude, double altitude,
                                   double pitch, double bank, double heading, int32_t groundSpeed, bool onGround,
                                   bool transponderOn, int32_t squawk) override
    {
        m_model.NetPlayerPositionReceived(callsign, latitude, longitude, altitude, pitch, bank, heading, groundSpeed,
                                          onGround, transponderOn, squawk);
    }
    void NetPlayerInfoReceived(const std::string &callsign, const std::string &model) override
    {
        m_model.NetPlayerInfoReceived(callsign, model);
    }
    void NetPlayerParamsReceived(const std::string &callsign, uint32_t params) override
    {
        m_model.NetPlayerParamsReceived(callsign, params);
    }
    void NetPlayerDeleteReceived(const std::string &callsign) override { m_model.NetPlayerDeleteReceived(callsign); }
    void CreateMtlTestAircraft(const std::string &callsign, const std::string &model, double latitude,
                               double longitude, int32_t heading) override
    {
        m_model.CreateMtlTestAircraft(callsign, model, latitude, longitude, heading);
    }
    void DeleteMtlTestAircraft(const std::string &callsign) override { m_model.DeleteMtlTestAircraft(callsign); }
    void SetMTLVisibilityRange(int32_t nauticalMiles) override { m_model.SetMTLVisibilityRange(nauticalMiles); }

private:
    MultiPlayerManager &m_model;
};

// Gives the model the plugin's services, starts its worker and makes it the traffic sink. The
// simulator bridge calls it at start-up before PilotCore::Initialize (which passes the configured
// visibility range on to the sink). Throws std::system_error when the worker cannot start.
void StartTrafficModel(MultiPlayerManager &model = *sMultiPlayerManager);
// Takes the sink away, then shuts the worker down (after PilotCore::Shutdown).
void StopTrafficModel(MultiPlayerManager &model = *sMultiPlayerManager);
