#pragma once

// The library's layer in the simulator's maps: every aircraft as an icon from the 3 x 3 sheet
// MapIcons.png (row 0 jets, row 1 propeller aircraft, by engine count in the columns; row 2
// rotorcraft, ground vehicles, gliders), turned to its heading, with its map label under it.
//
// The library's start registers a map creation hook and makes a layer in each map open then;
// maps opened later get theirs from the hook, while the map is on and the library runs. The
// simulator's deletion of a map removes its entry; the library's end destroys every layer.
// Everything runs on the simulator's main thread.

#include "XPLMMap.h"

#include <string>

namespace MPA {

// The maps that get a layer.
extern const char *const ALL_MAPS[2];
// Map units per metre near the map's centre; NaN until computed.
extern float gMtrPerMapUnit;

// Bounds: left, top, right, bottom. True when left <= x < right and bottom <= y < top.
bool IsInRect(float x, float y, const float bounds[4]);

// The creation hook and a layer in each open map (library start).
void MapInit();
// Destroys every layer (library end); the hook does nothing from then on.
void MapCleanup();
void MapCreateAll();
void MapLayerCreate(const std::string &mapIdentifier);
void MapDestroyAll();

// The simulator's callbacks.
void MapCreateCB(const char *mapIdentifier, void *refcon);
void MapDeleteCB(XPLMMapLayerID inLayer, void *inRefcon);
void MapPrepareCacheCB(XPLMMapLayerID inLayer, const float *inTotalMapBoundsLeftTopRightBottom,
                       XPLMMapProjectionID projection, void *inRefcon);
void MapIconDrawingCB(XPLMMapLayerID inLayer, const float *inMapBoundsLeftTopRightBottom, float zoomRatio,
                      float mapUnitsPerUserInterfaceUnit, XPLMMapStyle mapStyle, XPLMMapProjectionID projection,
                      void *inRefcon);
void MapLabelDrawingCB(XPLMMapLayerID inLayer, const float *inMapBoundsLeftTopRightBottom, float zoomRatio,
                       float mapUnitsPerUserInterfaceUnit, XPLMMapStyle mapStyle, XPLMMapProjectionID projection,
                       void *inRefcon);

}  // namespace MPA
