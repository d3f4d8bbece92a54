// What the plugin does with the desktop program's commands and datums. Every handler runs on the
// ASIO thread, and only for an accepted connection (UIClientConnection::OnBufferReceived).

#include "UIClientConnection.h"

#include "ATCList.h"
#include "FsdText.h"
#include "Log.h"
#include "NumberText.h"
#include "PilotCore.h"
#include "PluginSettings.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "TrafficSink.h"
#include "VoiceControl.h"
#include "XELTConnection.h"

#include <asio/ip/address_v4.hpp>

namespace
{
// Text from outside as a log line may show it (no control characters, capped).
std::string Shown(const std::string &text) { return LogUtility::Printable(text); }

// Sent for a missing session object as well as for a session that is not connected, so the user
// reads the same text in both cases.
const char *const kNotConnected = "Not connected to the network.";
const char *const kNoVoice = "Radio voice is not running.";
const char *const kNoTraffic = "Traffic is not available.";
// Reported when a session call returns false; the text or field is then refused as a whole rather
// than altered.
const char *const kUnsafeText =
    "The text cannot be sent: it holds a character the network does not carry (\":\" or a line break).";

// Writes to the settings are followed by Flush() in each handler that makes them, so a new setting
// handled here needs both steps.
ConfigFile &Config() { return sPilotCore->GetConfig(); }

// The session when it is connected; otherwise the requester is told.
std::shared_ptr<XELTConnection> ConnectedSession(const UIClientConnection &requester)
{
    // The local shared pointer keeps the session alive for the caller, even if the global one is
    // replaced meanwhile.
    std::shared_ptr<XELTConnection> session = GetXeltConnection();
    if (!session || !session->IsConnected())
    {
        requester.SendError(kNotConnected);
        return nullptr;
    }
    return session;
}

// The voice facade when it runs; otherwise the requester is told.
std::shared_ptr<VoiceControl> RunningVoice(const UIClientConnection &requester)
{
    // Callers get null after the error has gone out, so they just stop and must not report it a
    // second time. Handlers for which voice is optional ask the pilot core directly instead, which
    // stays silent.
    std::shared_ptr<VoiceControl> voice = sPilotCore->GetVoice();
    if (!voice)
        requester.SendError(kNoVoice);
    return voice;
}

// Sends a packet through the connected session; a refused field is reported to the requester.
template <typename Writer> void SendThroughSession(const UIClientConnection &requester, Writer &&writer)
{
    // A null session has already been reported by ConnectedSession, so nothing more is done for
    // it. The writer runs at most once, and its result decides whether the requester gets an
    // error; one request therefore never yields two errors.
    if (std::shared_ptr<XELTConnection> session = ConnectedSession(requester))
        if (!writer(*session))
            requester.SendError(kUnsafeText);
}

// Tells whether the text parses as a dotted IPv4 address. Host names are not resolved, so
// "localhost" fails, and so does an empty text.
bool IsIPv4Literal(const std::string &text)
{
    // The overload with an error code is used so that bad input gives a false result instead of an
    // exception on the ASIO thread.
    std::error_code error;
    asio::ip::make_address_v4(text, error);
    return !error;
}
} // namespace

// -------------------------------------------------------------------------------------------------
// Commands

void UIClientConnection::On_CL_NETWORK_CONTROL(bool connect)
{
    sLog->Info("Received Network Control action = %d", connect ? 1 : 0);
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    if (!session)
    {
        SendError(kNotConnected);
        return;
    }
    if (connect)
    {
        // A connect request is ignored without an answer unless the session is fully disconnected,
        // so a second click while a connection is being set up does not start another one.
        if (session->GetState() != TCPClient::STATE_DISCONNECTED)
            return;
        if (!session->HasCredentials())
        {
            SendError("Cannot connect: the callsign, network id, password and name are all needed.");
            return;
        }
        // Held as unsigned, so a negative port turns into a huge number and fails the upper bound:
        // -1 becomes 4294967295, which is above 65535.
        const uint32_t port = session->GetServerPort();
        if (!IsIPv4Literal(session->GetServerIP()) || port == 0 || port > 65535)
        {
            SendError("Cannot connect: the server address must be an IPv4 address and the port 1 to 65535.");
            return;
        }
        session->Connect();
        // Voice is optional here: without it the network connection still goes ahead and no error
        // is sent. The credentials come from the session, so voice logs in with the same ones as
        // the network.
        if (const std::shared_ptr<VoiceControl> voice = sPilotCore->GetVoice())
            voice->setCredentials(session->GetVID(), session->GetPassword(), session->GetCallsign());
        return;
    }
    // Only an established connection is taken down; a disconnect request in any other state does
    // nothing, and voice is left alone too.
    if (session->GetState() != TCPClient::STATE_CONNECTED)
        return;
    session->Disconnect();
    if (const std::shared_ptr<VoiceControl> voice = sPilotCore->GetVoice())
        voice->disconnect();
}

void UIClientConnection::On_CL_TRANSPONDER_MODE_TOGGLE()
{
    // The flag changes at once, so that the next report shows the new mode without waiting for
    // the simulator; the frame loop applies the request.
    const bool wasOn = sSimulatorData->ToggleTransponderOn();
    // The mode follows from the state before the toggle: a transponder that was on requests mode
    // 1, one that was off requests mode 2.
    sSimulatorData->RequestTransponderMode(wasOn ? 1 : 2);
}

void UIClientConnection::On_CL_TRANSPONDER_IDENT() { sSimulatorData->RequestIdent(); }

void UIClientConnection::On_CL_TEXT_MESSAGE(const std::string &to, const std::string &text)
{
    // A message without a recipient or without text is dropped silently, before the session is
    // looked up.
    if (to.empty() || text.empty())
        return;
    std::string target = to;
    // A lone "@" stands for the frequency of the active radio and is resolved here. Any other
    // recipient goes to the session as it came.
    if (to == "@")
    {
        const SimulatorState own = sSimulatorData->GetState();
        // Any active radio index other than 1 selects COM2.
        uint32_t frequency = own.activeRadio == 1 ? own.com1Active : own.com2Active;
        // When a station is found for the tuned frequency, its own listed frequency replaces the
        // tuned value, so the message is addressed to the frequency the station is listed under.
        if (const std::optional<AtcStation> station = sATCList->getAtcStationByFrequency(frequency))
            frequency = station->frequency;
        // The leading digit is dropped to form the address: a frequency value of 122800 becomes
        // "@22800".
        const std::string digits = NumberText::IntToText(frequency);
        target = "@" + digits.substr(1);
    }
    // Shown() shapes the log line alone; the session gets the unchanged text.
    sLog->Info("SEND_TEXT_MESSAGE: To %s: %s", Shown(target).c_str(), Shown(text).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_TextMessage(target, text); });
}

void UIClientConnection::On_CL_RADIO_TUNE_FREQ(uint8_t radio, uint32_t frequency)
{
    sLog->Info("Request to set Radio %d to Freq %u", radio, frequency);
    sSimulatorData->RequestComFrequency(radio, frequency);
}

void UIClientConnection::On_CL_VOICE_SERVER(const std::string &server)
{
    // A null result means the requester has already been told that voice is not running.
    if (const std::shared_ptr<VoiceControl> voice = RunningVoice(*this))
        voice->connect(server);
}

void UIClientConnection::On_CL_REQUEST_ATIS(const std::string &callsign)
{
    sLog->Info("Request ATIS for %s", Shown(callsign).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_RequestAtis(callsign); });
}

void UIClientConnection::On_CL_REQUEST_METAR(const std::string &airport)
{
    sLog->Info("Request METAR for %s", Shown(airport).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_RequestMetar(airport); });
}

void UIClientConnection::On_CL_REQUEST_TAF(const std::string &airport)
{
    sLog->Info("Request TAF for %s", Shown(airport).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_RequestTaf(airport); });
}

void UIClientConnection::On_CL_REQUEST_AIRPORT_ATC(const std::string &airport)
{
    sLog->Info("Request Airport ATC List for %s", Shown(airport).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_RequestAirportATC(airport); });
}

void UIClientConnection::On_CL_REQUEST_ADD_TEST_AIRCRAFT(const std::string &callsign, const std::string &mtl,
                                                         double latitude, double longitude, int32_t heading)
{
    sLog->Info("Request mtl test %s", Shown(callsign).c_str());
    // Tested up front so that the requester gets an answer when there is no traffic sink; the call
    // below returns nothing that this handler could report.
    if (!GetTrafficSink())
    {
        SendError(kNoTraffic);
        return;
    }
    WithTrafficSink("CreateMtlTestAircraft", [&](ITrafficSink &sink) {
        sink.CreateMtlTestAircraft(callsign, mtl, latitude, longitude, heading);
    });
}

void UIClientConnection::On_CL_REQUEST_DEL_TEST_AIRCRAFT(const std::string &callsign)
{
    sLog->Info("Request mtl test delete %s", Shown(callsign).c_str());
    if (!GetTrafficSink())
    {
        SendError(kNoTraffic);
        return;
    }
    WithTrafficSink("DeleteMtlTestAircraft", [&](ITrafficSink &sink) { sink.DeleteMtlTestAircraft(callsign); });
}

void UIClientConnection::On_CL_REQUEST_AUDIO_LOCAL_TEST(bool on)
{
    if (const std::shared_ptr<VoiceControl> voice = RunningVoice(*this))
    {
        // The state is read back from voice for the broadcast instead of echoing the request, so
        // every accepted connection shows what voice really reports. The broadcast takes the
        // registry mutex, so this handler must not be called from within ForEachConnection.
        voice->setAudioLocalTest(on);
        Broadcast_SV_AUDIO_LOCAL_TEST(voice->audioLocalTest());
    }
}

void UIClientConnection::On_CL_WALLOP(const std::string &text)
{
    sLog->Info("Sending wallop: %s", Shown(text).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_Wallop(text); });
}

void UIClientConnection::On_CL_BROADCAST_MESSAGE(const std::string &text)
{
    sLog->Info("Sending broadcats message: %s", Shown(text).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_BroadcastMessage(text); });
}

void UIClientConnection::On_CL_KILL(const std::string &callsign, const std::string &reason)
{
    sLog->Info("Kill %s with reason %s", Shown(callsign).c_str(), Shown(reason).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_Kill(callsign, reason); });
}

void UIClientConnection::On_CL_REQUEST_INFO(const std::string &callsign)
{
    sLog->Info("Request info for %s", Shown(callsign).c_str());
    SendThroughSession(*this, [&](XELTConnection &session) { return session.Send_RequestInfo(callsign); });
}

// The time in the ping is not used; the answer goes to this connection alone.
void UIClientConnection::On_CL_PING(uint64_t time) { Send_CL_PONG(); }

void UIClientConnection::On_CL_PONG(uint64_t time) {}

// -------------------------------------------------------------------------------------------------
// Datums

void UIClientConnection::On_DATUM_XELT_CREDENTIALS(const std::string &callsign, const std::string &userId,
                                                   const std::string &password, const std::string &fullName,
                                                   const std::string &mtl, bool hideRating, bool observer,
                                                   bool followMe, const std::string &server, int32_t port)
{
    // Neither the password nor the full name goes to the log.
    sLog->Info("Received XELT Credentials: %s - %s - %s - %d - %d - %d - %s - %d", Shown(callsign).c_str(),
               Shown(userId).c_str(), Shown(mtl).c_str(), hideRating ? 1 : 0, observer ? 1 : 0, followMe ? 1 : 0,
               Shown(server).c_str(), port);
    // All six texts are checked before the first setter runs. One bad field therefore leaves the
    // session with its previous credentials whole: a refused server also means that the new
    // callsign is not taken.
    for (const std::string *field : {&callsign, &userId, &password, &fullName, &mtl, &server})
    {
        if (!FsdText::IsSafeField(*field))
        {
            SendError("The credentials were not taken: a field holds a character the network does not carry "
                      "(\":\" or a line break).");
            return;
        }
    }
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    if (!session)
    {
        SendError(kNotConnected);
        return;
    }
    // The values are only stored here. On_CL_NETWORK_CONTROL reads them at the next connect, and
    // that is also where the server address and the port range are checked.
    session->SetCallsign(callsign);
    session->SetVID(userId);
    session->SetPassword(password);
    session->SetRealName(fullName);
    session->SetMTLCode(mtl);
    session->SetHideAdmSupRating(hideRating);
    session->SetConnectAsObserver(observer);
    session->SetConnectAsFollowMe(followMe);
    session->SetServerIP(server);
    session->SetServerPort(port);
}

void UIClientConnection::On_DATUM_XELT_USE_VOICE(int32_t useVoice)
{
    sLog->Info("Received XELT Use Voice: %d", useVoice);
    if (const std::shared_ptr<VoiceControl> voice = RunningVoice(*this))
        voice->setUseVoice(useVoice);
}

void UIClientConnection::On_DATUM_RADIO_ACTIVEINDEX(uint8_t radio)
{
    sLog->Info("Recv Active Radio Index: %d", radio);
    // Radios are numbered 1 and 2; any other number is logged and then ignored.
    if (radio != 1 && radio != 2)
        return;
    // The simulator is asked first, so the selection reaches it even when voice is not running.
    sSimulatorData->RequestAudioSelect(radio);
    if (const std::shared_ptr<VoiceControl> voice = RunningVoice(*this))
    {
        // Voice counts radios from 0, so radio 2 is index 1. The chosen radio transmits and always
        // receives.
        voice->setTXRadio(radio - 1);
        voice->setRXRadio(radio - 1, true);
        // This is the other radio: index 1 when radio 1 was chosen, index 0 when radio 2 was. It
        // receives only while dual receive is on.
        voice->setRXRadio(radio == 1 ? 1 : 0, sSimulatorData->GetState().dualReceive);
    }
}

void UIClientConnection::On_DATUM_RADIO_DUAL_RECEIVE(bool dual)
{
    sLog->Info("Recv Radio Dual Receive: %d", dual ? 1 : 0);
    // Taken before the request below, so the voice call at the end works on one consistent
    // snapshot.
    const SimulatorState own = sSimulatorData->GetState();
    // Dual receive on gives mode 1, off gives mode 2.
    sSimulatorData->RequestReceiveMode(static_cast<uint8_t>(2 - (dual ? 1 : 0)));
    // The setting from before the request: the new one reaches voice when the simulator reports it.
    if (const std::shared_ptr<VoiceControl> voice = RunningVoice(*this))
        voice->setRXRadio(own.activeRadio == 1 ? 1 : 0, own.dualReceive);
}

void UIClientConnection::On_DATUM_XPDR_CODE_A(uint16_t code)
{
    sLog->Info("Recv XPDR Code A = %d", code);
    sSimulatorData->RequestSquawk(code);
}

void UIClientConnection::On_DATUM_AC_LABEL(bool shown)
{
    sLog->Info("Recv AC Label Setting = %d", shown ? 1 : 0);
    // Takes effect at once and is then saved; neither a session nor voice is needed.
    sSimulatorData->SetAircraftLabels(shown);
    Config().WriteBool(PluginSettings::General, PluginSettings::AircraftLabel, shown);
    Config().Flush();
}

void UIClientConnection::On_DATUM_XELT_MTL(const std::string &mtl)
{
    sLog->Info("Recv MTL Update = %s", Shown(mtl).c_str());
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    // A session that exists but is not connected is enough here, unlike for the commands that go
    // through SendThroughSession.
    if (!session)
    {
        SendError(kNotConnected);
        return;
    }
    // When the session refuses the code, nothing is sent to the server.
    if (!session->SetMTLCode(mtl))
    {
        SendError(kUnsafeText);
        return;
    }
    // Reaches the server only while connected; otherwise it goes with the next login.
    session->Send_PlaneInfo();
}

void UIClientConnection::On_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume)
{
    sLog->Info("Request to set Radio %d to Volume %d", radio, volume);
    // Any radio number other than 1 is handled as COM2 in this choice.
    if (radio == 1)
    {
        sSimulatorData->RequestComVolume(1, volume);
        Config().WriteInt(PluginSettings::Audio, PluginSettings::VolumeCOM1, volume);
    }
    else
    {
        sSimulatorData->RequestComVolume(2, volume);
        Config().WriteInt(PluginSettings::Audio, PluginSettings::VolumeCOM2, volume);
    }
    // The simulator request and the setting come before this check, so a volume is kept even when
    // voice is not running; the requester still gets the error. Voice again counts from 0: radio 1
    // is index 0.
    if (const std::shared_ptr<VoiceControl> voice = RunningVoice(*this))
        voice->setVolume(static_cast<uint16_t>(radio - 1), volume);
    Config().Flush();
    sLog->Debug("Radio %d volume %d", radio, volume);
}

void UIClientConnection::On_DATUM_AUDIO_INPUT(const std::string &deviceId)
{
    // Without voice the device is neither applied nor saved, in contrast to the radio volume.
    const std::shared_ptr<VoiceControl> voice = RunningVoice(*this);
    if (!voice)
        return;
    // The local test is ended before the device changes, and the broadcast tells every accepted
    // connection, so no desktop program goes on showing a running test.
    voice->setAudioLocalTest(false);
    Broadcast_SV_AUDIO_LOCAL_TEST(voice->audioLocalTest());
    voice->setAudioInput(deviceId);
    Config().WriteString(PluginSettings::Audio, PluginSettings::Input, deviceId);
    Config().Flush();
}

void UIClientConnection::On_DATUM_AUDIO_OUTPUT(const std::string &deviceId)
{
    const std::shared_ptr<VoiceControl> voice = RunningVoice(*this);
    if (!voice)
        return;
    // Same order as for the input device: end the test, announce it, switch the device, then save
    // the choice.
    voice->setAudioLocalTest(false);
    Broadcast_SV_AUDIO_LOCAL_TEST(voice->audioLocalTest());
    voice->setAudioOutput(deviceId);
    Config().WriteString(PluginSettings::Audio, PluginSettings::Output, deviceId);
    Config().Flush();
}

// The key in the message is ignored: the datum serves as a request to capture a key. An empty key
// in the answer means that no capture was started.
void UIClientConnection::On_DATUM_AUDIO_PTT(const std::string &)
{
    if (!RunningVoice(*this))
    {
        Send_DATUM_AUDIO_PTT("");
        return;
    }
    // One capture per connection at a time: a second request while one runs is answered by it.
    if (m_capturingKey.exchange(true))
        return;
    // The capture runs on another thread, so it is handed a shared pointer to this connection. The
    // object must therefore be owned by a shared pointer when this handler runs.
    if (!sPilotCore->StartKeyCapture(shared_from_this()))
    {
        // No capture is running that could call KeyCaptureEnded(), so the flag is cleared here.
        // Left set, it would make every later request on this connection return without an answer.
        m_capturingKey.store(false);
        Send_DATUM_AUDIO_PTT("");
    }
}

void UIClientConnection::On_DATUM_AUDIO_EFFECTS(bool on)
{
    const std::shared_ptr<VoiceControl> voice = RunningVoice(*this);
    if (!voice)
        return;
    voice->setEffects(on);
    Config().WriteBool(PluginSettings::Audio, PluginSettings::Effects, on);
    Config().Flush();
    // Goes to every accepted connection, the requester included, once the setting is applied and
    // saved.
    Broadcast_DATUM_AUDIO_EFFECTS(on);
}
