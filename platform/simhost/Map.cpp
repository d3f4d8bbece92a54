// Maps: the maps the host has open, plugin layers with their callbacks, the maps' flat
// projection (usable only inside the layers' callbacks), and the icons and labels drawn in the
// last frame.

#include "HostState.h"

#include <algorithm>

namespace simhost {

// Closed maps stay in m_maps with live cleared, so an identifier that was closed and opened again
// matches just its newer entry.
Map *HostImpl::FindMap(const std::string &identifier) const
{
    for (const auto &map : m_maps)
        if (map->live && map->view.identifier == identifier)
            return map.get();
    return nullptr;
}

MapLayer *HostImpl::ResolveLayer(XPLMMapLayerID id, const char *function) const
{
    return LookupLive(m_layers, id, HandleKind::MapLayer, function, "map layer");
}

// The handle encodes an index into m_maps, as DrawMaps makes it. A closed map keeps its slot, so
// an old projection handle gets the "map was closed" reason instead of resolving to another map.
Map *HostImpl::ResolveProjection(XPLMMapProjectionID id, const char *function) const
{
    return Lookup(m_maps, id, HandleKind::MapProjection, function, "map projection",
                  [](const Map &map) { return map.live ? std::string() : std::string("the map was closed"); });
}

Map *HostImpl::ActiveProjection(XPLMMapProjectionID id, const char *function) const
{
    // Resolving first separates a bad or closed handle from a valid one used at the wrong time.
    // DrawMaps sets m_activeProjection for one map at a time, so even another open map's
    // projection is refused here.
    Map *map = ResolveProjection(id, function);
    if (map != nullptr && id != m_activeProjection) {
        Error("%s: called outside the callbacks of a layer of the projection's map", function);
        return nullptr;
    }
    return map;
}

void HostImpl::DestroyLayer(size_t index)
{
    MapLayer &layer = *m_layers[index];
    layer.live = false;  // before the callback, which may try to destroy it again
    if (layer.params.willBeDeletedCallback != nullptr) {
        // Copied out so that the call doesn't depend on the layer's stored parameters while plugin
        // code runs.
        const auto callback = layer.params.willBeDeletedCallback;
        void *refcon = layer.params.refcon;
        Invoke("map layer will-be-deleted callback",
               [&] { callback(MakeHandle(HandleKind::MapLayer, index), refcon); });
    }
}

void HostImpl::OpenMap(const MapView &view)
{
    // Refusing nested calls keeps a map's view and live flag steady while DrawMaps is running its
    // callbacks.
    if (m_callDepth > 0) {
        Error("OpenMap: called from inside a plugin callback");
        return;
    }
    // Opening an open map again just replaces its view. Clearing prepared makes the next DrawMaps
    // run the prepare-cache callbacks with the new bounds; the creation hooks don't run a second
    // time.
    if (Map *map = FindMap(view.identifier)) {
        map->view = view;
        for (auto &layer : m_layers)
            if (layer->map == view.identifier)
                layer->prepared = false;
        return;
    }
    auto map = std::make_unique<Map>();
    map->view = view;
    m_maps.push_back(std::move(map));
    const std::string identifier = view.identifier;
    // A hook may register further hooks, which can reallocate m_mapHooks, so the loop walks a
    // copy. A hook added this way first runs for the next map opened.
    const auto hooks = m_mapHooks;
    // The map is already stored at this point, so it stays open even when its hooks are skipped.
    if (!CallbacksAllowed())
        return;
    // The init-captures are needed because a lambda can't capture structured bindings directly
    // before C++20.
    for (const auto &[callback, refcon] : hooks)
        Invoke("map creation hook", [&, cb = callback, rc = refcon] { cb(identifier.c_str(), rc); });
}

void HostImpl::CloseMap(const std::string &identifier)
{
    if (m_callDepth > 0) {
        Error("CloseMap: called from inside a plugin callback");
        return;
    }
    Map *map = FindMap(identifier);
    if (map == nullptr)
        return;
    // The map is still live during this loop, so deletion callbacks run while it exists. The size
    // is read again on each pass because such a callback may add layers.
    for (size_t i = 0; i < m_layers.size(); ++i)
        if (m_layers[i]->live && m_layers[i]->map == identifier)
            DestroyLayer(i);
    map->live = false;
}

std::vector<MapLayerInfo> HostImpl::MapLayers() const
{
    std::vector<MapLayerInfo> layers;
    // Handles come from the index in m_layers, not the position in the result: if layer 0 is
    // destroyed, the first entry returned carries the handle for index 1.
    for (size_t i = 0; i < m_layers.size(); ++i) {
        const MapLayer &layer = *m_layers[i];
        if (layer.live)
            layers.push_back({MakeHandle(HandleKind::MapLayer, i), layer.map, layer.name, layer.params.layerType,
                              layer.params.showUiToggle != 0});
    }
    return layers;
}

// Draws each open map in fixed stages: prepare caches, fill layers, marking layers, icons, then
// labels. Each stage finishes for all of the map's layers before the next starts, so a label of
// the first layer comes after an icon of the last.
void HostImpl::DrawMaps()
{
    const size_t mapCount = m_maps.size();
    for (size_t m = 0; m < mapCount; ++m) {
        if (!m_maps[m]->live)
            continue;
        const MapView view = m_maps[m]->view;
        XPLMMapProjectionID projection = MakeHandle(HandleKind::MapProjection, m);
        m_activeProjection = projection;
        // Callbacks may create layers while the loops run. Fixing the count holds those back from
        // the remaining stages of this map, so none is drawn before its prepare-cache call. The
        // count is taken afresh for the next map.
        const size_t layerCount = m_layers.size();
        auto each = [&](auto &&call) {
            for (size_t i = 0; i < layerCount; ++i) {
                // The reference survives growth of m_layers because the vector holds pointers to
                // the layers. Testing live at each step drops a layer that an earlier callback
                // destroyed.
                MapLayer &layer = *m_layers[i];
                if (layer.live && layer.map == view.identifier)
                    call(layer, MakeHandle(HandleKind::MapLayer, i));
            }
        };
        each([&](MapLayer &layer, XPLMMapLayerID id) {
            if (layer.prepared)
                return;
            // Set even when the layer has no callback; OpenMap clears it when the view changes.
            layer.prepared = true;
            if (const auto cb = layer.params.prepCacheCallback)
                Invoke("map prepare-cache callback", [&] { cb(id, view.bounds, projection, layer.params.refcon); });
        });
        for (const XPLMMapLayerType type : {xplm_MapLayer_Fill, xplm_MapLayer_Markings}) {
            each([&](MapLayer &layer, XPLMMapLayerID id) {
                if (layer.params.layerType != type || layer.params.drawCallback == nullptr)
                    return;
                const auto cb = layer.params.drawCallback;
                Invoke("map draw callback", [&] {
                    cb(id, view.bounds, view.zoomRatio, view.unitsPerUiUnit, view.style, projection,
                       layer.params.refcon);
                });
            });
        }
        // Icons, then labels; each may be drawn only inside its own layer's callback.
        auto pass = [&](auto member, XPLMMapLayerID &slot, const char *what) {
            each([&](MapLayer &layer, XPLMMapLayerID id) {
                if (const auto cb = layer.params.*member) {
                    slot = id;
                    Invoke(what, [&] {
                        cb(id, view.bounds, view.zoomRatio, view.unitsPerUiUnit, view.style, projection,
                           layer.params.refcon);
                    });
                    slot = nullptr;
                }
            });
        };
        pass(&XPLMCreateMapLayer_t::iconCallback, m_iconLayer, "map icon callback");
        pass(&XPLMCreateMapLayer_t::labelCallback, m_labelLayer, "map label callback");
        m_activeProjection = nullptr;
    }
}

}  // namespace simhost

using simhost::HandleKind;

XPLM_API XPLMMapLayerID XPLMCreateMapLayer(XPLMCreateMapLayer_t *inParams)
{
    SIMHOST_ENTER(nullptr);
    // The size is tested before the copy below, which would read past the end of a shorter
    // structure.
    if (inParams == nullptr || inParams->structSize < static_cast<int>(sizeof(XPLMCreateMapLayer_t)) ||
        inParams->mapToCreateLayerIn == nullptr) {
        host.Error("%s: missing or malformed parameters", __func__);
        return nullptr;
    }
    if (host.FindMap(inParams->mapToCreateLayerIn) == nullptr)
        return nullptr;  // that map is not open
    auto layer = std::make_unique<simhost::MapLayer>();
    layer->map = inParams->mapToCreateLayerIn;
    layer->params = *inParams;
    // The map and layer names now live in the layer's own strings. The copied pointers are cleared
    // because they belong to the caller and may not outlast this call.
    layer->params.mapToCreateLayerIn = nullptr;
    layer->name = inParams->layerName != nullptr ? inParams->layerName : "";
    layer->params.layerName = nullptr;
    host.m_layers.push_back(std::move(layer));
    return simhost::MakeHandle(HandleKind::MapLayer, host.m_layers.size() - 1);
}

XPLM_API int XPLMDestroyMapLayer(XPLMMapLayerID inLayer)
{
    SIMHOST_ENTER(0);
    if (host.ResolveLayer(inLayer, __func__) == nullptr)
        return 0;
    // ResolveLayer yields the layer, but DestroyLayer needs its index, so the handle is decoded
    // again. A repeated destroy, even from the deletion callback, stops at the check above and
    // returns 0.
    size_t index = 0;
    simhost::DecodeHandle(inLayer, HandleKind::MapLayer, host.m_layers.size(), index);
    host.DestroyLayer(index);
    return 1;
}

XPLM_API void XPLMRegisterMapCreationHook(XPLMMapCreatedCallback_f callback, void *refcon)
{
    SIMHOST_ENTER();
    if (callback == nullptr) {
        host.Error("%s: no callback", __func__);
        return;
    }
    // Hooks run in registration order, and one registered twice runs twice. Maps already open are
    // not reported to a new hook.
    host.m_mapHooks.emplace_back(callback, refcon);
}

XPLM_API int XPLMMapExists(const char *mapIdentifier)
{
    SIMHOST_ENTER(0);
    return mapIdentifier != nullptr && host.FindMap(mapIdentifier) != nullptr ? 1 : 0;
}

XPLM_API void XPLMDrawMapIconFromSheet(XPLMMapLayerID layer, const char *inPngPath, int s, int t, int ds, int dt,
                                       float mapX, float mapY, XPLMMapOrientation orientation, float rotationDegrees,
                                       float mapWidth)
{
    SIMHOST_ENTER();
    const simhost::MapLayer *l = host.ResolveLayer(layer, __func__);
    if (l == nullptr)
        return;
    // Between icon callbacks m_iconLayer is null, which no resolved layer matches, so a call from
    // a draw or label callback is refused.
    if (layer != host.m_iconLayer || inPngPath == nullptr) {
        host.Error("%s: outside the layer's icon callback, or no sheet", __func__);
        return;
    }
    host.m_mapIcons.push_back({l->map, layer, inPngPath, s, t, ds, dt, mapX, mapY, orientation, rotationDegrees, mapWidth});
}

XPLM_API void XPLMDrawMapLabel(XPLMMapLayerID layer, const char *inText, float mapX, float mapY,
                               XPLMMapOrientation orientation, float rotationDegrees)
{
    SIMHOST_ENTER();
    const simhost::MapLayer *l = host.ResolveLayer(layer, __func__);
    if (l == nullptr)
        return;
    if (layer != host.m_labelLayer || inText == nullptr) {
        host.Error("%s: outside the layer's label callback, or no text", __func__);
        return;
    }
    host.m_mapLabels.push_back({l->map, layer, inText, mapX, mapY, orientation, rotationDegrees});
}

XPLM_API void XPLMMapProject(XPLMMapProjectionID projection, double latitude, double longitude, float *outX,
                             float *outY)
{
    SIMHOST_ENTER();
    const simhost::Map *map = host.ActiveProjection(projection, __func__);
    if (map == nullptr)
        return;
    const simhost::MapView &v = map->view;
    // Flat projection around the map's centre, with x growing eastward and y northward. Longitude
    // is scaled at the centre's latitude, not the point's, so meridians stay parallel. For a
    // centre at latitude 47, a point at 47.5 gets y = 0.5 * kMetresPerDegree * unitsPerMeter.
    // Either output may be null.
    if (outX != nullptr)
        *outX = static_cast<float>((longitude - v.centerLongitude) *
                                   simhost::MetresPerDegreeLongitude(v.centerLatitude) * v.unitsPerMeter);
    if (outY != nullptr)
        *outY = static_cast<float>((latitude - v.centerLatitude) * simhost::kMetresPerDegree * v.unitsPerMeter);
}

XPLM_API float XPLMMapScaleMeter(XPLMMapProjectionID projection, float mapX, float mapY)
{
    SIMHOST_ENTER(0.0f);
    (void)mapX;
    (void)mapY;
    const simhost::Map *map = host.ActiveProjection(projection, __func__);
    // The projection uses one scale for the whole map, so the position doesn't matter. A refused
    // projection gives 0, which callers must not divide by.
    return map != nullptr ? map->view.unitsPerMeter : 0.0f;
}
