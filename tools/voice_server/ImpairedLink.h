#pragma once

#include <cstdint>
#include <random>
#include <vector>

// The path from the voice service to a listener, with seeded impairments: every datagram is
// delayed by a jitter drawn between two bounds, and may be lost, duplicated (the copy arriving a
// little later) or held back behind its successors. The same seed gives the same path.
namespace FakeVoice
{
struct LinkImpairments
{
    int jitterMinMs = 0;
    int jitterMaxMs = 0;
    int lossPercent = 0;
    int duplicatePercent = 0;
    int reorderPercent = 0;
    // A datagram held back arrives this much later than its jitter alone would make it.
    int reorderHoldMs = 150;
};

class ImpairedLink
{
public:
    ImpairedLink(const LinkImpairments &impairments, uint32_t seed) : m_impairments(impairments), m_random(seed) {}

    // When a datagram sent at sendMs arrives: not at all when lost, twice when duplicated.
    std::vector<int64_t> arrivals(int64_t sendMs)
    {
        const LinkImpairments &l = m_impairments;
        std::vector<int64_t> at;
        bool lost = percent(l.lossPercent);
        bool duplicated = percent(l.duplicatePercent);
        bool held = percent(l.reorderPercent);
        int64_t arrival = sendMs + between(l.jitterMinMs, l.jitterMaxMs) + (held ? l.reorderHoldMs : 0);
        if (lost)
            return at;
        at.push_back(arrival);
        if (duplicated)
            at.push_back(arrival + between(1, 30));
        return at;
    }

private:
    bool percent(int chance) { return chance > 0 && int(m_random() % 100) < chance; }
    int64_t between(int low, int high) { return high > low ? low + int64_t(m_random() % uint32_t(high - low + 1)) : low; }

    LinkImpairments m_impairments;
    std::mt19937 m_random;
};
} // namespace FakeVoice
