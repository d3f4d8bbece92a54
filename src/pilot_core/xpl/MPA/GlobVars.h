#pragma once

// The library's whole configuration and process-wide state: one record, MPA::glob.
//
// Configuration comes from the built-in defaults below, the preferences file (ReadConfigFile,
// once at initialisation) and the host's preferences callback (UpdateCfgVals, at most every two
// seconds). Everything here is used on the simulator's main thread, except logLvl and logTag,
// which the logging functions read on any thread, and remoteStatus, which the remote feed's
// thread writes.

#include "CSLModels.h"
#include "MPA.h"
#include "RefFiles.h"

#include "XPLMCamera.h"
#include "XPLMDataAccess.h"
#include "XPLMDefs.h"
#include "XPLMMap.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace MPA {

class Aircraft;

// Log levels; a line is written when its level is at least glob.logLvl.
enum logLevelTy : int32_t {
    logDEBUG = 0,
    logINFO,
    logWARN,
    logERR,
    logFATAL,
    logMSG,
};

// A value that one thread writes and others read, still copyable with the record around it.
template <typename T>
class SharedValue
{
public:
    SharedValue(T value = T()) : m_value(value) {}
    SharedValue(const SharedValue &other) : m_value(other.load()) {}
    SharedValue &operator=(const SharedValue &other)
    {
        m_value.store(other.load(), std::memory_order_relaxed);
        return *this;
    }
    SharedValue &operator=(T value)
    {
        m_value.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return load(); }
    T load() const { return m_value.load(std::memory_order_relaxed); }
    // Sets desired when the value is expected; else expected receives the value.
    bool compare_exchange(T &expected, T desired) { return m_value.compare_exchange_strong(expected, desired); }

private:
    std::atomic<T> m_value;
};

// A plane notification observer and its refcon.
struct PlaneObserver
{
    MPAPlaneNotifier_f func = nullptr;
    void *refcon = nullptr;
    bool operator==(const PlaneObserver &o) const { return func == o.func && refcon == o.refcon; }
};

// Default values, for those that a check falls back to.
constexpr int32_t REMOTE_PORT_DEFAULT = 49788;
constexpr int32_t REMOTE_TTL_DEFAULT = 8;
constexpr size_t REMOTE_BUF_SIZE_DEFAULT = 8192;
constexpr int32_t REMOTE_TXF_FREQU_DEFAULT = 5;

// Signature of the companion remote-client plugin.
constexpr const char *REMOTE_SIGNATURE = "Quorlin.plugin.MPA.Remote";

// Highest plane id; ids are 1..MAX_PLANE_ID.
constexpr MPAPlaneID MAX_PLANE_ID = 0xFFFFFF;

class GlobVars
{
public:
    SharedValue<logLevelTy> logLvl = logINFO;  // lowest level written to the log
    bool logMatching = false;                  // model matching logs its details
    bool clampAll = false;                     // every aircraft is kept on the terrain
    bool handleDupId = false;                  // an id in use is replaced by a new one
    bool objReplDataRefs = false;              // dataref names replaced in object copies
    bool objReplTextures = true;               // textures replaced in object copies
    std::string pathObj8DataRefs;              // full path of Obj8DataRefs.txt, or empty
    std::vector<std::pair<std::string, std::string>> listObj8DataRefs;  // (left, right), file order
    std::string hostPluginName = "(unknown)";
    std::string logTag = "(unknown)";  // tag of every log line, names the preferences file
    MPAIntPrefsFuncTy prefsFuncInt;    // the host's preferences callback
    std::list<PlaneObserver> planeObservers;
    std::string pathDoc8643;                     // full path of Doc8643.txt
    std::map<std::string, Doc8643> mapDoc8643;   // type designator -> record
    std::string pathRelated;                     // full path of related.txt
    std::map<std::string, int> mapRelated;       // type designator -> related group
    std::map<std::string, std::string> cslPackages;  // package name -> folder, with trailing "/"
    CSLModelMap mapCSLModels;                        // every loaded model, by key
    std::string defaultICAO = "A320";            // type used when matching finds nothing better
    std::string carIcaoType = "ZZZC";            // type designator of ground vehicles
    std::string resourceDir;                     // resource folder, ending in "/" once validated
    std::map<MPAPlaneID, Aircraft *> aircraftById;  // every live aircraft (not owned)
    bool labelsOn = true;
    float labelMaxDist = 5556.0f;  // metres (3 nm)
    bool labelsLimitedToVisibility = true;
    SharedValue<bool> aiControl = false;  // the library holds the AI planes (the remote feed reads it)
    bool mapOn = true;
    bool mapLabelsOn = true;
    std::map<std::string, XPLMMapLayerID> mapLayers;  // map identifier -> layer
    bool mapHookRegistered = false;  // the map creation hook (it lasts as long as the plugin)
    std::string pathMapIcons;
    std::string remoteMCGroup = "239.255.1.1";
    int32_t remotePort = REMOTE_PORT_DEFAULT;
    int32_t remoteTTL = REMOTE_TTL_DEFAULT;
    size_t remoteBufSize = REMOTE_BUF_SIZE_DEFAULT;     // bytes
    int32_t remoteTxfFrequ = REMOTE_TXF_FREQU_DEFAULT;  // position transfers per second
    int32_t remoteCfg = 0;         // remote feed setting in force: -1 off, 0 automatic, 1 on
    int32_t remoteCfgFromIni = 0;  // the same as the preferences file gave it
    SharedValue<int32_t> remoteStatus = 0;  // state of the remote feed (main and feed thread)
    int32_t contrailAltMin_ft = 25000;
    int32_t contrailAltMax_ft = 45000;
    int32_t contrailLifeTime = 25;  // seconds
    bool contrailMulti = false;
    bool soundActivate = true;
    bool soundForceFmodInstance = false;
    bool soundMuteOnPause = true;
    bool soundEnabled = false;
    float soundMasterVol = 1.0f;
    bool soundPausedMute = false;
    int32_t verXPlane = -1;
    int32_t verXPLM = -1;
    bool usingModernDriver = false;
    bool networkedSetup = false;  // part of a networked simulator set-up
    XPLMPluginID pluginId = 0;    // the host plugin's own id
    std::thread::id xpThread;     // the simulator's main thread
    XPLMCameraPosition_t posCamera{};   // camera of this frame
    XPLMCameraPosition_t posCamPrev{};  // camera at the last velocity estimate
    float camVelocity[3] = {0.0f, 0.0f, 0.0f};  // m/s
    float camVelocityTime = 0.0f;               // network time of the last velocity estimate
    int32_t xpCycleNum = 0;
    float passNetwTime = 0.0f;  // network time of the flight loop's current (or last) pass
    MPAPlaneID lastPlaneId = 0;  // last plane id handed out
    // The simulator moves its local origin as the user's aircraft travels: local positions kept
    // from before a move are in another frame. The count goes up at every move seen.
    uint32_t localOriginGen = 0;
    double localOriginLat = NAN, localOriginLon = NAN;  // world position of local (0, 0, 0)

    GlobVars();

    // Reads the preferences file into the record.
    void ReadConfigFile();
    // Asks the preferences callback for its values and updates the networked-setup flag, at
    // most every two seconds of network time. Throws MPAError without a callback.
    void UpdateCfgVals();
    void ReadVersions();
    // Reads the camera and keeps the camera velocity estimate; every frame.
    void UpdateCameraPos();
    // Notices a move of the local origin (localOriginGen); every frame.
    void UpdateLocalOrigin();
    // The next unused plane id; throws MPAError when every id is in use.
    MPAPlaneID NextPlaneId();
    bool IsXPThread() const { return std::this_thread::get_id() == xpThread; }

    // The simulator's system path, read once.
    const std::string &XPSystemPath();

private:
    void UpdateNetworkedSetup();

    std::string m_xpSystemPath;
    float m_lastCfgCheck = 0.0f;
    bool m_netwDataRefsFound = false;
    XPLMDataRef m_drIsExternalVisual = nullptr;
    XPLMDataRef m_drIsMultiplayerSession = nullptr;
    XPLMDataRef m_drTrackExternalVisual = nullptr;
    XPLMPluginID m_remoteClientId = -1;  // XPLM_NO_PLUGIN_ID until found
    int m_remoteClientSearches = 0;
};

// The one record of the process.
extern GlobVars glob;

}  // namespace MPA
