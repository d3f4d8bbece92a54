// The UI-link client against a fake plugin on loopback that writes its frames with its own
// encoder: the authentication frame, the link states, refusals and other versions, the snapshot
// landing in the mirror, every DATUM and event with its effects (also from frames cut at every
// byte), lost links, failed and cancelled connections, peers that never answer or send garbage,
// a flood beyond the hand-over limit, and the exact frames of the senders.

#include <QtTest>

#include <asio/post.hpp>

#include <functional>
#include <random>

#include "ASIOCore.h"
#include "ExternalInterfaceNetworkClient.h"
#include "LinkTestSupport.h"
#include "SimulatorData.h"

using namespace linktest;
using Client = ExternalInterfaceNetworkClient;
using Peer = FakePluginPeer;

namespace
{
// Runs the event loop while it polls, so handlers queued for this thread get their turn between
// two checks. It returns a bool because the QTRY macros leave the calling function with a bare
// return, which does not fit settle() or the feed lambda, both of which return a value.
bool waitFor(const std::function<bool()> &condition, int timeoutMs = 5000)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// "name=value" pairs: properties of the mirror, and latitude, longitude and heading.
QString mirrorValue(const QString &name)
{
    // The three positions go through their getters with six fixed decimals, so that a table entry
    // such as latitude=50.033333 can be compared as text. A plain conversion would give 50.5
    // rather than 50.500000.
    if (name == QLatin1String("latitude"))
        return QString::number(sSimulatorData->latitude(), 'f', 6);
    if (name == QLatin1String("longitude"))
        return QString::number(sSimulatorData->longitude(), 'f', 6);
    if (name == QLatin1String("heading"))
        return QString::number(sSimulatorData->heading(), 'f', 6);
    const QVariant value = sSimulatorData->property(qPrintable(name));
    // A list becomes one text, so DLH1 and BAW2 read as "DLH1,BAW2" and an empty list as the empty
    // text that "radioCom2EmittingStations=" expects.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QLatin1Char(','));
    // Enumerations are compared by number, as in networkStatus=2. QVariant can turn a registered
    // enumeration into the name of its key, which would not match the tables.
    if (value.metaType().flags() & QMetaType::IsEnumeration)
        return QString::number(value.toInt());
    return value.toString();
}

// Writes "name=value" texts into the mirror as properties. The check inside leaves this helper and
// not its caller: a preset that fails marks the test as failed, but the test function goes on.
void applyPresets(const QStringList &presets)
{
    for (const QString &preset : presets)
    {
        const QString name = preset.section(QLatin1Char('='), 0, 0);
        const QString value = preset.section(QLatin1Char('='), 1);
        // The type is guessed from the text, and the order matters: a number first, then true or
        // false, then a list for names ending in EmittingStations, and text for the rest. So
        // "radioActive=2" becomes an int, "radioCom2EmittingStations=X" a list of one, and a value
        // made of digits is an int whatever the property is called.
        bool isNumber = false;
        const int number = value.toInt(&isNumber);
        QVariant variant;
        if (isNumber)
            variant = number;
        else if (value == QLatin1String("true") || value == QLatin1String("false"))
            variant = value == QLatin1String("true");
        else if (name.endsWith(QLatin1String("EmittingStations")))
            variant = value.split(QLatin1Char(','));
        else
            variant = value;
        // setProperty returns false for a name that is not a declared property and for a value
        // that does not convert, so a misspelt preset fails here and does not silently leave the
        // mirror at its start values.
        QVERIFY2(sSimulatorData->setProperty(qPrintable(name), variant), qPrintable(preset));
    }
}

// Frames each payload the way the peer does and joins the results without gaps, as they would
// stand in the TCP stream. Used where a test needs the raw bytes: to cut them at a chosen place or
// to send them in place of an answer.
Bytes concatenatedFrames(const std::vector<Bytes> &payloads)
{
    Bytes stream;
    for (const Bytes &payload : payloads)
    {
        const Bytes frame = Peer::frame(payload);
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

// Leaves everything but the snapshot at the defaults of Options. The tests count on those defaults
// for an answer that the client accepts and that reports simulator type 6.
Peer::Options acceptingPeer(std::vector<Bytes> snapshot = {})
{
    Peer::Options options;
    options.snapshot = std::move(snapshot);
    return options;
}
} // namespace

// Lets Bytes serve as a column type in the _data functions and in QFETCH. The macro has to stand
// at global scope, hence its place after the anonymous namespace.
Q_DECLARE_METATYPE(Bytes)

class ExternalInterfaceNetworkClientTest : public QObject
{
    Q_OBJECT

private:
    // One environment serves the whole run. The tests get their client from it through
    // resetClient(), and init() brings its mirror back to the start values.
    std::unique_ptr<LinkEnvironment> m_env;
    // Counts on through the whole run and is not reset in init(), so each marker text is new and a
    // marker of an earlier test cannot be taken for the current one.
    int m_markers = 0;

    // Starts the connection and returns without waiting for it. What the peer sends is handled
    // later by this thread's event loop, so a recorder created right after this call, before any
    // waiting, still sees the effects of the answer and the snapshot. Tests that need a key or a
    // signal connection in place beforehand call resetClient() and connectToHost() themselves.
    Client &connectTo(Peer &peer)
    {
        Client &client = m_env->resetClient(peer.port());
        client.connectToHost(QStringLiteral("127.0.0.1"));
        return client;
    }

    // Sends a frame that the recorder sees, waits for it and leaves what came before it in
    // m_pendingLines: everything the peer sent before has then been handled.
    bool settle(Peer &peer, EventRecorder &recorder)
    {
        // The marker travels as the DATUM that the recorder shows as "ptt|" and its value, so the
        // first call waits for "ptt|marker-1". This works because messages are handled in the
        // order they were sent, and it needs an established link: before the answer a DATUM has no
        // effect and the wait would time out.
        const QString marker = QStringLiteral("marker-%1").arg(++m_markers);
        peer.send(Peer::datum(0xDDE9, marker.toStdString()));
        const QString line = QStringLiteral("ptt|") + marker;
        if (!waitFor([&] { return recorder.lines().contains(line); }))
            return false;
        // take() also empties the recorder, so a second settle() in the same test starts from
        // nothing. When the wait above fails, m_pendingLines keeps its former content, so callers
        // check the result first.
        m_pendingLines = recorder.take();
        m_pendingLines.removeAll(line);
        return true;
    }
    // Result of the last successful settle(): the recorded effects in order, without the marker's
    // own line.
    QStringList m_pendingLines;

private slots:
    void initTestCase()
    {
        m_env = std::make_unique<LinkEnvironment>();
    }
    void cleanupTestCase()
    {
        m_env.reset();
    }
    // QtTest calls this before each test function and before each row of a table, so rows do not
    // see each other's mirror values. The callsign set here is the one that messages starting with
    // "DLH123," are matched against.
    void init()
    {
        m_env->resetMirror();
        m_env->setOwnCallsign(QStringLiteral("DLH123"));
        m_pendingLines.clear();
    }

    // ---- Authentication and link states ------------------------------------------------------

    void authenticationFrameIsExactAndTheLinkGoesThroughItsStates()
    {
        Peer peer(acceptingPeer());
        // Not connectTo(): the key, the state list and the error spy have to be in place before
        // the connection starts, or the first states would be missed.
        Client &client = m_env->resetClient(peer.port());
        client.setAuthorizationKey(QStringLiteral("xelt"));
        QList<Client::State> seen;
        // The lambda reads the state when the signal is delivered, which can be later than the
        // change that raised it. A state may therefore show up twice in the list, and the loop
        // below allows equal neighbours.
        connect(&client, &Client::stateChanged, this, [&] { seen.append(client.state()); });
        QSignalSpy errors(&client, &Client::error);

        QCOMPARE(client.state(), Client::IDLE);
        client.connectToHost(QStringLiteral("127.0.0.1"));
        // On the caller's thread: CONNECTING, then CONNECTED while the attempt runs (or later).
        QVERIFY(client.state() >= Client::CONNECTED);
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.first(), Client::CONNECTING);

        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        // The state can already be ESTABLISHED while the signal for it still waits in the event
        // queue, so the list gets a wait of its own.
        QTRY_COMPARE(seen.last(), Client::ESTABLISHED);
        // Compares neighbours by their numeric value and so depends on the order in which State
        // declares its values: a new state has to be inserted where it occurs while connecting.
        for (int i = 1; i < seen.size(); ++i)
            QVERIFY2(seen[i] >= seen[i - 1], "states only move forward while connecting");
        QCOMPARE(int(PilotCoreUIProtocol::simulatorType()), 6);

        // Opcode 0x1000, then the key as a 32-bit length and its bytes.
        const std::vector<Bytes> auth = peer.framesWithOpcode(OpAuthentication);
        QCOMPARE(auth.size(), size_t(1));
        // Numbers travel with the low byte first: opcode 0x1000 is 00 10, the length 4 is 04 00 00
        // 00, and 78 65 6c 74 are the letters of "xelt". The frame's own length prefix is not part
        // of what the peer returns here.
        QCOMPARE(hex(auth[0]), hex(bytes("0010 04000000 78656c74")));
        // Counts frames of every opcode: the client sends nothing of its own accord besides the
        // authentication.
        QCOMPARE(peer.frames().size(), size_t(1));

        // Closing from this side takes effect before the call returns: the state is IDLE and the
        // simulator type is back at 0. A link lost by the plugin differs, as the type then stays.
        client.disconnectFromHost();
        QCOMPARE(client.state(), Client::IDLE);
        QCOMPARE(int(PilotCoreUIProtocol::simulatorType()), 0);
        QTRY_COMPARE(peer.connectionsClosedByProgram(), 1);
        QTRY_COMPARE(seen.last(), Client::IDLE);
        // The absence of an error cannot be waited for, so late reports get 50 ms to arrive before
        // the count is checked. The same pause serves this purpose in other tests below.
        QTest::qWait(50);
        QCOMPARE(errors.count(), 0);
    }

    // The length field counts bytes and not characters: the key has nine characters, but its
    // third-but-one vowel-like letter u with dots takes the two bytes c3 bc, so the length is ten,
    // written 0a 00 00 00.
    void keyTravelsAsUtf8()
    {
        Peer peer(acceptingPeer());
        Client &client = m_env->resetClient(peer.port());
        client.setAuthorizationKey(QString::fromUtf8("schl\xC3\xBC" "ssel"));
        client.connectToHost(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        QCOMPARE(hex(peer.framesWithOpcode(OpAuthentication).at(0)), hex(bytes("0010 0a000000 7363686cc3bc7373656c")));
    }

    // A refusal is reported as an alert to the user and not through error(), and it is the client
    // that closes the connection. The peer sends a snapshot all the same, so the untouched code of
    // 0 and the short list of lines show that it was left aside.
    void refusedAuthenticationAlertsClosesAndAppliesNothing()
    {
        Peer::Options options;
        options.answer = Peer::Answer::Refuse;
        // A plugin that sends its state anyway: none of it may be acted on.
        options.snapshot = {Peer::datum(0x0100, "7000"), Peer::textAndSender(OpFrequencyMessage, "hello", "EDDF_TWR")};
        Peer peer(options);
        Client &client = connectTo(peer);
        EventRecorder recorder(client, sSimulatorData);
        QSignalSpy errors(&client, &Client::error);

        QTRY_COMPARE(recorder.count(QStringLiteral("alert|")), 1);
        QTRY_COMPARE(client.state(), Client::IDLE);
        QTRY_COMPARE(peer.connectionsClosedByProgram(), 1);
        QTest::qWait(50);
        // The order is part of the check: first the alert, then the clearing of the flight plan
        // that goes with the end of the link. The message "hello" must leave no frequency line and
        // no sound.
        QCOMPARE(recorder.lines(), QStringList({QStringLiteral("alert|Invalid authorisation key."),
                                                QStringLiteral("flightPlanCleared")}));
        QCOMPARE(sSimulatorData->xpdrCodeA(), 0);
        QCOMPARE(int(PilotCoreUIProtocol::simulatorType()), 0);
        QCOMPARE(errors.count(), 0);
    }

    void otherVersionsAreRefused_data()
    {
        QTest::addColumn<QString>("version");
        QTest::newRow("next build") << "1.13.0.33";
        QTest::newRow("trailing blank") << "1.13.0.32 ";
        QTest::newRow("leading blank") << " 1.13.0.32";
        QTest::newRow("shorter") << "1.13.0.3";
        QTest::newRow("empty") << "";
    }
    void otherVersionsAreRefused()
    {
        QFETCH(QString, version);
        Peer::Options options;
        options.version = version.toStdString();
        // Had the snapshot been applied, the code would be 7000 and the status 2 would have
        // brought a connect sound and a networkConnected line.
        options.snapshot = {Peer::datum(0x0100, "7000"), Peer::datum(0xDD00, "2")};
        Peer peer(options);
        Client &client = connectTo(peer);
        EventRecorder recorder(client, sSimulatorData);

        QTRY_COMPARE(client.state(), Client::IDLE);
        // The state turns IDLE before the effects of the closing have reached this thread, so the
        // last expected line is awaited separately before the whole list is compared.
        QTRY_VERIFY(recorder.lines().contains(QStringLiteral("flightPlanCleared")));
        QTest::qWait(50);
        QCOMPARE(recorder.lines(),
                 QStringList({QStringLiteral("alert|Plugin and client software versions do not match."),
                              QStringLiteral("flightPlanCleared")}));
        QCOMPARE(sSimulatorData->xpdrCodeA(), 0);
        QCOMPARE(sSimulatorData->networkStatus(), SimulatorData::DISCONNECTED);
        QCOMPARE(int(PilotCoreUIProtocol::simulatorType()), 0);
    }

    // Sends a full set of values right after the answer and checks each in the mirror. The values
    // are chosen to differ from the start values where possible, so that a DATUM that was skipped
    // shows up.
    void snapshotLandsInTheMirror()
    {
        Peer peer(acceptingPeer({
            Peer::datum(0x0100, "7000"),
            Peer::datum(0x0101, "1"),
            Peer::datum(0x0200, "1|122800|EDDF_TWR"),
            Peer::datum(0x0200, "2|121500|"),
            Peer::datum(0x0202, "2"),
            Peer::datum(0x0203, "1"),
            Peer::datum(0x0301, "50.033333|8.570556|364.500000|2.000000|-1.000000|271.500000|0|350.400000"),
            Peer::datum(0xDD00, "2"),
            Peer::datum(0xDDE0, "1"),
            Peer::datum(0xDDE1, "DLH123"),
            Peer::datum(0xDDEB, "1|EDDF_TWR|DLH4"),
        }));
        Client &client = connectTo(peer);
        EventRecorder recorder(client);
        // Waits for the effect of the last DATUM in the snapshot. As they are handled in order,
        // the earlier ones are in the mirror by then and can be compared without waiting.
        QTRY_COMPARE(sSimulatorData->radioCom1EmittingStations(), QStringList({"EDDF_TWR", "DLH4"}));
        SimulatorData &data = *sSimulatorData;
        QCOMPARE(data.xpdrCodeA(), 7000);
        QCOMPARE(data.xpdrMode(), SimulatorData::ALTICODER);
        QCOMPARE(data.radioCom1Freq(), 122800);
        QCOMPARE(data.radioCom1Name(), QStringLiteral("EDDF_TWR"));
        QCOMPARE(data.radioCom2Freq(), 121500);
        QCOMPARE(data.radioCom2Name(), QString());
        QCOMPARE(data.radioActive(), 2);
        QVERIFY(data.radioDualReceive());
        QCOMPARE(data.latitude(), 50.033333);
        QCOMPARE(data.longitude(), 8.570556);
        // Altitudes are rounded to whole numbers: 364.5 becomes 365 and the last field, 350.4,
        // becomes 350.
        QCOMPARE(data.altitude(), 365);
        QCOMPARE(data.pressureAltitude(), 350);
        QVERIFY(!data.onGround());
        QCOMPARE(data.heading(), 271.5);
        QCOMPARE(data.networkStatus(), SimulatorData::CONNECTED);
        QVERIFY(data.tagging());
        QCOMPARE(data.networkCallsign(), QStringLiteral("DLH123"));
        // This recorder was not given the mirror, so it holds the client's own signals and no
        // "mirror|" lines. The three come from the network status 2; the other values change the
        // mirror without a signal of the client.
        QCOMPARE(recorder.lines(), QStringList({"sound|0", "networkConnected", "flightPlanCleared"}));
        QCOMPARE(client.state(), Client::ESTABLISHED);
    }

    // ---- DATUM table -------------------------------------------------------------------------

    void datumTable_data()
    {
        // A row sends one DATUM with this id and value. "lines" is the complete and ordered list
        // of effects, so an extra signal fails the row just as a missing one does; "values" is
        // what the mirror must hold afterwards, and an empty list there checks nothing.
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QStringList>("presets");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QStringList>("values");
        const QStringList none;

        QTest::newRow("code 7000") << 0x0100 << "7000" << none << QStringList{"mirror|xpdrCodeA"} << QStringList{"xpdrCodeA=7000"};
        QTest::newRow("code 40") << 0x0100 << "40" << none << QStringList{"mirror|xpdrCodeA"} << QStringList{"xpdrCodeA=40"};
        QTest::newRow("code 65535") << 0x0100 << "65535" << none << QStringList{"mirror|xpdrCodeA"} << QStringList{"xpdrCodeA=65535"};
        // The mirror starts at code 0 and signals changes, so writing 0 over 0 would leave no
        // line. The preset of 1200 makes the write visible here and in the next row.
        QTest::newRow("code 65536 is 0") << 0x0100 << "65536" << QStringList{"xpdrCodeA=1200"} << QStringList{"mirror|xpdrCodeA"} << QStringList{"xpdrCodeA=0"};
        QTest::newRow("code not a number is 0") << 0x0100 << "7k00" << QStringList{"xpdrCodeA=1200"} << QStringList{"mirror|xpdrCodeA"} << QStringList{"xpdrCodeA=0"};
        // The mirror compares before it signals: receiving the value it already has is silent.
        QTest::newRow("same code, no signal") << 0x0100 << "2000" << QStringList{"xpdrCodeA=2000"} << none << QStringList{"xpdrCodeA=2000"};
        QTest::newRow("mode 1") << 0x0101 << "1" << none << QStringList{"mirror|xpdrMode"} << QStringList{"xpdrMode=1"};
        // The mode is cut to its low byte before it is checked: 257 is 0x101 and leaves 1. The two
        // rows after this one show that a result which is no known mode leaves the old mode
        // standing and does not fall back to 0.
        QTest::newRow("mode 257 keeps the low byte") << 0x0101 << "257" << none << QStringList{"mirror|xpdrMode"} << QStringList{"xpdrMode=1"};
        QTest::newRow("mode 2 is no mode: ignored") << 0x0101 << "2" << QStringList{"xpdrMode=1"} << none << QStringList{"xpdrMode=1"};
        QTest::newRow("mode 255 is no mode: ignored") << 0x0101 << "255" << none << none << QStringList{"xpdrMode=0"};
        QTest::newRow("ident") << 0x0102 << "" << none << QStringList{"ident"} << none;
        // The value is radio, frequency and station, split at the bars. The station may be missing
        // or empty, and both clear the name; the frequency may not be missing, as the row with one
        // field shows. The line for the name appears when the name really changes, which is why
        // one COM2 row presets EGLL and the other has a single line.
        QTest::newRow("COM1 with station") << 0x0200 << "1|122800|EDDF_TWR" << none << QStringList{"mirror|radioCom1Freq", "mirror|radioCom1Name"} << QStringList{"radioCom1Freq=122800", "radioCom1Name=EDDF_TWR"};
        QTest::newRow("COM2 two fields") << 0x0200 << "2|121500" << QStringList{"radioCom2Name=EGLL"} << QStringList{"mirror|radioCom2Freq", "mirror|radioCom2Name"} << QStringList{"radioCom2Freq=121500", "radioCom2Name="};
        QTest::newRow("COM2 empty station") << 0x0200 << "2|121500|" << none << QStringList{"mirror|radioCom2Freq"} << QStringList{"radioCom2Freq=121500", "radioCom2Name="};
        QTest::newRow("radio 3 changes nothing") << 0x0200 << "3|118000|X" << none << none << QStringList{"radioCom1Freq=0", "radioCom2Freq=0"};
        QTest::newRow("radio data, one field") << 0x0200 << "1" << none << none << QStringList{"radioCom1Freq=0"};
        // The radio number is cut to its low byte as well, 257 leaving 1, while radio 3 matches
        // neither COM1 nor COM2.
        QTest::newRow("radio 257 is COM1") << 0x0200 << "257|122800|A" << none << QStringList{"mirror|radioCom1Freq", "mirror|radioCom1Name"} << QStringList{"radioCom1Freq=122800", "radioCom1Name=A"};
        // Frequencies are whole numbers such as 122800. "122.800" does not read as one and gives
        // 0, but the station in the same DATUM is still taken over.
        QTest::newRow("frequency not a number is 0") << 0x0200 << "1|122.800|A" << QStringList{"radioCom1Freq=121500"} << QStringList{"mirror|radioCom1Freq", "mirror|radioCom1Name"} << QStringList{"radioCom1Freq=0", "radioCom1Name=A"};
        QTest::newRow("active radio 2") << 0x0202 << "2" << none << QStringList{"mirror|radioActive"} << QStringList{"radioActive=2"};
        // This flag is read as a number and compared with 1, so "01" is on and "2" is off. The
        // effects flag further down is compared as text, and there "01" is off.
        QTest::newRow("dual receive 1") << 0x0203 << "1" << none << QStringList{"mirror|radioDualReceive"} << QStringList{"radioDualReceive=true"};
        QTest::newRow("dual receive 01") << 0x0203 << "01" << none << QStringList{"mirror|radioDualReceive"} << QStringList{"radioDualReceive=true"};
        QTest::newRow("dual receive 2 is off") << 0x0203 << "2" << QStringList{"radioDualReceive=true"} << QStringList{"mirror|radioDualReceive"} << QStringList{"radioDualReceive=false"};
        // Latitude and longitude come first, altitude third, heading sixth, the on-ground flag
        // seventh and pressure altitude eighth. Halves are rounded away from zero: 364.5 gives 365
        // and -12.5 gives -13. The preset makes the flag a change, so that its signal has to
        // appear.
        QTest::newRow("position") << 0x0301 << "50.033333|8.570556|364.500000|2.000000|-1.000000|271.500000|1|-12.500000" << QStringList{"onGround=false"} << QStringList{"mirror|onGround", "mirror|altitude"} << QStringList{"latitude=50.033333", "longitude=8.570556", "altitude=365", "pressureAltitude=-13", "onGround=true", "heading=271.500000"};
        // A position is taken whole or not at all. With a field missing, or with one that is not
        // finite as in the next row, latitude stays 0 although its own field was readable.
        QTest::newRow("position, seven fields") << 0x0301 << "50|8|364|2|-1|271|1" << none << none << QStringList{"latitude=0.000000", "altitude=0"};
        QTest::newRow("position, not finite") << 0x0301 << "50|8|inf|2|-1|271|1|0" << none << none << QStringList{"latitude=0.000000", "altitude=0"};
        // Status 2 plays sound 0 and announces the connection, and the mirror reports the new
        // status last. The flight plan is cleared in this row and in the rows for 0 and 1, even
        // when the status does not change.
        QTest::newRow("network connected") << 0xDD00 << "2" << none << QStringList{"sound|0", "networkConnected", "flightPlanCleared", "mirror|networkStatus"} << QStringList{"networkStatus=2"};
        QTest::newRow("network lost") << 0xDD00 << "0" << QStringList{"networkStatus=2"} << QStringList{"sound|1", "flightPlanCleared", "mirror|networkStatus"} << QStringList{"networkStatus=0"};
        // The disconnect sound depends on the status held before: going from 2 to 0 plays it,
        // staying at 0 does not.
        QTest::newRow("network already down") << 0xDD00 << "0" << none << QStringList{"flightPlanCleared"} << QStringList{"networkStatus=0"};
        QTest::newRow("network connecting") << 0xDD00 << "1" << none << QStringList{"flightPlanCleared", "mirror|networkStatus"} << QStringList{"networkStatus=1"};
        // Numbers outside 0 to 2 are dropped before anything happens, so not even the flight plan
        // is cleared.
        QTest::newRow("network status 3 is no status: ignored") << 0xDD00 << "3" << QStringList{"networkStatus=2"} << none << QStringList{"networkStatus=2"};
        QTest::newRow("network status 200 is no status: ignored") << 0xDD00 << "200" << none << none << QStringList{"networkStatus=0"};
        QTest::newRow("flight plan") << 0xDDDF << "DLH123:EDDF:I:B738" << none << QStringList{"flightPlan|DLH123:EDDF:I:B738"} << none;
        QTest::newRow("no flight plan") << 0xDDDF << "" << none << QStringList{"flightPlanCleared"} << none;
        QTest::newRow("labels on") << 0xDDE0 << "1" << none << QStringList{"mirror|tagging"} << QStringList{"tagging=true"};
        QTest::newRow("labels 01 is on") << 0xDDE0 << "01" << none << QStringList{"mirror|tagging"} << QStringList{"tagging=true"};
        QTest::newRow("network callsign") << 0xDDE1 << "DLH123" << none << QStringList{"mirror|networkCallsign"} << QStringList{"networkCallsign=DLH123"};
        QTest::newRow("traffic") << 0xDDE2 << "BAW12|51.470000|-0.454000|3000|160|270|-700|C|TA" << none << QStringList{"traffic|BAW12|51.470000|-0.454000|3000|160|270|-700|C|TA"} << none;
        // Whole numbers that do not read become 0 and the record is kept: "3e3" is not integer
        // notation, 99999999999 does not fit into 32 bits and "x" is no number. The empty ninth
        // field still counts as a field. Compare the next two rows, where a missing field or a
        // latitude that is not finite drops the whole record.
        QTest::newRow("traffic, integers that do not read are 0") << 0xDDE2 << "BAW12|51.47|-0.454|3e3|99999999999|x|-7|C|" << none << QStringList{"traffic|BAW12|51.470000|-0.454000|0|0|0|-7|C|"} << none;
        QTest::newRow("traffic, eight fields") << 0xDDE2 << "BAW12|51.47|-0.454|3000|160|270|-700|C" << none << none << none;
        QTest::newRow("traffic, position not finite") << 0xDDE2 << "BAW12|nan|-0.454|3000|160|270|-700|C|TA" << none << none << none;
        QTest::newRow("TCAS alert") << 0xDDE3 << "4" << none << QStringList{"tcasAlert|4"} << none;
        // 2147483648 is one more than a signed 32-bit integer can hold. It must give 0 and not
        // wrap round to a negative number.
        QTest::newRow("TCAS alert out of range") << 0xDDE3 << "2147483648" << none << QStringList{"tcasAlert|0"} << none;
        QTest::newRow("voice status") << 0xDDE5 << "1|0|1|0" << none << QStringList{"voice|1|0|1|0"} << none;
        // Each flag is on when it reads as the integer 1, so "01|2|1" arrives as 1, 0, 1. At least
        // three fields are needed: the next row has two and is dropped.
        QTest::newRow("voice status, flags read as integers") << 0xDDE5 << "01|2|1" << none << QStringList{"voice|1|0|1"} << none;
        QTest::newRow("voice status, no radios") << 0xDDE5 << "1|1" << none << none << none;
        QTest::newRow("volume") << 0xDDE6 << "1|80" << none << QStringList{"volume|1|80"} << none;
        // 300 is 256 + 44, and the low byte that remains is 44.
        QTest::newRow("volume keeps the low byte") << 0xDDE6 << "2|300" << none << QStringList{"volume|2|44"} << none;
        QTest::newRow("volume, one field") << 0xDDE6 << "1" << none << none << none;
        QTest::newRow("push-to-talk key") << 0xDDE9 << "37" << none << QStringList{"ptt|37"} << none;
        QTest::newRow("effects 1") << 0xDDEA << "1" << none << QStringList{"effects|1"} << none;
        // Here the text must be exactly "1". A leading zero or a trailing blank turns the effects
        // off.
        QTest::newRow("effects 01 is off") << 0xDDEA << "01" << none << QStringList{"effects|0"} << none;
        QTest::newRow("effects '1 ' is off") << 0xDDEA << "1 " << none << QStringList{"effects|0"} << none;
        QTest::newRow("stations on COM1") << 0xDDEB << "1|DLH1|BAW2" << none << QStringList{"mirror|radioCom1EmittingStations"} << QStringList{"radioCom1EmittingStations=DLH1,BAW2"};
        // A radio number without names behind it means that nobody transmits, and empties the
        // list. The preset X is needed for that to be a change. An empty value names no radio and
        // does nothing, as the next row shows.
        QTest::newRow("silence on COM2") << 0xDDEB << "2" << QStringList{"radioCom2EmittingStations=X"} << QStringList{"mirror|radioCom2EmittingStations"} << QStringList{"radioCom2EmittingStations="};
        QTest::newRow("stations, empty value") << 0xDDEB << "" << none << none << none;
        QTest::newRow("stations on radio 3") << 0xDDEB << "3|A" << none << none << QStringList{"radioCom1EmittingStations=", "radioCom2EmittingStations="};
        // These ids belong to values that the program itself owns, several of which appear as
        // outgoing frames in sendersWriteTheExactFrames(). Coming from the peer they must have no
        // effect, just like an unknown id.
        QTest::newRow("credentials are the program's own") << 0xDDDD << "A|1|p|n|m|0|0|0|s|1" << none << none << none;
        QTest::newRow("voice use is the program's own") << 0xDDDE << "1" << none << none << none;
        QTest::newRow("aircraft code is the program's own") << 0xDDE4 << "B738" << none << none << none;
        QTest::newRow("input device is the program's own") << 0xDDE7 << "mic" << none << none << none;
        QTest::newRow("output device is the program's own") << 0xDDE8 << "spk" << none << none << none;
        QTest::newRow("unknown id") << 0x1234 << "1" << none << none << none;
    }
    // Runs one row of the table over a fresh link. Sending the frame one byte per write also makes
    // the client put it together from pieces, so the table tests the framing along with the
    // values.
    void datumTable()
    {
        QFETCH(int, id);
        QFETCH(QString, value);
        QFETCH(QStringList, presets);
        QFETCH(QStringList, lines);
        QFETCH(QStringList, values);

        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        QTRY_COMPARE(sSimulatorData->networkStatus(), SimulatorData::DISCONNECTED);
        // The presets go in before the recorder exists, so their own change signals are not among
        // the lines that the row compares.
        applyPresets(presets);
        EventRecorder recorder(client, sSimulatorData);

        // Each byte of the frame in a write of its own.
        peer.sendByteByByte(Peer::frame(Peer::datum(uint16_t(id), value.toStdString())));
        QVERIFY(settle(peer, recorder));
        QCOMPARE(m_pendingLines, lines);
        for (const QString &expected : values)
        {
            const QString name = expected.section(QLatin1Char('='), 0, 0);
            // Both sides carry the name, so a failing comparison shows which property was wrong.
            QCOMPARE(name + QLatin1Char('=') + mirrorValue(name), expected);
        }
    }

    // Calls the client's receive function directly, because writes on a socket may be joined or
    // split on their way and would not put the cut at a chosen byte.
    void framesCutAtEveryByteGiveTheSameEffects()
    {
        // A stream of messages of every kind, cut in two at every byte and fed to the client as two
        // reads, gives what the whole stream gives.
        const std::vector<Bytes> payloads = {
            Peer::datum(0x0100, "7000"),
            Peer::datum(0x0200, "1|122800|EDDF_TWR"),
            Peer::datum(0x0301, "50.5|8.25|1000.4|0|0|90|0|990.6"),
            Peer::datum(0xDDE2, "BAW12|51.47|-0.454|3000|160|270|-700|C|TA"),
            Peer::datum(0xDDEB, "2|DLH1"),
            Peer::textAndSender(OpFrequencyMessage, "DLH123, hello", "EDDF_TWR"),
            Peer::atcList({{"EDDF_TWR", 119905, 4, "Ana", 5, 1234567, 12}}),
            Peer::datum(0xDDE9, "end"),
        };
        const Bytes stream = concatenatedFrames(payloads);

        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        // The jobs posted below hold this share, so the client stays alive until they have run
        // even if the test function is left early.
        std::shared_ptr<Client> shared = sExternalInterfaceNetworkClient;

        // Feeds the stream once, cut after the given number of bytes, and returns the recorded
        // lines followed by the final mirror values. Resetting the mirror first is what makes runs
        // comparable: the mirror signals changes, so a second run over the same values would
        // otherwise record fewer lines.
        auto feed = [&](size_t cut) {
            m_env->resetMirror();
            EventRecorder recorder(client, sSimulatorData);
            // Runs on the I/O service and not on the test's thread, so the effects take the same
            // way across threads as those of received data. Both parts go into one job, which
            // keeps other work of that thread from slipping in between as long as one thread runs
            // the service.
            asio::post(sASIOCoreIOService, [shared, stream, cut] {
                // The captured stream is const, while OnDataReceived takes a pointer to writable
                // memory, hence the copy for each run.
                Bytes copy = stream;
                // The two conditions leave out a part of length 0. A cut at 0 or at the full size
                // therefore gives a single read of the whole stream.
                if (cut > 0)
                    shared->OnDataReceived(copy.data(), uint32_t(cut));
                if (cut < copy.size())
                    shared->OnDataReceived(copy.data() + cut, uint32_t(copy.size() - cut));
            });
            // "end" is the value of the last DATUM in the stream, so its line means that the rest
            // has been handled. On a timeout the returned text names the cut and makes the
            // comparison with the whole stream fail.
            if (!waitFor([&] { return recorder.lines().contains(QStringLiteral("ptt|end")); }))
                return QStringList{QStringLiteral("timed out at %1").arg(cut)};
            QStringList result = recorder.lines();
            for (const char *name : {"xpdrCodeA", "radioCom1Freq", "radioCom1Name", "altitude", "pressureAltitude",
                                     "latitude", "heading", "radioCom2EmittingStations"})
                result.append(QString::fromLatin1(name) + QLatin1Char('=') + mirrorValue(QString::fromLatin1(name)));
            return result;
        };

        // The uncut stream is the yardstick. Its content is checked first, since two equally wrong
        // or empty results would compare as equal in the loop below.
        const QStringList whole = feed(stream.size());
        QVERIFY(whole.contains(QStringLiteral("xpdrCodeA=7000")));
        QVERIFY(whole.contains(QStringLiteral("frequency|EDDF_TWR|DLH123, hello|#00ff00")));
        QVERIFY(whole.contains(QStringLiteral("atc|1|EDDF_TWR,119905,4,Ana,5,1234567,12")));
        QVERIFY(whole.contains(QStringLiteral("altitude=1000")));
        QVERIFY(whole.contains(QStringLiteral("pressureAltitude=991")));
        // The runs share one link, so each must leave the client at a frame boundary. A byte left
        // over from one cut would shift the framing of the next run and show up there.
        for (size_t cut = 0; cut < stream.size(); ++cut)
            QCOMPARE(feed(cut), whole);
    }

    // ---- Events ------------------------------------------------------------------------------

    void eventTable_data()
    {
        // A row sends one payload and lists the client's signals in order. "presets" prepares the
        // radios and the callsign, and "popupOpen" tells the client whether the message popup is
        // showing, which changes how private messages are passed on.
        QTest::addColumn<Bytes>("payload");
        QTest::addColumn<QStringList>("presets");
        QTest::addColumn<bool>("popupOpen");
        QTest::addColumn<QStringList>("lines");
        const QStringList none;
        // COM1 and COM2 on two different frequencies, for the SELCAL rows to choose between, and
        // the network callsign that the private messages name as their receiver.
        const QStringList tuned{"radioCom1Freq=122800", "radioCom2Freq=121500", "networkCallsign=DLH123"};

        auto freq = [](const char *text, const char *sender) { return Peer::textAndSender(OpFrequencyMessage, text, sender); };
        auto priv = [](const char *text, const char *sender) { return Peer::textAndSender(OpPrivateMessage, text, sender); };

        QTest::newRow("frequency message") << freq("hello", "EDDF_TWR") << none << false << QStringList{"frequency|EDDF_TWR|hello|white", "sound|2"};
        // A message counts as addressed to the pilot when it starts with the callsign directly
        // followed by a comma. The next three rows each break one part of that, by the case of the
        // letters, a blank before the comma and a word in front, and fall back to white and sound
        // 2.
        QTest::newRow("addressed to the pilot") << freq("DLH123, climb FL100", "EDDF_TWR") << none << false << QStringList{"frequency|EDDF_TWR|DLH123, climb FL100|#00ff00", "sound|3", "flash"};
        QTest::newRow("callsign in other case") << freq("dlh123, climb", "EDDF_TWR") << none << false << QStringList{"frequency|EDDF_TWR|dlh123, climb|white", "sound|2"};
        QTest::newRow("blank before the comma") << freq("DLH123 , climb", "EDDF_TWR") << none << false << QStringList{"frequency|EDDF_TWR|DLH123 , climb|white", "sound|2"};
        QTest::newRow("callsign not at the start") << freq("to DLH123, climb", "EDDF_TWR") << none << false << QStringList{"frequency|EDDF_TWR|to DLH123, climb|white", "sound|2"};
        // The sender decides about cyan, by its exact name: "metar" in small letters stays white.
        QTest::newRow("METAR") << freq("EDDF 121250Z 27010KT", "METAR") << none << false << QStringList{"frequency|METAR|EDDF 121250Z 27010KT|cyan", "sound|2"};
        QTest::newRow("TAF") << freq("TAF EDDF", "TAF") << none << false << QStringList{"frequency|TAF|TAF EDDF|cyan", "sound|2"};
        QTest::newRow("SHORTTAF") << freq("x", "SHORTTAF") << none << false << QStringList{"frequency|SHORTTAF|x|cyan", "sound|2"};
        QTest::newRow("metar in small letters") << freq("x", "metar") << none << false << QStringList{"frequency|metar|x|white", "sound|2"};
        // Being addressed to the pilot wins over the colour for weather reports. The text also
        // shows that no blank is needed after the comma.
        QTest::newRow("METAR addressed to the pilot") << freq("DLH123,EDDF", "METAR") << none << false << QStringList{"frequency|METAR|DLH123,EDDF|#00ff00", "sound|3", "flash"};
        QTest::newRow("text in UTF-8") << freq("Gr\xC3\xBC\xC3\x9F Gott", "LOWW_TWR") << none << false << QStringList{QString::fromUtf8("frequency|LOWW_TWR|Gr\xC3\xBC\xC3\x9F Gott|white"), "sound|2"};
        // The payload ends after the opcode. Missing texts read as empty and the message is still
        // shown, unlike a DATUM with too few fields.
        QTest::newRow("fields missing") << bytes("0021") << none << false << QStringList{"frequency|||white", "sound|2"};

        // The message goes to the conversation as "inbound" in any case. The gray copy marked
        // [MSG] is there for a closed popup, and the next row, with the popup open, does without
        // it.
        QTest::newRow("private message") << priv("hi there", "EDDF_TWR") << tuned << false << QStringList{"inbound|EDDF_TWR|DLH123|hi there", "frequency|EDDF_TWR|[MSG] hi there|gray", "sound|4", "flash"};
        QTest::newRow("private message, popup open") << priv("hi there", "EDDF_TWR") << tuned << true << QStringList{"inbound|EDDF_TWR|DLH123|hi there", "sound|4", "flash"};
        // A contact instruction that names its sender and a frequency is shown in orange even with
        // the popup open, without the [MSG] mark and with sound 6 in place of 4. The next row has
        // the same text from another station and stays an ordinary private message.
        QTest::newRow("contact instruction") << priv("Good day, please contact EDDF_TWR on 119.900", "EDDF_TWR") << tuned << true << QStringList{"inbound|EDDF_TWR|DLH123|Good day, please contact EDDF_TWR on 119.900", "frequency|EDDF_TWR|Good day, please contact EDDF_TWR on 119.900|orange", "sound|6", "flash"};
        QTest::newRow("contact naming another station") << priv("Good day, please contact EDDF_TWR on 119.900", "EDDF_GND") << tuned << false << QStringList{"inbound|EDDF_GND|DLH123|Good day, please contact EDDF_TWR on 119.900", "frequency|EDDF_GND|[MSG] Good day, please contact EDDF_TWR on 119.900|gray", "sound|4", "flash"};
        // In the CPDLC form the station named may differ from the sender: EDDF_TWR hands over to
        // EDGG_CTR, and the text still counts as an instruction.
        QTest::newRow("CPDLC contact") << priv("CPDLC> CONTACT EDGG_CTR 133.655", "EDDF_TWR") << tuned << false << QStringList{"inbound|EDDF_TWR|DLH123|CPDLC> CONTACT EDGG_CTR 133.655", "frequency|EDDF_TWR|CPDLC> CONTACT EDGG_CTR 133.655|orange", "sound|6", "flash"};
        QTest::newRow("contact, any character between the digits") << priv("Contact EDDF_APP, 119x900", "EDDF_APP") << tuned << false << QStringList{"inbound|EDDF_APP|DLH123|Contact EDDF_APP, 119x900", "frequency|EDDF_APP|Contact EDDF_APP, 119x900|orange", "sound|6", "flash"};
        // The sender's callsign goes into the search as plain text. Taken as a pattern, "A+B"
        // would mean one or more A and then a B, and would match "AAB" here while missing the real
        // "A+B" of the next row.
        QTest::newRow("callsign matched literally") << priv("Contact AAB, 119.900", "A+B") << tuned << false << QStringList{"inbound|A+B|DLH123|Contact AAB, 119.900", "frequency|A+B|[MSG] Contact AAB, 119.900|gray", "sound|4", "flash"};
        QTest::newRow("callsign with pattern characters") << priv("Contact A+B, 119.900", "A+B") << tuned << false << QStringList{"inbound|A+B|DLH123|Contact A+B, 119.900", "frequency|A+B|Contact A+B, 119.900|orange", "sound|6", "flash"};
        QTest::newRow("wallop") << Peer::textAndSender(OpWallop, "need help", "DLH9") << none << false << QStringList{"inbound|DLH9|*S|need help", "sound|5"};
        QTest::newRow("broadcast") << Peer::textAndSender(OpBroadcast, "server restart", "SUP1") << none << false << QStringList{"frequency|SUP1| [BROADCAST] server restart|red", "sound|7"};
        QTest::newRow("ATIS line") << Peer::oneText(OpAtis, "EDDF ATIS INFO A") << none << false << QStringList{"atis|EDDF ATIS INFO A", "sound|2"};
        QTest::newRow("error message") << Peer::textAndSender(OpErrorMessage, "no flight plan", "XELT_SERVER") << none << false << QStringList{"frequency|XELT_SERVER|no flight plan|red", "sound|8"};
        QTest::newRow("airport ATC") << Peer::oneText(OpAirportAtc, "EDDF_ATIS 118.025") << none << false << QStringList{"airportAtc|EDDF_ATIS 118.025"};

        // The call is passed on as a SELCAL signal when its frequency is that of the active radio,
        // or of the other one with dual receive on; otherwise sound 9 plays. The orange text
        // appears in both cases. These rows go through the combinations of active radio and dual
        // receive.
        QTest::newRow("SELCAL on the active radio") << Peer::selcal("AB-CD", "EDDF_TWR", 122800) << tuned << false << QStringList{"selcal|AB-CD", "frequency|SELCAL|ATC Call On 122.800|orange"};
        QTest::newRow("SELCAL on the other radio") << Peer::selcal("AB-CD", "EDDF_TWR", 121500) << tuned << false << QStringList{"sound|9", "frequency|SELCAL|ATC Call On 121.500|orange"};
        QTest::newRow("SELCAL on the other radio, dual receive") << Peer::selcal("AB-CD", "EDDF_TWR", 121500) << (tuned + QStringList{"radioDualReceive=true"}) << false << QStringList{"selcal|AB-CD", "frequency|SELCAL|ATC Call On 121.500|orange"};
        QTest::newRow("SELCAL, active radio 2") << Peer::selcal("AB-CD", "EDDF_TWR", 122800) << (tuned + QStringList{"radioActive=2"}) << false << QStringList{"sound|9", "frequency|SELCAL|ATC Call On 122.800|orange"};
        // The part after the point is filled up to three digits: 121005 must read 121.005 and not
        // 121.5. No radio is tuned here, so the call matches neither.
        QTest::newRow("SELCAL, frequency with leading zero") << Peer::selcal("AB-CD", "X", 121005) << none << false << QStringList{"sound|9", "frequency|SELCAL|ATC Call On 121.005|orange"};

        QTest::newRow("no stations") << bytes("0022 0000") << none << false << QStringList{"atc|0"};
        // 4000000000 is beyond the signed 32-bit range and has to come through unchanged, and the
        // name with a two-byte letter shows that text lengths count bytes.
        QTest::newRow("two stations") << Peer::atcList({{"EDDF_TWR", 119905, 4, "J\xC3\xBCrgen", 5, 1234567, 12},
                                                         {"EDDF_ATIS", 118025, 0, "", 1, 4000000000u, 0}})
                                      << none << false
                                      << QStringList{QString::fromUtf8("atc|2|EDDF_TWR,119905,4,J\xC3\xBCrgen,5,1234567,12|EDDF_ATIS,118025,0,,1,4000000000,0")};
        // The count says five, but one record follows: "A", frequency 1 and the rest zero or
        // empty. Reading stops where the payload ends and keeps the record that was complete, so
        // the count in the signal is 1.
        QTest::newRow("count larger than the records") << bytes("0022 0500 01000000 41 01000000 00 00000000 00 00000000 00000000") << none << false << QStringList{"atc|1|A,1,0,,0,0,0"};
        // The first number of a device works as bits, 1 for input and 2 for output. A device with
        // 3 is listed once, among the inputs, and one with 0 in neither list. The three digits in
        // a line are the input bit, the output bit and the last number, so the headset with 3 and
        // 0 reads 110.
        QTest::newRow("audio devices") << Peer::audioDevices({{"in", "Microphone", 1, 1}, {"out", "Speakers", 2, 0}, {"none", "Nothing", 0, 1}, {"both", "Headset", 3, 0}})
                                       << none << false << QStringList{"inputs|in,Microphone,101|both,Headset,110", "outputs|out,Speakers,010", "devicesChanged"};
        QTest::newRow("no audio devices") << Peer::audioDevices({}) << none << false << QStringList{"inputs", "outputs", "devicesChanged"};
        QTest::newRow("local test running") << Peer::audioLocalTest(true) << none << false << QStringList{"localTest|1"};
        QTest::newRow("local test stopped") << bytes("1023 00") << none << false << QStringList{"localTest|0"};
        // The remaining rows must leave no trace, but they are not empty tests: settle() has to
        // get its marker through afterwards, which shows that the link and the framing came
        // through the message unharmed.
        QTest::newRow("pong is only logged") << Peer::pong(1700000000) << none << false << none;
        QTest::newRow("a message for the plugin is ignored") << bytes("2020 01 b0df0100") << none << false << none;
        QTest::newRow("unknown opcode") << bytes("0320 0000") << none << false << none;
        QTest::newRow("empty frame") << Bytes{} << none << false << none;
    }
    // Runs one row over a fresh link. The presets and the popup state are set before the recorder
    // is created, and the recorder is not given the mirror, so the lines hold the client's signals
    // and nothing else.
    void eventTable()
    {
        QFETCH(Bytes, payload);
        QFETCH(QStringList, presets);
        QFETCH(bool, popupOpen);
        QFETCH(QStringList, lines);

        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        QTRY_COMPARE(sSimulatorData->networkStatus(), SimulatorData::DISCONNECTED);
        applyPresets(presets);
        client.setMessagesPopupVisible(popupOpen);
        EventRecorder recorder(client);

        peer.send(payload);
        QVERIFY(settle(peer, recorder));
        QCOMPARE(m_pendingLines, lines);
    }

    void audioDevicesNobodyTakesAreNotKept()
    {
        // No model listens to the device lists: the client deletes the devices itself (a leak
        // checker run shows any left behind).
        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        // A spy on this signal does not count as a taker of the devices; it just tells when the
        // client is done with the message. The three devices fill both lists, so each list has
        // something to delete.
        QSignalSpy received(&client, &Client::audioDevicesReceived);
        peer.send(Peer::audioDevices({{"in", "Microphone", 1, 1}, {"out", "Speakers", 2, 0}, {"both", "Headset", 3, 0}}));
        QTRY_COMPARE(received.count(), 1);
    }

    void handlersRunOnTheGuiThread()
    {
        Peer peer(acceptingPeer({Peer::datum(0x0100, "7000"), Peer::textAndSender(OpFrequencyMessage, "x", "Y")}));
        QThread *mirrorThread = nullptr;
        QThread *signalThread = nullptr;
        // A direct connection runs the lambda on the thread that emits the signal, which is what
        // the test wants to know. The default kind would queue the call to this object's thread
        // and so report the right thread in either case.
        connect(sSimulatorData, &SimulatorData::xpdrCodeAChanged, this, [&] { mirrorThread = QThread::currentThread(); },
                Qt::DirectConnection);
        Client &client = m_env->resetClient(peer.port());
        connect(&client, &Client::frequencyMessageReceived, this, [&] { signalThread = QThread::currentThread(); },
                Qt::DirectConnection);
        client.connectToHost(QStringLiteral("127.0.0.1"));
        QTRY_VERIFY(mirrorThread != nullptr && signalThread != nullptr);
        QCOMPARE(mirrorThread, QThread::currentThread());
        QCOMPARE(signalThread, QThread::currentThread());
    }

    // ---- Losing and closing the link ---------------------------------------------------------

    void losingTheLinkWhileOnlinePlaysTheDisconnectSoundOnce()
    {
        Peer peer(acceptingPeer({Peer::datum(0xDD00, "2"), Peer::datum(0xDDDF, "DLH123:EDDF")}));
        Client &client = connectTo(peer);
        EventRecorder recorder(client, sSimulatorData);
        QSignalSpy errors(&client, &Client::error);
        QTRY_COMPARE(sSimulatorData->networkStatus(), SimulatorData::CONNECTED);
        // The flight plan is the last part of the snapshot. Once it has arrived, take() removes
        // what came with the connecting, and the list checked below holds the effects of the loss
        // alone.
        QTRY_COMPARE(recorder.count(QStringLiteral("flightPlan|")), 1);
        recorder.take();

        peer.closeConnection();
        QTRY_COMPARE(client.state(), Client::IDLE);
        QTRY_COMPARE(errors.count(), 1);
        // The beginning of the text is compared, as the reason behind it can differ with the way
        // the system reports the closed connection.
        QVERIFY2(errors.first().first().toString().startsWith(QStringLiteral("Connection failed: ")),
                 qPrintable(errors.first().first().toString()));
        QTRY_COMPARE(sSimulatorData->networkStatus(), SimulatorData::DISCONNECTED);
        QTest::qWait(50);
        QCOMPARE(recorder.lines(), QStringList({"sound|1", "flightPlanCleared", "mirror|networkStatus"}));
        // A link lost by the plugin keeps the simulator type it reported.
        QCOMPARE(int(PilotCoreUIProtocol::simulatorType()), 6);

        // Lost again while the network is down: nothing to hear.
        recorder.take();
        // With an empty snapshot the second link does not bring the network status back to
        // connected, so its loss has no sound and no status change. It is still reported as an
        // error, which makes two in total.
        peer.setSnapshot({});
        client.connectToHost(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        peer.closeConnection();
        QTRY_COMPARE(client.state(), Client::IDLE);
        QTRY_COMPARE(errors.count(), 2);
        QTest::qWait(50);
        QCOMPARE(recorder.lines(), QStringList({"flightPlanCleared"}));
    }

    // Closing from this side has the same effects as a loss for a pilot who is online, but raises
    // no error. The second call finds the link already closed and must not repeat the sound.
    void closingTheLinkWhileOnlinePlaysTheDisconnectSoundOnce()
    {
        Peer peer(acceptingPeer({Peer::datum(0xDD00, "2")}));
        Client &client = connectTo(peer);
        EventRecorder recorder(client);
        QSignalSpy errors(&client, &Client::error);
        QTRY_COMPARE(sSimulatorData->networkStatus(), SimulatorData::CONNECTED);
        recorder.take();
        client.disconnectFromHost();
        client.disconnectFromHost(); // nothing more
        QCOMPARE(client.state(), Client::IDLE);
        QTRY_COMPARE(sSimulatorData->networkStatus(), SimulatorData::DISCONNECTED);
        QTest::qWait(50);
        QCOMPARE(recorder.lines(), QStringList({"sound|1", "flightPlanCleared"}));
        QCOMPARE(errors.count(), 0);
    }

    void refusedConnectionReportsTheReason()
    {
        // The inner scope ends the peer before the client connects. What remains is a port number
        // on loopback that the system refuses at once, so the test need not wait for a timeout.
        quint16 port = 0;
        {
            // A port that was free a moment ago; nothing listens on it now.
            Peer closed;
            port = closed.port();
        }
        Client &client = m_env->resetClient(port);
        QSignalSpy errors(&client, &Client::error);
        client.connectToHost(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to connect: Connection refused"));
        QCOMPARE(client.state(), Client::IDLE);
    }

    // Here the state CONNECTED means that the attempt is running, not that the peer has accepted:
    // the client holds it while the listener leaves the attempt hanging. The cancelling ends in
    // IDLE at once, and the error arrives afterwards, when the aborted attempt reports back.
    void cancellingAPendingConnectionEndsIdleAndReportsOneError()
    {
        StalledListener stalled;
        if (!stalled.ready())
            QSKIP("this system does not hold connection attempts to a full listener");
        Client &client = m_env->resetClient(stalled.port());
        QSignalSpy errors(&client, &Client::error);
        client.connectToHost(QStringLiteral("127.0.0.1"));
        QTest::qWait(100);
        QCOMPARE(client.state(), Client::CONNECTED);
        QCOMPARE(errors.count(), 0);

        client.disconnectFromHost();
        QCOMPARE(client.state(), Client::IDLE);
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("Failed to connect: Operation canceled"));
        // A second report of the same attempt would come late, so the count is checked again after
        // a pause.
        QTest::qWait(100);
        QCOMPARE(errors.count(), 1);
    }

    // Before the answer the client has to let everything else pass without effect. The messages
    // sent early would otherwise change the code, play sounds and set the network status.
    void nothingButTheAnswerCountsBeforeTheLinkIsEstablished()
    {
        Peer::Options options;
        options.answer = Peer::Answer::Never;
        Peer peer(options);
        Client &client = connectTo(peer);
        EventRecorder recorder(client, sSimulatorData);
        QTRY_COMPARE(client.state(), Client::AUTHENTICATING);

        peer.sendAll({Peer::datum(0x0100, "7000"), Peer::textAndSender(OpFrequencyMessage, "early", "X"),
                      Peer::datum(0xDD00, "2"), Peer::pong(1)});
        peer.flush();
        // settle() cannot be used at this point, because its marker would be ignored like the
        // other early messages. A fixed wait has to do.
        QTest::qWait(100);
        QCOMPARE(client.state(), Client::AUTHENTICATING);
        QCOMPARE(recorder.lines(), QStringList());

        // The answer, then a message in the same write: only what follows the answer counts.
        peer.sendAll({Peer::datum(0x0101, "1"), Peer::authResponse(true, "1.13.0.32", 6), Peer::datum(0x0100, "1234")});
        QTRY_COMPARE(sSimulatorData->xpdrCodeA(), 1234);
        QCOMPARE(client.state(), Client::ESTABLISHED);
        QCOMPARE(sSimulatorData->xpdrMode(), SimulatorData::STANDBY);
        QVERIFY(settle(peer, recorder));
        QCOMPARE(m_pendingLines, QStringList({"mirror|xpdrCodeA"}));

        // A second answer on an established link changes nothing.
        peer.send(Peer::authResponse(false, "1.13.0.32", 3));
        QVERIFY(settle(peer, recorder));
        QCOMPARE(m_pendingLines, QStringList());
        QCOMPARE(client.state(), Client::ESTABLISHED);
        QCOMPARE(int(PilotCoreUIProtocol::simulatorType()), 6);
    }

    // Bytes of an unfinished frame must go with their link. If they were kept, the beginning of
    // the next answer would be used to complete the old frame, and the new link would not get
    // through its authentication.
    void bytesOfALostLinkNeverReachTheNextOne()
    {
        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        // Half a frame, then the plugin goes.
        const Bytes frame = Peer::frame(Peer::datum(0x0100, "7777"));
        // Nine bytes are the frame's length, the opcode, the id and the first byte of the value's
        // length, so the client is left waiting in the middle of a frame.
        peer.sendRaw(Bytes(frame.begin(), frame.begin() + 9));
        peer.flush();
        QTest::qWait(50);
        peer.closeConnection();
        QTRY_COMPARE(client.state(), Client::IDLE);

        peer.setSnapshot({Peer::datum(0x0100, "4321"), Peer::datum(0xDDE1, "DLH123")});
        EventRecorder recorder(client, sSimulatorData);
        client.connectToHost(QStringLiteral("127.0.0.1"));
        // The callsign is the last value of the snapshot, so the code is in place once it shows.
        QTRY_COMPARE(sSimulatorData->networkCallsign(), QStringLiteral("DLH123"));
        QCOMPARE(sSimulatorData->xpdrCodeA(), 4321);
        QVERIFY(settle(peer, recorder));
        // The lines are filtered because the clearing of the flight plan by the lost link can
        // still reach the recorder. The code appears once, from 4321: 7777 was never completed.
        QCOMPARE(m_pendingLines.filter(QStringLiteral("mirror|")),
                 QStringList({"mirror|xpdrCodeA", "mirror|networkCallsign"}));
    }

    // The TCP client hands its reports over late when the I/O thread is held up inside a callback
    // (a busy machine): the close of one link reaches the client after the next link has begun.
    void reportsOfAClosedLinkHandedOverLateLeaveTheNextLinkAlone()
    {
        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        QSignalSpy errors(&client, &Client::error);

        // From here on the reports of the TCP client are collected and not passed to the client
        // until release() is called.
        std::shared_ptr<HeldReports> held = HeldReports::holdFor(sExternalInterfaceNetworkClient);
        client.disconnectFromHost();
        QCOMPARE(client.state(), Client::IDLE);
        client.connectToHost(QStringLiteral("127.0.0.1"));
        // Five reports are awaited: two for the end of the first link and three for the start of
        // the second. Their order is compared next, so that the situation under test is known to
        // exist.
        QTRY_VERIFY(held->held().size() >= 5 && held->held().back() == "connected");
        QCOMPARE(held->held(), std::vector<std::string>({"state 0", "disconnected", "state 1", "state 2", "connected"}));

        QList<Client::State> states;
        // The connection is bound to this local object, which is destroyed before the list it
        // writes to. Bound to the test object, it would outlive the list.
        QObject watcher;
        connect(&client, &Client::stateChanged, &watcher, [&] { states.append(client.state()); });
        held->release();
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        // An ESTABLISHED state alone could be a leftover, so a value is sent through the second
        // link to show that it carries data.
        peer.send(Peer::datum(0x0100, "4321"));
        QTRY_COMPARE(sSimulatorData->xpdrCodeA(), 4321);
        QVERIFY2(!states.contains(Client::IDLE), "the new link was taken for lost");
        QCOMPARE(errors.count(), 0);
        // The peer received one key per link: the late reports caused neither a missing nor a
        // repeated authentication.
        QCOMPARE(int(peer.keys().size()), 2);
        held->put();
    }

    // ---- Peers that do not behave ------------------------------------------------------------

    void aPeerThatNeverAnswersLeavesTheWindowRunning()
    {
        Peer::Options options;
        options.answer = Peer::Answer::Never;
        Peer peer(options);
        Client &client = connectTo(peer);
        QSignalSpy errors(&client, &Client::error);
        QTRY_COMPARE(client.state(), Client::AUTHENTICATING);

        // Counts timer events on this thread during 300 ms. A client that blocked while waiting
        // for the answer would let few or none through.
        const int ticks = timerTicksWhileWaiting(300);
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
        QCOMPARE(client.state(), Client::AUTHENTICATING);

        client.disconnectFromHost();
        QCOMPARE(client.state(), Client::IDLE);
        QTRY_COMPARE(peer.connectionsClosedByProgram(), 1);
        QTest::qWait(50);
        QCOMPARE(errors.count(), 0);
    }

    void garbageFramesBeforeTheAnswerChangeNothing()
    {
        // Well-framed messages of random opcodes (never the answer's) and random contents.
        std::mt19937 random(20240611);
        std::vector<Bytes> payloads;
        for (int i = 0; i < 3000; ++i)
        {
            // Between 2 and 65 bytes, so there is room for an opcode in each payload.
            Bytes payload(2 + random() % 64);
            for (uint8_t &b : payload)
                b = uint8_t(random());
            // The bytes 00 20 are the opcode of the answer. Changing the second to 0x21 gives the
            // opcode of a frequency message, which would leave a line in the recorder if it were
            // acted on.
            if (payload[0] == 0x00 && payload[1] == 0x20)
                payload[1] = 0x21;
            payloads.push_back(std::move(payload));
        }
        Peer::Options options;
        options.answer = Peer::Answer::Garbage;
        options.garbage = concatenatedFrames(payloads);
        Peer peer(options);
        Client &client = connectTo(peer);
        EventRecorder recorder(client, sSimulatorData);
        QSignalSpy errors(&client, &Client::error);

        const int ticks = timerTicksWhileWaiting(300);
        QVERIFY2(ticks >= 3, qPrintable(QString::number(ticks)));
        QCOMPARE(client.state(), Client::AUTHENTICATING);
        QCOMPARE(recorder.lines(), QStringList());

        client.disconnectFromHost();
        QCOMPARE(client.state(), Client::IDLE);
        QTest::qWait(50);
        QCOMPARE(errors.count(), 0);
        // The single line comes from the closing above; the garbage itself added nothing.
        QCOMPARE(recorder.lines(), QStringList({"flightPlanCleared"}));
    }

    void garbageThatCannotBeFramedClosesTheLinkWithAnError_data()
    {
        QTest::addColumn<Bytes>("garbage");
        QTest::addColumn<bool>("peerCloses");
        QTest::addColumn<QString>("error");
        // The length alone is enough for the client to give up: the peer neither sends the
        // announced bytes nor closes. In the next row the length 16 is allowed but two bytes
        // follow, so the link ends when the peer closes and the error names that end.
        QTest::newRow("frame larger than allowed") << bytes("ffffffff 0000") << false
                                                   << "Connection failed: the plugin sent data the program cannot read";
        QTest::newRow("half a frame, then the end") << bytes("10000000 0030") << true << "Connection failed: End of file";
    }
    void garbageThatCannotBeFramedClosesTheLinkWithAnError()
    {
        QFETCH(Bytes, garbage);
        QFETCH(bool, peerCloses);
        QFETCH(QString, error);
        Peer::Options options;
        options.answer = Peer::Answer::Garbage;
        options.garbage = garbage;
        Peer peer(options);
        Client &client = connectTo(peer);
        QSignalSpy errors(&client, &Client::error);
        // The peer has received the key at this point, so the connection stands before it is
        // closed. The flush and the pause below let the garbage go out ahead of the close.
        QTRY_COMPARE(peer.keys().size(), size_t(1));
        if (peerCloses)
        {
            peer.flush();
            QTest::qWait(50);
            peer.closeConnection();
        }
        QTRY_COMPARE(client.state(), Client::IDLE);
        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), error);
    }

    // Checks the limit on messages that the I/O thread has taken in and this thread has not yet
    // handled. The link is closed at the limit, and the messages accepted before it are still
    // handled.
    void aFloodBeyondTheHandOverLimitClosesTheLink()
    {
        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        client.setMaxPendingMessages(500);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        EventRecorder recorder(client, sSimulatorData);
        QSignalSpy errors(&client, &Client::error);

        // The window is busy (this thread runs no events) while the plugin sends 5000 values.
        std::vector<Bytes> payloads;
        // Each code differs from the one before, so each message that is handled gives one mirror
        // signal and the count below equals the number of messages taken in.
        for (int code = 1; code <= 5000; ++code)
            payloads.push_back(Peer::datum(0x0100, std::to_string(code)));
        peer.sendAll(payloads);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Sleeps in a plain loop because the QTRY macros and waitFor() run events, which would
        // handle waiting messages and keep the limit from being reached. The client turns IDLE
        // without help from this thread.
        while (client.state() != Client::IDLE && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        QCOMPARE(client.state(), Client::IDLE);

        QTRY_COMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(),
                 QStringLiteral("Connection failed: the plugin sends more than the program can take in"));
        QTRY_VERIFY(recorder.lines().contains(QStringLiteral("flightPlanCleared")));
        // What was taken in before the limit is shown, in order; nothing after it.
        QCOMPARE(recorder.count(QStringLiteral("mirror|xpdrCodeA")), 500);
        // The last code shown is 500, the same as the count: the codes 1 to 500 came through
        // without a gap.
        QCOMPARE(sSimulatorData->xpdrCodeA(), 500);
    }

    // ---- Senders -----------------------------------------------------------------------------

    void sendersWriteTheExactFrames()
    {
        Peer peer(acceptingPeer());
        Client &client = connectTo(peer);
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);

        // One call of a sender and the payload it must produce in hex, opcode first and without
        // the frame's length prefix.
        struct Row
        {
            const char *name;
            std::function<void()> send;
            const char *payload;
        };
        // Lengths count UTF-8 bytes: the first text has 11 characters, two of them of two bytes,
        // hence 0d. Its literal is split before the "e" because that letter would be read as part
        // of the hex escape. Latitude and longitude are 8-byte doubles, low byte first, and -1
        // takes two bytes, ff ff. DATUM ids are turned as well, so e4 dd is 0xDDE4, and an empty
        // device name is still sent, with length 0.
        const Row rows[] = {
            {"text to the frequency", [&] { client.Send_CL_TEXT_MESSAGE("@", QString::fromUtf8("Hallo Gr\xC3\xBC\xC3\x9F" "e")); },
             "1020 01000000 40 0d000000 48616c6c6f204772c3bcc39f65"},
            {"private text", [&] { client.Send_CL_TEXT_MESSAGE("EDDF_TWR", "hi"); },
             "1020 08000000 454444465f545752 02000000 6869"},
            {"voice server", [&] { client.Send_CL_VOICE_SERVER("voice.example:6900"); },
             "2120 12000000 766f6963652e6578616d706c653a36393030"},
            {"ATIS", [&] { client.Send_CL_REQUEST_ATIS("EDDF_ATIS"); }, "3020 09000000 454444465f41544953"},
            {"METAR", [&] { client.Send_CL_REQUEST_METAR("EDDF"); }, "3120 04000000 45444446"},
            {"TAF", [&] { client.Send_CL_REQUEST_TAF("EGLL"); }, "3220 04000000 45474c4c"},
            {"airport ATC", [&] { client.Send_CL_REQUEST_AIRPORT_ATC("LOWW"); }, "3320 04000000 4c4f5757"},
            {"test aircraft, latitude first", [&] { client.Send_CL_REQUEST_ADD_TEST_AIRCRAFT("TEST1", "A320", 50.5, 8.25, -1); },
             "3420 05000000 5445535431 04000000 41333230 0000000000404940 0000000000802040 ffff"},
            {"remove test aircraft", [&] { client.Send_CL_REQUEST_DEL_TEST_AIRCRAFT("TEST1"); }, "3520 05000000 5445535431"},
            {"wallop", [&] { client.Send_CL_WALLOP("help"); }, "4020 04000000 68656c70"},
            {"kill", [&] { client.Send_CL_KILL("BAD1", "spam"); }, "4120 04000000 42414431 04000000 7370616d"},
            {"info", [&] { client.Send_CL_REQUEST_INFO("DLH9"); }, "4220 04000000 444c4839"},
            {"broadcast", [&] { client.Send_CL_BROADCAST_MESSAGE("all"); }, "4320 03000000 616c6c"},
            // DLH123|1234567|pw|Ana Silva|A320DLH|1|0|1|10.0.0.1|6809
            {"credentials", [&] { client.Send_DATUM_XELT_CREDENTIALS("DLH123", "1234567", "pw", "Ana Silva", "A320DLH", true, false, true, "10.0.0.1", 6809); },
             "0030 dddd 37000000 444c483132337c313233343536377c70777c416e612053696c76617c413332304"
             "44c487c317c307c317c31302e302e302e317c36383039"},
            {"aircraft code", [&] { client.Send_DATUM_XELT_MTL("B738DLH"); }, "0030 e4dd 07000000 42373338444c48"},
            {"input device", [&] { client.Send_DATUM_AUDIO_INPUT("alsa_input.usb"); }, "0030 e7dd 0e000000 616c73615f696e7075742e757362"},
            {"output device", [&] { client.Send_DATUM_AUDIO_OUTPUT(""); }, "0030 e8dd 00000000"},
        };
        for (const Row &row : rows)
        {
            // The count starts at 1 for the first row, since the authentication frame is already
            // there. Waiting for one more makes sure that back() is the frame of this row.
            const size_t before = peer.frames().size();
            row.send();
            QVERIFY2(waitFor([&] { return peer.frames().size() == before + 1; }), row.name);
            QCOMPARE(hex(peer.frames().back().payload), hex(bytes(row.payload)));
        }
    }

    // A message sent without a link is dropped and not kept for later. The two frames at the end
    // are the authentication and the METAR request; a text that had been kept would make a third.
    void sendersDropWhatIsSentWhileTheLinkIsDown()
    {
        Peer peer(acceptingPeer());
        Client &client = m_env->resetClient(peer.port());
        client.Send_CL_TEXT_MESSAGE("@", "lost");
        client.connectToHost(QStringLiteral("127.0.0.1"));
        QTRY_COMPARE(client.state(), Client::ESTABLISHED);
        client.Send_CL_REQUEST_METAR("EDDF");
        QTRY_COMPARE(peer.frames().size(), size_t(2));
        QCOMPARE(hex(peer.frames()[1].payload), hex(bytes("3120 04000000 45444446")));
    }
};

// Runs the tests with a core application, so no display is needed. The include after it brings in
// the code that moc generates for the class with Q_OBJECT in this source file.
QTEST_GUILESS_MAIN(ExternalInterfaceNetworkClientTest)
#include "ExternalInterfaceNetworkClient_test.moc"
