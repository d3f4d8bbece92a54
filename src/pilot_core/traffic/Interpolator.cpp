/*
 * Turns sparse position reports into motion that can be sampled at any moment. AddPosition stores
 * the report, sets the render delay and starts a leg at the last interpolated sample;
 * CalculateGoal extends the line through both reports to the end of that leg; CalculatePosition
 * reads the state along the straight line from start to goal. CalculateGoal has to run first after
 * a report, since CalculatePosition only uses the stored delta and duration. The next leg begins
 * wherever the sample behind GetInterpolatedPosition stands, so motion is continuous only if the
 * caller keeps that sample current.
 */
#include "Interpolator.h"

#include <algorithm>
#include <cmath>

#include "TrafficNumbers.h"
#include "Utility.h"

using TrafficNumbers::OneStepInto180;
using TrafficNumbers::WrapDegrees0To360;

namespace
{
// Many aircraft may send bad samples at once: a few lines per ten seconds are enough.
TrafficNumbers::WarningLimiter g_invalidPositionWarnings(10, 10000);

// Only reports: a non-finite sample continues through the calculation unchanged. Warnings held
// back by the limiter are counted and mentioned with the next one let through.
void CheckPosition(const char *stage, const PlanePosition &p)
{
    if (p.IsFinite())
        return;
    uint64_t suppressed = 0;
    if (!g_invalidPositionWarnings.Allow(SystemUtility::GetTimerMilliseconds(), suppressed))
        return;
    if (suppressed > 0)
        sLog->Warn("%llu further invalid plane positions were not logged",
                   static_cast<unsigned long long>(suppressed));
    sLog->Warn("Invalid plane position at %s (%f, %f, %f) (%f, %f, %f) (%f, %f)", stage, p.latitude,
               p.longitude, p.altitude, p.pitch, p.heading, p.bank, p.extraValue, p.spareValue);
}

bool IsAngle(int param)
{
    return param == exPitch || param == exBank || param == exHeading;
}
} // namespace

Interpolator &Interpolator::operator=(const Interpolator &other)
{
    // Needed for correctness, not speed: the scoped_lock below would otherwise lock the same mutex
    // twice. For two objects it acquires both without deadlock, even if another thread assigns the
    // other way round.
    if (this == &other)
        return *this;
    std::scoped_lock lock(m_mutex, other.m_mutex);
    m_startPosition = other.m_startPosition;
    m_goalPosition = other.m_goalPosition;
    m_goalDelta = other.m_goalDelta;
    m_newSample = other.m_newSample;
    m_renderDelay.store(other.m_renderDelay.load());
    m_interpolatedPosition = other.m_interpolatedPosition;
    return *this;
}

void Interpolator::AddPosition(const PlanePosition &position)
{
    CheckPosition("add position", position);
    PlanePosition start;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_positionCount > 0)
        {
            // Reports received 4000 ms apart give a delay of 4000; a gap of 6000 exceeds 5200 and
            // gives the default 5000.
            int32_t dt = static_cast<int32_t>(position.receivedTime - m_positions[0].receivedTime);
            int32_t delay = dt <= kLongestKeptInterval ? dt : kDefaultRenderDelay;
            m_renderDelay.store(delay);
            // Restamps the previous report so that the pair lies exactly one delay apart: a new
            // stamp of 100000 with delay 4000 gives 96000. This must happen before the report
            // moves to index 1 and its place is overwritten.
            m_positions[0].timestamp = position.timestamp - static_cast<uint32_t>(delay);
            m_positions[1] = m_positions[0];
        }
        m_positions[0] = position;
        if (m_positionCount < 2)
            ++m_positionCount;

        // The first report becomes the interpolated sample itself, so the aircraft does not start
        // from a default position.
        if (!m_interpolatedPosition)
            m_interpolatedPosition = position;
        const PlanePosition &from = *m_interpolatedPosition;
        m_startPosition.latitude = from.latitude;
        m_startPosition.longitude = from.longitude;
        m_startPosition.altitude = from.altitude;
        m_startPosition.pitch = from.pitch;
        m_startPosition.bank = from.bank;
        m_startPosition.heading = from.heading;
        m_startPosition.extraValue = from.extraValue;
        m_startPosition.onGround = from.onGround;
        // LinearValue looks at now minus the delay, so with this stamp the elapsed time is 0 at
        // the moment of receipt and the leg begins exactly at the current sample.
        m_startPosition.timestamp =
            position.receivedTime - static_cast<uint32_t>(m_renderDelay.load());
        // The copy lets the check and its logging run after the mutex is released.
        start = m_startPosition;
    }
    CheckPosition("present position", start);
    // Makes the next CalculateGoal set a goal even if the goal time has not advanced.
    m_newSample = true;
}

// Callers work on this copy, so the mutex is held only briefly and never during the arithmetic.
Interpolator::Reports Interpolator::CopyReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Reports r;
    r.item = m_positions;
    r.count = m_positionCount;
    return r;
}

std::optional<PlanePosition> Interpolator::GetPosition(int index) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < 0 || index >= m_positionCount)
        return std::nullopt;
    return m_positions[index];
}

PlanePosition Interpolator::GetPresentPosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_startPosition;
}

bool Interpolator::Usable() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_positionCount == 2;
}

bool Interpolator::CalculateGoal(uint32_t /*time*/)
{
    Reports r = CopyReports();
    if (r.count < 2)
        return false;
    const PlanePosition &newest = r.item[0];
    uint32_t reportSpan = newest.timestamp - r.item[1].timestamp;
    // Two reports with equal stamps define no direction, so the previous goal stays in force.
    if (reportSpan == 0)
        return true;
    // With a leg start of 96000 and a span of 4000 the goal time is 100000. If the newest report
    // is stamped 100300, the goal moves up to that, so it never lies before the report.
    uint32_t goalTime = reportSpan + m_startPosition.timestamp;
    if (goalTime < newest.timestamp)
        goalTime = newest.timestamp;
    if (goalTime <= m_goalPosition.timestamp && !m_newSample)
        return true;

    m_newSample = false;
    PlanePosition &interpolated = GetInterpolatedPosition();
    for (int q = 0; q < kExParamCount; ++q)
    {
        // Once the newest report is on the ground, its angles are taken as they are; extrapolating
        // them could tilt or turn the aircraft beyond what was reported.
        double g = (newest.onGround && IsAngle(q)) ? newest.Get(q) : InterpolationGoal(q, goalTime);
        m_goalDelta.Set(q, g - interpolated.Get(q));
        m_goalPosition.Set(q, g);
    }
    // The duration is the advance from the previous goal time, so it must be computed before that
    // is overwritten: 96000 to 100000 gives 4000. The first goal has no predecessor and gets 0,
    // which LinearValue treats as standing still.
    m_goalDelta.timestamp = m_goalPosition.timestamp == 0 ? 0 : goalTime - m_goalPosition.timestamp;
    m_goalPosition.timestamp = goalTime;
    return true;
}

double Interpolator::InterpolationGoal(int param, uint32_t time) const
{
    if (param < 0 || param >= kExParamCount)
        return 0.0;
    Reports r = CopyReports();
    if (r.count == 0)
        return 0.0;
    if (r.count == 1)
        return r.item[0].Get(param);
    const PlanePosition &n = r.item[0];
    const PlanePosition &o = r.item[1];
    uint32_t span = n.timestamp - o.timestamp;
    double elapsed = static_cast<double>(static_cast<uint32_t>(time - o.timestamp));
    // A time past the newest report extrapolates: altitude 1000 at 96000 and 1100 at 100000 give
    // 1000 + 100 * 4300 / 4000 = 1107.5 at 100300.
    auto along = [&](double from, double diff) {
        return span == 0 ? from : from + diff * elapsed / static_cast<double>(span);
    };

    switch (param)
    {
    case exPitch:
    case exBank:
    {
        // Shifted by 180 so that the 0 to 360 wrap can be used for angles around zero; the shift
        // is taken off again afterwards.
        double a = o.Get(param) + 180.0;
        double b = n.Get(param) + 180.0;
        return WrapDegrees0To360(along(a, OneStepInto180(b - a))) - 180.0;
    }
    case exHeading:
    {
        double a = o.heading;
        // Takes the shorter way round: from 350 to 10 the difference -340 becomes 20, and three
        // quarters along, 365 wraps to 5.
        return WrapDegrees0To360(along(a, OneStepInto180(n.heading - a)));
    }
    default:
        return along(o.Get(param), n.Get(param) - o.Get(param));
    }
}

// Writing through the reference moves the point where AddPosition starts the next leg.
PlanePosition &Interpolator::GetInterpolatedPosition()
{
    if (!m_interpolatedPosition)
        m_interpolatedPosition.emplace();
    return *m_interpolatedPosition;
}

double Interpolator::LinearValue(int param, uint32_t now) const
{
    uint32_t t = now - static_cast<uint32_t>(m_renderDelay.load());
    // Time into the leg. A clock that stepped back would make the unsigned difference huge and
    // throw the aircraft far along its line; such a moment counts as the start of the leg.
    int32_t signedElapsed = static_cast<int32_t>(t - m_startPosition.timestamp);
    double elapsed = signedElapsed > 0 ? static_cast<double>(signedElapsed) : 0.0;
    double duration = static_cast<double>(m_goalDelta.timestamp);
    double start = m_startPosition.Get(param);
    double delta = m_goalDelta.Get(param);
    // Elapsed time is not capped at the duration, so motion continues past the goal when a report
    // is late: a delta of 100 over 4000 ms adds 25 after 1000 ms and 125 after 5000 ms.
    auto added = [&](double d) { return duration == 0.0 ? 0.0 : d * elapsed / duration; };

    switch (param)
    {
    case exLatitude:
    case exAltitude:
        return start + added(delta);
    case exLongitude:
        return OneStepInto180(start + added(delta));
    case exPitch:
    case exBank:
        // The stored delta is a plain difference and may go the long way round, so it is reduced
        // here before being scaled.
        return WrapDegrees0To360(start + 180.0 + added(OneStepInto180(delta))) - 180.0;
    case exHeading:
        return WrapDegrees0To360(start + added(OneStepInto180(delta)));
    case exExtraValue:
        return duration == 0.0 ? start : start + elapsed * delta / duration;
    default:
        return 0.0;
    }
}

double Interpolator::ExLinear(int param, uint32_t now) const
{
    if (param < 0 || param >= kExParamCount)
        return 0.0;
    return LinearValue(param, now);
}

void Interpolator::CalculatePosition(PlanePosition &out, uint32_t now)
{
    for (int q = 0; q < kExParamCount; ++q)
        out.Set(q, LinearValue(q, now));

    Reports r = CopyReports();
    if (r.count == 0)
    {
        out.onGround = m_startPosition.onGround;
        CheckPosition("calculate position", out);
        return;
    }
    const PlanePosition &n = r.item[0];
    const PlanePosition &o = r.count == 2 ? r.item[1] : r.item[0];
    // Latitude is not wrapped and longitude only by one step, so a long extrapolation can leave
    // the valid range. Both are then replaced together, so the point is one that was really
    // reported.
    if (out.longitude > 180.0 || out.longitude < -180.0 || out.latitude > 90.0 || out.latitude < -90.0)
    {
        out.latitude = n.latitude;
        out.longitude = n.longitude;
    }
    // On takeoff the flag holds until the aircraft is more than 1 above the older report: from
    // 300, it is on at 300.8 and off at 301.5. On landing it waits until the altitude is within 1
    // of the newest report. With a single report the result is that report's own flag.
    if (o.onGround)
        out.onGround = (n.onGround || out.altitude <= o.altitude + 1.0) ? 1 : 0;
    else
        out.onGround = (n.onGround && std::fabs(out.altitude - n.altitude) < 1.0) ? 1 : 0;
    CheckPosition("calculate position", out);
}

void Interpolator::SetRenderDelay(int32_t target, int32_t step)
{
    // Widened to 64 bits so that adding the step cannot overflow. The min and max stop at the
    // target: 4000 towards 4050 with step 100 gives 4050. The next AddPosition that finds an
    // earlier report sets the delay anew.
    int64_t delay = m_renderDelay.load();
    if (delay < target)
        delay = std::min<int64_t>(delay + step, target);
    else if (delay > target)
        delay = std::max<int64_t>(delay - step, target);
    m_renderDelay.store(TrafficNumbers::ClampToInt32(delay));
}
