// The network voice client's reader of the service's datagrams: the msgpack envelope, the plain
// handshake messages, the signed server key, and every sealed message (login answer, voice,
// calls, close) opened with the session's keys. A stand-in service on loopback runs the handshake
// once with a test signing key; after that the input's datagrams go straight to the reader, and
// the handshake runs again whenever an input ended the session.
//
// Each datagram of the input (a 16-bit length, then its bytes) starts with a mode byte:
//   0: the rest is the whole datagram, as it came from the network;
//   1: the rest is [type (2 bytes)] [plaintext], sealed with the session's keys and the service's
//      next nonce;
//   2: as 1, with a nonce of the input's own: [type (2)] [nonce (4)] [plaintext];
//   3: the rest is a server-key payload, signed with the test signing key.

#include "VoiceFuzzSupport.h"

#include "FakeVoiceServer.h"
#include "XELTAudioProtocol.h"
#include "XELTCrypto.h"

#include <gst/gst.h>
#include <sodium.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

namespace
{
class FuzzedXelt : public XELTAudioProtocol
{
public:
    using XELTAudioProtocol::XELTAudioProtocol;

    void deliver(const std::vector<uint8_t> &datagram)
    {
        if (datagram.size() < 2 || datagram.size() > BufferSize)
            return;
        std::memcpy(m_recvBuffer.data(), datagram.data(), datagram.size());
        recv(datagram.size());
    }
};

// The test service's signing key pair, from a fixed seed.
const FakeVoice::SigningKeys &SigningKeys()
{
    static const FakeVoice::SigningKeys keys = [] {
        std::array<uint8_t, 32> seed{};
        for (size_t i = 0; i < seed.size(); ++i)
            seed[i] = static_cast<uint8_t>(0x5A ^ i);
        return FakeVoice::SigningKeys::fromSeed(seed);
    }();
    return keys;
}

struct Session
{
    fuzz::EngineStandIn engine;
    fuzz::IoThread io;
    FakeVoice::FakeVoiceServer server{SigningKeys()};
    // Time stands still: no keep-alive, timeout or retry of the protocol's own.
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    FuzzedXelt protocol{engine, io.context, SigningKeys().publicHex(), [this] { return start; }};

    Session()
    {
        protocol.listen();
        std::unique_lock<std::shared_mutex> lock(engine.protocolMutex());
        protocol.setServer("127.0.0.1:" + std::to_string(server.port()));
    }

    uint8_t state()
    {
        std::shared_lock<std::shared_mutex> lock(engine.protocolMutex());
        return protocol.state();
    }

    // Runs the handshake until the protocol is logged in (starting over when a handshake got
    // stuck for a second); aborts after 10 s.
    void connect()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto restart = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        bool started = false;
        while (state() != AudioProtocol::Connected)
        {
            if (std::chrono::steady_clock::now() > restart)
            {
                std::unique_lock<std::shared_mutex> lock(engine.protocolMutex());
                protocol.disconnect();
                started = false;
                restart = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            }
            if (!started && state() == AudioProtocol::Disconnected)
            {
                std::unique_lock<std::shared_mutex> lock(engine.protocolMutex());
                if (!protocol.resolving())
                    protocol.tick();
                started = true;
            }
            server.poll();
            if (std::chrono::steady_clock::now() > deadline)
                __builtin_trap(); // the stand-in handshake must always succeed
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            if (state() == AudioProtocol::Disconnected && !protocol.resolving())
                started = false;
        }
        server.clearReceived();
    }
};

Session *TheSession()
{
    static Session *session = new Session();
    return session;
}

std::vector<uint8_t> Signed(const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> out = payload;
    out.resize(payload.size() + crypto_sign_BYTES);
    crypto_sign_detached(out.data() + payload.size(), nullptr, payload.data(), payload.size(),
                         SigningKeys().secretKey.data());
    return out;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    gst_init(nullptr, nullptr);
    XELTCrypto::initialize();
    TheSession()->connect();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Session &session = *TheSession();
    for (const std::vector<uint8_t> &record : fuzz::Datagrams(data, size))
    {
        if (record.empty())
            continue;
        const uint8_t mode = record[0] % 4;
        std::vector<uint8_t> datagram;
        if (mode == 0)
        {
            datagram.assign(record.begin() + 1, record.end());
        }
        else if (mode == 3)
        {
            datagram = session.server.plainDatagram(XELTAudioProtocol::ServerKey,
                                                    Signed(std::vector<uint8_t>(record.begin() + 1, record.end())));
        }
        else
        {
            const size_t head = mode == 1 ? 3 : 7;
            if (record.size() < head)
                continue;
            const uint16_t type = static_cast<uint16_t>(record[1] | record[2] << 8);
            std::optional<uint64_t> nonce;
            if (mode == 2)
                nonce = static_cast<uint64_t>(record[3]) | static_cast<uint64_t>(record[4]) << 8 |
                        static_cast<uint64_t>(record[5]) << 16 | static_cast<uint64_t>(record[6]) << 24;
            datagram = session.server.sealedDatagram(type, std::vector<uint8_t>(record.begin() + head, record.end()),
                                                     nonce);
        }
        std::unique_lock<std::shared_mutex> lock(session.engine.protocolMutex());
        session.protocol.deliver(datagram);
    }
    // The answers the reader sent (acknowledgements of calls, logins) are read and forgotten.
    session.server.poll();
    session.server.clearReceived();
    if (session.state() != AudioProtocol::Connected)
        session.connect();
    return 0;
}
