/*
 * Runs the plugin's end of the UI link: a shared registry of connections, their authentication,
 * and the broadcasts to them. A connection enters the registry in OnConnected, may send nothing
 * but its key until that is accepted, then gets a snapshot of the current values and from then on
 * the broadcasts. OnDisconnected takes it out again and ends the network session when the last
 * accepted connection goes. The registry mutex covers the list, the snapshot and the broadcasts;
 * closing is done after releasing it, because a reported disconnect needs the same mutex.
 */
#include "UIClientConnection.h"

#include "ATCList.h"
#include "Log.h"
#include "PilotCore.h"
#include "PluginSettings.h"
#include "SimulatorData.h"
#include "TCPClient.h"
#include "TextMessageManager.h"
#include "Utility.h"
#include "VoiceControl.h"
#include "XELTConnection.h"

#include <algorithm>

// Not recursive: code that runs with it held, such as a function given to ForEachConnection, must
// not count, broadcast or close all from there, or it blocks itself.
std::mutex UIClientConnection::s_connectionsMutex;
std::vector<std::shared_ptr<UIClientConnection>> UIClientConnection::s_connections;
// Counts objects from construction to destruction, so it also includes those that are not in the
// registry and can be higher than ConnectionCount.
std::atomic<int> UIClientConnection::s_liveCount{0};
// Raised both for connections displaced by a newcomer and for those that ran out of time.
std::atomic<uint64_t> UIClientConnection::s_closedUnauthenticated{0};

namespace
{
// Lines about what peers do are limited for the whole link, so that no peer, and no number of
// them, can fill the disk: at most one a second of each kind, with the number held back.
WarningLimiter g_droppedFrameLog{1, 1000};
WarningLimiter g_closedLog{1, 1000};
// Frames received on accepted connections: a few lines a minute for all of them together.
WarningLimiter g_receivedLog{10, 60000};

// Callers raise s_closedUnauthenticated themselves, so that the total stays right when the limiter
// holds the line back.
void LogClosed(const char *why)
{
    uint64_t suppressed = 0;
    if (g_closedLog.Allow(SystemUtility::GetTimerMilliseconds(), suppressed))
        sLog->Warn("UI link: a connection that had not authenticated was closed: %s (%llu more since the last "
                   "report)",
                   why, static_cast<unsigned long long>(suppressed));
}

// Equal texts, in a time that does not depend on where they differ.
bool SameKey(const std::string &received, const std::string &expected)
{
    // Unequal lengths set the difference from the start. Bytes past the end of the shorter text
    // count as 0, so without this a text followed by an extra zero byte would equal the text
    // alone.
    unsigned char difference = received.size() == expected.size() ? 0 : 1;
    const size_t n = std::max(received.size(), expected.size());
    for (size_t i = 0; i < n; ++i)
    {
        const unsigned char a = i < received.size() ? static_cast<unsigned char>(received[i]) : 0;
        const unsigned char b = i < expected.size() ? static_cast<unsigned char>(expected[i]) : 0;
        // Differences are gathered with OR and the loop has no early exit: 'A' against 'C' leaves
        // bit 2 set, and no later equal byte can clear it.
        difference |= static_cast<unsigned char>(a ^ b);
    }
    return difference == 0;
}
} // namespace

// A null clock selects the system clock. Without an open flag OnConnected treats the link as open.
UIClientConnection::UIClientConnection(std::string key, OpenFlag open, std::shared_ptr<WaitClock> clock)
    : m_key(std::move(key)), m_open(std::move(open)), m_clock(clock ? std::move(clock) : WaitClock::System())
{
    SetConnection(this);
    ++s_liveCount;
}

UIClientConnection::~UIClientConnection() { --s_liveCount; }

// The new connection shares this one's open flag and clock and expects the same key. It has to be
// owned by a shared pointer, because OnConnected calls shared_from_this.
std::shared_ptr<ITCPConnection> UIClientConnection::Create()
{
    return std::make_shared<UIClientConnection>(m_key, m_open, m_clock);
}

// -------------------------------------------------------------------------------------------------
// Registry

void UIClientConnection::OnConnected()
{
    // The outcome is noted under the lock and acted on after it: a disconnect reported from within
    // Close would otherwise wait in OnDisconnected for a mutex this thread holds.
    bool full = false;
    bool stopped = false;
    std::shared_ptr<UIClientConnection> displaced; // closed after the lock
    {
        // Checked under the lock that CloseAll takes too: a connection accepted while the server
        // is being stopped is either closed by CloseAll or sees the flag.
        std::lock_guard<std::mutex> lock(s_connectionsMutex);
        if (m_open && !m_open->load())
            stopped = true;
        else
        {
            // New connections are appended, so the first unaccepted one found is the oldest. If
            // every place is held by an accepted connection, nothing is displaced and the newcomer
            // is refused below.
            if (s_connections.size() >= MaxConnections)
            {
                // The oldest connection that has not authenticated makes room: only accepted
                // connections can keep a newcomer out.
                auto oldest = std::find_if(s_connections.begin(), s_connections.end(),
                                           [](const std::shared_ptr<UIClientConnection> &c) { return !c->m_accepted.load(); });
                if (oldest != s_connections.end())
                {
                    // The move leaves an empty pointer in the list, which must be erased before
                    // the lock is released, as other methods dereference every entry.
                    displaced = std::move(*oldest);
                    s_connections.erase(oldest);
                    // Makes the displaced connection's OnDisconnected return at once, and stops
                    // SendSnapshot from accepting it if its key is being checked right now.
                    displaced->m_registered.store(false);
                }
            }
            // Tested again because the step above may have made room.
            if (s_connections.size() >= MaxConnections)
                full = true;
            else
            {
                // Set before the connection is listed, since CloseUnauthenticated measures the
                // waiting time of listed connections from it.
                m_connectedAt = m_clock->Now();
                s_connections.push_back(shared_from_this());
                m_registered.store(true);
            }
        }
    }
    if (displaced)
    {
        ++s_closedUnauthenticated;
        LogClosed("it made room for a new connection");
        displaced->Close();
    }
    // A refused newcomer was not put in the registry, so CloseAll cannot reach it and it has to
    // close itself.
    if (stopped)
    {
        Close();
        return;
    }
    if (full)
    {
        sLog->Warn("UI link: a connection was closed, %zu are open already", MaxConnections);
        Close();
        return;
    }
    sLog->Info("UI Client connected");
}

void UIClientConnection::OnDisconnected()
{
    // The exchange lets the clean-up run once. A displaced connection also leaves here, so making
    // room for a newcomer does not count as losing the UI.
    if (!m_registered.exchange(false))
        return;
    sLog->Info("UI Client disconnected");
    // The registry's pointer may be the last owner; moved here, it keeps this object alive until
    // the method returns.
    std::shared_ptr<UIClientConnection> self; // released after the lock
    bool lastAccepted = false;
    {
        std::lock_guard<std::mutex> lock(s_connectionsMutex);
        auto it = std::find_if(s_connections.begin(), s_connections.end(),
                               [this](const std::shared_ptr<UIClientConnection> &c) { return c.get() == this; });
        if (it != s_connections.end())
        {
            self = std::move(*it);
            s_connections.erase(it);
        }
        // Decided under the lock: of two accepted connections closing at once, only the second
        // sees none left.
        lastAccepted = m_accepted.load() &&
                       std::none_of(s_connections.begin(), s_connections.end(),
                                    [](const std::shared_ptr<UIClientConnection> &c) { return c->m_accepted.load(); });
    }
    // Cleared after the decision above, which still needs to know whether this connection had been
    // accepted.
    m_accepted.store(false);
    if (!lastAccepted)
        return;
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    // With no connected session there is nothing to lose, so voice is left alone and the pilot
    // sees no message.
    if (!session || !session->IsConnected())
        return;
    session->Disconnect();
    if (const std::shared_ptr<VoiceControl> voice = sPilotCore->GetVoice())
        voice->disconnect();
    sTextMessageManager->DisplaySimMessage("Lost communication with UI. Closing XELT connection.", "red");
}

// Leaves the registry as it is: the entry goes when OnDisconnected reports the end. Does nothing
// without a client.
void UIClientConnection::Close()
{
    if (m_client)
        m_client->Disconnect();
}

// Visits unaccepted connections too, unlike Broadcast. The pointers are sure to be valid just
// during the call, while the registry lock is held.
void UIClientConnection::ForEachConnection(const std::function<void(UIClientConnection *)> &function)
{
    std::lock_guard<std::mutex> lock(s_connectionsMutex);
    for (const std::shared_ptr<UIClientConnection> &connection : s_connections)
        function(connection.get());
}

size_t UIClientConnection::ConnectionCount()
{
    std::lock_guard<std::mutex> lock(s_connectionsMutex);
    return s_connections.size();
}

size_t UIClientConnection::AcceptedCount()
{
    std::lock_guard<std::mutex> lock(s_connectionsMutex);
    return static_cast<size_t>(std::count_if(
        s_connections.begin(), s_connections.end(),
        [](const std::shared_ptr<UIClientConnection> &c) { return c->IsAccepted(); }));
}

// The time passed in must come from the same clock as the connections use, or the difference means
// nothing. A wait of exactly AuthenticationTime is already late. The result counts connections
// newly found late: m_lateClosed keeps one whose disconnect has not been reported yet from being
// counted and closed again by the next call.
size_t UIClientConnection::CloseUnauthenticated(WaitClock::TimePoint now)
{
    // These copies keep the connections alive once the lock is released, even if they leave the
    // registry before their turn to close.
    std::vector<std::shared_ptr<UIClientConnection>> late;
    {
        std::lock_guard<std::mutex> lock(s_connectionsMutex);
        for (const std::shared_ptr<UIClientConnection> &connection : s_connections)
            if (!connection->m_accepted.load() && now - connection->m_connectedAt >= AuthenticationTime &&
                !connection->m_lateClosed.exchange(true))
                late.push_back(connection);
    }
    // Each leaves the registry when its close is reported.
    for (const std::shared_ptr<UIClientConnection> &connection : late)
    {
        ++s_closedUnauthenticated;
        LogClosed("it did not authenticate in time");
        connection->Close();
    }
    return late.size();
}

// The open flag has to be cleared before this call; a connection registered after the copy is
// taken would otherwise stay open. Entries leave the list as their disconnects are reported.
void UIClientConnection::CloseAll()
{
    std::vector<std::shared_ptr<UIClientConnection>> connections;
    {
        std::lock_guard<std::mutex> lock(s_connectionsMutex);
        connections = s_connections;
    }
    for (const std::shared_ptr<UIClientConnection> &connection : connections)
        connection->Close();
}

// -------------------------------------------------------------------------------------------------
// Frames and authentication

void UIClientConnection::OnBufferReceived(uint8_t *payload, uint32_t length)
{
    // The opcode is the first two bytes, low byte first: 0x34 0x12 reads as 0x1234. A frame
    // shorter than that is given opcode 0, so no byte beyond its end is read.
    if (!m_accepted.load())
    {
        // Before its key is accepted a connection may only authenticate; after a refusal, nothing.
        const uint16_t opcode = length >= 2 ? static_cast<uint16_t>(payload[0] | payload[1] << 8) : 0;
        // A refusal is final for the connection: even the right key sent afterwards is dropped
        // here.
        if (m_refused.load() || opcode != CL_AUTHENTICATION)
        {
            uint64_t suppressed = 0;
            if (g_droppedFrameLog.Allow(SystemUtility::GetTimerMilliseconds(), suppressed))
                sLog->Warn("UI link: a frame from a connection that has not authenticated was dropped (%llu more "
                           "since the last report)",
                           static_cast<unsigned long long>(suppressed));
            return;
        }
    }
    uint64_t notLogged = 0;
    if (g_receivedLog.Allow(SystemUtility::GetTimerMilliseconds(), notLogged))
    {
        if (notLogged == 0)
            sLog->Debug("UI Client received data size = %u", length);
        else
            sLog->Debug("UI Client received data size = %u (%llu frames received since the last line)", length,
                        static_cast<unsigned long long>(notLogged));
    }
    HandleBuffer(payload, length);
}

// Also runs for a connection that is already accepted: the right key brings it a new snapshot, a
// wrong one takes its acceptance away.
void UIClientConnection::On_CL_AUTHENTICATION(const std::string &key)
{
    // The key itself is never logged.
    sLog->Info("Received Authentication");
    if (!SameKey(key, m_key))
    {
        sLog->Warn("UI link: authentication refused");
        m_accepted.store(false);
        // The connection is not closed here. It stays listed as unaccepted, so the time limit or a
        // newcomer can still remove it.
        m_refused.store(true);
        Send_SV_AUTHENTICATION_RESPONSE(false);
        return;
    }
    SendSnapshot();
}

// Goes to this connection alone; Broadcast_SV_ERROR_MESSAGE is the one for all accepted
// connections.
void UIClientConnection::SendError(const std::string &text) const { Send_SV_ERROR_MESSAGE(text, "#!"); }

void UIClientConnection::SendSnapshot()
{
    // Gathered before the registry lock: listing devices can take a while.
    const std::shared_ptr<VoiceControl> voice = sPilotCore->GetVoice();
    // Without voice control an empty list is sent, so the snapshot has the same messages either
    // way.
    const std::vector<AudioDevice> devices = voice ? voice->listDevices() : std::vector<AudioDevice>{};

    // The answer and the snapshot go out under the registry lock, and the connection counts as
    // accepted from then on: no broadcast can come between them, and every change after the
    // values were read reaches the connection as a broadcast.
    std::lock_guard<std::mutex> lock(s_connectionsMutex);
    // A connection that has left the registry (closed, or displaced by a newcomer) stays unaccepted.
    if (!m_registered.load())
        return;
    // Suppose the squawk changes from 1200 to 7000 just after the state is read: the snapshot
    // carries 1200, and the broadcast of 7000, which has been waiting for the lock, follows it.
    // The newer value thus arrives last.
    m_accepted.store(true);
    // GetState takes the simulator-state mutex inside the registry lock. Code holding that mutex
    // must therefore not broadcast, or the two threads could block each other.
    const SimulatorState own = sSimulatorData->GetState();
    const std::shared_ptr<XELTConnection> session = GetXeltConnection();
    const bool label = sPilotCore->GetConfig().GetBool(PluginSettings::General, PluginSettings::AircraftLabel, false);
    // A voice control that exists is asked for its own setting; the configured one is used without
    // it.
    const bool effects = voice ? voice->effects()
                               : sPilotCore->GetConfig().GetBool(PluginSettings::Audio, PluginSettings::Effects, false);

    Send_SV_AUTHENTICATION_RESPONSE(true);
    Send_DATUM_XPDR_CODE_A(own.squawk);
    Send_DATUM_XPDR_MODE(own.transponderOn ? 1 : 0);
    Send_DATUM_RADIO_DATA(1, own.com1Active, "");
    Send_DATUM_RADIO_DATA(2, own.com2Active, "");
    Send_DATUM_RADIO_ACTIVEINDEX(own.activeRadio);
    Send_DATUM_RADIO_DUAL_RECEIVE(own.dualReceive);
    Send_DATUM_RADIO_VOLUME(1, own.com1Volume);
    Send_DATUM_RADIO_VOLUME(2, own.com2Volume);
    // With no session the status sent is 0.
    Send_DATUM_XELT_NETWORK_STATUS(session ? session->GetState() : 0);
    Send_DATUM_POSITION_ATTITUDE(own.latitude, own.longitude, own.altitude, own.pitch, own.bank, own.heading,
                                 own.onGround, own.pressureAltitude);
    Send_DATUM_AC_LABEL(label);
    Send_DATUM_NETWORK_CALLSIGN(session ? session->GetCallsign() : std::string());
    Send_DATUM_AUDIO_EFFECTS(effects);
    Send_SV_ATC_LIST(sATCList->atcList(false));
    Send_SV_AUDIO_DEVICES(devices);
}

// -------------------------------------------------------------------------------------------------
// Broadcasts

template <typename Function> void UIClientConnection::Broadcast(Function &&function)
{
    // Held through all the sends, so two broadcasts reach every connection in the same order. An
    // unaccepted connection is passed over without a trace; it gets the values later from its
    // snapshot, as far as that carries them. With no accepted connection the message is simply
    // dropped.
    std::lock_guard<std::mutex> lock(s_connectionsMutex);
    for (const std::shared_ptr<UIClientConnection> &connection : s_connections)
        if (connection->m_accepted.load())
            function(*connection);
}

void UIClientConnection::Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &text, const std::string &sender)
{
    // Capturing by reference is enough here and in the methods below, because Broadcast calls the
    // function before it returns and does not keep it.
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_ACTIVE_FREQ_TEXT_MESSAGE(text, sender); });
}

void UIClientConnection::Broadcast_SV_PRIVATE_MESSAGE(const std::string &text, const std::string &sender)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_PRIVATE_MESSAGE(text, sender); });
}

void UIClientConnection::Broadcast_SV_WALLOP_MESSAGE(const std::string &text, const std::string &sender)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_WALLOP_MESSAGE(text, sender); });
}

void UIClientConnection::Broadcast_SV_BROADCAST_MESSAGE(const std::string &text, const std::string &sender)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_BROADCAST_MESSAGE(text, sender); });
}

void UIClientConnection::Broadcast_SV_ATIS_MESSAGE(const std::string &line)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_ATIS_MESSAGE(line); });
}

void UIClientConnection::Broadcast_SV_ERROR_MESSAGE(const std::string &text, const std::string &sender)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_ERROR_MESSAGE(text, sender); });
}

void UIClientConnection::Broadcast_SV_ATC_LIST(const std::vector<SATCListEntry> &stations)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_ATC_LIST(stations); });
}

void UIClientConnection::Broadcast_SV_SELCAL(const std::string &code, const std::string &station, uint32_t frequency)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_SELCAL(code, station, frequency); });
}

void UIClientConnection::Broadcast_SV_AIRPORT_ATC(const std::string &text)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_AIRPORT_ATC(text); });
}

void UIClientConnection::Broadcast_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &devices)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_AUDIO_DEVICES(devices); });
}

void UIClientConnection::Broadcast_SV_AUDIO_LOCAL_TEST(bool on)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_SV_AUDIO_LOCAL_TEST(on); });
}

// A new code must be in SimulatorData before it is broadcast. In the other order, a connection
// accepted between the two steps would miss the broadcast and read the old code into its snapshot.
// The same holds for the other values that the snapshot reads from there.
void UIClientConnection::Broadcast_DATUM_XPDR_CODE_A(uint16_t code)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_XPDR_CODE_A(code); });
}

// The snapshot fills this message with 1 for on and 0 for off, so callers should pass the same
// values.
void UIClientConnection::Broadcast_DATUM_XPDR_MODE(uint8_t mode)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_XPDR_MODE(mode); });
}

void UIClientConnection::Broadcast_DATUM_XPDR_IDENT()
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_XPDR_IDENT(); });
}

// The radio is numbered from 1, as in the snapshot: 1 for COM1 and 2 for COM2, with the frequency
// in kHz.
void UIClientConnection::Broadcast_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const std::string &station)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_RADIO_DATA(radio, frequency, station); });
}

void UIClientConnection::Broadcast_DATUM_RADIO_ACTIVEINDEX(uint8_t radio)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_RADIO_ACTIVEINDEX(radio); });
}

void UIClientConnection::Broadcast_DATUM_RADIO_DUAL_RECEIVE(bool dual)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_RADIO_DUAL_RECEIVE(dual); });
}

void UIClientConnection::Broadcast_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_RADIO_VOLUME(radio, volume); });
}

// Seven of the eight arguments are doubles, so the compiler does not notice two that are swapped.
// The order must match the send below; pressure altitude comes last, after the ground flag.
void UIClientConnection::Broadcast_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude,
                                                           double pitch, double bank, double heading, bool onGround,
                                                           double pressureAltitude)
{
    Broadcast([&](const UIClientConnection &c) {
        c.Send_DATUM_POSITION_ATTITUDE(latitude, longitude, altitude, pitch, bank, heading, onGround, pressureAltitude);
    });
}

// Carries the same number as the session's GetState in the snapshot, where 0 also stands for
// having no session.
void UIClientConnection::Broadcast_DATUM_XELT_NETWORK_STATUS(uint8_t status)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_XELT_NETWORK_STATUS(status); });
}

// The snapshot has no flight plan, so a connection accepted after this call does not learn of it
// from there.
void UIClientConnection::Broadcast_DATUM_FLIGHT_PLAN(const std::string &flightPlan)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_FLIGHT_PLAN(flightPlan); });
}

// The snapshot reads this setting from the configuration, so a change has to be stored there
// before it is broadcast.
void UIClientConnection::Broadcast_DATUM_AC_LABEL(bool shown)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_AC_LABEL(shown); });
}

void UIClientConnection::Broadcast_DATUM_NETWORK_CALLSIGN(const std::string &callsign)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_NETWORK_CALLSIGN(callsign); });
}

// The traffic model's TCAS reports arrive here through PilotCoreTrafficServices. Four integers
// follow each other, then two texts, and a swap within either group would still compile: altitude,
// speed, heading, vertical speed, then transponder mode and traffic type.
void UIClientConnection::Broadcast_DATUM_TCAS_TRAFFIC(const std::string &callsign, double latitude, double longitude,
                                                      int32_t altitude, int32_t speed, int32_t heading,
                                                      int32_t verticalSpeed, const std::string &xpdrMode,
                                                      const std::string &trafficType)
{
    Broadcast([&](const UIClientConnection &c) {
        c.Send_DATUM_TCAS_TRAFFIC(callsign, latitude, longitude, altitude, speed, heading, verticalSpeed, xpdrMode,
                                  trafficType);
    });
}

// Comes from the traffic model's worker, which waits here while a snapshot or another broadcast
// holds the registry lock.
void UIClientConnection::Broadcast_DATUM_TCAS_ALERT(int32_t alert)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_TCAS_ALERT(alert); });
}

// Not in the snapshot either: a connection accepted in the middle of a transmission does not get
// the voice status from there.
void UIClientConnection::Broadcast_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting,
                                                            const std::vector<bool> &receiving)
{
    Broadcast([&](const UIClientConnection &c) {
        c.Send_DATUM_RADIO_VOICE_STATUS(connected, transmitting, receiving);
    });
}

// The snapshot takes this from the voice control if there is one, so the new setting must be in
// force there before the broadcast.
void UIClientConnection::Broadcast_DATUM_AUDIO_EFFECTS(bool on)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_AUDIO_EFFECTS(on); });
}

void UIClientConnection::Broadcast_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio,
                                                                 const std::vector<std::string> &callsigns)
{
    Broadcast([&](const UIClientConnection &c) { c.Send_DATUM_AUDIO_EMITTING_STATIONS(radio, callsigns); });
}
