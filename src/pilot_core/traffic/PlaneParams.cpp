/*
 * Builds the network word from the simulator's values: switches are masked to one bit and shifted
 * into place, ratios pass through Group3 into 3-bit groups, and each field is OR-ed into a word
 * that starts at 0.
 */
#include "PlaneParams.h"

#include <algorithm>
#include <cmath>

#include "TrafficNumbers.h"
#include "Utility.h"

namespace
{
TrafficNumbers::WarningLimiter g_paramWarnings(5, 10000);

// ratio x 7, truncated, held to 0..7.
uint32_t Group3(double ratio, const char *what)
{
    // NaN must be caught first: clamp would hand it through, and converting it to an integer is
    // undefined.
    if (std::isnan(ratio))
    {
        uint64_t suppressed = 0;
        if (g_paramWarnings.Allow(SystemUtility::GetTimerMilliseconds(), suppressed))
            sLog->Warn("Aircraft parameter %s is not a number; packed as 0 (%llu similar not logged)",
                       what, static_cast<unsigned long long>(suppressed));
        return 0;
    }
    // A ratio of 0.5 gives 3.5 and packs as 3; 7 needs a full 1.0.
    double scaled = std::trunc(ratio * 7.0);
    return static_cast<uint32_t>(std::clamp(scaled, 0.0, 7.0));
}
} // namespace

PlaneParams PackPlaneParams(const PlaneParamsSource &s)
{
    PlaneParams w = 0;
    w |= static_cast<uint32_t>(s.gearHandleStatus & 1) << 0;
    w |= static_cast<uint32_t>(s.landingLightsOn & 1) << 1;
    w |= static_cast<uint32_t>(s.navLightsOn & 1) << 2;
    w |= static_cast<uint32_t>(s.strobeLightsOn & 1) << 3;
    w |= static_cast<uint32_t>(s.beaconLightsOn & 1) << 4;
    w |= static_cast<uint32_t>(s.taxiLightOn & 1) << 5;

    // Held to 0..8 so both loops stay inside the arrays. Running bits exist for four engines, but
    // the thrust averages up to eight.
    int engines = std::clamp(s.engineCount, 0, static_cast<int>(s.engineThrottle.size()));
    for (int i = 0; i < std::min(engines, 4); ++i)
        if (s.engineRunning[i] != 0)
            w |= 1U << (6 + i);

    w |= Group3(s.flapRatio, "flap ratio") << 10;
    double brake = s.speedBrakeRequest;
    // A negative (armed) value packs as 0, while NaN still goes to Group3 so that it is reported.
    w |= ((std::isnan(brake) || brake > 0.0) ? Group3(brake, "speed brake") : 0U) << 13;

    if (engines > 0)
    {
        double sum = 0.0;
        for (int i = 0; i < engines; ++i)
            sum += s.engineThrottle[i];
        w |= Group3(sum / engines, "throttle") << 16;
    }
    if (s.engine1PropMode == 3)
        w |= 1U << 19;
    return w;
}
