#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "AudioProtocol.h"
#include "SpeexVoice.h"
#include "VoiceSenders.h"
#include "WarningLimiter.h"

// A TeamSpeak 2-compatible voice client: logs in with the user's network id, password and
// callsign, learns the server's channels, joins the wanted channel by name, keeps the session
// alive with pings, acknowledges the server's control packets, sends Speex voice while the
// engine feeds it captured audio and plays the channel's voice on the chosen radio.
//
// Every entry runs under the owner's exclusive lock: tick and recv on the engine's I/O thread,
// enqueueTXVoiceData on its send thread, setAudioChannel from the engine's setter.
class TS2AudioProtocol : public AudioProtocol
{
public:
    static constexpr const char *ClientName = "XELT Pilot Client";
    static constexpr const char *DefaultPort = "8767";
    // Ticks (about a second each) that a login may wait for the server's answer.
    static constexpr uint16_t ConnectTimeoutTicks = 10;
    // Ticks without any datagram from the server after which a session counts as dead.
    static constexpr uint16_t ServerSilenceTicks = 30;
    // Channel names kept at most, whatever the server announces.
    static constexpr size_t MaxChannels = 4096;

    // port: the server's UDP port; tests pass their own.
    TS2AudioProtocol(AudioProtocolOwner &owner, asio::io_context &ioContext, std::string port = DefaultPort);
    ~TS2AudioProtocol() override;

    void tick() override;
    // Frames are sent five to a packet; the frames of a packet not complete at the release are
    // dropped unencoded. Each transmission is encoded from the codec's starting state, as each
    // listener decodes it.
    void enqueueTXVoiceData(GstBuffer *buffer, bool last) override;
    void recv(size_t n) override;
    // Ends a transmission cut short (the transmitting radio is no longer this channel's): frames
    // collected for the next packet are dropped; the next voice starts a new transmission.
    void endTransmission();

    // The radio that plays this voice, the wanted server host and the wanted channel name.
    void setAudioChannel(uint16_t radio, const std::string &server, const std::string &channel);

    // Read under the owner's lock.
    uint16_t radio() const { return m_radio; }
    const std::string &currentServer() const { return m_currentServer; }
    const std::string &currentChannel() const { return m_currentChannel; }

    // The frequency offset (ppm, -5.0 to 4.9 in steps of 0.1) that a sender id is always heard with.
    static double senderOffset(uint32_t sender);

private:
    void connect();
    void disconnect();
    void loginPart2();
    void ping();
    void switchChannel(const std::string &name);
    void serverResolved(const std::string &host, const std::string &port, const asio::ip::udp::endpoint *endpoint,
                        const std::string &error) override;

    void recvServInfo(size_t n);
    void recvControl(size_t n);
    void recvChanList(size_t n);
    void recvChanUpdate(size_t n);
    void recvChanChange(size_t n);
    // A sender's Speex voice: a jump of his counter within a transmission is a loss, which his
    // decoder conceals before it decodes the packet; a counter further ahead than the time since
    // his last packet allows is not his, and a packet with data the codec refuses is dropped whole
    // before it reaches his decoder or his order: both dropped with a line in the log.
    void recvVoice(size_t n);
    // False when a line about a dropped packet is to be left out (a flood of them must not flood
    // the log); otherwise note says how many like it were left out before, if any.
    bool dropLine(WarningLimiter &lines, std::string &note);
    void learnChannel(std::string name, uint32_t id);

    uint32_t read32(size_t offset) const;
    uint16_t read16(size_t offset) const;
    // The zero-terminated text at offset, ending at the packet's end when it has no zero byte;
    // end receives the offset of its zero byte (n when there is none).
    std::string readText(size_t offset, size_t n, size_t &end) const;

    std::string m_port;
    std::string m_wantedServer;
    std::string m_wantedChannel;
    uint16_t m_radio = 1;
    uint32_t m_session1 = 0;
    uint32_t m_session2 = 0;
    uint32_t m_controlCounter = 0;
    uint32_t m_pingCounter = 0;
    uint32_t m_voiceCounter = 0;
    std::string m_currentServer;
    std::string m_currentChannel;
    std::unordered_map<std::string, uint32_t> m_channels;
    bool m_listContinues = false;
    uint16_t m_attempts = 0;
    uint16_t m_countdown = 0;
    uint16_t m_connectTicks = 0;
    uint16_t m_silentTicks = 0;
    std::string m_lookupHost;

    SpeexVoiceEncoder m_encoder;
    std::array<int16_t, SpeexVoice::kFrameSamples * 5> m_txFrames{};
    uint8_t m_frameCount = 0;
    // A transmission is running: its frames carry on from the encoder's state.
    bool m_transmitting = false;
    VoiceSenders<SpeexVoiceDecoder> m_senders;
    // Reads every voice packet first, for the codec's verdict on its data alone.
    SpeexVoiceDecoder m_dataCheck{false};
    WarningLimiter m_refusedLines{DropLinesPerWindow, DropLineWindowMs};
    WarningLimiter m_aheadLines{DropLinesPerWindow, DropLineWindowMs};
};
