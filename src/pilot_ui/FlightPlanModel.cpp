/*
 * Turns a colon-separated plan record into named texts and builds the display strings from them on
 * demand. A received record replaces the whole set at once, while the setters go through one
 * shared write path that changes a single text. Getters copy out under the lock, and the
 * formatters then work on their copies without holding it. Change signals go out after unlocking,
 * because a directly connected receiver may call a getter, which takes the same non-recursive
 * mutex again.
 */
#include "FlightPlanModel.h"

#include <QMutexLocker>
#include <QStringList>

namespace
{
// Checks the upper bound only, so callers must pass an index of zero or more.
QString partOrEmpty(const QStringList &parts, int index)
{
    return index < parts.size() ? parts.at(index) : QString();
}
} // namespace

FlightPlanModel::FlightPlanModel(QObject *parent) : QObject(parent) {}

void FlightPlanModel::onFlightPlanReceived(const QString &flightPlan)
{
    // Empty parts are kept, so positions stay fixed: "ABC1::I" gives callsign "ABC1", flight rules
    // "I" from position 2, and empty texts for the rest.
    const QStringList parts = flightPlan.split(QLatin1Char(':'));
    // Record positions of the stored fields; 1 and 7 are not used, positions past 19 are ignored.
    static constexpr struct
    {
        int position;
        QString Fields::*field;
    } layout[] = {
        {0, &Fields::callsign},        {2, &Fields::flightRules},       {3, &Fields::aircraft},
        {4, &Fields::speed},           {5, &Fields::departure},         {6, &Fields::departureTime},
        {8, &Fields::plannedAltitude}, {9, &Fields::destination},       {10, &Fields::enrouteHours},
        {11, &Fields::enrouteMinutes}, {12, &Fields::fuelHours},        {13, &Fields::fuelMinutes},
        {14, &Fields::alternate},      {15, &Fields::otherInformation}, {16, &Fields::route},
        {17, &Fields::typeOfFlight},   {18, &Fields::reserved},         {19, &Fields::secondAlternate},
    };
    // Filled before locking, so readers wait only for the move and see either the old plan or the
    // new one, never a mixture.
    Fields received;
    for (const auto &entry : layout)
        received.*entry.field = partOrEmpty(parts, entry.position);
    {
        QMutexLocker lock(&mutex);
        fields = std::move(received);
        // Set for any record, even an empty one, which splits into a single empty part and leaves
        // every field empty.
        valid = true;
    }
    emit flightPlanChanged();
}

void FlightPlanModel::clear()
{
    {
        QMutexLocker lock(&mutex);
        fields = Fields();
        valid = false;
    }
    emit flightPlanChanged();
}

FlightPlanModel::Fields FlightPlanModel::snapshot() const
{
    QMutexLocker lock(&mutex);
    return fields;
}

QString FlightPlanModel::read(QString Fields::*field) const
{
    QMutexLocker lock(&mutex);
    return fields.*field;
}

// Edits one field and leaves the validity flag alone, so text written after clear() does not make
// the plan valid.
void FlightPlanModel::write(QString Fields::*field, const QString &value)
{
    {
        QMutexLocker lock(&mutex);
        // Returning here skips the signal too, so writing back an unchanged value cannot start
        // another round of notifications.
        if (fields.*field == value)
            return;
        fields.*field = value;
    }
    emit flightPlanChanged();
}

bool FlightPlanModel::isValid() const
{
    QMutexLocker lock(&mutex);
    return valid;
}

QString FlightPlanModel::aircraft() const { return read(&Fields::aircraft); }
QString FlightPlanModel::plannedAltitude() const { return read(&Fields::plannedAltitude); }
QString FlightPlanModel::departureAirport() const { return read(&Fields::departure); }
QString FlightPlanModel::destinationAirport() const { return read(&Fields::destination); }
QString FlightPlanModel::alternateAirport() const { return read(&Fields::alternate); }
QString FlightPlanModel::secondAlternateAirport() const { return read(&Fields::secondAlternate); }
QString FlightPlanModel::route() const { return read(&Fields::route); }

void FlightPlanModel::setAircraft(const QString &value) { write(&Fields::aircraft, value); }
void FlightPlanModel::setPlannedAltitude(const QString &value) { write(&Fields::plannedAltitude, value); }
void FlightPlanModel::setDepartureAirport(const QString &value) { write(&Fields::departure, value); }
void FlightPlanModel::setDestinationAirport(const QString &value) { write(&Fields::destination, value); }
void FlightPlanModel::setAlternateAirport(const QString &value) { write(&Fields::alternate, value); }
void FlightPlanModel::setSecondAlternateAirport(const QString &value) { write(&Fields::secondAlternate, value); }

QString FlightPlanModel::statusText() const
{
    // One snapshot keeps both airports from the same plan; two separate reads could straddle an
    // update.
    const Fields plan = snapshot();
    return QStringLiteral("(") + plan.departure + QStringLiteral(" - ") + plan.destination + QStringLiteral(")");
}

QString FlightPlanModel::formattedFP() const
{
    const Fields plan = snapshot();
    const QChar zero(QLatin1Char('0'));
    // Padding only lengthens: a departure time "930" becomes "0930" and enroute "2" and "5" become
    // "0205", while an empty time becomes "0000" and longer texts are not cut.
    const QStringList lines = {
        QStringLiteral("(FPL-") + plan.callsign + QLatin1Char('-') + plan.flightRules + plan.typeOfFlight,
        QLatin1Char('-') + plan.aircraft,
        QLatin1Char('-') + plan.departure + plan.departureTime.rightJustified(4, zero),
        QLatin1Char('-') + plan.speed + plan.plannedAltitude + QLatin1Char(' ') + plan.route,
        QLatin1Char('-') + plan.destination + plan.enrouteHours.rightJustified(2, zero)
            + plan.enrouteMinutes.rightJustified(2, zero) + QLatin1Char(' ') + plan.alternate + QLatin1Char(' ')
            + plan.secondAlternate,
        QLatin1Char('-') + plan.otherInformation + QLatin1Char(')'),
    };
    return lines.join(QLatin1Char('\n'));
}

QString FlightPlanModel::aircraftType() const
{
    // "1/B738/L" gives "B738"; a plain "B738" has no second part and gives an empty text.
    return partOrEmpty(aircraft().split(QLatin1Char('/')), 1);
}

QString FlightPlanModel::flightRules() const
{
    const QString rules = read(&Fields::flightRules);
    if (rules.isEmpty())
        return {};
    // Only the first character counts, and case matters: "IFR" matches 'I', but "i" falls through
    // to the empty result.
    switch (rules.at(0).unicode()) {
    case 'I':
        return QStringLiteral("IFR");
    case 'V':
        return QStringLiteral("VFR");
    case 'Y':
        return QStringLiteral("IFR/VFR");
    case 'Z':
        return QStringLiteral("VFR/IFR");
    default:
        return {};
    }
}

QString FlightPlanModel::formattedAltitude() const
{
    // Works on one copy, so the tests and the replacement see the same text. Levels such as "A050"
    // or "350" pass through unchanged.
    QString altitude = plannedAltitude();
    // A level already written "FL..." stays as it is.
    if (altitude.trimmed().isEmpty() || !altitude.startsWith(QLatin1Char('F')) || altitude.startsWith(QLatin1String("FL")))
        return altitude;
    return altitude.replace(QLatin1Char('F'), QStringLiteral("FL"));
}
