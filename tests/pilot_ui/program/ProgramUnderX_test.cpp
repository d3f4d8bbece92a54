// The real program on a private X server (Xvfb), against the fake plugin on the UI link and the
// fake web API: the connect overlay, the sign-in with the stored credentials, the main layer and
// the close confirmation, each kept as a screenshot in build/test-artifacts/; the command line;
// the single-instance guard with a second instance, with the multiple-instances option and after
// a killed instance; the log through shutdown.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

#include "FakePluginPeer.h"
#include "KeychainTestSupport.h"
#include "ProgramRun.h"
#include "XDisplay.h"
#include "api/WebApiTestSupport.h"

namespace
{
const QString MainTitle = QStringLiteral("XELT Pilot Client: Corvanta 1.13.0.32");
const QString EarlyAlertTitle = QStringLiteral("XELT Corvanta: Pilot UI");
// The UI-link port a program uses unless its settings name another.
constexpr uint16_t DefaultUiLinkPort = 4827;
constexpr uint16_t OpNetworkControl = 0x1001;
constexpr uint16_t DatumNetworkStatus = 0xDD00;
constexpr uint16_t OpTextMessage = 0x2010;
constexpr uint16_t OpFrequencyMessage = 0x2100;
constexpr uint16_t OpPrivateMessage = 0x2101;
constexpr uint16_t DatumXpdrCode = 0x0100;
constexpr uint16_t DatumXpdrMode = 0x0101;
constexpr uint16_t DatumRadioData = 0x0200;
constexpr uint16_t DatumRadioActive = 0x0202;
constexpr uint16_t DatumNetworkCallsign = 0xDDE1;

bool isRed(const QColor &c) { return c.red() > 170 && c.green() < 50 && c.blue() < 50; }
bool isCyan(const QColor &c) { return c.red() < 80 && c.green() > 200 && c.blue() > 200; }
bool isGreen(const QColor &c) { return c.red() < 40 && c.green() > 100 && c.green() < 160 && c.blue() < 40; }
bool isWhite(const QColor &c) { return c.red() > 190 && c.green() > 190 && c.blue() > 190; }

// How long a wait for the program may take: it ends as soon as what it waits for is there, so it
// costs nothing when the machine is idle, and a loaded machine (many tests at once on two cores)
// can take many seconds to start the program, draw a frame or hand a message over.
constexpr int Patience = 60000;

int countPixels(const QImage &image, const QRect &area, bool (*matches)(const QColor &))
{
    int count = 0;
    const QRect inside = area & QRect(QPoint(0, 0), image.size());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (matches(image.pixelColor(x, y)))
                ++count;
    return count;
}
// "Yes" of the close confirmation: the right one of the two buttons at the bottom of the popup
// (400 x 150, centred on the 520 x 640 window).
constexpr int YesX = 520 / 2 + 100;
constexpr int YesY = 640 / 2 + 75 - 10 - 20;

// The logo's ring colour (#627BA0-ish blue) counted in the top part of a window: the overlays
// show the logo, the main layer does not.
int logoPixels(const QImage &image)
{
    int count = 0;
    for (int y = 0; y < qMin(image.height(), 220); ++y)
        for (int x = 0; x < image.width(); ++x)
        {
            const QColor c = image.pixelColor(x, y);
            if (c.blue() > c.red() + 40 && c.blue() > 120)
                ++count;
        }
    return count;
}

// Distinct colours of an image, up to a limit: a blank or failed grab has one.
int colourCount(const QImage &image, int limit = 50)
{
    QSet<QRgb> seen;
    for (int y = 0; y < image.height() && seen.size() < limit; y += 3)
        for (int x = 0; x < image.width() && seen.size() < limit; x += 3)
            seen.insert(image.pixel(x, y));
    return int(seen.size());
}

// Whether some process holds a lock on that file: taking one ourselves (and letting it go at once)
// fails while it does.
bool lockHeldOn(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

// Grabs the window until its picture shows what is asked for; the last picture (null: none came).
QImage waitForPicture(const XDisplay &display, unsigned long window, const std::function<bool(const QImage &)> &shows)
{
    QImage image;
    if (QTest::qWaitFor([&] { return shows(image = display.grab(window)); }, Patience))
        return image;
    return {};
}

// Reports a network status to the program and waits until it has taken it in (it logs each one).
bool reportNetworkStatus(FakePluginPeer &peer, const ProgramRun &run, const char *status)
{
    const QString line = QStringLiteral("Received network status %1").arg(QLatin1String(status));
    const qsizetype before = run.log().count(line);
    peer.send(FakePluginPeer::datum(DatumNetworkStatus, status));
    return QTest::qWaitFor([&] { return run.log().count(line) > before; }, Patience);
}

// Keeps a run's log beside the screenshots (for a failure's message: where it is).
QString keepLog(const ProgramRun &run, const QString &fileName)
{
    QFile file(testArtifactPath(fileName));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(run.log().toUtf8());
    return QStringLiteral("program log: ") + file.fileName();
}
} // namespace

class ProgramUnderXTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<XDisplay> m_display;

    void requireDisplay()
    {
        if (!m_display->isValid())
            QSKIP("no X server (Xvfb) could be started");
    }

private slots:
    void initTestCase()
    {
        if (!useOwnIpcNamespace())
            qWarning("no IPC namespace of its own (not root): programs of other tests may hold the "
                     "single-instance key of this test's programs");
        m_display = std::make_unique<XDisplay>();
    }
    void cleanupTestCase() { m_display.reset(); }

    void commandLine()
    {
        requireDisplay();
        ProgramHome home;
        {
            ProgramRun run(home, *m_display, {QStringLiteral("--version")});
            QVERIFY(run.started() && run.waitForExit());
            QCOMPARE(run.exitCode(), 0);
        }
        ProgramRun help(home, *m_display, {QStringLiteral("--help")});
        QVERIFY(help.started() && help.waitForExit());
        QCOMPARE(help.exitCode(), 0);
        ProgramRun bad(home, *m_display, {QStringLiteral("--no-such-option")});
        QVERIFY(bad.started() && bad.waitForExit());
        QCOMPARE(bad.exitCode(), 1);
        QVERIFY(bad.standardError().contains(QStringLiteral("Unknown option 'no-such-option'")));
        // Neither started the program proper; the log file was made before the command line was read.
        QVERIFY(!bad.log().contains(QStringLiteral("Starting XELT Pilot UI")));
    }

    void connectSignInMainLayerAndClose()
    {
        requireDisplay();
        XELT_REQUIRE_SECRET_SERVICE();
        // A session an earlier program left in the keychain (its refresh token) is unknown to this
        // web API and would be tried first: the sign-in starts from the settings file alone.
        for (const char *key : {"network/refresh_token", "network/password"})
            keychaintest::remove(QStringLiteral("XELT Pilot Client"), QString::fromLatin1(key));
        std::unique_ptr<FakeWebApi> api = webapitest::startFake();
        FakePluginPeer::Options options;
        options.answer = FakePluginPeer::Answer::Never;
        FakePluginPeer peer(options);

        ProgramHome home;
        home.writeSettings({{QStringLiteral("zemra/address"), QStringLiteral("127.0.0.1")},
                            {QStringLiteral("zemra/port"), peer.port()},
                            {QStringLiteral("webapi/host"), api->hostAndPort()},
                            {QStringLiteral("webapi/ca_certificates"), webapitest::certificates().authorityFile},
                            {QStringLiteral("network/user_id"), QStringLiteral("1234567")},
                            // An older program's plain copy: the program moves it into the keychain.
                            {QStringLiteral("network/password"), QStringLiteral("correct horse")}});
        QProcessEnvironment teardownMessages;
        teardownMessages.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("qt.scenegraph.renderloop=true"));
        // The threaded render loop (OpenGL) reports the window's teardown; the software one, which
        // the program takes by itself on this X server, does not.
        teardownMessages.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("rhi"));
        ProgramRun run(home, *m_display, {}, teardownMessages);
        QVERIFY(run.started());

        // The connect overlay starts the link to the stored address at once.
        const unsigned long window = m_display->waitForWindow(MainTitle);
        QVERIFY(window != 0);
        QCOMPARE(m_display->title(window), MainTitle);
        QVERIFY(QTest::qWaitFor([&] { return !peer.keys().empty(); }, Patience));
        QCOMPARE(peer.keys().front(), std::string("xelt"));
        QVERIFY(run.waitForLog(QStringLiteral("connection state: AUTHENTICATING")));
        // The logo, and "Authenticating ..." in the middle, narrower than the "Connecting to
        // simulator ..." before it.
        const QImage authenticating = waitForPicture(*m_display, window, [](const QImage &image) {
            return logoPixels(image) > 500 && countPixels(image, QRect(180, 288, 160, 24), isWhite) > 60 &&
                   countPixels(image, QRect(140, 288, 35, 24), isWhite) == 0 &&
                   countPixels(image, QRect(345, 288, 35, 24), isWhite) == 0;
        });
        QVERIFY(keepScreenshot(authenticating, QStringLiteral("connect_overlay_authenticating.png")));
        QCOMPARE(authenticating.size(), QSize(520, 640));

        // The plugin closes the link: the overlay is back with the error.
        peer.closeConnection();
        QVERIFY(run.waitForLog(QStringLiteral("connection state: IDLE")));
        // The error text at the bottom.
        const QImage failed = waitForPicture(*m_display, window, [](const QImage &image) {
            return logoPixels(image) > 500 && countPixels(image, QRect(0, 555, 520, 40), isWhite) > 100;
        });
        QVERIFY(keepScreenshot(failed, QStringLiteral("connect_overlay_error.png")));
        QVERIFY(failed != authenticating);

        // Connect again (Return in the address field); the sign-in waits on the web API for a while.
        peer.setAnswer(FakePluginPeer::Answer::Accept);
        api->holdReplies("/v2/oauth/token", true);
        QVERIFY(m_display->pressKey(window, QStringLiteral("Return")));
        QVERIFY(QTest::qWaitFor([&] { return peer.keys().size() == 2; }, Patience));
        QVERIFY(QTest::qWaitFor([&] { return !api->requests().isEmpty(); }, Patience));
        // The login form, its password field filled from the stored one.
        const QImage login = waitForPicture(*m_display, window, [](const QImage &image) {
            return logoPixels(image) > 500 && countPixels(image, QRect(0, 330, 520, 25), isWhite) > 300;
        });
        QVERIFY(keepScreenshot(login, QStringLiteral("login_overlay.png")));
        QVERIFY(logoPixels(login) > 500);
        QVERIFY(login != failed);

        // The version list names no newer version: the stored credentials sign in by themselves.
        api->holdReplies("/v2/oauth/token", false);
        api->releaseHeldReplies();
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         return !api->requestsTo("/v2/users/me").isEmpty() &&
                                !api->requestsTo("/v2/users/me/permissions/all").isEmpty();
                     },
                     Patience),
                 qPrintable(keepLog(run, QStringLiteral("signin.log"))));
        // The main layer: no logo, and at the top the red flight-plan button (no plan yet).
        QImage mainLayer;
        QVERIFY(QTest::qWaitFor(
            [&] {
                mainLayer = m_display->grab(window);
                return countPixels(mainLayer, QRect(0, 0, 520, 70), isRed) > 2000;
            },
            Patience));
        QVERIFY(logoPixels(mainLayer) < logoPixels(login) / 2);
        QVERIFY(keepScreenshot(mainLayer, QStringLiteral("main_layer.png")));

        // Online: closing asks first; "Yes" ends the session and the program quits once it ended.
        QVERIFY(reportNetworkStatus(peer, run, "2"));
        QVERIFY(m_display->requestClose(window));
        // The confirmation dims the main layer: its flight-plan button is no longer plain red.
        const QImage confirmation = waitForPicture(*m_display, window, [](const QImage &image) {
            return countPixels(image, QRect(0, 0, 520, 70), isRed) == 0;
        });
        QVERIFY(keepScreenshot(confirmation, QStringLiteral("close_confirmation.png")));
        QCOMPARE(m_display->findWindow(MainTitle), window);
        QVERIFY(m_display->click(window, YesX, YesY));
        QVERIFY(QTest::qWaitFor([&] { return !peer.framesWithOpcode(OpNetworkControl).empty(); }, Patience));
        // Disconnect: the flag as an unsigned 64-bit 0.
        QCOMPARE(peer.framesWithOpcode(OpNetworkControl).back(),
                 (FakePluginPeer::Bytes{0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}));
        // The program waits for the session's end.
        QVERIFY(!run.waitForExit(500));
        peer.send(FakePluginPeer::datum(DatumNetworkStatus, "0"));
        QVERIFY(run.waitForExit());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);

        // The shutdown's lines in order, then Qt's messages of the window's teardown, which comes
        // after them: the log is still written. Nothing was left to complain about.
        const QString log = run.log();
        const qsizetype starting = log.indexOf(QStringLiteral("[INF] Starting XELT Pilot UI v1.13.0.32 ..."));
        const qsizetype stopping = log.indexOf(QStringLiteral("[INF] Stopping XELT Pilot UI ..."));
        const qsizetype ioStopped = log.indexOf(QStringLiteral("[INF] ASIOCore: Terminated."));
        const qsizetype windowGone = log.indexOf(QStringLiteral("windowDestroyed()"), ioStopped);
        QVERIFY2(starting >= 0 && stopping > starting && ioStopped > stopping && windowGone > ioStopped,
                 qPrintable(keepLog(run, QStringLiteral("signin.log"))));
        QVERIFY2(!log.mid(stopping).contains(QStringLiteral("[WRN]")) && !log.mid(stopping).contains(QStringLiteral("[ERR]")),
                 qPrintable(keepLog(run, QStringLiteral("signin.log"))));
    }

    void mainLayerRadiosAndAPrivateChat()
    {
        requireDisplay();
        XELT_REQUIRE_SECRET_SERVICE();
        // An earlier case's session (refresh token) is unknown to this web API: sign in afresh.
        for (const char *key : {"network/refresh_token", "network/password"})
            keychaintest::remove(QStringLiteral("XELT Pilot Client"), QString::fromLatin1(key));
        std::unique_ptr<FakeWebApi> api = webapitest::startFake();
        // The plugin's state as its snapshot: callsign, radios, transponder, online.
        FakePluginPeer::Options options;
        options.snapshot = {FakePluginPeer::datum(DatumNetworkCallsign, "DLH123"),
                            FakePluginPeer::datum(DatumRadioData, "1|122800|EDDF_TWR"),
                            FakePluginPeer::datum(DatumRadioData, "2|121500|UNICOM"),
                            FakePluginPeer::datum(DatumRadioActive, "1"),
                            FakePluginPeer::datum(DatumXpdrCode, "7000"),
                            FakePluginPeer::datum(DatumXpdrMode, "1"),
                            FakePluginPeer::datum(DatumNetworkStatus, "2")};
        FakePluginPeer peer(options);
        ProgramHome home;
        home.writeSettings({{QStringLiteral("zemra/port"), peer.port()},
                            {QStringLiteral("webapi/host"), api->hostAndPort()},
                            {QStringLiteral("webapi/ca_certificates"), webapitest::certificates().authorityFile},
                            {QStringLiteral("network/user_id"), QStringLiteral("1234567")},
                            {QStringLiteral("network/password"), QStringLiteral("correct horse")},
                            {QStringLiteral("network/callsign"), QStringLiteral("DLH123")}});
        ProgramRun run(home, *m_display);
        QVERIFY(run.started());
        const unsigned long window = m_display->waitForWindow(MainTitle);
        QVERIFY(window != 0);
        // Signed in with the stored credentials, the main layer shows the mirrored state: the green
        // of the ALT half and the ONLINE button, which no overlay has.
        const bool signedIn =
            QTest::qWaitFor([&] { return !api->requestsTo("/v2/users/me/permissions/all").isEmpty(); }, Patience);
        QVERIFY2(signedIn, qPrintable(keepLog(run, QStringLiteral("main_layer_radios.log"))));
        QImage image;
        const bool shown = QTest::qWaitFor(
            [&] {
                image = m_display->grab(window);
                return countPixels(image, QRect(QPoint(0, 0), image.size()), isGreen) > 1000;
            },
            Patience);
        QVERIFY2(shown, qPrintable(keepLog(run, QStringLiteral("main_layer_radios.log"))));

        // A frequency message whose text looks like markup: shown as written.
        peer.send(FakePluginPeer::textAndSender(OpFrequencyMessage, "DLH123 contact <b>Langen</b> 120.800", "EDDF_TWR"));
        QVERIFY(run.waitForLog(QStringLiteral("Langen")));
        // Its line below "Application ready." in the text area.
        image = waitForPicture(*m_display, window, [](const QImage &shown) {
            return countPixels(shown, QRect(20, 129, 400, 14), isWhite) > 200;
        });
        QVERIFY(keepScreenshot(image, QStringLiteral("main_layer_radios.png")));
        QCOMPARE(image.size(), QSize(520, 640));
        // The tuned tower in cyan, the ALT half and the ONLINE button in green.
        QVERIFY2(countPixels(image, QRect(QPoint(0, 0), image.size()), isCyan) > 30, "no cyan station name");
        QVERIFY2(countPixels(image, QRect(QPoint(0, 0), image.size()), isGreen) > 1000, "no green transponder or network");

        // A private message: MSG flashes red, every 500 ms.
        peer.send(FakePluginPeer::textAndSender(OpPrivateMessage, "hello DLH123", "AFR9"));
        QVERIFY(run.waitForLog(QStringLiteral("Recv Private Message from AFR9")));
        const QRect lower(0, 440, 520, 200);
        QRect flashing;
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Red pixels of the lower part that come and go between two grabs half a second apart.
                const QImage first = m_display->grab(window);
                QTest::qWait(500);
                const QImage second = m_display->grab(window);
                flashing = QRect();
                for (int y = lower.top(); y <= lower.bottom(); ++y)
                    for (int x = lower.left(); x <= lower.right(); ++x)
                        if (isRed(first.pixelColor(x, y)) != isRed(second.pixelColor(x, y)))
                            flashing |= QRect(x, y, 1, 1);
                return flashing.width() > 40 && flashing.height() > 20;
            },
            Patience));
        QVERIFY(keepScreenshot(m_display->grab(window), QStringLiteral("main_layer_msg_flash.png")));

        // Opening the chat with MSG clears it: no more red there.
        QVERIFY(m_display->click(window, flashing.center().x(), flashing.center().y()));
        // The popup is open (it dims the main layer's red flight-plan button) and MSG is not red;
        // then it stays so for longer than a flash.
        QVERIFY(!waitForPicture(*m_display, window, [&](const QImage &image) {
                     return countPixels(image, QRect(0, 0, 520, 70), isRed) == 0 && countPixels(image, flashing, isRed) == 0;
                 }).isNull());
        for (int i = 0; i < 3; ++i)
        {
            QCOMPARE(countPixels(m_display->grab(window), flashing, isRed), 0);
            QTest::qWait(300);
        }
        QVERIFY(keepScreenshot(m_display->grab(window), QStringLiteral("messages_popup.png")));

        // The reply, typed into the chat's field, reaches the plugin as CL_TEXT_MESSAGE to AFR9.
        const size_t before = peer.framesWithOpcode(OpTextMessage).size();
        for (const char *key : {"r", "o", "g", "e", "r", "Return"})
            QVERIFY(m_display->pressKey(window, QString::fromLatin1(key)));
        QVERIFY(QTest::qWaitFor([&] { return peer.framesWithOpcode(OpTextMessage).size() == before + 1; }, Patience));
        QCOMPARE(peer.framesWithOpcode(OpTextMessage).back(),
                 (FakePluginPeer::Bytes{0x10, 0x20, 4, 0, 0, 0, 'A', 'F', 'R', '9', 5, 0, 0, 0, 'r', 'o', 'g', 'e', 'r'}));
        // The reply's line below the private message in the chat.
        const QImage replied = waitForPicture(*m_display, window, [](const QImage &shown) {
            return countPixels(shown, QRect(80, 230, 360, 25), isWhite) > 60;
        });
        QVERIFY(keepScreenshot(replied, QStringLiteral("messages_popup_reply.png")));

        // Offline, the program closes with the popup still open.
        QVERIFY(reportNetworkStatus(peer, run, "0"));
        QVERIFY(m_display->requestClose(window));
        QVERIFY(run.waitForExit());
        QCOMPARE(run.exitStatus(), QProcess::NormalExit);
        QCOMPARE(run.exitCode(), 0);
    }

    void closingByNetworkStatus()
    {
        requireDisplay();
        std::unique_ptr<FakeWebApi> api = webapitest::startFake();
        FakePluginPeer peer;
        ProgramHome home;
        home.writeSettings({{QStringLiteral("zemra/port"), peer.port()},
                            {QStringLiteral("webapi/host"), api->hostAndPort()},
                            {QStringLiteral("webapi/ca_certificates"), webapitest::certificates().authorityFile}});
        // Starts the program, waits for its link and window, then reports that network status and
        // asks the window to close once the program has it; the window, or 0.
        auto closeWithStatus = [&](ProgramRun &run, const char *status) {
            const int links = peer.connectionsAccepted();
            if (!run.started() || !QTest::qWaitFor([&] { return peer.connectionsAccepted() == links + 1; }, Patience))
                return 0ul;
            const unsigned long window = m_display->waitForWindow(MainTitle);
            if (window == 0 || !run.waitForLog(QStringLiteral("connection state: ESTABLISHED")) ||
                !reportNetworkStatus(peer, run, status))
                return 0ul;
            return m_display->requestClose(window) ? window : 0ul;
        };

        // Connecting: the window closes at once.
        {
            ProgramRun run(home, *m_display);
            QVERIFY(closeWithStatus(run, "1") != 0);
            QVERIFY(run.waitForExit());
            QCOMPARE(run.exitCode(), 0);
        }

        // Online when asked, the session lost before the answer: "Yes" quits at once, asking the
        // plugin for nothing.
        {
            ProgramRun run(home, *m_display);
            const unsigned long window = closeWithStatus(run, "2");
            QVERIFY(window != 0);
            QVERIFY(!run.waitForExit(500));
            QVERIFY(reportNetworkStatus(peer, run, "0"));
            const size_t controls = peer.framesWithOpcode(OpNetworkControl).size();
            QVERIFY(m_display->click(window, YesX, YesY));
            QVERIFY(run.waitForExit());
            QCOMPARE(run.exitCode(), 0);
            QCOMPARE(peer.framesWithOpcode(OpNetworkControl).size(), controls);
        }
    }

    // A plugin on the default UI-link port, online on the network, as the demo's is when it runs
    // beside the tests: a program of a test never reaches it (its home points the link at a port
    // of its own), so closing its window ends it. One that reached it was told it is online, asked
    // before closing and never ended, keeping the single-instance lock.
    void programsKeepToTheirHomesLink()
    {
        requireDisplay();
        FakePluginPeer::Options options;
        options.port = DefaultUiLinkPort;
        options.snapshot = {FakePluginPeer::datum(DatumNetworkStatus, "2")};
        std::unique_ptr<FakePluginPeer> peer;
        try
        {
            peer = std::make_unique<FakePluginPeer>(options);
        }
        catch (const std::exception &)
        {
            QSKIP("the default UI-link port is taken on this machine");
        }
        ProgramHome home;
        QVERIFY(home.isValid());
        ProgramRun run(home, *m_display);
        QVERIFY(run.started());
        const unsigned long window = m_display->waitForWindow(MainTitle);
        QVERIFY(window != 0);
        // The connect overlay's link has been refused, or has reached the plugin.
        QVERIFY(QTest::qWaitFor(
            [&] {
                return peer->connectionsAccepted() > 0 || run.log().contains(QStringLiteral("connection state: IDLE"));
            },
            Patience));
        QCOMPARE(peer->connectionsAccepted(), 0);
        QVERIFY(m_display->requestClose(window));
        QVERIFY(run.waitForExit());
        QCOMPARE(run.exitCode(), 0);
    }

    void secondInstanceRefusedUnlessAllowed()
    {
        requireDisplay();
        ProgramHome home;
        ProgramRun first(home, *m_display);
        QVERIFY(first.started());
        const unsigned long main = m_display->waitForWindow(MainTitle);
        QVERIFY(main != 0);

        // A second start shows only the early alert; its button ends it with exit code 1.
        ProgramRun second(home, *m_display);
        QVERIFY(second.started());
        const unsigned long alert = m_display->waitForWindow(EarlyAlertTitle);
        QVERIFY(alert != 0);
        // The window is mapped before its first frame is drawn, showing what lies below it (the
        // main window) until then: wait for the drawing, its two lines of text at the top.
        const QImage alertImage = waitForPicture(*m_display, alert, [](const QImage &image) {
            return colourCount(image) > 5 && countPixels(image, QRect(10, 15, 380, 40), isWhite) > 300;
        });
        QVERIFY(keepScreenshot(alertImage, QStringLiteral("early_alert.png")));
        QCOMPARE(alertImage.size(), QSize(400, 150));
        QVERIFY(colourCount(alertImage) > 5);
        QVERIFY(!second.waitForExit(300));
        // "OK", centred below the text.
        QVERIFY(m_display->click(alert, 200, 110));
        QVERIFY(second.waitForExit());
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 1);
        // Nothing of the back end ran: only the log file was made.
        QVERIFY(!second.log().contains(QStringLiteral("Starting XELT Pilot UI")));
        QVERIFY(!second.log().contains(QStringLiteral("ASIOCore")));
        QVERIFY(QDir(second.workingDirectory()).isEmpty());

        // With the option, a second instance runs beside the first.
        ProgramRun third(home, *m_display, {QStringLiteral("--multiple-instances")});
        QVERIFY(third.started());
        QVERIFY(third.waitForLog(QStringLiteral("Starting XELT Pilot UI")));
        unsigned long thirdWindow = 0;
        QVERIFY(QTest::qWaitFor(
            [&] {
                thirdWindow = 0;
                for (unsigned long candidate : m_display->findWindows(MainTitle))
                    if (candidate != main)
                        thirdWindow = candidate;
                return thirdWindow != 0;
            },
            Patience));
        QVERIFY(m_display->findWindow(EarlyAlertTitle) == 0);
        QVERIFY(m_display->requestClose(thirdWindow));
        QVERIFY(third.waitForExit());
        QCOMPARE(third.exitCode(), 0);

        QVERIFY(m_display->requestClose(main));
        QVERIFY(first.waitForExit());
        QCOMPARE(first.exitCode(), 0);
    }

    void killedInstanceDoesNotBlock()
    {
        requireDisplay();
        ProgramHome home;
        // The guard's lock file in the user's runtime folder.
        const QString lockFile = home.path() + QStringLiteral("/runtime/net.xelt.corvanta.PilotUI.lock");
        {
            ProgramRun killed(home, *m_display);
            QVERIFY(killed.started());
            QVERIFY(m_display->waitForWindow(MainTitle) != 0);
            QVERIFY(lockHeldOn(lockFile));
            killed.kill();
            QCOMPARE(killed.exitStatus(), QProcess::CrashExit);
        }
        // Its lock file outlives it, locked by nobody.
        QVERIFY(QFileInfo::exists(lockFile));
        QVERIFY(!lockHeldOn(lockFile));
        QTRY_COMPARE_WITH_TIMEOUT(m_display->findWindow(MainTitle), 0ul, Patience);

        ProgramRun next(home, *m_display);
        QVERIFY(next.started());
        const unsigned long window = m_display->waitForWindow(MainTitle);
        QVERIFY(window != 0);
        QVERIFY(m_display->findWindow(EarlyAlertTitle) == 0);
        QVERIFY(next.waitForLog(QStringLiteral("Starting XELT Pilot UI")));
        QVERIFY(lockHeldOn(lockFile));
        QVERIFY(m_display->requestClose(window));
        QVERIFY(next.waitForExit());
        QCOMPARE(next.exitCode(), 0);
        QVERIFY(!lockHeldOn(lockFile));
    }
};

QTEST_GUILESS_MAIN(ProgramUnderXTest)
#include "ProgramUnderX_test.moc"
