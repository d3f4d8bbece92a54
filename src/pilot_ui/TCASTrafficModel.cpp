/*
 * Keeps the latest report of one traffic target and works out where it lies as seen from the own
 * aircraft. A new report overwrites the stored fields, and the calculations combine them with the
 * own position, heading or altitude passed in on each call, so no result is cached. Positions are
 * held in degrees and turned into radians for the trigonometry.
 */
#include "TCASTrafficModel.h"

#include <cmath>

namespace
{
// The value of pi the display's geometry is worked out with.
constexpr double Pi = 3.14159265359;
constexpr double Radians = Pi / 180.0;
} // namespace

TCASTrafficModel::TrafficType TCASTrafficModel::trafficTypeFromLevel(const QString &level)
{
    if (level == QLatin1String("2"))
        return PROXIMATE_TRAFFIC;
    if (level == QLatin1String("3"))
        return TRAFFIC_ADVISORY;
    if (level == QLatin1String("4"))
        return RESOLUTION_ADVISORY;
    return OTHER_TRAFFIC;
}

void TCASTrafficModel::update(const QString &callsign, double latitude, double longitude, int altitude, int speed,
                              int heading, int verticalSpeed, const QString &xpdrMode, TrafficType trafficType,
                              qint64 nowSeconds)
{
    m_callsign = callsign;
    m_latitude = latitude;
    m_longitude = longitude;
    m_altitude = altitude;
    m_speed = speed;
    m_heading = heading;
    m_verticalSpeed = verticalSpeed;
    m_xpdrMode = xpdrMode;
    m_trafficType = trafficType;
    m_lastUpdate = nowSeconds;
}

double TCASTrafficModel::calculateDistance(double myLat, double myLon) const
{
    const double phi1 = myLat * Radians;
    const double phi2 = m_latitude * Radians;
    const double lambda1 = myLon * Radians;
    const double lambda2 = m_longitude * Radians;
    const double dPhi = std::sin((phi2 - phi1) / 2);
    // Both sines get squared below, so the sign of the longitude difference does not matter, and
    // two points on either side of the 180 degree meridian still come out close together.
    const double dLambda = std::sin((lambda1 - lambda2) / 2);
    // Rounding can take the sum a hair above 1 for antipodal points.
    const double h = std::fmin(1.0, dPhi * dPhi + std::cos(phi1) * std::cos(phi2) * dLambda * dLambda);
    const double d = 2 * std::asin(std::sqrt(h));
    // Turns radians into degrees and then into minutes of arc: points one degree of latitude apart
    // give 60.
    return d * 180 * 60 / Pi;
}

double TCASTrafficModel::calculateBearing(double myLat, double myLon, double myHeading) const
{
    const double phi1 = myLat * Radians;
    const double phi2 = m_latitude * Radians;
    const double dLambda = (m_longitude - myLon) * Radians;
    const double theta = std::atan2(std::sin(dLambda) * std::cos(phi2),
                                    std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(dLambda));
    // atan2 gives -180 to 180 degrees, and adding 360 before fmod removes the negative half. A
    // target due west gives -90, so 270; with a heading of 300 the result is -30 degrees, about
    // -0.52 radians.
    const double bearing = std::fmod(theta / Radians + 360.0, 360.0);
    return (bearing - myHeading) * Radians;
}

int TCASTrafficModel::calculateRelativeAltitude(int myAlt) const
{
    // Subtracts in 64 bits because the difference of two int values can overflow int.
    return int(qint64(m_altitude) - myAlt);
}

QString TCASTrafficModel::calculateRelativeAltitudeString(int myAlt) const
{
    const qint64 difference = qint64(m_altitude) - myAlt;
    QString text = QString::number(difference / 100); // C++ division truncates toward zero
    if (difference >= 0)
    {
        if (text.size() == 1)
            text.prepend(QLatin1Char('0'));
        text.prepend(QLatin1Char('+'));
    }
    else if (text.size() == 2)
    {
        // The zero goes after the sign: -550 ft gives "-5" and then "-05", while -1230 ft is
        // already "-12" and stays.
        text.insert(1, QLatin1Char('0'));
    }
    return text;
}
