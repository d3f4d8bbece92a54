/*
 * Passes the own aircraft's state and the changes wanted of it between threads as whole copies,
 * under two separate mutexes. State goes in through SetState and out through GetState, while
 * wishes gather field by field in the Request methods until TakeRequests hands them over. No
 * method here holds both mutexes at once, so there is no lock order to keep.
 */
#include "SimulatorData.h"

#include <cmath>

SimulatorData *sSimulatorData = new SimulatorData();

bool SimulatorState::isPositionValid() const
{
    // All three tests must hold: 0.5/0.5 at 50 ft is unplaced, the same spot at 100 ft is placed.
    // Comparisons with NaN are false, so NaN makes the position count as placed.
    const bool unplaced = std::fabs(latitude) < 1 && std::fabs(longitude) < 1 && altitude < 100;
    return !unplaced;
}

bool SimulatorRequests::Any() const
{
    // The volumes are tested with >= 0 because 0 percent is a real request.
    return squawk != 0 || transponderMode != 0 || com1Frequency != 0 || com2Frequency != 0 ||
           com1Volume >= 0 || com2Volume >= 0 || audioSelect != 0 || receiveMode != 0 || selcal != 0;
}

SimulatorState SimulatorData::GetState() const
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    return m_state;
}

void SimulatorData::SetState(const SimulatorState &state)
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    m_state = state;
}

bool SimulatorData::ToggleTransponderOn()
{
    std::lock_guard<std::mutex> lock(m_stateMutex);
    // Read and inverted under one lock, so two toggles at once cannot both see the same old value.
    const bool wasOn = m_state.transponderOn;
    m_state.transponderOn = !wasOn;
    return wasOn;
}

void SimulatorData::RequestSquawk(uint16_t code)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests.squawk = code;
}

void SimulatorData::RequestTransponderMode(uint8_t mode)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests.transponderMode = mode;
}

bool SimulatorData::RequestComFrequency(int radio, uint32_t kHz)
{
    if (radio != 1 && radio != 2)
        return false;
    std::lock_guard<std::mutex> lock(m_requestMutex);
    (radio == 1 ? m_requests.com1Frequency : m_requests.com2Frequency) = kHz;
    return true;
}

bool SimulatorData::RequestComVolume(int radio, int percent)
{
    if (radio != 1 && radio != 2)
        return false;
    // Limited before the cast: 300 becomes 100, where a bare cast to int8_t would give 44.
    const int8_t value = percent < 0 ? int8_t(-1) : static_cast<int8_t>(percent > 100 ? 100 : percent);
    std::lock_guard<std::mutex> lock(m_requestMutex);
    (radio == 1 ? m_requests.com1Volume : m_requests.com2Volume) = value;
    return true;
}

void SimulatorData::RequestAudioSelect(uint8_t radio)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests.audioSelect = radio;
}

void SimulatorData::RequestReceiveMode(uint8_t mode)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests.receiveMode = mode;
}

void SimulatorData::RequestSelcal(uint8_t indicator)
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    m_requests.selcal = indicator;
}

SimulatorRequests SimulatorData::GetRequests() const
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    return m_requests;
}

SimulatorRequests SimulatorData::TakeRequests()
{
    std::lock_guard<std::mutex> lock(m_requestMutex);
    SimulatorRequests taken = m_requests;
    // A fresh object puts the volumes back to -1; zeroing them would request silence.
    m_requests = SimulatorRequests();
    return taken;
}
