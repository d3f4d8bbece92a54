/*
 * Works out where a test aircraft should stand and passes it on for display. refresh derives
 * callsign, position and heading from the simulator data, the setters let single values be
 * overwritten, and spawnAircraft sends whatever the members then hold. One signal, dataChanged,
 * covers all the properties. Without simulator data refresh counts from latitude, longitude and
 * heading 0; without a network client spawnAircraft does nothing.
 */
#include "AddMtlTestAircraftViewModel.h"

#include "ExternalInterfaceNetworkClient.h"
#include "SimulatorData.h"

#include <algorithm>
#include <cmath>
#include <limits>

AddMtlTestAircraftViewModel *sAddMtlTestAircraftViewModel = nullptr;

namespace
{
constexpr double Pi = 3.14159265358979323846;

// Six decimals, halves away from zero.
double sixDecimals(double value)
{
    return std::round(value * 1e6) / 1e6;
}

// Whole degrees toward zero; 0 for a value that is not a number or beyond the int range.
int wholeDegrees(double degrees)
{
    // Tested before the cast, because converting a double beyond the int range is undefined. 359.9
    // gives 359 and -0.5 gives 0.
    if (!std::isfinite(degrees) || std::fabs(degrees) >= double(std::numeric_limits<int>::max()))
        return 0;
    return int(std::trunc(degrees));
}
} // namespace

AddMtlTestAircraftViewModel::AddMtlTestAircraftViewModel(QObject *parent) : QObject(parent) {}

void AddMtlTestAircraftViewModel::setCallsign(const QString &callsign)
{
    if (m_callsign == callsign)
        return;
    m_callsign = callsign;
    emit dataChanged();
}

void AddMtlTestAircraftViewModel::setMtl(const QString &mtl)
{
    if (m_mtl == mtl)
        return;
    m_mtl = mtl;
    emit dataChanged();
}

void AddMtlTestAircraftViewModel::setLongitude(double longitude)
{
    if (m_longitude == longitude)
        return;
    m_longitude = longitude;
    emit dataChanged();
}

void AddMtlTestAircraftViewModel::setLatitude(double latitude)
{
    if (m_latitude == latitude)
        return;
    m_latitude = latitude;
    emit dataChanged();
}

void AddMtlTestAircraftViewModel::setHeading(double heading)
{
    // Compared after truncation, so going from 90.2 to 90.7 stores nothing and emits nothing.
    const int degrees = wholeDegrees(heading);
    if (m_heading == degrees)
        return;
    m_heading = degrees;
    emit dataChanged();
}

void AddMtlTestAircraftViewModel::refresh()
{
    // Counted first, so the first callsign is MTL01 and the tenth MTL010.
    ++m_refreshCount;
    m_callsign = QStringLiteral("MTL0") + QString::number(m_refreshCount);

    const double ownLatitude = sSimulatorData ? sSimulatorData->latitude() : 0.0;
    const double ownLongitude = sSimulatorData ? sSimulatorData->longitude() : 0.0;
    const double ownHeading = sSimulatorData ? sSimulatorData->heading() : 0.0;

    // OffsetMetres ahead, along the own heading: in the pilot's view, not under the own aircraft.
    const double course = ownHeading * Pi / 180.0;
    // 50 / 111111 is about 0.00045 degrees. Meridians draw together away from the equator, so at
    // latitude 60, heading 90, the longitude step is that divided by 0.5, about 0.0009.
    const double degrees = OffsetMetres / MetresPerDegree;
    double latitude = ownLatitude + degrees * std::cos(course);
    double longitude = ownLongitude;
    const double parallel = std::cos(ownLatitude * Pi / 180.0);
    if (std::fabs(parallel) > 1e-6) // at a pole every direction is south: no east-west step
        longitude += degrees * std::sin(course) / parallel;
    latitude = std::clamp(latitude, -90.0, 90.0);
    if (longitude > 180.0)
        longitude -= 360.0;
    else if (longitude < -180.0)
        longitude += 360.0;

    // Written to the members directly, not through the setters, so one dataChanged announces the
    // complete set.
    m_latitude = sixDecimals(latitude);
    m_longitude = sixDecimals(longitude);
    m_heading = wholeDegrees(ownHeading);
    emit dataChanged();
}

void AddMtlTestAircraftViewModel::spawnAircraft()
{
    if (!sExternalInterfaceNetworkClient)
        return;
    sExternalInterfaceNetworkClient->Send_CL_REQUEST_ADD_TEST_AIRCRAFT(m_callsign, m_mtl, m_latitude, m_longitude,
                                                                     m_heading);
}
