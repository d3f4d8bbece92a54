#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// The own aircraft's state as the frame loop last read it from the simulator. A plain value:
// copies are cheap (no allocation) and are what readers work on.
struct SimulatorState
{
    double latitude = 0;         // degrees, north positive
    double longitude = 0;        // degrees, east positive
    double altitude = 0;         // feet, corrected by the temperature error where the simulator has one
    double temperatureError = 0; // feet, the simulator's altimeter temperature error negated
    double pressureAltitude = 0; // feet
    double pitch = 0;            // degrees, 2 decimals
    double bank = 0;             // degrees, 2 decimals
    double heading = 0;          // degrees true, 2 decimals
    double groundSpeed = 0;      // knots
    bool onGround = true;
    uint16_t squawk = 1200;      // decimal digits as the simulator holds them
    bool transponderOn = false;  // simulator transponder mode 2 or above
    uint32_t com1Active = 0;     // kHz
    uint32_t com1Standby = 0;
    uint32_t com2Active = 0;
    uint32_t com2Standby = 0;
    uint8_t activeRadio = 1;     // 1 = COM1, 2 = COM2: the radio selected for transmitting
    bool dualReceive = false;    // both radios selected for listening and powered
    uint8_t com1Volume = 50;     // percent
    uint8_t com2Volume = 50;
    bool autopilotOn = false;
    uint32_t parameterBits = 0;  // the aircraft-parameter word of the network's parameter packet
    double frameTime = 0;        // seconds per simulator frame

    // False only while the simulator has not placed the aircraft yet (|lat| < 1, |lon| < 1 and
    // altitude below 100 ft); a value that is not a number counts as placed.
    bool isPositionValid() const;
};

// Changes other threads want the frame loop to make in the simulator. Zero means "none", except
// for the volumes, where -1 means "none".
struct SimulatorRequests
{
    uint16_t squawk = 0;          // transponder code to set
    uint8_t transponderMode = 0;  // 1 = standby, 2 = on (the simulator's mode numbers)
    uint32_t com1Frequency = 0;   // kHz for COM1 active
    uint32_t com2Frequency = 0;   // kHz for COM2 active
    int8_t com1Volume = -1;       // percent
    int8_t com2Volume = -1;
    uint8_t audioSelect = 0;      // 1 = select COM1, 2 = select COM2
    uint8_t receiveMode = 0;      // 1 = listen on both radios, 2 = on the active radio only
    uint8_t selcal = 0;           // SELCAL indicator to publish: 1 = COM1, 2 = COM2, 3 = both

    bool Any() const;
};

// The one record of the own aircraft that every plugin thread shares (sSimulatorData).
//
// Guarding: the simulator state and the pending requests are each kept under one mutex and
// handed out as whole copies, so a reader always sees one consistent frame, never a torn or
// half-updated one. TakeRequests reads and clears the requests in one step, so a request
// written while the frame loop applies the previous ones is kept for the next frame. The
// single flags and counters are atomics. Nothing here allocates.
class SimulatorData
{
public:
    SimulatorData() = default;
    SimulatorData(const SimulatorData &) = delete;
    SimulatorData &operator=(const SimulatorData &) = delete;

    // --- simulator state: written by the frame loop, read by everybody --------------------
    SimulatorState GetState() const;
    void SetState(const SimulatorState &state);
    bool isPositionValid() const { return GetState().isPositionValid(); }
    // Inverts the transponder-on flag at once (before the simulator reports the new mode);
    // returns the flag as it was.
    bool ToggleTransponderOn();

    // --- requests for the frame loop ------------------------------------------------------
    // A second write before the next frame replaces the first.
    void RequestSquawk(uint16_t code);
    void RequestTransponderMode(uint8_t mode);
    // radio 1 or 2; any other radio is ignored (false).
    bool RequestComFrequency(int radio, uint32_t kHz);
    // percent, limited to 0..100; a negative value withdraws the request.
    bool RequestComVolume(int radio, int percent);
    void RequestAudioSelect(uint8_t radio);
    void RequestReceiveMode(uint8_t mode);
    void RequestSelcal(uint8_t indicator);

    // The pending requests without clearing them.
    SimulatorRequests GetRequests() const;
    // The pending requests, all cleared in the same step (the frame loop's call).
    SimulatorRequests TakeRequests();

    // --- ident: requested by the UI link or the simulator's ident button; performed by the
    // UI data thread, which shows it for 5 s ---------------------------------------------
    void RequestIdent() { m_identRequest.store(true); }
    bool IsIdentRequested() const { return m_identRequest.load(); }
    // True when an ident was requested; the request is cleared.
    bool TakeIdentRequest() { return m_identRequest.exchange(false); }
    bool IsIdentActive() const { return m_identActive.load(); }
    void SetIdentActive(bool active) { m_identActive.store(active); }

    // --- settings and bookkeeping flags ---------------------------------------------------
    bool GetAircraftLabels() const { return m_aircraftLabels.load(); }
    void SetAircraftLabels(bool on) { m_aircraftLabels.store(on); }
    // The simulator has 8.33 kHz radios: ATC look-ups use the exact frequency.
    bool Has833Radios() const { return m_radios833.load(); }
    void SetHas833Radios(bool on) { m_radios833.store(on); }
    // Consecutive once-a-second checks that saw a slow frame.
    int32_t GetSlowFrameCount() const { return m_slowFrameCount.load(); }
    void SetSlowFrameCount(int32_t count) { m_slowFrameCount.store(count); }
    // Millisecond timer (cut to 32 bits) of the last frame-time warning.
    uint32_t GetLastFrameTimeWarning() const { return m_lastFrameTimeWarning.load(); }
    void SetLastFrameTimeWarning(uint32_t ms) { m_lastFrameTimeWarning.store(ms); }

private:
    mutable std::mutex m_stateMutex;
    SimulatorState m_state;
    mutable std::mutex m_requestMutex;
    SimulatorRequests m_requests;

    std::atomic<bool> m_identRequest{false};
    std::atomic<bool> m_identActive{false};
    std::atomic<bool> m_aircraftLabels{false};
    std::atomic<bool> m_radios833{false};
    std::atomic<int32_t> m_slowFrameCount{0};
    std::atomic<uint32_t> m_lastFrameTimeWarning{0};
};

// Created with the library, never deleted.
extern SimulatorData *sSimulatorData;
