#pragma once

// The model of the other network aircraft. One record (MultiPlayerAircraft) per other pilot heard
// on the network; decides when an aircraft becomes visible in the simulator ("spawned"), keeps its
// position smooth, removes aircraft that fall silent, feeds the TCAS unit and the user interface's
// TCAS display, and tells its listeners (IMultiPlayerListener) about every change.
//
// Everything runs on one worker thread of its own: the public operations that take a report or a
// request only queue a job and return; the worker runs the jobs in order together with two
// periodic passes, interpolation every 16 ms and the time-out check every 1000 ms.
//
// Posting after Shutdown throws std::runtime_error("tried to write to closed channel") to the
// poster. A job that runs while Shutdown drains the queue and would post a further job (a spawn,
// for example) drops it instead.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Channel.h"
#include "IMultiPlayerListener.h"
#include "MultiPlayerAircraft.h"
#include "PlaneParams.h"
#include "Reactor.h"
#include "TrafficServices.h"
#include "WarningLimiter.h"

class MultiPlayerManager
{
public:
    using Job = std::function<void()>;
    // Milliseconds on one monotonic scale; drives the passes, the parameter delays and every time
    // stamp when given (tests, benchmarks).
    using Clock = std::function<int64_t()>;

    static constexpr int32_t kDefaultVisibilityRange = 50; // nm
    static constexpr int32_t kInterpolationPeriod = 16;    // ms
    static constexpr int32_t kTimeoutPeriod = 1000;        // ms
    static constexpr uint32_t kTimeout = 30000;            // ms of silence before removal
    static constexpr uint32_t kTestAircraftLead = 300000;  // ms added to a test aircraft's last update
    static constexpr uint32_t kTestAircraftInterval = 5000; // ms between its two samples

    // Accepted report values; anything else (or not a number) is dropped.
    static constexpr double kLowestAltitude = -2000.0;   // ft
    static constexpr double kHighestAltitude = 100000.0; // ft
    static constexpr double kLargestAngle = 360.0;       // |pitch|, |bank|, |heading|, degrees
    // Aircraft known at once; reports for further callsigns are dropped until some time out.
    static constexpr size_t kMaxAircraft = 5000;

    // Without a clock: the steady clock for the passes, the process timer for time stamps.
    explicit MultiPlayerManager(std::shared_ptr<ITrafficServices> services = {}, Clock clock = {});
    ~MultiPlayerManager();
    MultiPlayerManager(const MultiPlayerManager &) = delete;
    MultiPlayerManager &operator=(const MultiPlayerManager &) = delete;

    // What the traffic model calls outside itself; set before Start. Without services the own
    // aircraft is at 0/0, requests and broadcasts go nowhere and TCAS is skipped.
    void SetServices(std::shared_ptr<ITrafficServices> services);

    // --- run on the caller's thread ------------------------------------------------------------
    // Starts the worker (once; std::system_error when no thread can be made).
    void Start();
    // Closes the job queue, lets the worker run what is queued and joins it. Idempotent.
    void Shutdown();
    bool IsRunning() const { return m_worker != nullptr; }

    // Position reports from farther away are ignored: 5 to 50 nm; any other value gives 50.
    void SetMTLVisibilityRange(int32_t nauticalMiles);
    int32_t GetMTLVisibilityRange() const { return m_visibilityRange.load(); }

    // The draw states every interpolation pass publishes (see DrawStateTable); one reader.
    const std::shared_ptr<DrawStateTable> &GetDrawTable() const { return m_drawTable; }

    std::shared_ptr<MultiPlayerAircraft> GetAircraftByInternalId(uint32_t id) const;
    std::shared_ptr<MultiPlayerAircraft> GetAircraftByCallsign(const std::string &callsign) const;
    size_t GetAircraftCount() const;

    // Calls fn with every listener in name order. Worker only (from a job or a listener event).
    void ForEachListener(const std::function<void(IMultiPlayerListener *)> &fn) const;

    // --- queue a job (any thread) --------------------------------------------------------------
    void AddListener(std::string name, IMultiPlayerListener *listener);
    void DeleteListener(const std::string &name);
    void OnNetworkConnected();
    void OnNetworkDisconnected();
    void NetPlayerDeleteReceived(const std::string &callsign);
    void NetPlayerInfoReceived(const std::string &callsign, const std::string &model);
    void NetPlayerParamsReceived(const std::string &callsign, uint32_t params);
    void NetPlayerPositionReceived(const std::string &callsign, double latitude, double longitude, double altitude,
                                   double pitch, double bank, double heading, int32_t groundSpeed, bool onGround,
                                   bool transponderOn, int32_t squawk);
    void CreateMtlTestAircraft(const std::string &callsign, const std::string &model, double latitude,
                               double longitude, int32_t heading);
    void DeleteMtlTestAircraft(const std::string &callsign);
    void SyncMtlTestAircraftParam(PlaneParams params);
    void SpawnAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft);
    void DespawnAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft);
    void ChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft> aircraft);

    // --- worker ----------------------------------------------------------------------------------
    // The two periodic passes; each arms its own next run.
    void InterpolateTraffic();
    void TimeoutTraffic();

    // Does on the caller's thread what the worker would do now: the first call starts the two
    // passes; then due timers run, then every queued job (including those they queue). For tests
    // and benchmarks, which drive the model on their own clock; never while the worker runs.
    void RunWorkerOnce();

private:
    void Run();
    void RunJob(Job &job);
    // From outside: Channel::Write (throws once closed). From the worker: dropped once closed.
    void Post(Job &&job);
    void PostFromWorker(Job &&job);

    int64_t ClockMs() const;
    uint32_t NowMs() const; // the time stamp scale: ClockMs modulo 2^32
    std::shared_ptr<ITrafficServices> Services() const;
    // One aircraft of the interpolation pass; true when it has a new rendered position.
    bool InterpolateOne(MultiPlayerAircraft &aircraft, const OwnAircraftState &own);
    // Calls the event on every listener in name order; a listener that throws is logged and the
    // others still get the event.
    template <typename Event> void Notify(const char *what, Event &&event);

    // Job bodies.
    void DoPosition(const std::string &callsign, double latitude, double longitude, double altitude, double pitch,
                    double bank, double heading, int32_t groundSpeed, bool onGround, bool transponderOn,
                    int32_t squawk);
    void DoInfo(const std::string &callsign, const std::string &model);
    void DoParams(const std::string &callsign, uint32_t params);
    void DoDelete(const std::string &callsign);
    void DoSpawn(const std::shared_ptr<MultiPlayerAircraft> &aircraft);
    void DoDespawn(const std::shared_ptr<MultiPlayerAircraft> &aircraft);
    void DoChangeModel(const std::shared_ptr<MultiPlayerAircraft> &aircraft);
    void DoNetworkConnected();
    void DoNetworkDisconnected();
    void DoCreateTestAircraft(const std::string &callsign, const std::string &model, double latitude,
                              double longitude, int32_t heading);
    void DoSyncTestAircraftParams(PlaneParams params);

    std::shared_ptr<MultiPlayerAircraft> Find(const std::string &callsign) const;
    // A new aircraft in both maps (caller holds m_aircraftMutex); null when the model is full.
    std::shared_ptr<MultiPlayerAircraft> InsertNew(const std::string &callsign, bool test);
    // Out of both maps (caller holds m_aircraftMutex): removed, its draw slot free again.
    void MarkRemoved(MultiPlayerAircraft &aircraft);
    // Log lines of one kind are let through at a bounded rate (a flood costs a few lines); true
    // when this one may be written.
    bool MayLog(WarningLimiter &limiter, const char *kind);
    void LogDroppedReport(const char *what, const std::string &callsign);
    void LogFailure(const char *what, const char *message);

    std::unique_ptr<std::thread> m_worker;
    Channel<Job> m_jobs;
    const Clock m_clock;
    Reactor m_reactor;
    bool m_passesStarted = false; // worker only

    mutable std::mutex m_aircraftMutex;
    std::map<std::string, std::shared_ptr<MultiPlayerAircraft>> m_aircraftByCallsign;
    std::map<uint32_t, std::shared_ptr<MultiPlayerAircraft>> m_aircraftById;

    // Slots are taken and freed under m_aircraftMutex; the arrays are filled by the worker.
    const std::shared_ptr<DrawStateTable> m_drawTable = std::make_shared<DrawStateTable>();

    std::map<std::string, IMultiPlayerListener *> m_listeners; // worker only
    uint32_t m_lastInternalId = 0;                              // worker only
    std::atomic<int32_t> m_visibilityRange{kDefaultVisibilityRange};

    mutable std::mutex m_servicesMutex;
    std::shared_ptr<ITrafficServices> m_services;

    WarningLimiter m_renderProblems{10, 10000};
    WarningLimiter m_droppedReports{10, 10000};
    WarningLimiter m_failures{10, 10000};
};

// The plugin's traffic model: made at load, never deleted.
extern MultiPlayerManager *sMultiPlayerManager;
