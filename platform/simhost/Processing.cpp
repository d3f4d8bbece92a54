// Flight loops on simulated time: both registration styles, intervals in frames or seconds,
// the two phases around the flight model (registered callbacks run before it, in order with the
// loops created for that phase), and the callbacks' return values.

#include "HostState.h"

#include <cmath>

namespace simhost {

namespace {
// Calls plugins back on simulated time. Registered and created loops share the list m_loops: the
// first are found by callback and refcon, the second by a handle made from their index. Schedule
// turns an interval into a due cycle or a due time, and RunFlightLoops calls what is due in a
// phase and passes the return value to Schedule again. Destroying or unregistering just clears
// live; the entry keeps its place, so indices in older handles still fit.
constexpr double kMaxIntervalSeconds = 1e9;
}

// The list owns each loop through a unique_ptr, so a loop's address holds while the list grows.
// RunFlightLoops depends on that: it keeps a reference to a loop whose callback may add others.
XPLMFlightLoopID HostImpl::AddLoop(std::unique_ptr<FlightLoop> loop)
{
    m_loops.push_back(std::move(loop));
    return MakeHandle(HandleKind::FlightLoop, m_loops.size() - 1);
}

// Zero stops the loop, a negative interval counts frames and a positive one seconds. For seconds,
// relativeToNow picks the base: last called at 10 s and now at 12 s, an interval of 5 is due at 17
// s if relative to now, otherwise at 15 s. Before the first call the creation time stands in for
// the last call.
void HostImpl::Schedule(FlightLoop &loop, float interval, bool relativeToNow)
{
    // Tested first because comparisons with NaN are false, so it would fall through to the branch
    // for seconds.
    if (std::isnan(interval)) {
        Error("flight loop: interval is not a number");
        loop.mode = FlightLoop::Mode::Off;
        return;
    }
    if (interval == 0.0f) {
        loop.mode = FlightLoop::Mode::Off;
        return;
    }
    if (interval < 0.0f) {
        // A number of frames: -1 is the next frame.
        const double frames = std::min<double>(-static_cast<double>(interval), kMaxIntervalSeconds);
        loop.mode = FlightLoop::Mode::Frames;
        // At cycle 100, -3 is due at cycle 103. A fraction such as -0.4 rounds to 0 and is raised
        // to 1, so a loop cannot come due again in the same frame.
        loop.dueCycle = m_cycle + std::max<int64_t>(1, std::llround(frames));
        return;
    }
    // Seconds are taken to the microsecond, so that 0.1f means 100 ms, not a hair more.
    const int64_t base = relativeToNow ? m_timeNs : (loop.called ? loop.lastCallNs : loop.baseTimeNs);
    // The cap also catches infinity and keeps the sum in range: 1e9 seconds are 1e18 ns, while an
    // int64_t holds about 9.2e18.
    const double seconds = std::min<double>(interval, kMaxIntervalSeconds);
    loop.mode = FlightLoop::Mode::Time;
    loop.dueTimeNs = base + std::llround(seconds * 1e6) * 1000;
}

void HostImpl::RunFlightLoops(XPLMFlightLoopPhaseType phase)
{
    const size_t count = m_loops.size();  // loops made during this pass wait for the next frame
    for (size_t i = 0; i < count; ++i) {
        FlightLoop &loop = *m_loops[i];
        if (!loop.live || loop.phase != phase)
            continue;
        // At or after, not exactly at: a due time that falls between two frames is met by the
        // first pass behind it. Missed periods are not made up, the callback runs once.
        const bool due = (loop.mode == FlightLoop::Mode::Frames && m_cycle >= loop.dueCycle) ||
                         (loop.mode == FlightLoop::Mode::Time && m_timeNs >= loop.dueTimeNs);
        if (!due)
            continue;
        // Has to be worked out before lastCallNs is overwritten below.
        const float sinceLastCall =
            static_cast<float>(static_cast<double>(m_timeNs - (loop.called ? loop.lastCallNs : loop.baseTimeNs)) / 1e9);
        const float sinceLastLoop = static_cast<float>(static_cast<double>(m_periodNs) / 1e9);
        const XPLMFlightLoop_f callback = loop.callback;
        void *refcon = loop.refcon;
        loop.called = true;
        loop.lastCallNs = m_timeNs;
        // Switched off before the call, so a loop whose call fails is not run again by itself.
        // When the call succeeds, the return value replaces any schedule the callback set for its
        // own loop.
        loop.mode = FlightLoop::Mode::Off;
        float next = 0.0f;
        // Lets XPLMUnregisterFlightLoopCallback and XPLMSetFlightLoopCallbackInterval recognise
        // and refuse a call about the loop that is running.
        m_runningLoop = &loop;
        const bool ok = Invoke("flight loop", [&] {
            next = callback(sinceLastCall, sinceLastLoop, static_cast<int>(m_cycle), refcon);
        });
        m_runningLoop = nullptr;
        // The loop may have been destroyed or unregistered by its own callback; the entry stays.
        if (ok && loop.live)
            Schedule(loop, next, true);
    }
}

// The lambda gives the reason why an entry cannot be used, or an empty string if it can.
FlightLoop *HostImpl::ResolveLoop(XPLMFlightLoopID id, const char *function) const
{
    return Lookup(m_loops, id, HandleKind::FlightLoop, function, "flight loop", [](const FlightLoop &loop) {
        return loop.legacy ? std::string("the handle is of a registered callback")
                           : loop.live ? std::string() : std::string("the flight loop was destroyed");
    });
}

// The pair is the identity: one function with two refcons makes two loops. Unregistered entries
// are passed over, so registering the pair again makes a new entry.
FlightLoop *HostImpl::FindLegacyLoop(XPLMFlightLoop_f callback, void *refcon) const
{
    for (const auto &loop : m_loops)
        if (loop->live && loop->legacy && loop->callback == callback && loop->refcon == refcon)
            return loop.get();
    return nullptr;
}

int HostImpl::FlightLoopCount() const
{
    return CountLive(m_loops);
}

}  // namespace simhost

XPLM_API float XPLMGetElapsedTime(void)
{
    SIMHOST_ENTER(0.0f);
    // A float gets coarse as time grows: near 100000 s its steps are about 8 ms. The elapsed times
    // given to callbacks are subtracted in nanoseconds first.
    return static_cast<float>(host.SimTime());
}

XPLM_API int XPLMGetCycleNumber(void)
{
    SIMHOST_ENTER(0);
    return host.Cycle();
}

XPLM_API void XPLMRegisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, float inInterval, void *inRefcon)
{
    SIMHOST_ENTER();
    if (inFlightLoop == nullptr) {
        host.Error("%s: no callback", __func__);
        return;
    }
    // A second registration is reported, yet its interval still takes effect on the existing loop,
    // and no second entry is made.
    if (simhost::FlightLoop *loop = host.FindLegacyLoop(inFlightLoop, inRefcon)) {
        host.Error("%s: the callback is registered already", __func__);
        host.Schedule(*loop, inInterval, true);
        return;
    }
    auto loop = std::make_unique<simhost::FlightLoop>();
    loop->callback = inFlightLoop;
    loop->refcon = inRefcon;
    loop->legacy = true;
    loop->phase = xplm_FlightLoop_Phase_BeforeFlightModel;
    // The first call's elapsed time counts from here.
    loop->baseTimeNs = host.NowNs();
    host.Schedule(*loop, inInterval, true);
    host.AddLoop(std::move(loop));
}

XPLM_API void XPLMUnregisterFlightLoopCallback(XPLMFlightLoop_f inFlightLoop, void *inRefcon)
{
    SIMHOST_ENTER();
    simhost::FlightLoop *loop = host.FindLegacyLoop(inFlightLoop, inRefcon);
    if (loop == nullptr) {
        host.Warning("%s: the callback is not registered (any more)", __func__);
        return;
    }
    // Refused from inside its own callback; XPLMDestroyFlightLoop has no such check for created
    // loops.
    if (loop == host.RunningLoop()) {
        host.Error("%s: called from inside the loop's own callback (return 0 to stop it)", __func__);
        return;
    }
    loop->live = false;
}

XPLM_API void XPLMSetFlightLoopCallbackInterval(XPLMFlightLoop_f inFlightLoop, float inInterval, int inRelativeToNow,
                                                void *inRefcon)
{
    SIMHOST_ENTER();
    simhost::FlightLoop *loop = host.FindLegacyLoop(inFlightLoop, inRefcon);
    if (loop == nullptr) {
        host.Error("%s: the callback is not registered", __func__);
        return;
    }
    if (loop == host.RunningLoop()) {
        host.Error("%s: called from inside the loop's own callback (its return value sets the interval)", __func__);
        return;
    }
    host.Schedule(*loop, inInterval, inRelativeToNow != 0);
}

XPLM_API XPLMFlightLoopID XPLMCreateFlightLoop(XPLMCreateFlightLoop_t *inParams)
{
    SIMHOST_ENTER(nullptr);
    // The order matters: null first, then the size, and the fields after that. A larger structSize
    // is accepted.
    if (inParams == nullptr || inParams->structSize < static_cast<int>(sizeof(XPLMCreateFlightLoop_t)) ||
        inParams->callbackFunc == nullptr ||
        (inParams->phase != xplm_FlightLoop_Phase_BeforeFlightModel &&
         inParams->phase != xplm_FlightLoop_Phase_AfterFlightModel)) {
        host.Error("%s: missing or malformed parameters", __func__);
        return nullptr;
    }
    // No interval is set here; XPLMScheduleFlightLoop does that with the handle.
    auto loop = std::make_unique<simhost::FlightLoop>();
    loop->callback = inParams->callbackFunc;
    loop->refcon = inParams->refcon;
    loop->phase = inParams->phase;
    loop->baseTimeNs = host.NowNs();
    return host.AddLoop(std::move(loop));
}

XPLM_API void XPLMDestroyFlightLoop(XPLMFlightLoopID inFlightLoopID)
{
    SIMHOST_ENTER();
    if (simhost::FlightLoop *loop = host.ResolveLoop(inFlightLoopID, __func__))
        loop->live = false;
}

XPLM_API void XPLMScheduleFlightLoop(XPLMFlightLoopID inFlightLoopID, float inInterval, int inRelativeToNow)
{
    SIMHOST_ENTER();
    if (simhost::FlightLoop *loop = host.ResolveLoop(inFlightLoopID, __func__))
        host.Schedule(*loop, inInterval, inRelativeToNow != 0);
}
