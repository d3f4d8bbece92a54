// Plugins, messages and features; paths, directory listings, versions, the log; and symbol
// lookup by name.

#include "HostState.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>

namespace simhost {

namespace {

// Answers a plugin's questions about its host and the other plugins out of state kept in the host
// object, and passes messages between them. Messages meet in DeliverMessage, which calls straight
// into the loaded plugin or else records the message and runs a fake plugin's handler. SendMessage
// and SendSimulatorMessage come from outside the plugin and are refused during a callback, while
// XPLMSendMessageToPlugin comes from plugin code and may nest. Lookup by name goes through one
// fixed table, after the control symbol and the hidden names have been dealt with. Feature
// switches are one set for the whole host, which path resolution reads too.
constexpr size_t kMaxMessages = 100000;
// XPLMGetSystemPath has no size parameter, so this is the length CopyOut is given for the caller's
// buffer; kInfoBuffer does the same for the four texts of XPLMGetPluginInfo.
constexpr int kPathBuffer = 512;
constexpr int kInfoBuffer = 256;

// A name has to be listed here before XPLMHasFeature admits it and XPLMEnableFeature accepts it.
// XPLM_USE_NATIVE_PATHS also decides how ResolvePath treats absolute paths.
const char *const kFeatures[] = {"XPLM_USE_NATIVE_PATHS", "XPLM_USE_NATIVE_WIDGET_WINDOWS",
                                 "XPLM_WANTS_DATAREF_NOTIFICATIONS", "XPLM_WANTS_REFLECTIONS"};

// Compares exactly, case included. The null test comes first because strcmp must not see a null
// pointer, and XPLMEnableFeature counts on a null name being turned down here.
bool KnownFeature(const char *name)
{
    return name != nullptr && std::any_of(std::begin(kFeatures), std::end(kFeatures),
                                          [&](const char *f) { return std::strcmp(f, name) == 0; });
}

}  // namespace

// The table is a function-local static: it is built on the first call and the reference stays
// valid from then on.
const std::vector<SdkFunction> &SdkFunctions()
{
    // XPLMFindSymbol scans this list from the front, so the order does not matter to it, but a
    // function left out cannot be found by name even though it is linked in.
    static const std::vector<SdkFunction> functions = {
        {"XPLMAcquirePlanes", reinterpret_cast<void *>(&XPLMAcquirePlanes)},
        {"XPLMAppendMenuItem", reinterpret_cast<void *>(&XPLMAppendMenuItem)},
        {"XPLMCanWriteDataRef", reinterpret_cast<void *>(&XPLMCanWriteDataRef)},
        {"XPLMCheckMenuItem", reinterpret_cast<void *>(&XPLMCheckMenuItem)},
        {"XPLMCheckMenuItemState", reinterpret_cast<void *>(&XPLMCheckMenuItemState)},
        {"XPLMCountAircraft", reinterpret_cast<void *>(&XPLMCountAircraft)},
        {"XPLMCreateFlightLoop", reinterpret_cast<void *>(&XPLMCreateFlightLoop)},
        {"XPLMCreateInstance", reinterpret_cast<void *>(&XPLMCreateInstance)},
        {"XPLMCreateMapLayer", reinterpret_cast<void *>(&XPLMCreateMapLayer)},
        {"XPLMCreateMenu", reinterpret_cast<void *>(&XPLMCreateMenu)},
        {"XPLMCreateProbe", reinterpret_cast<void *>(&XPLMCreateProbe)},
        {"XPLMCreateWindowEx", reinterpret_cast<void *>(&XPLMCreateWindowEx)},
        {"XPLMDebugString", reinterpret_cast<void *>(&XPLMDebugString)},
        {"XPLMDestroyFlightLoop", reinterpret_cast<void *>(&XPLMDestroyFlightLoop)},
        {"XPLMDestroyInstance", reinterpret_cast<void *>(&XPLMDestroyInstance)},
        {"XPLMDestroyMapLayer", reinterpret_cast<void *>(&XPLMDestroyMapLayer)},
        {"XPLMDestroyMenu", reinterpret_cast<void *>(&XPLMDestroyMenu)},
        {"XPLMDestroyProbe", reinterpret_cast<void *>(&XPLMDestroyProbe)},
        {"XPLMDestroyWindow", reinterpret_cast<void *>(&XPLMDestroyWindow)},
        {"XPLMDisableAIForPlane", reinterpret_cast<void *>(&XPLMDisableAIForPlane)},
        {"XPLMDrawMapIconFromSheet", reinterpret_cast<void *>(&XPLMDrawMapIconFromSheet)},
        {"XPLMDrawMapLabel", reinterpret_cast<void *>(&XPLMDrawMapLabel)},
        {"XPLMDrawObjects", reinterpret_cast<void *>(&XPLMDrawObjects)},
        {"XPLMDrawString", reinterpret_cast<void *>(&XPLMDrawString)},
        {"XPLMDrawTranslucentDarkBox", reinterpret_cast<void *>(&XPLMDrawTranslucentDarkBox)},
        {"XPLMEnableFeature", reinterpret_cast<void *>(&XPLMEnableFeature)},
        {"XPLMFindDataRef", reinterpret_cast<void *>(&XPLMFindDataRef)},
        {"XPLMFindPluginBySignature", reinterpret_cast<void *>(&XPLMFindPluginBySignature)},
        {"XPLMFindPluginsMenu", reinterpret_cast<void *>(&XPLMFindPluginsMenu)},
        {"XPLMFindSymbol", reinterpret_cast<void *>(&XPLMFindSymbol)},
        {"XPLMGetCycleNumber", reinterpret_cast<void *>(&XPLMGetCycleNumber)},
        {"XPLMGetDataRefTypes", reinterpret_cast<void *>(&XPLMGetDataRefTypes)},
        {"XPLMGetDatab", reinterpret_cast<void *>(&XPLMGetDatab)},
        {"XPLMGetDatad", reinterpret_cast<void *>(&XPLMGetDatad)},
        {"XPLMGetDataf", reinterpret_cast<void *>(&XPLMGetDataf)},
        {"XPLMGetDatai", reinterpret_cast<void *>(&XPLMGetDatai)},
        {"XPLMGetDatavf", reinterpret_cast<void *>(&XPLMGetDatavf)},
        {"XPLMGetDatavi", reinterpret_cast<void *>(&XPLMGetDatavi)},
        {"XPLMGetDirectoryContents", reinterpret_cast<void *>(&XPLMGetDirectoryContents)},
        {"XPLMGetDirectorySeparator", reinterpret_cast<void *>(&XPLMGetDirectorySeparator)},
        {"XPLMGetElapsedTime", reinterpret_cast<void *>(&XPLMGetElapsedTime)},
        {"XPLMGetFontDimensions", reinterpret_cast<void *>(&XPLMGetFontDimensions)},
        {"XPLMGetMyID", reinterpret_cast<void *>(&XPLMGetMyID)},
        {"XPLMGetPluginInfo", reinterpret_cast<void *>(&XPLMGetPluginInfo)},
        {"XPLMGetScreenSize", reinterpret_cast<void *>(&XPLMGetScreenSize)},
        {"XPLMGetSystemPath", reinterpret_cast<void *>(&XPLMGetSystemPath)},
        {"XPLMGetVersions", reinterpret_cast<void *>(&XPLMGetVersions)},
        {"XPLMGetWindowGeometry", reinterpret_cast<void *>(&XPLMGetWindowGeometry)},
        {"XPLMGetWindowIsVisible", reinterpret_cast<void *>(&XPLMGetWindowIsVisible)},
        {"XPLMHasFeature", reinterpret_cast<void *>(&XPLMHasFeature)},
        {"XPLMInstanceSetPosition", reinterpret_cast<void *>(&XPLMInstanceSetPosition)},
        {"XPLMIsDataRefGood", reinterpret_cast<void *>(&XPLMIsDataRefGood)},
        {"XPLMIsFeatureEnabled", reinterpret_cast<void *>(&XPLMIsFeatureEnabled)},
        {"XPLMLoadObject", reinterpret_cast<void *>(&XPLMLoadObject)},
        {"XPLMLoadObjectAsync", reinterpret_cast<void *>(&XPLMLoadObjectAsync)},
        {"XPLMLocalToWorld", reinterpret_cast<void *>(&XPLMLocalToWorld)},
        {"XPLMMapExists", reinterpret_cast<void *>(&XPLMMapExists)},
        {"XPLMMapProject", reinterpret_cast<void *>(&XPLMMapProject)},
        {"XPLMMapScaleMeter", reinterpret_cast<void *>(&XPLMMapScaleMeter)},
        {"XPLMPlayPCMOnBus", reinterpret_cast<void *>(&XPLMPlayPCMOnBus)},
        {"XPLMProbeTerrainXYZ", reinterpret_cast<void *>(&XPLMProbeTerrainXYZ)},
        {"XPLMReadCameraPosition", reinterpret_cast<void *>(&XPLMReadCameraPosition)},
        {"XPLMRegisterDataAccessor", reinterpret_cast<void *>(&XPLMRegisterDataAccessor)},
        {"XPLMRegisterDrawCallback", reinterpret_cast<void *>(&XPLMRegisterDrawCallback)},
        {"XPLMRegisterFlightLoopCallback", reinterpret_cast<void *>(&XPLMRegisterFlightLoopCallback)},
        {"XPLMRegisterMapCreationHook", reinterpret_cast<void *>(&XPLMRegisterMapCreationHook)},
        {"XPLMReleasePlanes", reinterpret_cast<void *>(&XPLMReleasePlanes)},
        {"XPLMRemoveMenuItem", reinterpret_cast<void *>(&XPLMRemoveMenuItem)},
        {"XPLMScheduleFlightLoop", reinterpret_cast<void *>(&XPLMScheduleFlightLoop)},
        {"XPLMSendMessageToPlugin", reinterpret_cast<void *>(&XPLMSendMessageToPlugin)},
        {"XPLMSetActiveAircraftCount", reinterpret_cast<void *>(&XPLMSetActiveAircraftCount)},
        {"XPLMSetAudioCone", reinterpret_cast<void *>(&XPLMSetAudioCone)},
        {"XPLMSetAudioFadeDistance", reinterpret_cast<void *>(&XPLMSetAudioFadeDistance)},
        {"XPLMSetAudioPosition", reinterpret_cast<void *>(&XPLMSetAudioPosition)},
        {"XPLMSetAudioVolume", reinterpret_cast<void *>(&XPLMSetAudioVolume)},
        {"XPLMSetDatab", reinterpret_cast<void *>(&XPLMSetDatab)},
        {"XPLMSetDatad", reinterpret_cast<void *>(&XPLMSetDatad)},
        {"XPLMSetDataf", reinterpret_cast<void *>(&XPLMSetDataf)},
        {"XPLMSetDatai", reinterpret_cast<void *>(&XPLMSetDatai)},
        {"XPLMSetDatavf", reinterpret_cast<void *>(&XPLMSetDatavf)},
        {"XPLMSetDatavi", reinterpret_cast<void *>(&XPLMSetDatavi)},
        {"XPLMSetFlightLoopCallbackInterval", reinterpret_cast<void *>(&XPLMSetFlightLoopCallbackInterval)},
        {"XPLMSetGraphicsState", reinterpret_cast<void *>(&XPLMSetGraphicsState)},
        {"XPLMSetWindowGeometry", reinterpret_cast<void *>(&XPLMSetWindowGeometry)},
        {"XPLMSetWindowIsVisible", reinterpret_cast<void *>(&XPLMSetWindowIsVisible)},
        {"XPLMShareData", reinterpret_cast<void *>(&XPLMShareData)},
        {"XPLMStopAudio", reinterpret_cast<void *>(&XPLMStopAudio)},
        {"XPLMUnloadObject", reinterpret_cast<void *>(&XPLMUnloadObject)},
        {"XPLMUnregisterDataAccessor", reinterpret_cast<void *>(&XPLMUnregisterDataAccessor)},
        {"XPLMUnregisterDrawCallback", reinterpret_cast<void *>(&XPLMUnregisterDrawCallback)},
        {"XPLMUnregisterFlightLoopCallback", reinterpret_cast<void *>(&XPLMUnregisterFlightLoopCallback)},
        {"XPLMUnshareData", reinterpret_cast<void *>(&XPLMUnshareData)},
        {"XPLMWorldToLocal", reinterpret_cast<void *>(&XPLMWorldToLocal)},
    };
    return functions;
}

// Null means that the id belongs to no fake, which callers use to tell fakes from the loaded
// plugin, the simulator and unknown ids.
FakePlugin *HostImpl::FindFake(XPLMPluginID id)
{
    for (auto &fake : m_fakes)
        if (fake.id == id)
            return &fake;
    return nullptr;
}

// Ids count up from m_nextPluginId, so two fakes never share one. Signatures are not compared: of
// two equal ones, XPLMFindPluginBySignature returns the fake added first. The handler may be
// empty; messages to that fake are then just recorded.
XPLMPluginID HostImpl::AddFakePlugin(const std::string &name, const std::string &signature,
                                     const std::string &description, MessageHandler handler)
{
    const XPLMPluginID id = m_nextPluginId++;
    m_fakes.push_back({id, name, signature, description, std::move(handler)});
    return id;
}

// Delivery is synchronous: the receiver runs on the sender's stack, before this returns. A target
// that is neither the loaded plugin nor a fake, such as the simulator itself, has its message
// recorded and nothing more.
void HostImpl::DeliverMessage(XPLMPluginID from, XPLMPluginID to, int message, void *param)
{
    if (to == m_pluginId && m_pluginHandle != nullptr) {
        // A disabled plugin does not get the message, and the return below comes before the
        // recording, so no trace of it is kept.
        if (m_pluginEnabled)
            Invoke("XPluginReceiveMessage", [&] { m_xReceive(from, message, param); });
        return;
    }
    // With 100000 messages on record, further ones are no longer stored, yet a fake's handler
    // still runs for them. The param is kept as the bare pointer, not as a copy of what it points
    // to.
    if (m_messages.size() < kMaxMessages)
        m_messages.push_back({from, to, message, param});
    if (FakePlugin *fake = FindFake(to)) {
        if (fake->handler) {
            // The handler is called through a local copy, which stays alive whatever the handler
            // itself does to the list of fakes.
            const MessageHandler handler = fake->handler;
            handler(from, message, param);
        }
    }
}

// Reaches the loaded plugin and nobody else; with no plugin loaded it does nothing and reports no
// error.
void HostImpl::SendMessage(XPLMPluginID from, int message, void *param)
{
    // A nonzero depth means plugin code is on the stack. Sending from there would enter the plugin
    // again in the middle of its own callback.
    if (m_callDepth > 0) {
        Error("SendMessage: called from inside a plugin callback");
        return;
    }
    if (m_pluginHandle != nullptr)
        DeliverMessage(from, m_pluginId, message, param);
}

// Goes through SendMessage with the simulator as sender, and so is refused inside a callback as
// well.
void HostImpl::SendSimulatorMessage(int message, void *param)
{
    SendMessage(XPLM_PLUGIN_XPLANE, message, param);
}

// Returns copies in the order of delivery. Messages that went to the loaded plugin are not among
// them, as DeliverMessage returns before recording those. The param pointers may have outlived
// their data, so compare them rather than follow them.
std::vector<PluginMessage> HostImpl::MessagesTo(XPLMPluginID id) const
{
    std::vector<PluginMessage> messages;
    for (const auto &m : m_messages)
        if (m.to == id)
            messages.push_back(m);
    return messages;
}

// An unknown name simply counts as off; no error is reported.
bool HostImpl::FeatureEnabled(const std::string &name) const
{
    return m_featuresOn.count(name) != 0;
}

}  // namespace simhost

// ---- utilities

XPLM_API void XPLMGetSystemPath(char *outSystemPath)
{
    SIMHOST_ENTER();
    simhost::CopyOut(outSystemPath, simhost::kPathBuffer, host.m_systemPath);
}

// The result is a string literal: it stays valid for the whole run and the caller must not free
// it.
XPLM_API const char *XPLMGetDirectorySeparator(void)
{
    SIMHOST_ENTER("/");
    return "/";
}

// Reads and sorts the whole folder on each call, then copies names from inFirstReturn on until the
// buffer or the index array is full. A caller pages by adding the returned count to inFirstReturn
// until the result is 1. Without a name buffer no names are returned, but the total is still
// reported.
XPLM_API int XPLMGetDirectoryContents(const char *inDirectoryPath, int inFirstReturn, char *outFileNames,
                                      int inFileNameBufSize, char **outIndices, int inIndexCount, int *outTotalFiles,
                                      int *outReturnedFiles)
{
    SIMHOST_ENTER(0);
    std::vector<std::string> names;
    if (inDirectoryPath != nullptr) {
        // A null path or a folder that does not open leaves the list empty, and the code below
        // then runs as for an empty folder.
        if (DIR *dir = opendir(inDirectoryPath)) {
            while (const dirent *entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                    names.emplace_back(entry->d_name);
            }
            closedir(dir);
        }
    }
    // readdir promises no order. Sorting keeps a position meaning the same file from one page to
    // the next, as long as the folder does not change in between.
    std::sort(names.begin(), names.end());
    const int total = static_cast<int>(names.size());
    // A negative start counts as 0. A start at or past the total returns no names and the result
    // 1.
    const int first = std::max(0, inFirstReturn);
    int returned = 0;
    size_t used = 0;
    // The names are followed by an empty name, and the indices by a null pointer: a name is
    // returned only when that ending still fits after it.
    const bool haveNames = outFileNames != nullptr && inFileNameBufSize > 0;
    for (int i = first; haveNames && i < total; ++i) {
        const std::string &name = names[static_cast<size_t>(i)];
        // The two ones are the name's own terminator and the closing empty name. With "a.txt" and
        // "bb" in 10 bytes, the first needs 0+5+2=7 and sets used to 6, the second needs 6+2+2=10
        // and just fits. With 9 bytes "bb" waits for the next call and the result is 0.
        const bool fits = used + name.size() + 1 + 1 <= static_cast<size_t>(inFileNameBufSize) &&
                          (outIndices == nullptr || returned + 1 < inIndexCount);
        if (!fits)
            break;
        std::memcpy(outFileNames + used, name.c_str(), name.size() + 1);
        // The indices point into the caller's own name buffer, so they are good for as long as
        // that buffer is.
        if (outIndices != nullptr)
            outIndices[returned] = outFileNames + used;
        used += name.size() + 1;
        ++returned;
    }
    // The byte at used is free, since the loop held it back for each name it accepted. With no
    // names returned this makes the buffer an empty string.
    if (haveNames)
        outFileNames[used] = '\0';
    // Here returned is below inIndexCount, because the loop kept one slot back: 3 slots take at
    // most 2 names and this null.
    if (outIndices != nullptr && inIndexCount > 0)
        outIndices[returned] = nullptr;
    // The total counts the whole folder, not what remains after inFirstReturn.
    if (outTotalFiles != nullptr)
        *outTotalFiles = total;
    if (outReturnedFiles != nullptr)
        *outReturnedFiles = returned;
    // A folder that cannot be read lists nothing and reports that all (none) was returned.
    return first + returned >= total ? 1 : 0;
}

XPLM_API void XPLMGetVersions(int *outXPlaneVersion, int *outXPLMVersion, XPLMHostApplicationID *outHostID)
{
    SIMHOST_ENTER();
    if (outXPlaneVersion != nullptr)
        *outXPlaneVersion = host.m_xplaneVersion;
    if (outXPLMVersion != nullptr)
        *outXPLMVersion = host.m_xplmVersion;
    if (outHostID != nullptr)
        *outHostID = xplm_Host_XPlane;
}

// Allowed from any thread.
XPLM_API void XPLMDebugString(const char *inString)
{
    // Any thread may log: counted, but without the main-thread check of the others.
    static const size_t slot = simhost::EntrySlot(__func__);
    // The slot above is a function-local static, which C++ initialises once even if two threads
    // log for the first time together.
    const simhost::EntryScope entry;
    simhost::TheHost().CountEntry(slot);
    // A null string is counted as a call but logs nothing.
    if (inString != nullptr)
        simhost::TheHost().AppendLog(inString);
}

XPLM_API void *XPLMFindSymbol(const char *inString)
{
    SIMHOST_ENTER(nullptr);
    if (inString == nullptr)
        return nullptr;
    // The control symbol is answered outside plugin calls alone, so a plugin asking from its own
    // code gets null. The cast to SimHost matters: the address travels as void *, and whoever
    // casts it back to SimHost * needs the address of that base.
    if (std::strcmp(inString, simhost::detail::kControlSymbol) == 0)
        return host.InsidePluginCall() ? nullptr : static_cast<simhost::SimHost *>(&host);
    // Hidden names are tested before the table, which makes an existing function look absent to
    // the caller. The control symbol was handled above and cannot be hidden.
    if (host.m_hiddenSymbols.count(inString) != 0)
        return nullptr;
    for (const auto &f : simhost::SdkFunctions())
        if (std::strcmp(f.name, inString) == 0)
            return f.address;
    return nullptr;
}

// ---- plugins

XPLM_API XPLMPluginID XPLMGetMyID(void)
{
    SIMHOST_ENTER(XPLM_NO_PLUGIN_ID);
    return host.CallerId();
}

XPLM_API XPLMPluginID XPLMFindPluginBySignature(const char *inSignature)
{
    SIMHOST_ENTER(XPLM_NO_PLUGIN_ID);
    // Must come before the comparisons, since comparing a std::string with a null char pointer is
    // undefined.
    if (inSignature == nullptr)
        return XPLM_NO_PLUGIN_ID;
    // The loaded plugin wins over a fake with the same signature. The handle test stops a
    // signature from matching when no plugin is loaded.
    if (host.m_pluginHandle != nullptr && host.m_pluginSignature == inSignature)
        return host.m_pluginId;
    for (const auto &fake : host.m_fakes)
        if (fake.signature == inSignature)
            return fake.id;
    return XPLM_NO_PLUGIN_ID;
}

XPLM_API void XPLMGetPluginInfo(XPLMPluginID inPlugin, char *outName, char *outFilePath, char *outSignature,
                                char *outDescription)
{
    SIMHOST_ENTER();
    const std::string *name = nullptr, *signature = nullptr, *description = nullptr;
    // Stays empty for a fake plugin, which has no file; its path is then given out as an empty
    // string.
    std::string path;
    if (host.m_pluginHandle != nullptr && inPlugin == host.m_pluginId) {
        name = &host.m_pluginName;
        signature = &host.m_pluginSignature;
        description = &host.m_pluginDescription;
        path = host.m_pluginPath;
    } else if (const simhost::FakePlugin *fake = host.FindFake(inPlugin)) {
        name = &fake->name;
        signature = &fake->signature;
        description = &fake->description;
    } else {
        return;  // no such plugin: the buffers stay as they are
    }
    simhost::CopyOut(outName, simhost::kInfoBuffer, *name);
    simhost::CopyOut(outFilePath, simhost::kInfoBuffer, path);
    simhost::CopyOut(outSignature, simhost::kInfoBuffer, *signature);
    simhost::CopyOut(outDescription, simhost::kInfoBuffer, *description);
}

// The sender is taken from CallerId, not from a parameter, so the receiver sees who really called.
XPLM_API void XPLMSendMessageToPlugin(XPLMPluginID inPlugin, int inMessage, void *inParam)
{
    SIMHOST_ENTER();
    const XPLMPluginID from = host.CallerId();
    if (inPlugin == XPLM_NO_PLUGIN_ID) {
        // Delivery runs plugin code and handlers that may change the list of fakes, so the ids are
        // collected first and m_fakes is not walked meanwhile. The sender is not left out: a
        // plugin that broadcasts gets its own message too. The simulator's id is not put in the
        // list.
        std::vector<XPLMPluginID> all;
        if (host.m_pluginHandle != nullptr)
            all.push_back(host.m_pluginId);
        for (const auto &fake : host.m_fakes)
            all.push_back(fake.id);
        for (const XPLMPluginID to : all)
            host.DeliverMessage(from, to, inMessage, inParam);
        return;
    }
    // The simulator is a valid target although no handler stands behind it; DeliverMessage records
    // the message for MessagesTo.
    const bool known = inPlugin == XPLM_PLUGIN_XPLANE || host.FindFake(inPlugin) != nullptr ||
                       (host.m_pluginHandle != nullptr && inPlugin == host.m_pluginId);
    if (!known) {
        host.Error("%s: no plugin %d", __func__, inPlugin);
        return;
    }
    host.DeliverMessage(from, inPlugin, inMessage, inParam);
}

XPLM_API int XPLMHasFeature(const char *inFeature)
{
    SIMHOST_ENTER(0);
    return simhost::KnownFeature(inFeature) ? 1 : 0;
}

// An unknown or null name gives 0 without an error, unlike XPLMEnableFeature, which reports it.
XPLM_API int XPLMIsFeatureEnabled(const char *inFeature)
{
    SIMHOST_ENTER(0);
    return inFeature != nullptr && host.m_featuresOn.count(inFeature) != 0 ? 1 : 0;
}

XPLM_API void XPLMEnableFeature(const char *inFeature, int inEnable)
{
    SIMHOST_ENTER();
    // Also turns away null, so the set below can build its string from inFeature.
    if (!simhost::KnownFeature(inFeature)) {
        host.Error("%s: no feature '%s'", __func__, inFeature != nullptr ? inFeature : "(null)");
        return;
    }
    if (inEnable != 0)
        host.m_featuresOn.insert(inFeature);
    else
        host.m_featuresOn.erase(inFeature);
}
