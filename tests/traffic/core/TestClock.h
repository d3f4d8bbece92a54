#pragma once

#include <atomic>
#include <cstdint>

#include "Utility.h"

// Drives SystemUtility's timer from the test: the process timer reads `ms` milliseconds.
class TestTimer
{
public:
    TestTimer()
    {
        SystemUtility::SetWallClockForTesting([this] { return kEpoch + m_ms.load(); });
        m_ms = 0;
        SystemUtility::InitTimer();
    }
    ~TestTimer() { SystemUtility::SetWallClockForTesting({}); }
    void Set(int64_t ms) { m_ms = ms; }
    void Advance(int64_t ms) { m_ms += ms; }

private:
    static constexpr int64_t kEpoch = 1700000000000;
    std::atomic<int64_t> m_ms{0};
};
