#pragma once

#include <QJsonValue>
#include <QString>

#include <cmath>
#include <cstdint>

// Reading fields of the web API's JSON replies: a field that is missing or of another type reads
// as 0, empty text or false, never as an error.
namespace JsonValues
{
// A JSON number that is whole and fits 32 signed bits; 0 for anything else.
inline int toInt32(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || number < double(INT32_MIN) ||
        number > double(INT32_MAX))
        return 0;
    return static_cast<int>(number);
}

// A JSON string; empty text for anything else.
inline QString toText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// A JSON boolean; false for anything else.
inline bool toBool(const QJsonValue &value)
{
    return value.isBool() && value.toBool();
}
} // namespace JsonValues
