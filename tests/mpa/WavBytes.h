#pragma once

// WAV files put together byte by byte by the tests: the RIFF header, chunks with their sizes (true
// or not) and the format chunk's fields.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace wavbytes {

inline std::string Le16(uint16_t v)
{
    return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

inline std::string Le32(uint32_t v)
{
    return Le16(static_cast<uint16_t>(v & 0xFFFF)) + Le16(static_cast<uint16_t>(v >> 16));
}

// A chunk: id, the stated size (the body's own when none is given), the body, and a pad byte after
// a body of odd size.
inline std::string Chunk(const std::string &id, const std::string &body, std::optional<uint32_t> size = {})
{
    std::string c = id + Le32(size.value_or(static_cast<uint32_t>(body.size()))) + body;
    if (body.size() % 2 == 1)
        c += '\0';
    return c;
}

// The format chunk; byte rate and block align follow from the others.
inline std::string Fmt(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits, const std::string &extra = {})
{
    const uint16_t align = static_cast<uint16_t>(channels * (bits / 8));
    return Chunk("fmt ", Le16(format) + Le16(channels) + Le32(rate) + Le32(rate * align) + Le16(align) + Le16(bits) +
                             extra);
}

// "RIFF", the size (the true one when none is given), "WAVE", then the chunks.
inline std::string File(const std::string &chunks, std::optional<uint32_t> riffSize = {})
{
    return "RIFF" + Le32(riffSize.value_or(static_cast<uint32_t>(chunks.size() + 4))) + "WAVE" + chunks;
}

inline std::string Samples16(const std::vector<int16_t> &samples)
{
    std::string s;
    for (int16_t v : samples)
        s += Le16(static_cast<uint16_t>(v));
    return s;
}

inline std::string Floats32(const std::vector<float> &samples)
{
    std::string s;
    for (float f : samples) {
        uint32_t u = 0;
        static_assert(sizeof u == sizeof f);
        std::memcpy(&u, &f, sizeof u);
        s += Le32(u);
    }
    return s;
}

inline std::string Floats64(const std::vector<double> &samples)
{
    std::string s;
    for (double d : samples) {
        uint64_t u = 0;
        std::memcpy(&u, &d, sizeof u);
        s += Le32(static_cast<uint32_t>(u)) + Le32(static_cast<uint32_t>(u >> 32));
    }
    return s;
}

// A plain mono 16-bit file.
inline std::string Mono16(const std::vector<int16_t> &samples, uint32_t rate = 8000)
{
    return File(Fmt(1, 1, rate, 16) + Chunk("data", Samples16(samples)));
}

}  // namespace wavbytes
