#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ATCList.h"
#include "ConfigFile.h"
#include "DeviceListSchedule.h"
#include "NetworkManager.h"
#include "SimulatorData.h"
#include "TCAS2.h"
#include "ThreadSet.h"
#include "WaitClock.h"

class UIClientConnection;
class VoiceControl;

// Where the pilot core's parts come from; the defaults are the plugin's own, tests pass theirs.
struct PilotCoreOptions
{
    // The configuration file; empty: "XELT_Pilot_Client.conf" beside the simulator's executable.
    std::string configPath;
    // Makes the voice (it is initialised by the core); empty: the voice facade with its engine.
    std::function<std::shared_ptr<VoiceControl>()> makeVoice;
    // The UI data thread's clock; empty: the steady clock.
    std::shared_ptr<WaitClock> clock;
    // The clock of the UI link's authentication time; empty: the steady clock.
    std::shared_ptr<WaitClock> uiLinkClock;
};

// The services the desktop program talks to, and the thread that keeps it informed. Initialize
// loads the configuration file, starts the UI-link server, makes the voice and starts the UI data
// thread, which every 100 ms broadcasts what changed in the own aircraft's record, keeps voice and
// the TCAS unit fed, and warns about a held push-to-talk key and slow frames.
//
// One instance, sPilotCore, made at load with its configuration file and TCAS unit and never
// deleted. Shutdown stops and joins every thread the core started (the UI data thread and key
// captures), ends the network session and closes the UI link before the voice goes.
class PilotCore
{
public:
    static constexpr std::chrono::milliseconds UIDataPeriod{100};
    // How long a push-to-talk key capture waits for a key.
    static constexpr double KeyCaptureSeconds = 10.0;
    // A slow frame takes longer than this (seconds).
    static constexpr double SlowFrameTime = 0.055;

    PilotCore();
    ~PilotCore();
    PilotCore(const PilotCore &) = delete;
    PilotCore &operator=(const PilotCore &) = delete;

    // Used by the next Initialize.
    void SetOptions(PilotCoreOptions options);

    // Only when not initialised. The configuration is read first (it holds the UI-link port and
    // key). Exceptions (a port that cannot be bound, voice that cannot start) go to the caller;
    // what was started stays running until Shutdown.
    void Initialize();
    // Only when initialised (or partly initialised by a failed Initialize).
    void Shutdown();
    bool IsInitialized() const { return m_initialized.load(); }

    void InitializeConfigFile();
    void StartUIDataThread();
    void StopUIDataThread();

    TCAS2::tcas_unit &GetTCAS() { return m_tcas; }
    ConfigFile &GetConfig() { return m_config; }
    // The voice while the core has one; null before Initialize made it and after Shutdown. A
    // caller keeps it alive while it holds the pointer.
    std::shared_ptr<VoiceControl> GetVoice() const;
    NetworkManager &GetNetworkManager() { return m_networkManager; }

    // Voice channel of the station on the active radio's frequency.
    void RefreshTeamSpeak();
    // Broadcasts the radio's frequency with the station on it, then refreshes the voice channel.
    void RefreshRadioCallsign(uint8_t radio, uint32_t frequency);

    // One tick of the UI data thread.
    void RunUIDataTick();

    // Captures the next key pressed (10 s at most) on a thread of its own, makes it the
    // push-to-talk key and answers the requesting connection only. False when no capture thread
    // could be started.
    bool StartKeyCapture(const std::shared_ptr<UIClientConnection> &requester);

private:
    struct VoiceStatus
    {
        bool connected = false;
        bool transmitting = false;
        std::vector<bool> receiving = std::vector<bool>(2, false);
        bool operator==(const VoiceStatus &) const = default;
    };

    void UIDataThreadRoutine(std::stop_token stop);
    void CaptureKey(std::stop_token stop, std::weak_ptr<UIClientConnection> requester);
    // Milliseconds since Initialize on the core's clock (32-bit, wrapping).
    uint32_t ElapsedMilliseconds() const;
    std::optional<AtcStation> StationOn(uint32_t frequency) const;

    std::atomic<bool> m_initialized{false};
    PilotCoreOptions m_options;
    std::shared_ptr<WaitClock> m_clock;
    WaitClock::TimePoint m_start{};

    ConfigFile m_config;
    TCAS2::tcas_unit m_tcas;
    NetworkManager m_networkManager;

    mutable std::mutex m_voiceMutex;
    std::shared_ptr<VoiceControl> m_voice;

    std::jthread m_uiDataThread;
    ThreadSet m_keyCaptures;

    // The UI data thread's own state (only it touches these while it runs).
    SimulatorState m_lastReported;
    bool m_lastLabels = false; // the aircraft-label flag last reported
    VoiceStatus m_lastVoiceStatus;
    uint64_t m_tick = 0;
    uint32_t m_transmitTicks = 0;
    DeviceListSchedule m_deviceLists;
    // When pending idents end (each request ends the ident 5 s after it was made).
    std::vector<WaitClock::TimePoint> m_identEnds;
};

// Made at load, never deleted.
extern PilotCore *sPilotCore;
