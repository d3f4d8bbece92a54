// The common library inside the desktop program: the asio thread runs beside Qt's event loop, and
// what the UI-link codec decodes there reaches the GUI thread through a queued signal with every
// field intact, the way the program's UI-link client hands its events over.

#include <QtTest>

#include <asio/post.hpp>

#include "ASIOCore.h"
#include "PilotCoreUIProtocol.h"
#include "SATCListEntry.h"

namespace
{
// Little-endian writers for a hand-made payload.
void put16(QByteArray &bytes, quint16 value)
{
    bytes.append(char(value & 0xFF)).append(char(value >> 8));
}
void put32(QByteArray &bytes, quint32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(char((value >> shift) & 0xFF));
}
void putText(QByteArray &bytes, const QByteArray &text)
{
    put32(bytes, quint32(text.size()));
    bytes.append(text);
}
} // namespace

class StationsRelay : public QObject, public PilotCoreUIProtocol
{
    Q_OBJECT
public:
    void On_SV_ATC_LIST(const std::vector<SATCListEntry> &stations) override
    {
        emit stationsReceived(QList<SATCListEntry>(stations.begin(), stations.end()));
    }

signals:
    void stationsReceived(const QList<SATCListEntry> &stations);
};

class CommonLibraryTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ASIOCore_Initialize(); }
    void cleanupTestCase() { ASIOCore_Shutdown(); }

    void atcListDecodedOnTheAsioThreadArrivesOnTheGuiThread()
    {
#if defined(__SANITIZE_THREAD__)
        // Qt's event queue orders the hand-over with its own futex-based lock, which
        // ThreadSanitizer cannot see in a Qt that was not built with it: it would report the
        // queued copy of the list as a race.
        QSKIP("the queued hand-over is ordered by Qt's event queue, invisible to ThreadSanitizer");
#endif
        // Opcode 0x2200, two stations; each: callsign, frequency, facility, name, rating, user
        // id, distance.
        QByteArray payload;
        put16(payload, 0x2200);
        put16(payload, 2);
        putText(payload, "EDDF_TWR");
        put32(payload, 119905);
        payload.append(char(4));
        putText(payload, "J\xC3\xBCrgen M\xC3\xBCller");
        payload.append(char(5));
        put32(payload, 1234567);
        put32(payload, 12);
        putText(payload, "EDDF_ATIS");
        put32(payload, 118025);
        payload.append(char(0));
        putText(payload, "");
        payload.append(char(1));
        put32(payload, 4000000000u);
        put32(payload, 0);

        StationsRelay relay;
        QList<SATCListEntry> received;
        QThread *receivingThread = nullptr;
        connect(&relay, &StationsRelay::stationsReceived, this, [&](const QList<SATCListEntry> &stations) {
            received = stations;
            receivingThread = QThread::currentThread();
        });

        std::thread::id decodingThread;
        asio::post(sASIOCoreIOService, [&] {
            decodingThread = std::this_thread::get_id();
            relay.HandleBuffer(reinterpret_cast<const uint8_t *>(payload.constData()), uint32_t(payload.size()));
        });
        QTRY_COMPARE(received.size(), 2);
        QCOMPARE(receivingThread, QThread::currentThread());
        QVERIFY(decodingThread != std::this_thread::get_id());

        QCOMPARE(QString::fromStdString(received[0].callsign), QStringLiteral("EDDF_TWR"));
        QCOMPARE(received[0].frequency, 119905u);
        QCOMPARE(received[0].facility, 4);
        QCOMPARE(QString::fromStdString(received[0].controllerName), QString::fromUtf8("J\xC3\xBCrgen M\xC3\xBCller"));
        QCOMPARE(received[0].rating, 5);
        QCOMPARE(received[0].userId, 1234567u);
        QCOMPARE(received[0].distance, 12u);
        QCOMPARE(QString::fromStdString(received[1].callsign), QStringLiteral("EDDF_ATIS"));
        QCOMPARE(received[1].userId, 4000000000u);
        QVERIFY(received[1].controllerName.empty());
    }
};

QTEST_GUILESS_MAIN(CommonLibraryTest)
#include "CommonLibrary_test.moc"
