/*
 * Checks when an aircraft becomes visible and which model it is given. A position report creates
 * the record and triggers the requests for information and parameters; the create event follows
 * once both answers are in and the parameter word has taken effect, which happens after the render
 * delay. The tests vary the order of these inputs, repeat them, or place a delete between them,
 * then compare the listener's events with the state of the record.
 */
#include <gtest/gtest.h>

#include "TrafficFixture.h"

using namespace traffic_test;
using Strings = std::vector<std::string>;

namespace
{
class Spawning : public TrafficModelTest
{
};
} // namespace

// Reports are repeated over 15 s to show that the requests are not sent again. Internal ids start
// at 1 and follow the order of first contact.
TEST_F(Spawning, RequestsGoOutOncePerAircraftAndAPositionAloneShowsNothing)
{
    Report a;
    a.callsign = "AAA1";
    Report b;
    b.callsign = "BBB2";
    for (int i = 0; i < 3; ++i)
    {
        Send(a);
        Send(b);
        Advance(5000);
    }
    EXPECT_EQ(services->infoRequests, (Strings{"AAA1", "BBB2"}));
    EXPECT_EQ(services->paramsRequests, (Strings{"AAA1", "BBB2"}));
    EXPECT_EQ(model.GetAircraftCount(), 2U);
    EXPECT_TRUE(listener.Changes().empty());
    EXPECT_EQ(model.GetAircraftByCallsign("AAA1")->GetInternalId(), 1U);
    EXPECT_EQ(model.GetAircraftByInternalId(2)->GetCallsign(), "BBB2");
    EXPECT_EQ(model.GetAircraftByInternalId(3), nullptr);
}

TEST_F(Spawning, ParametersBeforeInformationSpawnExactlyOnceWhenTheInformationArrives)
{
    Report r;
    Send(r);
    Params(r.callsign, 0x2);
    Advance(Interpolator::kDefaultRenderDelay + 2); // the word has taken effect
    EXPECT_TRUE(listener.Changes().empty());
    auto aircraft = model.GetAircraftByCallsign(r.callsign);
    EXPECT_EQ(aircraft->GetParams(), 0x2U);
    EXPECT_FALSE(aircraft->IsSpawned());

    // The parameter word is already in effect, so the information is the last missing piece and
    // the create event comes without another wait.
    Info(r.callsign, "B738DLH");
    EXPECT_EQ(listener.Changes(), (Strings{"create ABC123"}));
    // The spawn hands the listener the aircraft and its first update at once.
    auto events = listener.Events();
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events[1].kind, "update");
    EXPECT_EQ(events[0].aircraft, aircraft);

    // Further information and parameters and positions never spawn it again.
    Info(r.callsign, "B738DLH");
    Params(r.callsign, 0x3);
    Send(r);
    // 6000 ms exceeds the 5000 ms render delay, so the word 0x3 is in effect when it is checked
    // below.
    Advance(6000);
    EXPECT_EQ(listener.Changes(), (Strings{"create ABC123"}));
    EXPECT_EQ(aircraft->GetParams(), 0x3U);
}

TEST_F(Spawning, InformationFirstSpawnsWhenTheParametersTakeEffectAfterTheRenderDelay)
{
    Report r;
    Send(r);
    Info(r.callsign, "A320BAW");
    Params(r.callsign, 0x1);
    // The timer falls due after 5000 ms and runs at the first step past it.
    Advance(Interpolator::kDefaultRenderDelay);
    EXPECT_TRUE(listener.Changes().empty());
    Advance(1);
    EXPECT_EQ(listener.Changes(), (Strings{"create ABC123"}));
}

// Only a position report creates a record here; the other messages for an unknown callsign must
// not create one either.
TEST_F(Spawning, InformationOrParametersForUnknownCallsignsAreDropped)
{
    Info("NOBODY", "A320");
    Params("NOBODY", 1);
    model.NetPlayerDeleteReceived("NOBODY");
    Advance(6000);
    EXPECT_EQ(model.GetAircraftCount(), 0U);
    EXPECT_TRUE(listener.Changes().empty());
}

TEST_F(Spawning, ModelChangesOnlyWhenTheModelStringChanges)
{
    Report r;
    auto aircraft = Spawn(r, "A320BAW");
    listener.Clear();

    Info(r.callsign, "A320BAW");
    EXPECT_TRUE(listener.Changes().empty());

    Info(r.callsign, "A321DLH");
    EXPECT_EQ(listener.Changes(), (Strings{"model ABC123"}));
    EXPECT_EQ(aircraft->GetModel().model, "A321DLH");
    EXPECT_EQ(aircraft->GetModel().type, "A321");
    EXPECT_EQ(aircraft->GetModel().livery, "DLH");
}

// A model event is meant for an aircraft the listener already knows. Before the create event, a
// changed model string is stored silently.
TEST_F(Spawning, InformationWhileNotShownChangesNoModel)
{
    Report r;
    Send(r);
    Info(r.callsign, "A320BAW");
    Info(r.callsign, "B744KLM");
    EXPECT_TRUE(listener.Changes().empty());
}

// The first string is sent before the second, so that a case can show what survives from the
// earlier model.
struct SplitCase
{
    const char *first;
    const char *second;
    const char *type;
    const char *livery;
};

class ModelSplit : public TrafficModelTest, public ::testing::WithParamInterface<SplitCase>
{
};

// The cut comes before the trimming. In " C17 RCH" the first four characters are " C17", which
// gives type C17, while the livery keeps its leading blank as " RCH".
TEST_P(ModelSplit, TypeIsTheTrimmedFirstFourCharactersLiveryTheRest)
{
    const SplitCase &c = GetParam();
    Report r;
    Send(r);
    Info(r.callsign, c.first);
    Info(r.callsign, c.second);
    MultiPlayerAircraft::ModelInfo info = model.GetAircraftByCallsign(r.callsign)->GetModel();
    EXPECT_EQ(info.model, c.second);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.livery, c.livery);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ModelSplit,
    ::testing::Values(SplitCase{"", "A320BAW", "A320", "BAW"}, SplitCase{"", "B738", "B738", ""},
                      SplitCase{"", " C17 RCH", "C17", " RCH"}, SplitCase{"", "\tA3 X", "A3", "X"},
                      // Shorter than four characters: the whole string is the type, the livery stays.
                      SplitCase{"A320BAW", "C17", "C17", "BAW"}, SplitCase{"A320BAW", "", "", "BAW"}));

TEST_F(Spawning, AnAircraftWhosePositionsLieOnLongitudeZeroIsNotSpawned)
{
    // The own aircraft moves to longitude zero too, because the report would otherwise be out of
    // range and no record would exist to check.
    services->SetOwn(50.0, 0.0);
    Report r;
    r.longitude = 0.0;
    Send(r);
    Info(r.callsign, "A320BAW");
    Params(r.callsign, 1);
    Advance(6000);
    EXPECT_TRUE(listener.Changes().empty());
    EXPECT_FALSE(model.GetAircraftByCallsign(r.callsign)->IsSpawned());
}

// The callsign is reused but the record is not: the second aircraft has a new pointer, the id 2
// and its own information request.
TEST_F(Spawning, ACallsignThatComesBackIsANewAircraftCreatedAfterTheOldOneIsDeleted)
{
    Report r;
    auto first = Spawn(r);
    model.NetPlayerDeleteReceived(r.callsign);
    Pump();
    EXPECT_TRUE(first->IsRemoved());
    EXPECT_FALSE(first->IsSpawned());

    auto second = Spawn(r);
    ASSERT_NE(second, first);
    EXPECT_EQ(second->GetInternalId(), 2U);
    EXPECT_EQ(services->infoRequests, (Strings{"ABC123", "ABC123"}));

    EXPECT_EQ(listener.Changes(), (Strings{"create ABC123", "delete ABC123", "create ABC123"}));
    std::vector<FakeListener::Event> lifecycle;
    // Update events are filtered out because their number depends on rendering; the three left
    // must refer to first, first and second in turn.
    for (const auto &e : listener.Events())
        if (e.kind != "update")
            lifecycle.push_back(e);
    ASSERT_EQ(lifecycle.size(), 3U);
    EXPECT_EQ(lifecycle[0].aircraft, first);
    EXPECT_EQ(lifecycle[1].aircraft, first);
    EXPECT_EQ(lifecycle[2].aircraft, second);

    // The old record can never be shown again, even by a spawn request made for it.
    model.SpawnAircraft(first);
    Pump();
    EXPECT_EQ(listener.Count("create"), 2U);
    EXPECT_EQ(model.GetAircraftByCallsign(r.callsign), second);
}

TEST_F(Spawning, ASpawnDecidedAfterADeleteShowsNothing)
{
    Report r;
    Send(r);
    Info(r.callsign, "A320BAW");
    Params(r.callsign, 1);
    // At exactly the render delay the timer is due but has not run yet, which leaves room to queue
    // the delete ahead of it.
    Advance(Interpolator::kDefaultRenderDelay);
    // The parameter timer and a delete arrive in the same worker step: the delete job is queued
    // before the timer posts the spawn.
    model.NetPlayerDeleteReceived(r.callsign);
    Advance(100);
    EXPECT_TRUE(listener.Changes().empty());
    EXPECT_EQ(model.GetAircraftCount(), 0U);
}
