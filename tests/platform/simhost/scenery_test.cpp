// Objects, instances, terrain probes and world/local coordinates.

#include "HostFixture.h"

namespace {

const char *const kObject = "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";

struct Loaded
{
    int calls = 0;
    XPLMObjectRef object = nullptr;
    int cycle = -1;
};

void OnLoaded(XPLMObjectRef object, void *refcon)
{
    auto *loaded = static_cast<Loaded *>(refcon);
    ++loaded->calls;
    loaded->object = object;
    loaded->cycle = XPLMGetCycleNumber();
}

TEST_F(HostTest, AsynchronousLoadsCompleteOnTheNextFrameNotInsideTheCall)
{
    const std::string path = WriteFile("Resources/plugins/CSL/a.obj", kObject);
    WriteFile("Resources/plugins/CSL/readme.txt", "not an object\n");
    Loaded good, bad;
    XPLMLoadObjectAsync(path.c_str(), OnLoaded, &good);
    XPLMLoadObjectAsync("Resources/plugins/CSL/readme.txt", OnLoaded, &bad);  // relative to the system folder
    EXPECT_EQ(good.calls, 0);
    EXPECT_EQ(host.PendingObjectLoads(), 2);
    host.StepFrames(1);
    EXPECT_EQ(good.calls, 1);
    EXPECT_NE(good.object, nullptr);
    EXPECT_EQ(good.cycle, 1);
    EXPECT_EQ(bad.calls, 1);
    EXPECT_EQ(bad.object, nullptr);
    const auto objects = host.Objects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].ref, good.object);
    EXPECT_EQ(objects[0].path, path);
    EXPECT_TRUE(objects[0].loaded);

    host.SetAsyncLoadDelay(3);
    Loaded later;
    XPLMLoadObjectAsync(path.c_str(), OnLoaded, &later);
    host.StepFrames(2);
    EXPECT_EQ(later.calls, 0);
    host.StepFrames(1);
    EXPECT_EQ(later.calls, 1);
}

TEST_F(HostTest, SynchronousLoadGivesNullForWhatIsNotAnObject)
{
    const char *const notObjects[] = {"", "I\n", "I\n800\nPNG\n", "X\n800\nOBJ\n", "I\nabc\nOBJ\n"};
    int n = 0;
    for (const char *content : notObjects) {
        const std::string path = WriteFile("bad" + std::to_string(n++) + ".obj", content);
        EXPECT_EQ(XPLMLoadObject(path.c_str()), nullptr) << content;
    }
    EXPECT_EQ(XPLMLoadObject((m_dir / "missing.obj").c_str()), nullptr);
    EXPECT_NE(XPLMLoadObject(WriteFile("good.obj", "A\r\n850\r\nOBJ\r\n").c_str()), nullptr);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, InstancesKeepTheirLastPositionAndValuesUntilDestroyed)
{
    XPLMObjectRef object = XPLMLoadObject(WriteFile("a.obj", kObject).c_str());
    ASSERT_NE(object, nullptr);
    const char *names[] = {"libxplanemp/controls/gear_ratio", "libxplanemp/controls/flap_ratio", nullptr};
    XPLMInstanceRef instance = XPLMCreateInstance(object, names);
    ASSERT_NE(instance, nullptr);
    XPLMDrawInfo_t first{sizeof(XPLMDrawInfo_t), 1, 2, 3, 4, 5, 6};
    XPLMDrawInfo_t second{sizeof(XPLMDrawInfo_t), 10, 20, 30, -2, 270, 15};
    const float values1[] = {1.0f, 0.25f};
    const float values2[] = {0.5f, 0.75f};
    XPLMInstanceSetPosition(instance, &first, values1);
    XPLMInstanceSetPosition(instance, &second, values2);

    auto instances = host.Instances();
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].ref, instance);
    EXPECT_EQ(instances[0].object, object);
    EXPECT_EQ(instances[0].datarefs, (std::vector<std::string>{names[0], names[1]}));
    EXPECT_EQ(instances[0].positionCount, 2);
    EXPECT_EQ(instances[0].position.x, 10.0f);
    EXPECT_EQ(instances[0].position.heading, 270.0f);
    EXPECT_EQ(instances[0].position.roll, 15.0f);
    EXPECT_EQ(instances[0].values, (std::vector<float>{0.5f, 0.75f}));

    XPLMDestroyInstance(instance);
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_TRUE(host.Errors().empty());
    XPLMInstanceSetPosition(instance, &first, values1);
    XPLMDestroyInstance(instance);
    XPLMUnloadObject(object);
    EXPECT_EQ(XPLMCreateInstance(object, names), nullptr);
    XPLMUnloadObject(object);
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{
                                 "XPLMInstanceSetPosition: the instance was destroyed",
                                 "XPLMDestroyInstance: the instance was destroyed",
                                 "XPLMCreateInstance: object '" + (m_dir / "a.obj").string() + "' was unloaded",
                                 "XPLMUnloadObject: object '" + (m_dir / "a.obj").string() + "' was unloaded",
                             }));
    EXPECT_FALSE(host.Objects()[0].loaded);
}

TEST_F(HostTest, ProbesHitTheSettableTerrainHeight)
{
    XPLMProbeRef probe = XPLMCreateProbe(xplm_ProbeY);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(XPLMCreateProbe(3), nullptr);
    host.SetTerrainHeight(112.5);
    XPLMProbeInfo_t info{};
    info.structSize = sizeof info;
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 100.0f, 500.0f, -50.0f, &info), xplm_ProbeHitTerrain);
    EXPECT_EQ(info.locationX, 100.0f);
    EXPECT_EQ(info.locationY, 112.5f);
    EXPECT_EQ(info.locationZ, -50.0f);
    EXPECT_EQ(info.normalY, 1.0f);
    host.SetTerrainHeight(std::nullopt);
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 0, 0, 0, &info), xplm_ProbeMissed);
    info.structSize = 40;
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 0, 0, 0, &info), xplm_ProbeError);
    EXPECT_EQ(host.ProbeCount(), 1);
    XPLMDestroyProbe(probe);
    EXPECT_EQ(host.ProbeCount(), 0);
    info.structSize = sizeof info;
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 0, 0, 0, &info), xplm_ProbeError);
    EXPECT_EQ(host.Errors().size(), 3u);
}

TEST_F(HostTest, WorldAndLocalCoordinatesConvertBothWays)
{
    host.SetLocalOrigin(50.0, 8.5);
    double x = 0, y = 0, z = 0;
    XPLMWorldToLocal(50.0, 8.5, 120.0, &x, &y, &z);
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 120.0);
    EXPECT_EQ(z, 0.0);
    // One degree north is 111319.49 m towards -z; one degree east is that times cos(50°) towards +x.
    XPLMWorldToLocal(51.0, 9.5, 0.0, &x, &y, &z);
    EXPECT_NEAR(z, -111319.49079, 1e-5);
    EXPECT_NEAR(x, 111319.49079 * 0.64278760968653936, 1e-5);

    const double points[][3] = {{50.0333, 8.5706, 111.0}, {49.2, 7.1, 11000.0}, {50.0, 8.5, -5.0}};
    for (const auto &p : points) {
        double lat = 0, lon = 0, alt = 0;
        XPLMWorldToLocal(p[0], p[1], p[2], &x, &y, &z);
        XPLMLocalToWorld(x, y, z, &lat, &lon, &alt);
        EXPECT_NEAR(lat, p[0], 1e-12);
        EXPECT_NEAR(lon, p[1], 1e-12);
        EXPECT_EQ(alt, p[2]);
    }
}

}  // namespace
