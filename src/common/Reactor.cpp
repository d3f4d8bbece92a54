/*
 * Keeps callbacks in a list ordered by due time and runs the expired ones when Update is called.
 * The Add methods turn a delay into a due time and go through Insert, whose ordering lets Update
 * stop at the first entry not yet due.
 */
#include "Reactor.h"

#include "Log.h"

#include <exception>

Reactor::Reactor(Clock clock) : m_clock(std::move(clock)) {}

Reactor::TimePoint Reactor::Now() const
{
    // An empty clock function falls back to the steady clock, which wall-clock changes do not
    // move.
    return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

void Reactor::Insert(Timeout &&timeout)
{
    auto it = m_timeouts.begin();
    while (it != m_timeouts.end() && it->due < timeout.due)
        ++it;
    m_timeouts.insert(it, std::move(timeout));
}

void Reactor::AddTimeout(TimePoint due, std::function<void()> &&callback)
{
    Insert(Timeout{due, std::move(callback)});
}

void Reactor::AddTimeout(std::chrono::milliseconds delay, std::function<void()> &&callback)
{
    Insert(Timeout{Now() + delay, std::move(callback)});
}

void Reactor::AddImmediate(std::function<void()> &&callback)
{
    Insert(Timeout{Now(), std::move(callback)});
}

void Reactor::Update()
{
    const TimePoint now = Now();
    auto end = m_timeouts.begin();
    while (end != m_timeouts.end() && end->due < now)
        ++end;
    if (end == m_timeouts.begin())
        return;
    std::list<Timeout> batch;
    // Moving the expired entries out first lets a callback add timeouts without changing the list
    // being walked; those wait for a later Update.
    batch.splice(batch.begin(), m_timeouts, m_timeouts.begin(), end);
    for (Timeout &timeout : batch)
    {
        try
        {
            if (timeout.callback)
                timeout.callback();
        }
        catch (const std::exception &e)
        {
            // Catching per callback keeps one failure from dropping the rest of the batch.
            sLog->Error("Reactor: timer callback threw: %s", e.what());
        }
        catch (...)
        {
            sLog->Error("Reactor: timer callback threw an unknown exception");
        }
    }
}
