#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "WaitClock.h"

// When the UI data thread sends the audio device lists besides its periodic sending: soon after
// the voice's device watch has reported a change (a device plugged in or out, the sound server
// come or gone), never more than once a second, a burst of changes going out as one sending.
// Changes are known by a count the watch's own thread raises and this reads; the watch never
// waits for a sending.
//
// Owns the time and the change count of the last sending. Used on the UI data thread only; no
// lock.
class DeviceListSchedule
{
public:
    // The shortest time between two sendings for changes.
    static constexpr std::chrono::milliseconds MinimumGap{1000};

    // Whether the lists are to go out now, with `changes` the count of changes reported so far:
    // some came since the last sending, and it is at least MinimumGap ago.
    bool Due(WaitClock::TimePoint now, uint64_t changes) const;
    // The lists went out at a time, listed once `changes` changes had been reported.
    void Sent(WaitClock::TimePoint now, uint64_t changes);
    // Nothing sent yet.
    void Reset();

private:
    std::optional<WaitClock::TimePoint> m_lastSent;
    uint64_t m_changesSent = 0;
};
