#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The flight plan that the network holds for the user's callsign, as the plugin reports it: the
// network's flight-plan record, text fields separated by ":". Formats it for the screens as an
// ICAO flight-plan message, as a short route status, and field by field.
//
// The UI-link client stores plans and clears them on its I/O thread while the screens read on the
// GUI thread: every stored text is guarded by one mutex, and flightPlanChanged is emitted after the
// lock is released (it reaches GUI-thread receivers queued).
class FlightPlanModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")
    Q_PROPERTY(bool isValid READ isValid NOTIFY flightPlanChanged)
    Q_PROPERTY(QString aircraft READ aircraft WRITE setAircraft NOTIFY flightPlanChanged)
    Q_PROPERTY(QString plannedAltitude READ plannedAltitude WRITE setPlannedAltitude NOTIFY flightPlanChanged)
    Q_PROPERTY(QString departureAirport READ departureAirport WRITE setDepartureAirport NOTIFY flightPlanChanged)
    Q_PROPERTY(QString destinationAirport READ destinationAirport WRITE setDestinationAirport NOTIFY flightPlanChanged)
    Q_PROPERTY(QString alternateAirport READ alternateAirport WRITE setAlternateAirport NOTIFY flightPlanChanged)
    Q_PROPERTY(QString secondAlternateAirport READ secondAlternateAirport WRITE setSecondAlternateAirport NOTIFY flightPlanChanged)
    Q_PROPERTY(QString route READ route NOTIFY flightPlanChanged)
    Q_PROPERTY(QString formattedFlightPlan READ formattedFP NOTIFY flightPlanChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY flightPlanChanged)

public:
    explicit FlightPlanModel(QObject *parent = nullptr);

    // Empties every field and clears the validity flag; always signals.
    void clear();

    bool isValid() const;
    QString aircraft() const;
    QString plannedAltitude() const;
    QString departureAirport() const;
    QString destinationAirport() const;
    QString alternateAirport() const;
    QString secondAlternateAirport() const;
    // Each write stores and signals only when the text differs.
    void setAircraft(const QString &value);
    void setPlannedAltitude(const QString &value);
    void setDepartureAirport(const QString &value);
    void setDestinationAirport(const QString &value);
    void setAlternateAirport(const QString &value);
    void setSecondAlternateAirport(const QString &value);

    Q_INVOKABLE QString route() const;
    // "(" departure " - " destination ")".
    Q_INVOKABLE QString statusText() const;
    // The ICAO flight-plan message: six lines joined by "\n".
    Q_INVOKABLE QString formattedFP() const;
    // The type designator: the second "/"-separated part of the aircraft text (empty without one).
    Q_INVOKABLE QString aircraftType() const;
    // "IFR", "VFR", "IFR/VFR" or "VFR/IFR" by the flight-rules letter I, V, Y or Z; else empty.
    Q_INVOKABLE QString flightRules() const;
    // A planned altitude beginning with "F" with every "F" written "FL" (F350 gives FL350); one
    // that already begins with "FL" is returned as it is.
    Q_INVOKABLE QString formattedAltitude() const;

public slots:
    // Stores the fields of a plan record; positions the record lacks are left empty.
    void onFlightPlanReceived(const QString &flightPlan);

signals:
    void flightPlanChanged();

private:
    struct Fields
    {
        QString callsign;
        QString flightRules;
        QString aircraft;
        QString speed;
        QString departure;
        QString departureTime;
        QString plannedAltitude;
        QString destination;
        QString enrouteHours;
        QString enrouteMinutes;
        QString fuelHours;
        QString fuelMinutes;
        QString alternate;
        QString otherInformation;
        QString route;
        QString typeOfFlight;
        QString reserved;
        QString secondAlternate;
    };

    Fields snapshot() const;
    void write(QString Fields::*field, const QString &value);
    QString read(QString Fields::*field) const;

    mutable QMutex mutex;
    bool valid = false;
    Fields fields;
};
