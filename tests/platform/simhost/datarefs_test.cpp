// Data access: the simulator's own datarefs, plugin accessors and shared data.

#include "HostFixture.h"

#include <cstring>

namespace {

// One row of the table below, which the first test walks to compare the host's answers with it.
// The types are a bit mask, so a row can name several, and the size is checked for array and data
// types.
struct Expected
{
    const char *name;
    XPLMDataTypeID types;
    bool writable;
    int size;  // array elements or data bytes; 0 for a scalar
};

// A sample of the datarefs the plugin reads and writes, with their types and sizes.
const Expected kSimulatorDataRefs[] = {
    {"sim/flightmodel/position/latitude", xplmType_Double, false, 0},
    {"sim/flightmodel/position/elevation", xplmType_Double, false, 0},
    {"sim/flightmodel/position/psi", xplmType_Float, true, 0},
    {"sim/flightmodel/failures/onground_any", xplmType_Int, false, 0},
    {"sim/cockpit2/radios/actuators/com1_frequency_hz_833", xplmType_Int, true, 0},
    {"sim/cockpit/radios/transponder_code", xplmType_Int, true, 0},
    {"sim/cockpit2/radios/actuators/audio_volume_com2", xplmType_Float, true, 0},
    {"sim/flightmodel/engine/ENGN_thro", xplmType_FloatArray, true, 8},
    {"sim/flightmodel/engine/ENGN_running", xplmType_IntArray, true, 8},
    {"sim/operation/prefs/replay_mode", xplmType_Int, false, 0},
    {"sim/graphics/view/world_matrix", xplmType_FloatArray, false, 16},
    {"sim/graphics/view/window_height", xplmType_Int, false, 0},
    {"sim/network/misc/network_time_sec", xplmType_Float, false, 0},
    {"sim/network/dataout/track_external_visual", xplmType_IntArray, false, 20},
    {"sim/operation/override/override_TCAS", xplmType_Int, true, 0},
    {"sim/cockpit2/tcas/targets/modeS_id", xplmType_IntArray, true, 64},
    {"sim/cockpit2/tcas/targets/position/x", xplmType_FloatArray, true, 64},
    {"sim/cockpit2/tcas/targets/flight_id", xplmType_Data, true, 512},
    {"sim/multiplayer/position/plane19_x", xplmType_Float | xplmType_Double, true, 0},
    {"sim/multiplayer/position/plane1_gear_deploy", xplmType_FloatArray, true, 10},
    {"sim/multiplayer/position/plane7_throttle", xplmType_FloatArray, true, 8},
    {"sim/multiplayer/position/plane3_taxi_light_on", xplmType_Int, true, 0},
};

// Looks up each row by name as a plugin would and asks the handle for its types, its writability
// and, where it has elements, its size.
TEST_F(HostTest, OffersTheSimulatorsDataRefsWithTheirTypesAndSizes)
{
    for (const auto &e : kSimulatorDataRefs) {
        // Adds the dataref's name to a failure inside the loop, which would otherwise not tell the
        // row.
        SCOPED_TRACE(e.name);
        XPLMDataRef ref = XPLMFindDataRef(e.name);
        // Ends the whole test on a missing dataref, since the calls below need a handle.
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(XPLMGetDataRefTypes(ref), e.types);
        EXPECT_EQ(XPLMCanWriteDataRef(ref), e.writable ? 1 : 0);
        // Tests the bit rather than equality, so a row that combines types is checked for each
        // array type it has. A null buffer asks for the number of elements instead of copying
        // them.
        if (e.types & xplmType_IntArray) {
            EXPECT_EQ(XPLMGetDatavi(ref, nullptr, 0, 0), e.size);
        }
        if (e.types & xplmType_FloatArray) {
            EXPECT_EQ(XPLMGetDatavf(ref, nullptr, 0, 0), e.size);
        }
        if (e.types & xplmType_Data) {
            EXPECT_EQ(XPLMGetDatab(ref, nullptr, 0, 0), e.size);
        }
    }
    // The table has plane19_x, so this pins the end of the numbered aircraft.
    EXPECT_EQ(XPLMFindDataRef("sim/multiplayer/position/plane20_x"), nullptr);
    EXPECT_EQ(XPLMFindDataRef("sim/no/such/dataref"), nullptr);
    // The two failed lookups give null but do not count as errors, so a plugin can probe for a
    // dataref.
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, HostWritesReachThePluginAndReadOnlyDataRefsRefusePluginWrites)
{
    XPLMDataRef latitude = XPLMFindDataRef("sim/flightmodel/position/latitude");
    // The host's setter works on a dataref that a plugin may not write; this is how a test feeds
    // in simulator state.
    EXPECT_TRUE(host.SetDouble("sim/flightmodel/position/latitude", 50.0333));
    EXPECT_EQ(XPLMGetDatad(latitude), 50.0333);
    // The call returns nothing, so the refusal shows in the unchanged value and the recorded
    // error.
    XPLMSetDatad(latitude, 1.0);
    EXPECT_EQ(XPLMGetDatad(latitude), 50.0333);
    EXPECT_TRUE(Contains(host.Errors(), "'sim/flightmodel/position/latitude' is read-only"));

    XPLMDataRef squawk = XPLMFindDataRef("sim/cockpit/radios/transponder_code");
    XPLMSetDatai(squawk, 7000);
    EXPECT_EQ(host.GetInt("sim/cockpit/radios/transponder_code"), 7000);
}

TEST_F(HostTest, AReadOfTheWrongTypeGivesZeroAndIsRecorded)
{
    EXPECT_TRUE(host.SetInt("sim/cockpit/radios/transponder_code", 2000));
    // There is no conversion: the stored 2000 is not returned as 2000.0f. The 1 in the message
    // below is xplmType_Int.
    EXPECT_EQ(XPLMGetDataf(XPLMFindDataRef("sim/cockpit/radios/transponder_code")), 0.0f);
    EXPECT_TRUE(Contains(host.Errors(), "XPLMGetDataf: simulator dataref 'sim/cockpit/radios/transponder_code' has types 1"));
}

TEST_F(HostTest, ArraysAreReadAndWrittenByOffsetAndClipped)
{
    ASSERT_EQ(XPLMAcquirePlanes(nullptr, nullptr, nullptr), 1);  // the TCAS targets are the holder's
    XPLMDataRef ids = XPLMFindDataRef("sim/cockpit2/tcas/targets/modeS_id");
    int in[3] = {0xABCDEF, 0x123456, 0x0F0F0F};
    // Starts at element 1, so element 0 keeps its initial 0, as the read from offset 0 shows.
    XPLMSetDatavi(ids, in, 1, 3);
    // Prefilled with -1 so that an element the host failed to fill would not pass for a real 0.
    int out[4] = {-1, -1, -1, -1};
    EXPECT_EQ(XPLMGetDatavi(ids, out, 0, 4), 4);
    EXPECT_EQ(std::vector<int>(out, out + 4), (std::vector<int>{0, 0xABCDEF, 0x123456, 0x0F0F0F}));
    EXPECT_EQ(XPLMGetDatavi(ids, out, 62, 4), 2);  // two elements left
    // An offset equal to the length is a valid read of nothing, with no error recorded.
    EXPECT_EQ(XPLMGetDatavi(ids, out, 64, 4), 0);
    EXPECT_TRUE(host.Errors().empty());
    XPLMSetDatavi(ids, in, 63, 3);  // only the first fits: allowed, it is written
    EXPECT_EQ(host.GetInts("sim/cockpit2/tcas/targets/modeS_id")[63], 0xABCDEF);
    EXPECT_TRUE(host.Errors().empty());
    // A partly fitting write leaves a warning, not an error: 64 - 63 = 1 of the three values has
    // room.
    EXPECT_EQ(host.Warnings(), std::vector<std::string>{"XPLMSetDatavi: 'sim/cockpit2/tcas/targets/modeS_id' takes "
                                                        "64 elements; 1 of the 3 at 63 were written"});
    XPLMSetDatavi(ids, in, -1, 3);
    EXPECT_EQ(host.Errors().size(), 1u);  // a negative offset is no array position

    XPLMDataRef flightIds = XPLMFindDataRef("sim/cockpit2/tcas/targets/flight_id");
    // The 512 bytes hold 64 targets of 8 bytes, so offset 8 is the second target. The literal has
    // 8 bytes: six characters, the written zero and the implicit one.
    XPLMSetDatab(flightIds, const_cast<char *>("DLH123\0"), 8, 8);
    const auto bytes = host.GetBytes("sim/cockpit2/tcas/targets/flight_id");
    // The string is built up to the first zero byte, so this also checks that the text is
    // terminated.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(bytes.data() + 8)), "DLH123");
}

TEST_F(HostTest, DataRefsFollowTheSimulatorVersionAndCanBeRemovedOrAdded)
{
    // Changes the version in the middle of the test, and the lookups that follow answer for the
    // new one. At 11000 the TCAS targets are missing and the frame period is found under its older
    // name.
    host.SetVersions(11000);
    EXPECT_EQ(XPLMFindDataRef("sim/cockpit2/tcas/targets/modeS_id"), nullptr);
    EXPECT_EQ(XPLMFindDataRef("sim/time/framerate_period"), nullptr);
    EXPECT_NE(XPLMFindDataRef("sim/operation/misc/frame_rate_period"), nullptr);
    EXPECT_NE(XPLMFindDataRef("sim/cockpit2/radios/actuators/com1_frequency_hz_833"), nullptr);
    // Older still: the 8.33 kHz frequency is gone, while the older frequency dataref can be found.
    host.SetVersions(10200);
    EXPECT_EQ(XPLMFindDataRef("sim/cockpit2/radios/actuators/com1_frequency_hz_833"), nullptr);
    EXPECT_NE(XPLMFindDataRef("sim/cockpit/radios/com1_freq_hz"), nullptr);

    EXPECT_TRUE(host.RemoveDataRef("sim/graphics/view/visibility_effective_m"));
    EXPECT_EQ(XPLMFindDataRef("sim/graphics/view/visibility_effective_m"), nullptr);
    // A test can add a dataref of its own; the 5 comes back as the element count from a
    // null-buffer read.
    EXPECT_TRUE(host.DefineDataRef("sim/test/some_array", xplmType_FloatArray, false, 5));
    EXPECT_EQ(XPLMGetDatavf(XPLMFindDataRef("sim/test/some_array"), nullptr, 0, 0), 5);
}

TEST_F(HostTest, TheHostKeepsTimeAndScreenDataRefsCurrent)
{
    host.SetFramePeriod(0.025);
    host.SetScreenSize(1280, 720);
    // Time advances with the frames, not with the clock on the wall: 40 * 0.025 s = 1 s. The
    // period therefore has to be set before stepping.
    host.StepFrames(40);
    EXPECT_FLOAT_EQ(host.GetFloat("sim/network/misc/network_time_sec"), 1.0f);
    EXPECT_FLOAT_EQ(host.GetFloat("sim/time/framerate_period"), 0.025f);
    EXPECT_EQ(host.GetInt("sim/graphics/view/window_width"), 1280);
    EXPECT_EQ(host.GetInt("sim/graphics/view/window_height"), 720);
    EXPECT_FLOAT_EQ(XPLMGetElapsedTime(), 1.0f);
    EXPECT_EQ(XPLMGetCycleNumber(), 40);
}

// Accessor callbacks over a small record.
struct Published
{
    int value = 7;
    float array[4] = {1, 2, 3, 4};
};

int GetValue(void *refcon)
{
    return static_cast<Published *>(refcon)->value;
}

void SetValue(void *refcon, int value)
{
    static_cast<Published *>(refcon)->value = value;
}

// With a null buffer it returns the length, otherwise it copies and returns the number copied.
// This is the same convention the plugin calls follow.
int GetArray(void *refcon, float *out, int offset, int max)
{
    auto *p = static_cast<Published *>(refcon);
    if (out == nullptr)
        return 4;
    int n = 0;
    // Stops at the end of the array or of the buffer, whichever comes first: offset 2 with max 4
    // copies elements 2 and 3 and returns 2, and offset 4 returns 0. The offset must not be
    // negative.
    for (int i = offset; i < 4 && n < max; ++i, ++n)
        out[n] = p->array[i];
    return n;
}

// Publishes the int with a reader and a writer and the array with a reader alone; the other
// accessors are null. Both refcons point to p, so p must live as long as the accessors can be
// called.
XPLMDataRef Register(const char *name, Published &p)
{
    return XPLMRegisterDataAccessor(name, xplmType_Int | xplmType_FloatArray, 1, GetValue, SetValue, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, GetArray, nullptr, nullptr, nullptr, &p, &p);
}

TEST_F(HostTest, AccessorsServeReadsAndWritesAndKeepTheirHandleWhenRegisteredAgain)
{
    Published p;
    XPLMDataRef ref = Register("test/published", p);
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(XPLMFindDataRef("test/published"), ref);
    EXPECT_EQ(XPLMGetDatai(ref), 7);
    XPLMSetDatai(ref, 9);
    EXPECT_EQ(p.value, 9);
    // The host's own getter is served by GetArray, the same callback that serves a plugin's read.
    EXPECT_EQ(host.GetFloats("test/published"), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(host.PluginDataRefs(), std::vector<std::string>{"test/published"});

    EXPECT_EQ(Register("test/published", p), nullptr);  // taken
    EXPECT_EQ(Register("sim/cockpit/radios/transponder_code", p), nullptr);
    EXPECT_TRUE(Contains(host.Errors(), "'test/published' exists already"));
    // Drops the errors of the two refused registrations, so the check for none further down covers
    // just the steps after this.
    host.ClearErrors();

    XPLMUnregisterDataAccessor(ref);
    EXPECT_EQ(XPLMFindDataRef("test/published"), nullptr);
    // Without its owner the handle reads 0 and ignores writes: allowed, with a warning.
    EXPECT_EQ(XPLMGetDatai(ref), 0);
    XPLMSetDatai(ref, 5);
    XPLMUnregisterDataAccessor(ref);
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_EQ(host.Warnings(),
              (std::vector<std::string>{
                  "XPLMGetDatai: dataref 'test/published' is no longer published (reads give 0, writes are ignored)",
                  "XPLMSetDatai: dataref 'test/published' is no longer published (reads give 0, writes are ignored)",
                  "XPLMUnregisterDataAccessor: 'test/published' is unregistered already"}));
    // The write of 5 to the unregistered handle did not reach the record.
    EXPECT_EQ(p.value, 9);
    // The name gets its former handle back, so a plugin that kept the handle can read again
    // without another lookup.
    EXPECT_EQ(Register("test/published", p), ref);
    EXPECT_EQ(XPLMGetDatai(ref), 9);
}

// One counter for each sharer, at file scope because the notification is a plain function. The
// test sets both to zero first.
int g_notified[2] = {0, 0};

// The refcon is the counter's index cast to a pointer, not an address, so it must be 0 or 1.
void Changed(void *refcon)
{
    ++g_notified[reinterpret_cast<intptr_t>(refcon)];
}

TEST_F(HostTest, SharedDataNotifiesEverySharerOfAWrite)
{
    g_notified[0] = g_notified[1] = 0;
    ASSERT_EQ(XPLMShareData("test/shared/tailnum", xplmType_Data, Changed, reinterpret_cast<void *>(0)), 1);
    ASSERT_EQ(XPLMShareData("test/shared/tailnum", xplmType_Data, Changed, reinterpret_cast<void *>(1)), 1);
    // The name is bound to the type it was first shared with; another type gets 0. The next line
    // shows that a simulator dataref cannot be shared either.
    EXPECT_EQ(XPLMShareData("test/shared/tailnum", xplmType_Int, nullptr, nullptr), 0);  // other type
    EXPECT_EQ(XPLMShareData("sim/cockpit/radios/transponder_code", xplmType_Int, nullptr, nullptr), 0);
    // The two refused calls added no sharer.
    EXPECT_EQ(host.SharerCount("test/shared/tailnum"), 2);

    XPLMDataRef ref = XPLMFindDataRef("test/shared/tailnum");
    ASSERT_NE(ref, nullptr);
    char text[10] = "D-EABC";
    // One write notifies both sharers once. The text is six characters, and the 10 bytes also
    // carry the zeros that end it when it is read back.
    XPLMSetDatab(ref, text, 0, 10);
    EXPECT_EQ(g_notified[0], 1);
    EXPECT_EQ(g_notified[1], 1);
    char back[10] = {};
    EXPECT_EQ(XPLMGetDatab(ref, back, 0, 10), 10);
    EXPECT_STREQ(back, "D-EABC");

    // A sharer is identified by callback and refcon together, so this removes the first and leaves
    // the second. Repeating it finds no match and returns 0.
    EXPECT_EQ(XPLMUnshareData("test/shared/tailnum", xplmType_Data, Changed, reinterpret_cast<void *>(0)), 1);
    EXPECT_EQ(XPLMUnshareData("test/shared/tailnum", xplmType_Data, Changed, reinterpret_cast<void *>(0)), 0);
    XPLMSetDatab(ref, text, 0, 3);
    EXPECT_EQ(g_notified[0], 1);
    // The second write reached the remaining sharer, while the first stays at 1.
    EXPECT_EQ(g_notified[1], 2);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(HostTest, ForeignAndNullHandlesAreRecordedNotFollowed)
{
    // A made-up address. The host has to recognise its own handles before following one, as
    // reading through this pointer could crash the test.
    XPLMDataRef bogus = reinterpret_cast<XPLMDataRef>(uintptr_t{0x1234});
    EXPECT_EQ(XPLMGetDatai(bogus), 0);
    XPLMSetDataf(nullptr, 1.0f);
    EXPECT_EQ(XPLMGetDatai(XPLMFindPluginsMenu()), 0);  // a menu handle is no dataref
    // Null has its own message, and the menu handle gets the same one as the made-up address.
    // Nothing else may be recorded.
    EXPECT_EQ(host.Errors(), (std::vector<std::string>{"XPLMGetDatai: invalid dataref handle",
                                                       "XPLMSetDataf: null dataref handle",
                                                       "XPLMGetDatai: invalid dataref handle"}));
}

}  // namespace
