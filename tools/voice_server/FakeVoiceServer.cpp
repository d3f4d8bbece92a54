/*
 * Plays the service end of a UDP voice protocol in which msgpack arrays carry plain or
 * libsodium-sealed payloads. poll() drains the socket, and handle() decodes, records and
 * dispatches: a hello gets the cookie, a client key bearing that cookie gets a signed server key
 * and new session keys, and a sealed login gets a verdict. The steps must come in this order,
 * because opening and sealing need the keys that onClientKey() derives. Outgoing datagrams are
 * built by plainDatagram() or sealedDatagram(), which share the counter m_nonce, and leave through
 * sendRaw() to the latest sender.
 */
#include "FakeVoiceServer.h"

#include <cstring>
#include <poll.h>
#include <stdexcept>

#include <msgpack.h>
#include <sodium.h>

namespace FakeVoice
{
namespace
{
// Message types of the protocol.
constexpr uint64_t kHello = 0;
constexpr uint64_t kClientKey = 1;
constexpr uint64_t kLogin = 2;
constexpr uint64_t kKeepAlive = 3;
constexpr uint64_t kRadioTX = 4;
constexpr uint64_t kUpdateTransceivers = 5;
constexpr uint64_t kDeleteTransceivers = 6;
constexpr uint64_t kCallStatusAck = 7;
constexpr uint64_t kCallStatusReply = 21;
constexpr uint64_t kCloseConnection = 999;

// Types sent to the client. The two directions number their messages separately, so a value can
// mean different things: 4 is a transmission from the client but received voice to it.
constexpr uint64_t kHelloVerify = 0;
constexpr uint64_t kServerKey = 1;
constexpr uint64_t kLoginResponse = 2;
constexpr uint64_t kAck = 3;
constexpr uint64_t kRadioRX = 4;
constexpr uint64_t kCallStatus = 21;

// Picks the types whose payload handle() tries to open. Hello and the client key are left out
// because they come before the session keys exist.
bool isSealedClientType(uint64_t type)
{
    switch (type)
    {
    case kLogin:
    case kKeepAlive:
    case kRadioTX:
    case kUpdateTransceivers:
    case kDeleteTransceivers:
    case kCallStatusAck:
    case kCallStatusReply:
    case kCloseConnection:
        return true;
    default:
        return false;
    }
}

// Puts the low 32 bits of the number, least significant byte first, into the first four nonce
// bytes and leaves the rest zero. Client and server must agree on this layout or authentication
// fails: 258 gives 02 01 00 00, and 2^32 + 5 gives the same nonce as 5.
std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonceOf(uint64_t number)
{
    std::array<uint8_t, crypto_secretbox_NONCEBYTES> nonce{};
    uint32_t low = static_cast<uint32_t>(number);
    for (int k = 0; k < 4; ++k)
        nonce[k] = static_cast<uint8_t>(low >> (8 * k));
    return nonce;
}

// Owns one decoded msgpack object and the memory behind it. What root() returns holds only while
// this object and the input bytes live, so anything that must last is copied out. On a failed
// parse ok stays false, and callers test it before they use the tree.
struct Unpacked
{
    msgpack_unpacked value;
    bool ok = false;
    Unpacked(const uint8_t *data, size_t size)
    {
        msgpack_unpacked_init(&value);
        size_t offset = 0;
        ok = msgpack_unpack_next(&value, reinterpret_cast<const char *>(data), size, &offset) ==
             MSGPACK_UNPACK_SUCCESS;
    }
    ~Unpacked() { msgpack_unpacked_destroy(&value); }
    const msgpack_object &root() const { return value.data; }
};

bool asUnsigned(const msgpack_object &o, uint64_t &out)
{
    if (o.type != MSGPACK_OBJECT_POSITIVE_INTEGER)
        return false;
    out = o.via.u64;
    return true;
}

bool asBytes(const msgpack_object &o, std::vector<uint8_t> &out)
{
    if (o.type != MSGPACK_OBJECT_BIN)
        return false;
    out.assign(reinterpret_cast<const uint8_t *>(o.via.bin.ptr),
               reinterpret_cast<const uint8_t *>(o.via.bin.ptr) + o.via.bin.size);
    return true;
}

std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> bytes(n);
    randombytes_buf(bytes.data(), n);
    return bytes;
}
} // namespace

// ---- keys ---------------------------------------------------------------------------------

SigningKeys SigningKeys::generate()
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium unavailable");
    SigningKeys keys;
    crypto_sign_keypair(keys.publicKey.data(), keys.secretKey.data());
    return keys;
}

SigningKeys SigningKeys::fromSeed(const std::array<uint8_t, 32> &seed)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium unavailable");
    SigningKeys keys;
    crypto_sign_seed_keypair(keys.publicKey.data(), keys.secretKey.data(), seed.data());
    return keys;
}

std::string SigningKeys::publicHex() const
{
    // 32 key bytes make 64 digits, and sodium_bin2hex adds a terminating zero, hence 65; the
    // string takes the digits without it.
    char text[65];
    sodium_bin2hex(text, sizeof text, publicKey.data(), publicKey.size());
    return std::string(text, 64);
}

// ---- packer -------------------------------------------------------------------------------

Packer::Packer() : m_buffer(msgpack_sbuffer_new()), m_packer(msgpack_packer_new(m_buffer, msgpack_sbuffer_write)) {}

Packer::~Packer()
{
    msgpack_packer_free(m_packer);
    msgpack_sbuffer_free(m_buffer);
}

// Writes only the array header. The caller must append exactly count elements next, a nested array
// counting as one; nothing here checks that, and a wrong count shifts the reading of what follows.
Packer &Packer::array(uint32_t count)
{
    msgpack_pack_array(m_packer, count);
    return *this;
}
Packer &Packer::map(uint32_t count)
{
    msgpack_pack_map(m_packer, count);
    return *this;
}
Packer &Packer::uint(uint64_t value)
{
    msgpack_pack_uint64(m_packer, value);
    return *this;
}
Packer &Packer::sint(int64_t value)
{
    msgpack_pack_int64(m_packer, value);
    return *this;
}
Packer &Packer::boolean(bool value)
{
    value ? msgpack_pack_true(m_packer) : msgpack_pack_false(m_packer);
    return *this;
}
Packer &Packer::f64(double value)
{
    msgpack_pack_double(m_packer, value);
    return *this;
}
Packer &Packer::f32(float value)
{
    msgpack_pack_float(m_packer, value);
    return *this;
}
Packer &Packer::bin(const std::vector<uint8_t> &bytes)
{
    msgpack_pack_bin_with_body(m_packer, bytes.data(), bytes.size());
    return *this;
}
Packer &Packer::str(const std::string &text)
{
    msgpack_pack_str_with_body(m_packer, text.data(), text.size());
    return *this;
}
Packer &Packer::nil()
{
    msgpack_pack_nil(m_packer);
    return *this;
}
Packer &Packer::raw(const std::vector<uint8_t> &bytes)
{
    msgpack_sbuffer_write(m_buffer, reinterpret_cast<const char *>(bytes.data()), bytes.size());
    return *this;
}
std::vector<uint8_t> Packer::bytes() const
{
    return std::vector<uint8_t>(reinterpret_cast<const uint8_t *>(m_buffer->data),
                                reinterpret_cast<const uint8_t *>(m_buffer->data) + m_buffer->size);
}

// ---- server -------------------------------------------------------------------------------

FakeVoiceServer::FakeVoiceServer(const SigningKeys &keys, uint16_t port, const std::string &address)
    : m_socket(m_io), m_signing(keys)
{
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium unavailable");
    asio::ip::udp::endpoint local(asio::ip::make_address_v4(address), port);
    m_socket.open(asio::ip::udp::v4());
    m_socket.bind(local);
    // poll() relies on this: its loop ends when a receive would block.
    m_socket.non_blocking(true);
    m_cookie = randomBytes(16);
}

FakeVoiceServer::~FakeVoiceServer()
{
    asio::error_code ignored;
    m_socket.close(ignored);
    sodium_memzero(m_sealKey.data(), m_sealKey.size());
    sodium_memzero(m_openKey.data(), m_openKey.size());
}

uint16_t FakeVoiceServer::port() const
{
    return m_socket.local_endpoint().port();
}

size_t FakeVoiceServer::poll()
{
    size_t handled = 0;
    for (;;)
    {
        asio::ip::udp::endpoint sender;
        asio::error_code error;
        size_t n = m_socket.receive_from(asio::buffer(m_recvBuffer), sender, 0, error);
        if (error)
            break;
        // Set before handling because the answers go to m_client. Even a datagram that handle()
        // drops makes its sender the client and is counted.
        m_client = sender;
        m_hasClient = true;
        handle(m_recvBuffer.data(), n);
        ++handled;
    }
    return handled;
}

void FakeVoiceServer::runFor(std::chrono::milliseconds time)
{
    pollfd descriptor{};
    descriptor.fd = m_socket.native_handle();
    descriptor.events = POLLIN;
    // The global poll waits for the first arrival and the member poll then drains the queue, so
    // this can return well before the time is up. A timeout gives 0 and an interrupting signal
    // gives -1; both return with nothing handled, which lets a caller's loop check its stop flag.
    if (::poll(&descriptor, 1, static_cast<int>(time.count())) > 0)
        poll();
}

std::vector<ClientDatagram> FakeVoiceServer::receivedOfType(uint64_t type) const
{
    std::vector<ClientDatagram> out;
    for (const auto &d : m_received)
        if (d.type == type)
            out.push_back(d);
    return out;
}

void FakeVoiceServer::setLoginAnswer(bool accept, const std::string &message)
{
    m_acceptLogin = accept;
    m_loginMessage = message;
}

// The payload is a 16-byte authentication tag plus ciphertext, so 16 bytes can open to an empty
// plaintext and fewer are refused. The counter from the datagram supplies the nonce. Plain is
// written only on success.
bool FakeVoiceServer::openFromClient(const std::vector<uint8_t> &payload, uint64_t counter,
                                     std::vector<uint8_t> &plain) const
{
    if (!m_hasKeys || payload.size() < crypto_secretbox_MACBYTES)
        return false;
    auto nonce = nonceOf(counter);
    std::vector<uint8_t> out(payload.size() - crypto_secretbox_MACBYTES);
    if (crypto_secretbox_open_easy(out.data(), payload.data(), payload.size(), nonce.data(), m_openKey.data()) != 0)
        return false;
    plain = std::move(out);
    return true;
}

void FakeVoiceServer::handle(const uint8_t *data, size_t size)
{
    Unpacked datagram(data, size);
    const msgpack_object &root = datagram.root();
    // From the client come four elements: type, cookie, counter and payload. Anything else is
    // dropped without a record or an answer.
    if (!datagram.ok || root.type != MSGPACK_OBJECT_ARRAY || root.via.array.size != 4)
        return;
    ClientDatagram d;
    const msgpack_object *e = root.via.array.ptr;
    if (!asUnsigned(e[0], d.type) || !asBytes(e[1], d.cookie) || !asUnsigned(e[2], d.counter) ||
        !asBytes(e[3], d.payload))
        return;
    d.raw.assign(data, data + size);
    if (isSealedClientType(d.type))
        d.opened = openFromClient(d.payload, d.counter, d.plain);
    // Recorded before the dispatch and even when opening failed, so tests can examine refused
    // messages as well; opened tells the two apart.
    m_received.push_back(d);

    switch (d.type)
    {
    case kHello:
        if (m_answerHello)
            onHello();
        break;
    case kClientKey:
        onClientKey(d);
        break;
    case kLogin:
        if (d.opened)
            onLogin(d);
        break;
    case kKeepAlive:
        if (d.opened && m_answerKeepAlives)
            sendSealed(kAck, Packer().array(0).bytes());
        break;
    case kRadioTX:
        if (d.opened && m_echo)
            onRadioTX(d);
        break;
    default:
        break;
    }
}

void FakeVoiceServer::onHello()
{
    Packer payload;
    payload.array(1).bin(m_cookie);
    sendRaw(plainDatagram(kHelloVerify, payload.bytes()));
}

void FakeVoiceServer::onClientKey(const ClientDatagram &d)
{
    if (d.cookie != m_cookie)
        return;
    Unpacked payload(d.payload.data(), d.payload.size());
    const msgpack_object &root = payload.root();
    std::vector<uint8_t> clientKey;
    if (!payload.ok || root.type != MSGPACK_OBJECT_ARRAY || root.via.array.size < 1 ||
        !asBytes(root.via.array.ptr[0], clientKey) || clientKey.size() != crypto_kx_PUBLICKEYBYTES)
        return;

    // A new key pair for each exchange. A repeated client key therefore replaces the running
    // session's keys, token and numbering.
    std::array<uint8_t, crypto_kx_PUBLICKEYBYTES> serverPublic{};
    std::array<uint8_t, crypto_kx_SECRETKEYBYTES> serverSecret{};
    crypto_kx_keypair(serverPublic.data(), serverSecret.data());
    // The client seals with libsodium's client receive key and opens with its transmit key; the
    // server's receive key equals the client's transmit key, so the server seals with it.
    if (crypto_kx_server_session_keys(m_sealKey.data(), m_openKey.data(), serverPublic.data(),
                                      serverSecret.data(), clientKey.data()) != 0)
        return;
    sodium_memzero(serverSecret.data(), serverSecret.size());
    m_hasKeys = true;
    // Reset before signedServerKey(), which takes a number itself: with a first nonce of 0 the
    // server key carries 0 and the next datagram uses 1.
    m_nonce = m_firstNonce;
    // Kept so that onLogin() can check that the client hands back the token it was sent here.
    m_token = randomBytes(m_tokenSize);

    m_serverKeysSent.emplace_back(serverPublic.begin(), serverPublic.end());
    sendRaw(signedServerKey(std::vector<uint8_t>(serverPublic.begin(), serverPublic.end()), m_token));
}

std::vector<uint8_t> FakeVoiceServer::signedServerKey(const std::vector<uint8_t> &serverPublic,
                                                      const std::vector<uint8_t> &token)
{
    // The payload is the msgpack array of key and token followed by the 64 raw signature bytes.
    // The signature covers the array alone, so a reader must split off the last 64 bytes before it
    // verifies.
    Packer message;
    message.array(2).bin(serverPublic).bin(token);
    std::vector<uint8_t> signedPayload = message.bytes();
    std::array<uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, signedPayload.data(), signedPayload.size(),
                         m_signing.secretKey.data());
    signedPayload.insert(signedPayload.end(), signature.begin(), signature.end());
    return plainDatagram(kServerKey, signedPayload);
}

// Leaves m_sealKey, m_openKey, m_token and m_serverKeysSent alone, so the running session goes on.
// It does take a number from m_nonce.
std::vector<uint8_t> FakeVoiceServer::foreignServerKey(std::vector<uint8_t> *publicKey)
{
    std::array<uint8_t, crypto_kx_PUBLICKEYBYTES> serverPublic{};
    std::array<uint8_t, crypto_kx_SECRETKEYBYTES> serverSecret{};
    crypto_kx_keypair(serverPublic.data(), serverSecret.data());
    sodium_memzero(serverSecret.data(), serverSecret.size());
    std::vector<uint8_t> key(serverPublic.begin(), serverPublic.end());
    if (publicKey != nullptr)
        *publicKey = key;
    return signedServerKey(key, randomBytes(m_tokenSize));
}

void FakeVoiceServer::onLogin(const ClientDatagram &d)
{
    Unpacked payload(d.plain.data(), d.plain.size());
    const msgpack_object &root = payload.root();
    if (!payload.ok || root.type != MSGPACK_OBJECT_ARRAY || root.via.array.size != 5)
        return;
    const msgpack_object *e = root.via.array.ptr;
    LoginRecord login;
    if (e[0].type == MSGPACK_OBJECT_POSITIVE_INTEGER)
        login.networkId = static_cast<int64_t>(e[0].via.u64);
    else if (e[0].type == MSGPACK_OBJECT_NEGATIVE_INTEGER)
        login.networkId = e[0].via.i64;
    else
        return;
    if (e[1].type != MSGPACK_OBJECT_STR || e[2].type != MSGPACK_OBJECT_STR || !asUnsigned(e[3], login.version) ||
        !asBytes(e[4], login.token))
        return;
    login.password.assign(e[1].via.str.ptr, e[1].via.str.size);
    login.callsign.assign(e[2].via.str.ptr, e[2].via.str.size);
    login.tokenMatches = login.token == m_token;
    m_login = login;

    bool accept = m_acceptLogin && login.tokenMatches;
    Packer answer;
    // A bad token is named only when logins are otherwise accepted; after setLoginAnswer(false,
    // "Full") the client reads "Full" whether or not its token matches.
    answer.array(2).boolean(accept).str(accept ? m_loginMessage : (m_acceptLogin ? "Bad token" : m_loginMessage));
    sendSealed(kLoginResponse, answer.bytes());
}

void FakeVoiceServer::onRadioTX(const ClientDatagram &d)
{
    Unpacked payload(d.plain.data(), d.plain.size());
    const msgpack_object &root = payload.root();
    if (!payload.ok || root.type != MSGPACK_OBJECT_ARRAY || root.via.array.size < 2 ||
        root.via.array.ptr[0].type != MSGPACK_OBJECT_ARRAY || root.via.array.ptr[1].type != MSGPACK_OBJECT_BOOLEAN)
        return;
    std::vector<std::vector<uint8_t>> frames;
    const msgpack_object &list = root.via.array.ptr[0];
    for (uint32_t k = 0; k < list.via.array.size; ++k)
    {
        const msgpack_object &entry = list.via.array.ptr[k];
        std::vector<uint8_t> frame;
        // An entry of the wrong shape is skipped and the others still go back, so the echo may
        // hold fewer frames or none.
        if (entry.type == MSGPACK_OBJECT_ARRAY && entry.via.array.size >= 1 && asBytes(entry.via.array.ptr[0], frame))
            frames.push_back(frame);
    }
    sendRadioRX(frames, root.via.array.ptr[1].via.boolean, {RxEntry{0, -50.0, 0.0, 0.0}}, "ECHO");
}

std::vector<uint8_t> FakeVoiceServer::plainDatagram(uint64_t type, const std::vector<uint8_t> &payload)
{
    Packer datagram;
    datagram.array(3).uint(type).uint(m_nonce++).bin(payload);
    return datagram.bytes();
}

std::vector<uint8_t> FakeVoiceServer::sealedDatagram(uint64_t type, const std::vector<uint8_t> &plain,
                                                     std::optional<uint64_t> nonce)
{
    // A given nonce, 0 included, leaves m_nonce where it was, so a caller can repeat or skip
    // numbers without disturbing the session's own count.
    uint64_t number = nonce ? *nonce : m_nonce++;
    std::vector<uint8_t> sealed(plain.size() + crypto_secretbox_MACBYTES);
    auto n = nonceOf(number);
    crypto_secretbox_easy(sealed.data(), plain.data(), plain.size(), n.data(), m_sealKey.data());
    Packer datagram;
    // The full 64-bit number travels while the seal used its low 32 bits: 2^32 + 7 is sent as such
    // and sealed with 7.
    datagram.array(3).uint(type).uint(number).bin(sealed);
    return datagram.bytes();
}

void FakeVoiceServer::sendRaw(const std::vector<uint8_t> &datagram)
{
    // Before the first datagram arrives there is nobody to send to, so this one is dropped; the
    // number it took stays used.
    if (!m_hasClient)
        return;
    asio::error_code ignored;
    m_socket.send_to(asio::buffer(datagram), m_client, 0, ignored);
}

void FakeVoiceServer::sendSealed(uint64_t type, const std::vector<uint8_t> &plain)
{
    sendRaw(sealedDatagram(type, plain));
}

void FakeVoiceServer::sendRadioRX(const std::vector<std::vector<uint8_t>> &opusFrames, bool last,
                                  const std::vector<RxEntry> &entries, const std::string &sender)
{
    sendRaw(radioRXDatagram(opusFrames, last, entries, sender));
}

// Builds [frames, last, entries, sender]. Each frame sits in an array of its own, the shape
// onRadioTX() expects from the client, and each entry is a four-element array. The header counts
// come from the vectors, so empty lists are valid.
std::vector<uint8_t> FakeVoiceServer::radioRXDatagram(const std::vector<std::vector<uint8_t>> &opusFrames, bool last,
                                                      const std::vector<RxEntry> &entries, const std::string &sender,
                                                      std::optional<uint64_t> nonce)
{
    Packer payload;
    payload.array(4).array(static_cast<uint32_t>(opusFrames.size()));
    for (const auto &frame : opusFrames)
        payload.array(1).bin(frame);
    payload.boolean(last).array(static_cast<uint32_t>(entries.size()));
    for (const auto &entry : entries)
        payload.array(4).uint(entry.transceiverId).f64(entry.a).f64(entry.b).f64(entry.c);
    payload.str(sender);
    return sealedDatagram(kRadioRX, payload.bytes(), nonce);
}

void FakeVoiceServer::sendCallStatus(uint64_t status, const std::string &caller, const std::string &callId)
{
    Packer payload;
    payload.array(4).uint(status).str(caller).str("").str(callId);
    sendSealed(kCallStatus, payload.bytes());
}

void FakeVoiceServer::sendCloseConnection()
{
    // Goes out unsealed, so it works before a key exchange too. The server's own session state
    // stays as it was, and hasSession() keeps its answer.
    sendRaw(plainDatagram(kCloseConnection, Packer().array(0).bytes()));
}
} // namespace FakeVoice
