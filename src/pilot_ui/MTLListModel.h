#pragma once

#include <QList>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "BaseListModel.h"

#include "MTL.h"

// One aircraft type of the aircraft list with its liveries, in list order. Rows are liveries: the
// display role gives the livery's name, "mtlName" its code; the role table keeps Qt's standard
// names beside "mtlName". The liveries are children of the model and live as long as it does.
class MTLListModel : public BaseListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("")
    Q_PROPERTY(QString code READ code WRITE setCode)

public:
    enum MTLListModelRoles
    {
        MTLNameRole = Qt::UserRole + 1
    };
    Q_ENUM(MTLListModelRoles)

    explicit MTLListModel(QObject *parent = nullptr);

    QString code() const { return m_code; }
    void setCode(const QString &code);
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString manufacturer() const { return m_manufacturer; }
    void setManufacturer(const QString &manufacturer) { m_manufacturer = manufacturer; }

    // Appends a livery (insert-rows notifications).
    void createMtl(const QString &mtlName, const QString &description);

    // The livery at a row; null outside 0..count-1.
    Q_INVOKABLE MTL *getMtlByIndex(int index) const;
    // The first livery with exactly that code, or null.
    Q_INVOKABLE MTL *getMtlByName(const QString &mtlName) const;
    // Its row, or -1.
    Q_INVOKABLE int mtlIndex(const QString &mtlName) const;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    QString m_name;
    QString m_manufacturer;
    QString m_code;
    QList<MTL *> m_mtls;
};
