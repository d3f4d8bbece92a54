/*
 * Lists servers with a load computed once, when each is added, and can keep them ordered by it.
 * addServer() appends a row and, on request, has sortByLoad() rearrange the whole list. Each
 * change is announced to views in its own form: an insert, a layout change or a reset.
 */
#include "ServerListModel.h"

#include <QDebug>

#include <algorithm>
#include <numeric>

ServerListModel::ServerListModel(QObject *parent) : BaseListModel(parent)
{
}

int ServerListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_servers.size());
}

QVariant ServerListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const Server &server = m_servers.at(size_t(index.row()));
    switch (role)
    {
    case NameRole:
        return server.name;
    case IpRole:
        return server.ip;
    case UsersRole:
        return server.users;
    case MaxUsersRole:
        return server.maxUsers;
    case NameAndLoadRole:
        // One decimal place: 30 users of 200 show as "(15.0%)" after the name.
        return server.name + QLatin1String(" (") + QString::number(server.load, 'f', 1) + QLatin1String("%)");
    default:
        return {};
    }
}

QHash<int, QByteArray> ServerListModel::roleNames() const
{
    return {{NameRole, "name"},
            {IpRole, "ip"},
            {UsersRole, "users"},
            {MaxUsersRole, "maxUsers"},
            {NameAndLoadRole, "nameAndLoad"}};
}

void ServerListModel::addServer(const QString &name, const QString &ip, int users, int maxUsers, bool sortByLoad)
{
    // A load that is no number would leave the order undefined.
    const double load = maxUsers > 0 ? double(users) / double(maxUsers) * 100.0 : 0.0;
    const int row = int(m_servers.size());
    beginInsertRows(QModelIndex(), row, row);
    m_servers.push_back({name, ip, users, maxUsers, load});
    endInsertRows();
    // The insert is completed first, so the sort is a separate change over a consistent list. The
    // parameter hides the method of the same name, hence the explicit this.
    if (sortByLoad)
        this->sortByLoad();
}

void ServerListModel::sortByLoad()
{
    // Row numbers are sorted instead of the servers, so that the old position of each row stays
    // known. Loads 50, 80, 20 give the order 2, 0, 1.
    std::vector<size_t> order(m_servers.size());
    std::iota(order.begin(), order.end(), size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return m_servers[a].load < m_servers[b].load; });
    // The row numbers are distinct, so ascending order means that no row moves, and views are
    // spared a needless layout change.
    if (std::is_sorted(order.begin(), order.end()))
        return;

    // Views keep their selection and current row across the move.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<Server> sorted;
    sorted.reserve(m_servers.size());
    // The inverse of order, from old row to new: the order 2, 0, 1 gives 1, 2, 0, so old row 0 is
    // now row 1.
    std::vector<int> newRowOf(m_servers.size());
    for (size_t newRow = 0; newRow < order.size(); ++newRow)
    {
        sorted.push_back(m_servers[order[newRow]]);
        newRowOf[order[newRow]] = int(newRow);
    }
    // Read only after layoutAboutToBeChanged, since views may create persistent indexes while
    // handling that signal. The remapping must be done before layoutChanged, when views look at
    // them again.
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &old : before)
        after.append(index(newRowOf[size_t(old.row())], old.column()));
    m_servers = std::move(sorted);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ServerListModel::clear()
{
    beginResetModel();
    m_servers.clear();
    endResetModel();
}

QString ServerListModel::getIpByIndex(int index) const
{
    // The sign is tested before the cast to an unsigned type. Negative rows, such as the -1 that
    // Qt Quick controls use for no selection, give an empty string.
    if (index < 0 || size_t(index) >= m_servers.size())
        return {};
    return m_servers[size_t(index)].ip;
}
