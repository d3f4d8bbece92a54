#pragma once

// Number <-> text conversions that never depend on the process locale (a host process may set
// one with a decimal comma).

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace NumberText
{
// "%.<precision>f" in the C locale.
inline std::string FixedToText(double value, int precision)
{
    // Room for the largest double in fixed notation (309 digits) with up to 64 decimals.
    char buffer[400];
    precision = precision < 0 ? 0 : (precision > 64 ? 64 : precision);
    auto res = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, precision);
    if (res.ec != std::errc())
        return "0";
    return std::string(buffer, res.ptr);
}

template <typename Int>
inline std::string IntToText(Int value)
{
    char buffer[32];
    auto res = std::to_chars(buffer, buffer + sizeof(buffer), value);
    return std::string(buffer, res.ptr);
}

// The whole text must be a number (leading blanks and one leading sign are tolerated: "+-1" is not
// a number).
template <typename Int>
inline std::optional<Int> TextToInt(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
    {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    Int value{};
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

inline std::optional<double> TextToDouble(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
    {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    double value{};
    auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}
} // namespace NumberText
