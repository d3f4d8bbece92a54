// Map layers: creation hooks, layers in open maps, projection, icon and label records.

#include "HostFixture.h"

#include <cmath>

namespace {

// Exercises map layers from the plugin's side. The callbacks append events and keep the scale and
// layer handle in the shared g_state, while the tests open a map through the host, step frames and
// compare those events with the host's own records of layers, icons and labels. The creation hook
// has to be registered before OpenMap, because MapCreated is what makes the layer when a map
// opens. Each test resets g_state first, since it is global and would carry over events and a
// handle from an earlier test.
struct LayerState
{
    std::vector<std::string> events;
    float scale = 0;
    XPLMMapLayerID layer = nullptr;
};

LayerState g_state;

void Deleted(XPLMMapLayerID, void *)
{
    g_state.events.push_back("deleted");
}

void PrepareCache(XPLMMapLayerID, const float *, XPLMMapProjectionID projection, void *)
{
    g_state.events.push_back("prepare");
    // The projection is used inside the callback that receives it; just the resulting number is
    // kept, for the test to compare with the view's unitsPerMeter.
    g_state.scale = XPLMMapScaleMeter(projection, 0, 0);
}

void Icons(XPLMMapLayerID layer, const float *, float, float, XPLMMapStyle, XPLMMapProjectionID projection, void *)
{
    float x = 0, y = 0;
    // This point lies 0.01 degrees north of the first test's view centre, on the same longitude: x
    // comes out near 0 and y near 0.01 * 111319.49 * 0.5 = 556.6 map units.
    XPLMMapProject(projection, 50.01, 8.5, &x, &y);
    XPLMDrawMapIconFromSheet(layer, "MapIcons.png", 1, 0, 3, 3, x, y, xplm_MapOrientation_Map, 90.0f, 40.0f);
}

void Labels(XPLMMapLayerID layer, const float *, float, float, XPLMMapStyle, XPLMMapProjectionID, void *)
{
    XPLMDrawMapLabel(layer, "DLH123", 1.0f, 2.0f, xplm_MapOrientation_UI, 0.0f);
}

void MapCreated(const char *identifier, void *)
{
    g_state.events.push_back(std::string("created ") + identifier);
    // The hook's identifier goes into the params, so the layer belongs to the map that has just
    // opened.
    XPLMCreateMapLayer_t params{sizeof(XPLMCreateMapLayer_t), identifier, xplm_MapLayer_Markings, Deleted,
                                PrepareCache, nullptr, Icons, Labels, 1, "Traffic", nullptr};
    g_state.layer = XPLMCreateMapLayer(&params);
}

TEST_F(HostTest, MapsGetLayersThroughTheHookAndRecordIconsAndLabels)
{
    g_state = LayerState{};
    XPLMRegisterMapCreationHook(MapCreated, nullptr);
    EXPECT_EQ(XPLMMapExists(XPLM_MAP_USER_INTERFACE), 0);
    XPLMCreateMapLayer_t params{sizeof(XPLMCreateMapLayer_t), XPLM_MAP_IOS, xplm_MapLayer_Markings, Deleted,
                                nullptr, nullptr, nullptr, nullptr, 1, "Traffic", nullptr};
    EXPECT_EQ(XPLMCreateMapLayer(&params), nullptr);  // that map is not open

    simhost::MapView view;
    view.centerLatitude = 50.0;
    view.centerLongitude = 8.5;
    view.unitsPerMeter = 0.5f;
    host.OpenMap(view);
    EXPECT_EQ(XPLMMapExists(XPLM_MAP_USER_INTERFACE), 1);
    ASSERT_NE(g_state.layer, nullptr);
    const auto layers = host.MapLayers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_EQ(layers[0].name, "Traffic");
    EXPECT_EQ(layers[0].type, xplm_MapLayer_Markings);

    host.StepFrames(2);
    // Two frames give one "prepare": the cache callback does not run again for each frame.
    EXPECT_EQ(g_state.events, (std::vector<std::string>{"created XPLM_MAP_USER_INTERFACE", "prepare"}));
    EXPECT_EQ(g_state.scale, 0.5f);
    const auto icons = host.MapIcons();
    ASSERT_EQ(icons.size(), 1u);  // the last frame's only
    EXPECT_EQ(icons[0].pngPath, "MapIcons.png");
    EXPECT_EQ(icons[0].s, 1);
    EXPECT_EQ(icons[0].ds, 3);
    EXPECT_NEAR(icons[0].x, 0.0f, 1e-3);
    EXPECT_NEAR(icons[0].y, 0.01 * 111319.49079 * 0.5, 1e-2);
    EXPECT_EQ(icons[0].rotation, 90.0f);
    const auto labels = host.MapLabels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "DLH123");
    EXPECT_EQ(labels[0].orientation, xplm_MapOrientation_UI);

    // Icons belong in the icon callback only.
    XPLMDrawMapIconFromSheet(g_state.layer, "MapIcons.png", 0, 0, 3, 3, 0, 0, 0, 0, 10);
    // The list is compared as a whole, so nothing earlier in this test may have logged an error
    // either.
    EXPECT_EQ(host.Errors(), std::vector<std::string>{
                                 "XPLMDrawMapIconFromSheet: outside the layer's icon callback, or no sheet"});

    host.CloseMap(XPLM_MAP_USER_INTERFACE);
    EXPECT_EQ(g_state.events.back(), "deleted");
    EXPECT_TRUE(host.MapLayers().empty());
    // Closing the map has already deleted the layer, so the kept handle is stale and the call
    // answers 0.
    EXPECT_EQ(XPLMDestroyMapLayer(g_state.layer), 0);
}

TEST_F(HostTest, DestroyingALayerTellsItsOwnerFirst)
{
    g_state = LayerState{};
    XPLMRegisterMapCreationHook(MapCreated, nullptr);
    host.OpenMap(simhost::MapView{});
    EXPECT_EQ(host.MapCreationHookCount(), 1);
    EXPECT_EQ(XPLMDestroyMapLayer(g_state.layer), 1);
    EXPECT_EQ(g_state.events.back(), "deleted");
    host.StepFrames(1);
    EXPECT_TRUE(host.MapIcons().empty());
}

}  // namespace
