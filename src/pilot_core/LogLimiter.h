#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

// Lets one log line of a kind through per interval and counts the ones held back, so that a peer
// that floods us with bad input cannot flood the log. Any thread.
class LogLimiter
{
public:
    explicit LogLimiter(std::chrono::milliseconds interval = std::chrono::seconds(1)) : m_interval(interval) {}

    // True when a line may be written now; `suppressed` is then the number held back since the
    // last line that was let through.
    bool Allow(uint64_t &suppressed)
    {
        const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
        int64_t last = m_last.load();
        if (last != kNever && now - last < m_interval.count())
        {
            ++m_suppressed;
            return false;
        }
        if (!m_last.compare_exchange_strong(last, now))
        {
            ++m_suppressed;
            return false;
        }
        suppressed = m_suppressed.exchange(0);
        return true;
    }

private:
    static constexpr int64_t kNever = INT64_MIN;
    const std::chrono::milliseconds m_interval;
    std::atomic<int64_t> m_last{kNever};
    std::atomic<uint64_t> m_suppressed{0};
};
