#pragma once

#include <memory>

class MultiPlayerAircraft;

// Receives the traffic model's events. Every operation is called on the traffic worker; the
// interpolation pass calls OnUpdateAircraft with the model's aircraft lock held, so an
// implementation only queues its work (for the simulator's main thread) and returns at once, and
// never calls back into the traffic model's locked operations from there.
//
// Event order per aircraft: OnCreateAircraft, then OnUpdateAircraft every 16 ms while it is shown,
// OnChangeAircraftModel when its model string changes, OnDeleteAircraft when it goes. A callsign
// that comes back after its aircraft was removed is a new aircraft (another object): its
// OnCreateAircraft always follows the old aircraft's OnDeleteAircraft. OnNetworkDisconnected comes
// before the deletions that the disconnection causes.
//
// Update events may be coalesced by the receiver: the aircraft's state is read from the object when
// the queued work runs (see MultiPlayerAircraft::MarkUpdateQueued), so handling the latest of
// several update events of one aircraft loses nothing.
//
// Listeners are not deleted through this interface.
class IMultiPlayerListener
{
public:
    virtual void OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft) = 0;
    virtual void OnDeleteAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft) = 0;
    virtual void OnUpdateAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft) = 0;
    virtual void OnChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft> aircraft) = 0;
    virtual void OnNetworkConnected() = 0;
    virtual void OnNetworkDisconnected() = 0;

protected:
    IMultiPlayerListener() = default;
    IMultiPlayerListener(const IMultiPlayerListener &) = default;
    IMultiPlayerListener &operator=(const IMultiPlayerListener &) = default;
    ~IMultiPlayerListener() = default;
};
