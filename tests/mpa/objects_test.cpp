// Model objects: load states through the host's asynchronous loading, the vertical offset read
// from object files, failed loads, late completions, reference counts and the unloading loop in
// the host's simulated time.

#include "ObjectsFixture.h"

#include <future>

using namespace MPA;

namespace {

class ModelObjectsTest : public ObjectsTest
{
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        WriteFile("csl/P/a.obj", ObjText({-1.8f, 0.5f, 4.0f}));
        WriteFile("csl/P/b.obj", ObjText({0.5f, 2.0f}));
        WriteFile("csl/P/c.obj", ObjText({-0.4f, 1.0f}));
        WriteFile("csl/P/bad.obj", "this is no object file\n");
        WritePackage("P",
                     "OBJ8_AIRCRAFT TWO\nOBJ8 SOLID YES P/a.obj\nOBJ8 SOLID YES P/b.obj\nICAO A320\n"
                     "OBJ8_AIRCRAFT FIXED\nOBJ8 SOLID YES P/c.obj\nICAO A321\nVERT_OFFSET 2.5\n"
                     "OBJ8_AIRCRAFT SAME\nOBJ8 SOLID YES P/c.obj\nICAO C172\n"
                     "OBJ8_AIRCRAFT BAD\nOBJ8 SOLID YES P/c.obj\nOBJ8 SOLID YES P/bad.obj\nICAO A320\n");
        LoadPackages(4);
    }
};

std::vector<int32_t> States(const CSLModel &mdl)
{
    std::vector<int32_t> states;
    for (const CSLObj &obj : mdl.objects)
        states.push_back(obj.state);
    return states;
}

TEST_F(ModelObjectsTest, ObjectsGoFromNotLoadedThroughLoadingToAvailableWithTheOffsetOfTheirFiles)
{
    host.SetAsyncLoadDelay(3);
    CSLModel &mdl = Model("P/TWO");
    EXPECT_EQ(mdl.GetObjState(), OLS_NOT_LOADED);
    EXPECT_TRUE(mdl.vertOfsFromFile);
    EXPECT_TRUE(host.Objects().empty());  // nothing is loaded while packages are read
    ++mdl.refCnt;

    EXPECT_TRUE(mdl.GetAllObjRefs().empty());
    EXPECT_EQ(States(mdl), (std::vector<int32_t>{OLS_LOADING, OLS_LOADING}));
    EXPECT_EQ(host.PendingObjectLoads(), 2);
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Async load starting  for 0001|A320|P/TWO from csl/P/a.obj"));
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Async load starting  for 0001|A320|P/TWO from csl/P/b.obj"));

    host.StepFrames(2);
    EXPECT_TRUE(mdl.GetAllObjRefs().empty());
    EXPECT_EQ(mdl.GetObjState(), OLS_LOADING);
    EXPECT_EQ(host.PendingObjectLoads(), 2);  // asked once, not again every frame

    host.StepFrames(1);
    EXPECT_EQ(States(mdl), (std::vector<int32_t>{OLS_AVAILABLE, OLS_AVAILABLE}));
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Async load succeeded for 0001|A320|P/TWO from csl/P/b.obj"));
    if (mdl.pendingVertOfs.valid())
        mdl.pendingVertOfs.wait();
    const std::vector<XPLMObjectRef> refs = mdl.GetAllObjRefs();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(refs[0], HostObject(CslFile("P/a.obj")).ref);  // in object order
    EXPECT_EQ(refs[1], HostObject(CslFile("P/b.obj")).ref);
    EXPECT_EQ(refs[0], mdl.objects.front().GetAndLoadObj());
    EXPECT_EQ(HostObject(CslFile("P/a.obj")).references, 1);
    // a.obj reaches 1.8 m below its origin, b.obj nothing (-2.0): the model stands 1.8 m up
    EXPECT_FLOAT_EQ(mdl.vertOfs, 1.8f);
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Fetched VERT_OFFSET=1.8 from csl/P/a.obj"));
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Fetched VERT_OFFSET=-2.0 from csl/P/b.obj"));
    EXPECT_FALSE(mdl.vertOfsFromFile);
    EXPECT_EQ(mdl.GetAllObjRefs(), refs);
    EXPECT_EQ(host.PendingObjectLoads(), 0);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(ModelObjectsTest, ObjectsAreHandedOutOnlyWhenAllAreLoadedAndTheOffsetIsKnown)
{
    CSLModel &mdl = Model("P/TWO");
    ++mdl.refCnt;
    // the measurement stands in the test's hands
    std::promise<float> offset;
    mdl.vertOfsFromFile = false;
    mdl.pendingVertOfs = offset.get_future();

    host.SetAsyncLoadDelay(1);
    mdl.objects.front().Load();
    host.SetAsyncLoadDelay(4);
    EXPECT_TRUE(mdl.GetAllObjRefs().empty());
    host.StepFrames(1);
    EXPECT_EQ(States(mdl), (std::vector<int32_t>{OLS_AVAILABLE, OLS_LOADING}));
    EXPECT_TRUE(mdl.GetAllObjRefs().empty());  // one loaded, one still loading

    host.StepFrames(4);
    EXPECT_EQ(mdl.GetObjState(), OLS_AVAILABLE);
    EXPECT_TRUE(mdl.GetAllObjRefs().empty());  // both loaded, the offset not yet known
    EXPECT_FLOAT_EQ(mdl.vertOfs, 3.0f);

    offset.set_value(0.7f);
    const std::vector<XPLMObjectRef> refs = mdl.GetAllObjRefs();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_NE(refs[0], nullptr);
    EXPECT_NE(refs[1], nullptr);
    EXPECT_FLOAT_EQ(mdl.vertOfs, 0.7f);
}

TEST_F(ModelObjectsTest, AModelWithAGivenOffsetNeverMeasures)
{
    CSLModel &mdl = Model("P/FIXED");
    EXPECT_FALSE(mdl.vertOfsFromFile);
    ++mdl.refCnt;
    EXPECT_TRUE(mdl.GetAllObjRefs().empty());
    EXPECT_FALSE(mdl.pendingVertOfs.valid());
    EXPECT_EQ(PollUntilReady(mdl).size(), 1u);
    EXPECT_FLOAT_EQ(mdl.vertOfs, 2.5f);
    EXPECT_FALSE(Contains(Messages("DEBUG"), "Fetched VERT_OFFSET"));
}

// Two object lines of one model may name the same file: each load asked for completes on an
// object of that path that is still loading, so both become available.
TEST_F(ModelObjectsTest, AModelNamingOneFileTwiceGetsBothLoadsAndIsHandedOut)
{
    WriteFile("csl/Q/xsb_aircraft.txt",
              "EXPORT_NAME Q\nOBJ8_AIRCRAFT TWICE\nOBJ8 SOLID YES P/a.obj\nOBJ8 SOLID YES P/a.obj\nICAO A319\n");
    ASSERT_EQ(CSLModelsLoad(Csl()), "");
    ASSERT_TRUE(Registered("Q/TWICE"));
    host.ClearLog();
    CSLModel &mdl = Model("Q/TWICE");
    ASSERT_EQ(mdl.objects.size(), 2u);
    ++mdl.refCnt;

    host.SetAsyncLoadDelay(2);
    EXPECT_TRUE(mdl.GetAllObjRefs().empty());
    EXPECT_EQ(States(mdl), (std::vector<int32_t>{OLS_LOADING, OLS_LOADING}));
    EXPECT_EQ(host.PendingObjectLoads(), 2);
    host.StepFrames(2);
    EXPECT_EQ(host.PendingObjectLoads(), 0);
    EXPECT_EQ(States(mdl), (std::vector<int32_t>{OLS_AVAILABLE, OLS_AVAILABLE}));
    if (mdl.pendingVertOfs.valid())
        mdl.pendingVertOfs.wait();
    const std::vector<XPLMObjectRef> refs = mdl.GetAllObjRefs();
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_NE(refs[0], nullptr);
    EXPECT_EQ(refs[0], refs[1]);  // the host's one object of that file, referenced twice
    EXPECT_EQ(HostObject(CslFile("P/a.obj")).references, 2);
    EXPECT_TRUE(Messages("FATAL").empty()) << Messages("FATAL").front();
    EXPECT_TRUE(Messages("ERROR").empty());
    EXPECT_TRUE(host.Errors().empty());

    // Each gives its own reference back.
    mdl.Unload();
    EXPECT_FALSE(HostObject(CslFile("P/a.obj")).loaded);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(ModelObjectsTest, VerticalOffsetsOfObjectFiles)
{
    const std::string shortLine = "VT 0 -9 0 0 1 0 0 0";  // 19 characters: not read
    ASSERT_EQ(shortLine.size(), 19u);
    struct Case
    {
        const char *name;
        std::string text;
        float offset;
        const char *message;  // part of a WARN or ERROR line
    } cases[] = {
        {"below and above", ObjText({-1.8f, 4.0f}), 1.8f, nullptr},
        {"above only", ObjText({0.0f, 1.0f, 4.0f}), -4.0f, nullptr},
        {"no vertices", ObjText({}), 0.0f, nullptr},
        {"version 700", ObjText({-1.8f}, "700"), 0.0f,
         "Version is '700', unsupported for reading vertical offset, file csl/t.obj"},
        {"lines", "A\n800\nOBJ\nVLINE      0.0   -2.5   0.0   1 1 1\n" + shortLine +
                      "\nVT      0.000    -7.000    0.000\nVTX    0.0   -8.0   0.0   1 1 1 0 0\n",
         2.5f, nullptr},
        {"lowest first, then a higher one", ObjText({-1.0f, -3.0f, 2.0f}), 3.0f, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.ClearLog();
        WriteFile("csl/t.obj", c.text);
        const CSLObj obj("key", CslFile("t.obj"));
        EXPECT_FLOAT_EQ(obj.FetchVertOfsFromObjFile(), c.offset);
        if (c.message != nullptr)
            EXPECT_TRUE(Contains(Messages("WARN"), c.message));
        else
            EXPECT_TRUE(Messages("WARN").empty());
    }

    // the original is measured while the copy is still to be made
    CSLObj copy("key", CslFile("t.mpa.obj"));
    copy.pathOrig = CslFile("t.obj");
    EXPECT_FLOAT_EQ(copy.FetchVertOfsFromObjFile(), 3.0f);

    // an unreadable file counts 0
    host.ClearLog();
    const CSLObj missing("key", CslFile("missing.obj"));
    EXPECT_FLOAT_EQ(missing.FetchVertOfsFromObjFile(), 0.0f);
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{"Could not open 'csl/missing.obj' for reading!"}));

    // a version or a height that is no number throws; the model keeps the largest value so far
    WriteFile("csl/ver.obj", "A\nabc\nOBJ\n");
    WriteFile("csl/height.obj", "A\n800\nOBJ\nVT    1.000   up    2.000 0.000 1.000 0.000 0.250 0.250\n");
    EXPECT_THROW(CSLObj("key", CslFile("ver.obj")).FetchVertOfsFromObjFile(), std::exception);
    EXPECT_THROW(CSLObj("key", CslFile("height.obj")).FetchVertOfsFromObjFile(), std::exception);
    WriteFile("csl/deep.obj", ObjText({-1.2f}));
    WriteFile("csl/above.obj", ObjText({0.5f}));
    CSLModel mdl;
    mdl.objects.emplace_back("key", CslFile("above.obj"));
    mdl.objects.emplace_back("key", CslFile("deep.obj"));
    mdl.objects.emplace_back("key", CslFile("ver.obj"));
    mdl.objects.emplace_back("key", CslFile("t.obj"));
    host.ClearLog();
    EXPECT_FLOAT_EQ(mdl.FetchVertOfsFromObjFile(), 1.2f);
    EXPECT_TRUE(Contains(Messages("ERROR"), "Reading vertical offsets failed: object file version 'abc' is no number"));
    CSLModel above;
    above.objects.emplace_back("key", CslFile("above.obj"));
    EXPECT_FLOAT_EQ(above.FetchVertOfsFromObjFile(), 0.0f);  // nothing below the origin
}

// What the aircraft part does when a model goes: each aircraft on it takes another model.
struct ReMatchRecord
{
    int calls = 0;
    bool stillRegistered = true;
    bool objectsStillLoaded = false;
    std::string newModel;
} gReMatch;

void ReMatchForTest(CSLModel &mdl)
{
    ++gReMatch.calls;
    gReMatch.stillRegistered = CSLModelByKey(mdl.GetKeyString()) != nullptr;
    gReMatch.objectsStillLoaded = mdl.objects.front().xpObj != nullptr;
    for (uint32_t n = mdl.refCnt; n > 0; --n) {
        mdl.DecRefCnt();
        CSLModel *other = nullptr;
        CSLModelMatching(mdl.icaoType, "", "", other);
        ASSERT_NE(other, nullptr);
        ++other->refCnt;
        gReMatch.newModel = other->cslId;
    }
}

TEST_F(ModelObjectsTest, ALoadTheHostAnswersWithNullRemovesTheModelAndItsAircraftMoveOn)
{
    gReMatch = ReMatchRecord();
    CSLModelsSetReMatchHook(&ReMatchForTest);
    CSLModel &bad = Model("P/BAD");
    ++bad.refCnt;
    EXPECT_TRUE(bad.GetAllObjRefs().empty());
    host.StepFrames(1);  // c.obj loads, bad.obj fails

    EXPECT_FALSE(Registered("P/BAD"));
    EXPECT_EQ(CSLModelById("P/BAD"), nullptr);
    EXPECT_EQ(glob.mapCSLModels.size(), 3u);
    EXPECT_EQ(gReMatch.calls, 1);
    EXPECT_FALSE(gReMatch.stillRegistered);     // matched again without the model
    EXPECT_TRUE(gReMatch.objectsStillLoaded);   // before its objects were given back
    EXPECT_EQ(gReMatch.newModel, "P/TWO");      // the other A320
    EXPECT_EQ(Model("P/TWO").refCnt, 1u);
    EXPECT_EQ(HostObject(CslFile("P/c.obj")).references, 0);  // the loaded sibling went back
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{"Async load FAILED for 0001|A320|P/BAD from csl/P/bad.obj"}));
    EXPECT_TRUE(Messages("WARN").empty());  // no reference left when it was destroyed
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(ModelObjectsTest, LateAndStrayCompletionsGiveTheirObjectsBack)
{
    host.SetAsyncLoadDelay(2);
    // an object whose path changed while its load was on the way
    CSLModel &same = Model("P/SAME");
    same.GetAllObjRefs();
    same.objects.front().path = CslFile("P/elsewhere.obj");
    // an object that is no longer waiting for its load when the completion comes
    CSLModel &fixed = Model("P/FIXED");
    fixed.GetAllObjRefs();
    fixed.objects.front().state = OLS_NOT_LOADED;
    host.StepFrames(2);
    EXPECT_EQ(Messages("ERROR"),
              (std::vector<std::string>{"Async load for 0000|C172|P/SAME: CSLObj in CSLModel object not found!"}));
    EXPECT_TRUE(Contains(Messages("FATAL"), "ASSERT FAILED: iter->GetObjState() == OLS_LOADING"));
    EXPECT_TRUE(Contains(Messages("FATAL"), "EXCEPTION CAUGHT: "));
    EXPECT_EQ(HostObject(CslFile("P/c.obj")).references, 0);  // both completions gave it back
    EXPECT_FALSE(HostObject(CslFile("P/c.obj")).loaded);
    EXPECT_EQ(fixed.objects.front().xpObj, nullptr);
    same.objects.front().path = CslFile("P/c.obj");
    same.objects.front().state = OLS_NOT_LOADED;

    // clean-up while loads are on the way: reported; the completions find no model
    CSLModel &two = Model("P/TWO");
    ++two.refCnt;
    two.GetAllObjRefs();
    const std::string key = two.GetKeyString();
    host.ClearLog();
    CSLModelsCleanup();
    EXPECT_TRUE(glob.mapCSLModels.empty());
    EXPECT_TRUE(glob.cslPackages.empty());
    EXPECT_EQ(Messages("WARN"),
              (std::vector<std::string>{"Async load operation ongoing while object is being destroyed for P/TWO",
                                        "Reference counter is 1 while object is being destroyed for P/TWO"}));
    EXPECT_EQ(host.PendingObjectLoads(), 2);
    host.StepFrames(2);
    EXPECT_EQ(host.PendingObjectLoads(), 0);
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{"Async load for " + key + ": CSLModel object not found!",
                                                          "Async load for " + key + ": CSLModel object not found!"}));
    EXPECT_FALSE(HostObject(CslFile("P/a.obj")).loaded);
    EXPECT_FALSE(HostObject(CslFile("P/b.obj")).loaded);
    EXPECT_EQ(HostObject(CslFile("P/a.obj")).ref != nullptr, true);  // it was loaded, then given back
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(ModelObjectsTest, ModelsOnOneFileShareTheHostsObjectAndEachGivesItsReferenceBack)
{
    CSLModel &fixed = Model("P/FIXED");
    CSLModel &same = Model("P/SAME");
    ++fixed.refCnt;
    ++same.refCnt;
    const std::vector<XPLMObjectRef> a = PollUntilReady(fixed);
    const std::vector<XPLMObjectRef> b = PollUntilReady(same);
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a, b);
    EXPECT_EQ(HostObject(CslFile("P/c.obj")).references, 2);
    fixed.Unload();
    EXPECT_EQ(fixed.GetObjState(), OLS_NOT_LOADED);
    EXPECT_EQ(HostObject(CslFile("P/c.obj")).references, 1);
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Object 0001|A321|P/FIXED / csl/P/c.obj unloaded"));
    EXPECT_EQ(same.GetObjState(), OLS_AVAILABLE);
    same.Unload();
    EXPECT_FALSE(HostObject(CslFile("P/c.obj")).loaded);
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(ModelObjectsTest, ReferenceCountsNeverGoBelowZero)
{
    CSLModel &mdl = Model("P/SAME");
    mdl.DecRefCnt();
    EXPECT_EQ(mdl.refCnt, 0u);
    EXPECT_EQ(Messages("WARN"), (std::vector<std::string>{"Reference counter already 0, can't be decreaed, for P/SAME"}));
    host.AdvanceTime(5.0);
    mdl.refCnt = 2;
    mdl.DecRefCnt();
    EXPECT_EQ(mdl.refCnt, 1u);
    EXPECT_FLOAT_EQ(mdl.refZeroTime, 0.0f);
    mdl.DecRefCnt();
    EXPECT_EQ(mdl.refCnt, 0u);
    EXPECT_FLOAT_EQ(mdl.refZeroTime, host.GetFloat("sim/network/misc/network_time_sec"));
    EXPECT_GT(mdl.refZeroTime, 4.9f);
}

TEST_F(ModelObjectsTest, ObjectsUnusedForThreeMinutesAreGivenBackAtTheNextCheck)
{
    host.SetFramePeriod(0.25);
    CSLModelsInit();
    CSLModelsInit();  // rescheduled, not made twice
    EXPECT_NE(gGarbageCollectionID, nullptr);
    EXPECT_EQ(host.FlightLoopCount(), 1);

    CSLModel &left = Model("P/FIXED");
    CSLModel &kept = Model("P/TWO");
    ++left.refCnt;
    ++kept.refCnt;
    ASSERT_EQ(PollUntilReady(left).size(), 1u);
    ASSERT_EQ(PollUntilReady(kept).size(), 2u);

    // the last aircraft leaves at about 10 s; the checks run at 60, 120, 180, 240 s
    host.AdvanceTime(10.0 - host.SimTime());
    left.DecRefCnt();
    host.AdvanceTime(185.0 - host.SimTime());
    EXPECT_EQ(left.GetObjState(), OLS_AVAILABLE);  // 175 s unused at the check at 180 s
    EXPECT_EQ(HostObject(CslFile("P/c.obj")).references, 1);

    host.ClearLog();
    host.AdvanceTime(245.0 - host.SimTime());
    EXPECT_EQ(left.GetObjState(), OLS_NOT_LOADED);  // 230 s unused at 240 s
    EXPECT_EQ(left.objects.front().xpObj, nullptr);
    EXPECT_FALSE(HostObject(CslFile("P/c.obj")).loaded);
    EXPECT_EQ(Messages("DEBUG"), (std::vector<std::string>{"Object 0001|A321|P/FIXED / csl/P/c.obj unloaded"}));
    EXPECT_EQ(kept.GetObjState(), OLS_AVAILABLE);  // in use all along

    // a new aircraft loads the objects again
    ++left.refCnt;
    EXPECT_TRUE(left.GetAllObjRefs().empty());
    EXPECT_EQ(left.GetObjState(), OLS_LOADING);
    EXPECT_EQ(PollUntilReady(left).size(), 1u);
    EXPECT_TRUE(HostObject(CslFile("P/c.obj")).loaded);

    CSLModelsCleanup();
    EXPECT_EQ(gGarbageCollectionID, nullptr);
    EXPECT_EQ(host.FlightLoopCount(), 0);
    EXPECT_TRUE(host.Errors().empty());
}

}  // namespace
