#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "PilotCoreUIProtocol.h"
#include "TCPBufferedConnection.h"
#include "WaitClock.h"
#include "WarningLimiter.h"

// One UI-link connection of the desktop program to the plugin: frames in and out, decoded with
// the codec and handled here (authentication, commands, datums).
//
// A connection is accepted once it has authenticated with the UI-link key. Until then it receives
// nothing but the answer to its authentication, and nothing it sends but the authentication is
// acted on; after a refusal it stays open and silent. The broadcasts reach every accepted
// connection. A connection that has not authenticated within AuthenticationTime is closed, and
// connections that have not authenticated never keep an authenticating one out: when the registry
// is full, the oldest of them makes room for the newcomer.
//
// The registry of live connections holds them by shared pointer under one mutex, which every
// broadcast holds for its whole run; a broadcast only queues frames, and nothing that runs under
// the mutex may broadcast again. A connection leaves the registry when it closes, so a broadcast
// never reaches a closed or released connection.
//
// Threads: everything but the broadcasts runs on the ASIO thread; broadcasts come from any thread.
class UIClientConnection : public TCPBufferedConnection,
                           public PilotCoreUIProtocol,
                           public std::enable_shared_from_this<UIClientConnection>
{
public:
    // Live connections at most. When the registry is full, a new connection takes the place of the
    // oldest one that has not authenticated; with every place taken by an accepted connection it
    // is closed at once (logged).
    static constexpr size_t MaxConnections = 16;
    // A connection that has not authenticated this long after it connected is closed.
    static constexpr std::chrono::seconds AuthenticationTime{10};

    // Whether the server that made a connection still takes connections (shared by all of them).
    using OpenFlag = std::shared_ptr<const std::atomic<bool>>;

    // The key a connection must present (compared in constant time, never logged). A connection
    // accepted once the flag is false is closed at once. The clock dates each connection for the
    // authentication time (empty: the steady clock).
    UIClientConnection(std::string key, OpenFlag open, std::shared_ptr<WaitClock> clock = nullptr);
    ~UIClientConnection() override;

    // ---- Framed connection ---------------------------------------------------------------------
    // A connection object for an accepted socket, with the same key.
    std::shared_ptr<ITCPConnection> Create() override;
    void OnStateChanged(uint8_t state) override {}
    // Enters the registry (or closes the connection when the registry is full).
    void OnConnected() override;
    // Leaves the registry. When the last accepted connection closes while the network session is
    // connected, the session and voice are disconnected and the pilot is told.
    void OnDisconnected() override;
    void OnError(const std::string &message) override {}
    void OnBufferReceived(uint8_t *payload, uint32_t length) override;

    bool IsAccepted() const { return m_accepted.load(); }
    // Closes this connection (on the caller's thread).
    void Close();
    // An error for the user on this connection only (label "#!").
    void SendError(const std::string &text) const;

    // ---- Registry ------------------------------------------------------------------------------
    // Calls the function for each registered connection (accepted or not), in the order they
    // connected, holding the registry mutex throughout.
    static void ForEachConnection(const std::function<void(UIClientConnection *)> &function);
    static size_t ConnectionCount();
    static size_t AcceptedCount();
    // Closes every connection (the plugin is going away).
    static void CloseAll();
    // Closes the connections that have not authenticated within AuthenticationTime of their
    // connection, by the time given (on the clocks of the connections). Any thread. The number
    // closed.
    static size_t CloseUnauthenticated(WaitClock::TimePoint now);
    // Connections closed because they did not authenticate in time or made room for another, since
    // the process started (for tests and the log).
    static uint64_t ClosedUnauthenticatedCount() { return s_closedUnauthenticated.load(); }
    // Connection objects alive now (for leak checks).
    static int LiveCount() { return s_liveCount.load(); }

    // ---- Broadcasts: one message to every accepted connection ----------------------------------
    static void Broadcast_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &text, const std::string &sender);
    static void Broadcast_SV_PRIVATE_MESSAGE(const std::string &text, const std::string &sender);
    static void Broadcast_SV_WALLOP_MESSAGE(const std::string &text, const std::string &sender);
    static void Broadcast_SV_BROADCAST_MESSAGE(const std::string &text, const std::string &sender);
    static void Broadcast_SV_ATIS_MESSAGE(const std::string &line);
    static void Broadcast_SV_ERROR_MESSAGE(const std::string &text, const std::string &sender);
    static void Broadcast_SV_ATC_LIST(const std::vector<SATCListEntry> &stations);
    static void Broadcast_SV_SELCAL(const std::string &code, const std::string &station, uint32_t frequency);
    static void Broadcast_SV_AIRPORT_ATC(const std::string &text);
    static void Broadcast_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &devices);
    static void Broadcast_SV_AUDIO_LOCAL_TEST(bool on);
    static void Broadcast_DATUM_XPDR_CODE_A(uint16_t code);
    static void Broadcast_DATUM_XPDR_MODE(uint8_t mode);
    static void Broadcast_DATUM_XPDR_IDENT();
    static void Broadcast_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const std::string &station);
    static void Broadcast_DATUM_RADIO_ACTIVEINDEX(uint8_t radio);
    static void Broadcast_DATUM_RADIO_DUAL_RECEIVE(bool dual);
    static void Broadcast_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume);
    static void Broadcast_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude, double pitch,
                                                  double bank, double heading, bool onGround,
                                                  double pressureAltitude);
    static void Broadcast_DATUM_XELT_NETWORK_STATUS(uint8_t status);
    static void Broadcast_DATUM_FLIGHT_PLAN(const std::string &flightPlan);
    static void Broadcast_DATUM_AC_LABEL(bool shown);
    static void Broadcast_DATUM_NETWORK_CALLSIGN(const std::string &callsign);
    static void Broadcast_DATUM_TCAS_TRAFFIC(const std::string &callsign, double latitude, double longitude,
                                             int32_t altitude, int32_t speed, int32_t heading, int32_t verticalSpeed,
                                             const std::string &xpdrMode, const std::string &trafficType);
    static void Broadcast_DATUM_TCAS_ALERT(int32_t alert);
    static void Broadcast_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting,
                                                   const std::vector<bool> &receiving);
    static void Broadcast_DATUM_AUDIO_EFFECTS(bool on);
    static void Broadcast_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio, const std::vector<std::string> &callsigns);

    // ---- Commands (UIClientHandlers.cpp) -------------------------------------------------------
    void On_CL_AUTHENTICATION(const std::string &key) override;
    void On_CL_NETWORK_CONTROL(bool connect) override;
    void On_CL_TRANSPONDER_MODE_TOGGLE() override;
    void On_CL_TRANSPONDER_IDENT() override;
    void On_CL_TEXT_MESSAGE(const std::string &to, const std::string &text) override;
    void On_CL_RADIO_TUNE_FREQ(uint8_t radio, uint32_t frequency) override;
    void On_CL_VOICE_SERVER(const std::string &server) override;
    void On_CL_REQUEST_ATIS(const std::string &callsign) override;
    void On_CL_REQUEST_METAR(const std::string &airport) override;
    void On_CL_REQUEST_TAF(const std::string &airport) override;
    void On_CL_REQUEST_AIRPORT_ATC(const std::string &airport) override;
    void On_CL_REQUEST_ADD_TEST_AIRCRAFT(const std::string &callsign, const std::string &mtl, double latitude,
                                         double longitude, int32_t heading) override;
    void On_CL_REQUEST_DEL_TEST_AIRCRAFT(const std::string &callsign) override;
    void On_CL_REQUEST_AUDIO_LOCAL_TEST(bool on) override;
    void On_CL_WALLOP(const std::string &text) override;
    void On_CL_BROADCAST_MESSAGE(const std::string &text) override;
    void On_CL_KILL(const std::string &callsign, const std::string &reason) override;
    void On_CL_REQUEST_INFO(const std::string &callsign) override;
    void On_CL_PING(uint64_t time) override;
    void On_CL_PONG(uint64_t time) override;
    // The codec's default would take the simulator type from the message: an application must not
    // change the plugin's. Dropped, as every other message meant for applications.
    void On_SV_AUTHENTICATION_RESPONSE(bool accepted, const std::string &version, SimulatorType type) override {}

    // ---- Datums (UIClientHandlers.cpp) ---------------------------------------------------------
    void On_DATUM_XELT_CREDENTIALS(const std::string &callsign, const std::string &userId,
                                   const std::string &password, const std::string &fullName, const std::string &mtl,
                                   bool hideRating, bool observer, bool followMe, const std::string &server,
                                   int32_t port) override;
    void On_DATUM_XELT_USE_VOICE(int32_t useVoice) override;
    void On_DATUM_RADIO_ACTIVEINDEX(uint8_t radio) override;
    void On_DATUM_RADIO_DUAL_RECEIVE(bool dual) override;
    void On_DATUM_XPDR_CODE_A(uint16_t code) override;
    void On_DATUM_AC_LABEL(bool shown) override;
    void On_DATUM_XELT_MTL(const std::string &mtl) override;
    void On_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume) override;
    void On_DATUM_AUDIO_INPUT(const std::string &deviceId) override;
    void On_DATUM_AUDIO_OUTPUT(const std::string &deviceId) override;
    void On_DATUM_AUDIO_PTT(const std::string &key) override;
    void On_DATUM_AUDIO_EFFECTS(bool on) override;

    // The key capture of this connection ended (called by the pilot core's capture thread).
    void KeyCaptureEnded() { m_capturingKey.store(false); }

private:
    // Answer and state snapshot of an accepted authentication.
    void SendSnapshot();

    template <typename Function> static void Broadcast(Function &&function);

    const std::string m_key;
    const OpenFlag m_open;
    const std::shared_ptr<WaitClock> m_clock;
    // When the connection entered the registry (m_clock); set before it is registered.
    WaitClock::TimePoint m_connectedAt{};
    std::atomic<bool> m_accepted{false};
    std::atomic<bool> m_refused{false};
    std::atomic<bool> m_registered{false};
    std::atomic<bool> m_capturingKey{false};
    std::atomic<bool> m_lateClosed{false}; // closed for not authenticating in time

    static std::mutex s_connectionsMutex;
    static std::vector<std::shared_ptr<UIClientConnection>> s_connections;
    static std::atomic<int> s_liveCount;
    static std::atomic<uint64_t> s_closedUnauthenticated;
};
