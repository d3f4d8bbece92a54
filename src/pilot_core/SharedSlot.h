#pragma once

#include <memory>
#include <mutex>
#include <utility>

// One shared object that any thread may replace or take a reference to (the process's session,
// its traffic model). A previous object is released outside the lock.
template <typename T> class SharedSlot
{
public:
    void Set(std::shared_ptr<T> value)
    {
        std::shared_ptr<T> previous;
        std::lock_guard<std::mutex> lock(m_mutex);
        previous = std::exchange(m_value, std::move(value));
        // `previous` is declared before the lock, so it is released after the unlock.
    }
    std::shared_ptr<T> Get() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<T> m_value;
};
