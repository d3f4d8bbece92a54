#ifndef XPLMPlanes_h
#define XPLMPlanes_h

/*
 * Planes: control of the simulator's AI and multiplayer aircraft.
 */

#include "XPLMDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XPLM_USER_AIRCRAFT 0

typedef void (*XPLMPlanesAvailable_f)(void *inRefcon);

/* Total includes the user's aircraft; the controller is XPLM_NO_PLUGIN_ID when nobody holds them. */
XPLM_API void XPLMCountAircraft(int *outTotalAircraft, int *outActiveAircraft,
                                XPLMPluginID *outController);
/* Returns 1 when the caller now controls the planes; otherwise the callback is called once they
 * become available. */
XPLM_API int XPLMAcquirePlanes(char **inAircraft, XPLMPlanesAvailable_f inCallback, void *inRefcon);
XPLM_API void XPLMReleasePlanes(void);
XPLM_API void XPLMSetActiveAircraftCount(int inCount);
XPLM_API void XPLMDisableAIForPlane(int inPlaneIndex);

#ifdef __cplusplus
}
#endif

#endif
