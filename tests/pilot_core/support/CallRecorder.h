/*
 * Keeps one list of text lines behind one mutex: derived classes append with Add, and a test
 * reads, takes or waits for the lines from its own thread.
 */
#pragma once

// Calls recorded as lines of text, from any thread, with a wait for the ones expected.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class CallRecorder
{
public:
    std::vector<std::string> Calls() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }
    // The calls so far, which are forgotten.
    std::vector<std::string> Take()
    {
        // Copying and emptying under one lock loses no call added in between.
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_calls, {});
    }
    void Clear() { Take(); }
    // The whole line must match; one recorded earlier counts at once and stays in the list.
    bool WaitForCall(const std::string &call, std::chrono::milliseconds limit = std::chrono::seconds(5)) const
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            for (const std::string &c : m_calls)
                if (c == call)
                    return true;
            return false;
        });
    }

protected:
    // Takes m_mutex itself, so a caller must not hold it.
    void Add(std::string call)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(std::move(call));
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;

private:
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};
