#pragma once

#include <cstddef>
#include <cstdint>

// The squelch clicks, raw 16-bit little-endian PCM at 8 kHz, one channel: clip 0 is the transmit
// click, clips 1 to 5 the receive clicks.
struct MicClip
{
    const int16_t *samples;
    size_t bytes;
};

inline constexpr size_t MIC_CLIP_COUNT = 6;
extern const MicClip micclips[MIC_CLIP_COUNT];
