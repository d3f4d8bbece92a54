// The older build's stand-ins for the calls that came with X-Plane 10, in the host: passed on
// while the simulator has them; otherwise flight loops made of registered callbacks, objects
// loaded at once with their completion on the next frame, and menu items that stay.

#include "HostFixture.h"
#include "XPLMLegacyCalls.h"

#include <string>
#include <vector>

namespace
{
const char *const kXPlane10Calls[] = {"XPLMCreateFlightLoop", "XPLMScheduleFlightLoop", "XPLMDestroyFlightLoop",
                                      "XPLMLoadObjectAsync", "XPLMRemoveMenuItem"};

struct Loop
{
    std::vector<int> calls;  // cycle numbers
    float next = -1.0f;
};

float LoopCallback(float, float, int counter, void *refcon)
{
    auto *loop = static_cast<Loop *>(refcon);
    loop->calls.push_back(counter);
    return loop->next;
}

struct Load
{
    XPLMObjectRef object = nullptr;
    int calls = 0;
};

void Loaded(XPLMObjectRef object, void *refcon)
{
    auto *load = static_cast<Load *>(refcon);
    load->object = object;
    ++load->calls;
}

class LegacyCallsTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        m_object = WriteFile("a.obj", "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n");
    }

    void TearDown() override
    {
        legacy::XPLMFinishObjectLoads();
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
        HostTest::TearDown();
    }

    // A fresh host, the current simulator or X-Plane 9.
    void Fresh(bool older)
    {
        host.Reset();
        host.SetSystemPath(m_dir.string());
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        if (older)
            XPlane9();
    }

    void XPlane9()
    {
        host.SetVersions(9700, 200);
        for (const char *name : kXPlane10Calls)
            host.SetSymbolOffered(name, false);
    }

    XPLMFlightLoopID Create(Loop &loop)
    {
        XPLMCreateFlightLoop_t params{sizeof(XPLMCreateFlightLoop_t), xplm_FlightLoop_Phase_AfterFlightModel,
                                      LoopCallback, &loop};
        return legacy::XPLMCreateFlightLoop(&params);
    }

    std::string m_object;
};

// Made, scheduled, stopped by its return value and destroyed the same with or without the
// simulator's own calls: not called until scheduled, then every frame, then in 0.1 s.
TEST_F(LegacyCallsTest, AFlightLoopRunsAsScheduledWithOrWithoutTheSimulatorsCalls)
{
    for (const bool older : {false, true})
    {
        SCOPED_TRACE(older ? "X-Plane 9" : "current");
        Fresh(older);
        Loop loop;
        XPLMFlightLoopID id = Create(loop);
        ASSERT_NE(id, nullptr);
        EXPECT_EQ(host.FlightLoopCount(), 1);
        host.StepFrames(3);
        EXPECT_TRUE(loop.calls.empty()) << "not called before it is scheduled";

        legacy::XPLMScheduleFlightLoop(id, -1.0f, 1);
        host.StepFrames(3);
        EXPECT_EQ(loop.calls.size(), 3u);

        loop.next = 0.1f;  // 5 frames of 20 ms
        loop.calls.clear();
        host.StepFrames(11);
        EXPECT_EQ(loop.calls.size(), 3u);

        loop.next = 0.0f;  // stops itself
        loop.calls.clear();
        host.StepFrames(20);
        EXPECT_EQ(loop.calls.size(), 1u);
        legacy::XPLMScheduleFlightLoop(id, 0.1f, 1);
        host.StepFrames(5);
        EXPECT_EQ(loop.calls.size(), 2u);

        legacy::XPLMDestroyFlightLoop(id);
        EXPECT_EQ(host.FlightLoopCount(), 0);
        host.StepFrames(10);
        EXPECT_EQ(loop.calls.size(), 2u);
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
    }
}

// Without the simulator's call the object is loaded at once; its completion still comes on a
// later frame, never inside the call, as the asynchronous load's does. A file that is no object
// completes with null.
TEST_F(LegacyCallsTest, AnObjectLoadCompletesOnTheNextFrameWithOrWithoutTheSimulatorsCall)
{
    for (const bool older : {false, true})
    {
        SCOPED_TRACE(older ? "X-Plane 9" : "current");
        Fresh(older);
        Load good, bad;
        legacy::XPLMLoadObjectAsync(m_object.c_str(), Loaded, &good);
        legacy::XPLMLoadObjectAsync(WriteFile("bad.obj", "no object").c_str(), Loaded, &bad);
        EXPECT_EQ(good.calls, 0);
        EXPECT_EQ(host.PendingObjectLoads(), older ? 0 : 2);
        host.StepFrames(1);
        EXPECT_EQ(good.calls, 1);
        EXPECT_EQ(bad.calls, 1);
        EXPECT_NE(good.object, nullptr);
        EXPECT_EQ(bad.object, nullptr);
        host.StepFrames(3);
        EXPECT_EQ(good.calls, 1);
        XPLMUnloadObject(good.object);

        // A load asked for later completes as well.
        Load again;
        legacy::XPLMLoadObjectAsync(m_object.c_str(), Loaded, &again);
        host.StepFrames(1);
        EXPECT_EQ(again.calls, 1);
        XPLMUnloadObject(again.object);
        legacy::XPLMFinishObjectLoads();
        EXPECT_EQ(host.FlightLoopCount(), 0);
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
    }
}

// A completion still waiting when the library that asked ends is delivered then, and nothing stays
// registered.
TEST_F(LegacyCallsTest, WaitingCompletionsAreDeliveredWhenTheLoadsAreFinished)
{
    XPlane9();
    Load load;
    legacy::XPLMLoadObjectAsync(m_object.c_str(), Loaded, &load);
    EXPECT_EQ(host.FlightLoopCount(), 1);
    legacy::XPLMFinishObjectLoads();
    EXPECT_EQ(load.calls, 1);
    EXPECT_NE(load.object, nullptr);
    EXPECT_EQ(host.FlightLoopCount(), 0);
    host.StepFrames(2);
    EXPECT_EQ(load.calls, 1);
    XPLMUnloadObject(load.object);
}

// Removing a menu item: passed on where the simulator can; X-Plane 9 cannot, so the item stays.
TEST_F(LegacyCallsTest, AMenuItemIsRemovedWhereTheSimulatorCan)
{
    for (const bool older : {false, true})
    {
        SCOPED_TRACE(older ? "X-Plane 9" : "current");
        Fresh(older);
        const int index = XPLMAppendMenuItem(XPLMFindPluginsMenu(), "Item", nullptr, 0);
        ASSERT_EQ(index, 0);
        legacy::XPLMRemoveMenuItem(XPLMFindPluginsMenu(), index);
        ASSERT_FALSE(host.Menus().empty());
        EXPECT_EQ(host.Menus().front().items.size(), older ? 1u : 0u);
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
    }
}
} // namespace
