/*
 * Exercises the ways an aircraft leaves the traffic model or never enters it: distance, silence, a
 * pilot's delete, network loss, unusable reports and shutdown. The tests post work to the model,
 * move a fake clock, and let the queued work run through Pump, Advance or a fixture helper before
 * they look at results. Evidence comes from the listener's create, model and delete events, from
 * the requests and traffic data recorded by the fake services, and from lookups in the model.
 * Tests that involve TCAS attach a unit to the services before the first report.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "TrafficFixture.h"
#include "Utility.h"

using namespace traffic_test;
using Strings = std::vector<std::string>;

namespace
{
class Lifecycle : public TrafficModelTest
{
};

// The latitude north of the own aircraft at which the distance is `nm` or just below it.
double LatitudeAt(double nm)
{
    // One minute of latitude is taken as one nautical mile, so 50 nm starts the search 50/60 =
    // 0.8333 degrees north of the own aircraft.
    double latitude = TrafficModelTest::kOwnLatitude + nm / 60.0;
    const double own = TrafficModelTest::kOwnLatitude, lon = TrafficModelTest::kOwnLongitude;
    // The estimate may come out slightly too far by the distance formula, so the latitude drops by
    // one representable double at a time until it fits. Stepping towards 0.0 brings the point
    // nearer only because the own aircraft is not south of the equator.
    while (GeoUtility::GetDistanceNm(latitude, lon, own, lon) > nm)
        latitude = std::nextafter(latitude, 0.0);
    return latitude;
}

// The setter receives the configured value; the effective one is what the getter must return and
// what the distance filter must obey.
struct RangeCase
{
    int32_t configured;
    int32_t effective;
};

class VisibilityRange : public TrafficModelTest, public ::testing::WithParamInterface<RangeCase>
{
};
} // namespace

TEST_P(VisibilityRange, ReportsUpToTheRangeAreTakenFartherOnesIgnoredEntirely)
{
    const RangeCase &c = GetParam();
    TCAS2::tcas_unit tcas(clock.Seconds());
    services->tcas = &tcas;
    model.SetMTLVisibilityRange(c.configured);
    EXPECT_EQ(model.GetMTLVisibilityRange(), c.effective);

    Report inside;
    inside.callsign = "INSIDE";
    inside.latitude = LatitudeAt(c.effective);
    // Makes sure the helper did not step back too far. A report well inside the limit would pass
    // without testing the boundary.
    ASSERT_GE(GeoUtility::GetDistanceNm(inside.latitude, kOwnLongitude, kOwnLatitude, kOwnLongitude),
              c.effective - 1e-9);
    Report outside;
    outside.callsign = "OUTSIDE";
    // The extra 1e-9 degrees outweighs the helper's rounding down, so for a range of 50 this
    // report lies just over 50.01 nm away.
    outside.latitude = LatitudeAt(c.effective + 0.01) + 1e-9;
    Send(inside);
    Send(outside);

    // The farther report must leave no trace: no information request, no record, no traffic datum
    // and no TCAS track.
    EXPECT_EQ(services->infoRequests, (Strings{"INSIDE"}));
    EXPECT_EQ(model.GetAircraftByCallsign("OUTSIDE"), nullptr);
    ASSERT_EQ(services->traffic.size(), 1U);
    EXPECT_EQ(services->traffic[0].callsign, "INSIDE");
    EXPECT_EQ(tcas.track_count(), 1U);
}

// Both ends of the accepted span, 5 and 50, are kept. Values outside it are not clamped to the
// nearer end but replaced by 50, so 4 becomes 50 rather than 5.
INSTANTIATE_TEST_SUITE_P(Table, VisibilityRange,
                         ::testing::Values(RangeCase{50, 50}, RangeCase{5, 5}, RangeCase{20, 20}, RangeCase{4, 50},
                                           RangeCase{51, 50}, RangeCase{0, 50}, RangeCase{-10, 50}));

namespace
{
// Clock start values: an ordinary one and one where the 32-bit millisecond stamp wraps within the
// silence.
class Timeout : public TrafficModelTest, public ::testing::WithParamInterface<int64_t>
{
protected:
    // The parameter is the clock's starting time in milliseconds.
    Timeout() : TrafficModelTest(GetParam()) {}
};
} // namespace

// The limit itself still counts as alive: an age equal to kTimeout keeps the aircraft and kTimeout
// + 1 removes it. TimeoutTraffic is called directly, so the result does not depend on when the
// periodic pass happens to run.
TEST_P(Timeout, AnAircraftSilentFor30sIsKeptOneMillisecondLongerRemoved)
{
    Report r;
    auto aircraft = Spawn(r);
    ASSERT_TRUE(aircraft);
    Send(r); // the last report
    const int64_t heard = clock.Ms();
    listener.Clear();

    clock.Set(heard + MultiPlayerManager::kTimeout);
    model.TimeoutTraffic();
    Pump();
    EXPECT_EQ(model.GetAircraftCount(), 1U);
    EXPECT_FALSE(aircraft->IsRemoved());

    clock.Set(heard + MultiPlayerManager::kTimeout + 1);
    model.TimeoutTraffic();
    Pump();
    EXPECT_EQ(model.GetAircraftCount(), 0U);
    // The shared pointer held by the test outlives the model's record, which is why the removed
    // flag can still be read here.
    EXPECT_TRUE(aircraft->IsRemoved());
    EXPECT_EQ(listener.Changes(), (Strings{"delete ABC123"}));
}

TEST_P(Timeout, ThePeriodicPassRemovesASilentAircraftWithinASecond)
{
    Report r;
    Spawn(r);
    listener.Clear();
    // The time that Spawn spent waiting for the parameters to take effect is already part of the
    // silence, so the render delay and 2 ms are left out of this step.
    Advance(MultiPlayerManager::kTimeout - Interpolator::kDefaultRenderDelay - 2);
    EXPECT_EQ(model.GetAircraftCount(), 1U);
    // 1100 ms covers one whole period of the one-second pass plus some slack, wherever in that
    // period the limit was crossed.
    Advance(1100);
    EXPECT_EQ(model.GetAircraftCount(), 0U);
    EXPECT_EQ(listener.Changes(), (Strings{"delete ABC123"}));
}

// The second start lies 10000 ms before 2^32, so a 32-bit stamp restarts from zero while the 30 s
// are still running. An age computed without regard to the wrap would come out wrong.
INSTANTIATE_TEST_SUITE_P(Clocks, Timeout, ::testing::Values(int64_t{1000000}, int64_t{4294967296LL - 10000}));

// The spawn order CCC, AAA, BBB differs from the callsign order on purpose, so the expected
// deletes cannot come from insertion order.
TEST_F(Lifecycle, DisconnectionIsAnnouncedOnceThenEveryShownAircraftIsDeletedInCallsignOrder)
{
    for (const char *callsign : {"CCC", "AAA", "BBB"})
    {
        Report r;
        r.callsign = callsign;
        Spawn(r);
    }
    Report quiet; // known, never shown
    quiet.callsign = "DDD";
    Send(quiet);
    listener.Clear();

    model.OnNetworkDisconnected();
    Pump();
    // DDD was never announced with a create, so it gets no delete event, yet its record must go as
    // well.
    EXPECT_EQ(listener.Changes(), (Strings{"disconnected", "delete AAA", "delete BBB", "delete CCC"}));
    EXPECT_EQ(model.GetAircraftCount(), 0U);

    Advance(100); // no more updates for the deleted aircraft
    EXPECT_EQ(listener.Count("update"), 0U);

    model.OnNetworkConnected();
    Pump();
    EXPECT_EQ(listener.Changes().back(), "connected");
}

// Three requests to remove the same aircraft are queued before any of them runs. The first does
// the work and the other two must find nothing left to announce.
TEST_F(Lifecycle, ADeletedPilotIsRemovedAndDeletedOnce)
{
    Report r;
    auto aircraft = Spawn(r);
    listener.Clear();
    model.NetPlayerDeleteReceived(r.callsign);
    model.NetPlayerDeleteReceived(r.callsign);
    model.DespawnAircraft(aircraft);
    Pump();
    EXPECT_EQ(listener.Changes(), (Strings{"delete ABC123"}));
    EXPECT_EQ(model.GetAircraftByInternalId(aircraft->GetInternalId()), nullptr);
}

TEST_F(Lifecycle, TestAircraftIsShownWithTheOwnWordOnTheGroundAndNeverTimedOut)
{
    services->SetOwnParams(0x4C5);
    // A test aircraft needs no network answers: the model string comes with the call and the
    // parameter word from the services. One Pump is therefore enough to show it, without the
    // render delay, and no information request goes out.
    model.CreateMtlTestAircraft("TEST1", "B738KLM", 50.01, 8.02, 270);
    Pump();
    EXPECT_EQ(listener.Changes(), (Strings{"create TEST1"}));
    auto aircraft = model.GetAircraftByCallsign("TEST1");
    ASSERT_TRUE(aircraft);
    EXPECT_TRUE(aircraft->IsTestAircraft());
    EXPECT_EQ(aircraft->GetParams(), 0x4C5U);
    EXPECT_EQ(aircraft->GetModel().type, "B738");
    EXPECT_TRUE(services->infoRequests.empty());

    Advance(100);
    MultiPlayerAircraft::DrawState state = aircraft->GetDrawState();
    EXPECT_DOUBLE_EQ(state.position.latitude, 50.01);
    EXPECT_DOUBLE_EQ(state.position.longitude, 8.02);
    EXPECT_DOUBLE_EQ(state.position.heading, 270.0);
    EXPECT_EQ(state.position.onGround, 1);

    // The own word follows the simulator's changes.
    model.SyncMtlTestAircraftParam(0x1);
    Pump();
    EXPECT_EQ(aircraft->GetParams(), 0x1U);

    // Ten minutes without a report.
    for (int i = 0; i < 600; ++i)
    {
        // Setting the clock 600 times by 1000 ms gives 600 s of silence, twenty times the 30 s
        // limit.
        clock.Set(clock.Ms() + 1000);
        model.TimeoutTraffic();
    }
    Pump();
    // Comparing the pointer also rules out that the aircraft was removed and created again in the
    // meantime.
    EXPECT_EQ(model.GetAircraftByCallsign("TEST1"), aircraft);

    model.DeleteMtlTestAircraft("TEST1");
    Pump();
    EXPECT_EQ(listener.Changes(), (Strings{"create TEST1", "delete TEST1"}));
    EXPECT_EQ(model.GetAircraftCount(), 0U);
}

// The second request must reuse the shown record, so the listener sees a model change and no
// second create.
TEST_F(Lifecycle, TestAircraftCreatedTwiceKeepsOneRecordWhoseModelFollowsTheSecondRequest)
{
    services->SetOwnParams(0x1);
    model.CreateMtlTestAircraft("TEST1", "B738KLM", 50.01, 8.02, 270);
    Pump();
    auto aircraft = model.GetAircraftByCallsign("TEST1");
    services->SetOwnParams(0x2);
    model.CreateMtlTestAircraft("TEST1", "A320BAW", 51.0, 9.0, 90);
    // The word 0x2 is read only after the render delay has passed, so the test does not fix the
    // moment at which it takes over.
    Advance(Interpolator::kDefaultRenderDelay + 2);
    EXPECT_EQ(model.GetAircraftCount(), 1U);
    EXPECT_EQ(model.GetAircraftByCallsign("TEST1"), aircraft);
    EXPECT_EQ(aircraft->GetModel().model, "A320BAW");
    EXPECT_EQ(aircraft->GetParams(), 0x2U);
    EXPECT_EQ(listener.Changes(), (Strings{"create TEST1", "model TEST1"}));
}

// A longitude of 181 and a NaN latitude must not even create a record. For longitude zero the test
// asks only that no event is raised.
TEST_F(Lifecycle, TestAircraftOnLongitudeZeroOrOffTheGlobeIsNotShown)
{
    model.CreateMtlTestAircraft("ZERO", "A320", 50.0, 0.0, 0);
    model.CreateMtlTestAircraft("NAN", "A320", std::nan(""), 8.0, 0);
    model.CreateMtlTestAircraft("FAR", "A320", 50.0, 181.0, 0);
    Advance(100);
    EXPECT_TRUE(listener.Changes().empty());
    EXPECT_EQ(model.GetAircraftByCallsign("NAN"), nullptr);
    EXPECT_EQ(model.GetAircraftByCallsign("FAR"), nullptr);
}

namespace
{
struct BadReport
{
    // Used as the suffix of the generated test name, so it must be unique in the table and hold
    // only letters, digits or underscores.
    const char *name;
    Report report;
};

// Changes a default report, so that a case differs from a good report in just the field it is
// about. The parameter is a plain function pointer, which accepts only lambdas without captures.
Report With(void (*change)(Report &))
{
    Report r;
    change(r);
    return r;
}

class BadReports : public TrafficModelTest, public ::testing::WithParamInterface<BadReport>
{
};
} // namespace

TEST_P(BadReports, NeverReachTcasOrTheDrawnAircraftWhichKeepsItsLastGoodState)
{
    TCAS2::tcas_unit tcas(clock.Seconds());
    services->tcas = &tcas;
    Report good;
    auto aircraft = Spawn(good);
    Send(good); // two reports: interpolated from now on
    Advance(100);
    // Makes sure a position has really been drawn; otherwise the later comparison could pass on
    // two unset positions.
    ASSERT_NE(aircraft->GetLastRenderedPosition().longitude, 0.0);
    const PlanePosition before = aircraft->GetLastRenderedPosition();
    const size_t datums = services->traffic.size();

    Report bad = GetParam().report;
    Send(bad);
    Advance(100);
    EXPECT_EQ(services->traffic.size(), datums);
    EXPECT_EQ(tcas.track_count(), 1U);
    const PlanePosition after = aircraft->GetLastRenderedPosition();
    EXPECT_TRUE(after.IsFinite());
    // The two good reports carry the same position, so even a partly applied bad one would show up
    // as a moved latitude or altitude.
    EXPECT_DOUBLE_EQ(after.latitude, before.latitude);
    EXPECT_DOUBLE_EQ(after.altitude, before.altitude);

    // Only bad reports: the aircraft falls silent and goes.
    for (int i = 0; i < 7; ++i)
    {
        Advance(5000);
        Send(bad);
    }
    EXPECT_EQ(model.GetAircraftCount(), 0U);

    // A bad first report creates nothing.
    bad.callsign = "NEW1";
    Send(bad);
    EXPECT_EQ(model.GetAircraftCount(), 0U);
    // The single request dates from the first good report; NEW1 must not add another.
    EXPECT_EQ(services->infoRequests, (Strings{"ABC123"}));
}

// The table covers non-finite values as well as finite ones out of range, some of them close to
// the limit, such as a longitude of 180.01.
INSTANTIATE_TEST_SUITE_P(
    Table, BadReports,
    ::testing::Values(BadReport{"NanLatitude", With([](Report &r) { r.latitude = std::nan(""); })},
                      BadReport{"InfiniteAltitude", With([](Report &r) { r.altitude = INFINITY; })},
                      BadReport{"NanPitch", With([](Report &r) { r.pitch = std::nan(""); })},
                      BadReport{"InfiniteHeading", With([](Report &r) { r.heading = -INFINITY; })},
                      BadReport{"LatitudePastThePole", With([](Report &r) { r.latitude = 90.5; })},
                      BadReport{"LongitudePast180", With([](Report &r) { r.longitude = 180.01; })},
                      BadReport{"AltitudeFarAbove", With([](Report &r) { r.altitude = 1e12; })},
                      BadReport{"AltitudeFarBelow", With([](Report &r) { r.altitude = -50000; })},
                      BadReport{"BankBeyondATurn", With([](Report &r) { r.bank = 1e6; })}),
    [](const ::testing::TestParamInfo<BadReport> &info) { return std::string(info.param.name); });

TEST_F(Lifecycle, AfterShutdownQueuedJobsRunTheirFollowUpsAreDroppedAndPostsThrow)
{
    Report r;
    Send(r);
    Params(r.callsign, 1);
    // The parameter word must have taken effect by now, so that the information is the last thing
    // missing for a spawn.
    Advance(Interpolator::kDefaultRenderDelay + 2);
    model.NetPlayerInfoReceived(r.callsign, "A320BAW"); // would post a spawn
    model.Shutdown();
    // The information job was queued before the shutdown and still runs, as the new model string
    // shows. The spawn it would post is dropped, so the listener stays silent.
    EXPECT_NO_THROW(Pump());
    EXPECT_EQ(model.GetAircraftByCallsign(r.callsign)->GetModel().model, "A320BAW");
    EXPECT_TRUE(listener.Changes().empty());
    // Written as try and catch because the message is checked too; FAIL is reached only if the
    // call returns normally.
    try
    {
        model.NetPlayerInfoReceived(r.callsign, "B738");
        FAIL() << "no exception";
    }
    catch (const std::runtime_error &e)
    {
        EXPECT_STREQ(e.what(), "tried to write to closed channel");
    }
}

namespace
{
class ThrowingListener : public FakeListener
{
public:
    void OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft>) override { throw std::runtime_error("listener"); }
};
} // namespace

TEST_F(Lifecycle, ListenersAreVisitedInNameOrderReplacedByNameAndOneThatThrowsHarmsNoOther)
{
    ThrowingListener first;
    FakeListener replaced;
    FakeListener last;
    model.AddListener("A", &first);
    model.AddListener("Z", &replaced);
    // Adding a listener under a name already in use replaces the earlier one, which then receives
    // nothing.
    model.AddListener("Z", &last);
    // Deleting an unknown name must have no effect.
    model.DeleteListener("nobody");
    Report r;
    Spawn(r);
    EXPECT_EQ(last.Changes(), (Strings{"create ABC123"}));
    EXPECT_EQ(listener.Changes(), (Strings{"create ABC123"}));
    EXPECT_TRUE(replaced.Changes().empty());

    std::vector<const IMultiPlayerListener *> order;
    model.ForEachListener([&](IMultiPlayerListener *l) { order.push_back(l); });
    // Listeners are visited in the order of their names, not of registration. The fixture's own
    // listener sorts between A and Z, and the throwing one comes first, so the two behind it prove
    // that its exception was contained.
    EXPECT_EQ(order, (std::vector<const IMultiPlayerListener *>{&first, &listener, &last}));

    model.DeleteListener("Z");
    model.NetPlayerDeleteReceived(r.callsign);
    Pump();
    // Once deleted, the listener keeps its old create event but hears nothing of the removal.
    EXPECT_EQ(last.Changes(), (Strings{"create ABC123"}));
    EXPECT_EQ(listener.Changes(), (Strings{"create ABC123", "delete ABC123"}));
}
