// The options of the library's older release: instances through the instancing shim, with
// animation datarefs that keep what the shim writes into them, weight on wheels as the
// touch-down animation value, the map only where the simulator has its functions, and neither
// contrails nor aircraft sounds.

#include "LibraryFixture.h"
#include "WavBytes.h"

#include "Sound.h"

#include "XPLMInstanceWrapper.h"
#include "XPLMMap.h"

#include <algorithm>
#include <cstring>
#include <map>

using namespace MPA;

namespace {

const char *const kInstancing[] = {"XPLMCreateInstance", "XPLMDestroyInstance", "XPLMInstanceSetPosition"};

class OlderReleaseTest : public LibraryTest
{
protected:
    void TearDown() override
    {
        if (m_shim)
            legacy::XPLMInstanceCleanup();
        LibraryTest::TearDown();
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
    }

    // A simulator without instancing of its own (X-Plane 11.05, the OpenGL renderer), with the
    // shim's drawing started as the plugin starts it after the library.
    void OlderSimulator()
    {
        host.SetVersions(11050);
        for (const char *name : kInstancing)
            host.SetSymbolOffered(name, false);
    }

    void StartShim()
    {
        legacy::XPLMInstanceInit();
        m_shim = true;
    }

    // An aircraft standing still near the origin with a gear ratio of its own.
    TestAircraft &Standing(const std::string &type, const std::string &airline, double lat, float gear)
    {
        TestAircraft &ac = Add(type, airline);
        ac.update = [lat, gear](TestAircraft &a) {
            a.SetLocation(lat, 0.001, 500.0);
            a.drawInfo.heading = 90.0f;
            a.v[V_CONTROLS_GEAR_RATIO] = gear;
        };
        return ac;
    }

    std::string ObjectPath(XPLMObjectRef ref) const
    {
        for (const auto &o : host.Objects())
            if (o.ref == ref)
                return std::filesystem::path(o.path).filename().string();
        return "?";
    }

    bool m_shim = false;
};

TEST_F(OlderReleaseTest, AnimationDatarefsKeepTheValueWrittenIntoThem)
{
    StartLibrary();
    for (const char *name : {"mpa/controls/gear_ratio", "mpa/misc/touch_down"}) {
        SCOPED_TRACE(name);
        XPLMDataRef ref = XPLMFindDataRef(name);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(XPLMCanWriteDataRef(ref), 1);
        EXPECT_EQ(XPLMGetDataf(ref), 0.0f);
        XPLMSetDataf(ref, 0.75f);
        EXPECT_EQ(XPLMGetDataf(ref), 0.75f);
    }
    // Each dataref keeps its own value; a name added later too.
    EXPECT_EQ(host.GetFloat("mpa/controls/flap_ratio"), 0.0f);
    const size_t added = MPAAddModelDataRef("test/added/value");
    ASSERT_EQ(added, V_COUNT);
    ASSERT_TRUE(host.SetFloat("test/added/value", 3.5f));
    EXPECT_EQ(host.GetFloat("test/added/value"), 3.5f);
    EXPECT_EQ(host.GetFloat("mpa/controls/gear_ratio"), 0.75f);
}

TEST_F(OlderReleaseTest, WithoutTheSimulatorsInstancingTheShimDrawsEveryAircraftWithItsValues)
{
    OlderSimulator();
    StartLibrary();
    StartShim();
    TestAircraft &two = Standing("A320", "DLH", 0.001, 0.25f);  // two objects
    TestAircraft &one = Standing("B738", "", 0.002, 0.75f);
    ASSERT_TRUE(Poll([&] { return two.Instances().size() == 2 && one.Instances().size() == 1; }));
    EXPECT_TRUE(host.Instances().empty());

    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        host.StepFrames(1);
        const auto drawn = host.LastFrameDrawing().objects;
        ASSERT_EQ(drawn.size(), 3u);
        // Instances are drawn in creation order: an aircraft's objects in their order, the two
        // aircraft in the order their models finished loading.
        const std::map<std::string, const TestAircraft *> owners = {
            {"a320.obj", &two}, {"a320_glass.obj", &two}, {"b738.obj", &one}};
        std::vector<std::string> paths;
        for (size_t i = 0; i < drawn.size(); ++i) {
            paths.push_back(ObjectPath(drawn[i].object));
            ASSERT_EQ(owners.count(paths.back()), 1u) << paths.back();
            EXPECT_EQ(drawn[i].phase, xplm_Phase_Airplanes);
            ASSERT_EQ(drawn[i].locations.size(), 1u);
            EXPECT_EQ(std::memcmp(&drawn[i].locations[0], &owners.at(paths.back())->drawInfo, sizeof(XPLMDrawInfo_t)),
                      0)
                << i;
        }
        std::vector<std::string> a320 = paths;
        a320.erase(std::remove(a320.begin(), a320.end(), "b738.obj"), a320.end());
        EXPECT_EQ(a320, (std::vector<std::string>{"a320.obj", "a320_glass.obj"}));
        // The dataref holds the value of the aircraft drawn last.
        EXPECT_EQ(host.GetFloat("mpa/controls/gear_ratio"), paths.back() == "b738.obj" ? 0.75f : 0.25f);
    }

    // An aircraft that goes takes its objects along.
    Remove(one);
    host.StepFrames(1);
    const auto drawn = host.LastFrameDrawing().objects;
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(host.GetFloat("mpa/controls/gear_ratio"), 0.25f);
    Remove(two);
    host.StepFrames(1);
    EXPECT_TRUE(host.LastFrameDrawing().objects.empty());
}

TEST_F(OlderReleaseTest, WithTheSimulatorsInstancingTheShimPassesTheAircraftOn)
{
    host.SetVersions(11550);  // instancing, and still the OpenGL renderer
    StartLibrary();
    StartShim();
    TestAircraft &ac = Standing("B738", "", 0.001, 0.75f);
    ASSERT_TRUE(Poll([&] { return ac.Instances().size() == 1; }));
    host.StepFrames(1);
    const simhost::InstanceInfo instance = HostInstance(ac.Instances()[0]);
    EXPECT_EQ(instance.values[V_CONTROLS_GEAR_RATIO], 0.75f);
    EXPECT_EQ(std::memcmp(&instance.position, &ac.drawInfo, sizeof(XPLMDrawInfo_t)), 0);
    EXPECT_TRUE(host.LastFrameDrawing().objects.empty());
}

TEST_F(OlderReleaseTest, WeightOnWheelsIsTheTouchDownValueForAsLongAsTheAircraftIsOnTheGround)
{
    StartLibrary();
    TestAircraft &ac = Standing("B738", "", 0.001, 1.0f);
    ASSERT_TRUE(Poll([&] { return ac.Instances().size() == 1; }));
    auto touchDown = [&] { return HostInstance(ac.Instances()[0]).values[V_MISC_TOUCH_DOWN]; };

    ac.SetOnGrnd(true, 0.5f);
    host.AdvanceTime(3.0);
    EXPECT_TRUE(ac.onGround);
    EXPECT_EQ(touchDown(), 1.0f);
    EXPECT_TRUE(std::isnan(ac.TouchDownEnd()));

    ac.SetOnGrnd(false);
    host.StepFrames(1);
    EXPECT_EQ(touchDown(), 0.0f);
    ac.SetOnGrnd(true);
    host.StepFrames(1);
    EXPECT_EQ(touchDown(), 1.0f);
}

// The map functions are looked up when the library starts: a simulator without them gets no
// layer and no call; one with them gets the layer and the aircraft's icons.
TEST_F(OlderReleaseTest, TheMapIsDrawnOnlyWhereTheSimulatorHasTheMapFunctions)
{
    simhost::MapView view;
    view.identifier = XPLM_MAP_USER_INTERFACE;
    host.OpenMap(view);
    const char *const mapFunctions[] = {"XPLMCreateMapLayer", "XPLMDestroyMapLayer", "XPLMRegisterMapCreationHook",
                                        "XPLMMapExists",      "XPLMDrawMapIconFromSheet", "XPLMDrawMapLabel",
                                        "XPLMMapProject",     "XPLMMapScaleMeter"};
    for (const char *name : mapFunctions)
        host.SetSymbolOffered(name, false);
    StartLibrary();
    Standing("B738", "", 0.0, 1.0f).label = "DLH1";
    host.StepFrames(2);
    MPAEnableMap(false, true);
    MPAEnableMap(true, true);
    EXPECT_TRUE(host.MapLayers().empty());
    EXPECT_EQ(host.MapCreationHookCount(), 0);
    EXPECT_TRUE(host.MapIcons().empty());
    aircraft.clear();
    MPAMultiplayerCleanup();

    for (const char *name : mapFunctions)
        host.SetSymbolOffered(name, true);
    StartLibrary();
    Standing("B738", "", 0.0, 1.0f).label = "DLH1";
    host.StepFrames(2);
    ASSERT_EQ(host.MapLayers().size(), 1u);
    EXPECT_EQ(host.MapCreationHookCount(), 1);
    EXPECT_EQ(host.MapIcons().size(), 1u);
    aircraft.clear();
    MPAMultiplayerCleanup();
    EXPECT_TRUE(host.MapLayers().empty());
}

// Even with the contrail object installed and the simulator's sound functions and files there,
// the older release loads, publishes and plays nothing of either.
TEST_F(OlderReleaseTest, NeitherContrailsNorAircraftSounds)
{
    WriteFile("Resources/plugins/XELT_CSL/Contrail/Contrail.obj", ObjFile(0.0f, 1.0f));
    WriteFile("Resources/sounds/engine/ENGINE_LO_BYPASS_JET_out.wav",
              wavbytes::Mono16(std::vector<int16_t>(8000, 100)));
    StartLibrary();
    EXPECT_FALSE(MPASoundIsEnabled());
    EXPECT_EQ(gpXPLMPlayPCMOnBus, nullptr);  // not even looked up
    EXPECT_FALSE(MPAContrailsAutoEnabled());

    // A jet in the contrail band with its engines running, tyres turning and gear moving, and
    // contrails asked for as well.
    TestAircraft &jet = Add("A320");
    jet.update = [](TestAircraft &a) {
        a.SetLocation(0.001, 0.001, 35000.0);
        a.v[V_CONTROLS_THRUST_RATIO] = 0.8f;
        a.v[V_GEAR_TIRE_ROTATION_SPEED_RPM] = 500.0f;
        a.v[V_CONTROLS_GEAR_RATIO] = a.v[V_CONTROLS_GEAR_RATIO] > 0.5f ? 0.0f : 1.0f;
    };
    ASSERT_TRUE(Poll([&] { return !jet.Instances().empty(); }));
    jet.ContrailRequest(2);
    host.AdvanceTime(2.0);
    EXPECT_EQ(host.Instances().size(), jet.Instances().size());  // the model's own objects only
    EXPECT_FALSE(MPAContrailsAvailable());
    EXPECT_EQ(XPLMFindDataRef("mpa/contrail/lifetime"), nullptr);
    EXPECT_TRUE(host.SoundChannels().empty());

    EXPECT_FALSE(MPASoundEnable(true));
    EXPECT_EQ(Messages("INFO"), std::vector<std::string>{"This release of MPA plays no aircraft sounds"});
    EXPECT_EQ(gpXPLMPlayPCMOnBus, nullptr);
}

}  // namespace
