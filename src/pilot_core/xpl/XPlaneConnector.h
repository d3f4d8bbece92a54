#pragma once

#include "Channel.h"
#include "IMultiPlayerListener.h"
#include "Log.h"
#include "MessageWindow.h"
#include "Reactor.h"
#include "TextMessageManager.h"
#include "XPlaneTraffic.h"

#include "XPLMDataAccess.h"
#include "XPLMProcessing.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class ConfigFile;

// The plugin's bridge to the simulator. It is the only object that touches the simulator's
// datarefs for the own aircraft, publishes the plugin's seven datarefs, starts the pilot core,
// draws the other pilots' aircraft the traffic model reports (XPlaneTraffic), takes the
// simulator's AI aircraft while the network session is up, and shows the texts meant for the
// pilot (message window, alert boxes).
//
// Threads: Initialize, Shutdown, Update and the dataref callbacks run on the simulator's main
// thread. Other threads hand work to the main thread through QueueJob (run by the next Update,
// within the frame's time for jobs; the rest wait for the next frame, in order) and show texts
// with DisplaySimMessage; the traffic model's events come on its worker and only queue.
//
// Lifecycle: made on first use and never deleted; initialised at every enable and shut down at
// disable (and again at stop). Every enable makes a fresh job queue and timer queue, so a
// disable followed by an enable works; a shut-down bridge leaves nothing registered.
class XPlaneConnector : public IMultiPlayerListener, public ITextMessageListener
{
public:
    using Job = std::function<void()>;

    // The name under which the bridge registers as a listener.
    static constexpr const char *ListenerName = "XPLInterface";
    // How long an alert box shows a message (milliseconds).
    static constexpr uint32_t AlertDurationMs = 8000;
    // The simulator's AI aircraft are given back this long after the session ended (milliseconds).
    static constexpr uint32_t DisconnectDelayMs = 1000;
    // Attempts to take the simulator's AI aircraft on a connection.
    static constexpr int AiControlAttempts = 3;
    // Time a frame spends on queued jobs at most (on the timer queue's clock); at least one job
    // runs per frame, the rest wait for the next frame in order.
    static constexpr std::chrono::microseconds JobTimePerFrame{2000};
    // Texts waiting for an alert box at most; beyond it the oldest waiting text is dropped (the
    // panel holds fewer still).
    static constexpr size_t MaxPendingAlerts = 64;

    static XPlaneConnector *GetInstance();

    // The simulator code of the network's pilot login for a simulator version.
    static int SimulatorCodeFor(int xplaneVersion);

    // The multiplayer-aircraft library's model folder: the simulator's Resources/plugins/XELT_CSL/.
    static std::string ModelFolder();
    // The library's integer preferences: model matching on, log level 0, the rest as it proposes.
    static int CBIntPrefsFunc(const char *section, const char *key, int defaultValue);
    // A line for the simulator's own log (at most 509 characters, then a line feed), for what the
    // plugin says about the library and the aircraft it draws.
    static void LogMsg(const char *format, ...) XELT_PRINTF(1, 2);

    // Set-up at enable; exceptions (for example from the pilot core) go to the caller, and what was
    // started stays until Shutdown.
    void Initialize();
    // Tear-down at disable and stop; a second call finds nothing left to do.
    void Shutdown();
    bool IsInitialized() const { return m_initialized.load(); }

    // The frame loop: due timers, the own aircraft's state in and out, the replay rule, then the
    // queued jobs within the frame's time for them.
    void Update();
    void UpdateSimulatorData();

    // Looks up the simulator's datarefs for the version (Initialize does it; tests too).
    void FindDataRefs(int xplaneVersion);
    int GetSimulatorVersion() const { return m_version; }

    // Queues a job for the main thread; false (dropped) when the bridge is shut down.
    bool QueueJob(Job job);
    // Arms a one-shot timer on the main thread's timer queue; any thread (it is armed by a job).
    bool QueueTimeout(uint32_t delayMs, Job job);
    // Jobs waiting for the next frame (0 while shut down).
    size_t QueuedJobCount() const;
    // Jobs the last frame ran.
    size_t LastFrameJobCount() const { return m_lastFrameJobs.load(); }

    bool ConsoleVisible() const;
    void SetConsoleVisible(bool visible);
    // Main thread only (the window is deleted by Shutdown).
    MessageWindow *GetMessageWindow() const { return m_window.get(); }

    // To every UI-link client as an error message from "#!".
    void DisplayErrorMessageToUI(const std::string &text);

    int GetSelcalIndicator() const { return m_selcal.load(); }
    void SetSelcalIndicator(int value) { m_selcal.store(value); }
    bool GetOnlineIndicator() const { return m_online.load(); }
    void SetOnlineIndicator(bool online) { m_online.store(online); }

    // ITextMessageListener: the message window at once, an alert box through the main thread when
    // [General] DisplaySimMessage is on (texts waiting for it are bounded, and one job shows all
    // that wait). Any thread.
    void DisplaySimMessage(const std::string &text, const std::string &colour) override;

    // IMultiPlayerListener (the traffic worker): the aircraft events wait for the frame loop in the
    // drawn traffic; the network events become main-thread work, the disconnection one second later.
    void OnCreateAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft) override;
    void OnDeleteAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft) override;
    void OnUpdateAircraft(std::shared_ptr<MultiPlayerAircraft> aircraft) override;
    void OnChangeAircraftModel(std::shared_ptr<MultiPlayerAircraft> aircraft) override;
    void OnNetworkConnected() override;
    void OnNetworkDisconnected() override;

    // Main thread: the network session is up (AI aircraft, online indicator, the simulator's ATIS
    // silenced) or has been down for a second (all of it given back; Shutdown gives it back at
    // once).
    void OnNetworkConnectedReactor();
    void OnNetworkDisconnectedReactor();

    // The other pilots' aircraft drawn in the simulator. Main thread.
    XPlaneTraffic &GetTraffic() { return m_traffic; }

    // The clock of the main thread's timers from the next Initialize on (tests; empty: the steady
    // clock).
    void SetTimerClockForTesting(Reactor::Clock clock) { m_timerClock = std::move(clock); }

private:
    XPlaneConnector() = default;
    ~XPlaneConnector() override = default;

    struct SimDataRefs
    {
        XPLMDataRef latitude = nullptr, longitude = nullptr, elevation = nullptr, onGround = nullptr;
        XPLMDataRef barometer = nullptr, indicatedAltitude = nullptr, pressureAltitude = nullptr,
                    temperatureError = nullptr;
        XPLMDataRef pitch = nullptr, bank = nullptr, heading = nullptr, groundSpeed = nullptr;
        XPLMDataRef com1 = nullptr, com1Standby = nullptr, com2 = nullptr, com2Standby = nullptr;
        XPLMDataRef audioPanelOut = nullptr, audioSelectionCom1 = nullptr, audioSelectionCom2 = nullptr;
        XPLMDataRef com1Power = nullptr, com2Power = nullptr, com1Volume = nullptr, com2Volume = nullptr;
        XPLMDataRef transponderCode = nullptr, transponderMode = nullptr, transponderIdent = nullptr;
        XPLMDataRef autopilotMode = nullptr, gearHandle = nullptr;
        XPLMDataRef beacon = nullptr, landingLights = nullptr, navLights = nullptr, strobeLights = nullptr,
                    taxiLight = nullptr;
        XPLMDataRef propMode = nullptr, throttle = nullptr, engineRunning = nullptr, engineCount = nullptr;
        XPLMDataRef flapRatio = nullptr, speedBrake = nullptr, framePeriod = nullptr, atisEnabled = nullptr;
        XPLMDataRef replayMode = nullptr;
    };

    // Starts the multiplayer-aircraft library on the model folder and loads its CSL packages;
    // failures are logged to the simulator's log and set-up goes on.
    void InitMPA();
    void PublishDataRefs();
    void UnpublishDataRefs();
    void ApplyReplayRule();
    // The alert texts waiting for the main thread, shown (main thread).
    void ShowPendingAlerts();

    static float AnnounceDataRefs(float, float, int, void *);
    static int ReadSelcal(void *);
    static void WriteSelcal(void *, int value);
    static int ReadOnline(void *);
    static int ReadPtt(void *);
    static int ReadCom1Rx(void *);
    static int ReadCom2Rx(void *);
    static int ReadCom1Volume(void *);
    static int ReadCom2Volume(void *);

    std::atomic<bool> m_initialized{false};

    // The job queue and the timer queue of the current enable (made anew at every Initialize).
    mutable std::mutex m_queueMutex;
    std::shared_ptr<Channel<Job>> m_jobs;
    std::unique_ptr<Reactor> m_timers;
    Reactor::Clock m_timerClock;

    XPlaneTraffic m_traffic;
    // Connections the main thread has seen; a disconnection's timer that a newer connection
    // overtook gives nothing back (main thread).
    uint64_t m_connectionCount = 0;
    // A connection took the AI aircraft and the ATIS switch and nothing has given them back yet
    // (main thread).
    bool m_simulatorTaken = false;
    std::atomic<size_t> m_lastFrameJobs{0};

    // Alert texts waiting for the main thread, oldest first, and whether a job to show them is
    // queued.
    std::mutex m_alertMutex;
    std::deque<std::pair<MessageColour, std::string>> m_pendingAlerts;
    bool m_alertJobQueued = false;

    SimDataRefs m_refs;
    XPLMDataRef m_published[7] = {};
    bool m_announcementRegistered = false;

    bool m_trafficModelUsed = false;
    bool m_mpaStarted = false;
    bool m_instancingShimStarted = false;  // the older build's instancing shim
    uint32_t m_lastParameterBits = 0; // the own parameter word last given to the test aircraft

    std::atomic<int> m_selcal{0};
    std::atomic<bool> m_online{false};
    int m_version = 0;

    // The message window; its pointer is guarded so that a text from another thread never meets a
    // window being deleted.
    mutable std::mutex m_windowMutex;
    std::unique_ptr<MessageWindow> m_window;

    static XPlaneConnector *ms_instance;
};
