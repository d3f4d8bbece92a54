// The audio device lists (kept in step with the plugin's reports, the selection, ownership of the
// reported device objects) and the server list (load text, ordering by load, reset). Every model
// runs under QAbstractItemModelTester.

#include <QtTest>

#include <QAbstractItemModelTester>

#include "AudioDeviceListModel.h"
#include "ServerListModel.h"

namespace
{
// Stands for one report from the plugin. The raw pointers go to the model, while the guarded
// copies turn null when a device is deleted, which lets a test see what the model did with each
// object. There is no destructor that frees the devices, since the model takes them over; once a
// report is handed in, ask alive() before following a raw pointer.
struct Report
{
    QList<UiAudioDevice *> devices;
    QList<QPointer<UiAudioDevice>> watched;

    // Devices are made without a parent and as output only. Returning the report lets calls be
    // chained, and their order is the order in which the model receives the devices.
    Report &add(const QString &id, const QString &name, bool selected = false)
    {
        auto *device = new UiAudioDevice(id, name, false, true, selected);
        devices.append(device);
        watched.append(device);
        return *this;
    }
    // A QPointer becomes null as its object is destroyed, so this counts survivors without
    // touching freed memory.
    int alive() const
    {
        int count = 0;
        for (const QPointer<UiAudioDevice> &device : watched)
            count += device ? 1 : 0;
        return count;
    }
};

// deleteLater() only posts an event, and no event loop runs inside a test slot. Sending the
// deferred deletes by hand marks the exact point where those objects go.
void runDeferredDeletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Reads through index() and data(), as a view would, so the row order is checked along with the
// ids.
QStringList ids(const AudioDeviceListModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(AudioDeviceListModel::DeviceIdRole).toString();
    return list;
}

QStringList names(const ServerListModel &model)
{
    QStringList list;
    for (int row = 0; row < model.rowCount(); ++row)
        list << model.index(row, 0).data(ServerListModel::NameAndLoadRole).toString();
    return list;
}
} // namespace

// Each slot fills its own model. Where log lines matter, they are announced with ignoreMessage()
// before the call that writes them; QtTest fails a slot whose announced message never arrives, so
// the exact log text is part of what is tested.
class DeviceAndServerModelsTest : public QObject
{
    Q_OBJECT

private slots:
    void devicesFollowThePluginsReports()
    {
        AudioDeviceListModel model;
        // Attached while the model is still empty, so that it checks each later row change; an
        // inconsistency counts as a test failure.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Custom roles start one above Qt::UserRole, which is 256. Reordering the role enum would
        // change these numbers.
        QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{257, "name"}, {258, "deviceId"}}));
        QCOMPARE(int(AudioDeviceListModel::NameRole), 257);
        QCOMPARE(int(AudioDeviceListModel::DeviceIdRole), 258);

        Report first;
        first.add("speakers", "Speakers", true).add("headset", "USB Headset");
        QTest::ignoreMessage(QtInfoMsg,
                             "Adding audio device Speakers / id: speakers / input: false / output: true / selected: true");
        QTest::ignoreMessage(QtInfoMsg,
                             "Adding audio device USB Headset / id: headset / input: false / output: true / selected: false");
        model.onDevicesReceived(first.devices);
        QCOMPARE(ids(model), (QStringList{"speakers", "headset"}));
        QCOMPARE(model.get(1).toMap(), (QVariantMap{{"name", "USB Headset"}, {"deviceId", "headset"}}));
        QCOMPARE(model.selectedIndex(), 0);

        // The same devices again: nothing changes, the new objects go later, the kept ones stay
        // as they first came (the selection of the new report is not taken).
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        Report same;
        // Name and selection differ from the first report on purpose: only the id decides whether
        // a device is already known.
        same.add("speakers", "Speakers renamed", false).add("headset", "USB Headset", true);
        model.onDevicesReceived(same.devices);
        QCOMPARE(inserted.size() + removed.size() + changed.size(), 0);
        // The surplus objects survive the call itself and go only when deferred deletes run,
        // whereas a device whose row is removed goes at once, as checked further down.
        QCOMPARE(same.alive(), 2);
        runDeferredDeletes();
        QCOMPARE(same.alive(), 0);
        QCOMPARE(first.alive(), 2);
        QCOMPARE(model.index(0, 0).data(AudioDeviceListModel::NameRole).toString(), QStringLiteral("Speakers"));
        QCOMPARE(model.selectedIndex(), 0);

        // The speakers vanish (deleted with the row), a new device comes.
        Report next;
        // The report lists HDMI first, yet the list ends as headset, hdmi: a known device keeps
        // its place and a new one is appended.
        next.add("hdmi", "HDMI").add("headset", "USB Headset");
        QTest::ignoreMessage(QtInfoMsg, "Removing audio device speakers");
        model.onDevicesReceived(next.devices);
        QCOMPARE(ids(model), (QStringList{"headset", "hdmi"}));
        QCOMPARE(removed.size(), 1);
        // No deferred deletes have been run since this report, so the speakers object was deleted
        // during the call. The headset from the first report still backs its row.
        QCOMPARE(first.alive(), 1);
        // The speakers were the selected device; their removal does not move the selection to
        // another row.
        QCOMPARE(model.selectedIndex(), -1);
        // They come back, with the selection of that report.
        Report back;
        back.add("speakers", "Speakers", true);
        model.onDevicesReceived(back.devices);
        QCOMPARE(ids(model), QStringList{"speakers"});
        QCOMPARE(model.selectedIndex(), 0);
        runDeferredDeletes();
        QCOMPARE(back.alive(), 1);
        // The headset of the first report and the HDMI device went with their rows, and the
        // duplicate headset of the second went with the deferred deletes.
        QCOMPARE(first.alive() + next.alive(), 0);
    }

    void selection()
    {
        AudioDeviceListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.selectedIndex(), -1);
        // On an empty list nothing is reported.
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        model.setSelectedDevice("none");
        QCOMPARE(changed.size(), 0);

        Report report;
        // Two devices arrive flagged as selected; the index reported is the first flagged row, 1
        // and not 2.
        report.add("a", "A").add("b", "B", true).add("c", "C", true);
        model.onDevicesReceived(report.devices);
        QCOMPARE(model.selectedIndex(), 1);
        // Succeeds only if the method is known to the meta-object, which QML needs in order to
        // call it.
        QCOMPARE(QMetaObject::invokeMethod(&model, "selectedIndex"), true);

        model.setSelectedDevice("c");
        QCOMPARE(model.selectedIndex(), 2);
        // Selecting one device clears the flag on the others, so the double selection from the
        // report is gone.
        QCOMPARE(report.devices[1]->selected(), false);
        // One signal spans rows 0 to 2 instead of one per changed row. Its empty role list tells
        // views that any role may have changed.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 2);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{});
        // Ids compare exactly; an unknown one clears every flag.
        model.setSelectedDevice("C");
        QCOMPARE(model.selectedIndex(), -1);
        model.setSelectedDevice("a");
        QCOMPARE(model.selectedIndex(), 0);
    }

    void deviceTextInLogLinesIsPrintable()
    {
        AudioDeviceListModel model;
        Report report;
        // Each control character becomes one question mark, so the CR and LF in the name give two.
        // A device name can then not start a new line in the log.
        report.add("id\n2", "Name\r\n[WARN] forged");
        QTest::ignoreMessage(
            QtInfoMsg, "Adding audio device Name??[WARN] forged / id: id?2 / input: false / output: true / selected: false");
        model.onDevicesReceived(report.devices);
        QTest::ignoreMessage(QtInfoMsg, "Removing audio device id?2");
        // An empty report removes every device, and the id is cleaned in the removal line too.
        model.onDevicesReceived({});
        QCOMPARE(report.alive(), 0);
    }

    void theSameObjectTwiceIsKeptOnce()
    {
        AudioDeviceListModel model;
        Report report;
        report.add("a", "A");
        model.onDevicesReceived(report.devices);
        // A sender that hands the kept object over again does not lose it.
        model.onDevicesReceived(report.devices);
        // A delete posted for the object by the second call would take effect here and leave the
        // row without its device.
        runDeferredDeletes();
        QCOMPARE(report.alive(), 1);
        QCOMPARE(ids(model), QStringList{"a"});
    }

    // The load is users divided by maximum, shown with one decimal: 2 of 3 is 66.67 and becomes
    // 66.7%. Above the maximum it is not capped, so 12 of 10 gives 120.0%, and a maximum of 0
    // gives 0.0% where a plain division has no usable result.
    void serverLoadText_data()
    {
        QTest::addColumn<int>("users");
        QTest::addColumn<int>("maxUsers");
        QTest::addColumn<QString>("text");
        QTest::newRow("45 of 100") << 45 << 100 << "EUROPE (45.0%)";
        QTest::newRow("1 of 3") << 1 << 3 << "EUROPE (33.3%)";
        QTest::newRow("2 of 3") << 2 << 3 << "EUROPE (66.7%)";
        QTest::newRow("empty") << 0 << 500 << "EUROPE (0.0%)";
        QTest::newRow("full") << 500 << 500 << "EUROPE (100.0%)";
        QTest::newRow("over full") << 12 << 10 << "EUROPE (120.0%)";
        QTest::newRow("no maximum") << 5 << 0 << "EUROPE (0.0%)";
    }
    void serverLoadText()
    {
        QFETCH(int, users);
        QFETCH(int, maxUsers);
        QFETCH(QString, text);
        ServerListModel model;
        model.addServer("EUROPE", "10.0.0.1", users, maxUsers, true);
        QCOMPARE(model.get(0).toMap(), (QVariantMap{{"name", "EUROPE"},
                                                    {"ip", "10.0.0.1"},
                                                    {"users", users},
                                                    {"maxUsers", maxUsers},
                                                    {"nameAndLoad", text}}));
    }

    void serversOrderedByLoad()
    {
        ServerListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{{257, "name"}, {258, "ip"}, {259, "users"},
                                                            {260, "maxUsers"}, {261, "nameAndLoad"}}));
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.addServer("FIFTY", "10.0.0.50", 50, 100, false);
        // A persistent index follows its row only if the model updates it when sorting, so it
        // shows whether a view would keep its place.
        QPersistentModelIndex fifty = model.index(0, 0);
        model.addServer("TEN", "10.0.0.10", 10, 100, true);
        // The new server is first inserted at the end, row 1, and only then sorted to the front.
        QCOMPARE(inserted.last().at(1).toInt(), 1);
        // Without the flag the server just stays at the end, although its 5% is the lowest load.
        model.addServer("FIVE", "10.0.0.5", 5, 100, false);
        QCOMPARE(names(model), (QStringList{"TEN (10.0%)", "FIFTY (50.0%)", "FIVE (5.0%)"}));
        // A view's row follows the sort.
        QCOMPARE(fifty.row(), 1);
        QCOMPARE(model.getIpByIndex(2), QStringLiteral("10.0.0.5"));

        // The next add with the flag sorts every server, the earlier ones too; equal loads keep
        // their order.
        model.addServer("TEN-B", "10.0.0.11", 20, 200, true);
        QCOMPARE(names(model), (QStringList{"FIVE (5.0%)", "TEN (10.0%)", "TEN-B (10.0%)", "FIFTY (50.0%)"}));
        QCOMPARE(fifty.row(), 3);
        QCOMPARE(model.getIpByIndex(0), QStringLiteral("10.0.0.5"));
        QCOMPARE(model.getIpByIndex(3), QStringLiteral("10.0.0.50"));
        // Four servers make rows 0 to 3 valid; an index past either end gives an empty string.
        QCOMPARE(model.getIpByIndex(4), QString());
        QCOMPARE(model.getIpByIndex(-1), QString());
        QCOMPARE(QMetaObject::invokeMethod(&model, "getIpByIndex", Q_ARG(int, 1)), true);

        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        model.clear();
        QCOMPARE(reset.size(), 1);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.getIpByIndex(0), QString());
        // Asking for a row that does not exist gives an invalid QVariant, not a map with empty
        // entries.
        QVERIFY(!model.get(0).isValid());
    }
};

QTEST_GUILESS_MAIN(DeviceAndServerModelsTest)
#include "DeviceAndServerModels_test.moc"
