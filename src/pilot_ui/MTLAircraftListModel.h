#pragma once

#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "BaseListModel.h"

#include "MTLListModel.h"

class XeltApi;

// The aircraft list from which the pilot's model is chosen: aircraft types (each an MTLListModel
// with its liveries), in source order. Filled once, from the best source:
//   1. the user's file ./data/mtlList.xml, when it exists and holds a readable list;
//   2. otherwise the web API's list (requestMtlList, answered by mtlListReceived);
//   3. when that request fails, the list built into the program (data/mtlList.json).
// A user file that cannot be opened, is not well-formed or holds no aircraft is passed over for
// the next source. Once filled, the list is kept: later loads and replies change nothing, so no
// type is listed twice. Types and liveries live until the program ends.
class MTLAircraftListModel : public BaseListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")

public:
    enum MTLAircraftListModelRoles
    {
        AircraftNameRole = Qt::UserRole + 1,
        AircraftCodeRole,
        AircraftManufacturerRole
    };
    Q_ENUM(MTLAircraftListModelRoles)

    // The user's aircraft list file, relative to the working directory.
    static constexpr const char *UserListPath = "./data/mtlList.xml";
    // The built-in list in the program's resources.
    static constexpr const char *BuiltInListPath = ":/imports/PilotUi/data/mtlList.json";

    // The web-API client (not owned; none: the web API is never asked) signals when to load and
    // answers requestMtlList with the list or a failure.
    explicit MTLAircraftListModel(XeltApi *api, QObject *parent = nullptr);

    // Appends a JSON list's types (the web API's reply or the built-in list), then emits
    // mtlListLoaded; a list already filled is kept as it is.
    void loadMtlList(const QJsonDocument &document);
    // Appends a type (insert-rows notifications) and returns it.
    MTLListModel *createMtlListModel(const QString &code, const QString &name, const QString &manufacturer);

    // Row of the first type with exactly that code; -1 when there is none.
    Q_INVOKABLE int aircraftIndex(const QString &code) const;
    Q_INVOKABLE MTLListModel *getMtlListModelByAircraftCode(const QString &code) const;
    // The type at a row; null outside the list.
    Q_INVOKABLE MTLListModel *getMtlListModelByIndex(int index) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

public slots:
    // Fills the list from the best source unless it already holds types.
    void load();

signals:
    // After a JSON list (the web API's or the built-in one) was loaded.
    void mtlListLoaded();

private slots:
    void onMtlListResponse(const QJsonDocument &document);
    void onMtlListRequestFailed();

private:
    struct Livery
    {
        QString mtlName;
        QString description;
    };
    struct AircraftType
    {
        QString code;
        QString name;
        QString manufacturer;
        QList<Livery> liveries;
    };

    // Reads the user's file; false (with the reason in error) when it cannot be used.
    static bool readUserList(QList<AircraftType> &types, QString &error);
    static QList<AircraftType> readJsonList(const QJsonDocument &document);
    // Replaces the empty list with these types inside one model reset.
    void fill(const QList<AircraftType> &types);
    void requestFromWebApi();

    XeltApi *m_api;
    QList<MTLListModel *> m_aircraft;
    bool m_resetting = false;
};
