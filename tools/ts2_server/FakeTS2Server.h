#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

// A TeamSpeak 2-compatible voice server on loopback, for tests and the demo. It answers a login
// with the server information (or a refusal), sends its channel list after the second login
// packet, acknowledges nothing, answers pings, confirms channel switches, decodes the client's
// Speex voice and records every datagram it receives. Scripted packets go to the last client
// that logged in.
class FakeTS2Server
{
public:
    struct Channel
    {
        uint32_t id;
        std::string name;
        std::string topic;
        std::string description;
    };

    struct Options
    {
        std::string address = "127.0.0.1";
        uint16_t port = 0; // 0: a free port chosen by the system
        std::vector<Channel> channels = {{1, "Lobby", "Welcome", "Default channel"},
                                         {7, "EDDF_TWR", "Frankfurt Tower", ""},
                                         {9, "EGLL_APP", "", "London Approach"}};
        uint32_t session1 = 0x11223344;
        uint32_t session2 = 0xA1B2C3D4;
        bool refuseLogin = false;
        bool answerPings = true;
        bool confirmSwitch = true;
        // Voice received from the client is passed back to it as this sender (0: no echo).
        uint32_t echoSender = 0;
        // Called on the server's thread with a line about each event (never with a password).
        std::function<void(const std::string &)> onEvent;
    };

    struct Login
    {
        std::string clientName;
        std::string vid;
        std::string password;
        std::string callsign;
    };

    explicit FakeTS2Server(Options options);
    FakeTS2Server() : FakeTS2Server(Options()) {}
    ~FakeTS2Server();
    FakeTS2Server(const FakeTS2Server &) = delete;
    FakeTS2Server &operator=(const FakeTS2Server &) = delete;

    uint16_t port() const { return m_port; }

    // Observations, safe from any thread.
    std::vector<std::vector<uint8_t>> datagrams();
    // Received datagrams whose first bytes are the given header.
    std::vector<std::vector<uint8_t>> datagramsStartingWith(const std::vector<uint8_t> &header);
    std::vector<Login> logins();
    // Datagrams whose CRC-32 field did not match (should stay 0).
    int crcErrors() const { return m_crcErrors; }
    // Control packets made so far (each with a counter of its own); the client acknowledges each
    // one it receives.
    uint32_t controlPacketsMade() const { return m_controlCounter.load(); }
    int refusalsSent() const { return m_refusals; }
    int serverInfosSent() const { return m_serverInfos; }
    int channelListsSent() const { return m_channelLists; }
    // PCM of every voice packet received, in arrival order (800 samples a packet).
    std::vector<int16_t> decodedVoice();

    // Behaviour switches, from any thread.
    void setRefuseLogin(bool refuse) { m_refuseLogin = refuse; }
    void setAnswerPings(bool answer) { m_answerPings = answer; }

    // Scripted packets to the client (sent on the server's thread, in call order).
    void sendRaw(std::vector<uint8_t> bytes);
    // A voice packet from sender: 800 samples (five 20 ms frames) encoded with Speex, by an
    // encoder of the sender's own that carries on from its previous packet, as a client's would.
    void sendVoice(uint32_t sender, const std::vector<int16_t> &pcm);
    // Control packets: a channel list (optionally announcing more packets), an update, a change.
    void sendChannelList(const std::vector<Channel> &channels, bool more);
    void sendChannelUpdate(uint32_t id, const std::string &name);
    void sendChannelChange(uint32_t id);

    // Builders, also for tests that want to send a slightly altered packet themselves.
    std::vector<uint8_t> serverInfoPacket(bool refuse) const;
    std::vector<uint8_t> controlPacket(uint16_t type, const std::vector<uint8_t> &payload, uint16_t flags18 = 0);
    std::vector<uint8_t> voicePacket(uint32_t sender, const std::vector<int16_t> &pcm);
    // A client's voice packet as the server passes it on to the others in the channel, from the
    // given sender: the client's counter and Speex data as they came. Empty for a packet that is
    // not a client's voice.
    std::vector<uint8_t> relayedVoice(const std::vector<uint8_t> &clientVoice, uint32_t sender) const;

private:
    void receive();
    void handle(const std::vector<uint8_t> &datagram);
    void sendNow(const std::vector<uint8_t> &bytes);
    void event(const std::string &line);

    Options m_options;
    asio::io_context m_context;
    asio::ip::udp::socket m_socket;
    asio::ip::udp::endpoint m_sender;
    asio::ip::udp::endpoint m_client;
    bool m_hasClient = false;
    std::vector<uint8_t> m_buffer;
    uint16_t m_port = 0;
    std::atomic<uint32_t> m_controlCounter{0};

    std::atomic<bool> m_refuseLogin;
    std::atomic<bool> m_answerPings;
    std::atomic<int> m_crcErrors{0};
    std::atomic<int> m_refusals{0};
    std::atomic<int> m_serverInfos{0};
    std::atomic<int> m_channelLists{0};

    struct SenderEncoder
    {
        void *encoder = nullptr;
        uint16_t counter = 0;
    };

    std::mutex m_mutex; // guards the records below and the Speex states
    std::vector<std::vector<uint8_t>> m_datagrams;
    std::vector<Login> m_logins;
    std::vector<int16_t> m_decoded;
    std::map<uint32_t, SenderEncoder> m_encoders;
    void *m_decoder = nullptr;

    std::thread m_thread;
};
