#pragma once

// The own aircraft as the tests place it: near Frankfurt, on the ground, transponder on.

#include "SimulatorData.h"

inline SimulatorState PlacedAircraft()
{
    SimulatorState state;
    state.latitude = 50.0333;
    state.longitude = 8.5706;
    state.altitude = 1500.25;
    state.pressureAltitude = 1480.5;
    state.pitch = -2.5;
    state.bank = 10.0;
    state.heading = 359.9;
    state.groundSpeed = 0.0;
    state.onGround = true;
    state.squawk = 1200;
    state.transponderOn = true;
    state.com1Active = 122800;
    state.com2Active = 121500;
    state.activeRadio = 1;
    state.parameterBits = 0x1F;
    return state;
}
