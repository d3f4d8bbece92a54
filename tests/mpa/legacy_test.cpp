// Legacy callback aircraft: what the host's data callback delivers becomes position, label and
// animation values; records the callback leaves unchanged leave the aircraft as it was.

#include "LibraryFixture.h"

#include <cstring>

using namespace MPA;

namespace {

// What the test's data callback answers, per record type, and what it was asked.
struct Feed
{
    // Both selectable results start as new, so a test that changes nothing has every record
    // delivered. Radar and info texts have no such switch; DataFunc always answers them as new.
    MPAPlaneCallbackResult positionResult = MPA_Data_New;
    MPAPlaneCallbackResult surfacesResult = MPA_Data_New;
    MPAPlanePosition_t position{};
    MPAPlaneSurfaces_t surfaces{};
    MPAPlaneRadar_t radar{};
    MPAInfoTexts_t texts{};
    // Grows by one entry per call, in call order, and is not cleared between frames, so a test
    // comparing it exactly must do so after its first frame.
    std::vector<std::pair<MPAPlaneID, MPAPlaneDataType>> asked;
    // Starts at a value the test does not expect, so finding -1 later proves that the callback ran
    // and read the record.
    int lastMultiIdx = 99;
};

// The refcon is the fixture's Feed, handed over in SetUp. Whole structs are copied into the
// library's record, so whatever the feed holds, the size field included, replaces what was there.
MPAPlaneCallbackResult DataFunc(MPAPlaneID id, MPAPlaneDataType type, void *data, void *refcon)
{
    Feed &f = *static_cast<Feed *>(refcon);
    f.asked.emplace_back(id, type);
    switch (type) {
    case MPA_DataType_Position: {
        auto *p = static_cast<MPAPlanePosition_t *>(data);
        // Has to be read before the copy below, which overwrites multiIdx with the feed's own
        // value.
        f.lastMultiIdx = p->multiIdx;
        // The record is written only when the answer is new. For unchanged or unavailable the
        // library's data stays untouched, and a changed feed must not show up in the aircraft.
        if (f.positionResult == MPA_Data_New)
            *p = f.position;
        return f.positionResult;
    }
    case MPA_DataType_Surfaces:
        if (f.surfacesResult == MPA_Data_New)
            *static_cast<MPAPlaneSurfaces_t *>(data) = f.surfaces;
        return f.surfacesResult;
    case MPA_DataType_Radar:
        *static_cast<MPAPlaneRadar_t *>(data) = f.radar;
        return MPA_Data_New;
    case MPA_DataType_InfoTexts:
        *static_cast<MPAInfoTexts_t *>(data) = f.texts;
        return MPA_Data_New;
    default:
        return MPA_Data_Unavailable;
    }
}

class LegacyTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        // The order matters: the base fixture first, then the library, then the feed, and the
        // aircraft last, because its creation needs a running library.
        LibraryTest::SetUp();
        StartLibrary();
        // Needed because DataFunc copies the struct as a whole; a size left at zero would
        // overwrite the one in the aircraft's record.
        feed.position.size = sizeof(MPAPlanePosition_t);
        feed.position.lat = 0.01;
        feed.position.lon = 0.02;
        feed.position.elevation_ft = 5000.0;
        feed.position.pitch = 3.0f;
        feed.position.roll = -2.0f;
        feed.position.heading = 270.0f;
        std::snprintf(feed.position.label, sizeof(feed.position.label), "DLH123");
        feed.position.offsetScale = 1.0f;
        // Differs from the default priority of 1, so the test can tell a delivered value from an
        // untouched one.
        feed.position.aiPriority = 4;
        feed.position.labelColor[0] = 0.5f;
        feed.position.labelColor[3] = 1.0f;
        feed.surfaces.size = sizeof(MPAPlaneSurfaces_t);
        feed.radar = {sizeof(MPAPlaneRadar_t), 7700, MPA_Transponder_ModeC};
        feed.texts.size = sizeof(MPAInfoTexts_t);
        std::snprintf(feed.texts.flightNum, sizeof(feed.texts.flightNum), "LH123");
        // Passes the address of feed as refcon, so feed must stay in place for as long as the
        // aircraft exists.
        id = MPACreatePlane("C172", "", "", DataFunc, &feed, 0);
        ASSERT_NE(id, 0u);
        // The cast gives null if the id belongs to some other kind of aircraft, and the assertion
        // below then stops the test before its body uses ac.
        ac = dynamic_cast<LegacyAircraft *>(MPAGetAircraft(id));
        ASSERT_NE(ac, nullptr);
    }

    void TearDown() override
    {
        // Destroyed before the base fixture is torn down, and while feed, which the callback
        // points to, is still alive.
        MPADestroyPlane(id);
        LibraryTest::TearDown();
    }

    Feed feed;
    MPAPlaneID id = 0;
    // Does not own the aircraft: it is looked up by id and released through MPADestroyPlane, so it
    // must not be used after that.
    LegacyAircraft *ac = nullptr;
};

TEST_F(LegacyTest, TheRecordsStartWithTheirDefaults)
{
    // No frame has run yet, so the callback has not been asked and these are the constructor's
    // values. The sizes are literal numbers, so a change to a struct's layout shows up here.
    EXPECT_EQ(ac->acPos.size, 112);
    EXPECT_EQ(ac->acPos.offsetScale, 1.0f);
    EXPECT_FALSE(ac->acPos.clampToGround);
    EXPECT_EQ(ac->acPos.aiPriority, 1);
    EXPECT_EQ(std::vector<float>(ac->acPos.labelColor, ac->acPos.labelColor + 4),
              (std::vector<float>{1.0f, 1.0f, 0.0f, 1.0f}));
    EXPECT_EQ(ac->acSurfaces.size, 88);
    EXPECT_EQ(ac->acSurfaces.lights, 0x150000u);  // taxi, beacon and navigation lights
    EXPECT_EQ(ac->radar.size, 24);
    EXPECT_EQ(ac->radar.mode, MPA_Transponder_ModeC);
    EXPECT_EQ(ac->infoTexts.size, 168);
}

TEST_F(LegacyTest, PositionLabelAndSettingsComeFromTheCallback)
{
    host.StepFrames(1);
    // Compares the whole list, so order counts as well, and an extra or repeated request within
    // the one frame fails too.
    EXPECT_EQ(feed.asked, (std::vector<std::pair<MPAPlaneID, MPAPlaneDataType>>{
                              {id, MPA_DataType_Position},
                              {id, MPA_DataType_Surfaces},
                              {id, MPA_DataType_Radar},
                              {id, MPA_DataType_InfoTexts}}));
    EXPECT_EQ(feed.lastMultiIdx, -1);  // the aircraft's slot: none
    // Refreshed from the draw position, which includes the model's offset (0.9 m).
    EXPECT_NEAR(ac->lat, 0.01, 1e-7);
    EXPECT_NEAR(ac->lon, 0.02, 1e-7);
    // 0.9 m is about 2.95 ft, so roughly 5002.95 ft is expected; leaving out the offset would miss
    // the 0.01 ft tolerance by far.
    EXPECT_NEAR(ac->alt_ft, 5000.0 + 0.9 / 0.3048, 0.01);
    double x = 0, y = 0, z = 0;
    XPLMWorldToLocal(0.01, 0.02, 5000.0 * 0.3048, &x, &y, &z);
    // The conversion takes metres, hence 5000 ft x 0.3048 = 1524 m. The result is narrowed to
    // float because it is compared with a float field.
    EXPECT_FLOAT_EQ(ac->drawInfo.x, static_cast<float>(x));
    EXPECT_EQ(ac->drawInfo.pitch, 3.0f);
    EXPECT_EQ(ac->drawInfo.roll, -2.0f);
    EXPECT_EQ(ac->drawInfo.heading, 270.0f);
    EXPECT_EQ(ac->label, "DLH123");
    EXPECT_EQ(ac->aiPriority, 4);
    EXPECT_EQ(ac->labelColor[0], 0.5f);
    EXPECT_EQ(ac->radar.code, 7700);
    EXPECT_EQ(ac->GetFlightId(), "LH123");

    // A label that fills its field is taken up to the field's end.
    std::memset(feed.position.label, 'X', sizeof(feed.position.label));
    feed.position.offsetScale = 0.0f;
    feed.position.clampToGround = true;
    host.StepFrames(1);
    // All 32 characters are X, leaving no terminating zero, so the copy has to stop at the field's
    // size and not run on into the next member.
    EXPECT_EQ(ac->label, std::string(32, 'X'));
    EXPECT_EQ(ac->vertOffsetFactor, 0.0f);
    EXPECT_TRUE(ac->clampToGround);

    // Unchanged or unavailable: the aircraft stays where it was.
    const XPLMDrawInfo_t before = ac->drawInfo;
    // Ten degrees is far enough that the aircraft would visibly jump if either result below let
    // the new latitude through.
    feed.position.lat = 10.0;
    for (MPAPlaneCallbackResult r : {MPA_Data_Unchanged, MPA_Data_Unavailable}) {
        feed.positionResult = r;
        host.StepFrames(1);
        EXPECT_EQ(ac->drawInfo.x, before.x);
        EXPECT_EQ(ac->drawInfo.z, before.z);
        EXPECT_NEAR(ac->lat, 0.01, 1e-7);
    }
}

TEST_F(LegacyTest, SurfacesBecomeTheAnimationValues)
{
    // A reference into the feed: each change takes effect with the next frame, when DataFunc
    // copies the record.
    MPAPlaneSurfaces_t &s = feed.surfaces;
    s.gearPosition = 1.0f;
    s.flapRatio = 0.5f;
    s.spoilerRatio = 0.25f;
    s.speedBrakeRatio = 0.125f;
    s.slatRatio = 0.75f;
    s.wingSweep = 0.1f;
    // Negative thrust means reverse: the ratio itself is passed on as -0.5, and
    // V_CONTROLS_THRUST_REVERS is expected to become 1.
    s.thrust = -0.5f;
    s.yokePitch = 0.2f;
    s.yokeHeading = 0.3f;
    s.yokeRoll = 0.4f;
    // Replaces the default lights altogether, which is why taxi, beacon and navigation lights are
    // expected to be 0 below.
    s.lights = MPA_Light_Landing | MPA_Light_Strobe;
    s.tireDeflect = 0.05f;
    s.tireRotDegree = 45.0f;
    s.tireRotRpm = 600.0f;
    s.engRotDegree = 90.0f;
    s.engRotRpm = 2000.0f;
    s.propRotDegree = 180.0f;
    s.propRotRpm = 2400.0f;
    s.reversRatio = 0.8f;
    s.touchDown = true;
    // No field of the surfaces record supplies this value, so it is set by hand to show that the
    // frame does not reset it.
    ac->v[V_CONTROLS_NWS_RATIO] = 0.33f;
    host.StepFrames(1);

    // A reference, not a copy, so the checks after later frames see the current values.
    const MPA::AnimValues &v = ac->v;
    // Turns revolutions per minute into radians per second, 2 x pi / 60: 600 rpm gives about 62.83
    // rad/s.
    const float k = 0.10471976f;
    struct Case
    {
        size_t idx;
        float value;
    };
    // One input can feed several values: tireDeflect sets both gear deflections, and the engine's
    // rpm appears under the plain index, a numbered one and, converted, in rad/s.
    for (const Case &c : {Case{V_CONTROLS_GEAR_RATIO, 1.0f}, Case{V_CONTROLS_NWS_RATIO, 0.33f},  // left alone
                          Case{V_CONTROLS_FLAP_RATIO, 0.5f}, Case{V_CONTROLS_SPOILER_RATIO, 0.25f},
                          Case{V_CONTROLS_SPEED_BRAKE_RATIO, 0.125f}, Case{V_CONTROLS_SLAT_RATIO, 0.75f},
                          Case{V_CONTROLS_WING_SWEEP_RATIO, 0.1f}, Case{V_CONTROLS_THRUST_RATIO, -0.5f},
                          Case{V_CONTROLS_YOKE_PITCH_RATIO, 0.2f}, Case{V_CONTROLS_YOKE_HEADING_RATIO, 0.3f},
                          Case{V_CONTROLS_YOKE_ROLL_RATIO, 0.4f}, Case{V_CONTROLS_THRUST_REVERS, 1.0f},
                          Case{V_CONTROLS_TAXI_LITES_ON, 0.0f}, Case{V_CONTROLS_LANDING_LITES_ON, 1.0f},
                          Case{V_CONTROLS_BEACON_LITES_ON, 0.0f}, Case{V_CONTROLS_STROBE_LITES_ON, 1.0f},
                          Case{V_CONTROLS_NAV_LITES_ON, 0.0f}, Case{V_GEAR_NOSE_GEAR_DEFLECTION_MTR, 0.05f},
                          Case{V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR, 0.05f}, Case{V_GEAR_TIRE_ROTATION_ANGLE_DEG, 45.0f},
                          Case{V_GEAR_TIRE_ROTATION_SPEED_RPM, 600.0f}, Case{V_GEAR_TIRE_ROTATION_SPEED_RAD_SEC, 600.0f * k},
                          Case{V_ENGINES_ENGINE_ROTATION_ANGLE_DEG, 90.0f}, Case{V_ENGINES_ENGINE_ROTATION_ANGLE_DEG3, 90.0f},
                          Case{V_ENGINES_ENGINE_ROTATION_SPEED_RPM, 2000.0f}, Case{V_ENGINES_ENGINE_ROTATION_SPEED_RPM4, 2000.0f},
                          Case{V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC, 2000.0f * k},
                          Case{V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1, 2000.0f * k},
                          Case{V_ENGINES_PROP_ROTATION_ANGLE_DEG, 180.0f}, Case{V_ENGINES_PROP_ROTATION_SPEED_RPM, 2400.0f},
                          Case{V_ENGINES_PROP_ROTATION_SPEED_RAD_SEC, 2400.0f * k},
                          Case{V_ENGINES_THRUST_REVERSER_DEPLOY_RATIO, 0.8f}, Case{V_MISC_TOUCH_DOWN, 1.0f}}) {
        EXPECT_FLOAT_EQ(v[c.idx], c.value) << DR_NAMES[c.idx];
    }

    // Forward thrust, the default lights, no touch-down.
    s.thrust = 0.5f;
    s.lights = 0x150000;
    s.touchDown = false;
    host.StepFrames(1);
    EXPECT_EQ(v[V_CONTROLS_THRUST_REVERS], 0.0f);
    EXPECT_EQ(v[V_CONTROLS_TAXI_LITES_ON], 1.0f);
    EXPECT_EQ(v[V_CONTROLS_BEACON_LITES_ON], 1.0f);
    EXPECT_EQ(v[V_CONTROLS_NAV_LITES_ON], 1.0f);
    EXPECT_EQ(v[V_CONTROLS_LANDING_LITES_ON], 0.0f);
    EXPECT_EQ(v[V_MISC_TOUCH_DOWN], 0.0f);

    // Unchanged surfaces keep the values.
    feed.surfacesResult = MPA_Data_Unchanged;
    // The gear is up in the feed only; the expected 1.0 is left from the earlier frames.
    s.gearPosition = 0.0f;
    host.StepFrames(1);
    EXPECT_EQ(v[V_CONTROLS_GEAR_RATIO], 1.0f);
}

TEST_F(LegacyTest, AnAircraftWithoutACallbackStaysAsItWas)
{
    const MPAPlaneID quiet = MPACreatePlane("B738", "", "", nullptr, nullptr, 0);
    Aircraft *q = MPAGetAircraft(quiet);
    ASSERT_NE(q, nullptr);
    // An arbitrary position set by hand; with no callback to ask, two frames must not overwrite
    // it.
    q->drawInfo.x = 12.0f;
    host.StepFrames(2);
    EXPECT_EQ(q->drawInfo.x, 12.0f);
    EXPECT_TRUE(q->IsValid());
    // TearDown destroys only the fixture's own aircraft, so this second one has to go here.
    MPADestroyPlane(quiet);
}

}  // namespace
