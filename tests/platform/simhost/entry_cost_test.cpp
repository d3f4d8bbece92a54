// What the simulator's functions cost their caller: the calls counted per function on the main
// thread, and the time inside them with the plugin code they run taken out.

#include "HostFixture.h"

#include <ctime>
#include <thread>

namespace {

class EntryCostTest : public HostTest
{
protected:
    uint64_t Calls(const std::string &function) { return simhost::CallsOf(host, function); }
};

double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// A plugin's int accessor that works for 50 ms of its thread's time and reads a simulator
// dataref on the way.
int SlowRead(void *)
{
    const double end = ThreadCpuSeconds() + 0.05;
    while (ThreadCpuSeconds() < end) {
    }
    return XPLMGetDatai(XPLMFindDataRef("sim/graphics/view/window_width"));
}

TEST_F(EntryCostTest, CountsEachFunctionsCallsOnTheMainThread)
{
    const XPLMDataRef width = XPLMFindDataRef("sim/graphics/view/window_width");
    ASSERT_NE(width, nullptr);
    const uint64_t reads = Calls("XPLMGetDatai");
    const uint64_t cycles = Calls("XPLMGetCycleNumber");
    for (int i = 0; i < 3; ++i)
        XPLMGetDatai(width);
    XPLMGetCycleNumber();
    XPLMGetCycleNumber();
    // Off the main thread a call is an error, not a call the main thread made.
    std::thread([&] { XPLMGetDatai(width); }).join();
    host.ClearErrors();

    EXPECT_EQ(Calls("XPLMGetDatai"), reads + 3);
    EXPECT_EQ(Calls("XPLMGetCycleNumber"), cycles + 2);
}

TEST_F(EntryCostTest, TimeInsideCountsTheSimulatorsWorkAndNotThePluginCodeItRuns)
{
    const XPLMDataRef width = XPLMFindDataRef("sim/graphics/view/window_width");
    ASSERT_NE(width, nullptr);
    const double tick = host.EntryTickSeconds();
    EXPECT_GT(tick, 1e-11);  // a clock of less than 100 GHz
    EXPECT_LT(tick, 1e-6);   // and more than 1 MHz

    const uint64_t before = host.EntryTicks();
    for (int i = 0; i < 10000; ++i)
        XPLMGetDatai(width);
    EXPECT_GT(host.EntryTicks(), before);

    const XPLMDataRef slow = XPLMRegisterDataAccessor("test/slow", xplmType_Int, 0, SlowRead, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                      nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(slow, nullptr);
    const uint64_t reads = Calls("XPLMGetDatai");
    const uint64_t start = host.EntryTicks();
    EXPECT_EQ(XPLMGetDatai(slow), 1920);
    const double inside = static_cast<double>(host.EntryTicks() - start) * host.EntryTickSeconds();
    // The accessor's 50 ms are the plugin's (a busy machine may add a little to the simulator's).
    EXPECT_LT(inside, 0.025);
    // The read inside the accessor is a call of its own.
    EXPECT_EQ(Calls("XPLMGetDatai"), reads + 2);
    XPLMUnregisterDataAccessor(slow);
}

}  // namespace
