// The instancing shim in the host: every call passed on while the simulator has its own instancing
// functions; otherwise the instances kept in creation order and drawn in the airplanes phase, each
// one's datarefs written just before its own draw.

#include "HostFixture.h"
#include "XPLMInstanceWrapper.h"

#include "XPLMUtilities.h"

#include <array>
#include <cstring>

namespace
{
// About the smallest text the host loads as an object: the header and zero counts, no geometry.
// The tests need only a non-null reference, which SetUp asserts.
const char *const kObject = "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";
const char *const kInstancing[] = {"XPLMCreateInstance", "XPLMDestroyInstance", "XPLMInstanceSetPosition"};
// The tests set this to choose the render pass: with 1 the shim draws, with 0, 2, 3 or -1 it
// neither draws nor writes.
const char *const kRenderType = "sim/graphics/view/plane_render_type";

// A write of one of the test's animation datarefs, and how many objects the frame had drawn then.
struct Write
{
    std::string name;
    float value = 0;
    // Ties a write to its draw: 0 means before the first object of the frame, 1 between the first
    // and the second.
    size_t drawnBefore = 0;

    // Values are compared exactly. The tests use numbers a float holds without rounding, such as
    // 0.125 and 42, so a value passed through unchanged compares equal.
    bool operator==(const Write &o) const
    {
        return name == o.name && value == o.value && drawnBefore == o.drawnBefore;
    }
};

// Lets GoogleTest print a readable record when a comparison of writes fails.
std::ostream &operator<<(std::ostream &out, const Write &w)
{
    return out << "{" << w.name << " = " << w.value << " before draw " << w.drawnBefore << "}";
}

// Global because the dataref callback is a plain function that gets only its refcon. Frame()
// empties it first, so after a frame it holds that frame's writes alone.
std::vector<Write> g_writes;
// Frames drawn in this process while the shim's callback was registered, and whether the render
// type was missing at the first of them (the shim keeps what it found then).
int g_framesWithShim = 0;
// Kept outside the fixture, which is built anew for each test, because the effect lasts as long as
// the process does.
bool g_renderTypeMissingAtFirstDraw = false;

// The refcon is the dataref's name, as registered in SetUp. The draw count is read at the moment
// of the write, while the frame is still being drawn; that is how the order of writes and draws is
// proved.
void RecordWrite(void *refcon, float value)
{
    g_writes.push_back(
        {static_cast<const char *>(refcon), value, simhost::Host().LastFrameDrawing().objects.size()});
}

float ReadNothing(void *) { return 0.0f; }

// The three default angles differ from each other, so a mix-up of pitch, heading and roll shows in
// the comparison.
XPLMDrawInfo_t Place(float x, float y, float z, float pitch = 1, float heading = 2, float roll = 3)
{
    return {static_cast<int>(sizeof(XPLMDrawInfo_t)), x, y, z, pitch, heading, roll};
}

// Compares every byte, structSize included. The struct is one int and six floats with no padding,
// but 0.0 and -0.0 would count as different.
bool SamePlace(const XPLMDrawInfo_t &a, const XPLMDrawInfo_t &b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

class ShimTest : public HostTest
{
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        // A simulator with the older renderer, which draws the airplanes phase.
        host.SetVersions(11050);
        g_writes.clear();
        // Set before the loads below, which pass the paths of files just written to disk.
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        m_objectA = XPLMLoadObject(WriteFile("a.obj", kObject).c_str());
        m_objectB = XPLMLoadObject(WriteFile("b.obj", kObject).c_str());
        ASSERT_NE(m_objectA, nullptr);
        ASSERT_NE(m_objectB, nullptr);
        // The names are string literals, so the pointers given as refcon stay valid for as long as
        // the accessors are registered.
        for (const char *name : {"test/anim/one", "test/anim/two"})
            m_datarefs.push_back(XPLMRegisterDataAccessor(name, xplmType_Float, 1, nullptr, nullptr, ReadNothing,
                                                          RecordWrite, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                          nullptr, nullptr, nullptr, const_cast<char *>(name),
                                                          const_cast<char *>(name)));
        legacy::XPLMInstanceInit();
    }

    // Instances go first, then the drawing callback, then the datarefs they write to. The host's
    // errors and warnings are checked after that, so those raised by the clean-up itself fail the
    // test too.
    void TearDown() override
    {
        for (void *instance : m_made)
            legacy::XPLMDestroyInstance(instance);
        legacy::XPLMInstanceCleanup();
        for (XPLMDataRef ref : m_datarefs)
            XPLMUnregisterDataAccessor(ref);
        EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
        EXPECT_TRUE(host.Warnings().empty()) << ::testing::PrintToString(host.Warnings());
        HostTest::TearDown();
    }

    // Called after SetUp has initialised the shim but before the first Make, so that the shim
    // keeps and draws the instances itself.
    void HideInstancing()
    {
        for (const char *name : kInstancing)
            host.SetSymbolOffered(name, false);
    }

    // Takes the names by value to append the null that ends the list. No names gives a list
    // holding only that null; nullList passes no list at all. The instance is noted for TearDown
    // to destroy.
    void *Make(XPLMObjectRef object, std::vector<const char *> names, bool nullList = false)
    {
        names.push_back(nullptr);
        void *instance = legacy::XPLMCreateInstance(object, nullList ? nullptr : names.data());
        m_made.push_back(instance);
        return instance;
    }

    // Needed after a test destroys an instance itself, or TearDown would destroy it a second time.
    // The instance must be in m_made: erasing the end iterator is undefined.
    void Forget(void *instance) { m_made.erase(std::find(m_made.begin(), m_made.end(), instance)); }

    std::vector<simhost::DrawnObjects> Frame()
    {
        g_writes.clear();
        host.StepFrames(1);
        ++g_framesWithShim;
        return host.LastFrameDrawing().objects;
    }

    // Keeps the order of the log, so a test can match the lines to its calls by index.
    std::vector<std::string> LogWith(const std::string &part) const
    {
        std::vector<std::string> found;
        for (const auto &line : host.LogLines())
            if (line.find(part) != std::string::npos)
                found.push_back(line);
        return found;
    }

    XPLMObjectRef m_objectA = nullptr;
    XPLMObjectRef m_objectB = nullptr;
    std::vector<XPLMDataRef> m_datarefs;
    // Instances made and not yet destroyed by the test.
    std::vector<void *> m_made;
};

// Runs first in a process of its own (as ctest runs every test): the shim looks the render type
// up once, at its first drawing, and keeps what it found for the life of the process.
TEST_F(ShimTest, WithoutTheRenderTypeDatarefEveryFrameDrawsEveryInstance)
{
    if (g_framesWithShim != 0)
        GTEST_SKIP() << "needs a process in which the shim has not drawn yet";
    HideInstancing();
    // Must come before the first Frame(), since the shim looks the dataref up at its first
    // drawing.
    ASSERT_TRUE(host.RemoveDataRef(kRenderType));
    g_renderTypeMissingAtFirstDraw = true;
    Make(m_objectA, {});
    Make(m_objectB, {});
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(Frame().size(), 2u) << "frame " << frame;
}

TEST_F(ShimTest, WithTheSimulatorsInstancingEveryCallIsPassedOn)
{
    void *instance = Make(m_objectA, {"test/anim/one", "test/anim/two"});
    ASSERT_NE(instance, nullptr);
    auto instances = host.Instances();
    ASSERT_EQ(instances.size(), 1u);
    // The shim hands out the simulator's own handle, not one of its own around it.
    EXPECT_EQ(instances[0].ref, instance);
    EXPECT_EQ(instances[0].object, m_objectA);
    EXPECT_EQ(instances[0].datarefs, (std::vector<std::string>{"test/anim/one", "test/anim/two"}));

    const XPLMDrawInfo_t place = Place(10, 20, 30);
    const float values[] = {0.25f, 0.75f};
    legacy::XPLMInstanceSetPosition(instance, &place, values);
    instances = host.Instances();
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].positionCount, 1);
    EXPECT_TRUE(SamePlace(instances[0].position, place));
    EXPECT_EQ(instances[0].values, (std::vector<float>{0.25f, 0.75f}));

    // The drawing callback is registered and runs, but finds nothing of its own to draw.
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 1);
    for (int frame = 0; frame < 3; ++frame)
    {
        EXPECT_TRUE(Frame().empty());
        EXPECT_TRUE(g_writes.empty());
    }

    legacy::XPLMDestroyInstance(instance);
    Forget(instance);
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_TRUE(LogWith("XELT instancing").empty());
}

TEST_F(ShimTest, WithoutThemInstancesAreDrawnInCreationOrderEachFrameAfterTheirDatarefsAreWritten)
{
    HideInstancing();
    void *first = Make(m_objectA, {"test/anim/one", "test/anim/two"});
    // The unknown name still takes up a place in the value list: of 0.25 and 42, the first goes to
    // test/anim/two and the second is written nowhere.
    void *second = Make(m_objectB, {"test/anim/two", "no/such/dataref"});
    void *third = Make(m_objectA, {"test/anim/one"});
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_NE(third, nullptr);
    // Nothing reaches the simulator's own instancing.
    EXPECT_TRUE(host.Instances().empty());

    const XPLMDrawInfo_t places[] = {Place(1, 2, 3), Place(-4, 5, -6, 7, 350, -8), Place(100, 0, 0)};
    const float firstValues[] = {0.5f, 1.0f};
    const float secondValues[] = {0.25f, 42.0f};
    const float thirdValues[] = {3.0f};
    legacy::XPLMInstanceSetPosition(first, &places[0], firstValues);
    legacy::XPLMInstanceSetPosition(second, &places[1], secondValues);
    legacy::XPLMInstanceSetPosition(third, &places[2], thirdValues);

    // Two writes for the first instance with nothing drawn, one for the second after one draw, one
    // for the third after two.
    const std::vector<Write> writes = {
        {"test/anim/one", 0.5f, 0}, {"test/anim/two", 1.0f, 0}, {"test/anim/two", 0.25f, 1}, {"test/anim/one", 3.0f, 2}};
    // Positions and values are set once, yet each of the three frames must repeat the same draws
    // and writes: the shim keeps them between frames.
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const auto drawn = Frame();
        ASSERT_EQ(drawn.size(), 3u);
        const XPLMObjectRef objects[] = {m_objectA, m_objectB, m_objectA};
        for (size_t i = 0; i < drawn.size(); ++i)
        {
            EXPECT_EQ(drawn[i].phase, xplm_Phase_Airplanes);
            EXPECT_EQ(drawn[i].object, objects[i]);
            ASSERT_EQ(drawn[i].locations.size(), 1u);
            EXPECT_TRUE(SamePlace(drawn[i].locations[0], places[i])) << i;
            EXPECT_EQ(drawn[i].lighting, 1);
            EXPECT_EQ(drawn[i].earthRelative, 0);
        }
        // The unknown name has no dataref: nothing is written for it.
        EXPECT_EQ(g_writes, writes);
    }

    // A new position and new values show in the next frame.
    const XPLMDrawInfo_t moved = Place(9, 9, 9);
    const float newValues[] = {0.125f, 7.0f};
    legacy::XPLMInstanceSetPosition(second, &moved, newValues);
    const auto drawn = Frame();
    ASSERT_EQ(drawn.size(), 3u);
    EXPECT_TRUE(SamePlace(drawn[1].locations[0], moved));
    // Index 2 because the first instance's two writes come before it.
    EXPECT_EQ(g_writes[2], (Write{"test/anim/two", 0.125f, 1}));
}

TEST_F(ShimTest, NothingIsDrawnOutsideTheSolidRenderPass)
{
    // Without the dataref the shim draws in every frame, so there would be no pass to hold back.
    if (g_renderTypeMissingAtFirstDraw)
        GTEST_SKIP() << "the render type was missing at the first drawing of this process";
    HideInstancing();
    void *instance = Make(m_objectA, {"test/anim/one"});
    const XPLMDrawInfo_t place = Place(1, 1, 1);
    const float value = 0.5f;
    legacy::XPLMInstanceSetPosition(instance, &place, &value);
    for (const int type : {0, 2, 3, -1})
    {
        ASSERT_TRUE(host.SetInt(kRenderType, type));
        EXPECT_TRUE(Frame().empty()) << "render type " << type;
        EXPECT_TRUE(g_writes.empty()) << "render type " << type;
    }
    // The same instance appears again with its place and value intact: the skipped passes lost
    // nothing.
    ASSERT_TRUE(host.SetInt(kRenderType, 1));
    EXPECT_EQ(Frame().size(), 1u);
    EXPECT_EQ(g_writes, (std::vector<Write>{{"test/anim/one", 0.5f, 0}}));
}

TEST_F(ShimTest, AnInstanceWithoutNamesTakesNoValuesAndOneNeverPlacedIsDrawnAtAllZero)
{
    HideInstancing();
    void *unnamed = Make(m_objectA, {}, true);
    void *unplaced = Make(m_objectB, {"test/anim/one"});
    ASSERT_NE(unnamed, nullptr);
    ASSERT_NE(unplaced, nullptr);
    const XPLMDrawInfo_t place = Place(5, 6, 7);
    // Three values for an instance without names: none may be written, so the list of writes below
    // holds only the other instance's.
    const float values[] = {1.0f, 2.0f, 3.0f};
    legacy::XPLMInstanceSetPosition(unnamed, &place, values);

    const auto drawn = Frame();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_TRUE(SamePlace(drawn[0].locations[0], place));
    const XPLMDrawInfo_t zero{};
    EXPECT_TRUE(SamePlace(drawn[1].locations[0], zero));
    // Even structSize is zero, unlike a location from Place(): the shim passes on its zeroed start
    // value as it is.
    EXPECT_EQ(drawn[1].locations[0].structSize, 0);
    // The unplaced instance's dataref holds its starting value.
    EXPECT_EQ(g_writes, (std::vector<Write>{{"test/anim/one", 0.0f, 1}}));
}

TEST_F(ShimTest, DestroyingTheFirstOfThreeLeavesTheOtherTwoInTheirOrder)
{
    HideInstancing();
    void *first = Make(m_objectA, {});
    void *second = Make(m_objectB, {});
    void *third = Make(m_objectA, {});
    const XPLMDrawInfo_t places[] = {Place(1, 0, 0), Place(2, 0, 0), Place(3, 0, 0)};
    legacy::XPLMInstanceSetPosition(first, &places[0], nullptr);
    legacy::XPLMInstanceSetPosition(second, &places[1], nullptr);
    legacy::XPLMInstanceSetPosition(third, &places[2], nullptr);

    legacy::XPLMDestroyInstance(first);
    Forget(first);
    const auto drawn = Frame();
    // Removal must close the gap, not move the last one into it: the order is B at x = 2, then A
    // at x = 3. Swapping in the last would draw A first.
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_EQ(drawn[0].object, m_objectB);
    EXPECT_TRUE(SamePlace(drawn[0].locations[0], places[1]));
    EXPECT_EQ(drawn[1].object, m_objectA);
    EXPECT_TRUE(SamePlace(drawn[1].locations[0], places[2]));
}

TEST_F(ShimTest, StaleAndForeignHandlesAreLoggedAndIgnored)
{
    HideInstancing();
    void *gone = Make(m_objectA, {"test/anim/one"});
    ASSERT_NE(Make(m_objectB, {"test/anim/two"}), nullptr);
    legacy::XPLMDestroyInstance(gone);
    Forget(gone);
    // Drops earlier lines, so that only those of the calls below are counted.
    host.ClearLog();

    int foreign = 0;
    legacy::XPLMDestroyInstance(gone);
    legacy::XPLMDestroyInstance(&foreign);
    // Four calls but three lines expected: a null handle is ignored without a log entry.
    legacy::XPLMDestroyInstance(nullptr);
    const XPLMDrawInfo_t place = Place(1, 2, 3);
    const float value = 9.0f;
    legacy::XPLMInstanceSetPosition(gone, &place, &value);

    const auto lines = LogWith("XELT instancing");
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(host.LogLines());
    EXPECT_NE(lines[0].find("XPLMDestroyInstance"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("is no instance of ours, ignored"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("XPLMDestroyInstance"), std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("XPLMInstanceSetPosition"), std::string::npos) << lines[2];
    EXPECT_EQ(foreign, 0);

    // The kept instance goes on as before.
    const auto drawn = Frame();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].object, m_objectB);
    // The value is 0, not the 9 sent to the stale handle, and no draw comes before it now that the
    // first instance is gone.
    EXPECT_EQ(g_writes, (std::vector<Write>{{"test/anim/two", 0.0f, 0}}));
}

TEST_F(ShimTest, CleanupRemovesTheDrawingCallback)
{
    HideInstancing();
    Make(m_objectA, {});
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 1);
    EXPECT_EQ(Frame().size(), 1u);
    legacy::XPLMInstanceCleanup();
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 0);
    EXPECT_TRUE(Frame().empty());
    // The instance made before the clean-up is drawn again, so the clean-up removes the callback
    // but keeps the instances. This also gives TearDown a callback to remove.
    legacy::XPLMInstanceInit();
    EXPECT_EQ(Frame().size(), 1u);
}
} // namespace
