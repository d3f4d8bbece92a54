/*
 * Keeps the rows in step with each received device list, matching devices by id. onDevicesReceived
 * first removes rows whose id is no longer listed, then appends the new ones, so surviving devices
 * keep their objects and their order. It takes charge of the objects passed in: a new one is owned
 * by a shared pointer here, a repeated one is deleted later. The selection is held in the devices'
 * own flags, which selectedIndex searches and setSelectedDevice rewrites.
 */
#include "AudioDeviceListModel.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include "Log.h"

namespace
{
// Text from the plugin as a log line may carry it.
QString printable(const QString &text)
{
    return QString::fromStdString(LogUtility::Printable(text.toStdString()));
}

QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

AudioDeviceListModel::AudioDeviceListModel(QObject *parent) : BaseListModel(parent)
{
}

int AudioDeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_devices.size());
}

QVariant AudioDeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!isRowIndex(index))
        return {};
    const UiAudioDevice &device = *m_devices.at(index.row());
    switch (role)
    {
    case NameRole:
        return device.name();
    case DeviceIdRole:
        return device.id();
    default:
        return {};
    }
}

QHash<int, QByteArray> AudioDeviceListModel::roleNames() const
{
    return {{NameRole, "name"}, {DeviceIdRole, "deviceId"}};
}

int AudioDeviceListModel::selectedIndex() const
{
    for (int row = 0; row < m_devices.size(); ++row)
    {
        if (m_devices.at(row)->selected())
            return row;
    }
    // Nothing is selected, or the list is empty.
    return -1;
}

void AudioDeviceListModel::setSelectedDevice(const QString &id)
{
    // Every device is set, so the former selection is cleared in the same pass; an id that matches
    // none leaves nothing selected.
    for (const QSharedPointer<UiAudioDevice> &device : std::as_const(m_devices))
        device->setSelected(device->id() == id);
    // An empty model has no last row to name. The empty role list means that any role may have
    // changed.
    if (!m_devices.isEmpty())
        emit dataChanged(index(0, 0), index(int(m_devices.size()) - 1, 0), {});
}

void AudioDeviceListModel::onDevicesReceived(const QList<UiAudioDevice *> &devices)
{
    QSet<QString> listed;
    for (const UiAudioDevice *device : devices)
    {
        if (device != nullptr)
            listed.insert(device->id());
    }

    for (int row = 0; row < m_devices.size();)
    {
        const QString id = m_devices.at(row)->id();
        if (listed.contains(id))
        {
            // Advances only past a device that stays. After a removal the next device has moved
            // into this row: when B goes from A, B, C, C is looked at in row 1 as well.
            ++row;
            continue;
        }
        qInfo().noquote() << "Removing audio device" << printable(id);
        beginRemoveRows(QModelIndex(), row, row);
        m_devices.removeAt(row);
        endRemoveRows();
    }

    // Built after the removals, so it holds survivors only; m_devices keeps owning them.
    QHash<QString, UiAudioDevice *> kept;
    for (const QSharedPointer<UiAudioDevice> &device : std::as_const(m_devices))
        kept.insert(device->id(), device.data());

    for (UiAudioDevice *device : devices)
    {
        if (device == nullptr)
            continue;
        const auto found = kept.constFind(device->id());
        if (found != kept.constEnd())
        {
            // The same device again: the new object is not needed (unless it is the kept one).
            if (*found != device)
                device->deleteLater();
            continue;
        }
        qInfo().noquote() << "Adding audio device" << printable(device->name()) << "/ id:" << printable(device->id())
                          << "/ input:" << flag(device->input()) << "/ output:" << flag(device->output())
                          << "/ selected:" << flag(device->selected());
        const int row = int(m_devices.size());
        beginInsertRows(QModelIndex(), row, row);
        m_devices.append(QSharedPointer<UiAudioDevice>(device));
        endInsertRows();
        // Recorded at once, so a second object with the same id in this list counts as a repeat
        // and gets no row.
        kept.insert(device->id(), device);
    }
}
