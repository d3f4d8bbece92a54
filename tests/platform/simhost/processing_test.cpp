// Flight loops: phases, intervals in frames and seconds, scheduling, return values.

#include "HostFixture.h"

#include <stdexcept>

namespace {

// Each loop appends "<tag>@<cycle>" and returns the interval its record holds.
struct Loop
{
    Loop(std::string t, float n, std::vector<std::string> *c) : tag(std::move(t)), next(n), calls(c) {}
    std::string tag;
    // Returned by the next call to Record, so a test can change it between frames to steer the
    // running loop.
    float next;
    std::vector<std::string> *calls;
    std::vector<float> elapsed;
};

// The refcon points at a Loop local to the test, so the host must not step frames once that Loop
// has gone out of scope.
float Record(float sinceLastCall, float, int counter, void *refcon)
{
    auto *loop = static_cast<Loop *>(refcon);
    loop->calls->push_back(loop->tag + "@" + std::to_string(counter));
    loop->elapsed.push_back(sinceLastCall);
    return loop->next;
}

// The loop made here stays idle until XPLMScheduleFlightLoop gives it an interval, unlike one made
// with XPLMRegisterFlightLoopCallback.
XPLMFlightLoopID Create(Loop &loop, XPLMFlightLoopPhaseType phase)
{
    XPLMCreateFlightLoop_t params{sizeof(XPLMCreateFlightLoop_t), phase, Record, &loop};
    return XPLMCreateFlightLoop(&params);
}

TEST_F(HostTest, LoopsBeforeTheFlightModelRunFirstAndCreatedLoopsWaitForASchedule)
{
    std::vector<std::string> calls;
    Loop after{"after", -1.0f, &calls}, before{"before", -1.0f, &calls}, legacy{"legacy", -1.0f, &calls},
        later{"later", -1.0f, &calls};
    // Made first on purpose: it must still run last, because the phase counts before the order of
    // creation.
    XPLMFlightLoopID afterId = Create(after, xplm_FlightLoop_Phase_AfterFlightModel);
    XPLMFlightLoopID beforeId = Create(before, xplm_FlightLoop_Phase_BeforeFlightModel);
    // Uses up cycle 1 with nothing scheduled, which is why the calls below carry cycle 2.
    host.StepFrames(1);
    EXPECT_TRUE(calls.empty());
    XPLMScheduleFlightLoop(afterId, -1.0f, 1);
    XPLMRegisterFlightLoopCallback(Record, -1.0f, &legacy);
    // Scheduled after legacy was registered but created before it, and it still runs first:
    // creation sets the order, scheduling does not.
    XPLMScheduleFlightLoop(beforeId, -1.0f, 1);
    XPLMFlightLoopID laterId = Create(later, xplm_FlightLoop_Phase_BeforeFlightModel);
    XPLMScheduleFlightLoop(laterId, -1.0f, 1);
    host.StepFrames(1);
    // Registered callbacks run before the flight model, in the order loops were made.
    EXPECT_EQ(calls, (std::vector<std::string>{"before@2", "legacy@2", "later@2", "after@2"}));
    EXPECT_EQ(host.FlightLoopCount(), 4);
}

TEST_F(HostTest, IntervalsCountFramesOrSimulatedSeconds)
{
    struct Case
    {
        float interval;
        int frames;
        std::vector<int> calledAt;  // cycles
    };
    // Negative intervals count frames, positive ones seconds, and 0 means no call. At 0.05 s the
    // first frame at or past 50 ms is cycle 3 (60 ms); the next call is due at 110 ms and comes in
    // cycle 6 (120 ms). For 1.0 s, 49 frames reach 0.98 s, one frame short.
    const Case cases[] = {
        {-1.0f, 4, {1, 2, 3, 4}},
        {-2.0f, 6, {2, 4, 6}},
        {0.05f, 10, {3, 6, 9}},  // 20 ms frames: due at 50 ms, then 50 ms after each call
        {1.0f, 49, {}},
        {0.0f, 10, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.interval);
        // Starts the cycles at 1 again and drops the previous case's loop, whose refcon is already
        // gone.
        host.Reset();
        std::vector<std::string> calls;
        Loop loop{"x", c.interval, &calls};
        XPLMRegisterFlightLoopCallback(Record, c.interval, &loop);
        host.StepFrames(c.frames);
        std::vector<std::string> expected;
        for (int cycle : c.calledAt)
            expected.push_back("x@" + std::to_string(cycle));
        EXPECT_EQ(calls, expected);
    }
}

TEST_F(HostTest, TheReturnValueDecidesTheNextCall)
{
    std::vector<std::string> calls;
    Loop loop{"x", 0.1f, &calls};
    XPLMFlightLoopID id = Create(loop, xplm_FlightLoop_Phase_BeforeFlightModel);
    XPLMScheduleFlightLoop(id, -1.0f, 1);
    host.StepFrames(1);  // cycle 1, then every 0.1 s
    // The call in cycle 1 (0.02 s) returned 0.1, so the next is due at 0.12 s, which is cycle 6.
    host.StepFrames(5);
    EXPECT_EQ(calls, (std::vector<std::string>{"x@1", "x@6"}));
    EXPECT_FLOAT_EQ(loop.elapsed.back(), 0.1f);
    // The call in cycle 11 is already due; the 0 takes effect when that call returns it.
    loop.next = 0.0f;
    host.StepFrames(5);
    host.AdvanceTime(10.0);
    EXPECT_EQ(calls.size(), 3u);  // x@11 returned 0
    // Scheduled again from its last call rather than from now.
    XPLMScheduleFlightLoop(id, 10.25f, 0);
    // The clock stands at cycle 511 (10.22 s). Due at 0.22 + 10.25 = 10.47 s, the loop runs in
    // cycle 524 (10.48 s), within these 15 frames. Counted from now it would be due at 20.47 s and
    // would not run here.
    host.StepFrames(15);
    EXPECT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls.back(), "x@524");  // 0.22 s + 10.25 s
}

// Counts its calls through the refcon, which is also part of what identifies the registration, so
// the same pointer goes to the unregister call.
float Unregisters(float, float, int, void *refcon)
{
    ++*static_cast<int *>(refcon);
    XPLMUnregisterFlightLoopCallback(Unregisters, refcon);
    return -1.0f;
}

// Asks for interval 0 but returns -1; the count shows which of the two the host follows.
float SetsItsOwnInterval(float, float, int, void *refcon)
{
    ++*static_cast<int *>(refcon);
    XPLMSetFlightLoopCallbackInterval(SetsItsOwnInterval, 0.0f, 1, refcon);
    return -1.0f;
}

float StopsItself(float, float, int, void *refcon)
{
    ++*static_cast<int *>(refcon);
    return 0.0f;
}

TEST_F(HostTest, ALoopStopsByItsReturnValueNotByUnregisteringOrReschedulingItself)
{
    // Refused and recorded: the loop goes on by its return value.
    int unregisters = 0, reschedules = 0, stops = 0;
    XPLMRegisterFlightLoopCallback(Unregisters, -1.0f, &unregisters);
    XPLMRegisterFlightLoopCallback(SetsItsOwnInterval, -1.0f, &reschedules);
    XPLMRegisterFlightLoopCallback(StopsItself, -1.0f, &stops);
    host.StepFrames(3);
    EXPECT_EQ(unregisters, 3);
    EXPECT_EQ(reschedules, 3);
    EXPECT_EQ(stops, 1);
    const auto errors = host.Errors();
    // Two refused calls per frame over three frames. They alternate in registration order, so the
    // first two entries stand for the rest; StopsItself adds none.
    ASSERT_EQ(errors.size(), 6u);
    EXPECT_EQ(errors[0],
              "XPLMUnregisterFlightLoopCallback: called from inside the loop's own callback (return 0 to stop it)");
    EXPECT_EQ(errors[1], "XPLMSetFlightLoopCallbackInterval: called from inside the loop's own callback (its return "
                         "value sets the interval)");
    // From outside its callback both are fine.
    host.ClearErrors();
    XPLMSetFlightLoopCallbackInterval(SetsItsOwnInterval, 0.0f, 1, &reschedules);
    XPLMUnregisterFlightLoopCallback(Unregisters, &unregisters);
    // Returning 0 stopped this loop but left it registered, so unregistering it here gives no
    // warning.
    XPLMUnregisterFlightLoopCallback(StopsItself, &stops);
    host.StepFrames(2);
    EXPECT_EQ(unregisters, 3);
    EXPECT_EQ(reschedules, 3);
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_TRUE(host.Warnings().empty());
}

TEST_F(HostTest, UnregisteringAgainIsAllowedAndADestroyedLoopIsNoticed)
{
    int calls = 0;
    XPLMRegisterFlightLoopCallback(StopsItself, -1.0f, &calls);
    XPLMUnregisterFlightLoopCallback(StopsItself, &calls);
    XPLMUnregisterFlightLoopCallback(StopsItself, &calls);  // a plugin's stop after its disable
    EXPECT_EQ(host.Warnings(),
              std::vector<std::string>{"XPLMUnregisterFlightLoopCallback: the callback is not registered (any more)"});

    std::vector<std::string> record;
    Loop loop{"x", -1.0f, &record};
    XPLMFlightLoopID id = Create(loop, xplm_FlightLoop_Phase_AfterFlightModel);
    XPLMDestroyFlightLoop(id);
    // The handle outlives its loop: using it is recorded as an error and must not crash or
    // schedule anything.
    XPLMScheduleFlightLoop(id, -1.0f, 1);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"XPLMScheduleFlightLoop: the flight loop was destroyed"});
}

// A function the simulator does not have (an older version's): not offered by name, and a direct
// call, which a module linking it would not even get to make, is recorded and does nothing.
TEST_F(HostTest, AFunctionTheSimulatorLacksIsNotOfferedAndADirectCallIsRecorded)
{
    host.SetSymbolOffered("XPLMCreateFlightLoop", false);
    EXPECT_EQ(XPLMFindSymbol("XPLMCreateFlightLoop"), nullptr);
    // Withdrawing one name leaves the others on offer.
    EXPECT_NE(XPLMFindSymbol("XPLMRegisterFlightLoopCallback"), nullptr);
    std::vector<std::string> record;
    Loop loop{"x", -1.0f, &record};
    // Create calls the function directly, not through XPLMFindSymbol, so this reaches the host
    // although the name is withdrawn.
    EXPECT_EQ(Create(loop, xplm_FlightLoop_Phase_AfterFlightModel), nullptr);
    EXPECT_EQ(host.FlightLoopCount(), 0);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"XPLMCreateFlightLoop: this simulator has no such function (a "
                                                      "module linking it does not load)"});
    host.ClearErrors();
    host.SetSymbolOffered("XPLMCreateFlightLoop", true);
    EXPECT_NE(Create(loop, xplm_FlightLoop_Phase_AfterFlightModel), nullptr);
    EXPECT_TRUE(host.Errors().empty());
}

float Throws(float, float, int, void *)
{
    throw std::runtime_error("boom");
}

TEST_F(HostTest, AnExceptionFromACallbackIsCaughtAndRecorded)
{
    XPLMRegisterFlightLoopCallback(Throws, -1.0f, nullptr);
    // Two frames but a single record: a callback that threw gave no interval to go on with, and
    // the second frame adds no further error.
    host.StepFrames(2);
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"flight loop: an exception escaped into the simulator: boom"});
}

}  // namespace
