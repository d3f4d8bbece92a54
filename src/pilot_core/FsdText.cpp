/*
 * Converts between values and the texts or packed words of the line protocol. The functions keep
 * no state, so calls need no order. EscapeText and UnescapeText undo each other, while
 * EncodeAttitude and DecodeAttitude do so only to within the 10-bit resolution. The parsers share
 * one strictness check before NumberText and answer with an empty optional instead of an error.
 */
#include "FsdText.h"

#include "NumberText.h"
#include "TrafficNumbers.h"

#include <cmath>

namespace FsdText
{
namespace
{
// 1024/360 as the single-precision number the protocol uses.
constexpr double kAttitudeUnits = static_cast<double>(1024.0f / 360.0f);

bool IsStrictNumber(std::string_view text)
{
    // NumberText tolerates leading blanks and a '+'; fields must be plain numbers.
    return !text.empty() && text.front() != ' ' && text.front() != '\t';
}
} // namespace

bool IsSafeField(std::string_view text) { return text.find_first_of(":\r\n") == std::string_view::npos; }

bool HasNoLineBreak(std::string_view text) { return text.find_first_of("\r\n") == std::string_view::npos; }

std::string EscapeText(const std::string &text)
{
    std::string escaped;
    escaped.reserve(text.size() + 8);
    for (char c : text)
    {
        switch (c)
        {
        case '$':
            escaped += "$$";
            break;
        case ':':
            escaped += "$C";
            break;
        case '\n':
            escaped += "$N";
            break;
        case '\r':
            escaped += "$R";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

std::string UnescapeText(const std::string &text)
{
    std::string plain;
    plain.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        // A "$" at the very end has no partner and is kept. Pairs are consumed left to right, so
        // "$$C" becomes "$C" and not "$:".
        if (text[i] != '$' || i + 1 >= text.size())
        {
            plain += text[i];
            continue;
        }
        switch (text[i + 1])
        {
        case '$':
            plain += '$';
            break;
        case 'C':
            plain += ':';
            break;
        case 'N':
            plain += '\n';
            break;
        case 'R':
            plain += '\r';
            break;
        default:
            plain += '$';
            // Skips the extra ++i below, so the character after a lone "$" is examined in its own
            // right: "$x$C" gives "$x:".
            continue; // the next character is taken as it is
        }
        ++i;
    }
    return plain;
}

std::string DoubleText(double value) { return NumberText::FixedToText(value, 6); }

std::string FrequencyText(uint32_t kHz)
{
    std::string fraction = NumberText::IntToText(kHz % 1000);
    // The remainder has at most three digits, so the count of zeros cannot go below 0. For 118050
    // it is "50", padded to "050".
    fraction.insert(0, 3 - fraction.size(), '0');
    return NumberText::IntToText(kHz / 1000) + "." + fraction;
}

std::optional<int32_t> ParseInt32(std::string_view text)
{
    if (!IsStrictNumber(text))
        return std::nullopt;
    return NumberText::TextToInt<int32_t>(text);
}

std::optional<uint32_t> ParseUInt32(std::string_view text)
{
    if (!IsStrictNumber(text) || text.front() == '-')
        return std::nullopt;
    return NumberText::TextToInt<uint32_t>(text);
}

std::optional<double> ParseDouble(std::string_view text)
{
    if (!IsStrictNumber(text))
        return std::nullopt;
    return NumberText::TextToDouble(text);
}

std::optional<int32_t> ParseWholeNumber(std::string_view text)
{
    // Whole numbers take the exact integer path first; the rest go through a double, so
    // "1500.250000" gives 1500 and "-0.9" gives 0.
    if (const std::optional<int32_t> whole = ParseInt32(text))
        return whole;
    const std::optional<double> value = ParseDouble(text);
    if (!value || !std::isfinite(*value))
        return std::nullopt;
    const double truncated = std::trunc(*value);
    // The range is tested after truncation, so 2147483647.9 still fits. It must come before the
    // cast, which is undefined for values out of range.
    if (truncated < -2147483648.0 || truncated > 2147483647.0)
        return std::nullopt;
    return static_cast<int32_t>(truncated);
}

// Pitch takes bits 31 to 22, bank 21 to 12, heading 11 to 2 and the ground flag bit 1; bit 0 stays
// 0. A heading of 90 becomes 256 units, and 360 becomes 1024, which the mask wraps to 0. Pitch
// needs no mask because its shift pushes the surplus high bits out.
uint32_t EncodeAttitude(double pitch, double bank, double heading, bool onGround)
{
    const uint32_t p = static_cast<uint32_t>(TrafficNumbers::TruncToInt32(pitch * kAttitudeUnits));
    const uint32_t b = static_cast<uint32_t>(TrafficNumbers::TruncToInt32(bank * kAttitudeUnits));
    const uint32_t h = static_cast<uint32_t>(TrafficNumbers::TruncToInt32(heading * kAttitudeUnits));
    return (p << 22) | ((b & 0x3FFu) << 12) | ((h & 0x3FFu) << 2) | (onGround ? 2u : 0u);
}

Attitude DecodeAttitude(uint32_t word)
{
    Attitude attitude;
    // The signed right shift carries the sign down: a pitch of -10 was stored as -28 units and
    // comes back as about -9.84. Bank is first moved up by 10 so that its own sign bit is on top;
    // heading stays unsigned, from 0 to just under 360.
    attitude.pitch = (static_cast<int32_t>(word) >> 22) / kAttitudeUnits;
    attitude.bank = (static_cast<int32_t>(word << 10) >> 22) / kAttitudeUnits;
    attitude.heading = ((word >> 2) & 0x3FFu) / kAttitudeUnits;
    attitude.onGround = (word & 2u) != 0;
    return attitude;
}

uint32_t ServerCheckHash(std::string_view text, uint64_t seed, const std::array<int, 4> &moduli, int mask)
{
    // Moduli below 1 and masks outside 0..31 are refused by the settings; they are held here
    // anyway, so that no shift can reach 32.
    uint32_t shift[4];
    // With seed 100, modulus 7 and mask 31 the shift is 100 mod 7 = 2. A modulus of 0 must not
    // reach the division.
    for (size_t i = 0; i < 4; ++i)
        shift[i] = moduli[i] > 0 ? static_cast<uint32_t>(seed % static_cast<uint64_t>(moduli[i])) & (mask & 31) : 0;
    uint32_t h = 0;
    for (size_t i = 0; i < text.size(); ++i)
    {
        // Going through int8_t makes the result independent of whether char is signed: byte 0xE9
        // always enters as 0xFFFFFFE9.
        const uint32_t c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(text[i])));
        if (i % 2 == 0)
            h = (h >> shift[0]) ^ (h << shift[1]) ^ h ^ c;
        else
            h = ~((h >> shift[2]) ^ (h << shift[3]) ^ h ^ c);
    }
    return h;
}
} // namespace FsdText
