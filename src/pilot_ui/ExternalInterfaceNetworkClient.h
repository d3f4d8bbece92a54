#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AtcListEntryMetaType.h"
#include "PilotCoreUIProtocol.h"
#include "TCPBufferedConnection.h"
#include "UiAudioDevice.h"

// The desktop program's end of the UI link: one TCP connection to the plugin, framed and encoded
// with the link's codec. It connects to a dotted IPv4 address, authenticates with the link key,
// accepts the link only when the plugin reports exactly this program's version, and turns what the
// plugin sends into updates of the state mirror (sSimulatorData) and into the signals below, which
// the view models and models connect to. It also carries the view models' commands.
//
// Threads. The client belongs to the GUI thread. The TCP callbacks and the decoder run on the
// asio I/O thread; the decoder acts on nothing but the authentication answer until the link is
// established, and hands every later message over to the GUI thread in arrival order. All the
// handlers that write the mirror or emit the routing signals run there, so QML never reads a value
// that another thread writes. Messages of a link that was lost are never applied after its loss
// has been handled, and never on the next link. The senders may be called from any thread.
//
// One instance, sExternalInterfaceNetworkClient, made by start-up with create(); it has no QObject
// parent. The TCP client and this object hold each other until shutdown().
class ExternalInterfaceNetworkClient : public QObject,
                                       public TCPBufferedConnection,
                                       public PilotCoreUIProtocol,
                                       public std::enable_shared_from_this<ExternalInterfaceNetworkClient>
{
    Q_OBJECT
    Q_PROPERTY(State state READ state)

public:
    enum State
    {
        IDLE = 0,
        CONNECTING = 1,
        CONNECTED = 2,
        AUTHENTICATING = 3,
        ESTABLISHED = 4,
    };
    Q_ENUM(State)

    // The plugin's UI-link port.
    static constexpr quint16 DefaultPort = 4827;
    // Messages handed to the GUI thread and not yet handled, beyond which the link is closed: a
    // plugin that sends faster than the window can take in must not make memory grow without bound.
    static constexpr size_t DefaultMaxPendingMessages = 100000;

    // A new client, destroyed on its own thread when the last shared pointer goes.
    static std::shared_ptr<ExternalInterfaceNetworkClient> create();
    ~ExternalInterfaceNetworkClient() override;

    // ---- Link control (GUI thread) --------------------------------------------------------------
    // The key sent in the next authentication. Never logged.
    void setAuthorizationKey(const QString &key);
    // The plugin's port; DefaultPort unless set (tests use their own).
    void setPort(quint16 port) { m_port = port; }
    quint16 port() const { return m_port; }
    // Starts connecting to a dotted IPv4 address (host names are resolved by the caller). Does
    // nothing unless the state is IDLE; otherwise CONNECTING, then CONNECTED while the attempt runs.
    void connectToHost(const QString &address);
    // Closes the link (any thread); nothing when IDLE. The simulator type goes back to 0. An
    // attempt that was still connecting is reported afterwards through error() ("Failed to
    // connect: " and the text of a cancelled operation).
    void disconnectFromHost();
    // Closes the link and lets go of the TCP client, which holds this object, so the last shared
    // pointer can destroy it (end of the program, tests).
    void shutdown();

    State state() const { return m_state.load(); }

    // Whether the messages popup is open: an ordinary private message is then not echoed to the
    // frequency messages. Set by the main view model (GUI thread).
    void setMessagesPopupVisible(bool visible) { m_messagesPopupVisible = visible; }
    bool messagesPopupVisible() const { return m_messagesPopupVisible; }

    // Link messages waiting for the GUI thread at most (tests lower it).
    void setMaxPendingMessages(size_t count) { m_maxPendingMessages.store(count); }

    // ---- Senders (any thread): texts go as UTF-8; dropped while the link is down ----------------
    void Send_CL_TEXT_MESSAGE(const QString &recipient, const QString &text) const;
    void Send_CL_VOICE_SERVER(const QString &address) const;
    void Send_CL_REQUEST_ATIS(const QString &callsign) const;
    void Send_CL_REQUEST_METAR(const QString &airport) const;
    void Send_CL_REQUEST_TAF(const QString &airport) const;
    void Send_CL_REQUEST_AIRPORT_ATC(const QString &airport) const;
    void Send_CL_REQUEST_ADD_TEST_AIRCRAFT(const QString &callsign, const QString &mtl, double latitude,
                                           double longitude, int heading) const;
    void Send_CL_REQUEST_DEL_TEST_AIRCRAFT(const QString &callsign) const;
    void Send_CL_WALLOP(const QString &text) const;
    void Send_CL_KILL(const QString &callsign, const QString &reason) const;
    void Send_CL_REQUEST_INFO(const QString &callsign) const;
    void Send_CL_BROADCAST_MESSAGE(const QString &text) const;
    void Send_DATUM_XELT_CREDENTIALS(const QString &callsign, const QString &userId, const QString &password,
                                     const QString &fullName, const QString &mtl, bool hideRating, bool observer,
                                     bool followMe, const QString &server, int port) const;
    void Send_DATUM_XELT_MTL(const QString &mtl) const;
    void Send_DATUM_AUDIO_INPUT(const QString &deviceId) const;
    void Send_DATUM_AUDIO_OUTPUT(const QString &deviceId) const;

    // ---- Connection callbacks (I/O thread, or the caller's for a local close) -----------------
    std::shared_ptr<ITCPConnection> Create() override;
    void OnStateChanged(uint8_t state) override;
    void OnConnected() override;
    void OnDisconnected() override;
    void OnBufferReceived(uint8_t *payload, uint32_t length) override;
    void OnError(const std::string &message) override;

    // ---- Decoder (I/O thread) --------------------------------------------------------------------
    // Decodes one frame. Before the link is established only the authentication answer is acted
    // on; afterwards every message the client knows is handed to the GUI thread.
    void HandleBuffer(const uint8_t *payload, uint32_t length) override;
    void On_SV_AUTHENTICATION_RESPONSE(bool accepted, const std::string &version, SimulatorType type) override;

    // ---- Handlers (GUI thread) --------------------------------------------------------------------
    void On_SV_ACTIVE_FREQ_TEXT_MESSAGE(const std::string &text, const std::string &sender) override;
    void On_SV_PRIVATE_MESSAGE(const std::string &text, const std::string &sender) override;
    void On_SV_WALLOP_MESSAGE(const std::string &text, const std::string &sender) override;
    void On_SV_BROADCAST_MESSAGE(const std::string &text, const std::string &sender) override;
    void On_SV_ATIS_MESSAGE(const std::string &line) override;
    void On_SV_ERROR_MESSAGE(const std::string &text, const std::string &source) override;
    void On_SV_AIRPORT_ATC(const std::string &text) override;
    void On_SV_ATC_LIST(const std::vector<SATCListEntry> &stations) override;
    void On_SV_SELCAL(const std::string &code, const std::string &sender, uint32_t frequency) override;
    void On_SV_AUDIO_DEVICES(const std::vector<AudioDevice> &inputs, const std::vector<AudioDevice> &outputs) override;
    void On_SV_AUDIO_LOCAL_TEST(bool running) override;
    void On_CL_PONG(uint64_t time) override;

    // One DATUM value, read by the client's own rules: "|"-separated fields keep empty parts;
    // a number that does not read gives 0; a list with too few fields, or a position or traffic
    // number that is not finite, is ignored.
    void On_DATUM(uint16_t id, const QString &value);
    void On_DATUM_XPDR_CODE_A(uint16_t code) override;
    void On_DATUM_XPDR_MODE(uint8_t mode) override;
    void On_DATUM_XPDR_IDENT() override;
    void On_DATUM_RADIO_ACTIVEINDEX(uint8_t radio) override;
    void On_DATUM_RADIO_DUAL_RECEIVE(bool dual) override;
    void On_DATUM_RADIO_VOLUME(uint8_t radio, uint8_t volume) override;
    void On_DATUM_POSITION_ATTITUDE(double latitude, double longitude, double altitude, double pitch, double bank,
                                    double heading, bool onGround, double pressureAltitude) override;
    // 2 (connected) plays the connect sound and reports networkConnected; 0 while the mirror shows
    // connected plays the disconnect sound; every status clears the flight plan, then goes to the
    // mirror. Runs with 0 whenever the link becomes IDLE.
    void On_DATUM_XELT_NETWORK_STATUS(uint8_t status) override;
    void On_DATUM_AC_LABEL(bool shown) override;
    void On_DATUM_TCAS_ALERT(int32_t alert) override;
    void On_DATUM_RADIO_VOICE_STATUS(bool connected, bool transmitting, const std::vector<bool> &receiving) override;
    void On_DATUM_AUDIO_EFFECTS(bool on) override;
    void On_DATUM_RADIO_DATA(uint8_t radio, uint32_t frequency, const QString &station);
    void On_DATUM_FLIGHT_PLAN(const QString &flightPlan);
    void On_DATUM_NETWORK_CALLSIGN(const QString &callsign);
    void On_DATUM_TCAS_TRAFFIC(const QString &callsign, double latitude, double longitude, int altitude, int speed,
                               int heading, int verticalSpeed, const QString &xpdrMode, const QString &trafficType);
    void On_DATUM_AUDIO_PTT(const QString &key);
    void On_DATUM_AUDIO_EMITTING_STATIONS(uint8_t radio, const QStringList &callsigns);

signals:
    // ---- The link ----
    void atcListReceived(const QList<SATCListEntry> &atcList);
    // The devices have no parent; the receivers take them over (with no receiver they are deleted).
    void inputAudioDevicesReceived(const QList<UiAudioDevice *> &devices);
    void outputAudioDevicesReceived(const QList<UiAudioDevice *> &devices);
    void stateChanged();
    void error(const QString &errorMessage);

    // ---- Events for the view models and models (emitted on the GUI thread) ----
    // A line of the frequency messages: sender, text, colour name.
    void frequencyMessageReceived(const QString &source, const QString &message, const QString &color);
    // A private message (sender, own network callsign, text) or a wallop (sender, "*S", text).
    void inboundTextMessage(const QString &source, const QString &destination, const QString &message);
    void atisMessageReceived(const QString &line);
    void airportAtcReceived(const QString &text);
    void alertRequested(const QString &message);
    // A sound slot: 0 connect, 1 disconnect, 2 frequency, 3 frequency to me, 4 private, 5 wallop,
    // 6 contact instruction, 7 broadcast, 8 error, 9 SELCAL buzzer.
    void soundRequested(int soundType);
    void selcalRequested(const QString &code);
    void taskbarFlashRequested();
    // The network status became connected.
    void networkConnected();
    void transponderIdentAcknowledged();
    void radioVolumeReceived(int radio, int volume);
    void radioVoiceStatusReceived(bool connected, bool transmitting, const QList<bool> &receiving);
    void pttKeyReceived(const QString &key);
    void audioEffectsReceived(bool on);
    void audioLocalTestReceived(bool running);
    // Right after the two device lists.
    void audioDevicesReceived();
    void flightPlanReceived(const QString &flightPlan);
    void flightPlanCleared();
    void tcasTrafficReceived(const QString &callsign, double latitude, double longitude, int altitude, int speed,
                             int heading, int verticalSpeed, const QString &xpdrMode, const QString &trafficType);
    void tcasAlertReceived(int alert);

private slots:
    void drainPendingMessages();

private:
    // The fuzz target's way to the decoder of an established link without a socket.
    friend struct ExternalInterfaceNetworkClientTestAccess;

    struct Pending
    {
        enum Kind : uint8_t
        {
            LinkMessage, // applied only while its link's loss has not been handled
            LinkLost,    // the loss of a link: the network-status handler with 0
            Notice,      // a state change or error report, always delivered
        };
        Kind kind;
        uint64_t link;
        std::function<void()> apply;
    };

    ExternalInterfaceNetworkClient();

    // State changes: setState stores unconditionally, advanceState only from one of the expected
    // states (a later state that the other thread reached wins).
    void setState(State state);
    bool advanceState(std::initializer_list<State> from, State to);
    void stateWasChanged(State state);
    // Hands a decoded message of that link to the GUI thread.
    void deliver(uint64_t link, std::function<void()> apply);
    // Reports an error through error(), always later on the GUI thread.
    void reportError(const QString &message);
    void enqueue(Pending pending);
    void handleLinkLost(uint64_t link);
    // The TCP report being handled belongs to the current link (connection callbacks only).
    bool reportsCurrentLink() const;

    std::atomic<State> m_state{IDLE};
    mutable std::mutex m_keyMutex;
    std::string m_authorizationKey;
    quint16 m_port = DefaultPort;

    // Counts links: each connectToHost starts a new one.
    std::atomic<uint64_t> m_link{0};
    // Connection callbacks: the links whose TCP reports have begun so far, and the link the
    // reports now handled belong to.
    std::atomic<uint64_t> m_linksStarted{0};
    std::atomic<uint64_t> m_reportingLink{0};
    // A connection attempt is under way (not yet connected or failed).
    std::atomic<bool> m_attemptPending{false};
    // The current link is being closed by this client, or has reported its error.
    std::atomic<bool> m_closingLocally{false};
    std::atomic<bool> m_errorReported{false};
    // The link on which an early message was last reported, so each link logs it once.
    std::atomic<uint64_t> m_earlyMessageLogged{0};

    std::mutex m_pendingMutex;
    std::deque<Pending> m_pending;
    size_t m_pendingLinkMessages = 0;
    bool m_drainPosted = false;
    std::atomic<size_t> m_maxPendingMessages{DefaultMaxPendingMessages};

    // GUI thread only.
    uint64_t m_lostLink = 0;
    bool m_messagesPopupVisible = false;
};

// The program's one UI-link client, set by start-up.
extern std::shared_ptr<ExternalInterfaceNetworkClient> sExternalInterfaceNetworkClient;
