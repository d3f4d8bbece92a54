#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// One target of the TCAS display as the plugin's TCAS unit reports it, with the geometry the TCAS
// window needs to place it: distance, bearing relative to the own heading and relative altitude.
// Records are made and written by the TCAS view model on the GUI thread only.
class TCASTrafficModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("traffic records come from the TCAS view model")
    Q_PROPERTY(QString callsign MEMBER m_callsign NOTIFY dataChanged)
    Q_PROPERTY(double latitude MEMBER m_latitude NOTIFY dataChanged)
    Q_PROPERTY(double longitude MEMBER m_longitude NOTIFY dataChanged)
    Q_PROPERTY(int altitude MEMBER m_altitude NOTIFY dataChanged)
    Q_PROPERTY(int speed MEMBER m_speed NOTIFY dataChanged)
    Q_PROPERTY(int heading MEMBER m_heading NOTIFY dataChanged)
    Q_PROPERTY(int verticalSpeed MEMBER m_verticalSpeed NOTIFY dataChanged)
    Q_PROPERTY(QString xpdrMode MEMBER m_xpdrMode NOTIFY dataChanged)
    Q_PROPERTY(TrafficType trafficType MEMBER m_trafficType NOTIFY dataChanged)

public:
    enum TrafficType : int
    {
        OTHER_TRAFFIC = 1,
        PROXIMATE_TRAFFIC = 2,
        TRAFFIC_ADVISORY = 3,
        RESOLUTION_ADVISORY = 4,
    };
    Q_ENUM(TrafficType)

    explicit TCASTrafficModel(QObject *parent = nullptr) : QObject(parent) {}

    // The level text of a report: "2", "3" and "4" are their levels, anything else other traffic.
    static TrafficType trafficTypeFromLevel(const QString &level);

    // Stores one report (no signal; the window repaints on its own timer) and its time in seconds.
    void update(const QString &callsign, double latitude, double longitude, int altitude, int speed, int heading,
                int verticalSpeed, const QString &xpdrMode, TrafficType trafficType, qint64 nowSeconds);

    QString callsign() const { return m_callsign; }
    double latitude() const { return m_latitude; }
    double longitude() const { return m_longitude; }
    int altitude() const { return m_altitude; }
    int speed() const { return m_speed; }
    int heading() const { return m_heading; }
    int verticalSpeed() const { return m_verticalSpeed; }
    QString xpdrMode() const { return m_xpdrMode; }
    TrafficType trafficType() const { return m_trafficType; }
    qint64 lastUpdate() const { return m_lastUpdate; }

    // Great-circle distance from the own position to the target in nautical miles (minutes of arc).
    Q_INVOKABLE double calculateDistance(double myLat, double myLon) const;
    // The initial true bearing to the target in [0, 360) degrees, minus the own heading in
    // degrees, in radians (not normalised: between -2 pi and 2 pi).
    Q_INVOKABLE double calculateBearing(double myLat, double myLon, double myHeading) const;
    // The target's altitude minus the own, in feet.
    Q_INVOKABLE int calculateRelativeAltitude(int myAlt) const;
    // The relative altitude in whole hundreds of feet (toward zero) as shown beside a target:
    // "+05", "+12", "+123", "-05", "-12"; a target less than 100 ft below shows "0".
    Q_INVOKABLE QString calculateRelativeAltitudeString(int myAlt) const;

signals:
    void dataChanged();

private:
    QString m_callsign;
    double m_latitude = 0;
    double m_longitude = 0;
    int m_altitude = 0;
    int m_speed = 0;
    int m_heading = 0;
    int m_verticalSpeed = 0;
    QString m_xpdrMode;
    TrafficType m_trafficType = OTHER_TRAFFIC;
    qint64 m_lastUpdate = 0;
};
