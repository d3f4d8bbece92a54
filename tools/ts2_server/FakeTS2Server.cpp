#include "FakeTS2Server.h"

#include <algorithm>
#include <cstring>

#include <speex/speex.h>
#include <zlib.h>

namespace
{

constexpr size_t FrameSamples = 160;
constexpr size_t Frames = 5;

void put16(std::vector<uint8_t> &out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void set32(std::vector<uint8_t> &out, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t get32(const std::vector<uint8_t> &in, size_t offset)
{
    return static_cast<uint32_t>(in[offset]) | static_cast<uint32_t>(in[offset + 1]) << 8 |
           static_cast<uint32_t>(in[offset + 2]) << 16 | static_cast<uint32_t>(in[offset + 3]) << 24;
}

void putText(std::vector<uint8_t> &out, const std::string &text)
{
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// zlib's CRC-32 over the packet with its 4-byte field at offset zeroed.
uint32_t crcWithFieldZero(std::vector<uint8_t> bytes, size_t offset)
{
    std::fill(bytes.begin() + offset, bytes.begin() + offset + 4, 0);
    return static_cast<uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

bool crcValid(const std::vector<uint8_t> &bytes, size_t offset)
{
    return bytes.size() >= offset + 4 && crcWithFieldZero(bytes, offset) == get32(bytes, offset);
}

void fillCrc(std::vector<uint8_t> &bytes, size_t offset) { set32(bytes, offset, crcWithFieldZero(bytes, offset)); }

// A counted text field: length byte, then the text (padding ignored).
std::string countedText(const std::vector<uint8_t> &in, size_t offset, size_t size)
{
    size_t count = std::min<size_t>(in[offset], size);
    return std::string(in.begin() + offset + 1, in.begin() + offset + 1 + count);
}

bool startsWith(const std::vector<uint8_t> &bytes, std::initializer_list<uint8_t> header)
{
    return bytes.size() >= header.size() && std::equal(header.begin(), header.end(), bytes.begin());
}

} // namespace

FakeTS2Server::FakeTS2Server(Options options)
    : m_options(std::move(options)), m_socket(m_context), m_buffer(65536), m_refuseLogin(m_options.refuseLogin),
      m_answerPings(m_options.answerPings)
{
    asio::ip::udp::endpoint local(asio::ip::make_address(m_options.address), m_options.port);
    m_socket.open(local.protocol());
    m_socket.bind(local);
    m_port = m_socket.local_endpoint().port();

    m_decoder = speex_decoder_init(&speex_nb_mode);

    receive();
    m_thread = std::thread([this] { m_context.run(); });
}

FakeTS2Server::~FakeTS2Server()
{
    m_context.stop();
    if (m_thread.joinable())
        m_thread.join();
    for (auto &[sender, state] : m_encoders)
        speex_encoder_destroy(state.encoder);
    speex_decoder_destroy(m_decoder);
}

void FakeTS2Server::event(const std::string &line)
{
    if (m_options.onEvent)
        m_options.onEvent(line);
}

void FakeTS2Server::receive()
{
    m_socket.async_receive_from(asio::buffer(m_buffer), m_sender, [this](const asio::error_code &error, size_t n) {
        if (error == asio::error::operation_aborted)
            return;
        if (!error)
            handle(std::vector<uint8_t>(m_buffer.begin(), m_buffer.begin() + n));
        receive();
    });
}

void FakeTS2Server::sendNow(const std::vector<uint8_t> &bytes)
{
    if (!m_hasClient)
        return;
    asio::error_code ignored;
    m_socket.send_to(asio::buffer(bytes), m_client, 0, ignored);
}

void FakeTS2Server::sendRaw(std::vector<uint8_t> bytes)
{
    asio::post(m_context, [this, bytes = std::move(bytes)] { sendNow(bytes); });
}

std::vector<uint8_t> FakeTS2Server::serverInfoPacket(bool refuse) const
{
    std::vector<uint8_t> out{0xF4, 0xBE, 0x04, 0x00};
    out.resize(180, 0);
    set32(out, 8, m_options.session1);
    set32(out, 172, m_options.session2);
    if (refuse)
        out[89] = out[90] = out[91] = 0xFF;
    fillCrc(out, 16);
    return out;
}

std::vector<uint8_t> FakeTS2Server::controlPacket(uint16_t type, const std::vector<uint8_t> &payload, uint16_t flags18)
{
    // F0 BE, type, session 2, session 1, counter, 2 bytes, flags at 18, CRC at 20, payload at 24.
    std::vector<uint8_t> out{0xF0, 0xBE};
    put16(out, type);
    put32(out, m_options.session2);
    put32(out, m_options.session1);
    put32(out, m_controlCounter++);
    put16(out, 0);
    put16(out, flags18);
    put32(out, 0);
    out.insert(out.end(), payload.begin(), payload.end());
    fillCrc(out, 20);
    return out;
}

std::vector<uint8_t> FakeTS2Server::voicePacket(uint32_t sender, const std::vector<int16_t> &pcm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SenderEncoder &state = m_encoders[sender];
    if (state.encoder == nullptr)
    {
        state.encoder = speex_encoder_init(&speex_nb_mode);
        int quality = 10;
        speex_encoder_ctl(state.encoder, SPEEX_SET_QUALITY, &quality);
    }
    std::vector<uint8_t> out{0xF3, 0xBE, 0x00, 0x0C};
    put32(out, m_options.session2);
    put32(out, m_options.session1);
    put16(out, state.counter++);
    put16(out, 0);
    put32(out, sender);
    out.push_back(0);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(Frames));
    SpeexBits bits;
    speex_bits_init(&bits);
    for (size_t frame = 0; frame < Frames; ++frame)
    {
        spx_int16_t samples[FrameSamples] = {};
        for (size_t i = 0; i < FrameSamples && frame * FrameSamples + i < pcm.size(); ++i)
            samples[i] = pcm[frame * FrameSamples + i];
        speex_encode_int(state.encoder, samples, &bits);
    }
    std::vector<char> speexBytes(static_cast<size_t>(speex_bits_nbytes(&bits)));
    int written = speex_bits_write(&bits, speexBytes.data(), static_cast<int>(speexBytes.size()));
    speex_bits_destroy(&bits);
    out.insert(out.end(), speexBytes.begin(), speexBytes.begin() + written);
    return out;
}

std::vector<uint8_t> FakeTS2Server::relayedVoice(const std::vector<uint8_t> &clientVoice, uint32_t sender) const
{
    // The client's packet: header, sessions, 16-bit counter at 12, 16 bits at 14, frames at 16,
    // Speex data from 17.
    if (!startsWith(clientVoice, {0xF2, 0xBE, 0x00, 0x0C}) || clientVoice.size() < 18)
        return {};
    std::vector<uint8_t> out{0xF3, 0xBE, 0x00, 0x0C};
    put32(out, m_options.session2);
    put32(out, m_options.session1);
    out.insert(out.end(), clientVoice.begin() + 12, clientVoice.begin() + 16);
    put32(out, sender);
    out.push_back(0);
    out.push_back(0);
    out.push_back(clientVoice[16]);
    out.insert(out.end(), clientVoice.begin() + 17, clientVoice.end());
    return out;
}

void FakeTS2Server::sendVoice(uint32_t sender, const std::vector<int16_t> &pcm) { sendRaw(voicePacket(sender, pcm)); }

void FakeTS2Server::sendChannelList(const std::vector<Channel> &channels, bool more)
{
    std::vector<uint8_t> payload;
    put32(payload, static_cast<uint32_t>(channels.size()));
    for (const Channel &channel : channels)
    {
        put32(payload, channel.id);
        payload.insert(payload.end(), 12, 0); // flags, order, maximum users: not read by the client
        putText(payload, channel.name);
        putText(payload, channel.topic);
        putText(payload, channel.description);
    }
    ++m_channelLists;
    sendRaw(controlPacket(0x0006, payload, more ? 1 : 0));
}

void FakeTS2Server::sendChannelUpdate(uint32_t id, const std::string &name)
{
    // id at 28, name from 44.
    std::vector<uint8_t> payload(4, 0);
    put32(payload, id);
    payload.resize(20, 0);
    putText(payload, name);
    sendRaw(controlPacket(0x006E, payload));
}

void FakeTS2Server::sendChannelChange(uint32_t id)
{
    // id at 32; 40 bytes in all.
    std::vector<uint8_t> payload(8, 0);
    put32(payload, id);
    payload.resize(16, 0);
    sendRaw(controlPacket(0x0067, payload));
}

void FakeTS2Server::handle(const std::vector<uint8_t> &datagram)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_datagrams.size() < 100000)
            m_datagrams.push_back(datagram);
    }

    if (startsWith(datagram, {0xF4, 0xBE, 0x03, 0x00}) && datagram.size() == 180)
    {
        if (!crcValid(datagram, 16))
        {
            ++m_crcErrors;
            return;
        }
        Login login{countedText(datagram, 20, 29), countedText(datagram, 90, 29), countedText(datagram, 120, 29),
                    countedText(datagram, 150, 29)};
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_logins.push_back(login);
        }
        m_client = m_sender;
        m_hasClient = true;
        bool refuse = m_refuseLogin;
        event("login from " + login.clientName + " id " + login.vid + " callsign " + login.callsign +
              (refuse ? ": refused" : ": accepted"));
        sendNow(serverInfoPacket(refuse));
        ++(refuse ? m_refusals : m_serverInfos);
        return;
    }
    if (!m_hasClient || m_sender != m_client)
        return;

    if (startsWith(datagram, {0xF0, 0xBE, 0x05, 0x00}) && datagram.size() == 120)
    {
        if (!crcValid(datagram, 20))
            ++m_crcErrors;
        else
            sendChannelList(m_options.channels, false);
    }
    else if (startsWith(datagram, {0xF4, 0xBE, 0x01, 0x00}) && datagram.size() == 20)
    {
        if (!crcValid(datagram, 16))
            ++m_crcErrors;
        else if (m_answerPings)
        {
            std::vector<uint8_t> pong{0xF4, 0xBE, 0x02, 0x00};
            put32(pong, m_options.session2);
            put32(pong, m_options.session1);
            put32(pong, get32(datagram, 12));
            put32(pong, 0);
            fillCrc(pong, 16);
            sendNow(pong);
        }
    }
    else if (startsWith(datagram, {0xF0, 0xBE, 0x2F, 0x01}) && datagram.size() == 58)
    {
        if (!crcValid(datagram, 20))
            ++m_crcErrors;
        else
        {
            uint32_t id = get32(datagram, 24);
            event("switch to channel " + std::to_string(id));
            if (m_options.confirmSwitch)
                sendChannelChange(id);
        }
    }
    else if (startsWith(datagram, {0xF0, 0xBE, 0x2C, 0x01}) && datagram.size() == 24)
    {
        if (!crcValid(datagram, 20))
            ++m_crcErrors;
        event("disconnect");
    }
    else if (startsWith(datagram, {0xF2, 0xBE, 0x00, 0x0C}) && datagram.size() == 325)
    {
        std::vector<int16_t> pcm(FrameSamples * Frames);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            SpeexBits bits;
            speex_bits_init(&bits);
            speex_bits_read_from(&bits, reinterpret_cast<const char *>(datagram.data() + 17), 308);
            for (size_t frame = 0; frame < Frames; ++frame)
                speex_decode_int(m_decoder, &bits, pcm.data() + frame * FrameSamples);
            speex_bits_destroy(&bits);
            m_decoded.insert(m_decoded.end(), pcm.begin(), pcm.end());
        }
        if (m_options.echoSender != 0)
            sendNow(relayedVoice(datagram, m_options.echoSender));
    }
}

std::vector<std::vector<uint8_t>> FakeTS2Server::datagrams()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_datagrams;
}

std::vector<std::vector<uint8_t>> FakeTS2Server::datagramsStartingWith(const std::vector<uint8_t> &header)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::vector<uint8_t>> result;
    for (const auto &datagram : m_datagrams)
    {
        if (datagram.size() >= header.size() && std::equal(header.begin(), header.end(), datagram.begin()))
            result.push_back(datagram);
    }
    return result;
}

std::vector<FakeTS2Server::Login> FakeTS2Server::logins()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_logins;
}

std::vector<int16_t> FakeTS2Server::decodedVoice()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoded;
}
