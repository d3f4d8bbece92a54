#pragma once

#include <QDateTime>

#include <functional>

class QObject;

// The web-API client's time: the current date-time that token lifetimes are measured against, and
// the single-shot timers of token renewal and request retries. The system clock is the default;
// tests put a clock of their own in its place so that lifetimes of minutes pass without waiting.
class ApiClock
{
public:
    virtual ~ApiClock() = default;

    virtual QDateTime now() const = 0;

    // Runs `action` once, `milliseconds` from now, on `context`'s thread, unless `context` has
    // been destroyed by then. 0 runs it at the next turn of the event loop.
    virtual void singleShot(int milliseconds, QObject *context, std::function<void()> action) = 0;

    // The system clock: UTC date-time, Qt timers (coarse from two seconds on, precise below).
    static ApiClock *system();
};
