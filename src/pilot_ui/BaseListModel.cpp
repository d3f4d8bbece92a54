/*
 * Reads one row through data() and roleNames(), so it serves any derived model.
 */
#include "BaseListModel.h"

QVariant BaseListModel::get(int row) const
{
    if (row < 0 || row >= rowCount())
        return {};
    const QModelIndex rowIndex = index(row, 0);
    const QHash<int, QByteArray> names = roleNames();
    // Ordered by name, not role number.
    QVariantMap entries;
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        entries.insert(QString::fromUtf8(it.value()), data(rowIndex, it.key()));
    return entries;
}
