#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FsdFlightPlan.h"
#include "ITCPConnection.h"
#include "PluginSettings.h"
#include "ThreadSet.h"
#include "WaitClock.h"
#include "WarningLimiter.h"

class TCPClient;

// The plugin's session with a server of the network: one TCP connection carrying the network's
// line protocol (one packet per line ending in "\n", fields separated by ":", the packet type in
// the first one to three characters). It logs in as a pilot or an observer, answers the server's
// challenge and checks the server's own answer (the server check), sends the initial data and then
// the periodic reports from its sender threads, and handles every packet the server sends.
//
// The desktop program drives it through the UI link: the handlers store the credentials and flags
// here and connect and disconnect the session's TCP client, which is made once with the session
// and reused for every connection.
//
// Threads: the TCP callbacks and the packet handler run on the ASIO thread (a local disconnect
// reports on the thread that disconnects); the sender threads run while logged in and are stopped
// and joined whenever the connection ends, so a quick reconnect never runs two sets. The writers
// may be called from any thread. Texts and flags are guarded; getters return copies.
//
// Fields that go into lines unescaped (callsign, network id, password, name, model code, station
// and airport names, kill reason) cannot hold ":" or a line break: setters and writers refuse them
// (false), and no line with a line break is ever sent. Passwords never reach the log.
class XELTConnection : public ITCPConnection, public std::enable_shared_from_this<XELTConnection>
{
public:
    static constexpr const char *ClientName = "Corvanta/mac";
    // A received line longer than this is dropped (up to its newline).
    static constexpr size_t MaxLineLength = 16 * 1024;
    static constexpr std::chrono::seconds PilotPositionPeriod{5};
    static constexpr std::chrono::seconds ObserverPositionPeriod{15};
    static constexpr std::chrono::seconds ParameterPeriod{5};
    static constexpr std::chrono::seconds FlightPlanPeriod{30};
    static constexpr std::chrono::milliseconds SelcalDelay{3500};
    // SELCAL indications waiting for their delay at most; more are dropped (logged).
    static constexpr size_t MaxPendingSelcals = 4;

    // How long the position reports (every 5 s) may go unacknowledged before the session is taken
    // as lost: a path that drops everything without a reset (a network gone, a router that forgot
    // the connection) ends the session as a failed connection does.
    static constexpr std::chrono::seconds UserTimeout{60};

    // A session with its TCP client. The two hold each other until Shutdown.
    static std::shared_ptr<XELTConnection> Make(std::shared_ptr<WaitClock> clock = nullptr,
                                                std::chrono::milliseconds userTimeout = UserTimeout);

    explicit XELTConnection(std::shared_ptr<WaitClock> clock = nullptr);
    // Stops and joins every thread of the session.
    ~XELTConnection() override;
    XELTConnection(const XELTConnection &) = delete;
    XELTConnection &operator=(const XELTConnection &) = delete;

    // ---- ITCPConnection ------------------------------------------------------------------------
    // The session itself (it is never a server's prototype).
    std::shared_ptr<ITCPConnection> Create() override;
    // Every state goes to the UI link as the network status.
    void OnStateChanged(uint8_t state) override;
    // Logs in.
    void OnConnected() override;
    // Stops the sender threads, tells the traffic model, empties the ATC directory.
    void OnDisconnected() override;
    void OnError(const std::string &message) override;
    // Cuts the bytes into lines and handles each.
    void OnDataReceived(uint8_t *data, uint32_t length) override;

    // ---- Connection ----------------------------------------------------------------------------
    // 0 disconnected, 1 connecting, 2 connected (no client: 0).
    uint8_t GetState() const;
    bool IsConnected() const { return GetState() == 2; }
    // Connects the client to the stored server address and port, only while disconnected.
    void Connect();
    // Closes the connection, if any (on the caller's thread).
    void Disconnect();
    // The plugin is going away: joins every thread of the session, disconnects and lets the
    // client go of the session, so that the pair is freed with the session's last holder. The
    // session starts no thread and no connection afterwards (a new one is made at the next start).
    void Shutdown();
    // True when callsign, network id, password and name are all set (a login needs them).
    bool HasCredentials() const;

    // ---- Settings, called by the UI-link handlers and the pilot core ---------------------------
    std::string GetCallsign() const;
    std::string GetVID() const;
    std::string GetPassword() const;
    std::string GetServerIP() const;
    uint32_t GetServerPort() const { return m_serverPort.load(); }
    bool GetConnectAsObserver() const { return m_observer.load(); }
    std::string GetMTLCode() const;
    uint32_t GetRating() const { return m_rating.load(); }
    std::string GetPublicAddress() const;

    // Setters of texts that go into lines refuse ":" and line breaks (false, nothing stored).
    // A new callsign forgets a flight plan received for another one.
    bool SetCallsign(const std::string &callsign);
    bool SetVID(const std::string &vid);
    bool SetPassword(const std::string &password);
    bool SetRealName(const std::string &name);
    bool SetMTLCode(const std::string &mtl);
    bool SetServerIP(const std::string &address);
    void SetServerPort(int port) { m_serverPort.store(static_cast<uint32_t>(port)); }
    // The simulator code of the pilot login (set once at start from the simulator's version).
    void SetSimType(int code) { m_simType.store(code); }
    int GetSimType() const { return m_simType.load(); }
    void SetHideAdmSupRating(bool hide) { m_hideRating.store(hide); }
    void SetConnectAsObserver(bool observer) { m_observer.store(observer); }
    void SetConnectAsFollowMe(bool followMe) { m_followMe.store(followMe); }
    // The values of the server check (the built-in ones until set).
    void SetServerCheck(const PluginSettings::ServerCheck &check);

    // The stored flight plan (a copy).
    FsdFlightPlan GetFlightPlan() const;

    // ---- Outgoing packets ----------------------------------------------------------------------
    // Each writer builds one line and hands it to SendFSDMessage; a line sent while not connected
    // is dropped by the client. False when the line was refused: a field that cannot go into a
    // line, or missing credentials for the announcements.
    bool SendFSDMessage(const std::string &line) const;
    bool Send_PilotAdd() const;
    bool Send_ATCAdd() const;
    bool Send_ClientVerify() const;
    bool Send_PlaneInfo() const;
    bool Send_VoiceInfo() const;
    // The own parameter word now, or the given one; returns the word sent.
    uint32_t Send_PlaneParameters() const;
    void Send_PlaneParameters(uint32_t word) const;
    // Nothing while the own position is not valid yet (false).
    bool Send_PlanePosition() const;
    bool Send_ATCPosition(const std::string &frequency, const std::string &range, double latitude,
                          double longitude) const;
    bool Send_RequestFlightPlan(const std::string &callsign) const;
    bool Send_FlightPlan() const;
    bool Send_Pong(const std::string &to, const std::string &data) const;
    bool Send_ActiveFrequency(const std::string &to) const;
    bool Send_ClientInfo(const std::string &to) const;
    // The text is escaped; the target must be a safe field.
    bool Send_TextMessage(const std::string &to, const std::string &text) const;
    bool Send_Wallop(const std::string &text) const;
    bool Send_BroadcastMessage(const std::string &text) const;
    bool Send_Kill(const std::string &callsign, const std::string &reason) const;
    bool Send_RequestAtis(const std::string &station) const;
    bool Send_RequestInfo(const std::string &callsign) const;
    bool Send_RequestAirportATC(const std::string &airport) const;
    bool Send_RequestVoiceAddress(const std::string &station) const;
    bool Send_RequestMetar(const std::string &station) const;
    bool Send_RequestTaf(const std::string &station) const;
    bool Send_PlaneInfoRequest(const std::string &callsign) const;
    bool Send_PlaneParamsRequest(const std::string &callsign) const;
    bool Send_TcasResolution(const std::string &to, const std::string &resolution) const;
    bool Send_InfoRequest(const std::string &to, const std::string &query) const;
    bool Send_Disconnect() const;

    // The simulator's name for a simulator code ("X-Plane 12" for 17).
    static std::string GetSimulatorName(int code);
    // The own active frequency (COM1's when the active radio is 1, else COM2's) as MHz text.
    static std::string ActiveFrequencyText();

    // ---- Incoming packets ----------------------------------------------------------------------
    // Handles one line (without its newline).
    void OnMessage(const std::string &line);

private:
    struct Packet;
    // What a login announces about the user.
    struct Credentials
    {
        std::string callsign, vid, password, name;
        bool Complete() const { return !callsign.empty() && !vid.empty() && !password.empty() && !name.empty(); }
    };
    Credentials ReadCredentials() const;

    // The client answer, the token and the expected server answer of the server check.
    void OnChallenge(const Packet &packet);
    void OnVerification(const Packet &packet);
    void SendInitialData();
    void StartSenders();
    void RunPositionSender(std::stop_token stop);
    void RunParameterSender(std::stop_token stop);
    void RunFlightPlanSender(std::stop_token stop);

    void OnPilotPosition(const Packet &packet, const std::string &line);
    void OnAtcPosition(const Packet &packet);
    void OnTextMessage(const Packet &packet);
    void OnServerError(const Packet &packet);
    void OnResponse(const Packet &packet);
    void OnSelcal(const std::string &sender, const std::string &code);
    void OnFlightPlan(const std::string &text);
    void Kill(const Packet &packet);

    // A dropped packet, logged at a limited rate (never with its content: lines may be long).
    void Malformed(const std::string &type, const char *why);
    std::string Callsign() const;
    const char *RatingText(bool observerLogin) const;
    PluginSettings::ServerCheck ServerCheckValues() const;
    void ClearReceiveBuffer();

    const std::shared_ptr<WaitClock> m_clock;

    mutable std::mutex m_mutex; // the texts below
    std::string m_callsign;
    std::string m_vid;
    std::string m_password;
    std::string m_realName;
    std::string m_mtlCode;
    std::string m_serverIP;
    std::string m_publicAddress;
    PluginSettings::ServerCheck m_serverCheck;

    mutable std::mutex m_planMutex;
    FsdFlightPlan m_flightPlan;
    std::vector<std::string> m_planErrors; // reported by the plan, broadcast after unlocking

    std::atomic<uint32_t> m_rating{0};
    std::atomic<uint32_t> m_serverPort{0};
    std::atomic<int> m_simType{0};
    std::atomic<bool> m_hideRating{false};
    std::atomic<bool> m_observer{false};
    std::atomic<bool> m_followMe{false};
    std::atomic<uint64_t> m_clientToken{0};
    std::atomic<uint32_t> m_clientAnswer{0};
    std::atomic<uint32_t> m_lastSentParameters{0};
    std::atomic<bool> m_trafficToldConnected{false};

    std::mutex m_receiveMutex;
    std::string m_receiveBuffer;
    bool m_skippingLongLine = false;

    std::mutex m_lifeMutex; // connecting against shutting down
    bool m_shutDown = false;

    ThreadSet m_senders;
    ThreadSet m_selcalTimers;
    // At most one line a second about dropped packets and overlong lines.
    WarningLimiter m_malformedLog{1, 1000};
    WarningLimiter m_longLineLog{1, 1000};
};

// The session of the running plugin (made at each enable); null before. Any thread.
void SetXeltConnection(std::shared_ptr<XELTConnection> session);
std::shared_ptr<XELTConnection> GetXeltConnection();
