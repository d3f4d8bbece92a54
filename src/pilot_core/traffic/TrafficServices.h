#pragma once

// What the traffic model needs from the rest of the plugin: the own aircraft's state, the network
// session's requests to other pilots, the UI link's TCAS broadcasts and the pilot core's TCAS unit.
// The traffic model calls all of it on its worker thread only. The plugin's implementation is
// PilotCoreTrafficServices; tests pass their own.

#include <cstdint>
#include <string>

#include "PlaneParams.h"

namespace TCAS2
{
class tcas_unit;
}

// The own aircraft as the traffic model sees it.
struct OwnAircraftState
{
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    bool onGround = true;
    PlaneParams params = 0; // the own aircraft-parameter word
};

// One intruder for the user interface's TCAS display.
struct TcasTrafficDatum
{
    std::string callsign;
    double latitude = 0;       // degrees
    double longitude = 0;      // degrees
    int32_t altitude = 0;      // ft
    int32_t groundSpeed = 0;   // kt
    int32_t heading = 0;       // degrees
    int32_t verticalSpeed = 0; // fpm
    std::string transponder;   // "1" on, "0" off
    std::string level;         // threat level 1 to 4 as decimal text
};

class ITrafficServices
{
public:
    virtual ~ITrafficServices() = default;

    virtual OwnAircraftState GetOwnAircraft() = 0;

    // Network session: ask a pilot for its aircraft information or parameter word; tell an
    // intruder the sense of our resolution advisory ("C", "D" or "M").
    virtual void SendPlaneInfoRequest(const std::string &callsign) = 0;
    virtual void SendPlaneParamsRequest(const std::string &callsign) = 0;
    virtual void SendTcasResolution(const std::string &callsign, const std::string &resolution) = 0;

    // UI link: an intruder's TCAS state, and an aural alert code.
    virtual void BroadcastTcasTraffic(const TcasTrafficDatum &datum) = 0;
    virtual void BroadcastTcasAlert(int32_t code) = 0;

    // The pilot core's TCAS unit; null when there is none (the reports then skip TCAS).
    virtual TCAS2::tcas_unit *GetTcas() = 0;
};
