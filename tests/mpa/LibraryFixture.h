#pragma once

// The library started through its C interface on a resource folder and CSL packages the test
// writes below the host's system folder, as the plugin starts it; aircraft of the test's own.

#include "MpaFixture.h"

#include "Aircraft.h"
#include "LegacyAircraft.h"
#include "MPA.h"
#include "Matching.h"

#include "XPLMUtilities.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

// An aircraft whose per-frame update the test sets.
class TestAircraft : public MPA::Aircraft
{
public:
    explicit TestAircraft(const std::string &type, const std::string &airline = {}, const std::string &livery = {},
                          MPAPlaneID id = 0, const std::string &modelName = {})
        : Aircraft(type, airline, livery, id, modelName)
    {
    }

    std::function<void(TestAircraft &)> update;
    int updates = 0;

    void UpdatePosition(float, int) override
    {
        ++updates;
        if (update)
            update(*this);
    }

    std::vector<XPLMInstanceRef> Instances() const { return {instances.begin(), instances.end()}; }
    bool DestroyPending() const { return destroyPending; }
    float TouchDownEnd() const { return touchDownEnd; }
    XPLMProbeRef Probe() const { return probe; }
};

class LibraryTest : public MpaTest
{
protected:
    // The preferences callback: DEBUG with model-matching details, the remote feed off (these
    // tests run in the machine's own network namespace).
    static int Prefs(const char *section, const char *key, int dflt)
    {
        const std::string s = section, k = key;
        if (s == "planes" && k == "support_remote")
            return -1;
        if (s == "debug" && k == "log_level")
            return 0;
        return dflt;
    }

    void SetUp() override
    {
        MpaTest::SetUp();
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    }

    void TearDown() override
    {
        // The owner deletes its aircraft before the library ends.
        aircraft.clear();
        MPAMultiplayerCleanup();
        MpaTest::TearDown();
    }

    // The resource folder, as the plugin names it: system path, Resources/plugins/XELT_CSL/.
    std::string ResDir() const { return (m_dir / "Resources/plugins/XELT_CSL").string() + "/"; }

    // An object file whose vertices reach from -lowest to highest above the origin.
    static std::string ObjFile(float lowest, float highest)
    {
        std::ostringstream s;
        s << "A\n800\nOBJ\n\nTEXTURE white.png\nPOINT_COUNTS 2 0 0 0\n\n";
        for (const float y : {-lowest, highest})
            s << "VT    1.000 " << y << "    2.000     0.000 1.000 0.000    0.250 0.250\n";
        return s.str();
    }

    // The reference files (without skip) and the packages: A320 (one object, 1.5 m below its
    // origin), A320 DLH (two objects), B738 and C172 (offset given), and a ground vehicle.
    void WriteLibraryFiles(const std::string &skip = {})
    {
        const std::string r = "Resources/plugins/XELT_CSL/";
        if (skip != "related.txt")
            WriteFile(r + "related.txt", "; look-alikes\nA319 A320 A321\nB736 B738\n");
        if (skip != "Doc8643.txt")
            WriteFile(r + "Doc8643.txt",
                      "AIRBUS\tA-320\tA320\tL2J\tM\nAIRBUS\tA-321\tA321\tL2J\tM\nBOEING\t737-800\tB738\tL2J\tM\n"
                      "BOEING\t747-400\tB744\tL4J\tH\nCESSNA\t172\tC172\tL1P\tL\n");
        if (skip != "MapIcons.png")
            WriteFile(r + "MapIcons.png", "\x89PNG\r\n\x1a\n");
        WriteFile(r + "Fleet/a320.obj", ObjFile(1.5f, 4.0f));
        WriteFile(r + "Fleet/a320_glass.obj", ObjFile(0.5f, 3.0f));
        WriteFile(r + "Fleet/b738.obj", ObjFile(1.2f, 4.0f));
        WriteFile(r + "Fleet/c172.obj", ObjFile(0.8f, 2.0f));
        WriteFile(r + "Fleet/car.obj", ObjFile(0.0f, 1.5f));
        WriteFile(r + "Fleet/xsb_aircraft.txt",
                  "EXPORT_NAME Fleet\n"
                  "OBJ8_AIRCRAFT A320\nOBJ8 SOLID YES Fleet/a320.obj\nICAO A320\n"
                  "OBJ8_AIRCRAFT A320_DLH\nOBJ8 SOLID YES Fleet/a320.obj\nOBJ8 GLASS YES Fleet/a320_glass.obj\n"
                  "ICAO A320\nLIVERY A320 DLH D-AIPA\n"
                  "OBJ8_AIRCRAFT B738\nOBJ8 SOLID YES Fleet/b738.obj\nICAO B738\n"
                  "OBJ8_AIRCRAFT C172\nOBJ8 SOLID YES Fleet/c172.obj\nICAO C172\nVERT_OFFSET 0.9\n"
                  "OBJ8_AIRCRAFT CAR\nOBJ8 SOLID YES Fleet/car.obj\nICAO ZZZC\n");
    }

    // Starts the library as the plugin does and loads the packages.
    void StartLibrary(int expectedModels = 5)
    {
        WriteLibraryFiles();
        ASSERT_STREQ(MPAMultiplayerInit("Corvanta/mac", ResDir().c_str(), Prefs, "A320", nullptr), "");
        ASSERT_STREQ(MPALoadCSLPackage(ResDir().c_str()), "");
        ASSERT_EQ(MPAGetNumberOfInstalledModels(), expectedModels);
        host.ClearLog();
    }

    TestAircraft &Add(const std::string &type, const std::string &airline = {}, const std::string &livery = {},
                      MPAPlaneID id = 0, const std::string &modelName = {})
    {
        aircraft.push_back(std::make_unique<TestAircraft>(type, airline, livery, id, modelName));
        return *aircraft.back();
    }

    void Remove(const TestAircraft &ac)
    {
        aircraft.erase(std::remove_if(aircraft.begin(), aircraft.end(),
                                      [&](const std::unique_ptr<TestAircraft> &p) { return p.get() == &ac; }),
                       aircraft.end());
    }

    // The host's live instance of the handle.
    simhost::InstanceInfo HostInstance(XPLMInstanceRef ref) const
    {
        for (const simhost::InstanceInfo &i : host.Instances())
            if (i.ref == ref)
                return i;
        ADD_FAILURE() << "no live instance " << ref;
        return {};
    }

    std::vector<std::unique_ptr<TestAircraft>> aircraft;
};
