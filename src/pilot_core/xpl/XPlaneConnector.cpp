#include "XPlaneConnector.h"

#include "CallbackGuard.h"
#include "ConfigFile.h"
#include "Log.h"
#include "MPA.h"
#include "MessageAlert.h"
#include "PilotCore.h"
#include "PluginSettings.h"
#include "SimulatorData.h"
#include "TrafficWiring.h"
#include "UIClientConnection.h"
#include "VoiceControl.h"
#include "XELTConnection.h"

#include "XPLMPlugin.h"
#include "XPLMUtilities.h"
#ifdef XELT_INSTANCING_SHIM
#include "XPLMInstanceWrapper.h"
#endif

#include <chrono>
#include <utility>
#include <cstdarg>
#include <cstdio>
#include <cstring>

XPlaneConnector *XPlaneConnector::ms_instance = nullptr;

namespace
{
// The plugin's datarefs, in the order of XPlaneConnector::m_published.
enum Published
{
    kSelcal,
    kOnline,
    kPtt,
    kCom1Rx,
    kCom2Rx,
    kCom1Volume,
    kCom2Volume,
    kPublishedCount
};

const char *const kPublishedNames[kPublishedCount] = {
    "xeltpilot/selcal",         "xeltpilot/online",          "xeltpilot/ptt",
    "xeltpilot/audio/com1_rx",  "xeltpilot/audio/com2_rx",   "xeltpilot/audio/com1_volume",
    "xeltpilot/audio/com2_volume",
};
// The first five are announced to the dataref editor and start at 0.
constexpr int kAnnounced = 5;

constexpr const char *kDataRefEditor = "xplanesdk.examples.DataRefEditor";
constexpr int kDataRefEditorAddMessage = 0x01000000;

std::shared_ptr<VoiceControl> Voice() { return sPilotCore->GetVoice(); }

bool ReceivingOn(size_t radio)
{
    const std::shared_ptr<VoiceControl> voice = Voice();
    if (!voice)
        return false;
    const std::vector<bool> receiving = voice->isReceivingVoice();
    return radio < receiving.size() && receiving[radio];
}
} // namespace

XPlaneConnector *XPlaneConnector::GetInstance()
{
    if (ms_instance == nullptr)
        ms_instance = new XPlaneConnector();
    return ms_instance;
}

int XPlaneConnector::SimulatorCodeFor(int v)
{
    if (v >= 8000 && v < 9000)
        return 12;
    if (v < 10000)
        return 13;
    if (v < 11000)
        return 14;
    if (v < 12000)
        return 16;
    if (v < 13000)
        return 17;
    return 11;
}

std::string XPlaneConnector::ModelFolder()
{
    char system[1024] = {};
    XPLMGetSystemPath(system);
    const std::string separator = XPLMGetDirectorySeparator();
    return std::string(system) + "Resources" + separator + "plugins" + separator + "XELT_CSL" + separator;
}

int XPlaneConnector::CBIntPrefsFunc(const char *, const char *key, int defaultValue)
{
    if (key == nullptr)
        return defaultValue;
    if (std::strcmp(key, "model_matching") == 0)
        return 1;
    if (std::strcmp(key, "log_level") == 0)
        return 0;
    return defaultValue;
}

void XPlaneConnector::LogMsg(const char *format, ...)
{
    if (format == nullptr)
        return;
    char line[512];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(line, 510, format, args);
    va_end(args);
    if (written < 0)
        return;
    const size_t length = std::strlen(line);
    line[length] = '\n';
    line[length + 1] = '\0';
    XPLMDebugString(line);
}

// -------------------------------------------------------------------------------------------------
// Set-up and shut-down

void XPlaneConnector::Initialize()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_jobs = std::make_shared<Channel<Job>>();
    }
    m_timers = std::make_unique<Reactor>(m_timerClock);
    m_traffic.Open();
    m_connectionCount = 0;
    m_simulatorTaken = false;
    m_lastFrameJobs.store(0);
    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        m_pendingAlerts.clear();
        m_alertJobQueued = false;
    }
    m_selcal.store(0);
    m_lastParameterBits = 0;
    m_online.store(false);

    int xplmVersion = 0;
    XPLMHostApplicationID hostId = 0;
    XPLMGetVersions(&m_version, &xplmVersion, &hostId);
    const int code = SimulatorCodeFor(m_version);
    if (const std::shared_ptr<XELTConnection> session = GetXeltConnection())
        session->SetSimType(code);
    sLog->Info("X-Plane version %d, SDK %d: simulator code %d", m_version, xplmVersion, code);

    FindDataRefs(m_version);
    PublishDataRefs();
    XPLMRegisterFlightLoopCallback(&XPlaneConnector::AnnounceDataRefs, 1.0f, nullptr);
    m_announcementRegistered = true;

    InitMPA();
#ifdef XELT_INSTANCING_SHIM
    // The older build draws the library's instances itself where the simulator cannot.
    legacy::XPLMInstanceInit();
    m_instancingShimStarted = true;
#endif

    // The traffic model's worker, joined to the session and the UI link. A model that was shut down
    // cannot start again: a later enable gets a new one (no thread of the plugin runs between a
    // disable and the next enable, so nothing still uses the old one).
    if (m_trafficModelUsed)
    {
        MultiPlayerManager *old = std::exchange(sMultiPlayerManager, new MultiPlayerManager());
        delete old;
    }
    m_trafficModelUsed = true;
    StartTrafficModel(*sMultiPlayerManager);

    sPilotCore->Initialize();
    sLog->Info("UI link listening on port %u", static_cast<unsigned>(sPilotCore->GetNetworkManager().GetPort()));
    sMultiPlayerManager->AddListener(ListenerName, this);

    sTextMessageManager->AddListener(ListenerName, this);
    {
        std::lock_guard<std::mutex> lock(m_windowMutex);
        m_window = std::make_unique<MessageWindow>(sPilotCore->GetConfig());
    }
    m_initialized.store(true);
}

void XPlaneConnector::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        if (m_jobs)
            m_jobs->Close();
    }
    m_traffic.Close();
    // No text reaches the bridge from here on (a delivery in progress has ended on return).
    sTextMessageManager->DeleteListener(ListenerName);

    sPilotCore->Shutdown();
    StopTrafficModel(*sMultiPlayerManager);
    // The library ends after the traffic model, so no aircraft of ours is made meanwhile; the drawn
    // aircraft go before it and before the instancing shim (the library would only forget them).
    m_traffic.Clear();
    // What a connection took from the simulator is given back now: the disconnection's timer would
    // do it a second later, but its queue is gone (the session has ended with the pilot core).
    if (m_simulatorTaken)
        OnNetworkDisconnectedReactor();
#ifdef XELT_INSTANCING_SHIM
    if (m_instancingShimStarted)
    {
        legacy::XPLMInstanceCleanup();
        m_instancingShimStarted = false;
    }
#endif
    if (m_mpaStarted)
    {
        MPAMultiplayerCleanup();
        m_mpaStarted = false;
    }

    UnpublishDataRefs();
    if (m_announcementRegistered)
    {
        XPLMUnregisterFlightLoopCallback(&XPlaneConnector::AnnounceDataRefs, nullptr);
        m_announcementRegistered = false;
    }
    {
        std::lock_guard<std::mutex> lock(m_windowMutex);
        m_window.reset();
    }
    DestroyMsgWindow();

    // Jobs and timers left over belong to this enable; they are dropped with their queues.
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_jobs.reset();
    }
    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        m_pendingAlerts.clear();
        m_alertJobQueued = false;
    }
    m_timers.reset();
    m_online.store(false);
    m_initialized.store(false);
}

void XPlaneConnector::InitMPA()
{
    const std::string folder = ModelFolder();
    m_mpaStarted = true;
    const char *error = MPAMultiplayerInit(XELTConnection::ClientName, folder.c_str(), &CBIntPrefsFunc, "A320", nullptr);
    if (error != nullptr && error[0] != '\0')
        LogMsg("MPA: Initialization of MPA failed: %s", error);
    error = MPALoadCSLPackage(folder.c_str());
    if (error != nullptr && error[0] != '\0')
        LogMsg("MPA: CSL loading failed: %s", error);
}

void XPlaneConnector::PublishDataRefs()
{
    using Reader = XPLMGetDatai_f;
    const Reader readers[kPublishedCount] = {&ReadSelcal, &ReadOnline,     &ReadPtt,       &ReadCom1Rx,
                                             &ReadCom2Rx, &ReadCom1Volume, &ReadCom2Volume};
    for (int i = 0; i < kPublishedCount; ++i)
    {
        const bool writable = i == kSelcal;
        m_published[i] = XPLMRegisterDataAccessor(kPublishedNames[i], xplmType_Int, writable ? 1 : 0, readers[i],
                                                  writable ? &WriteSelcal : nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr);
    }
    // Through the simulator, as another plugin would: only the SELCAL value takes the write.
    for (int i = 0; i < kAnnounced; ++i)
    {
        if (XPLMDataRef ref = XPLMFindDataRef(kPublishedNames[i]); ref != nullptr && XPLMCanWriteDataRef(ref))
            XPLMSetDatai(ref, 0);
    }
}

void XPlaneConnector::UnpublishDataRefs()
{
    for (XPLMDataRef &ref : m_published)
    {
        if (ref != nullptr)
            XPLMUnregisterDataAccessor(ref);
        ref = nullptr;
    }
}

float XPlaneConnector::AnnounceDataRefs(float, float, int, void *)
{
    GuardCallback("the dataref announcement", [] {
        const XPLMPluginID editor = XPLMFindPluginBySignature(kDataRefEditor);
        if (editor == XPLM_NO_PLUGIN_ID)
            return;
        for (int i = 0; i < kAnnounced; ++i)
            XPLMSendMessageToPlugin(editor, kDataRefEditorAddMessage, const_cast<char *>(kPublishedNames[i]));
    });
    // Once only: the simulator unregisters nothing, so the bridge's shut-down does.
    return 0.0f;
}

// -------------------------------------------------------------------------------------------------
// Published datarefs

int XPlaneConnector::ReadSelcal(void *)
{
    return GuardCallback("xeltpilot/selcal", 0, [] { return GetInstance()->GetSelcalIndicator(); });
}

void XPlaneConnector::WriteSelcal(void *, int value)
{
    GuardCallback("xeltpilot/selcal", [value] { GetInstance()->SetSelcalIndicator(value); });
}

int XPlaneConnector::ReadOnline(void *)
{
    return GuardCallback("xeltpilot/online", 0, [] { return GetInstance()->GetOnlineIndicator() ? 1 : 0; });
}

int XPlaneConnector::ReadPtt(void *)
{
    return GuardCallback("xeltpilot/ptt", 0, [] {
        const std::shared_ptr<VoiceControl> voice = Voice();
        return voice && voice->isTransmittingVoice() ? 1 : 0;
    });
}

int XPlaneConnector::ReadCom1Rx(void *)
{
    return GuardCallback("xeltpilot/audio/com1_rx", 0, [] {
        return sSimulatorData->GetState().activeRadio == 1 && ReceivingOn(0) ? 1 : 0;
    });
}

int XPlaneConnector::ReadCom2Rx(void *)
{
    return GuardCallback("xeltpilot/audio/com2_rx", 0, [] {
        return sSimulatorData->GetState().activeRadio == 2 && ReceivingOn(1) ? 1 : 0;
    });
}

int XPlaneConnector::ReadCom1Volume(void *)
{
    return GuardCallback("xeltpilot/audio/com1_volume", 0,
                         [] { return static_cast<int>(sSimulatorData->GetState().com1Volume); });
}

int XPlaneConnector::ReadCom2Volume(void *)
{
    return GuardCallback("xeltpilot/audio/com2_volume", 0,
                         [] { return static_cast<int>(sSimulatorData->GetState().com2Volume); });
}

// -------------------------------------------------------------------------------------------------
// Jobs, texts and the message window

bool XPlaneConnector::QueueJob(Job job)
{
    std::shared_ptr<Channel<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        jobs = m_jobs;
    }
    return jobs && jobs->TryWrite(std::move(job));
}

size_t XPlaneConnector::QueuedJobCount() const
{
    std::shared_ptr<Channel<Job>> jobs;
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        jobs = m_jobs;
    }
    return jobs ? jobs->Size() : 0;
}

bool XPlaneConnector::QueueTimeout(uint32_t delayMs, Job job)
{
    // The timer queue belongs to the main thread: the timer is armed by a job that runs there.
    return QueueJob([this, delayMs, job = std::move(job)]() mutable {
        if (m_timers)
            m_timers->AddTimeout(static_cast<long long>(delayMs), std::move(job));
    });
}

bool XPlaneConnector::ConsoleVisible() const
{
    std::lock_guard<std::mutex> lock(m_windowMutex);
    return m_window && m_window->visible();
}

void XPlaneConnector::SetConsoleVisible(bool visible)
{
    std::lock_guard<std::mutex> lock(m_windowMutex);
    if (!m_window)
        return;
    if (visible)
        m_window->show();
    else
        m_window->hide();
}

void XPlaneConnector::DisplayErrorMessageToUI(const std::string &text)
{
    UIClientConnection::Broadcast_SV_ERROR_MESSAGE(text, "#!");
}

void XPlaneConnector::DisplaySimMessage(const std::string &text, const std::string &colourName)
{
    const MessageColour colour = MessageColourByName(colourName);
    {
        std::lock_guard<std::mutex> lock(m_windowMutex);
        if (!m_window)
            return; // shut down: the text has nowhere to go
        m_window->addMessage(colour, text);
    }
    if (text.empty() ||
        !sPilotCore->GetConfig().GetBool(PluginSettings::General, PluginSettings::DisplaySimMessage, false))
        return;
    // A flood of texts costs the main thread one job and a bounded number of alerts.
    bool queue = false;
    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        if (m_pendingAlerts.size() >= MaxPendingAlerts)
            m_pendingAlerts.pop_front();
        m_pendingAlerts.emplace_back(colour, text);
        queue = !m_alertJobQueued;
        m_alertJobQueued = true;
    }
    if (queue && !QueueJob([this] { ShowPendingAlerts(); }))
    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        m_pendingAlerts.clear();
        m_alertJobQueued = false;
    }
}

void XPlaneConnector::ShowPendingAlerts()
{
    std::deque<std::pair<MessageColour, std::string>> alerts;
    {
        std::lock_guard<std::mutex> lock(m_alertMutex);
        alerts.swap(m_pendingAlerts);
        m_alertJobQueued = false;
    }
    for (const auto &[colour, text] : alerts)
        CreateMsgWindowText(AlertDurationMs, colour, text);
}

// -------------------------------------------------------------------------------------------------
// Traffic events

void XPlaneConnector::OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft)
{
    m_traffic.OnCreateAircraft(std::move(aircraft));
}

void XPlaneConnector::OnDeleteAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft)
{
    m_traffic.OnDeleteAircraft(std::move(aircraft));
}

void XPlaneConnector::OnUpdateAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft)
{
    m_traffic.OnUpdateAircraft(std::move(aircraft));
}

void XPlaneConnector::OnChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft> aircraft)
{
    m_traffic.OnChangeAircraftModel(std::move(aircraft));
}

void XPlaneConnector::OnNetworkConnected()
{
    QueueJob([this] { OnNetworkConnectedReactor(); });
}

void XPlaneConnector::OnNetworkDisconnected()
{
    // The timer is armed on the main thread (the timer queue is the main thread's); a connection
    // that the main thread sees before it fires keeps what it took.
    QueueJob([this] {
        if (!m_timers)
            return;
        const uint64_t connection = m_connectionCount;
        m_timers->AddTimeout(static_cast<long long>(DisconnectDelayMs), [this, connection] {
            if (connection == m_connectionCount)
                OnNetworkDisconnectedReactor();
        });
    });
}

void XPlaneConnector::OnNetworkConnectedReactor()
{
    ++m_connectionCount;
    m_simulatorTaken = true;
    // The aircraft appear as the simulator's AI traffic and TCAS targets while the library holds
    // the AI planes; another plugin holding them is reported to the pilot, the session stays up.
    if (MPAGetNumberOfInstalledModels() > 0 && !MPAHasControlOfAIAircraft())
    {
        for (int attempt = 0; attempt < AiControlAttempts && !MPAHasControlOfAIAircraft(); ++attempt)
        {
            const char *error = MPAMultiplayerEnable(nullptr, nullptr);
            if (error != nullptr && *error != '\0')
                UIClientConnection::Broadcast_SV_ERROR_MESSAGE(
                    std::string(error) + " Disable the plugin and reconnect to XELT.", "#!");
        }
        if (!MPAHasControlOfAIAircraft())
            LogMsg("MPA: Could not enable AI planes");
    }
    SetOnlineIndicator(true);
    if (m_refs.atisEnabled != nullptr) // simulators from 11.30 on
        XPLMSetDatai(m_refs.atisEnabled, 0); // the simulator's own ATIS is silent while online
}

void XPlaneConnector::OnNetworkDisconnectedReactor()
{
    m_simulatorTaken = false;
    if (MPAHasControlOfAIAircraft())
        MPAMultiplayerDisable();
    SetOnlineIndicator(false);
    if (m_refs.atisEnabled != nullptr) // simulators from 11.30 on
        XPLMSetDatai(m_refs.atisEnabled, 1);
}
