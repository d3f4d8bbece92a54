#pragma once

#include <cstdint>
#include <mutex>

// Lets through at most `burst` events per window of `windowMs` milliseconds and counts the rest,
// so a stream of bad input costs a few log lines rather than one per input. Thread-safe.
class WarningLimiter
{
public:
    WarningLimiter(int burst, int64_t windowMs) : m_burst(burst), m_windowMs(windowMs) {}

    // True when this event may be logged. suppressedBefore receives the number of events held
    // back since the last one that was let through.
    bool Allow(int64_t nowMs, uint64_t &suppressedBefore)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started || nowMs - m_windowStart >= m_windowMs || nowMs < m_windowStart)
        {
            m_started = true;
            m_windowStart = nowMs;
            m_inWindow = 0;
        }
        if (m_inWindow >= m_burst)
        {
            ++m_suppressed;
            return false;
        }
        ++m_inWindow;
        suppressedBefore = m_suppressed;
        m_suppressed = 0;
        return true;
    }

private:
    std::mutex m_mutex;
    const int m_burst;
    const int64_t m_windowMs;
    bool m_started = false;
    int64_t m_windowStart = 0;
    int m_inWindow = 0;
    uint64_t m_suppressed = 0;
};
