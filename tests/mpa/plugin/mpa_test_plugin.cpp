// A plugin built like the real one around the multiplayer-aircraft library: its enable starts the
// library on the resource folder named by XELT_MPA_TEST_RES, loads the packages there and creates
// three aircraft; its disable ends the library. XELT_MPA_TEST_MODE chooses:
//   clean    the aircraft are deleted before the library ends (the contract);
//   alive    the library ends with the aircraft alive, they are deleted afterwards;
//   noname   as clean, but the library is started without a plugin name or log tag;
//   cruise   as clean, the aircraft at 36,000 ft with their engines running and the gear moving
//            (contrails and sounds).

#include "Aircraft.h"
#include "MPA.h"

#include "XPLMDefs.h"
#include "XPLMPlugin.h"
#include "XPLMUtilities.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

class PluginAircraft : public MPA::Aircraft
{
public:
    PluginAircraft(const char *type, float x, bool cruise) : Aircraft(type, "", ""), m_x(x), m_cruise(cruise) {}

    void UpdatePosition(float, int) override
    {
        drawInfo.x = m_x;
        drawInfo.y = m_cruise ? 11000.0f : 500.0f;
        drawInfo.heading += 1.0f;
        SetEngineRotRpm(1200.0f);
        if (m_cruise) {
            v[MPA::V_CONTROLS_THRUST_RATIO] = 0.8f;
            v[MPA::V_CONTROLS_GEAR_RATIO] = (++m_frames / 50) % 2 == 0 ? 0.0f : 1.0f;
        }
    }

private:
    float m_x;
    bool m_cruise;
    int m_frames = 0;
};

std::string gMode;
std::vector<std::unique_ptr<PluginAircraft>> gAircraft;

std::string Env(const char *name)
{
    const char *v = std::getenv(name);
    return v != nullptr ? v : "";
}

int Prefs(const char *section, const char *key, int dflt)
{
    // The remote feed stays off: the tests run in the machine's own network namespace.
    if (std::strcmp(section, "planes") == 0 && std::strcmp(key, "support_remote") == 0)
        return -1;
    if (std::strcmp(section, "debug") == 0 && std::strcmp(key, "log_level") == 0)
        return 0;
    return dflt;
}

}  // namespace

PLUGIN_API int XPluginStart(char *outName, char *outSig, char *outDesc)
{
    std::strcpy(outName, "XELT MPA test plugin");
    std::strcpy(outSig, "xelt.test.mpa");
    std::strcpy(outDesc, "Starts and ends the multiplayer-aircraft library");
    return 1;
}

PLUGIN_API void XPluginStop(void) {}

PLUGIN_API int XPluginEnable(void)
{
    XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
    gMode = Env("XELT_MPA_TEST_MODE");
    const std::string res = Env("XELT_MPA_TEST_RES");
    const bool named = gMode != "noname";
    const char *err = MPAMultiplayerInit(named ? "Corvanta/mac" : nullptr, res.c_str(), Prefs, "A320", nullptr);
    XPLMDebugString((std::string("test plugin: init '") + err + "'\n").c_str());
    err = MPALoadCSLPackage(res.c_str());
    XPLMDebugString((std::string("test plugin: load '") + err + "'\n").c_str());
    try {
        const bool cruise = gMode == "cruise";
        gAircraft.push_back(std::make_unique<PluginAircraft>("A320", 100.0f, cruise));
        gAircraft.push_back(std::make_unique<PluginAircraft>("B738", 200.0f, cruise));
        gAircraft.push_back(std::make_unique<PluginAircraft>("C172", 300.0f, cruise));
    } catch (const std::exception &e) {
        XPLMDebugString((std::string("test plugin: ") + e.what()).c_str());
    }
    return 1;
}

PLUGIN_API void XPluginDisable(void)
{
    if (gMode != "alive")
        gAircraft.clear();
    MPAMultiplayerCleanup();
    gAircraft.clear();
}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID, int, void *) {}
