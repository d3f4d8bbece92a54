#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>

// A closable FIFO from any number of producers to one consumer.
template <typename T>
class Channel
{
public:
    Channel() = default;
    Channel(const Channel &) = delete;
    Channel &operator=(const Channel &) = delete;

    // Throws std::runtime_error("tried to write to closed channel") once closed.
    void Write(T &&item)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_closed)
                throw std::runtime_error("tried to write to closed channel");
            m_items.push_back(std::move(item));
        }
        m_condition.notify_one();
    }

    // False, without queuing, when the channel is already closed.
    bool TryWrite(T &&item)
    {
        if (m_closed)
            return false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_condition.notify_one();
        return true;
    }

    // The oldest item, waiting until the deadline at most; none once closed and drained.
    std::optional<T> Read(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            if (!m_items.empty())
            {
                std::optional<T> item(std::move(m_items.front()));
                m_items.pop_front();
                return item;
            }
            if (m_closed)
                return std::nullopt;
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            m_condition.wait_until(lock, deadline);
        }
    }

    void Close()
    {
        if (m_closed)
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_condition.notify_all();
    }

    bool IsClosed() const { return m_closed; }

    // True when closed and nothing is left to read: the consumer loop is finished.
    bool IsClosedAndEmpty()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_closed && m_items.empty();
    }

    size_t Size()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_items.size();
    }

private:
    std::atomic<bool> m_closed{false};
    std::mutex m_mutex;
    std::condition_variable m_condition;
    std::list<T> m_items;
};
