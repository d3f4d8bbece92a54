// The configuration record: preferences file, preferences callback, networked set-up, versions,
// camera and plane ids.

#include "Remote.h"
#include "Utilities.h"

#include "XPLMGraphics.h"
#include "XPLMPlugin.h"
#include "XPLMUtilities.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace MPA {

GlobVars glob;

namespace {

// A missing remote client is looked for at this many configuration checks, then never again.
constexpr int REMOTE_CLIENT_SEARCHES = 5;
// The preferences file: a fourth malformed line ends the reading.
constexpr int CFG_MAX_ERRORS = 4;

// Reads a value as std::stol would (leading blanks, a sign, then decimal digits; the digits that
// are there count): a value without leading digits gives 0, as does one beyond a long's range.
// ok is false in both cases, and when letters follow the digits.
long ReadNumber(const std::string &text, bool &ok)
{
    const char *start = text.c_str();
    char *end = nullptr;
    errno = 0;
    const long value = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE) {
        ok = false;
        return 0;
    }
    ok = *end == '\0';
    return value;
}

// The host's answer for a boolean value.
bool AskBool(const char *section, const char *key, bool current)
{
    return glob.prefsFuncInt(section, key, current ? 1 : 0) != 0;
}

}  // namespace

GlobVars::GlobVars() : prefsFuncInt(PrefsFuncIntDefault) {}

const std::string &GlobVars::XPSystemPath()
{
    if (m_xpSystemPath.empty()) {
        char path[1024] = "";
        XPLMGetSystemPath(path);
        path[sizeof(path) - 1] = '\0';
        m_xpSystemPath = path;
    }
    return m_xpSystemPath;
}

void GlobVars::ReadConfigFile()
{
    // The file name comes from the log tag: "MPA.<tag>.prf", blanks as "_"; else "MPA.prf".
    std::string name = logTag;
    trim(name);
    name += ".prf";
    std::replace(name.begin(), name.end(), ' ', '_');
    const std::string folder = XPSystemPath() + "Output/preferences/";
    std::string path = folder + "MPA." + name;
    if (!ExistsFile(path)) {
        path = folder + "MPA.prf";
        if (!ExistsFile(path))
            return;
    }

    LOG_MSG(logINFO, "Reading configuration from %s", path.c_str());
    std::ifstream fIn(path);
    if (!fIn.is_open()) {
        LOG_MSG(logERR, "Could not open config file '%s': %s", path.c_str(), std::strerror(errno));
        return;
    }

    int errCnt = 0;
    std::string line;
    bool tooLong = false;
    while (errCnt < CFG_MAX_ERRORS && safeGetline(fIn, line, &tooLong)) {
        if (tooLong) {
            LOG_MSG(logWARN, "Line too long in config file '%s', starting '%.40s' -> ignored", path.c_str(),
                    line.c_str());
            ++errCnt;
            continue;
        }
        if (line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> tok = str_tokenize(line, " ", true);
        if (tok.size() != 2) {
            LOG_MSG(logWARN, "Expected two words (key, value) in config file '%s', line '%s' -> ignored",
                    path.c_str(), line.c_str());
            ++errCnt;
            continue;
        }
        const std::string &key = tok[0];
        const std::string &val = tok[1];
        bool numOk = false;
        const long num = ReadNumber(val, numOk);

        // A number that is not one, or with letters after it, still counts as far as it goes.
        auto warnNumber = [&]() {
            if (!numOk)
                LOG_MSG(logWARN, "Value '%s' for '%s' in config file '%s' is not a plain number, taken as %ld",
                        val.c_str(), key.c_str(), path.c_str(), num);
        };
        // Values that size buffers or sockets or set times must lie in a range.
        auto inRange = [&](long lo, long hi, long dflt) -> bool {
            warnNumber();
            if (num >= lo && num <= hi)
                return true;
            LOG_MSG(logWARN, "Value %ld for '%s' in config file '%s' is out of range [%ld..%ld], using default %ld",
                    num, key.c_str(), path.c_str(), lo, hi, dflt);
            return false;
        };

        if (key == "logLvl") {
            warnNumber();
            logLvl = static_cast<logLevelTy>(std::clamp<long>(num, logDEBUG, logFATAL));
        } else if (key == "defaultICAO") {
            defaultICAO = val;
        } else if (key == "carIcaoType") {
            carIcaoType = val;
        } else if (key == "remoteSupport") {
            std::string v = val;
            std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return std::tolower(c); });
            if (v == "on")
                remoteCfg = remoteCfgFromIni = 1;
            else if (v == "off")
                remoteCfg = remoteCfgFromIni = -1;
            else if (v == "auto")
                remoteCfg = remoteCfgFromIni = 0;
            else
                LOG_MSG(logWARN, "Ignored unknown value '%s' for 'remoteSupport' in file '%s'", val.c_str(),
                        path.c_str());
        } else if (key == "remoteMCGroup") {
            remoteMCGroup = val;
        } else if (key == "remotePort") {
            remotePort = inRange(1, 65535, REMOTE_PORT_DEFAULT) ? static_cast<int32_t>(num) : REMOTE_PORT_DEFAULT;
        } else if (key == "remoteTTL") {
            remoteTTL = inRange(0, 255, REMOTE_TTL_DEFAULT) ? static_cast<int32_t>(num) : REMOTE_TTL_DEFAULT;
        } else if (key == "remoteBufSize") {
            // At least one aircraft detail record with its header (296 bytes), at most the feed's
            // datagram size.
            remoteBufSize = inRange(296, static_cast<long>(REMOTE_BUF_SIZE_DEFAULT), REMOTE_BUF_SIZE_DEFAULT)
                                ? static_cast<size_t>(num)
                                : REMOTE_BUF_SIZE_DEFAULT;
        } else if (key == "remoteTxfFrequ") {
            remoteTxfFrequ = inRange(1, 100, REMOTE_TXF_FREQU_DEFAULT) ? static_cast<int32_t>(num)
                                                                       : REMOTE_TXF_FREQU_DEFAULT;
        } else {
            LOG_MSG(logWARN, "Ignored unknown config item '%s' from file '%s'", key.c_str(), path.c_str());
        }
    }

    if (fIn.bad()) {
        LOG_MSG(logERR, "Could not read from config file '%s': %s", path.c_str(), std::strerror(errno));
    } else if (errCnt >= CFG_MAX_ERRORS) {
        LOG_MSG(logERR, "Too many errors while trying to process config file '%s'", path.c_str());
    }
}

void GlobVars::UpdateCfgVals()
{
    LOG_ASSERT(prefsFuncInt);

    const float now = GetMiscNetwTime();
    if (!CheckEverySoOften(m_lastCfgCheck, 2.0f, now))
        return;

    logLvl = static_cast<logLevelTy>(
        std::clamp(prefsFuncInt("debug", "log_level", static_cast<int>(logLvl.load())), int(logDEBUG), int(logMSG)));
    objReplDataRefs = AskBool("models", "replace_datarefs", objReplDataRefs);
    objReplTextures = AskBool("models", "replace_texture", objReplTextures);
    clampAll = AskBool("planes", "clamp_all_to_ground", clampAll);
    handleDupId = AskBool("planes", "handle_dup_id", handleDupId);
    const int remote = prefsFuncInt("planes", "support_remote", remoteCfg);
    remoteCfg = remote > 0 ? 1 : (remote < 0 ? -1 : remoteCfgFromIni);
    contrailAltMin_ft = prefsFuncInt("planes", "contrail_min_alt", contrailAltMin_ft);
    contrailAltMax_ft = prefsFuncInt("planes", "contrail_max_alt", contrailAltMax_ft);
    contrailLifeTime = prefsFuncInt("planes", "contrail_life_time", contrailLifeTime);
    contrailMulti = AskBool("planes", "contrail_multiple", contrailMulti);
    soundActivate = AskBool("sound", "activate_sound", soundActivate);
    soundForceFmodInstance = AskBool("sound", "force_fmod_instance", soundForceFmodInstance);
    soundMuteOnPause = AskBool("sound", "mute_on_pause", soundMuteOnPause);
    logMatching = AskBool("debug", "model_matching", logMatching);

    UpdateNetworkedSetup();
    RemoteSenderUpdateStatus();
}

void GlobVars::UpdateNetworkedSetup()
{
    if (!m_netwDataRefsFound) {
        m_drIsExternalVisual = XPLMFindDataRef("sim/network/dataout/is_external_visual");
        m_drIsMultiplayerSession = XPLMFindDataRef("sim/network/dataout/is_multiplayer_session");
        m_drTrackExternalVisual = XPLMFindDataRef("sim/network/dataout/track_external_visual");
        m_netwDataRefsFound = true;
    }

    const bool before = networkedSetup;
    const char *reason = nullptr;
    if (m_drIsExternalVisual != nullptr && XPLMGetDatai(m_drIsExternalVisual) != 0) {
        reason = "This X-Plane instance is configured as an External Visual.";
    } else if (m_drIsMultiplayerSession != nullptr && XPLMGetDatai(m_drIsMultiplayerSession) != 0) {
        reason = "This X-Plane instance is part of a multiplayer session.";
    } else {
        if (m_drTrackExternalVisual != nullptr) {
            int track[20] = {0};
            const int n = std::clamp(XPLMGetDatavi(m_drTrackExternalVisual, track, 0, 20), 0, 20);
            if (std::any_of(track, track + n, [](int v) { return v != 0; }))
                reason = "This X-Plane instance is a Master with one or more External Visuals.";
        }
        if (reason == nullptr) {
            if (m_remoteClientId < 0 && m_remoteClientSearches < REMOTE_CLIENT_SEARCHES) {
                ++m_remoteClientSearches;
                m_remoteClientId = XPLMFindPluginBySignature(REMOTE_SIGNATURE);
            }
            if (m_remoteClientId >= 0)
                reason = "The MPA Remote Client is running locally.";
        }
    }

    networkedSetup = reason != nullptr;
    if (networkedSetup && !before)
        LOG_MSG(logINFO, "%s", reason);
    else if (!networkedSetup && before)
        LOG_MSG(logINFO, "This X-Plane instance is no longer in any networked setup.");
}

void GlobVars::ReadVersions()
{
    XPLMHostApplicationID hostId = 0;
    int xp = -1, xplm = -1;
    XPLMGetVersions(&xp, &xplm, &hostId);
    verXPlane = xp;
    verXPLM = xplm;
    const XPLMDataRef drModern = XPLMFindDataRef("sim/graphics/view/using_modern_driver");
    usingModernDriver = drModern != nullptr && XPLMGetDatai(drModern) != 0;
}

void GlobVars::UpdateCameraPos()
{
    XPLMReadCameraPosition(&posCamera);
    const float dx = posCamera.x - posCamPrev.x;
    const float dy = posCamera.y - posCamPrev.y;
    const float dz = posCamera.z - posCamPrev.z;
    if (dx * dx + dy * dy + dz * dz > 10000.0f) {
        // A jump of more than 100 m: no velocity from that.
        camVelocity[0] = camVelocity[1] = camVelocity[2] = 0.0f;
        camVelocityTime = 0.0f;
        posCamPrev = posCamera;
        return;
    }
    const float now = GetMiscNetwTime();
    if (!(camVelocityTime < 0.00001f || now >= camVelocityTime + 1.0f))
        return;
    const float dt = now - camVelocityTime;
    if (dt > 0.0f) {
        camVelocity[0] = dx / dt;
        camVelocity[1] = dy / dt;
        camVelocity[2] = dz / dt;
    } else {
        // No time has passed (network time 0 at the very start): no velocity yet.
        camVelocity[0] = camVelocity[1] = camVelocity[2] = 0.0f;
    }
    camVelocityTime = now;
    posCamPrev = posCamera;
}

void GlobVars::UpdateLocalOrigin()
{
    double lat = 0.0, lon = 0.0, alt = 0.0;
    XPLMLocalToWorld(0.0, 0.0, 0.0, &lat, &lon, &alt);
    // A move shifts the origin by kilometres; anything under about a centimetre is rounding.
    constexpr double epsilon = 1e-7;
    if (!std::isnan(localOriginLat) &&
        (std::fabs(lat - localOriginLat) > epsilon || std::fabs(lon - localOriginLon) > epsilon))
        ++localOriginGen;
    localOriginLat = lat;
    localOriginLon = lon;
}

MPAPlaneID GlobVars::NextPlaneId()
{
    if (aircraftById.size() >= MAX_PLANE_ID)
        THROW_ERROR("Found no available mode S id!!!");
    // The counter wraps before the range test, so an id never leaves 1..MAX_PLANE_ID; an id in
    // use is skipped. One lap at most: the check above guarantees a free id.
    for (MPAPlaneID tries = 0; tries < MAX_PLANE_ID; ++tries) {
        if (++lastPlaneId > MAX_PLANE_ID || lastPlaneId == 0)
            lastPlaneId = 1;
        if (aircraftById.count(lastPlaneId) == 0)
            return lastPlaneId;
    }
    THROW_ERROR("Found no available mode S id!!!");
}

}  // namespace MPA
