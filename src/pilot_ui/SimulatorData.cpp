/*
 * Stores the reported state and tells listeners only about real changes. The single-value setters
 * go through update(), which compares, stores and then signals. setPosition() and setAttitude()
 * take several values at once and drop the non-finite ones individually, so one bad number does
 * not discard the rest. Latitude, longitude and attitude change silently, and readers have to poll
 * for them.
 */
#include "SimulatorData.h"

#include "Log.h"

#include <cmath>
#include <limits>

// Null until it is assigned, so code that may run earlier has to test it, as the chat transcript
// does.
SimulatorData *sSimulatorData = nullptr;

namespace
{
// Whole feet, halves away from zero, held within the range of int. False for a value that is not
// finite.
bool roundedFeet(double feet, int &result)
{
    // result is left untouched on this path, and setPosition() relies on that to keep the old
    // altitude.
    if (!std::isfinite(feet))
        return false;
    const double rounded = std::round(feet);
    // The limits are compared as doubles before the cast, because converting a double outside the
    // range of int is undefined behaviour. A value of 3e9 becomes 2147483647.
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max()))
        result = std::numeric_limits<int>::max();
    else if (rounded <= static_cast<double>(std::numeric_limits<int>::min()))
        result = std::numeric_limits<int>::min();
    else
        result = static_cast<int>(rounded);
    return true;
}

// Stores the value and emits the signal once when it differs from the stored one.
template <typename T, typename Signal> void update(SimulatorData *self, T &member, const T &value, Signal signal)
{
    // Besides saving work, this ends feedback: a slot that writes the same value back causes no
    // second signal.
    if (member == value)
        return;
    // Stored before the signal, so a directly connected slot that calls the getter sees the new
    // value.
    member = value;
    emit(self->*signal)();
}
} // namespace

SimulatorData::SimulatorData(QObject *parent) : QObject(parent) {}

void SimulatorData::setOnGround(bool onGround)
{
    update(this, m_onGround, onGround, &SimulatorData::onGroundChanged);
}

void SimulatorData::setNetworkStatus(NetworkStatus status)
{
    update(this, m_networkStatus, status, &SimulatorData::networkStatusChanged);
}

void SimulatorData::setNetworkCallsign(const QString &callsign)
{
    update(this, m_networkCallsign, callsign, &SimulatorData::networkCallsignChanged);
}

void SimulatorData::setXpdrCodeA(int code)
{
    update(this, m_xpdrCodeA, code, &SimulatorData::xpdrCodeAChanged);
}

void SimulatorData::setXpdrMode(TransponderMode mode)
{
    update(this, m_xpdrMode, mode, &SimulatorData::xpdrModeChanged);
}

void SimulatorData::setRadioCom1Freq(int frequency)
{
    update(this, m_radioCom1Freq, frequency, &SimulatorData::radioCom1FreqChanged);
}

void SimulatorData::setRadioCom1Name(const QString &name)
{
    update(this, m_radioCom1Name, name, &SimulatorData::radioCom1NameChanged);
}

void SimulatorData::setRadioCom1EmittingStations(const QStringList &stations)
{
    update(this, m_radioCom1EmittingStations, stations, &SimulatorData::radioCom1EmittingStationsChanged);
}

void SimulatorData::setRadioCom2Freq(int frequency)
{
    update(this, m_radioCom2Freq, frequency, &SimulatorData::radioCom2FreqChanged);
}

void SimulatorData::setRadioCom2Name(const QString &name)
{
    update(this, m_radioCom2Name, name, &SimulatorData::radioCom2NameChanged);
}

void SimulatorData::setRadioCom2EmittingStations(const QStringList &stations)
{
    update(this, m_radioCom2EmittingStations, stations, &SimulatorData::radioCom2EmittingStationsChanged);
}

void SimulatorData::setRadioActive(int radio)
{
    // Logged before the comparison, so repeated reports of the same radio appear in the log
    // although they signal nothing.
    sLog->Debug("radio id %d", radio);
    update(this, m_radioActive, radio, &SimulatorData::radioActiveChanged);
}

void SimulatorData::setRadioDualReceive(bool dualReceive)
{
    sLog->Debug("radio dual receive %s", dualReceive ? "true" : "false");
    update(this, m_radioDualReceive, dualReceive, &SimulatorData::radioDualReceiveChanged);
}

void SimulatorData::setTagging(bool tagging)
{
    update(this, m_tagging, tagging, &SimulatorData::taggingChanged);
}

void SimulatorData::setPosition(double latitude, double longitude, double altitude, bool onGround,
                                double pressureAltitude)
{
    if (std::isfinite(latitude))
        m_latitude = latitude;
    if (std::isfinite(longitude))
        m_longitude = longitude;
    // May signal at once. A slot run from here sees the new latitude and longitude, but still the
    // previous altitudes.
    setOnGround(onGround);

    // Both start from the stored values, so a rejected input compares as unchanged below. Rounding
    // also hides jitter: 1299.6 followed by 1300.2 is 1300 both times and signals once at most.
    int newAltitude = m_altitude;
    int newPressureAltitude = m_pressureAltitude;
    roundedFeet(altitude, newAltitude);
    roundedFeet(pressureAltitude, newPressureAltitude);
    if (newAltitude != m_altitude || newPressureAltitude != m_pressureAltitude)
    {
        // Both members are written before the one signal they share, so a listener never sees a
        // new altitude beside an old pressure altitude.
        m_altitude = newAltitude;
        m_pressureAltitude = newPressureAltitude;
        emit altitudeChanged();
    }
}

void SimulatorData::setAttitude(double pitch, double bank, double heading)
{
    // Each angle is judged alone: a NaN pitch keeps the old pitch, while a valid bank and heading
    // are still stored.
    if (std::isfinite(pitch))
        m_pitch = pitch;
    if (std::isfinite(bank))
        m_bank = bank;
    if (std::isfinite(heading))
        m_heading = heading;
}

bool SimulatorData::isSELCALTonePlayed(int frequency) const
{
    // Dual receive makes the active radio irrelevant. With it off, COM1 on 118000, COM2 on 121500
    // and radio 1 active, a call on 121500 gives false.
    if (m_radioDualReceive)
        return frequency == m_radioCom1Freq || frequency == m_radioCom2Freq;
    return frequency == (m_radioActive == 1 ? m_radioCom1Freq : m_radioCom2Freq);
}
