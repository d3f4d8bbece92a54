#pragma once

// Number helpers shared by the position samples, the interpolator and the TCAS unit: conversions
// from doubles to integers that stay defined for every input, angle wrapping that cannot loop
// forever, and a limiter that keeps a flood of bad input from flooding the log.

#include <cmath>
#include <cstdint>
#include <limits>

#include "WarningLimiter.h"

namespace TrafficNumbers
{
// Truncates towards zero; NaN gives 0, values beyond the range give the nearest limit.
inline int32_t TruncToInt32(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// Rounds half to even (rint in the default rounding mode) and saturates like TruncToInt32.
inline int32_t RintToInt32(double value)
{
    return TruncToInt32(std::rint(value));
}

// Integer results computed in 64 bits and brought back into 32 bits without overflow.
inline int32_t ClampToInt32(int64_t value)
{
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// A millisecond time stamp from a double: truncated, then taken modulo 2^32 like every other
// time stamp operation. Non-finite values give 0.
inline uint32_t TruncToTimestamp(double value)
{
    if (!std::isfinite(value))
        return 0;
    double t = std::fmod(std::trunc(value), 4294967296.0);
    if (t < 0)
        t += 4294967296.0;
    return static_cast<uint32_t>(t);
}

// Adds 360 while the value is below 0 and subtracts 360 while it is above 360, so the result lies
// in [0, 360] (0 and 360 are both kept). Computed with fmod, so a huge value cannot make it spin;
// infinities and NaN give NaN.
inline double WrapDegrees0To360(double value)
{
    if (!std::isfinite(value))
        return std::numeric_limits<double>::quiet_NaN();
    if (value < 0.0)
    {
        value = std::fmod(value, 360.0);
        if (value < 0.0)
            value += 360.0;
        return value;
    }
    if (value > 360.0)
    {
        value = std::fmod(value, 360.0);
        return value == 0.0 ? 360.0 : value;
    }
    return value;
}

// One step into [-180, 180]: above 180 subtract 360, below -180 add 360.
inline double OneStepInto180(double value)
{
    if (value > 180.0)
        return value - 360.0;
    if (value < -180.0)
        return value + 360.0;
    return value;
}

// The log limiter lives in the common library (WarningLimiter.h), shared with the voice protocols.
using WarningLimiter = ::WarningLimiter;
} // namespace TrafficNumbers
