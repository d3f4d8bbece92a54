// The state mirror: setters signal only real changes, positions round to whole feet (halves away
// from zero) and signal the altitudes once, and a SELCAL call is heard on the radios the pilot
// listens to.

#include <QtTest>

#include "SimulatorData.h"

// Each test, and each data row, works on a SimulatorData of its own, so nothing carries over and
// the starting values below hold every time.
class SimulatorDataTest : public QObject
{
    Q_OBJECT

private slots:
    // The other tests build on these values: a signal is due only when something differs from
    // them. Because onGround starts as true, for example, a first position on the ground must not
    // signal it.
    void startsAsTheProgramExpects()
    {
        SimulatorData data;
        QCOMPARE(data.networkStatus(), SimulatorData::DISCONNECTED);
        QVERIFY(data.onGround());
        QCOMPARE(data.radioActive(), 1);
        QVERIFY(!data.radioDualReceive());
        QCOMPARE(data.xpdrMode(), SimulatorData::STANDBY);
        QCOMPARE(data.xpdrCodeA(), 0);
        QVERIFY(data.networkCallsign().isEmpty());
        QVERIFY(!data.tagging());
    }

    // For each row, value must differ from the property's starting value and other must differ
    // from value, or the expected signal counts would be wrong. That is why "active radio" begins
    // with 2 and "on ground" with false.
    void settersSignalOnceForEachRealChange_data()
    {
        QTest::addColumn<QString>("property");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QVariant>("other");
        QTest::newRow("network status") << "networkStatus" << QVariant::fromValue(SimulatorData::CONNECTED)
                                        << QVariant::fromValue(SimulatorData::CONNECTING);
        QTest::newRow("network callsign") << "networkCallsign" << QVariant("DLH123") << QVariant("DLH124");
        QTest::newRow("transponder code") << "xpdrCodeA" << QVariant(7000) << QVariant(2000);
        QTest::newRow("transponder mode") << "xpdrMode" << QVariant::fromValue(SimulatorData::ALTICODER)
                                          << QVariant::fromValue(SimulatorData::STANDBY);
        QTest::newRow("COM1 frequency") << "radioCom1Freq" << QVariant(122800) << QVariant(121500);
        QTest::newRow("COM1 name") << "radioCom1Name" << QVariant("EDDF_TWR") << QVariant("");
        // The same stations in another order count as a change.
        QTest::newRow("COM1 stations") << "radioCom1EmittingStations" << QVariant(QStringList{"A", "B"})
                                       << QVariant(QStringList{"B", "A"});
        QTest::newRow("COM2 frequency") << "radioCom2Freq" << QVariant(118500) << QVariant(0);
        QTest::newRow("COM2 name") << "radioCom2Name" << QVariant("EGLL_APP") << QVariant("EGLL");
        // An added empty name counts as a change too, so lists are compared entry by entry.
        QTest::newRow("COM2 stations") << "radioCom2EmittingStations" << QVariant(QStringList{"A"})
                                       << QVariant(QStringList{"A", ""});
        QTest::newRow("active radio") << "radioActive" << QVariant(2) << QVariant(1);
        QTest::newRow("dual receive") << "radioDualReceive" << QVariant(true) << QVariant(false);
        QTest::newRow("tagging") << "tagging" << QVariant(true) << QVariant(false);
        QTest::newRow("on ground") << "onGround" << QVariant(false) << QVariant(true);
    }
    void settersSignalOnceForEachRealChange()
    {
        QFETCH(QString, property);
        QFETCH(QVariant, value);
        QFETCH(QVariant, other);
        SimulatorData data;
        // An unknown property name gives index -1 and with it an invalid meta property, which the
        // next check reports before the spy is built on it.
        const QMetaProperty meta = data.metaObject()->property(data.metaObject()->indexOfProperty(qPrintable(property)));
        QVERIFY(meta.isValid() && meta.isWritable() && meta.hasNotifySignal());
        // The spy takes its signal from the property itself, so one test body serves every row and
        // also shows that the property names the right signal.
        QSignalSpy changed(&data, meta.notifySignal());

        // Written through the property system, as a screen would, and twice with the same value.
        QVERIFY(data.setProperty(qPrintable(property), value));
        // The second write succeeds but changes nothing, so the count below must still be 1.
        QVERIFY(data.setProperty(qPrintable(property), value));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(data.property(qPrintable(property)), value);
        QVERIFY(data.setProperty(qPrintable(property), other));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(data.property(qPrintable(property)), other);
    }

    // Screens can read the altitudes but not set them; in these tests they change through
    // setPosition().
    void altitudesAreReadOnlyProperties()
    {
        SimulatorData data;
        for (const char *name : {"altitude", "roundedAltitude", "pressureAltitude"})
        {
            const QMetaProperty meta = data.metaObject()->property(data.metaObject()->indexOfProperty(name));
            QVERIFY2(meta.isValid() && !meta.isWritable(), name);
        }
    }

    // Both altitudes share the altitudeChanged signal, so signalCount is 1 even when both change,
    // and 0 when neither rounded value differs from the starting 0.
    void positionRoundsAltitudesAndSignalsThemOnce_data()
    {
        QTest::addColumn<double>("altitude");
        QTest::addColumn<double>("pressureAltitude");
        QTest::addColumn<int>("expectedAltitude");
        QTest::addColumn<int>("expectedPressure");
        QTest::addColumn<int>("signalCount");
        QTest::newRow("both whole") << 3500.0 << 3480.0 << 3500 << 3480 << 1;
        QTest::newRow("half up") << 2.5 << 0.0 << 3 << 0 << 1;
        // Halves go away from zero on the negative side as well: -2.5 becomes -3 and -0.5 becomes
        // -1.
        QTest::newRow("half down, negative") << -2.5 << -0.5 << -3 << -1 << 1;
        // Both values round to 0, which is what the mirror already holds, so no signal is due.
        QTest::newRow("below half a foot") << 0.49 << -0.49 << 0 << 0 << 0;
        QTest::newRow("only the pressure altitude") << 0.0 << 1013.7 << 0 << 1014 << 1;
        // Values beyond the int range stop at its ends. The lower end is written as a subtraction
        // because 2147483648 does not fit an int literal.
        QTest::newRow("held to int") << 1e12 << -1e12 << 2147483647 << int(-2147483647 - 1) << 1;
        // Neither NaN nor infinity can be rounded to an int; the old value, here the starting 0,
        // stays and nothing is signalled.
        QTest::newRow("not finite keeps the value") << qQNaN() << qInf() << 0 << 0 << 0;
    }
    void positionRoundsAltitudesAndSignalsThemOnce()
    {
        QFETCH(double, altitude);
        QFETCH(double, pressureAltitude);
        QFETCH(int, expectedAltitude);
        QFETCH(int, expectedPressure);
        QFETCH(int, signalCount);
        SimulatorData data;
        QSignalSpy altitudeChanged(&data, &SimulatorData::altitudeChanged);
        // Every row passes true for the ground flag, which equals the starting value, so this spy
        // must stay empty.
        QSignalSpy onGroundChanged(&data, &SimulatorData::onGroundChanged);
        data.setPosition(50.03, 8.57, altitude, true, pressureAltitude);
        QCOMPARE(data.altitude(), expectedAltitude);
        QCOMPARE(data.pressureAltitude(), expectedPressure);
        QCOMPARE(altitudeChanged.count(), signalCount);
        QCOMPARE(onGroundChanged.count(), 0);
    }

    void latitudeLongitudeAndAttitudeAreStoredWithoutSignals()
    {
        SimulatorData data;
        QSignalSpy altitudeChanged(&data, &SimulatorData::altitudeChanged);
        QSignalSpy onGroundChanged(&data, &SimulatorData::onGroundChanged);
        // An altitude of 0.2 rounds to 0 and the ground flag is unchanged, so only the values
        // without signals move here.
        data.setPosition(50.0333, 8.5706, 0.2, true, 0.0);
        data.setAttitude(2.5, -10.0, 271.25);
        QCOMPARE(data.latitude(), 50.0333);
        QCOMPARE(data.longitude(), 8.5706);
        QCOMPARE(data.heading(), 271.25);
        QCOMPARE(altitudeChanged.count(), 0);
        QCOMPARE(onGroundChanged.count(), 0);

        // Only the ground flag changes in a way that signals; the new coordinates are stored
        // silently.
        data.setPosition(50.0334, 8.5707, 0.2, false, 0.0);
        QCOMPARE(onGroundChanged.count(), 1);
        QVERIFY(!data.onGround());
        QCOMPARE(altitudeChanged.count(), 0);
    }

    // Cuts to whole hundreds toward zero, not down: -150 gives -100 rather than -200, and anything
    // between -99 and 99 gives 0.
    void roundedAltitudeCutsTowardZero_data()
    {
        QTest::addColumn<double>("altitude");
        QTest::addColumn<int>("rounded");
        QTest::newRow("1299") << 1299.0 << 1200;
        QTest::newRow("1300") << 1300.0 << 1300;
        QTest::newRow("99") << 99.0 << 0;
        QTest::newRow("-150") << -150.0 << -100;
        QTest::newRow("-99") << -99.0 << 0;
        // The altitude is rounded to 36000 before the cut. Cutting 35999.6 directly would give
        // 35900.
        QTest::newRow("35999.6 rounds first") << 35999.6 << 36000;
    }
    void roundedAltitudeCutsTowardZero()
    {
        QFETCH(double, altitude);
        QFETCH(int, rounded);
        SimulatorData data;
        data.setPosition(0, 0, altitude, false, 0);
        // Checked through the getter and through the property, since a screen reads the latter.
        QCOMPARE(data.roundedAltitude(), rounded);
        QCOMPARE(data.property("roundedAltitude").toInt(), rounded);
    }

    // With dual receive off, only the active radio's frequency counts. With it on, either radio's
    // frequency is heard, whichever is active.
    void selcalIsHeardOnTheRadiosListenedTo_data()
    {
        QTest::addColumn<bool>("dual");
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("frequency");
        QTest::addColumn<bool>("heard");
        // COM1 on 122800, COM2 on 121500.
        QTest::newRow("active COM1, its frequency") << false << 1 << 122800 << true;
        QTest::newRow("active COM1, COM2's frequency") << false << 1 << 121500 << false;
        QTest::newRow("active COM2, COM1's frequency") << false << 2 << 122800 << false;
        QTest::newRow("active COM2, its frequency") << false << 2 << 121500 << true;
        // Only 1 selects COM1 in these rows; 3 is treated like 2.
        QTest::newRow("active 3 counts as COM2") << false << 3 << 121500 << true;
        QTest::newRow("dual, COM1's frequency") << true << 2 << 122800 << true;
        QTest::newRow("dual, COM2's frequency") << true << 1 << 121500 << true;
        QTest::newRow("dual, another frequency") << true << 1 << 118000 << false;
    }
    void selcalIsHeardOnTheRadiosListenedTo()
    {
        QFETCH(bool, dual);
        QFETCH(int, active);
        QFETCH(int, frequency);
        QFETCH(bool, heard);
        SimulatorData data;
        data.setRadioCom1Freq(122800);
        data.setRadioCom2Freq(121500);
        data.setRadioActive(active);
        data.setRadioDualReceive(dual);
        QCOMPARE(data.isSELCALTonePlayed(frequency), heard);
    }
};

// Runs with a core application only, so the test needs no display.
QTEST_GUILESS_MAIN(SimulatorDataTest)
#include "SimulatorData_test.moc"
