/*
 * Puts a filter between an audio clock and the function it reads its time from. installOn() swaps
 * the clock's function, data and destroy callback for the guard's; each reading then runs through
 * guardedTime(), which asks the original function and passes its answer to check(). check() also
 * records the current run of dropped reports, from which lostFor() works out its length.
 */
#include "StreamClockGuard.h"

#include "Log.h"

GstClockTime StreamClockGuard::check(GstClockTime reported, GstClockTime now)
{
    if (!GST_CLOCK_TIME_IS_VALID(reported))
        return GST_CLOCK_TIME_NONE;
    std::lock_guard<std::mutex> lock(m_mutex);
    // A stream's time starts near 0: the first report is held to the same bound from there.
    const GstClockTime last = m_haveLast ? m_last : 0;
    // With a last report of 5 s taken 2 s ago, up to 5 + 2 + 10 = 17 s is accepted. A drop leaves
    // m_last and m_lastAt alone, so the bound goes on growing with the time passed.
    const GstClockTime passed = m_haveLast && now > m_lastAt ? now - m_lastAt : 0;
    // The order is tested first because the times are unsigned: a report behind the last would
    // wrap to a huge lead.
    if (reported > last && reported - last > passed + LEAP_AT_MOST)
    {
        uint64_t suppressed = 0;
        if (m_dropLog.Allow(int64_t(now / GST_MSECOND), suppressed))
            sLog->Warn("Voice: the output's device reported its stream %.1f s ahead of its last time; the report "
                       "is dropped (%llu more such reports not logged before)",
                       double(reported - last) / double(GST_SECOND), static_cast<unsigned long long>(suppressed));
        // Only the first drop of a run sets the start; later ones move m_droppedLast alone.
        if (!GST_CLOCK_TIME_IS_VALID(m_droppedFrom.load()))
            m_droppedFrom = now;
        m_droppedLast = now;
        return GST_CLOCK_TIME_NONE;
    }
    m_droppedFrom = GST_CLOCK_TIME_NONE;
    m_droppedLast = GST_CLOCK_TIME_NONE;
    m_haveLast = true;
    m_last = reported;
    m_lastAt = now;
    return reported;
}

GstClockTime StreamClockGuard::lostFor(GstClockTime now) const
{
    // The two values are read one after the other while check() may change them; the tests against
    // `now` keep the unsigned differences from wrapping.
    const GstClockTime last = m_droppedLast.load();
    const GstClockTime from = m_droppedFrom.load();
    if (!GST_CLOCK_TIME_IS_VALID(last) || !GST_CLOCK_TIME_IS_VALID(from) || now < last || now < from ||
        now - last >= REPORTS_GONE_AFTER)
        return 0;
    return now - from;
}

GstClockTime StreamClockGuard::guardedTime(GstClock *clock, gpointer data)
{
    auto *guard = static_cast<StreamClockGuard *>(data);
    const GstClockTime reported = guard->m_func(clock, guard->m_funcData);
    return guard->check(reported, GstClockTime(g_get_monotonic_time()) * GST_USECOND);
}

void StreamClockGuard::release(gpointer data)
{
    auto *guard = static_cast<StreamClockGuard *>(data);
    // The original data goes first, while the guard still holds the pointers to it.
    if (guard->m_funcDestroy != nullptr && guard->m_funcData != nullptr)
        guard->m_funcDestroy(guard->m_funcData);
    delete guard;
}

StreamClockGuard *StreamClockGuard::installOn(GstElement *sink)
{
    if (!GST_IS_AUDIO_BASE_SINK(sink))
        return nullptr;
    GstClock *clock = GST_AUDIO_BASE_SINK(sink)->provided_clock;
    if (clock != nullptr && GST_IS_AUDIO_CLOCK(clock))
        return installOn(GST_AUDIO_CLOCK(clock));
    return nullptr;
}

StreamClockGuard *StreamClockGuard::installOn(GstAudioClock *clock)
{
    auto *guard = new StreamClockGuard;
    // A sink makes its clock as it is made and reads it only once it runs. The clock hands its data
    // back to be freed as it goes, and stops calling its function once the sink goes.
    GST_OBJECT_LOCK(clock);
    // The originals are saved before they are replaced, as guardedTime() calls on through them.
    guard->m_func = clock->func;
    guard->m_funcData = clock->user_data;
    guard->m_funcDestroy = clock->destroy_notify;
    clock->func = guardedTime;
    clock->user_data = guard;
    clock->destroy_notify = release;
    GST_OBJECT_UNLOCK(clock);
    return guard;
}
