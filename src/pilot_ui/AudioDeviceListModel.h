#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include "BaseListModel.h"
#include "UiAudioDevice.h"

// The audio devices of one direction (input or output) that the plugin reports, in the order
// they first appeared, for the device pickers. A device is known by its id; the model owns the
// devices it keeps. A device's selected flag comes from the report in which it first appeared and
// afterwards changes only through setSelectedDevice. GUI thread only.
class AudioDeviceListModel : public BaseListModel
{
    Q_OBJECT
    QML_ANONYMOUS

public:
    enum AudioDeviceListModelRoles
    {
        NameRole = Qt::UserRole + 1,
        DeviceIdRole,
    };
    Q_ENUM(AudioDeviceListModelRoles)

    explicit AudioDeviceListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The row of the first selected device; -1 when none is.
    Q_INVOKABLE int selectedIndex() const;
    // Marks the device of exactly that id as the selected one and every other as not selected
    // (no device is selected when none has the id); every row is reported changed.
    void setSelectedDevice(const QString &id);

public slots:
    // Brings the list in line with the plugin's: devices no longer listed are removed, new ones
    // appended (the model takes them over). An object for a device already kept is deleted
    // later and the kept device stays as it is.
    void onDevicesReceived(const QList<UiAudioDevice *> &devices);

private:
    QList<QSharedPointer<UiAudioDevice>> m_devices;
};
