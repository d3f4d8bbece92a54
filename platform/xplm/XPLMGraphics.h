#ifndef XPLMGraphics_h
#define XPLMGraphics_h

/*
 * Graphics: drawing state, text and boxes in window coordinates, and the conversion between
 * world (latitude, longitude, elevation) and local (x east, y up, z south, metres) coordinates.
 */

#include "XPLMDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    xplmFont_Basic = 0,
    xplmFont_Proportional = 18
};
typedef int XPLMFontID;

XPLM_API void XPLMSetGraphicsState(int inEnableFog, int inNumberTexUnits, int inEnableLighting,
                                   int inEnableAlphaTesting, int inEnableAlphaBlending,
                                   int inEnableDepthTesting, int inEnableDepthWriting);

XPLM_API void XPLMWorldToLocal(double inLatitude, double inLongitude, double inAltitude, double *outX,
                               double *outY, double *outZ);
XPLM_API void XPLMLocalToWorld(double inX, double inY, double inZ, double *outLatitude,
                               double *outLongitude, double *outAltitude);

XPLM_API void XPLMDrawTranslucentDarkBox(int inLeft, int inTop, int inRight, int inBottom);
/* inColorRGB: three floats; inWordWrapWidth: null for no wrapping. */
XPLM_API void XPLMDrawString(float *inColorRGB, int inXOffset, int inYOffset, const char *inChar,
                             int *inWordWrapWidth, XPLMFontID inFontID);
/* Each output may be null. */
XPLM_API void XPLMGetFontDimensions(XPLMFontID inFontID, int *outCharWidth, int *outCharHeight,
                                    int *outDigitsOnly);

#ifdef __cplusplus
}
#endif

#endif
