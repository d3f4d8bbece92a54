// The sound service heard: the slots load their files (a user's replacement in ./sounds for that
// slot only), a played slot reaches the default sink (recorded from its monitor and told apart by
// its tones), a replacement with extra chunks is heard instead of the built-in sound, and a SELCAL
// call plays its two tone pairs once, refusing calls while it plays. The playing cases run against
// a PulseAudio daemon of their own with a null sink (other test programs may be playing to the
// shared one at the same time) and skip when none can be started.

#include <QThread>
#include <QtTest>

#include "TemporaryWorkingDirectory.h"

#include "AudioMeasure.h"
#include "SoundService.h"

using namespace AudioMeasure;

namespace
{
// The notes of the built-in connection chime and the tone of the replacement written here.
const double chimeNotes[] = {523.25, 659.25, 783.99};
constexpr double replacementTone = 2349.0;

double chimeLevel(const std::vector<qint16> &recorded)
{
    double level = 0;
    for (double note : chimeNotes)
        level = qMax(level, toneAmplitude(recorded, note, 44100));
    return level;
}

// The strongest amplitude of a tone over windows of 0.2 s (or the given length), with the window's
// start.
QPair<double, size_t> strongestWindow(const std::vector<qint16> &recorded, double tone, size_t window = 8820)
{
    QPair<double, size_t> best{0, 0};
    for (size_t first = 0; first + window <= recorded.size(); first += window / 2) {
        const double amplitude = toneAmplitude(recorded, tone, 44100, first, window);
        if (amplitude > best.first)
            best = {amplitude, first};
    }
    return best;
}

// Where a tone is first heard: the start of the first 0.05 s window in which it is louder than the
// threshold; -1 when it never is.
double firstHeard(const std::vector<qint16> &recorded, double tone, double threshold)
{
    const size_t window = 2205;
    for (size_t first = 0; first + window <= recorded.size(); first += window / 2) {
        if (toneAmplitude(recorded, tone, 44100, first, window) > threshold)
            return double(first) / 44100.0;
    }
    return -1;
}

void runEventLoop(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
} // namespace

class SoundPlaybackTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryWorkingDirectory> workingDirectory;
    PrivatePulseServer server;
    bool pulse = false;

    // A 2349 Hz tone in the connection sound's format, with an 18-byte format chunk, a metadata
    // list before the data and cue points, a label list and a broadcast extension after it.
    void writeReplacement()
    {
        QByteArray info("INFO");
        info += QByteArray("INAM", 4) + QByteArray("\x06\0\0\0", 4) + QByteArray("chime\0", 6);
        QByteArray cue = QByteArray("\x01\0\0\0", 4) + QByteArray("\x01\0\0\0", 4) + QByteArray(4, '\0') + "data"
                         + QByteArray(12, '\0');
        QVERIFY(TemporaryWorkingDirectory::write(
            "sounds/connect.wav",
            waveFile(2, 44100, sine(replacementTone, 1.2, 44100, 2, 20000), true, {{"LIST", info}},
                     {{"cue ", cue}, {"LIST", QByteArray("adtllabl\x09\0\0\0\x01\0\0\0start", 21)},
                      {"bext", QByteArray(602, ' ')}})));
    }

    // Plays one slot of a new service once its sound is loaded, recording the sink for 2 s.
    void playAndRecord(SoundType slot, std::vector<qint16> &recorded)
    {
        SoundService service;
        QTRY_VERIFY_WITH_TIMEOUT(service.output().connected(), 5000);
        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        service.playSound(slot);
        runEventLoop(2000);
        recorded = recorder.stop();
    }

    // The call of "HMPS" in a recording: each pair's tones start together; the second pair about
    // 1.5 s after the first (more when the output fell behind on a loaded machine, never less than
    // the first pair's second); all four loud (half amplitude each when played whole; measured over
    // 0.05 s, as an output that fell behind leaves gaps).
    static void verifyCallHeard(const std::vector<qint16> &recorded)
    {
        const double h = firstHeard(recorded, 645.7, 4000);
        const double m = firstHeard(recorded, 977.2, 4000);
        const double p = firstHeard(recorded, 1083.9, 4000);
        const double s = firstHeard(recorded, 1479.1, 4000);
        const QString times = QStringLiteral("H %1, M %2, P %3, S %4").arg(h).arg(m).arg(p).arg(s);
        QVERIFY2(h >= 0 && m >= 0 && p >= 0 && s >= 0, qPrintable(times));
        QVERIFY2(qAbs(h - m) < 0.1 && qAbs(p - s) < 0.1, qPrintable(times));
        QVERIFY2(p - h > 1.3, qPrintable(times));
        for (double tone : {645.7, 977.2, 1083.9, 1479.1}) {
            const double amplitude = strongestWindow(recorded, tone, 2205).first;
            QVERIFY2(amplitude > 4000, qPrintable(QStringLiteral("%1 Hz: %2").arg(tone).arg(amplitude)));
        }
    }

private slots:
    void initTestCase()
    {
        // A daemon of our own: other test programs may be playing to the shared one right now.
        pulse = server.start();
        if (!pulse)
            qWarning("no PulseAudio daemon of our own could be started: the playing cases skip");
    }

    void init()
    {
        workingDirectory = std::make_unique<TemporaryWorkingDirectory>();
        QVERIFY(workingDirectory->isValid());
    }
    void cleanup() { workingDirectory.reset(); }

    void slotsLoadTheirFiles()
    {
        SoundService service;
        const char *expected[] = {
            "connect.wav",          "disconnect.wav",      "freq.wav",           "freqme.wav",
            "private.wav",          "wallop.wav",          "forceact.wav",       "broadcast.wav",
            "error.wav",            "selcal_buzzer.wav",   "tcas_clear.wav",     "tcas_climb.wav",
            "tcas_descend.wav",     "tcas_monitor_vs.wav", "tcas_monitor_vs.wav", "tcas_climb_incr.wav",
            "tcas_descend_incr.wav", "tcas_monitor_vs.wav", "tcas_climb_now.wav", "tcas_descend_now.wav",
            "tcas_traffic.wav",     "tcas_monitor_vs.wav", "tcas_descend_x.wav", "tcas_climb_x.wav",
        };
        for (int slot = 0; slot < 24; ++slot) {
            QCOMPARE(service.source(slot), QStringLiteral(":/imports/PilotUi/sounds/") + expected[slot]);
            QVERIFY(QFile::exists(service.source(slot)));
            QVERIFY(service.sound(slot));
            QVERIFY(!service.sound(slot)->samples.isEmpty());
        }
        // The slots of one file share its sound, read once.
        QCOMPARE(service.sound(SoundType::TcasMonitorVerticalSpeed6), service.sound(SoundType::TcasMonitorVerticalSpeed13));
        QVERIFY(service.source(24).isEmpty() && !service.sound(24));
        QVERIFY(service.source(-1).isEmpty() && !service.sound(-1));
        QCOMPARE(service.selcalPlayer()->parent(), &service);
    }

    void aReplacementServesItsSlotOnly()
    {
        writeReplacement();
        QVERIFY(TemporaryWorkingDirectory::write("sounds/tcas_monitor_vs.wav",
                                                 waveFile(1, 11025, sine(700, 0.5, 11025, 1, 9000), false, {}, {})));

        SoundService service;
        // Played from the replacement's format and data chunks alone.
        QCOMPARE(service.source(SoundType::Connected), QStringLiteral("./sounds/connect.wav"));
        const std::shared_ptr<const AlertOutput::Sound> sound = service.sound(SoundType::Connected);
        QVERIFY(sound);
        const QByteArray samples = waveFile(2, 44100, sine(replacementTone, 1.2, 44100, 2, 20000), false, {}, {});
        QCOMPARE(sound->samples, samples.mid(44));
        QCOMPARE(sound->channels, 2);
        QCOMPARE(sound->rate, 44100);
        QCOMPARE(sound->format, AlertOutput::SampleFormat::Signed16);

        // The four slots of one file share it; the rest keep the built-in sounds.
        for (SoundType slot : {SoundType::TcasMonitorVerticalSpeed6, SoundType::TcasMonitorVerticalSpeed7,
                               SoundType::TcasMonitorVerticalSpeed12, SoundType::TcasMonitorVerticalSpeed13}) {
            QCOMPARE(service.source(slot), QStringLiteral("./sounds/tcas_monitor_vs.wav"));
            QCOMPARE(service.sound(slot)->rate, 11025);
        }
        int builtIn = 0;
        for (int slot = 0; slot < 24; ++slot)
            builtIn += service.source(slot).startsWith(":/imports/PilotUi/sounds/") ? 1 : 0;
        QCOMPARE(builtIn, 19);
    }

    void outOfRangeSlotsPlayNothing()
    {
        SoundService service;
        service.playSound(SoundType(24));
        service.playSound(SoundType(-1));
        service.playSound(SoundType(1000));
        runEventLoop(100);
        for (int slot = 0; slot < 24; ++slot)
            QVERIFY(!service.isPlaying(slot));
    }

    void builtInSoundIsHeard()
    {
        if (!pulse)
            QSKIP("no PulseAudio daemon");
        std::vector<qint16> recorded;
        playAndRecord(SoundType::Connected, recorded);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(recorded.size() > 44100);
        const double chime = chimeLevel(recorded);
        const double other = toneAmplitude(recorded, replacementTone, 44100);
        QVERIFY2(chime > 500 && chime > 20 * other, qPrintable(QStringLiteral("chime %1, other %2").arg(chime).arg(other)));
    }

    void everyBuiltInSoundLoadsAndAnEightBitOneIsHeard()
    {
        if (!pulse)
            QSKIP("no PulseAudio daemon");
        SoundService service;
        for (int slot = 0; slot < 24; ++slot)
            QVERIFY(service.sound(slot));
        QTRY_VERIFY_WITH_TIMEOUT(service.output().connected(), 5000);

        // An 8-bit sound: the spoken "monitor vertical speed".
        QCOMPARE(service.sound(SoundType::TcasMonitorVerticalSpeed6)->format, AlertOutput::SampleFormat::Unsigned8);
        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        service.playSound(SoundType::TcasMonitorVerticalSpeed6);
        runEventLoop(1800);
        const std::vector<qint16> recorded = recorder.stop();
        int speech = 0;
        for (qint16 sample : recorded)
            speech = qMax(speech, qAbs(int(sample)));
        QVERIFY2(speech > 5000, qPrintable(QString::number(speech)));
    }

    void unplayableReplacementLeavesItsSlotSilent_data()
    {
        QTest::addColumn<QByteArray>("content");
        const std::vector<qint16> tone = sine(1000, 0.2, 44100, 1, 10000);
        const QByteArray good = waveFile(1, 44100, tone, false, {}, {});
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("no chunks") << QByteArray("RIFF\x10\0\0\0WAVEnot a sound at all");
        QTest::newRow("not RIFF") << QByteArray("ID3\x03 an mp3, perhaps");
        QTest::newRow("cut inside the data") << good.left(good.size() - 100);
        QTest::newRow("cut inside the header") << good.left(30);
        QByteArray compressed = good;
        compressed[20] = 0x55; // MPEG layer 3
        QTest::newRow("compressed") << compressed;
        QByteArray wide = good;
        wide[34] = 24;
        wide[32] = 3;
        QTest::newRow("24-bit") << wide;
        QByteArray noData = good.left(36);
        noData.append("LIST\x04\0\0\0INFO");
        QTest::newRow("no data chunk") << noData;
        QTest::newRow("data before format")
            << (QByteArray("RIFF\x24\0\0\0WAVE") + QByteArray("data\x04\0\0\0\1\2\3\4", 12) + good.mid(12, 24));
    }

    void unplayableReplacementLeavesItsSlotSilent()
    {
        // Refused up front, with a warning; the slot plays nothing (no built-in sound instead).
        QFETCH(QByteArray, content);
        QVERIFY(TemporaryWorkingDirectory::write("sounds/freq.wav", content));

        QElapsedTimer lifetime;
        lifetime.start();
        {
            QTest::ignoreMessage(QtWarningMsg,
                                 QRegularExpression("^Sound file \\./sounds/freq\\.wav cannot be played: "));
            SoundService service;
            QVERIFY(service.source(SoundType::FrequencyMessage).isEmpty());
            QVERIFY(!service.sound(SoundType::FrequencyMessage));
            QVERIFY(service.source(SoundType::Disconnected).startsWith(":/"));
            service.playSound(SoundType::FrequencyMessage);
            QVERIFY(!service.isPlaying(SoundType::FrequencyMessage));
        }
        QVERIFY(lifetime.elapsed() < 10000);
    }

    void playableReplacementsAreAccepted()
    {
        // Chunks around the data, an 18-byte format chunk, 8-bit samples and an odd-sized chunk.
        const std::vector<qint16> tone = sine(1000, 0.2, 44100, 2, 10000);
        const QByteArray files[] = {
            waveFile(2, 44100, tone, true, {{"LIST", QByteArray("INFOISFT\x03\0\0\0ab\0", 15)}},
                     {{"cue ", QByteArray(28, '\0')}, {"bext", QByteArray(602, ' ')}}),
            waveFile(1, 8000, sine(220, 0.09, 8000, 1, 8000), false, {{"junk", QByteArray("x")}}, {}),
        };
        QVERIFY(TemporaryWorkingDirectory::write("sounds/connect.wav", files[0]));
        QByteArray eightBit = files[1];
        // Rewrite as 8-bit samples: format fields and data.
        eightBit[32] = 1;
        eightBit[34] = 8;
        qToLittleEndian<quint32>(8000, eightBit.data() + 28);
        QVERIFY(TemporaryWorkingDirectory::write("sounds/error.wav", eightBit));

        SoundService service;
        QCOMPARE(service.source(SoundType::Connected), QStringLiteral("./sounds/connect.wav"));
        QCOMPARE(service.source(SoundType::Error), QStringLiteral("./sounds/error.wav"));
        // Both are read: their format and samples, nothing of the chunks around the data.
        const std::shared_ptr<const AlertOutput::Sound> stereo = service.sound(SoundType::Connected);
        QVERIFY(stereo);
        QCOMPARE(stereo->samples.size(), qsizetype(tone.size() * 2));
        const std::shared_ptr<const AlertOutput::Sound> eight = service.sound(SoundType::Error);
        QVERIFY(eight);
        QCOMPARE(eight->format, AlertOutput::SampleFormat::Unsigned8);
        QCOMPARE(eight->rate, 8000);
    }

    void replacementWithExtraChunksIsHeardInstead()
    {
        if (!pulse)
            QSKIP("no PulseAudio daemon");
        writeReplacement();
        std::vector<qint16> recorded;
        playAndRecord(SoundType::Connected, recorded);
        if (QTest::currentTestFailed())
            return;
        const auto [tone, at] = strongestWindow(recorded, replacementTone);
        const double chime = chimeLevel(recorded);
        QVERIFY2(tone > 5000, qPrintable(QString::number(tone)));
        QVERIFY2(chime < tone / 20, qPrintable(QStringLiteral("chime %1, tone %2").arg(chime).arg(tone)));
        // It plays like the default: the tone for its 1.2 s and nothing of the chunks around the data.
        const size_t window = 8820;
        int loudWindows = 0;
        for (size_t first = 0; first + window <= recorded.size(); first += window) {
            if (toneAmplitude(recorded, replacementTone, 44100, first, window) > tone / 2)
                ++loudWindows;
        }
        QVERIFY2(loudWindows >= 3 && loudWindows <= 9, qPrintable(QString::number(loudWindows)));
        // After the tone's last peak, silence: the chunks after the data (602 bytes of blanks in the
        // broadcast extension alone would sound as a step of 8224) are not played as samples.
        size_t end = 0;
        for (size_t i = 0; i < recorded.size(); ++i) {
            if (qAbs(int(recorded[i])) > 15000)
                end = i;
        }
        QVERIFY(end > 0 && end + 22050 < recorded.size());
        int after = 0;
        for (size_t i = end + 50; i < end + 22050; ++i)
            after = qMax(after, qAbs(int(recorded[i])));
        QVERIFY2(after < 2000, qPrintable(QString::number(after)));
    }

    // A slot asked for again while its sound plays goes on playing it, not from the start again (a
    // burst of texts asks for one slot thousands of times a second).
    void aRequestWhileTheSoundPlaysDoesNotRestartIt()
    {
        if (!pulse)
            QSKIP("no PulseAudio daemon");
        writeReplacement();
        SoundService service;
        QTRY_VERIFY_WITH_TIMEOUT(service.output().connected(), 5000);
        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        service.playSound(SoundType::Connected);
        runEventLoop(600);
        for (int i = 0; i < 20; ++i)
            service.playSound(SoundType::Connected);
        runEventLoop(2400);
        const std::vector<qint16> recorded = recorder.stop();
        // From the tone's first loud sample to its last: its 1.2 s (1.8 s and more when restarted).
        size_t first = 0, last = 0;
        for (size_t i = 0; i < recorded.size(); ++i) {
            if (qAbs(int(recorded[i])) > 15000) {
                if (last == 0)
                    first = i;
                last = i;
            }
        }
        QVERIFY(last > first);
        const double heard = double(last - first) / 44100.0;
        QVERIFY2(heard > 1.0 && heard < 1.5, qPrintable(QStringLiteral("the tone was heard for %1 s").arg(heard)));
    }

    void selcalCallIsHeardOnce()
    {
        if (!pulse)
            QSKIP("no PulseAudio daemon");
        SoundService service;
        SELCALPlayer *player = service.selcalPlayer();
        QTRY_VERIFY_WITH_TIMEOUT(player->hasOutput(), 5000);
        QVERIFY(!player->isPlaying());

        // Codes of another length are refused.
        service.playSELCAL("ABC");
        service.playSELCAL("ABCDE");
        QVERIFY(!player->isPlaying());

        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        service.playSELCAL("HMPS");
        QVERIFY(player->isPlaying());
        // While the call plays, another is dropped, not queued.
        service.playSELCAL("ABCD");
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 6000);
        runEventLoop(1500);
        const std::vector<qint16> recorded = recorder.stop();

        verifyCallHeard(recorded);
        if (QTest::currentTestFailed())
            return;
        // The dropped call was never played.
        for (double tone : {312.6, 346.7, 384.6, 426.6})
            QVERIFY2(strongestWindow(recorded, tone).first < 1500, qPrintable(QString::number(tone)));

        // Stopped again: the next call is accepted.
        service.playSELCAL("ABCD");
        QVERIFY(player->isPlaying());
    }

    // The GUI thread held up while a call plays (as on a loaded machine) does not hold the call
    // up: it is fed from the output's own thread, both pairs are heard on time, and the player is
    // busy until the call's end.
    void selcalCallOutlastsAHeldGuiThread()
    {
        if (!pulse)
            QSKIP("no PulseAudio daemon");
        SoundService service;
        SELCALPlayer *player = service.selcalPlayer();
        QTRY_VERIFY_WITH_TIMEOUT(player->hasOutput(), 5000);

        MonitorRecorder recorder;
        QVERIFY(recorder.start());
        QElapsedTimer call;
        call.start();
        service.playSELCAL("HMPS");
        QVERIFY(player->isPlaying());
        runEventLoop(400);
        QThread::msleep(800); // the GUI thread held inside the first pair
        runEventLoop(100);
        QVERIFY(player->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(!player->isPlaying(), 8000);
        QVERIFY2(call.elapsed() >= 2400, qPrintable(QString::number(call.elapsed())));
        runEventLoop(500);
        const std::vector<qint16> recorded = recorder.stop();
        verifyCallHeard(recorded);
        if (QTest::currentTestFailed())
            return;

        // Ended: the next call is accepted.
        service.playSELCAL("ABCD");
        QVERIFY(player->isPlaying());
    }

    // The program may end just after a call was asked for, or while one plays: the service goes
    // without a crash (the audio sink runs the event loop while it closes its stream).
    void closingDuringACall()
    {
        if (!pulse)
            QSKIP("no PulseAudio daemon");
        {
            SoundService service;
            service.playSELCAL("ABCD"); // asked for, not started yet
        }
        {
            SoundService service;
            QTRY_VERIFY_WITH_TIMEOUT(service.selcalPlayer()->hasOutput(), 5000);
            service.playSELCAL("HMPS");
            runEventLoop(300);
            QVERIFY(service.selcalPlayer()->isPlaying());
            service.playSound(SoundType(2));
        }
        runEventLoop(200);
    }
};

QTEST_MAIN(SoundPlaybackTest)
#include "SoundPlayback_test.moc"
