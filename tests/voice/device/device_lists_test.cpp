// What the plugin lists of the machine's devices follows a plug and an unplug at once: the device
// watch reports each (the count of changes the UI data thread sends the lists on rises), and a
// listing made then holds the new device, or no longer holds the one taken out, within 2 s.
#include "DeviceTestSupport.h"

#include <algorithm>

using namespace devicetest;

namespace
{
constexpr Ms kListedWithin{2000};

// How long after a time the watch has reported a change since `changes` and a listing holds the
// output (or does not, `listed` false); -1 when not within the watch.
double reportedAndListedAfter(Pilot &pilot, Clock::time_point since, uint64_t changes, const std::string &output,
                              bool listed, Ms watch)
{
    while (Clock::now() < since + watch)
    {
        if (pilot.voice().deviceChanges() > changes)
        {
            const std::vector<AudioDevice> devices = pilot.voice().listDevices();
            const bool there = std::any_of(devices.begin(), devices.end(),
                                           [&](const AudioDevice &d) { return d.output && d.id == output; });
            if (there == listed)
                return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
        }
        std::this_thread::sleep_for(Ms(20));
    }
    return -1.0;
}
} // namespace

using DeviceLists = DeviceTest;

TEST_P(DeviceLists, PlugAndUnplugAreReportedAndListedWithinTwoSeconds)
{
    startServer();
    plugInHeadset();
    Pilot pilot;
    pilot.start();
    std::this_thread::sleep_for(Ms(1500));

    const uint64_t beforePlug = pilot.voice().deviceChanges();
    const auto plugged = Clock::now();
    ASSERT_TRUE(server().loadSink("usb-speaker")) << "harness: " << server().lastError();
    const double plugListed = reportedAndListedAfter(pilot, plugged, beforePlug, "usb-speaker", true, Ms(5000));

    std::this_thread::sleep_for(Ms(1000));
    const uint64_t beforeUnplug = pilot.voice().deviceChanges();
    const auto unplugged = Clock::now();
    ASSERT_TRUE(server().unload("usb-speaker")) << "harness: " << server().lastError();
    const double unplugListed = reportedAndListedAfter(pilot, unplugged, beforeUnplug, "usb-speaker", false, Ms(5000));

    std::cout << kindName(GetParam()) << ": a plug reported and listed " << plugListed << " ms after it, an unplug "
              << unplugListed << " ms after it (-1: not within 5 s)" << std::endl;
    EXPECT_GE(plugListed, 0.0) << "the plug was not reported";
    EXPECT_LE(plugListed, double(kListedWithin.count()));
    EXPECT_GE(unplugListed, 0.0) << "the unplug was not reported";
    EXPECT_LE(unplugListed, double(kListedWithin.count()));
}

XELT_ON_BOTH_SERVERS(DeviceLists);
