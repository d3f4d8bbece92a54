/*
 * Lets documents choose the filter role by name, while the base class works with the numeric role,
 * and does the filtering and the index mapping itself.
 */
#include "SearchModel.h"

#include <QDebug>

SearchModel::SearchModel(QObject *parent) : QSortFilterProxyModel(parent)
{
    setFilterCaseSensitivity(Qt::CaseInsensitive);
}

QString SearchModel::filterRoleName() const
{
    return QString::fromUtf8(roleNames().value(filterRole()));
}

void SearchModel::setFilterRoleName(const QString &name)
{
    // A proxy takes its role names from its source model, so the source has to be set before this
    // is called for the model's own names to be found.
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (QString::fromUtf8(it.value()) == name) {
            setFilterRole(it.key());
            return;
        }
    }
    setFilterRole(Qt::DisplayRole);
    qWarning().noquote() << "no such role" << name;
}

QModelIndex SearchModel::mapToSource(const QModelIndex &proxyIndex) const
{
    return QSortFilterProxyModel::mapToSource(proxyIndex);
}

QModelIndex SearchModel::mapFromSource(const QModelIndex &sourceIndex) const
{
    return QSortFilterProxyModel::mapFromSource(sourceIndex);
}
