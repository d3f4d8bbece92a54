#pragma once

// Contrails: condensation trails behind jets, drawn with the contrail object Contrail.obj (in the
// "Contrail" sub-folder of the resource folder) as extra instances at each jet's position, one or
// one per engine spread sideways. An aircraft asks for them (ContrailRequest, ContrailTrigger), or
// the library switches them on and off by altitude once a second (automatic contrails, when
// glob.contrailAltMax_ft is above glob.contrailAltMin_ft). The aircraft's part is in Aircraft.h;
// everything runs on the simulator's main thread.

#include "XPLMDataAccess.h"
#include "XPLMScenery.h"

namespace MPA {

// The loaded contrail object, null until some aircraft first wants contrails.
extern XPLMObjectRef ghContrailObj;
// The published dataref "mpa/contrail/lifetime".
extern XPLMDataRef ghDrContrailLifeTime;
// The dataref names handed to each contrail instance, closed by a null entry: the values are the
// aircraft's thrust ratio and its contrail life time.
extern const char *DR_CONTRAIL[3];

// True when the contrail object is loaded; loads it on first use. A missing or unloadable object
// is reported once and not tried again until the library's end.
bool ContrailInit();
// Unloads the contrail object and unpublishes the life-time dataref (the library's end, after
// every aircraft's instances are gone).
void ContrailCleanup();

}  // namespace MPA
