/*
 * Keeps the assistant's selections as plain private fields that are exposed through the Qt
 * property system alone. There are no getters or setters: each property names its field with
 * MEMBER, and the code moc generates compares, stores and notifies. QML reads and writes the
 * properties by name, and C++ callers use property() and setProperty(). Because the properties
 * share one notify signal, a change of a single field makes every binding that reads from this
 * object evaluate again. A handler of that signal may write further properties; the nesting ends
 * once the written values equal the stored ones.
 */
#pragma once

#include <QObject>
#include <QString>

// The state of the Auto UNICOM assistant: the flight stage whose message the window composes, the
// oceanic routing mode, and every selection the window, its message composition and its selector
// panels share. It holds data only: every member is a property the screens read and write
// directly; a write of a different value stores it and emits dataChanged once (synchronously), a
// write of the stored value does nothing. One object lives for the whole run, so the pilot's
// selections survive closing the window; nothing of it is saved.
class AutoUnicomViewModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString approach MEMBER m_approach NOTIFY dataChanged)
    Q_PROPERTY(QString departureAirport MEMBER m_departureAirport NOTIFY dataChanged)
    Q_PROPERTY(QString arrivalAirport MEMBER m_arrivalAirport NOTIFY dataChanged)
    Q_PROPERTY(QString firstAlternateAirport MEMBER m_firstAlternateAirport NOTIFY dataChanged)
    Q_PROPERTY(QString secondAlternateAirport MEMBER m_secondAlternateAirport NOTIFY dataChanged)
    Q_PROPERTY(QString otherAlternateAirport MEMBER m_otherAlternateAirport NOTIFY dataChanged)
    Q_PROPERTY(int altitude MEMBER m_altitude NOTIFY dataChanged)
    Q_PROPERTY(int pressureAltitude MEMBER m_pressureAltitude NOTIFY dataChanged)
    Q_PROPERTY(int transitionAltitude MEMBER m_transitionAltitude NOTIFY dataChanged)
    Q_PROPERTY(int transitionLevel MEMBER m_transitionLevel NOTIFY dataChanged)
    Q_PROPERTY(QString inboundFrom MEMBER m_inboundFrom NOTIFY dataChanged)
    Q_PROPERTY(QString parkingType MEMBER m_parkingType NOTIFY dataChanged)
    Q_PROPERTY(QString gateNumber MEMBER m_gateNumber NOTIFY dataChanged)
    Q_PROPERTY(QString taxiRoute MEMBER m_taxiRoute NOTIFY dataChanged)
    Q_PROPERTY(QString intersection MEMBER m_intersection NOTIFY dataChanged)
    Q_PROPERTY(QString circEntry MEMBER m_circEntry NOTIFY dataChanged)
    Q_PROPERTY(QString circDirection MEMBER m_circDirection NOTIFY dataChanged)
    Q_PROPERTY(QString circIntentions MEMBER m_circIntentions NOTIFY dataChanged)
    Q_PROPERTY(QString departureRunwayNumber MEMBER m_departureRunwayNumber NOTIFY dataChanged)
    Q_PROPERTY(QString arrivalRunwayNumber MEMBER m_arrivalRunwayNumber NOTIFY dataChanged)
    Q_PROPERTY(QString departureRunwayDesignator MEMBER m_departureRunwayDesignator NOTIFY dataChanged)
    Q_PROPERTY(QString arrivalRunwayDesignator MEMBER m_arrivalRunwayDesignator NOTIFY dataChanged)
    Q_PROPERTY(QString otherDeparture MEMBER m_otherDeparture NOTIFY dataChanged)
    Q_PROPERTY(QString flightPlanNextWaypoint MEMBER m_flightPlanNextWaypoint NOTIFY dataChanged)
    Q_PROPERTY(QString sid MEMBER m_sid NOTIFY dataChanged)
    Q_PROPERTY(int initialClimbAltitude MEMBER m_initialClimbAltitude NOTIFY dataChanged)
    Q_PROPERTY(QString trackType MEMBER m_trackType NOTIFY dataChanged)
    Q_PROPERTY(QString holdWaypoint MEMBER m_holdWaypoint NOTIFY dataChanged)
    Q_PROPERTY(bool holdAsPublished MEMBER m_holdAsPublished NOTIFY dataChanged)
    Q_PROPERTY(int holdInboundTrack MEMBER m_holdInboundTrack NOTIFY dataChanged)
    Q_PROPERTY(QString holdReasoning MEMBER m_holdReasoning NOTIFY dataChanged)
    Q_PROPERTY(QString holdDirection MEMBER m_holdDirection NOTIFY dataChanged)
    Q_PROPERTY(QString holdAltitude MEMBER m_holdAltitude NOTIFY dataChanged)
    Q_PROPERTY(QString holdLength MEMBER m_holdLength NOTIFY dataChanged)
    Q_PROPERTY(QString holdExiting MEMBER m_holdExiting NOTIFY dataChanged)
    Q_PROPERTY(QString misc MEMBER m_misc NOTIFY dataChanged)
    Q_PROPERTY(QString nav MEMBER m_nav NOTIFY dataChanged)
    Q_PROPERTY(int stepClimbAltitude MEMBER m_stepClimbAltitude NOTIFY dataChanged)
    Q_PROPERTY(QString star MEMBER m_star NOTIFY dataChanged)
    Q_PROPERTY(QString approachType MEMBER m_approachType NOTIFY dataChanged)
    Q_PROPERTY(OceanicMode oceanicMode MEMBER m_oceanicMode NOTIFY dataChanged)
    Q_PROPERTY(QString oceanicRoute MEMBER m_oceanicRoute NOTIFY dataChanged)
    Q_PROPERTY(QString natCurrentWP MEMBER m_natCurrentWP NOTIFY dataChanged)
    Q_PROPERTY(QString natNextWP MEMBER m_natNextWP NOTIFY dataChanged)
    Q_PROPERTY(QString natCNorth MEMBER m_natCNorth NOTIFY dataChanged)
    Q_PROPERTY(QString natCurrentHH MEMBER m_natCurrentHH NOTIFY dataChanged)
    Q_PROPERTY(QString natCurrentMM MEMBER m_natCurrentMM NOTIFY dataChanged)
    Q_PROPERTY(QString natNextHH MEMBER m_natNextHH NOTIFY dataChanged)
    Q_PROPERTY(QString natNextMM MEMBER m_natNextMM NOTIFY dataChanged)
    Q_PROPERTY(QString natCWest MEMBER m_natCWest NOTIFY dataChanged)
    Q_PROPERTY(QString natNNorth MEMBER m_natNNorth NOTIFY dataChanged)
    Q_PROPERTY(QString natNWest MEMBER m_natNWest NOTIFY dataChanged)
    Q_PROPERTY(QString natDirection MEMBER m_natDirection NOTIFY dataChanged)
    Q_PROPERTY(QString natTrkID MEMBER m_natTrkID NOTIFY dataChanged)
    Q_PROPERTY(QString natSPD MEMBER m_natSPD NOTIFY dataChanged)
    Q_PROPERTY(QString natALT MEMBER m_natALT NOTIFY dataChanged)
    Q_PROPERTY(QString ManualAlternate MEMBER m_ManualAlternate NOTIFY dataChanged)
    Q_PROPERTY(bool diversionActive MEMBER m_diversionActive NOTIFY dataChanged)
    Q_PROPERTY(QString diversionAirport MEMBER m_diversionAirport NOTIFY dataChanged)
    Q_PROPERTY(QString diversionReason MEMBER m_diversionReason NOTIFY dataChanged)
    Q_PROPERTY(FlightStage flightStage MEMBER m_flightStage NOTIFY dataChanged)

public:
    // The numbers are written out so that adding or moving a line does not renumber the other
    // stages. They are identifiers, not a measure of progress: DOWNWIND is 27 and RUNWAY_VACATED
    // is 17, although the downwind leg is flown before the runway is vacated, so compare stages
    // for equality and not with less-than. The enumerators are unscoped and share the class's
    // scope with those of OceanicMode, so a name can be used in just one of the two.
    enum FlightStage
    {
        // Also the initial value of m_flightStage, so a new object has no stage chosen.
        NONE = 0,
        PUSH_AND_START = 1,
        TAXI_TO_RUNWAY = 2,
        HOLD_SHORT = 3,
        BACKTRACK_RUNWAY = 4,
        INTERSECTION_TAKE_OFF = 5,
        TAKE_OFF = 6,
        AIRBORNE = 7,
        ON_CLIMB = 8,
        CRUISE = 9,
        STEP_CLIMB_DESCENT = 10,
        TOP_OF_DESCENT = 11,
        ON_DESCENT = 12,
        APPROACH = 13,
        MISSED_APPROACH = 14,
        ON_FINAL = 15,
        SHORT_FINAL = 16,
        RUNWAY_VACATED = 17,
        ENTERING_HOLD = 18,
        HOLDING = 19,
        HOLDING_DESCENT = 20,
        EXITING_HOLD = 21,
        DIVERTING = 22,
        APPROACHING_OCA = 23,
        ENTERING_OCA = 24,
        POSITION_REPORT = 25,
        EXITING_OCA = 26,
        DOWNWIND = 27,
        BASE = 28,
        ON_FINAL_VFR = 29,
        END_OF_FLIGHT = 30
    };
    // Registers the enumerators with the meta-object system, which lets QML and setProperty() work
    // with them by name as well as by number.
    Q_ENUM(FlightStage)

    enum OceanicMode
    {
        NAT = 0,
        PACOTS = 1,
        RANDOM_ROUTING = 2
    };
    Q_ENUM(OceanicMode)

    explicit AutoUnicomViewModel(QObject *parent = nullptr) : QObject(parent) {}

signals:
    // The one notify signal of every property.
    void dataChanged();

private:
    // The text fields start as null strings, which compare equal to an empty string in Qt. Writing
    // "" to a field nobody has filled is therefore no change and emits nothing.
    QString m_approach;
    QString m_departureAirport;
    QString m_arrivalAirport;
    QString m_firstAlternateAirport;
    QString m_secondAlternateAirport;
    QString m_otherAlternateAirport;
    int m_altitude = 0;
    int m_pressureAltitude = 0;
    // Starts at 10000, with 110 in the field below. Both are ordinary starting values that a
    // screen can overwrite, and nothing here keeps the two consistent with each other.
    int m_transitionAltitude = 10000;
    int m_transitionLevel = 110;
    QString m_inboundFrom;
    QString m_parkingType;
    QString m_gateNumber;
    QString m_taxiRoute;
    QString m_intersection;
    QString m_circEntry;
    QString m_circDirection;
    QString m_circIntentions;
    // Runway numbers are text, so a leading zero stays: "09" remains "09", where an int would give
    // 9. The designator lives in a field of its own and is written separately, which emits
    // dataChanged a second time.
    QString m_departureRunwayNumber;
    QString m_arrivalRunwayNumber;
    QString m_departureRunwayDesignator;
    QString m_arrivalRunwayDesignator;
    QString m_otherDeparture;
    QString m_flightPlanNextWaypoint;
    QString m_sid;
    int m_initialClimbAltitude = 0;
    QString m_trackType;
    QString m_holdWaypoint;
    // Independent of the hold fields around it: switching it neither clears nor checks them, so
    // they keep what was written before.
    bool m_holdAsPublished = true;
    int m_holdInboundTrack = 180;
    QString m_holdReasoning;
    QString m_holdDirection;
    QString m_holdAltitude;
    QString m_holdLength;
    QString m_holdExiting;
    QString m_misc;
    QString m_nav;
    int m_stepClimbAltitude = 0;
    QString m_star;
    QString m_approachType;
    OceanicMode m_oceanicMode = NAT;
    QString m_oceanicRoute;
    QString m_natCurrentWP;
    QString m_natNextWP;
    QString m_natCNorth;
    // These are separate text fields: a value such as "05" keeps its zero, and fields that belong
    // together change one write at a time, so a handler of dataChanged can see one new and the
    // other still old.
    QString m_natCurrentHH;
    QString m_natCurrentMM;
    QString m_natNextHH;
    QString m_natNextMM;
    QString m_natCWest;
    QString m_natNNorth;
    QString m_natNWest;
    QString m_natDirection;
    QString m_natTrkID;
    QString m_natSPD;
    QString m_natALT;
    // Its property name starts with a capital M too. Names passed to setProperty() must match
    // exactly: a misspelt one creates a dynamic property and returns false, while the field stays
    // as it was.
    QString m_ManualAlternate;
    // Setting or clearing this flag leaves the airport and the reason below untouched; whoever
    // ends a diversion has to reset them if they should not be reused.
    bool m_diversionActive = false;
    QString m_diversionAirport;
    QString m_diversionReason;
    FlightStage m_flightStage = NONE;
};

// The program's one Auto UNICOM state, set by start-up.
extern AutoUnicomViewModel *sAutoUnicomViewModel;
