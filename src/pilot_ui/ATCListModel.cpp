/*
 * Turns each complete ATC list into row changes: onAtcListReceived drops the stations that left,
 * appends new ones and writes the others' frequency and distance through setData. Every appended
 * station queues an ATIS request on the web-API client; the answer returns through the signal
 * connected in the constructor and goes to the rows of that airport. Rows change only between the
 * begin and end calls of the Qt model, so attached views stay in step with m_positions.
 */
#include "ATCListModel.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include "Log.h"
#include "XeltApi.h"

namespace
{
// A callsign from the plugin as a log line may carry it.
QString printable(const QString &text)
{
    return QString::fromStdString(LogUtility::Printable(text.toStdString()));
}
} // namespace

ATCListModel::ATCListModel(XeltApi *api, QObject *parent) : BaseListModel(parent), m_api(api)
{
    // With no client nothing is connected here, and requestAtisFrequency returns early on the same
    // test, so the list itself works as usual.
    if (m_api != nullptr)
        connect(m_api, &XeltApi::atisFrequencyReceived, this, &ATCListModel::onAtisFrequencyReceived);
}

int ATCListModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : int(m_positions.size());
}

QVariant ATCListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const AtcPosition &position = *m_positions.at(index.row());
    switch (role)
    {
    case CallsignRole:
        return position.callsign();
    case FrequencyRole:
        return position.frequency();
    case AtisFrequencyRole:
        return position.atisFrequency();
    case RealNameRole:
        return position.realName();
    case UserIdRole:
        return position.userId();
    case RatingRole:
        return position.rating();
    case DistanceRole:
        return position.distance();
    default:
        return {};
    }
}

QHash<int, QByteArray> ATCListModel::roleNames() const
{
    // Documents reach a role by these names only, so renaming one breaks the bindings that use it.
    return {{CallsignRole, "callsign"}, {FrequencyRole, "frequency"}, {AtisFrequencyRole, "atisFrequency"},
            {RealNameRole, "realName"}, {UserIdRole, "userId"},       {RatingRole, "rating"},
            {DistanceRole, "distance"}};
}

bool ATCListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!isRowIndex(index))
        return false;
    AtcPosition &position = *m_positions.at(index.row());
    switch (role)
    {
    case FrequencyRole:
        // QVariant::toInt gives 0 for a value that does not convert, so such a value is passed on
        // as 0 and not refused.
        position.setFrequency(value.toInt());
        break;
    case AtisFrequencyRole:
        position.setAtisFrequency(value.toInt());
        break;
    case DistanceRole:
        position.setDistance(value.toInt());
        break;
    default:
        return BaseListModel::setData(index, value, role);
    }
    // An empty role list means that any role may have changed. A kept station is therefore
    // reported twice per ATC list, once for frequency and once for distance.
    emit dataChanged(index, index, {});
    return true;
}

QString ATCListModel::airportOf(const QString &callsign)
{
    // "EGLL_N_TWR" gives "EGLL", "EGLL" stays whole, and "_TWR" gives an empty airport.
    const qsizetype separator = callsign.indexOf(QLatin1Char('_'));
    return separator < 0 ? callsign : callsign.left(separator);
}

// Works in two passes, removals before additions, so that the row numbers collected between them
// stay valid: the second pass only appends. An empty list removes every station.
void ATCListModel::onAtcListReceived(const QList<SATCListEntry> &atcList)
{
    QList<QString> callsigns;
    callsigns.reserve(atcList.size());
    for (const SATCListEntry &entry : atcList)
        callsigns.append(QString::fromUtf8(entry.callsign));
    // A set, so that the removal pass need not search the whole list for each row.
    const QSet<QString> listed(callsigns.cbegin(), callsigns.cend());

    // Stations the list no longer holds go first.
    for (int row = 0; row < m_positions.size();)
    {
        const QString callsign = m_positions.at(row)->callsign();
        if (listed.contains(callsign))
        {
            ++row;
            continue;
        }
        qInfo().noquote() << "Removing ATC position" << printable(callsign);
        beginRemoveRows(QModelIndex(), row, row);
        // The row is not advanced after a removal, because the next station moves into it: with A,
        // B, C and B gone, C is examined at row 1 next.
        m_positions.removeAt(row);
        endRemoveRows();
        emit sizeChanged();
    }

    // The first station of each callsign by row; the kept ones are unique already.
    QHash<QString, int> rows;
    rows.reserve(m_positions.size() + atcList.size());
    for (int row = 0; row < m_positions.size(); ++row)
        rows.insert(m_positions.at(row)->callsign(), row);

    for (int i = 0; i < atcList.size(); ++i)
    {
        const SATCListEntry &entry = atcList.at(i);
        const QString &callsign = callsigns.at(i);
        const auto found = rows.constFind(callsign);
        if (found == rows.constEnd())
        {
            qInfo().noquote() << "Adding ATC position" << printable(callsign);
            const int row = int(m_positions.size());
            beginInsertRows(QModelIndex(), row, row);
            m_positions.append(QSharedPointer<AtcPosition>(new AtcPosition(entry, this)));
            endInsertRows();
            // Recorded at once, so a callsign that occurs twice in one list is added by its first
            // entry and merely updated by the second.
            rows.insert(callsign, row);
            emit sizeChanged();
            // Two new stations of one airport ask twice; either answer fills both rows.
            requestAtisFrequency(airportOf(callsign));
            continue;
        }
        const QModelIndex changed = index(*found, 0);
        const int frequency = AtcPosition::toInt(entry.frequency);
        const int distance = AtcPosition::toInt(entry.distance);
        setData(changed, frequency, FrequencyRole);
        setData(changed, distance, DistanceRole);
        qInfo().noquote() << "Updating ATC position" << printable(callsign) << ": frequency" << frequency
                          << "/ distance" << distance;
    }
}

void ATCListModel::requestAtisFrequency(const QString &airport)
{
    // The queued call captures the client and a copy of the airport but not this model, so it does
    // not depend on the model still existing when it runs.
    if (m_api == nullptr)
        return;
    // Asked after this update has finished, as a call of its own (dropped if the client goes).
    QMetaObject::invokeMethod(
        m_api, [api = m_api, airport] { api->requestAtisFrequency(airport); }, Qt::QueuedConnection);
}

void ATCListModel::onAtisFrequencyReceived(const QString &airport, int frequency)
{
    // Runs through all rows without stopping at a match, since several stations can share an
    // airport. If they have all left by now, the answer changes nothing.
    for (int row = 0; row < m_positions.size(); ++row)
    {
        if (airportOf(m_positions.at(row)->callsign()) == airport)
            setData(index(row, 0), frequency, AtisFrequencyRole);
    }
}
