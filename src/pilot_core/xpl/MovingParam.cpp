/*
 * Computes a value that travels linearly to a target over time. moveTo and moveToBy only record a
 * move (start value, distance, start and end time); get evaluates it for a given time, stores the
 * result and clears the move once its end is reached. The value therefore advances only when get
 * runs, directly or through the move methods, while inMotion and isProgrammed just compare times.
 */
#include "MovingParam.h"

#include "Utility.h"

#include <algorithm>

namespace
{
constexpr double kEqualWithin = 0.00001;
} // namespace

bool dequal(double a, double b) { return a - kEqualWithin < b && b < a + kEqualWithin; }

// Bounds given in reverse order are swapped and a negative time becomes 0. The range size and the
// starting value read members initialised before them, so the declaration order matters.
MovingParam::MovingParam(double fullTimeMs, double maxValue, double minValue, bool wraps)
    : m_minValue(std::min(minValue, maxValue)),
      m_maxValue(std::max(minValue, maxValue)),
      m_rangeSize(m_maxValue - m_minValue),
      m_travelTime(std::max(0.0, fullTimeMs)),
      m_wraps(wraps),
      m_value(m_minValue)
{
}

double MovingParam::Now(double now)
{
    return std::isnan(now) ? static_cast<double>(SystemUtility::GetTimerMilliseconds()) : now;
}

void MovingParam::EndMove()
{
    // NaN marks the idle state: time tests against it fail, and dequal never matches a NaN target,
    // so the next move is accepted.
    m_startValue = m_targetValue = m_moveDistance = NAN;
    m_startTime = m_endTime = NAN;
}

double MovingParam::Wrapped(double value) const
{
    // A zero range or an infinite value would keep the loops below running forever.
    if (!m_wraps || !(m_rangeSize > 0.0) || !std::isfinite(value))
        return value;
    while (value > m_maxValue)
        value -= m_rangeSize;
    while (value < m_minValue)
        value += m_rangeSize;
    return value;
}

double MovingParam::get(double now)
{
    now = Now(now);
    // Comparisons with NaN are false: an idle value takes neither branch.
    if (now >= m_endTime)
    {
        m_value = m_targetValue;
        EndMove();
        return m_value;
    }
    // With a range of 0 to 360, a move from 350 over a distance of 20 gives 365 at three quarters
    // of its time, wrapped to 5.
    if (m_startTime <= now && now <= m_endTime)
        m_value = Wrapped(m_startValue + m_moveDistance * (now - m_startTime) / (m_endTime - m_startTime));
    return m_value;
}

void MovingParam::moveTo(double target, double start, double now)
{
    if (!std::isfinite(target))
        return;
    now = Now(now);
    get(now); // the value as it stands now, not as the last reader saw it
    if (dequal(m_value, target))
    {
        m_value = target;
        EndMove();
        return;
    }
    if (dequal(m_targetValue, target))
        return; // already on the way
    m_startValue = m_value;
    m_targetValue = target;
    m_moveDistance = target - m_value;
    m_rising = m_moveDistance > 0.0;
    m_startTime = std::isnan(start) ? now : start;
    // Over a range of 0 to 1 with a travel time of 10000 ms, going from 0.25 to 0.75 takes 5000
    // ms.
    m_endTime = m_startTime + std::abs(m_moveDistance / m_rangeSize) * m_travelTime;
    if (!std::isfinite(m_endTime) || !std::isfinite(m_startTime))
    {
        // An empty range or a start time that is not a time: there at once.
        m_value = target;
        EndMove();
    }
}

void MovingParam::moveToBy(double from, bool increase, double to, double start, double end, bool startEarly,
                           double now)
{
    if (!std::isfinite(to))
        return;
    now = Now(now);
    get(now);
    if (dequal(m_value, to))
    {
        m_value = to;
        EndMove();
        return;
    }
    if (dequal(m_targetValue, to))
        return;
    if (std::isnan(start))
        start = now;
    if (!(now < end))
    {
        // Too late (or no end given): there at once.
        m_value = to;
        EndMove();
        return;
    }
    const double effectiveStart = start >= end ? now : start;
    m_startValue = std::isnan(from) ? m_value : from;
    m_targetValue = to;
    m_rising = increase;
    m_moveDistance = to - m_startValue;
    // Against the requested direction the move goes round the other way.
    if (increase && m_moveDistance < 0.0)
        m_moveDistance += m_rangeSize;
    else if (!increase && m_moveDistance > 0.0)
        m_moveDistance -= m_rangeSize;
    const double fullSpeed =
        m_rangeSize > 0.0 ? std::abs(m_moveDistance / m_rangeSize) * m_travelTime : 0.0;
    // A window of 1000 to 5000 with 3000 ms needed runs from 1000 to 4000 when starting early,
    // otherwise from 2000 to 5000. A window that is too short makes the move faster.
    const double needed = std::min(end - effectiveStart, fullSpeed);
    if (startEarly)
    {
        m_startTime = effectiveStart;
        m_endTime = effectiveStart + needed;
        m_value = m_startValue;
    }
    else
    {
        m_startTime = end - needed;
        m_endTime = end;
    }
    // A travel time of 0 leaves start and end equal, which get could not divide by.
    if (!std::isfinite(m_startValue) || !std::isfinite(m_startTime) || !(m_endTime > m_startTime))
    {
        m_value = to;
        EndMove();
    }
}

void MovingParam::moveQuickestToBy(double from, double to, double start, double end, bool startEarly, double now)
{
    now = Now(now);
    if (std::isnan(from))
        from = get(now);
    // From 350 to 10 in a range of 360 the difference of 340 exceeds 180, so the move increases
    // through the wrap.
    const bool increase =
        m_wraps && std::abs(to - from) > m_rangeSize / 2.0 ? from > to : to >= from;
    moveToBy(from, increase, to, start, end, startEarly, now);
}

void MovingParam::SetVal(double value)
{
    m_value = value;
    EndMove();
}

bool MovingParam::inMotion(double now) const
{
    now = Now(now);
    return m_startTime <= now && now <= m_endTime;
}

bool MovingParam::isProgrammed(double now) const
{
    now = Now(now);
    return !std::isnan(m_startTime) && !std::isnan(m_endTime) && now <= m_endTime;
}
