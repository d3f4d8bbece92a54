// CSL packages: the scan, xsb_aircraft.txt and the model registry, on a tree the test writes.

#include "MpaFixture.h"

#include "Matching.h"

#include <filesystem>
#include <set>

using namespace MPA;

namespace {

// Writes a small tree of CSL packages to disk, loads it with CSLModelsLoad and compares the
// registry in glob and the logged messages with what the tree must yield. SetUp loads the two type
// lists first, because a model's key and its pDoc8643 come from them. WriteTree only writes files,
// so a test calls it once and then loads as often as it needs. The assertions quote line numbers
// of the package files, so a line put in or taken out of WriteTree shifts them. One test works on
// bare helper functions without this fixture, and the last replaces the small lists with the
// shipped ones.
class CslTest : public MpaTest
{
protected:
    void SetUp() override
    {
        // The base class goes first, since m_dir, host and glob are used right after it.
        MpaTest::SetUp();
        // The tests read INFO lines as well as warnings, so the level is set to let them through.
        glob.logLvl = logDEBUG;
        glob.logMatching = true;
        WriteFile("res/related.txt", "A319 A320 A321\nB736 B738\n");
        WriteFile("res/Doc8643.txt",
                  "AIRBUS\tA-320\tA320\tL2J\tM\nAIRBUS\tA-321\tA321\tL2J\tM\nBOEING\t737-800\tB738\tL2J\tM\n"
                  "CESSNA\t172\tC172\tL1P\tL\nROBINSON\tR-44\tR44\tH1P\tL\n");
        // ASSERT stops here on a failure, since without these lists every key and type checked
        // later would differ for a reason that has nothing to do with packages.
        ASSERT_EQ(RelatedLoad((m_dir / "res/related.txt").string()), "");
        ASSERT_EQ(Doc8643Load((m_dir / "res/Doc8643.txt").string()), "");
        // Last step on purpose: messages logged while the lists were read must not mix with those
        // of the package scan.
        host.ClearLog();
    }

    // The CSL folder of the tree below.
    std::string Csl() const { return (m_dir / "Resources/plugins/XELT_CSL").string(); }

    // Each package is built around cases that the tests look for by key or by line. Two files are
    // named in the packages but not written: Base/objects/missing.obj, which costs NOOBJ its place
    // in the registry, and plain.png, which does not stop C172 from being registered.
    void WriteTree()
    {
        const std::string c = "Resources/plugins/XELT_CSL/";
        // The pictures get the same short object text as the objects, as no test here looks into
        // them.
        for (const char *f : {"Base/objects/jet.obj", "Base/objects/prop.obj", "Base/tex/a.png", "Base/tex/a_LIT.png",
                              "Fleet/liveries/dlh.png", "Evil/ok.obj", "Deep/l2/l3/l4/Pkg5/m.obj",
                              "Deep/l2/l3/l4/l5/Pkg6/m.obj", "Outer/o.obj", "Outer/Inner/i.obj"})
            WriteFile(c + f, "A\n800\nOBJ\n");
        WriteFile(c + "Base/xsb_aircraft.txt",
                  "# base package\n"                                                  // 1
                  "EXPORT_NAME Base\n"                                                // 2
                  "\n"                                                                // 3
                  "OBJ8_AIRCRAFT A320\n"                                              // 4
                  "OBJ8 SOLID YES Base/objects/jet.obj Base/tex/a.png Base/tex/a_LIT.png\n"  // 5
                  "ICAO A320\n"                                                       // 6
                  "VERT_OFFSET 2.5\n"                                                 // 7
                  "OBJ8_AIRCRAFT  Pack:Sub/B738\n"                                    // 8
                  "OBJ8 SOLID YES Base:objects\\jet.obj\n"                            // 9
                  "OFFSET 0 0 1.25\n"                                                 // 10
                  "ICAO B738\n"                                                       // 11
                  "AIRLINE B738 RYR\n"                                                // 12
                  "AIRLINE B738 KLM\n"                                                // 13
                  "icao B738\n"                                                       // 14
                  "OBJ8_AIRCRAFT C172\n"                                              // 15
                  "OBJ8 SOLID YES Base/objects/prop.obj plain.png\n"                  // 16
                  "MATCHES C172 - D-EABC\n"                                           // 17
                  "VERT_OFFSET abc\n"                                                 // 18
                  "OBJ8 SOLID YES\n"                                                  // 19
                  "OBJ8_AIRCRAFT A320\n"                                              // 20
                  "OBJ8 SOLID YES Base/objects/jet.obj\n"                             // 21
                  "ICAO A320\n"                                                       // 22
                  "OBJ8_AIRCRAFT NOTYPE\n"                                            // 23
                  "OBJ8 SOLID YES Base/objects/jet.obj\n"                             // 24
                  "OBJ8_AIRCRAFT NOOBJ\n"                                             // 25
                  "OBJ8 SOLID YES Base/objects/missing.obj\n"                         // 26
                  "ICAO A320\n"                                                       // 27
                  "OBJ8_AIRCRAFT H1\n"                                                // 28
                  "OBJ8 SOLID YES Base/objects/prop.obj\n"                            // 29
                  "ICAO R44\n"                                                        // 30
                  "AIRLINE A320 DLH\n"                                                // 31
                  "EXPORT_NAME Base2\n"                                               // 32
                  "OBJ8_AIRCRAFT A320\n"                                              // 33
                  "OBJ8 SOLID YES Base2/objects/jet.obj\n"                            // 34
                  "ICAO A320\n"                                                       // 35
                  "OBJ8_AIRCRAFT TWIN\n"                                              // 36
                  "OBJ8 SOLID YES Base/objects/jet.obj\n"                             // 37
                  "ICAO A320\n"                                                       // 38
                  "OBJ8_AIRCRAFT TWIN\n"                                              // 39
                  "OBJ8 SOLID YES Base/objects/jet.obj\n"                             // 40
                  "ICAO B738\n"                                                       // 41
                  "OBJECT old.obj\n"                                                  // 42
                  "AIRCRAFT 6.0 old.acf\n");                                          // 43
        WriteFile(c + "Fleet/xsb_aircraft.txt",
                  "EXPORT_NAME Fleet\n"
                  "DEPENDENCY Base\n"
                  "DEPENDENCY Nowhere\n"
                  "OBJ8_AIRCRAFT A320_DLH\n"
                  "OBJ8 SOLID YES Base/objects/jet.obj Fleet/liveries/dlh.png\n"
                  "ICAO A320\n"
                  "AIRLINE A320 DLH\n"
                  "LIVERY A320 DLH D-AIPA\n"
                  "DEPENDENCY\n"
                  "LIVERY A320 DLH " + std::string(5000, 'X') + "\n");
        WriteFile(c + "Evil/xsb_aircraft.txt",
                  "EXPORT_NAME Evil\n"                                  // 1
                  "OBJ8_AIRCRAFT TRAVERSE\n"                            // 2
                  "OBJ8 SOLID YES Evil/../Base/objects/jet.obj\n"       // 3
                  "ICAO A320\n"                                         // 4
                  "OBJ8_AIRCRAFT LINK\n"                                // 5
                  "OBJ8 SOLID YES Evil/link.obj\n"                      // 6
                  "ICAO A320\n"                                         // 7
                  "OBJ8_AIRCRAFT ABSTEX\n"                              // 8
                  "OBJ8 SOLID YES Evil/ok.obj /etc/passwd\n"            // 9
                  "ICAO A320\n"                                         // 10
                  "OBJ8_AIRCRAFT MIXED\n"                               // 11
                  "OBJ8 SOLID YES Evil/ok.obj\n"                        // 12
                  "OBJ8 SOLID YES Evil\\..\\..\\outside.obj\n"          // 13
                  "ICAO A320\n"                                         // 14
                  "OBJ8_AIRCRAFT GOOD\n"                                // 15
                  "OBJ8 SOLID YES Evil/ok.obj\n"                        // 16
                  "ICAO A320\n");                                       // 17
        WriteFile("outside.obj", "A\n800\nOBJ\n");
        // The link's own name lies inside Evil, only its target does not, so the text of the path
        // alone would not give it away. Creating the link throws if it is already there, which is
        // why WriteTree can run only once per folder.
        std::filesystem::create_symlink(m_dir / "outside.obj", m_dir / (c + "Evil/link.obj"));
        // Counted from the CSL folder, Deep is level 1, l2 to l4 are levels 2 to 4, and Pkg5 is
        // level 5. The next package has l5 in between and so lies on level 6.
        WriteFile(c + "Deep/l2/l3/l4/Pkg5/xsb_aircraft.txt",
                  "EXPORT_NAME Deep5\nOBJ8_AIRCRAFT A321\nOBJ8 SOLID YES Deep5/m.obj\nICAO A321\n");
        WriteFile(c + "Deep/l2/l3/l4/l5/Pkg6/xsb_aircraft.txt",
                  "EXPORT_NAME Deep6\nOBJ8_AIRCRAFT A321\nOBJ8 SOLID YES Deep6/m.obj\nICAO A321\n");
        WriteFile(c + "Outer/xsb_aircraft.txt",
                  "EXPORT_NAME Outer\nOBJ8_AIRCRAFT OUT\nOBJ8 SOLID YES Outer/o.obj\nICAO A320\n");
        // Complete and valid in itself, so that its absence from the registry can only come from
        // its place below Outer, which is a package already.
        WriteFile(c + "Outer/Inner/xsb_aircraft.txt",
                  "EXPORT_NAME Inner\nOBJ8_AIRCRAFT IN\nOBJ8 SOLID YES Inner/i.obj\nICAO A320\n");
    }

    // Returns a set, so a comparison shows missing and unexpected models alike and does not depend
    // on the order in which they were read.
    std::set<std::string> Keys() const
    {
        std::set<std::string> keys;
        for (const auto &[key, mdl] : glob.mapCSLModels)
            keys.insert(key);
        return keys;
    }
};

TEST_F(CslTest, TheRegistryHoldsExactlyTheModelsOfThePackagesFound)
{
    WriteTree();
    EXPECT_EQ(CSLModelsLoad(Csl()), "");
    // NOTYPE is not here because it has no ICAO line, NOOBJ because its object file does not
    // exist. The four refused models of Evil are absent too. The key ends in the package name in
    // force at the model's line, as with Base2/A320.
    EXPECT_EQ(Keys(), (std::set<std::string>{
                          "0001|A320|Base/A320", "0002|B738|Base/B738", "0000|C172|Base/C172", "0000|R44|Base/H1",
                          "0001|A320|Base2/A320", "0001|A320|Base2/TWIN", "0002|B738|Base2/TWIN",
                          "0001|A320|Fleet/A320_DLH", "0001|A320|Evil/GOOD", "0001|A321|Deep5/A321",
                          "0001|A320|Outer/OUT"}));
    // packages five levels down are found, six are not; a package inside a package is not
    std::set<std::string> pkgs;
    // Base and Base2 are two names for one folder, so there are six names for five package
    // folders.
    for (const auto &[name, folder] : glob.cslPackages)
        pkgs.insert(name);
    EXPECT_EQ(pkgs, (std::set<std::string>{"Base", "Base2", "Fleet", "Evil", "Deep5", "Outer"}));
    // The folder is stored with a slash at its end, while pkgPath of a model, checked below, has
    // none.
    EXPECT_EQ(glob.cslPackages["Base"], Csl() + "/Base/");
    // The total must be the last INFO line, after the summaries of the single packages.
    EXPECT_EQ(Messages("INFO").back(), "Total number of known models now is 11");

    const CSLModel &a320 = glob.mapCSLModels.find("0001|A320|Base/A320")->second;
    EXPECT_EQ(a320.shortId, "A320");
    EXPECT_EQ(a320.cslId, "Base/A320");
    EXPECT_EQ(a320.modelName, "Base A320");
    EXPECT_EQ(a320.pkgShortId, PJWHash16("Base"));
    EXPECT_EQ(a320.pkgPath, Csl() + "/Base");
    EXPECT_EQ(a320.lineNo, 4);
    // The same number that leads the key, here the first line of related.txt.
    EXPECT_EQ(a320.related, 1);
    EXPECT_STREQ(a320.pDoc8643->classification, "L2J");
    EXPECT_FLOAT_EQ(a320.vertOfs, 2.5f);
    // The number in VERT_OFFSET settles the offset, so it is not to be taken from the object file
    // any more. C172 below shows the opposite case.
    EXPECT_FALSE(a320.vertOfsFromFile);
    ASSERT_EQ(a320.objects.size(), 1u);
    const CSLObj &obj = a320.objects.front();
    EXPECT_EQ(obj.cslKey, "0001|A320|Base/A320");  // corrected on registration
    // other textures: an edited copy is loaded, made from the original
    EXPECT_EQ(obj.pathOrig, Csl() + "/Base/objects/jet.obj");
    // The texture lies in Base/tex and the object in Base/objects, so the copy's name carries a
    // mark made from the texture's path after "jet.a-". Only the beginning and the end of the name
    // are compared, as the mark follows from the path.
    EXPECT_EQ(obj.path.rfind(Csl() + "/Base/objects/jet.a-", 0), 0u) << obj.path;
    EXPECT_EQ(obj.path.substr(obj.path.size() - 8), ".mpa.obj");
    EXPECT_EQ(obj.texture, Csl() + "/Base/tex/a.png");
    EXPECT_EQ(obj.textureLit, Csl() + "/Base/tex/a_LIT.png");
    // Reading packages registers objects but does not start loading them.
    EXPECT_EQ(obj.state, OLS_NOT_LOADED);

    const CSLModel &b738 = glob.mapCSLModels.find("0002|B738|Base/B738")->second;
    EXPECT_EQ(b738.shortId, "B738");  // after the last of ':', '/', '\'
    EXPECT_EQ(b738.modelName, "Base B738");
    EXPECT_EQ(b738.objects.front().path, Csl() + "/Base/objects/jet.obj");  // mixed separators
    EXPECT_EQ(b738.objects.front().pathOrig, "");                            // no copy
    // The third number of OFFSET 0 0 1.25 is the vertical one.
    EXPECT_FLOAT_EQ(b738.vertOfs, 1.25f);
    // The ICAO line starts a criterion without an airline, and RYR fills it in. KLM contradicts
    // RYR and therefore gets a criterion of its own.
    ASSERT_EQ(b738.matchCriteria.size(), 2u);
    EXPECT_EQ(b738.matchCriteria[0].airline, "RYR");
    EXPECT_EQ(b738.matchCriteria[1].airline, "KLM");

    const CSLModel &c172 = glob.mapCSLModels.find("0000|C172|Base/C172")->second;
    EXPECT_EQ(c172.objects.front().texture, "plain.png");  // a plain name is kept as written
    EXPECT_FLOAT_EQ(c172.vertOfs, 3.0f);                   // "abc" changed nothing
    // The refused value must leave this flag set as well, or the offset would stay at the default
    // of 3.0 and never be measured.
    EXPECT_TRUE(c172.vertOfsFromFile);
    ASSERT_EQ(c172.matchCriteria.size(), 1u);
    // The "-" in MATCHES C172 - D-EABC stands for no airline and is stored as an empty string.
    EXPECT_EQ(c172.matchCriteria[0].airline, "");
    EXPECT_EQ(c172.matchCriteria[0].livery, "D-EABC");

    const CSLModel &h1 = glob.mapCSLModels.find("0000|R44|Base/H1")->second;
    ASSERT_EQ(h1.matchCriteria.size(), 1u);
    EXPECT_EQ(h1.matchCriteria[0].airline, "DLH");  // the other type ignored, the airline kept

    const CSLModel &dlh = glob.mapCSLModels.find("0001|A320|Fleet/A320_DLH")->second;
    // ICAO, AIRLINE and LIVERY add up to one criterion. The overlong LIVERY line for the same
    // airline must not show up as a second one.
    ASSERT_EQ(dlh.matchCriteria.size(), 1u);
    EXPECT_EQ(dlh.matchCriteria[0].airline, "DLH");
    EXPECT_EQ(dlh.matchCriteria[0].livery, "D-AIPA");
    EXPECT_EQ(dlh.objects.front().texture, Csl() + "/Fleet/liveries/dlh.png");
    EXPECT_EQ(glob.mapCSLModels.find("0001|A320|Base2/A320")->second.pkgShortId, PJWHash16("Base2"));
}

TEST_F(CslTest, BadLinesAndRefusedPathsAreLoggedWithTheirLines)
{
    WriteTree();
    CSLModelsLoad(Csl());
    const std::string base = "Resources/plugins/XELT_CSL/Base";
    const auto warnings = Messages("WARN");
    const auto errors = Messages("ERROR");
    // Compares whole messages, so spelling, double spaces and punctuation below have to equal the
    // logged text letter by letter. The paths in them are shown without the test's own folder in
    // front.
    auto has = [](const std::vector<std::string> &lines, const std::string &text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    EXPECT_TRUE(has(warnings, "Duplicate model 'Base A320', additional definitions ignored, originally defined in "
                              "line 4 of " + base));
    EXPECT_TRUE(has(warnings, "Line 3: Dependent package 'Nowhere' not known! May lead to follow-up issues when "
                              "proessing this package."));
    // The first type given, R44, stays in force; a later line with another type can only add its
    // airline or livery.
    EXPECT_TRUE(has(warnings, "Line 31: Different aircraft type (A320 instead of R44) for model 'Base H1' ignored, "
                              "rest  processed"));
    EXPECT_TRUE(has(warnings, "Ignored 2 aircraft (6.0, old.obj) due to outdated format (OBJECT or AIRCRAFT) from " +
                                  base + "/xsb_aircraft.txt"));
    EXPECT_TRUE(has(warnings, "Following commands ignored: EXPORT_NAME (1x), icao (1x)"));
    EXPECT_TRUE(has(Messages("INFO"), "Read   7 aircraft (4 x A320, B738, C172, R44) from " + base +
                                          "/xsb_aircraft.txt"));
    EXPECT_TRUE(has(errors, "Line 18: VERT_OFFSET expects a number, not 'abc', file " + base + "/xsb_aircraft.txt"));
    EXPECT_TRUE(has(errors, "Line 19: OBJ8 expects at least 3 parameters, file " + base + "/xsb_aircraft.txt"));
    const std::string fleet = "Resources/plugins/XELT_CSL/Fleet/xsb_aircraft.txt";
    EXPECT_TRUE(has(errors, "Line 9: DEPENDENCY expects at least 1 parameters, file " + fleet));
    EXPECT_TRUE(has(errors, "Line 10: too long, skipped, file " + fleet));
    EXPECT_TRUE(has(errors, "Line 26: The file 'Base/objects/missing.obj' could not be found at " + base +
                                "/objects/missing.obj"));
    // every refused path, and each model it belongs to
    for (const char *text : {"Line 3: Path 'Evil/../Base/objects/jet.obj' leads outside its package, refused",
                             "Line 6: Path 'Evil/link.obj' leads outside its package, refused",
                             "Line 9: Path '/etc/passwd' leads outside its package, refused",
                             "Line 13: Path 'Evil\\..\\..\\outside.obj' leads outside its package, refused",
                             "Line 2: Model 'Evil/TRAVERSE' skipped: a path leads outside its package, file "
                             "Resources/plugins/XELT_CSL/Evil/xsb_aircraft.txt",
                             "Line 5: Model 'Evil/LINK' skipped: a path leads outside its package, file "
                             "Resources/plugins/XELT_CSL/Evil/xsb_aircraft.txt",
                             "Line 8: Model 'Evil/ABSTEX' skipped: a path leads outside its package, file "
                             "Resources/plugins/XELT_CSL/Evil/xsb_aircraft.txt",
                             "Line 11: Model 'Evil/MIXED' skipped: a path leads outside its package, file "
                             "Resources/plugins/XELT_CSL/Evil/xsb_aircraft.txt"})
        EXPECT_TRUE(has(errors, text)) << text;
    // The host keeps a list of its own, apart from the plugin's ERROR messages: many of those are
    // expected here, but none from the host. The text after << is evaluated only when the check
    // fails, so front() is not called on an empty list.
    EXPECT_TRUE(host.Errors().empty()) << host.Errors().front();
}

TEST_F(CslTest, LoadingTwiceKeepsTheFirstOfEachAndAFolderWithoutPackagesSaysSo)
{
    WriteTree();
    CSLModelsLoad(Csl());
    // Only the second load is to be counted below.
    host.ClearLog();
    // Finding nothing but known models is still a success; an empty string means no error.
    EXPECT_EQ(CSLModelsLoad(Csl()), "");
    EXPECT_EQ(glob.mapCSLModels.size(), 11u);
    size_t duplicates = 0, inUse = 0;
    for (const std::string &w : Messages("WARN")) {
        // rfind with position 0 matches only at the start of the text, and the result adds 1 or 0.
        duplicates += w.rfind("Duplicate model", 0) == 0;
        inUse += w.rfind("Package name (EXPORT_NAME)", 0) == 0;
    }
    EXPECT_EQ(duplicates, 12u);  // every model again, and Base/A320 a second time within its file
    EXPECT_EQ(inUse, 6u);        // six package names
    WriteFile("empty/sub/readme.txt", "nothing here");
    // The folder has a file in a subfolder, but none with the name that marks a package, and that
    // is returned as an error text.
    EXPECT_EQ(CSLModelsLoad((m_dir / "empty").string()), "No xsb_aircraft.txt found");
}

// These helpers work on their arguments alone, so no fixture, host or type list is needed.
TEST(MpaCslHelpers, KeysCountsAndCriteria)
{
    // The number is padded to four digits, so keys compared as text sort in the order of the
    // numbers up to 9999.
    EXPECT_EQ(CSLModelGetKeyStr(7, "A320", "Pkg/A320"), "0007|A320|Pkg/A320");
    // Empty parts are dropped together with their separators, which leaves a key that is a prefix
    // of the full ones.
    EXPECT_EQ(CSLModelGetKeyStr(7, "", ""), "0007");
    EXPECT_EQ(CSLModelGetKeyStr(7, "~~~~", "~~~~"), "0007|~~~~|~~~~");
    // Uncut, the key would have 4 + 1 + 4 + 1 + 300 = 310 characters; it is cut to 254.
    EXPECT_EQ(CSLModelGetKeyStr(0, "C172", std::string(300, 'x')).size(), 254u);

    std::string txt;
    EXPECT_EQ(StrCntString({}, txt), 0);
    EXPECT_EQ(txt, "");
    // The return value is the sum, 1 + 3 + 2 = 6. The text is sorted by name whatever the order
    // given here, and a count of one is written without "1 x".
    EXPECT_EQ(StrCntString({{"B738", 1}, {"A320", 3}, {"C172", 2}}, txt), 6);
    EXPECT_EQ(txt, "(3 x A320, B738, 2 x C172)");

    using Crit = CSLModel::MatchCritTy;
    // An empty field agrees with anything and is filled from the other side; two different
    // non-empty values prevent the merge. In the fourth row the airlines would agree but the
    // liveries X and Y do not, and then nothing at all may be changed.
    struct Case
    {
        Crit a, b;
        bool merged;
        Crit result;
    } cases[] = {
        {{"", ""}, {"DLH", ""}, true, {"DLH", ""}},
        {{"DLH", ""}, {"DLH", "D-AIPA"}, true, {"DLH", "D-AIPA"}},
        {{"DLH", ""}, {"BAW", ""}, false, {"DLH", ""}},
        {{"DLH", "X"}, {"", "Y"}, false, {"DLH", "X"}},
        {{"", "D-AIPA"}, {"DLH", ""}, true, {"DLH", "D-AIPA"}},
    };
    // Takes a copy of each row, because merge writes its result into the object it is called on.
    for (Case c : cases) {
        EXPECT_EQ(c.a.merge(c.b), c.merged);
        EXPECT_EQ(c.a.airline, c.result.airline);
        EXPECT_EQ(c.a.livery, c.result.livery);
    }

    // ICAO, AIRLINE, LIVERY of one model end in one criterion; a second airline adds one
    CSLModel m;
    // The criterion grows from empty to DLH and then to DLH with D-AIPA, since no step contradicts
    // what is already there. BAW afterwards contradicts DLH and is appended.
    m.AddMatchCriteria("A320", {}, 1);
    m.AddMatchCriteria("A320", {"DLH", ""}, 2);
    m.AddMatchCriteria("A320", {"DLH", "D-AIPA"}, 3);
    ASSERT_EQ(m.matchCriteria.size(), 1u);
    EXPECT_EQ(m.matchCriteria[0].livery, "D-AIPA");
    m.AddMatchCriteria("A320", {"BAW", ""}, 4);
    EXPECT_EQ(m.matchCriteria.size(), 2u);
}

// Our own packages in resources/csl load cleanly and cover the kinds of aircraft.
TEST_F(CslTest, ShippedPackagesLoadCleanly)
{
    // Drops the small lists and settings that SetUp made, so that only the shipped lists decide.
    // The tag and the thread are lost with them and have to be set again before anything is
    // loaded.
    glob = GlobVars();
    glob.logTag = "TEST";
    glob.xpThread = std::this_thread::get_id();
    const std::string res = XELT_RESOURCES_DIR;
    ASSERT_EQ(RelatedLoad(res + "/related.txt"), "");
    ASSERT_EQ(Doc8643Load(res + "/Doc8643.txt"), "");
    host.ClearLog();
    EXPECT_EQ(CSLModelsLoad(res + "/csl"), "");
    EXPECT_TRUE(Messages("WARN").empty()) << Messages("WARN").front();
    EXPECT_TRUE(Messages("ERROR").empty()) << Messages("ERROR").front();
    // The number of models in resources/csl; it has to follow when a model is added there or taken
    // away.
    EXPECT_EQ(glob.mapCSLModels.size(), 25u);
    std::set<std::string> kinds;
    // Joins the class and the wake category, for example "L2J" and "M" to "L2JM". The first part
    // is made a std::string so that + joins texts instead of working on plain C strings.
    for (const auto &[key, mdl] : glob.mapCSLModels)
        kinds.insert(std::string(mdl.pDoc8643->classification) + mdl.pDoc8643->wtc);
    EXPECT_EQ(kinds, (std::set<std::string>{"L2JM", "L2JH", "L2TM", "L1PL", "H1PL", "H2TL"}));
    CSLModel *mdl = nullptr;
    // Type, airline and livery are all those of one shipped model, and the call hands the model it
    // chose back through mdl.
    EXPECT_EQ(CSLModelMatching("A320", "DLH", "D-AIPA", mdl), 1);
    EXPECT_EQ(mdl->cslId, "XELT_Airlines/A320_DLH_D-AIPA");
}

}  // namespace
