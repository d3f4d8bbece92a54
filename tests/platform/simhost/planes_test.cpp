// Control of the AI planes.

#include "HostFixture.h"

namespace {

// Checks who holds the AI planes and what the holder may change. One test acquires a free set,
// changes it and releases it; the other has a fake plugin hold the planes, so that the request
// stays pending until the host frees them. PlanesAvailable counts its calls through its refcon,
// which the second test points at this counter after setting it to 0.
int g_available = 0;

void PlanesAvailable(void *refcon)
{
    ++*static_cast<int *>(refcon);
}

TEST_F(HostTest, AFreePlaneSetIsAcquiredAndReleased)
{
    int total = 0, active = 0;
    XPLMPluginID controller = 0;
    XPLMCountAircraft(&total, &active, &controller);
    EXPECT_EQ(total, 20);
    EXPECT_EQ(active, 1);
    EXPECT_EQ(controller, XPLM_NO_PLUGIN_ID);

    // The null refcon works because a request granted at once does not run PlanesAvailable, which
    // would dereference it.
    ASSERT_EQ(XPLMAcquirePlanes(nullptr, PlanesAvailable, nullptr), 1);
    XPLMSetActiveAircraftCount(12);
    XPLMSetActiveAircraftCount(50);  // more than there are
    XPLMDisableAIForPlane(1);
    XPLMDisableAIForPlane(19);
    XPLMDisableAIForPlane(20);  // no such plane
    simhost::PlaneControl planes = host.Planes();
    EXPECT_EQ(planes.controller, XPLMGetMyID());
    // The request for 50 was cut to the total of 20.
    EXPECT_EQ(planes.active, 20);
    // With 20 planes the highest index is 19, so 20 is left out and reported as an error.
    EXPECT_EQ(planes.aiDisabled, (std::vector<int>{1, 19}));
    EXPECT_EQ(host.Errors(), std::vector<std::string>{"XPLMDisableAIForPlane: no plane 20"});

    XPLMReleasePlanes();
    planes = host.Planes();
    EXPECT_EQ(planes.controller, XPLM_NO_PLUGIN_ID);
    EXPECT_TRUE(planes.aiDisabled.empty());
    XPLMSetActiveAircraftCount(3);  // no longer in control
    // The refused call changes nothing: the count stays at 20 even after the release, and a second
    // error is added.
    EXPECT_EQ(host.Planes().active, 20);
    EXPECT_EQ(host.Errors().size(), 2u);
}

TEST_F(HostTest, PlanesHeldByAnotherPluginAreAskedForAndHandedOverWhenFree)
{
    std::vector<int> messages;
    XPLMPluginID sender = XPLM_NO_PLUGIN_ID;
    const XPLMPluginID other = host.AddFakePlugin("Other Traffic", "example.other", "",
                                                  [&](XPLMPluginID from, int message, void *) {
                                                      messages.push_back(message);
                                                      sender = from;
                                                  });
    host.SetPlaneController(other);
    g_available = 0;
    EXPECT_EQ(XPLMAcquirePlanes(nullptr, PlanesAvailable, &g_available), 0);
    EXPECT_EQ(messages, std::vector<int>{XPLM_MSG_RELEASE_PLANES});
    EXPECT_EQ(sender, XPLMGetMyID());  // the holder learns who asks
    EXPECT_TRUE(host.Planes().requestPending);
    XPLMPluginID controller = 0;
    XPLMCountAircraft(nullptr, nullptr, &controller);
    EXPECT_EQ(controller, other);

    host.SetPlaneController(XPLM_NO_PLUGIN_ID);
    // The callback announces free planes without handing them over, so the plugin has to acquire
    // again.
    EXPECT_EQ(g_available, 1);
    EXPECT_FALSE(host.Planes().requestPending);
    EXPECT_EQ(XPLMAcquirePlanes(nullptr, nullptr, nullptr), 1);
}

}  // namespace
