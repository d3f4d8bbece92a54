#pragma once

#include <chrono>
#include <functional>
#include <list>

// A polled queue of one-shot callbacks due at given times. It has no thread of its own: the
// owner calls Update from its loop, and due callbacks run there. Only the owner's thread may
// add entries and call Update.
class Reactor
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    struct Timeout
    {
        TimePoint due;
        std::function<void()> callback;
    };

    // The clock defaults to the steady clock; tests pass their own.
    explicit Reactor(Clock clock = {});
    ~Reactor() = default;
    Reactor(const Reactor &) = delete;
    Reactor &operator=(const Reactor &) = delete;

    void AddTimeout(TimePoint due, std::function<void()> &&callback);
    void AddTimeout(std::chrono::milliseconds delay, std::function<void()> &&callback);
    void AddTimeout(long long delayMilliseconds, std::function<void()> &&callback)
    {
        AddTimeout(std::chrono::milliseconds(delayMilliseconds), std::move(callback));
    }
    void AddImmediate(std::function<void()> &&callback);

    // Runs every entry due strictly before now, earliest first. Entries added meanwhile wait for
    // the next Update. A callback that throws is logged; the rest of its batch still runs.
    void Update();

    bool Empty() const { return m_timeouts.empty(); }
    size_t Size() const { return m_timeouts.size(); }
    // Due time of the earliest entry; only meaningful when not Empty().
    TimePoint NextDue() const { return m_timeouts.front().due; }
    TimePoint Now() const;

private:
    void Insert(Timeout &&timeout);

    Clock m_clock;
    std::list<Timeout> m_timeouts;
};
