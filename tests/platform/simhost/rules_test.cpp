// The simulator's documented rules, each shown with a small plugin that keeps it and one that
// breaks it: the first runs clean, the second gets the recorded error or the documented
// behaviour. Allowed things get a warning at most.

#include "HostFixture.h"

#include <cmath>
#include <functional>

namespace {

// An object without geometry, since its counts are all 0; the tests need it to load, not to show
// anything.
const char *const kObject = "I\n800\nOBJ\n\nPOINT_COUNTS 0 0 0 0\n";

// Each test plays named scenarios in the rules plugin and compares what the plugin logged with
// what the host recorded. The plugin is unloaded by the time Play returns, so host state that
// lives only as long as the plugin has to be read in the drive function.
class RulesTest : public HostTest
{
protected:
    // Copied out of the host after the unload, so an outcome stays valid when the next Play resets
    // the host.
    struct Outcome
    {
        std::vector<std::string> said;  // the plugin's "rules: " lines
        std::vector<std::string> errors, warnings, leftBehind;
    };

    void SetUp() override
    {
        HostTest::SetUp();
        // The directory listing test expects exactly these four names, so a file added here
        // changes its result.
        for (const char *name : {"plane.obj", "a.obj", "b.obj", "c.obj"})
            WriteFile(std::string("objects/") + name, kObject);
    }

    // A fresh host (set up further by setup), the rules plugin loaded playing the scenario,
    // drive (default: three frames), and the plugin unloaded again.
    Outcome Play(const std::string &scenario, const std::function<void()> &drive = {},
                 const std::function<void()> &setup = {})
    {
        // One test may play several scenarios, and nothing recorded in one may count in the next.
        // The reset comes before setup, which would otherwise lose its settings.
        host.Reset();
        host.SetSystemPath(m_dir.string());
        // Runs before the plugin is loaded, so that its start already meets the simulator version,
        // local origin or sound result the test chose.
        if (setup)
            setup();
        // The plugin learns its scenario from this dataref, which therefore has to exist and be
        // filled before the load. The bytes are the name alone, without a terminating zero.
        host.DefineDataRef("simhost_rules/scenario", xplmType_Data, false, 64);
        host.SetBytes("simhost_rules/scenario", std::vector<uint8_t>(scenario.begin(), scenario.end()));
        Outcome outcome;
        if (!host.LoadPlugin(SIMHOST_RULES_PLUGIN)) {
            // The fatal ASSERT macros work only in functions returning void, so the failure is
            // added by hand and an empty outcome goes back.
            ADD_FAILURE() << scenario << ": " << host.LoadError();
            return outcome;
        }
        if (drive)
            drive();
        else
            host.StepFrames(3);
        // Unloading comes before the results are gathered, so that lines and errors from the
        // plugin's disable and stop are included and LeftBehind can tell what it failed to
        // release.
        host.UnloadPlugin();
        for (const auto &line : host.LogLines())
            if (line.rfind("rules: ", 0) == 0)
                outcome.said.push_back(line.substr(7));
        outcome.errors = host.Errors();
        outcome.warnings = host.Warnings();
        outcome.leftBehind = host.LeftBehind();
        return outcome;
    }

    static std::vector<std::string> Times(int n, const std::string &line)
    {
        return std::vector<std::string>(static_cast<size_t>(n), line);
    }

    // Looks at what the host recorded, not at what the plugin said; tests check those lines
    // separately. The lists are printed on failure, because a bare size would not tell which rule
    // was broken.
    static void Clean(const Outcome &o)
    {
        EXPECT_TRUE(o.errors.empty()) << ::testing::PrintToString(o.errors);
        EXPECT_TRUE(o.warnings.empty()) << ::testing::PrintToString(o.warnings);
        EXPECT_TRUE(o.leftBehind.empty()) << ::testing::PrintToString(o.leftBehind);
    }

    // Made for Play's setup argument. The version is captured by value because the returned
    // function runs after this call has ended.
    static std::function<void()> Version(int version)
    {
        return [version] { Host().SetVersions(version); };
    }

    // Lets lambdas that capture nothing reach the host; the fixture's host member would need this.
    static simhost::SimHost &Host() { return simhost::Host(); }
};

TEST_F(RulesTest, TheModernRendererNeverDrawsTheAircraftPhase)
{
    // Under the modern renderer labels drawn in the aircraft phase never appear.
    std::vector<std::string> stringsDrawn;
    // Steps the frames one at a time, since the host reports the drawing of the last frame only.
    // As a drive function it replaces the default three frames.
    const auto countStrings = [&] {
        for (int i = 0; i < 3; ++i) {
            host.StepFrames(1);
            stringsDrawn.push_back(std::to_string(host.LastFrameDrawing().strings.size()));
        }
    };
    Outcome broken = Play("draw_in_aircraft_phase", countStrings);
    EXPECT_EQ(broken.said, std::vector<std::string>{"modern driver 1"});
    EXPECT_EQ(stringsDrawn, (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_TRUE(broken.errors.empty());
    EXPECT_EQ(broken.warnings, std::vector<std::string>{"XPLMRegisterDrawCallback: phase 25 is a legacy 3D phase, "
                                                        "which the modern renderer never draws"});

    // Both plays append to the same list.
    stringsDrawn.clear();
    Outcome kept = Play("draw_in_window_phase", countStrings);
    std::vector<std::string> said{"modern driver 1"};
    for (const auto &line : Times(3, "drew in phase 50"))
        said.push_back(line);
    EXPECT_EQ(kept.said, said);
    EXPECT_EQ(stringsDrawn, (std::vector<std::string>{"1", "1", "1"}));
    Clean(kept);

    // The OpenGL renderer of older simulators draws both (the dataref came with 11.50).
    for (const auto &[version, driver] : {std::pair{11550, "modern driver 0"}, std::pair{11410, "modern driver -1"}}) {
        for (const char *scenario : {"draw_in_aircraft_phase", "draw_in_window_phase"}) {
            SCOPED_TRACE(scenario);
            Outcome old = Play(scenario, {}, Version(version));
            EXPECT_EQ(old.said.front(), driver);
            // The driver line and one drawing line for each of the default three frames, in either
            // phase.
            EXPECT_EQ(old.said.size(), 4u);
            Clean(old);
        }
    }
}

TEST_F(RulesTest, InstancesNeedADataRefListTheirDataAndAPlaceOutsideDrawing)
{
    struct Case
    {
        const char *scenario;
        std::string error;  // empty: keeps the rule
        // Here -1 stands for no instance at all, and 0 for an instance that was made but had its
        // positions refused.
        int positions;      // positions the instance took
    };
    const Case cases[] = {
        {"instance_without_dataref_list",
         "XPLMCreateInstance: no dataref list (a list without datarefs is one null pointer)", -1},
        {"instance_with_empty_dataref_list", "", 3},
        {"instance_position_without_data", "XPLMInstanceSetPosition: no data for the instance's 1 datarefs", 0},
        {"instance_position_while_drawing", "XPLMInstanceSetPosition: called from inside a drawing callback", 0},
        {"instance_position_in_flight_loop", "", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.scenario);
        int positions = -1;
        // The instances are looked at while the plugin is still loaded, as the unload follows
        // right after this function.
        Outcome o = Play(c.scenario, [&] {
            host.StepFrames(3);
            const auto instances = host.Instances();
            positions = instances.empty() ? -1 : instances[0].positionCount;
        });
        EXPECT_EQ(positions, c.positions);
        if (c.error.empty()) {
            EXPECT_EQ(o.said, std::vector<std::string>{"instance made"});
            Clean(o);
        } else {
            // The comparison below takes its length from the errors themselves, because the number
            // of repeats does not matter. An empty list would match it, so that is ruled out
            // first.
            ASSERT_FALSE(o.errors.empty());
            EXPECT_EQ(o.errors, Times(static_cast<int>(o.errors.size()), c.error));
        }
    }
}

TEST_F(RulesTest, OnlyTheHolderOfThePlanesWritesTheTrafficAndDisablingTakesThemAway)
{
    int active = 0;
    int modeS = 0;
    // A single frame, so that each of the five refused calls appears once.
    Outcome broken = Play("traffic_without_planes", [&] { host.StepFrames(1); });
    EXPECT_EQ(broken.errors,
              (std::vector<std::string>{
                  "XPLMSetDatai: writing 'sim/operation/override/override_TCAS' needs the planes, which the caller "
                  "does not hold",
                  "XPLMSetDatavi: writing 'sim/cockpit2/tcas/targets/modeS_id' needs the planes, which the caller "
                  "does not hold",
                  "XPLMSetDataf: writing 'sim/multiplayer/position/plane1_x' needs the planes, which the caller does "
                  "not hold",
                  "XPLMSetActiveAircraftCount: setting the active count needs the planes, which the caller does not "
                  "hold",
                  "XPLMDisableAIForPlane: switching a plane's AI off needs the planes, which the caller does not "
                  "hold"}));

    Outcome kept = Play("traffic_with_planes", [&] {
        // Read before the unload, while the plugin still holds the planes and its traffic is in
        // place.
        host.StepFrames(1);
        active = host.Planes().active;
        modeS = host.GetInts("sim/cockpit2/tcas/targets/modeS_id")[1];
    });
    EXPECT_EQ(kept.said, std::vector<std::string>{"planes acquired"});
    EXPECT_EQ(active, 2);
    EXPECT_EQ(modeS, 0xABCDEF);
    Clean(kept);

    // Disabled and enabled again, a plugin holds the planes only when it acquires them again.
    XPLMPluginID controllerWhileDisabled = 0;
    // One frame with the planes, then one after the plugin was disabled and enabled. The
    // controller is read in between, while the plugin is disabled, to show that the disable itself
    // gives the planes up.
    const auto reenable = [&] {
        host.StepFrames(1);
        host.DisablePlugin();
        controllerWhileDisabled = host.Planes().controller;
        host.EnablePlugin();
        host.StepFrames(1);
    };
    broken = Play("planes_acquired_once", reenable);
    EXPECT_EQ(controllerWhileDisabled, XPLM_NO_PLUGIN_ID);
    EXPECT_EQ(broken.said, std::vector<std::string>{"planes acquired"});
    // The five calls of the first frame passed, as the plugin held the planes then; the same five
    // are refused after the re-enable.
    EXPECT_EQ(broken.errors.size(), 5u);  // the second frame's writes
    kept = Play("traffic_with_planes", reenable);
    EXPECT_EQ(kept.said, Times(2, "planes acquired"));
    Clean(kept);
}

TEST_F(RulesTest, AnotherPluginAsksTheHolderForThePlanes)
{
    XPLMPluginID other = XPLM_NO_PLUGIN_ID;
    XPLMPluginID controller = XPLM_NO_PLUGIN_ID, waiting = XPLM_NO_PLUGIN_ID;
    const auto ask = [&] {
        // Added inside the drive function, because Play resets the host before it runs.
        other = host.AddFakePlugin("Other Traffic", "example.other");
        host.StepFrames(1);
        // False in both scenarios: the request does not succeed at once even when the holder lets
        // go. Who got the planes shows in the controller read next.
        EXPECT_FALSE(host.AcquirePlanesFor(other));
        controller = host.Planes().controller;
        waiting = host.Planes().fakeWaiting;
    };
    Outcome letGo = Play("planes_let_go_when_asked", ask);
    EXPECT_EQ(letGo.said, (std::vector<std::string>{"planes acquired", "planes wanted by Other Traffic"}));
    EXPECT_EQ(controller, other);
    EXPECT_EQ(waiting, XPLM_NO_PLUGIN_ID);
    Clean(letGo);

    XPLMPluginID afterDisable = XPLM_NO_PLUGIN_ID;
    // Repeats the same request, then disables the holder to show that a waiting plugin is served
    // without asking again.
    Outcome kept = Play("planes_kept_when_asked", [&] {
        ask();
        host.DisablePlugin();
        afterDisable = host.Planes().controller;
    });
    EXPECT_EQ(kept.said, (std::vector<std::string>{"planes acquired", "planes wanted by Other Traffic"}));
    EXPECT_NE(controller, other);
    EXPECT_EQ(waiting, other);
    EXPECT_EQ(afterDisable, other);  // freed by the disable, the waiting plugin gets them
    Clean(kept);
}

TEST_F(RulesTest, FlightLoopsStopAndRescheduleThroughTheirReturnValue)
{
    Outcome broken = Play("loop_unregisters_itself");
    EXPECT_EQ(broken.said, Times(3, "loop ran"));  // refused: the loop goes on
    EXPECT_EQ(broken.errors, Times(3, "XPLMUnregisterFlightLoopCallback: called from inside the loop's own callback "
                                      "(return 0 to stop it)"));
    Outcome kept = Play("loop_returns_zero");
    EXPECT_EQ(kept.said, Times(1, "loop ran"));
    Clean(kept);

    broken = Play("loop_sets_its_own_interval");
    EXPECT_EQ(broken.said, Times(3, "loop ran"));
    EXPECT_EQ(broken.errors, Times(3, "XPLMSetFlightLoopCallbackInterval: called from inside the loop's own callback "
                                      "(its return value sets the interval)"));
    kept = Play("loop_returns_its_interval");
    // The three frames together last far less than that second.
    EXPECT_EQ(kept.said, Times(1, "loop ran"));  // next after one second
    Clean(kept);
}

TEST_F(RulesTest, RegisteredLoopsRunBeforeTheFlightModelInTheOrderLoopsWereMade)
{
    // Two frames, so that the order is shown to hold from frame to frame and not just for the
    // first calls.
    Outcome o = Play("loops_in_order", [&] { host.StepFrames(2); });
    const std::vector<std::string> frame{"loop registered", "loop created before the flight model",
                                         "loop created after the flight model"};
    std::vector<std::string> expected = frame;
    expected.insert(expected.end(), frame.begin(), frame.end());
    EXPECT_EQ(o.said, expected);
    Clean(o);
}

TEST_F(RulesTest, AStopMayUnregisterAgainWhatTheDisableUnregistered)
{
    // Clean does not fit here, as the repeated unregistering is allowed but earns warnings; errors
    // and leftovers are checked on their own.
    Outcome o = Play("stop_unregisters_again");
    EXPECT_TRUE(o.errors.empty());
    EXPECT_TRUE(o.leftBehind.empty());
    EXPECT_EQ(o.warnings,
              (std::vector<std::string>{
                  "XPLMUnregisterFlightLoopCallback: the callback is not registered (any more)",
                  "XPLMUnregisterDrawCallback: the callback is not registered (any more) for phase 50"}));
}

TEST_F(RulesTest, AWindowGetsEveryCallback)
{
    Outcome broken = Play("window_without_cursor_and_wheel");
    EXPECT_EQ(broken.said, std::vector<std::string>{"window refused"});
    // The message names the missing callbacks together, so one refused window gives one error.
    EXPECT_EQ(broken.errors, std::vector<std::string>{"XPLMCreateWindowEx: null callbacks (cursor, mouse wheel, right "
                                                      "click); every callback must be given"});
    Outcome kept = Play("window_with_every_callback");
    std::vector<std::string> said{"window made"};
    for (const auto &line : Times(3, "window drawn"))
        said.push_back(line);
    EXPECT_EQ(kept.said, said);
    Clean(kept);
}

TEST_F(RulesTest, AFailedPlayStillEndsThroughItsCallback)
{
    // Called before the play returns, with the error.
    Outcome broken = Play("sound_without_buffer");
    // The order of the lines is the point: the callback speaks before the plugin can report that
    // it got no channel. In the good play below, the channel comes first.
    EXPECT_EQ(broken.said, (std::vector<std::string>{"sound ended with " + std::to_string(FMOD_ERR_INVALID_PARAM),
                                                     "channel none"}));
    EXPECT_EQ(broken.errors, std::vector<std::string>{
                                 "XPLMPlayPCMOnBus: no buffer, or an unknown format, rate, channel count or bus"});
    // At 20 ms a frame, six frames make 0.12 s and outlast the sound. The default three would stop
    // at 0.06 s, before its end callback.
    Outcome kept = Play("sound_with_buffer", [&] { host.StepFrames(6); });  // 0.1 s of sound
    EXPECT_EQ(kept.said, (std::vector<std::string>{"channel playing", "sound ended with 0"}));
    Clean(kept);
    // The sound engine may fail a good play too (2: no channel free).
    Outcome failed = Play("sound_with_buffer", {}, [] { Host().SetSoundPlayResult(2); });
    // The plugin sees the same sequence as for its own mistake, but nothing is recorded against
    // it, since its call was correct.
    EXPECT_EQ(failed.said, (std::vector<std::string>{"sound ended with 2", "channel none"}));
    Clean(failed);
}

TEST_F(RulesTest, APathLoadedTwiceIsOneObjectWithTwoReferences)
{
    int references = 0;
    Outcome kept = Play("object_loaded_twice", [&] {
        host.StepFrames(1);
        // Read before the unload; one entry with two references shows that the second load did not
        // make another object.
        references = host.Objects()[0].references;
    });
    EXPECT_EQ(kept.said, std::vector<std::string>{"same object yes"});
    EXPECT_EQ(references, 2);
    Clean(kept);
    Outcome broken = Play("object_unloaded_too_often");
    EXPECT_EQ(broken.said, (std::vector<std::string>{"same object yes", "instance refused"}));
    const std::string path = (m_dir / "objects/plane.obj").string();
    // The error is recorded where the dead object is used, and it names the full path under this
    // test's directory.
    EXPECT_EQ(broken.errors, std::vector<std::string>{"XPLMCreateInstance: object '" + path + "' was unloaded"});
}

TEST_F(RulesTest, ObjectPathsAreAbsoluteOnlyWithNativePaths)
{
    Outcome broken = Play("object_absolute_path");
    EXPECT_EQ(broken.said, std::vector<std::string>{"absolute path not found"});
    EXPECT_TRUE(broken.errors.empty());
    ASSERT_EQ(broken.warnings.size(), 1u);
    // The warning is searched for its fixed part rather than compared whole. It is no error: the
    // load simply finds nothing.
    EXPECT_NE(broken.warnings[0].find("is absolute but native paths are off"), std::string::npos);
    Outcome kept = Play("object_absolute_native_path");
    EXPECT_EQ(kept.said, std::vector<std::string>{"absolute path loaded"});
    Clean(kept);
}

TEST_F(RulesTest, LocalPositionsGoStaleWhenTheLocalOriginMoves)
{
    // The plugin keeps an instance over 50.01 N 8.51 E at 500 m; the origin moves 30 km away.
    const auto whereItStands = [&](double &lat, double &lon, double &alt) {
        // Captures the caller's variables through the reference parameters, so the function may
        // run after whereItStands has returned; lat, lon and alt must live until Play is done.
        return [&] {
            host.StepFrames(1);
            host.MoveLocalOrigin(50.3, 8.7);
            // Gives the plugin a frame to place its instance again. The position read next is
            // converted with the new origin.
            host.StepFrames(1);
            const XPLMDrawInfo_t p = host.Instances().at(0).position;
            XPLMLocalToWorld(p.x, p.y, p.z, &lat, &lon, &alt);
        };
    };
    const auto origin = [] { Host().SetLocalOrigin(50.0, 8.5); };
    double lat = 0, lon = 0, alt = 0;
    Outcome broken = Play("instance_at_cached_local_position", whereItStands(lat, lon, alt), origin);
    // The stale position still means about 0.01 degrees north of the origin, so it now reads as
    // about 50.31 instead of 50.01: 0.3 degrees off, beyond the 0.2 asked for.
    EXPECT_GT(std::abs(lat - 50.01), 0.2);  // now somewhere near the new origin
    // The host has no complaint about a stale position; the wrong place is the only sign of it.
    Clean(broken);
    Outcome kept = Play("instance_at_world_position", whereItStands(lat, lon, alt), origin);
    EXPECT_NEAR(lat, 50.01, 1e-5);
    EXPECT_NEAR(lon, 8.51, 1e-5);
    EXPECT_NEAR(alt, 500.0, 0.05);
    Clean(kept);
}

TEST_F(RulesTest, TheTerrainIsFoundByProbingNotByTakingItsElevationAsLocalHeight)
{
    // The aircraft stands at 50.01 N 8.51 E, 29 km from the origin at 50.0 N 8.1 E, where the
    // ground lies 67 m below the tangent plane's height for 300 m.
    double alt = 0;
    const auto standing = [&] {
        host.StepFrames(1);
        const XPLMDrawInfo_t p = host.Instances().at(0).position;
        double lat = 0, lon = 0;
        XPLMLocalToWorld(p.x, p.y, p.z, &lat, &lon, &alt);
    };
    const auto far = [] {
        // Set before the plugin loads. The distance matters: over about 29.3 km the earth curves
        // away from the tangent plane by distance squared over twice its radius, roughly 67 m.
        // Near the origin both scenarios would give almost the same height.
        Host().SetLocalOrigin(50.0, 8.1);
        Host().SetTerrainHeight(300.0);
    };
    Outcome broken = Play("instance_on_terrain_elevation", standing, far);
    // 300 m of terrain plus the 66 m leaves some 6 m to spare above this bound.
    EXPECT_GT(alt, 360.0);  // floating 66 m above the ground
    Clean(broken);
    Outcome kept = Play("instance_on_probed_terrain", standing, far);
    EXPECT_NEAR(alt, 300.0, 0.05);
    Clean(kept);
}

TEST_F(RulesTest, AMapProjectionIsGoodOnlyInsideTheLayersCallbacks)
{
    size_t icons = 0;
    const auto openMap = [&] {
        simhost::MapView view;
        view.centerLatitude = 50.0;
        view.centerLongitude = 8.5;
        host.OpenMap(view);
        host.StepFrames(3);
        // Counted while the map is open and the plugin still loaded.
        icons = host.MapIcons().size();
    };
    Outcome broken = Play("map_projection_kept", openMap);
    // The plugin's two calls, projecting and scaling, are refused in turn, twice over the three
    // frames.
    EXPECT_EQ(broken.errors,
              (std::vector<std::string>{
                  "XPLMMapProject: called outside the callbacks of a layer of the projection's map",
                  "XPLMMapScaleMeter: called outside the callbacks of a layer of the projection's map",
                  "XPLMMapProject: called outside the callbacks of a layer of the projection's map",
                  "XPLMMapScaleMeter: called outside the callbacks of a layer of the projection's map"}));
    Outcome kept = Play("map_projection_in_callbacks", openMap);
    EXPECT_EQ(icons, 1u);
    Clean(kept);
}

TEST_F(RulesTest, ADirectoryListingEndsWithAnEmptyNameAndANullIndex)
{
    Outcome tight = Play("listing_without_room_for_the_ending");
    // The files are those SetUp wrote. Without room for the ending, the fourth name is left out
    // and the result is 0, so a caller has to go on listing; the index array ends in null either
    // way.
    EXPECT_EQ(tight.said, (std::vector<std::string>{"listed 3 of 4 (a.obj b.obj c.obj), all 0", "then a null index"}));
    Clean(tight);
    Outcome roomy = Play("listing_with_room_for_the_ending");
    EXPECT_EQ(roomy.said,
              (std::vector<std::string>{"listed 4 of 4 (a.obj b.obj c.obj plane.obj), all 1", "then a null index"}));
    Clean(roomy);
}

TEST_F(RulesTest, TheSimulatorsOwnMessagesArriveAtPlausibleMoments)
{
    std::vector<std::string> beforeTheFirstFrame;
    Outcome o = Play("messages", [&] {
        // Taken straight after the load: messages must wait for the first frame, so the log has to
        // be empty here.
        beforeTheFirstFrame = host.LogLines();
        host.StepFrames(2);
        host.SetAircraftCounts(30, 1);
        host.SetAircraftCounts(30, 5);  // the total is unchanged
        host.DisablePlugin();
        host.EnablePlugin();
        host.StepFrames(1);
        host.SendSimulatorMessage(XPLM_MSG_SCENERY_LOADED);
    });
    EXPECT_TRUE(beforeTheFirstFrame.empty());
    // The changed total gives 105 once. The second count call changes only the active number and
    // adds nothing, and neither does disabling and enabling. The scenery message sent at the end
    // comes last as 104.
    EXPECT_EQ(o.said, (std::vector<std::string>{"message 102 from 0 with 0", "message 103 from 0 with 0",
                                                "message 105 from 0 with 0", "message 104 from 0 with 0"}));
    Clean(o);
}

TEST_F(RulesTest, TheSdkVersionIsTheOneThatComesWithTheSimulator)
{
    EXPECT_EQ(Play("versions").said, std::vector<std::string>{"versions 12100 411"});
    // The empty drive keeps the default three frames; the version has to go in as setup so that it
    // is in force when the plugin starts.
    EXPECT_EQ(Play("versions", {}, Version(12000)).said, std::vector<std::string>{"versions 12000 400"});
    EXPECT_EQ(Play("versions", {}, Version(11550)).said, std::vector<std::string>{"versions 11550 303"});
}

TEST_F(RulesTest, WritesPastAnArraysEndAndReadsOfAnUnpublishedDataRefAreAllowed)
{
    int last = 0;
    // No frame is stepped, so the plugin has already written while it was being loaded and
    // enabled. Index 63 is the last of the 64 elements: of three values written from there, one
    // fits.
    Outcome o = Play("array_write_past_end", [&] { last = host.GetInts("sim/cockpit2/tcas/targets/modeS_id")[63]; });
    EXPECT_EQ(last, 0x111111);  // what fits is written
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.warnings, std::vector<std::string>{"XPLMSetDatavi: 'sim/cockpit2/tcas/targets/modeS_id' takes 64 "
                                                   "elements; 1 of the 3 at 63 were written"});

    o = Play("dataref_read_after_its_owner_left");
    // After its owner has left, the dataref reads as 0 instead of its last value 42, with one
    // warning and no error.
    EXPECT_EQ(o.said, (std::vector<std::string>{"read 42", "read 0"}));
    EXPECT_TRUE(o.errors.empty());
    EXPECT_EQ(o.warnings.size(), 1u);
}

}  // namespace
