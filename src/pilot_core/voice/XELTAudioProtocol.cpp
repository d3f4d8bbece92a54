#include "XELTAudioProtocol.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "Log.h"
#include "NumberText.h"
#include "UDPResolver.h"
#include "Utility.h"

// The voice service's Ed25519 public key. Deployments point the signing key setting at the key
// of the service they use.
const char *const XELTAudioProtocol::BuiltInSignKey =
    "26642575e4d912495f0de589d11ce536efc12aec82d956cc571d345eb50ffea0";

namespace
{
constexpr auto kKeepAliveInterval = std::chrono::seconds(1);
constexpr auto kAckTimeout = std::chrono::seconds(10);
constexpr auto kConnectTimeout = std::chrono::seconds(15);

// Text from the network as it may appear in a log line.
std::string printable(const std::string &text)
{
    return LogUtility::Printable(text);
}

bool isSealedServerType(uint64_t type)
{
    switch (type)
    {
    case 2:
    case 3:
    case 4:
    case 20:
    case 21:
    case 22:
    case 23:
        return true;
    default:
        return false;
    }
}

void readLittleEndian(const uint8_t *bytes, size_t count, int16_t *samples)
{
    if constexpr (std::endian::native == std::endian::little)
        std::memcpy(samples, bytes, count * 2);
    else
        for (size_t k = 0; k < count; ++k)
            samples[k] = static_cast<int16_t>(bytes[2 * k] | (bytes[2 * k + 1] << 8));
}

} // namespace

// ---- replay window ------------------------------------------------------------------------

namespace
{
// The window's slots are the nonces modulo its size; that stays true across 2^32 only when the
// size divides 2^32.
static_assert(std::has_single_bit(XELTAudioProtocol::ReplayWindow));

// How far a nonce lies ahead of the highest modulo 2^32: positive when newer, negative when older.
// Exactly half the range away is neither in serial number order; it counts as older here, so that
// it is refused rather than moving the window half the range on (after which every genuine
// datagram would look old).
int64_t nonceAhead(uint32_t highest, uint32_t nonce)
{
    const uint32_t forward = nonce - highest;
    return forward < 0x80000000u ? int64_t(forward) : int64_t(forward) - (int64_t(1) << 32);
}
} // namespace

bool XELTAudioProtocol::NonceWindow::fresh(uint32_t nonce) const
{
    if (!m_any)
        return true;
    const int64_t ahead = nonceAhead(m_highest, nonce);
    if (ahead > 0)
        return true;
    if (-ahead >= int64_t(ReplayWindow))
        return false;
    return !m_seen.test(nonce % ReplayWindow);
}

void XELTAudioProtocol::NonceWindow::mark(uint32_t nonce)
{
    if (!m_any)
    {
        m_seen.reset();
        m_any = true;
        m_highest = nonce;
    }
    else
    {
        const int64_t ahead = nonceAhead(m_highest, nonce);
        if (-ahead >= int64_t(ReplayWindow))
            return; // below the window: it has no slot of its own
        if (ahead > 0)
        {
            // The slots of the nonces skipped belong to older ones that have left the window.
            if (ahead >= int64_t(ReplayWindow))
                m_seen.reset();
            else
                for (uint32_t n = m_highest + 1; n != nonce; ++n)
                    m_seen.reset(n % ReplayWindow);
            m_highest = nonce;
        }
    }
    m_seen.set(nonce % ReplayWindow);
}

void XELTAudioProtocol::NonceWindow::reset()
{
    m_any = false;
    m_highest = 0;
    m_seen.reset();
}

// ---- lifecycle ----------------------------------------------------------------------------

XELTAudioProtocol::XELTAudioProtocol(AudioProtocolOwner &owner, asio::io_context &ioContext,
                                     const std::string &signKeyHex, Clock clock)
    : AudioProtocol(owner, ioContext), m_clock(std::move(clock)), m_senders(MaxSenders, 32, TransmissionPause)
{
    if (!XELTCrypto::initialize())
        sLog->Error("XELTVoice: unable to initialize libsodium");
    setSignKey(signKeyHex);
    for (auto &limiter : m_dropLines)
        limiter = std::make_unique<WarningLimiter>(DropLinesPerWindow, DropLineWindowMs);
}

bool XELTAudioProtocol::dropLine(DropLine kind, std::string &note)
{
    uint64_t leftOut = 0;
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    if (!m_dropLines[kind]->Allow(ms, leftOut))
        return false;
    note = leftOut > 0 ? " (" + std::to_string(leftOut) + " more like it left out)" : std::string();
    return true;
}

XELTAudioProtocol::~XELTAudioProtocol()
{
    XELTCrypto::wipe(&m_clientKeys, sizeof m_clientKeys);
    XELTCrypto::wipe(m_openKey.data(), m_openKey.size());
    XELTCrypto::wipe(m_sealKey.data(), m_sealKey.size());
    XELTCrypto::wipe(m_payload.data(), m_payload.size());
}

void XELTAudioProtocol::setSignKey(const std::string &signKeyHex)
{
    m_signKeyValid = XELTCrypto::keyFromHex(signKeyHex, m_signKey);
    if (!m_signKeyValid)
        sLog->Error("XELTVoice: invalid public signature key");
}

void XELTAudioProtocol::enterDisconnected()
{
    m_state = Disconnected;
    // A transmission cut by the disconnect must not leak its frames into the next session.
    forgetTransmission();
}

void XELTAudioProtocol::forgetTransmission()
{
    m_frameCount = 0;
    m_transmitting = false;
}

void XELTAudioProtocol::sendClose()
{
    m_packBuffer.clear();
    sendSealed(CloseConnection);
}

void XELTAudioProtocol::setServer(const std::string &serverText)
{
    if (m_state != Disconnected && serverText != m_serverText)
    {
        sLog->Warn("XELTVoice: Disconnecting (asked by third party)");
        enterDisconnected();
        sendClose();
    }
    m_serverText = serverText;
}

namespace
{
// "host" or "host:port" -> host and port (the service's default port when none is given).
std::pair<std::string, std::string> splitServerText(const std::string &serverText, const char *defaultPort)
{
    std::vector<std::string> parts = StringUtility::Explode(serverText, ":");
    std::string host = parts.empty() ? std::string() : parts[0];
    std::string port = parts.size() < 2 ? std::string(defaultPort) : parts[1];
    return {host, port};
}
} // namespace

void XELTAudioProtocol::connect()
{
    if (m_serverText.empty())
        return;
    auto [host, port] = splitServerText(m_serverText, DefaultPort);
    // A name is looked up off the tick, which shares its thread with the 20 ms audio tick: a
    // slow name server must not stall the audio. The handshake starts in serverResolved.
    asio::error_code notAnAddress;
    asio::ip::make_address_v4(host, notAnAddress);
    if (notAnAddress)
    {
        if (resolving())
            return;
        sLog->Info("XELTVoice: connecting to %s:%s", printable(host).c_str(), printable(port).c_str());
        resolveServer(host, port);
        return;
    }
    sLog->Info("XELTVoice: connecting to %s:%s", printable(host).c_str(), printable(port).c_str());
    try
    {
        // A resolver of its own: the background look-up may be using the shared one.
        asio::ip::udp::resolver resolver(m_ioContext);
        startHandshake(getUDPEndpoint(resolver, host, port));
    }
    catch (const std::exception &exception)
    {
        sLog->Error("XELTVoice: %s", printable(exception.what()).c_str());
    }
}

void XELTAudioProtocol::serverResolved(const std::string &host, const std::string &port,
                                       const asio::ip::udp::endpoint *endpoint, const std::string &error)
{
    if (endpoint == nullptr)
    {
        sLog->Error("XELTVoice: %s", printable(error).c_str());
        return;
    }
    // The server, or the wish to connect, may have changed while the name was looked up.
    if (m_state != Disconnected || m_owner->vid().empty() || m_owner->voiceWanted() != 2 ||
        splitServerText(m_serverText, DefaultPort) != std::make_pair(host, port))
        return;
    startHandshake(*endpoint);
}

void XELTAudioProtocol::startHandshake(const asio::ip::udp::endpoint &server)
{
    m_server = server;
    m_state = Connecting;
    forgetTransmission();
    m_connectStart = now();
    // A key pair of this handshake's own, before anything can answer it: session keys are never
    // derived from a pair that an outsider knows (the unset one, or an earlier handshake's).
    XELTCrypto::wipe(&m_clientKeys, sizeof m_clientKeys);
    m_clientKeys = XELTCrypto::makeExchangeKeyPair();
    m_clientKeysSent = 0;
    m_loginsSent = 0;
    sendPacked(Hello, 0);
}

void XELTAudioProtocol::disconnect()
{
    enterDisconnected();
    sendClose();
}

void XELTAudioProtocol::tick()
{
    TimePoint current = now();
    if (m_state == Connected)
    {
        if (current - m_lastKeepAlive > kKeepAliveInterval)
        {
            m_lastKeepAlive = current;
            m_packBuffer.clear();
            sendSealed(KeepAlive);
        }
        if (current - m_lastAck > kAckTimeout)
        {
            sLog->Warn("XELTVoice: Disconnecting (ack timeout)");
            enterDisconnected();
            sendClose();
        }
        if (m_owner->voiceWanted() == 0)
        {
            sLog->Warn("XELTVoice: Disconnecting (asked by user)");
            enterDisconnected();
            sendClose();
        }
    }
    else if (m_state == Connecting)
    {
        if (current - m_connectStart > kConnectTimeout)
        {
            sLog->Warn("XELTVoice: Disconnecting (connect timeout)");
            enterDisconnected();
            sendClose();
        }
    }
    else if (!m_owner->vid().empty() && m_owner->voiceWanted() == 2)
    {
        connect();
    }
}

// ---- sending ------------------------------------------------------------------------------

size_t XELTAudioProtocol::encrypt(const uint8_t *plain, size_t size)
{
    return XELTCrypto::seal(plain, size, static_cast<uint32_t>(m_counter), m_sealKey, m_payload.data(),
                            m_payload.size());
}

bool XELTAudioProtocol::sendPacked(uint64_t type, size_t payloadLength)
{
    m_packBuffer.clear();
    m_packBuffer.array(4).uint(type).bin(m_cookie.data(), m_cookie.size()).uint(m_counter).bin(m_payload.data(),
                                                                                              payloadLength);
    bool fits = m_packBuffer.ok() && m_packBuffer.size() <= m_sendBuffer.size();
    if (fits)
    {
        std::memcpy(m_sendBuffer.data(), m_packBuffer.data(), m_packBuffer.size());
        send(m_packBuffer.size());
    }
    ++m_counter;
    return fits;
}

bool XELTAudioProtocol::sendSealed(uint64_t type)
{
    if (!m_packBuffer.ok())
        return false;
    size_t length = encrypt(m_packBuffer.data(), m_packBuffer.size());
    if (length == 0)
        return false;
    return sendPacked(type, length);
}

void XELTAudioProtocol::updateTransceivers(const std::vector<AudioTransceiver> &transceivers)
{
    if (m_state != Connected)
        return;
    std::vector<uint16_t> ids;
    ids.reserve(transceivers.size());
    for (const auto &transceiver : transceivers)
        ids.push_back(transceiver.id);
    std::vector<uint16_t> missing;
    for (uint16_t id : m_sentIds)
        if (std::find(ids.begin(), ids.end(), id) == ids.end())
            missing.push_back(id);
    if (!missing.empty())
        deleteTransceivers(missing);
    m_sentIds = ids;

    m_packBuffer.clear();
    m_packBuffer.array(1).array(static_cast<uint32_t>(transceivers.size()));
    for (const auto &t : transceivers)
        m_packBuffer.array(7)
            .uint(t.id)
            .uint(t.frequency)
            .f64(t.latitude)
            .f64(t.longitude)
            .f64(t.altitude)
            .f64(t.fixedValue)
            .f32(t.ppm);
    sendSealed(UpdateTransceivers);
}

void XELTAudioProtocol::deleteTransceivers(const std::vector<uint16_t> &ids)
{
    m_packBuffer.clear();
    m_packBuffer.array(1).array(static_cast<uint32_t>(ids.size()));
    for (uint16_t id : ids)
        m_packBuffer.uint(id);
    sendSealed(DeleteTransceivers);
}

void XELTAudioProtocol::enqueueTXVoiceData(GstBuffer *buffer, bool last)
{
    if (m_state != Connected || buffer == nullptr)
        return;
    if (m_frameCount >= FramesPerDatagram)
        m_frameCount = 0;
    // Each transmission is encoded from the codec's starting state, as each listener decodes it:
    // nothing of the last one (the encoder looks a few milliseconds ahead) opens the next.
    if (!m_transmitting)
        m_encoder.reset();

    int16_t *frame = m_pcm.data() + static_cast<size_t>(m_frameCount) * OpusVoice::kFrameSamples;
    std::fill(frame, frame + OpusVoice::kFrameSamples, int16_t(0));
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READ))
    {
        size_t bytes = std::min<size_t>(map.size, OpusVoice::kFrameBytes);
        readLittleEndian(map.data, bytes / 2, frame);
        gst_buffer_unmap(buffer, &map);
    }
    ++m_frameCount;
    m_transmitting = true;
    if (m_frameCount < FramesPerDatagram && !last)
        return;
    sendVoice(last);
}

void XELTAudioProtocol::endTransmission()
{
    if (m_state != Connected || !m_transmitting)
        return;
    sendVoice(true);
}

void XELTAudioProtocol::sendVoice(bool last)
{
    std::array<std::array<uint8_t, OpusVoice::kMaxEncodedBytes>, FramesPerDatagram> packets;
    std::array<int, FramesPerDatagram> lengths{};
    uint32_t written = 0;
    for (int k = 0; k < m_frameCount; ++k)
    {
        int length = m_encoder.encode(m_pcm.data() + k * OpusVoice::kFrameSamples, packets[written].data(),
                                      OpusVoice::kMaxEncodedBytes);
        if (length < 3)
            continue; // failed, or a frame Opus marks as not worth sending
        lengths[written++] = length;
    }
    m_frameCount = 0;
    m_transmitting = !last;

    m_packBuffer.clear();
    m_packBuffer.array(3).array(written);
    for (uint32_t k = 0; k < written; ++k)
        m_packBuffer.array(1).bin(packets[k].data(), static_cast<size_t>(lengths[k]));
    m_packBuffer.boolean(last).array(1).uint(m_txRadio);
    sendSealed(RadioTX);
}

// ---- receiving ----------------------------------------------------------------------------

void XELTAudioProtocol::malformed(uint64_t type)
{
    std::string note;
    if (dropLine(DropMalformed, note))
        sLog->Warn("XELTVoice: malformed packet of type %llu dropped%s", static_cast<unsigned long long>(type),
                   note.c_str());
}

void XELTAudioProtocol::recv(size_t n)
{
    CountWhenHandled counted;
    if (m_state == Disconnected || n > m_recvBuffer.size())
        return;

    uint64_t type = 0;
    uint64_t nonceField = 0;
    const uint8_t *payload = nullptr;
    size_t payloadSize = 0;
    {
        MsgPackView root;
        if (m_document.parse(m_recvBuffer.data(), n))
            root = m_document.root();
        if (!root.isArray() || root.size() < 3)
        {
            std::string note;
            if (dropLine(DropUndecodable, note))
                sLog->Warn("XELTVoice: undecodable packet dropped%s", note.c_str());
            return;
        }
        if (!root[0].getUnsigned(type) || !root[1].getUnsigned(nonceField) || !root[2].getBytes(payload, payloadSize))
        {
            malformed(type);
            return;
        }
    }
    if (type == RadioRX)
        counted.counter = &m_voiceDatagrams;
    // The payload lies inside the receive buffer; it is opened there.
    uint8_t *bytes = m_recvBuffer.data() + (payload - m_recvBuffer.data());
    const uint32_t nonce = static_cast<uint32_t>(nonceField);

    std::string note;
    bool repeated = false;
    if (isSealedServerType(type))
    {
        repeated = !m_nonces.fresh(nonce);
        // A call comes again when its acknowledgement was lost: every copy is answered (once it
        // authenticates), the call itself is handled once.
        if (repeated && type != CallStatus)
        {
            if (dropLine(DropRepeated, note))
                sLog->Warn("XELTVoice: repeated nonce, packet dropped%s", note.c_str());
            return;
        }
        size_t plainSize = 0;
        if (!XELTCrypto::open(bytes, payloadSize, nonce, m_openKey, plainSize))
        {
            if (dropLine(DropUnopened, note))
                sLog->Error("XELTVoice: unable to decrypt packet%s", note.c_str());
            return;
        }
        if (!repeated)
            m_nonces.mark(nonce);
        payloadSize = plainSize;
    }
    else if (type == ServerKey)
    {
        if (payloadSize <= XELTCrypto::kSignatureBytes - 1)
        {
            if (dropLine(DropKeySize, note))
                sLog->Error("XELTVoice: invalid payload size%s", note.c_str());
            return;
        }
        payloadSize -= XELTCrypto::kSignatureBytes;
        if (!m_signKeyValid || !XELTCrypto::verify(bytes, payloadSize, bytes + payloadSize, m_signKey))
        {
            if (dropLine(DropSignature, note))
                sLog->Error("XELTVoice: invalid server signature%s", note.c_str());
            return;
        }
    }

    if (!m_document.parse(bytes, payloadSize) || !m_document.root().isArray())
    {
        malformed(type);
        return;
    }
    MsgPackView message = m_document.root();

    switch (type)
    {
    case HelloVerify:
        recvHelloVerify(message);
        break;
    case ServerKey:
        recvServerKey(message);
        break;
    case LoginResponse:
        recvLoginResponse(message);
        break;
    case Ack:
        m_lastAck = now();
        break;
    case RadioRX:
        recvRadioRX(message, nonce);
        break;
    case CallStatus:
        recvCallStatus(message, nonceField, repeated);
        break;
    case ServerCloseConnection:
        enterDisconnected();
        break;
    default:
        break;
    }
}

void XELTAudioProtocol::recvHelloVerify(const MsgPackView &payload)
{
    // Only the handshake takes a cookie: a stray copy later must not change the session.
    if (m_state != Connecting)
        return;
    const uint8_t *cookie = nullptr;
    size_t size = 0;
    if (payload.size() < 1 || !payload[0].getBytes(cookie, size))
    {
        malformed(HelloVerify);
        return;
    }
    m_cookie.assign(cookie, cookie + size);

    // The handshake's own key pair (made when it started), sent again for a repeated cookie.
    m_packBuffer.clear();
    m_packBuffer.array(1).bin(m_clientKeys.publicKey.data(), m_clientKeys.publicKey.size());
    if (!m_packBuffer.ok() || m_packBuffer.size() > m_payload.size())
        return;
    size_t length = m_packBuffer.size();
    std::memcpy(m_payload.data(), m_packBuffer.data(), length);
    if (sendPacked(ClientKey, length))
        ++m_clientKeysSent;
}

void XELTAudioProtocol::recvServerKey(const MsgPackView &payload)
{
    // Signed, but a replayed key message must not replace the keys of a running session.
    if (m_state != Connecting)
        return;
    const uint8_t *serverKey = nullptr;
    size_t serverKeySize = 0;
    const uint8_t *token = nullptr;
    size_t tokenSize = 0;
    if (payload.size() < 2 || !payload[0].getBytes(serverKey, serverKeySize) ||
        serverKeySize != XELTCrypto::kKeyBytes || !payload[1].getBytes(token, tokenSize))
        return;
    // Only in answer to a ClientKey of this handshake, and one Login per ClientKey: a genuine key
    // message taken from another handshake and injected before ours, or after it, is ignored.
    if (m_loginsSent >= m_clientKeysSent)
    {
        std::string note;
        if (dropLine(DropStrayKey, note))
            sLog->Warn("XELTVoice: server key that answers no key request of this handshake ignored%s",
                       note.c_str());
        return;
    }
    XELTCrypto::Key serverPublic{};
    std::memcpy(serverPublic.data(), serverKey, serverPublic.size());
    if (!XELTCrypto::clientSessionKeys(m_clientKeys, serverPublic, m_sealKey, m_openKey))
        return;
    ++m_loginsSent;
    // New keys: the service numbers its datagrams afresh.
    m_nonces.reset();
    m_senders.clear();

    const int64_t vid = NumberText::TextToInt<int64_t>(m_owner->vid()).value_or(0);

    m_packBuffer.clear();
    m_packBuffer.array(5)
        .sint(vid)
        .str(m_owner->password())
        .str(m_owner->callsign())
        .uint(1)
        .bin(token, tokenSize);
    // The token is read out of the receive buffer, which packing does not touch.
    if (!m_packBuffer.ok() || m_packBuffer.size() + XELTCrypto::kTagBytes > m_payload.size() ||
        !sendSealed(Login))
        sLog->Error("XELTVoice: login too large, not sent");
}

void XELTAudioProtocol::recvLoginResponse(const MsgPackView &payload)
{
    bool accepted = false;
    std::string message;
    if (payload.size() < 2 || !payload[0].getBool(accepted) || !payload[1].getString(message))
    {
        malformed(LoginResponse);
        return;
    }
    if (accepted)
    {
        m_state = Connected;
        forgetTransmission();
        m_lastAck = now();
        sLog->Info("XELTVoice: Connected");
    }
    else
    {
        sLog->Warn("XELTVoice: Unable to connect (%s)", printable(message).c_str());
        enterDisconnected();
    }
}

void XELTAudioProtocol::recvRadioRX(const MsgPackView &payload, uint32_t nonce)
{
    std::string sender;
    bool last = false;
    MsgPackView frames = payload[0];
    MsgPackView entries = payload[2];
    if (payload.size() < 4 || !frames.isArray() || !payload[1].getBool(last) || !entries.isArray() ||
        !payload[3].getString(sender))
    {
        malformed(RadioRX);
        return;
    }
    const uint64_t hash = StringUtility::Hash(sender);
    // The service numbers its datagrams in the order it sends them: one of this sender's older
    // than one already taken came late, and what was said after it is already playing. The count
    // runs over every sender, so a loss is told from the sender's timing; the decoder conceals the
    // datagrams lost before this one.
    const auto arrival = m_senders.arrive(hash, static_cast<uint32_t>(nonce), nonce, last, m_owner->now());
    if (arrival.verdict != VoiceSenders<OpusVoiceDecoder>::Verdict::Play)
    {
        std::string note;
        if (dropLine(DropLateVoice, note))
            sLog->Debug("XELTVoice: voice from %s came after newer voice of it, dropped%s", printable(sender).c_str(),
                        note.c_str());
        return;
    }
    OpusVoiceDecoder &decoder = *arrival.decoder;
    // The lost datagrams' time is filled with what the decoder makes of it, once the radio is known.
    std::array<int16_t, OpusVoice::kFrameSamples * FramesPerDatagram * VoiceSenders<OpusVoiceDecoder>::MaxConcealed>
        concealed;
    const int concealedFrames = static_cast<int>(arrival.lost) * FramesPerDatagram;
    decoder.conceal(concealedFrames, concealed.data());

    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, OpusVoice::kFrameBytes * FramesPerDatagram, nullptr);
    if (buffer == nullptr)
        return;
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE))
    {
        gst_buffer_unref(buffer);
        return;
    }
    std::array<int16_t, OpusVoice::kFrameSamples * FramesPerDatagram> decoded{};
    size_t count = std::min<size_t>(frames.size(), FramesPerDatagram);
    for (size_t i = 0; i < count; ++i)
    {
        MsgPackView frame = frames[i];
        if (!frame.isArray())
        {
            malformed(RadioRX);
            continue;
        }
        if (frame.size() == 0)
            continue;
        const uint8_t *packet = nullptr;
        size_t packetSize = 0;
        if (!frame[0].getBytes(packet, packetSize))
        {
            malformed(RadioRX);
            continue;
        }
        int samples = decoder.decode(packet, packetSize, decoded.data() + OpusVoice::kFrameSamples * i, int(i));
        if (samples < 0)
        {
            std::string note;
            if (dropLine(DropVoiceFrame, note))
                sLog->Warn("XELTVoice: voice frame from %s refused (not one Opus frame of at most 20 ms)%s",
                           printable(sender).c_str(), note.c_str());
            continue;
        }
    }
    static_assert(FramesPerDatagram == OpusVoiceDecoder::kFramesPerDatagram);
    decoder.settle(decoded.data(), int(count));
    writeLittleEndian(decoded.data(), decoded.size(), map.data);
    gst_buffer_unmap(buffer, &map);

    double best = 0.0;
    uint16_t id = 0;
    double level = 0.0;
    double offset = 0.0;
    for (MsgPackView entry = entries.first(); entry.valid(); entry = entry.next())
    {
        if (!entry.isArray() || entry.size() < 4)
            continue;
        uint64_t entryId = 0;
        double a = 0.0, b = 0.0, c = 0.0;
        if (!entry[0].getUnsigned(entryId) || entryId > UINT16_MAX || !entry[1].getDouble(a) ||
            !entry[2].getDouble(b) || !entry[3].getDouble(c))
        {
            malformed(RadioRX);
            continue;
        }
        if (best == 0.0 || a - c > best)
        {
            best = a - c;
            level = a - c;
            offset = b;
            id = static_cast<uint16_t>(entryId);
        }
    }

    if (id != m_ignoreRadio && !m_owner->localTest())
    {
        playConcealment(id, concealed.data(), size_t(concealedFrames) * OpusVoice::kFrameSamples, hash);
        m_owner->enqueueRX(id, buffer, sender, hash, level, offset, last);
    }
    gst_buffer_unref(buffer);
}

void XELTAudioProtocol::recvCallStatus(const MsgPackView &payload, uint64_t nonce, bool repeated)
{
    uint64_t status = 0;
    std::string caller;
    std::string callId;
    if (payload.size() < 4 || !payload[0].getUnsigned(status) || !payload[1].getString(caller) ||
        !payload[3].getString(callId))
    {
        malformed(CallStatus);
        return;
    }
    m_packBuffer.clear();
    m_packBuffer.array(3).uint(nonce).boolean(true).str("");
    sendSealed(CallStatusAck);
    if (status == 3 && !repeated)
    {
        sLog->Info("XELTVoice: received call from %s, rejecting", printable(caller).c_str());
        m_packBuffer.clear();
        m_packBuffer.array(2).uint(2).str(callId);
        sendSealed(CallStatusReply);
    }
}
