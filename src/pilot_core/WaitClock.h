#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

// Time for the plugin's periodic threads (the session's senders, the UI data thread, delayed
// one-shot work): what time it is, and a sleep that ends early when its thread is asked to stop.
// The system clock is the steady clock; tests drive a clock of their own.
class WaitClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~WaitClock() = default;

    virtual TimePoint Now() const = 0;
    // Sleeps until the clock has reached the deadline (true) or a stop is requested first (false).
    virtual bool SleepUntil(TimePoint deadline, std::stop_token stop) = 0;
    bool SleepFor(Duration duration, std::stop_token stop) { return SleepUntil(Now() + duration, std::move(stop)); }

    // The steady clock, shared by everybody who was given no clock of their own.
    static std::shared_ptr<WaitClock> System();
};
