#ifndef XPLMScenery_h
#define XPLMScenery_h

/*
 * Scenery: terrain probes, and loading, drawing and unloading object files.
 */

#include "XPLMDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    xplm_ProbeY = 0
};
typedef int XPLMProbeType;

enum {
    xplm_ProbeHitTerrain = 0,
    xplm_ProbeError = 1,
    xplm_ProbeMissed = 2
};
typedef int XPLMProbeResult;

typedef void *XPLMProbeRef;

/* The caller sets structSize before probing. */
typedef struct {
    int structSize;
    float locationX;
    float locationY;
    float locationZ;
    float normalX;
    float normalY;
    float normalZ;
    float velocityX;
    float velocityY;
    float velocityZ;
    int is_wet;
} XPLMProbeInfo_t;

XPLM_API XPLMProbeRef XPLMCreateProbe(XPLMProbeType inProbeType);
XPLM_API void XPLMDestroyProbe(XPLMProbeRef inProbe);
XPLM_API XPLMProbeResult XPLMProbeTerrainXYZ(XPLMProbeRef inProbe, float inX, float inY, float inZ,
                                             XPLMProbeInfo_t *outInfo);

typedef void *XPLMObjectRef;

/* A location in local coordinates (metres) with pitch, heading and roll in degrees. */
typedef struct {
    int structSize;
    float x;
    float y;
    float z;
    float pitch;
    float heading;
    float roll;
} XPLMDrawInfo_t;

/* Called on the main thread, on a later frame, with the object or null when it failed. */
typedef void (*XPLMObjectLoaded_f)(XPLMObjectRef inObject, void *inRefcon);

XPLM_API XPLMObjectRef XPLMLoadObject(const char *inPath);
XPLM_API void XPLMLoadObjectAsync(const char *inPath, XPLMObjectLoaded_f inCallback, void *inRefcon);
XPLM_API void XPLMDrawObjects(XPLMObjectRef inObject, int inCount, XPLMDrawInfo_t *inLocations,
                              int lighting, int earth_relative);
XPLM_API void XPLMUnloadObject(XPLMObjectRef inObject);

#ifdef __cplusplus
}
#endif

#endif
