/*
 * Runs the model with its real worker thread instead of pumping it by hand. One test checks that
 * posted jobs keep their order and that shutdown finishes the queue; the other reads a shown
 * aircraft from a second thread while the worker renders and changes it. Waiting is done on
 * listener events, not on sleeps.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "TrafficFixture.h"

using namespace traffic_test;

namespace
{
// Lets the test wait (without sleeping) until the worker has raised enough events.
class WaitingListener : public FakeListener
{
public:
    void OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft> a) override
    {
        // The event is recorded before the signal, so a woken waiter finds it in the count.
        FakeListener::OnCreateAircraft(std::move(a));
        Signal();
    }
    void OnUpdateAircraft(std::shared_ptr<MultiPlayerAircraft> a) override
    {
        FakeListener::OnUpdateAircraft(std::move(a));
        Signal();
    }
    void WaitFor(const std::string &kind, size_t count)
    {
        std::unique_lock<std::mutex> lock(m_waitMutex);
        // There is no time limit, so the test hangs if the events never come.
        m_changed.wait(lock, [&] { return Count(kind) >= count; });
    }

private:
    void Signal()
    {
        // Taking the mutex keeps the notification from falling between the waiter's check of the
        // count and its going to sleep.
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_changed.notify_all();
    }
    std::mutex m_waitMutex;
    std::condition_variable m_changed;
};
} // namespace

TEST(TrafficWorker, JobsRunInPostingOrderAndShutdownRunsWhatIsQueued)
{
    auto services = std::make_shared<FakeServices>();
    services->SetOwn(50.0, 8.0);
    MultiPlayerManager model(services);
    model.Start();
    model.Start(); // a second start changes nothing
    EXPECT_TRUE(model.IsRunning());
    std::vector<std::string> posted;
    for (int i = 0; i < 300; ++i)
    {
        // 7919 and 1000 share no factor, so the 300 callsigns are all different. They start P1000,
        // P1919, P1838, so posting order differs from sorted order.
        const std::string callsign = "P" + std::to_string(1000 + (i * 7919) % 1000);
        posted.push_back(callsign);
        model.NetPlayerPositionReceived(callsign, 50.1, 8.0, 3000, 0, 0, 0, 200, false, true, 1200);
    }
    model.Shutdown();
    EXPECT_FALSE(model.IsRunning());
    // Shutdown returns after the queue has been worked off, so the results can be compared at
    // once.
    EXPECT_EQ(services->infoRequests, posted);
    EXPECT_EQ(model.GetAircraftCount(), posted.size());
    EXPECT_THROW(model.OnNetworkConnected(), std::runtime_error);
    model.Shutdown();
    model.Start(); // a shut-down model does not start again
    EXPECT_FALSE(model.IsRunning());
}

TEST(TrafficWorker, TheMainThreadReadsShownAircraftWhileTheWorkerMovesThem)
{
    auto services = std::make_shared<FakeServices>();
    services->SetOwn(50.0, 8.0);
    // Declared before the model and so destroyed after it, because the model holds a plain pointer
    // to it.
    WaitingListener listener;
    MultiPlayerManager model(services);
    model.AddListener("XPLInterface", &listener);
    model.Start();
    model.CreateMtlTestAircraft("TEST1", "A320BAW", 50.01, 8.01, 90);
    listener.WaitFor("create", 1);
    std::shared_ptr<MultiPlayerAircraft> aircraft = listener.Events().front().aircraft;

    // The drawing side: reads what a frame needs while the worker renders every 16 ms and
    // takes parameter and model changes.
    std::thread reader([&] {
        for (int i = 0; i < 20000; ++i)
        {
            MultiPlayerAircraft::DrawState s = aircraft->GetDrawState();
            EXPECT_TRUE(s.position.IsFinite());
            EXPECT_NE(s.position.longitude, 0.0);
            EXPECT_FALSE(aircraft->GetModel().type.empty());
            if (aircraft->MarkUpdateQueued())
                aircraft->ClearUpdateQueued();
        }
    });
    for (uint32_t word = 0; word < 200; ++word)
    {
        model.SyncMtlTestAircraftParam(word);
        // Even words ask for A320BAW and odd ones for B738KLM, so from word 1 on the model string
        // changes at each step.
        model.NetPlayerInfoReceived("TEST1", word % 2 ? "B738KLM" : "A320BAW");
    }
    listener.WaitFor("update", 5);
    reader.join();
    model.Shutdown();
    // The last of the 200 words is 199, and shutdown has run the whole queue by now.
    EXPECT_EQ(aircraft->GetParams(), 199U);
    EXPECT_EQ(listener.Count("create"), 1U);
}
