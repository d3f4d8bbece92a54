#pragma once

// The 32-bit aircraft-parameter word pilots exchange over the network session (lights, gear,
// flaps, speed brake, engines, thrust, reverser). Bit 0 is the least significant; bits 20 to 31
// are sent as 0 and ignored on receipt.
//
//   0 gear down     1 landing lights  2 nav lights   3 strobes   4 beacon   5 taxi light
//   6-9 engines 1-4 running           10-12 flaps 0-7           13-15 speed brake 0-7
//   16-18 thrust 0-7                  19 thrust reverser

#include <array>
#include <cstdint>

using PlaneParams = uint32_t;

// The simulator values the own aircraft's word is packed from, as read every frame.
struct PlaneParamsSource
{
    int gearHandleStatus = 0; // bit 0: gear handle down
    int landingLightsOn = 0;  // bit 0 of each light switch counts
    int navLightsOn = 0;
    int strobeLightsOn = 0;
    int beaconLightsOn = 0;
    int taxiLightOn = 0;
    int engineCount = 0;                     // engines the aircraft has
    std::array<int, 8> engineRunning{};      // per engine, non-zero when running
    std::array<float, 8> engineThrottle{};   // per engine, 0 to 1
    int engine1PropMode = 0;                 // 3: in reverse
    float flapRatio = 0.0F;                  // 0 to 1
    float speedBrakeRequest = 0.0F;          // 0 to 1; negative when armed
};

// Packs the own aircraft's word. Ratios outside 0..1 are held to the ends of their 3-bit group
// (a flap ratio above 1 gives 7 and never spills into the next group); a value that is not a
// number counts as 0 and is warned about.
PlaneParams PackPlaneParams(const PlaneParamsSource &source);

// Reading a received word; bits 20 to 31 play no part.
namespace PlaneParamsBits
{
inline bool GearDown(PlaneParams w) { return (w & (1U << 0)) != 0; }
inline bool LandingLights(PlaneParams w) { return (w & (1U << 1)) != 0; }
inline bool NavLights(PlaneParams w) { return (w & (1U << 2)) != 0; }
inline bool StrobeLights(PlaneParams w) { return (w & (1U << 3)) != 0; }
inline bool Beacon(PlaneParams w) { return (w & (1U << 4)) != 0; }
inline bool TaxiLight(PlaneParams w) { return (w & (1U << 5)) != 0; }
inline bool EngineRunning(PlaneParams w, int engine) // engine 0 to 3
{
    return engine >= 0 && engine < 4 && (w & (1U << (6 + engine))) != 0;
}
inline bool AnyEngineRunning(PlaneParams w) { return (w & (0xFU << 6)) != 0; }
inline int Flaps(PlaneParams w) { return static_cast<int>((w >> 10) & 7U); }
inline int SpeedBrake(PlaneParams w) { return static_cast<int>((w >> 13) & 7U); }
inline int Thrust(PlaneParams w) { return static_cast<int>((w >> 16) & 7U); }
inline bool Reverser(PlaneParams w) { return (w & (1U << 19)) != 0; }
} // namespace PlaneParamsBits
