/*
 * Turns timed position reports into an alert level from 1 to 4 for each intruder and, for level 4,
 * into vertical-speed advice and a sound code. update_position stores the own state, against which
 * update_track then judges every report. Tracks at level 4 collect in m_raTracks;
 * resolution_locked has find_vs_locked work out the permitted vertical speeds from them and picks
 * an advisory code, which aural translates into a sound. The public methods of the unit that touch
 * its state take m_mutex, which the functions ending in _locked expect to be held already.
 */
#include "TCAS2.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>

#include "TrafficNumbers.h"
#include "Utility.h"

using TrafficNumbers::ClampToInt32;
using TrafficNumbers::RintToInt32;

namespace TCAS2
{
// Indexed by the own sensitivity level, 0 to 6, which update_position derives from altitude: at
// 15000 ft the level is 4 and the fifth row applies. The level -1 of a standing aircraft has no
// row, so users must reject or clamp it before indexing.
const std::array<SensitivityRow, 7> SL_TABLE = {{
    {20, 0, 0.30, 0.00, 850, 0},
    {25, 15, 0.33, 0.20, 850, 300},
    {30, 20, 0.48, 0.35, 850, 300},
    {40, 25, 0.75, 0.55, 850, 350},
    {45, 30, 1.00, 0.80, 850, 400},
    {48, 35, 1.30, 1.10, 850, 600},
    {48, 35, 1.30, 1.10, 1200, 700},
}};

namespace
{
constexpr double kPi = 3.14159265359;
constexpr double kPiCpa = 3.1415926535; // bearings of the closest-approach computation
constexpr double kDegToRad = kPi / 180.0;

// Vertical-speed grid: cell i stands for i * 100 - 4200 fpm.
constexpr int kCells = 84;
constexpr int kTopCell = kCells - 1;
constexpr int kBandEdge = 4200;

int64_t Abs64(int64_t v) { return v < 0 ? -v : v; }

// Level flight is cell 42. A speed of +4200 gives 84, one past the last cell, so callers have to
// clamp the result before they index with it.
int CellOf(double fpm) // rint((fpm + 4200) / 100), not yet clamped
{
    return RintToInt32((fpm + kBandEdge) / 100.0);
}

int32_t SpeedOfCell(int cell) { return cell * 100 - kBandEdge; }

bool InProgress(RA_code c) { return c == -3 || c == -2 || c == -1 || c == 1 || c == 2 || c == 3; }
bool ClimbSide(RA_code c) { return c == 1 || c == 2 || c == 3; }
bool DescendSide(RA_code c) { return c == -3 || c == -2 || c == -1; }

// Only the first letter counts. This is the reading side of resolution_code: C and D come back as
// plus or minus 1, and M as 50, which has no sense.
int32_t CodeOfText(const std::string &text)
{
    if (text.empty())
        return 0;
    switch (text[0])
    {
    case 'C': return 1;
    case 'D': return -1;
    case 'M': return 50;
    default: return 0;
    }
}

TrafficNumbers::WarningLimiter g_inputWarnings(5, 10000);

void WarnInput(int64_t nowSeconds, const std::string &callsign, const char *what)
{
    // The limiter counts in milliseconds but the TCAS clock in seconds, hence the factor.
    uint64_t suppressed = 0;
    if (g_inputWarnings.Allow(nowSeconds * 1000, suppressed))
        sLog->Warn("TCAS: %s: %s (%llu similar not logged)", callsign.c_str(), what,
                   static_cast<unsigned long long>(suppressed));
}
} // namespace

namespace TCAS2_priv
{
tcas_track::tcas_track(std::string callsign_, double latitude_, double longitude_, int32_t altitude_,
                       int64_t now)
    : callsign(std::move(callsign_)), latitude(latitude_), longitude(longitude_), altitude(altitude_),
      lastUpdate(now)
{
}

double tcas_track::flat_distance(double lat1, double lon1, double lat2, double lon2, double cosLatitude)
{
    // One degree of latitude is 60 nm, and a degree of longitude shrinks with the cosine of the
    // given latitude: at 60 degrees it is 30 nm. The remainder folds the longitude difference into
    // -180..180, so 179.9 to -179.9 counts as 0.2 degrees and not 359.8.
    double dLat = lat2 - lat1;
    double dLon = std::remainder(lon2 - lon1, 360.0);
    double east = std::fabs(std::cos(cosLatitude * kDegToRad)) * dLon;
    return std::sqrt(dLat * dLat + east * east) * 60.0;
}

double tcas_track::calc_distance(double lat1, double lon1, double lat2, double lon2)
{
    return flat_distance(lat1, lon1, lat2, lon2, lat1);
}

double tcas_track::headingto(double lat1, double lon1, double lat2, double lon2)
{
    // Two equal points have no bearing. Callers either check that the aircraft moved or, as t2cpa
    // does, let the NaN end in a comparison that fails.
    if (lat1 == lat2 && lon1 == lon2)
        return std::numeric_limits<double>::quiet_NaN();
    double phi1 = lat1 * kDegToRad;
    double phi2 = lat2 * kDegToRad;
    double dLambda = (lon2 - lon1) * kDegToRad;
    double y = std::sin(dLambda) * std::cos(phi2);
    double x = std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda);
    double bearing = std::atan2(y, x) / kDegToRad;
    return bearing < 0.0 ? bearing + 360.0 : bearing;
}

LatLon tcas_track::posnext(double lat, double lon, double heading, double distance)
{
    // A flat-earth step, good for short distances: 60 nm due east at latitude 60 adds 2 degrees of
    // longitude. The division by the cosine grows without bound towards the poles.
    double h = TrafficNumbers::WrapDegrees0To360(heading) * kDegToRad;
    double nextLat = lat + std::cos(h) * distance / 60.0;
    double nextLon = lon + std::sin(h) * distance / 60.0 / std::fabs(std::cos(lat * kDegToRad));
    return {nextLat, TrafficNumbers::OneStepInto180(nextLon)};
}

int32_t tcas_track::t2cpa(const OwnState &own) const
{
    // Both aircraft are moved on by one second, and the change of the vector between them is their
    // relative velocity in nm per second. The distance is smallest at -(r0 . v) / (v . v): 10 nm
    // apart and closing at 0.1 nm per second gives 1 / 0.01 = 100 s. A negative result means that
    // the closest point has passed.
    LatLon intruderNext = posnext(latitude, longitude, track, groundSpeed / 3600.0);
    LatLon ownNext = posnext(own.latitude, own.longitude, own.track, own.groundSpeed / 3600.0);
    constexpr double toRad = kPiCpa / 180.0;

    double d0 = flat_distance(latitude, longitude, own.latitude, own.longitude, latitude);
    double b0 = headingto(latitude, longitude, own.latitude, own.longitude) * toRad;
    double d1 = flat_distance(intruderNext.latitude, intruderNext.longitude, ownNext.latitude,
                              ownNext.longitude, ownNext.latitude);
    double b1 = headingto(intruderNext.latitude, intruderNext.longitude, ownNext.latitude,
                          ownNext.longitude) * toRad;

    double r0x = d0 * std::cos(b0), r0y = d0 * std::sin(b0);
    double vx = d1 * std::cos(b1) - r0x, vy = d1 * std::sin(b1) - r0y;
    double vv = vx * vx + vy * vy;
    // Written as a negation so that NaN, from aircraft at the same point, also returns kNoThreat.
    // The limit equals a relative speed of 0.01 nm per second, or 36 knots; below that the
    // quotient would be dominated by noise.
    if (!(vv > 0.0001))
        return kNoThreat;
    return RintToInt32(-(r0x * vx + r0y * vy) / vv);
}

double tcas_track::tau_distance(int32_t seconds, const OwnState &own) const
{
    LatLon intruder = posnext(latitude, longitude, track, groundSpeed * static_cast<double>(seconds) / 3600.0);
    LatLon ownAt = posnext(own.latitude, own.longitude, own.track,
                           own.groundSpeed * static_cast<double>(seconds) / 3600.0);
    return flat_distance(intruder.latitude, intruder.longitude, ownAt.latitude, ownAt.longitude,
                         ownAt.latitude);
}

void tcas_track::update(int64_t now, double lat, double lon, int32_t alt, const OwnState &own)
{
    int64_t dt = now - lastUpdate;
    // Time has whole seconds, so a second report within one second is dropped; this also keeps the
    // divisions by dt below valid.
    if (dt <= 0)
        return;
    // An unchanged position is taken as a repeated report for up to 10 s and leaves lastUpdate
    // alone, so the next real movement is divided by the full time. After that it counts as
    // standing still.
    if (dt <= 10 && lat == latitude && lon == longitude)
        return;

    double newRange = flat_distance(lat, lon, own.latitude, own.longitude, lat);
    lastUpdate = now;
    // Closure needs an earlier range to compare with. It is in knots and positive when
    // approaching: 5.0 to 4.9 nm in 2 s gives 180.
    if (range > 0.0)
        closure = RintToInt32((range - newRange) * 3600.0 / static_cast<double>(dt));
    range = newRange;

    // Must run before altitude is overwritten. The 64-bit product cannot overflow, and 100 ft
    // gained in 4 s gives 1500 fpm.
    verticalSpeed = ClampToInt32((static_cast<int64_t>(alt) - altitude) * 60 / dt);
    altitude = alt;

    double moved = flat_distance(latitude, longitude, lat, lon, lat);
    groundSpeed = RintToInt32(moved * 3600.0 / static_cast<double>(dt));
    LatLon previous{latitude, longitude};
    latitude = lat;
    longitude = lon;

    int64_t absVs = Abs64(verticalSpeed);
    // Implausible tracks (and an own aircraft that is not moving or not yet known) stay at 1.
    if ((groundSpeed <= 25 && absVs < 6) || groundSpeed > 1000 || range > 14.0 || own.groundSpeed < 26 ||
        absVs >= 10001 || own.sensitivityLevel < 0)
    {
        level = 1;
        coordination = 0;
        return;
    }

    if (moved > 0.0)
        track = RintToInt32(headingto(previous.latitude, previous.longitude, lat, lon));

    // An advisory is held for at least 3 s.
    if (level == 4 && raSince != 0 && now - raSince < 3)
        return;

    // A high vertical rate must last 3 s before it counts.
    if (absVs >= 2501)
    {
        if (highVsSince == 0)
        {
            highVsSince = now;
            return;
        }
        if (now - highVsSince <= 2)
            return;
    }
    // Between 1900 and 2500 fpm the timer is left as it is, so a rate wavering around the upper
    // limit does not start the wait again.
    if (absVs < 1900)
        highVsSince = 0;

    int64_t dAlt = static_cast<int64_t>(alt) - own.altitude;
    const SensitivityRow &row = SL_TABLE[std::min<size_t>(static_cast<size_t>(own.sensitivityLevel), SL_TABLE.size() - 1)];
    // Near intruders are evaluated at most every 2 s, others every 4 s. In between, the tests
    // below reuse the stored tau and missDistance with the fresh range and altitude.
    if ((range < 9.0 && now - lastEvaluation >= 2) || now - lastEvaluation >= 4)
        evaluate_taus(now, dAlt, own, row);

    double absDAlt = static_cast<double>(Abs64(dAlt));
    int32_t previousLevel = level;
    // Level 4 has two ways in: already inside the protected range and height, or predicted to be
    // there soon. Sensitivity level 0, at low altitude, never gives it.
    if (own.sensitivityLevel > 0 &&
        ((row.raDmod >= range && row.raZthr >= absDAlt) || (row.raTau >= tau && row.raTau > missDistance)))
    {
        level = 4;
        raSince = now;
        return;
    }
    // Once at level 4 the track stays there while it still closes at more than 40 knots within the
    // wider height limit, so the advisory does not flicker at the edge of the entry limits.
    if (closure > 40 && previousLevel == 4 && row.taZthr >= absDAlt)
    {
        level = 4;
        raSince = now;
        // A rangeTau of 0 makes find_vs_locked block a whole side of vertical speeds instead of a
        // projected band.
        verticalTau = rangeTau = tau = 0;
        return;
    }
    if ((row.taDmod >= range && row.taZthr >= absDAlt) || (row.taTau >= tau && row.taTau > missDistance))
    {
        level = 3;
        return;
    }
    // Below level 3 the encounter is over, so the intruder's announced sense must not influence a
    // later one.
    coordination = 0;
    raSince = 0;
    level = (range < 6.0 && absDAlt <= 1199) ? 2 : 1;
}

void tcas_track::evaluate_taus(int64_t now, int64_t dAlt, const OwnState &own, const SensitivityRow &row)
{
    // Computes the seconds until the altitudes meet and until the range closes, and keeps the
    // larger, because a conflict needs both. kNoThreat stands for never. rangeDue is cleared when
    // the vertical result already rules out a conflict, which then skips the range part.
    bool rangeDue = true;
    if (row.raZthr >= static_cast<double>(Abs64(dAlt)))
    {
        verticalTau = 0;
        rangeTau = kNoThreat;
    }
    else
    {
        verticalTau = kNoThreat;
        if (own.verticalSpeed == verticalSpeed)
        {
            rangeTau = kNoThreat;
            rangeDue = false;
        }
        else
        {
            // An intruder 1000 ft above and descending at 1000 fpm while we climb at 1000 fpm
            // gives 60000 / 2000 = 30 s. Equal vertical speeds were handled above, so the divisor
            // is not 0. Results of -6 or less mean the altitudes are separating; -5 to -1 count as
            // happening now.
            int64_t vt = dAlt * 60 / (static_cast<int64_t>(own.verticalSpeed) - verticalSpeed);
            if (vt <= -6)
            {
                verticalTau = rangeTau = kNoThreat;
                rangeDue = false;
            }
            else
            {
                if (vt < 0)
                    vt = 0;
                verticalTau = ClampToInt32(vt);
                rangeTau = kNoThreat;
                rangeDue = verticalTau <= kNoThreat - 1;
            }
        }
    }

    if (rangeDue)
    {
        if (row.raDmod >= range)
        {
            rangeTau = 0;
            missDistance = 0.0;
        }
        else if (closure != 0)
        {
            // 5 nm at 360 knots of closure gives 50 s. The same tolerance of 5 s past the meeting
            // point applies as for the vertical time. With no closure rangeTau keeps kNoThreat and
            // missDistance its earlier value.
            int32_t rt = RintToInt32(3600.0 * range / closure);
            if (rt <= -6)
                rt = kNoThreat;
            else if (rt < 0)
                rt = 0;
            rangeTau = rt;
            if (rt <= kNoThreat - 1)
                missDistance = tau_distance(t2cpa(own), own);
        }
    }
    // If either time is kNoThreat, the maximum is too, and the time-based tests in update fail.
    tau = std::max(verticalTau, rangeTau);
    lastEvaluation = now;
}
} // namespace TCAS2_priv

tcas_unit::tcas_unit(Clock clock) : m_clock(std::move(clock)) {}

int64_t tcas_unit::Now() const
{
    if (m_clock)
        return m_clock();
    return static_cast<int64_t>(std::time(nullptr));
}

void tcas_unit::update_position(const std::string &callsign, double latitude, double longitude, int32_t altitude)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t now = Now();
    // Stored even when the position is refused below, because update_resolution compares callsigns
    // to settle conflicts.
    m_ownCallsign = callsign;
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
    {
        WarnInput(now, callsign, "own position is not a number, ignored");
        return;
    }
    int64_t dt = now - m_lastOwnUpdate;
    if (dt <= 0)
        return;
    double moved = Track::flat_distance(m_own.latitude, m_own.longitude, latitude, longitude, latitude);
    // A repeat of the same position is ignored for 3 s, so that the speed does not drop to 0
    // between two real changes.
    if (dt <= 3 && moved == 0.0)
        return;

    m_lastOwnUpdate = now;
    if (now > m_lastCleanup + 10)
        cleanup_locked(now);
    if (moved > 0.0)
        m_own.track = RintToInt32(Track::headingto(m_own.latitude, m_own.longitude, latitude, longitude));
    m_own.latitude = latitude;
    m_own.longitude = longitude;
    m_own.groundSpeed = RintToInt32(moved * 3600.0 / static_cast<double>(dt));
    m_own.verticalSpeed = ClampToInt32((static_cast<int64_t>(altitude) - m_own.altitude) * 60 / dt);
    m_own.altitude = altitude;

    // Standing still ends any advisory and sound. The level -1 also makes the next accepted report
    // of each intruder fall back to level 1 in update.
    if (m_own.groundSpeed <= 15 && Abs64(m_own.verticalSpeed) <= 15)
    {
        m_auralCode = 0;
        m_raCode = 0;
        m_own.sensitivityLevel = -1;
        return;
    }

    int32_t level;
    if (altitude > 42000)
        level = 6;
    else if (altitude > 20000)
        level = 5;
    else if (altitude > 10000)
        level = 4;
    else if (altitude > 2560)
        level = 3;
    else if (altitude > 1256)
        level = 2;
    else if (altitude >= 513)
        level = 1;
    else
        level = 0;
    // While an advisory is active the level may rise but not fall. Descending from 2600 to 2500 ft
    // under one keeps level 3 instead of 2, so the limits do not shrink in mid-manoeuvre.
    if (!(level < m_own.sensitivityLevel && m_raCode != 0))
        m_own.sensitivityLevel = level;
}

void tcas_unit::note_level(Track &track, int32_t previousLevel)
{
    // Keeps m_levelCounts and m_raTracks in step with the track, so it has to follow every update
    // that can change a level. The set holds pointers into m_tracks, which stay valid until that
    // element is erased.
    if (track.level == previousLevel)
        return;
    if (previousLevel >= 1 && previousLevel <= 4)
        --m_levelCounts[previousLevel];
    if (track.level >= 1 && track.level <= 4)
        ++m_levelCounts[track.level];
    if (previousLevel == 4)
        m_raTracks.erase(&track);
    if (track.level == 4)
        m_raTracks.insert(&track);
}

int32_t tcas_unit::update_track(const std::string &callsign, const double &latitude, const double &longitude,
                                int32_t altitude)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t now = Now();
    // Tracks also age out while no own position arrives.
    if (now > m_lastCleanup + 10)
        cleanup_locked(now);

    auto it = m_tracks.find(callsign);
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
    {
        WarnInput(now, callsign, "position is not a number, ignored");
        return it == m_tracks.end() ? 1 : it->second.level;
    }
    if (it == m_tracks.end())
    {
        if (m_tracks.size() >= kMaxTracks)
        {
            WarnInput(now, callsign, "not tracked, too many intruders");
            return 1;
        }
        // The first report only creates the track; speeds and closure need a second one. Its level
        // 1 is counted by hand because note_level sees changes only.
        m_tracks.try_emplace(callsign, callsign, latitude, longitude, altitude, now);
        ++m_levelCounts[1];
        return 1;
    }
    Track &track = it->second;
    int32_t previousLevel = track.level;
    track.update(now, latitude, longitude, altitude, m_own);
    note_level(track, previousLevel);
    // The most recently updated level 4 intruder wins; aural compares this altitude with our own
    // to choose its code.
    if (track.level == 4)
        m_raIntruderAltitude = track.altitude;
    return track.level;
}

int32_t tcas_unit::get_vspeed(const std::string &callsign) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tracks.find(callsign);
    return it == m_tracks.end() ? 0 : it->second.verticalSpeed;
}

void tcas_unit::cleanup()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    cleanup_locked(Now());
}

void tcas_unit::cleanup_locked(int64_t now)
{
    // Removes tracks not updated since the previous clean-up. With runs at 100 and 111 s, a track
    // last heard at 100 goes at 111, but one heard at 101 stays until the next run. The pointer
    // must leave m_raTracks before the track is erased.
    for (auto it = m_tracks.begin(); it != m_tracks.end();)
    {
        Track &track = it->second;
        if (track.lastUpdate <= m_lastCleanup)
        {
            if (track.level >= 1 && track.level <= 4)
                --m_levelCounts[track.level];
            if (track.level == 4)
                m_raTracks.erase(&track);
            it = m_tracks.erase(it);
        }
        else
        {
            ++it;
        }
    }
    m_lastCleanup = now;
}

int32_t tcas_unit::max_level_locked() const
{
    for (int level = 4; level >= 1; --level)
        if (m_levelCounts[level] > 0)
            return level;
    // Also the answer when there are no tracks.
    return 1;
}

int32_t tcas_unit::max_tcas_level() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return max_level_locked();
}

std::vector<std::string> tcas_unit::ra_callsigns() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> result;
    result.reserve(m_raTracks.size());
    for (const Track *track : m_raTracks)
        result.push_back(track->callsign);
    return result;
}

int32_t tcas_unit::resolution_sense(RA_code code)
{
    if (code >= -4 && code <= -1)
        return -1;
    if (code >= 1 && code <= 4)
        return 1;
    return 0;
}

void tcas_unit::find_vs(int32_t &lower, int32_t &upper)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    find_vs_locked(lower, upper);
}

void tcas_unit::find_vs_locked(int32_t &lower, int32_t &upper) const
{
    // One entry per 100 fpm: 0 is free, 1 or -1 blocked by a threat, 2 or -2 by an intruder's
    // announced sense, and 3 a filled gap. The result is the free band nearest to the own vertical
    // speed.
    std::array<int, kCells> cells{};
    auto mark = [&cells](int from, int to, int value, bool onlyFree) {
        from = std::max(from, 0);
        to = std::min(to, kTopCell);
        for (int i = from; i <= to; ++i)
            if (!onlyFree || cells[i] == 0)
                cells[i] = value;
    };
    const double zthr = SL_TABLE[std::clamp(m_own.sensitivityLevel, 0, 6)].raZthr;

    for (const Track *t : m_raTracks)
    {
        // What the intruder told us it does: keep out of its sense.
        int c = t->coordination;
        // Cells 0 to 36 are -4200 to -600 fpm, and 47 to 83 are 500 to 4100 fpm, so speeds near
        // level flight stay open. Only free cells are taken, which keeps threat marks from earlier
        // intruders.
        if (c >= -4 && c <= -1)
            mark(0, 36, -2, true);
        else if (c >= 1 && c <= 4)
            mark(47, kTopCell, 2, true);
        else if (c != 0)
        {
            // A message without a sense, such as 50, is judged by the intruder's measured vertical
            // speed.
            if (t->verticalSpeed > 0)
                mark(0, 36, -2, true);
            else
                mark(47, kTopCell, 2, true);
        }

        // The band of own vertical speeds that would keep us within its vertical margin.
        int threat = t->verticalSpeed < 0 ? -1 : 1;
        if (t->rangeTau != 0)
        {
            // s is the height we would have to gain to meet the intruder. With it 200 ft above,
            // both level, both times 19 s and a margin of 300 ft, hi is 500 * 60 / 20 = 1500 and
            // lo is -100 * 60 / 20 = -300, so cells 39 to 57 are blocked.
            int64_t s = (static_cast<int64_t>(t->altitude) - m_own.altitude) - m_own.verticalSpeed / 60 +
                        static_cast<int64_t>(t->verticalSpeed) * t->tau / 60;
            double divisor = static_cast<double>(t->rangeTau) + 1.0;
            int32_t hi = RintToInt32((zthr + static_cast<double>(s)) * 60.0 / divisor);
            int32_t lo = RintToInt32((static_cast<double>(s) - zthr) * 60.0 / divisor);
            lo = std::max(lo, -kBandEdge);
            hi = std::min(hi, kBandEdge);
            int from = std::clamp(CellOf(lo), 0, kCells);
            int to = std::clamp(CellOf(hi), 0, kCells);
            if (to == kCells)
                to = kTopCell;
            mark(from, to, threat, false);
        }
        else if (t->altitude > m_own.altitude)
        {
            // With no time left, every speed from 500 fpm below the intruder's own upwards is
            // blocked; a level intruder above blocks cells 37 to 83. The other branch mirrors this
            // and also takes an intruder at equal altitude.
            mark(CellOf(std::max(t->verticalSpeed, -3400) - 500), kTopCell, threat, false);
        }
        else
        {
            mark(0, CellOf(std::min(t->verticalSpeed, 3400) + 500), threat, false);
        }
    }

    // Close narrow gaps (1 to 4 free cells between marked ones).
    for (int i = 0; i < kCells;)
    {
        if (cells[i] != 0)
        {
            ++i;
            continue;
        }
        int j = i;
        while (j < kCells && cells[j] == 0)
            ++j;
        // A free run that reaches the top cell has no marked cell after it and stays open whatever
        // its length.
        if (j < kCells && j - i <= 4)
            for (int k = i; k < j; ++k)
                cells[k] = 3;
        i = j;
    }

    // With almost nothing left, the other aircraft's sense does not count.
    if (std::count(cells.begin(), cells.end(), 0) < 5)
        for (int &cell : cells)
            if (cell == 2 || cell == -2)
                cell = 0;

    int own = std::clamp(CellOf(m_own.verticalSpeed), 0, kCells);
    int up = -1;
    for (int i = own; i < kCells; ++i)
        if (cells[i] == 0)
        {
            up = i;
            break;
        }
    int down = -1;
    for (int i = std::min(own, kTopCell); i >= 1; --i)
        if (cells[i] == 0)
        {
            down = i;
            break;
        }
    if (up < 0 && down < 0)
    {
        // Nothing is free: the limits form an empty band at level flight.
        lower = upper = 0;
        return;
    }
    // The nearer free cell needs the smaller change of vertical speed. A tie goes down; if the own
    // cell is free, both searches found that same cell.
    int target = (up >= 0 && (down < 0 || std::abs(own - up) < std::abs(own - down))) ? up : down;

    int first = target;
    while (first > 0 && cells[first - 1] == 0)
        --first;
    int last = target;
    while (last < kTopCell && cells[last + 1] == 0)
        ++last;
    // The limits are the speeds of the blocked cells next to the band, and an open end becomes the
    // full 4200. In the example of cells 39 to 57 blocked, level flight at cell 42 finds 38 nearer
    // than 58, and the band is -4200 to -300.
    lower = first <= 1 ? -kBandEdge : SpeedOfCell(first - 1);
    upper = last == kTopCell ? kBandEdge : SpeedOfCell(last + 1);
}

RA_code tcas_unit::resolution()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return resolution_locked(Now());
}

RA_code tcas_unit::resolution_locked(int64_t now)
{
    RA_code prev = m_raCode;
    if (m_lastResolution >= now)
        return prev;
    // A standing advisory is kept for more than 3 s: one decided at 100 is next reconsidered at
    // 104. An early return leaves m_coordinationFlag set, so the request is not lost.
    if (prev != 0 && m_lastResolution + 3 >= now)
        return prev;
    m_lastResolution = now;

    // No advisory while the own aircraft stands still (no sensitivity level to work with).
    if (m_raTracks.empty() || m_own.sensitivityLevel < 0)
    {
        m_raCode = 0;
        m_reversed = false;
        m_coordinationFlag = false;
        return 0;
    }

    int32_t lo = 0, hi = 0;
    find_vs_locked(lo, hi);
    int32_t ownVs = m_own.verticalSpeed;
    // A climb of 5000 fpm counts as 4200, so it does not lie above an open upper end.
    int32_t v = std::clamp(ownVs, -kBandEdge, kBandEdge);
    RA_code c;
    // Each of these allows level flight and limits one direction only: -500 to 4200 forbids a fast
    // descent (code 4), and -4200 to 500 a fast climb (code -4).
    bool limitUp = hi == kBandEdge && lo > -kBandEdge && lo < -200;
    bool limitDown = lo == -kBandEdge && hi >= 201 && hi <= kBandEdge - 1;
    bool closedBand = hi <= kBandEdge - 1 && lo >= -kBandEdge + 1;

    if (InProgress(prev))
    {
        if (limitUp)
            c = 4;
        else if (limitDown)
            c = -4;
        else if (closedBand && lo < v && v < hi)
            c = std::abs(v) >= 800 ? (v < 0 ? -3 : 3) : 50;
        else if (v < lo)
        {
            // Too low for the band: an ongoing climb is strengthened to 2, while a descent is
            // turned into a climb. m_reversed permits one such turn per encounter; after that the
            // descent is strengthened instead, unless coordination asked for a new decision. The
            // case above the band mirrors this.
            if (ClimbSide(prev))
                c = 2;
            else if (m_reversed && !m_coordinationFlag)
                c = -2;
            else
            {
                m_reversed = true;
                c = 1;
            }
        }
        else if (hi >= v)
            c = 50;
        else if (DescendSide(prev))
            c = -2;
        else if (m_reversed && !m_coordinationFlag)
            c = 2;
        else
        {
            m_reversed = true;
            c = -1;
        }
    }
    else if (prev == -4 || prev == 0 || prev == 4 || prev == 50)
    {
        // No climb or descent is under way, so there is nothing to strengthen or reverse. With
        // level flight and a band of -4200 to -300, v is above hi and the result is -1.
        if (limitUp)
            c = 4;
        else if (limitDown)
            c = -4;
        else if (closedBand && ownVs < hi && ownVs > lo)
            c = 50;
        else if (v < lo)
            c = 1;
        else if (v > hi)
            c = -1;
        else
            c = 50;
    }
    else
    {
        c = 0;
    }
    m_raCode = c;
    m_coordinationFlag = false;
    return c;
}

int32_t tcas_unit::aural()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int64_t now = Now();
    // Taken before resolution_locked can replace it, since the codes below depend on which
    // advisory came before.
    RA_code prev = m_raCode;
    bool coordinationAsked = m_coordinationFlag;
    if (coordinationAsked ||
        (now > m_lastResolution + 1 && (m_raCode == 0 || now > m_lastResolution + 9)))
        resolution_locked(now);

    // At most one evaluation per clock second, because each one advances m_auralCode; a
    // coordination request overrides this.
    if (!coordinationAsked && now <= m_lastAural)
        return m_auralCode;
    m_lastAural = now;

    int32_t highest = max_level_locked();
    if (highest < 3)
    {
        // The end of an advisory is signalled once: a code above 3 becomes 3, and the next
        // evaluation makes it 0.
        m_auralCode = m_auralCode > 3 ? 3 : 0;
        return m_auralCode;
    }
    if (highest == 3 && m_auralCode != 0 && m_auralCode != 1 && m_auralCode != 2 && m_auralCode != 13)
    {
        m_auralCode = 13;
        return m_auralCode;
    }

    int32_t code = 0;
    switch (m_raCode)
    {
    // Following a climb or descent this limit is a relaxation and gets 13; otherwise it is new and
    // gets its own code.
    case -4:
        code = InProgress(prev) ? 13 : 6;
        break;
    case 4:
        code = InProgress(prev) ? 13 : 7;
        break;
    case -3:
    case 3:
    case 50:
        code = 12;
        break;
    case -2:
        code = 11;
        break;
    case 2:
        code = 10;
        break;
    case -1:
        // Code 9 marks a descent that reverses a climb and is repeated until the aircraft actually
        // descends. Otherwise 15 is used when we are above the intruder and must pass through its
        // altitude, and 5 when we are not. The climb case is the mirror image.
        if (ClimbSide(prev) || (m_auralCode == 9 && m_own.verticalSpeed >= 0))
            code = 9;
        else
            code = m_own.altitude > m_raIntruderAltitude ? 15 : 5;
        break;
    case 1:
        if (DescendSide(prev) || (m_auralCode == 8 && m_own.verticalSpeed <= 0))
            code = 8;
        else
            code = m_own.altitude < m_raIntruderAltitude ? 14 : 4;
        break;
    case 0:
        if (!m_raTracks.empty())
            code = 0;
        else if (highest == 3)
        {
            if (m_auralCode != 1 && m_auralCode != 2)
                code = 1;
            else
            {
                // The stored 2 records that code 1 has been given, so an intruder that stays at
                // level 3 is not announced at each evaluation.
                m_auralCode = 2;
                return 0;
            }
        }
        break;
    default:
        code = 0;
        break;
    }
    m_auralCode = code;
    return code;
}

std::string tcas_unit::resolution_code() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_raCode == 0)
        return {};
    // Codes without a sense, such as 50, are sent as M; the receiver then goes by our vertical
    // speed.
    switch (resolution_sense(m_raCode))
    {
    case -1: return "D";
    case 1: return "C";
    default: return "M";
    }
}

void tcas_unit::update_resolution(const std::string &callsign, const std::string &text)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_tracks.find(callsign);
    if (it == m_tracks.end())
        return;
    int32_t received = CodeOfText(text);
    int32_t receivedSense = resolution_sense(received);
    int32_t ownSense = resolution_sense(m_raCode);
    // Without an own advisory, or with differing senses, there is no conflict to settle. The
    // message is only stored, and find_vs_locked uses it at the next decision if the track is at
    // level 4.
    if (m_raCode == 0 || receivedSense != ownSense)
    {
        it->second.coordination = received;
        return;
    }
    // Both chose the same sense: the aircraft whose callsign sorts lower (byte-wise, a shorter
    // equal prefix first) keeps its advisory; the other takes the sender's sense as blocked and
    // decides again.
    if (m_ownCallsign < callsign)
        return;
    // Makes the next aural call ask for a decision at once and lets resolution_locked reverse the
    // sense even if it has done so before.
    m_coordinationFlag = true;
    it->second.coordination = received;
}

int32_t tcas_unit::sensitivity_level() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_own.sensitivityLevel;
}

RA_code tcas_unit::current_ra_code() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_raCode;
}

size_t tcas_unit::track_count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tracks.size();
}
} // namespace TCAS2
