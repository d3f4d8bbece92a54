#pragma once

// Smooths one network aircraft's motion. Other pilots report every few seconds; the interpolator
// keeps the two newest reports, extrapolates a goal state for the end of the current leg and,
// every 16 ms, gives the state at "now minus the render delay" on the straight line from the start
// of the leg towards that goal.
//
// Threads: reports are added and positions computed on the traffic worker; the simulator's main
// thread reads the start sample through GetPresentPosition. The mutex guards the reports and the
// start sample; the render delay is atomic; goal and interpolated samples belong to the worker.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "PlanePosition.h"

class Interpolator
{
public:
    static constexpr int32_t kDefaultRenderDelay = 5000; // ms
    static constexpr int32_t kLongestKeptInterval = 5200; // ms; longer intervals give the default

    Interpolator() = default;
    Interpolator(const Interpolator &) = delete;
    // Copies the start, goal and goal-delta samples, the new-sample flag, the render delay and the
    // interpolated sample (if any); the received reports are not copied.
    Interpolator &operator=(const Interpolator &other);

    // Adds a received report (the newest). A report with non-finite values is warned about and
    // still used. Starts a new leg from wherever the interpolated sample stands and sets the
    // render delay to the interval since the previous report (5000 ms when above 5200 ms).
    void AddPosition(const PlanePosition &position);

    // The report at that index (0 newest, 1 the one before), if held.
    std::optional<PlanePosition> GetPosition(int index) const;

    // The state at the start of the current leg.
    PlanePosition GetPresentPosition() const;

    // True when two reports are held.
    bool Usable() const;

    // Computes a new goal when one is due (a new report, or the goal time has moved on). True when
    // two reports are held, whether or not a new goal was computed. The argument is not used.
    bool CalculateGoal(uint32_t time);

    // One quantity at time t on the line through the two reports (angles wrapped). 0 for an index
    // outside 0..6; with fewer than two reports, the newest report's value (0 when none).
    double InterpolationGoal(int param, uint32_t time) const;

    // The last interpolated state, created as a default sample on first use.
    PlanePosition &GetInterpolatedPosition();

    // Writes the state at now minus the render delay into out: the seven quantities and the
    // on-ground flag (spareValue and the time stamps of out are left alone).
    void CalculatePosition(PlanePosition &out, uint32_t now);

    // One quantity of CalculatePosition at that time (0 for an index outside 0..6). The longitude
    // is wrapped by one step but not replaced by the newest report when out of range.
    double ExLinear(int param, uint32_t now) const;

    // Moves the render delay towards target by at most step.
    void SetRenderDelay(int32_t target, int32_t step);
    int32_t GetRenderDelay() const { return m_renderDelay.load(std::memory_order_relaxed); }

private:
    struct Reports
    {
        std::array<PlanePosition, 2> item; // [0] newest
        int count = 0;
    };

    Reports CopyReports() const;
    double LinearValue(int param, uint32_t now) const;

    mutable std::mutex m_mutex;
    std::array<PlanePosition, 2> m_positions{}; // guarded; [0] newest
    int m_positionCount = 0;                    // guarded
    PlanePosition m_startPosition;              // guarded (read by the main thread)

    PlanePosition m_goalPosition;  // goal values; timestamp = goal time
    PlanePosition m_goalDelta;     // goal minus the state when the goal was set; timestamp = duration
    std::optional<PlanePosition> m_interpolatedPosition;
    bool m_newSample = false;
    std::atomic<int32_t> m_renderDelay{kDefaultRenderDelay};
};
