#include "XPLMLegacyCalls.h"

#include "LegacySupport.h"

#include "XPLMUtilities.h"

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace
{
using CreateFlightLoopFn = XPLMFlightLoopID (*)(XPLMCreateFlightLoop_t *);
using ScheduleFlightLoopFn = void (*)(XPLMFlightLoopID, float, int);
using DestroyFlightLoopFn = void (*)(XPLMFlightLoopID);
using LoadObjectAsyncFn = void (*)(const char *, XPLMObjectLoaded_f, void *);
using RemoveMenuItemFn = void (*)(XPLMMenuID, int);

// ---- flight loops made here

struct OwnLoop
{
    XPLMFlightLoop_f callback = nullptr;
    void *refcon = nullptr;
    bool running = false;        // its callback runs now
    bool rescheduled = false;    // scheduled from inside its own callback: that interval holds
    float interval = 0.0f;
};

// By handle (the loop's address).
std::unordered_map<const void *, std::unique_ptr<OwnLoop>> s_loops;

// Handles that are neither ours nor the simulator's (which has no flight loops by handle).
legacy::UnknownHandleLines s_unknownLoops("XELT older calls", "flight loop");

void Unknown(const char *function, const void *handle)
{
    s_unknownLoops.Report(function, handle);
}

OwnLoop *FindOwn(XPLMFlightLoopID handle)
{
    const auto it = s_loops.find(handle);
    return it != s_loops.end() ? it->second.get() : nullptr;
}

// The registered callback of every loop made here: calls the loop's own callback. The older
// calls may not change a callback's interval from inside it, so an interval scheduled there is
// returned instead.
float OwnLoopCallback(float sinceLastCall, float sinceLastLoop, int counter, void *refcon)
{
    auto *loop = static_cast<OwnLoop *>(refcon);
    loop->running = true;
    loop->rescheduled = false;
    float next = 0.0f;
    try
    {
        next = loop->callback(sinceLastCall, sinceLastLoop, counter, loop->refcon);
    }
    catch (...)
    {
        // Nothing may reach the simulator; the loop is not called again.
        next = 0.0f;
    }
    loop->running = false;
    return loop->rescheduled ? loop->interval : next;
}

// ---- objects loaded here, waiting for their completion

struct LoadDone
{
    XPLMObjectRef object;
    XPLMObjectLoaded_f callback;
    void *refcon;
};
std::vector<LoadDone> s_loadsDone;
bool s_deliveryRegistered = false;
bool s_delivering = false;

void DeliverLoads()
{
    std::vector<LoadDone> done;
    done.swap(s_loadsDone);
    s_delivering = true;
    for (const LoadDone &load : done)
    {
        try
        {
            load.callback(load.object, load.refcon);
        }
        catch (...)
        {
            // Nothing may reach the simulator; the others still get theirs.
        }
    }
    s_delivering = false;
}

// Registered callback: the completions of the loads made up to the last frame.
float DeliverLoadsCallback(float, float, int, void *)
{
    DeliverLoads();
    // Loads asked for during the delivery complete on the next frame.
    return s_loadsDone.empty() ? 0.0f : -1.0f;
}
} // namespace

namespace legacy
{
XPLMFlightLoopID XPLMCreateFlightLoop(XPLMCreateFlightLoop_t *params)
{
    if (const auto create = SimulatorFunction<CreateFlightLoopFn>("XPLMCreateFlightLoop"))
        return create(params);
    if (params == nullptr || params->callbackFunc == nullptr)
        return nullptr;
    auto loop = std::make_unique<OwnLoop>();
    loop->callback = params->callbackFunc;
    loop->refcon = params->refcon;
    OwnLoop *handle = loop.get();
    // Registered but not called until it is scheduled, as a new flight loop.
    XPLMRegisterFlightLoopCallback(&OwnLoopCallback, 0.0f, handle);
    s_loops.emplace(handle, std::move(loop));
    return handle;
}

void XPLMScheduleFlightLoop(XPLMFlightLoopID handle, float interval, int relativeToNow)
{
    if (OwnLoop *loop = FindOwn(handle))
    {
        if (loop->running)
        {
            loop->rescheduled = true;
            loop->interval = interval;
            return;
        }
        XPLMSetFlightLoopCallbackInterval(&OwnLoopCallback, interval, relativeToNow, loop);
        return;
    }
    if (const auto schedule = SimulatorFunction<ScheduleFlightLoopFn>("XPLMScheduleFlightLoop"))
        schedule(handle, interval, relativeToNow);
    else
        Unknown("XPLMScheduleFlightLoop", handle);
}

void XPLMDestroyFlightLoop(XPLMFlightLoopID handle)
{
    const auto it = s_loops.find(handle);
    if (it != s_loops.end())
    {
        XPLMUnregisterFlightLoopCallback(&OwnLoopCallback, it->second.get());
        s_loops.erase(it);
        return;
    }
    if (const auto destroy = SimulatorFunction<DestroyFlightLoopFn>("XPLMDestroyFlightLoop"))
        destroy(handle);
    else if (handle != nullptr)
        Unknown("XPLMDestroyFlightLoop", handle);
}

void XPLMLoadObjectAsync(const char *path, XPLMObjectLoaded_f callback, void *refcon)
{
    if (const auto load = SimulatorFunction<LoadObjectAsyncFn>("XPLMLoadObjectAsync"))
    {
        load(path, callback, refcon);
        return;
    }
    XPLMObjectRef object = XPLMLoadObject(path);
    if (callback == nullptr)
    {
        if (object != nullptr)
            XPLMUnloadObject(object);
        return;
    }
    s_loadsDone.push_back({object, callback, refcon});
    if (!s_deliveryRegistered)
    {
        XPLMRegisterFlightLoopCallback(&DeliverLoadsCallback, -1.0f, nullptr);
        s_deliveryRegistered = true;
    }
    else if (!s_delivering)
    {
        XPLMSetFlightLoopCallbackInterval(&DeliverLoadsCallback, -1.0f, 1, nullptr);
    }
}

void XPLMFinishObjectLoads()
{
    // Completions that ask for further loads are answered here too (a bounded number of rounds).
    for (int round = 0; round < 8 && !s_loadsDone.empty(); ++round)
        DeliverLoads();
    for (const LoadDone &load : s_loadsDone)
        if (load.object != nullptr)
            XPLMUnloadObject(load.object);
    s_loadsDone.clear();
    if (s_deliveryRegistered)
        XPLMUnregisterFlightLoopCallback(&DeliverLoadsCallback, nullptr);
    s_deliveryRegistered = false;
}

void XPLMRemoveMenuItem(XPLMMenuID menu, int index)
{
    if (const auto remove = SimulatorFunction<RemoveMenuItemFn>("XPLMRemoveMenuItem"))
        remove(menu, index);
    // An older simulator has no call that removes an item: it stays until the plugin ends.
}
} // namespace legacy
