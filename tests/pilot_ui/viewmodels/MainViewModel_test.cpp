// The main view model as start-up makes it, against the fake plugin: the exact frames of the
// radio, transponder, audio and ATIS operations; what the plugin reports reaching the properties,
// models and signals the screens use; the tick and the online time on a manual clock; the display
// settings saved; the keychain notice; writes from another thread landing on the GUI thread.

#include <QtTest>

#include <QSettings>

#include <atomic>
#include <thread>

#include "ATCListModel.h"
#include "ATISListModel.h"
#include "ActiveFrequencyMessagesListModel.h"
#include "AudioDeviceListModel.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "FlightPlanModel.h"
#include "MainViewModel.h"
#include "SimulatorData.h"
#include "ViewModelTestSupport.h"

using namespace vmtest;

namespace
{
// Expected payload of a tuning request: opcode, one byte for the radio, then the frequency in kHz
// as 32 bits, low byte first.
Bytes tune(uint8_t radio, uint32_t kilohertz)
{
    return Writer().u16(OpRadioTuneFrequency).u8(radio).u32(kilohertz).bytes;
}

// Opens the same store through a second object. Both names must match those the settings are saved
// under, or the lookups would find an empty store. Objects for the same store in one process see
// each other's changes at once.
std::unique_ptr<QSettings> storedSettings()
{
    return std::make_unique<QSettings>(QStringLiteral("PilotClient"), QStringLiteral("XELT Pilot Client"));
}

// Joins text and colour of the newest row as "text|colour", so one comparison covers both. The
// model must hold at least one row, since the row is taken as rowCount() - 1.
QString lastLine(const ActiveFrequencyMessagesListModel *model)
{
    return model->data(model->index(model->rowCount() - 1), ActiveFrequencyMessagesListModel::MessageTextRole).toString() +
           QLatin1Char('|') +
           model->data(model->index(model->rowCount() - 1), ActiveFrequencyMessagesListModel::MessageColorRole).toString();
}
} // namespace

// The tests share one main view model and Qt Test runs them in declaration order, which matters
// here. startValues needs the untouched state, and operationsSendTheirFrames still expects COM2
// volume 50 and the local test off, which pluginReportsReachTheScreens changes later. Put a new
// test that alters such values after those that read them.
class MainViewModelTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ViewModelEnvironment> m_env;
    // Filled by the handler connected in initTestCase and read in keychainNotice, since the alert
    // comes before a test could set up a spy.
    QStringList m_startAlerts;

    // Minute of the manual clock as two digits. It is taken in local time because the message
    // lines show local time, and some zones are offset by 30 or 45 minutes from UTC.
    QString minute() const { return m_env->clock().now().toLocalTime().toString(QStringLiteral("mm")); }

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<ViewModelEnvironment>();
        // What the main view model says once the event loop runs (the screens are up by then).
        connect(&m_env->main(), &MainViewModel::alertRequested, this,
                [this](const QString &text) { m_startAlerts.append(text); });
        // The handler must be connected before this call, or an alert raised while the link comes
        // up would be missing from m_startAlerts.
        QVERIFY(m_env->establish());
    }

    void cleanupTestCase() { m_env.reset(); }

    void startValues()
    {
        MainViewModel &main = m_env->main();
        QCOMPARE(main.radioCom1Volume(), 50);
        QCOMPARE(main.radioCom2Volume(), 50);
        QCOMPARE(main.radioVoiceRx(), (QList<bool>{false, false}));
        QVERIFY(!main.radioVoiceActive());
        QVERIFY(main.audioEffects());
        QVERIFY(!main.audioLocalTest());
        QVERIFY(main.flashTaskbarIconEnabled()); // the setting's default
        QVERIFY(!main.showEmittingStationName());
        QCOMPARE(main.connectedSince(), QStringLiteral("00:00"));
        QVERIFY(main.atisAtcList().isEmpty());
        QVERIFY(main.selectedPrivateChatName().isEmpty());
        // The screens find the models through the properties.
        QCOMPARE(main.property("atcListModel").value<ATCListModel *>(), main.atcListModel());
        // value() gives null when the property is missing or holds an unrelated type, so the match
        // checks the name and the type as well as the pointer.
        QCOMPARE(main.property("flightPlanModel").value<FlightPlanModel *>(), main.flightPlanModel());
        QCOMPARE(main.property("radioVoiceRx").value<QList<bool>>(), (QList<bool>{false, false}));
    }

    // The settings were loaded without a keychain: the user is told once the window runs, and
    // again when the keychain fails later.
    void keychainNotice()
    {
        const QString notice = sExternalUIConfiguration->keychainNotice();
        QVERIFY(!notice.isEmpty());
        QCOMPARE(m_startAlerts, QStringList{notice});
        // Created after the start notice was delivered, so the count covers the later failure
        // alone.
        QSignalSpy alerts(&m_env->main(), &MainViewModel::alertRequested);
        emit sExternalUIConfiguration->keychainUnavailable(QStringLiteral("later failure"));
        // No event loop runs between the emit and this check, so the notice has to be passed on
        // directly.
        QCOMPARE(alerts.count(), 1);
        QCOMPARE(alerts.at(0).at(0).toString(), QStringLiteral("later failure"));
    }

    void tickToggles()
    {
        MainViewModel &main = m_env->main();
        QSignalSpy ticked(&main, &MainViewModel::ticked);
        // The starting phase is not assumed. Starting from "" the two ticks must give "*" and then
        // "", starting from "*" the other way round.
        const QString before = main.tickString();
        main.tick();
        const QString first = main.tickString();
        main.tick();
        QCOMPARE(ticked.count(), 2);
        QCOMPARE(QStringList({first, main.tickString()}),
                 before.isEmpty() ? QStringList({"*", ""}) : QStringList({"", "*"}));
    }

    void onlineTimeAndClock()
    {
        MainViewModel &main = m_env->main();
        QCOMPARE(main.connectedSince(), QStringLiteral("00:00"));
        // Both sides read the manual clock, so the minute cannot change between the two calls.
        QCOMPARE(main.utcTime(), m_env->clock().now().toUTC().toString(QStringLiteral("hh:mm")));
        // The plugin reports the network session connected.
        QVERIFY(m_env->fromPlugin({datum(DatumNetworkStatus, "2")}));
        // Moves the manual clock by 90 minutes, so no real time has to pass for the online time to
        // reach 01:30.
        m_env->clock().advance(90 * 60 * 1000);
        QCOMPARE(main.connectedSince(), QStringLiteral("01:30"));
        QCOMPARE(main.property("connectedSince").toString(), QStringLiteral("01:30"));
        // 22 h 35 min on top of 01:30 makes 24 h 05 min, five minutes past the wrap.
        m_env->clock().advance(22 * 3600 * 1000 + 35 * 60 * 1000);
        QCOMPARE(main.connectedSince(), QStringLiteral("00:05")); // again from 00:00 after a day
        QCOMPARE(main.utcTime(), m_env->clock().now().toUTC().toString(QStringLiteral("hh:mm")));
        // Disconnection keeps the time; the screens show it only while connected.
        QVERIFY(m_env->fromPlugin({datum(DatumNetworkStatus, "0")}));
        QCOMPARE(main.connectedSince(), QStringLiteral("00:05"));
    }

    // Each row names an operation and the complete list of payloads it must send, as hex text so
    // that a mismatch can be read in the test log.
    void operationsSendTheirFrames_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QList<QByteArray>>("frames");
        auto hexOf = [](const Bytes &payload) { return linktest::hex(payload); };
        QTest::newRow("active radio") << "setActiveRadio 2" << QList<QByteArray>{hexOf(datum(DatumRadioActiveIndex, "2"))};
        // The word after the operation is the state before the toggle, not the argument or the
        // result: starting from false, the request must carry "1".
        QTest::newRow("dual receive on") << "toggleRadioDualReceive false"
                                         << QList<QByteArray>{hexOf(datum(DatumRadioDualReceive, "1"))};
        QTest::newRow("dual receive off") << "toggleRadioDualReceive true"
                                          << QList<QByteArray>{hexOf(datum(DatumRadioDualReceive, "0"))};
        QTest::newRow("labels") << "setTagging" << QList<QByteArray>{hexOf(datum(DatumAircraftLabel, "1"))};
        QTest::newRow("audio effects") << "requestAudioEffects"
                                       << QList<QByteArray>{hexOf(datum(DatumAudioEffects, "0"))};
        // Written out by hand: opcode 0x2036 with the low byte first, then 01 for on. Literal
        // bytes also catch an error shared by the writer and the code under test.
        QTest::newRow("local test") << "requestAudioLocalTest" << QList<QByteArray>{"36 20 01"};
        // The request carries an empty text. The plugin reports the chosen key under the same
        // datum, as the "65" in pluginReportsReachTheScreens.
        QTest::newRow("push-to-talk key") << "selectPTTKey" << QList<QByteArray>{hexOf(datum(DatumAudioPtt, ""))};
        QTest::newRow("transponder mode") << "toggleTransponderMode" << QList<QByteArray>{"01 20 00"};
        QTest::newRow("ident") << "transponderIdent" << QList<QByteArray>{"02 20 00"};
        QTest::newRow("volume") << "setRadioVolume" << QList<QByteArray>{hexOf(datum(DatumRadioVolume, "2|85"))};
        QTest::newRow("airport ATC") << "requestAirportATCList"
                                     << QList<QByteArray>{hexOf(oneText(OpRequestAirportAtc, "EDDF"))};
        QTest::newRow("audio input") << "requestAudioInput" << QList<QByteArray>{hexOf(datum(DatumAudioInput, "mic-2"))};
        QTest::newRow("audio output") << "requestAudioOutput"
                                      << QList<QByteArray>{hexOf(datum(DatumAudioOutput, "spk-1"))};
    }

    void operationsSendTheirFrames()
    {
        QFETCH(QString, operation);
        QFETCH(QList<QByteArray>, frames);
        MainViewModel &main = m_env->main();
        // The toggle works from the state in the simulator data, so that state is set before the
        // capture starts. Rows without the suffix leave it as it is.
        if (operation.endsWith(QLatin1String(" true")) || operation.endsWith(QLatin1String(" false")))
            sSimulatorData->setRadioDualReceive(operation.endsWith(QLatin1String(" true")));
        // Remembered so that the check below can show that asking for effects off did not change
        // the property by itself.
        const bool effects = main.audioEffects();
        // The calls run inside the capture so that their frames are collected. An operation name
        // with no branch here sends nothing and fails the comparison, so a new data row needs a
        // branch too.
        const std::vector<Bytes> sent = m_env->framesSentBy([&] {
            if (operation == QLatin1String("setActiveRadio 2"))
                main.setActiveRadio(2);
            else if (operation.startsWith(QLatin1String("toggleRadioDualReceive")))
                main.toggleRadioDualReceive();
            else if (operation == QLatin1String("setTagging"))
                main.setTagging(true);
            else if (operation == QLatin1String("requestAudioEffects"))
                main.requestAudioEffects(false);
            else if (operation == QLatin1String("requestAudioLocalTest"))
                main.requestAudioLocalTest(true);
            else if (operation == QLatin1String("selectPTTKey"))
                main.selectPTTKey();
            else if (operation == QLatin1String("toggleTransponderMode"))
                main.toggleTransponderMode();
            else if (operation == QLatin1String("transponderIdent"))
                main.transponderIdent();
            else if (operation == QLatin1String("setRadioVolume"))
                main.setRadioVolume(2, 85);
            else if (operation == QLatin1String("requestAirportATCList"))
                main.requestAirportATCList(QStringLiteral("EDDF"));
            else if (operation == QLatin1String("requestAudioInput"))
                main.requestAudioInput(QStringLiteral("mic-2"));
            else if (operation == QLatin1String("requestAudioOutput"))
                main.requestAudioOutput(QStringLiteral("spk-1"));
        });
        QList<QByteArray> got;
        for (const Bytes &payload : sent)
            got.append(linktest::hex(payload));
        // Compares the whole list, so an extra or repeated frame fails as well as a wrong one.
        QCOMPARE(got, frames);
        // Properties follow only what the plugin reports.
        QCOMPARE(main.audioEffects(), effects);
        QVERIFY(!main.audioLocalTest());
        QCOMPARE(main.radioCom2Volume(), 50);
    }

    // com1 and com2 are the frequencies expected in the simulator data after the call. They show
    // whether the request was also mirrored locally, without an answer from the plugin.
    void tuningSendsAndMirrors_data()
    {
        QTest::addColumn<int>("radio");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<int>("com1");
        QTest::addColumn<int>("com2");
        // Written out: 122800 kHz is B0 DF 01 00.
        QTest::newRow("COM1 122.800") << 1 << "122.800" << QByteArray("20 20 01 b0 df 01 00") << 122800 << 0;
        QTest::newRow("COM1 121.500") << 1 << "121.500" << linktest::hex(tune(1, 121500)) << 121500 << 0;
        // Text without a dot is taken as kHz already: "118025" gives 118025, just as "122.800"
        // gives 122800.
        QTest::newRow("COM2 whole kHz") << 2 << "118025" << linktest::hex(tune(2, 118025)) << 0 << 118025;
        QTest::newRow("radio 3: no mirror") << 3 << "121.500" << linktest::hex(tune(3, 121500)) << 0 << 0;
        // Text that does not parse is still sent, as frequency 0, and does not hold back the
        // frame.
        QTest::newRow("not a number") << 2 << "12a.500" << linktest::hex(tune(2, 0)) << 0 << 0;
        // Without its dot this is 4294967296, one more than 32 unsigned bits can hold, so it
        // counts as unreadable and 0 is sent.
        QTest::newRow("above 32 bits") << 1 << "4294967.296" << linktest::hex(tune(1, 0)) << 0 << 0;
        // 3000000000 fits the unsigned field of the frame but exceeds the largest int, 2147483647.
        // The frame carries the number while the mirrored frequency stays 0.
        QTest::newRow("unsigned but above int") << 1 << "3000000000" << linktest::hex(tune(1, 3000000000u)) << 0 << 0;
    }

    void tuningSendsAndMirrors()
    {
        QFETCH(int, radio);
        QFETCH(QString, text);
        QFETCH(QByteArray, frame);
        QFETCH(int, com1);
        QFETCH(int, com2);
        // Both mirrors start from 0 in each row, otherwise a frequency from the row before would
        // be taken for a result of this one.
        sSimulatorData->setRadioCom1Freq(0);
        sSimulatorData->setRadioCom2Freq(0);
        const std::vector<Bytes> sent = m_env->framesSentBy([&] { m_env->main().tuneRadioToFrequency(radio, text); });
        QCOMPARE(sent.size(), size_t(1));
        QCOMPARE(linktest::hex(sent[0]), frame);
        QCOMPARE(sSimulatorData->radioCom1Freq(), com1);
        QCOMPARE(sSimulatorData->radioCom2Freq(), com2);
    }

    void requestAtisAddsTheSeparatorFirst()
    {
        MainViewModel &main = m_env->main();
        ATISListModel *atis = main.atisListModel();
        // Rows are counted from here, so the test does not depend on what the list already holds.
        const int before = atis->rowCount();
        const std::vector<Bytes> sent = m_env->framesSentBy([&] { main.requestATIS(QStringLiteral("EDDF_ATIS")); });
        QCOMPARE(describe(sent), describe({oneText(OpRequestAtis, "EDDF_ATIS")}));
        QCOMPARE(atis->rowCount(), before + 1);
        // The dashes are there before any answer has come, so the request itself adds them and the
        // reply lands below them.
        QCOMPARE(atis->data(atis->index(before), ATISListModel::AtisMessageRole).toString(), QString(46, '-'));
        QVERIFY(m_env->fromPlugin({oneText(0x2104, "EDDF ATIS INFO K")}));
        // The answer adds one row of its own, and text() joins the rows with line breaks.
        QCOMPARE(atis->rowCount(), before + 2);
        QVERIFY(atis->text().endsWith(QString(46, '-') + QStringLiteral("\nEDDF ATIS INFO K")));
    }

    void pluginReportsReachTheScreens()
    {
        MainViewModel &main = m_env->main();
        QSignalSpy com1(&main, &MainViewModel::radioCom1VolumeChanged);
        QSignalSpy com2(&main, &MainViewModel::radioCom2VolumeChanged);
        QSignalSpy voice(&main, &MainViewModel::radioVoiceStatusChanged);
        QSignalSpy effects(&main, &MainViewModel::audioEffectsChanged);
        QSignalSpy localTest(&main, &MainViewModel::audioLocalTestChanged);
        QSignalSpy ident(&main, &MainViewModel::xpdrIdentAck);
        QSignalSpy ptt(&main, &MainViewModel::pttKeyUpdated);
        QSignalSpy devices(&main, &MainViewModel::audioDeviceChanged);
        QSignalSpy flightPlan(&main, &MainViewModel::flightPlanUpdate);
        QSignalSpy ready(&main, &MainViewModel::viewModelReady);
        // One batch feeds the spies above, and the counts below depend on its exact contents and
        // order. Adding or removing an entry means going through those counts again.
        QVERIFY(m_env->fromPlugin({
            datum(DatumRadioVolume, "1|80"),
            datum(DatumRadioVolume, "1|80"), // the same again: announced again
            datum(DatumRadioVolume, "0|30"), // any index but 1 is COM2
            datum(0xDDE5, "1|0|1|0"),
            datum(DatumAudioEffects, "1"), // already on: nothing
            datum(DatumAudioEffects, "0"),
            FakePluginPeer::audioLocalTest(true),
            datum(0x0102, ""),
            datum(DatumAudioPtt, "65"),
            FakePluginPeer::audioDevices({{"mic-1", "Mic 1", 1, 1}, {"mic-2", "Mic 2", 1, 0}, {"spk-1", "Speaker", 2, 0}}),
            oneText(0x2202, "EDDF_TWR 118.500"),
            datum(0xDDDF, "DLH1:x:I:H/A320/M-SDE3FGHIJ1RWY/LB1:N0450:EDDF:1200::FL360:LFPG:1:10:2:0:LFPB:RMK/TEST:ROUTE:S::LFOB"),
        }));
        QCOMPARE(main.radioCom1Volume(), 80);
        QCOMPARE(main.radioCom2Volume(), 30);
        // Two equal reports give two signals: volume reports are passed on without a comparison
        // with the old value, unlike the audio effects below.
        QCOMPARE(com1.count(), 2);
        QCOMPARE(com1.at(1).at(0).toInt(), 80);
        QCOMPARE(com2.count(), 1);
        QCOMPARE(voice.count(), 1);
        QVERIFY(main.radioVoiceActive());
        QVERIFY(!main.radioVoiceTx());
        // From "1|0|1|0" the view model must show voice active, no transmission, and reception on
        // COM1 but not on COM2.
        QCOMPARE(main.radioVoiceRx(), (QList<bool>{true, false}));
        // Effects were on at the start, so the report "1" changes nothing and "0" gives the single
        // signal.
        QCOMPARE(effects.count(), 1);
        QVERIFY(!main.audioEffects());
        QCOMPARE(localTest.count(), 1);
        QVERIFY(main.audioLocalTest());
        QCOMPARE(ident.count(), 1);
        // The number of repeats is left open; what counts is that the first signal carries the
        // reported key.
        QVERIFY(ptt.count() >= 1);
        QCOMPARE(ptt.at(0).at(0).toString(), QStringLiteral("65"));
        QCOMPARE(devices.count(), 1);
        // The device list is split by its third field: the two entries with 1 go to the input
        // model and the one with 2 to the output model. The last field marks the device in use,
        // hence row 0 for "mic-1".
        QCOMPARE(main.inputAudioDeviceListModel()->rowCount(), 2);
        QCOMPARE(main.outputAudioDeviceListModel()->rowCount(), 1);
        QCOMPARE(main.inputAudioDeviceListModel()->selectedIndex(), 0);
        QCOMPARE(main.atisAtcList(), QStringList{"EDDF_TWR 118.500"});
        QCOMPARE(ready.count(), 1);
        QVERIFY(flightPlan.count() >= 1);
        QVERIFY(main.flightPlanModel()->isValid());
        QCOMPARE(main.flightPlanModel()->departureAirport(), QStringLiteral("EDDF"));

        // Picking a device marks it in its model.
        main.requestAudioInput(QStringLiteral("mic-2"));
        // The mark moves at once, with no report from the plugin in between, unlike the volume and
        // effects properties.
        QCOMPARE(main.inputAudioDeviceListModel()->selectedIndex(), 1);
        main.requestAudioInput(QStringLiteral("no-such-device"));
        // An unknown name clears the mark instead of leaving it on "mic-2", so readers of
        // selectedIndex() must be ready for -1.
        QCOMPARE(main.inputAudioDeviceListModel()->selectedIndex(), -1);

        // Emptied without a signal.
        ready.clear();
        main.clearATISATCList();
        QVERIFY(main.atisAtcList().isEmpty());
        QCOMPARE(ready.count(), 0);
    }

    void frequencyTextAndSounds()
    {
        MainViewModel &main = m_env->main();
        // The recorder and the spies must exist before the frames arrive, since they record
        // signals as they happen.
        MainRecorder recorder(main);
        QSignalSpy flash(&main, &MainViewModel::requestFlashTaskbarIcon);
        QSignalSpy selcal(&main, &MainViewModel::requestPlaySELCAL);
        // The second message starts with this callsign, and that is what sets it apart as
        // addressed to this pilot.
        sExternalUIConfiguration->setCallsign(QStringLiteral("SWR12"));
        sSimulatorData->setRadioActive(1);
        sSimulatorData->setRadioDualReceive(false);
        // Matches the frequency of the SELCAL frame below, with COM1 active and dual receive off,
        // so the call concerns the radio in use.
        sSimulatorData->setRadioCom1Freq(122800);
        QVERIFY(m_env->fromPlugin({
            twoTexts(0x2100, "hello all", "EDDF_TWR"),
            twoTexts(0x2100, "SWR12, climb FL100", "EDDF_APP"),
            twoTexts(0x2105, "no flight plan", "SERVER"),
            FakePluginPeer::selcal("ABCD", "EDDF_CTR", 122800),
        }));
        // Read after the messages came in, which is fine because the manual clock moves only when
        // a test advances it.
        const QString mm = minute();
        // The colour tells the kinds apart: white for general text, green for text to the own
        // callsign, red for the server's message and orange for SELCAL.
        QCOMPARE(recorder.withPrefix("line|"),
                 (QStringList{"line|EDDF_TWR (" + mm + ")> hello all|white",
                              "line|EDDF_APP (" + mm + ")> SWR12, climb FL100|#00ff00",
                              "line|SERVER (" + mm + ")> no flight plan|red",
                              "line|SELCAL (" + mm + ")> ATC Call On 122.800|orange"}));
        // Four lines but three sounds: one of the lines appears without any, and the exact list
        // keeps it that way.
        QCOMPARE(recorder.withPrefix("sound|"), (QStringList{"sound|2", "sound|3", "sound|8"}));
        QCOMPARE(flash.count(), 1);
        QCOMPARE(selcal.count(), 1);
        QCOMPARE(selcal.at(0).at(0).toString(), QStringLiteral("ABCD"));
        // The frequency text itself (lines reach the model on the GUI thread, in order).
        QCOMPARE(lastLine(main.activeFrequencyMessagesListModel()),
                 "SELCAL (" + mm + ")> ATC Call On 122.800|orange");
    }

    void stationsSortedByDistance()
    {
        MainViewModel &main = m_env->main();
        // The stations arrive out of order on purpose. The last field is the distance, so 30, 10
        // and 20 must be shown as 10, 20, 30.
        QVERIFY(m_env->fromPlugin({FakePluginPeer::atcList({
            {"EDDF_TWR", 119900, 4, "Tower", 5, 1001, 30},
            {"EDDF_GND", 121800, 3, "Ground", 4, 1002, 10},
            {"EDDF_APP", 120800, 5, "Approach", 6, 1003, 20},
        })}));
        QSortFilterProxyModel *sorted = main.atcListModelSorted();
        QCOMPARE(sorted->rowCount(), 3);
        QStringList order;
        for (int row = 0; row < 3; ++row)
            order.append(sorted->data(sorted->index(row, 0), ATCListModel::CallsignRole).toString());
        QCOMPARE(order, (QStringList{"EDDF_GND", "EDDF_APP", "EDDF_TWR"}));
        // A later distance change reorders the view.
        QVERIFY(m_env->fromPlugin({FakePluginPeer::atcList({
            {"EDDF_TWR", 119900, 4, "Tower", 5, 1001, 5},
            {"EDDF_GND", 121800, 3, "Ground", 4, 1002, 10},
            {"EDDF_APP", 120800, 5, "Approach", 6, 1003, 20},
        })}));
        // EDDF_TWR went from 30 to 5 while the other two kept 10 and 20, so it moves from the last
        // row to the first. The same proxy object is used throughout, so it has to sort again by
        // itself.
        QCOMPARE(sorted->data(sorted->index(0, 0), ATCListModel::CallsignRole).toString(), QStringLiteral("EDDF_TWR"));
        QCOMPARE(main.property("atcListModelSorted").value<QSortFilterProxyModel *>(), sorted);
    }

    void displaySettingsAreSaved()
    {
        MainViewModel &main = m_env->main();
        QSignalSpy flashChanged(&main, &MainViewModel::flashTaskbarIconChanged);
        main.setTaskbarAlert(false);
        QVERIFY(!main.flashTaskbarIconEnabled());
        // This setter stores the value without announcing it, unlike setShowEmittingStationName
        // below, which signals a change.
        QCOMPARE(flashChanged.count(), 0);
        QVERIFY(!sExternalUIConfiguration->alertTaskbarEnabled());
        // Reads the value back from the store, which shows that the setter saves right away and
        // does not wait for the program to end.
        QCOMPARE(storedSettings()->value(QStringLiteral("settings/alertTaskbarEnabled")).toString(),
                 QStringLiteral("false"));

        QSignalSpy showChanged(&main, &MainViewModel::showEmittingStationNameChanged);
        main.setShowEmittingStationName(true);
        main.setShowEmittingStationName(true);
        // The second write of the same value must stay silent.
        QCOMPARE(showChanged.count(), 1);
        QVERIFY(main.showEmittingStationName());
        QCOMPARE(storedSettings()->value(QStringLiteral("settings/showEmittingStationName")).toString(),
                 QStringLiteral("true"));
        // Through the property system, as the screens write it.
        QVERIFY(main.setProperty("showEmittingStationName", false));
        QCOMPARE(showChanged.count(), 2);
        // Puts the default back, since the view model, the configuration and the store outlive
        // this test.
        main.setTaskbarAlert(true);
    }

    void newVersionTexts()
    {
        MainViewModel &main = m_env->main();
        QSignalSpy version(&main, &MainViewModel::newVersionAvailableChanged);
        QSignalSpy url(&main, &MainViewModel::newVersionDownloadUrlChanged);
        QSignalSpy log(&main, &MainViewModel::newVersionChangeLogChanged);
        main.setNewVersionAvailable(QStringLiteral("1.14.0.1"));
        main.setNewVersionAvailable(QStringLiteral("1.14.0.1"));
        main.setNewVersionDownloadUrl(QUrl(QStringLiteral("https://example.invalid/c.dmg")));
        main.setNewVersionDownloadUrl(QUrl(QStringLiteral("https://example.invalid/c.dmg")));
        main.setNewVersionChangeLog(QStringLiteral("fixes"));
        main.setNewVersionChangeLog(QStringLiteral("Fixes"));
        QCOMPARE(version.count(), 1);
        QCOMPARE(url.count(), 1);
        // Two signals, because "fixes" and "Fixes" differ in case and the comparison is exact. The
        // version and the address were written twice unchanged and signal once each.
        QCOMPARE(log.count(), 2);
        QCOMPARE(main.newVersionAvailable(), QStringLiteral("1.14.0.1"));
    }

    void closingTheTcasWindow()
    {
        QSignalSpy close(&m_env->main(), &MainViewModel::requestCloseTCASWindow);
        // The view model closes nothing itself; it emits the request once and leaves the window to
        // whoever is connected.
        m_env->main().closeTCASWindow();
        QCOMPARE(close.count(), 1);
    }

    // A write from another thread is handed to the GUI thread: nothing the screens read changes
    // under them, and the change signal comes on the GUI thread after the value is in place.
    void writesFromAnotherThread()
    {
        MainViewModel &main = m_env->main();
        QList<bool> seenInSignal;
        Qt::HANDLE signalThread = nullptr;
        // Ties the handler to this scope. The handler captures locals by reference, and since this
        // object is declared after them it is destroyed first, which ends the connection before
        // they go.
        QObject context;
        connect(&main, &MainViewModel::radioVoiceStatusChanged, &context, [&] {
            // Reads the property inside the handler, so the comparison at the end shows that the
            // new value was already in place when the signal came.
            seenInSignal = main.radioVoiceRx();
            signalThread = QThread::currentThreadId();
        });
        // Atomic because the writer sets it while this thread polls it without a lock.
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < 200; ++i)
            {
                // The last round, i = 199, decides the final values: 199 is odd, so reception is
                // {false, true}, and the volume is 199 % 100 = 99.
                main.setRadioVoiceStatus(true, i % 2 == 0, {i % 2 == 0, true});
                main.updateRadioVolume(1, i % 100);
                main.appendATISATCList(QStringLiteral("STATION%1").arg(i));
                main.setNewVersionChangeLog(QStringLiteral("log %1").arg(i));
            }
            done = true;
        });
        // The GUI thread reads meanwhile, as the screens do.
        while (!done)
            (void)(main.radioVoiceRx().size() + main.radioCom1Volume() + main.atisAtcList().size() +
                   main.newVersionChangeLog().size());
        // After the join no more writes can come, so the wait below only has to let the event loop
        // deliver them. A thread still joinable at its destruction would end the program.
        writer.join();
        // Each round appends one station to a list that was emptied before, so 200 entries mean
        // that no append was lost.
        QVERIFY(QTest::qWaitFor([&] { return main.atisAtcList().size() >= 200; }));
        QCOMPARE(main.atisAtcList().last(), QStringLiteral("STATION199"));
        QCOMPARE(main.radioCom1Volume(), 99);
        QCOMPARE(main.radioVoiceRx(), (QList<bool>{false, true}));
        QCOMPARE(seenInSignal, (QList<bool>{false, true}));
        QCOMPARE(signalThread, QThread::currentThreadId());
        // The log is the last write of a round, so "log 199" shows that the final round arrived to
        // its end.
        QCOMPARE(main.newVersionChangeLog(), QStringLiteral("log 199"));
        main.clearATISATCList();
    }
};

QTEST_MAIN(MainViewModelTest)
#include "MainViewModel_test.moc"
