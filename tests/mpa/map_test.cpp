// The map layer in the host's maps: layers in the maps open at the start and through the creation
// hook (and none once the map is off or the library ended), the icon cell of each kind of
// aircraft, icons and labels where the map's projection puts the aircraft, and none outside the
// map.

#include "LibraryFixture.h"

#include "MapLayer.h"

#include <algorithm>
#include <cmath>
#include <map>

using namespace MPA;

namespace {

// Metres per degree of latitude (and of longitude at the equator) on the host's round earth.
constexpr double kMetresPerDegree = 6378137.0 * 3.14159265358979323846 / 180.0;

class MapTest : public LibraryTest
{
protected:
    // The library's files, with more aircraft types and look-alike groups than the usual ones.
    void StartWithTypes()
    {
        WriteLibraryFiles();
        const std::string r = "Resources/plugins/XELT_CSL/";
        WriteFile(r + "related.txt", "; look-alikes\nA319 A320 A321\nB736 B738\nGLID DG80 ASK2\nGYRO MTOS\nZZZC ZZZD\n");
        WriteFile(r + "Doc8643.txt",
                  "AIRBUS\tA-320\tA320\tL2J\tM\n"
                  "BOEING\t737-800\tB738\tL2J\tM\n"
                  "BOEING\t747-400\tB744\tL4J\tH\n"
                  "BOEING\t727-200\tB722\tL3J\tM\n"
                  "CESSNA\t172\tC172\tL1P\tL\n"
                  "DE HAVILLAND\tDash 8\tDH8D\tL2T\tM\n"
                  "LOCKHEED\tHercules\tC130\tL4T\tM\n"
                  "LAKE\tBuccaneer\tLA4\tA1P\tL\n"
                  "EUROCOPTER\tEC135\tEC35\tH2T\tL\n"
                  "GYRO MAKER\tGyro\tGYRA\tG1P\tL\n"
                  "BELL\tOsprey\tV22\tT2T\tM\n"
                  "MAGNI\tM-24\tMTOS\tL1P\tL\n"
                  "GLASER\tDG-800\tDG80\tS1P\tL\n");
        ASSERT_STREQ(MPAMultiplayerInit("Corvanta/mac", ResDir().c_str(), Prefs, "A320", nullptr), "");
        ASSERT_STREQ(MPALoadCSLPackage(ResDir().c_str()), "");
        host.ClearLog();
    }

    static simhost::MapView View(const std::string &identifier = XPLM_MAP_USER_INTERFACE)
    {
        simhost::MapView view;
        view.identifier = identifier;
        return view;
    }

    // An aircraft at the given latitude and longitude (the local origin is 0, 0) with a heading.
    TestAircraft &AtLatLon(const std::string &type, double lat, double lon, float heading, const std::string &label)
    {
        TestAircraft &ac = Add(type);
        ac.label = label;
        ac.update = [lat, lon, heading](TestAircraft &a) {
            a.SetLocation(lat, lon, 1000.0);
            a.drawInfo.heading = heading;
        };
        return ac;
    }

    std::vector<std::string> LayerMaps() const
    {
        std::vector<std::string> maps;
        for (const simhost::MapLayerInfo &l : host.MapLayers())
            maps.push_back(l.map);
        std::sort(maps.begin(), maps.end());
        return maps;
    }
};

TEST_F(MapTest, LayersInTheOpenMapsAndThroughTheHookOnlyWhileTheMapIsOnAndTheLibraryRuns)
{
    host.OpenMap(View());
    StartWithTypes();
    ASSERT_EQ(host.MapLayers().size(), 1u);
    const simhost::MapLayerInfo layer = host.MapLayers()[0];
    EXPECT_EQ(layer.map, XPLM_MAP_USER_INTERFACE);
    EXPECT_EQ(layer.name, "Corvanta/mac");
    EXPECT_EQ(layer.type, xplm_MapLayer_Markings);
    EXPECT_TRUE(layer.showUiToggle);
    EXPECT_EQ(host.MapCreationHookCount(), 1);

    // A map opened later gets its layer from the hook; a closed map's entry goes.
    host.OpenMap(View(XPLM_MAP_IOS));
    EXPECT_EQ(LayerMaps(), (std::vector<std::string>{XPLM_MAP_IOS, XPLM_MAP_USER_INTERFACE}));
    EXPECT_EQ(glob.mapLayers.size(), 2u);
    host.CloseMap(XPLM_MAP_IOS);
    EXPECT_EQ(glob.mapLayers.size(), 1u);

    // Off: every layer goes, and a map opened now gets none.
    MPAEnableMap(false, true);
    EXPECT_TRUE(host.MapLayers().empty());
    EXPECT_TRUE(glob.mapLayers.empty());
    host.OpenMap(View(XPLM_MAP_IOS));
    EXPECT_TRUE(host.MapLayers().empty());
    EXPECT_EQ(Messages("INFO"), std::vector<std::string>{"Map drawing has been disabled"});

    // On again: a layer in each open map.
    MPAEnableMap(true, true);
    EXPECT_EQ(LayerMaps(), (std::vector<std::string>{XPLM_MAP_IOS, XPLM_MAP_USER_INTERFACE}));

    // The end destroys them; the hook does nothing afterwards.
    MPAMultiplayerCleanup();
    EXPECT_TRUE(host.MapLayers().empty());
    EXPECT_TRUE(glob.mapLayers.empty());
    host.CloseMap(XPLM_MAP_IOS);
    host.OpenMap(View(XPLM_MAP_IOS));
    EXPECT_TRUE(host.MapLayers().empty());

    // Started again: one hook still, layers again.
    StartWithTypes();
    EXPECT_EQ(host.MapCreationHookCount(), 1);
    EXPECT_EQ(LayerMaps(), (std::vector<std::string>{XPLM_MAP_IOS, XPLM_MAP_USER_INTERFACE}));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MapTest, TheMapCanBeSwitchedOnOnlyWithItsIconSheet)
{
    MPAEnableMap(false, true);
    glob.logLvl = logDEBUG;
    MPAEnableMap(true, true);  // before the start: no icon sheet known yet
    EXPECT_FALSE(glob.mapOn);
    EXPECT_EQ(Messages("ERROR"), std::vector<std::string>{"Cannot enable map drawing due to missing map icons file"});
    host.OpenMap(View());
    StartWithTypes();  // the start respects the switch too
    EXPECT_TRUE(host.MapLayers().empty());
    MPAEnableMap(true, true);
    EXPECT_EQ(host.MapLayers().size(), 1u);
}

struct IconCase
{
    const char *type;
    int row, col;
};

TEST_F(MapTest, IconCellsFollowTheKindOfAircraft)
{
    host.OpenMap(View());
    StartWithTypes();
    const IconCase cases[] = {
        {"A320", 0, 1},  // L2J: twin jet
        {"B722", 0, 1},  // L3J: three engines, still the middle column
        {"B744", 0, 2},  // L4J
        {"C172", 1, 0},  // L1P: single propeller
        {"DH8D", 1, 1},  // L2T: turboprops are propeller aircraft
        {"C130", 1, 2},  // L4T
        {"LA4", 1, 0},   // A1P: amphibian
        {"V22", 1, 1},   // T2T: tilt-rotor
        {"EC35", 2, 0},  // H2T: helicopter
        {"GYRA", 2, 0},  // G1P: gyrocopter
        {"MTOS", 2, 0},  // looks like a gyrocopter (classified L1P)
        {"DG80", 2, 2},  // looks like a glider
        {"ZZZC", 2, 1},  // ground vehicle
        {"ZZZD", 2, 1},  // looks like one
        {"XXXX", 0, 0},  // unknown type
    };
    double lon = -0.03;
    for (const IconCase &c : cases) {
        TestAircraft &ac = AtLatLon(c.type, 0.0, lon, 0.0f, c.type);
        lon += 0.004;
        EXPECT_EQ(ac.mapIconRow, c.row) << c.type;
        EXPECT_EQ(ac.mapIconCol, c.col) << c.type;
    }
    host.StepFrames(2);
    const auto icons = host.MapIcons();
    ASSERT_EQ(icons.size(), std::size(cases));
    for (const simhost::MapIcon &icon : icons) {
        const Aircraft *ac = nullptr;
        for (const auto &a : aircraft)
            if (std::fabs(a->mapX - icon.x) < 0.01f)
                ac = a.get();
        ASSERT_NE(ac, nullptr);
        EXPECT_EQ(icon.s, ac->mapIconCol) << ac->icaoType;
        EXPECT_EQ(icon.t, ac->mapIconRow) << ac->icaoType;
        EXPECT_EQ(icon.ds, 3);
        EXPECT_EQ(icon.dt, 3);
        EXPECT_EQ(icon.pngPath, glob.pathMapIcons);
    }

    // A new model's type gives a new cell.
    TestAircraft &changing = *aircraft[0];
    changing.ChangeModel("C130", "", "");
    EXPECT_EQ(changing.mapIconRow, 1);
    EXPECT_EQ(changing.mapIconCol, 2);
}

TEST_F(MapTest, IconsAndLabelsWhereTheProjectionPutsTheAircraftAndNoneOutsideTheMap)
{
    simhost::MapView view = View();
    view.unitsPerUiUnit = 0.5f;  // icons of 40 x 0.5 = 20 map units, or 30 m: 30
    host.OpenMap(view);
    StartWithTypes();
    AtLatLon("A320", 0.01, 0.02, 123.0f, "DLH1");
    TestAircraft &outside = AtLatLon("B738", 0.1, 0.0, 0.0f, "FAR NORTH");  // 11 km north of a 10 km map
    TestAircraft &hidden = AtLatLon("C172", 0.0, 0.0, 0.0f, "HIDDEN");
    hidden.SetVisible(false);
    host.StepFrames(2);

    const auto icons = host.MapIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].map, XPLM_MAP_USER_INTERFACE);
    EXPECT_NEAR(icons[0].x, 0.02 * kMetresPerDegree, 0.5);
    EXPECT_NEAR(icons[0].y, 0.01 * kMetresPerDegree, 0.5);
    EXPECT_EQ(icons[0].orientation, xplm_MapOrientation_Map);
    EXPECT_EQ(icons[0].rotation, 123.0f);
    EXPECT_EQ(icons[0].width, 30.0f);
    EXPECT_TRUE(std::isnan(outside.mapX));
    EXPECT_TRUE(std::isnan(outside.mapY));

    const auto labels = host.MapLabels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "DLH1");
    EXPECT_EQ(labels[0].x, icons[0].x);
    EXPECT_FLOAT_EQ(labels[0].y, icons[0].y - 30.0f / 1.75f);
    EXPECT_EQ(labels[0].orientation, xplm_MapOrientation_UI);
    EXPECT_EQ(labels[0].rotation, 0.0f);

    // A larger scale: 40 UI units of 2 map units, larger than 30 m of 1 map unit.
    view.unitsPerUiUnit = 2.0f;
    host.OpenMap(view);
    host.StepFrames(1);
    ASSERT_EQ(host.MapIcons().size(), 1u);
    EXPECT_EQ(host.MapIcons()[0].width, 80.0f);
    EXPECT_FLOAT_EQ(host.MapLabels()[0].y, host.MapIcons()[0].y - 80.0f / 1.75f);

    // Labels off, icons stay.
    MPAEnableMap(true, false);
    host.StepFrames(1);
    EXPECT_EQ(host.MapIcons().size(), 1u);
    EXPECT_TRUE(host.MapLabels().empty());
    EXPECT_EQ(host.MapLayers().size(), 1u);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(MapTest, MapLabelsMarkAircraftShownAsAIAndThoseOnlyOnTcas)
{
    host.OpenMap(View());
    StartWithTypes();
    // 21 aircraft: the 19 nearest fill the simulator's multiplayer planes, the others are TCAS
    // targets only.
    for (int i = 0; i < 21; ++i)
        AtLatLon("A320", 0.0, 0.001 * (i + 1), 0.0f, "AC" + std::to_string(i));
    TestAircraft &untracked = AtLatLon("A320", 0.0, -0.001, 0.0f, "QUIET");
    untracked.radar.mode = MPA_Transponder_Standby;
    ASSERT_STREQ(MPAMultiplayerEnable(nullptr, nullptr), "");
    host.AdvanceTime(1.5);  // map labels follow once a second

    std::map<std::string, std::string> shown;
    for (const simhost::MapLabel &l : host.MapLabels()) {
        std::string bare = l.text;
        if (!bare.empty() && (bare.front() == '[' || bare.front() == '>'))
            bare = bare.substr(1, bare.size() - 2);
        shown[bare] = l.text;
    }
    ASSERT_EQ(shown.size(), 22u);
    EXPECT_EQ(shown["AC0"], "[AC0]");
    EXPECT_EQ(shown["AC18"], "[AC18]");
    EXPECT_EQ(shown["AC19"], ">AC19<");
    EXPECT_EQ(shown["AC20"], ">AC20<");
    EXPECT_EQ(shown["QUIET"], "QUIET");
    EXPECT_TRUE(host.Errors().empty());
}

}  // namespace
