// Objects, instances, terrain probes and world/local coordinates.

#include "HostFixture.h"

#include <cmath>

namespace {

// The least text these tests use as a loadable object: the three header lines and a point count of
// zero. The later "good.obj" case shows that the header alone is enough.
const char *const kObject = "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";

// What one load callback reported. A failed load also delivers a null object, so calls is what
// tells "ran and failed" from "has not run yet".
struct Loaded
{
    int calls = 0;
    XPLMObjectRef object = nullptr;
    int cycle = -1;
};

// The refcon is the address of the test's own Loaded, so that struct must outlive the frame on
// which the host delivers the result.
void OnLoaded(XPLMObjectRef object, void *refcon)
{
    auto *loaded = static_cast<Loaded *>(refcon);
    ++loaded->calls;
    loaded->object = object;
    loaded->cycle = XPLMGetCycleNumber();
}

TEST_F(HostTest, AsynchronousLoadsCompleteOnTheNextFrameNotInsideTheCall)
{
    // WriteFile gives an absolute path, which the host would otherwise take relative to the
    // simulator folder.
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    const std::string path = WriteFile("Resources/plugins/CSL/a.obj", kObject);
    WriteFile("Resources/plugins/CSL/readme.txt", "not an object\n");
    Loaded good, bad;
    XPLMLoadObjectAsync(path.c_str(), OnLoaded, &good);
    XPLMLoadObjectAsync("Resources/plugins/CSL/readme.txt", OnLoaded, &bad);  // relative to the system folder
    EXPECT_EQ(good.calls, 0);
    // The text file counts as pending too: its contents are not judged at the call, and the
    // failure arrives later as a null object.
    EXPECT_EQ(host.PendingObjectLoads(), 2);
    host.StepFrames(1);
    EXPECT_EQ(good.calls, 1);
    EXPECT_NE(good.object, nullptr);
    EXPECT_EQ(good.cycle, 1);
    EXPECT_EQ(bad.calls, 1);
    EXPECT_EQ(bad.object, nullptr);
    const auto objects = host.Objects();
    // The failed load leaves no entry behind, so index 0 is the good object.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].ref, good.object);
    EXPECT_EQ(objects[0].path, path);
    EXPECT_TRUE(objects[0].loaded);

    // With a delay of 3 the callback must stay silent for two frames and run on the third, even
    // though the object is already loaded.
    host.SetAsyncLoadDelay(3);
    Loaded later;
    XPLMLoadObjectAsync(path.c_str(), OnLoaded, &later);
    host.StepFrames(2);
    EXPECT_EQ(later.calls, 0);
    host.StepFrames(1);
    EXPECT_EQ(later.calls, 1);
    EXPECT_EQ(later.object, good.object);  // loaded already: the same object, one more reference
    EXPECT_EQ(host.Objects()[0].references, 2);
}

// Each text breaks the header in another way: empty, cut off after the first line, a third line
// other than OBJ, a wrong first letter, and a version that is not a number.
TEST_F(HostTest, SynchronousLoadGivesNullForWhatIsNotAnObject)
{
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    const char *const notObjects[] = {"", "I\n", "I\n800\nPNG\n", "X\n800\nOBJ\n", "I\nabc\nOBJ\n"};
    int n = 0;
    for (const char *content : notObjects) {
        // Loads are shared by path, so each text gets a file of its own, bad0.obj to bad4.obj.
        const std::string path = WriteFile("bad" + std::to_string(n++) + ".obj", content);
        EXPECT_EQ(XPLMLoadObject(path.c_str()), nullptr) << content;
    }
    EXPECT_EQ(XPLMLoadObject((m_dir / "missing.obj").c_str()), nullptr);
    // The accepted header may also start with A and end its lines with CR LF.
    EXPECT_NE(XPLMLoadObject(WriteFile("good.obj", "A\r\n850\r\nOBJ\r\n").c_str()), nullptr);
    // A file that cannot be loaded is an ordinary result, told by the null alone. Errors is kept
    // for wrong use of the API.
    EXPECT_TRUE(host.Errors().empty());
}

// Follows one object through its reference count: two loads give 2, the first unload leaves it
// usable, the second ends it, and a third is an error.
TEST_F(HostTest, ALoadedPathGivesTheSameObjectUntilItsLastReferenceIsGivenBack)
{
    WriteFile("objects/a.obj", kObject);
    XPLMObjectRef first = XPLMLoadObject("objects/a.obj");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(XPLMLoadObject("objects/a.obj"), first);
    EXPECT_EQ(host.Objects().size(), 1u);
    EXPECT_EQ(host.Objects()[0].references, 2);
    XPLMUnloadObject(first);
    EXPECT_TRUE(host.Objects()[0].loaded);
    // The dataref list ends with a null entry, so an instance without datarefs still needs this
    // array of one.
    const char *none[] = {nullptr};
    EXPECT_NE(XPLMCreateInstance(first, none), nullptr);  // still loaded
    XPLMUnloadObject(first);
    // The record stays in Objects with loaded set to false, which is why index 0 can still be
    // read. The instance made above neither holds the object loaded nor makes this unload an
    // error.
    EXPECT_FALSE(host.Objects()[0].loaded);
    EXPECT_TRUE(host.Errors().empty());
    XPLMUnloadObject(first);
    EXPECT_EQ(host.Errors().size(), 1u);  // one unload too many
    // Loaded again after its last unload: a new object.
    XPLMObjectRef again = XPLMLoadObject("objects/a.obj");
    EXPECT_NE(again, nullptr);
    EXPECT_NE(again, first);
}

TEST_F(HostTest, ObjectPathsAreRelativeToTheSimulatorFolderUnlessNativePathsAreOn)
{
    const std::string absolute = WriteFile("objects/a.obj", kObject);
    EXPECT_NE(XPLMLoadObject("objects/a.obj"), nullptr);
    // An absolute path is a path inside the simulator folder while native paths are off.
    EXPECT_EQ(XPLMLoadObject(absolute.c_str()), nullptr);
    EXPECT_EQ(host.Warnings(), std::vector<std::string>{"XPLMLoadObject: '" + absolute +
                                                        "' is absolute but native paths are off: taken relative to "
                                                        "the simulator folder"});
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    EXPECT_NE(XPLMLoadObject(absolute.c_str()), nullptr);
    EXPECT_NE(XPLMLoadObject("objects/a.obj"), nullptr);
    // Three loads succeeded: relative, absolute, relative. Both spellings lead to the same object,
    // and the refused absolute load added no reference.
    EXPECT_EQ(host.Objects()[0].references, 3);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, InstancesKeepTheirLastPositionAndValuesUntilDestroyed)
{
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    XPLMObjectRef object = XPLMLoadObject(WriteFile("a.obj", kObject).c_str());
    ASSERT_NE(object, nullptr);
    // The values given with each position follow the order of these names, up to the closing null.
    const char *names[] = {"mpa/controls/gear_ratio", "mpa/controls/flap_ratio", nullptr};
    XPLMInstanceRef instance = XPLMCreateInstance(object, names);
    ASSERT_NE(instance, nullptr);
    // After the struct size come x, y, z, pitch, heading and roll. The two positions differ in
    // each field, so a leftover from the first would show.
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
    // The null that closes the list is not kept as a name.
    EXPECT_EQ(instances[0].datarefs, (std::vector<std::string>{names[0], names[1]}));
    EXPECT_EQ(instances[0].positionCount, 2);
    EXPECT_EQ(instances[0].position.x, 10.0f);
    EXPECT_EQ(instances[0].position.heading, 270.0f);
    EXPECT_EQ(instances[0].position.roll, 15.0f);
    EXPECT_EQ(instances[0].values, (std::vector<float>{0.5f, 0.75f}));

    XPLMDestroyInstance(instance);
    EXPECT_TRUE(host.Instances().empty());
    // Checked here so that the messages compared below can come only from the calls that follow.
    EXPECT_TRUE(host.Errors().empty());
    XPLMInstanceSetPosition(instance, &first, values1);
    XPLMDestroyInstance(instance);
    // This gives back the single reference and is valid, so it adds no message. The create and the
    // second unload after it each add one.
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
    // An unknown probe type gives null and is the first of the three errors counted at the end.
    EXPECT_EQ(XPLMCreateProbe(3), nullptr);
    host.SetTerrainHeight(112.5);
    XPLMProbeInfo_t info{};
    info.structSize = sizeof info;
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 100.0f, 500.0f, -50.0f, &info), xplm_ProbeHitTerrain);
    EXPECT_EQ(info.locationX, 100.0f);
    // The drop is the squared distance over twice the radius: (100² + 50²) / (2 × 6378137) is
    // about 0.00098 m.
    EXPECT_NEAR(info.locationY, 112.5f, 1e-2);  // 112.499: the earth curves away 1 mm in 112 m
    EXPECT_EQ(info.locationZ, -50.0f);
    EXPECT_NEAR(info.normalY, 1.0f, 1e-6);
    // No height means no terrain at all, so the probe misses. A miss is not counted as an error.
    host.SetTerrainHeight(std::nullopt);
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 0, 0, 0, &info), xplm_ProbeMissed);
    // A wrong structSize turns the same call from a miss into an error, so the size matters even
    // where there is no terrain to hit.
    info.structSize = 40;
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 0, 0, 0, &info), xplm_ProbeError);
    EXPECT_EQ(host.ProbeCount(), 1);
    XPLMDestroyProbe(probe);
    EXPECT_EQ(host.ProbeCount(), 0);
    // The right size is put back so that the destroyed probe is the sole cause of the next error.
    info.structSize = sizeof info;
    EXPECT_EQ(XPLMProbeTerrainXYZ(probe, 0, 0, 0, &info), xplm_ProbeError);
    EXPECT_EQ(host.Errors().size(), 3u);
}

TEST_F(HostTest, WorldAndLocalCoordinatesAreThoseOfARoundEarth)
{
    // The expected values below are worked out on a sphere of this radius, so they hold only while
    // the host uses the same one.
    constexpr double R = 6378137.0;
    constexpr double kDegree = 3.14159265358979323846 / 180.0;
    host.SetLocalOrigin(50.0, 8.5);
    double x = 0, y = 0, z = 0;
    XPLMWorldToLocal(50.0, 8.5, 120.0, &x, &y, &z);
    EXPECT_NEAR(x, 0.0, 1e-6);
    EXPECT_NEAR(y, 120.0, 1e-6);
    EXPECT_NEAR(z, 0.0, 1e-6);
    // One degree north along the meridian, at sea level: R sin(1°) towards -z, and R (1 - cos(1°))
    // (970.9 m) below the tangent plane.
    XPLMWorldToLocal(51.0, 8.5, 0.0, &x, &y, &z);
    EXPECT_NEAR(x, 0.0, 1e-6);
    EXPECT_NEAR(z, -R * std::sin(kDegree), 1e-6);
    EXPECT_NEAR(y, -R * (1.0 - std::cos(kDegree)), 1e-6);
    // The tangent plane rises off the earth: 100 km east of the origin it is 784 m above sea level.
    double lat = 0, lon = 0, alt = 0;
    // The point is 100 km along the tangent plane, so its distance from the earth's centre is the
    // hypotenuse of R and 100000, whose square is the 1e10 below.
    XPLMLocalToWorld(100000.0, 0.0, 0.0, &lat, &lon, &alt);
    EXPECT_NEAR(alt, std::sqrt(R * R + 1e10) - R, 1e-6);
    // The latitude falls by about 0.0084 degrees here, just inside the tolerance.
    EXPECT_NEAR(lat, 50.0, 0.01);  // the parallel curves away from the tangent's east

    // Near the origin, a degree or so away at height, at the origin below sea level, and far round
    // the earth in the other hemisphere.
    const double points[][3] = {
        {50.0333, 8.5706, 111.0}, {49.2, 7.1, 11000.0}, {50.0, 8.5, -5.0}, {-33.9, 151.2, 40.0}};
    for (const auto &p : points) {
        XPLMWorldToLocal(p[0], p[1], p[2], &x, &y, &z);
        XPLMLocalToWorld(x, y, z, &lat, &lon, &alt);
        // 1e-12 degrees is about a tenth of a micrometre on the ground, so both conversions must
        // stay in double precision.
        EXPECT_NEAR(lat, p[0], 1e-12);
        EXPECT_NEAR(lon, p[1], 1e-12);
        EXPECT_NEAR(alt, p[2], 1e-6);
    }
}

TEST_F(HostTest, ProbesFollowTheRoundLocalFrame)
{
    host.SetLocalOrigin(50.0, 8.5);
    host.SetTerrainHeight(300.0);
    XPLMProbeRef probe = XPLMCreateProbe(xplm_ProbeY);
    XPLMProbeInfo_t info{};
    info.structSize = sizeof info;
    // 20 km from the origin the terrain lies lower in local y by the earth's curve (31.4 m),
    // exactly where the world point at 300 m elevation is.
    ASSERT_EQ(XPLMProbeTerrainXYZ(probe, 12000.0f, 1000.0f, -16000.0f, &info), xplm_ProbeHitTerrain);
    double lat = 0, lon = 0, alt = 0;
    XPLMLocalToWorld(info.locationX, info.locationY, info.locationZ, &lat, &lon, &alt);
    EXPECT_NEAR(alt, 300.0, 0.01);
    // The offsets 12000 and 16000 make a distance of 20000 m, so the hit lies near 300 - 31.36 =
    // 268.64 in local y.
    EXPECT_NEAR(info.locationY, 300.0 - 20000.0 * 20000.0 / (2 * 6378137.0), 0.01);
    EXPECT_GT(info.normalX, 0.0f);  // the up of that point leans east and north
    EXPECT_LT(info.normalZ, 0.0f);
    XPLMDestroyProbe(probe);
}

TEST_F(HostTest, MovingTheLocalOriginKeepsTheCameraWhereItIsInTheWorld)
{
    host.SetLocalOrigin(50.0, 8.5);
    double x = 0, y = 0, z = 0;
    XPLMWorldToLocal(50.2, 8.9, 3000.0, &x, &y, &z);
    // The camera holds floats, which is why the checks after the move allow 0.1 m in height.
    XPLMCameraPosition_t camera{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z), 0, 90, 0, 1};
    host.SetCamera(camera);
    // Unlike a position the test keeps itself, the camera is converted by the host to the new
    // frame, so it must be read again afterwards.
    host.MoveLocalOrigin(50.25, 9.0);
    XPLMReadCameraPosition(&camera);
    double lat = 0, lon = 0, alt = 0;
    XPLMLocalToWorld(camera.x, camera.y, camera.z, &lat, &lon, &alt);
    EXPECT_NEAR(lat, 50.2, 1e-6);
    EXPECT_NEAR(lon, 8.9, 1e-6);
    EXPECT_NEAR(alt, 3000.0, 0.1);
    // The camera was 0.4 degrees east of the old origin, about 28.5 km, and is 0.1 degrees west of
    // the new one, about 7.1 km.
    EXPECT_LT(std::abs(camera.x), std::abs(static_cast<float>(x)));  // nearer the new origin
    // A local position taken before the move now stands for another place.
    XPLMLocalToWorld(x, y, z, &lat, &lon, &alt);
    // The old offset now counts from 9.0 instead of 8.5 degrees east, so it lands near 9.4.
    EXPECT_GT(std::abs(lon - 8.9), 0.1);
}

}  // namespace
