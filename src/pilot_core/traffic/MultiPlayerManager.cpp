/*
 * Keeps the set of other aircraft near the own one and tells listeners when to create, update,
 * remodel or delete them. Calls that change the model are wrapped as jobs, which Run, or
 * RunWorkerOnce on its caller's thread, executes one at a time together with the timers. A
 * position report creates the aircraft and asks for its info and params; once both have come it
 * can be spawned, and InterpolateTraffic then moves it. A delete, a timeout or a disconnection
 * takes it out of both maps, which m_aircraftMutex guards, and queues its despawn.
 */
#include "MultiPlayerManager.h"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include "Log.h"
#include "TCAS2.h"
#include "TrafficNumbers.h"
#include "Utility.h"

// Constructing the manager starts no thread: jobs posted before Start wait in the queue until Run
// or RunWorkerOnce reads them.
MultiPlayerManager *sMultiPlayerManager = new MultiPlayerManager();

namespace
{
// Stands in when no services are set: the own aircraft at 0/0, nothing sent, no TCAS.
class NoTrafficServices final : public ITrafficServices
{
public:
    // With the own aircraft at 0/0, DoPosition measures the visibility range from that point and
    // drops reports farther away.
    OwnAircraftState GetOwnAircraft() override { return {}; }
    void SendPlaneInfoRequest(const std::string &) override {}
    void SendPlaneParamsRequest(const std::string &) override {}
    void SendTcasResolution(const std::string &, const std::string &) override {}
    void BroadcastTcasTraffic(const TcasTrafficDatum &) override {}
    void BroadcastTcasAlert(int32_t) override {}
    // A null unit makes DoPosition return before its TCAS part, so the two broadcast methods above
    // are not reached from there.
    TCAS2::tcas_unit *GetTcas() override { return nullptr; }
};

// Outside text (callsigns, model strings) as it may appear in a log line.
std::string Printable(const std::string &text)
{
    return LogUtility::Printable(text);
}

const char *FlagText(bool set, const char *text)
{
    return set ? text : "";
}

bool InRange(double value, double low, double high)
{
    return value >= low && value <= high; // false for NaN
}

// A sample that may be drawn and given to TCAS: finite, on the globe.
bool IsDrawable(const PlanePosition &p)
{
    return p.IsFinite() && InRange(p.latitude, -90.0, 90.0) && InRange(p.longitude, -180.0, 180.0);
}
} // namespace

// Members are initialised in the order of their declaration, so m_clock has to be declared before
// m_reactor, whose initialiser tests and copies it. A given clock then drives both the timers and
// NowMs, which keeps due times and report times on one time base.
MultiPlayerManager::MultiPlayerManager(std::shared_ptr<ITrafficServices> services, Clock clock)
    : m_clock(std::move(clock)),
      m_reactor(m_clock ? Reactor::Clock([c = m_clock] { return Reactor::TimePoint(std::chrono::milliseconds(c())); })
                        : Reactor::Clock()),
      m_services(std::move(services))
{
}

MultiPlayerManager::~MultiPlayerManager()
{
    Shutdown();
}

void MultiPlayerManager::SetServices(std::shared_ptr<ITrafficServices> services)
{
    std::lock_guard<std::mutex> lock(m_servicesMutex);
    m_services = std::move(services);
}

std::shared_ptr<ITrafficServices> MultiPlayerManager::Services() const
{
    {
        std::lock_guard<std::mutex> lock(m_servicesMutex);
        if (m_services)
            return m_services;
    }
    static const std::shared_ptr<ITrafficServices> none = std::make_shared<NoTrafficServices>();
    return none;
}

// ---------------------------------------------------------------------------------------------
// Worker

void MultiPlayerManager::Start()
{
    // A second call while the worker exists does nothing, so there is never more than one worker
    // thread.
    if (m_worker)
        return;
    if (m_jobs.IsClosed())
    {
        sLog->Warn("MultiPlayer: the traffic model was shut down and does not start again");
        return;
    }
    m_worker = std::make_unique<std::thread>([this] { Run(); });
}

void MultiPlayerManager::Shutdown()
{
    // Close has to come before the join, because Run returns only when the queue is closed and
    // empty. Jobs already queued are still run, but follow-ups they try to queue are dropped: a
    // DoDelete run at this stage removes its aircraft without OnDeleteAircraft being called. Must
    // not be called from the worker, which would then join itself.
    m_jobs.Close();
    if (m_worker)
    {
        if (m_worker->joinable())
            m_worker->join();
        m_worker.reset();
    }
}

void MultiPlayerManager::Run()
{
    using std::chrono::milliseconds;
    using std::chrono::steady_clock;
    SystemUtility::NameThisThread("xelt-traffic");
    // Each pass puts itself back on the timer when it ends, so it must be started exactly once.
    // The flag is shared with RunWorkerOnce; a second start would leave two chains of timers
    // running side by side.
    if (!m_passesStarted)
    {
        m_passesStarted = true;
        InterpolateTraffic();
        TimeoutTraffic();
    }
    for (;;)
    {
        // Tested on every turn, so after Close the loop goes on until the remaining jobs are done.
        if (m_jobs.IsClosedAndEmpty())
            return;
        m_reactor.Update();

        // Wait for jobs until the earliest timer is due (its entry runs once it is in the past).
        steady_clock::duration wait = milliseconds(kInterpolationPeriod);
        if (!m_reactor.Empty())
        {
            const Reactor::TimePoint now = m_reactor.Now();
            const Reactor::TimePoint due = m_reactor.NextDue();
            // A timer due 30 ms ahead gives a wait of 30 ms, and an overdue one gives zero. One
            // due exactly now is not in the past yet, so a wait of zero would spin through the
            // loop without running it; 1 ms lets the clock move on.
            wait = due > now ? due - now : (due == now ? milliseconds(1) : steady_clock::duration::zero());
        }
        const steady_clock::time_point deadline = steady_clock::now() + wait;
        // Jobs run as they come; a steady stream of them still lets the timers run on time.
        while (std::optional<Job> job = m_jobs.Read(deadline))
        {
            RunJob(*job);
            // Checked after each job, because Read can go on delivering queued jobs past the
            // deadline. Leaving here takes the loop back to m_reactor.Update; jobs still waiting
            // are read on the next turn.
            if (steady_clock::now() >= deadline)
                break;
        }
    }
}

// Does the worker's duties once on the calling thread: due timers first, then queued jobs,
// including follow-ups those jobs add. It must not run beside the worker thread, since jobs and
// passes use m_listeners without a lock.
void MultiPlayerManager::RunWorkerOnce()
{
    if (!m_passesStarted)
    {
        m_passesStarted = true;
        InterpolateTraffic();
        TimeoutTraffic();
    }
    m_reactor.Update();
    // A deadline that has long passed makes Read hand out what is queued without waiting for more.
    const auto past = std::chrono::steady_clock::time_point::min();
    while (std::optional<Job> job = m_jobs.Read(past))
        RunJob(*job);
}

// An exception ends just the job that threw it. If it escaped from here it would leave Run and, as
// the thread's function, terminate the program. An empty job is skipped.
void MultiPlayerManager::RunJob(Job &job)
{
    try
    {
        if (job)
            job();
    }
    catch (const std::exception &e)
    {
        LogFailure("a traffic job", e.what());
    }
    catch (...)
    {
        LogFailure("a traffic job", "unknown exception");
    }
}

void MultiPlayerManager::LogDroppedReport(const char *what, const std::string &callsign)
{
    if (MayLog(m_droppedReports, "dropped reports"))
        sLog->Warn("MultiPlayer: %s from %s dropped", what, Printable(callsign).c_str());
}

void MultiPlayerManager::LogFailure(const char *what, const char *message)
{
    if (MayLog(m_failures, "failures"))
        sLog->Error("MultiPlayer: %s failed: %s", what, message);
}

// Asks the limiter whether a message may be written now. When it may, the number held back since
// is reported first, so a flood of bad reports shortens the log without hiding its size. Each
// caller passes its own limiter, so dropped reports do not use up the allowance for failures.
bool MultiPlayerManager::MayLog(WarningLimiter &limiter, const char *kind)
{
    uint64_t suppressed = 0;
    if (!limiter.Allow(ClockMs(), suppressed))
        return false;
    if (suppressed > 0)
        sLog->Warn("MultiPlayer: %llu further %s were not logged", static_cast<unsigned long long>(suppressed), kind);
    return true;
}

// For calls coming from outside the worker; jobs that queue a follow-up use PostFromWorker.
void MultiPlayerManager::Post(Job &&job)
{
    m_jobs.Write(std::move(job));
}

void MultiPlayerManager::PostFromWorker(Job &&job)
{
    // While Shutdown drains the queue nothing new is taken: the job is dropped.
    if (!m_jobs.TryWrite(std::move(job)))
        sLog->Debug("MultiPlayer: traffic model shut down, follow-up job dropped");
}

int64_t MultiPlayerManager::ClockMs() const
{
    return m_clock ? m_clock() : SystemUtility::GetTimerMilliseconds();
}

// Keeping the low 32 bits means the value wraps after about 49.7 days: 4294967301 ms becomes 5.
// Times from here may be compared only by unsigned subtraction, as TimeoutTraffic does.
uint32_t MultiPlayerManager::NowMs() const
{
    return static_cast<uint32_t>(ClockMs());
}

void MultiPlayerManager::ForEachListener(const std::function<void(IMultiPlayerListener *)> &fn) const
{
    for (const auto &entry : m_listeners)
        fn(entry.second);
}

// Calls the event for each listener in name order and catches exceptions one listener at a time.
// If one throws in OnCreateAircraft, it misses the OnUpdateAircraft of the same event, while the
// others still get both. Listeners added or deleted during a callback change the map in a later
// job, so the iteration here stays valid.
template <typename Event> void MultiPlayerManager::Notify(const char *what, Event &&event)
{
    for (const auto &entry : m_listeners)
    {
        try
        {
            event(*entry.second);
        }
        catch (const std::exception &e)
        {
            LogFailure(what, e.what());
        }
        catch (...)
        {
            LogFailure(what, "unknown exception");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Caller's thread

void MultiPlayerManager::SetMTLVisibilityRange(int32_t nauticalMiles)
{
    // Both ends are included: 5 and 50 are kept, while 4 and 51 select the default. The new range
    // applies from the next DoPosition on.
    m_visibilityRange.store(nauticalMiles >= 5 && nauticalMiles <= 50 ? nauticalMiles : kDefaultVisibilityRange);
}

// The shared pointer keeps the object alive, not its place in the model: it may be removed right
// after the lock is released, so a caller that holds on to it should look at IsRemoved.
std::shared_ptr<MultiPlayerAircraft> MultiPlayerManager::GetAircraftByInternalId(uint32_t id) const
{
    std::lock_guard<std::mutex> lock(m_aircraftMutex);
    auto it = m_aircraftById.find(id);
    return it == m_aircraftById.end() ? nullptr : it->second;
}

std::shared_ptr<MultiPlayerAircraft> MultiPlayerManager::GetAircraftByCallsign(const std::string &callsign) const
{
    std::lock_guard<std::mutex> lock(m_aircraftMutex);
    auto it = m_aircraftByCallsign.find(callsign);
    return it == m_aircraftByCallsign.end() ? nullptr : it->second;
}

size_t MultiPlayerManager::GetAircraftCount() const
{
    std::lock_guard<std::mutex> lock(m_aircraftMutex);
    return m_aircraftByCallsign.size();
}

// ---------------------------------------------------------------------------------------------
// Posting

void MultiPlayerManager::AddListener(std::string name, IMultiPlayerListener *listener)
{
    // A second listener under the same name replaces the first, and a null pointer removes the
    // entry. The manager does not own the listener: the object must live until the job that
    // removes it has run, not merely until DeleteListener returns.
    Post([this, name = std::move(name), listener] {
        if (listener)
            m_listeners[name] = listener;
        else
            m_listeners.erase(name);
    });
}

void MultiPlayerManager::DeleteListener(const std::string &name)
{
    Post([this, name] { m_listeners.erase(name); });
}

void MultiPlayerManager::OnNetworkConnected()
{
    Post([this] { DoNetworkConnected(); });
}

void MultiPlayerManager::OnNetworkDisconnected()
{
    Post([this] { DoNetworkDisconnected(); });
}

void MultiPlayerManager::NetPlayerDeleteReceived(const std::string &callsign)
{
    Post([this, callsign] { DoDelete(callsign); });
}

void MultiPlayerManager::NetPlayerInfoReceived(const std::string &callsign, const std::string &model)
{
    Post([this, callsign, model] { DoInfo(callsign, model); });
}

void MultiPlayerManager::NetPlayerParamsReceived(const std::string &callsign, uint32_t params)
{
    Post([this, callsign, params] { DoParams(callsign, params); });
}

void MultiPlayerManager::NetPlayerPositionReceived(const std::string &callsign, double latitude, double longitude,
                                                   double altitude, double pitch, double bank, double heading,
                                                   int32_t groundSpeed, bool onGround, bool transponderOn,
                                                   int32_t squawk)
{
    // Capturing by copy also copies callsign, although it is a reference parameter, so the job
    // does not depend on the caller's string.
    Post([=, this] {
        DoPosition(callsign, latitude, longitude, altitude, pitch, bank, heading, groundSpeed, onGround,
                   transponderOn, squawk);
    });
}

void MultiPlayerManager::CreateMtlTestAircraft(const std::string &callsign, const std::string &model,
                                               double latitude, double longitude, int32_t heading)
{
    Post([=, this] { DoCreateTestAircraft(callsign, model, latitude, longitude, heading); });
}

void MultiPlayerManager::DeleteMtlTestAircraft(const std::string &callsign)
{
    // Goes through the queue twice, so the deletion runs behind follow-ups that earlier jobs have
    // queued. After a create posted just before, the order is create, this job, the create's
    // DoInfo, then DoDelete.
    Post([this, callsign] { PostFromWorker([this, callsign] { DoDelete(callsign); }); });
}

void MultiPlayerManager::SyncMtlTestAircraftParam(PlaneParams params)
{
    Post([this, params] { DoSyncTestAircraftParams(params); });
}

void MultiPlayerManager::SpawnAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft)
{
    // The job holds its own shared pointer, so the aircraft outlives the wait in the queue even if
    // it is taken out of the maps first. DoSpawn checks for that removal.
    Post([this, aircraft = std::move(aircraft)] { DoSpawn(aircraft); });
}

void MultiPlayerManager::DespawnAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft)
{
    Post([this, aircraft = std::move(aircraft)] { DoDespawn(aircraft); });
}

void MultiPlayerManager::ChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft> aircraft)
{
    Post([this, aircraft = std::move(aircraft)] { DoChangeModel(aircraft); });
}

// ---------------------------------------------------------------------------------------------
// Jobs (worker)

std::shared_ptr<MultiPlayerAircraft> MultiPlayerManager::Find(const std::string &callsign) const
{
    return GetAircraftByCallsign(callsign);
}

// Makes the aircraft and enters it in both maps, or returns null when the model is full. The
// caller has already checked that the callsign is absent. The limit is tested first, so a refusal
// uses up neither an id nor a draw slot. Id, slot and table are set before the maps can hand the
// object to another thread.
std::shared_ptr<MultiPlayerAircraft> MultiPlayerManager::InsertNew(const std::string &callsign, bool test)
{
    // Caller holds m_aircraftMutex.
    if (m_aircraftByCallsign.size() >= kMaxAircraft)
        return nullptr;
    auto aircraft = std::make_shared<MultiPlayerAircraft>(callsign);
    aircraft->m_testAircraft = test;
    aircraft->m_internalId = ++m_lastInternalId;
    aircraft->m_drawTable = m_drawTable;
    aircraft->m_drawSlot = m_drawTable->TakeSlot();
    m_aircraftByCallsign.emplace(callsign, aircraft);
    m_aircraftById.emplace(aircraft->m_internalId, aircraft);
    return aircraft;
}

// Called under m_aircraftMutex in the same locked section that takes the aircraft out of both
// maps. InterpolateTraffic fills slots under that lock for mapped aircraft only, so a freed slot
// gets no further writes from this aircraft and may go to a new one.
void MultiPlayerManager::MarkRemoved(MultiPlayerAircraft &aircraft)
{
    aircraft.m_removed.store(true);
    m_drawTable->FreeSlot(aircraft.m_drawSlot);
}

// Handles one position report: checks it, finds or creates the aircraft, requests what is not
// known yet, feeds the interpolator and, if there is a TCAS unit, passes the track on. It neither
// spawns nor draws; spawning waits for DoInfo and DoParams.
void MultiPlayerManager::DoPosition(const std::string &callsign, double latitude, double longitude, double altitude,
                                    double pitch, double bank, double heading, int32_t groundSpeed, bool onGround,
                                    bool transponderOn, int32_t squawk)
{
    if (callsign.empty())
        return;
    // InRange is false for NaN, so such a report is dropped here too and does not reach the
    // interpolator or the integer conversions below.
    if (!InRange(latitude, -90.0, 90.0) || !InRange(longitude, -180.0, 180.0) ||
        !InRange(altitude, kLowestAltitude, kHighestAltitude) || !InRange(pitch, -kLargestAngle, kLargestAngle) ||
        !InRange(bank, -kLargestAngle, kLargestAngle) || !InRange(heading, -kLargestAngle, kLargestAngle))
    {
        LogDroppedReport("position report out of range", callsign);
        return;
    }

    const std::shared_ptr<ITrafficServices> services = Services();
    const OwnAircraftState own = services->GetOwnAircraft();
    const double distance = GeoUtility::GetDistanceNm(latitude, longitude, own.latitude, own.longitude);
    // Applies to known aircraft as well. One that flies out of range no longer gets its
    // m_lastUpdate renewed, and TimeoutTraffic then removes it.
    if (distance > static_cast<double>(m_visibilityRange.load()))
        return;
    const uint32_t now = NowMs();

    std::shared_ptr<MultiPlayerAircraft> aircraft;
    {
        // Lookup and insertion share one locked section; the requests and the TCAS calls come
        // after it, so the services are not called with the map lock held.
        std::lock_guard<std::mutex> lock(m_aircraftMutex);
        auto it = m_aircraftByCallsign.find(callsign);
        if (it != m_aircraftByCallsign.end())
        {
            aircraft = it->second;
        }
        else
        {
            aircraft = InsertNew(callsign, false);
            if (!aircraft)
            {
                LogDroppedReport("position report (too many aircraft)", callsign);
                return;
            }
            sLog->Info("MultiPlayer: New Aircraft %s", Printable(callsign).c_str());
        }
    }

    // The flags belong to the aircraft object, so each request goes out once per object. A
    // callsign that timed out and comes back gets a new object and is asked again.
    if (!aircraft->m_infoRequested)
    {
        services->SendPlaneInfoRequest(callsign);
        aircraft->m_infoRequested = true;
    }
    if (!aircraft->m_paramsRequested)
    {
        services->SendPlaneParamsRequest(callsign);
        aircraft->m_paramsRequested = true;
    }

    PlanePosition report;
    report.latitude = latitude;
    report.longitude = longitude;
    report.altitude = altitude;
    report.pitch = pitch;
    report.bank = bank;
    report.heading = heading;
    report.onGround = onGround ? 1 : 0;
    // Both stamps hold the time of arrival, so the interval InterpolateOne works out between two
    // samples is the time between their arrivals, in ms.
    report.timestamp = now;
    report.receivedTime = now;
    aircraft->SetReport(groundSpeed, transponderOn, squawk);
    aircraft->m_lastUpdate = now;
    aircraft->m_interpolator.AddPosition(report);
    aircraft->CalculateDistance(own);

    TCAS2::tcas_unit *tcas = services->GetTcas();
    if (!tcas)
        return;
    const int32_t level = tcas->update_track(callsign, latitude, longitude, TrafficNumbers::TruncToInt32(altitude));
    TcasTrafficDatum datum;
    datum.callsign = callsign;
    datum.latitude = latitude;
    datum.longitude = longitude;
    datum.altitude = TrafficNumbers::TruncToInt32(altitude);
    datum.groundSpeed = groundSpeed;
    datum.heading = TrafficNumbers::TruncToInt32(heading);
    datum.verticalSpeed = tcas->get_vspeed(callsign);
    datum.transponder.assign(1, transponderOn ? '1' : '0');
    datum.level = std::to_string(level);
    services->BroadcastTcasTraffic(datum);

    // Read after update_track, so the alert code takes this report into account. Zero means there
    // is nothing to broadcast.
    const int32_t aural = tcas->aural();
    if (aural != 0)
        services->BroadcastTcasAlert(aural);
    if (level == 4)
    {
        const std::string resolution = tcas->resolution_code();
        if (!resolution.empty())
            services->SendTcasResolution(callsign, resolution);
    }
}

// Takes over the model string and decides what follows from it. Info for a callsign without an
// aircraft is ignored, since only a position report or a test aircraft creates one.
void MultiPlayerManager::DoInfo(const std::string &callsign, const std::string &model)
{
    std::shared_ptr<MultiPlayerAircraft> aircraft = Find(callsign);
    if (!aircraft)
        return;
    // Compared before SetModel overwrites the old string. A repeat of the same model on a spawned
    // aircraft then causes no model change event.
    const bool same = aircraft->GetModel().model == model;
    aircraft->SetModel(model);
    const MultiPlayerAircraft::ModelInfo info = aircraft->GetModel();
    sLog->Info("MultiPlayer: %s using %s livery %s", Printable(callsign).c_str(), Printable(info.type).c_str(),
               Printable(info.livery).c_str());
    aircraft->m_infoReceived = true;

    // DoInfo and DoParams both make this check, so whichever half arrives last queues the spawn.
    // Both may queue one; the exchange in DoSpawn lets a single one through.
    if (aircraft->m_paramsReceived && !aircraft->IsSpawned() && !aircraft->IsRemoved())
        PostFromWorker([this, aircraft] { DoSpawn(aircraft); });
    else if (aircraft->IsSpawned() && !same)
        PostFromWorker([this, aircraft] { DoChangeModel(aircraft); });
}

void MultiPlayerManager::DoParams(const std::string &callsign, uint32_t params)
{
    std::shared_ptr<MultiPlayerAircraft> aircraft = Find(callsign);
    if (!aircraft)
        return;
    sLog->Debug("MultiPlayer: %s params %u", Printable(callsign).c_str(), params);
    // Numbers the words in order of arrival, starting at 1, so the first one beats the initial
    // m_paramsApplied of 0.
    const uint64_t sequence = ++aircraft->m_paramsPosted;
    // The word takes effect when the position that went with it is drawn.
    const int32_t delay = aircraft->m_interpolator.GetRenderDelay();
    // Word 1 arrives at 0 ms with a delay of 1000 and word 2 at 100 ms with a delay of 500. Word 2
    // takes effect at about 600 and sets m_paramsApplied to 2; word 1 falls due at 1000, fails 1 >
    // 2 and is skipped. A negative delay counts as 0.
    m_reactor.AddTimeout(std::chrono::milliseconds(delay > 0 ? delay : 0), [this, aircraft, params, sequence] {
        // Delays shrink as reports come faster: a word that falls due after a newer one is stale.
        if (sequence > aircraft->m_paramsApplied)
        {
            aircraft->m_paramsApplied = sequence;
            aircraft->SetParams(params);
        }
        aircraft->m_paramsReceived = true;
        if (aircraft->m_infoReceived && !aircraft->IsSpawned() && !aircraft->IsRemoved())
            PostFromWorker([this, aircraft] { DoSpawn(aircraft); });
    });
}

// Takes the aircraft out of the maps at once and leaves the listener call to a later job. From
// here on the callsign is free, and a new report under it creates a separate aircraft with a new
// id.
void MultiPlayerManager::DoDelete(const std::string &callsign)
{
    sLog->Info("Net Received Player Delete %s", Printable(callsign).c_str());
    std::shared_ptr<MultiPlayerAircraft> aircraft;
    {
        std::lock_guard<std::mutex> lock(m_aircraftMutex);
        auto it = m_aircraftByCallsign.find(callsign);
        if (it == m_aircraftByCallsign.end())
            return;
        aircraft = it->second;
        m_aircraftByCallsign.erase(it);
        m_aircraftById.erase(aircraft->m_internalId);
        MarkRemoved(*aircraft);
    }
    PostFromWorker([this, aircraft] { DoDespawn(aircraft); });
}

// Shows the aircraft to the listeners if it is complete, not removed and not shown already. A call
// that comes too early simply returns, so callers need not check all conditions themselves.
void MultiPlayerManager::DoSpawn(const std::shared_ptr<MultiPlayerAircraft> &aircraft)
{
    // Passes interpolate spawned aircraft only, so before the first spawn this position comes from
    // the interpolator. A longitude of 0 is taken as having no position yet.
    const PlanePosition p = aircraft->GetDrawState().position;
    const std::string &callsign = aircraft->GetCallsign();
    sLog->Debug("Maybe spawn %s %.4f %s%s%s", Printable(callsign).c_str(),
                static_cast<double>(static_cast<float>(p.longitude)),
                FlagText(aircraft->m_infoReceived, "info "), FlagText(aircraft->m_paramsReceived, "params "),
                FlagText(aircraft->IsSpawned(), "spawned "));
    if (callsign.empty() || p.longitude == 0.0 || !aircraft->m_infoReceived || !aircraft->m_paramsReceived)
        return;
    // A removed aircraft is never shown again (its callsign may already belong to a new one).
    if (aircraft->IsRemoved())
        return;
    // Sets the flag and reads its old value in one step, so of several queued spawns just the
    // first one notifies.
    if (aircraft->m_spawned.exchange(true))
        return;
    sLog->Info("Spawning %s", Printable(callsign).c_str());
    // Each listener gets the creation and then a first update straight away, without waiting for
    // the next interpolation pass.
    Notify("OnCreateAircraft", [&](IMultiPlayerListener &l) {
        l.OnCreateAircraft(aircraft);
        l.OnUpdateAircraft(aircraft);
    });
    sLog->Debug("Spawned %s", Printable(callsign).c_str());
}

// Counterpart of DoSpawn, reached after removal from the maps or through DespawnAircraft. In the
// second case the aircraft stays in the model, and its next info or params word queues a spawn
// again.
void MultiPlayerManager::DoDespawn(const std::shared_ptr<MultiPlayerAircraft> &aircraft)
{
    const std::string &callsign = aircraft->GetCallsign();
    sLog->Debug("Maybe despawn %s %s%s%s", Printable(callsign).c_str(), FlagText(aircraft->m_infoReceived, "info "),
                FlagText(aircraft->m_paramsReceived, "params "), FlagText(aircraft->IsSpawned(), "spawned "));
    if (!aircraft->m_infoReceived || !aircraft->m_paramsReceived)
        return;
    // Tells the listeners only about an aircraft they were shown, and only once, however many
    // despawns are queued.
    if (!aircraft->m_spawned.exchange(false))
        return;
    sLog->Info("Despawning %s", Printable(callsign).c_str());
    Notify("OnDeleteAircraft", [&](IMultiPlayerListener &l) { l.OnDeleteAircraft(aircraft); });
    sLog->Debug("Despawned %s", Printable(callsign).c_str());
}

void MultiPlayerManager::DoChangeModel(const std::shared_ptr<MultiPlayerAircraft> &aircraft)
{
    if (!aircraft->m_infoReceived || !aircraft->m_paramsReceived)
        return;
    sLog->Info("Updating aircraft %s", Printable(aircraft->GetCallsign()).c_str());
    Notify("OnChangeAircraftModel", [&](IMultiPlayerListener &l) { l.OnChangeAircraftModel(aircraft); });
}

void MultiPlayerManager::DoNetworkConnected()
{
    Notify("OnNetworkConnected", [](IMultiPlayerListener &l) { l.OnNetworkConnected(); });
}

// Empties the model in one locked section, so other threads see either all the aircraft or none.
// The pointers are moved to a local list first, which keeps the objects alive for MarkRemoved and
// for the queued despawns.
void MultiPlayerManager::DoNetworkDisconnected()
{
    std::vector<std::shared_ptr<MultiPlayerAircraft>> all;
    {
        std::lock_guard<std::mutex> lock(m_aircraftMutex);
        all.reserve(m_aircraftByCallsign.size());
        for (auto &entry : m_aircraftByCallsign)
            all.push_back(std::move(entry.second)); // callsign order
        m_aircraftByCallsign.clear();
        m_aircraftById.clear();
        for (const std::shared_ptr<MultiPlayerAircraft> &aircraft : all)
            MarkRemoved(*aircraft);
    }
    for (const std::shared_ptr<MultiPlayerAircraft> &aircraft : all)
    {
        PostFromWorker([this, aircraft] { DoDespawn(aircraft); });
    }
    // Listeners learn of the disconnection before the deletions it causes.
    Notify("OnNetworkDisconnected", [](IMultiPlayerListener &l) { l.OnNetworkDisconnected(); });
}

// Creates an aircraft that needs no network: info and params are marked as received from the
// start, and two made-up samples stand in for position reports. The DoInfo queued at the end then
// finds everything in place and queues the spawn.
void MultiPlayerManager::DoCreateTestAircraft(const std::string &callsign, const std::string &model,
                                              double latitude, double longitude, int32_t heading)
{
    if (!InRange(latitude, -90.0, 90.0) || !InRange(longitude, -180.0, 180.0))
    {
        LogDroppedReport("test aircraft position out of range", callsign);
        return;
    }
    const OwnAircraftState own = Services()->GetOwnAircraft();
    const uint32_t now = NowMs();

    std::shared_ptr<MultiPlayerAircraft> aircraft;
    {
        std::lock_guard<std::mutex> lock(m_aircraftMutex);
        if (m_aircraftByCallsign.count(callsign) == 0)
        {
            aircraft = InsertNew(callsign, true);
            if (!aircraft)
            {
                LogDroppedReport("test aircraft (too many aircraft)", callsign);
                return;
            }
        }
    }

    if (!aircraft)
    {
        // Known already: the existing aircraft takes the own word and the (possibly new) model.
        PostFromWorker([this, callsign, params = own.params] { DoParams(callsign, params); });
        // Queued after DoParams. With the aircraft already spawned, DoInfo raises a model change
        // only if the string differs from the stored one.
        PostFromWorker([this, callsign, model] { DoInfo(callsign, model); });
        return;
    }

    sLog->Info("MultiPlayer: New Aircraft (test) %s", Printable(callsign).c_str());
    aircraft->m_infoReceived = true;
    aircraft->m_paramsReceived = true;
    // This time lies ahead of the clock, and in arithmetic modulo 2^32 being 1 ms ahead reads as
    // an age of 4294967295 ms. TimeoutTraffic therefore has to go on leaving test aircraft out.
    aircraft->m_lastUpdate = now + kTestAircraftLead;
    {
        std::lock_guard<std::mutex> lock(aircraft->m_stateMutex);
        aircraft->m_model = model;
        aircraft->m_params = own.params;
    }

    PlanePosition first;
    first.latitude = latitude;
    first.longitude = longitude;
    first.heading = static_cast<double>(heading);
    first.onGround = 1;
    first.timestamp = now;
    first.receivedTime = now;
    PlanePosition second = first;
    // InterpolateOne needs two samples and takes its render delay from the interval between them.
    // The second repeats the first place and heading, so the aircraft stands still.
    second.timestamp = now + kTestAircraftInterval;
    second.receivedTime = now + kTestAircraftInterval;
    aircraft->m_interpolator.AddPosition(first);
    aircraft->m_interpolator.AddPosition(second);

    PostFromWorker([this, callsign, model] { DoInfo(callsign, model); });
}

void MultiPlayerManager::DoSyncTestAircraftParams(PlaneParams params)
{
    // The word takes effect at once, without the render delay of DoParams. SetParams takes
    // m_stateMutex inside m_aircraftMutex; code that needs both locks must keep this order to
    // avoid a deadlock.
    std::lock_guard<std::mutex> lock(m_aircraftMutex);
    for (const auto &entry : m_aircraftByCallsign)
        if (entry.second->IsTestAircraft())
            entry.second->SetParams(params);
}

// ---------------------------------------------------------------------------------------------
// Periodic passes (worker)

void MultiPlayerManager::TimeoutTraffic()
{
    // Removes aircraft whose reports have stopped. With 32-bit times, a report at 4294967000
    // looked at when now is 704 gives an age of 1000 ms, although now is the smaller number.
    const uint32_t now = NowMs();
    std::vector<std::shared_ptr<MultiPlayerAircraft>> silent;
    {
        std::lock_guard<std::mutex> lock(m_aircraftMutex);
        for (auto it = m_aircraftByCallsign.begin(); it != m_aircraftByCallsign.end();)
        {
            MultiPlayerAircraft &aircraft = *it->second;
            // Time differences are taken modulo 2^32, so the timer's wrap-around changes nothing.
            if (!aircraft.IsTestAircraft() && static_cast<uint32_t>(now - aircraft.m_lastUpdate) > kTimeout)
            {
                // Must come before the pointer is moved and the entry erased. The reference stays
                // valid after that, because the local list takes over the ownership.
                MarkRemoved(aircraft);
                m_aircraftById.erase(aircraft.m_internalId);
                silent.push_back(std::move(it->second));
                it = m_aircraftByCallsign.erase(it);
            }
            else
            {
                ++it;
            }
        }
    }
    for (const std::shared_ptr<MultiPlayerAircraft> &aircraft : silent)
    {
        sLog->Info("MTL Timeout, despawning %s", Printable(aircraft->GetCallsign()).c_str());
        PostFromWorker([this, aircraft] { DoDespawn(aircraft); });
    }
    // A one-shot timer set at the end of the pass, so the period counts from there and passes
    // cannot overlap.
    m_reactor.AddTimeout(std::chrono::milliseconds(kTimeoutPeriod), [this] { TimeoutTraffic(); });
}

void MultiPlayerManager::InterpolateTraffic()
{
    // Read once, so every aircraft in this pass is judged against the same own state.
    const OwnAircraftState own = Services()->GetOwnAircraft();
    {
        std::lock_guard<std::mutex> lock(m_aircraftMutex);
        // Every aircraft's draw state into one array, published at the end of the pass.
        DrawStateTable::Buffer &published = m_drawTable->Back();
        for (const auto &entry : m_aircraftByCallsign)
        {
            const std::shared_ptr<MultiPlayerAircraft> &aircraft = entry.second;
            // Aircraft not yet spawned are not interpolated, but their state is still written to
            // the array below.
            const bool moved = aircraft->IsSpawned() && InterpolateOne(*aircraft, own);
            // Filled after InterpolateOne, so the array holds this pass's position. An aircraft
            // whose slot lies beyond the buffer is left out of the array but still announced to
            // the listeners.
            if (aircraft->m_drawSlot < published.size())
                aircraft->FillPublished(published[aircraft->m_drawSlot]);
            if (moved)
                Notify("OnUpdateAircraft", [&](IMultiPlayerListener &l) { l.OnUpdateAircraft(aircraft); });
        }
        m_drawTable->Publish();
    }
    m_reactor.AddTimeout(std::chrono::milliseconds(kInterpolationPeriod), [this] { InterpolateTraffic(); });
}

// Works out where to draw one aircraft now and stores the result in the interpolator and the
// aircraft. On false the last rendered position is unchanged and no update event is raised.
bool MultiPlayerManager::InterpolateOne(MultiPlayerAircraft &aircraft, const OwnAircraftState &own)
{
    Interpolator &interpolator = aircraft.m_interpolator;
    if (!interpolator.Usable())
    {
        if (MayLog(m_renderProblems, "interpolation problems"))
            sLog->Error("%s interpolator not usable!", Printable(aircraft.GetCallsign()).c_str());
        return false;
    }
    const std::optional<PlanePosition> newest = interpolator.GetPosition(0);
    const std::optional<PlanePosition> previous = interpolator.GetPosition(1);
    // With a single report there is no interval to take a delay from, so the aircraft waits for
    // the second one.
    if (!newest || !previous)
        return false;
    const int32_t dt = static_cast<int32_t>(newest->receivedTime - previous->receivedTime);

    // Render delay: the report interval on the ground; in the air a little less, so the aircraft
    // is drawn close to its newest report.
    int32_t target = dt;
    if (!own.onGround && newest->onGround == 0)
    {
        const double s = interpolator.GetPresentPosition().extraValue;
        double f;
        // For s = 10 the bounds are 500 and 125 ms: an interval of 500 or more is used in full,
        // 125 or less gives 0, and 300 gives (1200 - 500) / 3 = 233.3. The line between meets both
        // ends, 0 at 125 and 500 at 500, so the delay does not jump as the interval changes.
        if (dt >= 50.0 * s)
            f = dt;
        else if (12.5 * s >= dt)
            f = 0.0;
        else
            f = (4.0 * dt - 50.0 * s) / 3.0;
        // The 233.3 from above becomes 233 and then 133; an f of 0 gives -100. The subtraction is
        // done in 64 bits so that it cannot overflow at the lowest 32-bit value.
        target = TrafficNumbers::ClampToInt32(static_cast<int64_t>(TrafficNumbers::TruncToInt32(f)) - 100);
    }
    interpolator.SetRenderDelay(target, 10);

    PlanePosition &interpolated = interpolator.GetInterpolatedPosition();
    const uint32_t now = NowMs();
    if (!interpolator.CalculateGoal(now))
    {
        if (MayLog(m_renderProblems, "interpolation problems"))
            sLog->Error("Failed to render position for %s", Printable(aircraft.GetCallsign()).c_str());
        return false;
    }
    // Computed on a copy, because interpolated refers to the interpolator's own state. A result
    // that fails IsDrawable is thrown away and the next pass starts again from the last good one.
    PlanePosition next = interpolated;
    interpolator.CalculatePosition(next, now);
    if (!IsDrawable(next))
    {
        // Keep the last good state rather than hand a broken one to the simulator.
        if (MayLog(m_renderProblems, "interpolation problems"))
            sLog->Error("%s: interpolated position is not drawable, kept the last one",
                        Printable(aircraft.GetCallsign()).c_str());
        return false;
    }
    // The sample is stamped with the moment it shows, not the moment it was computed: with now at
    // 10000 and a delay of 2233 this is 7767.
    next.timestamp = now - static_cast<uint32_t>(interpolator.GetRenderDelay());
    interpolated = next;
    aircraft.SetLastRenderedPosition(next);
    return true;
}
