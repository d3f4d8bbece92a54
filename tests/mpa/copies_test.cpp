// Edited copies of object files: the copy's name and bytes, the single copy worker, reuse of a
// copy on disk, and failures that fall back to the original file without leaving a file behind.

#include "ObjectsFixture.h"

#include <sys/resource.h>

#include <csignal>

using namespace MPA;

namespace {

// The original object: texture lines, datarefs that are exchanged, and some that are not.
const std::string JET_OBJ =
    "I\r\n"
    "800\r\n"
    "OBJ\r\n"
    "\r\n"
    "TEXTURE old.png\n"
    "TEXTURE_LIT old_LIT.png\n"
    "TEXTURE_NORMAL old_NML.png\n"
    "POINT_COUNTS 2 0 0 0\n"
    "VT    1.000    -1.500    2.000 0.000 1.000 0.000 0.250 0.250\n"
    "VT    1.000     3.000    2.000 0.000 1.000 0.000 0.250 0.250\n"
    "ANIM_rotate 0 0 1 0 360 0 360 sim/flightmodel2/engines/prop_rotation_angle_deg\n"
    "ANIM_trans 0 0 0 0 -1 0 0 1 sim/flightmodel2/gear/deploy_ratio sim/flightmodel2/engines/prop_rotation_angle_deg\n"
    "ANIM_hide 0 1 sim/a/bc\n"
    "ANIM_hide 0 1 sim/a/b[0]\n"
    "ANIM_show 0 1 sim/a/b sim/a/b\n"
    "ANIM_show 0 1 my/sim/a/b\n"
    "TRIS 0 3\n";

// The copy with the texture new.png and the dataref pairs below, written out by hand.
const std::string JET_COPY =
    "I\n"
    "800\n"
    "OBJ\n"
    "# Created by TEST/MPA based on csl/Base/objects/jet.obj\n"
    "\n"
    "TEXTURE new.png\n"
    "TEXTURE_LIT old_LIT.png\n"
    "TEXTURE_NORMAL old_NML.png\n"
    "POINT_COUNTS 2 0 0 0\n"
    "VT    1.000    -1.500    2.000 0.000 1.000 0.000 0.250 0.250\n"
    "VT    1.000     3.000    2.000 0.000 1.000 0.000 0.250 0.250\n"
    "ANIM_rotate 0 0 1 0 360 0 360 mpa/engines/prop_rotation_angle_deg\n"
    "ANIM_trans 0 0 0 0 -1 0 0 1 sim/flightmodel2/gear/deploy_ratio mpa/engines/prop_rotation_angle_deg\n"
    "ANIM_hide 0 1 sim/a/bc\n"
    "ANIM_hide 0 1 my/x/y[0]\n"
    "ANIM_show 0 1 my/x/y sim/a/b\n"
    "ANIM_show 0 1 my/sim/a/b\n"
    "TRIS 0 3\n";

class CopiesTest : public ObjectsTest
{
protected:
    void SetUp() override
    {
        ObjectsTest::SetUp();
        WriteFile("res/Obj8DataRefs.txt",
                  "sim/flightmodel2/engines/prop_rotation_angle_deg mpa/engines/prop_rotation_angle_deg\n"
                  "sim/flightmodel2/gear/deploy_ratio mpa/controls/gear_ratio\n"
                  "sim/a/b my/x/y\n");
        ASSERT_EQ(Obj8DataRefsLoad((m_dir / "res/Obj8DataRefs.txt").string()), "");
        WriteFile("csl/Base/objects/jet.obj", JET_OBJ);
        WriteFile("csl/Base/objects/new.png", "png");
        WriteFile("csl/Base/liveries/dlh.png", "png");
    }

    std::string Objects() const { return CslFile("Base/objects"); }
    std::string Jet() const { return CslFile("Base/objects/jet.obj"); }

    // Polls like an aircraft until the model is ready; the object states seen on the way.
    std::vector<int32_t> PollStates(CSLModel &mdl)
    {
        std::vector<int32_t> seen{mdl.objects.front().state};
        Poll([&] {
            const bool ready = !mdl.GetAllObjRefs().empty();
            if (seen.back() != mdl.objects.front().state)
                seen.push_back(mdl.objects.front().state);
            return ready;
        });
        return seen;
    }

    // The original object with more vertices after it, for a large file.
    static std::string BigJet(int vertices)
    {
        std::string big = JET_OBJ;
        for (int i = 0; i < vertices; ++i)
            big += "VT    1.000     0.500    2.000 0.000 1.000 0.000 0.250 0.250\n";
        return big;
    }
};

TEST_F(CopiesTest, ACopyWithAnotherTextureAndExchangedDatarefsIsWrittenAndLoaded)
{
    glob.objReplDataRefs = true;
    WritePackage("Base", "OBJ8_AIRCRAFT JET\nOBJ8 SOLID YES Base/objects/jet.obj new.png\nICAO A320\n");
    LoadPackages(1);
    CSLModel &mdl = Model("Base/JET");
    const CSLObj &obj = mdl.objects.front();
    EXPECT_EQ(obj.path, Objects() + "/jet.new.mpa.obj");
    EXPECT_EQ(obj.pathOrig, Jet());
    EXPECT_FALSE(ExistsFile(obj.path));  // nothing is written while packages are read

    ++mdl.refCnt;
    EXPECT_EQ(PollStates(mdl), (std::vector<int32_t>{OLS_NOT_LOADED, OLS_COPYING, OLS_LOADING, OLS_AVAILABLE}));
    EXPECT_EQ(ReadAll(Objects() + "/jet.new.mpa.obj"), JET_COPY);
    EXPECT_EQ(obj.path, Objects() + "/jet.new.mpa.obj");
    EXPECT_EQ(obj.pathOrig, "");
    EXPECT_TRUE(HostObject(Objects() + "/jet.new.mpa.obj").loaded);
    EXPECT_FALSE(HostObject(Jet()).loaded);
    EXPECT_FLOAT_EQ(mdl.vertOfs, 1.5f);  // measured in the original
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Creating model copy 'csl/Base/objects/jet.new.mpa.obj' from "
                                            "'csl/Base/objects/jet.obj'|new.png|"));
    EXPECT_TRUE(Contains(Messages("INFO"), "Created model copy 'csl/Base/objects/jet.new.mpa.obj' successfully"));
    // no temporary file is left beside it
    EXPECT_EQ(FolderNames(Objects()), (std::vector<std::string>{"jet.new.mpa.obj", "jet.obj", "new.png"}));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(CopiesTest, ACopyOnDiskIsLoadedAsItIsWithoutRewriting)
{
    // one copy is there when the packages are read, the other appears before the first load
    const std::string kept = "I\n800\nOBJ\n# the copy as it was left\n";
    WriteFile("csl/Base/objects/jet.new.mpa.obj", kept);
    std::filesystem::last_write_time(Objects() + "/jet.new.mpa.obj",
                                     std::filesystem::last_write_time(Jet()) - std::chrono::hours(24));
    WritePackage("Base",
                 "OBJ8_AIRCRAFT OLD\nOBJ8 SOLID YES Base/objects/jet.obj new.png\nICAO A320\n"
                 "OBJ8_AIRCRAFT LATE\nOBJ8 SOLID YES Base/objects/jet.obj other.png\nICAO A321\n");
    LoadPackages(2);
    CSLModel &old = Model("Base/OLD");
    CSLModel &late = Model("Base/LATE");
    EXPECT_EQ(old.objects.front().pathOrig, "");
    EXPECT_EQ(late.objects.front().pathOrig, Jet());
    WriteFile("csl/Base/objects/jet.other.mpa.obj", kept);

    ++old.refCnt;
    ++late.refCnt;
    EXPECT_EQ(PollStates(old), (std::vector<int32_t>{OLS_NOT_LOADED, OLS_LOADING, OLS_AVAILABLE}));
    EXPECT_EQ(PollStates(late), (std::vector<int32_t>{OLS_NOT_LOADED, OLS_LOADING, OLS_AVAILABLE}));
    EXPECT_EQ(ReadAll(Objects() + "/jet.new.mpa.obj"), kept);
    EXPECT_EQ(ReadAll(Objects() + "/jet.other.mpa.obj"), kept);
    EXPECT_TRUE(HostObject(Objects() + "/jet.new.mpa.obj").loaded);
    EXPECT_TRUE(HostObject(Objects() + "/jet.other.mpa.obj").loaded);
    EXPECT_FALSE(Contains(Messages("DEBUG"), "Creating model copy"));
}

// A copy on disk is held to the rule of every object file: it must really lie inside its package.
// A symbolic link under a copy's name that leads out of the package (there when the packages
// are read, or put there later), or leads nowhere, is not loaded: the copy is written anew in its
// place. One that leads to a file inside the package is loaded as it is.
TEST_F(CopiesTest, ACopyOnDiskThatLeadsOutOfItsPackageIsWrittenAnew)
{
    const std::string secret = "I\n800\nOBJ\n# a file outside the package\n";
    WriteFile("outside/secret.obj", secret);
    const std::string outside = (m_dir / "outside/secret.obj").string();
    WriteFile("csl/Base/objects/kept.obj", "I\n800\nOBJ\n# kept inside\n");
    namespace fs = std::filesystem;
    fs::create_symlink(outside, Objects() + "/jet.out.mpa.obj");
    fs::create_symlink("../../../outside/secret.obj", Objects() + "/jet.rel.mpa.obj");
    fs::create_symlink(Objects() + "/nothing.obj", Objects() + "/jet.gone.mpa.obj");
    fs::create_symlink("kept.obj", Objects() + "/jet.in.mpa.obj");
    WritePackage("Base",
                 "OBJ8_AIRCRAFT OUT\nOBJ8 SOLID YES Base/objects/jet.obj out.png\nICAO A320\n"
                 "OBJ8_AIRCRAFT REL\nOBJ8 SOLID YES Base/objects/jet.obj rel.png\nICAO A320\n"
                 "OBJ8_AIRCRAFT GONE\nOBJ8 SOLID YES Base/objects/jet.obj gone.png\nICAO A320\n"
                 "OBJ8_AIRCRAFT LATE\nOBJ8 SOLID YES Base/objects/jet.obj late.png\nICAO A320\n"
                 "OBJ8_AIRCRAFT IN\nOBJ8 SOLID YES Base/objects/jet.obj in.png\nICAO A321\n");
    ASSERT_EQ(CSLModelsLoad(Csl()), "");
    ASSERT_EQ(glob.mapCSLModels.size(), 5u);
    for (const char *name : {"out", "rel", "gone"})
        EXPECT_TRUE(Contains(Messages("WARN"), "Model copy 'csl/Base/objects/jet." + std::string(name) +
                                                   ".mpa.obj' is no file inside its package, it is written anew"))
            << name;
    EXPECT_EQ(Model("Base/IN").objects.front().pathOrig, "");
    EXPECT_EQ(Model("Base/LATE").objects.front().pathOrig, Jet());
    fs::create_symlink(outside, Objects() + "/jet.late.mpa.obj");  // after the packages were read

    struct Case
    {
        const char *model, *copy;
        bool written;
    } cases[] = {
        {"Base/OUT", "jet.out.mpa.obj", true},   {"Base/REL", "jet.rel.mpa.obj", true},
        {"Base/GONE", "jet.gone.mpa.obj", true}, {"Base/LATE", "jet.late.mpa.obj", true},
        {"Base/IN", "jet.in.mpa.obj", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        CSLModel &mdl = Model(c.model);
        ++mdl.refCnt;
        ASSERT_EQ(PollUntilReady(mdl).size(), 1u);
        const std::string copy = Objects() + "/" + c.copy;
        EXPECT_EQ(mdl.objects.front().path, copy);
        EXPECT_TRUE(HostObject(copy).loaded);
        if (c.written) {
            // a file of its own now, written from the original
            EXPECT_FALSE(fs::is_symlink(copy));
            EXPECT_TRUE(fs::is_regular_file(copy));
            const std::string text = ReadAll(copy);
            EXPECT_EQ(text.rfind("I\n800\nOBJ\n# Created by TEST/MPA based on csl/Base/objects/jet.obj\n", 0), 0u)
                << text;
            EXPECT_NE(text.find("\nTEXTURE " + std::string(c.copy).substr(4, std::string(c.copy).find(".mpa") - 4) +
                                ".png\n"),
                      std::string::npos)
                << text;
        } else {
            EXPECT_TRUE(fs::is_symlink(copy));
            EXPECT_EQ(ReadAll(copy), "I\n800\nOBJ\n# kept inside\n");
        }
    }
    EXPECT_EQ(ReadAll(outside), secret);
    EXPECT_EQ(FolderNames((m_dir / "outside").string()), (std::vector<std::string>{"secret.obj"}));
    EXPECT_TRUE(host.Errors().empty());
}

// Limits the size of files the process writes, for the life of the object.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_old);
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lim = m_old;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

TEST_F(CopiesTest, AFailedWriteLeavesNoCopyAndTheOriginalIsLoaded)
{
    // an original far larger than the files the process may write
    const std::string big = BigJet(4000);
    WriteFile("csl/Base/objects/jet.obj", big);
    WritePackage("Base", "OBJ8_AIRCRAFT JET\nOBJ8 SOLID YES Base/objects/jet.obj new.png\nICAO A320\n");
    LoadPackages(1);
    CSLModel &mdl = Model("Base/JET");
    ++mdl.refCnt;
    std::vector<int32_t> states;
    {
        const FileSizeLimit limit(8192);
        states = PollStates(mdl);
    }
    EXPECT_EQ(states, (std::vector<int32_t>{OLS_NOT_LOADED, OLS_COPYING, OLS_LOADING, OLS_AVAILABLE}));
    EXPECT_EQ(mdl.objects.front().path, Jet());
    EXPECT_EQ(mdl.objects.front().pathOrig, "");
    EXPECT_TRUE(HostObject(Jet()).loaded);
    EXPECT_EQ(Messages("ERROR"),
              (std::vector<std::string>{"Copying to 'csl/Base/objects/jet.new.mpa.obj' failed, falling back to "
                                        "'csl/Base/objects/jet.obj'",
                                        "Didn't reach EOF of input file, unknown error"}));
    // neither the copy nor a part of it is left behind
    EXPECT_EQ(FolderNames(Objects()), (std::vector<std::string>{"jet.obj", "new.png"}));
    EXPECT_TRUE(host.Errors().empty());
}

TEST_F(CopiesTest, OneCopyRunsAtATimeAndACopyNameSharedByTwoModelsIsWrittenOnce)
{
    WriteFile("csl/Base/objects/a.png", "png");
    WriteFile("csl/Base/objects/b.png", "png");
    WritePackage("Base",
                 "OBJ8_AIRCRAFT A\nOBJ8 SOLID YES Base/objects/jet.obj a.png\nICAO A320\n"
                 "OBJ8_AIRCRAFT B\nOBJ8 SOLID YES Base/objects/jet.obj b.png\nICAO A320\n"
                 "OBJ8_AIRCRAFT A2\nOBJ8 SOLID YES Base/objects/jet.obj a.png\nICAO A321\n");
    LoadPackages(3);
    CSLModel *models[] = {&Model("Base/A"), &Model("Base/B"), &Model("Base/A2")};
    for (CSLModel *m : models)
        ++m->refCnt;
    for (CSLModel *m : models)
        m->GetAllObjRefs();
    EXPECT_EQ(models[0]->objects.front().state, OLS_COPYING);
    EXPECT_EQ(models[1]->objects.front().state, OLS_NOT_LOADED);  // waits for the first copy
    // A2 waits too, or, when A's copy is already complete, loads it
    EXPECT_TRUE(models[2]->objects.front().state == OLS_NOT_LOADED || models[2]->objects.front().state == OLS_LOADING);

    const bool allReady = Poll([&] {
        bool all = true;
        for (CSLModel *m : models)
            all = !m->GetAllObjRefs().empty() && all;
        return all;
    });
    ASSERT_TRUE(allReady);

    // B's copy started only after A's had finished and its result was applied; A2 found A's copy
    std::vector<std::string> copyLines;
    for (const std::string &m : Messages("DEBUG"))
        if (m.find("model copy") != std::string::npos)
            copyLines.push_back(m);
    for (const std::string &m : Messages("INFO"))
        if (m.find("model copy") != std::string::npos)
            copyLines.push_back(m);
    const std::vector<std::string> lines = host.LogLines();
    auto at = [&](const std::string &part) {
        return std::find_if(lines.begin(), lines.end(),
                            [&](const std::string &l) { return l.find(part) != std::string::npos; }) -
               lines.begin();
    };
    const auto startA = at("Creating model copy 'csl/Base/objects/jet.a.mpa.obj'");
    const auto doneA = at("Created model copy 'csl/Base/objects/jet.a.mpa.obj' successfully");
    const auto startB = at("Creating model copy 'csl/Base/objects/jet.b.mpa.obj'");
    const auto doneB = at("Created model copy 'csl/Base/objects/jet.b.mpa.obj' successfully");
    const auto end = static_cast<std::ptrdiff_t>(lines.size());
    EXPECT_LT(startA, doneA);
    EXPECT_LT(doneA, startB);
    EXPECT_LT(startB, doneB);
    EXPECT_LT(doneB, end);
    EXPECT_EQ(copyLines.size(), 4u);  // A2 made no copy of its own

    EXPECT_EQ(models[0]->objects.front().xpObj, models[2]->objects.front().xpObj);
    EXPECT_EQ(HostObject(Objects() + "/jet.a.mpa.obj").references, 2);
    EXPECT_EQ(HostObject(Objects() + "/jet.b.mpa.obj").references, 1);
    EXPECT_EQ(FolderNames(Objects()),
              (std::vector<std::string>{"a.png", "b.png", "jet.a.mpa.obj", "jet.b.mpa.obj", "jet.obj", "new.png"}));
}

TEST_F(CopiesTest, TheCopysNameComesFromTheObjectAndTheTexture)
{
    const std::string dir = Objects() + "/";
    WriteFile("csl/Base/objects.v2/jet", "I\n800\nOBJ\n");
    WriteFile("csl/Base/objects/jet.present.mpa.obj", "I\n800\nOBJ\n");
    WriteFile("csl/Other/liveries/dlh.png", "png");
    struct Case
    {
        const char *name;
        bool replTextures, replDataRefs;
        std::string path, texture, textureLit;
        std::string copy;  // "" when the original is loaded; "*" when checked below
    } cases[] = {
        {"no texture, no datarefs", true, false, Jet(), "", "", ""},
        {"textures not replaced", false, false, Jet(), "new.png", "lit.png", ""},
        {"datarefs only", true, true, Jet(), "", "", dir + "jet.mpa.obj"},
        {"datarefs, textures off", false, true, Jet(), "new.png", "", dir + "jet.mpa.obj"},
        {"texture", true, false, Jet(), "DLH.png", "lit.png", dir + "jet.DLH.mpa.obj"},
        {"lit texture only", true, false, Jet(), "", "lit.png", dir + "jet.lit.mpa.obj"},
        {"texture without extension", true, false, Jet(), "DLH", "", dir + "jet.DLH.mpa.obj"},
        {"texture in the object's folder", true, false, Jet(), dir + "new.png", "", dir + "jet.new.mpa.obj"},
        {"dot in a folder's name", true, false, CslFile("Base/objects.v2/jet"), "a.png", "",
         CslFile("Base/objects.v2/jet.a.mpa.obj")},
        {"texture in another folder", true, false, Jet(), CslFile("Base/liveries/dlh.png"), "", "*"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        glob.objReplTextures = c.replTextures;
        glob.objReplDataRefs = c.replDataRefs;
        CSLObj obj("key", c.path);
        obj.texture = c.texture;
        obj.textureLit = c.textureLit;
        obj.DetermineWhichObjToLoad();
        if (c.copy.empty()) {
            EXPECT_EQ(obj.path, c.path);
            EXPECT_EQ(obj.pathOrig, "");
        } else if (c.copy != "*") {
            EXPECT_EQ(obj.path, c.copy);
            EXPECT_EQ(obj.pathOrig, c.path);
        }
    }

    // a texture from another folder: the copy stays beside the object and its name carries no
    // folder, but a mark of the texture's path, so that a texture of the same name elsewhere
    // gets a copy of its own
    glob.objReplTextures = true;
    glob.objReplDataRefs = false;
    CSLObj base("key", Jet());
    base.texture = CslFile("Base/liveries/dlh.png");
    base.DetermineWhichObjToLoad();
    CSLObj other("key", Jet());
    other.texture = CslFile("Other/liveries/dlh.png");
    other.DetermineWhichObjToLoad();
    const std::string prefix = dir + "jet.dlh-", suffix = ".mpa.obj";
    ASSERT_EQ(base.path.size(), prefix.size() + 8 + suffix.size()) << base.path;
    EXPECT_EQ(base.path.substr(0, prefix.size()), prefix);
    EXPECT_EQ(base.path.substr(prefix.size() + 8), suffix);
    EXPECT_EQ(base.path.find_first_not_of("0123456789abcdef", prefix.size()), prefix.size() + 8);
    EXPECT_NE(base.path, other.path);
    EXPECT_EQ(std::filesystem::path(other.path).parent_path(), std::filesystem::path(dir).parent_path());
    EXPECT_EQ(base.pathOrig, Jet());

    // a copy already on disk is loaded as it is
    CSLObj present("key", Jet());
    present.texture = "present.png";
    present.DetermineWhichObjToLoad();
    EXPECT_EQ(present.path, dir + "jet.present.mpa.obj");
    EXPECT_EQ(present.pathOrig, "");
}

TEST_F(CopiesTest, TextureLinesAndShortFiles)
{
    // a texture from another folder is named relative to the object's folder
    CSLObj obj("key", Objects() + "/jet.x.mpa.obj");
    obj.pathOrig = Jet();
    obj.texture = CslFile("Base/liveries/dlh.png");
    obj.textureLit = "night.png";
    ASSERT_TRUE(obj.CopyAndReplace());
    std::string copy = ReadAll(obj.path);
    EXPECT_NE(copy.find("\nTEXTURE ../liveries/dlh.png\nTEXTURE_LIT night.png\nTEXTURE_NORMAL old_NML.png\n"),
              std::string::npos)
        << copy;
    // dataref names stay as they are
    EXPECT_NE(copy.find(" sim/flightmodel2/engines/prop_rotation_angle_deg\n"), std::string::npos);

    // fewer than four lines: no header; texture lines with more words stay; only the first
    // TEXTURE line counts
    WriteFile("csl/Base/objects/short.obj", "A\n800\nOBJ");
    WriteFile("csl/Base/objects/words.obj",
              "A\n800\nOBJ\nTEXTURE a b\nTEXTURE\t old.png \nTEXTURE_LIT lit.png\nTEXTURE again.png\n");
    const struct
    {
        const char *file;
        std::string expected;
    } cases[] = {
        {"short.obj", "A\n800\nOBJ\n"},
        {"words.obj", "A\n800\nOBJ\n# Created by TEST/MPA based on csl/Base/objects/words.obj\nTEXTURE a b\n"
                      "TEXTURE new.png\nTEXTURE_LIT lit.png\nTEXTURE again.png\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        CSLObj o("key", Objects() + "/out.mpa.obj");
        o.pathOrig = Objects() + "/" + c.file;
        o.texture = "new.png";
        ASSERT_TRUE(o.CopyAndReplace());
        EXPECT_EQ(ReadAll(o.path), c.expected);
    }

    // an original that cannot be read
    CSLObj missing("key", Objects() + "/none.mpa.obj");
    missing.pathOrig = Objects() + "/none.obj";
    missing.texture = "new.png";
    EXPECT_FALSE(missing.CopyAndReplace());
    EXPECT_FALSE(ExistsFile(missing.path));
}

TEST_F(CopiesTest, AnUnreadableOriginalFallsBackToItAndTheModelGoesWhenTheHostCannotLoadIt)
{
    WritePackage("Base", "OBJ8_AIRCRAFT JET\nOBJ8 SOLID YES Base/objects/jet.obj new.png\nICAO A320\n");
    LoadPackages(1);
    std::filesystem::remove(Jet());
    CSLModel &mdl = Model("Base/JET");
    ++mdl.refCnt;
    Poll([&] {
        if (!Registered("Base/JET"))
            return true;
        mdl.GetAllObjRefs();
        return false;
    });
    EXPECT_FALSE(Registered("Base/JET"));
    // the offset measurement (on its own thread) cannot read the file either
    const std::vector<std::string> errors = Messages("ERROR");
    EXPECT_EQ(errors.size(), 4u);
    for (const char *e : {"Copying to 'csl/Base/objects/jet.new.mpa.obj' failed, falling back to 'csl/Base/objects/jet.obj'",
                          "Couldn't open input/original file",
                          "Async load FAILED for 0001|A320|Base/JET from csl/Base/objects/jet.obj",
                          "Could not open 'csl/Base/objects/jet.obj' for reading!"})
        EXPECT_TRUE(Contains(errors, e)) << e;
    EXPECT_EQ(FolderNames(Objects()), (std::vector<std::string>{"new.png"}));
}

TEST_F(CopiesTest, ACopyResultWithoutItsModelOrAStateWithoutACopyIsRepaired)
{
    WriteFile("csl/Base/objects/a.png", "png");
    WritePackage("Base", "OBJ8_AIRCRAFT A\nOBJ8 SOLID YES Base/objects/jet.obj a.png\nICAO A320\n"
                         "OBJ8_AIRCRAFT PLAIN\nOBJ8 SOLID YES Base/objects/jet.obj\nICAO A321\n");
    LoadPackages(2);
    CSLModel &a = Model("Base/A");
    const std::string key = a.GetKeyString();
    a.GetAllObjRefs();
    ASSERT_EQ(a.objects.front().state, OLS_COPYING);
    glob.mapCSLModels.erase(key);  // the model goes while its copy is written
    EXPECT_TRUE(Contains(Messages("WARN"), "Async load operation ongoing while object is being destroyed for Base/A"));

    CSLModel &plain = Model("Base/PLAIN");
    const std::string expected = "Copying csl/Base/objects/jet.a.mpa.obj: CSLModel '" + key + "' not found!";
    Poll([&] {
        // the next object that asks applies the finished copy's result
        plain.objects.front().TriggerCopyAndReplace();
        return Contains(Messages("ERROR"), expected);
    });
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{expected}));
    EXPECT_TRUE(ExistsFile(Objects() + "/jet.a.mpa.obj"));  // the copy is complete and kept

    // an object said to be copying while no copy runs goes back to its original
    host.ClearLog();
    CSLObj stuck("key", Objects() + "/jet.z.mpa.obj");
    stuck.pathOrig = Jet();
    stuck.state = OLS_COPYING;
    EXPECT_TRUE(stuck.TriggerCopyAndReplace());
    EXPECT_EQ(stuck.path, Jet());
    EXPECT_EQ(stuck.pathOrig, "");
    EXPECT_EQ(stuck.state, OLS_NOT_LOADED);
    EXPECT_EQ(Messages("ERROR"),
              (std::vector<std::string>{Objects() +
                                        "/jet.z.mpa.obj: Status OLS_COPYING but thread's not running??? Reverting to "
                                        "pathOrig"}));
    // an invalid object is never loaded
    stuck.state = OLS_INVALID;
    EXPECT_FALSE(stuck.TriggerCopyAndReplace());
}

TEST_F(CopiesTest, CleanUpWaitsForARunningCopy)
{
    const std::string big = BigJet(60000);
    WriteFile("csl/Base/objects/jet.obj", big);
    WriteFile("csl/Base/objects/a.png", "png");
    WritePackage("Base", "OBJ8_AIRCRAFT A\nOBJ8 SOLID YES Base/objects/jet.obj a.png\nICAO A320\n");
    LoadPackages(1);
    Model("Base/A").GetAllObjRefs();
    CSLModelsCleanup();
    // the worker has finished: the copy is complete, and nothing else was left
    EXPECT_EQ(FolderNames(Objects()), (std::vector<std::string>{"a.png", "jet.a.mpa.obj", "jet.obj", "new.png"}));
    const std::string copy = ReadAll(Objects() + "/jet.a.mpa.obj");
    // four carriage returns fewer, "a.png" in place of "old.png", and the header line
    EXPECT_EQ(copy.size(),
              big.size() - 4 - 2 + std::string("# Created by TEST/MPA based on csl/Base/objects/jet.obj\n").size());
    EXPECT_EQ(copy.substr(copy.size() - 100), big.substr(big.size() - 100));
}

}  // namespace
