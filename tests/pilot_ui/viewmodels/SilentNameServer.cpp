// The connect form with the system's own host-name look-up against a name server that never
// answers, on loopback in a network and mount namespace of this test's own (run_with_silent_
// resolver.sh makes it and names the server in XELT_SILENT_NAME_SERVER): CONNECT returns at once,
// the GUI thread keeps running while the question waits, nothing is sent, and the failed look-up is
// reported when the resolver gives up.

#include <QtTest>

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

#include "LoginViewModel.h"
#include "MTLAircraftListModel.h"
#include "MainViewModel.h"
#include "NetworkConnectViewModel.h"
#include "ViewModelTestSupport.h"

using namespace vmtest;

class SilentNameServerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<ViewModelEnvironment> m_env;
    QUdpSocket m_nameServer;
    int m_questions = 0;

private slots:
    void initTestCase()
    {
        const QString server = qEnvironmentVariable("XELT_SILENT_NAME_SERVER");
        if (server.isEmpty())
            QSKIP("runs only inside its own namespaces (run_with_silent_resolver.sh)");
        // The name server: it reads every question and answers none.
        QVERIFY2(m_nameServer.bind(QHostAddress(server.section(QLatin1Char(':'), 0, 0)),
                                   quint16(server.section(QLatin1Char(':'), 1).toUInt())),
                 qPrintable(m_nameServer.errorString()));
        connect(&m_nameServer, &QUdpSocket::readyRead, this, [this] {
            while (m_nameServer.hasPendingDatagrams())
            {
                m_nameServer.receiveDatagram(512);
                ++m_questions;
            }
        });
        m_env = std::make_unique<ViewModelEnvironment>();
        QVERIFY(m_env->establish());
        const QByteArray aircraft = R"([{"icaoCode":"A320","model":"A320-200","manufacture":{"name":"Maker"},
                                        "aircraftTextures":[{"mtlId":"A320SWR","name":"Swiss"}]}])";
        m_env->main().mtlAircraftListModel()->loadMtlList(QJsonDocument::fromJson(aircraft));
    }

    void cleanupTestCase() { m_env.reset(); }

    void connectDoesNotWaitForTheNameServer()
    {
        NetworkConnectViewModel &form = m_env->networkConnect();
        form.setProperty("callsign", QStringLiteral("SWR12"));
        form.setProperty("serverIP", QStringLiteral("fsd.silent.test"));
        form.setProperty("serverPort", 6809);
        form.selectMtlAircraft(QStringLiteral("A320"));
        form.selectMtlVariant(QStringLiteral("A320SWR"));
        m_env->login().setVid(QStringLiteral("1234567"));
        m_env->login().setPassword(QStringLiteral("pass"));

        MainRecorder recorder(m_env->main());
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
        ticker.start(20);

        bool result = false;
        QElapsedTimer pressed;
        pressed.start();
        const std::vector<Bytes> sent = m_env->framesSentBy([&] { result = form.networkConnect(); });
        // The look-up goes on in the background (the resolver would wait two seconds).
        const qint64 blocked = pressed.elapsed();
        QVERIFY2(blocked < 1500, qPrintable(QStringLiteral("CONNECT held the GUI thread %1 ms").arg(blocked)));
        QVERIFY(result);
        QVERIFY(sent.empty());
        QVERIFY(form.lookingUp());

        // The question reached our silent server, and the event loop kept turning meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(m_questions > 0, 10000);
        const int ticksAtQuestion = ticks;
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= ticksAtQuestion + 5, 10000);
        QVERIFY(form.lookingUp());

        // When the resolver gives up, the pilot is told; nothing went to the plugin.
        QTRY_VERIFY_WITH_TIMEOUT(!form.lookingUp(), 60000);
        QCOMPARE(recorder.lines().join(QLatin1Char('\n')), QStringLiteral("alert|Invalid server IP or host name"));
        QVERIFY(m_env->framesSentBy([] {}).empty());
        QCOMPARE(form.serverIP(), QStringLiteral("fsd.silent.test"));
    }
};

QTEST_MAIN(SilentNameServerTest)
#include "SilentNameServer.moc"
