// The plugin's entry points and its Plugins-menu entry.

#include "CallbackGuard.h"
#include "ConfigFile.h"
#include "Log.h"
#include "PilotCore.h"
#include "PilotCoreUIProtocol.h"
#include "PluginSettings.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "Utility.h"
#include "Version.h"
#include "XELTConnection.h"
#include "XPlaneConnector.h"
#include "ASIOCore.h"

#include "XPLMDefs.h"
#include "XPLMMenus.h"
#include "XPLMPlugin.h"
#include "XPLMProcessing.h"
#include "XPLMUtilities.h"
#ifdef XELT_OLDER_SIMULATOR_CALLS
// The older build: removing the menu item through its stand-in (older simulators lack the call).
#include "XPLMLegacyNames.h"
#endif

#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

namespace
{
constexpr const char *kName = "XELT Corvanta Pilot Core";
constexpr const char *kSignature = "net.xelt.corvanta.pilotcore";
constexpr const char *kDescription = "X-Plane plugin for XELT Corvanta";
constexpr const char *kMenuName = "XELT Pilot Client";
constexpr const char *kLogPrefix = "xelt_pilot_core_xpl";
constexpr size_t kLogFilesKept = 10;
// The simulator's buffers for name, signature and description hold 256 bytes.
constexpr size_t kInfoBuffer = 256;

enum MenuItem : intptr_t
{
    kToggleMessageWindow = 1,
    kToggleAlertWindow = 2,
    kTogglePlaneLabel = 3,
};

XPLMMenuID menuEntry = nullptr;
int menuItemIndex = -1; // our item in the Plugins menu
bool flightLoopRegistered = false;
std::string logPath; // the log file of the last enable

void CopyInfo(char *buffer, const char *text)
{
    std::strncpy(buffer, text, kInfoBuffer - 1);
    buffer[kInfoBuffer - 1] = '\0';
}

// Logs an exception that reached an entry point; Start and Enable then report failure.
void LogEntryPointException(const char *entryPoint, std::exception_ptr error)
{
    try
    {
        std::rethrow_exception(error);
    }
    catch (const std::exception &e)
    {
        sLog->Error("Exception caught in %s: %s", entryPoint, e.what());
    }
    catch (...)
    {
        sLog->Error("Unknown exception caught in %s", entryPoint);
    }
}

void MenuUpdateCheckmarks()
{
    if (menuEntry == nullptr)
        return;
    const auto check = [](bool on) { return on ? xplm_Menu_Checked : xplm_Menu_Unchecked; };
    XPLMCheckMenuItem(menuEntry, 0, check(XPlaneConnector::GetInstance()->ConsoleVisible()));
    XPLMCheckMenuItem(menuEntry, 1,
                      check(sPilotCore->GetConfig().GetBool(PluginSettings::General,
                                                            PluginSettings::DisplaySimMessage, false)));
    XPLMCheckMenuItem(menuEntry, 2, check(sSimulatorData->GetAircraftLabels()));
}

void MenuHandlerCallback(void *, void *itemRef)
{
    GuardCallback("the menu handler", [itemRef] {
        ConfigFile &config = sPilotCore->GetConfig();
        switch (reinterpret_cast<intptr_t>(itemRef))
        {
        case kToggleMessageWindow: {
            XPlaneConnector *connector = XPlaneConnector::GetInstance();
            connector->SetConsoleVisible(!connector->ConsoleVisible());
            break;
        }
        case kToggleAlertWindow:
            config.WriteBool(PluginSettings::General, PluginSettings::DisplaySimMessage,
                             !config.GetBool(PluginSettings::General, PluginSettings::DisplaySimMessage, false));
            config.Flush();
            break;
        case kTogglePlaneLabel: {
            const bool labels = !sSimulatorData->GetAircraftLabels();
            sSimulatorData->SetAircraftLabels(labels);
            config.WriteBool(PluginSettings::General, PluginSettings::AircraftLabel, labels);
            config.Flush();
            break;
        }
        default:
            break;
        }
        MenuUpdateCheckmarks();
    });
}

void CreateMenus()
{
    XPLMMenuID plugins = XPLMFindPluginsMenu();
    menuItemIndex = XPLMAppendMenuItem(plugins, kMenuName, nullptr, 0);
    menuEntry = XPLMCreateMenu(kMenuName, plugins, menuItemIndex, &MenuHandlerCallback, nullptr);
    XPLMAppendMenuItem(menuEntry, "Toggle message window", reinterpret_cast<void *>(kToggleMessageWindow), 0);
    XPLMAppendMenuItem(menuEntry, "Toggle alert window", reinterpret_cast<void *>(kToggleAlertWindow), 0);
    XPLMAppendMenuItem(menuEntry, "Toggle plane label", reinterpret_cast<void *>(kTogglePlaneLabel), 0);
}

void DestroyMenus()
{
    if (menuEntry != nullptr)
        XPLMDestroyMenu(menuEntry);
    menuEntry = nullptr;
    if (menuItemIndex >= 0)
        XPLMRemoveMenuItem(XPLMFindPluginsMenu(), menuItemIndex);
    menuItemIndex = -1;
}

float FlightLoopCallback(float, float, int, void *)
{
    GuardCallback("the flight loop", [] { XPlaneConnector::GetInstance()->Update(); });
    return -1.0f;
}

void UnregisterFlightLoop()
{
    if (flightLoopRegistered)
        XPLMUnregisterFlightLoopCallback(&FlightLoopCallback, nullptr);
    flightLoopRegistered = false;
}

// Everything the plugin runs is stopped and joined: the bridge (and with it the pilot core, the
// UI link, the session and voice), then the I/O thread. The session goes too (with its client and
// socket); the next enable makes a new one.
void ShutdownAll()
{
    UnregisterFlightLoop();
    XPlaneConnector::GetInstance()->Shutdown();
    ASIOCore_Shutdown();
    SetXeltConnection(nullptr);
}
} // namespace

PLUGIN_API int XPluginStart(char *outName, char *outSignature, char *outDescription)
{
    try
    {
        CopyInfo(outName, kName);
        CopyInfo(outSignature, kSignature);
        CopyInfo(outDescription, kDescription);
        XPLMEnableFeature("XPLM_USE_NATIVE_PATHS", 1);
        CreateMenus();
        return 1;
    }
    catch (...)
    {
        LogEntryPointException("XPluginStart", std::current_exception());
        return 0;
    }
}

PLUGIN_API int XPluginEnable(void)
{
    try
    {
        XPLMDebugString("Pilot Core started.\n");
        XPLMDebugString((std::string(XELTConnection::ClientName) + " v" XELT_VERSION_TEXT " started\n").c_str());
        LogUtility::rotateLogs(kLogPrefix, kLogFilesKept);
        const std::string path =
            ProcessUtility::GetCurrentExecutableDirectory() + "/" + LogUtility::getLogFileName(kLogPrefix);
        // Enabled again within the same second: the file of the last enable goes on (opening it
        // anew would empty it).
        if (path != logPath)
            sLog->SetLogPath(path);
        logPath = path;
        XPLMDebugString(("Pilot Core log file created in " + logPath + "\n").c_str());
        sLog->Info("Starting XELT Pilot Core for X-Plane v%s (X-Plane SDK v4) ...", XELT_VERSION_TEXT);
        PilotCoreUIProtocol::setSimulatorType(PilotCoreUIProtocol::SIMULATOR_XPLANE);
        ASIOCore_Initialize();
        SetXeltConnection(XELTConnection::Make());
        XPlaneConnector::GetInstance()->Initialize();
        XPLMRegisterFlightLoopCallback(&FlightLoopCallback, -1.0f, nullptr);
        flightLoopRegistered = true;
        MenuUpdateCheckmarks();
        return 1;
    }
    catch (...)
    {
        LogEntryPointException("XPluginEnable", std::current_exception());
        // The simulator keeps a plugin whose enable failed disabled, and never calls its disable:
        // what was started is taken down here.
        try
        {
            ShutdownAll();
        }
        catch (...)
        {
            LogEntryPointException("XPluginEnable", std::current_exception());
        }
        return 0;
    }
}

PLUGIN_API void XPluginDisable(void)
{
    try
    {
        ShutdownAll();
    }
    catch (...)
    {
        LogEntryPointException("XPluginDisable", std::current_exception());
    }
}

PLUGIN_API void XPluginStop(void)
{
    try
    {
        UnregisterFlightLoop();
        DestroyMenus();
        ShutdownAll();
    }
    catch (...)
    {
        LogEntryPointException("XPluginStop", std::current_exception());
    }
}

PLUGIN_API void XPluginReceiveMessage(XPLMPluginID from, int message, void *)
{
    GuardCallback("XPluginReceiveMessage", [from, message] {
        if (message != XPLM_MSG_RELEASE_PLANES)
            return;
        char name[kInfoBuffer];
        std::memset(name, 0, sizeof(name));
        name[0] = '?';
        XPLMGetPluginInfo(from, name, nullptr, nullptr, nullptr);
        name[sizeof(name) - 1] = '\0';
        // A sender without a name is shown as "?".
        const std::string sender = name[0] != '\0' ? std::string(name) : std::string("?");
        const std::string text =
            sender + "  requested us to release TCAS / AI control. Disconnect from XELT network to allow.";
        XPlaneConnector::GetInstance()->DisplayErrorMessageToUI(text);
    });
}
