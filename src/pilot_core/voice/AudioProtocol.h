#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include <asio.hpp>
#include <gst/gst.h>

// What a voice protocol needs from the audio engine that owns it. The engine implements it;
// tests use a fake. Members may be added; existing ones keep their meaning.
class AudioProtocolOwner
{
public:
    virtual ~AudioProtocolOwner() = default;

    // The engine's reader/writer lock. The engine holds it exclusively around every protocol
    // tick and every enqueueTXVoiceData; the protocol takes it exclusively around recv.
    virtual std::shared_mutex &protocolMutex() = 0;

    // Read under protocolMutex.
    // Voice wanted: 2 after the user connected, 0 after the user disconnected.
    virtual uint8_t voiceWanted() const = 0;
    // Login credentials: network user id, password, callsign.
    virtual const std::string &vid() const = 0;
    virtual const std::string &password() const = 0;
    virtual const std::string &callsign() const = 0;

    // The local microphone test is on: received voice is not played. May be read without the lock.
    virtual bool localTest() const = 0;

    // The steady clock that times received voice (gaps between a sender's datagrams).
    virtual std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }

    // Plays one decoded buffer (8 kHz, 16-bit mono PCM) on the radio registered under the
    // transceiver id: sender name ("" when unnamed), sender hash, received level in dB, frequency
    // offset in parts per million, last buffer of the sender's transmission. The caller keeps its
    // own reference to the buffer and releases it afterwards. Called under protocolMutex.
    virtual void enqueueRX(uint16_t transceiverId, GstBuffer *buffer, const std::string &sender,
                           uint64_t senderHash, double levelDb, double ppm, bool last) = 0;

    // Voice of a sender that was lost just before his next buffer, as his decoder conceals it
    // (8 kHz, 16-bit mono PCM carrying on from his voice before the loss): handed just before the
    // enqueueRX of that buffer, for the same radio and sender. It fills the lost time where his
    // slot has not yet played silence in its place, so that his voice after the loss plays
    // where it would have had nothing been lost. The caller keeps its reference. Called under
    // protocolMutex.
    virtual void enqueueConcealment(uint16_t transceiverId, GstBuffer *buffer, uint64_t senderHash) {}
};

// Base of the UDP voice protocols: one socket bound to an ephemeral IPv4 port on the engine's
// I/O context, the server's endpoint, the receive and send buffers and the connection state.
// One receive is kept pending; only datagrams from the server of at least two bytes reach recv,
// which runs under the owner's exclusive lock.
//
// A protocol must be destroyed only when its I/O context no longer runs (handlers refer to it).
class AudioProtocol
{
public:
    static constexpr size_t BufferSize = 2048;
    // Senders whose decoders are kept at most (a radio hears four at once).
    static constexpr size_t MaxSenders = 16;
    // A sender silent this long starts a new transmission with his next datagram (about when his
    // speaker slot frees), also when the datagram that ended his last one was lost.
    static constexpr std::chrono::milliseconds TransmissionPause{300};
    // Lines about dropped voice: at most this many per kind in each window.
    static constexpr int DropLinesPerWindow = 10;
    static constexpr int64_t DropLineWindowMs = 10000;

    enum State : uint8_t
    {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
    };

    AudioProtocol(AudioProtocolOwner &owner, asio::io_context &ioContext);
    virtual ~AudioProtocol();
    AudioProtocol(const AudioProtocol &) = delete;
    AudioProtocol &operator=(const AudioProtocol &) = delete;

    // About once a second, under the owner's exclusive lock.
    virtual void tick() {}
    // One captured 20 ms buffer (160 samples of 16-bit mono PCM at 8 kHz, 320 bytes) from the
    // engine's send thread, under the owner's exclusive lock; last marks the final buffer of a
    // transmission. The caller keeps its reference to the buffer.
    virtual void enqueueTXVoiceData(GstBuffer *buffer, bool last) {}
    // A datagram of n bytes (2..BufferSize) from the server is in m_recvBuffer.
    virtual void recv(size_t n) {}

    // Arms one asynchronous receive into m_recvBuffer; its completion re-arms it.
    void listen();

    // Sends the first n bytes of m_sendBuffer to the server. Nothing is sent when n is over
    // BufferSize or no server is set; errors are swallowed.
    void send(size_t n);

    // Read under the owner's lock.
    uint8_t state() const { return m_state; }
    // A server address look-up has been requested and its result is not delivered yet.
    bool resolving() const { return m_lookupPending; }
    // Voice datagrams from the server that reached the protocol so far, played or dropped. Safe
    // from any thread.
    uint64_t voiceDatagrams() const { return m_voiceDatagrams.load(); }

    // The socket's local address (the system chose the port).
    asio::ip::udp::endpoint localEndpoint() const;

protected:
    AudioProtocolOwner *m_owner;
    asio::io_context &m_ioContext;
    uint8_t m_state = Disconnected;
    asio::ip::udp::endpoint m_sender;
    // The server; no server while its port is 0 (before the first connect).
    asio::ip::udp::endpoint m_server;
    asio::ip::udp::socket m_socket;
    asio::ip::udp::resolver m_resolver;
    std::array<uint8_t, BufferSize> m_recvBuffer{};
    std::array<uint8_t, BufferSize> m_sendBuffer{};
    std::atomic<uint64_t> m_voiceDatagrams{0};
    // Counts a voice datagram once its handling is over (it has been played or dropped).
    struct CountWhenHandled
    {
        std::atomic<uint64_t> *counter = nullptr;
        CountWhenHandled() = default;
        CountWhenHandled(const CountWhenHandled &) = delete;
        CountWhenHandled &operator=(const CountWhenHandled &) = delete;
        ~CountWhenHandled()
        {
            if (counter != nullptr)
                ++*counter;
        }
    };

    // Hands the concealment of a sender's lost voice (count samples) to the owner, unless the
    // local microphone test is on (AudioProtocolOwner::enqueueConcealment).
    void playConcealment(uint16_t transceiverId, const int16_t *samples, size_t count, uint64_t senderHash);
    // 16-bit samples as the voice format has them (little-endian), whatever the machine's order.
    static void writeLittleEndian(const int16_t *samples, size_t count, uint8_t *bytes);

    // Looks host and port up (getUDPEndpoint) on a helper thread, so that the caller, a tick,
    // never waits for a name server. The result comes back on the I/O thread, under the owner's
    // exclusive lock, through serverResolved. A newer request supersedes one still running, whose
    // result is then dropped. Call under the owner's lock.
    void resolveServer(const std::string &host, const std::string &port);
    // The look-up's result: the endpoint, or null and the failure's text.
    virtual void serverResolved(const std::string &host, const std::string &port,
                                const asio::ip::udp::endpoint *endpoint, const std::string &error)
    {
    }

private:
    struct Lookup;

    void onReceive(const asio::error_code &error, size_t bytes);
    void deliverLookup(uint64_t generation, const std::string &host, const std::string &port,
                       const asio::ip::udp::endpoint *endpoint, const std::string &error);

    std::unique_ptr<Lookup> m_lookup;
    uint64_t m_lookupGeneration = 0;
    bool m_lookupPending = false;
};
