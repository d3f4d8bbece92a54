#include "MicClips.h"

#include <array>

namespace
{
// A click: a burst of noise with a sharp attack and a short decay towards its end, built at
// compile time from a fixed seed so that every build carries the same samples.
template <size_t N>
constexpr std::array<int16_t, N> makeClick(uint32_t seed, int peak)
{
    std::array<int16_t, N> out{};
    uint32_t state = seed;
    for (size_t i = 0; i < N; ++i)
    {
        state = state * 1664525u + 1013904223u;
        int noise = static_cast<int>((state >> 16) & 0xFFFF) - 32768; // -32768..32767
        // Envelope: 8-sample attack, flat, then a linear fade over the last quarter that stops
        // short of zero so that the click keeps its full length.
        size_t fadeStart = N - N / 4;
        int envelope = 1024;
        if (i < 8)
            envelope = static_cast<int>(128 * (i + 1));
        else if (i >= fadeStart)
            envelope = 1024 - static_cast<int>((768 * (i - fadeStart)) / (N - fadeStart));
        int value = static_cast<int>((static_cast<long long>(noise) * peak / 32768) * envelope / 1024);
        // Never exactly silent: a sample of 0 inside the click would read as its end.
        if (value > -64 && value < 64)
            value = value < 0 ? -64 : 64;
        out[i] = static_cast<int16_t>(value);
    }
    return out;
}

constexpr auto clip_tx_data = makeClick<554 / 2>(0x7A11u, 9000);
constexpr auto clip_rx1_data = makeClick<996 / 2>(0x1001u, 7000);
constexpr auto clip_rx2_data = makeClick<842 / 2>(0x2002u, 7000);
constexpr auto clip_rx3_data = makeClick<1340 / 2>(0x3003u, 7000);
constexpr auto clip_rx4_data = makeClick<938 / 2>(0x4004u, 7000);
constexpr auto clip_rx5_data = makeClick<976 / 2>(0x5005u, 7000);
} // namespace

const MicClip micclips[MIC_CLIP_COUNT] = {
    {clip_tx_data.data(), sizeof(clip_tx_data)},   {clip_rx1_data.data(), sizeof(clip_rx1_data)},
    {clip_rx2_data.data(), sizeof(clip_rx2_data)}, {clip_rx3_data.data(), sizeof(clip_rx3_data)},
    {clip_rx4_data.data(), sizeof(clip_rx4_data)}, {clip_rx5_data.data(), sizeof(clip_rx5_data)},
};
