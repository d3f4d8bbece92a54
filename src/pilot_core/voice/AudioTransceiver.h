#pragma once

#include <cstdint>

// One radio as the network's voice service sees it: id 0 is COM1, 1 is COM2; the id is also the
// key under which the radio is registered for received voice.
struct AudioTransceiver
{
    uint16_t id = 0;
    uint32_t frequency = 0; // kHz
    double latitude = 0.0;  // degrees
    double longitude = 0.0; // degrees
    double altitude = 0.0;  // feet
    double fixedValue = 43.0;
    float ppm = 0.0f; // frequency offset in parts per million
};
