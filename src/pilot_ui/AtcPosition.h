#pragma once

#include <QObject>
#include <QString>

#include "SATCListEntry.h"


// One ATC station near the user, from the plugin's ATC list: its callsign, controller and rating
// never change; frequency and distance follow every later list that holds it; the frequency of its
// airport's ATIS comes from the web API (0 while none is known).
class AtcPosition : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString callsign READ callsign CONSTANT)
    Q_PROPERTY(QString realName READ realName CONSTANT)
    Q_PROPERTY(QString userId READ userId CONSTANT)
    Q_PROPERTY(int rating READ rating CONSTANT)
    Q_PROPERTY(int frequency READ frequency WRITE setFrequency NOTIFY frequencyChanged)
    Q_PROPERTY(int atisFrequency READ atisFrequency WRITE setAtisFrequency NOTIFY atisFrequencyChanged)
    Q_PROPERTY(int distance READ distance WRITE setDistance NOTIFY distanceChanged)

public:
    AtcPosition(const SATCListEntry &entry, QObject *parent = nullptr);

    // A count of the ATC list (kHz, nautical miles) as an int: values past the int range are
    // held at its top.
    static int toInt(uint32_t value);

    QString callsign() const { return m_callsign; }
    QString realName() const { return m_realName; }
    QString userId() const { return m_userId; }
    int rating() const { return m_rating; }
    int frequency() const { return m_frequency; }
    int atisFrequency() const { return m_atisFrequency; }
    int distance() const { return m_distance; }

    // Each stores the value and signals only when it changes.
    void setFrequency(int frequency);
    void setAtisFrequency(int frequency);
    void setDistance(int distance);

signals:
    void frequencyChanged();
    void atisFrequencyChanged();
    void distanceChanged();

private:
    const QString m_callsign;
    int m_frequency;
    int m_atisFrequency = 0;
    const QString m_realName;
    const QString m_userId;
    const int m_rating;
    int m_distance;
};
