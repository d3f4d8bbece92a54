#pragma once

#include <cstdint>
#include <string>

// One ATC station of the list the plugin sends to the desktop program. The wire order of the
// fields differs from this order: callsign, frequency, facility, controller name, rating, user
// id, distance.
struct SATCListEntry
{
    std::string callsign;
    uint32_t frequency = 0; // kHz
    std::string controllerName;
    uint32_t userId = 0;
    uint8_t facility = 0;
    uint8_t rating = 0;
    uint32_t distance = 0; // nautical miles, rounded

    bool operator==(const SATCListEntry &) const = default;
};
