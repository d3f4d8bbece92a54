#pragma once

// The other pilots' aircraft in the simulator: the simulator bridge's side of the traffic model's
// aircraft events. The traffic worker reports creations, deletions and model changes; they wait
// here until the simulator's main thread runs them in its frame loop (RunQueued), which creates,
// re-models and deletes the drawn aircraft (XPlaneMultiplayerAircraft). Update events need no
// work on the main thread: each drawn aircraft reads its newest state every frame from the draw
// states the traffic model publishes once per interpolation pass (a change shows at the first
// frame after the pass that carries it).
//
// Per frame the main thread's share is bounded: at most kMaxModelWorkPerFrame creations and model
// changes run in one frame (each matches a model), the rest waiting in order for the next frame.
// Deletions come at most once per aircraft and never wait behind that share (nor does the work of
// an aircraft removed already, which only takes it out): a pilot who left is gone with the next
// frame however many newcomers are waiting.
//
// Threads: the listener operations are called by the traffic worker and only queue; everything
// else runs on the simulator's main thread.

#include "IMultiPlayerListener.h"
#include "MultiPlayerAircraft.h"
#include "XPlaneMultiplayerAircraft.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class XPlaneTraffic final : public IMultiPlayerListener
{
public:
    using AircraftPtr = std::shared_ptr<MultiPlayerAircraft>;
    using DrawnPtr = std::shared_ptr<XPlaneMultiplayerAircraft>;

    static constexpr size_t kMaxModelWorkPerFrame = 8;

    XPlaneTraffic() = default;
    XPlaneTraffic(const XPlaneTraffic &) = delete;
    XPlaneTraffic &operator=(const XPlaneTraffic &) = delete;

    // --- IMultiPlayerListener (the traffic worker): queue the event; dropped while closed -------
    void OnCreateAircraft(AircraftPtr aircraft) override;
    void OnDeleteAircraft(AircraftPtr aircraft) override;
    // Queues nothing (see above).
    void OnUpdateAircraft(AircraftPtr aircraft) override;
    void OnChangeAircraftModel(AircraftPtr aircraft) override;
    // The session's events are the bridge's own (XPlaneConnector).
    void OnNetworkConnected() override {}
    void OnNetworkDisconnected() override {}

    // Events are taken from Open until Close; Close drops what is waiting.
    void Open();
    void Close();
    size_t QueuedCount() const;

    // --- main thread ---------------------------------------------------------------------------
    // Runs the events queued so far, in order, within the frame's bound.
    void RunQueued();
    // Deletes every drawn aircraft (before the library ends).
    void Clear();

    void OnCreateAircraftReactor(const AircraftPtr &aircraft);
    void OnDeleteAircraftReactor(const AircraftPtr &aircraft);
    void OnUpdateAircraftReactor(const AircraftPtr &aircraft);
    void OnChangeAircraftModelReactor(const AircraftPtr &aircraft);

    size_t DrawnCount() const { return m_drawn.size(); }
    DrawnPtr GetDrawn(const std::string &callsign) const;
    bool IsDrawn(const AircraftPtr &aircraft) const { return m_index.count(aircraft) != 0; }

    // The part of a model code after its type: airline (three characters) and livery (the rest);
    // shorter than four characters, all of it is the airline.
    static void SplitMTLLivery(const std::string &rest, std::string &airline, std::string &livery);

private:
    enum class Kind
    {
        Create,
        Delete,
        Update,
        ChangeModel,
    };
    struct Event
    {
        Kind kind;
        AircraftPtr aircraft;
    };

    bool Post(Kind kind, AircraftPtr &&aircraft);
    void Run(const Event &event);

    mutable std::mutex m_mutex;
    bool m_open = false;
    std::vector<Event> m_pending; // under m_mutex
    std::vector<Event> m_batch;   // main thread: the frame's events
    std::vector<Event> m_waiting; // main thread: the batch's model work left for the next frame

    // Where a record is drawn: under which callsign, as which aircraft (owned by m_drawn).
    struct Drawing
    {
        std::string callsign;
        XPlaneMultiplayerAircraft *aircraft = nullptr;
    };

    std::unordered_map<std::string, DrawnPtr> m_drawn;  // callsign -> drawn aircraft
    std::unordered_map<AircraftPtr, Drawing> m_index;   // record -> where it is drawn
};
