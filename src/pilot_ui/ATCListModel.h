#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "AtcListEntryMetaType.h"
#include "AtcPosition.h"
#include "BaseListModel.h"

class XeltApi;

// The ATC stations near the user, kept in step with the plugin's ATC list (in the order they
// first appeared; a station is known by its callsign), each completed with the frequency of its
// airport's ATIS, which the web API is asked for when a station first appears. The screens show
// them through a proxy sorted by distance; every update of a station reports its row as changed.
// GUI thread only.
class ATCListModel : public BaseListModel
{
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int size READ size NOTIFY sizeChanged)

public:
    enum Roles
    {
        CallsignRole = Qt::UserRole + 1,
        FrequencyRole,
        AtisFrequencyRole,
        RealNameRole,
        UserIdRole,
        RatingRole,
        DistanceRole,
    };

    // Listens to the web-API client's ATIS frequencies (the client may be null: no ATIS).
    explicit ATCListModel(XeltApi *api, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    // Frequency, ATIS frequency and distance can be set (as ints); the row is reported changed
    // with all roles, also when the value stays. Other roles: false, nothing changes.
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    int size() const { return int(m_positions.size()); }

    // The airport a callsign belongs to: the part before its first "_" (the whole callsign when
    // it has none).
    static QString airportOf(const QString &callsign);

public slots:
    // Removes the stations the list no longer holds, then adds the new ones (asking for their
    // airport's ATIS frequency) and updates frequency and distance of the others.
    void onAtcListReceived(const QList<SATCListEntry> &atcList);

signals:
    void sizeChanged();

private slots:
    // Sets the ATIS frequency of every station of that airport (the airport compared exactly).
    void onAtisFrequencyReceived(const QString &airport, int frequency);

private:
    void requestAtisFrequency(const QString &airport);

    XeltApi *m_api;
    QList<QSharedPointer<AtcPosition>> m_positions;
};
