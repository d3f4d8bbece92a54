#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include <gst/gst.h>

// A test tone at 8 kHz.
inline std::vector<int16_t> tone(double frequency, size_t samples, double amplitude = 8000.0, size_t start = 0)
{
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = static_cast<int16_t>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(start + i) / 8000.0));
    return pcm;
}

// Share of the signal's energy found at the frequency (Goertzel), 0..1; a pure tone gives about 1.
inline double toneShare(const std::vector<int16_t> &pcm, double frequency)
{
    if (pcm.empty())
        return 0.0;
    double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / 8000.0);
    double s1 = 0, s2 = 0, energy = 0;
    for (int16_t sample : pcm)
    {
        double s0 = sample + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
        energy += static_cast<double>(sample) * sample;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    if (energy <= 0)
        return 0.0;
    return 2.0 * power / (static_cast<double>(pcm.size()) * energy);
}

inline double rms(const std::vector<int16_t> &pcm)
{
    double sum = 0;
    for (int16_t sample : pcm)
        sum += static_cast<double>(sample) * sample;
    return pcm.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(pcm.size()));
}

// One captured 20 ms buffer as the capture pipeline hands it over: 160 samples, 320 bytes.
inline GstBuffer *captureBuffer(const int16_t *samples)
{
    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, 320, nullptr);
    gst_buffer_fill(buffer, 0, samples, 320);
    return buffer;
}
