// The program's start-up pieces: Qt's messages in the log as written, the single-instance guard
// with holders in child processes (one killed, one running), the working folders and the sounds
// read-me, the back end made in its order and registered for the screens, the tick and ping
// threads, and the back end's end.

#include <QtTest>

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <functional>
#include <grp.h>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "ASIOCore.h"
#include "AddMtlTestAircraftViewModel.h"
#include "AutoUnicomViewModel.h"
#include "BackEnd.h"
#include "ConnectViewModel.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "FakePluginPeer.h"
#include "KeychainTestSupport.h"
#include "Log.h"
#include "LoginViewModel.h"
#include "MainViewModel.h"
#include "MessageHandler.h"
#include "NetworkConnectViewModel.h"
#include "SimulatorData.h"
#include "SingleInstanceGuard.h"
#include "TCASViewModel.h"
#include "TemporaryWorkingDirectory.h"
#include "TimerThreads.h"
#include "api/WebApiTestSupport.h"
#include "settings/SettingsTestSupport.h"

namespace
{
// Opcodes looked up among the frames the fake peer has received: the ping under test, and the
// request sent behind it as a marker.
constexpr uint16_t OpPing = 0x2044;
constexpr uint16_t OpRequestInfo = 0x2042;

// A key of this test run only, so no other test (or program) meets it.
QString uniqueKey(const char *what)
{
    // The process id keeps parallel runs apart. A child is handed the finished key on its command
    // line, since building it there would put the child's own id in it.
    return QStringLiteral("net.xelt.test.%1.%2.PilotUI").arg(QLatin1String(what)).arg(QCoreApplication::applicationPid());
}

// The child modes of this program: "hold-guard KEY killed|running" takes the guard, says "held"
// on its output, then kills itself or waits to be killed.
int runChild(const QString &key, const QString &mode)
{
    SingleInstanceGuard guard(key);
    // A refused child ends without saying "held", which childHoldingGuard() turns into a null
    // pointer.
    if (!guard.acquire())
        return 2;
    fputs("held\n", stdout);
    // Standard output is a pipe here and so fully buffered: without the flush the line would be
    // lost with SIGKILL, or never leave the waiting child.
    fflush(stdout);
    // SIGKILL cannot be caught, so no destructor runs and the guard gets no chance to release
    // anything itself.
    if (mode == QLatin1String("killed"))
        raise(SIGKILL);
    // pause() returns after a handled signal, hence the loop. The guard stays in scope, and so
    // held, until the parent kills the process.
    for (;;)
        pause();
}

// A child of this program holding the guard under the key, once it says so; `prepare` may set
// the child up (its environment, the user it runs as).
std::unique_ptr<QProcess> childHoldingGuard(const QString &key, const char *mode,
                                            const std::function<void(QProcess &)> &prepare = {})
{
    auto child = std::make_unique<QProcess>();
    // Before start(), because the environment and the child process modifier are applied when the
    // process is started.
    if (prepare)
        prepare(*child);
    // With the program's own name these make the four arguments that main() looks for.
    child->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("hold-guard"), key, QString::fromLatin1(mode)});
    if (!child->waitForStarted(10000))
        return nullptr;
    QByteArray said;
    // The output may come in pieces, so it is gathered until the whole line is there. The loop
    // gives up when nothing arrives for 10 s or the child has ended.
    while (!said.contains("held\n") && child->waitForReadyRead(10000))
        said += child->readAllStandardOutput();
    // On the null path the QProcess is destroyed here, which kills a child that is still running.
    return said.contains("held\n") ? std::move(child) : nullptr;
}

// A file that cannot be opened reads as empty, so callers cannot tell a missing file from an empty
// one by the result.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Qt Test runs the cases in the order they are declared, and the later ones depend on it. The log,
// guard and folder cases stand alone. Then backEndMadeInOrderAndRegistered() builds the back end
// against a fake web API and a fake plugin peer, establishedLinkStartsTheSignIn() brings up the
// link that the ping cases need, and backEndEnds() takes it all down. The cases in between skip
// when the back end was not made.
class StartupTest : public QObject
{
    Q_OBJECT

    // The back end of the later cases, made once for this program.
    std::unique_ptr<TemporarySettingsFolder> m_settingsFolder;
    std::unique_ptr<TemporaryWorkingDirectory> m_working;
    std::unique_ptr<FakeWebApi> m_api;
    std::unique_ptr<FakePluginPeer> m_peer;
    // The keychain service name of this run; backEndEnds() needs it again to remove the entries
    // stored under it.
    QString m_service;
    // Set only once BackEnd::create() has returned, so it stays false when the making case ends
    // earlier, and the cases that depend on it skip.
    bool m_backEndMade = false;

private slots:
    void messagesGoToTheLogAsWritten_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        QTest::newRow("debug") << int(QtDebugMsg) << "a debug line" << "[DBG] a debug line";
        QTest::newRow("info") << int(QtInfoMsg) << "an info line" << "[INF] an info line";
        QTest::newRow("warning") << int(QtWarningMsg) << "a warning" << "[WRN] a warning";
        QTest::newRow("critical") << int(QtCriticalMsg) << "a critical one" << "[ERR] a critical one";
        // Used as a printf format, this text would turn "%%" into "%", and "%s" and "%n" would
        // reach for arguments that were never passed. The expected line keeps every character,
        // "%1" included.
        QTest::newRow("format directives taken literally")
            << int(QtWarningMsg) << "100% of %s and %n, %d%%, %x %p %1" << "[WRN] 100% of %s and %n, %d%%, %x %p %1";
        QTest::newRow("UTF-8") << int(QtInfoMsg) << QStringLiteral("Zürich – ATIS ✈") << QStringLiteral("[INF] Zürich – ATIS ✈");
    }
    void messagesGoToTheLogAsWritten()
    {
        QFETCH(int, type);
        QFETCH(QString, text);
        QFETCH(QString, line);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("test.log"));
        QVERIFY(sLog->SetLogPath(path.toStdString()));
        const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
        // Called directly, so that the case can supply a context of its own and look for its words
        // in the file afterwards.
        messageHandler(QtMsgType(type), QMessageLogContext("file.cpp", 12, "function", "category"), text);
        // Put back before the first check on the result, as a failing check returns from the
        // function at once.
        qInstallMessageHandler(previous);
        sLog->CloseLogFile();

        const QString written = QString::fromUtf8(readFile(path));
        QCOMPARE(written.count(QLatin1Char('\n')), 1);
        // Only the end is compared, which leaves open what the log writes in front of the level.
        QVERIFY2(written.endsWith(line + QLatin1Char('\n')), qPrintable(written));
        // The context is not logged.
        QVERIFY(!written.contains(QStringLiteral("file.cpp")) && !written.contains(QStringLiteral("category")));
    }

    void messagesFromEveryThreadAndAfterTheFileClosed()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("threads.log"));
        QVERIFY(sLog->SetLogPath(path.toStdString()));
        const QtMessageHandler previous = qInstallMessageHandler(messageHandler);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([t] {
                // qWarning itself turns "%%s" into "%s"; that "%s" then has to come through the
                // log unchanged, which the check on each line's end shows.
                for (int i = 0; i < 250; ++i)
                    qWarning("thread %d line %d %%s", t, i);
            });
        // All writers have ended before the file is closed, so each of the 4 x 250 lines is due in
        // it.
        for (std::thread &thread : threads)
            thread.join();
        sLog->CloseLogFile();
        // Still handled (standard error only) once the file is closed.
        qWarning("after the file closed");
        // Only now, so that the warning above still passes through messageHandler. Had it reached
        // the file, the split below would give 1002 parts instead of 1001.
        qInstallMessageHandler(previous);

        const QList<QByteArray> lines = readFile(path).split('\n');
        QCOMPARE(lines.size(), 1001); // and the empty rest after the last line feed
        // The threads may interleave in any order, so only the shape of each line is checked; two
        // lines run together or torn apart would fail it.
        for (int i = 0; i < 1000; ++i)
            QVERIFY2(lines.at(i).contains("[WRN] thread ") && lines.at(i).endsWith(" %s"), lines.at(i).constData());
    }

    void guardRefusesASecondHolder()
    {
        const QString key = uniqueKey("second");
        {
            SingleInstanceGuard first(key);
            QVERIFY(first.acquire());
            QVERIFY(first.held());
            // Both guards are in one process: a lock that belongs to the process as a whole would
            // let this one through.
            SingleInstanceGuard second(key);
            QVERIFY(!second.acquire());
            QVERIFY(!second.held());
        }
        // The first is gone: the next start takes it.
        SingleInstanceGuard third(key);
        QVERIFY(third.acquire());
        // The lock lives in the user's own runtime folder.
        QCOMPARE(QFileInfo(third.lockPath()).absolutePath(),
                 QFileInfo(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).absoluteFilePath());
    }

    void aKilledHolderNeverBlocks()
    {
        const QString key = uniqueKey("killed");
        const auto child = childHoldingGuard(key, "killed");
        QVERIFY(child != nullptr);
        QVERIFY(child->waitForFinished(10000));
        // A crash exit shows that the signal ended the child, not an ordinary return from
        // runChild().
        QCOMPARE(child->exitStatus(), QProcess::CrashExit);

        // Its lock file is still there; the lock went with the process.
        SingleInstanceGuard next(key);
        QVERIFY(QFileInfo::exists(next.lockPath()));
        QVERIFY(next.acquire());
    }

    void runningHolderIsNotReleased()
    {
        const QString key = uniqueKey("running");
        const auto child = childHoldingGuard(key, "running");
        QVERIFY(child != nullptr);
        {
            SingleInstanceGuard other(key);
            QVERIFY(!other.acquire());
            // Asked twice on purpose: a refused attempt must not disturb the holder's lock and so
            // let the next attempt in.
            QVERIFY(!other.acquire());
        }
        child->kill();
        // The lock is free only once the process is really gone, so its end is awaited before the
        // next guard tries.
        QVERIFY(child->waitForFinished(10000));
        SingleInstanceGuard next(key);
        QVERIFY(next.acquire());
    }

    void anotherUsersInstanceNeverBlocks()
    {
        if (::geteuid() != 0)
            QSKIP("running a holder as another user needs root");
        constexpr uid_t Nobody = 65534;
        // Both users share the temporary folder, as users of one machine do; each has a runtime
        // folder of its own.
        QTemporaryDir shared;
        QTemporaryDir otherRuntime;
        QTemporaryDir ownRuntime;
        QVERIFY(shared.isValid() && otherRuntime.isValid() && ownRuntime.isValid());
        // Open to everyone with the sticky bit, like the usual /tmp. QTemporaryDir makes a folder
        // for its owner only, which the other user could not enter.
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 01777), 0);
        // Made by root, the folder has to be handed over: a runtime folder is expected to belong
        // to the user running the program, with mode 0700.
        QCOMPARE(::chown(QFile::encodeName(otherRuntime.path()).constData(), Nobody, Nobody), 0);
        QCOMPARE(::chmod(QFile::encodeName(otherRuntime.path()).constData(), 0700), 0);
        QCOMPARE(::chmod(QFile::encodeName(ownRuntime.path()).constData(), 0700), 0);
        const QByteArray oldTemporary = qgetenv("TMPDIR");
        const QByteArray oldRuntime = qgetenv("XDG_RUNTIME_DIR");
        const auto restore = qScopeGuard([&] {
            qputenv("TMPDIR", oldTemporary);
            qputenv("XDG_RUNTIME_DIR", oldRuntime);
        });
        qputenv("TMPDIR", QFile::encodeName(shared.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(ownRuntime.path()));

        // One key for both users, so that only the user and the folders tell the two instances
        // apart.
        const QString key = uniqueKey("user");
        // Capturing by reference is fine, as childHoldingGuard() calls this before it returns and
        // does not keep it.
        const auto child = childHoldingGuard(key, "running", [&](QProcess &process) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("TMPDIR"), shared.path());
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), otherRuntime.path());
            // The inherited home is that of root, which the other user may not be able to enter.
            environment.insert(QStringLiteral("HOME"), otherRuntime.path());
            process.setProcessEnvironment(environment);
            // Runs in the child between fork and exec, so the test itself stays root.
            process.setChildProcessModifier([] {
                // The user id goes last: once root is given up, setgroups and setgid would be
                // refused. On failure the child leaves through _exit, without running the exit
                // handlers copied from the parent, and never says "held".
                if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
                    ::_exit(3);
            });
        });
        QVERIFY2(child != nullptr, "a holder running as user nobody");

        // This user's instance starts all the same.
        SingleInstanceGuard mine(key);
        QVERIFY(mine.acquire());
        child->kill();
        QVERIFY(child->waitForFinished(10000));
    }

    void workingFoldersAndReadme()
    {
        TemporaryWorkingDirectory working;
        QVERIFY(working.isValid());
        BackEnd::prepareWorkingFolders();
        QVERIFY(QFileInfo(QStringLiteral("data")).isDir());
        QVERIFY(QFileInfo(QStringLiteral("sounds")).isDir());
        const QByteArray readme = readFile(QStringLiteral("sounds/Readme.txt"));
        QCOMPARE(readme, readFile(QStringLiteral(":/imports/PilotUi/sounds/Readme.txt")));
        // Two unreadable files would compare equal as empty arrays above; this shows that there is
        // a real text.
        QVERIFY(readme.startsWith("To customize UI Sounds, put .wav file with following name\n"));
        // The user may edit the copy.
        QVERIFY(QFileInfo(QStringLiteral("sounds/Readme.txt")).permissions().testFlag(QFileDevice::WriteOwner));

        // An edited read-me and the folders' contents stay as they are.
        QVERIFY(TemporaryWorkingDirectory::write(QStringLiteral("sounds/Readme.txt"), "my notes"));
        QVERIFY(TemporaryWorkingDirectory::write(QStringLiteral("sounds/freq.wav"), "RIFF"));
        QVERIFY(TemporaryWorkingDirectory::write(QStringLiteral("data/mtlList.xml"), "<list/>"));
        // The second call stands for a later start, which finds everything in place and must
        // overwrite nothing.
        BackEnd::prepareWorkingFolders();
        QCOMPARE(readFile(QStringLiteral("sounds/Readme.txt")), QByteArray("my notes"));
        QCOMPARE(readFile(QStringLiteral("sounds/freq.wav")), QByteArray("RIFF"));
        QCOMPARE(readFile(QStringLiteral("data/mtlList.xml")), QByteArray("<list/>"));
    }

    void workingFoldersThatCannotBeMade()
    {
        TemporaryWorkingDirectory working;
        // "data" and "sounds" are files: nothing can be made, nothing is reported, nothing breaks.
        QVERIFY(TemporaryWorkingDirectory::write(QStringLiteral("data"), "x"));
        QVERIFY(TemporaryWorkingDirectory::write(QStringLiteral("sounds"), "y"));
        BackEnd::prepareWorkingFolders();
        QCOMPARE(readFile(QStringLiteral("data")), QByteArray("x"));
        QCOMPARE(readFile(QStringLiteral("sounds")), QByteArray("y"));
    }

    void backEndMadeInOrderAndRegistered()
    {
        XELT_REQUIRE_SECRET_SERVICE();
        m_settingsFolder = std::make_unique<TemporarySettingsFolder>();
        m_working = std::make_unique<TemporaryWorkingDirectory>();
        m_api = webapitest::startFake();
        m_peer = std::make_unique<FakePluginPeer>();
        m_service = keychaintest::uniqueService(QStringLiteral("startup"));
        {
            // In a block of its own, so that this access to the settings is gone before
            // BackEnd::create() runs.
            auto raw = m_settingsFolder->raw();
            // The peer's own port, so that the link made later reaches the fake; the check on the
            // client's port below shows that the setting was read.
            raw->setValue(QStringLiteral("zemra/port"), m_peer->port());
            raw->setValue(QStringLiteral("webapi/host"), m_api->hostAndPort());
            raw->setValue(QStringLiteral("webapi/ca_certificates"), webapitest::certificates().authorityFile);
        }

        BackEnd::create(qApp, m_service);
        m_backEndMade = true;
        QVERIFY(pASIOCoreThread != nullptr);
        QVERIFY(sExternalInterfaceNetworkClient != nullptr);
        // No parent here, unlike the objects below which belong to the application:
        // BackEnd::stop() ends the client, before BackEnd::destroy() is called.
        QCOMPARE(sExternalInterfaceNetworkClient->parent(), nullptr);
        QCOMPARE(sExternalInterfaceNetworkClient->port(), m_peer->port());
        // In the same order as the list in the QML document below, as the two are compared index
        // by index.
        QObject *const objects[] = {sExternalUIConfiguration, sSimulatorData, sMainViewModel, sConnectViewModel,
                                    sLoginViewModel, sNetworkConnectViewModel, sTCASViewModel,
                                    sAutoUnicomViewModel, sAddMtlTestAircraftViewModel};
        for (QObject *object : objects)
        {
            QVERIFY(object != nullptr);
            QCOMPARE(object->parent(), qApp);
        }
        QVERIFY(QFileInfo(QStringLiteral("sounds/Readme.txt")).isFile());

        // The documents reach the same objects through the singletons.
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
            import QtQml
            import PilotUi.Configuration 1.0
            import PilotUi.SimulatorData 1.0
            import PilotUi.ViewModels 1.0
            QtObject {
                property var objects: [ExternalUIConfiguration, SimulatorData, MainViewModel, ConnectViewModel,
                    LoginViewModel, NetworkConnectViewModel, TCASViewModel, AutoUnicomViewModel,
                    AddMtlTestAircraftViewModel]
                property int input: ConnectViewModel.INPUT
                property int authorized: LoginViewModel.AUTHORIZED
                property int connected: SimulatorData.CONNECTED
            })",
                          QUrl());
        std::unique_ptr<QObject> document(component.create());
        // An import or a singleton name that is not registered shows up here, with the engine's
        // own error text.
        QVERIFY2(document != nullptr, qPrintable(component.errorString()));
        const QVariantList seen = document->property("objects").toList();
        QCOMPARE(seen.size(), int(std::size(objects)));
        // Pointers are compared, since a registration that let the engine make its own instance
        // would still give an object of the right type.
        for (int i = 0; i < seen.size(); ++i)
            QCOMPARE(seen.at(i).value<QObject *>(), objects[i]);
        QCOMPARE(document->property("input").toInt(), int(ConnectViewModel::INPUT));
        QCOMPARE(document->property("authorized").toInt(), int(LoginViewModel::AUTHORIZED));
        QCOMPARE(document->property("connected").toInt(), int(SimulatorData::CONNECTED));
    }

    void signInAnnouncementsReachTheMainViewModel()
    {
        if (!m_backEndMade)
            QSKIP("no back end");
        // A newer version: the texts of the UPDATE button and popup.
        emit sLoginViewModel->newVersionAnnounced(QStringLiteral("1.14.0.1"),
                                                  QUrl(QStringLiteral("https://example.invalid/get/1.14.0.1")),
                                                  QStringLiteral("# Changes\n- more"));
        QCOMPARE(sMainViewModel->newVersionAvailable(), QStringLiteral("1.14.0.1"));
        QCOMPARE(sMainViewModel->newVersionDownloadUrl(), QUrl(QStringLiteral("https://example.invalid/get/1.14.0.1")));
        QCOMPARE(sMainViewModel->newVersionChangeLog(), QStringLiteral("# Changes\n- more"));
        // An error while signed in: an alert.
        QSignalSpy alerts(sMainViewModel, &MainViewModel::alertRequested);
        emit sLoginViewModel->errorWhileSignedIn(QStringLiteral("The server is busy"));
        // The version texts above are expected as soon as the signal returns, while the alert may
        // take a turn of the event loop.
        QTRY_COMPARE_WITH_TIMEOUT(alerts.size(), 1, 5000);
        QCOMPARE(alerts.first().first().toString(), QStringLiteral("The server is busy"));
        // The back end is shared with the cases that follow, so the announced version is taken
        // back.
        sMainViewModel->setNewVersionAvailable(QString());
        sMainViewModel->setNewVersionDownloadUrl(QUrl());
        sMainViewModel->setNewVersionChangeLog(QString());
    }

    void establishedLinkStartsTheSignIn()
    {
        if (!m_backEndMade)
            QSKIP("no back end");
        // Nothing asked of the web API before the link is up; each establishment asks for a client
        // token while none is held.
        QCOMPARE(m_api->requests().size(), 0);
        // Only the address is given; the port is the one put into the settings before the back end
        // was made. The link stays up afterwards for the ping cases.
        sConnectViewModel->connectToPilotCore(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE_WITH_TIMEOUT(sConnectViewModel->state(), ConnectViewModel::ESTABLISHED, 10000);
        QVERIFY(webapitest::waitForRequests(*m_api, 1));
        QCOMPARE(m_api->requests().at(0).formField("grant_type"), QByteArray("client_credentials"));
    }

    void tickThreadTicksOnTheGuiThread()
    {
        if (!m_backEndMade)
            QSKIP("no back end");
        QList<QThread *> threads;
        QStringList texts;
        // The lambda refers to the two local lists, while sender and receiver both outlive this
        // function; that is why the connection is cut at the end.
        connect(sMainViewModel, &MainViewModel::ticked, this, [&] {
            threads.append(QThread::currentThread());
            texts.append(sMainViewModel->tickString());
        });
        TickThread tick;
        tick.start();
        // Four ticks give at least three pairs of neighbouring texts to compare.
        QTRY_VERIFY_WITH_TIMEOUT(threads.size() >= 4, 5000);
        tick.quit();
        QVERIFY(tick.wait(5000));
        // Delivers ticks that the thread had queued before it ended; otherwise one could arrive
        // after the count is taken and look like a late tick.
        QCoreApplication::processEvents();
        for (QThread *thread : threads)
            QCOMPARE(thread, qApp->thread());
        // The text the window repaints with changes at every tick.
        for (qsizetype i = 1; i < texts.size(); ++i)
            QVERIFY(texts.at(i) != texts.at(i - 1));
        // Once the thread has ended no tick follows.
        const qsizetype count = threads.size();
        // Three periods, time enough for a thread still running to tick again.
        QTest::qWait(3 * TickThread::PeriodMs);
        QCOMPARE(threads.size(), count);
        disconnect(sMainViewModel, &MainViewModel::ticked, this, nullptr);
    }

    void pingOnlyWhileTheNetworkIsConnected_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("pinged");
        QTest::newRow("disconnected") << int(SimulatorData::DISCONNECTED) << false;
        QTest::newRow("connecting") << int(SimulatorData::CONNECTING) << false;
        QTest::newRow("connected") << int(SimulatorData::CONNECTED) << true;
    }
    void pingOnlyWhileTheNetworkIsConnected()
    {
        if (!m_backEndMade)
            QSKIP("no back end");
        QFETCH(int, status);
        QFETCH(bool, pinged);
        // Left so by establishedLinkStartsTheSignIn(); without a link no frame could reach the
        // peer and the rows expecting no ping would prove nothing.
        QCOMPARE(sConnectViewModel->state(), ConnectViewModel::ESTABLISHED);
        sSimulatorData->setNetworkStatus(SimulatorData::NetworkStatus(status));
        // The peer keeps the frames of earlier rows, so differences are counted, not totals.
        const size_t before = m_peer->framesWithOpcode(OpPing).size();
        const size_t markers = m_peer->framesWithOpcode(OpRequestInfo).size();

        PingThread ping;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The thread is never started. The object lives in this thread, so the call runs at once
        // and exactly one tick is tested.
        QVERIFY(QMetaObject::invokeMethod(&ping, "tick"));
        // A marker sent after it: once it has arrived, so has a ping sent before.
        sExternalInterfaceNetworkClient->Send_CL_REQUEST_INFO(QStringLiteral("MARKER"));
        // The marker gives the rows without a ping something definite to wait for, instead of a
        // fixed delay.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->framesWithOpcode(OpRequestInfo).size(), markers + 1, 5000);
        const std::vector<FakePluginPeer::Bytes> pings = m_peer->framesWithOpcode(OpPing);
        QCOMPARE(pings.size() - before, size_t(pinged ? 1 : 0));
        if (pinged)
        {
            const FakePluginPeer::Bytes &frame = pings.back();
            QCOMPARE(frame.size(), size_t(10));
            quint64 seconds = 0;
            // The time fills bytes 2 to 9, lowest byte first, so it is put together from the end.
            // With 01 02 in bytes 2 and 3 and zeros after them, the value becomes 2 at i = 3 and 2
            // * 256 + 1 = 513 at i = 2.
            for (int i = 9; i >= 2; --i)
                seconds = seconds << 8 | frame[size_t(i)];
            // The clock was read before the tick, so a few seconds' difference is allowed on a
            // slow machine.
            QVERIFY(qAbs(qint64(seconds) - now) <= 5);
        }
        sSimulatorData->setNetworkStatus(SimulatorData::DISCONNECTED);
    }

    void backEndEnds()
    {
        if (!m_backEndMade)
            QSKIP("no back end");
        // The link is closed first, while the client and its thread still exist, so that the state
        // change and the peer's side can both be awaited before stop() removes them.
        BackEnd::closeLink();
        QTRY_COMPARE_WITH_TIMEOUT(sConnectViewModel->state(), ConnectViewModel::INPUT, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->connectionsClosedByProgram(), 1, 5000);
        BackEnd::stop();
        QVERIFY(sExternalInterfaceNetworkClient == nullptr);
        QVERIFY(pASIOCoreThread == nullptr);
        BackEnd::destroy();
        QVERIFY(sMainViewModel == nullptr && sLoginViewModel == nullptr && sConnectViewModel == nullptr);
        QVERIFY(sExternalUIConfiguration == nullptr && sSimulatorData == nullptr && sAutoUnicomViewModel == nullptr);
        // Other children of the application may remain; only an XeltApi object must not.
        // inherits() goes by the class name, so the type itself is not needed here.
        QVERIFY(qApp->children().isEmpty() || std::none_of(qApp->children().cbegin(), qApp->children().cend(),
                                                            [](QObject *child) { return child->inherits("XeltApi"); }));
        m_backEndMade = false;
        // Keychain entries outlive the program, so those of this run's service are removed by
        // hand.
        for (const char *key : {"network/refresh_token", "network/password"})
            keychaintest::remove(m_service, QString::fromLatin1(key));
    }
};

int main(int argc, char *argv[])
{
    // Checked before the application object is made, so a guard holder needs no display and Qt
    // Test never sees these arguments.
    if (argc == 4 && qstrcmp(argv[1], "hold-guard") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    QGuiApplication app(argc, argv);
    // Declared after the application, so the fakes and folders it owns are destroyed while the
    // application still exists.
    StartupTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "Startup_test.moc"
