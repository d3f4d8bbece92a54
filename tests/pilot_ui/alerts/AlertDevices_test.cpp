// The program's alerts and SELCAL calls at a real sound server, as a pilot hears them: a private
// server of the kind XELT_ALERT_SERVER names (PulseAudio or PipeWire, scripts/lib/sound_server),
// with loudspeakers and a headset as null sinks whose monitors are recorded. The sound service is
// the program's own, made as the main view model makes it; its sounds are replacements written
// here (tones that a recording tells apart). One server for the whole program, started by the
// first case after the service was made (a login where the sound server comes up late); the cases
// run in order and leave the devices as they found them.

#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <cmath>
#include <memory>
#include <thread>

#include "AudioMeasure.h"
#include "SoundServer.h"
#include "SoundService.h"
#include "TemporaryWorkingDirectory.h"

using namespace AudioMeasure;
using devicetest::ServerKind;
using devicetest::SoundServer;

namespace
{
constexpr int Rate = 44100;
// The replacement sounds: a private message (0.5 s at 1 kHz) and the frequency click (0.1 s at
// 2.5 kHz); SELCAL "HMPS" plays 645.7 and 977.2 Hz, then 1083.9 and 1479.1 Hz.
constexpr double PrivateTone = 1000.0;
constexpr double ClickTone = 2500.0;
constexpr double SelcalFirstTone = 645.7;
// A sound counts as heard where its tone is at least this loud over 0.05 s (a replacement plays
// at 16000).
constexpr double HeardLevel = 3000.0;

void runEventLoop(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// What a device plays, from its monitor (parec against the test's server), read as the event loop
// runs; the time of each sample is known from when the recording started.
class Recording
{
public:
    Recording(SoundServer &server, const QString &device) : m_server(server), m_monitor(device + ".monitor") {}
    ~Recording() { stop(); }

    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PULSE_SERVER", QString::fromStdString(m_server.address()));
        m_process.setProcessEnvironment(environment);
        m_process.start("parec", {"--device=" + m_monitor, "--raw", "--format=s16le", "--rate=44100", "--channels=1",
                                  "--latency-msec=20"});
        if (!m_process.waitForStarted(5000))
            return false;
        QElapsedTimer waited;
        waited.start();
        while (m_process.bytesAvailable() == 0 && waited.elapsed() < 10000)
            m_process.waitForReadyRead(100);
        if (m_process.bytesAvailable() == 0)
            return false;
        m_server.pinRecording(pid_t(m_process.processId()), m_monitor.toStdString());
        m_bytes.clear();
        m_process.readAllStandardOutput(); // from here on
        return true;
    }
    // Everything recorded since start() (or the last clear()).
    std::vector<qint16> samples()
    {
        m_bytes += m_process.readAllStandardOutput();
        return samplesOf(m_bytes.left(m_bytes.size() & ~qsizetype(1)));
    }
    void clear()
    {
        m_process.readAllStandardOutput();
        m_bytes.clear();
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_server.unpinRecording(pid_t(m_process.processId()));
        m_process.terminate();
        m_process.waitForFinished(5000);
    }

private:
    SoundServer &m_server;
    QString m_monitor;
    QProcess m_process;
    QByteArray m_bytes;
};

// The streams the server reports (pactl subscribe): when each playback stream came and went, read
// as the event loop runs.
class ServerEvents
{
public:
    struct Stream
    {
        qint64 came = -1;
        qint64 went = -1;
    };
    explicit ServerEvents(SoundServer &server) : m_server(server) {}
    ~ServerEvents()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    bool start()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PULSE_SERVER", QString::fromStdString(m_server.address()));
        m_process.setProcessEnvironment(environment);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process, [this] { read(); });
        m_clock.start();
        m_process.start("pactl", {"subscribe"});
        return m_process.waitForStarted(5000);
    }
    // The playback streams, by their index, in the order they came.
    const QMap<int, Stream> &streams()
    {
        read();
        return m_streams;
    }
    qint64 now() const { return m_clock.elapsed(); }

private:
    void read()
    {
        while (m_process.canReadLine()) {
            const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
            static const QRegularExpression event("^Event '(new|remove)' on sink-input #(\\d+)$");
            const QRegularExpressionMatch match = event.match(line);
            if (!match.hasMatch())
                continue;
            Stream &stream = m_streams[match.captured(2).toInt()];
            (match.captured(1) == "new" ? stream.came : stream.went) = m_clock.elapsed();
        }
    }

    SoundServer &m_server;
    QProcess m_process;
    QElapsedTimer m_clock;
    QMap<int, Stream> m_streams;
};

// The strongest 0.05 s window of a tone in a recording.
double loudest(const std::vector<qint16> &recorded, double tone)
{
    double best = 0;
    const size_t window = 2205;
    for (size_t first = 0; first + window <= recorded.size(); first += window / 2)
        best = qMax(best, toneAmplitude(recorded, tone, Rate, first, window));
    return best;
}

// How long a tone sounds in a recording: the 0.01 s windows in which it is loud, in seconds.
double heardFor(const std::vector<qint16> &recorded, double tone)
{
    const size_t window = 441;
    int loud = 0;
    for (size_t first = 0; first + window <= recorded.size(); first += window) {
        if (toneAmplitude(recorded, tone, Rate, first, window) > HeardLevel)
            ++loud;
    }
    return loud * 0.01;
}

ServerKind kindUnderTest()
{
    return qEnvironmentVariable("XELT_ALERT_SERVER") == "PipeWire" ? ServerKind::PipeWire : ServerKind::PulseAudio;
}

// The warnings the program writes while a case runs.
QStringList warnings;
QtMessageHandler previousHandler = nullptr;
void recordWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        warnings.append(message);
    previousHandler(type, context, message);
}
} // namespace

class AlertDevicesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<TemporaryWorkingDirectory> workingDirectory;
    std::unique_ptr<SoundServer> server;
    std::unique_ptr<SoundService> service;

    // Plays a slot (or, with a code, a SELCAL call) and listens on both devices for the given
    // time; the tone's loudest window on each.
    struct Heard
    {
        double speakers = 0;
        double headset = 0;
    };
    Heard playAndListen(const std::function<void()> &play, double tone, int ms = 1500)
    {
        Recording speakers(*server, "speakers");
        Recording headset(*server, "headset");
        const bool withHeadset = deviceListed("headset");
        if (!speakers.start() || (withHeadset && !headset.start())) {
            qWarning("a recording did not start");
            return {-1, -1};
        }
        play();
        runEventLoop(ms);
        return {loudest(speakers.samples(), tone), withHeadset ? loudest(headset.samples(), tone) : 0.0};
    }

    // A private message and a SELCAL call are heard on the headset and not on the loudspeakers.
    void verifyOnTheHeadsetOnly(const char *when)
    {
        const Heard text = playAndListen([this] { service->playSound(SoundType::PrivateMessage); }, PrivateTone);
        const Heard selcal = playAndListen([this] { service->playSELCAL("HMPS"); }, SelcalFirstTone, 3000);
        qInfo("%s: private message %.0f on the headset, %.0f on the loudspeakers; SELCAL %.0f on the headset, "
              "%.0f on the loudspeakers",
              when, text.headset, text.speakers, selcal.headset, selcal.speakers);
        for (const Heard &heard : {text, selcal})
            QVERIFY2(heard.headset > HeardLevel && heard.speakers < HeardLevel / 4,
                     qPrintable(QStringLiteral("%1 / %2").arg(heard.headset).arg(heard.speakers)));
    }

    bool deviceListed(const char *sink)
    {
        const devicetest::CommandResult sinks = server->pactl({"list", "short", "sinks"});
        return sinks.ok && sinks.output.find(std::string("\t") + sink + "\t") != std::string::npos;
    }

    bool setDefault(const char *sink)
    {
        return server->pactl({"set-default-sink", sink}).ok;
    }

private slots:
    void initTestCase()
    {
        if (!SoundServer::installed(kindUnderTest()))
            QSKIP("the sound server's programs are not installed");
        previousHandler = qInstallMessageHandler(recordWarnings);
        workingDirectory = std::make_unique<TemporaryWorkingDirectory>();
        QVERIFY(workingDirectory->isValid());
        QVERIFY(TemporaryWorkingDirectory::write("sounds/private.wav",
                                                 waveFile(1, Rate, sine(PrivateTone, 0.5, Rate, 1, 16000), false, {}, {})));
        QVERIFY(TemporaryWorkingDirectory::write("sounds/freq.wav",
                                                 waveFile(1, Rate, sine(ClickTone, 0.1, Rate, 1, 16000), false, {}, {})));
        server = std::make_unique<SoundServer>(kindUnderTest());
        server->useForThisProcess();
        // XELT_ALERT_SERVER_FIRST: the server answers before the service is made, and the case of
        // a late server is left out (to look at the other cases alone).
        if (qEnvironmentVariableIsSet("XELT_ALERT_SERVER_FIRST")) {
            QVERIFY2(server->start(), server->lastError().c_str());
            QVERIFY(server->loadSink("speakers"));
            QVERIFY(setDefault("speakers"));
            service = std::make_unique<SoundService>();
            runEventLoop(2000);
        }
    }

    void cleanupTestCase()
    {
        service.reset();
        if (previousHandler != nullptr)
            qInstallMessageHandler(previousHandler);
        server.reset();
        workingDirectory.reset();
    }

    // The program starts while no sound server answers; once one does, its alerts and SELCAL
    // calls are heard within 2 s, and nobody is told that the output cannot take SELCAL's format.
    void alertsAreHeardOnceALateServerAnswers()
    {
        if (service)
            QSKIP("the server answered first");
        warnings.clear();
        service = std::make_unique<SoundService>();
        // Asked for while nothing answers: dropped, nothing breaks.
        service->playSound(SoundType::PrivateMessage);
        service->playSELCAL("HMPS");
        runEventLoop(2500);

        QVERIFY2(server->start(), server->lastError().c_str());
        QVERIFY(server->loadSink("speakers"));
        QVERIFY(setDefault("speakers"));
        QElapsedTimer arrived;
        arrived.start();
        runEventLoop(2000);

        const Heard text = playAndListen([this] { service->playSound(SoundType::PrivateMessage); }, PrivateTone);
        const Heard selcal = playAndListen([this] { service->playSELCAL("HMPS"); }, SelcalFirstTone);
        qInfo("%s: the server answered; 2 s later a private message was heard at %.0f, a SELCAL call at %.0f",
              devicetest::kindName(kindUnderTest()).c_str(), text.speakers, selcal.speakers);
        QVERIFY2(text.speakers > HeardLevel, qPrintable(QString::number(text.speakers)));
        QVERIFY2(selcal.speakers > HeardLevel, qPrintable(QString::number(selcal.speakers)));
        for (const QString &warning : warnings)
            QVERIFY2(!warning.contains("is not supported by device"), qPrintable(warning));
        // Let the call end before the next case.
        runEventLoop(2500);
    }

    // Every alert and SELCAL call plays on the output that is the default as it plays: a headset
    // made the default, the headset unplugged (the loudspeakers again), and plugged back as the
    // default.
    void alertsFollowTheDefaultOutput()
    {
        QVERIFY(service);
        QVERIFY(server->loadSink("headset"));
        QVERIFY(setDefault("headset"));
        runEventLoop(2000);
        verifyOnTheHeadsetOnly("headset made the default");
        if (QTest::currentTestFailed())
            return;

        QVERIFY(server->unload("headset"));
        runEventLoop(2000);
        const Heard text = playAndListen([this] { service->playSound(SoundType::PrivateMessage); }, PrivateTone);
        qInfo("headset unplugged: private message %.0f on the loudspeakers", text.speakers);
        QVERIFY2(text.speakers > HeardLevel, qPrintable(QString::number(text.speakers)));

        QVERIFY(server->load("headset"));
        QVERIFY(setDefault("headset"));
        runEventLoop(2000);
        verifyOnTheHeadsetOnly("headset back as the default");
        if (QTest::currentTestFailed())
            return;

        QVERIFY(setDefault("speakers"));
        QVERIFY(server->unload("headset"));
        runEventLoop(1000);
    }

    // A text and a SELCAL call that arrive while the server hangs for 8 s never hold the GUI
    // thread: a timer on it is never late by more than 0.25 s. Once the server answers, the next
    // alerts are heard.
    void theWindowAnswersWhileTheServerHangs()
    {
        QVERIFY(service);
        QElapsedTimer clock;
        qint64 last = 0, longest = 0;
        QTimer tick;
        tick.setInterval(20);
        connect(&tick, &QTimer::timeout, &tick, [&] {
            const qint64 now = clock.elapsed();
            longest = qMax(longest, now - last);
            last = now;
        });
        clock.start();
        tick.start();
        // The server answers again after 8 s whatever the GUI thread does.
        server->hang();
        std::thread resumer([this] {
            std::this_thread::sleep_for(std::chrono::seconds(8));
            server->resume();
        });
        runEventLoop(1500);
        service->playSound(SoundType::PrivateMessage);
        runEventLoop(1500);
        service->playSELCAL("HMPS");
        // The program may also close now: a service with a sound waiting on the hung server goes
        // at once.
        QElapsedTimer closing;
        {
            SoundService closed;
            runEventLoop(200);
            closed.playSound(SoundType::PrivateMessage);
            runEventLoop(200);
            closing.start();
        }
        const qint64 closedIn = closing.elapsed();
        runEventLoop(5100);
        resumer.join();
        tick.stop();
        qInfo("the GUI thread's longest pause during an 8 s hang with a text and a SELCAL call in it: %lld ms",
              longest);
        QVERIFY2(longest <= 250, qPrintable(QString::number(longest)));
        qInfo("a service closed while the server hung went in %lld ms", closedIn);
        QVERIFY2(closedIn < 250, qPrintable(QString::number(closedIn)));

        // What was asked for during the hang has played or gone by now; the next alerts are heard.
        runEventLoop(4000);
        const Heard text = playAndListen([this] { service->playSound(SoundType::PrivateMessage); }, PrivateTone);
        const Heard selcal = playAndListen([this] { service->playSELCAL("HMPS"); }, SelcalFirstTone, 3000);
        qInfo("after the hang: private message %.0f, SELCAL %.0f", text.speakers, selcal.speakers);
        QVERIFY2(text.speakers > HeardLevel, qPrintable(QString::number(text.speakers)));
        QVERIFY2(selcal.speakers > HeardLevel, qPrintable(QString::number(selcal.speakers)));
    }

    // The frequency click (0.1 s) is heard whole for every request made while it is not playing,
    // with a recording that runs throughout: right after another alert, and after quiet spells.
    void everyClickIsHeardWhole()
    {
        QVERIFY(service);
        Recording speakers(*server, "speakers");
        QVERIFY(speakers.start());
        QList<double> heard;
        for (int quiet : {0, 300, 1000, 3000}) {
            runEventLoop(quiet);
            speakers.clear();
            service->playSound(SoundType::FrequencyMessage);
            runEventLoop(600);
            heard.append(heardFor(speakers.samples(), ClickTone));
        }
        qInfo() << "the click heard for (s):" << heard;
        for (double seconds : heard)
            QVERIFY2(seconds >= 0.08 && seconds <= 0.13, qPrintable(QDebug::toString(heard)));
    }

    // After quiet spells long enough for the server to suspend the idle loudspeakers (nothing
    // records them then), each click is a stream of its own on the server that plays its 0.1 s and
    // ends. The spells are 8 s unless XELT_ALERT_QUIET_SPELLS lists others (seconds, by commas).
    void theClickIsPlayedAfterQuietSpells()
    {
        QVERIFY(service);
        if (server->kind() == ServerKind::PulseAudio)
            QVERIFY(server->pactl({"load-module", "module-suspend-on-idle", "timeout=5"}).ok);
        QList<int> spells{8};
        if (qEnvironmentVariableIsSet("XELT_ALERT_QUIET_SPELLS")) {
            spells.clear();
            for (const QString &spell : qEnvironmentVariable("XELT_ALERT_QUIET_SPELLS").split(','))
                spells.append(spell.toInt());
        }
        ServerEvents events(*server);
        QVERIFY(events.start());
        for (int spell : spells) {
            runEventLoop(spell * 1000);
            const devicetest::CommandResult sinks = server->pactl({"list", "short", "sinks"});
            const bool suspended = sinks.output.find("SUSPENDED") != std::string::npos;
            const int before = events.streams().size();
            const qint64 asked = events.now();
            service->playSound(SoundType::FrequencyMessage);
            QElapsedTimer playing;
            playing.start();
            while (service->isPlaying(SoundType::FrequencyMessage) && playing.elapsed() < 5000)
                runEventLoop(10);
            const qint64 busy = playing.elapsed();
            runEventLoop(2500);
            const QMap<int, ServerEvents::Stream> &streams = events.streams();
            QVERIFY2(streams.size() == before + 1,
                     qPrintable(QStringLiteral("after %1 s: %2 new streams").arg(spell).arg(streams.size() - before)));
            const ServerEvents::Stream stream = streams.last();
            qInfo("after %d s of quiet (loudspeakers %s): the click's stream came %lld ms after the request and "
                  "went %lld ms after it came; the slot took requests again after %lld ms",
                  spell, suspended ? "suspended" : "not suspended", stream.came - asked, stream.went - stream.came, busy);
            QVERIFY2(stream.came >= 0 && stream.came - asked < 200, qPrintable(QString::number(stream.came - asked)));
            // Played whole; a click asked for soon after it is heard, not dropped as a click still
            // playing.
            QVERIFY2(stream.went - stream.came >= 90, qPrintable(QString::number(stream.went - stream.came)));
            QVERIFY2(busy >= 90 && busy < 400, qPrintable(QString::number(busy)));
        }
    }

    // A hundred alerts cost nothing that stays: no thread and no stream is left behind, and the
    // memory is where it was after the first twenty.
    void aHundredAlertsLeaveNothingBehind()
    {
        QVERIFY(service);
        auto threads = [] { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); };
        auto resident = [] {
            QFile status("/proc/self/status");
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : status.readAll().split('\n'))
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').first().toLongLong();
            return qint64(-1);
        };
        const SoundType played[] = {SoundType::FrequencyMessage, SoundType::PrivateMessage, SoundType::Connected,
                                   SoundType::TcasTraffic};
        qint64 warmMemory = 0;
        int warmThreads = 0;
        for (int alert = 0; alert < 100; ++alert) {
            service->playSound(played[alert % 4]);
            if (alert % 10 == 9)
                service->playSELCAL("HMPS");
            runEventLoop(60);
            if (alert == 19) {
                runEventLoop(3000);
                warmMemory = resident();
                warmThreads = threads();
            }
        }
        runEventLoop(3000);
        qInfo("after 20 alerts: %d threads, %lld kB resident; after 100: %d threads, %lld kB; streams made %llu, "
              "ended %llu",
              warmThreads, warmMemory, int(threads()), resident(),
              (unsigned long long)service->output().streamsStarted(), (unsigned long long)service->output().streamsEnded());
        QCOMPARE(int(threads()), warmThreads);
        QVERIFY(resident() - warmMemory < 2048);
        QCOMPARE(service->output().streamsStarted(), service->output().streamsEnded());
    }
};

QTEST_MAIN(AlertDevicesTest)
#include "AlertDevices_test.moc"
