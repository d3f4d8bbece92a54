#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

// A set of threads that its owner can stop and join at any time: the session's sender threads and
// delayed one-shot work, the pilot core's key captures. Every thread gets a stop token and should
// end soon after a stop is requested. Finished threads are joined when the next one starts.
class ThreadSet
{
public:
    ThreadSet() = default;
    // Stops and joins every thread.
    ~ThreadSet() { StopAll(); }
    ThreadSet(const ThreadSet &) = delete;
    ThreadSet &operator=(const ThreadSet &) = delete;

    // Starts a thread running the function, unless `limit` threads of this set still run, the set
    // is closed, or the system refuses a new thread (logged); false then, and nothing runs.
    bool Start(const char *what, std::function<void(std::stop_token)> function, size_t limit = SIZE_MAX);

    // Asks every thread to stop and joins them all. Must not be called from one of them.
    void StopAll();
    // The same, and no thread starts any more until Reopen: a start racing with the stop (from a
    // handler on another thread) cannot leave a thread behind.
    void StopAllAndClose();
    void Reopen();

    // Threads that have not finished yet.
    size_t Running() const;

private:
    struct Entry
    {
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };
    void JoinFinishedLocked();

    mutable std::mutex m_mutex;
    std::list<Entry> m_entries;
    bool m_closed = false;
};
