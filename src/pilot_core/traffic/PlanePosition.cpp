/*
 * Does the arithmetic on position samples that blending and extrapolating them needs. The compound
 * operators do the work field by field, and the binary ones copy the left operand and apply the
 * compound form, so a change to a compound operator changes both. Sums and differences wrap the
 * heading and let the time stamps wrap as unsigned integers, while scaling sends the time stamps
 * through ScaleTimes.
 */
#include "PlanePosition.h"

#include <cmath>

#include "TrafficNumbers.h"
#include "Utility.h"

PlanePosition::PlanePosition()
    : timestamp(static_cast<uint32_t>(SystemUtility::GetTimerMilliseconds()))
{
}

namespace
{
double WrapSumHeading(double heading)
{
    // One step is enough for two headings already in range: 350 + 20 = 370 becomes 10, and 10 - 20
    // = -10 becomes 350. North comes out as 360, since 0 is lifted by the first test and 360
    // passes the second.
    if (heading <= 0.0)
        heading += 360.0;
    if (heading > 360.0)
        heading -= 360.0;
    return heading;
}

TrafficNumbers::WarningLimiter g_scaleWarnings(5, 10000);

void ScaleTimes(PlanePosition &p, double factor, bool divide)
{
    // One flag covers all three stamps, so a bad factor costs at most one log line per call.
    // Dividing 1001 by 2 gives 500.5 and is stored as 500; dividing by 0 is not finite and is
    // stored as 0.
    bool invalid = false;
    auto scale = [&](uint32_t t) {
        double v = divide ? static_cast<double>(t) / factor : static_cast<double>(t) * factor;
        invalid = invalid || !std::isfinite(v);
        return TrafficNumbers::TruncToTimestamp(v);
    };
    p.timestamp = scale(p.timestamp);
    p.spareTime = scale(p.spareTime);
    p.receivedTime = scale(p.receivedTime);
    uint64_t suppressed = 0;
    if (invalid && g_scaleWarnings.Allow(SystemUtility::GetTimerMilliseconds(), suppressed))
        sLog->Warn("Position time stamps %s %f are not finite; set to 0 (%llu similar not logged)",
                   divide ? "divided by" : "multiplied by", factor,
                   static_cast<unsigned long long>(suppressed));
}
} // namespace

PlanePosition &PlanePosition::operator+=(const PlanePosition &other)
{
    latitude += other.latitude;
    longitude += other.longitude;
    altitude += other.altitude;
    pitch += other.pitch;
    bank += other.bank;
    heading = WrapSumHeading(heading + other.heading);
    timestamp += other.timestamp;
    spareTime += other.spareTime;
    receivedTime += other.receivedTime;
    return *this;
}

PlanePosition &PlanePosition::operator-=(const PlanePosition &other)
{
    latitude -= other.latitude;
    longitude -= other.longitude;
    altitude -= other.altitude;
    pitch -= other.pitch;
    bank -= other.bank;
    heading = WrapSumHeading(heading - other.heading);
    // Unsigned subtraction stays right when the timer wraps between two samples: 5 - 4294967290
    // gives 11 ms.
    timestamp -= other.timestamp;
    spareTime -= other.spareTime;
    receivedTime -= other.receivedTime;
    return *this;
}

PlanePosition PlanePosition::operator+(const PlanePosition &other) const
{
    PlanePosition result(*this);
    result += other;
    return result;
}

PlanePosition PlanePosition::operator-(const PlanePosition &other) const
{
    PlanePosition result(*this);
    result -= other;
    return result;
}

PlanePosition &PlanePosition::operator*=(double factor)
{
    latitude *= factor;
    longitude *= factor;
    altitude *= factor;
    pitch *= factor;
    bank *= factor;
    heading *= factor;
    ScaleTimes(*this, factor, false);
    return *this;
}

PlanePosition &PlanePosition::operator/=(double factor)
{
    // A factor of 0 is not refused here; the doubles become infinite or NaN, which IsFinite can
    // detect afterwards.
    latitude /= factor;
    longitude /= factor;
    altitude /= factor;
    pitch /= factor;
    bank /= factor;
    heading /= factor;
    ScaleTimes(*this, factor, true);
    return *this;
}

PlanePosition PlanePosition::operator*(double factor) const
{
    PlanePosition result(*this);
    result *= factor;
    return result;
}

PlanePosition PlanePosition::operator/(double factor) const
{
    PlanePosition result(*this);
    result /= factor;
    return result;
}

double PlanePosition::Get(int param) const
{
    switch (param)
    {
    case exLatitude: return latitude;
    case exLongitude: return longitude;
    case exAltitude: return altitude;
    case exPitch: return pitch;
    case exBank: return bank;
    case exHeading: return heading;
    case exExtraValue: return extraValue;
    default: return 0.0;
    }
}

void PlanePosition::Set(int param, double value)
{
    // An index outside 0..6 changes nothing, matching Get, which returns 0 for it.
    switch (param)
    {
    case exLatitude: latitude = value; break;
    case exLongitude: longitude = value; break;
    case exAltitude: altitude = value; break;
    case exPitch: pitch = value; break;
    case exBank: bank = value; break;
    case exHeading: heading = value; break;
    case exExtraValue: extraValue = value; break;
    default: break;
    }
}

bool PlanePosition::IsFinite() const
{
    // The time stamps need no test because integers are always finite.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::isfinite(altitude) &&
           std::isfinite(pitch) && std::isfinite(bank) && std::isfinite(heading) &&
           std::isfinite(extraValue) && std::isfinite(spareValue);
}
