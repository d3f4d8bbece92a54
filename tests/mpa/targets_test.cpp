// The aircraft as the simulator's AI traffic, read back from the host's datarefs: the TCAS target
// arrays (TCAS mode) or the per-slot multiplayer datarefs (per-slot mode), the slots the nearest
// aircraft hold and keep, freed slots, the values written, the shared information datarefs, and
// control of the AI planes against other plugins.

#include "LibraryFixture.h"

#include "AIMultiplayer.h"

#include "XPLMPlugin.h"

#include <array>
#include <cmath>
#include <cstring>
#include <future>

using namespace MPA;

namespace {

const std::string kTcas = "sim/cockpit2/tcas/targets/";

std::string Plane(int n, const std::string &suffix)
{
    return "sim/multiplayer/position/plane" + std::to_string(n) + "_" + suffix;
}

std::string Text(const std::vector<uint8_t> &bytes, size_t offset, size_t len)
{
    std::string s;
    for (size_t i = offset; i < offset + len && i < bytes.size(); ++i)
        s.push_back(static_cast<char>(bytes[i]));
    return s;
}

class TargetsTest : public LibraryTest
{
protected:
    // The datarefs of multiplayer plane n, as the simulator has them for its planes 1..19.
    void DefinePlaneSet(int n)
    {
        for (const char *s : {"x", "y", "z"})
            host.DefineDataRef(Plane(n, s), xplmType_Float | xplmType_Double, true);
        for (const char *s : {"v_x", "v_y", "v_z", "the", "phi", "psi", "flap_ratio", "flap_ratio2", "spoiler_ratio",
                              "speedbrake_ratio", "slat_ratio", "wing_sweep", "yolk_pitch", "yolk_roll", "yolk_yaw"})
            host.DefineDataRef(Plane(n, s), xplmType_Float, true);
        host.DefineDataRef(Plane(n, "gear_deploy"), xplmType_FloatArray, true, 10);
        host.DefineDataRef(Plane(n, "throttle"), xplmType_FloatArray, true, 8);
        for (const char *s : {"beacon_lights_on", "landing_lights_on", "nav_lights_on", "strobe_lights_on", "taxi_light_on"})
            host.DefineDataRef(Plane(n, s), xplmType_Int, true);
    }

    // A simulator of version 12000 or later without TCAS target arrays.
    void RemoveTcasTargets() { host.RemoveDataRef(kTcas + "modeS_id"); }

    // TCAS target arrays of this many slots (plus the user's element 0).
    void TcasSlots(int slots) { host.DefineDataRef(kTcas + "modeS_id", xplmType_IntArray, true, slots + 1); }

    // An aircraft that stays at (x, y, z) in the local frame; the camera is at the origin.
    TestAircraft &At(float x, float z, MPAPlaneID id = 0, const std::string &type = "A320")
    {
        TestAircraft &ac = Add(type, "", "", id);
        Place(ac, x, z);
        return ac;
    }

    static void Place(TestAircraft &ac, float x, float z)
    {
        ac.update = [x, z](TestAircraft &a) {
            a.drawInfo.x = x;
            a.drawInfo.y = 0.0f;
            a.drawInfo.z = z;
        };
    }

    void Enable() { ASSERT_STREQ(MPAMultiplayerEnable(nullptr, nullptr), ""); }

    // The local x written for slots 1..count: the TCAS target array, or each plane's x.
    std::vector<float> SlotXs(size_t count)
    {
        std::vector<float> xs;
        if (host.HasDataRef(kTcas + "position/x") && AIMultiTcasMode()) {
            const std::vector<float> all = host.GetFloats(kTcas + "position/x");
            xs.assign(all.begin() + 1, all.begin() + 1 + static_cast<long>(count));
        } else {
            for (size_t n = 1; n <= count; ++n)
                xs.push_back(host.GetFloat(Plane(static_cast<int>(n), "x")));
        }
        return xs;
    }

    std::vector<std::string> HostErrors() const { return host.Errors(); }
};

// ---- the nearest aircraft in the slots, in both modes

struct ModeCase
{
    const char *name;
    int version;
    bool tcas;
    int firstRangeEnd;  // the slots that have multiplayer datarefs come first; 0: one range
};

class SlotModesTest : public TargetsTest, public ::testing::WithParamInterface<ModeCase>
{
protected:
    // 20 slots: 20 TCAS targets beside the simulator's 19 multiplayer planes, or 20 multiplayer
    // planes of a simulator without TCAS targets that has 20 AI planes besides the user's.
    void SetUpMode()
    {
        const ModeCase &m = GetParam();
        host.SetVersions(m.version);
        if (m.tcas) {
            TcasSlots(20);
            host.SetAircraftCounts(64, 1);
        } else {
            if (m.version >= 11500)
                RemoveTcasTargets();
            DefinePlaneSet(20);
            host.SetAircraftCounts(21, 1);
        }
        StartLibrary();
        ASSERT_EQ(numSlots, 20u);
        ASSERT_EQ(AIMultiTcasMode(), m.tcas);
    }
};

TEST_P(SlotModesTest, TheTwentyNearestOfThirtyHoldTheSlotsAndKeepThemWhileInRange)
{
    SetUpMode();
    // Ids do not follow the distance: aircraft i is the (7i mod 30)-th nearest.
    std::vector<TestAircraft *> byRank(30);
    for (int i = 0; i < 30; ++i) {
        const int rank = (7 * i) % 30;
        byRank[static_cast<size_t>(rank)] = &At(1000.0f + 100.0f * static_cast<float>(rank), 0.0f, 0x100 + i);
    }
    Enable();
    host.StepFrames(1);
    std::vector<float> expected;
    for (int r = 0; r < 30; ++r) {
        EXPECT_EQ(byRank[static_cast<size_t>(r)]->GetTcasTargetIdx(), r < 20 ? r + 1 : -1) << "rank " << r;
        if (r < 20)
            expected.push_back(1000.0f + 100.0f * static_cast<float>(r));
    }
    EXPECT_EQ(SlotXs(20), expected);
    EXPECT_EQ(host.Planes().active, 21);
    if (GetParam().tcas) {
        const std::vector<int> ids = host.GetInts(kTcas + "modeS_id");
        for (int r = 0; r < 20; ++r)
            EXPECT_EQ(ids[static_cast<size_t>(r + 1)], static_cast<int>(byRank[static_cast<size_t>(r)]->GetModeS_id()));
        EXPECT_EQ(host.GetInt("sim/operation/override/override_TCAS"), 1);
    }

    // The 19 nearest swap their distances among themselves: at the next ranking every one keeps
    // its slot.
    for (int r = 0; r < 19; ++r)
        Place(*byRank[static_cast<size_t>(r)], 1000.0f + 100.0f * static_cast<float>(18 - r), 0.0f);
    host.AdvanceTime(16.0);
    for (int r = 0; r < 30; ++r)
        EXPECT_EQ(byRank[static_cast<size_t>(r)]->GetTcasTargetIdx(), r < 20 ? r + 1 : -1) << "rank " << r;

    // The farthest comes nearest: the 20th nearest (slot 20) drops out. With one range of slots
    // the newcomer takes the freed slot 20; when the first 19 slots form a range of their own,
    // the newcomer belongs there and takes the slot of the one that falls behind into slot 20
    // (the farthest of the 19, rank 0 now at 2800 m).
    Place(*byRank[29], 500.0f, 0.0f);
    host.AdvanceTime(16.0);
    EXPECT_EQ(byRank[19]->GetTcasTargetIdx(), -1);
    const bool oneRange = GetParam().firstRangeEnd == 0;
    EXPECT_EQ(byRank[29]->GetTcasTargetIdx(), oneRange ? 20 : 1);
    EXPECT_EQ(byRank[0]->GetTcasTargetIdx(), oneRange ? 1 : 20);
    for (int r = 1; r < 19; ++r)
        EXPECT_EQ(byRank[static_cast<size_t>(r)]->GetTcasTargetIdx(), r + 1) << "rank " << r;
    EXPECT_TRUE(HostErrors().empty()) << HostErrors().front();
}

INSTANTIATE_TEST_SUITE_P(Modes, SlotModesTest,
                         ::testing::Values(ModeCase{"TcasArrays", 12100, true, 19},
                                           ModeCase{"PerSlotOlderSimulator", 11400, false, 0},
                                           ModeCase{"PerSlot", 12100, false, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// In TCAS mode the simulator's 19 multiplayer planes (here 20) come first, the rest follow.
TEST_F(TargetsTest, TcasModeFillsTheMultiplayerSlotsWithTheNearestAndTheOtherTargetsAfterThem)
{
    DefinePlaneSet(20);
    host.SetAircraftCounts(64, 1);
    StartLibrary();
    ASSERT_EQ(numSlots, 63u);
    std::vector<TestAircraft *> byRank(30);
    for (int i = 0; i < 30; ++i) {
        const int rank = (11 * i) % 30;
        byRank[static_cast<size_t>(rank)] = &At(0.0f, -2000.0f - 50.0f * static_cast<float>(rank));
    }
    Enable();
    host.StepFrames(1);
    const std::vector<int> ids = host.GetInts(kTcas + "modeS_id");
    for (int r = 0; r < 30; ++r) {
        const TestAircraft &ac = *byRank[static_cast<size_t>(r)];
        EXPECT_EQ(ac.GetTcasTargetIdx(), r + 1);
        EXPECT_EQ(ids[static_cast<size_t>(r + 1)], static_cast<int>(ac.GetModeS_id()));
        EXPECT_EQ(ac.IsCurrentlyShownAsAI(), r < 20);
    }
    EXPECT_EQ(ids[31], 0);
    EXPECT_EQ(host.Planes().active, 31);
    EXPECT_TRUE(HostErrors().empty());
}

// ---- freed slots

struct FreeCase
{
    const char *name;
    int version;
    bool removeTcas;
    float freedX;  // the x a freed multiplayer plane is left at (NaN: as it was)
};

class FreedSlotsTest : public TargetsTest, public ::testing::WithParamInterface<FreeCase>
{
};

TEST_P(FreedSlotsTest, FromFiveToThreeAircraftTheFreedSlotsAreClearedAndTheActiveCountSet)
{
    const FreeCase &c = GetParam();
    host.SetVersions(c.version);
    if (c.removeTcas)
        RemoveTcasTargets();
    StartLibrary();
    std::vector<TestAircraft *> acs;
    for (int i = 0; i < 5; ++i) {
        acs.push_back(&At(1000.0f * static_cast<float>(i + 1), 0.0f));
        std::strcpy(acs.back()->infoTexts.tailNum, ("D-AAA" + std::to_string(i)).c_str());
    }
    Enable();
    host.StepFrames(1);
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(acs[static_cast<size_t>(i)]->GetTcasTargetIdx(), i + 1);
    EXPECT_EQ(host.Planes().active, 6);
    EXPECT_EQ(Text(host.GetBytes(Plane(5, "tailnum")), 0, 10), std::string("D-AAA4") + std::string(4, '\0'));

    // The aircraft of slots 2 and 4 go: the one of slot 5 moves into slot 2.
    TestAircraft *e = acs[4];
    Remove(*acs[1]);
    Remove(*acs[3]);
    host.StepFrames(1);
    EXPECT_EQ(acs[0]->GetTcasTargetIdx(), 1);
    EXPECT_EQ(e->GetTcasTargetIdx(), 2);
    EXPECT_EQ(acs[2]->GetTcasTargetIdx(), 3);
    EXPECT_EQ(host.Planes().active, 4);
    EXPECT_EQ(SlotXs(3), (std::vector<float>{1000.0f, 5000.0f, 3000.0f}));
    for (int slot : {4, 5}) {
        EXPECT_EQ(host.GetBytes(Plane(slot, "tailnum")), std::vector<uint8_t>(10, 0)) << slot;
        EXPECT_EQ(host.GetBytes(Plane(slot, "ICAO")), std::vector<uint8_t>(5, 0)) << slot;
        if (AIMultiTcasMode()) {
            EXPECT_EQ(host.GetInts(kTcas + "modeS_id")[static_cast<size_t>(slot)], 0) << slot;
        } else {
            EXPECT_EQ(host.GetFloat(Plane(slot, "psi")), 0.0f);
            if (std::isnan(c.freedX))
                EXPECT_EQ(host.GetFloat(Plane(slot, "x")), slot == 4 ? 4000.0f : 5000.0f) << slot;
            else
                EXPECT_EQ(host.GetFloat(Plane(slot, "x")), c.freedX) << slot;
        }
    }
    EXPECT_EQ(Text(host.GetBytes(Plane(2, "tailnum")), 0, 6), "D-AAA4");
    EXPECT_TRUE(HostErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, FreedSlotsTest,
                         ::testing::Values(FreeCase{"TcasArrays", 12100, false, NAN},
                                           FreeCase{"PerSlotOlderSimulatorFarAway", 11400, false, 10000000.0f},
                                           FreeCase{"PerSlotLeftInPlace", 12100, true, NAN}),
                         [](const auto &info) { return std::string(info.param.name); });

// The last aircraft goes: the flight loop's last pass still frees the slots, so no stale target
// stays on the simulator's TCAS.
TEST_F(TargetsTest, WhenTheLastAircraftGoesEverySlotIsFreed)
{
    StartLibrary();
    TestAircraft &a = At(1000.0f, 0.0f);
    std::strcpy(a.infoTexts.tailNum, "D-AAAA");
    At(2000.0f, 0.0f);
    Enable();
    host.StepFrames(1);
    ASSERT_EQ(host.Planes().active, 3);
    ASSERT_NE(host.GetInts(kTcas + "modeS_id")[2], 0);

    aircraft.clear();
    host.StepFrames(2);
    const std::vector<int> ids = host.GetInts(kTcas + "modeS_id");
    EXPECT_EQ(ids[1], 0);
    EXPECT_EQ(ids[2], 0);
    EXPECT_EQ(host.Planes().active, 1);
    EXPECT_EQ(host.GetBytes(Plane(1, "tailnum")), std::vector<uint8_t>(10, 0));
    EXPECT_TRUE(MPAHasControlOfAIAircraft());
    EXPECT_TRUE(HostErrors().empty());
}

// ---- who gets a slot

TEST_F(TargetsTest, StandbyHiddenAndInvalidAircraftGetNoSlotAndATransponderSwitchedOnShowsAtOnce)
{
    StartLibrary();
    TestAircraft &standby = At(500.0f, 0.0f);
    standby.radar.mode = MPA_Transponder_Standby;
    TestAircraft &hidden = At(600.0f, 0.0f);
    TestAircraft &invalid = At(700.0f, 0.0f);
    TestAircraft &shown = At(800.0f, 0.0f);
    hidden.SetVisible(false);
    invalid.SetInvalid();
    Enable();
    host.StepFrames(2);
    EXPECT_EQ(standby.GetTcasTargetIdx(), -1);
    EXPECT_EQ(hidden.GetTcasTargetIdx(), -1);
    EXPECT_EQ(invalid.GetTcasTargetIdx(), -1);
    EXPECT_EQ(shown.GetTcasTargetIdx(), 1);
    EXPECT_EQ(host.Planes().active, 2);

    standby.radar.mode = MPA_Transponder_ModeC;
    host.StepFrames(1);
    EXPECT_EQ(shown.GetTcasTargetIdx(), 1);  // kept
    EXPECT_EQ(standby.GetTcasTargetIdx(), 2);
    EXPECT_EQ(host.Planes().active, 3);

    hidden.SetVisible(true);
    host.StepFrames(1);
    EXPECT_EQ(hidden.GetTcasTargetIdx(), 3);
    standby.SetVisible(false);  // leaves its slot at once
    EXPECT_EQ(standby.GetTcasTargetIdx(), -1);
    host.StepFrames(1);
    EXPECT_EQ(hidden.GetTcasTargetIdx(), 2);
    EXPECT_EQ(host.Planes().active, 3);
    EXPECT_TRUE(HostErrors().empty());
}

TEST_F(TargetsTest, AnAircraftOnStandbyDoesNotReRankEveryFrame)
{
    TcasSlots(2);
    StartLibrary();
    TestAircraft &a = At(1000.0f, 0.0f);
    TestAircraft &b = At(2000.0f, 0.0f);
    TestAircraft &c = At(3000.0f, 0.0f);
    At(500.0f, 0.0f).radar.mode = MPA_Transponder_Standby;
    Enable();
    host.StepFrames(1);
    EXPECT_EQ(a.GetTcasTargetIdx(), 1);
    EXPECT_EQ(b.GetTcasTargetIdx(), 2);
    EXPECT_EQ(c.GetTcasTargetIdx(), -1);

    // c comes nearest; its distance is known a second later, the ranking follows 15 s after
    // the last one, not at once.
    Place(c, 100.0f, 0.0f);
    host.AdvanceTime(5.0);
    EXPECT_EQ(c.GetTcasTargetIdx(), -1);
    EXPECT_EQ(b.GetTcasTargetIdx(), 2);
    host.AdvanceTime(11.0);
    EXPECT_EQ(a.GetTcasTargetIdx(), 1);
    EXPECT_EQ(c.GetTcasTargetIdx(), 2);
    EXPECT_EQ(b.GetTcasTargetIdx(), -1);
}

TEST_F(TargetsTest, AircraftAtTheSameDistanceBothGetSlots)
{
    StartLibrary();
    TestAircraft &east = At(1000.0f, 0.0f, 0x20);
    TestAircraft &west = At(-1000.0f, 0.0f, 0x10);
    TestAircraft &far = At(0.0f, 5000.0f, 0x05);
    Enable();
    host.StepFrames(3);
    EXPECT_EQ(west.GetTcasTargetIdx(), 1);  // equal distance: lower id first
    EXPECT_EQ(east.GetTcasTargetIdx(), 2);
    EXPECT_EQ(far.GetTcasTargetIdx(), 3);
    EXPECT_EQ(host.Planes().active, 4);
}

TEST_F(TargetsTest, EachPriorityStepCountsAsTenNauticalMiles)
{
    TcasSlots(1);
    StartLibrary();
    TestAircraft &nearLow = At(1000.0f, 0.0f);  // priority 1: 1000 + 18520
    TestAircraft &farHigh = At(19000.0f, 0.0f);
    farHigh.aiPriority = 0;
    Enable();
    host.StepFrames(1);
    EXPECT_EQ(farHigh.GetTcasTargetIdx(), 1);
    EXPECT_EQ(nearLow.GetTcasTargetIdx(), -1);
}

// ---- values

// An aircraft whose every value is known: a C172 (vertical offset 0.9 m given, wake category L),
// moving 10 m east and 1 m up per frame of 0.02 s.
class ValuesTest : public TargetsTest
{
protected:
    TestAircraft &Known()
    {
        TestAircraft &ac = Add("C172", "", "", 0xABCDE);
        ac.update = [](TestAircraft &a) {
            a.drawInfo.x = 100.0f + 10.0f * static_cast<float>(a.updates);
            a.drawInfo.y = 50.0f + 1.0f * static_cast<float>(a.updates);
            a.drawInfo.z = -200.0f;
            a.drawInfo.pitch = 4.0f;
            a.drawInfo.heading = 270.0f;
            a.drawInfo.roll = -10.0f;
            a.v[V_CONTROLS_GEAR_RATIO] = 0.75f;
            a.v[V_CONTROLS_FLAP_RATIO] = 0.5f;
            a.v[V_CONTROLS_SPOILER_RATIO] = 0.1f;
            a.v[V_CONTROLS_SPEED_BRAKE_RATIO] = 0.2f;
            a.v[V_CONTROLS_SLAT_RATIO] = 0.3f;
            a.v[V_CONTROLS_WING_SWEEP_RATIO] = 0.4f;
            a.v[V_CONTROLS_THRUST_RATIO] = 0.9f;
            a.v[V_CONTROLS_YOKE_PITCH_RATIO] = 0.11f;
            a.v[V_CONTROLS_YOKE_HEADING_RATIO] = 0.22f;
            a.v[V_CONTROLS_YOKE_ROLL_RATIO] = 0.33f;
            a.v[V_CONTROLS_BEACON_LITES_ON] = 1.0f;
            a.v[V_CONTROLS_LANDING_LITES_ON] = 0.4f;  // not above 0.5: off
            a.v[V_CONTROLS_NAV_LITES_ON] = 0.6f;
            a.v[V_CONTROLS_STROBE_LITES_ON] = 1.0f;
            a.v[V_CONTROLS_TAXI_LITES_ON] = 0.0f;
            a.v[V_GEAR_TIRE_VERTICAL_DEFLECTION_MTR] = 0.2f;  // offset 0.9 - 0.5 x 0.2 = 0.8
        };
        ac.radar.code = 4711;
        ac.onGround = true;
        std::memcpy(ac.infoTexts.flightNum, "DLH1234567", 10);  // all ten characters, no terminator
        std::strcpy(ac.infoTexts.tailNum, "D-EFGH");
        std::strcpy(ac.infoTexts.icaoAcType, "C172");
        std::strcpy(ac.infoTexts.manufacturer, "CESSNA");
        std::strcpy(ac.infoTexts.aptTo, "EDDF");
        return ac;
    }
};

TEST_F(ValuesTest, TcasTargetArraysCarryTheAircraftsValues)
{
    host.SetAircraftCounts(64, 1);
    StartLibrary();
    TestAircraft &ac = Known();
    Enable();
    host.StepFrames(1);
    ASSERT_EQ(ac.GetTcasTargetIdx(), 1);
    auto f = [&](const char *name) { return host.GetFloats(kTcas + name)[1]; };
    auto i = [&](const char *name) { return host.GetInts(kTcas + name)[1]; };
    EXPECT_EQ(i("modeS_id"), 0xABCDE);
    EXPECT_EQ(i("modeC_code"), 4711);
    EXPECT_EQ(f("position/x"), 110.0f);
    EXPECT_FLOAT_EQ(f("position/y"), 51.0f - 0.8f);
    EXPECT_EQ(f("position/z"), -200.0f);
    EXPECT_EQ(f("position/psi"), 270.0f);
    EXPECT_EQ(f("position/the"), 4.0f);
    EXPECT_EQ(f("position/phi"), -10.0f);
    EXPECT_EQ(i("position/weight_on_wheels"), 1);
    EXPECT_EQ(f("position/gear_deploy"), 0.75f);
    EXPECT_EQ(f("position/flap_ratio"), 0.5f);
    EXPECT_EQ(f("position/flap_ratio2"), 0.5f);
    EXPECT_EQ(f("position/speedbrake_ratio"), 0.2f);
    EXPECT_EQ(f("position/slat_ratio"), 0.3f);
    EXPECT_EQ(f("position/wing_sweep"), 0.4f);
    EXPECT_EQ(f("position/throttle"), 0.9f);
    EXPECT_EQ(f("position/yoke_pitch"), 0.11f);
    EXPECT_EQ(f("position/yoke_roll"), 0.33f);
    EXPECT_EQ(f("position/yoke_yaw"), 0.22f);
    EXPECT_EQ(i("position/lights"), 1 | 4 | 8);  // beacon, navigation, strobe
    EXPECT_EQ(f("wake/wing_span_m"), 11.0f);
    EXPECT_EQ(f("wake/wing_area_m2"), 16.2f);
    EXPECT_EQ(i("wake/wake_cat"), 0);
    EXPECT_EQ(f("wake/mass_kg"), 1037.6f);
    EXPECT_EQ(f("wake/aoa"), 4.0f);
    EXPECT_FLOAT_EQ(f("wake/lift_N"), 1037.6f * 9.80665f);
    EXPECT_EQ(Text(host.GetBytes(kTcas + "flight_id"), 8, 8), std::string("DLH1234") + '\0');
    EXPECT_EQ(Text(host.GetBytes(kTcas + "icao_type"), 8, 8), std::string("C172") + std::string(4, '\0'));
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "tailnum")), 0, 10), std::string("D-EFGH") + std::string(4, '\0'));
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "flightnum")), 0, 10), "DLH1234567");
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "manufacturer")), 0, 7), std::string("CESSNA") + '\0');
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "apt_to")), 0, 5), std::string("EDDF") + '\0');
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "cslModel")), 0, 40), std::string("Fleet C172") + std::string(30, '\0'));
    EXPECT_EQ(f("position/vx"), 0.0f);  // no velocity before a second has passed

    // Once a second: the velocity from the distance moved (500 m/s east, 50 m/s up).
    host.AdvanceTime(1.1);
    EXPECT_NEAR(f("position/vx"), 500.0f, 0.5f);
    EXPECT_NEAR(f("position/vy"), 50.0f, 0.05f);
    EXPECT_EQ(f("position/vz"), 0.0f);
    EXPECT_NEAR(f("position/vertical_speed"), 50.0f * 196.85039f, 10.0f);
    EXPECT_EQ(f("position/x"), ac.drawInfo.x);  // every frame
    EXPECT_TRUE(HostErrors().empty());
}

// The aircraft moves along x and climbs: only the position's x and y change from frame to frame.
TEST_F(ValuesTest, TcasTargetValuesAreWrittenOnlyWhenTheyChange)
{
    host.SetAircraftCounts(64, 1);
    StartLibrary();
    TestAircraft &ac = Known();
    Enable();
    host.AdvanceTime(2.1);  // two velocities estimated
    ASSERT_EQ(ac.GetTcasTargetIdx(), 1);
    const auto calls = [&](const char *function) { return simhost::CallsOf(host, function); };
    const uint64_t floats = calls("XPLMSetDatavf"), ints = calls("XPLMSetDatavi"), texts = calls("XPLMSetDatab");
    host.StepFrames(50);  // a second: one more velocity, the same as the last
    EXPECT_EQ(calls("XPLMSetDatavi"), ints);
    EXPECT_EQ(calls("XPLMSetDatab"), texts);
    EXPECT_GE(calls("XPLMSetDatavf"), floats + 100);
    EXPECT_LE(calls("XPLMSetDatavf"), floats + 104);  // and the velocity arrays, when it differs in its last bits
    EXPECT_EQ(host.GetFloats(kTcas + "position/x")[1], ac.drawInfo.x);
    EXPECT_FLOAT_EQ(host.GetFloats(kTcas + "position/y")[1], ac.drawInfo.y - 0.8f);
    EXPECT_NEAR(host.GetFloats(kTcas + "position/vx")[1], 500.0f, 0.5f);
    EXPECT_EQ(host.GetInts(kTcas + "modeS_id")[1], 0xABCDE);
    EXPECT_EQ(Text(host.GetBytes(kTcas + "icao_type"), 8, 8), std::string("C172") + std::string(4, '\0'));

    // A value that changes is written at once.
    ac.radar.code = 1200;
    host.StepFrames(1);
    EXPECT_EQ(host.GetInts(kTcas + "modeC_code")[1], 1200);
    EXPECT_TRUE(HostErrors().empty());
}

TEST_F(ValuesTest, PerSlotValuesAreWrittenOnlyWhenTheyChange)
{
    host.SetVersions(11400);
    StartLibrary();
    TestAircraft &ac = Known();
    Enable();
    host.AdvanceTime(2.1);
    ASSERT_EQ(ac.GetTcasTargetIdx(), 1);
    const auto calls = [&](const char *function) { return simhost::CallsOf(host, function); };
    const uint64_t floats = calls("XPLMSetDataf"), arrays = calls("XPLMSetDatavf"), ints = calls("XPLMSetDatai"),
                   texts = calls("XPLMSetDatab");
    host.StepFrames(50);
    EXPECT_EQ(calls("XPLMSetDatavf"), arrays);
    EXPECT_EQ(calls("XPLMSetDatai"), ints);
    EXPECT_EQ(calls("XPLMSetDatab"), texts);
    EXPECT_GE(calls("XPLMSetDataf"), floats + 100);
    EXPECT_LE(calls("XPLMSetDataf"), floats + 103);  // and the velocity, when it differs in its last bits
    EXPECT_EQ(host.GetFloat(Plane(1, "x")), ac.drawInfo.x);
    EXPECT_NEAR(host.GetFloat(Plane(1, "v_x")), 500.0f, 0.5f);
    EXPECT_EQ(host.GetInt(Plane(1, "beacon_lights_on")), 1);

    // Cleared when the aircraft goes, written again when one comes.
    aircraft.clear();
    host.StepFrames(1);
    EXPECT_EQ(host.GetInt(Plane(1, "beacon_lights_on")), 0);
    TestAircraft &again = Known();
    ASSERT_TRUE(Poll([&] { return again.GetTcasTargetIdx() == 1; }));
    host.StepFrames(1);
    EXPECT_EQ(host.GetInt(Plane(1, "beacon_lights_on")), 1);
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "tailnum")), 0, 10), std::string("D-EFGH") + std::string(4, '\0'));
    EXPECT_TRUE(HostErrors().empty());
}

TEST_F(ValuesTest, PerSlotDatarefsCarryTheAircraftsValues)
{
    host.SetVersions(11400);
    StartLibrary();
    TestAircraft &ac = Known();
    Enable();
    host.StepFrames(1);
    ASSERT_EQ(ac.GetTcasTargetIdx(), 1);
    auto f = [&](const char *s) { return host.GetFloat(Plane(1, s)); };
    auto i = [&](const char *s) { return host.GetInt(Plane(1, s)); };
    EXPECT_EQ(f("x"), 110.0f);
    EXPECT_FLOAT_EQ(f("y"), 51.0f - 0.8f);
    EXPECT_EQ(f("z"), -200.0f);
    EXPECT_EQ(f("the"), 4.0f);
    EXPECT_EQ(f("phi"), -10.0f);
    EXPECT_EQ(f("psi"), 270.0f);
    EXPECT_EQ(host.GetFloats(Plane(1, "gear_deploy")), std::vector<float>(10, 0.75f));
    EXPECT_EQ(f("flap_ratio"), 0.5f);
    EXPECT_EQ(f("flap_ratio2"), 0.5f);
    EXPECT_EQ(f("yolk_pitch"), 0.11f);
    EXPECT_EQ(f("yolk_roll"), 0.33f);
    EXPECT_EQ(f("yolk_yaw"), 0.22f);
    EXPECT_EQ(f("spoiler_ratio"), 0.1f);
    EXPECT_EQ(f("speedbrake_ratio"), 0.2f);
    EXPECT_EQ(f("slat_ratio"), 0.3f);
    EXPECT_EQ(f("wing_sweep"), 0.4f);
    EXPECT_EQ(host.GetFloats(Plane(1, "throttle")), std::vector<float>(8, 0.9f));
    EXPECT_EQ(i("beacon_lights_on"), 1);
    EXPECT_EQ(i("landing_lights_on"), 0);
    EXPECT_EQ(i("nav_lights_on"), 1);
    EXPECT_EQ(i("strobe_lights_on"), 1);
    EXPECT_EQ(i("taxi_light_on"), 0);
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "tailnum")), 0, 10), std::string("D-EFGH") + std::string(4, '\0'));
    EXPECT_EQ(Text(host.GetBytes(Plane(1, "cslModel")), 0, 11), std::string("Fleet C172") + '\0');

    // The secondary values once a second: a changed spoiler shows at the next refresh only.
    ac.update = [prev = ac.update](TestAircraft &a) {
        prev(a);
        a.v[V_CONTROLS_SPOILER_RATIO] = 0.7f;
        a.v[V_CONTROLS_FLAP_RATIO] = 0.6f;
    };
    host.StepFrames(1);
    EXPECT_EQ(f("spoiler_ratio"), 0.1f);
    EXPECT_EQ(f("flap_ratio"), 0.6f);
    host.AdvanceTime(1.1);
    EXPECT_EQ(f("spoiler_ratio"), 0.7f);
    EXPECT_NEAR(f("v_x"), 500.0f, 0.5f);
    EXPECT_NEAR(f("v_y"), 50.0f, 0.05f);
    EXPECT_NEAR(ac.gs_kn, 500.0f * 1.94384f, 1.0f);
    EXPECT_TRUE(HostErrors().empty());
}

// ---- the velocity across a move of the local origin

struct OriginCase
{
    const char *name;
    bool tcas;
};

void PrintTo(const OriginCase &c, std::ostream *os)
{
    *os << c.name;
}

class OriginMoveTest : public TargetsTest, public ::testing::WithParamInterface<OriginCase>
{
protected:
    // The velocity written for slot 1: the TCAS target arrays, or plane 1's datarefs.
    std::array<float, 3> Velocity()
    {
        if (GetParam().tcas)
            return {host.GetFloats(kTcas + "position/vx")[1], host.GetFloats(kTcas + "position/vy")[1],
                    host.GetFloats(kTcas + "position/vz")[1]};
        return {host.GetFloat(Plane(1, "v_x")), host.GetFloat(Plane(1, "v_y")), host.GetFloat(Plane(1, "v_z"))};
    }

    // The simulator of the publishing mode, its local origin near the aircraft.
    void SetUpMode()
    {
        if (GetParam().tcas)
            host.SetAircraftCounts(64, 1);
        else
            host.SetVersions(11400);
        host.SetLocalOrigin(50.0, 8.0);
    }
};

TEST_P(OriginMoveTest, AnAircraftStandingStillStaysStillWhenTheSimulatorMovesItsLocalOrigin)
{
    SetUpMode();
    StartLibrary();
    // Parked at one place in the world: its local position follows the simulator's frame.
    TestAircraft &ac = Add("A320");
    ac.update = [](TestAircraft &a) { a.SetLocation(50.02, 8.03, 1200.0); };
    Enable();
    // Drawn, on its model's measured vertical offset (measured in the background: until then the
    // aircraft stands at another height).
    ASSERT_TRUE(Poll([&] { return ac.GetNumInstances() > 0 && !ac.GetModel()->vertOfsFromFile; }));
    host.StepFrames(1);
    ASSERT_EQ(ac.GetTcasTargetIdx(), 1);
    host.AdvanceTime(2.2);  // two estimates from there
    for (float v : Velocity())
        EXPECT_NEAR(v, 0.0f, 0.01f);

    // The origin moves by about 40 km; every frame of the next two seconds still shows it still.
    const float xBefore = ac.drawInfo.x;
    host.MoveLocalOrigin(50.3, 8.4);
    host.StepFrames(1);
    ASSERT_GT(std::fabs(ac.drawInfo.x - xBefore), 1000.0f);
    for (int i = 0; i < 110; ++i) {
        host.StepFrames(1);
        const std::array<float, 3> v = Velocity();
        ASSERT_NEAR(v[0], 0.0f, 0.01f) << "frame " << i;
        ASSERT_NEAR(v[1], 0.0f, 0.01f) << "frame " << i;
        ASSERT_NEAR(v[2], 0.0f, 0.01f) << "frame " << i;
        ASSERT_NEAR(ac.velocity[0], 0.0f, 0.01f) << "frame " << i;  // what the sounds' doppler takes
    }
    EXPECT_TRUE(HostErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, OriginMoveTest,
                         ::testing::Values(OriginCase{"TcasTargets", true}, OriginCase{"PerSlot", false}),
                         [](const ::testing::TestParamInfo<OriginCase> &info) { return std::string(info.param.name); });

// ---- the velocity while the model's vertical offset is measured

// Holds every vertical-offset measurement started while it lives until Open (or its end).
class MeasureGate
{
public:
    MeasureGate()
    {
        CSLModelsSetMeasureGate([opened = m_opened] { opened.wait(); });
    }
    ~MeasureGate()
    {
        Open();
        CSLModelsSetMeasureGate({});
    }
    MeasureGate(const MeasureGate &) = delete;
    MeasureGate &operator=(const MeasureGate &) = delete;

    void Open()
    {
        if (!m_open) {
            m_open = true;
            m_promise.set_value();
        }
    }

private:
    std::promise<void> m_promise;
    std::shared_future<void> m_opened = m_promise.get_future().share();
    bool m_open = false;
};

class MeasuredOffsetTest : public OriginMoveTest
{
protected:
    // The local y written for slot 1.
    float PublishedY()
    {
        if (GetParam().tcas)
            return host.GetFloats(kTcas + "position/y")[1];
        return host.GetFloat(Plane(1, "y"));
    }

    float Now() const { return host.GetFloat("sim/network/misc/network_time_sec"); }
};

TEST_P(MeasuredOffsetTest, AnAircraftStandingStillStaysStillWhenItsModelTakesItsMeasuredVerticalOffset)
{
    SetUpMode();
    constexpr float kPeriod = 0.02f;
    host.SetFramePeriod(kPeriod);
    MeasureGate gate;
    StartLibrary();
    TestAircraft &ac = Add("A320");
    ac.update = [](TestAircraft &a) { a.SetLocation(50.02, 8.03, 1200.0); };
    Enable();
    // Its objects loaded, its model's offset still being measured: not drawn yet, but published
    // as traffic, standing on the model's offset until measured.
    ASSERT_TRUE(Poll([&] {
        return ac.GetTcasTargetIdx() == 1 && ac.GetModel() != nullptr && ac.GetModel()->GetObjState() == OLS_AVAILABLE;
    }));
    CSLModel &model = *ac.GetModel();
    ASSERT_TRUE(model.pendingVertOfs.valid());
    const float defaultOfs = model.vertOfs;
    host.AdvanceTime(2.2);  // two estimates on that offset
    for (float v : Velocity())
        ASSERT_NEAR(v, 0.0f, 0.01f);
    const float y = PublishedY();
    EXPECT_EQ(ac.GetNumInstances(), 0u);

    // The measurement finishes just before the frame that makes the next estimate: the model
    // takes the offset in that frame, in the middle of it.
    const float estimated = ac.prevTime;
    while (Now() + kPeriod < estimated + 1.0f)
        host.StepFrames(1);
    ASSERT_EQ(ac.prevTime, estimated);
    gate.Open();
    ASSERT_EQ(model.pendingVertOfs.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    host.StepFrames(1);
    ASSERT_GT(ac.prevTime, estimated) << "an estimate in the frame";
    ASSERT_FALSE(model.pendingVertOfs.valid()) << "the offset taken in the frame";
    ASSERT_NEAR(model.vertOfs, 1.5f, 0.001f);
    ASSERT_NE(model.vertOfs, defaultOfs);
    EXPECT_GT(ac.GetNumInstances(), 0u);
    // Every frame of the next two seconds shows it still, where it was: the first frame that
    // does not, if any, for the velocity and for the height.
    std::string moved, elsewhere;
    for (int i = 0; i < 110; ++i) {
        const std::array<float, 3> v = Velocity();
        // ac.velocity is what the sounds' doppler takes.
        if (moved.empty() && (std::fabs(v[0]) > 0.01f || std::fabs(v[1]) > 0.01f || std::fabs(v[2]) > 0.01f ||
                              std::fabs(ac.velocity[1]) > 0.01f))
            moved = "frame " + std::to_string(i) + ": vx " + std::to_string(v[0]) + " vy " + std::to_string(v[1]) +
                    " vz " + std::to_string(v[2]) + " m/s";
        if (elsewhere.empty() && std::fabs(PublishedY() - y) > 0.01f)
            elsewhere = "frame " + std::to_string(i) + ": y " + std::to_string(PublishedY() - y) + " m off";
        host.StepFrames(1);
    }
    EXPECT_EQ(moved, "");
    EXPECT_EQ(elsewhere, "");
    // Drawn on its wheels: the measured offset above where it is.
    ASSERT_FALSE(ac.Instances().empty());
    EXPECT_NEAR(HostInstance(ac.Instances().front()).position.y, y + 1.5f, 0.01f);
    EXPECT_TRUE(HostErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, MeasuredOffsetTest,
                         ::testing::Values(OriginCase{"TcasTargets", true}, OriginCase{"PerSlot", false}),
                         [](const ::testing::TestParamInfo<OriginCase> &info) { return std::string(info.param.name); });

// An aircraft that fails while its values are written.
class FailingAircraft : public TestAircraft
{
public:
    using TestAircraft::TestAircraft;
    bool fail = false;
    std::string GetFlightId() const override
    {
        if (fail)
            throw std::runtime_error("no flight id");
        return TestAircraft::GetFlightId();
    }
};

TEST_F(TargetsTest, AnAircraftFailingWhileWrittenIsTakenOutAndTheOthersKeepTheirSlots)
{
    StartLibrary();
    TestAircraft &a = At(1000.0f, 0.0f);
    aircraft.push_back(std::make_unique<FailingAircraft>("A320"));
    auto &failing = static_cast<FailingAircraft &>(*aircraft.back());
    Place(failing, 2000.0f, 0.0f);
    TestAircraft &c = At(3000.0f, 0.0f);
    Enable();
    host.StepFrames(1);
    ASSERT_EQ(failing.GetTcasTargetIdx(), 2);

    failing.fail = true;
    host.ClearLog();
    host.AdvanceTime(1.1);  // its next refresh
    EXPECT_EQ(Messages("FATAL"), std::vector<std::string>{"EXCEPTION CAUGHT: no flight id"});
    EXPECT_FALSE(failing.IsValid());
    host.StepFrames(1);
    EXPECT_EQ(a.GetTcasTargetIdx(), 1);
    EXPECT_EQ(c.GetTcasTargetIdx(), 2);
    const std::vector<int> ids = host.GetInts(kTcas + "modeS_id");
    EXPECT_EQ(ids[1], static_cast<int>(a.GetModeS_id()));
    EXPECT_EQ(ids[2], static_cast<int>(c.GetModeS_id()));
    EXPECT_EQ(ids[3], 0);
    EXPECT_EQ(host.Planes().active, 3);
    EXPECT_TRUE(HostErrors().empty());
}

// ---- the shared information datarefs

TEST_F(TargetsTest, SharedInformationDatarefsAreAnnouncedToTheDatarefBrowsersOnceAndGivenBack)
{
    std::vector<std::string> editorNames, toolNames;
    host.AddFakePlugin("DataRefEditor", "xplanesdk.examples.DataRefEditor", "",
                       [&](XPLMPluginID, int msg, void *param) {
                           if (msg == 0x01000000)
                               editorNames.emplace_back(static_cast<const char *>(param));
                       });
    host.AddFakePlugin("DataRefTool", "com.pardovin.datareftool", "", [&](XPLMPluginID, int msg, void *param) {
        if (msg == 0x01000000)
            toolNames.emplace_back(static_cast<const char *>(param));
    });
    host.SetVersions(11400);  // 19 multiplayer slots
    StartLibrary();
    EXPECT_EQ(host.SharerCount(Plane(1, "tailnum")), 1);
    EXPECT_EQ(host.SharerCount(Plane(19, "cslModel")), 1);
    EXPECT_EQ(host.SharerCount(Plane(20, "tailnum")), 0);
    EXPECT_TRUE(editorNames.empty());

    At(1000.0f, 0.0f);  // the flight loop runs while there are aircraft; no control needed
    host.StepFrames(3);
    ASSERT_EQ(editorNames.size(), 190u);
    EXPECT_EQ(editorNames.front(), Plane(1, "tailnum"));
    EXPECT_EQ(editorNames[9], Plane(1, "cslModel"));
    EXPECT_EQ(editorNames.back(), Plane(19, "cslModel"));
    EXPECT_EQ(toolNames, editorNames);

    aircraft.clear();
    MPAMultiplayerCleanup();
    EXPECT_EQ(host.SharerCount(Plane(1, "tailnum")), 0);
    EXPECT_EQ(host.SharerCount(Plane(19, "cslModel")), 0);
    EXPECT_TRUE(HostErrors().empty());
}

// ---- control of the AI planes

void PlanesFree(void *refcon)
{
    // As the plugin would: try again once the planes are free.
    *static_cast<std::string *>(refcon) = MPAMultiplayerEnable(nullptr, nullptr);
}

TEST_F(TargetsTest, ControlIsRefusedWhileAnotherPluginHoldsThePlanesAndTakenWhenItLetsGo)
{
    StartLibrary();
    At(1000.0f, 0.0f);
    const XPLMPluginID remote = host.AddFakePlugin("MPA Remote Client", "Quorlin.plugin.MPA.Remote");
    const XPLMPluginID other = host.AddFakePlugin("Other Traffic", "com.example.othertraffic");

    host.SetPlaneController(remote);
    host.ClearLog();
    EXPECT_STREQ(MPAMultiplayerEnable(nullptr, nullptr),
                 "MPA Remote Client controls TCAS. We don't need control as our planes will show up there.");
    EXPECT_EQ(Messages("INFO"),
              std::vector<std::string>{
                  "MPA Remote Client controls TCAS. We don't need control as our planes will show up there."});
    EXPECT_TRUE(Messages("WARN").empty());
    EXPECT_FALSE(MPAHasControlOfAIAircraft());

    host.ClearLog();
    host.SetPlaneController(other);
    std::string later = "not called";
    const std::string refused =
        "Other Traffic controls TCAS / AI. Corvanta/mac could NOT acquire control, our planes might NOT appear on "
        "TCAS or 3rd party apps.";
    EXPECT_EQ(MPAMultiplayerEnable(PlanesFree, &later), refused);
    EXPECT_EQ(Messages("WARN"), std::vector<std::string>{refused});
    EXPECT_FALSE(MPAHasControlOfAIAircraft());
    const auto asked = host.MessagesTo(other);
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back().message, XPLM_MSG_RELEASE_PLANES);

    // Nothing is written while another plugin holds the planes.
    host.StepFrames(3);
    EXPECT_EQ(host.GetInts(kTcas + "modeS_id")[1], 0);
    EXPECT_TRUE(HostErrors().empty());

    // The other plugin lets go: the callback takes them.
    host.SetPlaneController(XPLM_NO_PLUGIN_ID);
    EXPECT_EQ(later, "");
    EXPECT_TRUE(MPAHasControlOfAIAircraft());
    EXPECT_EQ(host.Planes().controller, XPLMGetMyID());
    host.StepFrames(1);
    EXPECT_EQ(host.GetInts(kTcas + "modeS_id")[1], static_cast<int>(aircraft[0]->GetModeS_id()));
    EXPECT_TRUE(HostErrors().empty());
}

TEST_F(TargetsTest, EnableTwiceAcquiresOnceAndDisableGivesEverythingBack)
{
    StartLibrary();
    TestAircraft &ac = At(1000.0f, 0.0f);
    host.ClearLog();
    MPAMultiplayerDisable();  // without control: nothing
    EXPECT_TRUE(Messages("INFO").empty());
    Enable();
    Enable();
    EXPECT_EQ(Messages("INFO"), std::vector<std::string>{"Have control now over AI/Multiplayer planes"});
    EXPECT_EQ(host.GetInt("sim/operation/override/override_TCAS"), 1);
    EXPECT_EQ(host.GetInt("sim/operation/override/override_multiplayer_map_layer"), 1);
    host.StepFrames(2);
    EXPECT_EQ(ac.GetTcasTargetIdx(), 1);

    host.ClearLog();
    MPAMultiplayerDisable();
    EXPECT_EQ(Messages("INFO"), std::vector<std::string>{"Released control of AI/Multiplayer planes"});
    EXPECT_FALSE(MPAHasControlOfAIAircraft());
    EXPECT_EQ(ac.GetTcasTargetIdx(), -1);
    EXPECT_EQ(host.GetInts(kTcas + "modeS_id")[1], 0);
    EXPECT_EQ(host.GetInt("sim/operation/override/override_TCAS"), 0);
    EXPECT_EQ(host.GetInt("sim/operation/override/override_multiplayer_map_layer"), 0);
    EXPECT_EQ(host.Planes().controller, XPLM_NO_PLUGIN_ID);
    EXPECT_EQ(host.Planes().active, 1);
    host.StepFrames(2);  // nothing written without the planes
    EXPECT_TRUE(HostErrors().empty());

    // Again, any number of times.
    Enable();
    host.StepFrames(1);
    EXPECT_EQ(ac.GetTcasTargetIdx(), 1);
    EXPECT_TRUE(HostErrors().empty());
}

TEST_F(TargetsTest, PerSlotControlSwitchesTheSimulatorsAIOffAndKeepsItsOwnModelsAway)
{
    host.SetVersions(11400);
    StartLibrary();
    At(1000.0f, 0.0f);
    At(2000.0f, 0.0f);
    Enable();
    EXPECT_EQ(host.Planes().aiDisabled.size(), 19u);  // planes 1..19 of the 20 aircraft
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, true), 1);
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 1);
    for (int n = 1; n <= 19; ++n)  // out of sight until used
        ASSERT_EQ(host.GetFloat(Plane(n, "x")), 10000000.0f) << n;
    host.StepFrames(1);
    EXPECT_EQ(host.GetFloat(Plane(1, "x")), 1000.0f);
    EXPECT_EQ(host.GetFloat(Plane(3, "x")), 10000000.0f);
    EXPECT_EQ(host.Planes().active, 3);  // after the aircraft drawing: the slots in use

    MPAMultiplayerDisable();
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, true), 0);
    EXPECT_EQ(host.DrawCallbackCount(xplm_Phase_Airplanes, false), 0);
    EXPECT_EQ(host.GetFloat(Plane(1, "x")), 0.0f);  // back at the origin when given back
    EXPECT_TRUE(host.Planes().aiDisabled.empty());
    EXPECT_TRUE(HostErrors().empty());
    EXPECT_TRUE(host.Warnings().empty());
}

TEST_F(TargetsTest, CleanupWithControlGivesThePlanesBack)
{
    StartLibrary();
    At(1000.0f, 0.0f);
    Enable();
    host.StepFrames(1);
    aircraft.clear();
    MPAMultiplayerCleanup();
    EXPECT_FALSE(MPAHasControlOfAIAircraft());
    EXPECT_EQ(host.Planes().controller, XPLM_NO_PLUGIN_ID);
    EXPECT_TRUE(gMultiRef.empty());
    EXPECT_TRUE(gInfoRef.empty());
    EXPECT_TRUE(HostErrors().empty());
}

}  // namespace
