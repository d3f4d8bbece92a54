// The TCAS view model and its traffic records: the range, mode and filter steps, the aural alerts
// with their latch on a manual clock (the sound each code plays, crossing advisories by their
// sense), traffic from the plugin's frames, the cleanup of targets no longer reported (records
// outliving the copies of the map the window may still hold, and QML's references reading nothing
// rather than dangling), the geometry and the relative-altitude texts.

#include <QtTest>

#include <QJSEngine>
#include <QPointer>
#include <QQmlEngine>

#include <atomic>
#include <cmath>
#include <thread>

#include "MainViewModel.h"
#include "TCASTrafficModel.h"
#include "TCASViewModel.h"
#include "ViewModelTestSupport.h"

using namespace vmtest;

namespace
{
// Sound slots by the files they play, written out here.
enum Slot : int
{
    // These numbers are compared with the integer value of the SoundType that the view model
    // emits. Because they do not come from SoundType itself, renumbering that enumeration makes
    // the alert cases fail instead of moving the expectation along with it.
    ClearOfConflict = 10,
    Climb = 11,
    Descend = 12,
    MonitorVs6 = 13,
    MonitorVs7 = 14,
    IncreaseClimb = 15,
    IncreaseDescent = 16,
    MonitorVs12 = 17,
    ClimbNow = 18,
    DescendNow = 19,
    Traffic = 20,
    MonitorVs13 = 21,
    CrossingDescend = 22, // "tcas_descend_x.wav"
    CrossingClimb = 23,   // "tcas_climb_x.wav"
};

// Full double precision, for the expected bearings in geometry_data, which are in radians.
constexpr double Pi = 3.14159265358979323846;

// Builds one traffic report in the field order that trafficFromThePlugin checks: callsign,
// latitude, longitude, altitude, speed, heading, vertical speed, transponder mode, level. Fields
// the callers do not vary are fixed, so trafficValue("L2", 1, 1, 100, "2") gives
// "L2|1.000000|1.000000|100|450|90|-1500|C|2". The level is text so that a case can send an empty
// or malformed one. The arg calls are chained, so a callsign must not contain a marker such as %2,
// or the next call would fill it in.
std::string trafficValue(const QString &callsign, double latitude, double longitude, int altitude,
                         const QString &level)
{
    return QStringLiteral("%1|%2|%3|%4|450|90|-1500|C|%5")
        .arg(callsign)
        .arg(latitude, 0, 'f', 6)
        .arg(longitude, 0, 'f', 6)
        .arg(altitude)
        .arg(level)
        .toStdString();
}
} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase before and
// cleanupTestCase after them. A slot whose name ends in _data fills the table of rows for the slot
// of the same name without that ending, which then runs once per row.
class TCASViewModelTest : public QObject
{
    Q_OBJECT

private:
    // One environment serves the whole run, so the mode, filter, range, latch, traffic and manual
    // clock carry over from case to case. A case must set what it depends on, and should put back
    // values that could disturb a later one.
    std::unique_ptr<ViewModelEnvironment> m_env;

    // The sounds each alert code of the sequence plays: "code=slot,slot", "code=" for none.
    // Steps are "+ms" (time passes) or a code.
    QStringList playSequence(const QStringList &steps)
    {
        QStringList played;
        for (const QString &step : steps)
        {
            // The plus sign marks a wait: "+1000" moves the manual clock by 1000 ms and adds no
            // entry to the result. A negative code such as "-1" does not match here and goes on to
            // playAlertSound.
            if (step.startsWith(QLatin1Char('+')))
            {
                m_env->clock().advance(step.mid(1).toLongLong());
                continue;
            }
            QStringList sounds;
            // Ends the connection with the step: destroying the context disconnects the lambda,
            // which refers to this step's list. It must be declared after the list so that it is
            // destroyed first. A sound emitted during a later wait is therefore not recorded.
            QObject context;
            connect(&m_env->main(), &MainViewModel::requestPlaySound, &context,
                    [&sounds](SoundType type) { sounds.append(QString::number(int(type))); });
            m_env->tcas().playAlertSound(step.toInt());
            // Code 4 with sound 11 becomes "4=11", and a code that plays nothing becomes "4=". Two
            // sounds for one code would show as "4=11,12", so a double emission fails the
            // comparison too.
            played.append(step + QLatin1Char('=') + sounds.join(QLatin1Char(',')));
        }
        return played;
    }

    // Gives an alert case a known start: the mode and sound switch it asks for, and no latch left
    // from an earlier case. The clock moves one millisecond beyond the latch time, so a latch
    // armed just before the call has ended as well. A failed check here marks the test as failed
    // but by default returns from this helper alone, so the caller goes on.
    void resetAlerts(TCASViewModel::Mode mode, bool soundOn = true)
    {
        m_env->tcas().setMode(mode);
        m_env->tcas().setSoundOn(soundOn);
        m_env->clock().advance(TCASViewModel::AlertLatchMs + 1);
        QVERIFY(!m_env->tcas().alertLatched());
    }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<ViewModelEnvironment>();
        QVERIFY(m_env->establish());
    }

    void cleanupTestCase() { m_env.reset(); }

    void startsWithTheDisplayDefaults()
    {
        // A separate object rather than the shared one, whose values depend on the environment and
        // on the cases that ran before.
        TCASViewModel fresh;
        QCOMPARE(fresh.range(), 10);
        QCOMPARE(fresh.mode(), TCASViewModel::STANDBY);
        QCOMPARE(fresh.filter(), TCASViewModel::NORMAL);
        QVERIFY(fresh.soundOn());
        QVERIFY(fresh.tcasTrafficList().isEmpty());
    }

    // The buttons walk the ladder 3, 5, 10, 15, 20, 40 and stop at both ends: 3 decreases to 3 and
    // 40 increases to 40.
    void rangeSteps_data()
    {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("decreased");
        QTest::addColumn<int>("increased");
        QTest::newRow("3") << 3 << 3 << 5;
        QTest::newRow("5") << 5 << 3 << 10;
        QTest::newRow("10") << 10 << 5 << 15;
        QTest::newRow("15") << 15 << 10 << 20;
        QTest::newRow("20") << 20 << 15 << 40;
        QTest::newRow("40") << 40 << 20 << 40;
        // A value off the ladder goes to 5 in both directions, so from 7 even the increase makes
        // the range smaller.
        QTest::newRow("a range no button gives") << 7 << 5 << 5;
    }

    void rangeSteps()
    {
        QFETCH(int, from);
        QFETCH(int, decreased);
        QFETCH(int, increased);
        TCASViewModel &tcas = m_env->tcas();
        QSignalSpy changed(&tcas, &TCASViewModel::dataChanged);
        tcas.setRange(from);
        changed.clear();
        tcas.decreaseRange();
        QCOMPARE(tcas.range(), decreased);
        tcas.setRange(from);
        // Drops the signals of the decrease and of setRange, so that the count of 1 below belongs
        // to increaseRange alone. The row that starts at 40 shows that the change is announced
        // even when the range stays the same.
        changed.clear();
        tcas.increaseRange();
        QCOMPARE(tcas.range(), increased);
        QCOMPARE(changed.count(), 1);
    }

    // Unlike rangeSteps, which sets the start before every press, this chains the presses. Three
    // decreases from 10 give 5, 3, 3; six increases from there give 5, 10, 15, 20, 40, 40.
    void rangeWalk()
    {
        TCASViewModel &tcas = m_env->tcas();
        tcas.setRange(10);
        QList<int> seen;
        for (int i = 0; i < 3; ++i)
        {
            tcas.decreaseRange();
            seen.append(tcas.range());
        }
        for (int i = 0; i < 6; ++i)
        {
            tcas.increaseRange();
            seen.append(tcas.range());
        }
        QCOMPARE(seen, (QList<int>{5, 3, 3, 5, 10, 15, 20, 40, 40}));
    }

    void modeAndFilterCycles()
    {
        TCASViewModel &tcas = m_env->tcas();
        tcas.setMode(TCASViewModel::STANDBY);
        QList<int> modes;
        // One press more than the cycle has modes, so the list shows both the return to 0 and the
        // start of the next round. The filter loop below does the same with five presses for four
        // filters.
        for (int i = 0; i < 4; ++i)
        {
            tcas.changeMode();
            modes.append(tcas.mode());
        }
        QCOMPARE(modes, (QList<int>{1, 2, 0, 1}));

        tcas.setFilter(TCASViewModel::ALL);
        QList<int> filters;
        for (int i = 0; i < 5; ++i)
        {
            tcas.changeFilter();
            filters.append(tcas.filter());
        }
        QCOMPARE(filters, (QList<int>{1, 2, 3, 0, 1}));

        // A value outside the enumerations stays, and the change is still announced.
        QSignalSpy changed(&tcas, &TCASViewModel::dataChanged);
        tcas.setMode(TCASViewModel::Mode(7));
        tcas.changeMode();
        QCOMPARE(int(tcas.mode()), 7);
        tcas.setFilter(TCASViewModel::Filter(9));
        tcas.changeFilter();
        QCOMPARE(int(tcas.filter()), 9);
        // One signal for each of the four calls since the spy was made: setMode, changeMode,
        // setFilter and changeFilter.
        QCOMPARE(changed.count(), 4);

        const bool sound = tcas.soundOn();
        tcas.toggleSoundOn();
        QCOMPARE(tcas.soundOn(), !sound);
        tcas.toggleSoundOn();
        // The view model is shared, so the out-of-range mode and filter must not stay behind for
        // the cases that follow.
        tcas.setMode(TCASViewModel::STANDBY);
        tcas.setFilter(TCASViewModel::NORMAL);
    }

    void alertSounds_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("soundOn");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("played");
        // The state of the latch straight after the last step, with no further time passing.
        QTest::addColumn<bool>("latchedAfter");

        // The mode column holds int, and a row value must have exactly the column's type, so the
        // enumerators are converted first.
        const int TaRa = TCASViewModel::TA_RA;
        const int Ta = TCASViewModel::TA;
        QTest::newRow("standby: nothing, latch untouched")
            << int(TCASViewModel::STANDBY) << true << QStringList{"4", "1"} << QStringList{"4=", "1="} << false;
        QTest::newRow("sound off: nothing, latch untouched")
            << TaRa << false << QStringList{"4", "3"} << QStringList{"4=", "3="} << false;
        // The climb at 0 ms arms the latch and the repeat at 1000 ms is held back. Code 3 at 2000
        // ms still plays, because clear of conflict passes a running latch.
        QTest::newRow("climb, repeat ignored, clear at once")
            << TaRa << true << QStringList{"4", "+1000", "4", "+1000", "3"}
            << QStringList{"4=11", "4=", "3=10"} << true;
        // The waits of 3001 ms let the latch end between the codes. Codes 2 and 16, which are
        // silent in TA_RA, do play the traffic sound in this mode.
        QTest::newRow("TA plays the traffic sound for every code")
            << Ta << true << QStringList{"4", "+3001", "15", "+3001", "2", "+3001", "16"}
            << QStringList{"4=20", "15=20", "2=20", "16=20"} << true;
        // Code 2 at 0 ms latches for 3000 ms. The climb at 2999 ms is held back and the one at
        // 3001 ms plays, which also shows that a held-back alert does not extend the latch.
        QTest::newRow("code 2 arms the latch silently")
            << TaRa << true << QStringList{"2", "+2999", "4", "+2", "4"} << QStringList{"2=", "4=", "4=11"} << true;
        QTest::newRow("codes above 15 arm the latch silently")
            << TaRa << true << QStringList{"16", "+1000", "5"} << QStringList{"16=", "5="} << true;
        // Without code 0 at 500 ms, the descend alert at 1000 ms would fall within the 3000 ms
        // latch of the climb and stay silent.
        QTest::newRow("code 0 only clears the latch")
            << TaRa << true << QStringList{"4", "+500", "0", "+500", "5"} << QStringList{"4=11", "0=", "5=12"} << true;
        // The climb follows with no time in between and still plays, so a negative code does not
        // arm the latch.
        QTest::newRow("negative codes play nothing")
            << TaRa << true << QStringList{"-1", "4"} << QStringList{"-1=", "4=11"} << true;
        // Tests the exact boundary: at 3000 ms the latch is already over, and the repeated code
        // plays and arms it again.
        QTest::newRow("latch ends after 3 s")
            << TaRa << true << QStringList{"5", "+3000", "5"} << QStringList{"5=12", "5=12"} << true;
        // Clear of conflict within the latch arms a second timer; the first one's end clears
        // the latch early, so an alert 3.5 s after the first plays.
        QTest::newRow("clear within the latch")
            << TaRa << true << QStringList{"4", "+1000", "3", "+2500", "9"} << QStringList{"4=11", "3=10", "9=19"}
            << true;
    }

    void alertSounds()
    {
        QFETCH(int, mode);
        QFETCH(bool, soundOn);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, played);
        QFETCH(bool, latchedAfter);
        resetAlerts(TCASViewModel::Mode(mode), soundOn);
        QCOMPARE(playSequence(steps), played);
        QCOMPARE(m_env->tcas().alertLatched(), latchedAfter);
    }

    // Every code in mode TA_RA, each after the latch has ended: crossing advisories play the sound
    // of their sense (the plugin's code 14 is a crossing climb, 15 a crossing descent).
    void everyCodeInResolutionMode()
    {
        resetAlerts(TCASViewModel::TA_RA);
        QStringList steps;
        // The wait after each code is just long enough for its latch to end, so one code cannot
        // silence the next. Waits add no entry, so the thirty steps give fifteen results.
        for (int code = 1; code <= 15; ++code)
            steps << QString::number(code) << QStringLiteral("+3000");
        // The slots do not follow the order of the codes: 8 and 9 play 18 and 19, while 10 and 11
        // play 15 and 16. Code 2 has no sound in this mode.
        const QStringList expected{
            QStringLiteral("1=%1").arg(Traffic),          QStringLiteral("2="),
            QStringLiteral("3=%1").arg(ClearOfConflict),  QStringLiteral("4=%1").arg(Climb),
            QStringLiteral("5=%1").arg(Descend),          QStringLiteral("6=%1").arg(MonitorVs6),
            QStringLiteral("7=%1").arg(MonitorVs7),       QStringLiteral("8=%1").arg(ClimbNow),
            QStringLiteral("9=%1").arg(DescendNow),       QStringLiteral("10=%1").arg(IncreaseClimb),
            QStringLiteral("11=%1").arg(IncreaseDescent), QStringLiteral("12=%1").arg(MonitorVs12),
            QStringLiteral("13=%1").arg(MonitorVs13),     QStringLiteral("14=%1").arg(CrossingClimb),
            QStringLiteral("15=%1").arg(CrossingDescend),
        };
        QCOMPARE(playSequence(steps), expected);
    }

    void alertFromThePlugin()
    {
        resetAlerts(TCASViewModel::TA_RA);
        // Made after resetAlerts, so it counts what this one frame causes. Code 14 must arrive as
        // the same sound, slot 23, that a direct playAlertSound call gives, and it must arm the
        // latch in the same way.
        QSignalSpy sounds(&m_env->main(), &MainViewModel::requestPlaySound);
        QVERIFY(m_env->fromPlugin({datum(DatumTcasAlert, "14")}));
        QCOMPARE(sounds.count(), 1);
        QCOMPARE(int(sounds.at(0).at(0).value<SoundType>()), int(CrossingClimb));
        QVERIFY(m_env->tcas().alertLatched());
    }

    void trafficFromThePlugin()
    {
        TCASViewModel &tcas = m_env->tcas();
        QVERIFY(m_env->fromPlugin({
            datum(DatumTcasTraffic, "AFR123|48.500000|2.250000|35000|450|270|-1500|C|3"),
            datum(DatumTcasTraffic, trafficValue("L2", 1, 1, 100, "2")),
            datum(DatumTcasTraffic, trafficValue("L4", 1, 1, 100, "4")),
            datum(DatumTcasTraffic, trafficValue("L5", 1, 1, 100, "5")),
            datum(DatumTcasTraffic, trafficValue("LEMPTY", 1, 1, 100, "")),
            datum(DatumTcasTraffic, trafficValue("L3X", 1, 1, 100, "3 ")),
        }));
        // A copy of the map, but its values are pointers to the records the view model keeps, so a
        // later report shows through them.
        const QVariantMap traffic = tcas.tcasTrafficList();
        auto *afr = traffic.value(QStringLiteral("AFR123")).value<TCASTrafficModel *>();
        QVERIFY(afr != nullptr);
        QCOMPARE(afr->callsign(), QStringLiteral("AFR123"));
        QCOMPARE(afr->latitude(), 48.5);
        QCOMPARE(afr->longitude(), 2.25);
        QCOMPARE(afr->altitude(), 35000);
        QCOMPARE(afr->speed(), 450);
        QCOMPARE(afr->heading(), 270);
        QCOMPARE(afr->verticalSpeed(), -1500);
        QCOMPARE(afr->xpdrMode(), QStringLiteral("C"));
        QCOMPARE(afr->trafficType(), TCASTrafficModel::TRAFFIC_ADVISORY);
        // The screens read the same values through the property system.
        QCOMPARE(afr->property("trafficType").toInt(), 3);
        QCOMPARE(afr->property("callsign").toString(), QStringLiteral("AFR123"));

        // Levels 2 and 4 keep their number, as 3 did above. An unknown level 5, an empty one and
        // "3 " with a trailing space become 1, so the text must match exactly.
        const QList<std::pair<QString, int>> levels{
            {"L2", 2}, {"L4", 4}, {"L5", 1}, {"LEMPTY", 1}, {"L3X", 1}};
        for (const auto &[callsign, type] : levels)
            QCOMPARE(int(tcas.traffic(callsign)->trafficType()), type);

        // A later report updates the same record.
        QVERIFY(m_env->fromPlugin({datum(DatumTcasTraffic, "AFR123|48.600000|2.250000|34000|440|270|0|S|4")}));
        // Compares pointers, not contents: the record must be updated in place, because a screen
        // may be holding a reference to it.
        QCOMPARE(tcas.traffic(QStringLiteral("AFR123")), afr);
        QCOMPARE(afr->altitude(), 34000);
        QCOMPARE(afr->trafficType(), TCASTrafficModel::RESOLUTION_ADVISORY);
    }

    // Records dropped by the cleanup stay alive until the cleanup after: a copy of the map taken
    // before the drop can still be read. QML's references read nothing once they go.
    void expiredTrafficIsFreedSafely()
    {
        TCASViewModel &tcas = m_env->tcas();
        // Whatever earlier cases left is gone after two cleanups a minute later.
        m_env->clock().advance(60000);
        QVERIFY(tcas.tcasTrafficList().isEmpty());

        QQmlEngine engine;
        // Must come before newQObject. An object without a parent and without a stated ownership
        // would pass to the JavaScript engine, whose garbage collector could then delete the view
        // model.
        QQmlEngine::setObjectOwnership(&tcas, QQmlEngine::CppOwnership);
        engine.globalObject().setProperty(QStringLiteral("tcas"), engine.newQObject(&tcas));

        QVERIFY(m_env->fromPlugin({datum(DatumTcasTraffic, trafficValue("EXP1", 10, 10, 5000, "1"))}));
        // The gap of 12 s is longer than the 10 s cleanup period, so one cleanup can find EXP1 too
        // old and KEEP not. Counted from the first report, EXP1 reaches 20 s and is dropped by 30
        // s at the latest, while KEEP reaches that age at 32 s.
        m_env->clock().advance(12000);
        QVERIFY(m_env->fromPlugin({datum(DatumTcasTraffic, trafficValue("KEEP", 10, 10, 6000, "1"))}));
        const QVariantMap heldCopy = tcas.tcasTrafficList();
        QCOMPARE(heldCopy.size(), 2);
        // Becomes null when the record is destroyed, which lets the checks below tell a record
        // that has left the map from one that has been freed.
        QPointer<TCASTrafficModel> expiring = heldCopy.value(QStringLiteral("EXP1")).value<TCASTrafficModel *>();
        // Stores the map as a JavaScript value, so that script code holds its own reference to the
        // record after the view model has dropped it.
        engine.globalObject().setProperty(QStringLiteral("held"), engine.evaluate(QStringLiteral("tcas.tcasTrafficList")));
        QCOMPARE(engine.evaluate(QStringLiteral("held.EXP1.callsign")).toString(), QStringLiteral("EXP1"));
        // The screens cannot destroy a record.
        QCOMPARE(QQmlEngine::objectOwnership(expiring.data()), QQmlEngine::CppOwnership);

        // Reported 12 s apart: 20 s after the first report it is still there; within the next 10
        // s (the cleanup period) it is dropped, the other not yet.
        m_env->clock().advance(8000);
        QVERIFY(tcas.tcasTrafficList().contains(QStringLiteral("EXP1")));
        int waited = 0;
        // Goes in steps of one second because the cleanup timer's phase relative to the first
        // report is not fixed. The loop stops within a second of the drop, before the next cleanup
        // frees the record that the following checks still read.
        while (tcas.tcasTrafficList().contains(QStringLiteral("EXP1")) && waited < 10000)
        {
            m_env->clock().advance(1000);
            waited += 1000;
        }
        QVERIFY2(waited <= 10000 && !tcas.tcasTrafficList().contains(QStringLiteral("EXP1")),
                 "not dropped within one cleanup period after 20 s");
        QVERIFY(tcas.tcasTrafficList().contains(QStringLiteral("KEEP")));

        // Dropped, yet the copy held since before still reads (under ASan a freed record fails here).
        QVERIFY(!expiring.isNull());
        QCOMPARE(heldCopy.value(QStringLiteral("EXP1")).value<TCASTrafficModel *>()->callsign(), QStringLiteral("EXP1"));
        QCOMPARE(engine.evaluate(QStringLiteral("held.EXP1.callsign")).toString(), QStringLiteral("EXP1"));

        // The next cleanup frees it; QML's reference then reads nothing (the engine tracks the object).
        m_env->clock().advance(TCASViewModel::CleanupIntervalMs);
        QVERIFY(expiring.isNull());
        QVERIFY(engine.evaluate(QStringLiteral("held.EXP1.callsign === undefined")).toBool());

        // A report after the drop makes a new record.
        QVERIFY(m_env->fromPlugin({datum(DatumTcasTraffic, trafficValue("EXP1", 10, 10, 5000, "1"))}));
        QVERIFY(tcas.traffic(QStringLiteral("EXP1")) != nullptr);
    }

    void reportsFromAnotherThreadLandOnTheGuiThread()
    {
        TCASViewModel &tcas = m_env->tcas();
        std::atomic<bool> done{false};
        // Fifty reports for five callsigns, with the altitude rising by one each time. THR4 is
        // last written at i = 49, giving 1049, and THR0 at i = 45, giving 1045.
        std::thread writer([&tcas, &done] {
            for (int i = 0; i < 50; ++i)
                tcas.updateTraffic(QStringLiteral("THR%1").arg(i % 5), 1, 2, 1000 + i, 100, 90, 0, QStringLiteral("C"),
                                   QStringLiteral("2"));
            done = true;
        });
        // The GUI thread reads the map and its records meanwhile.
        while (!done)
        {
            for (const QVariant &record : tcas.tcasTrafficList())
                (void)record.value<TCASTrafficModel *>()->altitude();
        }
        // The thread must be joined before its object goes out of scope, or the program would be
        // terminated. After this no new report can come in.
        writer.join();
        // Waiting this way runs the event loop, so updates handed over to the GUI thread can land.
        // It waits for the last of the fifty; the altitude of THR0 below relies on the reports
        // being applied in the order they were made. The null check comes first because the record
        // may not exist yet.
        QVERIFY(QTest::qWaitFor([&] { return tcas.traffic(QStringLiteral("THR4")) != nullptr &&
                                             tcas.traffic(QStringLiteral("THR4"))->altitude() == 1049; }));
        const TCASTrafficModel *record = tcas.traffic(QStringLiteral("THR0"));
        // The record must belong to the view model's thread although the report came from the
        // writer.
        QCOMPARE(record->thread(), tcas.thread());
        QCOMPARE(record->altitude(), 1045);
    }

    // Positions and headings are in degrees, distances in nautical miles (60 to a degree of
    // latitude) and bearings in radians. The bearing is the true one less the own heading: a
    // target to the south seen while heading east gives pi - pi/2 = pi/2.
    void geometry_data()
    {
        QTest::addColumn<double>("targetLatitude");
        QTest::addColumn<double>("targetLongitude");
        QTest::addColumn<double>("myLatitude");
        QTest::addColumn<double>("myLongitude");
        QTest::addColumn<double>("myHeading");
        QTest::addColumn<double>("distance");
        QTest::addColumn<double>("bearing");

        QTest::newRow("east on the equator, heading north") << 0.0 << 1.0 << 0.0 << 0.0 << 0.0 << 60.0 << Pi / 2;
        QTest::newRow("north, heading north") << 1.0 << 0.0 << 0.0 << 0.0 << 0.0 << 60.0 << 0.0;
        QTest::newRow("south, heading east") << -0.5 << 0.0 << 0.0 << 0.0 << 90.0 << 30.0 << Pi / 2;
        // True bearing 0 less a heading of 270 degrees gives -1.5 pi; the result is not brought
        // back into the range from 0 to 2 pi.
        QTest::newRow("north, heading west: not normalised") << 1.0 << 0.0 << 0.0 << 0.0 << 270.0 << 60.0
                                                             << -1.5 * Pi;
        // The true bearing itself runs clockwise from 0 to 2 pi, so west is 1.5 pi and not -pi/2.
        // A quarter of a degree makes 15 miles.
        QTest::newRow("west, heading north") << 0.0 << -0.25 << 0.0 << 0.0 << 0.0 << 15.0 << 1.5 * Pi;
        // There is no direction between equal points; the bearing is expected to be 0 rather than
        // an undefined number.
        QTest::newRow("same place") << 45.0 << 7.0 << 45.0 << 7.0 << 0.0 << 0.0 << 0.0;
    }

    void geometry()
    {
        QFETCH(double, targetLatitude);
        QFETCH(double, targetLongitude);
        QFETCH(double, myLatitude);
        QFETCH(double, myLongitude);
        QFETCH(double, myHeading);
        QFETCH(double, distance);
        QFETCH(double, bearing);
        TCASTrafficModel target;
        target.update(QStringLiteral("T"), targetLatitude, targetLongitude, 0, 0, 0, 0, QString(),
                      TCASTrafficModel::OTHER_TRAFFIC, 0);
        // Within the precision of the display's value of pi (eleven decimals).
        QVERIFY2(std::fabs(target.calculateDistance(myLatitude, myLongitude) - distance) < 1e-6,
                 qPrintable(QString::number(target.calculateDistance(myLatitude, myLongitude), 'g', 17)));
        const double relative = target.calculateBearing(myLatitude, myLongitude, myHeading);
        // Seventeen significant digits in the message show the exact double, so a deviation just
        // over the tolerance can still be seen.
        QVERIFY2(std::fabs(relative - bearing) < 1e-9, qPrintable(QString::number(relative, 'g', 17)));
    }

    // A target whose true bearing is the own heading lies straight ahead.
    void targetOnTheOwnHeadingIsAhead()
    {
        TCASTrafficModel target;
        target.update(QStringLiteral("T"), 47.1, 8.9, 0, 0, 0, 0, QString(), TCASTrafficModel::OTHER_TRAFFIC, 0);
        // With a heading of 0 the relative bearing equals the true one. It is turned into degrees
        // with the shorter pi, of eleven decimals, so that the conversion back inside
        // calculateBearing cancels out.
        const double trueBearing = target.calculateBearing(46.5, 7.25, 0.0) * 180.0 / 3.14159265359;
        // The target lies to the north-east. A bearing of 0 here would make the next check pass
        // without proving that the heading is subtracted.
        QVERIFY(trueBearing > 0 && trueBearing < 90);
        QVERIFY(std::fabs(target.calculateBearing(46.5, 7.25, trueBearing)) < 1e-12);
    }

    // The text is the difference in hundreds of feet, cut towards zero, with a sign and at least
    // two digits: 550 / 100 gives 5 and "+05".
    void relativeAltitude_data()
    {
        QTest::addColumn<int>("target");
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("difference");
        QTest::addColumn<QString>("text");
        QTest::newRow("550 ft above") << 5550 << 5000 << 550 << "+05";
        QTest::newRow("550 ft below") << 4450 << 5000 << -550 << "-05";
        QTest::newRow("50 ft above") << 5050 << 5000 << 50 << "+00";
        // -50 / 100 is cut to 0, and a negative difference gets neither a plus sign nor a leading
        // zero, hence "0" where 50 ft above gives "+00".
        QTest::newRow("50 ft below: no sign") << 4950 << 5000 << -50 << "0";
        QTest::newRow("level") << 5000 << 5000 << 0 << "+00";
        QTest::newRow("1,250 ft above") << 6250 << 5000 << 1250 << "+12";
        QTest::newRow("1,250 ft below") << 3750 << 5000 << -1250 << "-12";
        // Two digits are a minimum width, not a limit, so 123 hundreds are shown in full.
        QTest::newRow("12,345 ft above") << 17345 << 5000 << 12345 << "+123";
        QTest::newRow("100 ft below") << 4900 << 5000 << -100 << "-01";
        // Cut, not rounded: 999 ft gives 9 hundreds, not 10.
        QTest::newRow("999 ft above") << 5999 << 5000 << 999 << "+09";
    }

    void relativeAltitude()
    {
        QFETCH(int, target);
        QFETCH(int, own);
        QFETCH(int, difference);
        QFETCH(QString, text);
        TCASTrafficModel record;
        record.update(QStringLiteral("T"), 0, 0, target, 0, 0, 0, QString(), TCASTrafficModel::OTHER_TRAFFIC, 0);
        // Target less own altitude, so a target above is positive.
        QCOMPARE(record.calculateRelativeAltitude(own), difference);
        QCOMPARE(record.calculateRelativeAltitudeString(own), text);
    }
};

// Supplies main with an application object, which the event loop and timers need. The moc include
// after it is required because a class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TCASViewModelTest)
#include "TCASViewModel_test.moc"
