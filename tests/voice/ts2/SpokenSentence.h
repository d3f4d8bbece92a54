#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A controller's instruction as the tests of received voice say it: spoken by espeak-ng and brought
// to 8 kHz 16-bit mono by sox (scripts/setup installs both), made once per test program. Nothing is
// downloaded. With a lost or spoiled datagram at each of its packets in turn, what is heard after
// it shows whether the loss spoils what follows: a burst is a 20 ms stretch much louder than what
// was said there, and loud in the sentence's own terms.
namespace spoken
{
constexpr size_t kPacketSamples = 800; // 100 ms at 8 kHz: one datagram's voice
constexpr size_t kWindowSamples = 160; // 20 ms
constexpr size_t kHopSamples = 80;     // windows every 10 ms
// A burst: this much louder than what was said there ...
constexpr double kBurstOverSaidDb = 10.0;
// ... and no more than this under the sentence's loudest window.
constexpr double kBurstUnderLoudestDb = 14.0;

constexpr const char *kText = "Lufthansa one two three, good evening, radar contact. Descend flight level eight zero, "
                              "turn left heading two seven zero, expect runway two five right. Contact Langen radar "
                              "one two zero decimal eight, goodbye.";

// The sentence at 8 kHz, its loudest sample at `peak`, padded with silence to whole packets; empty
// when espeak-ng or sox is missing.
inline std::vector<int16_t> sentence(double peak)
{
    static const std::vector<int16_t> said = [] {
        std::vector<int16_t> pcm;
        // sox -R: the same dither on every run, so that every run says exactly the same.
        const std::string command = std::string("espeak-ng -v en-us -s 160 --stdout \"") + kText +
                                    "\" 2>/dev/null | sox -R -q -t wav - -t raw -r 8000 -e signed -b 16 -c 1 - "
                                    "2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return pcm;
        int16_t chunk[4096];
        size_t n = 0;
        while ((n = fread(chunk, sizeof(int16_t), 4096, pipe)) > 0)
            pcm.insert(pcm.end(), chunk, chunk + n);
        pclose(pipe);
        return pcm;
    }();
    if (said.empty())
        return {};
    int loudest = 1;
    for (int16_t sample : said)
        loudest = std::max(loudest, std::abs(int(sample)));
    std::vector<int16_t> scaled((said.size() + kPacketSamples - 1) / kPacketSamples * kPacketSamples, 0);
    for (size_t i = 0; i < said.size(); ++i)
        scaled[i] = int16_t(std::lround(said[i] * peak / loudest));
    return scaled;
}

inline double windowLevel(const int16_t *samples)
{
    double sum = 0.0;
    for (size_t i = 0; i < kWindowSamples; ++i)
        sum += double(samples[i]) * samples[i];
    return std::sqrt(sum / double(kWindowSamples));
}

// Level of the loudest window of what was said.
inline double loudestWindow(const std::vector<int16_t> &said)
{
    double loudest = 0.0;
    for (size_t at = 0; at + kWindowSamples <= said.size(); at += kHopSamples)
        loudest = std::max(loudest, windowLevel(said.data() + at));
    return loudest;
}

// The windows from one sample to another in which what was heard bursts over what was said at the
// same place; loudest: the level of what was said's loudest window.
inline int burstWindows(const std::vector<int16_t> &heard, const std::vector<int16_t> &said, size_t from, size_t to,
                        double loudest)
{
    const double overSaid = std::pow(10.0, kBurstOverSaidDb / 20.0);
    const double loud = loudest * std::pow(10.0, -kBurstUnderLoudestDb / 20.0);
    int bursts = 0;
    for (size_t at = from; at + kWindowSamples <= std::min({to, heard.size(), said.size()}); at += kHopSamples)
    {
        const double level = windowLevel(heard.data() + at);
        bursts += level >= loud && level >= overSaid * windowLevel(said.data() + at) ? 1 : 0;
    }
    return bursts;
}
} // namespace spoken
