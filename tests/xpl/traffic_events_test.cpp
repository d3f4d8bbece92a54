// The traffic model's aircraft events reaching the simulator through the bridge's drawn traffic:
// aircraft created, updated, re-modelled and deleted on the main thread, in order, with the
// updates coalesced and the frame's share bounded. On the test's clock.

#include "TrafficHostFixture.h"

namespace xpltraffic
{
namespace
{
// Base for the tests here. Packets feed the traffic model, Advance and RunWorkerOnce move it on,
// and Frame plays the main thread's part. Keeping the two sides apart lets a test look at the
// queue after the model has acted and before the frame has.
class TrafficEventsTest : public TrafficHostTest
{
protected:
    // i moves the pilot north in steps of 0.001 degrees, so pilots with different i stand apart: 0
    // gives latitude 50.02 and 50 gives 50.07.
    static Report Pilot(const std::string &callsign, int i = 0)
    {
        Report r;
        r.callsign = callsign;
        r.latitude = 50.02 + 0.001 * i;
        r.longitude = 8.03;
        r.groundSpeed = 0;
        return r;
    }

    // Newcomers P100, P101 and so on, each reported with model and parameters, spawned by the
    // traffic model: their creations wait for the frame.
    void QueueNewcomers(int count)
    {
        for (int i = 0; i < count; ++i)
        {
            // Places start at i + 1 because a pilot spawned with the default i = 0 may already
            // stand at 50.02; P100 gets 50.021.
            const Report r = Pilot("P" + std::to_string(100 + i), i + 1);
            Send(r);
            Info(r.callsign, "A320DLH");
            Params(r.callsign, 0);
        }
        // Time moves past the render delay without a frame, so on return the creations are still
        // queued and none of the newcomers is drawn.
        Advance(Interpolator::kDefaultRenderDelay + 20);
    }

    // Counts lines, not occurrences: a line holding the part twice counts once. A part ending in a
    // callsign also matches longer callsigns, which a trailing comma in the part prevents.
    size_t LogCount(const std::string &part) const
    {
        size_t n = 0;
        for (const std::string &line : host.LogLines())
            n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

// Same helpers, but the fixture is told to install no models.
class NoModelsTest : public TrafficEventsTest
{
protected:
    bool WithModels() const override { return false; }
};

TEST(SplitMTLLivery, AirlineIsTheFirstThreeCharactersAndTheLiveryTheRest)
{
    struct Row
    {
        std::string rest, airline, livery;
    };
    // The rows surround the three-character limit: BA falls short of it, BAW meets it exactly and
    // BAWX passes it by one. The last row shows that a dash stays part of the livery.
    const std::vector<Row> rows = {
        {"", "", ""},           {"BA", "BA", ""},          {"BAW", "BAW", ""},
        {"BAWX", "BAW", "X"},   {"DLHD1", "DLH", "D1"},    {"DLHD-AIPA", "DLH", "D-AIPA"},
    };
    for (const Row &row : rows)
    {
        // Both start non-empty, so a row that expects an empty string fails if the function leaves
        // its output untouched.
        std::string airline = "old", livery = "old";
        XPlaneTraffic::SplitMTLLivery(row.rest, airline, livery);
        EXPECT_EQ(airline, row.airline) << row.rest;
        EXPECT_EQ(livery, row.livery) << row.rest;
    }
}

TEST_F(TrafficEventsTest, ACreatedAircraftIsDrawnUntilItsDeletionTakesItOutOfTheSimulator)
{
    const std::shared_ptr<MultiPlayerAircraft> record = Spawn(Pilot("BAW42"));
    ASSERT_TRUE(traffic.IsDrawn(record));
    // The instances have to exist before the deletion, or the empty list at the end would prove
    // nothing.
    ASSERT_TRUE(WaitForInstances(traffic.GetDrawn("BAW42")));
    EXPECT_EQ(LogCount("MPA: Spawning plane Callsign: BAW42, MTL: A320BAW"), 1u);
    const int ids = static_cast<int>(MPACountPlanes());
    EXPECT_EQ(ids, 1);

    model.NetPlayerDeleteReceived("BAW42");
    // The worker pass carries the deletion only as far as the bridge; the aircraft is still
    // counted as drawn until Frame.
    model.RunWorkerOnce();
    EXPECT_EQ(traffic.DrawnCount(), 1u) << "the main thread deletes it in its next frame";
    Frame();
    EXPECT_EQ(traffic.DrawnCount(), 0u);
    EXPECT_FALSE(traffic.IsDrawn(record));
    EXPECT_EQ(MPACountPlanes(), 0);
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(TrafficEventsTest, AnAircraftCreatedAndDeletedBeforeTheNextFrameIsNeverDrawn)
{
    const Report r = Pilot("BAW42");
    Send(r);
    Info(r.callsign, "A320BAW");
    Params(r.callsign, 0);
    Advance(Interpolator::kDefaultRenderDelay + 20);
    ASSERT_EQ(traffic.QueuedCount(), 1u) << "the creation waits for the frame (updates need none)";
    model.NetPlayerDeleteReceived("BAW42");
    model.RunWorkerOnce();
    Frame();
    EXPECT_EQ(traffic.DrawnCount(), 0u);
    EXPECT_EQ(traffic.QueuedCount(), 0u);
    // A drawn count of 0 would also fit an aircraft created and removed within the same frame. The
    // missing log line shows that the creation was dropped instead.
    EXPECT_EQ(LogCount("MPA: Spawning plane"), 0u);
    EXPECT_EQ(MPACountPlanes(), 0);
}

TEST_F(TrafficEventsTest, NoUpdateWaitsForTheFrameWhichReadsTheNewestPublishedWord)
{
    const std::shared_ptr<MultiPlayerAircraft> record = Spawn(Pilot("BAW42"));
    const XPlaneTraffic::DrawnPtr drawn = traffic.GetDrawn("BAW42");
    ASSERT_TRUE(drawn);
    Params("BAW42", 1); // gear down
    // The word is a set of bits: 3 is 1 for the gear plus 2 for the landing lights, so the gear
    // stays down in the newer word and both effects can be checked after one frame.
    Params("BAW42", 3); // and landing lights: the newer word
    Advance(10000); // more than 600 interpolation passes without a frame
    EXPECT_EQ(traffic.QueuedCount(), 0u);
    // The record already holds the newest word before any frame has run; the drawn aircraft
    // catches up from it in Frame.
    EXPECT_EQ(record->GetParams(), 3u);
    Frame();
    EXPECT_EQ(drawn->Gear().targetValue(), 1.0) << "the frame took the newest word";
    EXPECT_EQ(drawn->v[MPA::V_CONTROLS_LANDING_LITES_ON], 1.0f);
    // The queue is looked at again after a frame, since a bridge that began to queue updates only
    // once a frame had run would pass the first check.
    Advance(20);
    EXPECT_EQ(traffic.QueuedCount(), 0u);
}

TEST_F(TrafficEventsTest, AModelChangeRematchesTheDrawnAircraft)
{
    Spawn(Pilot("BAW42"), "A320BAW");
    const XPlaneTraffic::DrawnPtr drawn = traffic.GetDrawn("BAW42");
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->GetModelName(), "XELT_Airlines A320_BAW");
    // A second model report for a callsign that is already drawn. The pointer taken before it is
    // used again afterwards, because the change must happen in place and not through a new
    // aircraft.
    Info("BAW42", "B738RYR");
    Frame();
    EXPECT_EQ(drawn->GetModelName(), "XELT_Airlines B738_RYR");
    EXPECT_EQ(traffic.GetDrawn("BAW42"), drawn) << "the same aircraft, another model";
    EXPECT_EQ(LogCount("MPA: Changing MTL model for Callsign: BAW42 into MTL: B738RYR"), 1u);
}

TEST_F(TrafficEventsTest, ASecondCreateOfACallsignReplacesTheFirstWhoseDeletionThenLeavesItAlone)
{
    const std::shared_ptr<MultiPlayerAircraft> first = Spawn(Pilot("BAW42"));
    // A record made by hand: it shares the callsign but is a different object, and that difference
    // is what the checks below rest on.
    const auto second = std::make_shared<MultiPlayerAircraft>("BAW42");
    // The reactor is called directly instead of going through the queue, so its effect is visible
    // without a frame.
    traffic.OnCreateAircraftReactor(second);
    EXPECT_EQ(LogCount("MPA: duplicate plane spawn for callsign: BAW42"), 1u);
    EXPECT_EQ(traffic.DrawnCount(), 1u);
    EXPECT_EQ(traffic.GetDrawn("BAW42")->GetRecord(), second);
    EXPECT_FALSE(traffic.IsDrawn(first));
    EXPECT_EQ(MPACountPlanes(), 1) << "the first aircraft left the simulator";

    // Deletion goes by record and not by callsign. The first record is no longer drawn, so its
    // late deletion must not take the second aircraft away.
    traffic.OnDeleteAircraftReactor(first);
    ASSERT_TRUE(traffic.GetDrawn("BAW42"));
    EXPECT_EQ(traffic.GetDrawn("BAW42")->GetRecord(), second);
    traffic.OnDeleteAircraftReactor(second);
    EXPECT_EQ(traffic.DrawnCount(), 0u);
}

TEST_F(TrafficEventsTest, AtMostEightAircraftAreCreatedPerFrameTheRestFollowInOrder)
{
    for (int i = 0; i < 20; ++i)
    {
        const Report r = Pilot("P" + std::to_string(100 + i), i);
        Send(r);
        Info(r.callsign, "A320DLH");
        Params(r.callsign, 0);
    }
    Advance(Interpolator::kDefaultRenderDelay + 20);
    // Twenty creations at eight a frame: 8, then 8 more, then the remaining 4.
    const std::vector<size_t> drawnAfter = {8, 16, 20};
    for (size_t frame = 0; frame < drawnAfter.size(); ++frame)
    {
        Frame();
        EXPECT_EQ(traffic.DrawnCount(), drawnAfter[frame]) << "frame " << frame;
    }
    // In the order the traffic model spawned them.
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(traffic.GetDrawn("P" + std::to_string(100 + i))) << i;
    EXPECT_EQ(traffic.QueuedCount(), 0u);
    EXPECT_TRUE(host.Errors().empty());
}

// A pilot who leaves while a burst of newcomers waits for its share of frames: his aircraft leaves
// the simulator with the next frame, not behind the newcomers.
TEST_F(TrafficEventsTest, ADepartureTakesEffectInTheNextFrameWhileNewcomersWaitForTheirShare)
{
    const std::shared_ptr<MultiPlayerAircraft> gone = Spawn(Pilot("GONE1"));
    ASSERT_TRUE(WaitForInstances(traffic.GetDrawn("GONE1")));
    // GONE1 is the only aircraft at this point, so the first instance is its own. The newcomers
    // stand at other latitudes, so after the departure no instance may share this x and z.
    const simhost::InstanceInfo goneInstance = host.Instances().front();

    QueueNewcomers(80);
    ASSERT_EQ(traffic.QueuedCount(), 80u);
    model.NetPlayerDeleteReceived("GONE1");
    model.RunWorkerOnce();
    // 80 creations and one deletion. The deletion arrived last, so taking the queue strictly in
    // order would delay it by ten frames.
    ASSERT_EQ(traffic.QueuedCount(), 81u);

    Frame();
    EXPECT_FALSE(traffic.IsDrawn(gone));
    EXPECT_FALSE(traffic.GetDrawn("GONE1"));
    // Eight newcomers and not seven: the deletion takes nothing from their share.
    EXPECT_EQ(traffic.DrawnCount(), XPlaneTraffic::kMaxModelWorkPerFrame) << "the newcomers' share of the frame";
    EXPECT_EQ(MPACountPlanes(), static_cast<int>(XPlaneTraffic::kMaxModelWorkPerFrame));
    for (const simhost::InstanceInfo &instance : host.Instances())
    {
        EXPECT_FALSE(instance.position.x == goneInstance.position.x && instance.position.z == goneInstance.position.z)
            << "an instance where the departed pilot stood";
    }

    // The newcomers follow in order, eight a frame.
    for (int frame = 0; frame < 9; ++frame)
        Frame();
    // One frame ran before the loop and nine in it: ten frames of eight make 80.
    EXPECT_EQ(traffic.DrawnCount(), 80u);
    EXPECT_EQ(traffic.QueuedCount(), 0u);
    EXPECT_TRUE(host.Errors().empty());
}

// A newcomer who leaves again before his turn is never drawn; the others keep their order.
TEST_F(TrafficEventsTest, ANewcomerWhoLeavesBeforeHisTurnIsNeverDrawn)
{
    QueueNewcomers(20);
    model.NetPlayerDeleteReceived("P119"); // the last of them: two frames behind
    model.RunWorkerOnce();
    // With P119 withdrawn the third frame has only three left to create: 8 + 8 + 3 = 19.
    const std::vector<size_t> drawnAfter = {8, 16, 19};
    for (size_t frame = 0; frame < drawnAfter.size(); ++frame)
    {
        Frame();
        EXPECT_EQ(traffic.DrawnCount(), drawnAfter[frame]) << "frame " << frame;
    }
    EXPECT_FALSE(traffic.GetDrawn("P119"));
    EXPECT_EQ(LogCount("MPA: Spawning plane Callsign: P119,"), 0u);
    for (int i = 0; i < 19; ++i)
        EXPECT_TRUE(traffic.GetDrawn("P" + std::to_string(100 + i))) << i;
    EXPECT_EQ(traffic.QueuedCount(), 0u);
    EXPECT_EQ(MPACountPlanes(), 19);
}

// A pilot who leaves and comes back under the same callsign while newcomers wait: his old aircraft
// goes with the next frame, his new one comes in its turn and stays.
TEST_F(TrafficEventsTest, APilotWhoLeavesAndComesBackIsGoneAtOnceAndDrawnAgainInHisTurn)
{
    const std::shared_ptr<MultiPlayerAircraft> first = Spawn(Pilot("BACK1"));
    ASSERT_TRUE(traffic.IsDrawn(first));
    // These twenty are queued before the pilot returns, so his new aircraft is the 21st creation.
    QueueNewcomers(20);
    model.NetPlayerDeleteReceived("BACK1");
    model.RunWorkerOnce();
    m_reports.erase("BACK1");
    // Place 50 lies beyond the newcomers, who take 1 to 20, so he comes back to a spot of his own.
    const Report back = Pilot("BACK1", 50);
    Send(back);
    Info(back.callsign, "A320BAW");
    Params(back.callsign, 0);
    Advance(Interpolator::kDefaultRenderDelay + 20);
    const std::shared_ptr<MultiPlayerAircraft> second = model.GetAircraftByCallsign("BACK1");
    // The case needs two records under one callsign: the new one already spawned by the model, the
    // old one still waiting to be taken down.
    ASSERT_TRUE(second && second != first && second->IsSpawned());

    Frame();
    EXPECT_FALSE(traffic.IsDrawn(first));
    EXPECT_FALSE(traffic.GetDrawn("BACK1")) << "the old aircraft left; the new one waits for its turn";
    Frame();
    EXPECT_FALSE(traffic.GetDrawn("BACK1"));
    // The first two frames create P100 to P115. This third one has P116 to P119 and then BACK1,
    // five in all, which fits within the eight.
    Frame();
    ASSERT_TRUE(traffic.GetDrawn("BACK1"));
    EXPECT_EQ(traffic.GetDrawn("BACK1")->GetRecord(), second);
    EXPECT_TRUE(traffic.IsDrawn(second));
    EXPECT_EQ(traffic.DrawnCount(), 21u);
    // One more frame shows that no leftover deletion for the callsign strikes the new aircraft.
    Frame();
    EXPECT_EQ(traffic.GetDrawn("BACK1")->GetRecord(), second);
    EXPECT_EQ(traffic.QueuedCount(), 0u);
    EXPECT_EQ(MPACountPlanes(), 21);
}

TEST_F(TrafficEventsTest, ClosedTrafficTakesNoEventsAndClearDeletesEveryDrawnAircraft)
{
    Spawn(Pilot("BAW42"));
    Spawn(Pilot("DLH1", 1));
    ASSERT_TRUE(WaitForInstances(traffic.GetDrawn("DLH1"), 2));
    traffic.Close();
    const auto late = std::make_shared<MultiPlayerAircraft>("LATE");
    traffic.OnCreateAircraft(late);
    traffic.OnUpdateAircraft(late);
    EXPECT_EQ(traffic.QueuedCount(), 0u);
    // MarkUpdateQueued answers true when no update was marked yet. Had the refused update left its
    // mark, later updates of this record would count as already queued.
    EXPECT_TRUE(late->MarkUpdateQueued()) << "a dropped update leaves nothing marked";
    traffic.Clear();
    EXPECT_EQ(traffic.DrawnCount(), 0u);
    EXPECT_EQ(MPACountPlanes(), 0);
    EXPECT_TRUE(host.Instances().empty());
}

TEST_F(NoModelsTest, WithoutInstalledModelsNothingIsDrawn)
{
    ASSERT_EQ(MPAGetNumberOfInstalledModels(), 0);
    const Report r = Pilot("BAW42");
    Send(r);
    Info(r.callsign, "A320BAW");
    Params(r.callsign, 0);
    // With models installed the same steps leave a creation that the next frame draws, so the
    // missing models are what makes the difference here.
    Advance(Interpolator::kDefaultRenderDelay + 20);
    Frame();
    EXPECT_EQ(traffic.DrawnCount(), 0u);
    EXPECT_EQ(LogCount("MPA: Spawning plane"), 0u);
    EXPECT_TRUE(model.GetAircraftByCallsign("BAW42")->IsSpawned()) << "the traffic model shows it all the same";
}
} // namespace
} // namespace xpltraffic
