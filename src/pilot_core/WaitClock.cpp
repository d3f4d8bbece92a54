/*
 * Provides the steady clock with a sleep that a stop request can cut short, and one shared
 * instance of it.
 */
#include "WaitClock.h"

#include <condition_variable>
#include <mutex>

namespace
{
class SystemWaitClock final : public WaitClock
{
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }

    bool SleepUntil(TimePoint deadline, std::stop_token stop) override
    {
        // The mutex and condition variable are local to the call, so threads sleeping on the
        // shared clock never wake or block one another.
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock<std::mutex> lock(mutex);
        // Nothing but a stop request wakes it before the deadline.
        wake.wait_until(lock, stop, deadline, [] { return false; });
        // The answer comes from the token, not from the wait: a stop requested just as the
        // deadline passes still gives false.
        return !stop.stop_requested();
    }
};
} // namespace

std::shared_ptr<WaitClock> WaitClock::System()
{
    static const std::shared_ptr<WaitClock> clock = std::make_shared<SystemWaitClock>();
    return clock;
}
