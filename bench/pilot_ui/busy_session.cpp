// The peers of the desktop program for its idle benchmark: the fake web API (the program signs in
// with the stored credentials it is given) and a fake plugin on the UI link that plays a busy
// network session on request.
//
//   pilot_ui_busy_session --settings FILE [--pilots N]
//
// It writes into the program's settings file where the two peers listen and the pilot's stored
// sign-in, then prints "ready". It prints "signed in" once the program has fetched the pilot's
// permissions (the last step of the sign-in). Commands, one a line on standard input:
//   session S   the network session: online, N pilots coming and going around the own aircraft
//               (each reported to the TCAS display once a second, a third of them replaced every
//               20 s), the own position ten times a second, the controllers' list every 5 s, a
//               frequency text every second and a private text every 3 s; offline after S
//               seconds, then "offline" is printed
//   quit        ends the program (as does the end of standard input)

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSettings>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "FakePluginPeer.h"
#include "FakeWebApi.h"
#include "TestCertificates.h"

namespace
{
constexpr uint16_t OpFrequencyMessage = 0x2100;
constexpr uint16_t OpPrivateMessage = 0x2101;
constexpr uint16_t DatumNetworkStatus = 0xDD00;
constexpr uint16_t DatumNetworkCallsign = 0xDDE1;
constexpr uint16_t DatumRadioData = 0x0200;
constexpr uint16_t DatumRadioActive = 0x0202;
constexpr uint16_t DatumXpdrCode = 0x0100;
constexpr uint16_t DatumXpdrMode = 0x0101;
constexpr uint16_t DatumPosition = 0x0301;
constexpr uint16_t DatumTcasTraffic = 0xDDE2;

// The own aircraft, near Frankfurt.
constexpr double OwnLatitude = 50.03;
constexpr double OwnLongitude = 8.57;
constexpr int OwnAltitude = 5000;
constexpr int TickMs = 100;

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

class Session : public QObject
{
public:
    Session(FakePluginPeer &peer, int pilots, int textsPerSecond, int privateEvery)
        : m_peer(peer), m_pilots(pilots), m_texts(textsPerSecond), m_privateEvery(privateEvery)
    {
        m_timer.setInterval(TickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
    }

    void start(double seconds)
    {
        m_ticks = 0;
        m_lastTick = int(seconds * 1000 / TickMs);
        m_generation.assign(size_t(m_pilots), 0);
        m_peer.send(FakePluginPeer::datum(DatumNetworkStatus, "2"));
        m_timer.start();
    }

private:
    std::string callsign(int pilot) const
    {
        return "P" + std::to_string(pilot) + "G" + std::to_string(m_generation[size_t(pilot)]);
    }

    void tick()
    {
        if (m_ticks >= m_lastTick)
        {
            m_timer.stop();
            m_peer.send(FakePluginPeer::atcList({}));
            m_peer.send(FakePluginPeer::datum(DatumNetworkStatus, "0"));
            m_peer.flush();
            say("offline");
            return;
        }
        const int second = m_ticks / 10;
        const int step = m_ticks % 10;
        std::vector<FakePluginPeer::Bytes> frames;
        frames.push_back(FakePluginPeer::datum(
            DatumPosition, number(OwnLatitude) + "|" + number(OwnLongitude) + "|" + std::to_string(OwnAltitude) +
                               "|0|0|" + number(double(m_ticks % 3600) / 10.0) + "|0|" + std::to_string(OwnAltitude)));
        // A tenth of the pilots each tick: every pilot once a second. Every 20 s a third of them
        // leave and others come in their place.
        for (int pilot = step; pilot < m_pilots; pilot += 10)
        {
            if (step == 0 && second > 0 && second % 20 == 0 && pilot % 3 == (second / 20) % 3)
                ++m_generation[size_t(pilot)];
            const double angle = (pilot * 37 % 360 + second * 2) * M_PI / 180.0;
            const double distance = 0.02 + 0.25 * double(pilot % 50) / 50.0; // degrees
            const int altitude = OwnAltitude + (pilot % 21 - 10) * 300;
            const char *level = pilot % 50 == 0 ? "3" : pilot % 7 == 0 ? "2" : "1";
            frames.push_back(FakePluginPeer::datum(
                DatumTcasTraffic, callsign(pilot) + "|" + number(OwnLatitude + distance * std::cos(angle)) + "|" +
                                      number(OwnLongitude + distance * std::sin(angle)) + "|" +
                                      std::to_string(altitude) + "|250|" + std::to_string((second * 3 + pilot) % 360) +
                                      "|" + std::to_string((pilot % 5 - 2) * 500) + "|2|" + level));
        }
        for (int t = 0; t < m_texts; ++t)
            if (t * 10 / m_texts == step)
                frames.push_back(FakePluginPeer::textAndSender(
                    OpFrequencyMessage, "Traffic on the frequency, message " + std::to_string(second),
                    callsign(second % m_pilots)));
        if (step == 0)
        {
            if (m_privateEvery > 0 && second % m_privateEvery == 0)
                frames.push_back(FakePluginPeer::textAndSender(OpPrivateMessage,
                                                               "Private text " + std::to_string(second),
                                                               callsign((second * 7) % m_pilots)));
            if (second % 5 == 0)
            {
                std::vector<FakePluginPeer::Station> stations;
                for (int i = 0; i < 12; ++i)
                {
                    const int n = (second / 5 + i) % 30;
                    stations.push_back({"EDDF_" + std::to_string(n) + "_APP", uint32_t(118000 + n * 25), 5,
                                        "Station " + std::to_string(n), 5, uint32_t(1000000 + n),
                                        uint32_t(5 + n)});
                }
                frames.push_back(FakePluginPeer::atcList(stations));
            }
        }
        m_peer.sendAll(frames);
        ++m_ticks;
    }

    FakePluginPeer &m_peer;
    int m_pilots;
    int m_texts;
    int m_privateEvery;
    QTimer m_timer;
    int m_ticks = 0;
    int m_lastTick = 0;
    std::vector<int> m_generation;
};
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOptions({{QStringLiteral("settings"), QStringLiteral("The program's settings file."), QStringLiteral("FILE")},
                       {QStringLiteral("pilots"), QStringLiteral("Pilots around the own aircraft."), QStringLiteral("N"),
                        QStringLiteral("300")},
                       {QStringLiteral("texts"), QStringLiteral("Frequency texts a second."), QStringLiteral("N"),
                        QStringLiteral("1")},
                       {QStringLiteral("private"), QStringLiteral("Seconds between private texts (0: none)."),
                        QStringLiteral("S"), QStringLiteral("3")}});
    parser.process(app);
    if (!parser.isSet(QStringLiteral("settings")))
    {
        std::fprintf(stderr, "pilot_ui_busy_session: --settings is needed\n");
        return 2;
    }
    const int pilots = qBound(1, parser.value(QStringLiteral("pilots")).toInt(), 5000);

    QTemporaryDir folder;
    QString error;
    const TestCertificates certificates = TestCertificates::create(folder.path(), 2, &error);
    if (certificates.isNull())
    {
        std::fprintf(stderr, "pilot_ui_busy_session: no certificates: %s\n", qPrintable(error));
        return 1;
    }
    FakeWebApi api(certificates);
    if (!api.listen())
    {
        std::fprintf(stderr, "pilot_ui_busy_session: the web API cannot listen: %s\n", qPrintable(api.errorString()));
        return 1;
    }
    FakePluginPeer::Options options;
    options.snapshot = {FakePluginPeer::datum(DatumNetworkCallsign, "DLH123"),
                        FakePluginPeer::datum(DatumRadioData, "1|122800|EDDF_TWR"),
                        FakePluginPeer::datum(DatumRadioData, "2|121500|UNICOM"),
                        FakePluginPeer::datum(DatumRadioActive, "1"),
                        FakePluginPeer::datum(DatumXpdrCode, "7000"),
                        FakePluginPeer::datum(DatumXpdrMode, "1"),
                        FakePluginPeer::datum(DatumNetworkStatus, "0")};
    FakePluginPeer peer(options);

    {
        QSettings settings(parser.value(QStringLiteral("settings")), QSettings::IniFormat);
        settings.setValue(QStringLiteral("zemra/address"), QStringLiteral("127.0.0.1"));
        settings.setValue(QStringLiteral("zemra/port"), peer.port());
        settings.setValue(QStringLiteral("webapi/host"), api.hostAndPort());
        settings.setValue(QStringLiteral("webapi/ca_certificates"), certificates.authorityFile);
        settings.setValue(QStringLiteral("network/user_id"), QStringLiteral("1234567"));
        settings.setValue(QStringLiteral("network/password"), QStringLiteral("correct horse"));
        settings.setValue(QStringLiteral("network/callsign"), QStringLiteral("DLH123"));
    }
    say("ready");

    QTimer signedIn;
    signedIn.setInterval(100);
    QObject::connect(&signedIn, &QTimer::timeout, &app, [&] {
        if (!api.requestsTo("/v2/users/me/permissions/all").isEmpty())
        {
            signedIn.stop();
            say("signed in");
        }
    });
    signedIn.start();

    Session session(peer, pilots, qBound(0, parser.value(QStringLiteral("texts")).toInt(), 10),
                    qMax(0, parser.value(QStringLiteral("private")).toInt()));
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char chunk[256];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0)
        {
            input.setEnabled(false);
            app.quit();
            return;
        }
        pending.append(chunk, got);
        qsizetype end = 0;
        while ((end = pending.indexOf('\n')) >= 0)
        {
            const QList<QByteArray> words = pending.left(end).trimmed().split(' ');
            pending.remove(0, end + 1);
            if (words.value(0) == "session")
                session.start(words.value(1).toDouble());
            else if (words.value(0) == "quit")
                app.quit();
        }
    });
    return app.exec();
}
