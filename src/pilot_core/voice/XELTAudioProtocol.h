#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AudioProtocol.h"
#include "AudioTransceiver.h"
#include "MsgPack.h"
#include "OpusVoice.h"
#include "VoiceSenders.h"
#include "WarningLimiter.h"
#include "XELTCrypto.h"

// Client of the network's own voice service over UDP: a cookie handshake, a libsodium key
// exchange checked by the service's Ed25519 signature, a sealed login, keep-alives, transceiver
// reports, Opus voice out (while the engine lets it transmit) and in (played on the own
// transceiver that hears the sender best). Every message is msgpack; everything after the key
// exchange is sealed with secretbox.
//
// Every operation runs under the owner's exclusive lock (the engine's ticks and send thread, the
// base's receive handler, the facade's setters).
//
// Each handshake makes its own client key pair; a ServerKey is taken only in answer to a ClientKey
// of that handshake, and one Login goes out per ClientKey. A signed ServerKey that an attacker
// took from a handshake of its own and injects earlier or in addition changes nothing.
class XELTAudioProtocol : public AudioProtocol
{
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // The service's public signing key, built in; the signing key setting defaults to it.
    static const char *const BuiltInSignKey;
    static constexpr const char *DefaultPort = "6900";
    static constexpr uint16_t NoRadio = 99;
    static constexpr int FramesPerDatagram = 5;
    // Incoming nonces more than this far below the highest one seen count as repeated.
    static constexpr uint32_t ReplayWindow = 4096;

    enum ClientMessage : uint64_t
    {
        Hello = 0,
        ClientKey = 1,
        Login = 2,
        KeepAlive = 3,
        RadioTX = 4,
        UpdateTransceivers = 5,
        DeleteTransceivers = 6,
        CallStatusAck = 7,
        CallStatusReply = 21,
        CloseConnection = 999,
    };

    enum ServerMessage : uint64_t
    {
        HelloVerify = 0,
        ServerKey = 1,
        LoginResponse = 2,
        Ack = 3,
        RadioRX = 4,
        CallStatus = 21,
        ServerCloseConnection = 999,
    };

    // signKeyHex: the service's public signing key as 64 hexadecimal characters. clock: the
    // steady clock behind the timeouts (tests pass their own).
    XELTAudioProtocol(AudioProtocolOwner &owner, asio::io_context &ioContext,
                      const std::string &signKeyHex = BuiltInSignKey, Clock clock = {});
    ~XELTAudioProtocol() override;

    void tick() override;
    void enqueueTXVoiceData(GstBuffer *buffer, bool last) override;
    void recv(size_t n) override;
    // Ends a transmission cut short (the transmitting radio no longer on the frequency that goes
    // to this service): the frames collected so far go out in a datagram marked last, an empty
    // one when there are none. Nothing when no transmission is running.
    void endTransmission();

    // The server as "host" or "host:port"; a change while connected disconnects first.
    void setServer(const std::string &serverText);
    // Starts the handshake; a host name is looked up first, off the tick.
    void connect();
    // State 0 and a CloseConnection.
    void disconnect();
    // Reports the transceivers of the radios with reception on (only while connected).
    void updateTransceivers(const std::vector<AudioTransceiver> &transceivers);
    void deleteTransceivers(const std::vector<uint16_t> &ids);

    // Received voice chosen for this transceiver is dropped (NoRadio: none).
    void setIgnoreRadio(uint16_t radio) { m_ignoreRadio = radio; }
    uint16_t ignoreRadio() const { return m_ignoreRadio; }
    void setTXRadio(uint16_t radio) { m_txRadio = radio; }
    // Replaces the service's public signing key; an invalid text logs an error and makes every
    // ServerKey fail its check.
    void setSignKey(const std::string &signKeyHex);

    const std::string &serverText() const { return m_serverText; }

    // Remembers incoming nonces so that a repeated one is refused. The service's nonce counts up
    // past 2^32; only its low 32 bits seal a datagram, so nonces are ordered modulo 2^32 (serial
    // number order): a nonce less than half the range ahead of the highest seen is newer, any
    // other older (one exactly half the range away too). Of the older ones only those less than
    // ReplayWindow below the highest and not seen yet are fresh.
    class NonceWindow
    {
    public:
        // Before the first mark (a new session) every nonce is fresh.
        bool fresh(uint32_t nonce) const;
        // Takes a nonce found fresh.
        void mark(uint32_t nonce);
        void reset();

    private:
        bool m_any = false;
        uint32_t m_highest = 0;
        std::bitset<ReplayWindow> m_seen;
    };

protected:
    void serverResolved(const std::string &host, const std::string &port, const asio::ip::udp::endpoint *endpoint,
                        const std::string &error) override;

private:
    using TimePoint = std::chrono::steady_clock::time_point;

    void startHandshake(const asio::ip::udp::endpoint &server);

    TimePoint now() const { return m_clock ? m_clock() : std::chrono::steady_clock::now(); }
    void enterDisconnected();
    // No transmission running, nothing collected: the next voice starts a new one.
    void forgetTransmission();
    // Encodes the collected frames and sends them as one RadioTX.
    void sendVoice(bool last);
    void sendClose();

    // Seals the packed plaintext into m_payload with the nonce of the next datagram; returns the
    // sealed length, or 0 when it does not fit.
    size_t encrypt(const uint8_t *plain, size_t size);
    // Packs [type, cookie, counter, payload] and sends it; the counter then advances. False
    // (nothing sent) when the datagram would not fit the send buffer.
    bool sendPacked(uint64_t type, size_t payloadLength);
    // Seals what m_packBuffer holds and sends it as the given type.
    bool sendSealed(uint64_t type);

    void recvHelloVerify(const MsgPackView &payload);
    void recvServerKey(const MsgPackView &payload);
    void recvLoginResponse(const MsgPackView &payload);
    // nonce: the datagram's, which orders a sender's voice.
    void recvRadioRX(const MsgPackView &payload, uint32_t nonce);
    // repeated: a copy of a call already handled, acknowledged again and otherwise ignored.
    void recvCallStatus(const MsgPackView &payload, uint64_t nonce, bool repeated);
    void malformed(uint64_t type);

    // Kinds of lines about dropped datagrams, each limited on its own.
    enum DropLine
    {
        DropUndecodable,
        DropMalformed,
        DropRepeated,
        DropUnopened,
        DropKeySize,
        DropSignature,
        DropVoiceFrame,
        DropStrayKey,
        DropLateVoice,
        DropLineKinds,
    };
    // False when the line is to be left out (a flood of spoofed datagrams must not flood the log);
    // otherwise note says how many like it were left out before, if any.
    bool dropLine(DropLine kind, std::string &note);

    Clock m_clock;
    XELTCrypto::KeyPair m_clientKeys{};
    // ClientKey messages sent in this handshake, and Logins sent in answer to ServerKeys.
    uint32_t m_clientKeysSent = 0;
    uint32_t m_loginsSent = 0;
    XELTCrypto::Key m_openKey{};
    XELTCrypto::Key m_sealKey{};
    XELTCrypto::Key m_signKey{};
    bool m_signKeyValid = false;
    std::array<uint8_t, BufferSize> m_payload{};
    std::vector<uint8_t> m_cookie;
    uint16_t m_ignoreRadio = NoRadio;
    uint16_t m_txRadio = 0;
    std::string m_serverText;
    MsgPackWriter m_packBuffer;
    MsgPackDocument m_document;
    NonceWindow m_nonces;

    OpusVoiceEncoder m_encoder;
    VoiceSenders<OpusVoiceDecoder> m_senders;
    uint8_t m_frameCount = 0;
    // Voice has gone out (or been collected) since the last datagram marked last.
    bool m_transmitting = false;
    std::array<int16_t, OpusVoice::kFrameSamples * FramesPerDatagram> m_pcm{};

    uint64_t m_counter = 0;
    TimePoint m_connectStart{};
    TimePoint m_lastKeepAlive{};
    TimePoint m_lastAck{};
    std::vector<uint16_t> m_sentIds;
    std::array<std::unique_ptr<WarningLimiter>, DropLineKinds> m_dropLines;
};
