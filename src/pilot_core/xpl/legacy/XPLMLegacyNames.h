#pragma once

// Included by the older build's sources in place of direct calls: the five calls that came with
// X-Plane 10 name the stand-ins of XPLMLegacyCalls.h from here on, so that the module never links
// the simulator's own. A using-declaration cannot do this for XPLMCreateFlightLoop: its parameter
// type lies in the global namespace, whose function of the same signature argument-dependent
// lookup would find beside it. The SDK headers are included first, so their declarations keep
// their names.

#include "XPLMMenus.h"
#include "XPLMProcessing.h"
#include "XPLMScenery.h"

#include "XPLMLegacyCalls.h"

#define XPLMCreateFlightLoop legacy::XPLMCreateFlightLoop
#define XPLMScheduleFlightLoop legacy::XPLMScheduleFlightLoop
#define XPLMDestroyFlightLoop legacy::XPLMDestroyFlightLoop
#define XPLMLoadObjectAsync legacy::XPLMLoadObjectAsync
#define XPLMRemoveMenuItem legacy::XPLMRemoveMenuItem
