#pragma once

// A clock that only moves when the test says so. Threads that sleep on it wake when the test has
// advanced it past their deadline; WaitForSleepers tells when they have done their work and sleep
// again, so a test advances in exact steps.

#include "WaitClock.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

class ManualClock : public WaitClock
{
public:
    TimePoint Now() const override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_now;
    }

    bool SleepUntil(TimePoint deadline, std::stop_token stop) override
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        const auto entry = m_deadlines.insert(deadline);
        m_changed.notify_all();
        const bool reached = m_wake.wait(lock, stop, [&] { return m_now >= deadline; });
        m_deadlines.erase(entry);
        m_changed.notify_all();
        return reached;
    }

    void Advance(Duration duration)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_now += duration;
        }
        m_wake.notify_all();
    }

    // Waits until at least n threads sleep with a deadline after now (they finished their work).
    bool WaitForSleepers(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return Waiting() >= n; });
    }

    // Waits until at most n threads sleep (the others have ended).
    bool WaitForSleepersAtMost(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_deadlines.size() <= n; });
    }

    // Advances in steps of `step`, letting n sleepers finish after each.
    bool AdvanceInSteps(Duration total, Duration step, size_t n)
    {
        for (Duration done{}; done < total; done += step)
        {
            Advance(step);
            if (!WaitForSleepers(n))
                return false;
        }
        return true;
    }

    size_t Sleepers() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return Waiting();
    }

private:
    size_t Waiting() const
    {
        size_t n = 0;
        for (TimePoint deadline : m_deadlines)
            n += deadline > m_now ? 1 : 0;
        return n;
    }

    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    mutable std::condition_variable m_changed;
    TimePoint m_now = TimePoint(std::chrono::hours(1));
    std::multiset<TimePoint> m_deadlines;
};
