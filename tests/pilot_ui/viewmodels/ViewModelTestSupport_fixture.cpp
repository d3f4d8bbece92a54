/*
 * Builds the view models around a fake plugin and gives tests a way to drive the link and observe
 * both ends of it. Marker frames do the synchronising: the link keeps frames in order, so once a
 * marker has come through, whatever was sent before it has come through too. Outgoing frames are
 * cut out between two markers at the peer, and incoming ones are followed by a marker that returns
 * as a view model signal. The constructor must run first, then establish(), before frames can be
 * exchanged. A recorder turns the main view model's signals into comparable lines.
 */
#include "ViewModelTestSupport.h"

#include <QSignalSpy>
#include <QTest>

#include "AddMtlTestAircraftViewModel.h"
#include "ExternalInterfaceNetworkClient.h"
#include "ExternalUIConfiguration.h"
#include "LoginViewModel.h"
#include "MainViewModel.h"
#include "NetworkConnectViewModel.h"
#include "SimulatorData.h"
#include "TCASViewModel.h"
#include "User.h"
#include "XeltApi.h"

namespace vmtest
{
Bytes oneText(uint16_t opcode, const std::string &text)
{
    return Writer().u16(opcode).str(text).bytes;
}

Bytes twoTexts(uint16_t opcode, const std::string &first, const std::string &second)
{
    return Writer().u16(opcode).str(first).str(second).bytes;
}

// The value travels as text even when it is a number. datum(0x0100, "7000") gives 00 30, 00 01, 04
// 00 00 00, 37 30 30 30: opcode and id with the low byte first, a four-byte length, then the
// characters.
Bytes datum(uint16_t id, const std::string &value)
{
    return Writer().u16(OpDatum).u16(id).str(value).bytes;
}

QString describe(const std::vector<Bytes> &payloads)
{
    QStringList parts;
    for (const Bytes &payload : payloads)
        parts.append(QString::fromLatin1(linktest::hex(payload)));
    return parts.join(QStringLiteral(" / "));
}

// ---- Environment ----------------------------------------------------------------------------------

ViewModelEnvironment::ViewModelEnvironment()
{
    // The sound requests are observed at the main view model's signal; the sound service (tested
    // on its own against a PulseAudio daemon of its own) finds no sound server here, so nothing
    // plays and no audio thread outlives a test.
    qputenv("PULSE_SERVER", "unix:/nonexistent/xelt-view-model-tests/native");
    // As start-up does: the settings are loaded (the keychain is missing here, which the main
    // view model then tells the user about).
    sExternalUIConfiguration->loadConfiguration();
    // The peer comes first because the client needs the port it listens on, and the view models
    // come after the client they work with.
    m_peer = std::make_unique<FakePluginPeer>();
    m_link.resetClient(m_peer->port());
    m_api = new XeltApi();
    sMainViewModel = new MainViewModel(m_api);
    sMainViewModel->setClock(&m_clock);
    sLoginViewModel = new LoginViewModel(m_api);
    sNetworkConnectViewModel = new NetworkConnectViewModel(m_api);
    sTCASViewModel = new TCASViewModel();
    sTCASViewModel->setClock(&m_clock);
    sAddMtlTestAircraftViewModel = new AddMtlTestAircraftViewModel();
}

ViewModelEnvironment::~ViewModelEnvironment()
{
    // The view models go in the reverse order of their making, before the API client and the clock
    // they were given. The process-wide pointers are cleared so that none is left pointing at a
    // deleted object.
    delete sAddMtlTestAircraftViewModel;
    sAddMtlTestAircraftViewModel = nullptr;
    delete sTCASViewModel;
    sTCASViewModel = nullptr;
    delete sNetworkConnectViewModel;
    sNetworkConnectViewModel = nullptr;
    delete sLoginViewModel;
    sLoginViewModel = nullptr;
    delete sMainViewModel;
    sMainViewModel = nullptr;
    delete m_api;
    // The link is closed after the view models are gone, so its end is not reported to them. The
    // peer is a member and still exists at this point.
    if (sExternalInterfaceNetworkClient)
        sExternalInterfaceNetworkClient->disconnectFromHost();
}

ExternalInterfaceNetworkClient &ViewModelEnvironment::client()
{
    return *sExternalInterfaceNetworkClient;
}

MainViewModel &ViewModelEnvironment::main()
{
    return *sMainViewModel;
}

TCASViewModel &ViewModelEnvironment::tcas()
{
    return *sTCASViewModel;
}

NetworkConnectViewModel &ViewModelEnvironment::networkConnect()
{
    return *sNetworkConnectViewModel;
}

AddMtlTestAircraftViewModel &ViewModelEnvironment::testAircraft()
{
    return *sAddMtlTestAircraftViewModel;
}

LoginViewModel &ViewModelEnvironment::login()
{
    return *sLoginViewModel;
}

bool ViewModelEnvironment::establish()
{
    // Read before connecting, because the new link's number is derived from it: with one
    // connection accepted so far, the next frames belong to connection 2.
    const int before = m_peer->connectionsAccepted();
    client().connectToHost(QStringLiteral("127.0.0.1"));
    if (!QTest::qWaitFor([this] { return client().state() == ExternalInterfaceNetworkClient::ESTABLISHED; }, 5000))
        return false;
    m_connection = before + 1;
    // What the view models left for the event loop as they started (the keychain's notice) is
    // said now, before a test watches what they say: the link may be up before the loop turned.
    QCoreApplication::sendPostedEvents();
    return true;
}

bool ViewModelEnvironment::dropLink()
{
    // The connection number stays as it was, so framesOfCurrentLink() still returns the closed
    // link's frames until establish() succeeds again.
    client().disconnectFromHost();
    return QTest::qWaitFor([this] { return client().state() == ExternalInterfaceNetworkClient::IDLE; }, 5000);
}

std::vector<Bytes> ViewModelEnvironment::framesOfCurrentLink()
{
    std::vector<Bytes> payloads;
    for (const FakePluginPeer::Frame &frame : m_peer->frames())
    {
        // The peer keeps the frames of earlier links too, so those are filtered out. A payload
        // under two bytes has no complete opcode to read.
        if (frame.connection != m_connection || frame.payload.size() < 2)
            continue;
        // The low byte comes first: 00 30 reads as 0x3000.
        const uint16_t opcode = uint16_t(frame.payload[0] | (frame.payload[1] << 8));
        if (opcode != 0x1000) // the authentication
            payloads.push_back(frame.payload);
    }
    return payloads;
}

std::vector<Bytes> ViewModelEnvironment::framesSentBy(const std::function<void()> &action)
{
    // A marker before (so that frames sent earlier are not counted) and one after the action.
    auto sendMarker = [this](std::vector<Bytes> &received) {
        // The running number makes each marker unique, so one from an earlier call cannot be taken
        // for this one.
        const std::string marker = "marker-" + std::to_string(++m_markers);
        client().Send_CL_REQUEST_AIRPORT_ATC(QString::fromStdString(marker));
        const Bytes markerFrame = oneText(OpRequestAirportAtc, marker);
        return QTest::qWaitFor(
            [&] {
                received = framesOfCurrentLink();
                // The marker has to be the last frame received, which lets the caller cut the list
                // by position.
                return !received.empty() && received.back() == markerFrame;
            },
            5000);
    };
    std::vector<Bytes> received;
    if (!sendMarker(received))
    {
        qWarning("the marker frame did not arrive");
        return {};
    }
    const size_t before = received.size();
    action();
    if (!sendMarker(received))
    {
        qWarning("the marker frame did not arrive");
        return {};
    }
    // With m1, a, b, m2 received, the count after the first marker is 1, so the range starts at a,
    // and the end leaves out m2. The result is a, b.
    return std::vector<Bytes>(received.begin() + qsizetype(before), received.end() - 1);
}

bool ViewModelEnvironment::fromPlugin(const std::vector<Bytes> &payloads)
{
    const QString marker = QStringLiteral("plugin-marker-%1").arg(++m_markers);
    QStringList keys;
    // Declared after the list of keys and so destroyed before it. That ends the connection on
    // return, and the lambda cannot write to a list that is gone.
    QObject context;
    QObject::connect(&main(), &MainViewModel::pttKeyUpdated, &context, [&keys](const QString &key) { keys.append(key); });
    std::vector<Bytes> all = payloads;
    // The push-to-talk datum serves as the marker because its text comes back unchanged in a
    // signal. Sent last, it shows that the payloads before it were handled.
    all.push_back(datum(DatumAudioPtt, marker.toStdString()));
    m_peer->sendAll(all);
    return QTest::qWaitFor([&] { return keys.contains(marker); }, 5000);
}

void ViewModelEnvironment::setUser(const QJsonObject &profile)
{
    User *user = login().user();
    user->loadProfile(profile);
    user->loadPermissions(QJsonObject());
}

// ---- Recorder -------------------------------------------------------------------------------------

MainRecorder::MainRecorder(MainViewModel &main)
{
    // With the recorder as context the connections end when it is destroyed, so a recorder local
    // to a test hears nothing from later ones.
    connect(&main, &MainViewModel::alertRequested, this, [this](const QString &text) { m_lines.append("alert|" + text); });
    connect(&main, &MainViewModel::newActiveFrequencyMessage, this,
            [this](const QString &text, const QString &color) { m_lines.append("line|" + text + "|" + color); });
    connect(&main, &MainViewModel::requestPlaySound, this,
            [this](SoundType type) { m_lines.append(QStringLiteral("sound|%1").arg(int(type))); });
}

QStringList MainRecorder::take()
{
    QStringList lines;
    // The swap hands over the lines and leaves the recorder empty, so the next call returns just
    // what came since.
    lines.swap(m_lines);
    return lines;
}

// Unlike take(), this leaves the recorded lines in place, so a later call sees the earlier matches
// again.
QStringList MainRecorder::withPrefix(const QString &prefix) const
{
    QStringList matching;
    for (const QString &line : m_lines)
        if (line.startsWith(prefix))
            matching.append(line);
    return matching;
}
} // namespace vmtest
