// The map layer: layers made and destroyed, the icon and label passes, the icon cell of an
// aircraft and its map label.

#include "MapLayer.h"

#include "Aircraft.h"
#include "Utilities.h"

#include "XPLMUtilities.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace MPA {

// Shows the aircraft as icons with optional labels on the simulator's maps. Creating a layer hands
// the simulator a set of callbacks, and drawing then runs from those: the scale is computed, the
// icon pass projects each shown aircraft and stores its map position in the aircraft, and the
// label pass reuses that position. Layers are kept in glob.mapLayers by map identifier, and they
// come and go with MapInit, MapCleanup, MPAEnableMap and the simulator's own creation and deletion
// of maps. MapInit has to succeed before any layer is made, as it fills the function table that
// the rest calls through.
const char *const ALL_MAPS[2] = {XPLM_MAP_USER_INTERFACE, XPLM_MAP_IOS};
// Despite its name this holds map units per metre, as XPLMMapScaleMeter returns it, so metres are
// multiplied by it. NAN means not computed yet.
float gMtrPerMapUnit = NAN;

namespace {

bool gMapStarted = false;  // between MapInit and MapCleanup

// The simulator's map functions. The older release looks them up by name when it starts, and
// never links them: older simulators have none, and then no map gets a layer.
struct MapApi
{
    // decltype only takes the type of each function and does not evaluate it, so these members
    // alone create no link dependency on the map functions.
    decltype(&XPLMCreateMapLayer) createLayer = nullptr;
    decltype(&XPLMDestroyMapLayer) destroyLayer = nullptr;
    decltype(&XPLMRegisterMapCreationHook) registerHook = nullptr;
    decltype(&XPLMMapExists) exists = nullptr;
    decltype(&XPLMDrawMapIconFromSheet) drawIcon = nullptr;
    decltype(&XPLMDrawMapLabel) drawLabel = nullptr;
    decltype(&XPLMMapProject) project = nullptr;
    decltype(&XPLMMapScaleMeter) scaleMeter = nullptr;

    // All or nothing: a single absent function keeps the map off, so the code behind MapInit calls
    // the pointers without checking them.
    bool Complete() const
    {
        return createLayer && destroyLayer && registerHook && exists && drawIcon && drawLabel && project &&
               scaleMeter;
    }
};
MapApi gMap;

#ifdef MPA_MAP_AT_RUN_TIME
template <class Fn>
void Look(Fn &fn, const char *name)
{
    // XPLMFindSymbol returns null for an unknown name, which Complete() then detects. The name
    // must match the exported function exactly.
    fn = reinterpret_cast<Fn>(XPLMFindSymbol(name));
}
#endif

// True when the simulator has every map function.
bool FindMapApi()
{
#ifdef MPA_MAP_AT_RUN_TIME
    Look(gMap.createLayer, "XPLMCreateMapLayer");
    Look(gMap.destroyLayer, "XPLMDestroyMapLayer");
    Look(gMap.registerHook, "XPLMRegisterMapCreationHook");
    Look(gMap.exists, "XPLMMapExists");
    Look(gMap.drawIcon, "XPLMDrawMapIconFromSheet");
    Look(gMap.drawLabel, "XPLMDrawMapLabel");
    Look(gMap.project, "XPLMMapProject");
    Look(gMap.scaleMeter, "XPLMMapScaleMeter");
#else
    gMap = {&XPLMCreateMapLayer, &XPLMDestroyMapLayer, &XPLMRegisterMapCreationHook, &XPLMMapExists,
            &XPLMDrawMapIconFromSheet, &XPLMDrawMapLabel, &XPLMMapProject, &XPLMMapScaleMeter};
#endif
    return gMap.Complete();
}

// Icon size in map units: 40 user-interface units, or 30 m when that is larger.
float IconSize(float mapUnitsPerUI)
{
    // With 0.5 map units per interface unit and 1 map unit per metre, the choice is between 20 and
    // 30, so 30 wins. Zooming in thus makes the icon grow with the map, while zoomed out it keeps
    // its size on screen.
    return std::max(40.0f * mapUnitsPerUI, 30.0f * gMtrPerMapUnit);
}

void ComputeScale(const float *bounds, XPLMMapProjectionID projection)
{
    // The scale varies across a projection, so it is taken at the centre of the bounds, which come
    // as left, top, right, bottom.
    gMtrPerMapUnit =
        gMap.scaleMeter(projection, (bounds[0] + bounds[2]) / 2.0f, (bounds[1] + bounds[3]) / 2.0f);
}

}  // namespace

bool IsInRect(float x, float y, const float bounds[4])
{
    // Top is the larger y. The left and bottom edges belong to the rectangle, right and top do
    // not: for bounds 0, 100, 200, 0 the point (0, 0) is inside and (200, 50) is outside.
    return bounds[0] <= x && x < bounds[2] && bounds[3] <= y && y < bounds[1];
}

// ---- layers

void MapLayerCreate(const std::string &mapIdentifier)
{
    // The creation hook and MapCreateAll can both ask for the same map; this check keeps it to one
    // layer per map.
    if (mapIdentifier.empty() || glob.mapLayers.count(mapIdentifier) != 0)
        return;
    XPLMCreateMapLayer_t params{};
    params.structSize = sizeof(params);
    params.mapToCreateLayerIn = mapIdentifier.c_str();
    params.layerType = xplm_MapLayer_Markings;
    params.willBeDeletedCallback = MapDeleteCB;
    params.prepCacheCallback = MapPrepareCacheCB;
    params.drawCallback = nullptr;
    params.iconCallback = MapIconDrawingCB;
    params.labelCallback = MapLabelDrawingCB;
    params.showUiToggle = 1;
    params.layerName = glob.hostPluginName.c_str();
    params.refcon = nullptr;
    XPLMMapLayerID layer = gMap.createLayer(&params);
    // A failed map gets no entry, so a later request for it tries again.
    if (layer == nullptr) {
        LOG_MSG(logERR, "Creating a map layer failed for map '%s'", mapIdentifier.c_str());
        return;
    }
    glob.mapLayers[mapIdentifier] = layer;
    LOG_MSG(logDEBUG, "Created a map layer for map '%s'", mapIdentifier.c_str());
}

void MapCreateAll()
{
    for (const char *map : ALL_MAPS)
        if (gMap.exists(map))
            MapLayerCreate(map);
}

void MapDestroyAll()
{
    // Each destruction calls MapDeleteCB, which erases the entry: walk a copy.
    const std::map<std::string, XPLMMapLayerID> layers = glob.mapLayers;
    for (const auto &entry : layers)
        gMap.destroyLayer(entry.second);
    glob.mapLayers.clear();
}

void MapInit()
{
    if (!FindMapApi()) {
        LOG_MSG(logINFO, "The simulator has no map interface: no map layer");
        return;
    }
    // The hook cannot be unregistered: one for the plugin's life, doing nothing while the map is
    // off or the library is not running.
    if (!glob.mapHookRegistered) {
        gMap.registerHook(MapCreateCB, nullptr);
        glob.mapHookRegistered = true;
    }
    gMapStarted = true;
    // The hook reports only maps created from now on; those already open need this pass.
    if (glob.mapOn)
        MapCreateAll();
}

void MapCleanup()
{
    if (gMapStarted)
        MapDestroyAll();
    gMapStarted = false;
    // Forces the scale to be computed afresh after the next start.
    gMtrPerMapUnit = NAN;
}

// ---- callbacks

void MapCreateCB(const char *mapIdentifier, void *)
{
    LogExceptions([&] {
        if (gMapStarted && glob.mapOn && mapIdentifier != nullptr)
            MapLayerCreate(mapIdentifier);
    });
}

void MapDeleteCB(XPLMMapLayerID inLayer, void *)
{
    LogExceptions([&] {
        // The simulator passes only the layer handle, while the map is keyed by identifier, hence
        // the search by value. The loop must stop after erasing, because the iterator is no longer
        // valid.
        for (auto it = glob.mapLayers.begin(); it != glob.mapLayers.end(); ++it) {
            if (it->second == inLayer) {
                glob.mapLayers.erase(it);
                break;
            }
        }
    });
}

void MapPrepareCacheCB(XPLMMapLayerID, const float *inTotalMapBoundsLeftTopRightBottom,
                       XPLMMapProjectionID projection, void *)
{
    LogExceptions([&] { ComputeScale(inTotalMapBoundsLeftTopRightBottom, projection); });
}

void MapIconDrawingCB(XPLMMapLayerID inLayer, const float *inMapBoundsLeftTopRightBottom, float,
                      float mapUnitsPerUserInterfaceUnit, XPLMMapStyle, XPLMMapProjectionID projection, void *)
{
    LogExceptions([&] {
        const float *bounds = inMapBoundsLeftTopRightBottom;
        // Covers a drawing pass that comes before any scale has been computed.
        if (std::isnan(gMtrPerMapUnit))
            ComputeScale(bounds, projection);
        auto lock = AcLock();
        if (glob.aircraftById.empty())
            return;
        const float size = IconSize(mapUnitsPerUserInterfaceUnit);
        for (auto &entry : glob.aircraftById) {
            Aircraft &ac = *entry.second;
            if (!ac.IsVisible() || !ac.IsValid())
                continue;
            AcGuarded(ac, [&] {
                double lat = NAN, lon = NAN, alt_ft = NAN;
                ac.GetLocation(lat, lon, alt_ft);
                gMap.project(projection, lat, lon, &ac.mapX, &ac.mapY);
                if (std::isfinite(ac.mapX) && std::isfinite(ac.mapY) && IsInRect(ac.mapX, ac.mapY, bounds)) {
                    // The sheet has 3 by 3 cells, with the column passed before the row. Map
                    // orientation makes the heading turn the icon relative to the map rather than
                    // to the screen.
                    gMap.drawIcon(inLayer, glob.pathMapIcons.c_str(), ac.mapIconCol, ac.mapIconRow, 3, 3,
                                             ac.mapX, ac.mapY, xplm_MapOrientation_Map, ac.drawInfo.heading, size);
                } else {
                    // NAN tells the label pass that this aircraft has no icon in view, so no label
                    // is drawn without its icon.
                    ac.mapX = ac.mapY = NAN;
                }
            });
        }
    });
}

void MapLabelDrawingCB(XPLMMapLayerID inLayer, const float *inMapBoundsLeftTopRightBottom, float,
                       float mapUnitsPerUserInterfaceUnit, XPLMMapStyle, XPLMMapProjectionID projection, void *)
{
    LogExceptions([&] {
        if (!glob.mapLabelsOn)
            return;
        if (std::isnan(gMtrPerMapUnit))
            ComputeScale(inMapBoundsLeftTopRightBottom, projection);
        auto lock = AcLock();
        if (glob.aircraftById.empty())
            return;
        // Slightly more than half the icon size, so the label sits just below the icon: a size of
        // 40 gives about 22.9.
        const float offset = IconSize(mapUnitsPerUserInterfaceUnit) / 1.75f;
        for (auto &entry : glob.aircraftById) {
            Aircraft &ac = *entry.second;
            if (!ac.IsVisible() || !ac.IsValid() || std::isnan(ac.mapX) || std::isnan(ac.mapY))
                continue;
            AcGuarded(ac, [&] {
                gMap.drawLabel(inLayer, ac.mapLabel.c_str(), ac.mapX, ac.mapY - offset, xplm_MapOrientation_UI,
                                 0.0f);
            });
        }
    });
}

// ---- the aircraft's icon and map label

void Aircraft::MapFindIcon()
{
    // These related groups and the ground vehicles are tested before the classification, so they
    // keep their own cell whatever their type's classification says.
    if (IsRelatedTo("GLID") || IsRelatedTo("PARA") || IsRelatedTo("ULAC")) {
        mapIconRow = 2;
        mapIconCol = 2;
    } else if (IsRelatedTo("GYRO") || IsRelatedTo("UHEL")) {
        mapIconRow = 2;
        mapIconCol = 0;
    } else if (IsGroundVehicle()) {
        mapIconRow = 2;
        mapIconCol = 1;
    } else {
        // Classification: kind of aircraft, number of engines, engine type (L2J: twin-jet landplane).
        const char *c = Doc8643Get(icaoType).classification;
        switch (c[0]) {
        case 'A':
        case 'L':
        case 'S':
        case 'T':
            // Jets use row 0, other engine types row 1. The engine count is compared as a
            // character: below '2' gives column 0, '2' and '3' column 1, anything higher column 2.
            // L2J therefore gets row 0, column 1, and L1P row 1, column 0.
            mapIconRow = c[2] == 'J' ? 0 : 1;
            mapIconCol = c[1] < '2' ? 0 : c[1] < '4' ? 1 : 2;
            break;
        case 'G':
        case 'H':
            mapIconRow = 2;
            mapIconCol = 0;
            break;
        default:
            // An unrecognised classification shares the cell of a single-engine jet.
            mapIconRow = 0;
            mapIconCol = 0;
        }
    }
}

void Aircraft::ComputeMapLabel()
{
    // An aircraft shown as AI becomes "[label]", one that only has a TCAS target slot ">label<";
    // AI is tested first and wins. The result is stored, so it must be computed again when the
    // label or either state changes.
    if (IsCurrentlyShownAsAI())
        mapLabel = "[" + label + "]";
    else if (tcasTargetIdx > 0)
        mapLabel = ">" + label + "<";
    else
        mapLabel = label;
}

}  // namespace MPA

using namespace MPA;

void MPAEnableMap(bool _bEnable, bool _bLabels)
{
    LogExceptions([&] {
        // Stored before the early return, so labels can be switched while the map itself stays on
        // or off.
        glob.mapLabelsOn = _bLabels;
        if (_bEnable == glob.mapOn)
            return;
        if (_bEnable) {
            if (glob.pathMapIcons.empty()) {
                LOG_MSG(logERR, "Cannot enable map drawing due to missing map icons file");
                return;
            }
            glob.mapOn = true;
            // Before MapInit only the flag is set; MapInit then creates the layers.
            if (gMapStarted)
                MapCreateAll();
        } else {
            glob.mapOn = false;
            MapDestroyAll();
        }
        LOG_MSG(logINFO, "Map drawing has been %s", glob.mapOn ? "enabled" : "disabled");
    });
}
