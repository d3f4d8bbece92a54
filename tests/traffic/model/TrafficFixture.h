/*
 * Lets a test feed network reports to a MultiPlayerManager and look at what comes out. Send, Info
 * and Params pass input to the model and then run its worker once, while Advance moves the
 * FakeClock from which the model reads its time. Results arrive in two places: calls to the
 * outside land in the lists of FakeServices, aircraft and connection events in FakeListener. Spawn
 * combines these steps into one shown aircraft.
 */
#pragma once

// Drives the traffic model on a test clock, without its worker thread: every step runs what the
// worker would run at that time. The services and the listener record what the model does.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "MultiPlayerManager.h"
#include "TCAS2.h"

namespace traffic_test
{
// The test's time: milliseconds for the traffic model, whole seconds for the TCAS unit.
class FakeClock
{
public:
    explicit FakeClock(int64_t startMs) : m_ms(startMs) {}
    int64_t Ms() const { return m_ms.load(); }
    void Set(int64_t ms) { m_ms = ms; }
    // The returned function keeps a pointer to this clock, so the clock must outlive the model
    // that calls it.
    MultiPlayerManager::Clock Function() { return [this] { return m_ms.load(); }; }
    // Integer division makes this move once per 1000 ms: at 1000000 ms it gives 1700001000, and at
    // 1000999 ms still the same.
    TCAS2::tcas_unit::Clock Seconds() { return [this] { return kTcasEpoch + m_ms.load() / 1000; }; }

private:
    static constexpr int64_t kTcasEpoch = 1700000000;
    std::atomic<int64_t> m_ms;
};

// The mutex is public so that a test can hold it while reading the lists. It is not recursive:
// release it before calling SetOwn or SetOwnParams or stepping the model, since the service calls
// lock it again.
class FakeServices : public ITrafficServices
{
public:
    OwnAircraftState GetOwnAircraft() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        return own;
    }
    void SendPlaneInfoRequest(const std::string &callsign) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        infoRequests.push_back(callsign);
    }
    void SendPlaneParamsRequest(const std::string &callsign) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        paramsRequests.push_back(callsign);
    }
    void SendTcasResolution(const std::string &callsign, const std::string &resolution) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        resolutions.emplace_back(callsign, resolution);
    }
    void BroadcastTcasTraffic(const TcasTrafficDatum &datum) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        traffic.push_back(datum);
    }
    void BroadcastTcasAlert(int32_t code) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        alerts.push_back(code);
    }
    TCAS2::tcas_unit *GetTcas() override { return tcas; }

    // Overwrites onGround as well, so a call without the third argument puts the own aircraft in
    // the air. The parameter word stays as it was.
    void SetOwn(double latitude, double longitude, bool onGround = false)
    {
        std::lock_guard<std::mutex> lock(mutex);
        own.latitude = latitude;
        own.longitude = longitude;
        own.onGround = onGround;
    }
    void SetOwnParams(PlaneParams params)
    {
        std::lock_guard<std::mutex> lock(mutex);
        own.params = params;
    }

    std::mutex mutex;
    OwnAircraftState own;
    // Not owned: a test that wants a TCAS unit sets this and keeps the unit alive while the model
    // may use it. Until then GetTcas returns null.
    TCAS2::tcas_unit *tcas = nullptr;
    std::vector<std::string> infoRequests;
    std::vector<std::string> paramsRequests;
    std::vector<std::pair<std::string, std::string>> resolutions;
    std::vector<TcasTrafficDatum> traffic;
    std::vector<int32_t> alerts;
};

// Stores events in order of arrival. Each holds a shared pointer, so a deleted aircraft stays
// alive at least until Clear.
class FakeListener : public IMultiPlayerListener
{
public:
    struct Event
    {
        std::string kind; // "create", "delete", "update", "model", "connected", "disconnected"
        std::shared_ptr<MultiPlayerAircraft> aircraft;
    };

    void OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft> a) override { Add("create", std::move(a)); }
    void OnDeleteAircraft(std::shared_ptr<MultiPlayerAircraft> a) override { Add("delete", std::move(a)); }
    void OnUpdateAircraft(std::shared_ptr<MultiPlayerAircraft> a) override { Add("update", std::move(a)); }
    void OnChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft> a) override { Add("model", std::move(a)); }
    void OnNetworkConnected() override { Add("connected", nullptr); }
    void OnNetworkDisconnected() override { Add("disconnected", nullptr); }

    // Every event but the periodic updates, as "kind callsign" texts.
    std::vector<std::string> Changes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        // Connection events carry no aircraft and appear as their kind alone, such as "connected";
        // the others read like "create ABC123".
        for (const Event &e : m_events)
            if (e.kind != "update")
                out.push_back(e.aircraft ? e.kind + " " + e.aircraft->GetCallsign() : e.kind);
        return out;
    }
    std::vector<Event> Events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    size_t Count(const std::string &kind) const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        size_t n = 0;
        for (const Event &e : m_events)
            n += e.kind == kind ? 1 : 0;
        return n;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
    }

private:
    void Add(const char *kind, std::shared_ptr<MultiPlayerAircraft> aircraft)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back({kind, std::move(aircraft)});
    }

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
};

// One position report; the defaults describe an airborne aircraft 6 nm north of the own one.
struct Report
{
    std::string callsign = "ABC123";
    double latitude = 50.1;
    double longitude = 8.0;
    double altitude = 5000;
    double pitch = 2;
    double bank = 0;
    double heading = 90;
    int32_t groundSpeed = 250;
    bool onGround = false;
    bool transponderOn = true;
    int32_t squawk = 2000;
};

class TrafficModelTest : public ::testing::Test
{
public:
    static constexpr double kOwnLatitude = 50.0;
    static constexpr double kOwnLongitude = 8.0;

protected:

    explicit TrafficModelTest(int64_t startMs = 1000000) : clock(startMs)
    {
        // Set before the first worker run, so that no pass sees the default own position.
        services->SetOwn(kOwnLatitude, kOwnLongitude);
        model.AddListener("XPLInterface", &listener);
        model.RunWorkerOnce();
    }

    // Moves the clock forward in 1 ms steps, running due timers and jobs at each step.
    void Advance(int64_t ms)
    {
        for (int64_t i = 0; i < ms; ++i)
        {
            // Single steps let a timer run at the millisecond it falls due; one large jump would
            // run it late, at the final time. Advance(0) runs nothing, unlike Pump.
            clock.Set(clock.Ms() + 1);
            model.RunWorkerOnce();
        }
    }
    void Pump() { model.RunWorkerOnce(); }

    void Send(const Report &r)
    {
        model.NetPlayerPositionReceived(r.callsign, r.latitude, r.longitude, r.altitude, r.pitch, r.bank, r.heading,
                                        r.groundSpeed, r.onGround, r.transponderOn, r.squawk);
        // Runs the resulting work at the unchanged time, so a test can check the outcome at once.
        Pump();
    }
    void Info(const std::string &callsign, const std::string &model_)
    {
        model.NetPlayerInfoReceived(callsign, model_);
        Pump();
    }
    void Params(const std::string &callsign, uint32_t word)
    {
        model.NetPlayerParamsReceived(callsign, word);
        Pump();
    }

    // Position, information and parameters, then long enough for the parameters to take effect:
    // the aircraft is shown.
    std::shared_ptr<MultiPlayerAircraft> Spawn(const Report &r, const std::string &model_ = "A320BAW",
                                               uint32_t word = 0x1)
    {
        Send(r);
        Info(r.callsign, model_);
        Params(r.callsign, word);
        Advance(Interpolator::kDefaultRenderDelay + 2);
        auto aircraft = model.GetAircraftByCallsign(r.callsign);
        // A failure here does not stop the test, so the returned pointer may be null. Only one
        // report has been sent by now; interpolation needs a second.
        EXPECT_TRUE(aircraft && aircraft->IsSpawned()) << r.callsign;
        return aircraft;
    }

    // Declaration order matters: members are destroyed in reverse, so model goes first, while the
    // clock and the listener it points to still exist.
    FakeClock clock;
    std::shared_ptr<FakeServices> services = std::make_shared<FakeServices>();
    FakeListener listener;
    MultiPlayerManager model{services, clock.Function()};
};
} // namespace traffic_test
