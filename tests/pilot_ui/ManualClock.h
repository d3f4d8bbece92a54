#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <functional>

#include "ApiClock.h"

// A clock for tests: time stands still until advance() moves it, and the single-shot timers that
// fall due on the way run then, in order of due time (timers due at the same moment in the order
// they were started). A timer whose context object is gone does not run.
class ManualClock final : public ApiClock
{
public:
    explicit ManualClock(const QDateTime &start = QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC))
        : m_now(start)
    {
    }

    QDateTime now() const override { return m_now; }

    void singleShot(int milliseconds, QObject *context, std::function<void()> action) override
    {
        m_timers.append({m_now.addMSecs(milliseconds), ++m_started, milliseconds, context, std::move(action)});
    }

    void advance(qint64 milliseconds)
    {
        const QDateTime target = m_now.addMSecs(milliseconds);
        for (;;)
        {
            dropDead();
            auto next = std::min_element(m_timers.begin(), m_timers.end(), [](const Timer &a, const Timer &b) {
                return a.due < b.due || (a.due == b.due && a.order < b.order);
            });
            if (next == m_timers.end() || next->due > target)
                break;
            const Timer timer = *next;
            m_timers.erase(next);
            m_now = std::max(m_now, timer.due);
            if (timer.context)
                timer.action();
        }
        m_now = target;
    }

    // The machine sleeps that long: the date-time moves on, but the timers (which run on the
    // monotonic clock) fall due that much later; none runs.
    void sleep(qint64 milliseconds)
    {
        m_now = m_now.addMSecs(milliseconds);
        for (Timer &timer : m_timers)
            timer.due = timer.due.addMSecs(milliseconds);
    }

    // The intervals of the timers still to run (with a living context), in the order started.
    QList<int> pendingIntervals()
    {
        dropDead();
        QList<int> intervals;
        for (const Timer &timer : m_timers)
            intervals.append(timer.interval);
        return intervals;
    }

    // Milliseconds until the next timer falls due, or -1 when none is pending.
    qint64 untilNext()
    {
        dropDead();
        qint64 best = -1;
        for (const Timer &timer : m_timers)
        {
            const qint64 left = m_now.msecsTo(timer.due);
            if (best < 0 || left < best)
                best = left;
        }
        return best;
    }

private:
    struct Timer
    {
        QDateTime due;
        quint64 order;
        int interval;
        QPointer<QObject> context;
        std::function<void()> action;
    };

    void dropDead()
    {
        m_timers.erase(std::remove_if(m_timers.begin(), m_timers.end(), [](const Timer &t) { return !t.context; }),
                       m_timers.end());
    }

    QDateTime m_now;
    QList<Timer> m_timers;
    quint64 m_started = 0;
};
