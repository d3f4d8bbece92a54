/*
 * Keeps a voice session with a TS2 server over datagrams, driven by tick() and by what recv() is
 * handed. From Disconnected, tick() starts a name lookup, serverResolved() sends the login and
 * enters Connecting, and the server's answer makes it Connected; tick() then pings, watches for
 * silence and asks for the wanted channel until the server confirms it. Received voice is checked
 * by a spare decoder, put in order per sender, decoded and queued for playing; voice to send is
 * gathered into packets of five frames. Session numbers, counters, senders and channels belong to
 * one session and start over with the next.
 */
#include "TS2AudioProtocol.h"

#include <algorithm>
#include <cstring>

#include "Log.h"
#include "TS2Packet.h"
#include "Utility.h"

using ts2::Packet;

namespace
{

constexpr size_t FrameSamples = 160;             // 20 ms at 8 kHz
constexpr size_t FrameBytes = FrameSamples * 2;  // 16-bit mono
constexpr uint8_t FramesPerPacket = 5;           // 100 ms of voice per datagram
// At quality 10 a narrowband frame takes 492 bits: five make 2460 bits, or 307.5 bytes, rounded up
// to 308.
constexpr size_t SpeexBytes = 308;               // five frames at quality 10
// Four header bytes, two 4-byte session numbers, two 16-bit values and the frame count byte.
constexpr size_t VoiceHeaderSize = 17;
constexpr double ReceivedLevelDb = -50.0;

constexpr uint8_t HeaderLogin[] = {0xF4, 0xBE, 0x03, 0x00};
constexpr uint8_t HeaderServerInfo[] = {0xF4, 0xBE, 0x04, 0x00};
constexpr uint8_t HeaderPing[] = {0xF4, 0xBE, 0x01, 0x00};
constexpr uint8_t HeaderLoginPart2[] = {0xF0, 0xBE, 0x05, 0x00};
constexpr uint8_t HeaderSwitchChannel[] = {0xF0, 0xBE, 0x2F, 0x01};
constexpr uint8_t HeaderDisconnect[] = {0xF0, 0xBE, 0x2C, 0x01};
constexpr uint8_t HeaderVoiceOut[] = {0xF2, 0xBE, 0x00, 0x0C};
constexpr uint8_t HeaderVoiceIn[] = {0xF3, 0xBE, 0x00, 0x0C};
constexpr uint8_t HeaderAck[] = {0xF1, 0xBE};
constexpr uint8_t LoginFixed[] = {32, 0, 60, 0, 1, 2};

constexpr uint16_t ControlChannelList = 0x0006;
constexpr uint16_t ControlChannelUpdate = 0x006E;
constexpr uint16_t ControlChannelChange = 0x0067;

constexpr uint16_t MaxAttempts = 4000; // keeps attempts × 15 within 16 bits

// Texts from the network (server and channel names) in log lines: control characters shown as
// '?' and the length capped, so a name can neither forge lines nor flood them.
std::string printable(const std::string &text)
{
    return LogUtility::Printable(text);
}

// FNV-1a over a packet's voice data.
uint64_t payloadHash(const uint8_t *data, size_t size)
{
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

std::string upper(std::string text)
{
    StringUtility::StringToUpper(text);
    return text;
}

} // namespace

TS2AudioProtocol::TS2AudioProtocol(AudioProtocolOwner &owner, asio::io_context &ioContext, std::string port)
    : AudioProtocol(owner, ioContext), m_port(std::move(port)),
      m_senders(MaxSenders, 16, TransmissionPause, VoiceSenders<SpeexVoiceDecoder>::Counting::PerSender)
{
    // A missing codec does not stop the session: without the encoder nothing is transmitted, and
    // without the check decoder every received voice packet counts as refused.
    if (!m_encoder.valid() || !m_dataCheck.valid())
        sLog->Error("TS unable to create the Speex codec");
}

TS2AudioProtocol::~TS2AudioProtocol() = default;

// Spreads senders over -5.0 to 4.9 in steps of 0.1, the same sender landing on the same value each
// time. A hash ending in 73 gives 7.3 - 5.0 = 2.3; sender 0 hashes to 0 and gets -5.0.
double TS2AudioProtocol::senderOffset(uint32_t sender)
{
    uint32_t h = sender;
    h = ((h >> 16) ^ h) * 0x45D9F3Bu;
    h = ((h >> 16) ^ h) * 0x45D9F3Bu;
    h = (h >> 16) ^ h;
    return static_cast<double>(h % 100) / 10.0 - 5.0;
}

// Only notes what is wanted; the next tick() compares it with the current server and channel and
// acts on the difference.
void TS2AudioProtocol::setAudioChannel(uint16_t radio, const std::string &server, const std::string &channel)
{
    m_radio = radio;
    m_wantedServer = server;
    // The server's names are kept upper case; so is the wanted one, to match whatever the case.
    m_wantedChannel = upper(channel);
}

// ---- reading received packets (every offset is checked against the length by the caller) ----

uint32_t TS2AudioProtocol::read32(size_t offset) const
{
    // Least significant byte first. Each byte is widened before its shift, since a byte of 0x80 or
    // more shifted by 24 would not fit a signed int.
    const uint8_t *p = m_recvBuffer.data() + offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t TS2AudioProtocol::read16(size_t offset) const
{
    const uint8_t *p = m_recvBuffer.data() + offset;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// Reads up to a zero byte or the end of the datagram. `end` is the index of that zero, or n when
// there is none, so a caller goes on at end + 1. That may lie past n, which the first test turns
// into an empty text.
std::string TS2AudioProtocol::readText(size_t offset, size_t n, size_t &end) const
{
    if (offset >= n)
    {
        end = n;
        return std::string();
    }
    const uint8_t *begin = m_recvBuffer.data() + offset;
    const uint8_t *stop = m_recvBuffer.data() + n;
    const uint8_t *zero = std::find(begin, stop, 0);
    end = static_cast<size_t>(zero - m_recvBuffer.data());
    return std::string(reinterpret_cast<const char *>(begin), zero - begin);
}

// ---- tick, connect and disconnect ----

void TS2AudioProtocol::tick()
{
    switch (m_state)
    {
    case Connected:
        ping();
        // Counted up at each tick and set back to 0 by recv(), so the limit is reached only after
        // that many ticks without a datagram.
        if (++m_silentTicks >= ServerSilenceTicks)
        {
            sLog->Warn("TS Server %s not responding", printable(m_currentServer).c_str());
            disconnect();
        }
        else if (m_wantedServer != m_currentServer || m_owner->voiceWanted() == 0)
            disconnect();
        else if (m_wantedChannel != m_currentChannel)
            switchChannel(m_wantedChannel);
        // A voiceWanted() of 1 keeps a running session but starts none: only 0 ends it here, and
        // only 2 lets the Disconnected branch connect. The channel request is repeated at each
        // tick until recvChanChange() has set the current channel to the wanted one.
        break;

    case Connecting:
        if (m_wantedServer != m_currentServer)
        {
            // Cleared so that the new server is tried at the next tick, without waiting out the
            // back-off earned by the old one.
            m_attempts = 0;
            m_countdown = 0;
            disconnect();
        }
        else if (++m_connectTicks >= ConnectTimeoutTicks)
        {
            // The back-off continues from where it stands.
            sLog->Warn("TS No answer from server %s", printable(m_currentServer).c_str());
            // Set directly rather than through disconnect(), so no disconnect packet goes to a
            // server that did not answer.
            m_state = Disconnected;
            m_currentServer.clear();
            m_currentChannel.clear();
        }
        break;

    default:
        if (m_owner->voiceWanted() == 2 && !m_owner->vid().empty() && !m_owner->callsign().empty() &&
            !m_wantedServer.empty() && !m_wantedChannel.empty())
        {
            // The first attempt sets a countdown of 15: fifteen ticks bring it to 0 and the
            // sixteenth tries again, now with 30 to wait. The countdown stands still while
            // Connecting, and runs on during a lookup, when the state is still Disconnected.
            if (m_countdown == 0)
            {
                if (m_attempts < MaxAttempts)
                    ++m_attempts;
                m_countdown = static_cast<uint16_t>(m_attempts * 15);
                connect();
            }
            else
                --m_countdown;
        }
        break;
    }
}

// A lookup of the same host that is still running is left to finish. Another wanted host starts
// its own, and an answer for the earlier one is turned away by the host test in serverResolved().
void TS2AudioProtocol::connect()
{
    // The address is looked up off the tick; the login follows in serverResolved.
    if (resolving() && m_lookupHost == m_wantedServer)
        return;
    m_lookupHost = m_wantedServer;
    resolveServer(m_wantedServer, m_port);
}

void TS2AudioProtocol::serverResolved(const std::string &host, const std::string &port,
                                      const asio::ip::udp::endpoint *endpoint, const std::string &error)
{
    if (!endpoint)
    {
        // The text names the host.
        sLog->Error("%s", printable(error).c_str());
        // The state is still Disconnected, so the countdown in tick() leads to the next attempt.
        return;
    }
    // Things may have changed while the name was looked up.
    if (m_state != Disconnected || host != m_wantedServer || m_owner->voiceWanted() != 2)
        return;

    m_server = *endpoint;
    const std::string name(ClientName);
    Packet packet(m_sendBuffer.data(), BufferSize);
    packet.bytes(HeaderLogin, sizeof HeaderLogin)
        << uint32_t(0) << uint32_t(0) << uint32_t(1) << Packet::CRC << Packet::STR{name, 29}
        << Packet::STR{name, 29} << uint32_t(2);
    packet.bytes(LoginFixed, sizeof LoginFixed)
        << Packet::STR{m_owner->vid(), 29} << Packet::STR{m_owner->password(), 29, true}
        << Packet::STR{m_owner->callsign(), 29} << Packet::END;
    if (!packet.overflowed())
        send(packet.length);

    sLog->Info("TS Connecting to server %s", printable(m_wantedServer).c_str());
    // recv() ignores everything while Disconnected and takes the server's answer only while
    // Connecting. The server is noted as current now, so that tick() notices if another one is
    // wanted before the answer comes.
    m_state = Connecting;
    m_connectTicks = 0;
    m_currentServer = m_wantedServer;
    m_currentChannel.clear();
}

// Ends the session from Connecting or Connected; a second call does nothing and sends nothing. The
// back-off counters are left to the caller. With the current names cleared, the next session asks
// for its channel afresh.
void TS2AudioProtocol::disconnect()
{
    if (m_state == Disconnected)
        return;
    sLog->Info("TS Disconnected");
    m_state = Disconnected;
    endTransmission();
    m_senders.clear();
    Packet packet(m_sendBuffer.data(), BufferSize);
    packet.bytes(HeaderDisconnect, sizeof HeaderDisconnect)
        << m_session2 << m_session1 << m_controlCounter++ << uint32_t(0) << Packet::CRC << Packet::END;
    send(packet.length);
    m_currentServer.clear();
    m_currentChannel.clear();
}

void TS2AudioProtocol::loginPart2()
{
    // Otherwise a list cut off with the last session would make recvChanList() skip the first list
    // of this one.
    m_listContinues = false;
    const std::string empty;
    Packet packet(m_sendBuffer.data(), BufferSize);
    packet.bytes(HeaderLoginPart2, sizeof HeaderLoginPart2)
        << m_session2 << m_session1 << m_controlCounter++ << uint32_t(0) << Packet::CRC << Packet::STR{empty, 95}
        << Packet::END;
    send(packet.length);
}

void TS2AudioProtocol::ping()
{
    Packet packet(m_sendBuffer.data(), BufferSize);
    packet.bytes(HeaderPing, sizeof HeaderPing)
        << m_session2 << m_session1 << m_pingCounter++ << Packet::CRC << Packet::END;
    send(packet.length);
}

// Sends a request only: m_currentChannel changes when the server's answer reaches
// recvChanChange(). The name must be in upper case, as the map's keys are. An unknown name changes
// nothing, and tick() asks again once more lists may have come in.
void TS2AudioProtocol::switchChannel(const std::string &name)
{
    auto found = m_channels.find(name);
    if (found == m_channels.end())
    {
        sLog->Info("TS Unable to switch to channel %s (not found)", printable(name).c_str());
        return;
    }
    sLog->Info("TS Switching to channel %s", printable(name).c_str());
    const std::string empty;
    Packet packet(m_sendBuffer.data(), BufferSize);
    packet.bytes(HeaderSwitchChannel, sizeof HeaderSwitchChannel)
        << m_session2 << m_session1 << m_controlCounter++ << uint32_t(0) << Packet::CRC << found->second
        << Packet::STR{empty, 29} << Packet::END;
    send(packet.length);
}

// ---- receiving ----

void TS2AudioProtocol::recv(size_t n)
{
    // Late datagrams of a session that has ended must not bring any of it back.
    if (m_state == Disconnected)
        return;
    if (m_state == Connected)
        m_silentTicks = 0; // any datagram from the server shows it is alive

    const uint8_t *data = m_recvBuffer.data();
    if (n >= 24 && std::memcmp(data, HeaderVoiceIn, sizeof HeaderVoiceIn) == 0)
    {
        CountWhenHandled counted;
        counted.counter = &m_voiceDatagrams;
        if (m_state == Connected)
            recvVoice(n);
    }
    else if (n >= 4 && std::memcmp(data, HeaderServerInfo, sizeof HeaderServerInfo) == 0)
    {
        // The bound covers the furthest field read, the four bytes at 172 to 175.
        if (m_state == Connecting && n >= 177)
            recvServInfo(n);
    }
    else if (data[0] == 0xF0 && data[1] == 0xBE)
    {
        // recvControl() reads two bytes at offset 15, so byte 16 must exist before it may
        // acknowledge.
        if (m_state == Connected && n >= 17)
            recvControl(n);
    }
}

void TS2AudioProtocol::recvServInfo(size_t n)
{
    // Three 0xFF bytes here mark a refused login. The attempts and countdown are kept, so the next
    // try waits out the back-off.
    if (m_recvBuffer[89] == 0xFF && m_recvBuffer[90] == 0xFF && m_recvBuffer[91] == 0xFF)
    {
        sLog->Error("TS Invalid Login");
        m_state = Disconnected;
        return;
    }
    sLog->Info("TS Connected to server %s", printable(m_currentServer).c_str());
    m_session1 = read32(8);
    m_session2 = read32(172);
    m_voiceCounter = 0;
    m_controlCounter = 1;
    m_pingCounter = 2;
    m_state = Connected;
    m_attempts = 0;
    m_countdown = 0;
    m_silentTicks = 0;
    endTransmission(); // a transmission cut by a lost session does not continue into the new one
    // The new session's senders must not be measured against counters and decoder states of the
    // old one, nor its channels found under old ids.
    m_senders.clear();
    m_channels.clear();
    loginPart2();
}

void TS2AudioProtocol::recvControl(size_t n)
{
    // Acknowledged before anything else is read.
    Packet ack(m_sendBuffer.data(), BufferSize);
    // Built in m_sendBuffer, so the received bytes stay intact for the parsing below. Types that
    // the switch does not know are acknowledged as well and then ignored.
    ack.bytes(HeaderAck, sizeof HeaderAck) << read16(15) << m_session2 << m_session1 << read32(12);
    send(ack.length);

    switch (read16(2))
    {
    case ControlChannelList:
        recvChanList(n);
        break;
    case ControlChannelUpdate:
        if (n >= 45)
            recvChanUpdate(n);
        break;
    case ControlChannelChange:
        if (n >= 37)
            recvChanChange(n);
        break;
    default:
        break;
    }
}

// Keeps one id per upper-case name, the latest winning. The limit holds back only new names: a
// known one still gets its new id when the map is full.
void TS2AudioProtocol::learnChannel(std::string name, uint32_t id)
{
    if (name.empty())
        return;
    StringUtility::StringToUpper(name);
    auto found = m_channels.find(name);
    if (found != m_channels.end())
    {
        found->second = id;
        return;
    }
    if (m_channels.size() >= MaxChannels)
    {
        sLog->Warn("TS Too many channels, %s not kept", printable(name).c_str());
        return;
    }
    m_channels.emplace(std::move(name), id);
}

void TS2AudioProtocol::recvChanList(size_t n)
{
    bool continues = m_listContinues;
    // The flag is stored before any return, as it describes the packet that follows. Of three
    // packets where the first two announce more, the first is read, the other two are skipped, and
    // the next list is read again.
    m_listContinues = n >= 20 && read16(18) != 0;
    if (continues || n < 48)
        return;

    // An entry is an id, further bytes up to offset 16, then name, topic and description, each
    // ended by a zero. From 28, a five-letter name fills 44 to 48 with its zero at 49; with empty
    // topic and description at 50 and 51 the next entry starts at 52.
    size_t entry = 28;
    while (entry + 4 <= n)
    {
        uint32_t id = read32(entry);
        size_t nameEnd = 0;
        size_t topicEnd = 0;
        size_t descriptionEnd = 0;
        std::string name = readText(entry + 16, n, nameEnd);
        readText(nameEnd + 1, n, topicEnd);
        readText(topicEnd + 1, n, descriptionEnd);
        learnChannel(std::move(name), id);
        // Stops when too little is left for another entry's fixed part and name. A text without
        // its zero gives n as its end and stops here too.
        if (descriptionEnd + 20 >= n)
            break;
        entry = descriptionEnd + 1;
    }
}

void TS2AudioProtocol::recvChanUpdate(size_t n)
{
    uint32_t id = read32(28);
    size_t end = 0;
    std::string name = upper(readText(44, n, end));
    // Taking the old entry out first leaves room for the new id even when the map is full.
    m_channels.erase(name);
    learnChannel(name, id);
    sLog->Info("Received new channel %s (%u)", printable(name).c_str(), id);
}

void TS2AudioProtocol::recvChanChange(size_t n)
{
    uint32_t id = read32(32);
    // The map is keyed by name, so the id has to be searched for. An id that no list has brought
    // leaves the current channel as it was.
    for (const auto &[name, channelId] : m_channels)
    {
        if (channelId == id)
        {
            // Listeners of the new channel hear what follows as a transmission of its own.
            if (name != m_currentChannel)
                endTransmission();
            m_currentChannel = name;
            sLog->Info("TS Switched to channel %s", printable(name).c_str());
            return;
        }
    }
}

void TS2AudioProtocol::recvVoice(size_t n)
{
    using Verdict = VoiceSenders<SpeexVoiceDecoder>::Verdict;
    const uint32_t sender = read32(16);
    const uint16_t counter = read16(12);
    const uint8_t *speex = m_recvBuffer.data() + 23;
    // recv() lets only 24 bytes or more through, so this cannot wrap and there is at least one
    // byte of data.
    const size_t speexSize = n - 23;
    // A repeat is told from another packet with the same counter by its data.
    const uint64_t mark = payloadHash(speex, speexSize);
    // The codec's verdict on the data comes from a decoder of no sender's: data it refuses never
    // reaches the sender's decoder (Speex cannot restore a state that data spoiled) nor his order,
    // so that his next packet carries on as if this one had not come.
    std::array<int16_t, FrameSamples * FramesPerPacket> pcm;
    std::string note;
    if (!m_dataCheck.decode(speex, speexSize, pcm.data(), FramesPerPacket))
    {
        if (dropLine(m_refusedLines, note))
            sLog->Warn("TS voice of sender %u dropped: the codec refused its data%s", sender, note.c_str());
        return;
    }
    const auto arrival = m_senders.arrive(sender, counter, mark, false, m_owner->now());
    if (arrival.verdict == Verdict::Ahead)
    {
        if (dropLine(m_aheadLines, note))
            sLog->Warn("TS voice of sender %u dropped: its counter %u runs further ahead than the time since the "
                       "sender's last voice allows%s",
                       sender, counter, note.c_str());
        return;
    }
    // Every verdict but Play ends here without a log line, and before the sender's decoder is
    // touched.
    if (arrival.verdict != Verdict::Play || !arrival.decoder->valid())
        return;
    SpeexVoiceDecoder &decoder = *arrival.decoder;
    // The lost packets' time is filled with what the decoder makes of it.
    std::array<int16_t, FrameSamples * FramesPerPacket * VoiceSenders<SpeexVoiceDecoder>::MaxConcealed> concealed;
    // Two lost packets make 10 frames, or 1600 samples (200 ms). The array above holds
    // MaxConcealed packets, which arrival.lost must not exceed. With none lost, conceal() returns
    // at once and leaves the decoder's states together.
    const size_t concealedFrames = arrival.lost * FramesPerPacket;
    decoder.conceal(concealedFrames, concealed.data());
    // Refused here after all (the check's verdict stands for every decoder's): the decoder started
    // afresh.
    if (!decoder.decode(speex, speexSize, pcm.data(), FramesPerPacket))
        return;
    // Handed over before the packet's own voice, since it fills the time just ahead of it.
    playConcealment(m_radio, concealed.data(), concealedFrames * FrameSamples, sender);

    GstBuffer *buffer = gst_buffer_new_allocate(nullptr, FrameBytes * FramesPerPacket, nullptr);
    if (!buffer)
        return;
    // Gives up this method's reference on the way out, so whoever keeps the buffer longer needs
    // one of their own.
    struct Release
    {
        GstBuffer *buffer;
        ~Release() { gst_buffer_unref(buffer); }
    } release{buffer};
    gst_buffer_fill(buffer, 0, pcm.data(), FrameBytes * FramesPerPacket);
    if (!m_owner->localTest())
        m_owner->enqueueRX(m_radio, buffer, std::string(), sender, ReceivedLevelDb, senderOffset(sender), false);
}

// Tells whether a drop may be logged now. When it may, the note carries the number of lines held
// back since, or is empty if there were none; when it may not, the note is left as it was.
bool TS2AudioProtocol::dropLine(WarningLimiter &lines, std::string &note)
{
    uint64_t leftOut = 0;
    const int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(m_owner->now().time_since_epoch()).count();
    if (!lines.Allow(ms, leftOut))
        return false;
    note = leftOut > 0 ? " (" + std::to_string(leftOut) + " more like it left out)" : std::string();
    return true;
}

// ---- transmitting ----

void TS2AudioProtocol::endTransmission()
{
    // Frames gathered but not yet sent are forgotten with the count. The next buffer finds no
    // transmission running and starts with a reset encoder.
    m_frameCount = 0;
    m_transmitting = false;
}

void TS2AudioProtocol::enqueueTXVoiceData(GstBuffer *buffer, bool last)
{
    if (m_state != Connected || !m_encoder.valid())
        return;
    // A new transmission must not be predicted from the one before it, which listeners may not
    // have heard.
    if (!m_transmitting)
    {
        m_encoder.reset();
        m_frameCount = 0;
        m_transmitting = true;
    }

    int16_t *frame = m_txFrames.data() + size_t(m_frameCount) * FrameSamples;
    // A missing, unreadable or short buffer still counts as a full 20 ms, with silence for the
    // rest: 100 bytes give 50 samples and leave 110 at zero. Anything beyond 320 bytes is cut off
    // by the copy.
    std::fill(frame, frame + FrameSamples, int16_t(0));
    GstMapInfo map;
    if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ))
    {
        std::memcpy(frame, map.data, std::min<size_t>(map.size, FrameBytes));
        gst_buffer_unmap(buffer, &map);
    }
    ++m_frameCount;

    // One datagram goes out per five calls. The count returns to 0 right after, which keeps the
    // frame pointer above inside m_txFrames.
    if (m_frameCount >= FramesPerPacket)
    {
        Packet packet(m_sendBuffer.data(), BufferSize);
        packet.bytes(HeaderVoiceOut, sizeof HeaderVoiceOut)
            << m_session2 << m_session1 << static_cast<uint16_t>(m_voiceCounter++) << uint16_t(0) << FramesPerPacket;
        static_assert(VoiceHeaderSize + SpeexBytes == 325);
        uint8_t speex[SpeexBytes];
        // The result is not needed: encode() zeroes what it does not fill, and the packet carries
        // all 308 bytes either way.
        m_encoder.encode(m_txFrames.data(), FramesPerPacket, speex, SpeexBytes);
        packet.bytes(speex, SpeexBytes);
        send(packet.length);
        m_frameCount = 0;
    }
    // Less than 100 ms left at the release: dropped, never encoded.
    if (last)
        endTransmission();
}
