#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

// What the network session, the UI link and the pilot core hand to the traffic model (the other
// pilots' aircraft). The traffic model implements it and registers itself with SetTrafficSink.
//
// Rules for an implementation:
// - Every operation is called on a thread that must not wait: the network thread (the session's
//   packet handler and its connect and disconnect handlers, the UI-link handlers) and the
//   simulator's main thread. Each operation should only queue its work and return.
// - Operations must not throw. Callers catch and log anything that escapes (for example a write
//   to a job queue that has been closed at shutdown), so a throw only loses that one event.
// - The callers never hold a lock of theirs while calling, so an implementation may broadcast on
//   the UI link and call the session's packet writers from its own thread.
//
// What the traffic model may call in return, from its own thread: the session's
// Send_PlaneInfoRequest, Send_PlaneParamsRequest and Send_TcasResolution (XELTConnection.h,
// through GetXeltConnection()), the UI-link broadcasts Broadcast_DATUM_TCAS_TRAFFIC and
// Broadcast_DATUM_TCAS_ALERT (UIClientConnection.h) and the pilot core's TCAS unit
// (PilotCore::GetTCAS()).
class ITrafficSink
{
public:
    virtual ~ITrafficSink() = default;

    // The session's TCP connection to the network server is up / has ended (every way it ends).
    virtual void OnNetworkConnected() = 0;
    virtual void OnNetworkDisconnected() = 0;

    // Another pilot's position report ("@" packet), decoded: degrees, feet, knots; the transponder
    // is on for the mode letters "N" and "Y"; the squawk is the decimal number of its four digits.
    // Non-finite positions never get here.
    virtual void NetPlayerPositionReceived(const std::string &callsign, double latitude, double longitude,
                                           double altitude, double pitch, double bank, double heading,
                                           int32_t groundSpeed, bool onGround, bool transponderOn,
                                           int32_t squawk) = 0;
    // Another pilot's aircraft information ("-PD" packet): its model code (type and livery).
    virtual void NetPlayerInfoReceived(const std::string &callsign, const std::string &model) = 0;
    // Another pilot's aircraft parameter word ("-MD" packet).
    virtual void NetPlayerParamsReceived(const std::string &callsign, uint32_t params) = 0;
    // Another pilot left the network ("#DP" packet).
    virtual void NetPlayerDeleteReceived(const std::string &callsign) = 0;

    // The user interface asks for a local test aircraft of a model at a place (heading in whole
    // degrees), or for its removal.
    virtual void CreateMtlTestAircraft(const std::string &callsign, const std::string &model, double latitude,
                                       double longitude, int32_t heading) = 0;
    virtual void DeleteMtlTestAircraft(const std::string &callsign) = 0;

    // The configured range within which other aircraft are shown, in nautical miles (read from the
    // configuration file when the pilot core starts).
    virtual void SetMTLVisibilityRange(int32_t nauticalMiles) = 0;
};

// The traffic model the plugin runs; null until one is registered. Any thread.
void SetTrafficSink(std::shared_ptr<ITrafficSink> sink);
std::shared_ptr<ITrafficSink> GetTrafficSink();

// Calls the operation on the registered traffic model, if any; anything it throws is logged and
// dropped. `what` names the operation in the log.
template <typename Operation> void WithTrafficSink(const char *what, Operation &&operation);

void LogTrafficSinkFailure(const char *what, const char *message);

template <typename Operation> void WithTrafficSink(const char *what, Operation &&operation)
{
    std::shared_ptr<ITrafficSink> sink = GetTrafficSink();
    if (!sink)
        return;
    try
    {
        operation(*sink);
    }
    catch (const std::exception &e)
    {
        LogTrafficSinkFailure(what, e.what());
    }
    catch (...)
    {
        LogTrafficSinkFailure(what, "unknown exception");
    }
}
