#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

struct msgpack_packer;
struct msgpack_sbuffer;

// A stand-in for the network's voice service on loopback: it answers the handshake (cookie,
// signed key, sealed login), acknowledges keep-alives, records every datagram it receives (with
// the opened plaintext of sealed ones) and sends voice, calls and closes on request. One client
// session at a time; the last sender is the client. Single-threaded: the owner calls poll().
namespace FakeVoice
{
struct SigningKeys
{
    std::array<uint8_t, 32> publicKey{};
    std::array<uint8_t, 64> secretKey{};

    static SigningKeys generate();
    static SigningKeys fromSeed(const std::array<uint8_t, 32> &seed);
    std::string publicHex() const;
};

// Small msgpack builder for server payloads and for tests that hand-craft messages.
class Packer
{
public:
    Packer();
    ~Packer();
    Packer(const Packer &) = delete;
    Packer &operator=(const Packer &) = delete;

    Packer &array(uint32_t count);
    Packer &map(uint32_t count);
    Packer &uint(uint64_t value);
    Packer &sint(int64_t value);
    Packer &boolean(bool value);
    Packer &f64(double value);
    Packer &f32(float value);
    Packer &bin(const std::vector<uint8_t> &bytes);
    Packer &str(const std::string &text);
    Packer &nil();
    Packer &raw(const std::vector<uint8_t> &bytes); // bytes appended as they are
    std::vector<uint8_t> bytes() const;

private:
    msgpack_sbuffer *m_buffer;
    msgpack_packer *m_packer;
};

struct ClientDatagram
{
    uint64_t type = 0;
    std::vector<uint8_t> cookie;
    uint64_t counter = 0;
    std::vector<uint8_t> payload; // as carried
    bool opened = false;          // a sealed message that authenticated
    std::vector<uint8_t> plain;   // its plaintext
    std::vector<uint8_t> raw;     // the whole datagram
};

struct LoginRecord
{
    int64_t networkId = 0;
    std::string password;
    std::string callsign;
    uint64_t version = 0;
    std::vector<uint8_t> token;
    bool tokenMatches = false;
};

struct RxEntry
{
    uint64_t transceiverId = 0;
    double a = 0.0;
    double b = 0.0;
    double c = 0.0;
};

class FakeVoiceServer
{
public:
    // Listens on 127.0.0.1 at the port (0: one chosen by the system).
    explicit FakeVoiceServer(const SigningKeys &keys, uint16_t port = 0,
                             const std::string &address = "127.0.0.1");
    ~FakeVoiceServer();
    FakeVoiceServer(const FakeVoiceServer &) = delete;
    FakeVoiceServer &operator=(const FakeVoiceServer &) = delete;

    uint16_t port() const;

    // Handles every datagram waiting now; returns how many.
    size_t poll();
    // Waits up to the time for datagrams and handles them (for the demo program's loop).
    void runFor(std::chrono::milliseconds time);

    const std::vector<ClientDatagram> &received() const { return m_received; }
    void clearReceived() { m_received.clear(); }
    // Received datagrams of one type, in arrival order.
    std::vector<ClientDatagram> receivedOfType(uint64_t type) const;
    const std::optional<LoginRecord> &login() const { return m_login; }
    bool hasClient() const { return m_hasClient; }
    asio::ip::udp::endpoint client() const { return m_client; }
    bool hasSession() const { return m_hasKeys; }

    // Behaviour.
    void setLoginAnswer(bool accept, const std::string &message);
    void setAnswerKeepAlives(bool answer) { m_answerKeepAlives = answer; }
    void setAnswerHello(bool answer) { m_answerHello = answer; }
    void setEcho(bool echo) { m_echo = echo; }
    void setSigningKeys(const SigningKeys &keys) { m_signing = keys; }
    void setTokenSize(size_t size) { m_tokenSize = size; }
    // Nonces of the datagrams to the client go up by one from where each key exchange starts them
    // (0 unless set), past 2^32 too: the nonce field is 64 bits wide, the secretbox nonce takes
    // its low 32. setNextNonce moves the numbering of the running session.
    void setFirstNonce(uint64_t nonce) { m_firstNonce = nonce; }
    void setNextNonce(uint64_t nonce) { m_nonce = nonce; }

    // Datagrams to the client. Sealed ones use the session keys and, unless a nonce is given,
    // the server's next nonce.
    std::vector<uint8_t> sealedDatagram(uint64_t type, const std::vector<uint8_t> &plain,
                                        std::optional<uint64_t> nonce = {});
    std::vector<uint8_t> plainDatagram(uint64_t type, const std::vector<uint8_t> &payload);
    void sendRaw(const std::vector<uint8_t> &datagram);
    void sendSealed(uint64_t type, const std::vector<uint8_t> &plain);
    void sendRadioRX(const std::vector<std::vector<uint8_t>> &opusFrames, bool last,
                     const std::vector<RxEntry> &entries, const std::string &sender);
    // The datagram that sendRadioRX sends, sealed with the next nonce unless one is given, to be
    // sent later (and again, as a duplicate) with sendRaw.
    std::vector<uint8_t> radioRXDatagram(const std::vector<std::vector<uint8_t>> &opusFrames, bool last,
                                         const std::vector<RxEntry> &entries, const std::string &sender,
                                         std::optional<uint64_t> nonce = {});
    void sendCallStatus(uint64_t status, const std::string &caller, const std::string &callId);
    void sendCloseConnection();
    // Sends the cookie again, as if a Hello had arrived.
    void sendHelloVerify() { onHello(); }

    // A ServerKey datagram as the service sends it in somebody else's handshake: genuinely
    // signed, carrying a key-exchange public key of its own (returned in publicKey) whose secret
    // this session never learns.
    std::vector<uint8_t> foreignServerKey(std::vector<uint8_t> *publicKey = nullptr);
    // The key-exchange public keys this server sent in its own ServerKey messages, in order.
    const std::vector<std::vector<uint8_t>> &serverKeysSent() const { return m_serverKeysSent; }

    // Opens a sealed client payload (for tests checking what the client sealed).
    bool openFromClient(const std::vector<uint8_t> &payload, uint64_t counter,
                        std::vector<uint8_t> &plain) const;

private:
    void handle(const uint8_t *data, size_t size);
    void onHello();
    void onClientKey(const ClientDatagram &datagram);
    void onLogin(const ClientDatagram &datagram);
    void onRadioTX(const ClientDatagram &datagram);
    std::vector<uint8_t> signedServerKey(const std::vector<uint8_t> &serverPublic, const std::vector<uint8_t> &token);

    asio::io_context m_io;
    asio::ip::udp::socket m_socket;
    asio::ip::udp::endpoint m_client;
    bool m_hasClient = false;

    SigningKeys m_signing;
    std::vector<uint8_t> m_cookie;
    std::vector<uint8_t> m_token;
    std::array<uint8_t, 32> m_sealKey{};
    std::array<uint8_t, 32> m_openKey{};
    bool m_hasKeys = false;
    uint64_t m_firstNonce = 0;
    uint64_t m_nonce = 0;

    bool m_acceptLogin = true;
    std::string m_loginMessage = "Welcome";
    bool m_answerKeepAlives = true;
    bool m_answerHello = true;
    bool m_echo = false;
    size_t m_tokenSize = 24;

    std::vector<std::vector<uint8_t>> m_serverKeysSent;
    std::vector<ClientDatagram> m_received;
    std::optional<LoginRecord> m_login;
    std::array<uint8_t, 4096> m_recvBuffer{};
};
} // namespace FakeVoice
