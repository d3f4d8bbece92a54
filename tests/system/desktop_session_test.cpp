// The whole system as a pilot uses it: the desktop program (Corvanta) on a private X server, the
// plugin installed by `cmake --install` and loaded by the stand-in simulator host, the fake network
// server, the network's fake voice service and the fake web API. The pilot signs in through the
// login overlay, joins the network through the connect form, sees another pilot in the TCAS window,
// exchanges a text on the frequency, talks on 122.800 and leaves the network; every step is checked
// where it shows (lines at the network server, datagrams at the voice service, requests at the web
// API, the program's window and log) and kept as a screenshot in build/test-artifacts/system_*.png.

#include "PluginFixture.h"
#include "SessionSupport.h"

#include "FakeFsdServer.h"
#include "FakeVoiceServer.h"
#include "FakeWebApi.h"
#include "KeychainTestSupport.h"
#include "ProgramRun.h"
#include "XDisplay.h"
#include "api/WebApiTestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace plugintest
{
namespace
{
using namespace std::chrono_literals;

constexpr const char *kKey = "sys-Link-Key-8d2c";
constexpr const char *kUserId = "1234567";
constexpr const char *kPassword = "correct horse";
const QString kMainTitle = QStringLiteral("XELT Pilot Client: Corvanta");
const QString kTcasTitle = QStringLiteral("TCAS");
// Where the pilot clicks, in the 520 x 640 main window and the 480 x 480 TCAS window.
const QPoint kNetworkButton(72, 553);
const QPoint kTcasButton(72, 602);
const QPoint kMessageField(185, 268);
const QPoint kPortField(300, 190);
const QPoint kConnectButton(260, 586);
const QPoint kDisconnectYes(362, 376);
const QPoint kTcasMode(47, 455);

// Pixels of an area of an image that pass a test.
template <typename Test>
int CountPixels(const QImage &image, const QRect &area, Test test)
{
    int count = 0;
    const QRect inside = area & image.rect();
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (test(image.pixelColor(x, y)))
                ++count;
    return count;
}

bool Red(const QColor &c) { return c.red() > 170 && c.green() < 60 && c.blue() < 60; }
bool Green(const QColor &c) { return c.red() < 60 && c.green() > 100 && c.blue() < 60; }

// Lines of a log at the error level.
std::vector<std::string> ErrorLines(const std::string &log)
{
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.find(" [ERR] ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The tokens the program sent the web API: bearer tokens and refresh tokens.
std::vector<std::string> Tokens(const FakeWebApi &api)
{
    std::vector<std::string> tokens;
    auto add = [&](const QByteArray &token) {
        if (token.size() >= 8 && std::find(tokens.begin(), tokens.end(), token.toStdString()) == tokens.end())
            tokens.push_back(token.toStdString());
    };
    for (const FakeWebApi::Request &request : api.requests())
    {
        const QByteArray authorization = request.header("Authorization");
        if (authorization.startsWith("Bearer "))
            add(authorization.mid(7).trimmed());
        add(request.formField("refresh_token"));
    }
    return tokens;
}

class DesktopSessionTest : public PluginTest
{
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "system_desktop_tests";
        static char *argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr)
            new QCoreApplication(argc, argv);
    }

    void SetUp() override
    {
        PluginTest::SetUp();
        host.SetLocalOrigin(50.0, 8.0);
    }

    void TearDown() override
    {
        m_run.reset();
        ForgetSignIn();
        PluginTest::TearDown();
    }

    // The program's stored sign-in taken out of the test run's keychain, which the other
    // program-under-X test shares.
    static void ForgetSignIn()
    {
        for (const char *key : {"network/refresh_token", "network/password"})
            keychaintest::remove(QStringLiteral("XELT Pilot Client"), QString::fromLatin1(key));
    }

    // Steps the simulator's frames, the voice service and this program's events until the
    // condition holds.
    template <typename Condition>
    bool Until(Condition condition, std::chrono::milliseconds limit = 10s)
    {
        return StepUntil(
            [&] {
                voice.poll();
                QCoreApplication::processEvents();
                return condition();
            },
            limit);
    }

    // Keeps stepping for a while (the program redraws, the plugin runs on).
    void Idle(std::chrono::milliseconds time)
    {
        const auto end = std::chrono::steady_clock::now() + time;
        Until([&] { return std::chrono::steady_clock::now() >= end; }, time + 1s);
    }

    QImage Grab(unsigned long window) const { return m_display->grab(window); }

    // A screenshot of the window, kept as system_<step>.png.
    QImage Shot(unsigned long window, const char *step)
    {
        Idle(300ms);
        const QImage image = Grab(window);
        EXPECT_TRUE(keepScreenshot(image, QStringLiteral("system_%1.png").arg(QLatin1String(step)))) << step;
        return image;
    }

    bool Click(unsigned long window, int x, int y)
    {
        const bool clicked = m_display->click(window, x, y);
        Idle(200ms);
        return clicked;
    }

    // Types a text into the focused field of the window (xdotool's own typing).
    bool Type(unsigned long window, const std::string &text)
    {
        return Xdotool("windowfocus --sync " + std::to_string(window)) &&
               Xdotool("type --delay 20 '" + text + "'");
    }

    bool Key(unsigned long window, const char *key)
    {
        return m_display->pressKey(window, QString::fromLatin1(key));
    }

    std::string ProgramLog() const { return m_run ? m_run->log().toStdString() : std::string(); }

    bool ProgramLogHas(const std::string &text, std::chrono::milliseconds limit = 10s)
    {
        return Until([&] { return ProgramLog().find(text) != std::string::npos; }, limit);
    }

    std::unique_ptr<XDisplay> m_display = std::make_unique<XDisplay>();
    FakeVoice::SigningKeys keys = FakeVoice::SigningKeys::generate();
    FakeVoice::FakeVoiceServer voice{keys};
    std::unique_ptr<ProgramRun> m_run;
};

TEST_F(DesktopSessionTest, APilotsSessionThroughBothPrograms)
{
    ASSERT_TRUE(m_display->isValid()) << "Xvfb did not start";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "scripts/test starts a private Secret Service";
    // The plugin reads the push-to-talk key from this display, as the simulator's plugin reads the
    // pilot's keyboard.
    setenv("DISPLAY", m_display->name().toLocal8Bit().constData(), 1);

    // The simulator folder as the install lays it out, the plugin loaded from it.
    ASSERT_NO_FATAL_FAILURE(InstallInto(m_dir));
    const std::filesystem::path module = m_dir / "Resources/plugins/xelt_pilot/lin_x64/xelt_pilot.xpl";
    FakeFsdServer server;
    WriteConfig(std::string("[General]\nUILinkPort=0\nUILinkKey=") + kKey + "\n[Audio]\nVoiceServerKey=" +
                keys.publicHex() + "\n");
    PlaceOwnAircraft(host, 50.0, 8.0, 5000.0);
    Load(module.c_str());
    host.StepFrames(2);
    const uint16_t uiPort = UiPort();
    ASSERT_NE(uiPort, 0) << PluginLog();

    // The web API lists the fake network server and the voice service.
    std::unique_ptr<FakeWebApi> api = webapitest::startFake();
    api->setFixture(QStringLiteral("servers.json"),
                    QJsonDocument(QJsonArray{
                                      QJsonObject{{"id", "LOCAL"}, {"ip", "127.0.0.1"}, {"type", "N"},
                                                  {"currentConnections", 1}, {"maximumConnections", 100}},
                                      QJsonObject{{"id", "VOICE"},
                                                  {"ip", QStringLiteral("127.0.0.1:%1").arg(voice.port())},
                                                  {"type", "U"},
                                                  {"currentConnections", 1},
                                                  {"maximumConnections", 100}}})
                        .toJson());

    // The desktop program, set up to reach the plugin and the web API; nothing stored for the
    // sign-in (another test's program may have left its sign-in in the run's keychain).
    ForgetSignIn();
    ProgramHome home;
    home.writeSettings({{QStringLiteral("zemra/address"), QStringLiteral("127.0.0.1")},
                        {QStringLiteral("zemra/port"), uiPort},
                        {QStringLiteral("zemra/key"), QString::fromLatin1(kKey)},
                        {QStringLiteral("webapi/host"), api->hostAndPort()},
                        {QStringLiteral("webapi/ca_certificates"), webapitest::certificates().authorityFile},
                        {QStringLiteral("network/callsign"), QStringLiteral("DLH123")},
                        {QStringLiteral("network/mtl_aircraft"), QStringLiteral("A320")},
                        {QStringLiteral("network/mtl_variant"), QStringLiteral("Lufthansa")}});
    m_run = std::make_unique<ProgramRun>(home, *m_display);
    ASSERT_TRUE(m_run->started());
    unsigned long window = 0;
    ASSERT_TRUE(Until([&] { return (window = m_display->findWindow(kMainTitle)) != 0; }));

    // The program reaches the plugin by itself and asks for the sign-in.
    ASSERT_TRUE(ProgramLogHas("connection state: ESTABLISHED")) << ProgramLog();
    ASSERT_TRUE(Until([&] { return !api->requestsTo("/v2/oauth/token").isEmpty(); }));
    Shot(window, "1_login");

    // Sign-in: the network id, Return, the password, Return.
    ASSERT_TRUE(Type(window, kUserId));
    ASSERT_TRUE(Key(window, "Return"));
    ASSERT_TRUE(Type(window, kPassword));
    ASSERT_TRUE(Key(window, "Return"));
    ASSERT_TRUE(Until([&] { return !api->requestsTo("/v2/users/me/permissions/all").isEmpty(); }, 20s))
        << ProgramLog();
    QImage image;
    ASSERT_TRUE(Until([&] {
        image = Grab(window);
        return CountPixels(image, QRect(0, 0, image.width(), 70), Red) > 2000;
    })) << "the main layer with its red flight-plan button";
    Shot(window, "2_signed_in");

    // Network connect: the network button opens the form, filled from the settings (callsign,
    // aircraft) and the web API (the first server); the port is typed in; CONNECT.
    ASSERT_TRUE(Click(window, kNetworkButton.x(), kNetworkButton.y()));
    Idle(500ms);
    Shot(window, "3_connect_form");
    ASSERT_TRUE(Click(window, kPortField.x(), kPortField.y()));
    ASSERT_TRUE(Key(window, "ctrl+a"));
    ASSERT_TRUE(Type(window, std::to_string(server.port())));
    ASSERT_TRUE(Click(window, kConnectButton.x(), kConnectButton.y()));
    ASSERT_TRUE(Until([&] { return server.count("@N:DLH123:") >= 1; }, 20s))
        << Joined(server.texts()) << ProgramLog();
    ASSERT_EQ(server.texts("#AP").size(), 1u);
    EXPECT_EQ(server.texts("#AP")[0].rfind(std::string("#APDLH123:SERVER:") + kUserId + ":" + kPassword + ":", 0), 0u);
    ASSERT_EQ(server.checks().size(), 1u);
    EXPECT_TRUE(server.checks()[0].clientAnswerValid);
    EXPECT_TRUE(Until([&] { return host.GetInt("xeltpilot/online") == 1; }));
    // The voice service the web API named: the plugin logs in with the pilot's credentials.
    ASSERT_TRUE(Until([&] { return voice.hasSession() && voice.login().has_value(); }, 15s)) << PluginLog();
    EXPECT_EQ(voice.login()->callsign, "DLH123");
    // Online: the network button turns green.
    ASSERT_TRUE(Until([&] {
        image = Grab(window);
        return CountPixels(image, QRect(kNetworkButton - QPoint(50, 12), QSize(100, 24)), Green) > 500;
    })) << ProgramLog();
    Shot(window, "4_online");
    // Position reports every 5 s.
    EXPECT_TRUE(Until([&] { return server.count("@N:DLH123:") >= 2; }, 15s));
    // No flight plan on file: the login asks for the transponder code 2000 (the simulator had 1000),
    // which the simulator takes in a frame; its reports to the network and the window follow. The
    // first report may still carry 1000 when it went out before that frame.
    EXPECT_TRUE(Until([&] { return host.GetInt("sim/cockpit/radios/transponder_code") == 2000; }))
        << host.GetInt("sim/cockpit/radios/transponder_code");
    EXPECT_TRUE(Until([&] { return server.count("@N:DLH123:2000:") >= 1; }, 15s)) << Joined(server.texts("@"));
    EXPECT_TRUE(ProgramLogHas("Received XPDR Mode A 2000")) << ProgramLog();

    // Another pilot 1.2 nm north-east, 1000 ft above: on the TCAS window once it is on (STBY, TA,
    // TA/RA with two presses of the mode button).
    ASSERT_TRUE(Click(window, kTcasButton.x(), kTcasButton.y()));
    unsigned long tcas = 0;
    ASSERT_TRUE(Until([&] { return (tcas = m_display->findWindow(kTcasTitle)) != 0; }));
    Idle(300ms);
    ASSERT_TRUE(Click(tcas, kTcasMode.x(), kTcasMode.y()));
    ASSERT_TRUE(Click(tcas, kTcasMode.x(), kTcasMode.y()));
    const QImage empty = Shot(tcas, "5_tcas_empty");
    const double latitude = 50.015, longitude = 8.02, feet = 6000.0;
    auto report = [&] { server.sendPilotPosition("BAW42", "N", 4321, latitude, longitude, feet, 250, 0, 0, 90, false); };
    report();
    server.sendPlaneInfo("BAW42", "DLH123", "A320BAW");
    auto last = std::chrono::steady_clock::now();
    // The traffic symbol and its relative altitude, up and to the right of the own aircraft.
    const QRect northEast(empty.width() / 2 + 5, 0, empty.width() / 2 - 5, empty.height() / 2 - 5);
    auto changed = [&](const QImage &now) {
        int n = 0;
        for (int y = northEast.top(); y <= northEast.bottom(); ++y)
            for (int x = northEast.left(); x <= northEast.right(); ++x)
                n += now.pixel(x, y) != empty.pixel(x, y);
        return n;
    };
    ASSERT_TRUE(Until(
        [&] {
            if (std::chrono::steady_clock::now() - last > 1s)
            {
                report();
                last = std::chrono::steady_clock::now();
            }
            return changed(Grab(tcas)) > 30;
        },
        20s))
        << ProgramLog();
    Shot(tcas, "6_tcas_traffic");
    EXPECT_TRUE(m_display->requestClose(tcas));

    // A text on 122.800 reaches the program's frequency text; one typed there reaches the network.
    server.sendText("BAW42", "@22800", "Frankfurt traffic BAW42 overhead");
    EXPECT_TRUE(ProgramLogHas("Frankfurt traffic BAW42 overhead")) << ProgramLog();
    ASSERT_TRUE(Click(window, kMessageField.x(), kMessageField.y()));
    ASSERT_TRUE(Type(window, "DLH123 climbing FL100"));
    ASSERT_TRUE(Key(window, "Return"));
    EXPECT_TRUE(Until([&] { return server.count("#TMDLH123:@22800:DLH123 climbing FL100") == 1; }))
        << Joined(server.texts("#TM"));
    Shot(window, "7_frequency_text");

    // Push-to-talk (the default key, left Control) on 122.800: voice reaches the voice service on
    // the transceiver tuned to 122.800.
    ASSERT_TRUE(voice.receivedOfType(kRadioTX).empty()) << "nothing sent before the key is pressed";
    ASSERT_TRUE(Xdotool("keydown Control_L"));
    const bool transmitted = Until([&] { return !voice.receivedOfType(kRadioTX).empty(); }, 15s);
    Shot(window, "8_push_to_talk");
    ASSERT_TRUE(Xdotool("keyup Control_L"));
    ASSERT_TRUE(transmitted) << PluginLog();
    EXPECT_EQ(TransmittingFrequency(voice), 122800u);
    EXPECT_TRUE(Until([&] { return host.GetInt("xeltpilot/ptt") == 0; }));

    // Disconnect: the network button, then YES.
    ASSERT_TRUE(Click(window, kNetworkButton.x(), kNetworkButton.y()));
    Idle(500ms);
    Shot(window, "9_disconnect");
    ASSERT_TRUE(Click(window, kDisconnectYes.x(), kDisconnectYes.y()));
    EXPECT_TRUE(Until([&] { return server.openConnections() == 0; }));
    EXPECT_TRUE(Until([&] { return host.GetInt("xeltpilot/online") == 0; }));
    EXPECT_TRUE(Until([&] {
        image = Grab(window);
        return CountPixels(image, QRect(kNetworkButton - QPoint(50, 12), QSize(100, 24)), Green) < 50;
    }));
    Shot(window, "10_offline");

    // Offline, the window closes at once and the program ends well.
    ASSERT_TRUE(m_display->requestClose(window));
    ASSERT_TRUE(Until([&] { return m_run->waitForExit(10); }, 20s));
    EXPECT_EQ(m_run->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(m_run->exitCode(), 0);
    host.DisablePlugin();
    host.UnloadPlugin();
    EXPECT_TRUE(host.Errors().empty()) << Joined(host.Errors());

    // Neither program logged an error, a password, a token or a key.
    const std::string programLog = ProgramLog();
    const std::string pluginLogs = AllPluginLogs(host, LogFiles());
    {
        QFile kept(testArtifactPath(QStringLiteral("system_program.log")));
        if (kept.open(QIODevice::WriteOnly | QIODevice::Truncate))
            kept.write(QByteArray::fromStdString(programLog));
    }
    EXPECT_NE(programLog.find("Starting"), std::string::npos) << "the program's log is there";
    EXPECT_NE(pluginLogs.find("DLH123"), std::string::npos) << "the plugin's logs are there";
    EXPECT_EQ(ErrorLines(programLog), std::vector<std::string>{});
    EXPECT_EQ(ErrorLines(pluginLogs), std::vector<std::string>{});
    std::vector<std::string> secrets = {kPassword, kKey, keys.publicHex(),
                                        std::to_string(server.checks()[0].clientToken)};
    for (const std::string &token : Tokens(*api))
        secrets.push_back(token);
    for (const std::string &secret : secrets)
    {
        EXPECT_EQ(programLog.find(secret), std::string::npos) << secret;
        EXPECT_EQ(pluginLogs.find(secret), std::string::npos) << secret;
    }
}
} // namespace
} // namespace plugintest
