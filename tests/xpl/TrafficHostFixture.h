#pragma once

// The other pilots' aircraft in the host: the multiplayer-aircraft library started on the shipped
// model folder as the plugin starts it, a traffic model driven on the test's clock (no worker
// thread), and the bridge's drawn traffic receiving the model's events. The test's thread is the
// simulator's main thread; one test clock drives the traffic model and the process timer that the
// animators read.

#include "HostFixture.h"
#include "ModelFolder.h"
#include "TrafficFixture.h"

#include "MPA.h"
#include "SimulatorData.h"
#include "Utility.h"
#include "XELTConnection.h"
#include "XPlaneConnector.h"
#include "XPlaneTraffic.h"

#include "XPLMGraphics.h"
#include "XPLMUtilities.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

namespace xpltraffic
{
using traffic_test::Report;

class TrafficHostTest : public HostTest
{
protected:
    static constexpr int64_t kEpochMs = 1'700'000'000'000;
    static constexpr double kOwnLatitude = 50.0;
    static constexpr double kOwnLongitude = 8.0;
    static constexpr double kOwnAltitude = 5000.0;

    void SetUp() override
    {
        HostTest::SetUp();
        SystemUtility::SetWallClockForTesting([this] { return kEpochMs + clock.Ms(); });
        host.SetLocalOrigin(kOwnLatitude, kOwnLongitude);
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        if (WithModels())
            InstallModelFolder(m_dir);
        const std::string folder = XPlaneConnector::ModelFolder();
        MPAMultiplayerInit(XELTConnection::ClientName, folder.c_str(), &XPlaneConnector::CBIntPrefsFunc, "A320",
                           nullptr);
        MPALoadCSLPackage(folder.c_str());
        SetOwn(kOwnAltitude, 0.0);
        services->SetOwn(kOwnLatitude, kOwnLongitude);
        model.AddListener("XPLInterface", &traffic);
        model.RunWorkerOnce();
        traffic.Open();
        host.ClearLog();
    }

    void TearDown() override
    {
        traffic.Close();
        traffic.Clear();
        MPAMultiplayerCleanup();
        sSimulatorData->SetState(SimulatorState());
        SystemUtility::SetWallClockForTesting({});
        HostTest::TearDown();
    }

    // False: the model folder is left out (no CSL models installed).
    virtual bool WithModels() const { return true; }

    void SetOwn(double altitude, double temperatureError, bool onGround = false)
    {
        SimulatorState own;
        own.latitude = kOwnLatitude;
        own.longitude = kOwnLongitude;
        own.altitude = altitude;
        own.temperatureError = temperatureError;
        own.onGround = onGround;
        sSimulatorData->SetState(own);
    }

    // The test clock forward in 1 ms steps, the traffic model running what falls due at each.
    // Every pilot reported so far reports its last position again every 5 s, as on the network.
    void Advance(int64_t ms)
    {
        for (int64_t i = 0; i < ms; ++i)
        {
            clock.Set(clock.Ms() + 1);
            if (clock.Ms() % 5000 == 0)
                for (const auto &[callsign, report] : m_reports)
                    Send(report);
            model.RunWorkerOnce();
        }
    }

    // One simulator frame: the bridge runs the traffic events (its frame loop), then the library's
    // flight loop draws.
    void Frame()
    {
        traffic.RunQueued();
        host.StepFrames(1);
    }

    void Send(const Report &r)
    {
        m_reports[r.callsign] = r;
        model.NetPlayerPositionReceived(r.callsign, r.latitude, r.longitude, r.altitude, r.pitch, r.bank, r.heading,
                                        r.groundSpeed, r.onGround, r.transponderOn, r.squawk);
        model.RunWorkerOnce();
    }
    void Params(const std::string &callsign, uint32_t word)
    {
        model.NetPlayerParamsReceived(callsign, word);
        model.RunWorkerOnce();
    }
    void Info(const std::string &callsign, const std::string &code)
    {
        model.NetPlayerInfoReceived(callsign, code);
        model.RunWorkerOnce();
    }

    // Reports the aircraft (standing still where the report says), tells its model code and
    // parameter word, and waits until the traffic model shows it; then one frame.
    std::shared_ptr<MultiPlayerAircraft> Spawn(const Report &r, const std::string &code = "A320BAW",
                                               uint32_t word = 0)
    {
        Send(r);
        Info(r.callsign, code);
        Params(r.callsign, word);
        Advance(Interpolator::kDefaultRenderDelay + 20);
        Send(r);
        Frame();
        std::shared_ptr<MultiPlayerAircraft> aircraft = model.GetAircraftByCallsign(r.callsign);
        EXPECT_TRUE(aircraft && aircraft->IsSpawned()) << r.callsign;
        return aircraft;
    }

    // A new parameter word, taken into the animators once it is due: the first frame after the
    // interpolation pass that publishes it. Returns the frame's time on the test clock.
    int64_t TakeWord(const std::string &callsign, uint32_t word)
    {
        Params(callsign, word);
        for (int i = 0; i < 10000 && !Published(callsign, word); ++i)
            Advance(1);
        Frame();
        return clock.Ms();
    }

    // The traffic model's newest published draw state of the aircraft carries the word (read as
    // the main thread reads it).
    bool Published(const std::string &callsign, uint32_t word)
    {
        const std::shared_ptr<MultiPlayerAircraft> aircraft = model.GetAircraftByCallsign(callsign);
        if (!aircraft)
            return false;
        const PublishedDrawState *state = DrawStateTable::Find(model.GetDrawTable()->Acquire(),
                                                               aircraft->GetDrawSlot(), aircraft->GetInternalId());
        return state != nullptr && state->params == word;
    }

    // The process timer (which the animators count in) at a time of the test clock.
    double TimerAt(int64_t clockMs) const
    {
        return static_cast<double>(SystemUtility::GetTimerMilliseconds() - clock.Ms() + clockMs);
    }

    // Frames until the drawn aircraft has its model instances, drawn with the model's measured
    // vertical offset (objects load asynchronously, a worker measures the offset), and the host
    // holds at least hostTotal instances.
    bool WaitForInstances(const XPlaneTraffic::DrawnPtr &drawn, size_t hostTotal = 1)
    {
        const auto ready = [&] {
            return drawn && drawn->GetNumInstances() > 0 && drawn->GetModel() != nullptr &&
                   !drawn->GetModel()->vertOfsFromFile && host.Instances().size() >= hostTotal;
        };
        for (int i = 0; i < 20000; ++i)
        {
            if (ready())
            {
                Frame(); // placed with the offset as measured
                return true;
            }
            Frame();
            if (i > 20)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        return false;
    }

    // The value of an animation dataref in the host's first live instance (one aircraft shown).
    float HostValue(const std::string &dataref) const
    {
        const std::vector<simhost::InstanceInfo> instances = host.Instances();
        if (instances.empty())
        {
            ADD_FAILURE() << "no instance";
            return NAN;
        }
        const simhost::InstanceInfo &instance = instances.front();
        for (size_t i = 0; i < instance.datarefs.size() && i < instance.values.size(); ++i)
            if (instance.datarefs[i] == dataref)
                return instance.values[i];
        ADD_FAILURE() << "no dataref " << dataref;
        return NAN;
    }

    // Local y at which the library puts a drawn aircraft at that world position.
    static double LocalY(const XPlaneTraffic::DrawnPtr &drawn, double latitude, double longitude, double feet)
    {
        double x = 0, y = 0, z = 0;
        XPLMWorldToLocal(latitude, longitude, feet * 0.3048, &x, &y, &z);
        return y + drawn->GetVertOfs();
    }

    std::map<std::string, Report> m_reports; // the last report of each pilot
    traffic_test::FakeClock clock{1'000'000};
    std::shared_ptr<traffic_test::FakeServices> services = std::make_shared<traffic_test::FakeServices>();
    MultiPlayerManager model{services, clock.Function()};
    XPlaneTraffic traffic; // the traffic model's listener, as in the bridge
};
} // namespace xpltraffic
