// related.txt, Doc8643.txt and Obj8DataRefs.txt: the fixtures the tests write, and the files we
// ship in resources/.

#include "MpaFixture.h"

#include <filesystem>

using namespace MPA;

namespace {

// The loaders under test fill containers in the shared glob and return an empty text on success,
// otherwise the error text. Each reads its file only while its container is empty, so a test that
// wants a second read has to clear that container first.
class RefFilesTest : public MpaTest
{
protected:
    void SetUp() override
    {
        MpaTest::SetUp();
        // The tests compare the loaders' DEBUG messages too, so the level must let them through.
        // It is set after the base set-up so that it holds whatever that does to the level.
        glob.logLvl = logDEBUG;
    }
};

// A group's number is the line it stands on, with blank, comment and overlong lines counted as
// well: C172 is in group 9 although only three groups were read before it.
TEST_F(RefFilesTest, RelatedGroupsArePhysicalLineNumbers)
{
    // Adjacent literals join before the + is applied, so the last "\n" and the C172 line are one
    // literal. The lines also mix blanks, tabs, indentation and a CRLF ending, none of which may
    // end up in a type name.
    const std::string path = WriteFile("res/related.txt",
                                       "; look-alike groups\n"   // 1
                                       "A319 A320 A321\n"        // 2
                                       "B736   B737\tB738\r\n"   // 3
                                       "   \n"                   // 4
                                       "\n"                      // 5
                                       ";A320 only a comment\n"  // 6
                                       "  E170 A321 E175  \n"    // 7
                                       + std::string(5000, 'Z') + "\n"  // 8: too long
                                       "C172 C182\n");           // 9
    EXPECT_EQ(RelatedLoad(path), "");
    const std::pair<const char *, int> groups[] = {
        {"A319", 2}, {"A320", 2}, {"A321", 7}, {"B736", 3}, {"B737", 3}, {"B738", 3},
        {"E170", 7}, {"E175", 7}, {"C172", 9}, {"C182", 9}, {"B744", 0}, {"a320", 0},
    };
    for (const auto &[type, group] : groups)
        EXPECT_EQ(RelatedGet(type), group) << type;
    EXPECT_EQ(glob.mapRelated.size(), 10u);
    EXPECT_EQ(Messages("WARN"), (std::vector<std::string>{"related.txt: Duplicate entry for 'A321' in line 7",
                                                          "related.txt: Line 8 is too long, ignored"}));
    EXPECT_EQ(Messages("DEBUG"), std::vector<std::string>{"related.txt: Trying to read from 'res/related.txt'"});

    // a second load does not open the file again
    std::filesystem::remove(path);
    EXPECT_EQ(RelatedLoad(path), "");
    EXPECT_EQ(RelatedGet("A320"), 2);
    // With the map empty the loader goes to the file again, and now its absence is reported.
    glob.mapRelated.clear();
    EXPECT_EQ(RelatedLoad(path), "related.txt: Could not open the file for reading");
}

TEST_F(RefFilesTest, Doc8643RecordsAndWakeCategories)
{
    // Fields are separated by tabs, and text after the fifth is ignored, as for A388. The heading
    // line and the blank line are skipped without counting as bad. Unlike in related.txt, the
    // first entry of a repeated type stays.
    const std::string path = WriteFile("res/Doc8643.txt",
                                       "# manufacturer, model, type, class, wake\n"
                                       "AIRBUS\tA-320\tA320\tL2J\tM\n"
                                       "PIPER\tPA-34 Seneca\tPA34\tL2P\tL\n"
                                       "BEECH\t1900\tB190\tL2T\tL/M\n"
                                       "BOEING\t747-400\tB744\tL4J\tH\n"
                                       "AIRBUS\tA-380-800\tA388\tL4J\tJ\tand whatever follows\n"
                                       "ROBINSON\tR-44\tR44\tH1P\tL\n"
                                       "ANY\tGlider\tGLID\t-\t-\n"
                                       "\n"
                                       "OTHER\tA-320 again\tA320\tL4T\tH\n"  // the first line wins
                                       "CESSNA\t172\tC172\tL1P\tL\r\n");
    EXPECT_EQ(Doc8643Load(path), "");
    struct Case
    {
        // Wake categories run from 0 to 3 for L, M, H and J, with L/M counted as L. A dash gives
        // 1, the same as M, and so does a type that is not in the file.
        const char *type, *cls, *wtc;
        int wakeCat;
        bool valid;
    } cases[] = {
        {"A320", "L2J", "M", 1, true},   {"PA34", "L2P", "L", 0, true}, {"B190", "L2T", "L/M", 0, true},
        {"B744", "L4J", "H", 2, true},   {"A388", "L4J", "J", 3, true}, {"R44", "H1P", "L", 0, true},
        {"GLID", "-", "-", 1, true},     {"C172", "L1P", "L", 0, true}, {"ZZZZ", "", "", 1, false},
        {"a320", "", "", 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const Doc8643 &rec = Doc8643Get(c.type);
        EXPECT_STREQ(rec.classification, c.cls);
        EXPECT_STREQ(rec.wtc, c.wtc);
        EXPECT_EQ(rec.GetWakeCat(), c.wakeCat);
        // Validity depends on the type having a record, not on what the record says: GLID is valid
        // with dashes in both fields, ZZZZ is not.
        EXPECT_EQ(Doc8643IsTypeValid(c.type), c.valid);
    }
    // The addresses are compared: an unknown type yields a reference to the one shared empty
    // record.
    EXPECT_EQ(&Doc8643Get("NONE"), &DOC8643_EMPTY);
    EXPECT_TRUE(Messages("WARN").empty());
    EXPECT_EQ(Messages("DEBUG"), std::vector<std::string>{"doc8643.txt: Reading from 'res/Doc8643.txt'"});

    // texts longer than three characters are cut
    EXPECT_STREQ(Doc8643("L2JX", "L/MX").classification, "L2J");
    EXPECT_STREQ(Doc8643("L2JX", "L/MX").wtc, "L/M");

    // loaded once: a second call neither opens nor reads
    std::filesystem::remove(path);
    EXPECT_EQ(Doc8643Load(path), "");
}

TEST_F(RefFilesTest, Doc8643BadLinesAndTheSixthThatEndsTheReading)
{
    const std::string path = WriteFile("res/Doc8643.txt",
                                       "AIRBUS\tA-320\tA320\tL2\tM\n"        // 1: two-character class
                                       "AIRBUS\tA-321\tA321\tL2J\tM\n"       // 2: good
                                       "AIRBUS A-319 A319 L2J M\n"           // 3: blanks, not tabs
                                       "AIRBUS\tA-318\tA3-8\tL2J\tM\n"       // 4: type not alphanumeric
                                       "BOEING\t737\tB737\tL2J\tX\n"         // 5: unknown wake category
                                       "BOEING\t738\tB738\tL2J\tM\n"         // 6: good
                                       "\tno manufacturer\tB739\tL2J\tM\n"   // 7
                                       "BOEING\t\tB739\tL2J\tM\n"            // 8: sixth bad line
                                       "BOEING\t752\tB752\tL2J\tM\n");       // 9: not read
    EXPECT_EQ(Doc8643Load(path), "Too many errors while trying to read file");
    EXPECT_TRUE(Doc8643IsTypeValid("A321"));
    EXPECT_TRUE(Doc8643IsTypeValid("B738"));
    EXPECT_FALSE(Doc8643IsTypeValid("B752"));
    const auto warnings = Messages("WARN");
    // An ASSERT, because the lines below index the first and the sixth warning.
    ASSERT_EQ(warnings.size(), 6u);
    EXPECT_EQ(warnings[0], "doc8643.txt: Line 1 did not match expectations: AIRBUS\tA-320\tA320\tL2\tM");
    EXPECT_EQ(warnings[5], "doc8643.txt: Line 8 did not match expectations: BOEING\t\tB739\tL2J\tM");

    // five bad lines are tolerated, and a line too long to look at is one of them
    glob.mapDoc8643.clear();
    // Four one-letter lines and the line of 10000 tabs make five bad lines, one short of the
    // limit, so the good sixth line is still read.
    const std::string five = WriteFile("res/five.txt", "a\nb\nc\nd\n" + std::string(10000, '\t') +
                                                           "\nAIRBUS\tA-321\tA321\tL2J\tM\n");
    EXPECT_EQ(Doc8643Load(five), "");
    EXPECT_TRUE(Doc8643IsTypeValid("A321"));
    EXPECT_EQ(Doc8643Load(m_dir.string() + "/nothing.txt"), "");  // already filled
    glob.mapDoc8643.clear();
    EXPECT_EQ(Doc8643Load(m_dir.string() + "/nothing.txt"), "doc8643.txt: Could not open the file for reading");
}

// Pairs are split at blanks or tabs and kept in file order; comment and blank lines are passed
// over without an error.
TEST_F(RefFilesTest, Obj8DataRefPairs)
{
    const std::string path = WriteFile("res/Obj8DataRefs.txt",
                                       "; left right\n"
                                       "sim/a/one  lib/a/one\n"
                                       "  sim/b/two\tlib/b/two  \n"
                                       "\n");
    EXPECT_EQ(Obj8DataRefsLoad(path), "");
    EXPECT_EQ(glob.listObj8DataRefs, (std::vector<std::pair<std::string, std::string>>{
                                         {"sim/a/one", "lib/a/one"}, {"sim/b/two", "lib/b/two"}}));

    glob.listObj8DataRefs.clear();
    const std::string bad = WriteFile("res/bad.txt",
                                      "single\n"                 // 1
                                      "noslash lib/x\n"          // 2
                                      "sim/ok lib/ok\n"          // 3
                                      "three words here/x\n"     // 4
                                      "a b\n"                    // 5
                                      "x/y z w\n"                // 6
                                      "left right\n"             // 7: sixth error
                                      "sim/late lib/late\n");    // 8: not read
    EXPECT_EQ(Obj8DataRefsLoad(bad), "Too many errors while trying to read file");
    EXPECT_EQ(glob.listObj8DataRefs, (std::vector<std::pair<std::string, std::string>>{{"sim/ok", "lib/ok"}}));
    EXPECT_EQ(Messages("ERROR"), (std::vector<std::string>{
                                     "Error 'Expecting 2 entries' while reading line 1 of res/bad.txt",
                                     "Error 'Left-hand side must include forward slash' while reading line 2 of res/bad.txt",
                                     "Error 'Expecting 2 entries' while reading line 4 of res/bad.txt",
                                     "Error 'Left-hand side must include forward slash' while reading line 5 of res/bad.txt",
                                     "Error 'Expecting 2 entries' while reading line 6 of res/bad.txt",
                                     "Error 'Left-hand side must include forward slash' while reading line 7 of res/bad.txt",
                                 }));
    std::filesystem::remove(bad);
    EXPECT_EQ(Obj8DataRefsLoad(bad), "");  // filled: not opened again
}

// The reference files we ship load without a single complaint and hold what the tests and the
// demo use.
TEST_F(RefFilesTest, ShippedFilesLoadCleanly)
{
    const std::string dir = XELT_RESOURCES_DIR;
    EXPECT_EQ(RelatedLoad(dir + "/related.txt"), "");
    EXPECT_EQ(Doc8643Load(dir + "/Doc8643.txt"), "");
    EXPECT_EQ(Obj8DataRefsLoad(dir + "/Obj8DataRefs.txt"), "");
    // The streamed front() is evaluated only when the expectation fails, that is when there is a
    // message to show, so it is not called on an empty list.
    EXPECT_TRUE(Messages("WARN").empty()) << Messages("WARN").front();
    EXPECT_TRUE(Messages("ERROR").empty()) << Messages("ERROR").front();
    // A lower bound, so types can be added to the file without touching the test.
    EXPECT_GE(glob.mapDoc8643.size(), 150u);
    EXPECT_FALSE(glob.listObj8DataRefs.empty());
    // every type of a related group is a known type
    for (const auto &[type, group] : glob.mapRelated)
        EXPECT_TRUE(Doc8643IsTypeValid(type)) << type << " of group " << group;
    // a sample of each kind the tests and the demo use
    const std::pair<const char *, const char *> samples[] = {
        {"A320", "L2J"}, {"B738", "L2J"}, {"B77W", "L2J"}, {"A388", "L4J"}, {"DH8D", "L2T"}, {"AT76", "L2T"},
        {"C172", "L1P"}, {"PA34", "L2P"}, {"C25B", "L2J"}, {"R44", "H1P"}, {"EC35", "H2T"}, {"LA4", "A1P"},
    };
    // The samples span landplanes, helicopters and an amphibian (L, H, A), with one, two or four
    // engines and piston, turboprop and jet power.
    for (const auto &[type, cls] : samples)
        EXPECT_STREQ(Doc8643Get(type).classification, cls) << type;
    // Must be checked as well, since two types without a group would both give 0 and pass the
    // equality below.
    EXPECT_NE(RelatedGet("A320"), 0);
    EXPECT_EQ(RelatedGet("A320"), RelatedGet("A321"));
    EXPECT_NE(RelatedGet("A320"), RelatedGet("B738"));
}

}  // namespace
