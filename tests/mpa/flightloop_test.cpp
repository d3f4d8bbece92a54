// The flight loop in the host: instances on loaded objects with the positions and animation
// values the aircraft set, errors confined to their aircraft, the loop's start and stop, terrain
// clamping, touch-down, added datarefs, aircraft deleted on other threads and the library's end
// with aircraft still alive.

#include "LibraryFixture.h"

#include <cmath>
#include <optional>

using namespace MPA;

namespace {

// Lives at namespace scope and so outlasts a single test; whoever compares it has to clear it
// first.
std::vector<MPAPlaneID> gNotifiedIds;

// Keeps only the ids of destroyed aircraft, so that other notifications can't disturb a comparison
// with the exact list.
void Notified(MPAPlaneID id, MPAPlaneNotification n, void *)
{
    if (n == MPA_PlaneNotification_Destroyed)
        gNotifiedIds.push_back(id);
}

// Starts the library on top of the base fixture, so each test body begins with a running library
// and adds its own aircraft. The tests then step simulated frames and compare what the aircraft
// hold with what the host recorded. Objects load asynchronously, hence the Poll before anything
// that needs instances.
class FlightLoopTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        // The base set-up has to come first, because the library is started on what it prepares.
        LibraryTest::SetUp();
        StartLibrary();
    }

    // True for an empty list as well, because all_of finds nothing to object to; add the aircraft
    // before polling on this.
    static bool AllDrawn(const std::vector<std::unique_ptr<TestAircraft>> &acs)
    {
        return std::all_of(acs.begin(), acs.end(), [](const auto &ac) { return ac->GetNumInstances() > 0; });
    }
};

TEST_F(FlightLoopTest, FiftyAircraftShowWhatTheySetEveryFrame)
{
    const char *types[] = {"A320", "B738", "C172", "ZZZC"};
    for (int i = 0; i < 50; ++i) {
        // The indices 0, 10, 20, 30 and 40 get the DLH livery, the other 45 cycle through the four
        // types.
        TestAircraft &ac = (i % 10 == 0) ? Add("A320", "DLH", "D-AIPA") : Add(types[i % 4]);
        // The index is captured by value because the lambda runs in later frames, long after this
        // loop has ended.
        ac.update = [i](TestAircraft &a) {
            // A different position, attitude and set of values each frame.
            const float t = static_cast<float>(a.updates);
            // Aircraft and frame both enter the value, so neither a mix-up of aircraft nor a stale
            // frame can pass: aircraft 3 at update count 2 is at x = 302 and z = -152.
            a.drawInfo.x = 100.0f * static_cast<float>(i) + t;
            a.drawInfo.y = 300.0f + static_cast<float>(i);
            a.drawInfo.z = -50.0f * static_cast<float>(i) - t;
            a.drawInfo.pitch = 2.0f;
            // Wraps the heading below 360: aircraft 49 at update count 10 would have 500 and gets
            // 140.
            a.drawInfo.heading = std::fmod(10.0f * static_cast<float>(i) + t, 360.0f);
            a.drawInfo.roll = -1.5f;
            // The last element of v has no dataref in the instance, so it is neither set here nor
            // compared below.
            for (size_t k = 0; k < a.v.size() - 1; ++k)
                a.v[k] = static_cast<float>(k) * 0.01f + static_cast<float>(i) + t * 0.001f;
        };
    }
    EXPECT_EQ(host.FlightLoopCount(), 2);  // the aircraft loop beside the unloading loop
    EXPECT_TRUE(host.Instances().empty());  // nothing before the objects are loaded

    ASSERT_TRUE(Poll([&] { return AllDrawn(aircraft); }));
    // Models differ in their number of objects and each object gets its own instance, so the total
    // is summed over the models instead of assumed from the 50 aircraft.
    size_t expectedInstances = 0;
    for (const auto &ac : aircraft)
        expectedInstances += ac->GetModel()->objects.size();
    EXPECT_EQ(host.Instances().size(), expectedInstances);
    // 45 aircraft with at least one object and 5 with two give 45 + 5 * 2 = 55.
    EXPECT_GE(expectedInstances, 55u);  // at least the five DLH aircraft are on the model with two objects

    for (int frame = 0; frame < 5; ++frame) {
        host.StepFrames(1);
        for (const auto &ac : aircraft) {
            // Has to be an ASSERT: the loop below uses n as an index into both the instances and
            // the model's objects.
            ASSERT_EQ(ac->GetNumInstances(), ac->GetModel()->objects.size());
            const std::vector<XPLMObjectRef> objs = ac->GetModel()->GetAllObjRefs();
            for (size_t n = 0; n < ac->GetNumInstances(); ++n) {
                const simhost::InstanceInfo inst = HostInstance(ac->Instances()[n]);
                EXPECT_EQ(inst.object, objs[n]);  // in the model's object order
                EXPECT_EQ(inst.position.structSize, 28);
                // Exact comparison is right here, because the floats are passed on without any
                // arithmetic.
                EXPECT_EQ(inst.position.x, ac->drawInfo.x);
                EXPECT_EQ(inst.position.y, ac->drawInfo.y);
                EXPECT_EQ(inst.position.z, ac->drawInfo.z);
                EXPECT_EQ(inst.position.pitch, ac->drawInfo.pitch);
                EXPECT_EQ(inst.position.heading, ac->drawInfo.heading);
                EXPECT_EQ(inst.position.roll, ac->drawInfo.roll);
                // Adds up to DR_NAMES.size() - 1. The second term is the number of added names,
                // which can be above zero when another test of the same process has added some.
                ASSERT_EQ(inst.datarefs.size(), V_COUNT + (DR_NAMES.size() - 1 - V_COUNT));
                EXPECT_EQ(inst.datarefs[V_CONTROLS_FLAP_RATIO], "mpa/controls/flap_ratio");
                // All values are compared at once, without the last element of v, in the order of
                // the datarefs.
                EXPECT_EQ(inst.values, std::vector<float>(ac->v.begin(), ac->v.end() - 1));
            }
        }
    }
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FlightLoopTest, AnAircraftWhoseUpdateThrowsIsTheOnlyOneTakenOut)
{
    // Index i gets id 0x100 + i, which ties the aircraft picked below to the ids in the log: index
    // 2 is 0x000102 and index 4 is 0x000104.
    for (int i = 0; i < 6; ++i)
        Add("B738", "", "", 0x100 + i).update = [](TestAircraft &a) { a.drawInfo.x += 1.0f; };
    ASSERT_TRUE(Poll([&] { return AllDrawn(aircraft); }));
    TestAircraft &thrower = *aircraft[2];
    TestAircraft &oddThrower = *aircraft[4];
    // The update is swapped only after all six are drawn, so the test can see existing instances
    // being taken away.
    thrower.update = [](TestAircraft &) { throw std::runtime_error("boom"); };
    // An int is not derived from std::exception and has no text, so it takes the path that logs
    // <unknown>.
    oddThrower.update = [](TestAircraft &) { throw 42; };
    host.ClearLog();

    // Both throw in the same frame. The second message shows that the pass went on after the first
    // exception.
    host.StepFrames(1);
    EXPECT_EQ(Messages("FATAL"), (std::vector<std::string>{"EXCEPTION CAUGHT: boom", "EXCEPTION CAUGHT: <unknown>"}));
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{"Aircraft 0x000102 set INVALID", "Aircraft 0x000104 set INVALID"}));
    EXPECT_FALSE(thrower.IsValid());
    EXPECT_EQ(thrower.GetNumInstances(), 0u);
    // A B738 has one object, so 6 - 2 aircraft leave four instances.
    EXPECT_EQ(host.Instances().size(), 4u);

    const int updates = thrower.updates;
    std::vector<float> xs;
    // Positions are noted after the frame with the exceptions; three more frames must add exactly
    // 3 to each valid aircraft.
    for (const auto &ac : aircraft)
        xs.push_back(ac->drawInfo.x);
    host.StepFrames(3);
    EXPECT_EQ(thrower.updates, updates);  // skipped from now on
    for (size_t i = 0; i < aircraft.size(); ++i) {
        if (aircraft[i]->IsValid()) {
            EXPECT_EQ(aircraft[i]->drawInfo.x, xs[i] + 3.0f);
            EXPECT_EQ(HostInstance(aircraft[i]->Instances()[0]).position.x, xs[i] + 3.0f);
        }
    }
    EXPECT_EQ(Messages("FATAL").size(), 2u);
    EXPECT_TRUE(host.Errors().empty());  // nothing reached the host
}

TEST_F(FlightLoopTest, AircraftMayDeleteAndCreateAircraftDuringThePass)
{
    TestAircraft &a = Add("A320", "", "", 0x10);
    TestAircraft &b = Add("A320", "", "", 0x20);
    TestAircraft &c = Add("A320", "", "", 0x30);
    bool done = false;
    // Captures by reference, as it changes the test's own flag and aircraft list while the library
    // is in the middle of its pass.
    a.update = [&](TestAircraft &) {
        if (done)
            return;
        // The guard makes this a one-time action: in a second pass b would refer to a deleted
        // aircraft.
        done = true;
        Remove(b);                   // a later aircraft of this pass
        // The list holds pointers, so a and c stay where they are even if it has to grow here.
        Add("C172", "", "", 0x25);  // a new one between
    };
    host.StepFrames(1);
    // The aircraft behind the deleted one is still reached, and exactly once: the walk survives
    // losing its next element.
    EXPECT_EQ(c.updates, 1);
    EXPECT_EQ(MPAGetAircraft(0x25), aircraft.back().get());
    EXPECT_EQ(aircraft.back()->updates, 1);  // walked in id order within the same pass
    // Three at the start, one removed, one added.
    EXPECT_EQ(MPACountPlanes(), 3);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FlightLoopTest, TheLoopEndsWithTheLastAircraftAndStartsWithTheNext)
{
    // Cleared before the aircraft is added, so the start message found next can only come from
    // adding it.
    host.ClearLog();
    TestAircraft &first = Add("A320");
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Flight loop callback started"));
    host.StepFrames(2);
    EXPECT_EQ(first.updates, 2);
    // The library's cycle number follows the host's only while the callback runs, which makes it
    // the sign of a live loop in this test.
    EXPECT_EQ(glob.xpCycleNum, host.Cycle());

    Remove(first);
    host.ClearLog();
    // Removing the last aircraft does not stop the loop by itself; the next call finds none left
    // and ends it.
    host.StepFrames(1);
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Flight loop callback ended"));
    const int cycle = glob.xpCycleNum;
    host.StepFrames(3);
    EXPECT_EQ(glob.xpCycleNum, cycle);  // not called any more
    EXPECT_FALSE(Contains(Messages("DEBUG"), "Flight loop callback started"));

    TestAircraft &next = Add("B738");
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Flight loop callback started"));
    host.StepFrames(2);
    EXPECT_EQ(next.updates, 2);
    EXPECT_EQ(glob.xpCycleNum, host.Cycle());
    // Still the aircraft loop and the unloading loop: restarting reuses the existing registration
    // instead of adding a third.
    EXPECT_EQ(host.FlightLoopCount(), 2);  // the same loop again
}

TEST_F(FlightLoopTest, AnAircraftWaitsForItsObjectsAndIsUpdatedMeanwhile)
{
    // Four frames are stepped against a delay of five, so the load is still pending when the
    // checks below run.
    host.SetAsyncLoadDelay(5);
    TestAircraft &ac = Add("B738");
    host.StepFrames(4);
    // Updates do not depend on instances: the aircraft can go on moving while it has nothing to
    // show yet.
    EXPECT_EQ(ac.updates, 4);
    EXPECT_EQ(ac.GetNumInstances(), 0u);
    EXPECT_EQ(host.PendingObjectLoads(), 1);
    ASSERT_TRUE(Poll([&] { return ac.GetNumInstances() > 0; }));
    EXPECT_FLOAT_EQ(ac.GetModel()->vertOfs, 1.2f);  // measured in the object file
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Aircraft 0x000001: Instance created of model Fleet B738 for ''"));
}

TEST_F(FlightLoopTest, ClampedAircraftAreLiftedOntoTheTerrainButNeverLowered)
{
    host.SetTerrainHeight(100.0);
    TestAircraft &low = Add("C172");  // offset 0.9 m
    TestAircraft &high = Add("C172");
    TestAircraft &free = Add("C172");
    low.clampToGround = true;
    high.clampToGround = true;
    // The updates set y anew each frame, so a lifted height does not carry over and every frame is
    // clamped from the same start.
    low.update = [](TestAircraft &a) { a.drawInfo.y = 50.0f; };
    high.update = [](TestAircraft &a) { a.drawInfo.y = 200.0f; };
    free.update = [](TestAircraft &a) { a.drawInfo.y = 50.0f; };
    ASSERT_TRUE(Poll([&] { return AllDrawn(aircraft); }));

    host.StepFrames(1);
    // Terrain 100 plus the model's offset 0.9 gives 100.9.
    EXPECT_FLOAT_EQ(low.drawInfo.y, 100.9f);
    EXPECT_FLOAT_EQ(HostInstance(low.Instances()[0]).position.y, 100.9f);
    // Already above 100.9, so clamping leaves it alone.
    EXPECT_EQ(high.drawInfo.y, 200.0f);
    EXPECT_EQ(free.drawInfo.y, 50.0f);
    // One probe for each clamped aircraft; the free one gets its probe only once clampAll is set
    // below.
    EXPECT_EQ(host.ProbeCount(), 2);

    glob.clampAll = true;
    host.StepFrames(1);
    EXPECT_FLOAT_EQ(free.drawInfo.y, 100.9f);
    EXPECT_EQ(host.ProbeCount(), 3);

    host.SetTerrainHeight(std::nullopt);  // the probe misses: nothing changes
    host.StepFrames(1);
    // Back at the 50 its update sets, as without a terrain height there is nothing to lift it to.
    EXPECT_EQ(low.drawInfo.y, 50.0f);

    aircraft.clear();
    // Deleted on the main thread, the aircraft give back their probes at once, with no further
    // frame.
    EXPECT_EQ(host.ProbeCount(), 0);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FlightLoopTest, TheTerrainIsProbedOnlyWhereItCanMatter)
{
    host.SetTerrainHeight(100.0);
    TestAircraft &ac = Add("C172");  // offset 0.9 m
    ac.clampToGround = true;
    // Captured by reference in the update, so the test can change height and speed between the
    // measurements.
    float y = 2000.0f, step = 0.0f;
    ac.update = [&](TestAircraft &a) {
        // To and fro by the step (near the origin, where the round terrain is at its height).
        a.drawInfo.x = a.updates % 2 == 0 ? step : 0.0f;
        a.drawInfo.y = y;
    };
    ASSERT_TRUE(Poll([&] { return ac.GetNumInstances() > 0; }));
    host.StepFrames(1);
    // The host's call counter keeps running, so the calls of a stretch of frames are the
    // difference of two readings.
    const auto probes = [&](int frames) {
        const uint64_t before = simhost::CallsOf(host, "XPLMProbeTerrainXYZ");
        host.StepFrames(frames);
        return simhost::CallsOf(host, "XPLMProbeTerrainXYZ") - before;
    };
    // A second is 50 frames. High above the terrain found: once a second.
    EXPECT_LE(probes(50), 2u);
    EXPECT_EQ(ac.drawInfo.y, 2000.0f);
    // Near the terrain: every frame.
    y = 200.0f;
    EXPECT_EQ(probes(50), 50u);
    // High but travelling fast (2 km a frame): every frame.
    y = 2000.0f;
    step = 2000.0f;
    // Moving 2 km in every frame, a height found one frame earlier says nothing about the terrain
    // below now.
    EXPECT_EQ(probes(50), 50u);
    // Terrain that rises to a high aircraft that stays where it was lifts it within a second.
    step = 0.0f;
    // This frame takes up the last 2 km move while the terrain is still at 100; from here on the
    // aircraft stands still and only the terrain changes.
    host.StepFrames(1);
    host.SetTerrainHeight(2500.0);
    // One frame more than a second, so that the once-a-second probe falls due; 2500 + 0.9 gives
    // 2500.9.
    host.StepFrames(51);
    EXPECT_FLOAT_EQ(ac.drawInfo.y, 2500.9f);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(FlightLoopTest, TheTouchDownValueLastsForTheGivenTime)
{
    TestAircraft &ac = Add("C172");
    ASSERT_TRUE(Poll([&] { return ac.GetNumInstances() > 0; }));
    const float start = GetMiscNetwTime();
    ac.SetOnGrnd(true, 0.5f);
    EXPECT_TRUE(ac.onGround);
    EXPECT_EQ(ac.v[V_MISC_TOUCH_DOWN], 1.0f);
    EXPECT_FLOAT_EQ(ac.TouchDownEnd(), start + 0.5f);

    // Stops short of the end on purpose: with frames of 0.02 s the last step reaches about 0.47 s
    // at most, so rounding can't carry it past 0.5 s.
    while (GetMiscNetwTime() < start + 0.45f) {
        host.StepFrames(1);
        ASSERT_EQ(HostInstance(ac.Instances()[0]).values[V_MISC_TOUCH_DOWN], 1.0f) << GetMiscNetwTime() - start;
    }
    // Now at least 0.55 s after the touch-down, which is past its end.
    host.AdvanceTime(0.1);
    EXPECT_EQ(ac.v[V_MISC_TOUCH_DOWN], 0.0f);
    EXPECT_EQ(HostInstance(ac.Instances()[0]).values[V_MISC_TOUCH_DOWN], 0.0f);
    // NaN stands for no touch-down in progress.
    EXPECT_TRUE(std::isnan(ac.TouchDownEnd()));

    // Leaving the ground must not set the touch-down value.
    ac.SetOnGrnd(false);
    EXPECT_FALSE(ac.onGround);
    EXPECT_EQ(ac.v[V_MISC_TOUCH_DOWN], 0.0f);
}

TEST_F(FlightLoopTest, DistanceBearingAndWorldPositionOnceASecond)
{
    TestAircraft &ac = Add("C172");
    ac.update = [](TestAircraft &a) {
        a.drawInfo.x = 300.0f;
        a.drawInfo.y = 400.0f;
        a.drawInfo.z = 0.0f;
    };
    host.StepFrames(1);
    // The distance includes the height: the square root of 300 * 300 + 400 * 400 is 500.
    EXPECT_FLOAT_EQ(ac.GetCameraDist(), 500.0f);  // from the camera at the origin
    EXPECT_FLOAT_EQ(ac.GetCameraBearing(), 90.0f);  // east
    EXPECT_NEAR(ac.alt_ft, 400.0 / 0.3048, 0.1);
    EXPECT_GT(ac.lon, 0.0);

    // Does not set y, which therefore stays at 400 and enters the distance expected below, about
    // 1077.
    ac.update = [](TestAircraft &a) {
        a.drawInfo.x = 0.0f;
        a.drawInfo.z = 1000.0f;  // south
    };
    // Only one frame later, so the distance is still the old one although the aircraft has moved.
    host.StepFrames(1);
    EXPECT_FLOAT_EQ(ac.GetCameraDist(), 500.0f);  // not within the same second
    host.AdvanceTime(1.0);
    EXPECT_NEAR(ac.GetCameraDist(), std::sqrt(400.0f * 400.0f + 1000.0f * 1000.0f), 0.01f);
    EXPECT_FLOAT_EQ(ac.GetCameraBearing(), 180.0f);
    EXPECT_LT(ac.lat, 0.0);
}

TEST_F(FlightLoopTest, DataRefsAddedForModelObjects)
{
    // A name already known isn't added again; the call returns the index it has.
    EXPECT_EQ(MPAAddModelDataRef("mpa/misc/touch_down"), 41u);
    // Here 0 is a real index, whereas for the empty and null names below it means refusal; the
    // tests for other refusals therefore also look at the log.
    EXPECT_EQ(MPAAddModelDataRef("mpa/controls/gear_ratio"), 0u);
    EXPECT_EQ(MPAAddModelDataRef(""), 0u);
    EXPECT_EQ(MPAAddModelDataRef(nullptr), 0u);

    std::string offThread;
    // Starts at a value the call does not return, so the 0 checked below must come from the
    // thread.
    size_t offResult = 99;
    std::thread([&] { offResult = MPAAddModelDataRef("xelt/test/off_thread"); }).join();
    EXPECT_EQ(offResult, 0u);
    EXPECT_TRUE(Contains(Messages("ERROR"), "Can only be called from XP's main thread!"));

    // The next free index, worked out at run time because it depends on what has been added
    // before.
    const size_t first = DR_NAMES.size() - 1;  // names added by earlier tests stay for the process
    const size_t idx = MPAAddModelDataRef("xelt/test/wing_flex");
    EXPECT_EQ(idx, first);
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Added dataRef xelt/test/wing_flex as index " + std::to_string(idx)));
    EXPECT_EQ(MPAAddModelDataRef("xelt/test/wing_flex"), idx);
    EXPECT_NE(XPLMFindDataRef("xelt/test/wing_flex"), nullptr);

    TestAircraft &ac = Add("C172");
    // An aircraft has one value for each name known when it is created, plus the unused last one,
    // which is why names can't be added while aircraft exist.
    ASSERT_EQ(ac.v.size(), DR_NAMES.size());
    ac.update = [idx](TestAircraft &a) { a.v[idx] = 0.75f; };
    EXPECT_EQ(MPAAddModelDataRef("mpa/misc/touch_down"), 41u);  // built-in: also with aircraft
    host.ClearLog();
    EXPECT_EQ(MPAAddModelDataRef("xelt/test/too_late"), 0u);
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{
                                     "Could add dataRef xelt/test/too_late only if no aircraft are flying, but "
                                     "currently there are 1 aircraft."}));
    ASSERT_TRUE(Poll([&] { return ac.GetNumInstances() > 0; }));
    const simhost::InstanceInfo inst = HostInstance(ac.Instances()[0]);
    ASSERT_EQ(inst.datarefs.size(), DR_NAMES.size() - 1);
    EXPECT_EQ(inst.datarefs[idx], "xelt/test/wing_flex");
    EXPECT_EQ(inst.values[idx], 0.75f);

    // After the end the name is re-registered with the others by the next start.
    aircraft.clear();
    // Ending the library unregisters the dataref, but the name stays in the list, as the lookup
    // after the next start shows.
    MPAMultiplayerCleanup();
    EXPECT_EQ(XPLMFindDataRef("xelt/test/wing_flex"), nullptr);
    host.ClearLog();
    EXPECT_EQ(MPAAddModelDataRef("xelt/test/early"), 0u);
    EXPECT_TRUE(Contains(Messages("ERROR"), "Could not add dataRef xelt/test/early, MPA not yet initialized?"));
    ASSERT_STREQ(MPAMultiplayerInit("P", ResDir().c_str(), Prefs, nullptr, nullptr), "");
    EXPECT_NE(XPLMFindDataRef("xelt/test/wing_flex"), nullptr);
}

TEST_F(FlightLoopTest, AnAircraftDeletedOnAnotherThreadIsReleasedByTheNextPass)
{
    TestAircraft &stays = Add("A320");
    // Held outside the fixture's list, so that this one aircraft can be deleted on a thread of its
    // own.
    auto gone = std::make_unique<TestAircraft>("B738", "", "", 0x77);
    ASSERT_TRUE(Poll([&] { return stays.GetNumInstances() > 0 && gone->GetNumInstances() > 0; }));
    // Clamping gives it a terrain probe as well, so the deferred release has both an instance and
    // a probe to return.
    gone->clampToGround = true;
    host.SetTerrainHeight(0.0);
    host.StepFrames(1);
    ASSERT_EQ(host.ProbeCount(), 1);
    // Fetched now because the aircraft can't be asked once it is deleted; the model itself
    // outlives it.
    CSLModel *b738 = gone->GetModel();
    ASSERT_EQ(b738->refCnt, 1u);
    gNotifiedIds.clear();
    MPARegisterPlaneNotifierFunc(Notified, nullptr);

    const size_t staying = stays.GetNumInstances();
    // The join makes the deletion complete before the checks, while no frame has run in between.
    std::thread([&] { gone.reset(); }).join();
    // The lookup by id forgets the aircraft at once; its instance and the notification wait for
    // the main thread.
    EXPECT_EQ(MPAGetAircraft(0x77), nullptr);
    EXPECT_EQ(host.Instances().size(), staying + 1);  // not yet: the simulator is called on its main thread only
    EXPECT_TRUE(gNotifiedIds.empty());

    host.StepFrames(1);
    EXPECT_EQ(host.Instances().size(), staying);
    EXPECT_EQ(host.ProbeCount(), 0);
    EXPECT_EQ(b738->refCnt, 0u);
    EXPECT_EQ(gNotifiedIds, (std::vector<MPAPlaneID>{0x77}));
    EXPECT_TRUE(host.OffThreadCalls().empty());
    EXPECT_TRUE(host.Errors().empty());

    // The last aircraft too; the loop's final pass releases it.
    auto last = std::make_unique<TestAircraft>("C172");
    // The new aircraft was created before the others go, so the count does not drop to zero in
    // between.
    aircraft.clear();
    ASSERT_TRUE(Poll([&] { return last->GetNumInstances() > 0; }));
    host.ClearLog();
    std::thread([&] { last.reset(); }).join();
    // No aircraft is left, yet the pass must still release the pending instance before the loop
    // ends.
    host.StepFrames(1);
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Flight loop callback ended"));
    EXPECT_TRUE(host.OffThreadCalls().empty());
}

TEST_F(FlightLoopTest, InstancesHiddenOnAnotherThreadGoAtTheNextPass)
{
    TestAircraft &ac = Add("C172");
    ASSERT_TRUE(Poll([&] { return ac.GetNumInstances() > 0; }));
    std::thread([&] { ac.SetVisible(false); }).join();
    // Off the main thread, hiding only marks the instances for removal; the flight loop carries it
    // out.
    EXPECT_TRUE(ac.DestroyPending());
    EXPECT_EQ(host.Instances().size(), 1u);
    host.StepFrames(1);
    EXPECT_FALSE(ac.DestroyPending());
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_TRUE(host.OffThreadCalls().empty());
}

TEST_F(FlightLoopTest, TheEndWithAircraftStillAliveForgetsThemSafely)
{
    host.SetTerrainHeight(0.0);
    for (const char *type : {"A320", "B738", "C172"})
        Add(type).clampToGround = true;
    ASSERT_TRUE(Poll([&] { return AllDrawn(aircraft); }));
    // A fourth aircraft that is deleted before the end: it no longer counts in the warning below,
    // but its release is still open.
    auto offThread = std::make_unique<TestAircraft>("A320");
    std::thread([&] { offThread.reset(); }).join();  // its release still pending
    host.ClearLog();

    // No frame runs after the deletion above, so the clean-up itself has to settle the pending
    // release.
    MPAMultiplayerCleanup();
    EXPECT_EQ(Messages("WARN"), (std::vector<std::string>{"Still 3 aircaft defined during shutdown! Plugin should "
                                                          "destroy them prior to shutting down."}));
    EXPECT_EQ(MPACountPlanes(), 0);
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_EQ(host.ProbeCount(), 0);
    EXPECT_EQ(host.FlightLoopCount(), 0);
    EXPECT_TRUE(host.PluginDataRefs().empty());
    for (const simhost::ObjectInfo &o : host.Objects())
        EXPECT_FALSE(o.loaded) << o.path;
    EXPECT_EQ(MPAGetNumberOfInstalledModels(), 0);

    // Deleting them afterwards touches neither the freed models nor the simulator.
    host.ClearLog();
    // The aircraft objects still belong to the test. Their model pointer must be null by now,
    // since the models are freed, and hiding them must cope with that.
    for (const auto &ac : aircraft) {
        EXPECT_EQ(ac->GetModel(), nullptr);
        ac->SetVisible(false);
    }
    aircraft.clear();
    // An empty log shows that neither hiding nor deleting went through the usual release again.
    EXPECT_TRUE(host.LogLines().empty());
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_TRUE(host.OffThreadCalls().empty());

    // A new start does not see them.
    ASSERT_STREQ(MPAMultiplayerInit("P", ResDir().c_str(), Prefs, nullptr, nullptr), "");
    EXPECT_EQ(MPACountPlanes(), 0);
}

}  // namespace
