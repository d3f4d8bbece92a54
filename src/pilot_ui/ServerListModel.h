#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "BaseListModel.h"

// The network's servers that the network-connect popup offers, each with its load. Filled by the
// network-connect view model from the web API's server list. GUI thread only.
class ServerListModel : public BaseListModel
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum Roles
    {
        NameRole = Qt::UserRole + 1,
        IpRole,
        UsersRole,
        MaxUsersRole,
        NameAndLoadRole,
    };

    explicit ServerListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Appends a server with its load (users / maxUsers in percent); with sortByLoad every server
    // is then put in order of load, least loaded first (equal loads keep their order). A server
    // without a positive maximum counts as unloaded.
    void addServer(const QString &name, const QString &ip, int users, int maxUsers, bool sortByLoad);
    // Empties the list (a model reset).
    void clear();
    // The address of the server in that row; empty outside the list.
    Q_INVOKABLE QString getIpByIndex(int index) const;

private:
    struct Server
    {
        QString name;
        QString ip;
        int users;
        int maxUsers;
        double load; // percent
    };

    void sortByLoad();

    std::vector<Server> m_servers;
};
