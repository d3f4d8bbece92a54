#pragma once

// The older build's stand-ins for five calls that came with X-Plane 10: flight loops by handle
// (create, schedule, destroy), asynchronous object loading and removing a menu item. The module
// never links them, so it loads on X-Plane 9 too. Each call asks the simulator for its own
// function by name and passes the call on unchanged when there is one; otherwise it does the same
// with the calls that older simulators have:
//
// - a flight loop made here is a callback registered with XPLMRegisterFlightLoopCallback (not
//   called until it is scheduled), scheduled with XPLMSetFlightLoopCallbackInterval and
//   unregistered when it is destroyed; its handle is ours, and the simulator's phase choice is
//   not available (registered callbacks run before the flight model);
// - an object is loaded at once with XPLMLoadObject; its completion callback runs on the next
//   frame, as the asynchronous load's would (never inside the call that asked for the load);
// - a menu item cannot be removed: it stays in its menu until the simulator ends the plugin.
//
// The functions have C++ linkage in a namespace of their own, so their link names never bind to
// the simulator's functions of the same names. The older build's multiplayer-aircraft library and
// plugin call them in place of the simulator's (XPLMLegacyNames.h). Everything runs on the
// simulator's main thread.

#include "XPLMMenus.h"
#include "XPLMProcessing.h"
#include "XPLMScenery.h"

namespace legacy
{
XPLMFlightLoopID XPLMCreateFlightLoop(XPLMCreateFlightLoop_t *params);
// A handle of neither kind is ignored (logged a few times).
void XPLMScheduleFlightLoop(XPLMFlightLoopID loop, float interval, int relativeToNow);
void XPLMDestroyFlightLoop(XPLMFlightLoopID loop);

void XPLMLoadObjectAsync(const char *path, XPLMObjectLoaded_f callback, void *refcon);
// Runs the completions of loads made here that are still waiting for their frame, now, and
// unregisters the callback that delivers them: called before the library that asked for the
// loads ends, so that none is lost and nothing stays registered.
void XPLMFinishObjectLoads();

void XPLMRemoveMenuItem(XPLMMenuID menu, int index);
} // namespace legacy
