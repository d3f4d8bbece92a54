/*
 * Runs functions on threads of their own and keeps an entry for each: the thread and a flag that
 * it sets when its function has ended. Start reaps the finished entries and adds new ones; StopAll
 * takes the whole list away and joins it. The mutex guards the list and the closed flag, and is
 * not held while StopAll joins.
 */
#include "ThreadSet.h"

#include "Log.h"

#include <exception>
#include <system_error>
#include <utility>

bool ThreadSet::Start(const char *what, std::function<void(std::stop_token)> function, size_t limit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reaped before the limit is tested: with a limit of 2 and one of two threads finished, a new
    // one may start.
    JoinFinishedLocked();
    if (m_closed)
        return false;
    if (m_entries.size() >= limit)
    {
        sLog->Warn("%s: %zu already running, not started", what, m_entries.size());
        return false;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    try
    {
        // An exception leaving a thread's function would end the process, so everything is caught
        // inside. The name is captured as a bare pointer and must outlive the thread.
        std::jthread thread([what, done, function = std::move(function)](std::stop_token stop) {
            try
            {
                function(stop);
            }
            catch (const std::exception &e)
            {
                sLog->Error("%s: %s", what, e.what());
            }
            catch (...)
            {
                sLog->Error("%s: unknown exception", what);
            }
            done->store(true);
        });
        m_entries.push_back(Entry{std::move(done), std::move(thread)});
    }
    catch (const std::system_error &e)
    {
        sLog->Error("%s: cannot start a thread: %s", what, e.what());
        return false;
    }
    return true;
}

void ThreadSet::StopAll()
{
    std::list<Entry> entries;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Joined outside the lock, since a running function that calls Running would otherwise
        // block its own join.
        entries.swap(m_entries);
    }
    // All are asked before the first join, so the threads wind down in parallel.
    for (Entry &entry : entries)
        entry.thread.request_stop();
    for (Entry &entry : entries)
        if (entry.thread.joinable())
            entry.thread.join();
}

void ThreadSet::StopAllAndClose()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
    }
    StopAll();
}

void ThreadSet::Reopen()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
}

size_t ThreadSet::Running() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    size_t running = 0;
    for (const Entry &entry : m_entries)
        running += entry.done->load() ? 0 : 1;
    return running;
}

void ThreadSet::JoinFinishedLocked()
{
    for (auto it = m_entries.begin(); it != m_entries.end();)
    {
        if (it->done->load())
        {
            // Its function has returned: the join only waits for the thread's last instructions.
            it->thread.join();
            it = m_entries.erase(it);
        }
        else
            ++it;
    }
}
