#pragma once

// Runs timed own and intruder reports through a TCAS unit the way the pilot core drives it: the own
// position once a second (the UI data thread's 100 ms ticks collapse into whole seconds), each
// intruder report followed by get_vspeed, aural and, at level 4, resolution_code.

#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "TCAS2.h"

namespace tcas_test
{
constexpr int64_t kT0 = 1700000000; // seconds; scenario time 0

// Straight, steady flight in a local frame: nautical miles north and east of the scenario origin.
struct Motion
{
    double northNm = 0;
    double eastNm = 0;
    double northKt = 0;
    double eastKt = 0;
    double altitudeFt = 0;
    double verticalFpm = 0;
    std::vector<std::pair<int, int>> altitudeFrom; // (time, altitude): level steps overriding the above

    double North(int t) const { return northNm + northKt * t / 3600.0; }
    double East(int t) const { return eastNm + eastKt * t / 3600.0; }
    int32_t Altitude(int t) const
    {
        double alt = altitudeFt + verticalFpm * t / 60.0;
        for (const auto &step : altitudeFrom)
            if (t >= step.first)
                alt = step.second;
        return static_cast<int32_t>(std::lround(alt));
    }
};

struct Origin
{
    double latitude = 0.0;
    double longitude = 10.0;
    double Latitude(const Motion &m, int t) const { return latitude + m.North(t) / 60.0; }
    double Longitude(const Motion &m, int t) const
    {
        double lon = longitude + m.East(t) / 60.0 / std::cos(latitude * 3.14159265358979 / 180.0);
        return std::remainder(lon, 360.0);
    }
};

struct Intruder
{
    std::string callsign;
    Motion motion;
    int every = 5; // report interval, s
    int first = 0; // first report, s
};

struct Observed
{
    std::map<std::pair<int, std::string>, int> level; // (time, callsign) -> level
    std::vector<std::pair<int, int>> aurals;          // (time, non-zero aural code)
    std::map<int, TCAS2::RA_code> raCode;             // time -> code after that second
    std::map<int, int> sensitivity;                   // time -> own level after the own update
    std::vector<std::pair<int, std::string>> sent;    // (time, coordination text) at level 4

    int MaxLevel() const
    {
        int m = 0;
        for (const auto &entry : level)
            m = std::max(m, entry.second);
        return m;
    }
};

class Clock
{
public:
    void Set(int t) { m_now = kT0 + t; }
    TCAS2::tcas_unit::Clock Function() { return [this] { return m_now.load(); }; }

private:
    std::atomic<int64_t> m_now{kT0};
};

// One aircraft with its own unit, for scenarios with several units.
struct Station
{
    std::string callsign;
    Motion motion;
    Clock clock;
    TCAS2::tcas_unit unit{clock.Function()};
    Observed seen;
};

// One second of the pilot core's calls for one unit: own update, then the due intruder reports.
// Returns the coordination texts the traffic worker would send, per intruder callsign.
inline std::vector<std::pair<std::string, std::string>>
RunSecond(TCAS2::tcas_unit &unit, Observed &seen, const Origin &origin, const std::string &ownCallsign,
          const Motion &own, const std::vector<Intruder> &intruders, int t)
{
    std::vector<std::pair<std::string, std::string>> outgoing;
    unit.update_position(ownCallsign, origin.Latitude(own, t), origin.Longitude(own, t), own.Altitude(t));
    seen.sensitivity[t] = unit.sensitivity_level();
    for (const Intruder &in : intruders)
    {
        if (t < in.first || (t - in.first) % in.every != 0)
            continue;
        double lat = origin.Latitude(in.motion, t);
        double lon = origin.Longitude(in.motion, t);
        int level = unit.update_track(in.callsign, lat, lon, in.motion.Altitude(t));
        unit.get_vspeed(in.callsign);
        seen.level[{t, in.callsign}] = level;
        int aural = unit.aural();
        if (aural != 0)
            seen.aurals.emplace_back(t, aural);
        if (level == 4)
        {
            std::string text = unit.resolution_code();
            if (!text.empty())
            {
                seen.sent.emplace_back(t, text);
                outgoing.emplace_back(in.callsign, text);
            }
        }
    }
    seen.raCode[t] = unit.current_ra_code();
    return outgoing;
}

inline Observed RunScenario(const Origin &origin, const Motion &own, const std::vector<Intruder> &intruders, int duration,
                    const std::string &ownCallsign = "OWN1")
{
    Clock clock;
    TCAS2::tcas_unit unit(clock.Function());
    Observed seen;
    for (int t = 0; t <= duration; ++t)
    {
        clock.Set(t);
        RunSecond(unit, seen, origin, ownCallsign, own, intruders, t);
    }
    return seen;
}
} // namespace tcas_test
