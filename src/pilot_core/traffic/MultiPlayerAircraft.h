#pragma once

// One other pilot's aircraft as the traffic model knows it. Held by shared pointer: the traffic
// model's maps, jobs in flight and the simulator bridge share it.
//
// Threads: the traffic worker writes everything. The simulator's main thread (and any other
// thread) reads through the const accessors below: the values it draws from are kept under a small
// lock of their own and handed out as copies, so a reader never sees a half-written position or
// model; the flags are atomics. Worker-only bookkeeping is reachable only by the traffic model.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "DrawStateTable.h"
#include "Interpolator.h"
#include "PlaneParams.h"
#include "PlanePosition.h"
#include "TrafficServices.h"

class MultiPlayerAircraft
{
public:
    // What drawing one frame needs, read in one step.
    struct DrawState
    {
        // The last rendered position when its longitude is not 0 (or not a number), else the
        // interpolator's present position (before the first interpolation pass).
        PlanePosition position;
        PlaneParams params = 0;
        int32_t squawk = 0;        // four octal digits as a decimal number (7000 for code 7000)
        bool transponderOn = false;
    };

    // The aircraft model string of the last information packet, split.
    struct ModelInfo
    {
        std::string model;  // for example "A320BAW"
        std::string type;   // the first four characters, white space trimmed ("A320")
        std::string livery; // the rest after the first four characters ("BAW")
    };

    explicit MultiPlayerAircraft(std::string callsign);
    MultiPlayerAircraft(const MultiPlayerAircraft &) = delete;
    MultiPlayerAircraft &operator=(const MultiPlayerAircraft &) = delete;

    // --- any thread ------------------------------------------------------------------------
    const std::string &GetCallsign() const { return m_callsign; }
    // Unique per aircraft, from 1; fixed before the aircraft is first handed to anyone.
    uint32_t GetInternalId() const { return m_internalId; }
    bool IsTestAircraft() const { return m_testAircraft; }
    // Taken out of the traffic model (time-out, delete, disconnection); never shown again.
    bool IsRemoved() const { return m_removed.load(); }
    bool IsSpawned() const { return m_spawned.load(); }

    DrawState GetDrawState() const;
    // Where the traffic model publishes this aircraft's draw state every interpolation pass (null
    // for an aircraft made outside a traffic model), and its slot there; fixed at creation.
    const std::shared_ptr<DrawStateTable> &GetDrawTable() const { return m_drawTable; }
    uint32_t GetDrawSlot() const { return m_drawSlot; }
    PlanePosition GetLastRenderedPosition() const;
    PlanePosition GetPresentPosition() const { return m_interpolator.GetPresentPosition(); }
    PlaneParams GetParams() const;
    int32_t GetSquawk() const;
    bool IsTransponderOn() const;
    int32_t GetGroundSpeed() const;
    ModelInfo GetModel() const;

    // Coalescing of update events on the receiving side. On an update event: queue work only when
    // MarkUpdateQueued returns true (no queued work of this aircraft is pending). The queued work
    // calls ClearUpdateQueued before it reads the state. The traffic model writes the state before
    // it raises the event, so the pending work always sees the newest state.
    bool MarkUpdateQueued() { return !m_updateQueued.exchange(true); }
    void ClearUpdateQueued() { m_updateQueued.store(false); }

    // --- traffic worker --------------------------------------------------------------------
    // Distance in nm from the present position to the own aircraft.
    void CalculateDistance(const OwnAircraftState &own);
    double GetDistance() const { return m_distance; }

private:
    friend class MultiPlayerManager;

    void SetModel(const std::string &model);
    void SetParams(PlaneParams params);
    void SetReport(int32_t groundSpeed, bool transponderOn, int32_t squawk);
    void SetLastRenderedPosition(const PlanePosition &position);
    // The state GetDrawState gives, read on the worker (which alone writes it: no lock).
    void FillPublished(PublishedDrawState &out) const;

    const std::string m_callsign;

    // Written by the worker, read anywhere (under m_stateMutex).
    mutable std::mutex m_stateMutex;
    PlanePosition m_lastRenderedPosition; // eight doubles and the on-ground flag; time stamps 0
    PlaneParams m_params = 0;
    int32_t m_squawk = 0;
    bool m_transponderOn = false;
    int32_t m_groundSpeed = 0; // kt
    std::string m_model;
    std::string m_type;
    std::string m_livery;

    std::atomic<bool> m_removed{false};
    std::atomic<bool> m_spawned{false}; // changed only by exchange: each spawn and despawn decided once
    std::atomic<bool> m_updateQueued{false};

    // Set before the aircraft is first handed to anyone.
    std::shared_ptr<DrawStateTable> m_drawTable;
    uint32_t m_drawSlot = 0;

    // Worker only.
    Interpolator m_interpolator;
    uint32_t m_internalId = 0;
    bool m_testAircraft = false;
    bool m_infoRequested = false;
    bool m_infoReceived = false;
    bool m_paramsRequested = false;
    bool m_paramsReceived = false;
    uint64_t m_paramsPosted = 0;  // parameter words received so far
    uint64_t m_paramsApplied = 0; // the newest of them that has taken effect
    uint32_t m_lastUpdate = 0;    // ms, process time of the last position report
    double m_distance = 0;        // nm
};
