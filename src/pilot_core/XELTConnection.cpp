/*
 * Runs the life of a network session: it keeps the login settings, opens and closes the connection
 * and sends the periodic reports. Connect starts the TCP client, whose OnConnected callback
 * announces the user as pilot or observer, so the credentials must be stored by then.
 * SendInitialData then sends the first reports and starts the sender threads, which loop until the
 * connection ends or they are stopped; OnDisconnected stops them. Settings texts are guarded by
 * m_mutex, the flight plan by m_planMutex, and m_lifeMutex keeps connecting and shutting down
 * apart.
 */
#include "XELTConnection.h"

#include "ATCList.h"
#include "DefaultKeys.h"
#include "FsdText.h"
#include "Log.h"
#include "SharedSlot.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "TrafficSink.h"
#include "UIClientConnection.h"
#include "Utility.h"


namespace
{
SharedSlot<XELTConnection> g_session;

PluginSettings::ServerCheck BuiltInServerCheck()
{
    PluginSettings::ServerCheck check;
    check.constant = DefaultKeys::ServerCheckConstant;
    for (size_t i = 0; i < 4; ++i)
    {
        check.clientModuli[i] = DefaultKeys::ServerCheckClientModuli[i];
        check.serverModuli[i] = DefaultKeys::ServerCheckServerModuli[i];
    }
    check.clientMask = DefaultKeys::ServerCheckClientMask;
    check.serverMask = DefaultKeys::ServerCheckServerMask;
    check.tokenBound = DefaultKeys::ServerCheckTokenBound;
    return check;
}

} // namespace

void SetXeltConnection(std::shared_ptr<XELTConnection> session) { g_session.Set(std::move(session)); }

std::shared_ptr<XELTConnection> GetXeltConnection() { return g_session.Get(); }

// Built in steps because the client needs a shared pointer to a session that already exists, and
// the session can take the client only after that. The timeout is set before the session is handed
// out, so it is in place for the first connection.
std::shared_ptr<XELTConnection> XELTConnection::Make(std::shared_ptr<WaitClock> clock,
                                                     std::chrono::milliseconds userTimeout)
{
    auto session = std::make_shared<XELTConnection>(std::move(clock));
    auto client = std::make_shared<TCPClient>(session);
    client->SetUserTimeout(userTimeout);
    session->m_client = std::move(client);
    return session;
}

// A null clock is replaced by the system clock, so the sender loops can use m_clock without a
// check.
XELTConnection::XELTConnection(std::shared_ptr<WaitClock> clock)
    : m_clock(clock ? std::move(clock) : WaitClock::System()), m_serverCheck(BuiltInServerCheck())
{
    m_flightPlan.SetErrorReporter([this](const std::string &text, const std::string &) {
        // Called under m_planMutex: the broadcast waits until the lock is released.
        m_planErrors.push_back(text);
    });
}

XELTConnection::~XELTConnection()
{
    // The sender threads work through a plain this pointer, so they must have ended before any
    // member is destroyed.
    m_senders.StopAll();
    m_selcalTimers.StopAll();
}

std::shared_ptr<ITCPConnection> XELTConnection::Create() { return shared_from_this(); }

// -------------------------------------------------------------------------------------------------
// Connection

uint8_t XELTConnection::GetState() const
{
    return m_client ? m_client->GetState() : static_cast<uint8_t>(TCPClient::STATE_DISCONNECTED);
}

void XELTConnection::Connect()
{
    // Under the lock: a connect that has begun is over before Shutdown disconnects.
    std::lock_guard<std::mutex> lock(m_lifeMutex);
    if (m_shutDown || !m_client || m_client->GetState() != TCPClient::STATE_DISCONNECTED)
        return;
    // Only the low 16 bits of the stored port are used: 6809 stays 6809, and 72345 would also
    // become 6809.
    m_client->ConnectTo(GetServerIP(), static_cast<uint16_t>(GetServerPort() & 0xFFFF));
}

void XELTConnection::Disconnect()
{
    if (m_client)
        m_client->Disconnect();
}

void XELTConnection::Shutdown()
{
    // Closed first: a packet handled on the ASIO thread meanwhile cannot start a thread that
    // nobody joins.
    m_senders.StopAllAndClose();
    m_selcalTimers.StopAllAndClose();
    {
        std::lock_guard<std::mutex> lock(m_lifeMutex);
        // A Connect that gets the lock after this sees the flag and returns, so no connection can
        // begin behind the Disconnect below.
        m_shutDown = true;
    }
    Disconnect();
    // The client no longer holds the session: the session goes with its last holder and takes
    // the client (and its socket) with it.
    if (m_client)
        m_client->SetConnectionObject(nullptr);
}

bool XELTConnection::HasCredentials() const { return ReadCredentials().Complete(); }

void XELTConnection::OnStateChanged(uint8_t state) { UIClientConnection::Broadcast_DATUM_XELT_NETWORK_STATUS(state); }

void XELTConnection::OnConnected()
{
    // Half a line left over from an earlier connection would otherwise be joined to the first
    // packet of this one.
    ClearReceiveBuffer();
    if (!HasCredentials())
    {
        // Without them the server would wait for a login that never comes while the user sees
        // "connected".
        sLog->Error("Cannot log in: callsign, network id, password or name missing; disconnecting");
        UIClientConnection::Broadcast_SV_ERROR_MESSAGE(
            "Cannot log in to the network: the callsign, network id, password and name are all needed.", "#!");
        Disconnect();
        return;
    }
    // Remembers that the traffic model was told, so that OnDisconnected reports the end of this
    // connection once, and only if its start was reported.
    m_trafficToldConnected.store(true);
    WithTrafficSink("OnNetworkConnected", [](ITrafficSink &sink) { sink.OnNetworkConnected(); });
    if (GetConnectAsObserver())
    {
        Send_ATCAdd();
        return;
    }
    Send_PilotAdd();
    bool planReceived;
    {
        std::lock_guard<std::mutex> lock(m_planMutex);
        planReceived = m_flightPlan.isReceived();
    }
    // Only a pilot without a received plan gets these starting values for squawk and radio. On a
    // reconnect with the plan still held, the simulator keeps what the pilot has set; a changed
    // callsign drops the plan in SetCallsign, and the values are requested again.
    if (!planReceived)
    {
        sSimulatorData->RequestSquawk(2000);
        sSimulatorData->RequestComFrequency(1, 122800);
        sSimulatorData->RequestAudioSelect(1);
    }
}

void XELTConnection::OnDisconnected()
{
    m_senders.StopAll();
    ClearReceiveBuffer();
    // Told only of a connection it was told of (not of one refused for missing credentials).
    if (m_trafficToldConnected.exchange(false))
        WithTrafficSink("OnNetworkDisconnected", [](ITrafficSink &sink) { sink.OnNetworkDisconnected(); });
    sATCList->clear();
}

void XELTConnection::OnError(const std::string &message)
{
    // The state changes that come with every error are what the user sees.
}

void XELTConnection::ClearReceiveBuffer()
{
    std::lock_guard<std::mutex> lock(m_receiveMutex);
    m_receiveBuffer.clear();
    // The rest of an overlong line never arrives once its connection is gone. If the flag stayed
    // set, the start of the next connection would be skipped as that rest.
    m_skippingLongLine = false;
}

// -------------------------------------------------------------------------------------------------
// Settings

std::string XELTConnection::GetCallsign() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_callsign;
}

std::string XELTConnection::Callsign() const { return GetCallsign(); }

std::string XELTConnection::GetVID() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_vid;
}

std::string XELTConnection::GetPassword() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_password;
}

std::string XELTConnection::GetServerIP() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverIP;
}

std::string XELTConnection::GetMTLCode() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mtlCode;
}

std::string XELTConnection::GetPublicAddress() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_publicAddress;
}

// The two locks are taken one after the other and never held together, so this method sets no lock
// order that others must follow.
bool XELTConnection::SetCallsign(const std::string &callsign)
{
    if (!FsdText::IsSafeField(callsign))
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_callsign = callsign;
    }
    std::lock_guard<std::mutex> lock(m_planMutex);
    // Compared before the plan takes the new callsign, since afterwards both would be equal. A
    // plan received for ABC123 is forgotten when the callsign becomes ABC124, but kept when ABC123
    // is set again or when the plan names no callsign.
    if (m_flightPlan.isReceived() && !m_flightPlan.callsign().empty() && m_flightPlan.callsign() != callsign)
        m_flightPlan.clearReceived();
    m_flightPlan.setCallsign(callsign);
    return true;
}

namespace
{
// Checks the value before locking; a refused one leaves the old text in place.
bool StoreField(std::mutex &mutex, std::string &field, const std::string &value)
{
    if (!FsdText::IsSafeField(value))
        return false;
    std::lock_guard<std::mutex> lock(mutex);
    field = value;
    return true;
}
} // namespace

bool XELTConnection::SetVID(const std::string &vid) { return StoreField(m_mutex, m_vid, vid); }
bool XELTConnection::SetPassword(const std::string &password) { return StoreField(m_mutex, m_password, password); }
bool XELTConnection::SetRealName(const std::string &name) { return StoreField(m_mutex, m_realName, name); }
bool XELTConnection::SetMTLCode(const std::string &mtl) { return StoreField(m_mutex, m_mtlCode, mtl); }
bool XELTConnection::SetServerIP(const std::string &address) { return StoreField(m_mutex, m_serverIP, address); }

void XELTConnection::SetServerCheck(const PluginSettings::ServerCheck &check)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serverCheck = check;
}

// Copies the whole set under the lock, so a caller never works with a mix of old and new values
// while SetServerCheck runs.
PluginSettings::ServerCheck XELTConnection::ServerCheckValues() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_serverCheck;
}

FsdFlightPlan XELTConnection::GetFlightPlan() const
{
    std::lock_guard<std::mutex> lock(m_planMutex);
    FsdFlightPlan copy = m_flightPlan;
    // The reporter writes to this session's m_planErrors and expects m_planMutex to be held. A
    // copy is used without that lock and may outlive the session, so it must not carry the
    // reporter along.
    copy.SetErrorReporter(nullptr);
    return copy;
}

// -------------------------------------------------------------------------------------------------
// Server check

void XELTConnection::SendInitialData()
{
    sLog->Info("Sending Initial Data ...");
    if (!GetConnectAsObserver())
    {
        Send_PlaneInfo();
        Send_VoiceInfo();
        // Stored before the senders start: the parameter sender compares against this word at once
        // and would otherwise send the same one again.
        m_lastSentParameters.store(Send_PlaneParameters());
    }
    StartSenders();
    UIClientConnection::Broadcast_DATUM_NETWORK_CALLSIGN(GetCallsign());
}

// -------------------------------------------------------------------------------------------------
// Sender threads

void XELTConnection::StartSenders()
{
    // Senders of an earlier login of this connection (a second verification) are replaced.
    m_senders.StopAll();
    m_senders.Start("Position sender", [this](std::stop_token stop) { RunPositionSender(stop); });
    if (!GetConnectAsObserver())
    {
        m_senders.Start("Parameter sender", [this](std::stop_token stop) { RunParameterSender(stop); });
        m_senders.Start("Flight-plan sender", [this](std::stop_token stop) { RunFlightPlanSender(stop); });
    }
}

void XELTConnection::RunPositionSender(std::stop_token stop)
{
    // Read once, so the kind of report and its period stay the same for the whole run even if the
    // flag is changed meanwhile for a later login.
    const bool observer = GetConnectAsObserver();
    while (!stop.stop_requested() && IsConnected())
    {
        if (observer)
        {
            const SimulatorState own = sSimulatorData->GetState();
            Send_ATCPosition("99999", "50", own.latitude, own.longitude);
        }
        else
            Send_PlanePosition();
        // The first report goes out without delay, then one every 5 seconds for a pilot or 15 for
        // an observer. A false result means a stop was requested, which ends the sleep early and
        // keeps the join short.
        if (!m_clock->SleepFor(observer ? ObserverPositionPeriod : PilotPositionPeriod, stop))
            break;
    }
}

void XELTConnection::RunParameterSender(std::stop_token stop)
{
    while (!stop.stop_requested() && IsConnected())
    {
        const uint32_t word = sSimulatorData->GetState().parameterBits;
        // An unchanged word sends nothing. A change is noticed at the next look, up to about 5
        // seconds later, and one that is undone between two looks is never sent.
        if (word != m_lastSentParameters.load())
        {
            Send_PlaneParameters(word);
            m_lastSentParameters.store(word);
        }
        if (!m_clock->SleepFor(ParameterPeriod, stop))
            break;
    }
}

void XELTConnection::RunFlightPlanSender(std::stop_token stop)
{
    while (!stop.stop_requested() && IsConnected())
    {
        // The callsign is read anew for each request, so after a change the next round, at most
        // about 30 seconds later, asks for the new one. The requests go on after a plan has
        // arrived, which lets a plan filed or amended later be picked up.
        Send_RequestFlightPlan(GetCallsign());
        if (!m_clock->SleepFor(FlightPlanPeriod, stop))
            break;
    }
}
