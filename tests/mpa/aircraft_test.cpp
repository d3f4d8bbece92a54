// The aircraft class: plane ids, model assignment and re-matching, wake data, engine setters,
// flight ids, visibility and the local position, on the library started as the plugin starts it.

#include "LibraryFixture.h"

#include <cmath>
#include <cstdio>
#include <cstring>

using namespace MPA;

namespace {

// Base of the tests below: each starts with the library already running and makes its aircraft
// through Add, which hands back a reference to an aircraft the fixture holds. Steps that need
// drawn instances must poll, because instances appear only after frames have run.
class AircraftTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        LibraryTest::SetUp();
        StartLibrary();
    }

    // The text of the MPAError that constructing the aircraft throws, or "" when it succeeds.
    std::string CreateError(const std::string &type, MPAPlaneID id = 0, const std::string &modelName = {})
    {
        // Only MPAError is turned into text; another exception type would escape and fail the
        // test. When construction succeeds, the aircraft stays in the fixture and counts as a
        // plane.
        try {
            Add(type, "", "", id, modelName);
        } catch (const MPAError &e) {
            return e.msg;
        }
        return {};
    }

    bool ReadyToDraw(const TestAircraft &ac) { return ac.GetNumInstances() > 0; }
};

TEST_F(AircraftTest, PlaneIdsAreUniqueAndInRange)
{
    // The two ids given next, 5 and 0xFFFFFF, lie inside the range and at its upper end; both must
    // come back unchanged.
    EXPECT_EQ(Add("A320").GetModeS_id(), 1u);  // chosen by the library
    EXPECT_EQ(Add("A320", "", "", 5).GetModeS_id(), 5u);
    EXPECT_EQ(Add("A320", "", "", 0xFFFFFF).GetModeS_id(), 0xFFFFFFu);

    // Id 5 is in use by now, and 0x1000000 is one above the highest id, so each call fails for a
    // different reason.
    EXPECT_NE(CreateError("A320", 5).find("_modeS_id (0x000005) already exists"), std::string::npos);
    EXPECT_NE(CreateError("A320", 0x1000000).find("_modeS_id (0x1000000) is out of range [0x000001..0xFFFFFF]"),
              std::string::npos);
    // Neither failed construction may leave a trace, in the fixture's list or in the library's
    // count.
    EXPECT_EQ(aircraft.size(), 3u);
    EXPECT_EQ(MPACountPlanes(), 3);

    // With this flag on, a duplicate id is no longer an error: the aircraft gets a free id
    // instead. Id 1 is taken, so it becomes 2.
    glob.handleDupId = true;
    host.ClearLog();
    EXPECT_EQ(Add("A320", "", "", 5).GetModeS_id(), 2u);
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Replaced duplicate _modeS_id 0x000005 with new unique value 0x000002"));
    // Four planes now exist, so the reference counts of the two A320 models checked next must add
    // up to 4, whichever of the two each aircraft was given.
    EXPECT_EQ(MPACountPlanes(), 4);
    // A failed construction left no model reference behind.
    EXPECT_EQ(glob.mapCSLModels.find("0002|A320|Fleet/A320")->second.refCnt +
                  glob.mapCSLModels.find("0002|A320|Fleet/A320_DLH")->second.refCnt,
              4u);
}

TEST_F(AircraftTest, ConstructionOffTheMainThreadFails)
{
    std::string error;
    // CreateError catches the exception inside the thread; one that left the thread function would
    // end the whole process. The join comes before error is read, so the two threads never touch
    // it at once.
    std::thread([&] { error = CreateError("A320"); }).join();
    EXPECT_NE(error.find("ASSERT FAILED: glob.IsXPThread()"), std::string::npos) << error;
    EXPECT_EQ(MPACountPlanes(), 0);
}

TEST_F(AircraftTest, ANamedModelKeepsTheCallersTextsAndAnUnknownNameFallsBackToMatching)
{
    // The type asked for differs from the named model's on purpose: it shows which values come
    // from the caller (B744) and which from the model (airline, livery, related group).
    TestAircraft &named = Add("B744", "", "", 0, "Fleet/A320_DLH");
    EXPECT_EQ(named.GetModelName(), "Fleet A320_DLH");
    EXPECT_EQ(named.icaoType, "B744");  // the caller's non-empty text
    EXPECT_EQ(named.icaoAirline, "DLH");  // the model's, where the caller gave none
    EXPECT_EQ(named.livery, "D-AIPA");
    EXPECT_EQ(named.GetMatchQuality(), 0);
    EXPECT_EQ(named.GetRelatedGroup(), 2);  // of the model's type

    // An unknown name only logs a warning, then type and airline decide. The quality above 0 tells
    // this match from a directly named model, which has 0.
    TestAircraft &unknown = Add("B738", "RYR", "", 0, "Fleet/NOPE");
    EXPECT_TRUE(Contains(Messages("WARN"), "Named CSL Model 'Fleet/NOPE' not found"));
    EXPECT_EQ(unknown.GetModelName(), "Fleet B738");
    EXPECT_EQ(unknown.icaoAirline, "RYR");  // matched: the texts asked for
    EXPECT_GT(unknown.GetMatchQuality(), 0);
    EXPECT_EQ(unknown.GetRelatedGroup(), 3);
}

TEST_F(AircraftTest, WithoutAnyModelConstructionFails)
{
    // Restarts the library without loading a package, so matching has no model at all to fall back
    // on.
    MPAMultiplayerCleanup();
    ASSERT_STREQ(MPAMultiplayerInit("P", ResDir().c_str(), Prefs, nullptr, nullptr), "");
    host.ClearLog();
    EXPECT_NE(CreateError("A320").find("ASSERT FAILED: pCSLMdl"), std::string::npos);
    EXPECT_TRUE(Contains(Messages("ERROR"), "MATCH ABORTED - There is not any single CSL model available!"));
    EXPECT_EQ(MPACountPlanes(), 0);
    // The failed construction must not leave a flight loop behind either.
    EXPECT_EQ(gFlightLoopID, nullptr);
}

TEST_F(AircraftTest, ChangingTheModelMovesTheReferenceAndRenewsTheInstances)
{
    TestAircraft &ac = Add("A320", "DLH", "D-AIPA", 0x10);
    ASSERT_TRUE(Poll([&] { return ReadyToDraw(ac); }));
    CSLModel *a320 = ac.GetModel();
    // A copy, so the later comparison sees whether the aircraft's instances were replaced.
    const std::vector<XPLMInstanceRef> before = ac.Instances();
    EXPECT_EQ(before.size(), 2u);
    EXPECT_EQ(a320->refCnt, 1u);

    host.ClearLog();
    // Matching runs again and returns its quality, but it ends at the model already in use. The
    // reference must not be counted twice.
    const int quality = ac.ChangeModel("A320", "DLH", "D-AIPA");
    EXPECT_EQ(ac.GetModel(), a320);  // the same model: nothing changes
    EXPECT_EQ(ac.Instances(), before);
    EXPECT_EQ(quality, ac.GetMatchQuality());
    EXPECT_EQ(a320->refCnt, 1u);

    ac.ChangeModel("B738", "KLM", "PH-BXA");
    EXPECT_EQ(ac.GetModelName(), "Fleet B738");
    EXPECT_EQ(ac.icaoAirline, "KLM");
    EXPECT_EQ(ac.livery, "PH-BXA");
    // The reference moves from the old model (1 to 0) to the new one (0 to 1). The old instances
    // are gone at once, before another frame runs; the new ones need the poll below.
    EXPECT_EQ(a320->refCnt, 0u);
    EXPECT_EQ(ac.GetModel()->refCnt, 1u);
    EXPECT_EQ(ac.GetNumInstances(), 0u);
    EXPECT_TRUE(host.Instances().empty());
    EXPECT_TRUE(Contains(Messages("INFO"), "Aircraft 0x000010: Changing model from Fleet A320_DLH to Fleet B738"));
    ASSERT_TRUE(Poll([&] { return ReadyToDraw(ac); }));
    EXPECT_EQ(HostInstance(ac.Instances()[0]).object, ac.GetModel()->objects.front().xpObj);

    // Unlike construction with a named model, AssignModel replaces the aircraft's type text with
    // the model's. An unknown name returns false and keeps the current model instead of falling
    // back to matching.
    EXPECT_TRUE(ac.AssignModel("Fleet/C172"));
    EXPECT_EQ(ac.GetModelName(), "Fleet C172");
    EXPECT_EQ(ac.icaoType, "C172");
    EXPECT_EQ(ac.GetMatchQuality(), 0);
    EXPECT_FALSE(ac.AssignModel("Fleet/NOPE"));
    EXPECT_EQ(ac.GetModelName(), "Fleet C172");
}

TEST_F(AircraftTest, AModelWhoseObjectFailsToLoadHandsItsAircraftToAnotherModel)
{
    // The file exists but holds no valid object, so loading the package still succeeds and the
    // failure shows only when the object itself is loaded for an aircraft.
    WriteFile("Resources/plugins/XELT_CSL/Broken/bad.obj", "no object\n");
    WriteFile("Resources/plugins/XELT_CSL/Broken/xsb_aircraft.txt",
              "EXPORT_NAME Broken\nOBJ8_AIRCRAFT A321\nOBJ8 SOLID YES Broken/bad.obj\nICAO A321\n");
    ASSERT_STREQ(MPALoadCSLPackage(ResDir().c_str()), "");  // the others again: duplicates
    TestAircraft &ac = Add("A321");
    TestAircraft &invalid = Add("A321");
    ASSERT_EQ(ac.GetModelName(), "Broken A321");
    // Two aircraft share the broken model. The invalid one is not given another model, yet it must
    // drop its pointer to this one.
    invalid.SetInvalid();
    host.ClearLog();

    ASSERT_TRUE(Poll([&] { return ac.GetModelName() != "Broken A321"; }, 50));
    EXPECT_EQ(ac.GetModel()->icaoType, "A320");  // the related type
    EXPECT_EQ(ac.icaoType, "A321");
    EXPECT_EQ(invalid.GetModel(), nullptr);  // let go of the freed model
    EXPECT_EQ(invalid.GetModelName(), "<none>");
    EXPECT_TRUE(Contains(Messages("ERROR"), "Async load FAILED for 0002|A321|Broken/A321 from "));
    // Such a warning would mean the model was removed while an aircraft still held a reference to
    // it.
    EXPECT_FALSE(Contains(Messages("WARN"), "Reference counter"));
    ASSERT_TRUE(Poll([&] { return ReadyToDraw(ac); }));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(AircraftTest, EngineSetters)
{
    TestAircraft &ac = Add("A320");
    // A reference to the aircraft's own values, so the checks see what each setter wrote. Names
    // without an engine number hold the overall value, those ending in 1 to 4 the single engines.
    const MPA::AnimValues &v = ac.v;
    ac.SetEngineRotRpm(1, 1000.0f);
    ac.SetEngineRotRpm(2, 3000.0f);
    // The overall speed is that of the fastest engine, here 3000 rpm from engine 2. The factor
    // 0.10471976 is 2 pi / 60, which makes it about 314.16 rad/s.
    EXPECT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM], 3000.0f);
    EXPECT_FLOAT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC], 3000.0f * 0.10471976f);
    EXPECT_FLOAT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1], 1000.0f * 0.10471976f);
    const std::vector<float> before(v.begin(), v.end());
    ac.SetEngineRotRpm(5, 9000.0f);
    ac.SetEngineRotRad(0, 9.0f);
    ac.SetEngineRotAngle(5, 9.0f);
    EXPECT_EQ(std::vector<float>(v.begin(), v.end()), before);  // no engine 0 or 5

    // 100 rad/s is about 954.9 rpm, slower than engine 2 at 314.16 rad/s, so the overall speed
    // stays with engine 2.
    ac.SetEngineRotRad(3, 100.0f);
    EXPECT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC], v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC2]);  // the fastest
    EXPECT_FLOAT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM3], 100.0f / 0.10471976f);
    EXPECT_FLOAT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM], v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC] / 0.10471976f);

    ac.SetEngineRotAngle(1, 45.0f);
    ac.SetEngineRotAngle(2, 90.0f);
    EXPECT_EQ(v[V_ENGINES_ENGINE_ROTATION_ANGLE_DEG], 45.0f);  // engine 1 only
    EXPECT_EQ(v[V_ENGINES_ENGINE_ROTATION_ANGLE_DEG2], 90.0f);

    // Without an engine number the setters write all four engines. The loop relies on the indexes
    // of engines 1 to 4 being consecutive.
    ac.SetEngineRotRpm(600.0f);
    ac.SetEngineRotAngle(10.0f);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM1 + i], 600.0f);
        EXPECT_FLOAT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC1 + i], 600.0f * 0.10471976f);
        EXPECT_EQ(v[V_ENGINES_ENGINE_ROTATION_ANGLE_DEG1 + i], 10.0f);
    }
    // 20 rad/s is about 191 rpm, below the 600 set before: the overall speed must fall with the
    // engines and not keep an earlier maximum.
    ac.SetEngineRotRad(20.0f);
    EXPECT_FLOAT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM], 20.0f / 0.10471976f);
    EXPECT_FLOAT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RPM4], 20.0f / 0.10471976f);
    EXPECT_EQ(v[V_ENGINES_ENGINE_ROTATION_SPEED_RAD_SEC4], 20.0f);
}

TEST_F(AircraftTest, FlightIdFromTheInformationTexts)
{
    TestAircraft &ac = Add("A320");
    struct Case
    {
        const char *flight, *tail, *from, *to, *expected;
    };
    // The cases follow the order of preference: flight number, then tail number, then the route. A
    // route with one end missing keeps its hyphen, and with nothing given the id is empty.
    for (const Case &c : {Case{"DLH123", "DAIPA", "EDDF", "EGLL", "DLH123"}, Case{"", "DAIPA", "EDDF", "", "DAIPA"},
                          Case{"", "", "EDDF", "", "EDDF-"}, Case{"", "", "", "EGLL", "-EGLL"},
                          Case{"", "", "", "", ""}}) {
        ac.infoTexts = MPAInfoTexts_t{};
        std::snprintf(ac.infoTexts.flightNum, sizeof(ac.infoTexts.flightNum), "%s", c.flight);
        std::snprintf(ac.infoTexts.tailNum, sizeof(ac.infoTexts.tailNum), "%s", c.tail);
        std::snprintf(ac.infoTexts.aptFrom, sizeof(ac.infoTexts.aptFrom), "%s", c.from);
        std::snprintf(ac.infoTexts.aptTo, sizeof(ac.infoTexts.aptTo), "%s", c.to);
        EXPECT_EQ(ac.GetFlightId(), c.expected);
    }
    // A field the owner filled to its end is read no further.
    ac.infoTexts = MPAInfoTexts_t{};
    // Fills the field without a terminating zero. The expected 10 characters are the whole field,
    // so reading must stop at its size and not run into the next one.
    std::memset(ac.infoTexts.flightNum, 'A', sizeof(ac.infoTexts.flightNum));
    EXPECT_EQ(ac.GetFlightId(), std::string(10, 'A'));
}

TEST_F(AircraftTest, WakeDataComeFromTheCategoryOfTheModelsType)
{
    TestAircraft &a320 = Add("A320");
    EXPECT_EQ(a320.wake.wingSpan_m, 34.09f);
    EXPECT_EQ(a320.wake.wingArea_m2, 122.6f);
    EXPECT_EQ(a320.wake.mass_kg, 74500.0f);
    // Lift is the weight in newtons: 74500 kg times 9.80665 is about 730595.
    EXPECT_FLOAT_EQ(a320.GetLift(), 74500.0f * 9.80665f);
    EXPECT_EQ(a320.GetWakeCat(), 1);
    TestAircraft &c172 = Add("C172");
    EXPECT_EQ(c172.wake.mass_kg, 1037.6f);
    EXPECT_EQ(c172.GetWakeCat(), 0);
    TestAircraft &car = Add("ZZZC");  // no Doc8643 entry: the defaults of "M"
    EXPECT_EQ(car.wake.wingSpan_m, 34.09f);

    // Known values stay unless the model changes.
    c172.wake.mass_kg = 900.0f;
    c172.WakeApplyDefaults();
    EXPECT_EQ(c172.wake.mass_kg, 900.0f);
    // NAN marks a value as not known. Only the wing span is filled in again; the mass of 900 set
    // by hand stays.
    c172.wake.wingSpan_m = NAN;
    c172.WakeApplyDefaults();
    EXPECT_EQ(c172.wake.wingSpan_m, 11.0f);
    EXPECT_EQ(c172.wake.mass_kg, 900.0f);
    c172.ChangeModel("A320", "", "");
    EXPECT_EQ(c172.wake.mass_kg, 74500.0f);

    // The table is global and the steps below change and empty it, so a copy is put back at the
    // end.
    const auto saved = mapWake;
    EXPECT_FALSE(AcSetDefaultWakeData("M", {40.0f, NAN, 80000.0f}));
    EXPECT_TRUE(Contains(Messages("ERROR"), "Parameter '_wake' does not define all required data for wtc 'M'"));
    EXPECT_TRUE(AcSetDefaultWakeData("M", {40.0f, 130.0f, 80000.0f}));
    // With true, values already set are overwritten too: the span goes from 34.09 to the new 40.
    a320.WakeApplyDefaults(true);
    EXPECT_EQ(a320.wake.wingSpan_m, 40.0f);
    mapWake.erase("M");
    car.WakeApplyDefaults(true);
    EXPECT_EQ(car.wake.wingSpan_m, mapWake.begin()->second.wingSpan_m);  // neither "-" nor "M": the first
    mapWake.clear();
    try {
        car.WakeApplyDefaults(true);
        ADD_FAILURE() << "no defaults at all must throw";
    } catch (const MPAError &e) {
        EXPECT_NE(e.msg.find("ASSERT FAILED: !mapWake.empty()"), std::string::npos);
    }
    mapWake = saved;
}

TEST_F(AircraftTest, HidingOrNotRenderingDestroysTheInstancesOnce)
{
    TestAircraft &ac = Add("A320", "", "", 0x21);
    ASSERT_TRUE(Poll([&] { return ReadyToDraw(ac); }));
    // Gives the aircraft a TCAS slot, so the check below can show that hiding takes it away (-1).
    ac.SetTcasTargetIdx(3);
    host.ClearLog();
    ac.SetVisible(false);
    ac.SetVisible(false);
    EXPECT_EQ(ac.GetNumInstances(), 0u);
    EXPECT_EQ(ac.GetTcasTargetIdx(), -1);
    // Compares the complete list of messages, so the second SetVisible(false) must have done
    // nothing.
    EXPECT_EQ(Messages("DEBUG"), (std::vector<std::string>{"Aircraft 0x000021: Instance destroyed"}));
    host.StepFrames(3);
    EXPECT_EQ(ac.GetNumInstances(), 0u);  // hidden: none made
    ac.SetVisible(true);
    ASSERT_TRUE(Poll([&] { return ReadyToDraw(ac); }));

    ac.SetRender(false);
    EXPECT_EQ(ac.GetNumInstances(), 0u);
    host.StepFrames(3);
    EXPECT_EQ(ac.GetNumInstances(), 0u);
    EXPECT_GT(ac.updates, 0);
    ac.SetRender(true);
    ASSERT_TRUE(Poll([&] { return ReadyToDraw(ac); }));

    host.ClearLog();
    // The second call must not log again. Being invalid also removes the instances without another
    // frame.
    ac.SetInvalid();
    ac.SetInvalid();
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{"Aircraft 0x000021 set INVALID"}));
    EXPECT_FALSE(ac.IsValid());
    EXPECT_TRUE(host.Instances().empty());
}

TEST_F(AircraftTest, TheLocationIsConvertedToTheLocalFrameWithTheVerticalOffset)
{
    host.SetLocalOrigin(50.0, 8.0);
    TestAircraft &ac = Add("C172");  // offset given: 0.9 m
    ac.SetLocation(50.01, 8.02, 1000.0);
    double x = 0, y = 0, z = 0;
    // The expected position comes from the host's own conversion; 1000 ft are 304.8 m. Only y, the
    // height, carries the model's offset.
    XPLMWorldToLocal(50.01, 8.02, 304.8, &x, &y, &z);
    EXPECT_FLOAT_EQ(ac.drawInfo.x, static_cast<float>(x));
    EXPECT_FLOAT_EQ(ac.drawInfo.y, static_cast<float>(y) + 0.9f);
    EXPECT_FLOAT_EQ(ac.drawInfo.z, static_cast<float>(z));
    EXPECT_EQ(ac.lat, 50.01);
    EXPECT_EQ(ac.alt_ft, 1000.0);

    double lat = 0, lon = 0, alt = 0;
    // Computed back from the draw position, hence the tolerances and an altitude of about 1002.95
    // ft. The lat and alt_ft members checked above hold exactly what was set.
    ac.GetLocation(lat, lon, alt);
    EXPECT_NEAR(lat, 50.01, 1e-6);
    EXPECT_NEAR(lon, 8.02, 1e-6);
    EXPECT_NEAR(alt, 1000.0 + 0.9 / 0.3048, 0.01);  // the draw position includes the offset

    // The tyre deflection lowers the offset by half of it; the factor scales the model's.
    ac.v[V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR] = 0.2f;
    ac.vertOffsetFactor = 2.0f;
    // The model's 0.9 m times 2 gives 1.8 m, less half of the 0.2 m deflection: 1.7 m.
    EXPECT_FLOAT_EQ(ac.GetVertOfs(), 1.8f - 0.1f);

    std::string error;
    std::thread([&] {
        try {
            ac.SetLocation(1, 2, 3);
        } catch (const MPAError &e) {
            error = e.msg;
        }
    }).join();
    EXPECT_NE(error.find("ASSERT FAILED: glob.IsXPThread()"), std::string::npos);
}

TEST_F(AircraftTest, GroundVehiclesAndRelatedTypes)
{
    TestAircraft &car = Add("ZZZC");
    TestAircraft &a321 = Add("A321");
    EXPECT_TRUE(car.IsGroundVehicle());
    EXPECT_FALSE(a321.IsGroundVehicle());
    // A type is related to others of its group and to itself. The vehicle must not count as
    // related to an aircraft type.
    EXPECT_TRUE(a321.IsRelatedTo("A319"));
    EXPECT_TRUE(a321.IsRelatedTo("A321"));
    EXPECT_FALSE(a321.IsRelatedTo("B738"));
    EXPECT_FALSE(car.IsRelatedTo("B738"));
    EXPECT_EQ(a321.GetAoA(), 0.0f);
    a321.drawInfo.pitch = 4.5f;
    EXPECT_EQ(a321.GetAoA(), 4.5f);
}

}  // namespace
