// Model matching and the look-ups, on a package the test writes. Every quality below is worked
// out by hand from the quality bits: 1 livery, 2 airline, 4 type, 8 airline within the related
// group, 16 related group, 32 engine type, 64 engine count, 128 wake category, 256 kind of
// aircraft, 512 helicopter or not; the result is the best pair + 1, plus 2048 when an unknown
// type had to give way to the default type.

#include "MpaFixture.h"

#include "Matching.h"

#include <map>
#include <random>
#include <set>

using namespace MPA;

namespace {

class MatchingTest : public MpaTest
{
protected:
    void SetUp() override
    {
        MpaTest::SetUp();
        WriteFile("res/related.txt", "A319 A320 A321\nB736 B737 B738 B739\nC172 C182\nMD11 DC10\n");
        WriteFile("res/Doc8643.txt",
                  "AIRBUS\tA-319\tA319\tL2J\tM\n"
                  "AIRBUS\tA-320\tA320\tL2J\tM\n"
                  "AIRBUS\tA-321\tA321\tL2J\tM\n"
                  "BOEING\t737-700\tB737\tL2J\tM\n"
                  "BOEING\t737-800\tB738\tL2J\tM\n"
                  "BOEING\t747-400\tB744\tL4J\tH\n"
                  "MCDONNELL DOUGLAS\tMD-11\tMD11\tL3J\tH\n"
                  "CESSNA\t172\tC172\tL1P\tL\n"
                  "PIPER\tPA-34\tPA34\tL2P\tL\n"
                  "ROBINSON\tR-44\tR44\tH1P\tL\n"
                  "EUROCOPTER\tEC-135\tEC35\tH2T\tL\n"
                  "DE HAVILLAND CANADA\tDHC-8-400\tDH8D\tL2T\tM\n");
        ASSERT_EQ(RelatedLoad((m_dir / "res/related.txt").string()), "");
        ASSERT_EQ(Doc8643Load((m_dir / "res/Doc8643.txt").string()), "");
        std::string xsb = "EXPORT_NAME M\n";
        const char *models[][4] = {
            // id, type, airline, livery
            {"A320", "A320", "", ""},           {"A320_DLH", "A320", "DLH", ""},
            {"A320_DAIPA", "A320", "DLH", "D-AIPA"}, {"A321_BAW", "A321", "BAW", ""},
            {"B738", "B738", "", ""},           {"B738_RYR", "B738", "RYR", ""},
            {"B744_BAW", "B744", "BAW", ""},    {"C172", "C172", "", ""},
            {"PA34", "PA34", "", ""},           {"R44", "R44", "", ""},
            {"DH8D_DLH", "DH8D", "DLH", ""},
        };
        for (const auto &m : models) {
            xsb += std::string("OBJ8_AIRCRAFT ") + m[0] + "\nOBJ8 SOLID YES M/m.obj\nMATCHES " + m[1] + " " +
                   (*m[2] ? m[2] : "-") + " " + (*m[3] ? m[3] : "-") + "\n";
        }
        WriteFile("csl/M/m.obj", "A\n800\nOBJ\n");
        WriteFile("csl/M/xsb_aircraft.txt", xsb);
        ASSERT_EQ(CSLModelsLoad((m_dir / "csl").string()), "");
        ASSERT_EQ(glob.mapCSLModels.size(), 11u);
        RandomSeed(20240);
        host.ClearLog();
    }

    // The ids of the models a request can yield, over enough draws to see each.
    std::set<std::string> Chosen(const std::string &type, const std::string &airline, const std::string &livery,
                                 int &quality)
    {
        std::set<std::string> ids;
        for (int i = 0; i < 60; ++i) {
            CSLModel *mdl = nullptr;
            quality = CSLModelMatching(type, airline, livery, mdl);
            if (mdl == nullptr)
                return {};
            ids.insert(mdl->shortId);
        }
        return ids;
    }
};

TEST_F(MatchingTest, RequestsGiveTheBestModelsAndTheirQuality)
{
    using Ids = std::set<std::string>;
    struct Case
    {
        const char *type, *airline, *livery;
        Ids models;
        int quality;
    } cases[] = {
        // everything matches: pair 0
        {"A320", "DLH", "D-AIPA", Ids{"A320_DAIPA"}, 1},
        // no livery asked: bit 0 always set, so 2 at best, and both DLH models are as good
        {"A320", "DLH", "", Ids{"A320_DLH", "A320_DAIPA"}, 2},
        {"A321", "BAW", "", Ids{"A321_BAW"}, 2},
        // A319 has no model: its group's airline models win (1 + 4)
        {"A319", "DLH", "", Ids{"A320_DLH", "A320_DAIPA"}, 6},
        {"A319", "BAW", "", Ids{"A321_BAW"}, 6},
        // the related group beats a better airline match outside it (A320_DLH, DH8D_DLH would
        // score 29 and 1+4+8+16+32 = 61): 1 + 2 + 4 + 8
        {"B737", "DLH", "", Ids{"B738", "B738_RYR"}, 16},
        // a group without models searches every model; a valid type never gives way to the
        // default type: B744 differs in engine count only (1 + 2 + 4 + 8 + 16 + 64)
        {"MD11", "", "", Ids{"B744_BAW"}, 96},
        // no related group: 1 + 2 + 8 + 16; A320_DLH would be 1 + 4 + 8 + 16 + 32 + 128
        {"PA34", "DLH", "", Ids{"PA34"}, 28},
        // helicopters keep to helicopters: 1 + 2 + 4 + 8 + 16 + 32 + 64
        {"EC35", "", "", Ids{"R44"}, 128},
        // an unknown type with an airline some model carries: that model, no default type
        // (1 + 4 + 8 + 16 + 992 = 1021)
        {"ZZZZ", "RYR", "", Ids{"B738_RYR"}, 1022},
        // an unknown type with nothing to go by: the default type A320, 2048 + 1 + 2 + 8 + 1
        {"ZZZZ", "XXX", "", Ids{"A320", "A320_DLH", "A320_DAIPA"}, 2060},
        // no type at all: the default type without the penalty
        {"", "", "", Ids{"A320", "A320_DLH", "A320_DAIPA"}, 12},
        {"C172", "", "", Ids{"C172"}, 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.type) + "/" + c.airline + "/" + c.livery);
        int quality = 0;
        EXPECT_EQ(Chosen(c.type, c.airline, c.livery, quality), c.models);
        EXPECT_EQ(quality, c.quality);
    }
}

TEST_F(MatchingTest, MatchingDetailsAreLoggedWhenAskedFor)
{
    CSLModel *mdl = nullptr;
    CSLModelMatching("A320", "DLH", "D-AIPA", mdl);
    EXPECT_TRUE(host.LogLines().empty());
    glob.logMatching = true;
    CSLModelMatching("A320", "DLH", "D-AIPA", mdl);
    EXPECT_EQ(Messages("INFO"),
              (std::vector<std::string>{
                  "MATCH INPUT: Type=A320 (WTC=M,Class=L2J,Related=1), Airline=DLH, Livery=D-AIPA",
                  "MATCH FOUND: Type=A320 (WTC=M,Class=L2J,Related=1), Airline=DLH, Livery=D-AIPA / Quality = 1 -> "
                  "M A320_DAIPA"}));
}

TEST_F(MatchingTest, ThreeEquallyGoodModelsAreEachDrawnAboutAThirdOfTheTime)
{
    std::map<std::string, int> counts;
    for (int i = 0; i < 3000; ++i) {
        CSLModel *mdl = nullptr;
        ASSERT_EQ(CSLModelMatching("ZZZZ", "XXX", "", mdl), 2060);
        ++counts[mdl->shortId];
    }
    ASSERT_EQ(counts.size(), 3u);
    for (const auto &[id, n] : counts)
        EXPECT_NEAR(n, 1000, 100) << id;  // about 4 standard deviations

    // the same seed draws the same models
    auto draws = [] {
        RandomSeed(7);
        std::vector<std::string> ids;
        for (int i = 0; i < 20; ++i) {
            CSLModel *mdl = nullptr;
            CSLModelMatching("", "", "", mdl);
            ids.push_back(mdl->shortId);
        }
        return ids;
    };
    EXPECT_EQ(draws(), draws());
}

TEST(MpaRandom, TheIndexNeverPassesTheEnd)
{
    EXPECT_EQ(RandomIndex(3, 0), 0u);
    EXPECT_EQ(RandomIndex(3, 0x7FFFFFFF), 2u);  // r x 2^-31 rounds to 1.0 in single precision
    EXPECT_EQ(RandomIndex(20000, 0x7FFFFFFF), 19999u);
    EXPECT_EQ(RandomIndex(2, 0x40000000), 1u);  // exactly one half
    EXPECT_EQ(RandomIndex(2, 0x3FFFFF00), 0u);  // 0x3FFFFFFF already rounds up to one half
    for (int i = 0; i < 10000; ++i)
        EXPECT_LT(RandomNext(), 0x80000000u);
}

TEST_F(MatchingTest, NoModelAtAllAbortsTheMatch)
{
    glob.mapCSLModels.clear();
    CSLModel *mdl = reinterpret_cast<CSLModel *>(1);
    EXPECT_EQ(CSLModelMatching("A320", "DLH", "", mdl), -1);
    EXPECT_EQ(mdl, nullptr);
    EXPECT_EQ(Messages("ERROR"), std::vector<std::string>{"MATCH ABORTED - There is not any single CSL model available!"});
}

TEST_F(MatchingTest, TheMatchFollowsTheRegistryAsItChanges)
{
    CSLModel *mdl = nullptr;
    EXPECT_EQ(CSLModelMatching("A321", "BAW", "", mdl), 2);
    CSLModelMap::iterator it;
    ASSERT_NE(CSLModelById("M/A321_BAW", &it), nullptr);
    glob.mapCSLModels.erase(it);
    EXPECT_EQ(CSLModelMatching("A321", "BAW", "", mdl), 16);  // A321 gone: its group, 1 + 2 + 4 + 8
    EXPECT_NE(mdl->shortId, "A321_BAW");
}

TEST_F(MatchingTest, LookUpsById_Key_AndPackageShortId)
{
    CSLModelMap::iterator it;
    CSLModel *mdl = CSLModelById("M/A320_DLH", &it);
    ASSERT_NE(mdl, nullptr);
    EXPECT_EQ(it->first, "0001|A320|M/A320_DLH");
    EXPECT_EQ(CSLModelById("M/NONE", &it), nullptr);
    EXPECT_TRUE(it == glob.mapCSLModels.end());
    EXPECT_EQ(CSLModelByKey("0001|A320|M/A320_DLH"), mdl);
    EXPECT_EQ(CSLModelByKey("0001|A320|M/NONE"), nullptr);

    // a model whose object failed to load is not found by id
    mdl->objects.front().state = OLS_INVALID;
    EXPECT_EQ(CSLModelById("M/A320_DLH"), nullptr);
    mdl->objects.front().state = OLS_NOT_LOADED;

    const uint16_t pkg = PJWHash16("M");
    EXPECT_EQ(CSLModelByPkgShortId(pkg, "B744_BAW")->cslId, "M/B744_BAW");
    EXPECT_EQ(CSLModelByPkgShortId(pkg, "A32")->cslId, "M/A320");  // first in key order with the prefix
    EXPECT_EQ(CSLModelByPkgShortId(static_cast<uint16_t>(pkg + 1), "A32")->cslId, "M/A320");
    EXPECT_EQ(CSLModelByPkgShortId(pkg, "Q"), nullptr);

    const CSLModelInfo_t info(*CSLModelByKey("0001|A320|M/A320_DAIPA"));
    EXPECT_EQ(info.cslId, "M/A320_DAIPA");
    EXPECT_EQ(info.modelName, "M A320_DAIPA");
    EXPECT_EQ(info.classification, "L2J");
    EXPECT_EQ(info.wtc, "M");
    ASSERT_EQ(info.matchCriteria.size(), 1u);
    EXPECT_EQ(info.matchCriteria[0].airline, "DLH");
    EXPECT_EQ(info.matchCriteria[0].livery, "D-AIPA");
}

}  // namespace

// ---- against a plain comparison of every pair, written here from the quality table

namespace {

struct RefResult
{
    int quality = 0;
    std::set<std::pair<std::string, size_t>> best;  // (cslId, criterion index)
};

int RefPairQuality(const CSLModel &m, const CSLModel::MatchCritTy &c, const std::string &type,
                   const std::string &airline, const std::string &livery)
{
    const Doc8643 &rq = Doc8643Get(type);
    const Doc8643 &md = *m.pDoc8643;
    const int rqGroup = RelatedGet(type);
    int q = 0;
    q |= livery.empty() || livery != c.livery ? 1 : 0;
    q |= airline.empty() || airline != c.airline ? 2 : 0;
    q |= type.empty() || type != m.icaoType ? 4 : 0;
    q |= rqGroup != 0 && !airline.empty() && airline == c.airline && m.related == rqGroup ? 0 : 8;
    q |= rqGroup == 0 || m.related != rqGroup ? 16 : 0;
    if (rq.wtc[0] == '\0')
        return q | 32 | 64 | 128 | 256 | 512;
    q |= rq.classification[2] != md.classification[2] ? 32 : 0;
    q |= rq.classification[1] != md.classification[1] ? 64 : 0;
    q |= std::string(rq.wtc) != md.wtc ? 128 : 0;
    q |= rq.classification[0] != md.classification[0] ? 256 : 0;
    const bool rqHeli = rq.classification[0] == 'H' || rq.classification[0] == 'G';
    const bool mdHeli = md.classification[0] == 'H' || md.classification[0] == 'G';
    q |= rqHeli != mdHeli ? 512 : 0;
    return q;
}

// One search: false when the ignore flag left no pair.
bool RefSearch(const std::string &type, const std::string &airline, const std::string &livery, bool ignore,
               RefResult &r)
{
    const int group = RelatedGet(type);
    bool groupHasModels = false;
    for (const auto &[key, m] : glob.mapCSLModels)
        groupHasModels = groupHasModels || (group != 0 && m.related == group);
    int best = 2048;
    std::set<std::pair<std::string, size_t>> pairs;
    for (const auto &[key, m] : glob.mapCSLModels) {
        if (groupHasModels && m.related != group)
            continue;
        for (size_t i = 0; i < m.matchCriteria.size(); ++i) {
            const int q = RefPairQuality(m, m.matchCriteria[i], type, airline, livery);
            if (ignore && q == 1023)
                continue;
            if (q < best) {
                best = q;
                pairs.clear();
            }
            if (q == best)
                pairs.insert({m.cslId, i});
        }
    }
    if (pairs.empty()) {
        r.quality += 2048;
        return false;
    }
    r.quality += best + 1;
    r.best = pairs;
    return true;
}

RefResult RefMatching(const std::string &reqType, const std::string &airline, const std::string &livery)
{
    RefResult r;
    const std::string type = reqType.empty() ? glob.defaultICAO : reqType;
    if (RefSearch(type, airline, livery, type != glob.defaultICAO && !Doc8643IsTypeValid(type), r))
        return r;
    if (type != glob.defaultICAO)
        RefSearch(glob.defaultICAO, airline, livery, false, r);
    return r;
}

TEST_F(MatchingTest, EveryRequestGivesTheQualityAndAPairOfAComparisonOfEveryPair)
{
    const char *types[] = {"A319", "A320", "A321", "B737", "B738", "B744", "MD11", "C172", "PA34",
                           "R44",  "EC35", "DH8D", "ZZZZ", "QQ1",  "C182", ""};
    const char *airlines[] = {"", "DLH", "BAW", "RYR", "KLM", "XXX"};
    const char *liveries[] = {"", "D-AIPA", "G-EUPA", "L1", "NONE"};
    std::mt19937 rnd(99);
    auto pick = [&](auto &list) { return std::string(list[rnd() % std::size(list)]); };
    // more models: random types, airlines and liveries, one to three criteria each
    for (int i = 0; i < 300; ++i) {
        CSLModel m;
        m.shortId = "R" + std::to_string(i);
        m.cslId = "R/" + m.shortId;
        std::string type = pick(types);
        if (type.empty())
            type = "A320";
        const int crits = 1 + static_cast<int>(rnd() % 3);
        for (int c = 0; c < crits; ++c)
            m.AddMatchCriteria(type, {pick(airlines), pick(liveries)}, 0);
        m.objects.emplace_back("", "x.obj");
        CSLModelsAdd(m);
    }
    for (int i = 0; i < 2000; ++i) {
        const std::string type = pick(types), airline = pick(airlines), livery = pick(liveries);
        SCOPED_TRACE(type + "/" + airline + "/" + livery);
        const RefResult ref = RefMatching(type, airline, livery);
        CSLModel *mdl = nullptr;
        const int quality = CSLModelMatching(type, airline, livery, mdl);
        ASSERT_EQ(quality, ref.quality);
        ASSERT_NE(mdl, nullptr);
        bool among = false;
        for (const auto &[id, crit] : ref.best)
            among = among || id == mdl->cslId;
        ASSERT_TRUE(among) << mdl->cslId;
    }
}

}  // namespace
