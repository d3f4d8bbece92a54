#pragma once

// Collision-avoidance unit in the manner of TCAS II. It keeps one track per intruder (range,
// closure, vertical speed, times to the closest point of approach), classifies each as other
// traffic (1), proximate traffic (2), traffic advisory (3) or resolution advisory (4) with
// thresholds chosen by the own altitude, works out a vertical-speed advisory on a grid of vertical
// speeds while any intruder is at level 4, coordinates its sense with the other aircraft and gives
// aural alert codes.
//
// Units: nautical miles, feet, feet per minute, knots, whole seconds of the unit's clock.
//
// Altitude reference: the own altitude (update_position) and every intruder's altitude
// (update_track) must be in the same reference, or the vertical separation carries the difference
// between the references (about 1000 ft per inch of mercury away from standard pressure). Feed both
// with the altitude pilots put into their position reports (the simulator's altitude of the own
// aircraft), never the own pressure altitude against reported altitudes.
//
// Threads: the UI data thread (update_position), the traffic worker (update_track, get_vspeed,
// aural, resolution_code) and the network thread (update_resolution) call the unit at the same
// time; every public operation takes the unit's mutex for its whole run.

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace TCAS2
{
// 0 none; 1 climb; -1 descend; 2 increase climb; -2 increase descent; 3 / -3 stay within the
// allowed band while climbing / descending at 800 fpm or more; 4 limit towards climbing;
// -4 limit towards descending; 50 stay within the allowed band.
using RA_code = int32_t;

constexpr int32_t kNoThreat = 9999; // a tau with no threat in its dimension

// Sensitivity-level table, indexed by the level 0 to 6.
struct SensitivityRow
{
    double taTau;  // s
    double raTau;  // s
    double taDmod; // nm
    double raDmod; // nm
    double taZthr; // ft
    double raZthr; // ft; also the vertical margin of the resolution grid
};
extern const std::array<SensitivityRow, 7> SL_TABLE;

namespace TCAS2_priv
{
struct LatLon
{
    double latitude;
    double longitude;
};

// State the own aircraft contributes to a track's evaluation.
struct OwnState
{
    double latitude = 0.0;
    double longitude = 0.0;
    int32_t altitude = 0;
    int32_t track = 0;
    int32_t groundSpeed = 0;
    int32_t verticalSpeed = 0;
    int32_t sensitivityLevel = -1;
};

class tcas_track
{
public:
    tcas_track(std::string callsign, double latitude, double longitude, int32_t altitude, int64_t now);

    // A new report of this intruder at time now, evaluated against the own state.
    void update(int64_t now, double latitude, double longitude, int32_t altitude, const OwnState &own);

    // Seconds to the closest point of approach (negative when it is past; 9999 when the two do not
    // move relative to each other).
    int32_t t2cpa(const OwnState &own) const;
    // Distance between the two after both flew on for t seconds.
    double tau_distance(int32_t seconds, const OwnState &own) const;

    // Flat distance in nm: sqrt(dlat^2 + (|cos lat| * dlon)^2) * 60 with the cosine of the given
    // latitude; the longitude difference is taken the short way round the globe.
    static double flat_distance(double lat1, double lon1, double lat2, double lon2, double cosLatitude);
    // flat_distance with the first point's latitude.
    static double calc_distance(double lat1, double lon1, double lat2, double lon2);
    // Initial great-circle bearing from the first point to the second, 0 to 360 degrees clockwise
    // from north; not a number when the points coincide.
    static double headingto(double lat1, double lon1, double lat2, double lon2);
    // The point distance nm further along heading (flat approximation).
    static LatLon posnext(double latitude, double longitude, double heading, double distance);

    std::string callsign;
    double latitude;
    double longitude;
    double range = -1.0;
    int32_t altitude;
    int64_t lastUpdate;
    int64_t lastEvaluation = 0;
    int64_t highVsSince = 0;
    int64_t raSince = 0;
    int32_t level = 1;
    int32_t coordination = 0;
    int32_t groundSpeed = 0;
    int32_t closure = 0;
    int32_t verticalSpeed = 0;
    int32_t track = 0;
    int32_t verticalTau = kNoThreat;
    int32_t rangeTau = kNoThreat;
    int32_t tau = kNoThreat;
    double missDistance = 0.0;

private:
    void evaluate_taus(int64_t now, int64_t dAlt, const OwnState &own, const SensitivityRow &row);
};
} // namespace TCAS2_priv

class tcas_unit
{
public:
    using Clock = std::function<int64_t()>; // whole seconds

    // Tracks beyond this many are not created (a flood of callsigns cannot grow the unit).
    static constexpr size_t kMaxTracks = 5000;

    // The clock defaults to the wall clock (time()).
    explicit tcas_unit(Clock clock = {});
    tcas_unit(const tcas_unit &) = delete;
    tcas_unit &operator=(const tcas_unit &) = delete;

    // The own aircraft: callsign, position and altitude in feet (see the altitude reference above).
    void update_position(const std::string &callsign, double latitude, double longitude, int32_t altitude);

    // A report of an intruder; returns its level (1 for a new track).
    int32_t update_track(const std::string &callsign, const double &latitude, const double &longitude,
                         int32_t altitude);

    // The intruder's vertical speed in fpm; 0 for an unknown callsign.
    int32_t get_vspeed(const std::string &callsign) const;

    // The aural code to announce now (0: nothing).
    int32_t aural();

    // The coordination text of the current advisory: "D" descend senses, "C" climb senses, "M" any
    // other advisory, empty for none.
    std::string resolution_code() const;

    // A coordination message from that intruder ("C", "D", "M" or anything else for none).
    void update_resolution(const std::string &callsign, const std::string &text);

    // The current advisory code after re-deciding it when due.
    RA_code resolution();

    // Lower and upper edge (fpm) of the allowed vertical-speed band.
    void find_vs(int32_t &lower, int32_t &upper);

    // Removes tracks not updated since the previous clean-up.
    void cleanup();

    // Highest track level; 1 when there is no track.
    int32_t max_tcas_level() const;

    // Callsigns of the tracks at level 4, in callsign order.
    std::vector<std::string> ra_callsigns() const;

    // -1 for -4..-1, +1 for 1..4, 0 otherwise.
    static int32_t resolution_sense(RA_code code);

    // Read-only views of the unit's state.
    int32_t sensitivity_level() const;
    RA_code current_ra_code() const;
    size_t track_count() const;

private:
    using Track = TCAS2_priv::tcas_track;
    struct ByCallsign
    {
        bool operator()(const Track *a, const Track *b) const { return a->callsign < b->callsign; }
    };

    int64_t Now() const;
    void cleanup_locked(int64_t now);
    void note_level(Track &track, int32_t previousLevel);
    int32_t max_level_locked() const;
    RA_code resolution_locked(int64_t now);
    void find_vs_locked(int32_t &lower, int32_t &upper) const;

    mutable std::mutex m_mutex;
    Clock m_clock;

    std::unordered_map<std::string, Track> m_tracks;
    std::set<Track *, ByCallsign> m_raTracks;  // the tracks at level 4
    std::array<size_t, 5> m_levelCounts{};     // tracks per level 1..4

    int64_t m_lastOwnUpdate = 0;
    int64_t m_lastResolution = 0;
    int64_t m_lastAural = 0;
    int64_t m_lastCleanup = 0;
    int32_t m_auralCode = 0;
    RA_code m_raCode = 0;
    bool m_coordinationFlag = false;
    int32_t m_raIntruderAltitude = 0;
    std::string m_ownCallsign;
    TCAS2_priv::OwnState m_own;
    bool m_reversed = false;
};
} // namespace TCAS2
