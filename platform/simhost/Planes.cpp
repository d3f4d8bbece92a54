// AI and multiplayer planes: who controls them, how many are active, and which planes' AI is off.
// Only the holder of the planes may set the active count, switch a plane's AI off, or write the
// TCAS override and the TCAS and multiplayer planes' datarefs.

#include "HostState.h"

#include <algorithm>

namespace simhost {

PlaneControl HostImpl::Planes() const
{
    PlaneControl control;
    control.total = m_planesTotal;
    control.active = m_planesActive;
    control.controller = m_planeController;
    control.requestPending = m_planeRequestPending;
    control.fakeWaiting = m_fakeWaiting;
    control.aiDisabled.assign(m_aiDisabled.begin(), m_aiDisabled.end());
    return control;
}

void HostImpl::SetAircraftCounts(int total, int active)
{
    if (m_callDepth > 0) {
        Error("SetAircraftCounts: called from inside a plugin callback");
        return;
    }
    const int before = m_planesTotal;
    m_planesTotal = std::max(1, total);
    m_planesActive = std::clamp(active, 1, m_planesTotal);
    if (m_planesTotal != before && m_pluginHandle != nullptr)
        DeliverMessage(XPLM_PLUGIN_XPLANE, m_pluginId, XPLM_MSG_AIRPLANE_COUNT_CHANGED, nullptr);
}

bool HostImpl::HoldsPlanes(const char *function, const char *what)
{
    if (CallerHoldsPlanes())
        return true;
    Error("%s: %s needs the planes, which the caller does not hold", function, what);
    return false;
}

void HostImpl::FreePlanes()
{
    m_planeController = XPLM_NO_PLUGIN_ID;
    m_aiDisabled.clear();
    if (m_fakeWaiting != XPLM_NO_PLUGIN_ID) {
        m_planeController = m_fakeWaiting;
        m_fakeWaiting = XPLM_NO_PLUGIN_ID;
    }
}

bool HostImpl::AcquirePlanesFor(XPLMPluginID fake)
{
    if (m_callDepth > 0) {
        Error("AcquirePlanesFor: called from inside a plugin callback");
        return false;
    }
    if (FindFake(fake) == nullptr) {
        Error("AcquirePlanesFor: %d is no fake plugin", fake);
        return false;
    }
    if (m_planeController == XPLM_NO_PLUGIN_ID || m_planeController == fake) {
        m_planeController = fake;
        return true;
    }
    m_fakeWaiting = fake;
    DeliverMessage(fake, m_planeController, XPLM_MSG_RELEASE_PLANES, nullptr);
    return false;
}

void HostImpl::SetPlaneController(XPLMPluginID id)
{
    if (m_callDepth > 0) {
        Error("SetPlaneController: called from inside a plugin callback");
        return;
    }
    m_planeController = id;
    if (id != XPLM_NO_PLUGIN_ID || !m_planeRequestPending)
        return;
    // The planes are free: tell the plugin that waited for them.
    m_planeRequestPending = false;
    const XPLMPlanesAvailable_f callback = m_planeCallback;
    void *refcon = m_planeRefcon;
    m_planeCallback = nullptr;
    m_planeRefcon = nullptr;
    if (callback != nullptr && CallbacksAllowed())
        Invoke("planes available callback", [&] { callback(refcon); });
}

}  // namespace simhost

XPLM_API void XPLMCountAircraft(int *outTotalAircraft, int *outActiveAircraft, XPLMPluginID *outController)
{
    SIMHOST_ENTER();
    if (outTotalAircraft != nullptr)
        *outTotalAircraft = host.m_planesTotal;
    if (outActiveAircraft != nullptr)
        *outActiveAircraft = host.m_planesActive;
    if (outController != nullptr)
        *outController = host.m_planeController;
}

XPLM_API int XPLMAcquirePlanes(char **inAircraft, XPLMPlanesAvailable_f inCallback, void *inRefcon)
{
    SIMHOST_ENTER(0);
    (void)inAircraft;
    const XPLMPluginID caller = host.CallerId();
    if (host.m_planeController == XPLM_NO_PLUGIN_ID || host.m_planeController == caller) {
        host.m_planeController = caller;
        return 1;
    }
    // Someone else holds them: remember the callback and ask the holder to let go. The message
    // comes from the plugin that asks, so the holder can tell who wants the planes.
    host.m_planeRequestPending = true;
    host.m_planeCallback = inCallback;
    host.m_planeRefcon = inRefcon;
    host.DeliverMessage(caller, host.m_planeController, XPLM_MSG_RELEASE_PLANES, nullptr);
    return 0;
}

XPLM_API void XPLMReleasePlanes(void)
{
    SIMHOST_ENTER();
    if (host.m_planeController != host.CallerId() || host.m_planeController == XPLM_NO_PLUGIN_ID) {
        host.Error("%s: the caller does not control the planes", __func__);
        return;
    }
    host.FreePlanes();
}

XPLM_API void XPLMSetActiveAircraftCount(int inCount)
{
    SIMHOST_ENTER();
    if (!host.HoldsPlanes(__func__, "setting the active count"))
        return;
    host.m_planesActive = std::clamp(inCount, 1, host.m_planesTotal);
}

XPLM_API void XPLMDisableAIForPlane(int inPlaneIndex)
{
    SIMHOST_ENTER();
    if (!host.HoldsPlanes(__func__, "switching a plane's AI off"))
        return;
    if (inPlaneIndex < 1 || inPlaneIndex >= host.m_planesTotal) {
        host.Error("%s: no plane %d", __func__, inPlaneIndex);
        return;
    }
    host.m_aiDisabled.insert(inPlaneIndex);
}
