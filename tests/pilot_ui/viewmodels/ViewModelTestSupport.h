#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "FakePluginPeer.h"
#include "ManualClock.h"
#include "link/LinkTestSupport.h"

class AddMtlTestAircraftViewModel;
class ExternalInterfaceNetworkClient;
class LoginViewModel;
class MainViewModel;
class NetworkConnectViewModel;
class TCASViewModel;
class XeltApi;

namespace vmtest
{
using Bytes = FakePluginPeer::Bytes;
using Writer = FakePluginPeer::Writer;

// Opcodes and datum ids of what the program sends, written out here from the link's tables.
enum : uint16_t
{
    OpNetworkControl = 0x1001,
    OpTransponderToggle = 0x2001,
    OpTransponderIdent = 0x2002,
    OpTextMessage = 0x2010,
    OpRadioTuneFrequency = 0x2020,
    OpVoiceServer = 0x2021,
    OpRequestAtis = 0x2030,
    OpRequestMetar = 0x2031,
    OpRequestTaf = 0x2032,
    OpRequestAirportAtc = 0x2033,
    OpAddTestAircraft = 0x2034,
    OpDeleteTestAircraft = 0x2035,
    OpAudioLocalTest = 0x2036,
    OpWallop = 0x2040,
    OpKill = 0x2041,
    OpRequestInfo = 0x2042,
    OpBroadcast = 0x2043,
    OpDatum = 0x3000,

    DatumXpdrCodeA = 0x0100,
    DatumRadioActiveIndex = 0x0202,
    DatumRadioDualReceive = 0x0203,
    DatumPositionAttitude = 0x0301,
    DatumNetworkStatus = 0xDD00,
    DatumCredentials = 0xDDDD,
    DatumUseVoice = 0xDDDE,
    DatumAircraftLabel = 0xDDE0,
    DatumNetworkCallsign = 0xDDE1,
    DatumTcasTraffic = 0xDDE2,
    DatumTcasAlert = 0xDDE3,
    DatumMtl = 0xDDE4,
    DatumRadioVolume = 0xDDE6,
    DatumAudioInput = 0xDDE7,
    DatumAudioOutput = 0xDDE8,
    DatumAudioPtt = 0xDDE9,
    DatumAudioEffects = 0xDDEA,
};

// Payloads as the plugin reads them, made with the fake peer's own encoder.
Bytes oneText(uint16_t opcode, const std::string &text);
Bytes twoTexts(uint16_t opcode, const std::string &first, const std::string &second);
Bytes datum(uint16_t id, const std::string &value);
QString describe(const std::vector<Bytes> &payloads);

// The program as start-up makes it, against a fake plugin on loopback: the settings store (in a
// temporary folder, without a keychain), the state mirror, the UI-link client with an established
// link, the web-API client (never signed in, so it sends nothing), and the view models in start-up
// order, each in its process-wide pointer. The main and TCAS view models run on a manual clock.
// No sound server is reachable: sounds are observed as the main view model's requests.
class ViewModelEnvironment
{
public:
    ViewModelEnvironment();
    ~ViewModelEnvironment();

    FakePluginPeer &peer() { return *m_peer; }
    ExternalInterfaceNetworkClient &client();
    ManualClock &clock() { return m_clock; }
    XeltApi &api() { return *m_api; }
    MainViewModel &main();
    TCASViewModel &tcas();
    NetworkConnectViewModel &networkConnect();
    AddMtlTestAircraftViewModel &testAircraft();
    LoginViewModel &login();

    // Connects the client to the peer and waits until the link is established.
    bool establish();
    // Closes the link from the program's side and waits until it is idle.
    bool dropLink();

    // Runs the action between two marker frames, waiting for each at the peer: the payloads the
    // peer received in between, in order. Empty (with a warning) when a marker does not arrive.
    std::vector<Bytes> framesSentBy(const std::function<void()> &action);
    // Every payload the peer has received on the current link after the authentication.
    std::vector<Bytes> framesOfCurrentLink();

    // Sends frames from the plugin and waits until the program has handled them.
    bool fromPlugin(const std::vector<Bytes> &payloads);

    // Puts the signed-in user's profile in place (names, staff positions) and marks the account
    // ready, so that its full name reads.
    void setUser(const QJsonObject &profile);

private:
    linktest::LinkEnvironment m_link;
    std::unique_ptr<FakePluginPeer> m_peer;
    ManualClock m_clock;
    XeltApi *m_api = nullptr;
    int m_markers = 0;
    int m_connection = 0;
};

// Every alert, frequency line and sound request of the main view model, in order:
// "alert|<text>", "line|<text>|<colour>", "sound|<slot>".
class MainRecorder : public QObject
{
public:
    explicit MainRecorder(MainViewModel &main);
    QStringList lines() const { return m_lines; }
    QStringList take();
    QStringList withPrefix(const QString &prefix) const;

private:
    QStringList m_lines;
};
} // namespace vmtest
