// The real traffic model behind the session: other pilots reported by the fake network server are
// asked for their details, shown once their parameters take effect on the model's clock, and removed
// by their deletion and by the end of the session.

#include "SessionFixture.h"

#include "MultiPlayerManager.h"
#include "TrafficWiring.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

namespace sessiontest
{
namespace
{
// The traffic model's events as texts; the test waits for them.
class EventLog : public IMultiPlayerListener
{
public:
    void OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft> a) override { Add("create " + a->GetCallsign()); }
    void OnDeleteAircraft(std::shared_ptr<MultiPlayerAircraft> a) override { Add("delete " + a->GetCallsign()); }
    void OnUpdateAircraft(std::shared_ptr<MultiPlayerAircraft>) override {}
    void OnChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft> a) override { Add("model " + a->GetCallsign()); }
    void OnNetworkConnected() override { Add("connected"); }
    void OnNetworkDisconnected() override { Add("disconnected"); }

    bool WaitFor(const std::string &event)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
        });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    void Add(std::string event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// The session with the real traffic model (its worker running on a test clock) in place of the
// fake one.
class TrafficSessionTest : public SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        StartTrafficModel(model);
        model.AddListener("XPLInterface", &events);
    }
    void TearDown() override
    {
        SessionTest::TearDown();
        StopTrafficModel(model);
    }

    // True once the condition holds on the worker's side (bounded wait).
    template <typename Condition> bool Eventually(Condition condition)
    {
        for (int i = 0; i < 5000; ++i)
        {
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::atomic<int64_t> ms{1000000};
    MultiPlayerManager model{nullptr, [this] { return ms.load(); }};
    EventLog events;
};
} // namespace

TEST_F(TrafficSessionTest, OtherPilotsAppearOnTheirDetailsAndGoWithTheirDeletionAndTheSessionsEnd)
{
    Login();
    ASSERT_TRUE(events.WaitFor("connected"));
    // Two pilots a few miles from the own aircraft: each is asked for its details once.
    server->sendPilotPosition("BAW1", "N", 2000, 50.08, 8.58, 3000.0, 250, 0.0, 0.0, 90.0, false);
    server->sendPilotPosition("AFR2", "N", 4000, 50.00, 8.60, 5000.0, 280, 0.0, 0.0, 270.0, false);
    server->sendPilotPosition("BAW1", "N", 2000, 50.081, 8.58, 3000.0, 250, 0.0, 0.0, 90.0, false);
    for (const char *callsign : {"BAW1", "AFR2"})
    {
        EXPECT_TRUE(server->waitFor(std::string("-PRDLH123:") + callsign));
        EXPECT_TRUE(server->waitFor(std::string("-MRDLH123:") + callsign));
    }

    // The words first: once a model string has arrived, the word's job before it has run too.
    server->sendPlaneParams("BAW1", kCallsign, 0x1);
    server->sendPlaneParams("AFR2", kCallsign, 0x1);
    server->sendPlaneInfo("BAW1", kCallsign, "B738BAW");
    server->sendPlaneInfo("AFR2", kCallsign, "A320AFR");
    ASSERT_TRUE(Eventually([&] {
        auto aircraft = model.GetAircraftByCallsign("AFR2");
        return aircraft && aircraft->GetModel().model == "A320AFR";
    }));
    EXPECT_EQ(events.Events(), (std::vector<std::string>{"connected"}));
    ms += Interpolator::kDefaultRenderDelay + 1; // the words take effect on the model's clock
    ASSERT_TRUE(events.WaitFor("create BAW1"));
    ASSERT_TRUE(events.WaitFor("create AFR2"));
    EXPECT_EQ(model.GetAircraftByCallsign("BAW1")->GetDrawState().squawk, 2000);

    server->sendDeletePilot("BAW1");
    ASSERT_TRUE(events.WaitFor("delete BAW1"));

    session->Disconnect();
    ASSERT_TRUE(events.WaitFor("delete AFR2"));
    const std::vector<std::string> seen = events.Events();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 3, seen.end()),
              (std::vector<std::string>{"delete BAW1", "disconnected", "delete AFR2"}));
    EXPECT_EQ(model.GetAircraftCount(), 0u);
}

} // namespace sessiontest
