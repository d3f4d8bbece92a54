#pragma once

// Object instances for simulators that may lack the simulator's own: the older plugin build's
// stand-in for the three instancing calls (create an instance, set its position, destroy it).
//
// Each call asks the simulator for its own function by name first and passes the call on
// unchanged when there is one. Otherwise the instance is kept here, in a list in creation order,
// and every kept instance is drawn once a frame in the airplanes drawing phase with the older
// object-drawing call, its animation datarefs written with its values just before its draw.
// XPLMInstanceInit registers that drawing callback and XPLMInstanceCleanup removes it.
//
// The functions have C++ linkage in a namespace of their own: their link names carry the
// namespace and their parameter types, so they never bind to the simulator's functions of the
// same names (which an older simulator does not have, and which a plugin built for it must not
// link against), and both can be declared side by side. The older build's multiplayer-aircraft
// library declares them in its own namespace in place of the simulator's.
//
// Everything runs on the simulator's main thread.

#include "XPLMScenery.h"

typedef void *XPLMInstanceRef;

namespace legacy
{
// An instance of the object whose animations read the datarefs named in the list (ending with a
// null pointer; a null list names none). Never null when the instance is kept here.
XPLMInstanceRef XPLMCreateInstance(XPLMObjectRef object, const char **datarefNames);
// Frees an instance kept here; a handle that is not one of them is logged and ignored.
void XPLMDestroyInstance(XPLMInstanceRef instance);
// The instance's place and, when values is not null, one value per dataref name of its creation.
void XPLMInstanceSetPosition(XPLMInstanceRef instance, const XPLMDrawInfo_t *position, const float *values);

// The drawing callback of the kept instances: registered after the multiplayer-aircraft library
// has started, removed before it ends.
void XPLMInstanceInit();
void XPLMInstanceCleanup();
} // namespace legacy
