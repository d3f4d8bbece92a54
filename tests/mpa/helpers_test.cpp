// The library's helpers, versions, camera velocity and plane ids.

#include "MpaFixture.h"

#include <sstream>

using namespace MPA;

namespace {

// Gives the tests below the simulated host and a temporary folder. Helpers that need neither use
// plain TEST, and under another suite name, because googletest does not allow both kinds in one
// suite.
class HelpersTest : public MpaTest
{
};

TEST(MpaHelpers, TokenizeTable)
{
    using V = std::vector<std::string>;
    // Each character of seps separates on its own, as the rows with two separators show.
    struct Case
    {
        std::string text, seps;
        bool skipEmpty;
        V expected;
    } cases[] = {
        {"", " ", true, V{""}},
        {"a b", " ", true, V{"a", "b"}},
        {"a  b", " ", true, V{"a", "b"}},
        {"a  b", " ", false, V{"a", "", "b"}},
        {"key value ", " ", true, V{"key", "value", ""}},  // the last piece is always there
        {" key", " ", true, V{"key"}},
        {"a,b;c", ",;", true, V{"a", "b", "c"}},
        {"a\tb c", " \t", true, V{"a", "b", "c"}},
    };
    // With skipEmpty set, empty pieces at the start and in the middle vanish but the last piece is
    // kept even if empty, so empty text gives one empty piece.
    for (const Case &c : cases)
        EXPECT_EQ(str_tokenize(c.text, c.seps, c.skipEmpty), c.expected) << "'" << c.text << "'";
}

TEST(MpaHelpers, LineReaderDropsOneCarriageReturnAndFlagsLongLines)
{
    // Covers a normal line end, a doubled carriage return, a line of 10 characters against a limit
    // of 8, and a last line without a line end.
    std::istringstream in("one\r\ntwo\r\r\n" + std::string(10, 'x') + "\nlast");
    std::string line;
    // Starts as true to show that a line of normal length resets it.
    bool tooLong = true;
    std::vector<std::string> lines;
    std::vector<bool> longFlags;
    while (safeGetline(in, line, &tooLong, 8)) {
        lines.push_back(line);
        longFlags.push_back(tooLong);
    }
    // The two characters beyond the limit are dropped and do not turn up as a line of their own.
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two\r", "xxxxxxxx", "last"}));
    EXPECT_EQ(longFlags, (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(in.eof());
}

TEST(MpaHelpers, PJWHash16)
{
    EXPECT_EQ(PJWHash16(""), 0);
    EXPECT_EQ(PJWHash16("A"), 65);
    EXPECT_EQ(PJWHash16("AB"), 4 * 65 + 66);                  // 326
    EXPECT_EQ(PJWHash16("ABCDEFGH"), 1747);  // folds from the 5th byte on (by hand)
    // Each byte is added to four times the value so far: 88, 421, 1760, 7124. Four letters stay
    // small enough that nothing is folded.
    EXPECT_EQ(PJWHash16("XELT"), ((4 * (4 * (4 * 88 + 69) + 76)) + 84));
}

TEST(MpaHelpers, TimeTextAndEverySoOften)
{
    EXPECT_EQ(GetMiscNetwTimeStr(0.0f), "0:00:00.000");
    // 3725.5 s are 1 h, 2 min and 5.5 s. The fractions used here are exact in a float, so the
    // milliseconds don't depend on rounding.
    EXPECT_EQ(GetMiscNetwTimeStr(3725.5f), "1:02:05.500");
    EXPECT_EQ(GetMiscNetwTimeStr(59.25f), "0:00:59.250");
    float stamp = 0.0f;
    EXPECT_TRUE(CheckEverySoOften(stamp, 2.0f, 10.0f));  // never checked
    EXPECT_EQ(stamp, 10.0f);
    // Only 1.9 s have passed, and the stamp must stay at 10; otherwise the next check at 12 would
    // fail.
    EXPECT_FALSE(CheckEverySoOften(stamp, 2.0f, 11.9f));
    // Exactly the interval counts as due.
    EXPECT_TRUE(CheckEverySoOften(stamp, 2.0f, 12.0f));
    EXPECT_EQ(stamp, 12.0f);
}

TEST(MpaHelpers, VectorsInTheLocalFrame)
{
    // Generic because the helpers return three or six elements; the size is asserted first, as the
    // loop indexes both sides.
    auto near = [](const auto &v, const std::vector<float> &e) {
        ASSERT_EQ(v.size(), e.size());
        for (size_t i = 0; i < e.size(); ++i)
            EXPECT_NEAR(v[i], e[i], 1e-6f) << "element " << i;
    };
    near(HeadPitch2Vec(0, 0), {0, 0, -1});   // north is -z
    near(HeadPitch2Vec(90, 0), {1, 0, 0});   // east is +x
    near(HeadPitch2Vec(180, 90), {0, 1, 0});  // straight up
    // The first three elements are the nose direction, the last three the normal, which is
    // straight up in level flight.
    near(HeadPitchRoll2Normal(0, 0, 0), {0, 0, -1, 0, 1, 0});
    near(HeadPitchRoll2Normal(0, 0, 90), {0, 0, -1, -1, 0, 0});  // sin a sin r with a = -90 degrees
    // Nose east and 30 degrees up: cos 30 = 0.866 along x and sin 30 = 0.5 upwards, while the
    // normal tilts back by the same angle.
    near(HeadPitchRoll2Normal(90, 30, 0), {0.8660254f, 0.5f, 0, -0.5f, 0.8660254f, 0});
}

TEST_F(HelpersTest, PathsAndFolders)
{
    const std::string sys = m_dir.string() + "/";
    EXPECT_EQ(GetXPSystemPath(), sys);
    EXPECT_EQ(StripXPSysDir(sys + "Resources/plugins/x.txt"), "Resources/plugins/x.txt");
    EXPECT_EQ(StripXPSysDir("/elsewhere/x.txt"), "/elsewhere/x.txt");
    // The dot in the folder name b.c must not be taken for the start of an extension.
    EXPECT_EQ(RemoveExtension("a/b.c/model.obj"), "a/b.c/model");
    EXPECT_EQ(RemoveExtension("noext"), "noext");

    // more names than one batch of 256 holds; hidden names are left out
    for (int i = 0; i < 300; ++i)
        WriteFile("many/file" + std::to_string(1000 + i) + ".txt", "x");
    WriteFile("many/.hidden", "x");
    const auto names = GetDirContents(sys + "many");
    ASSERT_EQ(names.size(), 300u);
    // Numbers from 1000 on all have four digits, so the order of the names is also the order of
    // the numbers.
    EXPECT_EQ(names.front(), "file1000.txt");
    EXPECT_EQ(names.back(), "file1299.txt");
    EXPECT_TRUE(GetDirContents(sys + "missing").empty());
    EXPECT_TRUE(IsDir(sys + "many"));
    EXPECT_FALSE(IsDir(sys + "many/file1000.txt"));
    EXPECT_TRUE(ExistsFile(sys + "many/file1000.txt"));
    EXPECT_FALSE(ExistsFile(sys + "many/nothing"));

    // colon paths when native paths are off
    EXPECT_EQ(TOPOSIX("Macintosh HD:X-Plane 12:Resources:"), "/X-Plane 12/Resources/");
    // The volume name is dropped and the two separators trade places: a slash within a colon
    // path's name becomes a colon.
    EXPECT_EQ(TOPOSIX("HD:a/b:c.txt"), "/a:b/c.txt");
    EXPECT_EQ(TOPOSIX("/already/posix"), "/already/posix");
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    // With native paths on, the text comes back unchanged.
    EXPECT_EQ(TOPOSIX("HD:a:b"), "HD:a:b");
    // The message is evaluated only on failure, when there is a first error to show.
    EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
}

TEST_F(HelpersTest, VersionsDriverAndPause)
{
    host.SetVersions(11550, 303);
    // Versions and driver are stored values; a change in the host shows only after reading them
    // again.
    glob.ReadVersions();
    EXPECT_EQ(glob.verXPlane, 11550);
    EXPECT_EQ(glob.verXPLM, 303);
    EXPECT_FALSE(glob.usingModernDriver);
    EXPECT_STREQ(GetGraphicsDriverTxt(), "OpenGL");
    host.SetInt("sim/graphics/view/using_modern_driver", 1);
    glob.ReadVersions();
    EXPECT_TRUE(glob.usingModernDriver);
    EXPECT_STREQ(GetGraphicsDriverTxt(), "Metal");
    EXPECT_FALSE(IsPaused());
    host.SetInt("sim/time/paused", 1);
    // The pause state, in contrast, is asked for at each call and needs no new reading.
    EXPECT_TRUE(IsPaused());
}

TEST_F(HelpersTest, CameraVelocityIsEstimatedOnceASecondAndZeroedByAJump)
{
    XPLMCameraPosition_t cam{0, 50, 0, 0, 0, 0, 1};
    host.SetCamera(cam);
    glob.UpdateCameraPos();  // network time 0: no time has passed, so no velocity (not infinite)
    EXPECT_EQ(glob.camVelocity[1], 0.0f);
    host.AdvanceTime(1.0);
    cam.y = 60;
    host.SetCamera(cam);
    glob.UpdateCameraPos();  // the first estimate with time: 10 m up in 1 s
    EXPECT_NEAR(glob.camVelocity[1], 10.0f, 0.01f);
    host.AdvanceTime(0.5);
    cam.x = 10;
    host.SetCamera(cam);
    glob.UpdateCameraPos();  // no second estimate within a second
    EXPECT_EQ(glob.camVelocity[0], 0.0f);
    EXPECT_NEAR(glob.camVelocity[1], 10.0f, 0.01f);
    host.AdvanceTime(0.5);
    cam.x = 20;
    host.SetCamera(cam);
    glob.UpdateCameraPos();  // 20 m in 1 s
    EXPECT_NEAR(glob.camVelocity[0], 20.0f, 0.01f);
    // The height stayed at 60 since the last estimate, so the vertical velocity falls back to
    // zero.
    EXPECT_NEAR(glob.camVelocity[1], 0.0f, 0.01f);
    EXPECT_NEAR(glob.camVelocityTime, 2.0f, 0.001f);

    host.AdvanceTime(1.0);
    cam.z = 150;  // a jump of 150 m
    host.SetCamera(cam);
    glob.UpdateCameraPos();
    EXPECT_EQ(glob.camVelocity[0], 0.0f);
    EXPECT_EQ(glob.camVelocity[2], 0.0f);
    // The zero time marks the estimate as void, and the new position becomes the base for the next
    // one, so the jump does not enter later velocities.
    EXPECT_EQ(glob.camVelocityTime, 0.0f);
    EXPECT_EQ(glob.posCamPrev.z, 150.0f);
}

TEST_F(HelpersTest, PlaneIdsSkipIdsInUseAndWrapToTheLowestFree)
{
    // Only the keys matter for finding a free id, so null entries will do.
    glob.aircraftById[1] = nullptr;
    glob.aircraftById[2] = nullptr;
    EXPECT_EQ(glob.NextPlaneId(), 3u);
    // The counter moves on although 3 was never entered in the map, so an id just handed out isn't
    // given out again right away.
    EXPECT_EQ(glob.NextPlaneId(), 4u);
    glob.lastPlaneId = 0xFFFFFE;
    glob.aircraftById[0xFFFFFF] = nullptr;
    // Being absent from the map is what makes 3 free again after the wrap, even though it was
    // handed out above.
    EXPECT_EQ(glob.NextPlaneId(), 3u);  // 0xFFFFFF in use, 1 and 2 too
    glob.aircraftById.erase(0xFFFFFF);
    glob.lastPlaneId = 0xFFFFFE;
    EXPECT_EQ(glob.NextPlaneId(), 0xFFFFFFu);
    EXPECT_EQ(glob.NextPlaneId(), 3u);  // after the last id: the lowest free one
    glob.lastPlaneId = 0xFFFFFFFF;      // a counter out of range still gives an id in range
    EXPECT_EQ(glob.NextPlaneId(), 3u);
}

}  // namespace
