#ifndef XPLMMap_h
#define XPLMMap_h

/*
 * Maps: layers a plugin adds to the simulator's maps, drawn with icons and labels, and the
 * maps' projections between latitude and longitude and map units.
 */

#include "XPLMDefs.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *XPLMMapLayerID;
typedef void *XPLMMapProjectionID;

enum {
    xplm_MapStyle_VFR_Sectional = 0,
    xplm_MapStyle_IFR_LowEnroute = 1,
    xplm_MapStyle_IFR_HighEnroute = 2
};
typedef int XPLMMapStyle;

enum {
    xplm_MapLayer_Fill = 0,
    xplm_MapLayer_Markings = 1
};
typedef int XPLMMapLayerType;

enum {
    xplm_MapOrientation_Map = 0,
    xplm_MapOrientation_UI = 1
};
typedef int XPLMMapOrientation;

#define XPLM_MAP_USER_INTERFACE "XPLM_MAP_USER_INTERFACE"
#define XPLM_MAP_IOS "XPLM_MAP_IOS"

/* Bounds are four floats: left, top, right, bottom, in map units. */
typedef void (*XPLMMapDrawingCallback_f)(XPLMMapLayerID inLayer, const float *inMapBoundsLeftTopRightBottom,
                                         float zoomRatio, float mapUnitsPerUserInterfaceUnit,
                                         XPLMMapStyle mapStyle, XPLMMapProjectionID projection,
                                         void *inRefcon);
typedef void (*XPLMMapIconDrawingCallback_f)(XPLMMapLayerID inLayer,
                                             const float *inMapBoundsLeftTopRightBottom, float zoomRatio,
                                             float mapUnitsPerUserInterfaceUnit, XPLMMapStyle mapStyle,
                                             XPLMMapProjectionID projection, void *inRefcon);
typedef void (*XPLMMapLabelDrawingCallback_f)(XPLMMapLayerID inLayer,
                                              const float *inMapBoundsLeftTopRightBottom, float zoomRatio,
                                              float mapUnitsPerUserInterfaceUnit, XPLMMapStyle mapStyle,
                                              XPLMMapProjectionID projection, void *inRefcon);
typedef void (*XPLMMapPrepareCacheCallback_f)(XPLMMapLayerID inLayer,
                                              const float *inTotalMapBoundsLeftTopRightBottom,
                                              XPLMMapProjectionID projection, void *inRefcon);
typedef void (*XPLMMapWillBeDeletedCallback_f)(XPLMMapLayerID inLayer, void *inRefcon);
typedef void (*XPLMMapCreatedCallback_f)(const char *mapIdentifier, void *refcon);

typedef struct {
    int structSize;
    const char *mapToCreateLayerIn;
    XPLMMapLayerType layerType;
    XPLMMapWillBeDeletedCallback_f willBeDeletedCallback;
    XPLMMapPrepareCacheCallback_f prepCacheCallback;
    XPLMMapDrawingCallback_f drawCallback;
    XPLMMapIconDrawingCallback_f iconCallback;
    XPLMMapLabelDrawingCallback_f labelCallback;
    int showUiToggle;
    const char *layerName;
    void *refcon;
} XPLMCreateMapLayer_t;

XPLM_API XPLMMapLayerID XPLMCreateMapLayer(XPLMCreateMapLayer_t *inParams);
/* Returns 1 when the layer existed; its will-be-deleted callback runs first. */
XPLM_API int XPLMDestroyMapLayer(XPLMMapLayerID inLayer);
XPLM_API void XPLMRegisterMapCreationHook(XPLMMapCreatedCallback_f callback, void *refcon);
XPLM_API int XPLMMapExists(const char *mapIdentifier);

/* Only inside a layer's icon callback: one cell (s, t) of a sheet of ds x dt icons. */
XPLM_API void XPLMDrawMapIconFromSheet(XPLMMapLayerID layer, const char *inPngPath, int s, int t, int ds,
                                       int dt, float mapX, float mapY, XPLMMapOrientation orientation,
                                       float rotationDegrees, float mapWidth);
/* Only inside a layer's label callback. */
XPLM_API void XPLMDrawMapLabel(XPLMMapLayerID layer, const char *inText, float mapX, float mapY,
                               XPLMMapOrientation orientation, float rotationDegrees);

XPLM_API void XPLMMapProject(XPLMMapProjectionID projection, double latitude, double longitude,
                             float *outX, float *outY);
/* Map units per metre near the given map point. */
XPLM_API float XPLMMapScaleMeter(XPLMMapProjectionID projection, float mapX, float mapY);

#ifdef __cplusplus
}
#endif

#endif
