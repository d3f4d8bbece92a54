// The library's start and end through its C interface: the resource folder and its files, what
// a start registers in the host and that the end leaves nothing; the model and plane queries and
// the plane notification observers.

#include "LibraryFixture.h"

#include <algorithm>
#include <cstring>

using namespace MPA;

namespace {

// Drives the library through a whole life in a simulated host and compares return texts, the
// shared state in glob and the host's log with what each step should leave behind. InitTest leaves
// the start to each test, which first writes the resource files and calls MPAMultiplayerCleanup
// before starting again with other input. QueryTest starts the library in SetUp, so its tests go
// straight to models, planes, observers and legacy creation. Log checks often compare the complete
// list of one level, so an earlier message that is not cleared counts as a failure. The observers
// write to the global gNotified, which a test must clear before it reads it.
class InitTest : public LibraryTest
{
protected:
    // Everything of the library's own that is alive in the host.
    std::vector<std::string> Registered() const
    {
        std::vector<std::string> what = host.PluginDataRefs();
        // Flight loops, instances and probes are known only by their number, so each adds one
        // fixed word; datarefs and objects appear by name.
        for (int i = 0; i < host.FlightLoopCount(); ++i)
            what.push_back("flight loop");
        for (size_t i = 0; i < host.Instances().size(); ++i)
            what.push_back("instance");
        // An object that was loaded and then unloaded may still be in the host's list, so only
        // those with the loaded flag set count as left over.
        for (const simhost::ObjectInfo &o : host.Objects())
            if (o.loaded)
                what.push_back("object " + o.path);
        for (int i = 0; i < host.ProbeCount(); ++i)
            what.push_back("probe");
        return what;
    }
};

TEST_F(InitTest, AMissingMandatoryFileFailsTheStartAndRegistersNothing)
{
    struct Case
    {
        const char *missing;
        const char *result;
    };
    // The rounds share one fixture and one folder. Each round deletes the folder and writes it
    // again without its own file, because the files of the round before would otherwise still be
    // there: Doc8643.txt, written in round one, would be found in round two.
    for (const Case &c : {Case{"related.txt", "related.txt not found in resource directory"},
                          Case{"Doc8643.txt", "Doc8643.txt not found in resource directory"},
                          Case{"MapIcons.png", "MapIcons.png not found in resource directory"}}) {
        SCOPED_TRACE(c.missing);
        std::filesystem::remove_all(m_dir / "Resources");
        WriteLibraryFiles(c.missing);
        // The FATAL list below must hold exactly one message, so the one from the previous round
        // has to go first.
        host.ClearLog();
        EXPECT_STREQ(MPAMultiplayerInit("Corvanta/mac", ResDir().c_str(), Prefs, "A320", nullptr), c.result);
        EXPECT_EQ(Messages("FATAL"), (std::vector<std::string>{"File '" + std::string(c.missing) +
                                                               "' is missing in resource directory '" + ResDir() +
                                                               "'"}));
        EXPECT_TRUE(Registered().empty());
        EXPECT_TRUE(host.Errors().empty());
    }
}

TEST_F(InitTest, AResourceFolderThatIsTooShortOrNotThereFailsTheStart)
{
    EXPECT_STREQ(MPAMultiplayerInit(nullptr, nullptr, Prefs, nullptr, nullptr), "resourceDir too short / nullptr");
    // Null and a path of four characters give the same result text; only the log tells them apart,
    // as <nullptr> and /tmp.
    EXPECT_STREQ(MPAMultiplayerInit(nullptr, "/tmp", Prefs, nullptr, nullptr), "resourceDir too short / nullptr");
    const std::string nowhere = (m_dir / "nowhere").string();
    EXPECT_STREQ(MPAMultiplayerInit(nullptr, nowhere.c_str(), Prefs, nullptr, nullptr),
                 "Resource directory unavailable");
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{"Resource directory too short: <nullptr>",
                                                           "Resource directory too short: /tmp",
                                                           "Resource directory '" + nowhere + "' does not exist!"}));
    EXPECT_TRUE(Registered().empty());
    // The configuration of the first steps stays.
    EXPECT_EQ(glob.xpThread, std::this_thread::get_id());
    EXPECT_EQ(glob.logLvl.load(), logDEBUG);
}

TEST_F(InitTest, TheResourceFolderEndsInOneSlashWithOrWithoutTheCallersSlash)
{
    WriteLibraryFiles();
    // ResDir() already ends in a slash, so the first start must not add a second one.
    std::string dir = ResDir();
    ASSERT_STREQ(MPAMultiplayerInit("P", dir.c_str(), Prefs, nullptr, nullptr), "");
    EXPECT_EQ(glob.resourceDir, dir);
    MPAMultiplayerCleanup();
    // Takes the slash off, so the second start has to add it itself. The file paths are then built
    // from the completed folder and hold one slash before the file name.
    dir.pop_back();
    ASSERT_STREQ(MPAMultiplayerInit("P", dir.c_str(), Prefs, nullptr, nullptr), "");
    EXPECT_EQ(glob.resourceDir, dir + "/");
    EXPECT_EQ(glob.pathRelated, dir + "/related.txt");
    EXPECT_EQ(glob.pathDoc8643, dir + "/Doc8643.txt");
    EXPECT_EQ(glob.pathMapIcons, dir + "/MapIcons.png");
    EXPECT_EQ(glob.pathObj8DataRefs, "");
}

TEST_F(InitTest, Obj8DataRefsIsOptionalButMissedWhenDataRefsAreToBeReplaced)
{
    WriteLibraryFiles();
    ASSERT_STREQ(MPAMultiplayerInit("P", ResDir().c_str(), Prefs, nullptr, nullptr), "");
    EXPECT_TRUE(Messages("WARN").empty());
    MPAMultiplayerCleanup();

    host.AdvanceTime(2.5);  // the preferences are asked again
    ASSERT_STREQ(MPAMultiplayerInit("P", ResDir().c_str(),
                                    [](const char *s, const char *k, int d) {
                                        // Answers 1 for this one key and hands the others to
                                        // Prefs. The lambda captures nothing, which lets it
                                        // convert to a plain function pointer.
                                        return std::strcmp(k, "replace_datarefs") == 0 ? 1 : Prefs(s, k, d);
                                    },
                                    nullptr, nullptr),
                 "");
    // The missing file costs a warning but not the start, which returns the same text as before.
    // The list covers both starts, so the first one, without replacement, added no warning.
    EXPECT_EQ(Messages("WARN"), (std::vector<std::string>{"File 'Obj8DataRefs.txt' is missing in resource directory '" +
                                                          ResDir() + "'"}));
    MPAMultiplayerCleanup();

    // One line with two dataref names, which the next start reads as one list entry.
    WriteFile("Resources/plugins/XELT_CSL/Obj8DataRefs.txt", "sim/a/b mpa/a/b\n");
    host.ClearLog();
    ASSERT_STREQ(MPAMultiplayerInit("P", ResDir().c_str(), Prefs, nullptr, nullptr), "");
    EXPECT_EQ(glob.pathObj8DataRefs, ResDir() + "Obj8DataRefs.txt");
    EXPECT_EQ(glob.listObj8DataRefs.size(), 1u);
}

TEST_F(InitTest, AReferenceFileThatCannotBeReadIsTheStartsResult)
{
    WriteLibraryFiles();
    // Replaces the good file with six lines of a single letter. The file exists, so the check for
    // missing files passes and the failure comes only when it is read.
    WriteFile("Resources/plugins/XELT_CSL/Doc8643.txt", "x\ny\nz\nu\nv\nw\n");
    EXPECT_STREQ(MPAMultiplayerInit("P", ResDir().c_str(), Prefs, nullptr, nullptr),
                 "Too many errors while trying to read file");
    // The parts had started; the end takes them down.
    MPAMultiplayerCleanup();
    EXPECT_TRUE(Registered().empty());
}

TEST_F(InitTest, AFullStartRegistersTheAnimationDataRefsAndTheUnloadingLoopAndTheEndRemovesAll)
{
    WriteLibraryFiles();
    ASSERT_STREQ(MPAMultiplayerInit("Corvanta/mac", ResDir().c_str(), Prefs, "B738", nullptr), "");
    EXPECT_EQ(glob.hostPluginName, "Corvanta/mac");
    EXPECT_EQ(glob.logTag, "Corvanta/mac");
    EXPECT_EQ(glob.defaultICAO, "B738");
    EXPECT_EQ(glob.pluginId, XPLMGetMyID());
    EXPECT_TRUE(Contains(Messages("INFO"), "MPA 3.3.1 initializing under X-Plane version 12100/Metal and XPLM version 411"));
    EXPECT_TRUE(Contains(Messages("INFO"), "Default ICAO aircraft type now is B738"));
    EXPECT_TRUE(Contains(host.LogLines(), " Corvanta/mac/MPA INFO "));

    // One dataref per animation name, read-only, float and float array.
    std::vector<std::string> names = host.PluginDataRefs();
    // Both lists are sorted, so the order of registration does not matter. The last element of
    // DR_NAMES is left out here and in the count at the end of the test.
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected(DR_NAMES.begin(), DR_NAMES.end() - 1);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    // Pins a name to its index. The comparison above takes its expected names from the same table,
    // so a name inserted before index 41 would pass there and fail only here.
    EXPECT_EQ(std::string(DR_NAMES[41]), "mpa/misc/touch_down");
    const XPLMDataRef dr = XPLMFindDataRef("mpa/controls/gear_ratio");
    ASSERT_NE(dr, nullptr);
    EXPECT_EQ(XPLMGetDataRefTypes(dr), xplmType_Float | xplmType_FloatArray);
    EXPECT_EQ(XPLMCanWriteDataRef(dr), 0);
    EXPECT_EQ(XPLMGetDataf(dr), 0.0f);
    // Filled with 7 so that an array left untouched is noticed: it would add up to 21, not 0.
    float values[3] = {7.0f, 7.0f, 7.0f};
    EXPECT_EQ(XPLMGetDatavf(dr, values, 0, 3), 3);
    EXPECT_EQ(values[0] + values[1] + values[2], 0.0f);
    EXPECT_EQ(host.FlightLoopCount(), 1);  // the models' unloading loop; the aircraft loop comes with aircraft

    ASSERT_STREQ(MPALoadCSLPackage(ResDir().c_str()), "");
    EXPECT_TRUE(Contains(Messages("INFO"), "Loading CSL package from Resources/plugins/XELT_CSL/"));
    EXPECT_EQ(MPAGetNumberOfInstalledModels(), 5);
    // Together with the package loaded above, this gives the end something to clear: models,
    // packages and an observer must all be gone afterwards.
    MPARegisterPlaneNotifierFunc([](MPAPlaneID, MPAPlaneNotification, void *) {}, nullptr);

    host.ClearLog();
    MPAMultiplayerCleanup();
    EXPECT_EQ(Messages("INFO"), (std::vector<std::string>{"MPA cleaning up..."}));
    EXPECT_TRUE(Registered().empty());
    EXPECT_EQ(MPAGetNumberOfInstalledModels(), 0);
    EXPECT_TRUE(glob.cslPackages.empty());
    EXPECT_TRUE(glob.planeObservers.empty());
    EXPECT_TRUE(host.Errors().empty());
    EXPECT_TRUE(host.Warnings().empty());

    // And it starts again.
    ASSERT_STREQ(MPAMultiplayerInitLegacyData(ResDir().c_str(), "P", ResDir().c_str(), Prefs, nullptr, nullptr), "");
    // The legacy start loads the package folder in its first argument itself, so the five models
    // are back without a call of MPALoadCSLPackage.
    EXPECT_EQ(MPAGetNumberOfInstalledModels(), 5);
    EXPECT_EQ(host.PluginDataRefs().size(), DR_NAMES.size() - 1);
}

TEST_F(InitTest, TheLegacyStartReturnsTheFirstError)
{
    // The legacy start has two steps, the start proper and then the packages, and returns the text
    // of the one that fails. Here the resource folder /x stops the first step; further down the
    // start succeeds and the folder without packages stops the second.
    EXPECT_STREQ(MPAMultiplayerInitLegacyData(ResDir().c_str(), "P", "/x", Prefs, nullptr, nullptr),
                 "resourceDir too short / nullptr");
    EXPECT_EQ(MPAGetNumberOfInstalledModels(), 0);  // no packages loaded after a failed start
    WriteLibraryFiles();
    const std::string empty = (m_dir / "empty").string();
    std::filesystem::create_directories(empty);
    EXPECT_STREQ(MPAMultiplayerInitLegacyData(empty.c_str(), "P", ResDir().c_str(), Prefs, nullptr, nullptr),
                 "No xsb_aircraft.txt found");
    EXPECT_STREQ(MPALoadCSLPackage(nullptr), "<nullptr> provided");
}

TEST_F(InitTest, NamesAndTypesAreSetAndLogged)
{
    // Without a log tag the name serves as tag too, giving Host and Host. A null name leaves the
    // name alone, so the next call changes only the tag, to HT. The library is not started in this
    // test, so the setters must work before a start.
    MPASetPluginName("Host", nullptr);
    EXPECT_EQ(glob.hostPluginName, "Host");
    EXPECT_EQ(glob.logTag, "Host");
    MPASetPluginName(nullptr, "HT");
    EXPECT_EQ(glob.hostPluginName, "Host");
    EXPECT_EQ(glob.logTag, "HT");

    MPASetDefaultPlaneICAO("B738", nullptr);
    MPASetDefaultPlaneICAO(nullptr, "ZZZX");
    // A null argument keeps the value and logs nothing, which is why three calls leave only two
    // INFO lines.
    MPASetDefaultPlaneICAO(nullptr, nullptr);
    EXPECT_EQ(glob.defaultICAO, "B738");
    EXPECT_EQ(glob.carIcaoType, "ZZZX");
    EXPECT_EQ(Messages("INFO"), (std::vector<std::string>{"Default ICAO aircraft type now is B738",
                                                          "Ground vehicle ICAO type now is ZZZX"}));
    EXPECT_STREQ(MPAMultiplayerOBJ7SupportEnable("x"), "OBJ7 format is no longer supported");

    // Of these six calls only the first may log an error; the exact comparison below fails if
    // another one does.
    MPASetPlaneRenderer(nullptr, nullptr);
    MPADumpOneCycle();
    MPAInitDefaultPlaneRenderer();
    MPADefaultPlaneRenderer(1);
    MPADeinitDefaultPlaneRenderer();
    MPALoadPlanesIfNecessary();
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{"MPASetPlaneRenderer() is NOT SUPPORTED in MPA"}));
}

// ---- models and planes

class QueryTest : public LibraryTest
{
protected:
    void SetUp() override
    {
        // GoogleTest calls only the most derived SetUp, so the base version has to be called here,
        // and before the start that builds on it.
        LibraryTest::SetUp();
        StartLibrary();
    }
};

TEST_F(QueryTest, ModelInfoInKeyOrderWithItsFirstCriterion)
{
    // Keys begin with the related group: 0 for C172 and the car, then A320 (line 2 of related.txt)
    // and B738 (line 3).
    std::vector<std::string> ids;
    for (int i = 0; i < MPAGetNumberOfInstalledModels(); ++i) {
        const char *id = nullptr, *type = nullptr, *airline = nullptr, *livery = nullptr;
        MPAGetModelInfo(i, &id, &type, &airline, &livery);
        ASSERT_NE(id, nullptr);
        ids.push_back(std::string(id) + "|" + type + "|" + airline + "|" + livery);
        // Asks for the same model through the second function, which fills strings instead of
        // handing out pointers; both must agree in all four fields.
        std::string id2, type2, airline2, livery2;
        MPAGetModelInfo2(i, id2, type2, airline2, livery2);
        EXPECT_EQ(ids.back(), id2 + "|" + type2 + "|" + airline2 + "|" + livery2);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"Fleet/C172|C172||", "Fleet/CAR|ZZZC||", "Fleet/A320|A320||",
                                             "Fleet/A320_DLH|A320|DLH|D-AIPA", "Fleet/B738|B738||"}));

    // Five models have the indexes 0 to 4, so 5 is the first one out of range. The pointer starts
    // with a known text to show that such a call leaves it as it was.
    const char *id = "untouched";
    MPAGetModelInfo(5, &id, nullptr, nullptr, nullptr);
    MPAGetModelInfo(0, nullptr, nullptr, nullptr, nullptr);  // every pointer may be null
    EXPECT_STREQ(id, "untouched");
    EXPECT_EQ(Messages("DEBUG"), (std::vector<std::string>{"inIndex 5 too high, have only 5 models"}));
}

TEST_F(QueryTest, MatchQualityAndTypeValidity)
{
    // All three criteria fit the installed model Fleet/A320_DLH, and this full match rates 1.
    EXPECT_EQ(MPAModelMatchQuality("A320", "DLH", "D-AIPA"), 1);
    // A null type is matched as the default type, which is A320 here.
    EXPECT_EQ(MPAModelMatchQuality(nullptr, nullptr, nullptr), MPAModelMatchQuality("A320", "", ""));
    EXPECT_EQ(MPACountPlanes(), 0);  // nothing was assigned
    // No B744 model is installed, yet the type is valid: validity does not depend on the models.
    EXPECT_EQ(MPAIsICAOValid("B744"), 1);
    EXPECT_EQ(MPAIsICAOValid("XXXX"), 0);
    EXPECT_EQ(MPAIsICAOValid(nullptr), 0);
}

TEST_F(QueryTest, PlanesByIdAndByIndex)
{
    // Id 0 stands for no plane, both with an empty list and for an index out of range.
    EXPECT_EQ(MPAGetNthPlane(0), 0u);
    // Added as 0x30, 0x10, 0x20 to tell two orders apart: the index follows the ascending id, so
    // index 0 is 0x10, while the aircraft vector keeps the order of adding, so 0x20 is
    // aircraft[2].
    Add("A320", "", "", 0x30);
    Add("B738", "", "", 0x10);
    Add("C172", "", "", 0x20);
    EXPECT_EQ(MPACountPlanes(), 3);
    EXPECT_EQ(MPAGetNthPlane(0), 0x10u);
    EXPECT_EQ(MPAGetNthPlane(1), 0x20u);
    EXPECT_EQ(MPAGetNthPlane(2), 0x30u);
    EXPECT_EQ(MPAGetNthPlane(3), 0u);
    EXPECT_EQ(MPAGetNthPlane(-1), 0u);
    EXPECT_EQ(MPAGetAircraft(0x20), aircraft[2].get());
    EXPECT_EQ(MPAGetAircraft(0x21), nullptr);
    EXPECT_EQ(MPAGetPlaneModelQuality(0x20), aircraft[2]->GetMatchQuality());
    EXPECT_EQ(MPAGetPlaneModelQuality(0x21), -1);
    EXPECT_EQ(MPAChangePlaneModel(0x21, "A320", "", ""), -1);

    MPASetPlaneVisibility(0x20, false);
    EXPECT_FALSE(aircraft[2]->IsVisible());
    MPASetPlaneVisibility(0x21, true);  // unknown: nothing
    // Even a known plane gives no data here, and the call logs an error.
    EXPECT_EQ(MPAGetPlaneData(0x20, MPA_DataType_Position, nullptr), MPA_Data_Unavailable);
    EXPECT_TRUE(Contains(Messages("ERROR"), "Calling this function from the outside should not be needed!"));
}

TEST_F(QueryTest, TextsGoIntoTheCallersBuffersCutToTheirSize)
{
    TestAircraft &ac = Add("A320", "DLH", "D-AIPA");
    const MPAPlaneID id = ac.GetModeS_id();
    // An assertion, because the lengths below are all counted from this name.
    ASSERT_EQ(ac.GetModelName(), "Fleet A320_DLH");  // 14 characters

    char buf[32];
    std::memset(buf, 'x', sizeof(buf));
    // The size includes the closing zero: 5 leaves room for four characters, "Flee", and buf[5]
    // keeps its 'x'. The result is the full length, so a caller sees from 14 against 5 that the
    // text was cut.
    EXPECT_EQ(MPAGetPlaneModelName(id, buf, 5), 14);
    EXPECT_STREQ(buf, "Flee");
    EXPECT_EQ(buf[5], 'x');
    EXPECT_EQ(MPAGetPlaneModelName(id, buf, sizeof(buf)), 14);
    EXPECT_STREQ(buf, "Fleet A320_DLH");
    EXPECT_EQ(MPAGetPlaneModelName(id, nullptr, 10), 14);
    EXPECT_EQ(MPAGetPlaneModelName(id, buf, 0), 14);
    // A negative size must be caught while it is still signed; as an unsigned number -3 would be a
    // huge length.
    EXPECT_EQ(MPAGetPlaneModelName(id, buf, -3), 14);
    EXPECT_EQ(MPAGetPlaneModelName(0x777, buf, sizeof(buf)), -1);

    char type[3], livery[5];
    std::memset(livery, 'x', sizeof(livery));
    // Each buffer is cut by its own size: 3 gives "A3" and 5 gives "D-AI", each with its closing
    // zero.
    MPAGetPlaneICAOAndLivery(id, type, sizeof(type), livery, sizeof(livery));
    EXPECT_STREQ(type, "A3");
    EXPECT_STREQ(livery, "D-AI");
    MPAGetPlaneICAOAndLivery(id, nullptr, 10, livery, 0);  // nothing to fill
    EXPECT_STREQ(livery, "D-AI");
}

TEST_F(QueryTest, NullTextsGiveAnErrorTextOrDoNothing)
{
    TestAircraft &ac = Add("A320", "DLH", "D-AIPA");
    const MPAPlaneID id = ac.GetModeS_id();
    EXPECT_STREQ(MPAMultiplayerInitLegacyData(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                 "resourceDir too short / nullptr");
    MPASetPluginName(nullptr, nullptr);
    EXPECT_EQ(glob.logTag, glob.hostPluginName);
    MPARegisterPlaneNotifierFunc(nullptr, nullptr);
    MPAUnregisterPlaneNotifierFunc(nullptr, nullptr);
    EXPECT_TRUE(glob.planeObservers.empty());
    EXPECT_GE(MPAChangePlaneModel(id, nullptr, nullptr, nullptr), 0);  // counts as empty: the default type
    // The aircraft keeps the type as it was asked for, while its model comes from the default
    // type, so the two may differ.
    EXPECT_EQ(ac.icaoType, "");
    EXPECT_EQ(ac.GetModel()->icaoType, "A320");
    MPAGetPlaneICAOAndLivery(id, nullptr, 0, nullptr, 0);
    EXPECT_EQ(MPAGetPlaneModelName(id, nullptr, 0), static_cast<int>(ac.GetModelName().size()));
    EXPECT_TRUE(host.Errors().empty());
}

// ---- observers

struct Notification
{
    MPAPlaneID id;
    // As the tests below show, 1 is created, 2 is a changed model and 3 is destroyed.
    MPAPlaneNotification what;
    // Identifies the registered pair: 1 and 2 are ObserverOne with kObserverA and kObserverB, 10
    // is ObserverTwo with kObserverA.
    int observer;
    // Needed to compare whole vectors of notifications, order included.
    bool operator==(const Notification &o) const { return id == o.id && what == o.what && observer == o.observer; }
};
// The observers are plain functions, so they leave their records in a global that outlives a
// single test.
std::vector<Notification> gNotified;
int kObserverA = 1, kObserverB = 2;

void ObserverOne(MPAPlaneID id, MPAPlaneNotification n, void *refcon)
{
    gNotified.push_back({id, n, *static_cast<int *>(refcon)});
}

void ObserverTwo(MPAPlaneID id, MPAPlaneNotification n, void *refcon)
{
    // The factor 10 keeps the two functions apart when they get the same refcon.
    gNotified.push_back({id, n, 10 * *static_cast<int *>(refcon)});
}

void ThrowingObserver(MPAPlaneID, MPAPlaneNotification, void *)
{
    // The library has to catch this: the text turns up in a FATAL message and the test goes on.
    throw std::runtime_error("observer failed");
}

TEST_F(QueryTest, ObserversAreToldInRegistrationOrderEachPairOnce)
{
    gNotified.clear();
    // ObserverTwo comes first so that registration order, 10, 1, 2, differs from the order of the
    // numbers.
    MPARegisterPlaneNotifierFunc(ObserverTwo, &kObserverA);
    MPARegisterPlaneNotifierFunc(ObserverOne, &kObserverA);
    MPARegisterPlaneNotifierFunc(ObserverOne, &kObserverA);  // the same pair: kept once
    MPARegisterPlaneNotifierFunc(ObserverOne, &kObserverB);  // another refcon: a second entry
    MPARegisterPlaneNotifierFunc(ThrowingObserver, nullptr);
    // Five calls give five messages, but the repeated pair leaves the count at 2.
    EXPECT_EQ(Messages("DEBUG"), (std::vector<std::string>{"1 observers registered", "2 observers registered",
                                                           "2 observers registered", "3 observers registered",
                                                           "4 observers registered"}));

    TestAircraft &ac = Add("A320", "", "", 0x42);
    const std::vector<Notification> created = {{0x42, 1, 10}, {0x42, 1, 1}, {0x42, 1, 2}};
    EXPECT_EQ(gNotified, created);  // a new aircraft is announced once, as created
    EXPECT_TRUE(Contains(Messages("FATAL"), "EXCEPTION CAUGHT: observer failed"));

    gNotified.clear();
    MPAUnregisterPlaneNotifierFunc(ObserverTwo, &kObserverA);
    MPAUnregisterPlaneNotifierFunc(ObserverTwo, &kObserverB);  // not registered: nothing
    ac.ChangeModel("B738", "", "");
    ac.ChangeModel("B738", "", "");  // the same model: no notification
    Remove(ac);
    // After ObserverTwo is gone, both entries of ObserverOne hear of the change to B738 and then
    // of the removal. The second, equal change adds nothing between them.
    EXPECT_EQ(gNotified, (std::vector<Notification>{{0x42, 2, 1}, {0x42, 2, 2}, {0x42, 3, 1}, {0x42, 3, 2}}));
    EXPECT_TRUE(Contains(Messages("DEBUG"), "3 observers registered"));
}

// ---- legacy creation

TEST_F(QueryTest, LegacyPlanesAreCreatedAndDestroyedByIdAndFailuresGiveZero)
{
    // Id 0 asks the library to choose an id, so the test keeps the returned one for later.
    const MPAPlaneID id = MPACreatePlane("B738", "RYR", "", nullptr, nullptr, 0);
    ASSERT_NE(id, 0u);
    EXPECT_NE(dynamic_cast<LegacyAircraft *>(MPAGetAircraft(id)), nullptr);
    // A model named directly needs no type: the aircraft takes C172 from the model. The id given,
    // 0x55, is used and returned.
    EXPECT_EQ(MPACreatePlaneWithModelName("Fleet/C172", nullptr, nullptr, nullptr, nullptr, nullptr, 0x55), 0x55u);
    EXPECT_EQ(MPAGetAircraft(0x55)->icaoType, "C172");

    host.ClearLog();
    // The id 0x55 is still in use, so the creation fails; the caller gets 0 and the reason goes to
    // the log.
    EXPECT_EQ(MPACreatePlaneWithModelName(nullptr, "A320", nullptr, "L", nullptr, nullptr, 0x55), 0u);
    // One more than 0xFFFFFF, the highest id allowed.
    EXPECT_EQ(MPACreatePlane("A320", "", "", nullptr, nullptr, 0x1000000), 0u);
    const std::vector<std::string> errors = Messages("ERROR");
    ASSERT_EQ(errors.size(), 2u);
    // rfind with position 0 tests whether the message begins with this text: type, airline,
    // livery, id and model name, with <null> for those not given.
    EXPECT_EQ(errors[0].rfind("Could not create plane object for A320/<null>/L/0x000055/<null>: ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find("_modeS_id (0x000055) already exists"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("_modeS_id (0x1000000) is out of range [0x000001..0xFFFFFF]"), std::string::npos);

    // An aircraft of the host's own is not this interface's to delete.
    TestAircraft &own = Add("A320");
    MPADestroyPlane(own.GetModeS_id());
    EXPECT_EQ(MPAGetAircraft(own.GetModeS_id()), &own);

    MPADestroyPlane(id);
    MPADestroyPlane(0x55);
    MPADestroyPlane(0x55);  // unknown by now: nothing
    // Both legacy planes are gone, and the one left is the host's own.
    EXPECT_EQ(MPACountPlanes(), 1);
}

}  // namespace
