#pragma once

#include <QObject>
#include <QString>

// Lets the pilot look at an aircraft model in the simulator: proposes a test aircraft next to the
// own aircraft (a fresh callsign, a point a few tens of metres ahead, the own heading) and asks the
// plugin to show an aircraft of a chosen MTL code there. The test-aircraft popup calls refresh when
// it opens and spawnAircraft when the pilot confirms; the text commands drive it without the popup.
// GUI thread only. One instance, sAddMtlTestAircraftViewModel, made by start-up.
class AddMtlTestAircraftViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString callsign READ callsign WRITE setCallsign NOTIFY dataChanged)
    Q_PROPERTY(QString mtl READ mtl WRITE setMtl NOTIFY dataChanged)
    Q_PROPERTY(double longitude READ longitude WRITE setLongitude NOTIFY dataChanged)
    Q_PROPERTY(double latitude READ latitude WRITE setLatitude NOTIFY dataChanged)
    Q_PROPERTY(double heading READ heading WRITE setHeading NOTIFY dataChanged)

public:
    // How far from the own aircraft refresh puts the test aircraft, and the metres in a degree of
    // latitude it converts with.
    static constexpr double OffsetMetres = 50.0;
    static constexpr double MetresPerDegree = 111111.0;

    explicit AddMtlTestAircraftViewModel(QObject *parent = nullptr);

    QString callsign() const { return m_callsign; }
    QString mtl() const { return m_mtl; }
    double longitude() const { return m_longitude; }
    double latitude() const { return m_latitude; }
    // Whole degrees.
    double heading() const { return m_heading; }
    // Each stores a different value and emits dataChanged.
    void setCallsign(const QString &callsign);
    void setMtl(const QString &mtl);
    void setLongitude(double longitude);
    void setLatitude(double latitude);
    // Stored truncated toward zero to whole degrees.
    void setHeading(double heading);

    // A new test aircraft: the callsign "MTL0" followed by the number of refreshes so far, a point
    // OffsetMetres ahead of the own aircraft (six decimals), the own heading in whole degrees. The
    // MTL code stays.
    Q_INVOKABLE void refresh();
    // Asks the plugin to show the test aircraft with the current values.
    Q_INVOKABLE void spawnAircraft();

signals:
    void dataChanged();

private:
    int m_refreshCount = 0;
    QString m_callsign;
    QString m_mtl = QStringLiteral("A320");
    double m_longitude = 0;
    double m_latitude = 0;
    int m_heading = 0;
};

// The program's one test-aircraft view model, set by start-up.
extern AddMtlTestAircraftViewModel *sAddMtlTestAircraftViewModel;
