// Aircraft labels in the 3D view, read from the host's record of drawn strings: where the view's
// matrices put them, their faded colours, the label distance, and when nothing is drawn.

#include "LibraryFixture.h"

#include "XPLMDisplay.h"

#include <cmath>
#include <limits>
#include <optional>

using namespace MPA;

namespace {

// The camera: at (1000, 200, -3000) in the local frame, looking north (-z), no rotation.
constexpr float CX = 1000.0f, CY = 200.0f, CZ = -3000.0f;

class LabelsTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        // World matrix: local to eye coordinates, a translation by minus the camera position
        // (column-major, so the translation is in elements 12, 13, 14).
        std::vector<float> world(16, 0.0f);
        world[0] = world[5] = world[10] = world[15] = 1.0f;
        world[12] = -CX;
        world[13] = -CY;
        world[14] = -CZ;
        host.SetFloats("sim/graphics/view/world_matrix", world);
        // Projection: 90 degrees vertical field of view, 1920 x 1080, near 1 m, far 10 km.
        std::vector<float> proj(16, 0.0f);
        proj[0] = 1080.0f / 1920.0f;
        proj[5] = 1.0f;
        proj[10] = -10001.0f / 9999.0f;
        proj[11] = -1.0f;
        proj[14] = -20000.0f / 9999.0f;
        host.SetFloats("sim/graphics/view/projection_matrix_3d", proj);
        Camera(1.0f);
    }

    void Camera(float zoom)
    {
        XPLMCameraPosition_t cam{};
        cam.x = CX;
        cam.y = CY;
        cam.z = CZ;
        cam.zoom = zoom;
        host.SetCamera(cam);
    }

    // An aircraft whose label point (its position plus the label height) lies at the given eye
    // coordinates.
    TestAircraft &AtEye(const std::string &type, float labelHeight, float ex, float ey, float ez,
                        const std::string &label)
    {
        TestAircraft &ac = Add(type);
        ac.label = label;
        const float x = CX + ex, y = CY + ey - labelHeight, z = CZ + ez;
        ac.update = [x, y, z](TestAircraft &a) {
            a.drawInfo.x = x;
            a.drawInfo.y = y;
            a.drawInfo.z = z;
        };
        return ac;
    }

    std::vector<simhost::DrawnString> Labels() const
    {
        std::vector<simhost::DrawnString> labels;
        for (const simhost::DrawnString &s : host.LastFrameDrawing().strings)
            if (s.phase == xplm_Phase_Window)
                labels.push_back(s);
        return labels;
    }

    std::optional<simhost::DrawnString> Label(const std::string &text) const
    {
        for (const simhost::DrawnString &s : Labels())
            if (s.text == text)
                return s;
        return std::nullopt;
    }

    // Steps until every aircraft is drawn, then one frame more. A model takes its measured vertical
    // offset in the frame its aircraft first get their instances, and moves the drawn height of
    // its aircraft by the change for that frame (a position set with SetLocation carries the
    // offset; these are placed without it), so a label's exact place is read a frame later.
    void Settle()
    {
        host.StepFrames(2);
        ASSERT_TRUE(Poll([&] {
            for (const auto &ac : aircraft)
                if (ac->GetNumInstances() == 0)
                    return false;
            return true;
        }));
        host.StepFrames(1);
    }

    static void ExpectColour(const simhost::DrawnString &s, float r, float g, float b, float tolerance = 1e-5f)
    {
        EXPECT_NEAR(s.color[0], r, tolerance) << s.text;
        EXPECT_NEAR(s.color[1], g, tolerance) << s.text;
        EXPECT_NEAR(s.color[2], b, tolerance) << s.text;
    }
};

TEST_F(LabelsTest, LabelsLieWhereTheMatricesProjectThePointAboveTheAircraft)
{
    StartLibrary();
    // A320 (wake category M): 7 m above. Eye (160, 0, -1000): x 160 x 0.5625 / 1000 = 0.09,
    // so (0.045 + 0.5) x 1920 = 1046.4 -> 1046; y 0 -> 540.
    AtEye("A320", 7.0f, 160.0f, 0.0f, -1000.0f, "DLH123");
    // C172 (L): 3 m above. Eye (-300, 120, -1200): x -0.140625 -> 825; y 0.1 -> 594.
    TestAircraft &cessna = AtEye("C172", 3.0f, -300.0f, 120.0f, -1200.0f, "D-EFGH");
    cessna.labelColor[0] = 0.2f;
    cessna.labelColor[1] = 0.4f;
    cessna.labelColor[2] = 1.0f;
    // B738 (M) at 0.9 x 5556 m straight ahead: half faded, (1, 1, 0) / 2 + (0.3, 0.3, 0.3).
    AtEye("B738", 7.0f, 0.0f, 0.0f, -5000.4f, "BAW9");
    Settle();

    const auto labels = Labels();
    ASSERT_EQ(labels.size(), 3u);
    const auto a = Label("DLH123");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->x, 1046);
    EXPECT_EQ(a->y, 540);
    ExpectColour(*a, 1.0f, 1.0f, 0.0f);
    EXPECT_EQ(a->font, xplmFont_Basic);
    EXPECT_EQ(a->wrapWidth, -1);
    const auto c = Label("D-EFGH");
    ASSERT_TRUE(c);
    EXPECT_EQ(c->x, 825);
    EXPECT_EQ(c->y, 594);
    ExpectColour(*c, 0.2f, 0.4f, 1.0f);
    const auto b = Label("BAW9");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->x, 960);
    EXPECT_EQ(b->y, 540);
    ExpectColour(*b, 0.8f, 0.8f, 0.3f, 1e-3f);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LabelsTest, NoLabelBehindTheCameraBeyondTheDistanceOrForHiddenAircraft)
{
    StartLibrary();
    AtEye("A320", 7.0f, 0.0f, 0.0f, -1000.0f, "SHOWN");
    AtEye("A320", 7.0f, 0.0f, 0.0f, 1000.0f, "BEHIND");
    AtEye("A320", 7.0f, 100.0f, 0.0f, -6000.0f, "TOO FAR");
    AtEye("A320", 7.0f, 0.0f, 0.0f, -500.0f, "NOT SHOWN").labelShown = false;
    AtEye("A320", 7.0f, 0.0f, 0.0f, -600.0f, "HIDDEN").SetVisible(false);
    AtEye("A320", 7.0f, 0.0f, 0.0f, -700.0f, "NOT RENDERED").SetRender(false);
    AtEye("A320", 7.0f, 0.0f, 0.0f, -800.0f, "INVALID").SetInvalid();
    host.StepFrames(2);
    const auto labels = Labels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "SHOWN");

    // Switched off: nothing at all, and no drawing callback.
    MPAEnableAircraftLabels(false);
    EXPECT_FALSE(MPADrawingAircraftLabels());
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 0);
    host.StepFrames(1);
    EXPECT_TRUE(Labels().empty());
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LabelsTest, ALabelProjectedIntoTheCameraPlaneOrFromNoNumberDrawsNothing)
{
    StartLibrary();
    AtEye("A320", 7.0f, 100.0f, 0.0f, 0.0f, "IN THE CAMERA PLANE");  // w = 0
    TestAircraft &nan = AtEye("A320", 7.0f, 0.0f, 0.0f, -1000.0f, "NO NUMBER");
    nan.update = [](TestAircraft &a) { a.drawInfo.x = std::numeric_limits<float>::quiet_NaN(); };
    AtEye("A320", 7.0f, 0.0f, 0.0f, -1000.0f, "SHOWN");
    host.StepFrames(2);
    const auto labels = Labels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(labels[0].text, "SHOWN");

    // A projection of zeros (as before the first 3D frame): w is 0 for every point.
    host.SetFloats("sim/graphics/view/projection_matrix_3d", std::vector<float>(16, 0.0f));
    host.StepFrames(1);
    EXPECT_TRUE(Labels().empty());
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(LabelsTest, TheDepthRangeDependsOnTheRenderer)
{
    // 1.5 m ahead (near plane 1 m) lies at depth -1/3: inside OpenGL's range from -1, outside
    // the modern renderer's from 0.
    for (const int version : {11400, 12100}) {
        SCOPED_TRACE(version);
        host.SetVersions(version);
        StartLibrary();
        AtEye("A320", 7.0f, 0.0f, 0.0f, -1.5f, "CLOSE");
        AtEye("A320", 7.0f, 0.0f, 0.0f, -100.0f, "AHEAD");
        host.StepFrames(2);
        const auto labels = Labels();
        EXPECT_EQ(labels.size(), version < 12000 ? 2u : 1u);
        aircraft.clear();
        MPAMultiplayerCleanup();
    }
}

TEST_F(LabelsTest, TheLabelDistanceFollowsTheVisibilityAndTheZoom)
{
    StartLibrary();
    AtEye("A320", 7.0f, 0.0f, 0.0f, -2500.0f, "AT 2500 M");
    host.SetFloat("sim/graphics/view/visibility_effective_m", 2000.0f);
    host.StepFrames(2);
    EXPECT_TRUE(Labels().empty());  // beyond the visibility

    MPASetAircraftLabelDist(3.0f, false);  // 5556 m, the visibility no longer counts
    EXPECT_EQ(glob.labelMaxDist, 5556.0f);
    host.StepFrames(1);
    ASSERT_EQ(Labels().size(), 1u);
    ExpectColour(Labels()[0], 1.0f, 1.0f, 0.0f);

    MPASetAircraftLabelDist(3.0f, true);
    Camera(2.0f);  // 2000 m x 2
    host.StepFrames(1);
    ASSERT_EQ(Labels().size(), 1u);
    // 2500 m of 4000: 0.8 x 4000 = 3200, not faded.
    ExpectColour(Labels()[0], 1.0f, 1.0f, 0.0f);

    Camera(1.0f);
    MPASetAircraftLabelDist(0.5f, false);  // below 1 nm: 1 nm
    EXPECT_EQ(glob.labelMaxDist, 1852.0f);
    host.StepFrames(1);
    EXPECT_TRUE(Labels().empty());
    MPASetAircraftLabelDist(std::numeric_limits<float>::quiet_NaN(), false);
    EXPECT_EQ(glob.labelMaxDist, 1852.0f);
}

TEST_F(LabelsTest, TheDrawingCallbackExistsWhileLabelsAreOnAndTheLibraryRuns)
{
    EXPECT_TRUE(MPADrawingAircraftLabels());
    MPAEnableAircraftLabels(false);
    MPAEnableAircraftLabels(true);  // before the start: nothing registered yet
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 0);
    StartLibrary();
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 1);
    MPAEnableAircraftLabels(true);
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 1);
    MPADisableAircraftLabels();
    MPADisableAircraftLabels();
    EXPECT_EQ(Messages("DEBUG"), std::vector<std::string>{"Aircraft labels disabled"});
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 0);
    MPAEnableAircraftLabels(true);
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 1);

    MPAMultiplayerCleanup();
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 0);
    MPAEnableAircraftLabels(false);
    MPAEnableAircraftLabels(true);  // after the end: nothing registered again
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Window, true), 0);
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_TRUE(host.Warnings().empty());
}

}  // namespace
