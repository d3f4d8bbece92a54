// Contrails in the host: the contrail object's instances at the lateral offsets with the aircraft's
// thrust and the trail's life time, the altitude band switching them within a simulated second,
// requested contrails without the band, the remote feed's detail record carrying them, a missing
// object reported once and not tried again, and the library's end giving the object and its
// dataref back.

#include "TypesFixture.h"

#include "Contrail.h"
#include "RemoteMsg.h"

#include <thread>

using namespace MPA;

namespace {

class ContrailTest : public TypesTest
{
protected:
    // The shipped contrail object, in the resource folder's sub-folder Contrail.
    void InstallContrailObject()
    {
        std::ifstream in(std::string(XELT_RESOURCES_DIR) + "/Contrail/Contrail.obj", std::ios::binary);
        std::ostringstream obj;
        obj << in.rdbuf();
        ASSERT_FALSE(obj.str().empty());
        WriteFile("Resources/plugins/XELT_CSL/Contrail/Contrail.obj", obj.str());
    }

    std::string ContrailPath() const { return ResDir() + "Contrail/Contrail.obj"; }

    void Start()
    {
        StartWithTypes({{"B744", "", ""}, {"DC10", "L3J", "H"}, {"CJET", "LCJ", "M"}});
    }

    // The host's live contrail instances, in creation order.
    std::vector<simhost::InstanceInfo> Contrails() const
    {
        std::vector<simhost::InstanceInfo> found;
        for (const simhost::InstanceInfo &inst : host.Instances())
            if (inst.object == ghContrailObj && ghContrailObj != nullptr)
                found.push_back(inst);
        return found;
    }

    // An aircraft flying at the altitude (feet) that the test may change, heading and pitch as
    // given; drawn.
    TestAircraft &Flying(const std::string &type, double lon, const double &alt_ft, float heading = 0.0f,
                         float pitch = 0.0f)
    {
        TestAircraft &ac = Add(type);
        ac.update = [lon, &alt_ft, heading, pitch](TestAircraft &a) {
            a.SetLocation(0.0, lon, alt_ft);
            a.drawInfo.heading = heading;
            a.drawInfo.pitch = pitch;
            a.v[V_CONTROLS_THRUST_RATIO] = 0.7f;
        };
        WaitDrawn(ac);
        return ac;
    }
};

TEST_F(ContrailTest, JetsShowOneContrailPerEngineAtTheLateralOffsets)
{
    InstallContrailObject();
    PrefAnswers()["planes/contrail_multiple"] = 1;
    Start();
    const double cruise = 35000.0;
    TestAircraft &b744 = Flying("B744", 0.0, cruise, 90.0f, 5.0f);
    TestAircraft &a320 = Flying("A320", 0.1, cruise, 200.0f);
    TestAircraft &dc10 = Flying("DC10", 0.2, cruise, 0.0f);
    TestAircraft &cjet = Flying("CJET", 0.3, cruise);
    host.AdvanceTime(1.1);
    ASSERT_TRUE(MPAContrailsAvailable());
    EXPECT_EQ(b744.contrailCount, 4u);
    EXPECT_EQ(a320.contrailCount, 2u);
    EXPECT_EQ(dc10.contrailCount, 3u);
    EXPECT_EQ(cjet.contrailCount, 0u);  // the engine count "C" is no digit
    EXPECT_EQ(Contrails().size(), 9u);

    // Each aircraft's contrails, in creation order: with an odd number one at the aircraft, then
    // pairs k x 5 m to the right and to the left.
    const auto expect = [&](TestAircraft &ac, const std::vector<float> &offsets) {
        SCOPED_TRACE(ac.icaoType);
        ASSERT_EQ(ac.contrailInstances.size(), offsets.size());
        const double h = ac.drawInfo.heading * M_PI / 180.0, p = ac.drawInfo.pitch * M_PI / 180.0;
        const double side[3] = {std::cos(h) * std::cos(p), std::sin(p), std::sin(h) * std::cos(p)};
        for (size_t i = 0; i < offsets.size(); ++i) {
            const simhost::InstanceInfo inst = HostInstance(ac.contrailInstances[i]);
            EXPECT_EQ(inst.object, ghContrailObj);
            EXPECT_EQ(inst.datarefs, (std::vector<std::string>{"mpa/controls/thrust_ratio",
                                                               "mpa/contrail/lifetime"}));
            EXPECT_EQ(inst.values, (std::vector<float>{0.7f, 25.0f}));
            EXPECT_NEAR(inst.position.x, ac.drawInfo.x + offsets[i] * side[0], 1e-3) << i;
            EXPECT_NEAR(inst.position.y, ac.drawInfo.y + offsets[i] * side[1], 1e-3) << i;
            EXPECT_NEAR(inst.position.z, ac.drawInfo.z + offsets[i] * side[2], 1e-3) << i;
            EXPECT_EQ(inst.position.heading, ac.drawInfo.heading);
            EXPECT_EQ(inst.position.pitch, ac.drawInfo.pitch);
        }
    };
    expect(b744, {5.0f, -5.0f, 10.0f, -10.0f});
    expect(a320, {5.0f, -5.0f});
    expect(dc10, {0.0f, 5.0f, -5.0f});
    // Heading 90 (east): the trails lie north and south of the aircraft.
    EXPECT_NEAR(HostInstance(b744.contrailInstances[3]).position.z - b744.drawInfo.z, -10.0 * std::cos(5.0 * M_PI / 180),
                1e-3);

    // They follow the aircraft.
    b744.update = [](TestAircraft &a) {
        a.SetLocation(0.01, 0.02, 36000.0);
        a.drawInfo.heading = 90.0f;
        a.drawInfo.pitch = 5.0f;
        a.v[V_CONTROLS_THRUST_RATIO] = 0.7f;
    };
    host.StepFrames(1);
    expect(b744, {5.0f, -5.0f, 10.0f, -10.0f});
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(ContrailTest, TheAltitudeBandSwitchesContrailsWithinASimulatedSecond)
{
    InstallContrailObject();
    Start();
    double alt = 24000.0;
    double lowAlt = 30000.0;
    TestAircraft &jet = Flying("A320", 0.0, alt);
    TestAircraft &prop = Flying("C172", 0.1, lowAlt);
    host.AdvanceTime(2.0);
    EXPECT_TRUE(Contrails().empty());
    EXPECT_FALSE(MPAContrailsAvailable());  // nobody wanted contrails yet
    EXPECT_TRUE(MPAContrailsAutoEnabled());

    // Seconds of simulated time until the jet shows the number of contrails.
    const auto secondsUntil = [&](size_t count) {
        const double start = host.SimTime();
        while (jet.contrailInstances.size() != count && host.SimTime() - start < 5.0)
            host.StepFrames(1);
        return host.SimTime() - start;
    };
    host.ClearLog();
    alt = 25500.0;
    EXPECT_LE(secondsUntil(1), 1.0);
    EXPECT_EQ(Contrails().size(), 1u);  // one, without contrail_multiple
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Contrails available, have loaded " + ContrailPath()));
    EXPECT_EQ(Contrails()[0].position.x, jet.drawInfo.x);
    alt = 46000.0;
    EXPECT_LE(secondsUntil(0), 1.0);
    EXPECT_EQ(jet.contrailCount, 0u);
    alt = 44000.0;
    EXPECT_LE(secondsUntil(1), 1.0);
    alt = 20000.0;
    EXPECT_LE(secondsUntil(0), 1.0);
    EXPECT_EQ(prop.contrailCount, 0u);  // no jet: no contrails in the band either

    // The band's edges belong to it.
    jet.alt_ft = 45000.0;
    jet.ContrailAutoUpdate();
    EXPECT_EQ(jet.contrailCount, 1u);
    jet.alt_ft = 45000.5;
    jet.ContrailAutoUpdate();
    EXPECT_EQ(jet.contrailCount, 0u);
    jet.alt_ft = 25000.0;
    jet.ContrailAutoUpdate();
    EXPECT_EQ(jet.contrailCount, 1u);
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(ContrailTest, RequestedContrailsStayUntilTheRequestEndsWithoutTheBand)
{
    InstallContrailObject();
    PrefAnswers()["planes/contrail_min_alt"] = 30000;
    PrefAnswers()["planes/contrail_max_alt"] = 30000;
    PrefAnswers()["planes/contrail_life_time"] = 40;
    Start();
    EXPECT_FALSE(MPAContrailsAutoEnabled());
    const double low = 3000.0;
    TestAircraft &ac = Flying("C172", 0.0, low, 90.0f);
    host.AdvanceTime(1.5);
    EXPECT_TRUE(Contrails().empty());

    ac.ContrailRequest(3, 10);
    host.StepFrames(1);
    ASSERT_EQ(ac.contrailInstances.size(), 3u);
    const std::vector<float> zs = {0.0f, 10.0f, -10.0f};  // heading 90: sideways is north-south
    for (size_t i = 0; i < 3; ++i) {
        const simhost::InstanceInfo inst = HostInstance(ac.contrailInstances[i]);
        EXPECT_NEAR(inst.position.x, ac.drawInfo.x, 1e-3);
        EXPECT_NEAR(inst.position.z, ac.drawInfo.z + zs[i], 1e-3);
        EXPECT_EQ(inst.values[1], 40.0f);  // the life time configured when the aircraft was made
    }

    // From another thread nothing is removed; on the main thread the instances go but the count
    // stays, so the next frame makes them again.
    std::thread([&] { ac.ContrailRemove(); }).join();
    EXPECT_EQ(ac.contrailInstances.size(), 3u);
    ac.ContrailRemove();
    EXPECT_TRUE(ac.contrailInstances.empty());
    EXPECT_TRUE(Contrails().empty());
    EXPECT_EQ(ac.contrailCount, 3u);
    host.StepFrames(1);
    EXPECT_EQ(Contrails().size(), 3u);

    ac.ContrailRequest(2, 0, 60);  // spacing kept, life time changed
    host.StepFrames(1);
    ASSERT_EQ(ac.contrailInstances.size(), 2u);
    EXPECT_NEAR(HostInstance(ac.contrailInstances[1]).position.z, ac.drawInfo.z - 10.0f, 1e-3);
    EXPECT_EQ(HostInstance(ac.contrailInstances[1]).values[1], 60.0f);
    EXPECT_EQ(ac.ContrailTrigger(), 0u);  // no jet
    ac.ContrailRequest(0);
    host.StepFrames(1);
    EXPECT_TRUE(Contrails().empty());
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(ContrailTest, TheRemoteFeedsDetailRecordCarriesTheContrails)
{
    Start();
    TestAircraft &ac = Add("A320");
    EXPECT_EQ(RemoteAcDetailTy(ac, 50.0, 8.0, 30000.0f, 0).GetContrailCount(), 0);
    ac.ContrailRequest(2, 12, 30);
    RemoteAcDetailTy d(ac, 50.0, 8.0, 30000.0f, 0);
    EXPECT_EQ(d.GetContrailCount(), 2);
    EXPECT_EQ(d.contrailDist_m, 12);
    EXPECT_EQ(d.contrailLifeTime, 30);
    ac.ContrailRequest(9, 300, 400);  // each limited to its field
    d = RemoteAcDetailTy(ac, 50.0, 8.0, 30000.0f, 0);
    EXPECT_EQ(d.GetContrailCount(), 7);
    EXPECT_EQ(d.contrailDist_m, 255);
    EXPECT_EQ(d.contrailLifeTime, 255);
}

TEST_F(ContrailTest, AMissingContrailObjectIsReportedOnceAndNotTriedAgain)
{
    Start();
    const double cruise = 35000.0;
    Flying("A320", 0.0, cruise);
    Flying("B738", 0.1, cruise);
    host.AdvanceTime(3.0);
    const std::string warning = "Contrails unavailable: Could not find " + ContrailPath();
    EXPECT_EQ(LogLinesWith("Contrails unavailable").size(), 1u);
    EXPECT_EQ(Messages("WARN"), std::vector<std::string>{warning});
    EXPECT_FALSE(MPAContrailsAvailable());
    for (const simhost::ObjectInfo &obj : host.Objects())
        EXPECT_EQ(obj.path.find("Contrail"), std::string::npos) << obj.path;

    // Installed meanwhile: not looked for again while the library runs.
    InstallContrailObject();
    host.AdvanceTime(2.0);
    EXPECT_FALSE(MPAContrailsAvailable());
    EXPECT_EQ(LogLinesWith("Contrails unavailable").size(), 1u);
    EXPECT_TRUE(Contrails().empty());

    // A new start of the library finds it.
    aircraft.clear();
    MPAMultiplayerCleanup();
    ASSERT_STREQ(MPAMultiplayerInit("Corvanta/mac", ResDir().c_str(), TypesPrefs, "A320", nullptr), "");
    ASSERT_STREQ(MPALoadCSLPackage(ResDir().c_str()), "");
    Flying("A320", 0.0, cruise);
    host.AdvanceTime(1.1);
    EXPECT_TRUE(MPAContrailsAvailable());
    EXPECT_EQ(Contrails().size(), 1u);

    // A file the simulator cannot load is reported the same way, once.
    aircraft.clear();
    MPAMultiplayerCleanup();
    WriteFile("Resources/plugins/XELT_CSL/Contrail/Contrail.obj", "no object\n");
    ASSERT_STREQ(MPAMultiplayerInit("Corvanta/mac", ResDir().c_str(), TypesPrefs, "A320", nullptr), "");
    ASSERT_STREQ(MPALoadCSLPackage(ResDir().c_str()), "");
    host.ClearLog();
    Flying("A320", 0.0, cruise);
    host.AdvanceTime(3.0);
    EXPECT_EQ(Messages("WARN"), std::vector<std::string>{"Contrails unavailable: Failed to load " + ContrailPath()});
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

TEST_F(ContrailTest, HidingRemovesTheContrailsAndTheEndGivesTheObjectAndDatarefBack)
{
    InstallContrailObject();
    Start();
    const double cruise = 35000.0;
    TestAircraft &ac = Flying("A320", 0.0, cruise);
    host.AdvanceTime(1.1);
    ASSERT_EQ(Contrails().size(), 1u);
    const std::vector<std::string> published = host.PluginDataRefs();
    EXPECT_NE(std::find(published.begin(), published.end(), "mpa/contrail/lifetime"), published.end());

    host.ClearLog();
    ac.SetVisible(false);
    EXPECT_TRUE(Contrails().empty());
    EXPECT_EQ(ac.contrailCount, 0u);
    EXPECT_TRUE(Contains(Messages("DEBUG"), "Aircraft 0x" + [&] {
                    char id[8];
                    std::snprintf(id, sizeof id, "%06X", ac.GetModeS_id());
                    return std::string(id);
                }() + ": Contrails removed"));
    ac.SetVisible(true);
    host.AdvanceTime(1.1);
    EXPECT_EQ(Contrails().size(), 1u);

    aircraft.clear();
    MPAMultiplayerCleanup();
    EXPECT_TRUE(host.Instances().empty());
    for (const std::string &name : host.PluginDataRefs())
        EXPECT_NE(name, "mpa/contrail/lifetime");
    for (const simhost::ObjectInfo &obj : host.Objects())
        EXPECT_FALSE(obj.loaded) << obj.path;
    EXPECT_FALSE(MPAContrailsAvailable());
    EXPECT_TRUE(host.Errors().empty()) << ::testing::PrintToString(host.Errors());
}

}  // namespace
