/*
 * Decides whether device changes are due by comparing the reported count with the last one sent,
 * so held-back changes stay due.
 */
#include "DeviceListSchedule.h"

bool DeviceListSchedule::Due(WaitClock::TimePoint now, uint64_t changes) const
{
    if (changes == m_changesSent)
        return false;
    return !m_lastSent || now - *m_lastSent >= MinimumGap;
}

void DeviceListSchedule::Sent(WaitClock::TimePoint now, uint64_t changes)
{
    m_lastSent = now;
    m_changesSent = changes;
}

void DeviceListSchedule::Reset()
{
    m_lastSent.reset();
    m_changesSent = 0;
}
