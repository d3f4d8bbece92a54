#ifndef XPLMCamera_h
#define XPLMCamera_h

/*
 * Camera: where the simulator's view is.
 */

#include "XPLMDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Local coordinates in metres, angles in degrees, and the zoom factor. */
typedef struct {
    float x;
    float y;
    float z;
    float pitch;
    float heading;
    float roll;
    float zoom;
} XPLMCameraPosition_t;

XPLM_API void XPLMReadCameraPosition(XPLMCameraPosition_t *outCameraPosition);

#ifdef __cplusplus
}
#endif

#endif
