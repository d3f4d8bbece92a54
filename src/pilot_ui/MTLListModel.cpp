/*
 * Fills and reads a flat, append-only list of liveries for Qt views and QML. createMtl builds each
 * MTL completely before adding it, and the lookups by row, by code and through data() all read the
 * same m_mtls, whose order is the row order. No row is removed or moved here, so a row number
 * keeps meaning the same livery.
 */
#include "MTLListModel.h"

#include <QQmlEngine>

#include "MTL.h"

MTLListModel::MTLListModel(QObject *parent) : BaseListModel(parent)
{
    // The invokables hand liveries to the documents.
    qRegisterMetaType<MTL *>("MTL*");
}

void MTLListModel::setCode(const QString &code)
{
    if (m_code != code)
        m_code = code;
}

void MTLListModel::createMtl(const QString &mtlName, const QString &description)
{
    auto *mtl = new MTL(this);
    mtl->setMtlName(mtlName);
    mtl->setDescription(description);
    // Handed to documents by the invokables; the model keeps it.
    QQmlEngine::setObjectOwnership(mtl, QQmlEngine::CppOwnership);
    // Both ends are the row the new livery takes: with two present, 2 and 2. The append has to
    // stay between the two calls, or attached views would miscount the rows.
    beginInsertRows(QModelIndex(), int(m_mtls.size()), int(m_mtls.size()));
    m_mtls.append(mtl);
    endInsertRows();
}

MTL *MTLListModel::getMtlByIndex(int index) const
{
    return index >= 0 && index < m_mtls.size() ? m_mtls.at(index) : nullptr;
}

MTL *MTLListModel::getMtlByName(const QString &mtlName) const
{
    const int index = mtlIndex(mtlName);
    return index < 0 ? nullptr : m_mtls.at(index);
}

int MTLListModel::mtlIndex(const QString &mtlName) const
{
    for (int i = 0; i < m_mtls.size(); ++i) {
        if (m_mtls.at(i)->mtlName() == mtlName)
            return i;
    }
    return -1;
}

int MTLListModel::rowCount(const QModelIndex &parent) const
{
    // Only the root has rows; a livery has no children.
    return parent.isValid() ? 0 : int(m_mtls.size());
}

QVariant MTLListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= m_mtls.size())
        return {};
    const MTL *mtl = m_mtls.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return mtl->description();
    case MTLNameRole:
        return mtl->mtlName();
    default:
        return {};
    }
}

QHash<int, QByteArray> MTLListModel::roleNames() const
{
    QHash<int, QByteArray> names = BaseListModel::roleNames();
    names.insert(MTLNameRole, "mtlName");
    return names;
}
