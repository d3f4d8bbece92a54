#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Pieces of the network's line protocol that the session's writers and its packet handler share:
// field rules, the escaping of message texts, number texts and the position report's attitude word.
namespace FsdText
{
// A text that may stand as a field of a line: no field separator ":" and no line break.
bool IsSafeField(std::string_view text);
// A text without line breaks (it may hold ":" where the protocol takes the rest of the line).
bool HasNoLineBreak(std::string_view text);

// Message text as it goes into a text-message or ATIS line: "$" becomes "$$", ":" "$C", a line
// feed "$N" and a carriage return "$R".
std::string EscapeText(const std::string &text);
// The reverse, in one pass from left to right: "$$" "$", "$C" ":", "$N" a line feed, "$R" a
// carriage return; any other "$" stays as it is.
std::string UnescapeText(const std::string &text);

// A double with six decimals and a "." whatever the locale (the numbers of position reports).
std::string DoubleText(double value);
// A frequency in kHz as MHz with three decimals: 122800 gives "122.800", 118050 "118.050".
std::string FrequencyText(uint32_t kHz);

// Decimal numbers of received fields: the whole field (one sign at most, no blanks) must be a
// number that fits the type; anything else gives nothing.
std::optional<int32_t> ParseInt32(std::string_view text);
std::optional<uint32_t> ParseUInt32(std::string_view text);
std::optional<double> ParseDouble(std::string_view text);
// A field that the model holds as a whole number but that writers may send with decimals (our own
// position report writes its ground speed as "1500.250000"): a decimal number read as a double and
// truncated toward zero, as reading only the digits before the decimal point gives. A text that is
// not a number, or a value that is not finite or does not fit, gives nothing.
std::optional<int32_t> ParseWholeNumber(std::string_view text);

// The position report's attitude word: pitch and bank as 10-bit two's-complement numbers and the
// heading as a 10-bit number, all in units of 360/1024 degree, and the on-ground flag.
struct Attitude
{
    double pitch = 0.0;
    double bank = 0.0;
    double heading = 0.0;
    bool onGround = false;
};
uint32_t EncodeAttitude(double pitch, double bank, double heading, bool onGround);
Attitude DecodeAttitude(uint32_t word);

// The server check's rolling hash over a text; the four shift amounts are derived from the seed:
// shift i = (seed mod moduli[i]) AND mask (right and left shift of even characters, then of odd
// ones). Every character counts as a signed 8-bit code.
uint32_t ServerCheckHash(std::string_view text, uint64_t seed, const std::array<int, 4> &moduli, int mask);
} // namespace FsdText
